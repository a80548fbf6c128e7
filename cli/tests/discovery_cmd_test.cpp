// `vintrel discovery build|validate` run as a user runs them, on the fixture views and on files
// the test writes.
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

// Runs the real binary for `discovery build` and `discovery validate` and compares its exit
// status, output and messages. The build tests cover repeatable output, options, failures and an
// optional tour; the validate test takes a built scenario, damages copies of it and checks what is
// reported. Tests that write files run the binary inside a temporary directory, so relative names
// resolve there and appear bare in the messages. Across the tests, a defect that can be dropped
// from a tour is a warning with status 0, while an input that cannot be accepted ends with status
// 1.
std::string fixture(const std::string& rel) { return std::string(VINTREL_SOURCE_DIR) + "/view/tests/fixtures/" + rel; }

// The accepted efforts exactly as the error message lists them; order, backquotes and commas are
// part of the comparison.
const std::string kEfforts = "`survol`, `essentiel`, `approfondi`, `exhaustif`";

TEST(DiscoveryCommand, BuildIsByteStable) {
  for (const char* name : {"view.json", "full_view.json", "validate/rich_view.json", "validate/minimal_view.json"}) {
    // Both runs get the same `--now`; with the clock in its place, two equal builds could differ
    // in their timestamps alone.
    const auto a = run_vintrel({"discovery", "build", "--view", fixture(name), "--now", "2026-03-01T10:00:00Z"});
    const auto b = run_vintrel({"discovery", "build", "--view", fixture(name), "--now", "2026-03-01T10:00:00Z"});
    ASSERT_EQ(a.status, 0) << a.err;
    EXPECT_EQ(a.err, "");
    EXPECT_EQ(a.out, b.out) << name;
    ASSERT_FALSE(a.out.empty());
    // Pins the end of the output to a closing brace and a single newline: with a second newline
    // the last two characters would no longer be `}\n`.
    EXPECT_EQ(a.out.substr(a.out.size() - 2), "}\n");
    const Value d = parse_json(a.out);
    EXPECT_EQ(d["createdAt"], "2026-03-01T10:00:00Z");
    EXPECT_EQ(d["progress"]["updatedAt"], "2026-03-01T10:00:00Z");
    EXPECT_EQ(d["viewDigest"].get<std::string>().size(), 71u);
    // No option but the view and the date was given, so these are the defaults.
    EXPECT_EQ(d["options"], parse_json(R"({"knowsProject": false, "knowsContext": false, "effort": "essentiel",
                                           "focus": [], "explain": "brief"})"));
  }
}

TEST(DiscoveryCommand, BuildOptions) {
  // Four rules in one call: blanks around the effort are trimmed, a repeated focus is kept twice,
  // flags not given stay false, and the text of `--now` is stored without being read as a date.
  const auto r =
      run_vintrel({"discovery", "build", "--view", fixture("view.json"), "--effort", " approfondi\t", "--focus", "api",
                   "--focus", "api", "--detailed", "--knows-context", "--now", "pas une date"});
  ASSERT_EQ(r.status, 0) << r.err;
  const Value d = parse_json(r.out);
  EXPECT_EQ(d["options"], parse_json(R"({"knowsProject": false, "knowsContext": true, "effort": "approfondi",
                                         "focus": ["api", "api"], "explain": "detailed"})"));
  EXPECT_EQ(d["createdAt"], "pas une date");
  // Without `--now` the date comes from the clock, so only its shape can be checked: a year
  // starting with 20 and a final `Z`.
  const auto now = run_vintrel({"discovery", "build", "--view", fixture("view.json")});
  ASSERT_EQ(now.status, 0);
  const std::string created = parse_json(now.out)["createdAt"];
  EXPECT_EQ(created.substr(0, 2), "20");
  EXPECT_EQ(created.back(), 'Z');
}

