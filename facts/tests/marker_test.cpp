/*
 * Runs the marker scan over made-up file changes and checks the facts that come out. Each test
 * pairs changes, which say what lines were added, with a map from path to text; marker::prepare
 * readies the configured markers and marker::scan applies them beside the built-in ones. Where
 * only the text matters, scan_text counts every line as added, while tests of line ranges, binary
 * files and incomplete files fill in the change themselves. The last test feeds the same input
 * through find_all as well and demands equal facts from both routes.
 */
#include "facts/collectors/marker.hpp"

#include <gtest/gtest.h>

#include "core/text.hpp"

#include <string>
#include <vector>
#include "core/version.hpp"

namespace {

namespace marker = vintrel_facts::collectors::marker;
namespace model = vintrel_core::model;
using model::FactDraft;
using model::FactKind;
using model::MarkerConfig;
using vintrel_facts::changes::FileChange;
using vintrel_facts::collectors::Contents;

// Decides by the ending alone and ignores its second argument. The answer matters to the scan: in
// a file classed as docs the built-in markers are not looked for.
std::string classify(std::string_view path, const std::optional<std::string>&) {
  return path.ends_with(".md") ? "docs" : "code";
}

// The count of added lines is taken from the list, so the two agree. Tests of incomplete files
// overwrite the count afterwards.
FileChange added_file(std::string path, std::vector<std::uint32_t> lines) {
  FileChange f;
  f.path = std::move(path);
  f.status = model::Change::Modified;
  // Must stay above the move on the next line, which would leave lines empty and the count wrong.
  f.added = static_cast<std::uint32_t>(lines.size());
  f.added_lines = std::move(lines);
  return f;
}

// The facts of one file whose every line is added.
std::vector<FactDraft> scan_text(const std::string& path, const std::string& body,
                                 const std::vector<MarkerConfig>& configured = {}) {
  std::vector<std::uint32_t> lines;
  std::uint32_t n = 1;
  for (char c : body) n += c == '\n';
  for (std::uint32_t i = 1; i <= n; ++i) lines.push_back(i);
  Contents contents{{path, body}};
  return marker::scan({added_file(path, lines)}, contents, classify, marker::prepare(configured));
}

std::vector<std::string> subjects(const std::vector<FactDraft>& facts) {
  std::vector<std::string> out;
  for (const auto& f : facts) out.push_back(f.subject);
  return out;
}

TEST(MarkerBuiltins, MatchOnlyWhereTheirPatternsSay) {
  struct Case {
    std::string line;
    std::vector<std::string> labels;
  };
  const std::vector<Case> cases = {
      {"  console.log ('x'); // FIXME later", {"FIXME", "console.log"}},
      {"// TODO(ann): tidy", {"TODO("}},
      {"// TODO: no parenthesis", {}},
      {"MYTODO(x)", {}},
      {"XXX", {"XXX"}},
      {"XXXL size", {}},
      {"debugger;", {"debugger"}},
      {"if (x) debugger;", {"debugger"}},
      {"a();debugger;", {"debugger"}},
      {"{debugger}", {"debugger"}},
      {"debugger", {"debugger"}},
      {"my_debugger;", {}},
      {"adebugger;", {}},
      {"dd($x);", {"dd("}},
      {" dd(1)", {"dd("}},
      {"add(1)", {}},
      {"x1dd(1)", {}},
      {"_dd(1)", {}},
      {"$dd(1)", {}},
      {"$this->dd(1)", {}},
      {"Foo::dd(1)", {}},
      {"a.dd(1)", {}},
      {"var_dump($x);", {"var_dump("}},
      {"it.only('runs', () => {})", {".only("}},
      // Word boundaries and classes are Unicode ones.
      {"éFIXME", {}},
      {"FIXMEé later", {}},
      {"«FIXME»", {"FIXME"}},
      {"\u00A0debugger;", {"debugger"}},
      {"x =\u3000debugger", {"debugger"}},
      {"édd(1)", {}},
      {"\u00A0dd(1)", {"dd("}},
      {"résuméTODO(x)", {}},
      {"\u2003console.log (1)", {"console.log"}},
  };
  for (const auto& c : cases) {
    const auto facts = scan_text("src/app.js", c.line);
    EXPECT_EQ(subjects(facts), c.labels) << c.line;
  }
}

TEST(MarkerFacts, CarryTheLineItsMarkerAndTheTrimmedText) {
  // The second line has white space at both ends and two carriage returns before its line break;
  // none of it may reach the text of the fact.
  const auto facts = scan_text("src/a.ts", "ok\n\t  x(); // FIXME soon  \r\r\nok");
  ASSERT_EQ(facts.size(), 1u);
  const FactDraft& f = facts[0];
  EXPECT_EQ(f.kind, FactKind::Marker);
  EXPECT_EQ(f.subject, "FIXME");
  EXPECT_FALSE(f.change);
  EXPECT_FALSE(f.before);
  EXPECT_FALSE(f.after);
  EXPECT_EQ(f.severity_hint, model::SeverityHint::Dangerous);
  EXPECT_EQ(f.source.path, "src/a.ts");
  EXPECT_EQ(f.source.line, 2u);
  EXPECT_FALSE(f.source.end_line);
  EXPECT_EQ(f.tool, "vintrel/marker@" VINTREL_VERSION_TEXT);
  // Comparing the serialized form fixes the order of the keys as well as their values.
  EXPECT_EQ(vintrel_core::json::to_compact(*f.data),
            R"({"marker":"FIXME","pattern":"\\bFIXME\\b","file":"src/a.ts","line":2,)"
            R"("text":"x(); // FIXME soon"})");
}

TEST(MarkerFacts, LineEndingInCarriageReturnsMatchesAsIfTheyWereAbsent) {
  // If the carriage returns stayed in the line, end$ would meet one of them after the word instead
  // of the end.
  const auto facts = scan_text("src/a.ts", "the end\r\r\n", {{"end$", "end", {}, {}}});
  ASSERT_EQ(subjects(facts), std::vector<std::string>{"end"});
  EXPECT_EQ((*facts[0].data)["text"], "the end");
}

TEST(MarkerFacts, TextKeepsTheFirstTwoHundredCharactersOfALongLine) {
  std::string line = "   // FIXME ";
  while (line.size() < 500) line += "é";
  const auto facts = scan_text("src/a.ts", line);
  ASSERT_EQ(facts.size(), 1u);
  const std::string text = (*facts[0].data)["text"].get<std::string>();
  EXPECT_EQ(vintrel_core::text::char_count(text), 200u);
  EXPECT_TRUE(text.starts_with("// FIXME é"));
}

TEST(MarkerFiles, OnlyAddedLinesInRange) {
  FileChange f = added_file("src/a.js", {0, 2, 9});
  f.removed = 1;
  f.removed_lines = {1};
  Contents contents{{"src/a.js", "debugger;\nok\n"}};
  EXPECT_TRUE(marker::scan({f}, contents, classify, marker::prepare({})).empty());
}

TEST(MarkerFiles, RemovedBinaryAndUnchangedFilesAreNotRead) {
  FileChange removed = added_file("a.js", {});
  removed.status = model::Change::Removed;
  removed.removed_lines = {1};
  FileChange binary = added_file("b.js", {});
  binary.binary = true;
  FileChange only_removed = added_file("c.js", {});
  only_removed.removed_lines = {3};
  FileChange kept = added_file("d.js", {1});
  // Only d.js both still exists as text and has added lines, so the other files need not be read.
  EXPECT_EQ(marker::paths_to_read({removed, binary, only_removed, kept}), std::vector<std::string>{"d.js"});
}

// The lines that are known are scanned; the file whose lines are not all known gets an
// unavailable fact, even when none of its lines was kept.
TEST(MarkerFiles, FilesWhoseAddedLinesAreNotAllKnownAreNamed) {
  FileChange part = added_file("src/a.js", {1});
  part.added = 3;
  part.lines_complete = false;
  FileChange none = added_file("src/b.js", {});
  none.added = 2;
  none.lines_complete = false;
  Contents contents{{"src/a.js", "// FIXME\n// FIXME\n// FIXME\n"}, {"src/b.js", "// FIXME\n"}};
  const auto facts = marker::scan({part, none}, contents, classify, marker::prepare({}));
  ASSERT_EQ(facts.size(), 3u);
  EXPECT_EQ(facts[0].subject, "FIXME");
  EXPECT_EQ(facts[0].source.line, 1u);
  // The notes on incomplete files follow the hits, in the order of the files.
  for (std::size_t i : {1u, 2u}) {
    EXPECT_EQ(facts[i].kind, FactKind::Unavailable);
    EXPECT_EQ(facts[i].source.path, i == 1 ? "src/a.js" : "src/b.js");
  }
}

TEST(MarkerConfigured, DocsAreScannedOnlyByMarkersWhoseFilesMatch) {
  EXPECT_TRUE(scan_text("notes/plan.md", "TODO(me) write").empty());
  const auto facts =
      scan_text("notes/plan.md", "TODO(me) write",
                {{"TODO\\(", "doc todo", model::SeverityHint::Info, std::vector<std::string>{"notes/**/*.md"}}});
  ASSERT_EQ(subjects(facts), std::vector<std::string>{"doc todo"});
  EXPECT_EQ(facts[0].severity_hint, model::SeverityHint::Info);
}

TEST(MarkerConfigured, LabelAndSeverityDefaults) {
  const auto facts = scan_text("src/a.py", "breakpoint()", {{"breakpoint\\(\\)", {}, {}, {}}});
  ASSERT_EQ(facts.size(), 1u);
  // Without a label the pattern itself is the subject, backslashes included.
  EXPECT_EQ(facts[0].subject, "breakpoint\\(\\)");
  EXPECT_EQ(facts[0].severity_hint, model::SeverityHint::Dangerous);
}

TEST(MarkerConfigured, FilesWhoseGlobsAreAllInvalidNeverMatch) {
  // A list of globs with no valid entry must not be treated like a missing list, which would let
  // the marker match in this file.
  const auto facts =
      scan_text("src/a.py", "HACK here", {{"HACK", "hack", {}, std::vector<std::string>{"src/[", "[x"}}});
  EXPECT_TRUE(facts.empty());
}

TEST(MarkerConfigured, ReplacingABuiltinWithAnInvalidPatternLeavesOnlyTheNote) {
  const auto facts = scan_text("src/a.js", "// FIXME and TODO(x)", {{"(", "FIXME", {}, {}}});
  ASSERT_EQ(subjects(facts), (std::vector<std::string>{"marker", "TODO("}));
  const FactDraft& n = facts[0];
  EXPECT_EQ(n.kind, FactKind::Unavailable);
  EXPECT_EQ(n.source.path, ".");
  EXPECT_EQ(n.tool, "vintrel/marker");
  const std::string reason = (*n.data)["reason"].get<std::string>();
  EXPECT_TRUE(reason.starts_with("invalid markers[].pattern (: ")) << reason;
  EXPECT_EQ((*n.data)["status"], "unavailable");
}

TEST(MarkerConfigured, ClassesAreUnicodeAndCostlySearchesAreReported) {
  const auto digits = scan_text("src/a.py", "retry ٣ times", {{"\\d", "digit", {}, {}}});
  EXPECT_EQ(subjects(digits), std::vector<std::string>{"digit"});
  // A search that backtracks past its bound is not silently a miss.
  const std::string line = std::string(4000, 'a') + "b";
  // The run of 4,000 letters can be split into ones and twos in a vast number of ways, and each
  // fails at the final "b". Both such lines are counted in one fact, while the "x" between them is
  // a plain miss and is not counted.
  const auto facts = scan_text("src/a.py", line + "\nx\n" + line, {{"\\b(a|aa)+$", "slow", {}, {}}});
  ASSERT_EQ(facts.size(), 1u);
  EXPECT_EQ(facts[0].kind, FactKind::Unavailable);
  EXPECT_EQ((*facts[0].data)["reason"], "marker slow gave up on 2 line(s): its pattern needs too many steps");
}

TEST(MarkerConfigured, ConfiguredMarkersFollowTheBuiltinsInTheirOrder) {
  const auto facts = scan_text("src/a.js", "HACK FIXME WIP", {{"WIP", "wip", {}, {}}, {"HACK", "hack", {}, {}}});
  // HACK stands first on the line, but wip was configured first and so comes first.
  EXPECT_EQ(subjects(facts), (std::vector<std::string>{"FIXME", "wip", "hack"}));
}

TEST(MarkerCap, HitsPastThreeHundredAreCountedInOneNote) {
  std::string body;
  for (int i = 0; i < 305; ++i) body += "debugger;\n";
  const auto facts = scan_text("src/a.js", body);
  // 305 hits give 300 marker facts and one note for the other 5. The empty line after the last
  // break adds nothing.
  ASSERT_EQ(facts.size(), 301u);
  EXPECT_EQ(facts[299].kind, FactKind::Marker);
  EXPECT_EQ(facts[299].source.line, 300u);
  const FactDraft& last = facts.back();
  EXPECT_EQ(last.kind, FactKind::Unavailable);
  EXPECT_EQ((*last.data)["reason"], "5 more marker hit(s) not listed (cap 300)");
}

// Over many files the hits keep the files' order, the cap counts them in that order, and each
// incomplete file and costly search is told once, whatever piece of the scan found them.
TEST(MarkerCap, ManyFilesKeepTheirOrderUnderTheCap) {
  std::vector<FileChange> files;
  Contents contents;
  for (int i = 0; i < 400; ++i) {
    const std::string path = "src/f" + std::to_string(i) + ".js";
    FileChange f = added_file(path, {1, 2});
    // File 7 lies within the cap and file 333 beyond it, so the second shows that a file is named
    // as incomplete even when its hits are no longer listed.
    f.lines_complete = i != 7 && i != 333;
    files.push_back(std::move(f));
    contents.emplace(path, "debugger;\nok\n");
  }
  const auto facts = marker::scan(files, contents, classify, marker::prepare({}));
  // First 300 hits, then the two incomplete files, then the note on the 100 hits left over, one
  // for each remaining file.
  ASSERT_EQ(facts.size(), 300u + 2u + 1u);
  for (std::size_t i = 0; i < 300; ++i) {
    EXPECT_EQ(facts[i].kind, FactKind::Marker);
    EXPECT_EQ((*facts[i].data)["file"], "src/f" + std::to_string(i) + ".js");
  }
  EXPECT_EQ(facts[300].source.path, "src/f7.js");
  EXPECT_EQ(facts[301].source.path, "src/f333.js");
  EXPECT_EQ((*facts[302].data)["reason"], "100 more marker hit(s) not listed (cap 300)");
}

}  // namespace

namespace {

// The facts of `files` scanned with their texts held, and scanned by what `find_all` found in
// those texts, none of them held; both must be the same.
void expect_same_both_ways(const std::vector<FileChange>& files, const Contents& contents,
                           const std::vector<MarkerConfig>& configured, const std::string& what) {
  const auto markers = marker::prepare(configured);
  vintrel_facts::context::FindsByPath finds;
  Contents dropped;
  for (const auto& [path, text] : contents) {
    // A path without a text gets no entry among the finds, but is still put into dropped.
    if (text) finds[path] = marker::find_all(*text, markers);
    // The path stays in the map with no text, so the second scan can take its hits from the finds
    // alone.
    dropped[path] = std::nullopt;
  }
  const auto whole = marker::scan(files, contents, classify, markers);
  const auto found = marker::scan(files, dropped, classify, markers, &finds);
  // Has to stop the function on a mismatch, since the loop below indexes both lists by the size of
  // one.
  ASSERT_EQ(found.size(), whole.size()) << what;
  for (std::size_t i = 0; i < whole.size(); ++i) {
    EXPECT_EQ(found[i].subject, whole[i].subject) << what << ", fact " << i;
    EXPECT_EQ(found[i].kind, whole[i].kind) << what << ", fact " << i;
    EXPECT_EQ(found[i].source.path, whole[i].source.path) << what << ", fact " << i;
    EXPECT_EQ(found[i].source.line, whole[i].source.line) << what << ", fact " << i;
    EXPECT_EQ(found[i].severity_hint, whole[i].severity_hint) << what << ", fact " << i;
    // A null value stands in where a fact has no data, so two facts without data count as equal
    // and none is read through an empty optional.
    EXPECT_EQ(vintrel_core::json::to_compact(found[i].data ? *found[i].data : vintrel_core::json::Value()),
              vintrel_core::json::to_compact(whole[i].data ? *whole[i].data : vintrel_core::json::Value()))
        << what << ", fact " << i;
  }
}

}  // namespace

// What the markers find on every line of a text, kept when the text goes, gives the facts its
// added lines give: the same hits in the same order, texts, gave-up counts, cap and notes.
TEST(MarkerFinds, StandForTheTextTheyWereFoundIn) {
  std::string long_line = "   // FIXME ";
  while (long_line.size() < 500) long_line += "é";
  const std::string slow = std::string(4000, 'a') + "b";
  std::string many;
  // Even lines give two hits and odd ones one: 153 times 2 plus 152 makes 458, so the cap is
  // passed with 158 left over and both routes must count them alike.
  for (int i = 0; i < 305; ++i) many += i % 2 ? "debugger;\n" : "x(); // TODO(a) FIXME\n";
  struct Case {
    std::string what;
    std::string path;
    std::string body;
    std::vector<std::uint32_t> added;  // every line when empty
    std::vector<MarkerConfig> configured;
  };
  const std::vector<Case> cases = {
      {"markers on added and unchanged lines",
       "src/a.ts",
       "// FIXME one\nok\n// TODO(x) two\nconsole.log(1)\n",
       {1, 4},
       {}},
      {"added lines past the end, zero and twice", "src/a.js", "debugger;\nok\n", {0, 1, 1, 2, 9}, {}},
      {"carriage returns and a last line without its end", "src/a.ts", "ok\n\t  x(); // FIXME soon  \r\r\nXXX", {}, {}},
      {"a needle twice on a line and on many lines", "src/a.js", "FIXME FIXME\nno\nFIXME\nXXXL FIXME\n", {}, {}},
      {"a needle that does not match where it is", "src/a.php", "MYTODO(x)\n$this->dd(1)\ndd($x);\n", {}, {}},
      {"a long line", "src/a.ts", long_line, {}, {}},
      {"past the cap", "src/a.js", many, {}, {}},
      {"a configured marker without needle",
       "src/a.py",
       "retry ٣ times\nno digit\nthe end\r\n",
       {},
       {{"\\d", "digit", {}, {}}, {"end$", "end", {}, {}}}},
      {"a search that gives up", "src/a.py", slow + "\nx\n" + slow, {1, 2}, {{"\\b(a|aa)+$", "slow", {}, {}}}},
      {"a configured marker limited to its files",
       "notes/plan.md",
       "TODO(me) write\nHACK\n",
       {},
       {{"TODO\\(", "doc todo", model::SeverityHint::Info, std::vector<std::string>{"notes/**/*.md"}},
        {"HACK", "hack", {}, std::vector<std::string>{"src/**"}}}},
      {"a built-in replaced, another invalid",
       "src/a.js",
       "// FIXME and TODO(x)\n",
       {},
       {{"FIX", "FIXME", {}, {}}, {"(", "bad", {}, {}}}},
      {"an empty text", "src/a.js", "", {1}, {}},
  };
  for (const auto& c : cases) {
    std::vector<std::uint32_t> lines = c.added;
    // An empty list in the table means every line, numbered as scan_text does it, so a case here
    // cannot ask for a change without added lines.
    if (lines.empty()) {
      std::uint32_t n = 1;
      for (char ch : c.body) n += ch == '\n';
      for (std::uint32_t i = 1; i <= n; ++i) lines.push_back(i);
    }
    expect_same_both_ways({added_file(c.path, lines)}, Contents{{c.path, c.body}}, c.configured, c.what);
  }

  // Over many files, some incomplete, a binary one and one without a text.
  std::vector<FileChange> files;
  Contents contents;
  for (int i = 0; i < 400; ++i) {
    const std::string path = "src/f" + std::to_string(i) + ".js";
    FileChange f = added_file(path, {1, 3});
    f.lines_complete = i != 7;
    f.binary = i == 11;
    files.push_back(std::move(f));
    if (i != 12) contents.emplace(path, "debugger;\nok\n// FIXME " + std::to_string(i) + "\n");
  }
  expect_same_both_ways(files, contents, {}, "many files");
}
