// Sweeps the test parsers and the test diff over the history of a repository: for each of the
// last N first-parent commits, the test files it changes are read on both sides, parsed and
// compared, and invariants that hold on any input are checked. Prints the counts, then one line
// per anomaly found. bench/test_sweep.py drives it over several repositories.
//
//   vintrel_bench_test_sweep <repo> <commits> [<syntax-files-glob> <marker> <assertion>]
//   vintrel_bench_test_sweep --parse <path> <file>   (the tests of one file, to look into one)
//
// The optional syntax gives a configured parser (C tests, say) for the files of its glob.
#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <map>
#include <set>
#include <string>
#include <vector>

#include <re2/re2.h>

#include "core/classify.hpp"
#include "core/git.hpp"
#include "core/model.hpp"
#include "core/text.hpp"
#include "facts/constant_re.hpp"
#include "facts/testdiff.hpp"

namespace tp = vintrel_facts::testparse;
using vintrel_core::model::Change;

namespace {

// Totals over the whole sweep. The anomalies map counts each occurrence by kind, while examples
// keeps the text of the first few only.
struct Tally {
  std::size_t commits = 0, commits_with_tests = 0, file_sides = 0, tests = 0, assertions = 0;
  std::map<std::string, std::size_t> entries, anomalies;
  std::vector<std::string> examples;
  void anomaly(const std::string& kind, const std::string& where) {
    // The test sees the count before the increment, so occurrences one to eight of a kind are kept
    // as examples and the ninth is only counted.
    if (anomalies[kind]++ < 8) examples.push_back(kind + ": " + where);
  }
};

// Words no parser may give as a test's own name.
const std::set<std::string> kKeywords = {"if",       "for",    "while", "switch", "return", "catch", "sizeof",   "else",
                                         "function", "def",    "func",  "class",  "it",     "test",  "describe", "do",
                                         "new",      "typeof", "void",  "static", "int",    "const", "let",      "var"};

// Keeps empty fields, so n separators give n + 1 pieces: a text of one line with its newline gives
// the line and an empty string, and an empty text gives one empty string. Callers must skip the
// empties.
std::vector<std::string> split(std::string_view text, char sep) {
  std::vector<std::string> out;
  std::size_t start = 0;
  // Equality is allowed so that a text ending in the separator still gives its last, empty piece.
  while (start <= text.size()) {
    const auto end = text.find(sep, start);
    out.emplace_back(text.substr(start, end == std::string_view::npos ? std::string_view::npos : end - start));
    if (end == std::string_view::npos) break;
    start = end + 1;
  }
  return out;
}

// The test's own name without its groups: the part after the last " > ", then after the last "::".
// "Suite > pkg::adds" gives "adds". A name that ends in a separator gives an empty string, which
// check_side reports.
std::string leaf(const std::string& name) {
  std::string out = name;
  if (const auto at = out.rfind(" > "); at != std::string::npos) out = out.substr(at + 3);
  if (const auto at = out.rfind("::"); at != std::string::npos) out = out.substr(at + 2);
  return out;
}

// Every match of the assertion patterns of the file's parser in its raw text: no test may count
// more, its helpers' included.
std::size_t raw_assertions(const std::string& path, const std::string& text,
                           const std::vector<tp::TestSyntax>& syntaxes) {
  // The patterns are static, so they are set up once for the sweep. expect.assertions( has its own
  // alternative because the first one wants the parenthesis right after expect.
  static const auto js =
      vintrel_facts::constant_re(R"(\bexpect\s*\(|\bexpect\.assertions\s*\(|\bassert(?:\.\w+)?\s*\()");
  static const auto py = vintrel_facts::constant_re(
      R"(\bassert\b|\bself\.assert\w*\s*\(|\bpytest\.(?:raises|warns|deprecated_call)\s*\()");
  static const auto go = vintrel_facts::constant_re(
      R"(\bt\.(?:Error|Errorf|Fatal|Fatalf|Fail|FailNow)\s*\(|\b(?:assert|require)\.\w+\s*\()");
  if (path.ends_with(".py")) return vintrel_facts::count_matches(*py, text);
  if (path.ends_with(".go")) return vintrel_facts::count_matches(*go, text);
  // Built-in languages other than Python and Go fall to the JavaScript patterns, so a new built-in
  // parser needs its own case above this one.
  if (tp::has_builtin_parser(path)) return vintrel_facts::count_matches(*js, text);
  // A path with no matching syntax, or one without assertion patterns, gives 0, and then a single
  // counted assertion in it is an anomaly.
  std::size_t n = 0;
  if (auto s = tp::syntax_for(path, syntaxes); s && s->assertions)
    for (const auto& p : *s->assertions) n += vintrel_facts::count_matches(*vintrel_facts::constant_re(p), text);
  return n;
}

// Parses one side of a file, adds it to the totals and checks each test alone. The raw count is a
// bound for each test, not for their sum, since several tests may count the same helper's
// assertions.
void check_side(const std::string& where, const std::string& path, const std::string& text,
                const std::vector<tp::TestSyntax>& syntaxes, Tally& t) {
  const auto tests = tp::parse_tests(path, text, syntaxes);
  ++t.file_sides;
  t.tests += tests.size();
  const std::size_t total = raw_assertions(path, text, syntaxes);
  // One more than the newlines, so a last line without a newline counts. A text of two lines that
  // ends in a newline gives 3, a bound looser by one.
  const auto lines = static_cast<std::uint32_t>(std::count(text.begin(), text.end(), '\n') + 1);
  for (std::size_t i = 0; i < tests.size(); ++i) {
    const auto& c = tests[i];
    t.assertions += c.assertions;
    const std::string at = where + " " + path + "::" + c.name;
    const std::string own = leaf(c.name);
    if (own.empty() || kKeywords.count(own)) t.anomaly("test name empty or a keyword", at);
    if (c.assertions > total)
      t.anomaly("more assertions than the file holds",
                at + " " + std::to_string(c.assertions) + " > " + std::to_string(total));
    if (c.checks.size() != c.assertions) t.anomaly("checks and count differ", at);
    if (c.end_line < c.line || c.end_line > lines) t.anomaly("lines out of the file", at);
    // Tests of a flat file follow one another; a JavaScript test holds no other test.
    if (i + 1 < tests.size() && tests[i + 1].line <= c.end_line && tests[i + 1].line > c.line &&
        (c.framework != "js" || tests[i + 1].name.starts_with(c.name + " > ") == false))
      t.anomaly("a test runs over the next", at + " lines " + std::to_string(c.line) + "-" +
                                                 std::to_string(c.end_line) + " over " + tests[i + 1].name + " at " +
                                                 std::to_string(tests[i + 1].line));
  }
}

}  // namespace

