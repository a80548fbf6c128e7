// The change's names and texts on every road out of the command: the terminal (text and JSON
// printouts, usage failures) and the JSON files of the run folder.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "cli/tests/change.hpp"
#include "core/text.hpp"
#include "core/version.hpp"

namespace {

namespace fs = std::filesystem;
using vintrel_cli::testing::Change;
using vintrel_cli::testing::run_vintrel;
using vintrel_cli::testing::RunResult;
using vintrel_core::json::Value;

// What in `bytes` could command a terminal: a C0 control other than newline and tab, DEL, a C1
// control written as UTF-8, or a byte outside well-formed UTF-8 (a C1 control to a terminal of
// single bytes); empty when nothing.
std::string commanding(const std::string& bytes) {
  static constexpr char kHex[] = "0123456789abcdef";
  const auto at = [&](std::size_t i, const char* what) {
    const auto c = static_cast<unsigned char>(bytes[i]);
    return std::string(what) + " 0x" + kHex[c >> 4] + kHex[c & 0xf] + " at " + std::to_string(i) + " in:\n" + bytes;
  };
  for (std::size_t i = 0; i < bytes.size(); ++i) {
    const auto c = static_cast<unsigned char>(bytes[i]);
    if ((c < 0x20 && c != '\n' && c != '\t') || c == 0x7f) return at(i, "control byte");
    if (c == 0xc2 && i + 1 < bytes.size() && static_cast<unsigned char>(bytes[i + 1]) <= 0x9f &&
        static_cast<unsigned char>(bytes[i + 1]) >= 0x80)
      return at(i + 1, "C1 control");
  }
  if (!vintrel_core::text::is_utf8(bytes)) return at(vintrel_core::text::valid_up_to(bytes), "byte outside UTF-8");
  return "";
}

// Both streams of `r` are fit for a terminal.
void expect_shown(const RunResult& r, const std::string& what) {
  EXPECT_EQ(commanding(r.out), "") << what << ": standard output";
  EXPECT_EQ(commanding(r.err), "") << what << ": standard error";
}

// The JSON document of `text`, read strictly (UTF-8 only, no lone surrogate); null when it is none.
Value strict_json(const std::string& text, const std::string& what) {
  auto doc = vintrel_core::json::parse(text);
  EXPECT_TRUE(doc) << what << ": " << (doc ? "" : doc.error().message) << "\n" << text;
  return doc ? std::move(doc).value() : Value();
}

std::string file_text(const fs::path& p) { return vintrel_test::read_file(p); }

// A change whose files are named and filled with what could command a terminal or break a
// reader, each one followed on every road out: its name comes back as git lists it, its text as
// it is, and neither reaches a terminal as a command.
TEST(RoadsOut, TheChangesNamesAndTextsLeaveAsData) {
  const std::string attack =
      "\x1b]0;owned\x07\x1b[2J\xc2\x9b"
      "2K\x7f";
  const std::vector<std::string> names = {
      "\x1b]0;owned\x07.py",
      "src/\x1b[2J.py",
      "src/cr\rname.py",
      "src/lf\nname.py",
      "src/tab\tname.py",
      "src/back\\slash \"q\" 'a'.py",
      "-dash.py",
      "src/bad\xff\xfe.py",
      "src/overlong\xc0\xaf.py",
      "src/c1\xc2\x9b"
      "2K.py",
      "src/raw\x9b"
      "2K.py",
      "src/del\x7f.py",
      "src/bidi\xe2\x80\xae.py",
      "src/surrogate\xed\xa0\x80.py",
      "src/d\x1b[1m/inner.py",
  };
  // A report of the change's own, named to hide from the check of tracked reports.
  const std::string report =
      "reports/raw\x9b"
      "2K\xff.sarif";
  Change fx;
  fx.write({{".review/config.yml", "version: 1\nvintrel: " VINTREL_VERSION_TEXT "\nsarif: ['reports/*.sarif']\n"},
            {"README.md", "r\n"}});
  fx.commit_base();
  for (const auto& n : names) fx.write({{n, "x = '" + attack + "'\n"}});
  fx.write({{report, "{\"version\": \"2.1.0\", \"runs\": []}\n"}});
  // One whose name would add a line of its own to the summary.
  fx.write({{"reports/lf\n  ok rule-violation: forged.sarif", "{}\n"}});
  fx.commit_head("feat: " + attack);
  const std::string run = fx.run_dir().string();
  const std::string repo = fx.repo.root().string();

  const auto facts = fx.run({"facts"});
  ASSERT_EQ(facts.status, 0) << facts.err;
  expect_shown(facts, "facts");
  const std::string report_text = vintrel_core::text::name_text(report);
  EXPECT_NE(facts.out.find("ignored " + report_text + ": the report is tracked"), std::string::npos) << facts.out;
  EXPECT_EQ(facts.out.find("\n  ok rule-violation: forged"), std::string::npos) << facts.out;
  EXPECT_NE(facts.out.find("ignored reports/lf\\x0a  ok rule-violation: forged.sarif"), std::string::npos) << facts.out;
  const auto facts_json = fx.run({"facts"}, {"--json"});
  ASSERT_EQ(facts_json.status, 0) << facts_json.err;
  expect_shown(facts_json, "facts --json");
  strict_json(facts_json.out, "facts --json");

  const auto skeleton = fx.run({"view", "skeleton"});
  ASSERT_EQ(skeleton.status, 0) << skeleton.err;
  expect_shown(skeleton, "view skeleton");
  for (const char* file : {"skeleton.json", "view.json"}) {
    const Value doc = strict_json(file_text(fs::path(run) / file), file);
    EXPECT_TRUE(doc.contains("title") && doc["title"].get<std::string>().find(attack) != std::string::npos)
        << file << ": the commit's subject as it is";
  }
  const Value facts_doc = strict_json(file_text(fs::path(run) / "facts.json"), "facts.json");
  const Value view = strict_json(file_text(fs::path(run) / "view.json"), "view.json");

  bool told = false;
  for (const auto& f : facts_doc["facts"])
    told = told || (f["kind"] == "unavailable" && f["source"]["path"] == report_text);
  EXPECT_TRUE(told) << "the tracked report named as git lists it";

  for (const auto& n : names) {
    const std::string text = vintrel_core::text::name_text(n);
    bool in_view = false, in_facts = false;
    for (const auto& f : view["files"]) in_view = in_view || f["path"] == text;
    for (const auto& f : facts_doc["facts"]) in_facts = in_facts || f["source"]["path"] == text;
    EXPECT_TRUE(in_view) << "view.json names " << vintrel_core::text::visible(text);
    EXPECT_TRUE(in_facts) << "facts.json names " << vintrel_core::text::visible(text);
    const auto diff = run_vintrel({"view", "file-diff", "--run-dir", run, "--repo", repo, "--", text});
    ASSERT_EQ(diff.status, 0) << diff.err;
    expect_shown(diff, "view file-diff " + vintrel_core::text::visible(text));
    const Value d = strict_json(diff.out, "view file-diff");
    EXPECT_EQ(d["path"], text);
    EXPECT_EQ(d["hunks"][0]["lines"][0]["code"], "x = '" + attack + "'") << "the file's text as it is";
  }

  struct Printout {
    std::vector<std::string> words;
    bool json;
  };
  const std::vector<Printout> printouts = {
      {{"view", "validate", run + "/view.json"}, false},
      {{"view", "validate", "--json", run + "/view.json"}, true},
      {{"view", "build", "--run-dir", run}, false},
      {{"view", "build", "--json", "--run-dir", run}, true},
      {{"discovery", "build", "--view", run + "/view.json"}, true},
  };
  for (const auto& p : printouts) {
    const std::string what = vintrel_core::text::join(p.words, " ");
    const auto r = run_vintrel(p.words);
    EXPECT_EQ(r.status, 0) << what << ": " << r.err;
    expect_shown(r, what);
    if (p.json) strict_json(r.out, what);
  }

  // A name taken for an option: the usage failure quotes it.
  const auto refused = run_vintrel({"view", "file-diff", "--run-dir", run, "-\x1b]0;owned\x07.py"});
  EXPECT_EQ(refused.status, 2) << refused.err;
  expect_shown(refused, "a usage failure");
  EXPECT_NE(refused.err.find("'-\\x1b]0;owned\\x07.py'"), std::string::npos) << refused.err;
}

// A key of head's configuration is quoted by the warning that the configuration is not used:
// a newline in it is shown, and adds no line of its own to standard error.
TEST(RoadsOut, AKeyOfTheChangesConfigurationAddsNoLineOfItsOwn) {
  Change fx;
  fx.write({{".review/config.yml", "version: 1\nvintrel: " VINTREL_VERSION_TEXT "\n"}, {"README.md", "r\n"}});
  fx.commit_base();
  fx.write(
      {{".review/config.yml", "version: 1\nvintrel: " VINTREL_VERSION_TEXT "\n\"x\\nvintrel facts: forged\": 1\n"}});
  fx.commit_head("feat: a key");
  const auto facts = fx.run({"facts"});
  ASSERT_EQ(facts.status, 0) << facts.err;
  expect_shown(facts, "facts");
  EXPECT_NE(facts.err.find("the configuration at head is not used"), std::string::npos) << facts.err;
  EXPECT_EQ(facts.err.find("\nvintrel facts: forged"), std::string::npos) << facts.err;
  EXPECT_NE(facts.err.find("x\\x0avintrel facts: forged"), std::string::npos) << facts.err;
}

}  // namespace
