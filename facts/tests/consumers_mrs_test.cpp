// The merge-request lookup of the consumer search: with a change number, the open pull requests
// of each consumer project that mention the reviewed change, through the forge tool (a fake `gh`
// first on PATH, or the context's own runner); the texts when it cannot be made or fails.
#include <gtest/gtest.h>

#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "core/forge/scripted_cli.hpp"
#include "core/tests/support/env_var.hpp"
#include "core/tests/support/json_values.hpp"
#include "core/tests/support/temp_repo.hpp"
#include "facts/context/context.hpp"
#include "facts/context/neighbours.hpp"
#include "facts/consumers/annotate.hpp"
#include "facts/tests/support/collector_run.hpp"
#include "core/version.hpp"

namespace {

namespace forge = vintrel_core::forge;
using namespace vintrel_facts::consumers;
using vintrel_core::json::Value;
using vintrel_core::model::Change;
using vintrel_core::model::ConsumerConfig;
using vintrel_core::model::FactDraft;
using vintrel_core::model::FactKind;
using vintrel_test::EnvVar;
using vintrel_test::TempDir;
using vintrel_test::TempRepo;

std::vector<FactDraft> facts_of_change() {
  FactDraft f;
  f.kind = FactKind::ApiContract;
  f.subject = "GET /orders";
  f.change = Change::Modified;
  f.data = Value{{"member", "getOrders"}};
  return {f, f};
}

// A consumer repository calling the changed member, whose origin is on GitHub.
void fill_client(TempRepo& client, const std::string& origin) {
  client.write("src/client.ts", "api.getOrders();\n");
  client.commit("client");
  client.git({"remote", "add", "origin", origin});
}

// What `gh pr list` answers: one pull request that mentions change 12 of acme/api, one that
// mentions 123 (not the same change), one that mentions it by its address.
const char* kPullRequests =
    R"([{"number":4,"title":"Follow api#12","body":"needs acme/api#12 first","url":"https://github.com/acme/web/pull/4"},)"
    R"({"number":5,"title":"Other","body":"see acme/api#123","url":"https://github.com/acme/web/pull/5"},)"
    R"({"number":6,"title":"By address","body":"https://github.com/acme/api/pull/12.","url":"https://github.com/acme/web/pull/6"}])";

struct FakeGh {
  TempDir dir{"vintrel-consumer-gh-"};
  std::string path = (dir / "bin").string() + ":/usr/bin:/bin";
  // A `gh` that records its arguments, one call a line, then runs `body`.
  void write(const std::string& body) {
    dir.script("bin/gh", "echo \"$*\" >> " + (dir / "calls").string() + "\n" + body);
  }
  std::string calls() const { return vintrel_test::read_file(dir / "calls"); }
};

TEST(ConsumerMergeRequests, OpenPullRequestsThatMentionTheChange) {
  TempRepo web;
  fill_client(web, "git@github.com:acme/web.git");
  TempRepo other;
  fill_client(other, "https://github.com/acme/web.git");
  TempDir plain;
  vintrel_test::write_file(plain / "src/client.ts", "api.getOrders();\n");
  TempRepo repo;

  FakeGh gh;
  gh.write(std::string("cat <<'EOF'\n") + kPullRequests + "\nEOF");
  EnvVar env("PATH", gh.path.c_str());

  ConsumerSetup setup;
  setup.root = repo.root();
  setup.pr = 12;
  setup.forge = forge::ForgeRemote{"github.com", "acme/api", forge::ForgeKind::Github};
  setup.config.consumers = std::vector<ConsumerConfig>{
      {"web", web.root().string(), std::nullopt, std::nullopt},
      // `mr` names the project even when the remote gives another one.
      {"fork", other.root().string(), std::nullopt, std::string("acme/fork")},
      {"plain", plain.path().string(), std::nullopt, std::nullopt},
  };
  auto facts = facts_of_change();
  annotate(facts, setup);

  const Value want_mrs =
      vintrel_test::parse_json(R"([{"label":"PR #4","url":"https://github.com/acme/web/pull/4","title":"Follow api#12"},
      {"label":"PR #6","url":"https://github.com/acme/web/pull/6","title":"By address"}])");
  for (const auto& f : facts) {
    const Value& results = (*f.data)["consumers"];
    ASSERT_EQ(results.size(), 3u) << results.dump();
    EXPECT_EQ(results[0]["status"], "used");
    EXPECT_EQ(results[0]["mrs"], want_mrs) << results[0].dump();
    EXPECT_FALSE(results[0].contains("mrsUnavailable"));
    EXPECT_EQ(results[1]["mrs"], want_mrs);
    // A plain folder has no remote: the project must be configured.
    EXPECT_EQ(results[2]["mrs"], Value::array());
    EXPECT_EQ(results[2]["mrsUnavailable"], "no forge project for plain: set consumers[].mr");
  }
  // One lookup per consumer, not per fact; the project of `mr` wins over the remote's.
  EXPECT_EQ(gh.calls(),
            "pr list -R acme/web --state open --limit 100 --json number,title,body,url\n"
            "pr list -R acme/fork --state open --limit 100 --json number,title,body,url\n");