int main(int argc, char** argv) {
  // The path given first picks the parser and the second is the file read, so a copy saved under
  // another name can be parsed as if it stood at its own path.
  if (argc == 4 && std::string_view(argv[1]) == "--parse") {
    std::string text;
    if (FILE* f = std::fopen(argv[3], "rb")) {
      char buf[65536];
      for (std::size_t n; (n = std::fread(buf, 1, sizeof buf, f)) > 0;) text.append(buf, n);
      std::fclose(f);
    }
    for (const auto& c : tp::parse_tests(argv[2], text, {})) {
      std::printf("%s lines %u-%u assertions %u mark %d\n", c.name.c_str(), c.line, c.end_line, c.assertions,
                  static_cast<int>(c.mark));
      for (const auto& k : c.checks) std::printf("    %s\n", k.substr(0, 100).c_str());
    }
    return 0;
  }
  if (argc != 3 && argc != 6) {
    std::fprintf(stderr, "usage: %s <repo> <commits> [<syntax-files-glob> <marker> <assertion>]\n", argv[0]);
    return 2;
  }
  const vintrel_core::git::Git git(argv[1]);
  std::vector<tp::TestSyntax> syntaxes;
  if (argc == 6) {
    tp::TestSyntax s;
    s.framework = "configured";
    s.files = std::vector<std::string>{argv[3]};
    s.test_markers = {argv[4]};
    // The same pattern serves the parser and raw_assertions, so the two counts can be compared.
    s.assertions = std::vector<std::string>{argv[5]};
    syntaxes.push_back(s);
  }
  vintrel_core::model::Config config;
  const vintrel_core::classify::Classifier classifier(config, std::nullopt);
  // A built-in parser goes by the language alone, so the classifier must also call the path a
  // test. A configured syntax names its files itself and needs no second opinion.
  const auto is_test = [&](const std::string& p) {
    return (tp::has_builtin_parser(p) && classifier.is_test_path(p)) || tp::syntax_for(p, syntaxes).has_value();
  };
  // Without merges a commit has at most one parent, so its diff against head^ is its whole change.
  auto list = git.run({"rev-list", "--no-merges", "-n", argv[2], "HEAD"});
  if (!list) {
    std::fprintf(stderr, "rev-list: %s\n", list.error().text().c_str());
    return 1;
  }
  Tally t;
  for (const auto& commit : split(*list, '\n')) {
    if (commit.empty()) continue;
    const std::string head(commit), base = head + "^";
    auto names = git.run({"diff", "--name-status", "-M", "--no-color", base, head});
    // The first commit of a history has no parent, so its diff fails and it is passed over before
    // it is counted.
    if (!names) continue;
    ++t.commits;
    std::vector<tp::TestFilePair> pairs;
    std::vector<std::string> base_paths, head_paths;
    bool touched_tests = false;
    for (const auto& line : split(*names, '\n')) {
      const auto fields = split(line, '\t');
      if (fields.size() < 2) continue;
      tp::TestFilePair p;
      // Only the first letter counts, since a rename carries a score: R100, old path, new path.
      // The current path is therefore the last field and the old one the second. Letters other
      // than A, D and R are taken as a modification.
      const char s = fields[0][0];
      p.file.path = fields.back();
      p.file.status = s == 'A'   ? Change::Added
                      : s == 'D' ? Change::Removed
                      : s == 'R' ? Change::Moved
                                 : Change::Modified;
      if (s == 'R') p.file.old_path = fields[1];
      // A rename stays when either of its names is a test, so a file moved out of the tests is
      // still compared.
      if (!is_test(p.file.path) && !(p.file.old_path && is_test(*p.file.old_path))) continue;
      touched_tests = true;
      if (p.file.status != Change::Added) base_paths.push_back(p.file.old_path ? *p.file.old_path : p.file.path);
      if (p.file.status != Change::Removed) head_paths.push_back(p.file.path);
      pairs.push_back(std::move(p));
    }
    if (!touched_tests) continue;
    ++t.commits_with_tests;
    // The answer is read by position below: the base side first, the head side second.
    auto texts = git.files_at_each({{base, base_paths}, {head, head_paths}});
    if (!texts) continue;
    // Only texts that were read get in, so a lookup below can tell a missing file from an empty
    // one.
    std::map<std::string, std::string> at_base, at_head;
    for (auto& [path, text] : (*texts)[0])
      if (text) at_base[path] = *text;
    for (auto& [path, text] : (*texts)[1])
      if (text) at_head[path] = *text;
    for (auto& p : pairs) {
      const std::string bp = p.file.old_path ? *p.file.old_path : p.file.path;
      // The count comes first because indexing a map with an absent path would insert an empty
      // text.
      if (p.file.status != Change::Added && at_base.count(bp)) {
        p.base = at_base[bp];
        check_side(head.substr(0, 10) + "^", bp, *p.base, syntaxes, t);
      }
      if (p.file.status != Change::Removed && at_head.count(p.file.path)) {
        p.head = at_head[p.file.path];
        check_side(head.substr(0, 10), p.file.path, *p.head, syntaxes, t);
      }
    }
    // All pairs of the commit go in together, so that a test can be matched across files.
    const auto diff = tp::diff_tests(pairs, syntaxes);
    for (const auto& e : diff.entries) {
      static const char* kWords[] = {"added", "removed", "modified", "moved", "renamed"};
      // The words are indexed by the value of the change kind, so their order must follow that
      // enum's.
      ++t.entries[kWords[static_cast<int>(e.change)]];
      // A test kept whole keeps its count: its body and its file's helpers unchanged.
      if (e.before && e.after && e.before->body == e.after->body && e.before->assertions != e.after->assertions &&
          e.before->checks.size() == e.before->assertions && e.change == tp::TestChangeKind::Moved)
        t.anomaly("a test moved whole changed its count",
                  head.substr(0, 10) + " " + e.after->path + "::" + e.after->name);
      // A rename pairs tests whose assertions agree.
      if (e.change == tp::TestChangeKind::Renamed && e.before->checks.empty() != e.after->checks.empty() &&
          e.before->assertions > 0)
        t.anomaly("a rename across different assertions",
                  head.substr(0, 10) + " " + e.before->name + " -> " + e.after->name);
    }
    // Files the same on both sides (a move without change) give no entry beyond moves.
    for (const auto& p : pairs)
      if (p.base && p.head && *p.base == *p.head)
        for (const auto& e : diff.entries)
          if (e.after && e.after->path == p.file.path && e.change != tp::TestChangeKind::Moved)
            t.anomaly("an unchanged file gives a change",
                      head.substr(0, 10) + " " + p.file.path + "::" + e.after->name);
  }
  std::printf(
      "commits %zu\ncommits_touching_tests %zu\nfile_sides_parsed %zu\ntests_parsed %zu\nassertions_counted %zu\n",
      t.commits, t.commits_with_tests, t.file_sides, t.tests, t.assertions);
  for (const auto& [k, v] : t.entries) std::printf("entries_%s %zu\n", k.c_str(), v);
  std::size_t anomalies = 0;
  for (const auto& [k, v] : t.anomalies) {
    std::printf("anomaly %zu %s\n", v, k.c_str());
    // Sums each occurrence, so this total can exceed the number of example lines printed after it.
    anomalies += v;
  }
  std::printf("anomalies %zu\n", anomalies);
  for (const auto& e : t.examples) std::printf("  %s\n", e.c_str());
  // Anomalies do not change the exit status; a caller must read the anomalies line.
  return 0;
}
