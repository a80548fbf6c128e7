// `vintrel view validate` run as a user runs it, on view files written by the test.
#include <gtest/gtest.h>

#include "cli/tests/run_binary.hpp"
#include "core/json.hpp"
#include "core/tests/support/json_values.hpp"
#include "core/tests/support/temp_repo.hpp"

namespace {

using vintrel_cli::testing::run_vintrel;
using vintrel_core::json::Value;
using vintrel_test::parse_json;
using vintrel_test::read_file;
using vintrel_test::write_file;

const std::string kView = std::string(VINTREL_SOURCE_DIR) + "/view/tests/fixtures/validate/minimal_view.json";

// Each test makes its own Files, so it edits a private copy of the fixture in memory and writes it
// to its own directory. The fixture on disk is not changed.
struct Files {
  vintrel_test::TempDir dir{"vintrel-validate-"};
  Value view = parse_json(read_file(kView));

  // Returns the full path, which a test can pass to the command without setting a working
  // directory. Writing a name again must replace its text: the facts test relies on that.
  std::string write(const std::string& name, const std::string& text) const {
    write_file(dir / name, text);
    return (dir / name).string();
  }
  std::string write_view(const std::string& name, const Value& v) const {
    return write(name, vintrel_core::json::to_pretty(v));
  }
};

TEST(ViewValidate, CleanView) {
  Files f;
  // Runs inside the temporary directory with a relative name, because the messages below repeat
  // the file name as it was typed.
  const auto r = run_vintrel({"view", "validate", "view.json"}, f.dir.path().string());
  EXPECT_EQ(r.status, 1) << "no file yet";
  EXPECT_EQ(r.out, "");
  EXPECT_EQ(r.err, "Error: cannot read view.json\n\nCaused by:\n    No such file or directory\n");
  f.write_view("view.json", f.view);
  const auto ok = run_vintrel({"view", "validate", "view.json"}, f.dir.path().string());
  EXPECT_EQ(ok.status, 0) << ok.err;
  EXPECT_EQ(ok.out, "view.json: 0 error(s), 0 warning(s), 0 strict\n");
  const auto json = run_vintrel({"view", "validate", "view.json", "--json"}, f.dir.path().string());
  EXPECT_EQ(json.status, 0);
  EXPECT_EQ(json.out, "{\n  \"file\": \"view.json\",\n  \"valid\": true,\n  \"items\": []\n}\n");
}

TEST(ViewValidate, NotJson) {
  Files f;
  const auto path = f.write("bad.json", "{\"format\":");
  const auto r = run_vintrel({"view", "validate", path});
  EXPECT_EQ(r.status, 1);
  // The label is padded to 6 and followed by a space, hence two spaces after "error". "SCHEMA" is
  // longer than the rule column's 5, so it gets no padding and just one space. The parser's own
  // wording after the prefix is left unpinned.
  EXPECT_TRUE(r.out.starts_with("error  SCHEMA /  not JSON: ")) << r.out;
  EXPECT_TRUE(r.out.ends_with(path + ": 1 error(s), 0 warning(s), 0 strict\n")) << r.out;
  EXPECT_EQ(r.out.find("↳"), std::string::npos);
  const auto j = run_vintrel({"view", "validate", "--json", path});
  EXPECT_EQ(j.status, 1);
  const Value report = parse_json(j.out);
  EXPECT_EQ(report["valid"], false);
  ASSERT_EQ(report["items"].size(), 1u);
  EXPECT_EQ(report["items"][0]["rule"], "SCHEMA");
  EXPECT_EQ(report["items"][0]["path"], "/");
  // A finding without a hint carries just these four keys, not a fifth one set to null.
  EXPECT_EQ(vintrel_test::keys_of(report["items"][0]),
            (std::vector<std::string>{"rule", "severity", "path", "message"}));
}

TEST(ViewValidate, StrictChangesLabelAndStatusOnly) {
  Files f;
  // An exec claim with neither ref nor refs gives a single finding of strict severity.
  f.view["brief"]["prov"] = parse_json(R"({"k":"exec","by":"npm test"})");
  const auto path = f.write_view("v.json", f.view);
  // Starts after the six-character label column, so the same text follows both "strict" and "error
  // ".
  const std::string line = " R43   /brief/prov  exec claim (by \"npm test\") references no executions[] id\n";
  // 13 is 6 + 1 + 5 + 1: the label and rule columns with a space after each, which puts the hint
  // under the path.
  const std::string hint =
      std::string(13, ' ') +
      "↳ An exec claim must cite the execution vintrel recorded (X-n) in ref or refs; otherwise write k calc or ai.\n";
  // Shared by both runs: --strict prints the finding as an error but still counts it under strict,
  // so the error count stays 0.
  const std::string summary = path + ": 0 error(s), 0 warning(s), 1 strict\n";
  const auto loose = run_vintrel({"view", "validate", path});
  EXPECT_EQ(loose.status, 0);
  EXPECT_EQ(loose.out, "strict" + line + hint + summary);
  const auto strict = run_vintrel({"view", "validate", path, "--strict"});
  EXPECT_EQ(strict.status, 1);
  EXPECT_EQ(strict.out, "error " + line + hint + summary);
  const Value report = parse_json(run_vintrel({"view", "validate", path, "--strict", "--json"}).out);
  EXPECT_EQ(report["valid"], false);
  // The report keeps the finding's own severity; only "valid" reflects --strict.
  EXPECT_EQ(report["items"][0]["severity"], "strict");
}

TEST(ViewValidate, WarningsKeepTheViewValid) {
  Files f;
  f.view["views"][0]["blocks"][0].erase("why");
  const auto path = f.write_view("v.json", f.view);
  const auto r = run_vintrel({"view", "validate", path});
  EXPECT_EQ(r.status, 0);
  EXPECT_EQ(r.out, "warn   R115  /views/0/blocks/0  block brief without why\n" + std::string(13, ' ') +
                       "↳ Add a why: one sentence saying why this block matters for this MR.\n" + path +
                       ": 0 error(s), 1 warning(s), 0 strict\n");
}

TEST(ViewValidate, Facts) {
  Files f;
  f.view["brief"]["prov"] = parse_json(R"({"k":"calc","by":"vintrel","ref":"F-zone-2"})");
  const auto view = f.write_view("v.json", f.view);
  // Without --facts the reference is not resolved, so an id that nothing defines passes.
  EXPECT_EQ(run_vintrel({"view", "validate", view}).status, 0);
  const auto facts = f.write("facts.json", R"({"run":{},"facts":[{"id":"F-zone-1","kind":"zone"}]})");
  const auto r = run_vintrel({"view", "validate", view, "--facts", facts});
  EXPECT_EQ(r.status, 1);
  EXPECT_NE(r.out.find("error  R40   /brief/prov  ref \"F-zone-2\" resolves to no execution"), std::string::npos)
      << r.out;
  // Rewrites the file that `facts` already names, now with the id the view cites.
  f.write("facts.json", R"({"run":{},"facts":[{"id":"F-zone-2","kind":"zone"}]})");
  EXPECT_EQ(run_vintrel({"view", "validate", view, "--facts", facts}).status, 0);

  const auto broken = f.write("broken.json", "[");
  const auto bad = run_vintrel({"view", "validate", view, "--facts", broken});
  EXPECT_EQ(bad.status, 1);
  // The facts are read before the view, so a broken facts file ends the command with nothing on
  // standard output.
  EXPECT_EQ(bad.out, "");
  EXPECT_NE(bad.err.find(broken + " is not JSON"), std::string::npos) << bad.err;
  const auto folder = run_vintrel({"view", "validate", f.dir.path().string()});
  EXPECT_EQ(folder.status, 1);
  EXPECT_EQ(folder.out, "");
  // A folder can be opened for reading; it is the read that fails, and its reason is the one
  // printed.
  EXPECT_EQ(folder.err, "Error: cannot read " + f.dir.path().string() + "\n\nCaused by:\n    Is a directory\n");
  const auto missing = run_vintrel({"view", "validate", view, "--facts", f.dir.path().string() + "/none.json"});
  EXPECT_EQ(missing.status, 1);
  EXPECT_NE(missing.err.find("cannot read " + f.dir.path().string() + "/none.json"), std::string::npos) << missing.err;
}

}  // namespace