  // A failing tool: its text, no merge requests, the usages still there.
  FakeGh failing;
  failing.write("echo 'HTTP 404: Not Found' >&2; exit 1");
  EnvVar env2("PATH", failing.path.c_str());
  setup.config.consumers->resize(1);
  facts = facts_of_change();
  annotate(facts, setup);
  const Value& failed = (*facts[0].data)["consumers"][0];
  EXPECT_EQ(failed["status"], "used");
  EXPECT_EQ(failed["mrs"], Value::array());
  EXPECT_EQ(failed["mrsUnavailable"], "gh pr list exited with 1: HTTP 404: Not Found");

  // No tool at all (git still found): a message, never a failed run.
  if (std::filesystem::exists("/usr/bin/gh") || std::filesystem::exists("/bin/gh")) return;
  FakeGh none;
  EnvVar env3("PATH", none.path.c_str());
  facts = facts_of_change();
  annotate(facts, setup);
  const Value& missing = (*facts[0].data)["consumers"][0];
  EXPECT_EQ(missing["status"], "used");
  EXPECT_EQ(missing["mrs"], Value::array());
  ASSERT_TRUE(missing.contains("mrsUnavailable"));
  EXPECT_NE(missing["mrsUnavailable"].get<std::string>().find("gh"), std::string::npos) << missing.dump();
}

TEST(ConsumerMergeRequests, CollectionRunUsesItsForgeAndRunner) {
  TempRepo web;
  fill_client(web, "https://github.com/acme/web.git");
  TempRepo repo;
  repo.git({"remote", "add", "origin", "https://github.com/acme/api.git"});
  repo.write(".review/config.yml", "version: 1\nvintrel: \"" VINTREL_VERSION_TEXT
                                   "\"\nconsumers:\n  - name: web\n    repo: " +
                                       web.root().string() + "\n");
  repo.write("api.ts", "export {}\n");
  const std::string base = repo.commit("base");
  repo.write("api.ts", "export function getOrders() {}\n");
  const std::string head = repo.commit("head");
  auto ctx = vintrel_test::range_context(repo.root(), base, head);
  auto scripted = std::make_shared<forge::ScriptedCli>();
  scripted->on("gh pr list -R acme/web --state open --limit 100 --json number,title,body,url",
               {kPullRequests, std::nullopt});
  ctx->forge_runner = scripted;

  // Without a change number nothing is looked up.
  auto facts = facts_of_change();
  vintrel_facts::consumers::annotate(facts, *ctx);
  EXPECT_EQ((*facts[0].data)["consumers"][0]["mrs"], Value::array());
  EXPECT_FALSE((*facts[0].data)["consumers"][0].contains("mrsUnavailable"));
  EXPECT_TRUE(scripted->calls().empty());

  ctx->pr = 12;
  facts = facts_of_change();
  vintrel_facts::consumers::annotate(facts, *ctx);
  const Value& result = (*facts[0].data)["consumers"][0];
  ASSERT_EQ(result["mrs"].size(), 2u) << result.dump();
  EXPECT_EQ(result["mrs"][0]["label"], "PR #4");
  EXPECT_EQ(scripted->calls().size(), 1u);
}

}  // namespace
