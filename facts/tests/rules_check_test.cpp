#include "facts/rules/check.hpp"
#include "facts/suppressions.hpp"

#include <gtest/gtest.h>

#include <filesystem>
#include <optional>
#include <vector>

#include "core/exec.hpp"
#include "core/tests/support/env_var.hpp"
#include "core/tests/support/temp_repo.hpp"

namespace {

namespace fs = std::filesystem;
namespace rules = vintrel_facts::rules;
namespace suppressions = vintrel_facts::suppressions;
using vintrel_test::read_file;
using vintrel_test::TempDir;
using vintrel_test::write_file;

// The lines of what `without_suppressions` made inert.
std::vector<std::uint32_t> lines_of(const std::vector<suppressions::Inert>& touched) {
  std::vector<std::uint32_t> out;
  for (const auto& t : touched) out.push_back(t.line);
  return out;
}

// A repository with one deterministic card of `type` whose rule file is `rule`.
rules::RuleCard card_in(const TempDir& repo, const std::string& type, const std::string& rule,
                        const std::string& rule_text = "{}") {
  write_file(repo / (".review/rules/" + rule), rule_text);
  const fs::path p = repo / ".review/rules/AB-01.md";
  write_file(p, "---\nid: AB-01\nkind: deterministic\nseverity: low\npaths: [\"**\"]\ncheck: {type: " + type +
                    ", rule: \"" + rule + "\"}\n---\n## Never\n## OK\n```ts\nx\n```\n## KO\n```ts\ny\n```\n");
  return rules::parse_card(repo.path(), p);
}

// A stand-in tool: logs its arguments (one a line, each run closed by "--"), prints the file
// `out` and exits with `code`.
struct FakeTool {
  TempDir dir{"vintrel-fake-tool-"};
  fs::path program;
  fs::path log;
  // `out_file`: where the printed output lies (a confined tool sees only its working tree).
  FakeTool(const std::string& out, int code, std::optional<fs::path> out_file = {}) {
    log = dir / "args.log";
    const fs::path printed = out_file ? *out_file : dir / "out.json";
    write_file(printed, out);
    program =
        dir.script("tool", "for a in \"$@\"; do printf '%s\\n' \"$a\" >> '" + log.string() + "'; done\necho -- >> '" +
                               log.string() + "'\ncat '" + printed.string() + "'\nexit " + std::to_string(code));
  }
  vintrel_core::tools::ToolEnv env(const std::string& tool) const {
    vintrel_core::tools::ToolEnv e;
    e.search_path = "/usr/bin:/bin";
    e.vars[vintrel_core::tools::env_name(tool)] = program.string();
    // It runs confined, and writes its log beside itself.
    e.writable = {dir.path()};
    return e;
  }
};

const char* kSemgrep = R"J({"results": [
  {"check_id": "r", "path": "src\\a.py", "start": {"line": 3, "col": 1}, "end": {"line": 4, "col": 2},
   "extra": {"message": "no eval", "lines": "eval(x)"}},
  {"path": "./-x", "start": {"line": -1}, "extra": {}},
  {"path": "./keep.py"},
  7
], "errors": []})J";

TEST(RunCheck, ReadsSemgrepOutputOnExitZeroAndOne) {
  for (int code : {0, 1}) {
    TempDir repo;
    const auto card = card_in(repo, "semgrep", "rule.yml");
    FakeTool tool(kSemgrep, code);
    const auto out = rules::run_check(card, {"src/a.py", "-x"}, repo.path(), repo.path(), tool.env("semgrep"));
    ASSERT_TRUE(out) << out.error().text;
    EXPECT_EQ(out.value().label, "semgrep@unknown");
    const auto& m = out.value().matches;
    ASSERT_EQ(m.size(), 4u);
    EXPECT_EQ(m[0].path, "src/a.py");
    EXPECT_EQ(m[0].line, 3u);
    EXPECT_EQ(m[0].end_line, 4u);
    EXPECT_EQ(m[0].text, "eval(x)");
    EXPECT_EQ(m[0].message, "no eval");
    EXPECT_EQ(m[1].path, "-x");
    EXPECT_FALSE(m[1].line);
    EXPECT_EQ(m[2].path, "./keep.py");
    EXPECT_EQ(m[3].path, "");
    EXPECT_EQ(read_file(tool.log), "scan\n--config\n" + (repo / ".review/rules/rule.yml").string() +
                                       "\n--json\n--metrics=off\n--quiet\nsrc/a.py\n./-x\n--\n");
  }
}