TEST(DiscoveryCommand, BuildFailures) {
  vintrel_test::TempDir dir{"vintrel-discovery-"};
  // A complete view followed by one more token, so the JSON is readable up to its end and only the
  // rest is refused.
  write_file(dir / "trailing.json", read_file(fixture("view.json")) + " x");
  // Well-formed JSON with the right format name, which must still fail because it does not fit the
  // contract of a view.
  write_file(dir / "foreign.json", R"({"format": "vintrel-view/1", "other": 1})");
  struct Case {
    std::vector<std::string> args;
    std::string err;
  };
  // Some rows also fix which error wins. With a missing view and a bad effort, the view is
  // reported; with `api`, `Data`, `x` as focus, the first unknown one, `Data`, is named and `x` is
  // not mentioned. The effort row shows that case counts: `Essentiel` is not `essentiel`.
  const Case cases[] = {
      {{"--view", fixture("view.json"), "--effort", "Essentiel"},
       "Error: unknown effort: Essentiel\n\nCaused by:\n    unknown variant `Essentiel`, expected one of " + kEfforts +
           "\n"},
      {{"--view", fixture("view.json"), "--focus", "api", "--focus", "Data", "--focus", "x"},
       "Error: unknown focus: Data\n\nCaused by:\n    unknown variant `Data`, expected one of `behavior`, `security`, "
       "`data`, `tests`, `performance`, `api`\n"},
      {{"--view", "missing.json", "--effort", "bad"},
       "Error: cannot read missing.json\n\nCaused by:\n    No such file or directory\n"},
      {{"--view", "trailing.json"},
       "Error: trailing.json: invalid JSON\n\nCaused by:\n    trailing characters at line "},
      {{"--view", "foreign.json"}, "Error: foreign.json: view.json does not match the view contract: "},
      {{"--view", fixture("view.json"), "--tour", "none.json"},
       "Error: cannot read none.json\n\nCaused by:\n    No such file or directory\n"},
  };
  for (const auto& c : cases) {
    std::vector<std::string> args{"discovery", "build"};
    args.insert(args.end(), c.args.begin(), c.args.end());
    const auto r = run_vintrel(args, dir.path().string());
    EXPECT_EQ(r.status, 1) << c.err;
    EXPECT_EQ(r.out, "");
    // Compares only the beginning, because the rows for trailing.json and foreign.json stop before
    // details that depend on the fixture or the parser.
    EXPECT_EQ(r.err.substr(0, c.err.size()), c.err);
  }
}

TEST(DiscoveryCommand, BuildWithTour) {
  vintrel_test::TempDir dir{"vintrel-discovery-"};
  // Carries two defects on purpose: five audience labels where four are kept, and a path entry
  // `ghost` that no node defines.
  const std::string tour = R"({"format": "vintrel-tour/1", "repo": "", "commit": "", "createdAt": "C",
    "summary": "Une boutique.", "audience": ["a", "b", "c", "d", "e"], "layers": ["API"],
    "flow": {"nodes": [{"id": "pay", "label": "Paiement", "layer": 0, "paths": ["src/**"]}], "edges": [],
    "path": ["pay", "ghost"]}, "modules": [], "stack": [], "glossary": [], "prov": {"k": "ai"}})";
  write_file(dir / "tour.json", tour);
  write_file(dir / "bad-tour.json", R"({"format": "vintrel-tour/2"})");
  const auto r = run_vintrel(
      {"discovery", "build", "--view", fixture("validate/minimal_view.json"), "--tour", "tour.json", "--now", "T"},
      dir.path().string());
  // The defects of the tour are told on the error stream, yet the build succeeds with what remains
  // of it.
  ASSERT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(r.err,
            "tour.json: 5 audience labels: only the first 4 were kept\n"
            "tour.json: path: unknown node ghost, dropped\n");
  const Value d = parse_json(r.out);
  // The scenario refers to the tour by these three values only; an extra key would fail the
  // comparison.
  EXPECT_EQ(d["tour"], parse_json(R"({"repo": "", "commit": "", "createdAt": "C"})"));
  EXPECT_EQ(d["chapters"][0]["id"], "project");
  // The count and the name come from the tour: `pay` is its one node, and its label is what the
  // sentence shows.
  EXPECT_EQ(d["chapters"][0]["steps"].back()["why"], "La MR touche 1 brique : Paiement.");
  // A node id, a path entry and a glob of the tour holding a line feed, a carriage return or
  // bidirectional controls: each warning stays on one line, its characters shown as escapes.
  write_file(dir / "hostile-tour.json", R"({"format": "vintrel-tour/1", "repo": "", "commit": "", "createdAt": "C",
    "summary": "S", "audience": [], "layers": ["API"],
    "flow": {"nodes": [{"id": "n\nok layer", "label": "N", "layer": 3, "paths": []},
                       {"id": "m", "label": "M", "layer": 0, "paths": ["src/[\r\u202e"]}], "edges": [],
    "path": ["\u2066x\ny"]}, "modules": [], "stack": [], "glossary": [], "prov": {"k": "ai"}})");
  const auto hostile = run_vintrel({"discovery", "build", "--view", fixture("validate/minimal_view.json"), "--tour",
                                    "hostile-tour.json", "--now", "T"},
                                   dir.path().string());
  ASSERT_EQ(hostile.status, 0) << hostile.err;
  // Layers are indexed from 0, so with one layer the index 3 does not exist and the node is
  // dropped. The glob appears twice in its warning, once in the parser's own message, and must be
  // escaped in both places.
  EXPECT_EQ(hostile.err,
            "hostile-tour.json: node n\\x0aok layer: layer 3 does not exist (1 layers), node dropped\n"
            "hostile-tour.json: node m: invalid glob src/[\\x0d\\u202e (error parsing glob 'src/[\\x0d\\u202e': "
            "unclosed character class; missing ']'), dropped\n"
            "hostile-tour.json: path: unknown node \\u2066x\\x0ay, dropped\n")
      << "a text of the tour broke its warning's line, or reached the terminal as it was";
  const auto bad = run_vintrel({"discovery", "build", "--view", fixture("view.json"), "--tour", "bad-tour.json"},
                               dir.path().string());
  EXPECT_EQ(bad.status, 1);
  // Another format is an error, not a warning. The column is that of the closing quote of the
  // value: `{"format": ` takes 11 characters, the opening quote is the 12th, the 14 of
  // `vintrel-tour/2` end at 26, and the quote is 27.
  EXPECT_EQ(bad.err,
            "Error: bad-tour.json: not a vintrel-tour/1 tour\n\nCaused by:\n    unknown variant `vintrel-tour/2`, "
            "expected `vintrel-tour/1` at line 1 column 27\n");
}

