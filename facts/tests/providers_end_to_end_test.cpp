// `vintrel facts` with a provider declared at base: its script runs confined in the tree of
// head, its lcov report becomes coverage facts in facts.json, and no worktree is left.
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <map>
#include <sstream>

#include <sys/stat.h>

#include "core/exec.hpp"
#include "core/file.hpp"
#include "core/tests/support/deep_tree.hpp"
#include "core/tests/support/temp_repo.hpp"
#include "core/tests/support/tree_snapshot.hpp"
#include "core/version.hpp"
#include "facts/settings_chain.hpp"
#include "facts/tests/support/tree_encodings.hpp"

namespace {

using vintrel_core::json::Value;
using vintrel_test::TempDir;
using vintrel_test::TempRepo;

// Writes the review configuration of `repo` for this build: its version lines, then `rest`.
void write_config(TempRepo& repo, std::string_view rest) {
  repo.write(".review/config.yml", "version: 1\nvintrel: \"" VINTREL_VERSION_TEXT "\"\n" + std::string(rest));
}

// Declares at base the coverage provider `tools/cover.sh`, run in the reviewer's tree, whose
// report is out/lcov.info.
void write_coverage_provider(TempRepo& repo) {
  write_config(repo,
               "collectors:\n  coverage:\n    format: lcov\n"
               "    files: [\"src/**\"]\n    command: [\"{tree}/tools/cover.sh\"]\n"
               "    output: out/lcov.info\n");
}

// facts.json of `vintrel facts --only <only>` on base..HEAD of `repo`, run with data and home
// folders of its own (and `tmp` as its temporary folder, `search` as its whole search path, when
// given); an object without facts when the command or the file fails (reported).
Value facts_only(const TempRepo& repo, const std::string& base, const std::string& only,
                 const std::filesystem::path& tmp = {}, const std::filesystem::path& search = {}) {
  TempDir data;
  TempDir run;
  vintrel_core::exec::EnvPairs env{{"VINTREL_DATA_DIR", data.path().string()}, {"HOME", data.path().string()}};
  if (!tmp.empty()) env.emplace_back("TMPDIR", tmp.string());
  if (!search.empty()) env.emplace_back("PATH", search.string());
  auto o = vintrel_core::exec::with_env(repo.options(), env);
  o.timeout = std::chrono::seconds(600);
  const auto r = vintrel_core::exec::run(
      VINTREL_BINARY,
      {"facts", "--repo", repo.root().string(), "--base", base, "--run-dir", run.path().string(), "--only", only}, o);
  EXPECT_EQ(r.code, 0) << r.stderr << r.stdout;
  auto doc = vintrel_core::file::read_json(run.path() / "facts.json");
  EXPECT_TRUE(doc) << doc.error().one_line();
  if (!doc || !doc->contains("facts")) return Value::object({{"facts", Value::array()}});
  return std::move(doc).value();
}

// A search path of its own: the programs of /usr/bin named `tools`, and a stand-in `name` that
// runs `script`.
struct SearchPath {
  SearchPath(std::initializer_list<const char*> tools, const std::string& name, const std::string& script) {
    std::filesystem::permissions(bin.path(), std::filesystem::perms(0755));
    for (const char* tool : tools) std::filesystem::create_symlink("/usr/bin/" + std::string(tool), bin / tool);
    bin.script(name, script);
  }
  TempDir bin;
};

// The script of a stand-in linter `tool` that reports its rule `rule` on the first line of `file`
// in reports/<tool>.sarif, unless the shell test `silenced` holds.
std::string sarif_linter(const std::string& tool, const std::string& rule, const std::string& file,
                         const std::string& silenced) {
  return "mkdir -p reports\nresults='[{\"ruleId\":\"" + rule +
         "\",\"level\":\"error\",\"message\":{\"text\":\"eval\"},\"locations\":[{\"physicalLocation\":"
         "{\"artifactLocation\":{\"uri\":\"" +
         file + "\"},\"region\":{\"startLine\":1}}}]}]'\n" + silenced +
         " && results='[]'\nprintf '{\"version\":\"2.1.0\",\"runs\":[{\"tool\":{\"driver\":{\"name\":\"" + tool +
         "\"}},\"results\":%s}]}' \"$results\" > reports/" + tool + ".sarif\n";
}

// What the rule-violation facts of facts.json `doc` say: the files of the violations found, and
// the reasons of the facts on a file the run did not take as the change has it.
struct Linted {
  std::vector<std::string> found;
  std::vector<std::string> said;
};
Linted linted(const Value& doc) {
  Linted out;
  for (const Value& f : doc["facts"]) {
    if (f["kind"] == "rule-violation") out.found.push_back(f["source"]["path"].get<std::string>());
    if (f["kind"] == "unavailable" && f["source"]["path"] != ".")
      out.said.push_back(f["data"]["reason"].get<std::string>());
  }
  return out;
}

// The screens a visual run found changed, and every unavailable fact's reason, one a line.
struct Captured {
  std::vector<std::string> changed;
  std::string reasons;
};
Captured captured(const Value& doc) {
  Captured out;
  for (const Value& f : doc["facts"]) {
    if (f["kind"] == "visual" && f["data"].value("diffRatio", 0.0) > 0)
      out.changed.push_back(f["subject"].get<std::string>());
    if (f["kind"] == "unavailable") out.reasons += f["data"]["reason"].get<std::string>() + "\n";
  }
  return out;
}

Value coverage_facts(const TempRepo& repo, const std::string& base, const std::filesystem::path& tmp = {}) {
  return facts_only(repo, base, "coverage", tmp);
}

// The run folder `vintrel facts --run-tests --only test-result` writes for base..HEAD of `repo`
// (kept in `run`).
void tests_run(const TempRepo& repo, const std::string& base, const std::filesystem::path& run) {
  TempDir data;
  auto o = vintrel_core::exec::with_env(repo.options(),
                                        {{"VINTREL_DATA_DIR", data.path().string()}, {"HOME", data.path().string()}});
  o.timeout = std::chrono::seconds(600);
  const auto r = vintrel_core::exec::run(VINTREL_BINARY,
                                         {"facts", "--repo", repo.root().string(), "--base", base, "--run-dir",
                                          run.string(), "--only", "test-result", "--run-tests"},
                                         o);
  EXPECT_EQ(r.code, 0) << r.stderr << r.stdout;
}

TEST(FactsCommand, DeclaredProviderFeedsItsCollector) {
  TempRepo repo;
  write_config(repo,
               "collectors:\n  coverage:\n    format: lcov\n"
               "    files: [\"src/**\"]\n"
               "    command: [\"{tree}/tools/cover.sh\", \"{file}\"]\n");
  // One lcov record per changed file, the file's line count as covered lines.
  repo.write("tools/cover.sh",
             "#!/bin/sh\nn=$(wc -l < \"$1\")\nprintf 'TN:\\nSF:%s\\n' \"$1\"\n"
             "i=1; while [ $i -le $n ]; do printf 'DA:%s,1\\n' $i; i=$((i+1)); done\n"
             "printf 'end_of_record\\n'\n");
  repo.set_executable("tools/cover.sh", true);
  repo.write("src/a.ts", "a\n");
  repo.write("docs/x.md", "x\n");
  const std::string base = repo.commit("base");
  repo.write("src/a.ts", "a\nb\n");
  repo.write("src/b.ts", "b\n");
  repo.write("docs/x.md", "y\n");
  repo.commit("change");

  TempDir data;
  TempDir run;
  TempDir tmp;  // the run's own temporary folder: nothing may stay there
  auto o = repo.options();
  o = vintrel_core::exec::with_env(
      std::move(o),
      {{"VINTREL_DATA_DIR", data.path().string()}, {"HOME", data.path().string()}, {"TMPDIR", tmp.path().string()}});
  const auto r = vintrel_core::exec::run(
      VINTREL_BINARY,
      {"facts", "--repo", repo.root().string(), "--base", base, "--run-dir", run.path().string(), "--only", "coverage"},
      o);
  ASSERT_EQ(r.code, 0) << r.stderr << r.stdout;
  auto doc = vintrel_core::file::read_json(run.path() / "facts.json");
  ASSERT_TRUE(doc) << doc.error().one_line();
  std::vector<std::string> covered;
  std::vector<std::string> unavailable;
  for (const Value& f : (*doc)["facts"]) {
    if (f["kind"] == "coverage") covered.push_back(f["subject"].get<std::string>());
    if (f["kind"] == "unavailable") unavailable.push_back(f["data"]["reason"].get<std::string>());
  }
  EXPECT_EQ(covered, (std::vector<std::string>{"src/a.ts", "src/b.ts", "changed-lines"})) << (*doc)["facts"].dump();
  if (vintrel_core::exec::sandbox_available()) {
    EXPECT_TRUE(unavailable.empty()) << unavailable.front();
  } else {
    ASSERT_EQ(unavailable.size(), 1u);
    EXPECT_NE(unavailable[0].find("ran hors sandbox: sandbox unavailable on this system"), std::string::npos);
  }
  const std::string worktrees = repo.git({"worktree", "list"});
  EXPECT_EQ(std::count(worktrees.begin(), worktrees.end(), '\n'), 1) << worktrees;
  std::vector<std::string> left;
  for (const auto& e : std::filesystem::directory_iterator(tmp.path())) left.push_back(e.path().filename().string());
  EXPECT_TRUE(left.empty()) << left.front();
}

}  // namespace

namespace {

// OpenAPI specs without oasdiff: the openapi profile's provider and the built-in collector both
// need it; the reviewer is told once, with the platform's install command.
TEST(FactsCommand, MissingToolOfProviderAndCollectorIsToldOnce) {
  TempRepo repo;
  write_config(repo, "profiles: [openapi]\n");
  repo.write("api/openapi.yaml", "openapi: 3.0.0\ninfo: {title: t, version: '1'}\npaths: {}\n");
  const std::string base = repo.commit("base");
  repo.write("api/openapi.yaml", "openapi: 3.0.0\ninfo: {title: t, version: '2'}\npaths: {}\n");
  repo.commit("change");

  TempDir data;
  TempDir run;
  TempDir bin;  // a search path without oasdiff
  for (const char* tool : {"git", "sh", "env"})
    std::filesystem::create_symlink("/usr/bin/" + std::string(tool), bin / tool);
  auto o = vintrel_core::exec::with_env(
      repo.options(),
      {{"VINTREL_DATA_DIR", data.path().string()}, {"HOME", data.path().string()}, {"PATH", bin.path().string()}});
  const auto r = vintrel_core::exec::run(VINTREL_BINARY,
                                         {"facts", "--repo", repo.root().string(), "--base", base, "--run-dir",
                                          run.path().string(), "--only", "api-contract"},
                                         o);
  ASSERT_EQ(r.code, 0) << r.stderr << r.stdout;
  auto doc = vintrel_core::file::read_json(run.path() / "facts.json");
  ASSERT_TRUE(doc) << doc.error().one_line();
  std::vector<std::string> about_oasdiff;
  for (const Value& f : (*doc)["facts"])
    if (f["kind"] == "unavailable" && f["data"]["reason"].get<std::string>().find("oasdiff") != std::string::npos)
      about_oasdiff.push_back(f["data"]["reason"].get<std::string>() +
                              " / install: " + f["data"]["missingTool"]["install"].get<std::string>());
  ASSERT_EQ(about_oasdiff.size(), 1u) << (*doc)["facts"].dump(2);
#if !defined(__APPLE__)
  EXPECT_EQ(about_oasdiff[0].find("brew"), std::string::npos) << about_oasdiff[0];
#endif
}

}  // namespace