TEST(RunCheck, FailuresOfTheTool) {
  TempDir repo;
  const auto card = card_in(repo, "semgrep", "rule.yml");
  {
    FakeTool tool(kSemgrep, 2);
    const auto out = rules::run_check(card, {"a.py"}, repo.path(), repo.path(), tool.env("semgrep"));
    ASSERT_FALSE(out);
    EXPECT_EQ(out.error().text.rfind("semgrep scan exited with 2", 0), 0u) << out.error().text;
  }
  for (const std::string& text : {std::string(), std::string("Traceback: boom")}) {
    FakeTool tool(text, 0);
    const auto out = rules::run_check(card, {"a.py"}, repo.path(), repo.path(), tool.env("semgrep"));
    ASSERT_FALSE(out);
    // With nothing printed, the exit status (and the complaint, when there is one) says why.
    EXPECT_EQ(out.error().text,
              "semgrep scan did not print JSON: " + (text.empty() ? std::string("semgrep scan exited with 0") : text));
  }
  {
    FakeTool tool(R"({"results": 3})", 0);
    const auto out = rules::run_check(card, {"a.py"}, repo.path(), repo.path(), tool.env("semgrep"));
    ASSERT_TRUE(out);
    EXPECT_TRUE(out.value().matches.empty());
  }
  // An empty file list still resolves the tool.
  vintrel_core::tools::ToolEnv none;
  none.search_path = "/nonexistent";
  const auto missing = rules::run_check(card, {}, repo.path(), repo.path(), none);
  ASSERT_FALSE(missing);
  EXPECT_EQ(missing.error().text, "semgrep not found on PATH");
  EXPECT_EQ(missing.error().missing, vintrel_core::tools::find_tool("semgrep"))
      << "the failure names the missing tool beside its text";
  FakeTool tool("", 0);
  const auto empty = rules::run_check(card, {}, repo.path(), repo.path(), tool.env("semgrep"));
  ASSERT_TRUE(empty);
  EXPECT_TRUE(empty.value().matches.empty());
  EXPECT_FALSE(fs::exists(tool.log));
}

TEST(RunCheck, FilesGoInRunsOfTwoHundred) {
  TempDir repo;
  const auto card = card_in(repo, "ast-grep", "rule.yml");
  FakeTool tool(
      R"([{"file": "x.ts", "range": {"start": {"line": 0}, "end": {"line": 2}}, "text": "t", "message": "m"}])", 0);
  std::vector<std::string> files;
  for (int i = 0; i < 450; ++i) files.push_back("f" + std::to_string(i) + ".ts");
  const auto out = rules::run_check(card, files, repo.path(), repo.path(), tool.env("ast-grep"));
  ASSERT_TRUE(out) << out.error().text;
  ASSERT_EQ(out.value().matches.size(), 3u);
  EXPECT_EQ(out.value().matches[0].line, 1u);
  EXPECT_EQ(out.value().matches[0].end_line, 3u);
  // Three runs: 200, 200 and 50 files after the seven leading arguments, in order.
  const std::string log = read_file(tool.log);
  std::vector<std::vector<std::string>> runs(1);
  std::size_t start = 0;
  while (start < log.size()) {
    const auto nl = log.find('\n', start);
    const std::string line = log.substr(start, nl - start);
    start = nl + 1;
    if (line == "--") runs.emplace_back();
    else runs.back().push_back(line);
  }
  runs.pop_back();
  ASSERT_EQ(runs.size(), 3u);
  EXPECT_EQ(runs[0].size(), 207u);
  EXPECT_EQ(runs[1].size(), 207u);
  EXPECT_EQ(runs[2].size(), 57u);
  EXPECT_EQ(runs[0][0], "scan");
  // Its configuration is its own, never one beside the files it checks.
  EXPECT_EQ(runs[0][1], "--config");
  EXPECT_EQ(fs::path(runs[0][2]).filename(), "sgconfig.yml");
  EXPECT_EQ(runs[0][5], "--json=compact");
  // It names each file it was given, and one it passed over, on its standard error.
  EXPECT_EQ(runs[0][6], "--inspect=entity");
  EXPECT_EQ(runs[0][7], "f0.ts");
  EXPECT_EQ(runs[1][7], "f200.ts");
  EXPECT_EQ(runs[2].back(), "f449.ts");
}

