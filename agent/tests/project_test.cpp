// The agent side's reading of `.review/config.yml`: scenarios with their aliases and errors,
// from a folder or from a commit.
#include "agent/project.hpp"

#include <gtest/gtest.h>

#include "core/git.hpp"
#include "core/tests/support/temp_repo.hpp"

namespace vintrel_agent::project {
namespace {

using vintrel_test::TempDir;
using vintrel_test::TempRepo;
using vintrel_test::write_file;

// Checks how a project's configuration is read from text, from a folder and from a commit.
// ProjectConfig::parse does the reading and puts the source name it is given before each error;
// load and load_at find the text and name the source themselves, by file path or by commit and
// path. The tests pin both the leniency, such as aliases and unknown keys, and the exact wording
// of refusals.
TEST(ProjectConfig, ReadsScenariosLeniently) {
  auto c = ProjectConfig::parse(
      "baseBranch: main\nreview:\n  skill: rev\n  other: 1\nscenarios:\n"
      "  - id: 12\n    run: npm  run\ttest\n    timeout: 30\n    env: {A: b}\n"
      "  - name: e2e\n    command: [npx, e2e]\n    cwd: web\n    sandbox: false\n    network: true\n"
      "  - id: empty\n    argv: ''\n    label: ~\n",
      "cfg");
  ASSERT_TRUE(c) << c.error();
  // The unknown key `other` beside it is ignored.
  EXPECT_EQ(c->review.skill, "rev");
  ASSERT_EQ(c->scenarios.size(), 3u);
  // An id written as a number is taken as its text.
  EXPECT_EQ(c->scenarios[0].id, "12");
  // A command given as one string is split at runs of blanks and tabs, so two spaces give no empty
  // argument.
  EXPECT_EQ(c->scenarios[0].run, (std::vector<std::string>{"npm", "run", "test"}));
  EXPECT_EQ(c->scenarios[0].timeout_sec, 30u);
  // `name` stands for `id`, and `command` or `argv` for `run`.
  EXPECT_EQ(c->scenarios[1].id, "e2e");
  EXPECT_EQ(c->scenarios[1].cwd, "web");
  EXPECT_EQ(c->scenarios[1].sandbox, false);
  EXPECT_EQ(c->scenarios[1].network, true);
  // An empty command is accepted here and gives an empty list; leaving the field out is an error.
  // A null label counts as none.
  EXPECT_TRUE(c->scenarios[2].run.empty());
  EXPECT_FALSE(c->scenarios[2].label);
}

TEST(ProjectConfig, RefusesWrongShapes) {
  // An alias and its field are one field, so giving both is a duplicate, reported under the main
  // name: `id` with `name` says `id`. A number inside a `run` list is refused, although a numeric
  // id is accepted. A scenario may also be a list, which must have exactly 7 elements: 3 and 8
  // fail with different texts.
  const std::vector<std::pair<std::string, std::string>> cases = {
      {"scenarios:\n  - id: a\n", "cfg: missing field `run`"},
      {"scenarios:\n  - run: a\n", "cfg: missing field `id`"},
      {"scenarios:\n  - id: a\n    name: b\n    run: x\n", "cfg: duplicate field `id`"},
      {"scenarios:\n  - id: a\n    run: x\n    command: y\n", "cfg: duplicate field `run`"},
      {"scenarios:\n  - id: a\n    run: x\n    timeout: 1\n    timeoutSec: 2\n", "cfg: duplicate field `timeoutSec`"},
      {"scenarios:\n  - id: a\n    run: [sleep, 5]\n", "cfg: data did not match any variant of untagged enum Argv"},
      {"scenarios:\n  - id: a\n    run: 42\n", "cfg: data did not match any variant of untagged enum Argv"},
      {"scenarios:\n  - id: a\n    run: x\n    timeout: -1\n", "cfg: invalid type: integer `-1`, expected u64"},
      {"scenarios:\n  - id: a\n    run: x\n    sandbox: 'no'\n",
       "cfg: invalid type: string \"no\", expected a boolean"},
      {"scenarios: 3\n", "cfg: invalid type: integer `3`, expected a sequence"},
      {"- a\n", "cfg: invalid type: sequence, expected struct ProjectConfig"},
      {"review: 3\n", "cfg: invalid type: integer `3`, expected struct ReviewSection"},
      {"scenarios:\n  - [a, null, x]\n", "cfg: invalid length 3, expected struct Scenario with 7 elements"},
      {"scenarios:\n  - [a, null, x, null, null, null, null, 1]\n",
       "cfg: invalid length 8, expected fewer elements in array"},
      {"scenarios:\n  - [a, null, x, null, null, 'no', null]\n",
       "cfg: invalid type: string \"no\", expected a boolean"},
      // Null written out is a value of the wrong type, not an absent section.
      {"scenarios: null\n", "cfg: invalid type: null, expected a sequence"},
      {"scenarios: ~ # later\n", "cfg: invalid type: null, expected a sequence"},
      {"review: null\nscenarios:\n  - id: a\n    run: x\n", "cfg: invalid type: null, expected struct ReviewSection"},
      {"review: ~\n", "cfg: invalid type: null, expected struct ReviewSection"},
      {"scenarios: []\n---\nscenarios: []\n",
       "cfg: deserializing from YAML containing more than one document is not supported"},
      {"scenarios: []\nscenarios: []\n", "cfg: duplicate field `scenarios`"},
      {"review:\n  skill: a\nreview:\n  skill: b\n", "cfg: duplicate field `review`"},
      {"scenarios:\n  - id: a\n    run: x\n    run: y\n", "cfg: duplicate field `run`"},
  };
  for (const auto& [text, error] : cases) {
    auto c = ProjectConfig::parse(text, "cfg");
    ASSERT_FALSE(c) << text;
    EXPECT_EQ(c.error(), error) << text;
  }
  // Blank text is a valid configuration without scenarios.
  EXPECT_TRUE(ProjectConfig::parse("  \n", "cfg")->scenarios.empty());
  // In list form the position decides the field: id, label, run, timeout, cwd, sandbox, network.
  // Null is accepted for sandbox, where the string 'no' is refused above.
  auto listed = ProjectConfig::parse("scenarios:\n  - [unit, Unités, [npm, test], 30, web, null, false]\n", "cfg");
  ASSERT_TRUE(listed) << listed.error();
  ASSERT_EQ(listed->scenarios.size(), 1u);
  EXPECT_EQ(listed->scenarios[0].id, "unit");
  EXPECT_EQ(listed->scenarios[0].label, "Unités");
  EXPECT_EQ(listed->scenarios[0].run, (std::vector<std::string>{"npm", "test"}));
  EXPECT_EQ(listed->scenarios[0].timeout_sec, 30u);
  EXPECT_EQ(listed->scenarios[0].cwd, "web");
  EXPECT_FALSE(listed->scenarios[0].sandbox);
  EXPECT_EQ(listed->scenarios[0].network, false);
}

TEST(ProjectConfig, EmptyFormsAndExpansionLimits) {
  // A file of comments declares nothing, as a blank one; so does nothing after the colon.
  for (const char* text :
       {"# scenarios: later\n# - id: x\n", "scenarios:\nreview:\n", "scenarios:\nreviewer: null\n"}) {
    // A key with nothing after its colon is read as absent, unlike a written null, which is
    // refused above. `reviewer` is an unknown key and must not be taken for `review`.
    auto c = ProjectConfig::parse(text, "cfg");
    ASSERT_TRUE(c) << text << ": " << c.error();
    EXPECT_TRUE(c->scenarios.empty()) << text;
    EXPECT_FALSE(c->review.skill) << text;
  }
  // Aliases that multiply a node are refused before they fill memory.
  std::string bomb = "a: &a [x, x, x, x, x, x, x, x, x, x]\n";
  // Each list names the one before it ten times: `a` holds 10 items, `b` 100, and so on to `j`
  // with 10^10 once expanded.
  for (char k = 'b'; k <= 'j'; ++k) {
    bomb += std::string(1, k) + ": &" + k + " [";
    for (int i = 0; i < 10; ++i) bomb += std::string(i ? ", *" : "*") + static_cast<char>(k - 1);
    bomb += "]\n";
  }
  // The section that is read is valid and empty, so the refusal can only come from the aliases.
  bomb += "scenarios: []\n";
  auto c = ProjectConfig::parse(bomb, "cfg");
  ASSERT_FALSE(c);
  // Only the source prefix is checked; the wording after it is left open.
  EXPECT_EQ(c.error().rfind("cfg: ", 0), 0u);
}

TEST(ProjectConfig, FromAFolderOrACommit) {
  TempDir dir;
  // A folder without a configuration gives an empty one, not an error.
  EXPECT_TRUE(ProjectConfig::load(dir.path())->scenarios.empty());
  write_file(dir / ".review/config.yaml", "scenarios:\n  - id: y\n    run: ls\n");
  EXPECT_EQ(ProjectConfig::load(dir.path())->scenarios.at(0).id, "y");
  // An empty config.yml hides config.yaml.
  write_file(dir / ".review/config.yml", "\n");
  EXPECT_TRUE(ProjectConfig::load(dir.path())->scenarios.empty());
  // The unclosed bracket makes the YAML itself invalid, and the error must start with the full
  // path of the file that was read.
  write_file(dir / ".review/config.yml", "scenarios: [\n");
  auto bad = ProjectConfig::load(dir.path());
  ASSERT_FALSE(bad);
  EXPECT_EQ(bad.error().rfind((dir / ".review/config.yml").string() + ": ", 0), 0u) << bad.error();

  TempRepo repo;
  repo.write(".review/config.yml", "scenarios:\n  - id: committed\n    run: ls\n");
  const std::string commit = repo.commit("c");
  // This edit is not committed, so reading `committed` below shows that load_at takes the file
  // from the commit and not from the work tree.
  repo.write(".review/config.yml", "scenarios:\n  - id: edited\n    run: ls\n");
  const vintrel_core::git::Git git(repo.root());
  auto c = load_at(git, commit);
  ASSERT_TRUE(c) << c.error();
  EXPECT_EQ(c->scenarios.at(0).id, "committed");
  repo.write(".review/config.yml", "scenarios:\n  - id: x\n");
  const std::string broken = repo.commit("broken");
  auto e = load_at(git, broken);
  ASSERT_FALSE(e);
  // The source is named as commit, colon and path, which tells this error from one in the work
  // tree.
  EXPECT_EQ(e.error(), broken + ":.review/config.yml: missing field `run`");
}

}  // namespace
}  // namespace vintrel_agent::project