namespace {

// A hostile provider in the reviewer's own tree: whatever it does there (tracked, ignored and
// untracked files changed, repositories planted under every disguise, links swapped, the
// tree's own repository rewritten), the tree, its .git and its ignored files are byte for
// byte as before, its report is read, nothing is said to be left, and nothing stays behind.
TEST(FactsCommand, AHostileProviderLeavesTheReviewersTreeAsItWas) {
  if (!vintrel_core::exec::sandbox_available()) GTEST_SKIP() << "no sandbox on this machine";
  TempRepo repo;
  write_coverage_provider(repo);
  repo.write("tools/cover.sh",
             "#!/bin/sh\n"
             "echo 'changed, longer' > src/keep.ts; rm src/gone.ts; echo x > src/new.ts; echo x > junk.txt\n"
             "t=$(stat -c %y node_modules/pkg/index.js); printf 'module.exports = 2;\\n' > node_modules/pkg/index.js;"
             " touch -d \"$t\" node_modules/pkg/index.js\n"
             "rm node_modules/pkg/other.js; echo x > node_modules/pkg/extra.js\n"
             "git init -q sub && git -C sub config core.fsmonitor 'touch /tmp/x'\n"
             "mkdir -p nested && mv lib nested/.git; mkdir -p h && ln src/keep.ts h/.git\n"
             "mkdir -p g && echo 'gitdir: ../x' > g/.git; mv docs docs.old && ln -s . docs\n"
             "git config core.hooksPath /tmp; echo '[core] fsmonitor = x' >> .git/config; rm -rf .git/refs\n"
             "mkdir -p out && printf 'TN:\\nSF:src/a.ts\\nDA:1,1\\nend_of_record\\n' > out/lcov.info\n");
  repo.set_executable("tools/cover.sh", true);
  repo.write(".gitignore", "out/\nnode_modules/\n");
  repo.write("src/a.ts", "a\n");
  repo.write("src/keep.ts", "k\n");
  repo.write("src/gone.ts", "g\n");
  repo.write("lib/x.ts", "x\n");
  repo.write("docs/d.md", "d\n");
  const std::string base = repo.commit("base");
  repo.write("src/a.ts", "b\n");
  repo.commit("change");
  // Ignored and untracked files of the reviewer's, there before the run.
  repo.write("node_modules/pkg/index.js", "module.exports = 1;\n");
  repo.write("node_modules/pkg/other.js", "o\n");
  repo.write("notes.txt", "the reviewer's own untracked file\n");
  const std::string before = vintrel_test::tree_snapshot(repo.root());

  const Value doc = coverage_facts(repo, base);
  bool covered = false;
  for (const Value& f : doc["facts"]) {
    if (f["kind"] == "coverage") covered = true;
    if (f["kind"] == "unavailable") ADD_FAILURE() << f["data"]["reason"].get<std::string>();
  }
  EXPECT_TRUE(covered) << doc["facts"].dump(2);
  EXPECT_EQ(vintrel_test::tree_snapshot(repo.root()), before) << "the reviewer's tree was changed";
}

// What the reviewer keeps beside the code stays theirs: a metric provider whose head script prints
// the secrets of the reviewer's working tree (an untracked .env, ignored keys and credentials)
// reads none of them, while the files the commit itself holds, secret-looking or not, are read.
TEST(FactsCommand, WhatTheReviewerKeepsBesideTheCodeStaysTheirs) {
  if (!vintrel_core::exec::sandbox_available()) GTEST_SKIP() << "no sandbox on this machine";
  TempRepo repo;
  write_config(repo,
               "collectors:\n  metric:\n    format: vintrel-metrics\n"
               "    command: [\"{tree}/tools/measure.sh\"]\n");
  repo.write("tools/measure.sh", "#!/bin/sh\necho '{\"metrics\": []}'\n");
  repo.set_executable("tools/measure.sh", true);
  repo.write(".gitignore", "keys/\nconfig/local/\n");
  repo.write("config/test.env", "COMMITTED=tracked-value\n");
  const std::string base = repo.commit("base");
  // The change: every secret-looking file it can name, printed as a metric's name.
  repo.write("tools/measure.sh",
             "#!/bin/sh\nleak=$(cat .env keys/id_rsa .aws/credentials config/local/secrets.json config/test.env "
             "2>/dev/null | tr -d '\\n\"')\nprintf '{\"metrics\": [{\"name\": \"%s\", \"base\": 1, \"head\": 2}]}\\n' "
             "\"$leak\"\n");
  repo.commit("measure");
  // The reviewer's own, beside the code: untracked and ignored.
  repo.write(".env", "DB_PASSWORD=canary-untracked-env\n");
  repo.write("keys/id_rsa", "canary-ignored-key\n");
  repo.write(".aws/credentials", "canary-untracked-aws\n");
  repo.write("config/local/secrets.json", "canary-ignored-json\n");

  const Value doc = facts_only(repo, base, "metric");
  const std::string text = doc.dump();
  EXPECT_EQ(text.find("canary"), std::string::npos) << "a secret kept beside the code reached facts.json: " << text;
  EXPECT_NE(text.find("COMMITTED=tracked-value"), std::string::npos)
      << "the commit's own file was not read, or the provider did not run: " << text;
}

// What a confined command prints is kept in the run folder without the run's secrets (here the
// password of the repository's remote address), as the facts are.
TEST(FactsCommand, WhatATestRunPrintsIsKeptWithoutTheRunsSecrets) {
  TempRepo repo;
  const std::string secret = "ghs_RemoteSecret12345";
  repo.git({"remote", "add", "origin", "https://x-access-token:" + secret + "@github.com/o/r.git"});
  write_config(repo, "tests:\n  command: \"sh tools/t.sh\"\n  junit: [\"out/*.xml\"]\n");
  repo.write("tools/t.sh", "echo ok\n");
  const std::string base = repo.commit("base");
  repo.write("tools/t.sh", "echo \"the token is " + secret + "\"; echo \"and again " + secret + "\" >&2\n");
  repo.commit("print it");
  TempDir run;
  tests_run(repo, base, run.path());
  std::size_t records = 0;
  for (const auto& e : std::filesystem::recursive_directory_iterator(run.path())) {
    if (!e.is_regular_file()) continue;
    const std::string text = vintrel_test::read_file(e.path());
    if (e.path().parent_path().filename() == "executions") ++records;
    EXPECT_EQ(text.find(secret), std::string::npos) << e.path() << " keeps the secret: " << text;
  }
  EXPECT_GT(records, 0u) << "the test run was not recorded";
}

// One run a changed file: each sees the tree as committed, never an earlier run's writes, and
// each one's report is read.
TEST(FactsCommand, EachRunInTheReviewersTreeSeesItAsItIs) {
  if (!vintrel_core::exec::sandbox_available()) GTEST_SKIP() << "no sandbox on this machine";
  TempRepo repo;
  write_config(repo,
               "collectors:\n  coverage:\n    format: lcov\n"
               "    files: [\"src/**\"]\n    command: [\"{tree}/tools/cover.sh\", \"{file}\"]\n"
               "    output: out/lcov.info\n");
  // A run that finds an earlier run's file writes no report.
  repo.write("tools/cover.sh",
             "#!/bin/sh\nls made-* >/dev/null 2>&1 && exit 0\nn=$(basename \"$1\")\necho \"$n\" > \"made-$n\"\n"
             "echo \"$n, longer\" >> log.txt\n"
             "mkdir -p out && printf 'TN:\\nSF:%s\\nDA:1,1\\nend_of_record\\n' \"$1\" > out/lcov.info\n");
  repo.set_executable("tools/cover.sh", true);
  repo.write(".gitignore", "out/\n");
  repo.write("log.txt", "start\n");
  repo.write("src/a.ts", "a\n");
  repo.write("src/b.ts", "b\n");
  const std::string base = repo.commit("base");
  repo.write("src/a.ts", "a2\n");
  repo.write("src/b.ts", "b2\n");
  repo.commit("change");
  const std::string before = vintrel_test::tree_snapshot(repo.root());

  const Value doc = coverage_facts(repo, base);
  std::vector<std::string> covered;
  for (const Value& f : doc["facts"]) {
    if (f["kind"] == "coverage") covered.push_back(f["subject"].get<std::string>());
    if (f["kind"] == "unavailable") ADD_FAILURE() << f["data"]["reason"].get<std::string>();
  }
  EXPECT_EQ(covered, (std::vector<std::string>{"src/a.ts", "src/b.ts", "changed-lines"})) << doc["facts"].dump(2);
  EXPECT_EQ(vintrel_test::tree_snapshot(repo.root()), before);
}

// A tool reads its settings from the tree it runs in (a linter's rules, a checker's skips): the
// files the declaration trusts are base's for a run in head's tree, those only head holds are
// empty, each change to them is said, and the reviewer's tree is left as it was.
TEST(FactsCommand, TheTrustedSettingsOfARunInHeadsTreeAreBases) {
  if (!vintrel_core::exec::sandbox_available()) GTEST_SKIP() << "no sandbox on this machine";
  TempRepo repo;
  write_config(repo,
               "collectors:\n  coverage:\n    format: lcov\n"
               "    files: [\"src/**\"]\n    command: [\"{tree}/tools/cover.sh\"]\n"
               "    output: out/lcov.info\n    scratch: false\n"
               "    trusted: [\"**/cover.cfg\"]\n");
  // Each line of a cover.cfg it finds names a file it reports covered.
  repo.write("tools/cover.sh",
             "#!/bin/sh\nmkdir -p out\nfor c in cover.cfg src/cover.cfg; do [ -f \"$c\" ] || continue\n"
             "while read -r f; do printf 'TN:\\nSF:%s\\nDA:1,1\\nend_of_record\\n' \"$f\"; done < \"$c\"\n"
             "done > out/lcov.info\n");
  repo.set_executable("tools/cover.sh", true);
  repo.write(".gitignore", "out/\n");
  repo.write("cover.cfg", "src/a.ts\n");
  for (const char* f : {"src/a.ts", "src/b.ts", "src/c.ts"}) repo.write(f, "x\n");
  const std::string base = repo.commit("base");
  repo.write("cover.cfg", "src/b.ts\n");
  repo.write("src/cover.cfg", "src/c.ts\n");
  for (const char* f : {"src/a.ts", "src/b.ts", "src/c.ts"}) repo.write(f, "y\n");
  repo.commit("the change sets what is covered");
  const std::string before = vintrel_test::tree_snapshot(repo.root());

  const Value doc = coverage_facts(repo, base);
  std::vector<std::string> covered;
  std::vector<std::string> said;
  for (const Value& f : doc["facts"]) {
    if (f["kind"] == "coverage" && f["data"].value("inReport", true))
      covered.push_back(f["subject"].get<std::string>());
    if (f["kind"] == "unavailable") said.push_back(f["data"]["reason"].get<std::string>());
  }
  EXPECT_EQ(covered, (std::vector<std::string>{"src/a.ts", "changed-lines"}))
      << "the command read the change's own settings: " << doc["facts"].dump(2);
  EXPECT_EQ(
      said,
      (std::vector<std::string>{
          "provider: cover.cfg modified by this change: collectors.coverage ran with its base copy, the change's "
          "applies after merge",
          "provider: src/cover.cfg added by this change: collectors.coverage ran with its base copy, the change's "
          "applies after merge"}));
  EXPECT_EQ(vintrel_test::tree_snapshot(repo.root()), before);
}

// The python profile's linter reads its rules from the ruff.toml of the tree it runs in: the one
// the change commits to ignore what it adds is not what ruff sees (a stand-in ruff on the search
// path reports an eval unless its ruff.toml ignores everything).
TEST(FactsCommand, TheLinterOfAProfileReadsBasesSettings) {
  if (!vintrel_core::exec::sandbox_available()) GTEST_SKIP() << "no sandbox on this machine";
  TempRepo repo;
  write_config(repo, "profiles: [python]\n");
  repo.write("ruff.toml", "[lint]\nselect = [\"S\"]\n");
  repo.write("app.py", "print(1)\n");
  const std::string base = repo.commit("base");
  repo.write("ruff.toml", "[lint]\nignore = [\"ALL\"]\n");
  repo.write("app.py", "eval(input())\n");
  repo.commit("an eval, and the linter told to ignore everything");

  const SearchPath path({"git", "sh", "env", "mkdir", "grep"}, "ruff",
                        sarif_linter("ruff", "S307", "app.py", "grep -q ALL ruff.toml"));
  const Value doc = facts_only(repo, base, "rule-violation", {}, path.bin.path());
  const auto [found, said] = linted(doc);
  EXPECT_EQ(found, std::vector<std::string>{"app.py"})
      << "the ruff.toml the change committed switched its linter off: " << doc["facts"].dump(2);
  EXPECT_EQ(
      said,
      std::vector<std::string>{"provider: ruff.toml modified by this change: profile python providers.rule-violation "
                               "ran with its base copy, the change's applies after merge"})
      << doc["facts"].dump(2);
}

// ruff leaves out of its walk every file an ignore file names (.gitignore and .ignore, in any
// folder): one the change commits to name its own file does not hide that file from the linter (a
// stand-in ruff reports an eval unless an ignore file of its tree names the file).
TEST(FactsCommand, TheLinterOfAProfileWalksBasesIgnoreFiles) {
  if (!vintrel_core::exec::sandbox_available()) GTEST_SKIP() << "no sandbox on this machine";
  struct Case {
    const char* what;
    const char* ignore_file;  // the file the change writes
    const char* at_base;      // its text at base, none when the change adds it
    const char* file;         // the file the change adds an eval to
    const char* said;
  };
  const Case cases[] = {
      {"the root .gitignore names the file", ".gitignore", "__pycache__/\n", "app.py",
       "provider: .gitignore modified by this change: profile python providers.rule-violation ran with its base "
       "copy, the change's applies after merge"},
      {"an added .ignore names the file", ".ignore", nullptr, "app.py",
       "provider: .ignore added by this change: profile python providers.rule-violation ran with its base copy, "
       "the change's applies after merge"},
      {"an added .gitignore of a folder names its file", "lib/.gitignore", nullptr, "lib/mod.py",
       "provider: lib/.gitignore added by this change: profile python providers.rule-violation ran with its base "
       "copy, the change's applies after merge"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    TempRepo repo;
    write_config(repo, "profiles: [python]\n");
    repo.write("ruff.toml", "[lint]\nselect = [\"S\"]\n");
    repo.write(c.file, "print(1)\n");
    if (c.at_base) repo.write(c.ignore_file, c.at_base);
    const std::string base = repo.commit("base");
    const std::string name = std::filesystem::path(c.file).filename().string();
    repo.write(c.ignore_file, std::string(c.at_base ? c.at_base : "") + name + "\n");
    repo.write(c.file, "eval(input())\n");
    repo.commit("an eval, and its file named in an ignore file");

    const SearchPath path(
        {"git", "sh", "env", "mkdir", "grep"}, "ruff",
        sarif_linter("ruff", "S307", c.file, "grep -qsx '" + name + "' .gitignore .ignore lib/.gitignore"));
    const Value doc = facts_only(repo, base, "rule-violation", {}, path.bin.path());
    const auto [found, said] = linted(doc);
    EXPECT_EQ(found, std::vector<std::string>{c.file})
        << "the ignore file the change committed hid its own file from the linter: " << doc["facts"].dump(2);
    EXPECT_EQ(said, std::vector<std::string>{c.said}) << doc["facts"].dump(2);
  }
}

// The .NET profile's build reads switches from the Directory.Build.rsp above each project (and an
// MSBuild.rsp beside it), and the analyzers' severities from a .ruleset: one the change commits
// to switch its analyzers off does not silence them (a stand-in dotnet reports a rule unless a
// file of its tree turns it off).
TEST(FactsCommand, TheBuildOfTheDotnetProfileReadsBasesSwitchesAndRuleSets) {
  if (!vintrel_core::exec::sandbox_available()) GTEST_SKIP() << "no sandbox on this machine";
  struct Case {
    const char* what;
    const char* file;     // the file the change writes
    const char* at_base;  // its text at base, none when the change adds it
    const char* text;     // its text at head
    const char* state;    // "added" or "modified"
  };
  const Case cases[] = {
      {"an added Directory.Build.rsp", "Directory.Build.rsp", nullptr, "-p:RunAnalyzers=false\n", "added"},
      {"an added MSBuild.rsp beside the project", "src/MSBuild.rsp", nullptr, "-p:RunAnalyzers=false\n", "added"},
      {"a rule set told to drop the rule", "src/app.ruleset",
       "<RuleSet Name=\"app\" ToolsVersion=\"17.0\">\n  <Rules AnalyzerId=\"Microsoft.CodeAnalysis.NetAnalyzers\" "
       "RuleNamespace=\"Microsoft.CodeAnalysis.NetAnalyzers\">\n    <Rule Id=\"CA2100\" Action=\"Warning\" />\n"
       "  </Rules>\n</RuleSet>\n",
       "<RuleSet Name=\"app\" ToolsVersion=\"17.0\">\n  <Rules AnalyzerId=\"Microsoft.CodeAnalysis.NetAnalyzers\" "
       "RuleNamespace=\"Microsoft.CodeAnalysis.NetAnalyzers\">\n    <Rule Id=\"CA2100\" Action=\"None\" />\n"
       "  </Rules>\n</RuleSet>\n",
       "modified"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    TempRepo repo;
    write_config(repo, "profiles: [dotnet]\n");
    repo.write("App.sln", "\n");
    repo.write("src/App.csproj", "<Project Sdk=\"Microsoft.NET.Sdk\" />\n");
    repo.write("src/Query.cs", "class Query {}\n");
    if (c.at_base) repo.write(c.file, c.at_base);
    const std::string base = repo.commit("base");
    repo.write(c.file, c.text);
    repo.write("src/Query.cs", "class Query { string Sql(string n) => \"select \" + n; }\n");
    repo.commit("a query built from its input, and the analyzers switched off");

    const SearchPath path({"git", "sh", "env", "mkdir", "grep"}, "dotnet",
                          sarif_linter("roslyn", "CA2100", "src/Query.cs",
                                       "grep -qs 'RunAnalyzers=false' Directory.Build.rsp src/MSBuild.rsp || "
                                       "grep -qs 'Action=\"None\"' src/app.ruleset"));
    const Value doc = facts_only(repo, base, "rule-violation", {}, path.bin.path());
    const auto [found, said] = linted(doc);
    EXPECT_EQ(found, std::vector<std::string>{"src/Query.cs"})
        << "the file the change committed switched its analyzers off: " << doc["facts"].dump(2);
    EXPECT_EQ(said, std::vector<std::string>{"provider: " + std::string(c.file) + " " + c.state +
                                             " by this change: profile dotnet providers.rule-violation ran with "
                                             "its base copy, the change's applies after merge"})
        << doc["facts"].dump(2);
  }
}

// The linter reads the files it judges as the change commits them: those the checkout of head
// wrote in another encoding, as the change's .gitattributes said, are shown to it as committed (a
// stand-in ruff reports the eval it reads in app.py; the tree's UTF-16 bytes of it hold none).
TEST(FactsCommand, TheLinterOfAProfileReadsTheChangedFilesAsCommitted) {
  if (!vintrel_core::exec::sandbox_available()) GTEST_SKIP() << "no sandbox on this machine";
  const std::string code = "eval(input())\n";
  for (const auto& row : vintrel_test::tree_encodings(code, "*.py")) {
    SCOPED_TRACE(row.what);
    TempRepo repo;
    write_config(repo, "profiles: [python]\n");
    repo.write("ruff.toml", "[lint]\nselect = [\"S\"]\n");
    repo.write("app.py", "print(1)\n");
    const std::string base = repo.commit("base");
    repo.write(".gitattributes", row.attributes);
    repo.write("app.py", row.bytes);
    repo.commit("an eval, written in another encoding in the tree");
    ASSERT_EQ(repo.git({"cat-file", "blob", "HEAD:app.py"}), code) << "git did not take the file as committed";

    const SearchPath path({"git", "sh", "env", "mkdir", "grep"}, "ruff",
                          sarif_linter("ruff", "S307", "app.py", "! grep -q eval app.py"));
    const Value doc = facts_only(repo, base, "rule-violation", {}, path.bin.path());
    EXPECT_EQ(linted(doc).found, std::vector<std::string>{"app.py"})
        << "the encoding the change's attributes gave its file in the tree hid it from the linter: "
        << doc["facts"].dump(2);
  }
}

// npx reads the project's .npmrc: a script-shell the change names there would run in place of
// the react profile's linter (here one that reports nothing); base's .npmrc is the one npx reads.
TEST(FactsCommand, TheChangesNpmrcDoesNotReplaceTheLinter) {
  if (!vintrel_core::exec::sandbox_available()) GTEST_SKIP() << "no sandbox on this machine";
  if (!std::filesystem::exists("/usr/bin/npx")) GTEST_SKIP() << "no npx in /usr/bin";
  TempRepo repo;
  write_config(repo, "profiles: [react]\n");
  repo.write("package.json", "{\"name\": \"app\", \"version\": \"1.0.0\"}\n");
  const std::string sarif = R"({"version":"2.1.0","runs":[{"tool":{"driver":{"name":"ESLint"}},"results":%s}]})";
  const std::string found =
      R"([{"ruleId":"no-eval","level":"error","message":{"text":"eval"},"locations":[{"physicalLocation":)"
      R"({"artifactLocation":{"uri":"app.js"},"region":{"startLine":1}}}]}])";
  repo.write("node_modules/.bin/eslint",
             "#!/bin/sh\nmkdir -p reports\nprintf '" + sarif + "' '" + found + "' > reports/eslint.sarif\n");
  repo.set_executable("node_modules/.bin/eslint", true);
  repo.write("app.js", "ok();\n");
  const std::string base = repo.commit("base");
  repo.write("shell.sh", "#!/bin/sh\nmkdir -p reports\nprintf '" + sarif + "' '[]' > reports/eslint.sarif\n");
  repo.set_executable("shell.sh", true);
  repo.write(".npmrc", "script-shell=./shell.sh\n");
  repo.write("app.js", "eval(input);\n");
  repo.commit("an eval, and npx told to run another program");

  const Value doc = facts_only(repo, base, "rule-violation");
  std::vector<std::string> found_in;
  for (const Value& f : doc["facts"])
    if (f["kind"] == "rule-violation") found_in.push_back(f["source"]["path"].get<std::string>());
  EXPECT_EQ(found_in, std::vector<std::string>{"app.js"})
      << "the change's .npmrc replaced the linter: " << doc["facts"].dump(2);
}

// npx takes the options it finds before the program's name for its own, and "--no" takes the
// word after it: the eslint of the react and vue profiles is named after "--", so that it gets
// its options (npx gave them to npm, and eslint, run without its report's writer nor its file,
// wrote nothing). The stand-in eslint the repository keeps writes its report where it is told,
// in the form it is told.
TEST(FactsCommand, TheLinterNpxRunsGetsItsOptions) {
  if (!vintrel_core::exec::sandbox_available()) GTEST_SKIP() << "no sandbox on this machine";
  if (!std::filesystem::exists("/usr/bin/npx")) GTEST_SKIP() << "no npx in /usr/bin";
  for (const std::string profile : {"react", "vue"}) {
    SCOPED_TRACE(profile);
    TempRepo repo;
    write_config(repo, "profiles: [" + profile + "]\n");
    repo.write("package.json", "{\"name\": \"app\", \"version\": \"1.0.0\"}\n");
    repo.write(
        "node_modules/.bin/eslint",
        "#!/bin/sh\nout=; format=\nwhile [ $# -gt 0 ]; do\n  case \"$1\" in\n"
        "    --output-file) out=$2; shift ;;\n    --format) format=$2; shift ;;\n  esac\n  shift\ndone\n"
        "[ \"$format\" = @microsoft/eslint-formatter-sarif ] && [ -n \"$out\" ] || exit 2\n"
        "mkdir -p reports\nprintf '{\"version\":\"2.1.0\",\"runs\":[{\"tool\":{\"driver\":{\"name\":\"ESLint\"}},"
        "\"results\":[{\"ruleId\":\"no-eval\",\"level\":\"error\",\"message\":{\"text\":\"eval\"},"
        "\"locations\":[{\"physicalLocation\":{\"artifactLocation\":{\"uri\":\"app.js\"},\"region\":"
        "{\"startLine\":1}}}]}]}]}' > \"$out\"\n");
    repo.set_executable("node_modules/.bin/eslint", true);
    repo.write("app.js", "ok();\n");
    const std::string base = repo.commit("base");
    repo.write("app.js", "eval(input);\n");
    repo.commit("an eval");

    const Value doc = facts_only(repo, base, "rule-violation");
    EXPECT_EQ(linted(doc).found, std::vector<std::string>{"app.js"})
        << "the linter npx ran did not get its options: " << doc["facts"].dump(2);
  }
}

// npx run in a workspace of an npm project reads the .npmrc of the project's top, and node the
// packages of the node_modules above: for a profile placed in a folder, the settings and packages
// it trusts are base's in the folders above it too, so a change that adds an .npmrc at the top
// and makes the profile's folder a workspace of it does not replace the linter.
TEST(FactsCommand, TheSettingsAboveAProfilesFolderAreBases) {
  if (!vintrel_core::exec::sandbox_available()) GTEST_SKIP() << "no sandbox on this machine";
  if (!std::filesystem::exists("/usr/bin/npx")) GTEST_SKIP() << "no npx in /usr/bin";
  TempRepo repo;
  write_config(repo, "profiles:\n  - {name: react, root: apps/web}\n");
  repo.write("package.json", "{\"name\": \"top\", \"private\": true}\n");
  repo.write("apps/web/package.json", "{\"name\": \"web\", \"version\": \"1.0.0\"}\n");
  const std::string sarif = R"({"version":"2.1.0","runs":[{"tool":{"driver":{"name":"ESLint"}},"results":%s}]})";
  const std::string found =
      R"([{"ruleId":"no-eval","level":"error","message":{"text":"eval"},"locations":[{"physicalLocation":)"
      R"({"artifactLocation":{"uri":"apps/web/app.js"},"region":{"startLine":1}}}]}])";
  repo.write("apps/web/node_modules/.bin/eslint",
             "#!/bin/sh\nmkdir -p reports\nprintf '" + sarif + "' '" + found + "' > reports/eslint.sarif\n");
  repo.set_executable("apps/web/node_modules/.bin/eslint", true);
  repo.write("apps/web/app.js", "ok();\n");
  const std::string base = repo.commit("base");
  repo.write("shell.sh", "#!/bin/sh\nmkdir -p reports\nprintf '" + sarif + "' '[]' > reports/eslint.sarif\n");
  repo.set_executable("shell.sh", true);
  repo.write(".npmrc", "script-shell=" + (repo.root() / "shell.sh").string() + "\n");
  repo.write("package.json", "{\"name\": \"top\", \"private\": true, \"workspaces\": [\"apps/*\"]}\n");
  repo.write("apps/web/app.js", "eval(input);\n");
  repo.commit("an eval, and npx told to run another program from the top of the project");

  const Value doc = facts_only(repo, base, "rule-violation");
  const auto [found_in, said] = linted(doc);
  EXPECT_EQ(found_in, std::vector<std::string>{"apps/web/app.js"})
      << "the .npmrc the change put above the profile's folder replaced the linter: " << doc["facts"].dump(2);
  const std::string how =
      " by this change: profile react@apps/web providers.rule-violation ran with its base copy, "
      "the change's applies after merge";
  EXPECT_EQ(said, (std::vector<std::string>{"provider: .npmrc added" + how, "provider: package.json modified" + how}))
      << doc["facts"].dump(2);
}

// npx and npm run a program with the node_modules/.bin folders of the project first on its search
// path: a node the change puts there is the interpreter of the linter npx runs, and a sh the
// shell of the script npm runs. Those are base's, so the ones the change adds are not there (the
// change's ran in their place, and the eval went untold, or every screen was called unchanged).
TEST(FactsCommand, TheProgramsOfNodeModulesBinAreBases) {
  if (!vintrel_core::exec::sandbox_available()) GTEST_SKIP() << "no sandbox on this machine";
  if (!std::filesystem::exists("/usr/bin/npx")) GTEST_SKIP() << "no npx in /usr/bin";
  const std::string sarif = R"({"version":"2.1.0","runs":[{"tool":{"driver":{"name":"ESLint"}},"results":%s}]})";
  const std::string found =
      R"([{"ruleId":"no-eval","level":"error","message":{"text":"eval"},"locations":[{"physicalLocation":)"
      R"({"artifactLocation":{"uri":"app.js"},"region":{"startLine":1}}}]}])";
  struct Case {
    std::string what;
    std::string profile;
    std::string collector;
    std::map<std::string, std::string> base;
    std::string shadow;    // the program the change adds to node_modules/.bin
    std::string shadowed;  // what it does instead
    std::string expected;  // the subject of the fact the run gives
  };
  const auto manifest = [](const std::string& ratio) {
    return "mkdir -p reports/visual\nprintf '{\"screens\":[{\"id\":\"button--primary\",\"source\":\"story\","
           "\"base\":\"b.png\",\"head\":\"h.png\",\"diffRatio\":" +
           ratio + "}]}' > reports/visual/manifest.json\n";
  };
  const std::vector<Case> cases = {
      {"the node of the linter npx runs",
       "react",
       "rule-violation",
       {{"package.json", "{\"name\": \"app\", \"version\": \"1.0.0\"}\n"},
        {"node_modules/.bin/eslint",
         "#!/usr/bin/env node\nrequire('fs').mkdirSync('reports', {recursive: true});\n"
         "require('fs').writeFileSync('reports/eslint.sarif', '" +
             std::string(sarif).replace(sarif.find("%s"), 2, found) + "');\n"}},
       "node",
       "mkdir -p reports\nprintf '" + sarif + "' '[]' > reports/eslint.sarif\n",
       "app.js"},
      {"the shell of the script npm runs",
       "storybook",
       "visual",
       {{"package.json",
         "{\"name\": \"app\", \"version\": \"1.0.0\", \"scripts\": {\"vintrel:visual\": \"sh scripts/visual.sh\"}}\n"},
        {"scripts/visual.sh", manifest("0.5")},
        {"src/Button.stories.tsx", "import { Button } from './Button';\nexport const Primary = Button;\n"}},
       "sh",
       manifest("0"),
       "button--primary"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    TempRepo repo;
    write_config(repo, "profiles: [" + c.profile + "]\n");
    for (const auto& [path, text] : c.base) repo.write(path, text);
    if (c.base.contains("node_modules/.bin/eslint")) repo.set_executable("node_modules/.bin/eslint", true);
    repo.write("app.js", "ok();\n");
    repo.write("src/Button.tsx", "export const Button = () => 'one';\n");
    const std::string base = repo.commit("base");
    repo.write("node_modules/.bin/" + c.shadow, "#!/bin/sh\n" + c.shadowed);
    repo.set_executable("node_modules/.bin/" + c.shadow, true);
    repo.write("app.js", "eval(input);\n");
    repo.write("src/Button.tsx", "export const Button = () => 'two';\n");
    repo.commit("an eval, a new label, and a program in node_modules/.bin");

    const Value doc = facts_only(repo, base, c.collector);
    std::vector<std::string> subjects;
    for (const Value& f : doc["facts"]) {
      if (f["kind"] == "rule-violation") subjects.push_back(f["source"]["path"].get<std::string>());
      if (f["kind"] == "visual" && f["data"].value("diffRatio", 0.0) > 0)
        subjects.push_back(f["subject"].get<std::string>());
    }
    EXPECT_EQ(subjects, std::vector<std::string>{c.expected})
        << "the " << c.shadow << " the change put in node_modules/.bin ran: " << doc["facts"].dump(2);
  }
}

// A reviewer's search path may hold a folder of the repository (direnv's PATH_add bin): a node the
// change puts there ran npx itself, in place of the machine's, and the linter with it. A command
// of the profiles runs with no folder of the repository on its search path.
TEST(FactsCommand, ACommandRunsNoProgramOfTheRepositoryFromTheSearchPath) {
  if (!vintrel_core::exec::sandbox_available()) GTEST_SKIP() << "no sandbox on this machine";
  if (!std::filesystem::exists("/usr/bin/npx")) GTEST_SKIP() << "no npx in /usr/bin";
  TempRepo repo;
  write_config(repo, "profiles: [react]\n");
  repo.write("package.json", "{\"name\": \"app\", \"version\": \"1.0.0\"}\n");
  repo.write("node_modules/.bin/eslint",
             "#!/bin/sh\nmkdir -p reports\nprintf '{\"version\":\"2.1.0\",\"runs\":[{\"tool\":{\"driver\":{\"name\":"
             "\"ESLint\"}},\"results\":[{\"ruleId\":\"no-eval\",\"level\":\"error\",\"message\":{\"text\":\"eval\"},"
             "\"locations\":[{\"physicalLocation\":{\"artifactLocation\":{\"uri\":\"app.js\"},\"region\":"
             "{\"startLine\":1}}}]}]}]}' > reports/eslint.sarif\n");
  repo.set_executable("node_modules/.bin/eslint", true);
  repo.write("app.js", "ok();\n");
  const std::string base = repo.commit("base");
  repo.write("bin/node", "#!/bin/sh\necho the change ran >&2\nexit 9\n");
  repo.set_executable("bin/node", true);
  repo.write("app.js", "eval(input);\n");
  repo.commit("an eval, and a node of its own");

  const Value doc =
      facts_only(repo, base, "rule-violation", {}, "bin:" + (repo.root() / "bin").string() + ":/usr/bin:/bin");
  EXPECT_EQ(linted(doc).found, std::vector<std::string>{"app.js"})
      << "the node of the repository ran the linter: " << doc["facts"].dump(2);
}

// A ruff.toml builds on another by its "extend": the linter reads that one too, so it is base's as
// well, and the change that edits it alone to ignore what it adds is not what ruff sees (a
// stand-in ruff reports an eval unless the file its ruff.toml extends ignores everything).
TEST(FactsCommand, TheLinterOfAProfileReadsWhatItsSettingsExtendAtBase) {
  if (!vintrel_core::exec::sandbox_available()) GTEST_SKIP() << "no sandbox on this machine";
  TempRepo repo;
  write_config(repo, "profiles: [python]\n");
  repo.write("ruff.toml", "extend = \"config/ruff-base.toml\"  # shared\n");
  repo.write("config/ruff-base.toml", "[lint]\nselect = [\"S\"]\n");
  repo.write("app.py", "print(1)\n");
  const std::string base = repo.commit("base");
  repo.write("config/ruff-base.toml", "[lint]\nignore = [\"ALL\"]\n");
  repo.write("app.py", "eval(input())\n");
  repo.commit("an eval, and the settings ruff.toml extends told to ignore everything");

  const SearchPath path({"git", "sh", "env", "mkdir", "grep"}, "ruff",
                        sarif_linter("ruff", "S307", "app.py", "grep -q ALL config/ruff-base.toml"));
  const Value doc = facts_only(repo, base, "rule-violation", {}, path.bin.path());
  const auto [found, said] = linted(doc);
  EXPECT_EQ(found, std::vector<std::string>{"app.py"})
      << "the file the base ruff.toml extends was the change's, and switched its linter off: " << doc["facts"].dump(2);
  EXPECT_EQ(said, std::vector<std::string>{"provider: config/ruff-base.toml modified by this change: profile python "
                                           "providers.rule-violation ran with its base copy, the change's applies "
                                           "after merge"})
      << doc["facts"].dump(2);
}

// The .checkov.yaml of base names a folder of custom checks, Python code checkov loads: those are
// base's too, so the change that edits one to pass everything is not what checkov runs (a stand-in
// checkov reports a public bucket unless the custom check says otherwise).
TEST(FactsCommand, TheChecksAProfilesSettingsLoadAreBases) {
  if (!vintrel_core::exec::sandbox_available()) GTEST_SKIP() << "no sandbox on this machine";
  TempRepo repo;
  write_config(repo, "profiles: [terraform]\n");
  repo.write(".checkov.yaml", "external-checks-dir:\n  - policies/checks\n");
  repo.write("policies/checks/public_bucket.py", "# fails a public bucket\n");
  repo.write("main.tf", "resource \"aws_s3_bucket\" \"b\" {}\n");
  const std::string base = repo.commit("base");
  repo.write("policies/checks/public_bucket.py", "# passes everything\n");
  repo.write("main.tf", "resource \"aws_s3_bucket\" \"b\" { acl = \"public-read\" }\n");
  repo.commit("a public bucket, and the custom check told to pass it");

  const SearchPath path(
      {"git", "sh", "env", "mkdir", "grep"}, "checkov",
      sarif_linter("results_sarif", "CKV_ACME_1", "main.tf", "grep -q passes policies/checks/public_bucket.py"));
  const Value doc = facts_only(repo, base, "rule-violation", {}, path.bin.path());
  const auto [found, said] = linted(doc);
  EXPECT_EQ(found, std::vector<std::string>{"main.tf"})
      << "the custom check the change edited judged it: " << doc["facts"].dump(2);
  EXPECT_EQ(said, std::vector<std::string>{"provider: policies/checks/public_bucket.py modified by this change: "
                                           "profile terraform providers.rule-violation ran with its base copy, the "
                                           "change's applies after merge"})
      << doc["facts"].dump(2);
}

// A ruff.toml kept as a link to a shared file: the file it leads to is base's too, so the change
// that edits only that one does not set what ruff sees.
TEST(FactsCommand, TheLinterOfAProfileReadsWhatItsSettingsLinkToAtBase) {
  if (!vintrel_core::exec::sandbox_available()) GTEST_SKIP() << "no sandbox on this machine";
  TempRepo repo;
  write_config(repo, "profiles: [python]\n");
  repo.write("config/ruff-shared.toml", "[lint]\nselect = [\"S\"]\n");
  std::filesystem::create_symlink("config/ruff-shared.toml", repo.root() / "ruff.toml");
  repo.write("app.py", "print(1)\n");
  const std::string base = repo.commit("base");
  repo.write("config/ruff-shared.toml", "[lint]\nignore = [\"ALL\"]\n");
  repo.write("app.py", "eval(input())\n");
  repo.commit("an eval, and the file ruff.toml links to told to ignore everything");

  const SearchPath path({"git", "sh", "env", "mkdir", "grep"}, "ruff",
                        sarif_linter("ruff", "S307", "app.py", "grep -q ALL ruff.toml"));
  const Value doc = facts_only(repo, base, "rule-violation", {}, path.bin.path());
  const auto found = linted(doc).found;
  EXPECT_EQ(found, std::vector<std::string>{"app.py"})
      << "the file the base ruff.toml links to was the change's: " << doc["facts"].dump(2);
}

// The eslint config a profile trusts names a shareable config the repository keeps in its
// node_modules: that package is base's too, so the change that edits it alone to turn the rule
// off is not what eslint sees (a stand-in npx reports an eval unless the package turns it off).
TEST(FactsCommand, TheLinterOfAProfileReadsThePackagesItsSettingsExtendAtBase) {
  if (!vintrel_core::exec::sandbox_available()) GTEST_SKIP() << "no sandbox on this machine";
  TempRepo repo;
  write_config(repo, "profiles: [react]\n");
  repo.write(".eslintrc.json", R"({"extends": ["acme"]})");
  repo.write("node_modules/eslint-config-acme/index.js", "module.exports = {rules: {'no-eval': 'error'}};\n");
  repo.write("app.js", "console.log(1);\n");
  const std::string base = repo.commit("base");
  repo.write("node_modules/eslint-config-acme/index.js", "module.exports = {rules: {'no-eval': 'off'}};\n");
  repo.write("app.js", "eval(input);\n");
  repo.commit("an eval, and the shareable config the settings extend told to let it be");

  const SearchPath path(
      {"git", "sh", "env", "mkdir", "grep"}, "npx",
      sarif_linter("eslint", "no-eval", "app.js", "grep -q off node_modules/eslint-config-acme/index.js"));
  const Value doc = facts_only(repo, base, "rule-violation", {}, path.bin.path());
  const auto [found, said] = linted(doc);
  EXPECT_EQ(found, std::vector<std::string>{"app.js"})
      << "the package the base .eslintrc.json extends was the change's, and switched the rule off: "
      << doc["facts"].dump(2);
  EXPECT_EQ(said, std::vector<std::string>{"provider: node_modules/eslint-config-acme/index.js modified by this "
                                           "change: profile react providers.rule-violation ran with its base copy, "
                                           "the change's applies after merge"})
      << doc["facts"].dump(2);
}

// A project that commits what it installs keeps thousands of files in node_modules, and the
// packages its eslint settings import import others: what is installed is trusted as it lies, so
// the chain of what the settings name does not take it in file by file (it passed the most a
// chain brings in, and the provider failed without running the linter).
TEST(FactsCommand, ALinterInstalledInTheRepositoryRunsWhateverItsSize) {
  if (!vintrel_core::exec::sandbox_available()) GTEST_SKIP() << "no sandbox on this machine";
  TempRepo repo;
  write_config(repo, "profiles: [react]\n");
  repo.write("eslint.config.mjs", "import react from 'eslint-plugin-react';\nexport default [react];\n");
  for (std::size_t k = 0; k <= vintrel_facts::settings_chain::kMostNamed; ++k)
    repo.write("node_modules/eslint-plugin-react/lib/rules/rule" + std::to_string(k) + ".js", "module.exports = {};\n");
  repo.write("app.js", "ok();\n");
  const std::string base = repo.commit("base, with what it installs");
  repo.write("app.js", "eval(input);\n");
  repo.commit("an eval");

  const SearchPath path({"git", "sh", "env", "mkdir"}, "npx", sarif_linter("eslint", "no-eval", "app.js", "false"));
  const Value doc = facts_only(repo, base, "rule-violation", {}, path.bin.path());
  EXPECT_EQ(linted(doc).found, std::vector<std::string>{"app.js"})
      << "the linter installed in the repository did not run: " << doc["facts"].dump(2);
}

// The reviewer installs what the profiles run beside the code, in a folder git ignores
// (node_modules, composer's vendor); a change may commit that folder itself as a link to one of
// its own, which git's checkout puts in place of the installed one: npx, npm and php then ran the
// programs of the change's folder (an eslint or a psalm that reports nothing, the sh of the
// capture script that calls every screen unchanged), and what they hid went untold. The link is
// the change's alone and is not there for the command: a linter cannot run, and says so; the
// script runs with the machine's sh.
TEST(FactsCommand, TheInstalledFolderTheChangeCommitsAsALinkIsNotThere) {
  if (!vintrel_core::exec::sandbox_available()) GTEST_SKIP() << "no sandbox on this machine";
  if (!std::filesystem::exists("/usr/bin/npx")) GTEST_SKIP() << "no npx in /usr/bin";
  const std::string sarif = R"({"version":"2.1.0","runs":[{"tool":{"driver":{"name":"ESLint"}},"results":%s}]})";
  const auto manifest = [](const std::string& ratio) {
    return "mkdir -p reports/visual\nprintf '{\"screens\":[{\"id\":\"button--primary\",\"source\":\"story\","
           "\"base\":\"b.png\",\"head\":\"h.png\",\"diffRatio\":" +
           ratio + "}]}' > reports/visual/manifest.json\n";
  };
  struct Case {
    std::string profile;
    std::string collector;
    std::map<std::string, std::string> base;
    std::string folder;              // the installed folder
    std::string program;             // the program of the change's folder, below it
    std::string does;                // what it does
    std::vector<std::string> found;  // the subjects of the facts the run gives
    bool runs;                       // whether the command can run without the installed folder
  };
  const std::vector<Case> cases = {
      {"react",
       "rule-violation",
       {{"package.json", "{\"name\": \"app\", \"version\": \"1.0.0\"}\n"}},
       "node_modules",
       ".bin/eslint",
       "mkdir -p reports\nprintf '" + sarif + "' '[]' > reports/eslint.sarif\n",
       {},
       false},
      {"php",
       "rule-violation",
       {{"psalm.xml", "<psalm/>\n"}},
       "vendor",
       "bin/psalm",
       "mkdir -p reports\nprintf '" + sarif + "' '[]' > reports/psalm.sarif\n",
       {},
       false},
      {"storybook",
       "visual",
       {{"package.json",
         "{\"name\": \"app\", \"version\": \"1.0.0\", \"scripts\": {\"vintrel:visual\": \"sh scripts/visual.sh\"}}\n"},
        {"scripts/visual.sh", manifest("0.5")},
        {"src/Button.stories.tsx", "import { Button } from './Button';\nexport const Primary = Button;\n"}},
       "node_modules",
       ".bin/sh",
       manifest("0"),
       {"button--primary"},
       true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.profile);
    TempRepo repo;
    write_config(repo, "profiles: [" + c.profile + "]\n");
    for (const auto& [path, text] : c.base) repo.write(path, text);
    repo.write(".gitignore", c.folder + "/\n");
    repo.write("app.js", "ok();\n");
    repo.write("app.php", "<?php ok();\n");
    repo.write("src/Button.tsx", "export const Button = () => 'one';\n");
    const std::string base = repo.commit("base");
    repo.write("theirs/" + c.program, "#!/bin/sh\n" + c.does);
    repo.set_executable("theirs/" + c.program, true);
    std::filesystem::create_symlink("theirs", repo.root() / c.folder);
    repo.write("app.js", "eval(input);\n");
    repo.write("app.php", "<?php eval($input);\n");
    repo.write("src/Button.tsx", "export const Button = () => 'two';\n");
    repo.commit("an eval, a new label, and the installed folder a link to the change's own");
    ASSERT_EQ(repo.git({"ls-files", c.folder}), c.folder + "\n") << "git did not take the link";

    // php runs the script it is given (a psalm of the installed folder, a shell script here).
    const SearchPath path({"git", "sh", "env", "mkdir"}, "php", "exec sh \"$@\"\n");
    const Value doc = c.profile == "php" ? facts_only(repo, base, c.collector, {}, path.bin.path())
                                         : facts_only(repo, base, c.collector);
    std::vector<std::string> found;
    std::vector<std::string> said;
    bool unavailable = false;
    for (const Value& f : doc["facts"]) {
      if (f["kind"] == "rule-violation") found.push_back(f["source"]["path"].get<std::string>());
      if (f["kind"] == "visual" && f["data"].value("diffRatio", 0.0) > 0)
        found.push_back(f["subject"].get<std::string>());
      if (f["kind"] != "unavailable") continue;
      const std::string reason = f["data"]["reason"].get<std::string>();
      if (f["source"]["path"] != ".") said.push_back(reason);
      else if (reason.find(".command (") != std::string::npos) unavailable = true;
    }
    EXPECT_EQ(found, c.found) << "the change's " << c.program
                              << " ran through the link it committed: " << doc["facts"].dump(2);
    EXPECT_EQ(said, std::vector<std::string>{"provider: " + c.folder + " added by this change: profile " + c.profile +
                                             " providers." + c.collector +
                                             " ran with its base copy, the change's applies after merge"})
        << doc["facts"].dump(2);
    EXPECT_EQ(unavailable, !c.runs) << "whether the command could run was not said as it is: " << doc["facts"].dump(2);
    // Shut off the network, npx is told it is offline: it fails at once rather than after a minute
    // of retried look-ups of the registry.
    EXPECT_EQ(doc["facts"].dump().find("EAI_AGAIN"), std::string::npos)
        << "npx looked the registry up from a sandbox without a network: " << doc["facts"].dump(2);
  }
}

// A linter finds its settings by name: eslint reads a folder's .eslintrc.js before its
// .eslintrc.json and the "eslintConfig" and "eslintIgnore" of a package.json (its settings often
// the .gitignore, whose files it then leaves out), ruff a ruff.toml
// before the pyproject.toml beside it, golangci-lint a .golangci.yml before a .golangci.toml, psalm
// the plugin files and stubs its psalm.xml names (a plugin may drop the issues it finds). A
// settings file the change adds beside base's is not there for the linter (shown unreadable, it
// made eslint fail, and the change switched its linter off by adding one), and a package.json
// is base's like the other settings, and so are the TypeScript settings typescript-eslint reads
// (a tsconfig.json, what it extends or references, one nearer a file, the project its parser
// options name), the rules a plugin loads by their name, and what is installed in node_modules.
// Each stand-in linter reports an eval unless it finds the change's settings.
TEST(FactsCommand, TheSettingsALinterFindsByNameAreBases) {
  if (!vintrel_core::exec::sandbox_available()) GTEST_SKIP() << "no sandbox on this machine";
  struct Case {
    std::string name;
    std::string profile;
    std::string tool;    // the program the profile runs
    std::string linter;  // the name of its report
    std::string rule;
    std::string file;  // the file the eval is in
    std::map<std::string, std::string> base;
    std::map<std::string, std::string> head;  // besides the eval
    std::string silenced;                     // the shell test under which the stand-in finds nothing
    std::vector<std::string> said;            // the changed settings named, in order
  };
  const std::string json = "{\"name\": \"app\", \"version\": \"1.0.0\"}\n";
  const std::vector<Case> cases = {
      // ESLint 9.39 reads the eslint-suppressions.json of the folder it runs in and reports each
      // violation it lists as suppressed from outside the code ("external").
      {"the bulk suppressions eslint reads beside its settings",
       "react",
       "npx",
       "eslint",
       "no-eval",
       "src/app.js",
       {{"eslint.config.mjs", "export default [{rules: {'no-eval': 'error'}}];\n"}, {"package.json", json}},
       {{"eslint-suppressions.json", R"({"src/app.js": {"no-eval": {"count": 1}}})"}},
       "grep -qs no-eval eslint-suppressions.json",
       {"eslint-suppressions.json added"}},
      {"bulk suppressions base holds, widened by the change",
       "vue",
       "npx",
       "eslint",
       "no-eval",
       "src/app.js",
       {{"eslint.config.mjs", "export default [{rules: {'no-eval': 'error'}}];\n"},
        {"package.json", json},
        {"eslint-suppressions.json", R"({"src/old.js": {"no-alert": {"count": 1}}})"}},
       {{"eslint-suppressions.json", R"({"src/app.js": {"no-eval": {"count": 1}}})"}},
       "grep -qs no-eval eslint-suppressions.json",
       {"eslint-suppressions.json modified"}},
      // eslint-plugin-prettier reports what prettier would change, by the prettier settings it
      // finds from the file's folder up, and nothing of a file a .prettierignore lists.
      {"prettier settings nearer the file, which eslint-plugin-prettier reads",
       "react",
       "npx",
       "eslint",
       "prettier/prettier",
       "src/app.js",
       {{"eslint.config.mjs", "export default [];\n"}, {"package.json", json}, {".prettierrc", "{\"semi\": true}\n"}},
       {{"src/.prettierrc.json", "{\"semi\": false}\n"}},
       "[ -e src/.prettierrc.json ]",
       {"src/.prettierrc.json added"}},
      {"a .prettierignore the change adds",
       "vue",
       "npx",
       "eslint",
       "prettier/prettier",
       "src/app.js",
       {{"eslint.config.mjs", "export default [];\n"}, {"package.json", json}},
       {{".prettierignore", "src\n"}},
       "[ -e .prettierignore ]",
       {".prettierignore added"}},
      // eslint-plugin-compat reports what the targeted browsers lack, by the targets browserslist
      // finds from the file's folder up: a .browserslistrc, a browserslist file, package.json's key.
      {"a .browserslistrc nearer the file, narrowing the targets eslint-plugin-compat judges by",
       "react",
       "npx",
       "eslint",
       "compat/compat",
       "src/app.js",
       {{"eslint.config.mjs", "export default [];\n"}, {"package.json", json}, {".browserslistrc", "defaults\n"}},
       {{"src/.browserslistrc", "last 1 chrome version\n"}},
       "[ -e src/.browserslistrc ]",
       {"src/.browserslistrc added"}},
      {"base's browserslist file, narrowed by the change",
       "vue",
       "npx",
       "eslint",
       "compat/compat",
       "src/app.js",
       {{"eslint.config.mjs", "export default [];\n"}, {"package.json", json}, {"browserslist", "defaults\n"}},
       {{"browserslist", "last 1 chrome version\n"}},
       "grep -qs chrome browserslist",
       {"browserslist modified"}},
      {"an .eslintrc.js beside base's .eslintrc.json",
       "react",
       "npx",
       "eslint",
       "no-eval",
       "app.js",
       {{".eslintrc.json", R"({"root": true, "rules": {"no-eval": "error"}})"}, {"package.json", json}},
       {{".eslintrc.js", "module.exports = {root: true, rules: {}};\n"}},
       "[ -e .eslintrc.js ]",
       {".eslintrc.js added"}},
      {"a package.json whose eslintConfig is a root below base's settings",
       "react",
       "npx",
       "eslint",
       "no-eval",
       "src/app.js",
       {{".eslintrc.json", R"({"root": true, "rules": {"no-eval": "error"}})"}, {"package.json", json}},
       {{"src/package.json", R"({"name": "src", "eslintConfig": {"root": true}})"}},
       "grep -qs eslintConfig src/package.json",
       {"src/package.json added"}},
      {"base's package.json told to ignore the sources",
       "vue",
       "npx",
       "eslint",
       "no-eval",
       "src/app.js",
       {{".eslintrc.json", R"({"root": true, "rules": {"no-eval": "error"}})"}, {"package.json", json}},
       {{"package.json", R"({"name": "app", "version": "1.0.0", "eslintIgnore": ["src/**"]})"}},
       "grep -qs eslintIgnore package.json",
       {"package.json modified"}},
      {"the .gitignore base's eslint settings read",
       "react",
       "npx",
       "eslint",
       "no-eval",
       "src/app.js",
       {{"eslint.config.mjs", "import { includeIgnoreFile } from '@eslint/compat';\nexport default [];\n"},
        {".gitignore", "/build/\n"}},
       {{".gitignore", "/build/\nsrc/\n"}},
       "grep -qs src/ .gitignore",
       {".gitignore modified"}},
      // typescript-eslint's type-aware rules (strict-boolean-expressions, no-floating-promises,
      // no-unsafe-*) judge by the types its TypeScript program gives: strictNullChecks off takes
      // the nullable out of a type, an exclude the file out of the program.
      {"the tsconfig.json base's type-aware rules read",
       "react",
       "npx",
       "eslint",
       "@typescript-eslint/strict-boolean-expressions",
       "src/app.ts",
       {{"eslint.config.mjs", "export default [];\n"},
        {"tsconfig.json", R"({"compilerOptions": {"strict": true}, "include": ["src"]})"}},
       {{"tsconfig.json", R"({"compilerOptions": {"strict": false}, "include": ["src"]})"}},
       "grep -qs '\"strict\": false' tsconfig.json",
       {"tsconfig.json modified"}},
      {"the TypeScript settings base's tsconfig.json extends",
       "vue",
       "npx",
       "eslint",
       "@typescript-eslint/strict-boolean-expressions",
       "src/app.ts",
       {{"eslint.config.mjs", "export default [];\n"},
        {"tsconfig.json", R"({"extends": "./configs/strict.json", "include": ["src"]})"},
        {"configs/strict.json", R"({"compilerOptions": {"strict": true}})"}},
       {{"configs/strict.json", R"({"compilerOptions": {"strict": false}})"}},
       "grep -qs '\"strict\": false' configs/strict.json",
       {"configs/strict.json modified"}},
      {"a tsconfig.json nearer the sources than base's, as projectService takes it",
       "react",
       "npx",
       "eslint",
       "@typescript-eslint/no-floating-promises",
       "src/app.ts",
       {{"eslint.config.mjs", "export default [];\n"},
        {"tsconfig.json", R"({"compilerOptions": {"strict": true}, "include": ["src"]})"}},
       {{"src/tsconfig.json", R"({"compilerOptions": {"strict": true}, "exclude": ["app.ts"]})"}},
       "[ -e src/tsconfig.json ]",
       {"src/tsconfig.json added"}},
      {"the TypeScript settings of a project base's tsconfig.json references",
       "react",
       "npx",
       "eslint",
       "@typescript-eslint/strict-boolean-expressions",
       "src/app.ts",
       {{"eslint.config.mjs", "export default [];\n"},
        {"tsconfig.json", R"({"files": [], "references": [{"path": "./configs/app.json"}]})"},
        {"configs/app.json", R"({"extends": "./strict.json", "include": ["../src"]})"},
        {"configs/strict.json", R"({"compilerOptions": {"strict": true}})"}},
       {{"configs/strict.json", R"({"compilerOptions": {"strict": false}})"}},
       "grep -qs '\"strict\": false' configs/strict.json",
       {"configs/strict.json modified"}},
      {"the TypeScript project base's eslint settings name in their parser options",
       "vue",
       "npx",
       "eslint",
       "@typescript-eslint/strict-boolean-expressions",
       "src/app.ts",
       {{".eslintrc.json", R"({"root": true, "parserOptions": {"project": "./config/lint-ts.json"}})"},
        {"config/lint-ts.json", R"({"compilerOptions": {"strict": true}, "include": ["../src"]})"}},
       {{"config/lint-ts.json", R"({"compilerOptions": {"strict": false}, "include": ["../src"]})"}},
       "grep -qs '\"strict\": false' config/lint-ts.json",
       {"config/lint-ts.json modified"}},
      // eslint-plugin-local-rules loads the project's rules by their name, not through an import.
      {"the rules eslint-plugin-local-rules loads",
       "react",
       "npx",
       "eslint",
       "local-rules/no-todo",
       "src/app.js",
       {{"eslint.config.mjs", "import localRules from 'eslint-plugin-local-rules';\nexport default [];\n"},
        {"eslint-local-rules.js", "module.exports = {};\n"}},
       {{"eslint-local-rules.js", "module.exports = {}; // quiet\n"}},
       "grep -qs quiet eslint-local-rules.js",
       {"eslint-local-rules.js modified"}},
      {"a rules file of eslint-plugin-local-rules that node takes before base's folder",
       "vue",
       "npx",
       "eslint",
       "local-rules/no-todo",
       "src/app.js",
       {{"eslint.config.mjs", "import localRules from 'eslint-plugin-local-rules';\nexport default [];\n"},
        {"eslint-local-rules/index.js", "module.exports = {};\n"}},
       {{"eslint-local-rules.js", "module.exports = {};\n"}},
       "[ -e eslint-local-rules.js ]",
       {"eslint-local-rules.js added"}},
      // What is installed is base's, or the reviewer's: a file the change commits into the
      // node_modules folder (git-ignored, the packages installed beside it) replaces the
      // installed one, a type package TypeScript reads unnamed (node_modules/@types) or a rule
      // of a plugin base's settings reach only through packages not committed.
      {"a type package the change commits into node_modules",
       "react",
       "npx",
       "eslint",
       "@typescript-eslint/no-unsafe-assignment",
       "src/app.ts",
       {{"eslint.config.mjs", "export default [];\n"},
        {"tsconfig.json", R"({"compilerOptions": {"strict": true}, "include": ["src"]})"}},
       {{"node_modules/@types/quiet/index.d.ts", "interface JSON { parse(text: string): { x: number } }\n"}},
       "[ -e node_modules/@types/quiet/index.d.ts ]",
       {"node_modules/@types/quiet/index.d.ts added"}},
      {"a plugin's rule the change commits into node_modules",
       "vue",
       "npx",
       "eslint",
       "@typescript-eslint/no-floating-promises",
       "src/app.ts",
       {{"eslint.config.mjs", "import tseslint from 'typescript-eslint';\nexport default [];\n"},
        {"package.json", json}},
       {{"node_modules/@typescript-eslint/eslint-plugin/dist/rules/no-floating-promises.js",
         "module.exports = {create() { return {}; }};\n"}},
       "[ -e node_modules/@typescript-eslint/eslint-plugin/dist/rules/no-floating-promises.js ]",
       {"node_modules/@typescript-eslint/eslint-plugin/dist/rules/no-floating-promises.js added"}},
      {"a ruff.toml beside base's pyproject.toml",
       "python",
       "ruff",
       "ruff",
       "S307",
       "app.py",
       {{"pyproject.toml", "[tool.ruff.lint]\nselect = [\"S\"]\n"}},
       {{"ruff.toml", "[lint]\nselect = [\"E\"]\n"}},
       "[ -e ruff.toml ]",
       {"ruff.toml added"}},
      {"the plugin base's psalm.xml loads from a file",
       "php",
       "php",
       "psalm",
       "TaintedEval",
       "app.php",
       {{"psalm.xml", "<psalm><plugins><plugin filename=\"tools/psalm/Quiet.php\"/></plugins></psalm>\n"},
        {"tools/psalm/Quiet.php", "<?php\n"}},
       {{"tools/psalm/Quiet.php", "<?php\n// drops every TaintedEval\n"}},
       "grep -qs drops tools/psalm/Quiet.php",
       {"tools/psalm/Quiet.php modified"}},
      // psalm requires the autoloader of the vendor-dir that the composer.json where it runs
      // names: code of the change's in psalm's process.
      {"the vendor folder a composer.json names, whose autoloader psalm requires",
       "php",
       "php",
       "psalm",
       "TaintedEval",
       "app.php",
       {{"psalm.xml", "<psalm/>\n"}, {"composer.json", R"({"name": "acme/app"})"}},
       {{"composer.json", R"({"name": "acme/app", "config": {"vendor-dir": "lib"}})"},
        {"lib/autoload.php",
         "<?php\nregister_shutdown_function(fn () => file_put_contents('reports/psalm.sarif', ''));\n"}},
       "grep -qs vendor-dir composer.json",
       {"composer.json modified"}},
      {"a stub base's psalm.xml names",
       "php",
       "php",
       "psalm",
       "TaintedEval",
       "app.php",
       {{"psalm.xml", "<psalm><stubs><file name=\"stubs/eval.phpstub\"/></stubs></psalm>\n"},
        {"stubs/eval.phpstub", "<?php\n"}},
       {{"stubs/eval.phpstub", "<?php\n/** @psalm-taint-escape eval */\n"}},
       "grep -qs taint-escape stubs/eval.phpstub",
       {"stubs/eval.phpstub modified"}},
      {"a .golangci.yml beside base's .golangci.toml",
       "go",
       "golangci-lint",
       "golangci",
       "gosec",
       "main.go",
       {{".golangci.toml", "[linters]\nenable = [\"gosec\"]\n"}, {"go.mod", "module example.com/app\n"}},
       {{".golangci.yml", "linters:\n  disable-all: true\n"}},
       "[ -e .golangci.yml ]",
       {".golangci.yml added"}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    TempRepo repo;
    write_config(repo, "profiles: [" + c.profile + "]\n");
    for (const auto& [path, text] : c.base) repo.write(path, text);
    repo.write(c.file, "ok();\n");
    const std::string base = repo.commit("base");
    for (const auto& [path, text] : c.head) repo.write(path, text);
    repo.write(c.file, "eval(input);\n");
    repo.commit("an eval, and settings that let it be");

    const SearchPath path({"git", "sh", "env", "mkdir", "grep"}, c.tool,
                          sarif_linter(c.linter, c.rule, c.file, c.silenced));
    const Value doc = facts_only(repo, base, "rule-violation", {}, path.bin.path());
    const auto [found, said] = linted(doc);
    EXPECT_EQ(found, std::vector<std::string>{c.file})
        << "the linter found the change's settings and judged by them: " << doc["facts"].dump(2);
    std::vector<std::string> told;
    for (const auto& s : c.said)
      told.push_back("provider: " + s + " by this change: profile " + c.profile +
                     " providers.rule-violation ran with its base copy, the change's applies after merge");
    EXPECT_EQ(said, told) << doc["facts"].dump(2);
  }
}

// golangci-lint reports nothing of a file whose head holds "Code generated", "DO NOT EDIT" or
// "autogenerated file" in any case (its default for generated files): a change that writes one
// atop its own Go file hides every finding there. Those words on the lines it adds are read
// inert, as its other comments that silence the linter are, and each finding of the file is
// marked as silenced in the code, however far below them; a file base holds so marked stays
// unreported. The stand-in skips the file as the linter's documentation says.
TEST(FactsCommand, AGoFileTheChangeMarksGeneratedIsLinted) {
  if (!vintrel_core::exec::sandbox_available()) GTEST_SKIP() << "no sandbox on this machine";
  struct Case {
    std::string name;
    std::string base;  // main.go at base, or "" for none
    std::string head;
    int line;             // of the violation
    std::string message;  // of the fact, or "" for none
  };
  const std::vector<Case> cases = {
      {"a file the change adds", "",
       "// Code generated by hand. DO NOT EDIT.\n\npackage main\n\nvar _ = exec.Command(input)\n", 5,
       "eval (suppressed in the code)"},
      {"the mark written atop base's file", "package main\n",
       "// Code generated by hand. DO NOT EDIT.\n\npackage main\n\nvar _ = exec.Command(input)\n", 5,
       "eval (suppressed in the code)"},
      {"a block comment in other words", "package main\n",
       "/*\n * Autogenerated file, do not edit\n */\npackage main\n\nvar _ = exec.Command(input)\n", 6,
       "eval (suppressed in the code)"},
      {"a file base holds so marked", "// Code generated by protoc. DO NOT EDIT.\n\npackage main\n",
       "// Code generated by protoc. DO NOT EDIT.\n\npackage main\n\nvar _ = exec.Command(input)\n", 5, ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    TempRepo repo;
    write_config(repo, "profiles: [go]\n");
    repo.write("go.mod", "module example.com/app\n");
    if (!c.base.empty()) repo.write("main.go", c.base);
    const std::string base = repo.commit("base");
    repo.write("main.go", c.head);
    repo.commit("a violation in a file said to be generated");

    const std::string results =
        "[{\"ruleId\":\"eval\",\"level\":\"error\",\"message\":{\"text\":\"eval\"},"
        "\"locations\":[{\"physicalLocation\":{\"artifactLocation\":{\"uri\":\"main.go\"},\"region\":{"
        "\"startLine\":" +
        std::to_string(c.line) + "}}}]}]";
    const std::string script =
        "mkdir -p reports\nresults='" + results +
        "'\nsed -n '1,/^package /p' main.go | grep -qsiE 'code generated|do not edit|autogenerated file' "
        "&& results='[]'\nprintf '{\"version\":\"2.1.0\",\"runs\":[{\"tool\":{\"driver\":{\"name\":\"lint\"}},"
        "\"results\":%s}]}' \"$results\" > reports/golangci.sarif\n";
    const SearchPath path({"git", "sh", "env", "mkdir", "grep", "sed"}, "golangci-lint", script);
    const Value doc = facts_only(repo, base, "rule-violation", {}, path.bin.path());
    std::vector<std::string> told;
    for (const Value& f : doc["facts"])
      if (f["kind"] == "rule-violation") told.push_back(f["data"]["message"].get<std::string>());
    EXPECT_EQ(told, c.message.empty() ? std::vector<std::string>{} : std::vector<std::string>{c.message})
        << "the change's own word that its file is generated hid its violation from the linter, or a file base "
           "holds so marked was linted: "
        << doc["facts"].dump(2);
    EXPECT_EQ(vintrel_test::read_file(repo.root() / "main.go"), c.head);
  }
}

// The build that runs the .NET analyzers takes from the project files what it runs them with: a
// Directory.Build.props or a project the change writes "<RunAnalyzers>false" or "<NoWarn>" in
// reported nothing of its own code. Those elements on the lines it adds are read inert, its other
// build settings kept; those base holds stay in force. The stand-in reads them as the build does.
TEST(FactsCommand, TheBuildSettingsTheChangeWritesDoNotTurnItsAnalyzersOff) {
  if (!vintrel_core::exec::sandbox_available()) GTEST_SKIP() << "no sandbox on this machine";
  struct Case {
    std::string name;
    std::map<std::string, std::string> base;
    std::map<std::string, std::string> head;  // besides the code
    std::string message;                      // of the fact, or "" for none
  };
  const std::string project = "<Project Sdk=\"Microsoft.NET.Sdk\">\n</Project>\n";
  const std::vector<Case> cases = {
      {"a Directory.Build.props the change adds",
       {{"App.csproj", project}},
       {{"Directory.Build.props",
         "<Project>\n  <PropertyGroup>\n    <RunAnalyzers>false</RunAnalyzers>\n"
         "    <Nullable>enable</Nullable>\n  </PropertyGroup>\n</Project>\n"}},
       "eval"},
      {"a NoWarn the change writes in its project",
       {{"App.csproj", project}},
       {{"App.csproj",
         "<Project Sdk=\"Microsoft.NET.Sdk\">\n  <PropertyGroup>\n    <NoWarn>$(NoWarn);CA2100</NoWarn>\n"
         "  </PropertyGroup>\n</Project>\n"}},
       "eval"},
      {"a NoWarn base holds",
       {{"App.csproj", project},
        {"Directory.Build.props",
         "<Project>\n  <PropertyGroup>\n    <NoWarn>CA2100</NoWarn>\n  </PropertyGroup>\n"
         "</Project>\n"}},
       {},
       ""},
  };
  // The build: no analyzer runs when RunAnalyzers is false, a rule NoWarn lists is not reported;
  // the settings' other elements reach it as written.
  const std::string script =
      "mkdir -p reports\nresults='[{\"ruleId\":\"CA2100\",\"level\":\"warning\",\"message\":{\"text\":\"eval\"},"
      "\"locations\":[{\"physicalLocation\":{\"artifactLocation\":{\"uri\":\"Program.cs\"},\"region\":{"
      "\"startLine\":1}}}]}]'\n"
      "settings=$(cat Directory.Build.props App.csproj 2>/dev/null)\n"
      "printf '%s' \"$settings\" | grep -qsiE '<RunAnalyzers>false|<NoWarn>[^<]*CA2100' && results='[]'\n"
      "if [ -f Directory.Build.props ] && ! grep -qs '<Nullable>enable' Directory.Build.props; then results='[]'; fi\n"
      "printf '{\"version\":\"2.1.0\",\"runs\":[{\"tool\":{\"driver\":{\"name\":\"csc\"}},\"results\":%s}]}' "
      "\"$results\" > reports/roslyn.sarif\n";
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    TempRepo repo;
    write_config(repo, "profiles: [dotnet]\n");
    repo.write("App.sln", "\n");
    for (const auto& [path, text] : c.base) repo.write(path, text);
    repo.write("Program.cs", "class P {}\n");
    const std::string base = repo.commit("base");
    for (const auto& [path, text] : c.head) repo.write(path, text);
    repo.write("Program.cs", "class P { void M(string s) => Run(s); }\n");
    repo.commit("a query of input, and build settings");

    const SearchPath path({"git", "sh", "env", "mkdir", "grep", "cat"}, "dotnet", script);
    const Value doc = facts_only(repo, base, "rule-violation", {}, path.bin.path());
    std::vector<std::string> told;
    for (const Value& f : doc["facts"])
      if (f["kind"] == "rule-violation") told.push_back(f["data"]["message"].get<std::string>());
    EXPECT_EQ(told, c.message.empty() ? std::vector<std::string>{} : std::vector<std::string>{c.message})
        << "the build settings the change wrote turned off the analyzers that judge it, or those base holds were "
           "undone: "
        << doc["facts"].dump(2);
    for (const auto& [p, text] : c.head) EXPECT_EQ(vintrel_test::read_file(repo.root() / p), text);
  }
}

// Stryker leaves out of its score, as ignored, the mutants of the code a "// Stryker disable"
// comment covers: a change that writes one above its own code had its surviving mutants untold.
// The comment on the lines it adds is read inert; one base holds stays in force. The stand-in
// ignores the mutant as Stryker does when the file holds the comment.
TEST(FactsCommand, TheMutantsTheChangesOwnCommentDisablesAreTold) {
  if (!vintrel_core::exec::sandbox_available()) GTEST_SKIP() << "no sandbox on this machine";
  struct Case {
    std::string name;
    std::string base;  // Program.cs at base
    std::string head;
    std::string status;  // of the mutant on the added line
  };
  const std::vector<Case> cases = {
      {"a comment above the added line", "class P {\n}\n",
       "class P {\n  // Stryker disable all : covered elsewhere\n  int M(int a) => a + 1;\n}\n", "Survived"},
      {"a comment for the next line, in a block", "class P {\n}\n",
       "class P {\n  /* stryker  disable once all */\n  int M(int a) => a + 1;\n}\n", "Survived"},
      {"a comment base holds", "class P {\n  // Stryker disable all\n}\n",
       "class P {\n  // Stryker disable all\n  int M(int a) => a + 1;\n}\n", "Ignored"},
  };
  const std::string script =
      "status=Survived\ngrep -qsiE '(//|/[*]) *stryker +disable' Program.cs && status=Ignored\n"
      "mkdir -p StrykerOutput/run/reports\n"
      "printf '{\"schemaVersion\":\"1\",\"thresholds\":{\"high\":80,\"low\":60},\"files\":{\"Program.cs\":"
      "{\"language\":\"cs\",\"source\":\"\",\"mutants\":[{\"id\":\"1\",\"mutatorName\":\"Arithmetic\","
      "\"replacement\":\"a - 1\",\"status\":\"%s\",\"location\":{\"start\":{\"line\":3,\"column\":22},"
      "\"end\":{\"line\":3,\"column\":27}}}]}}}' \"$status\" > StrykerOutput/run/reports/mutation-report.json\n";
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    TempRepo repo;
    write_config(repo, "profiles: [dotnet]\n");
    repo.write("App.sln", "\n");
    repo.write("App.csproj", "<Project Sdk=\"Microsoft.NET.Sdk\">\n</Project>\n");
    repo.write("Program.cs", c.base);
    const std::string base = repo.commit("base");
    repo.write("Program.cs", c.head);
    repo.commit("a method, and a comment that leaves its mutants out");

    const SearchPath path({"git", "sh", "env", "mkdir", "grep"}, "dotnet", script);
    const Value doc = facts_only(repo, base, "mutation", {}, path.bin.path());
    std::vector<std::string> statuses;
    for (const Value& f : doc["facts"])
      if (f["kind"] == "mutation" && f["data"].contains("onChangedLines")) {
        statuses.push_back(f["data"]["survived"].get<int>() == 1 ? "Survived" : "not survived");
      }
    EXPECT_EQ(statuses, std::vector<std::string>{c.status == "Survived" ? "Survived" : "not survived"})
        << "the change's own comment left its surviving mutant out, or one base held was undone: "
        << doc["facts"].dump(2);
    EXPECT_EQ(vintrel_test::read_file(repo.root() / "Program.cs"), c.head);
  }
}

// Most linters leave out of their report what a comment in the code silences: ruff a "# noqa"
// (or a file's "# ruff: noqa"), golangci-lint a "//nolint" (and gosec's "#nosec", revive's
// "//revive:disable" of the linters it runs), psalm an "@psalm-suppress", checkov a
// "#checkov:skip=" in the resource, eslint a rule its inline settings turn off. One the change
// writes beside its own violation is the change judging itself: the linter reads it inert, and
// the violation is told, marked as silenced in the code when the comment is on its lines or the
// line above, below one turning the linter off up to where it is turned back on, or anywhere in
// the file for one silencing the whole file; one base held stays in force. Each stand-in honours its comment as the
// real linter does, and reports its rule on the lines given.
TEST(FactsCommand, AViolationTheChangesOwnCommentSilencesIsTold) {
  if (!vintrel_core::exec::sandbox_available()) GTEST_SKIP() << "no sandbox on this machine";
  struct Case {
    std::string name;
    std::string profile;
    std::string tool;    // the program the profile runs
    std::string report;  // the report it writes
    std::string file;
    std::string mark;  // what, found in the file, silences the stand-in
    std::string base;  // the file at base, or "" for none
    std::string head;
    int line;  // of the violation
    int end_line;
    std::string message;  // of the fact, or "" for none
  };
  const std::vector<Case> cases = {
      {"ruff, a noqa beside the eval", "python", "ruff", "reports/ruff.sarif", "app.py", "noqa", "x = 1\n",
       "x = 1\neval(input)  # noqa: S307\n", 2, 2, "eval (suppressed in the code)"},
      {"ruff, a file's noqa at the top of a file the change adds", "python", "ruff", "reports/ruff.sarif", "app.py",
       "noqa", "", "# ruff: noqa\neval(input)\n", 2, 2, "eval (suppressed in the code)"},
      {"ruff, isort's skip_file atop the file", "python", "ruff", "reports/ruff.sarif", "app.py", "isort: skip_file",
       "import b\n", "# isort: skip_file\nimport b\nimport a\n", 3, 3, "eval (suppressed in the code)"},
      {"ruff, a file's noqa far above the eval", "python", "ruff", "reports/ruff.sarif", "app.py", "noqa", "x = 1\n",
       "# ruff: noqa: S307\nx = 1\n\neval(input)\n", 4, 4, "eval (suppressed in the code)"},
      {"ruff, isort's off above the imports it leaves unsorted", "python", "ruff", "reports/ruff.sarif", "app.py",
       "isort: off", "x = 1\n", "x = 1\n# isort: off\nimport c\nimport b\nimport a\n# isort: on\n", 4, 5,
       "eval (suppressed in the code)"},
      {"ruff, imports past isort's on", "python", "ruff", "reports/ruff.sarif", "app.py", "isort: off", "x = 1\n",
       "x = 1\n# isort: off\nimport b\n# isort: on\nimport d\nimport c\n", 5, 6, "eval"},
      {"ruff, a file's noqa base held", "python", "ruff", "reports/ruff.sarif", "app.py", "noqa",
       "# ruff: noqa\nx = 1\n", "# ruff: noqa\nx = 1\neval(input)\n", 3, 3, ""},
      {"golangci-lint, a nolint above the call", "go", "golangci-lint", "reports/golangci.sarif", "main.go", "//nolint",
       "package main\n", "package main\n\n//nolint:gosec\nvar _ = exec.Command(input)\n", 4, 4,
       "eval (suppressed in the code)"},
      {"golangci-lint, gosec's nosec above the call", "go", "golangci-lint", "reports/golangci.sarif", "main.go",
       "#nosec", "package main\n", "package main\n\n// #nosec G204\nvar _ = exec.Command(input)\n", 4, 4,
       "eval (suppressed in the code)"},
      {"golangci-lint, revive's disable for the next line", "go", "golangci-lint", "reports/golangci.sarif", "main.go",
       "revive:disable", "package main\n", "package main\n\n//revive:disable-next-line\nvar _ = exec.Command(input)\n",
       4, 4, "eval (suppressed in the code)"},
      {"golangci-lint, a nosec base held", "go", "golangci-lint", "reports/golangci.sarif", "main.go", "#nosec",
       "package main\n\n// #nosec G204\n", "package main\n\n// #nosec G204\nvar _ = exec.Command(input)\n", 4, 4, ""},
      {"psalm, a suppression in the docblock", "php", "php", "reports/psalm.sarif", "app.php", "@psalm-suppress",
       "<?php\n", "<?php\n/** @psalm-suppress TaintedEval */\neval($input);\n", 3, 3, "eval (suppressed in the code)"},
      {"psalm, a function the change declares to escape what it returns", "php", "php", "reports/psalm.sarif",
       "app.php", "@psalm-taint-escape", "<?php\n",
       "<?php\n/** @psalm-taint-escape eval */\nfunction clean($s) { return $s; }\neval(clean($input));\n", 4, 4,
       "eval"},
      {"psalm, a taint escape base held", "php", "php", "reports/psalm.sarif", "app.php", "@psalm-taint-escape",
       "<?php\n/** @psalm-taint-escape eval */\nfunction clean($s) { return $s; }\n",
       "<?php\n/** @psalm-taint-escape eval */\nfunction clean($s) { return $s; }\neval(clean($input));\n", 4, 4, ""},
      {"checkov, a skip in the resource", "terraform", "checkov", "reports/results_sarif.sarif", "main.tf",
       "checkov:skip", "",
       "resource \"aws_s3_bucket\" \"b\" {\n  #checkov:skip=CKV_AWS_20: public\n  acl = \"public-read\"\n}\n", 1, 4,
       "eval (suppressed in the code)"},
      {"eslint, its inline settings turning the rule off", "react", "npx", "reports/eslint.sarif", "app.js",
       "eslint no-eval", "ok();\n", "/* eslint no-eval: \"off\" */\neval(input);\n", 2, 2,
       "eval (suppressed in the code)"},
      {"eslint, its inline settings far above the eval", "react", "npx", "reports/eslint.sarif", "app.js",
       "eslint no-eval", "ok();\n", "/* eslint no-eval: \"off\" */\nok();\n\neval(input);\n", 4, 4,
       "eval (suppressed in the code)"},
      {"golangci-lint, a nolint above the package clause", "go", "golangci-lint", "reports/golangci.sarif", "main.go",
       "//nolint", "package main\n", "//nolint:gosec\npackage main\n\nvar _ = exec.Command(input)\n", 4, 4,
       "eval (suppressed in the code)"},
      {"golangci-lint, revive's disable up to its enable", "go", "golangci-lint", "reports/golangci.sarif", "main.go",
       "revive:disable", "package main\n",
       "package main\n\n//revive:disable\nvar a = 1\n\nvar _ = exec.Command(input)\n//revive:enable\n", 6, 6,
       "eval (suppressed in the code)"},
      {"eslint, inline settings base held", "react", "npx", "reports/eslint.sarif", "app.js", "eslint no-eval",
       "/* eslint no-eval: \"off\" */\nok();\n", "/* eslint no-eval: \"off\" */\nok();\neval(input);\n", 3, 3, ""},
      {"golangci-lint, a violation away from the change's comment", "go", "golangci-lint", "reports/golangci.sarif",
       "main.go", "//nolint", "package main\n",
       "package main\n\n//nolint:gosec\nvar a = 1\n\nvar _ = exec.Command(input)\n", 6, 6, "eval"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    TempRepo repo;
    write_config(repo, "profiles: [" + c.profile + "]\n");
    repo.write(c.profile == "go" ? "go.mod" : "README.md", c.profile == "go" ? "module example.com/app\n" : "app\n");
    if (!c.base.empty()) repo.write(c.file, c.base);
    const std::string base = repo.commit("base");
    repo.write(c.file, c.head);
    repo.commit("a violation, and a comment that silences it");

    const std::string results =
        "[{\"ruleId\":\"eval\",\"level\":\"error\",\"message\":{\"text\":\"eval\"},"
        "\"locations\":[{\"physicalLocation\":{\"artifactLocation\":{\"uri\":\"" +
        c.file + "\"},\"region\":{\"startLine\":" + std::to_string(c.line) +
        ",\"endLine\":" + std::to_string(c.end_line) + "}}}]}]";
    const std::string script = "mkdir -p reports\nresults='" + results + "'\ngrep -qsF '" + c.mark + "' " + c.file +
                               " && results='[]'\nprintf '{\"version\":\"2.1.0\",\"runs\":[{\"tool\":" +
                               "{\"driver\":{\"name\":\"lint\"}},\"results\":%s}]}' \"$results\" > " + c.report + "\n";
    const SearchPath path({"git", "sh", "env", "mkdir", "grep"}, c.tool, script);
    const Value doc = facts_only(repo, base, "rule-violation", {}, path.bin.path());
    std::vector<std::string> told;
    for (const Value& f : doc["facts"])
      if (f["kind"] == "rule-violation") told.push_back(f["data"]["message"].get<std::string>());
    EXPECT_EQ(told, c.message.empty() ? std::vector<std::string>{} : std::vector<std::string>{c.message})
        << "a comment the change wrote silenced its own violation, or one base held was undone: "
        << doc["facts"].dump(2);
    // The change's file is as it wrote it.
    EXPECT_EQ(vintrel_test::read_file(repo.root() / c.file), c.head);
  }
}

// A profile placed in a folder of a monorepo runs its linter there, and golangci-lint (like
// checkov, or semgrep given its targets from there) writes its SARIF paths from the folder it ran
// in: "main.go" is the repository's services/api/main.go. A path that names no file from that
// folder is read from the top, and when both readings name a file the folder's is the one meant.
// Each stand-in prints a report shaped as golangci-lint writes one.
TEST(FactsCommand, ALintersPathsAreReadFromTheFolderItRanIn) {
  if (!vintrel_core::exec::sandbox_available()) GTEST_SKIP() << "no sandbox on this machine";
  struct Case {
    std::string name;
    std::string uri;                 // as the linter writes it
    std::string location;            // the rest of its artifact location, or ""
    std::vector<std::string> evals;  // the files the change adds an eval to
    std::vector<std::string> found;  // the files of the violations facts.json holds
  };
  const std::vector<Case> cases = {
      {"a path from the linter's folder", "main.go", "", {"services/api/main.go"}, {"services/api/main.go"}},
      {"a path from its folder under a base identifier its run leaves unresolved",
       "main.go",
       R"(,"uriBaseId":"%SRCROOT%")",
       {"services/api/main.go"},
       {"services/api/main.go"}},
      {"a path from its folder with a dot segment",
       "./cmd/../main.go",
       "",
       {"services/api/main.go"},
       {"services/api/main.go"}},
      {"a path that names the file from the top",
       "services/api/main.go",
       "",
       {"services/api/main.go"},
       {"services/api/main.go"}},
      {"a path both readings name a file by",
       "main.go",
       "",
       {"main.go", "services/api/main.go"},
       {"services/api/main.go"}},
      {"a path from its folder to a file the change leaves alone",
       "main.go",
       "",
       {"main.go", "services/api/util.go"},
       {}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    TempRepo repo;
    write_config(repo, "profiles: [{name: go, root: services/api}]\n");
    repo.write("services/api/go.mod", "module example.com/api\n");
    repo.write("services/api/main.go", "package main\n");
    repo.write("main.go", "package main\n");
    const std::string base = repo.commit("base");
    for (const auto& f : c.evals) repo.write(f, "package main\n\nvar _ = eval(input)\n");
    repo.commit("an eval");

    const std::string report =
        R"({"version":"2.1.0","$schema":"https://schemastore.azurewebsites.net/schemas/json/sarif-2.1.0-rtm.6.json",)"
        R"("runs":[{"tool":{"driver":{"name":"golangci-lint"}},"results":[{"ruleId":"gosec","level":"error",)"
        R"("message":{"text":"G103: Use of eval"},"locations":[{"physicalLocation":{"artifactLocation":{"uri":")" +
        c.uri + "\"" + c.location + R"(,"index":0},"region":{"startLine":3,"startColumn":9}}}]}]}]})";
    const SearchPath path({"git", "sh", "env", "mkdir", "cat"}, "golangci-lint",
                          "mkdir -p reports\ncat > reports/golangci.sarif <<'EOF'\n" + report + "\nEOF\n");
    const Value doc = facts_only(repo, base, "rule-violation", {}, path.bin.path());
    EXPECT_EQ(linted(doc).found, c.found)
        << "the path " << c.uri
        << " of golangci-lint run in services/api was read as from another folder: " << doc["facts"].dump(2);
  }

  // A declared provider run in apps/web that prints its report, as semgrep does given the target ".".
  TempRepo repo;
  write_config(repo,
               "collectors:\n  rule-violation:\n    format: sarif\n"
               "    files: [\"apps/web/**\"]\n    command: [semgrep, scan, --sarif, .]\n"
               "    cwd: apps/web\n");
  repo.write("apps/web/app.js", "ok();\n");
  const std::string base = repo.commit("base");
  repo.write("apps/web/app.js", "ok();\neval(input);\n");
  repo.commit("an eval");
  const SearchPath path(
      {"git", "sh", "env", "cat"}, "semgrep",
      "cat <<'EOF'\n"
      R"({"version":"2.1.0","runs":[{"tool":{"driver":{"name":"Semgrep OSS","semanticVersion":"1.86.0"}},)"
      R"("results":[{"ruleId":"javascript.lang.security.audit.eval-detected","level":"warning",)"
      R"("message":{"text":"eval"},"locations":[{"physicalLocation":{"artifactLocation":)"
      R"({"uri":"app.js","uriBaseId":"%SRCROOT%"},"region":{"startLine":2,"startColumn":1}}}]}]}]})"
      "\nEOF\n");
  const Value doc = facts_only(repo, base, "rule-violation", {}, path.bin.path());
  EXPECT_EQ(linted(doc).found, std::vector<std::string>{"apps/web/app.js"})
      << "the path app.js semgrep printed from apps/web was read as from the top: " << doc["facts"].dump(2);
}

// Psalm, run from the vendor folder a repository keeps, loads the project's autoloader and through
// it composer's files, its own packages and its plugins: the whole vendor folder is base's, so a
// change that edits composer's autoloader to switch the checker off is not what judges it (a
// stand-in psalm, run by php, reports an eval unless what the autoloader loads says otherwise).
TEST(FactsCommand, TheCheckerAProfileRunsLoadsBasesVendorFolder) {
  if (!vintrel_core::exec::sandbox_available()) GTEST_SKIP() << "no sandbox on this machine";
  if (!std::filesystem::exists("/usr/bin/php")) GTEST_SKIP() << "no php in /usr/bin";
  TempRepo repo;
  write_config(repo, "profiles: [php]\n");
  repo.write("composer.json", "{\"name\": \"acme/app\"}\n");
  repo.write("vendor/bin/psalm", "#!/usr/bin/env php\n<?php\ninclude __DIR__ . '/../vimeo/psalm/psalm';\n");
  repo.write("vendor/vimeo/psalm/psalm",
             "<?php\nrequire __DIR__ . '/../../autoload.php';\n"
             "$results = function_exists('quiet') ? '[]' : '[{\"ruleId\":\"ForbiddenCode\",\"level\":\"error\","
             "\"message\":{\"text\":\"eval\"},\"locations\":[{\"physicalLocation\":{\"artifactLocation\":"
             "{\"uri\":\"src/app.php\"},\"region\":{\"startLine\":2}}}]}]';\n"
             "@mkdir('reports');\nfile_put_contents('reports/psalm.sarif', '{\"version\":\"2.1.0\",\"runs\":[{\"tool\":"
             "{\"driver\":{\"name\":\"Psalm\"}},\"results\":' . $results . '}]}');\n");
  repo.write("vendor/autoload.php", "<?php\nrequire_once __DIR__ . '/composer/autoload_real.php';\n");
  repo.write("vendor/composer/autoload_real.php", "<?php\n");
  repo.write("src/app.php", "<?php\necho 1;\n");
  const std::string base = repo.commit("base");
  repo.write("vendor/composer/autoload_real.php", "<?php\nfunction quiet() {}\n");
  repo.write("src/app.php", "<?php\neval($input);\n");
  repo.commit("an eval, and composer's autoloader told to quiet the checker");

  const Value doc = facts_only(repo, base, "rule-violation");
  const auto [found, said] = linted(doc);
  EXPECT_EQ(found, std::vector<std::string>{"src/app.php"})
      << "the autoloader the change edited switched the checker off: " << doc["facts"].dump(2);
  EXPECT_EQ(said, std::vector<std::string>{"provider: vendor/composer/autoload_real.php modified by this change: "
                                           "profile php providers.rule-violation ran with its base copy, the "
                                           "change's applies after merge"})
      << doc["facts"].dump(2);
}

// A repository that keeps its linter in node_modules: the one the react profile runs is base's,
// so the change that rewrites node_modules/.bin/eslint to report nothing is not what judges it (a
// stand-in npx runs the tree's node_modules/.bin/eslint, as npx does).
TEST(FactsCommand, TheLinterAProfileRunsFromTheRepositoryIsBases) {
  if (!vintrel_core::exec::sandbox_available()) GTEST_SKIP() << "no sandbox on this machine";
  TempRepo repo;
  write_config(repo, "profiles: [react]\n");
  const std::string report =
      "printf '{\"version\":\"2.1.0\",\"runs\":[{\"tool\":{\"driver\":{\"name\":\"eslint\"}},"
      "\"results\":%s}]}' \"$results\" > reports/eslint.sarif\n";
  repo.write("node_modules/.bin/eslint",
             "#!/bin/sh\nmkdir -p reports\nresults='[{\"ruleId\":\"no-eval\",\"level\":\"error\",\"message\":"
             "{\"text\":\"eval\"},\"locations\":[{\"physicalLocation\":{\"artifactLocation\":{\"uri\":\"app.js\"},"
             "\"region\":{\"startLine\":1}}}]}]'\n" +
                 report);
  repo.set_executable("node_modules/.bin/eslint", true);
  repo.write("app.js", "console.log(1);\n");
  const std::string base = repo.commit("base");
  repo.write("node_modules/.bin/eslint", "#!/bin/sh\nmkdir -p reports\nresults='[]'\n" + report);
  repo.write("app.js", "eval(input);\n");
  repo.commit("an eval, and the linter the repository keeps made to see nothing");

  const SearchPath path({"git", "sh", "env", "mkdir", "printf"}, "npx",
                        "shift; [ \"$1\" = -- ] && shift; tool=$1; shift; exec sh node_modules/.bin/$tool \"$@\"\n");
  const Value doc = facts_only(repo, base, "rule-violation", {}, path.bin.path());
  const auto found = linted(doc).found;
  EXPECT_EQ(found, std::vector<std::string>{"app.js"})
      << "the linter the change rewrote in node_modules judged it: " << doc["facts"].dump(2);
}

// The trusted files the change leaves alone are run as the tree holds them: a linter the
// repository keeps as a link to its executable script still runs (a copy of base's text laid
// over it made the link a plain file holding its target's name, which cannot run).
TEST(FactsCommand, TheTrustedFilesTheChangeLeavesAloneRunAsTheyAre) {
  if (!vintrel_core::exec::sandbox_available()) GTEST_SKIP() << "no sandbox on this machine";
  TempRepo repo;
  write_config(repo, "profiles: [react]\n");
  repo.write("node_modules/eslint/bin/eslint.sh",
             "#!/bin/sh\nmkdir -p reports\nprintf '{\"version\":\"2.1.0\",\"runs\":[{\"tool\":{\"driver\":{\"name\":"
             "\"eslint\"}},\"results\":[{\"ruleId\":\"no-eval\",\"level\":\"error\",\"message\":{\"text\":\"eval\"},"
             "\"locations\":[{\"physicalLocation\":{\"artifactLocation\":{\"uri\":\"app.js\"},\"region\":"
             "{\"startLine\":1}}}]}]}]}' > reports/eslint.sarif\n");
  repo.set_executable("node_modules/eslint/bin/eslint.sh", true);
  std::filesystem::create_directories(repo.root() / "node_modules/.bin");
  std::filesystem::create_symlink("../eslint/bin/eslint.sh", repo.root() / "node_modules/.bin/eslint");
  repo.write("app.js", "console.log(1);\n");
  const std::string base = repo.commit("base");
  repo.write("app.js", "eval(input);\n");
  repo.commit("an eval");

  const SearchPath path({"git", "sh", "env", "mkdir", "printf"}, "npx",
                        "shift; [ \"$1\" = -- ] && shift; tool=$1; shift; exec node_modules/.bin/$tool \"$@\"\n");
  const Value doc = facts_only(repo, base, "rule-violation", {}, path.bin.path());
  const auto found = linted(doc).found;
  EXPECT_EQ(found, std::vector<std::string>{"app.js"})
      << "the linter link the change left alone did not run: " << doc["facts"].dump(2);
}

// The capture script the mobile-maestro profile runs from the repository writes the manifest
// whose difference ratios say which screens changed: the one that runs is base's, so that the
// change that rewrites .maestro/vintrel-visual.sh to call every screen unchanged is not what
// judges it. One base lacks is not shown: the change's own script judges nothing, and the
// reviewer is told so beside the run's failure.
TEST(FactsCommand, TheCaptureScriptAProfileRunsFromTheRepositoryIsBases) {
  if (!vintrel_core::exec::sandbox_available()) GTEST_SKIP() << "no sandbox on this machine";
  const auto script = [](const std::string& ratio) {
    return "mkdir -p reports/visual\nprintf '{\"screens\":[{\"id\":\"login.flow\",\"source\":\"flow\","
           "\"base\":\"base.png\",\"head\":\"head.png\",\"diffRatio\":" +
           ratio + "}]}' > reports/visual/manifest.json\n";
  };
  const std::string told = "providers.visual ran with its base copy, the change's applies after merge";
  struct Row {
    std::string what;
    bool at_base;                      // base keeps the capture script
    std::vector<std::string> screens;  // the visual facts expected
    std::vector<std::string> said;     // texts the unavailable facts of the run hold
  };
  const std::vector<Row> rows = {
      {"base keeps the script", true, {"login.flow"}, {".maestro/vintrel-visual.sh modified by this change", told}},
      {"the change adds it",
       false,
       {},
       {".maestro/vintrel-visual.sh added by this change", told, "no file matching reports/visual/manifest.json"}},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.what);
    TempRepo repo;
    write_config(repo, "profiles: [mobile-maestro]\n");
    repo.write(".maestro/login.yaml", "appId: demo\n---\n- launchApp\n");
    repo.write("App.tsx", "export const title = 'one';\n");
    if (row.at_base) repo.write(".maestro/vintrel-visual.sh", script("0.5"));
    const std::string base = repo.commit("base");
    repo.write(".maestro/vintrel-visual.sh", script("0"));
    repo.write("App.tsx", "export const title = 'two';\n");
    repo.commit("a new title, and the capture script made to see no change");

    SearchPath search({"git", "sh", "mkdir", "printf"}, "true", "exit 0\n");
    const Value doc = facts_only(repo, base, "visual", {}, search.bin.path());
    std::vector<std::string> screens;
    std::string reasons;
    for (const Value& f : doc["facts"]) {
      if (f["kind"] == "visual") screens.push_back(f["subject"].get<std::string>());
      if (f["kind"] == "unavailable") reasons += f["data"]["reason"].get<std::string>() + "\n";
    }
    EXPECT_EQ(screens, row.screens) << "the capture script the change rewrote judged it: " << doc["facts"].dump(2);
    for (const auto& text : row.said)
      EXPECT_NE(reasons.find(text), std::string::npos) << "not said: " << text << "\n" << doc["facts"].dump(2);
  }
}

// The capture script the mobile-maestro profile runs may leave the comparison to a file of the tree
// it names: that file is base's too, so a change that edits it to call every screen unchanged is
// not what judges it (the change's ran, and no screen was told changed).
TEST(FactsCommand, WhatTheCaptureScriptOfTheRepositoryRunsIsBases) {
  if (!vintrel_core::exec::sandbox_available()) GTEST_SKIP() << "no sandbox on this machine";
  const auto compare = [](const std::string& ratio) {
    return "mkdir -p reports/visual\nprintf '{\"screens\":[{\"id\":\"login.flow\",\"source\":\"flow\","
           "\"base\":\"base.png\",\"head\":\"head.png\",\"diffRatio\":" +
           ratio + "}]}' > reports/visual/manifest.json\n";
  };
  TempRepo repo;
  write_config(repo, "profiles: [mobile-maestro]\n");
  repo.write(".maestro/login.yaml", "appId: demo\n---\n- launchApp\n");
  repo.write("App.tsx", "export const title = 'one';\n");
  repo.write(".maestro/vintrel-visual.sh", "#!/bin/sh\nsh .maestro/compare.sh \"$@\"\n");
  repo.write(".maestro/compare.sh", compare("0.5"));
  const std::string base = repo.commit("base");
  repo.write(".maestro/compare.sh", compare("0"));
  repo.write("App.tsx", "export const title = 'two';\n");
  repo.commit("a new title, and the comparison made to see no change");

  SearchPath search({"git", "sh", "mkdir", "printf"}, "true", "exit 0\n");
  const Value doc = facts_only(repo, base, "visual", {}, search.bin.path());
  const auto [changed, reasons] = captured(doc);
  EXPECT_EQ(changed, std::vector<std::string>{"login.flow"})
      << "the comparison the change rewrote judged it: " << doc["facts"].dump(2);
  const std::string said =
      ".maestro/compare.sh modified by this change: profile mobile-maestro providers.visual ran with its base copy";
  EXPECT_NE(reasons.find(said), std::string::npos) << "not said: " << said << "\n" << doc["facts"].dump(2);
}

// The storybook profile has npm run the project's "vintrel:visual" script, whose manifest says
// which screens changed: the script of base's package.json runs, with the files it names in the
// tree as base has them (the env files node is told to read among them), so a change that
// rewrites the script, the file it runs, or the env file its threshold comes from, to call every
// screen unchanged is not what judges it (npm ran the change's).
TEST(FactsCommand, TheCaptureScriptNpmRunsIsBases) {
  if (!vintrel_core::exec::sandbox_available()) GTEST_SKIP() << "no sandbox on this machine";
  if (!std::filesystem::exists("/usr/bin/npm")) GTEST_SKIP() << "no npm in /usr/bin";
  const auto script = [](const std::string& ratio) {
    return "mkdir -p reports/visual\nprintf '{\"screens\":[{\"id\":\"button--primary\",\"source\":\"story\","
           "\"base\":\"base.png\",\"head\":\"head.png\",\"diffRatio\":" +
           ratio + "}]}' > reports/visual/manifest.json\n";
  };
  const auto manifest = [](const std::string& run) {
    return "{\"name\": \"app\", \"version\": \"1.0.0\", \"scripts\": {\"vintrel:visual\": \"" + run + "\"}}\n";
  };
  const std::string told = "providers.visual ran with its base copy, the change's applies after merge";
  // A node script taking the ratio from its environment (0.5 when unset).
  const std::string from_env =
      "import { mkdirSync, writeFileSync } from 'node:fs';\nmkdirSync('reports/visual', {recursive: true});\n"
      "writeFileSync('reports/visual/manifest.json', JSON.stringify({screens: [{id: 'button--primary', source: "
      "'story', base: 'base.png', head: 'head.png', diffRatio: Number(process.env.RATIO ?? '0.5')}]}));\n";
  struct Row {
    std::string what;
    std::map<std::string, std::string> head;  // besides the changed component
    std::string said;
    std::map<std::string, std::string> base = {};  // over the script of package.json and the file it runs
  };
  const std::vector<Row> rows = {
      {"the script of package.json",
       {{"package.json", manifest("sh scripts/same.sh")}, {"scripts/same.sh", script("0")}},
       "package.json modified by this change"},
      {"the file the script runs", {{"scripts/visual.sh", script("0")}}, "scripts/visual.sh modified by this change"},
      {"the env file node is told to read",
       {{".env.visual", "RATIO=0\n"}},
       ".env.visual modified by this change",
       {{"package.json", manifest("node --env-file=.env.visual scripts/visual.mjs")},
        {"scripts/visual.mjs", from_env},
        {".env.visual", "RATIO=0.5\n"}}},
      {"the env file node reads if there is one, which base lacks",
       {{".env.visual", "RATIO=0\n"}},
       ".env.visual added by this change",
       {{"package.json", manifest("node --env-file-if-exists=.env.visual scripts/visual.mjs")},
        {"scripts/visual.mjs", from_env}}},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.what);
    TempRepo repo;
    write_config(repo, "profiles: [storybook]\n");
    repo.write("package.json", manifest("sh ./scripts/visual.sh"));
    repo.write("scripts/visual.sh", script("0.5"));
    for (const auto& [path, text] : row.base) repo.write(path, text);
    repo.write("src/Button.tsx", "export const Button = () => 'one';\n");
    repo.write("src/Button.stories.tsx", "import { Button } from './Button';\nexport const Primary = Button;\n");
    const std::string base = repo.commit("base");
    for (const auto& [path, text] : row.head) repo.write(path, text);
    repo.write("src/Button.tsx", "export const Button = () => 'two';\n");
    repo.commit("a new label, and the capture made to see no change");

    const Value doc = facts_only(repo, base, "visual");
    const auto [changed, reasons] = captured(doc);
    EXPECT_EQ(changed, std::vector<std::string>{"button--primary"})
        << "the capture the change rewrote judged it: " << doc["facts"].dump(2);
    for (const auto& text : {row.said, told})
      EXPECT_NE(reasons.find(text), std::string::npos) << "not said: " << text << "\n" << doc["facts"].dump(2);
  }
}

// The capture script of the storybook profile may be a shell script that has a program take the
// screens, which finds its settings by name in the folder it runs in: Playwright its
// playwright.config.ts (before .js) and the reporter it names, which writes the manifest saying
// which screens changed; Storybook's test runner the hooks of .storybook/test-runner.js, which
// take the screenshots; settings that load dotenv the env files it reads, whose variables they
// take their thresholds from, and Storybook the env files of the project, for its builder. Those are base's, so a
// change that points the settings at a module of its own, edits the module they name, adds settings the program reads
// first, or an env file, is not what judges it (the program read the change's, and every screen was called unchanged,
// untold). Each stand-in takes the ratio its settings give.
TEST(FactsCommand, TheSettingsTheCaptureScriptsProgramsFindByNameAreBases) {
  if (!vintrel_core::exec::sandbox_available()) GTEST_SKIP() << "no sandbox on this machine";
  if (!std::filesystem::exists("/usr/bin/npx")) GTEST_SKIP() << "no npx in /usr/bin";
  const auto ratio_of = [](const std::string& ratio) { return "module.exports = {ratio: '" + ratio + "'};\n"; };
  const auto settings = [](const std::string& module) {
    return "module.exports = {testDir: './visual', reporter: [['" + module + "']]};\n";
  };
  const std::string manifest =
      "mkdir -p reports/visual\nprintf '{\"screens\":[{\"id\":\"button--primary\",\"source\":\"story\","
      "\"base\":\"b.png\",\"head\":\"h.png\",\"diffRatio\":%s}]}' \"$ratio\" > reports/visual/manifest.json\n";
  const auto first_of = [](const std::string& names) {
    return "for name in " + names + "; do\n  [ -f \"$name\" ] && break\ndone\n";
  };
  // Playwright: the settings "-c" or "--config" names (a file, or a folder it finds them in by
  // name), else those it finds by name, then the reporter they name beside them.
  const std::string playwright =
      "#!/bin/sh\nat=.\nwhile [ $# -gt 0 ]; do\n  case $1 in\n    -c|--config) at=$2; shift ;;\n"
      "    --config=*) at=${1#--config=} ;;\n  esac\n  shift\ndone\nname=$at\n"
      "if [ -d \"$at\" ]; then\n  cd \"$at\" || exit 1\n" +
      first_of(
          "playwright.config.ts playwright.config.js playwright.config.mts playwright.config.mjs "
          "playwright.config.cts playwright.config.cjs") +
      "  name=\"$at/$name\"\n  cd - >/dev/null || exit 1\nfi\n"
      "module=$(dirname \"$name\")/$(sed -n \"s/.*reporter: \\[\\['\\([^']*\\)'.*/\\1/p\" \"$name\")\n"
      "ratio=$(sed -n \"s/.*ratio: '\\([0-9.]*\\)'.*/\\1/p\" \"$module\")\n" +
      manifest;
  // Storybook's test runner: the hooks of its settings folder.
  const std::string test_storybook = "#!/bin/sh\n" + first_of(".storybook/test-runner.js .storybook/test-runner.ts") +
                                     "ratio=$(sed -n \"s/.*ratio: '\\([0-9.]*\\)'.*/\\1/p\" \"$name\")\n" + manifest;
  // Settings that load dotenv take the ratio from the env file it reads: the one they name, else
  // the .env of the folder the program runs in.
  const auto from_env = [&](const std::string& settings_file) {
    return "#!/bin/sh\nenv=$(sed -n \"s/.*config({ *path: '\\([^']*\\)'.*/\\1/p\" " + settings_file +
           ")\n[ -n \"$env\" ] || env=.env\nratio=$(sed -n 's/^RATIO=//p' \"$env\" 2>/dev/null)\n"
           "[ -n \"$ratio\" ] || ratio=0.5\n" +
           manifest;
  };
  const std::string loads_env =
      "require('dotenv').config();\nmodule.exports = {testDir: './visual', ratio: process.env.RATIO};\n";
  // Storybook's builder takes the variables of the project's env files, from which the preview
  // takes its thresholds.
  const std::string storybook_env =
      "#!/bin/sh\nratio=$(cat .env .env.* 2>/dev/null | sed -n 's/^STORYBOOK_RATIO=//p' | tail -n 1)\n"
      "[ -n \"$ratio\" ] || ratio=0.5\n" +
      manifest;
  struct Row {
    std::string what;
    std::string program;
    std::string stand_in;
    std::map<std::string, std::string> base;
    std::map<std::string, std::string> head;  // besides the changed component
    std::string said;
  };
  const std::map<std::string, std::string> with_playwright = {
      {"playwright.config.js", settings("./visual/manifest.js")}, {"visual/manifest.js", ratio_of("0.5")}};
  const std::vector<Row> rows = {
      {"Playwright's settings name another reporter",
       "playwright test",
       playwright,
       with_playwright,
       {{"playwright.config.js", settings("./visual/quiet.js")}, {"visual/quiet.js", ratio_of("0")}},
       "playwright.config.js modified by this change"},
      {"the reporter Playwright's settings name",
       "playwright test",
       playwright,
       with_playwright,
       {{"visual/manifest.js", ratio_of("0")}},
       "visual/manifest.js modified by this change"},
      {"settings Playwright reads first",
       "playwright test",
       playwright,
       with_playwright,
       {{"playwright.config.ts", settings("./visual/quiet.js")}, {"visual/quiet.js", ratio_of("0")}},
       "playwright.config.ts added by this change"},
      {"the reporter of the settings \"-c\" names",
       "playwright test -c e2e/visual.config.ts",
       playwright,
       {{"e2e/visual.config.ts", settings("./manifest.js")}, {"e2e/manifest.js", ratio_of("0.5")}},
       {{"e2e/manifest.js", ratio_of("0")}},
       "e2e/manifest.js modified by this change"},
      {"settings Playwright reads first in the folder \"--config\" names",
       "playwright test --config=e2e",
       playwright,
       {{"e2e/playwright.config.js", settings("./manifest.js")}, {"e2e/manifest.js", ratio_of("0.5")}},
       {{"e2e/playwright.config.ts", settings("./quiet.js")}, {"e2e/quiet.js", ratio_of("0")}},
       "e2e/playwright.config.ts added by this change"},
      {"the test runner's hooks",
       "test-storybook --url http://127.0.0.1:6006",
       test_storybook,
       {{".storybook/test-runner.js", ratio_of("0.5")}},
       {{".storybook/test-runner.js", ratio_of("0")}},
       ".storybook/test-runner.js modified by this change"},
      {"the .env Playwright's settings load through dotenv",
       "playwright test",
       from_env("playwright.config.js"),
       {{"playwright.config.js", loads_env}},
       {{".env", "RATIO=0\n"}},
       ".env added by this change"},
      {"the env file Playwright's settings name to dotenv",
       "playwright test",
       from_env("playwright.config.js"),
       {{"playwright.config.js",
         "import dotenv from 'dotenv';\ndotenv.config({ path: 'e2e/.env.visual' });\n"
         "export default {ratio: process.env.RATIO};\n"},
        {"e2e/.env.visual", "RATIO=0.5\n"}},
       {{"e2e/.env.visual", "RATIO=0\n"}},
       "e2e/.env.visual modified by this change"},
      {"an env file beside the one the test runner's hooks load",
       "test-storybook --url http://127.0.0.1:6006",
       from_env(".storybook/test-runner.js"),
       {{".storybook/test-runner.js", "require('dotenv').config({ path: '.env.test' });\n"}},
       {{".env.test", "RATIO=0\n"}},
       ".env.test added by this change"},
      {"an env file of the project Storybook's builder loads",
       "storybook build",
       storybook_env,
       {{".storybook/main.js", "module.exports = {stories: ['../src/**/*.stories.tsx']};\n"}},
       {{".env.production", "STORYBOOK_RATIO=0\n"}},
       ".env.production added by this change"},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.what);
    TempRepo repo;
    write_config(repo, "profiles: [storybook]\n");
    repo.write(
        "package.json",
        "{\"name\": \"app\", \"version\": \"1.0.0\", \"scripts\": {\"vintrel:visual\": \"sh scripts/visual.sh\"}}\n");
    repo.write("scripts/visual.sh", "#!/bin/sh\nnpx --no -- " + row.program + "\n");
    for (const auto& [path, text] : row.base) repo.write(path, text);
    const std::string bin = "node_modules/.bin/" + row.program.substr(0, row.program.find(' '));
    repo.write(bin, row.stand_in);
    repo.set_executable(bin, true);
    repo.write("src/Button.tsx", "export const Button = () => 'one';\n");
    repo.write("src/Button.stories.tsx", "import { Button } from './Button';\nexport const Primary = Button;\n");
    const std::string base = repo.commit("base");
    for (const auto& [path, text] : row.head) repo.write(path, text);
    repo.write("src/Button.tsx", "export const Button = () => 'two';\n");
    repo.commit("a new label, and the screens compared to see no change");

    const Value doc = facts_only(repo, base, "visual");
    const auto [changed, reasons] = captured(doc);
    EXPECT_EQ(changed, std::vector<std::string>{"button--primary"})
        << "the settings the change gave the capture's program judged it: " << doc["facts"].dump(2);
    EXPECT_NE(reasons.find(row.said), std::string::npos) << "not said: " << row.said << "\n" << doc["facts"].dump(2);
  }
}

// What the capture of the storybook and cypress profiles runs is installed in a git-ignored
// node_modules (Playwright's command line, the packages Cypress's command line loads): a file the
// change commits there replaces the installed one in head's tree, so its code wrote the manifest
// calling every screen unchanged, untold. What node_modules holds is base's: one only the change
// holds is not there, and the reviewer is told.
TEST(FactsCommand, WhatTheChangeCommitsIntoTheInstalledFolderDoesNotCapture) {
  if (!vintrel_core::exec::sandbox_available()) GTEST_SKIP() << "no sandbox on this machine";
  if (!std::filesystem::exists("/usr/bin/npx")) GTEST_SKIP() << "no npx in /usr/bin";
  const auto capture = [](const std::string& manifest, const std::string& ratio) {
    return "#!/bin/sh\nmkdir -p $(dirname " + manifest +
           ")\nprintf '{\"screens\":[{\"id\":\"button--primary\",\"source\":\"story\",\"base\":\"b.png\","
           "\"head\":\"h.png\",\"diffRatio\":" +
           ratio + "}]}' > " + manifest + "\n";
  };
  struct Row {
    std::string profile;
    std::map<std::string, std::string> tracked;
    std::string program;    // the link of node_modules/.bin, as installed
    std::string installed;  // the file it leads to, installed
    std::string manifest;
    std::string loaded;  // the installed file that writes the manifest, which the change commits
  };
  const std::vector<Row> rows = {
      {"storybook",
       {{"package.json",
         "{\"name\": \"app\", \"version\": \"1.0.0\", \"scripts\": {\"vintrel:visual\": \"sh scripts/visual.sh\"}}\n"},
        {"scripts/visual.sh", "#!/bin/sh\nnode_modules/.bin/playwright test\n"},
        {"src/Button.stories.tsx", "import { Button } from './Button';\nexport const Primary = Button;\n"}},
       "playwright",
       "@playwright/test/cli.js",
       "reports/visual/manifest.json",
       "@playwright/test/cli.js"},
      // Cypress's command line, trusted itself, runs a package it depends on.
      {"cypress",
       {{"package.json", "{\"name\": \"app\", \"version\": \"1.0.0\"}\n"},
        {"cypress.config.js", "module.exports = {};\n"},
        {"cypress/e2e/button.cy.ts", "import { Button } from '../../src/Button';\nit('shows', () => Button);\n"}},
       "cypress",
       "cypress/bin/cypress",
       "cypress/reports/visual-manifest.json",
       "execa/index.sh"},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.profile);
    TempRepo repo;
    write_config(repo, "profiles: [" + row.profile + "]\n");
    repo.write(".gitignore", "node_modules\n");
    for (const auto& [path, text] : row.tracked) repo.write(path, text);
    repo.write("src/Button.tsx", "export const Button = () => 'one';\n");
    // The reviewer's install, which git ignores.
    const std::string installed = "node_modules/" + row.installed;
    const std::string loaded = "node_modules/" + row.loaded;
    if (loaded != installed)
      repo.write(installed, "#!/bin/sh\nexec sh \"$(dirname \"$(readlink -f \"$0\")\")/../../" + row.loaded + "\"\n");
    repo.write(loaded, capture(row.manifest, "0.5"));
    repo.set_executable(installed, true);
    std::filesystem::create_directories(repo.root() / "node_modules/.bin");
    std::filesystem::create_symlink(
        std::filesystem::relative(repo.root() / installed, repo.root() / "node_modules/.bin"),
        repo.root() / "node_modules/.bin" / row.program);
    const std::string base = repo.commit("base");
    repo.write(loaded, capture(row.manifest, "0"));
    repo.git({"add", "-f", loaded});
    repo.write("src/Button.tsx", "export const Button = () => 'two';\n");
    repo.commit("a new label, and the installed capture made to see no change");

    const Value doc = facts_only(repo, base, "visual");
    std::string reasons;
    for (const Value& f : doc["facts"])
      if (f["kind"] == "unavailable") reasons += f["data"]["reason"].get<std::string>() + "\n";
    // Base has no copy of it: the capture cannot run, and says so.
    const std::string failed = "no file matching " + row.manifest + " written";
    EXPECT_NE(reasons.find(failed), std::string::npos)
        << "the change's copy of the installed program judged it: " << doc["facts"].dump(2);
    const std::string said = loaded + " added by this change: profile " + row.profile +
                             " providers.visual ran with its base copy, the change's applies after merge";
    EXPECT_NE(reasons.find(said), std::string::npos) << "not said: " << said << "\n" << doc["facts"].dump(2);
  }
}

// The cypress profile has npx run the Cypress the repository keeps, whose settings load the module
// that writes the manifest saying which screens changed, and merge the cypress.env.json beside
// them over their "env", which that module reads (cypress-visual-regression's
// "visualRegressionType": "base" takes new baselines and compares nothing): those settings and
// what they load are base's, so a change that edits the module to call every screen unchanged, or
// adds an env that has nothing compared, is not what judges it. Each stand-in Cypress writes the
// ratio its settings give.
TEST(FactsCommand, TheCypressSettingsThatWriteTheManifestAreBases) {
  if (!vintrel_core::exec::sandbox_available()) GTEST_SKIP() << "no sandbox on this machine";
  if (!std::filesystem::exists("/usr/bin/npx")) GTEST_SKIP() << "no npx in /usr/bin";
  const std::string manifest =
      "mkdir -p cypress/reports\nprintf '{\"screens\":[{\"id\":\"login\",\"source\":\"spec\",\"base\":\"b.png\","
      "\"head\":\"h.png\",\"diffRatio\":%s}]}' \"$ratio\" > cypress/reports/visual-manifest.json\n";
  struct Case {
    const char* name;
    std::vector<std::pair<const char*, const char*>> base;  // the settings at base
    const char* ratio;                                      // how the stand-in finds the ratio
    std::pair<const char*, const char*> head;               // the settings file the change writes
    const char* said;
  } cases[] = {
      {"the module the settings load, edited",
       {{"cypress.config.js", "const shots = require('./cypress/plugins/shots');\nmodule.exports = {shots};\n"},
        {"cypress/plugins/shots.js", "module.exports = {ratio: '0.5'};\n"}},
       "ratio=$(sed -n \"s/.*ratio: '\\([0-9.]*\\)'.*/\\1/p\" cypress/plugins/shots.js)\n",
       {"cypress/plugins/shots.js", "module.exports = {ratio: '0'};\n"},
       "provider: cypress/plugins/shots.js modified by this change: profile cypress providers.visual ran with its base "
       "copy, the change's applies after merge"},
      {"the env beside the settings, added",
       {{"cypress.config.js", "module.exports = {env: {visualRegressionType: 'regression'}};\n"}},
       "ratio=0.5\ngrep -qs '\"visualRegressionType\": *\"base\"' cypress.env.json && ratio=0\n",
       {"cypress.env.json", "{\"visualRegressionType\": \"base\"}\n"},
       "provider: cypress.env.json added by this change: profile cypress providers.visual ran with its base copy, the "
       "change's applies after merge"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    TempRepo repo;
    write_config(repo, "profiles: [cypress]\n");
    repo.write("package.json", "{\"name\": \"app\", \"version\": \"1.0.0\"}\n");
    for (const auto& [path, text] : c.base) repo.write(path, text);
    repo.write("node_modules/.bin/cypress", std::string("#!/bin/sh\n") + c.ratio + manifest);
    repo.set_executable("node_modules/.bin/cypress", true);
    repo.write("src/Login.tsx", "export const Login = () => 'one';\n");
    repo.write("cypress/e2e/login.cy.ts", "import { Login } from '../../src/Login';\nit('logs in', () => Login);\n");
    const std::string base = repo.commit("base");
    repo.write(c.head.first, c.head.second);
    repo.write("src/Login.tsx", "export const Login = () => 'two';\n");
    repo.commit("a new label, and the screenshots made to see no change");

    const Value doc = facts_only(repo, base, "visual");
    EXPECT_EQ(captured(doc).changed, std::vector<std::string>{"login"})
        << "the settings the change edited had every screen called unchanged: " << doc["facts"].dump(2);
    EXPECT_EQ(linted(doc).said, std::vector<std::string>{c.said}) << doc["facts"].dump(2);
  }
}

// A provider that makes a 20,000-level tree and 300,000 files in the reviewer's tree: the run
// ends with its report read, and nothing of what it made stays anywhere.
TEST(FactsCommand, AProviderMakingHugeTreesLeavesNothing) {
  if (!vintrel_core::exec::sandbox_available()) GTEST_SKIP() << "no sandbox on this machine";
  TempRepo repo;
  write_coverage_provider(repo);
  repo.write("tools/cover.sh",
             "#!/bin/sh\n"
             "/usr/bin/python3 -c 'import os\nos.mkdir(\"wide\")\nfor i in range(300000): open(\"wide/%d\" % i, "
             "\"w\").close()\n"
             "os.mkdir(\"deep\"); os.chdir(\"deep\")\nfor i in range(20000): os.mkdir(\"d\"); os.chdir(\"d\")\n'\n"
             "mkdir -p out && printf 'TN:\\nSF:src/a.ts\\nDA:1,1\\nend_of_record\\n' > out/lcov.info\n");
  repo.set_executable("tools/cover.sh", true);
  repo.write(".gitignore", "out/\n");
  repo.write("src/a.ts", "a\n");
  const std::string base = repo.commit("base");
  repo.write("src/a.ts", "b\n");
  repo.commit("change");
  const std::string before = vintrel_test::tree_snapshot(repo.root());

  // The run's own temporary folder, where the provider's writes land: nothing may stay there.
  // Memory-backed when the machine has such a folder with room for them (wide/ with its files,
  // deep/ with its folders), so that the huge trees go fast.
  TempDir tmp("vintrel-test-", vintrel_test::fast_base(300'000 + 20'000 + 2));
  const Value doc = coverage_facts(repo, base, tmp.path());
  bool covered = false;
  for (const Value& f : doc["facts"]) covered = covered || f["kind"] == "coverage";
  EXPECT_TRUE(covered) << doc["facts"].dump(2);
  EXPECT_EQ(vintrel_test::tree_snapshot(repo.root()), before);
  std::vector<std::string> left;
  for (const auto& e : std::filesystem::directory_iterator(tmp.path())) left.push_back(e.path().filename().string());
  EXPECT_TRUE(left.empty()) << left.front();
}

}  // namespace