// ast-grep tells a file it passed over only on its standard error, on the file's own line: that
// line is found by the argument the file was given as, and no other file's line answers for it.
TEST(RunCheck, AstGrepsPassedOverFilesAreReadFromItsOwnLines) {
  const std::string err =
      "sg: summary|project: isProject=false\n"
      "sg: entity|file|src/a.js: language=JavaScript,appliedRuleCount=1\n"
      "sg: entity|file|src/big.js: skipped=fileTooLarge\n"
      "sg: entity|file|./-d.js: skipped=fileTooLarge\n"
      "note sg: entity|file|src/c.js: skipped=fileTooLarge\n"
      "sg: summary|file: scannedFileCount=3,skippedFileCount=2\n";
  const struct {
    const char* arg;
    std::optional<std::string> reason;
  } table[] = {
      {"src/big.js", "fileTooLarge"}, {"./-d.js", "fileTooLarge"}, {"src/a.js", std::nullopt},  // read
      {"src/bi", std::nullopt},       // the start of another file's name
      {"big.js", std::nullopt},       // the end of another file's name
      {"src/c.js", std::nullopt},     // not at the start of a line
      {"src/none.js", std::nullopt},  // not named
  };
  for (const auto& row : table)
    EXPECT_EQ(rules::ast_grep_skipped(err, row.arg), row.reason)
        << row.arg << ": ast-grep's account of the files it passed over was misread";
}

TEST(RunCheck, DependencyCruiserConfigIsChecked) {
  TempDir repo;
  TempDir temp("vintrel-tmp-");
  vintrel_test::EnvVar tmpdir("TMPDIR", temp.path().c_str());
  FakeTool tool(R"({"summary": {"violations": [{"from": "src\\a.ts", "to": "src/b.ts",
                  "rule": {"name": "no-cycle", "severity": "error"}}]}})",
                1, repo / "dc-out.json");
  for (const std::string rule : {"rule.js", "rule", ".json", "rule.JSON", "rule.cjs"}) {
    const auto card = card_in(repo, "dependency-cruiser", rule);
    const auto out = rules::run_check(card, {"src"}, repo.path(), repo.path(), tool.env("dependency-cruiser"));
    ASSERT_FALSE(out) << rule;
    EXPECT_EQ(out.error().text,
              "dependency-cruiser rule must be a JSON config: a JS config would execute repository code");
  }
  const auto broken = rules::run_check(card_in(repo, "dependency-cruiser", "b.json", "{"), {"src"}, repo.path(),
                                       repo.path(), tool.env("dependency-cruiser"));
  ASSERT_FALSE(broken);
  EXPECT_EQ(broken.error().text.rfind("dependency-cruiser rule is not valid JSON: ", 0), 0u);
  const auto extends = rules::run_check(card_in(repo, "dependency-cruiser", "e.json", R"({"extends": "x"})"), {"src"},
                                        repo.path(), repo.path(), tool.env("dependency-cruiser"));
  ASSERT_FALSE(extends);
  EXPECT_EQ(extends.error().text, "dependency-cruiser rule must not use \"extends\": it could load repository code");
  EXPECT_FALSE(fs::exists(tool.log));

  // Past the checks the tool runs (confined where a sandbox is available).
  const auto webpack = rules::run_check(
      card_in(repo, "dependency-cruiser", "w.json", R"({"options": {"webpackConfig": {"fileName": "w.js"}}})"), {"src"},
      repo.path(), repo.path(), tool.env("dependency-cruiser"));
  if (vintrel_core::exec::sandbox_available()) {
    EXPECT_TRUE(webpack) << webpack.error().text;
  } else {
    ASSERT_FALSE(webpack);
    EXPECT_EQ(webpack.error().text,
              "dependency-cruiser rule options.webpackConfig loads repository code: refused where the sandbox is "
              "unavailable (no sandbox-exec nor usable bubblewrap)");
  }

  const auto out = rules::run_check(card_in(repo, "dependency-cruiser", "ok.json", R"({"forbidden": []})"), {"src"},
                                    repo.path(), repo.path(), tool.env("dependency-cruiser"));
  ASSERT_TRUE(out) << out.error().text;
  ASSERT_EQ(out.value().matches.size(), 1u);
  EXPECT_EQ(out.value().matches[0].path, "src/a.ts");
  EXPECT_EQ(out.value().matches[0].text, "src\\a.ts -> src/b.ts");
  EXPECT_EQ(out.value().matches[0].message, "no-cycle (error)");
  EXPECT_FALSE(out.value().matches[0].line);
  // The scratch folders of the runs are gone.
  for (const auto& e : fs::directory_iterator(temp.path()))
    EXPECT_NE(e.path().filename().string().rfind("vintrel-check-", 0), 0u) << e.path();
}