TEST(DiscoveryCommand, Validate) {
  vintrel_test::TempDir dir{"vintrel-discovery-"};
  const std::string view = fixture("full_view.json");
  const auto built = run_vintrel({"discovery", "build", "--view", view, "--now", "T"});
  ASSERT_EQ(built.status, 0) << built.err;
  write_file(dir / "clean.json", built.out);
  // What `build` writes must pass `validate` without a word, against the same view.
  const auto clean = run_vintrel({"discovery", "validate", "--view", view, "clean.json"}, dir.path().string());
  EXPECT_EQ(clean.status, 0) << clean.err;
  EXPECT_EQ(clean.out, "");

  Value d = parse_json(built.out);
  Value reading;
  // Takes a copy of the reading chapter, so that appending it below repeats an id already in the
  // list.
  for (const auto& c : d["chapters"])
    if (c["id"] == "reading") reading = c;
  reading["title"] = "Encore";
  reading["steps"] = Value::array();
  d["chapters"].push_back(reading);
  // A step id that is not in the scenario, which gives the count of 1 in the expected progress
  // line.
  d["progress"]["seen"] = Value::array({"nothing"});
  const std::string repaired = vintrel_core::json::to_pretty(d);
  write_file(dir / "repaired.json", repaired);
  const auto r = run_vintrel({"discovery", "validate", "--view", view, "repaired.json"}, dir.path().string());
  // Repairs are findings, not errors: they go to standard output with status 1, and the error
  // stream stays empty.
  EXPECT_EQ(r.status, 1) << r.err;
  EXPECT_EQ(r.err, "");
  EXPECT_EQ(r.out,
            "chapter Reading appears twice: its steps were joined\n"
            "progress: 1 seen step(s) no longer exist or were listed twice\n");
  // Validation only tells what it would repair; the joined chapters and the cleaned progress are
  // not written back.
  EXPECT_EQ(read_file(dir / "repaired.json"), repaired) << "the file is left as it was";

  // Adds a key that differs from `chapters` by its capital alone, and which must be refused as
  // unknown.
  d["Chapters"] = Value::array();
  write_file(dir / "unknown.json", vintrel_core::json::to_pretty(d));
  write_file(dir / "trailing.json", built.out + "{}");
  const auto unknown = run_vintrel({"discovery", "validate", "--view", view, "unknown.json"}, dir.path().string());
  EXPECT_EQ(unknown.status, 1);
  // 75 is the length of the expected text, which stops inside the parser's message; both must
  // change together.
  EXPECT_EQ(unknown.err.substr(0, 75),
            "Error: unknown.json: not a vintrel-discovery/1 scenario\n\nCaused by:\n    unk");
  const auto trailing = run_vintrel({"discovery", "validate", "--view", view, "trailing.json"}, dir.path().string());
  EXPECT_EQ(trailing.status, 1);
  EXPECT_NE(trailing.err.find("trailing characters at line"), std::string::npos) << trailing.err;
  // trailing.json is itself invalid, so this also shows that the view is read before the scenario.
  const auto no_view =
      run_vintrel({"discovery", "validate", "--view", "none.json", "trailing.json"}, dir.path().string());
  EXPECT_EQ(no_view.err, "Error: cannot read none.json\n\nCaused by:\n    No such file or directory\n");
}

}  // namespace