TEST(RunCheck, NoDeterministicCheck) {
  TempDir repo;
  write_file(repo / "c.md", "---\nid: AB-01\n---\n");
  const auto card = rules::parse_card(repo.path(), repo / "c.md");
  const auto out = rules::run_check(card, {"a"}, repo.path(), repo.path(), {});
  ASSERT_FALSE(out);
  EXPECT_EQ(out.error().text, "card has no deterministic check");
}

// The suppression comments of both tools, in any case, lose their first letter on the lines
// asked (all of them without a list), and nothing else of the text moves.
TEST(WithoutSuppressions, MakesTheMarksOfTheLinesAskedInert) {
  const std::string text =
      "// ast-grep-ignore\neval(a)  # NoSemGrep: r1\nx(); // nosem\n// ast-grep-ignore: no-eval\nlast";
  struct Case {
    const char* name;
    std::optional<std::vector<std::uint32_t>> lines;
    std::string want;
  };
  const std::vector<Case> cases = {
      {"every line", std::nullopt,
       "// _st-grep-ignore\neval(a)  # _oSemGrep: r1\nx(); // _osem\n// _st-grep-ignore: no-eval\nlast"},
      {"lines 2 and 4", std::vector<std::uint32_t>{2, 4},
       "// ast-grep-ignore\neval(a)  # _oSemGrep: r1\nx(); // nosem\n// _st-grep-ignore: no-eval\nlast"},
      {"no line", std::vector<std::uint32_t>{}, text},
      {"a line past the end", std::vector<std::uint32_t>{9}, text},
  };
  for (const auto& c : cases) {
    const std::string got = suppressions::without_suppressions(text, c.lines ? &*c.lines : nullptr);
    EXPECT_EQ(got, c.want) << c.name;
    EXPECT_EQ(got.size(), text.size()) << c.name << ": the text's bytes moved";
  }
}

// The comments the linters honour lose their first letter where they are comments of theirs;
// the same words elsewhere in the code, and the comments the linters report as suppressed
// themselves (eslint-disable), are left as written. The lines changed are said.
TEST(WithoutSuppressions, MakesTheLintersCommentsInert) {
  struct Case {
    const char* name;
    std::string text;
    std::string want;
    std::vector<std::uint32_t> touched;
  };
  const std::vector<Case> cases = {
      {"ruff",
       "eval(a)  # NOQA: S307\n# ruff: noqa\nnoqa = 1\n# isort: skip_file\nimport b  # isort: skip\n# isort: split\n",
       "eval(a)  # _OQA: S307\n# ruff: _oqa\nnoqa = 1\n# _sort: skip_file\nimport b  # _sort: skip\n# isort: split\n",
       {1, 2, 4, 5}},
      {"golangci-lint", "//nolint:all\nx := nolint // nolint\n", "//_olint:all\nx := nolint // _olint\n", {1, 2}},
      {"gosec and revive, as golangci-lint runs them",
       "\t// #nosec G402\nc := f() //#nosec\n//revive:disable-next-line:var-naming\nnosec := \"revive:disable\"\n",
       "\t// _nosec G402\nc := f() //_nosec\n//_evive:disable-next-line:var-naming\nnosec := \"revive:disable\"\n",
       {1, 2, 3}},
      {"psalm",
       "/** @psalm-suppress TaintedEval */\n$psalm = 'psalm-suppress';\n/** @psalm-taint-escape sql */\n",
       "/** @_salm-suppress TaintedEval */\n$psalm = 'psalm-suppress';\n/** @_salm-taint-escape sql */\n",
       {1, 3}},
      {"checkov",
       "  #checkov:skip=CKV_AWS_20: ok\n  // bridgecrew:skip=X\nname = \"checkov:skip\"\n",
       "  #_heckov:skip=CKV_AWS_20: ok\n  // _ridgecrew:skip=X\nname = \"checkov:skip\"\n",
       {1, 2}},
      {"eslint",
       "/* eslint no-eval: 0 */\n/*eslint-disable*/\n// eslint-disable-line\nconst eslint = 1;\n",
       "/* _slint no-eval: 0 */\n/*eslint-disable*/\n// eslint-disable-line\nconst eslint = 1;\n",
       {1}},
  };
  for (const auto& c : cases) {
    std::vector<suppressions::Inert> touched;
    const std::string got = suppressions::without_suppressions(c.text, nullptr, suppressions::Whose::Linters, &touched);
    EXPECT_EQ(got, c.want) << c.name;
    EXPECT_EQ(lines_of(touched), c.touched) << c.name;
  }
}

// golangci-lint reports nothing of a Go file whose head (its comments up to the token after the
// package clause) holds "code generated", "do not edit" or "autogenerated file" in any case: those
// words are made inert there, and only in a Go file's head. The .NET build runs no analyzer, or
// reports nothing of a rule, that an MSBuild file's elements turn off: those are made inert in
// MSBuild files alone.
TEST(WithoutSuppressions, MakesTheMarksOfGoAndMsbuildFilesInert) {
  struct Case {
    const char* name;
    std::string path;
    std::string text;
    std::string want;
    std::vector<std::uint32_t> touched;
  };
  const std::vector<Case> cases = {
      {"the convention's line",
       "main.go",
       "// Code generated by hand. DO NOT EDIT.\n\npackage main\n",
       "// _ode generated by hand. _O NOT EDIT.\n\npackage main\n",
       {1}},
      {"a block comment, and one after the package clause",
       "a/b.go",
       "\xEF\xBB\xBF/*\n * Autogenerated file: do not edit\n */\npackage b // Do not edit\n// code generated\nimport "
       "\"os\"\n"
       "// Code generated\n",
       "\xEF\xBB\xBF/*\n * _utogenerated file: _o not edit\n */\npackage b // _o not edit\n// _ode generated\nimport "
       "\"os\"\n"
       "// Code generated\n",
       {2, 4, 5}},
      {"past the head's first token",
       "main.go",
       "var s = \"x\" // DO NOT EDIT\npackage main\n",
       "var s = \"x\" // DO NOT EDIT\npackage main\n",
       {}},
      {"not a Go file",
       "main.ts",
       "// Code generated by hand. DO NOT EDIT.\n",
       "// Code generated by hand. DO NOT EDIT.\n",
       {}},
      {"the elements by which an MSBuild file turns the analyzers down",
       "src/Directory.Build.props",
       "<NoWarn>$(NoWarn);CA2100</NoWarn>\n<RunAnalyzersDuringBuild>false</RunAnalyzersDuringBuild>\n"
       "<AnalysisLevelSecurity>none</AnalysisLevelSecurity><Nullable>enable</Nullable>\n"
       "<GlobalAnalyzerConfigFiles Include=\"quiet.txt\" />\n<!-- NoWarn -->\n",
       "<_oWarn>$(NoWarn);CA2100</_oWarn>\n<_unAnalyzersDuringBuild>false</_unAnalyzersDuringBuild>\n"
       "<_nalysisLevelSecurity>none</_nalysisLevelSecurity><Nullable>enable</Nullable>\n"
       "<_lobalAnalyzerConfigFiles Include=\"quiet.txt\" />\n<!-- NoWarn -->\n",
       {1, 2, 3, 4}},
      {"not an MSBuild file", "app.xml", "<NoWarn>CA2100</NoWarn>\n", "<NoWarn>CA2100</NoWarn>\n", {}},
  };
  for (const auto& c : cases) {
    std::vector<suppressions::Inert> touched;
    const std::string got =
        suppressions::without_suppressions(c.text, nullptr, suppressions::Whose::Linters, &touched, c.path);
    EXPECT_EQ(got, c.want)
        << c.name << ": the linter would take the file for generated, or the build run no analyzer, and report nothing";
    EXPECT_EQ(lines_of(touched), c.touched) << c.name;
  }
}

// What each comment made inert silenced: the results of its line and the one below it; those up
// to the comment turning the check back on, for one that turns it off; those of the whole file
// (and one of no line) for one silencing the file, wherever it stands.
TEST(WithoutSuppressions, SaysWhatEachInertCommentSilenced) {
  constexpr std::uint32_t end = suppressions::Inert::kEnd;
  struct Case {
    const char* name;
    std::string path;
    std::string text;
    std::vector<suppressions::Inert> touched;
  };
  const std::vector<Case> cases = {
      {"ruff's noqa of a line, and of the file in either form ruff reads",
       "a.py",
       "x = 1\neval(a)  # noqa: S307\n#  ruff:  noqa: S307\n# flake8: noqa\n# not ruff: noqa\n",
       {{2, 2, 3}, {3, 1, end}, {4, 1, end}, {5, 5, 6}}},
      {"isort's skip of a line, its skip of the file, its off up to its on",
       "b.py",
       "import b  # isort: skip\n# isort: off\nimport z\nimport a\n# isort: on\n# isort: skip_file\n",
       {{1, 1, 2}, {2, 2, 5}, {6, 1, end}}},
      {"an isort off never turned back on", "c.py", "x = 1\n# isort: off\nimport z\n", {{2, 2, end}}},
      {"revive's disable up to its enable, and of the next line",
       "d.go",
       "package d\n//revive:disable:var-naming\nvar a_b = 1\n//revive:enable:var-naming\n"
       "//revive:disable-next-line\nvar c_d = 2\n",
       {{2, 2, 4}, {5, 5, 6}}},
      {"eslint's inline settings, whose rules hold in the whole file",
       "e.js",
       "eval(a);\n/* eslint no-eval: off */\n",
       {{2, 1, end}}},
      {"golangci-lint's generated mark, after the package clause too",
       "f.go",
       "package f // Code generated by x. DO NOT EDIT.\n\nvar x = 1 //nolint\n",
       {{1, 1, end}, {3, 3, 4}}},
      {"golangci-lint's nolint above the package clause, which silences the file",
       "g.go",
       "//nolint:gosec\npackage g\n\n//nolint:errcheck\nvar x = 1\n",
       {{1, 1, end}, {4, 4, 5}}},
      {"a nolint above a package word of no Go file", "g.txt", "//nolint\npackage g\n", {{1, 1, 2}}},
  };
  for (const auto& c : cases) {
    std::vector<suppressions::Inert> touched;
    suppressions::without_suppressions(c.text, nullptr, suppressions::Whose::Linters, &touched, c.path);
    ASSERT_EQ(touched.size(), c.touched.size()) << c.name;
    for (std::size_t i = 0; i < touched.size(); ++i)
      EXPECT_TRUE(touched[i] == c.touched[i])
          << c.name << ": the comment of line " << touched[i].line << " was said to silence the results of lines "
          << touched[i].first << " to " << touched[i].last << ", where it silences those of lines "
          << c.touched[i].first << " to " << c.touched[i].last;
  }
}

// Stryker leaves out of its score the mutants a "Stryker disable" comment covers; its other words,
// and the name outside a comment, stay.
TEST(WithoutSuppressions, MakesStrykersDisablingCommentsInert) {
  const std::string text =
      "// Stryker disable all : logging\n/* stryker  disable once Arithmetic */\n// Stryker restore all\n"
      "var stryker = \"Stryker disable all\";\n// strykerdisable\n";
  const std::string want =
      "// _tryker disable all : logging\n/* _tryker  disable once Arithmetic */\n// Stryker restore all\n"
      "var stryker = \"Stryker disable all\";\n// strykerdisable\n";
  std::vector<suppressions::Inert> touched;
  EXPECT_EQ(suppressions::without_suppressions(text, nullptr, suppressions::Whose::Mutants, &touched), want)
      << "a comment by which Stryker ignores the mutants of the code was left in force";
  EXPECT_EQ(lines_of(touched), (std::vector<std::uint32_t>{1, 2}));
  EXPECT_EQ(suppressions::without_suppressions(text, nullptr, suppressions::Whose::Linters), text)
      << "a linter's run read Stryker's comments inert";
}

}  // namespace
