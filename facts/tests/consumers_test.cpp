// The consumer search: the identifiers a changed API-contract fact names, the reading of a grep
// output, the folders a consumer is searched in (a plain folder, a local repository, a cached
// shallow clone of a bare repository standing in for a remote), and the results in the facts.
#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <string>
#include <vector>

#include "core/exec.hpp"
#include "core/git/consumer.hpp"
#include "core/tests/support/env_var.hpp"
#include "core/tests/support/temp_repo.hpp"
#include "core/version.hpp"
#include "facts/context/neighbours.hpp"
#include "facts/consumers/annotate.hpp"
#include "facts/tests/support/collector_run.hpp"

namespace {

namespace fs = std::filesystem;
using namespace vintrel_facts::consumers;
using vintrel_core::json::Value;
using vintrel_core::model::Change;
using vintrel_core::model::ConsumerConfig;
using vintrel_core::model::FactDraft;
using vintrel_core::model::FactKind;
using vintrel_test::TempDir;
using vintrel_test::TempRepo;

FactDraft contract(std::string subject, std::optional<Change> change = Change::Modified,
                   std::optional<Value> data = std::nullopt) {
  FactDraft f;
  f.kind = FactKind::ApiContract;
  f.subject = std::move(subject);
  f.change = change;
  f.data = std::move(data);
  return f;
}

TEST(ConsumerIdentifiers, NamesFromMemberOrSubject) {
  const std::vector<std::pair<FactDraft, std::vector<std::string>>> cases = {
      {contract("GET /users/{id}/orders"), {"orders", "Orders"}},
      {contract("POST /v2"), {}},
      {contract("DELETE /v1/{id}"), {}},
      {contract("User.getName"), {"getName", "GetName"}},
      {contract("get"), {"get", "Get"}},
      {contract("x", Change::Added, Value{{"member", "fetchAll"}}), {"fetchAll", "FetchAll"}},
      {contract("orders", Change::Added, Value{{"member", "a"}}), {}},
      {contract("orders", Change::Added, Value{{"member", ""}}), {}},
      {contract("_id"), {"_id"}},
      {contract("ßeta"), {"eta", "Eta"}},  // subject words are ASCII
      {contract("x", Change::Added, Value{{"member", "ßeta"}}), {"ßeta", "SSeta"}},
  };
  for (const auto& [fact, want] : cases) EXPECT_EQ(fact_identifiers(fact), want) << fact.subject;
}

TEST(ConsumerCheckout, RemoteFormsAndMaskedCredentials) {
  for (const char* r : {"git@host:group/project.git", "HTTPS://host/x", "file:///srv/x.git"})
    EXPECT_TRUE(is_remote(r)) << r;
  for (const char* r : {"../other-service", "/abs/folder", "a@b/c:d"}) EXPECT_FALSE(is_remote(r)) << r;
  EXPECT_EQ(mask_credentials("https://user:token@host/g/p.git"), "https://***@host/g/p.git");
  EXPECT_EQ(mask_credentials("https://a@b@host"), "https://***@host");
  EXPECT_EQ(mask_credentials("https://host/p"), "https://host/p");
  EXPECT_EQ(mask_credentials("git@host:p"), "git@host:p");
  // The authority ends at "?" or "#"; a password in the short form is masked too.
  EXPECT_EQ(mask_credentials("https://host?a=b@c"), "https://host?a=b@c");
  EXPECT_EQ(mask_credentials("https://tok@host?a=b"), "https://***@host?a=b");
  EXPECT_EQ(mask_credentials("ssh://git@[::1]:22/p"), "ssh://***@[::1]:22/p");
  EXPECT_EQ(mask_credentials("me:pw@host:p"), "***@host:p");
  EXPECT_EQ(mask_credentials("/srv/a:b@c"), "/srv/a:b@c");
}

TEST(ConsumerSearch, GrepOutputIsReadWithTheWordTestAndItsLimits) {
  const std::vector<std::string> ids = {"getUser", "fetchAll", "FetchAll"};
  std::string out;
  const auto line = [&](const std::string& path, const std::string& n, const std::string& text) {
    out += path + '\0' + n + '\0' + text + '\n';
  };
  line("a.ts", "1", "x.getUserName()");
  line("a.ts", "2", "$getUser()");
  line("a.ts", "3", "  api.getUser(getUser)  ");
  line("a.ts", "+12", "getUser(");
  line("a.ts", "12a", "getUser(");
  line("b.ts", "4", "fetchAll(); FetchAll();");
  out += "no nul here\n";
  auto hits = parse_grep(out, false, WorkingFiles{}, ids);
  EXPECT_FALSE(hits.truncated);
  ASSERT_EQ(hits.usages["getUser"].size(), 2u);
  EXPECT_EQ(hits.usages["getUser"][0], (ConsumerUsage{"a.ts", 3, "api.getUser(getUser)"}));
  EXPECT_EQ(hits.usages["getUser"][1].line, 12u);
  EXPECT_EQ(hits.usages["fetchAll"].size(), 1u);
  EXPECT_EQ(hits.usages["FetchAll"].size(), 1u);

  // A branch revision's prefix is dropped; a 21st usage is not kept and marks the cut.
  std::string many;
  for (int i = 1; i <= 21; ++i) many += std::string("abc123:src/x.ts") + '\0' + std::to_string(i) + '\0' + "getUser\n";
  hits = parse_grep(many, false, BranchRevision{"abc123", "main"}, ids);
  EXPECT_EQ(hits.usages["getUser"].size(), 20u);
  EXPECT_EQ(hits.usages["getUser"][0].path, "src/x.ts");
  EXPECT_TRUE(hits.truncated);

  // Cut output drops its last piece even when complete; a long text is clipped.
  const std::string long_text(200, 'a');
  std::string cut =
      std::string("p") + '\0' + "1" + '\0' + "getUser " + long_text + "\n" + "p" + '\0' + "2" + '\0' + "getUser";
  hits = parse_grep(cut, true, WorkingFiles{}, ids);
  EXPECT_TRUE(hits.truncated);
  ASSERT_EQ(hits.usages["getUser"].size(), 1u);
  EXPECT_EQ(hits.usages["getUser"][0].text, "getUser " + std::string(152, 'a') + "\u2026");

  // 5000 lines ending with a newline make 5001 pieces: all read, the search marked cut.
  std::string full;
  for (int i = 1; i <= 5000; ++i) full += std::string("q") + '\0' + std::to_string(i) + '\0' + "zz\n";
  hits = parse_grep(full, false, WorkingFiles{}, {"zz"});
  EXPECT_TRUE(hits.truncated);
  EXPECT_EQ(hits.usages["zz"].size(), 20u);
}

TEST(ConsumerGit, BoundedRunCutsItsOutputAndTimesOut) {
  TempRepo repo;
  repo.write("big.txt", std::string(100000, 'x'));
  repo.commit("big");
  auto r = vintrel_core::git::bounded_git({"show", "HEAD:big.txt"}, repo.root(), std::chrono::seconds(30), 1000);
  EXPECT_FALSE(r.error);
  EXPECT_TRUE(r.output_truncated);
  EXPECT_EQ(r.output.size(), 1000u);
  r = vintrel_core::git::bounded_git({"-c", "alias.nap=!sleep 5", "nap"}, repo.root(), std::chrono::milliseconds(300));
  EXPECT_EQ(r.error, "timed out after 300 ms");

  // A hook the repository names never runs.
  TempDir marks;
  repo.write("hooks/post-checkout", "#!/bin/sh\ntouch " + (marks.path() / "ran").string() + "\n");
  repo.set_executable("hooks/post-checkout", true);
  repo.git({"config", "core.hooksPath", (repo.root() / "hooks").string()});
  const auto c = vintrel_core::git::run_consumer_git({"checkout", "--quiet", "HEAD"}, repo.root(), 30);
  EXPECT_TRUE(c.success()) << c.stderr;
  EXPECT_FALSE(fs::exists(marks.path() / "ran"));
}

// A consumer repository: a client calling the changed members.
void fill_client(TempRepo& client) {
  client.write("src/client.ts", "import { api } from 'x';\napi.getOrders();\nconst o = new Orders();\n");
  client.write("docs/readme.md", "getOrders is used\n");
  client.commit("client");
}

std::vector<FactDraft> changed_facts() {
  return {contract("GET /orders", Change::Modified, Value{{"member", "getOrders"}}), contract("Orders", Change::Added),
          contract("GET /moved", Change::Moved, Value{{"consumers", "stale"}, {"k", 1}})};
}

// The consumers of `repo`: `client` filled as a repository read under src/, and the same client
// as plain files in `top`'s folder "plain".
ConsumerSetup client_and_plain(const TempDir& top, const TempRepo& repo, TempRepo& client) {
  fill_client(client);
  fs::create_directories(top.path() / "plain/src");
  vintrel_test::write_file(top.path() / "plain/src/client.ts", "getOrders();\n");
  ConsumerSetup setup;
  setup.root = repo.root();
  setup.config.consumers = std::vector<ConsumerConfig>{
      {"client", client.root().string(), std::vector<std::string>{"src/**"}, std::nullopt},
      {"plain", (top.path() / "plain").string(), std::nullopt, std::nullopt},
  };
  return setup;
}

TEST(ConsumerAnnotate, SiblingFolderAndRepositoryAndMissingOne) {
  TempDir top;
  TempRepo repo;
  TempRepo client;
  ConsumerSetup setup = client_and_plain(top, repo, client);
  setup.config.consumers->push_back({"gone", "../no-such-folder", std::nullopt, std::nullopt});
  auto facts = changed_facts();
  annotate(facts, setup);

  const Value& first = (*facts[0].data)["consumers"];
  ASSERT_EQ(first.size(), 3u);
  EXPECT_EQ(first[0]["name"], "client");
  EXPECT_EQ(first[0]["status"], "used");
  EXPECT_EQ(first[0]["rev"], "main@" + client.head().substr(0, 8));
  ASSERT_EQ(first[0]["usages"].size(), 1u) << first.dump();  // docs/ is outside the paths
  EXPECT_EQ(first[0]["usages"][0], (Value{{"path", "src/client.ts"}, {"line", 2}, {"text", "api.getOrders();"}}));
  EXPECT_EQ(first[0]["mrs"], Value::array());
  EXPECT_FALSE(first[0].contains("mrsUnavailable"));
  EXPECT_EQ(first[1]["rev"], "working files");
  EXPECT_EQ(first[1]["status"], "used");
  EXPECT_EQ(first[2], (Value{{"name", "gone"},
                             {"status", "unavailable"},
                             {"reason", "../no-such-folder: no such folder"},
                             {"usages", Value::array()},
                             {"mrs", Value::array()}}));
  // The members in their written order, as facts.json holds them.
  EXPECT_EQ(
      vintrel_core::json::to_compact(first[2]),
      R"({"name":"gone","status":"unavailable","reason":"../no-such-folder: no such folder","usages":[],"mrs":[]})");
  EXPECT_EQ(vintrel_core::json::to_compact(first[0]),
            R"({"name":"client","status":"used","rev":"main@)" + client.head().substr(0, 8) +
                R"(","usages":[{"path":"src/client.ts","line":2,"text":"api.getOrders();"}],"mrs":[]})");
  const Value& second = (*facts[1].data)["consumers"];
  EXPECT_EQ(second[0]["usages"][0]["line"], 3);
  EXPECT_EQ(second[1]["status"], "unused");
  // A moved fact loses its stale result and gets none.
  EXPECT_EQ(*facts[2].data, (Value{{"k", 1}}));

  // With a change number but no forge project here.
  setup.pr = 7;
  facts = changed_facts();
  annotate(facts, setup);
  EXPECT_EQ((*facts[0].data)["consumers"][0]["mrsUnavailable"], "no forge project for this repository (no git remote)");
}

// The user's own grep and colour settings change what `git grep` prints (a column field, colour
// codes around the path and the number), and the default diff driver which files it skips as
// binary: the usages found are the same whatever they say, in a local repository and in a plain
// folder.
TEST(ConsumerAnnotate, TheUsersGrepSettingsLeaveTheUsagesAsTheyAre) {
  TempDir top;
  TempRepo repo;
  TempRepo client;
  ConsumerSetup setup = client_and_plain(top, repo, client);
  const auto usages = [&] {
    auto facts = changed_facts();
    annotate(facts, setup);
    return vintrel_core::json::to_compact((*facts[0].data)["consumers"]);
  };
  TempDir home;
  vintrel_test::EnvVar at_home("HOME", home.path().c_str());
  vintrel_test::EnvVar no_xdg("XDG_CONFIG_HOME", nullptr);
  const std::string plain = usages();
  ASSERT_NE(plain.find(R"("usages":[{"path":"src/client.ts","line":2,"text":"api.getOrders();"}])"), std::string::npos)
      << plain;
  for (const char* settings :
       {"[grep]\n\tcolumn = true\n", "[color]\n\tui = always\n", "[color]\n\tgrep = always\n",
        "[grep]\n\tlineNumber = false\n\tfullName = false\n\tpatternType = perl\n\textendedRegexp = true\n",
        "[grep]\n\tfallbackToNoIndex = true\n\tthreads = 1\n[core]\n\tquotePath = true\n",
        "[diff \"default\"]\n\tbinary = true\n"}) {
    vintrel_test::write_file(home / ".gitconfig", settings);
    EXPECT_EQ(usages(), plain) << "the usages change with the user's settings:\n" << settings;
  }
}

TEST(ConsumerAnnotate, BareRepositoryIsClonedOnceAnHourAndCredentialsMasked) {
  TempRepo client;
  fill_client(client);
  TempDir remote;
  client.git({"clone", "--bare", "--quiet", client.root().string(), (remote.path() / "client.git").string()});
  TempDir cache;
  TempRepo repo;
  ConsumerSetup setup;
  setup.root = repo.root();
  setup.cache_dir = cache.path();
  const std::string url = "file://" + (remote.path() / "client.git").string();
  setup.config.consumers =
      std::vector<ConsumerConfig>{{"our client/../x", url, std::vector<std::string>{"src/"}, std::nullopt}};
  auto facts = changed_facts();
  annotate(facts, setup);
  const Value first = (*facts[0].data)["consumers"][0];
  ASSERT_EQ(first["status"], "used") << first.dump();
  const std::string rev = first["rev"].get<std::string>();
  EXPECT_EQ(rev, "HEAD@" + client.head().substr(0, 8));
  EXPECT_EQ(first["usages"][0]["path"], "src/client.ts");

  // The clone lies in the cache under a plain name; the sparse checkout left docs/ out.
  std::vector<fs::path> clones;
  for (const auto& e : fs::directory_iterator(cache.path() / "consumers"))
    if (e.is_directory()) clones.push_back(e.path());
  ASSERT_EQ(clones.size(), 1u);
  EXPECT_EQ(clones[0].filename().string().rfind("our-client-..-x-", 0), 0u) << clones[0];
  EXPECT_FALSE(fs::exists(clones[0] / "docs/readme.md"));

  // A new commit on the remote is not seen within the hour: the clone is reused.
  client.write("src/more.ts", "getOrders();\n");
  client.commit("more");
  client.git({"push", "--quiet", (remote.path() / "client.git").string(), "HEAD:main"});
  facts = changed_facts();
  annotate(facts, setup);
  EXPECT_EQ((*facts[0].data)["consumers"][0]["rev"], rev);
  // An hour later it is cloned again.
  fs::path marker = clones[0];
  marker += ".cloned";
  fs::last_write_time(marker, fs::file_time_type::clock::now() - std::chrono::seconds(3600));
  facts = changed_facts();
  annotate(facts, setup);
  EXPECT_EQ((*facts[0].data)["consumers"][0]["rev"], "HEAD@" + client.head().substr(0, 8));
  EXPECT_EQ((*facts[0].data)["consumers"][0]["usages"].size(), 2u);

  // A failing clone shows no credential and leaves nothing behind.
  setup.config.consumers =
      std::vector<ConsumerConfig>{{"secret", "https://user:token@127.0.0.1:1/x.git", std::nullopt, std::nullopt}};
  facts = changed_facts();
  annotate(facts, setup);
  const Value failed = (*facts[0].data)["consumers"][0];
  EXPECT_EQ(failed["status"], "unavailable");
  const std::string why = failed["reason"].get<std::string>();
  EXPECT_EQ(why.rfind("git clone https://***@127.0.0.1:1/x.git", 0), 0u) << why;
  EXPECT_EQ(why.find("token"), std::string::npos) << why;
  for (const auto& e : fs::directory_iterator(cache.path() / "consumers"))
    EXPECT_EQ(e.path().filename().string().rfind("secret-", 0) == 0 && e.is_directory(), false) << e.path();
}

// A consumer's address that the user's settings rewrite into the ext transport, under a home
// whose settings allow every protocol: the command the address names never runs, and the
// consumer is unavailable with git's refusal.
TEST(ConsumerAnnotate, TheExtTransportNeverRunsWhateverTheUsersSettingsAllow) {
  TempDir home;
  const fs::path canary = home / "canary";
  vintrel_test::write_file(home / ".gitconfig",
                           "[protocol]\n\tallow = always\n[protocol \"ext\"]\n\tallow = always\n"
                           "[url \"ext::sh -c touch% " +
                               canary.string() + "% #\"]\n\tinsteadOf = https://example.invalid/\n");
  vintrel_test::EnvVar at_home("HOME", home.path().c_str());
  {
    // The settings do run it for git given nothing else.
    TempDir plain;
    vintrel_test::EnvVar global("GIT_CONFIG_GLOBAL", nullptr);
    vintrel_core::exec::ExecOptions o;
    o.cwd = plain.path();
    (void)vintrel_core::exec::run("git", {"clone", "-q", "https://example.invalid/x.git", "c"},
                                  vintrel_core::exec::ExecOptions::scrub_env(std::move(o)));
    ASSERT_TRUE(fs::exists(canary)) << "the fixture's settings do not reach the ext transport";
    fs::remove(canary);
  }
  TempDir cache;
  TempRepo repo;
  ConsumerSetup setup;
  setup.root = repo.root();
  setup.cache_dir = cache.path();
  setup.config.consumers =
      std::vector<ConsumerConfig>{{"web", "https://example.invalid/x.git", std::nullopt, std::nullopt}};
  auto facts = changed_facts();
  annotate(facts, setup);
  const Value found = (*facts[0].data)["consumers"][0];
  EXPECT_FALSE(fs::exists(canary)) << "the ext transport ran the command its address names";
  EXPECT_EQ(found["status"], "unavailable") << found.dump();
  EXPECT_NE(found["reason"].get<std::string>().find("transport 'ext' not allowed"), std::string::npos) << found.dump();
}

// A consumer whose attributes name filter and diff drivers that the user's own settings define:
// neither the clone's sparse checkout nor its checkout (nor the search) runs them on the
// consumer's files, which are searched as committed.
TEST(ConsumerAnnotate, TheUsersFilterDriversNeverRunOnAClonedConsumer) {
  TempDir home;
  const fs::path canary = home / "canary";
  const std::string touch = "\"sh -c 'touch " + canary.string() + "; cat'\"";
  vintrel_test::write_file(home / ".gitconfig", "[filter \"tidy\"]\n\tsmudge = " + touch + "\n\tclean = " + touch +
                                                    "\n\trequired = true\n[diff \"tidy\"]\n\ttextconv = " + touch +
                                                    "\n");
  vintrel_test::EnvVar at_home("HOME", home.path().c_str());
  TempRepo client;
  client.write(".gitattributes", "* filter=tidy diff=tidy\n");
  fill_client(client);
  TempDir remote;
  client.git({"clone", "--bare", "--quiet", client.root().string(), (remote.path() / "client.git").string()});
  const std::string url = "file://" + (remote.path() / "client.git").string();
  TempRepo repo;
  struct Case {
    const char* name;
    std::optional<std::vector<std::string>> paths;
    std::size_t usages;
  };
  const std::vector<Case> cases = {{"every path", std::nullopt, 2}, {"sparse", std::vector<std::string>{"src/"}, 1}};
  for (const auto& c : cases) {
    TempDir cache;
    ConsumerSetup setup;
    setup.root = repo.root();
    setup.cache_dir = cache.path();
    setup.config.consumers = std::vector<ConsumerConfig>{{c.name, url, c.paths, std::nullopt}};
    auto facts = changed_facts();
    annotate(facts, setup);
    const Value found = (*facts[0].data)["consumers"][0];
    EXPECT_FALSE(fs::exists(canary)) << c.name << ": a filter driver of the user's settings ran on the consumer";
    EXPECT_EQ(found["status"], "used") << c.name << ": " << found.dump();
    EXPECT_EQ(found["usages"].size(), c.usages) << c.name << ": " << found.dump();
    fs::remove(canary);
  }
}

// A clone that fails is said with its cause, not only with git's closing words ("Could not read
// from remote repository" and its advice): the cause git printed first, or what the transport
// said (ssh's server, here a stand-in for ssh that answers as a forge's server does).
TEST(ConsumerCheckout, AFailedCloneSaysItsCause) {
  TempDir home;
  const fs::path github = home / "github-ssh", gitlab = home / "gitlab-ssh";
  vintrel_test::write_file(github, "#!/bin/sh\necho 'ERROR: Repository not found.' >&2\nexit 1\n");
  vintrel_test::write_file(gitlab,
                           "#!/bin/sh\nfor l in '' '=====' '' \"The project you were looking for could not be found "
                           "or you don't have permission to view it.\" '' '=====' ''; do echo \"remote: $l\" >&2; "
                           "done\nexit 1\n");
  for (const auto& f : {github, gitlab}) fs::permissions(f, fs::perms::owner_all);
  vintrel_test::EnvVar at_home("HOME", home.path().c_str());
  TempDir cache;
  TempRepo repo;
  struct Case {
    std::string repo;
    std::optional<fs::path> ssh;
    std::string cause;
  };
  const std::vector<Case> cases = {
      {"file://" + (home / "none.git").string(), std::nullopt,
       "fatal: '" + (home / "none.git").string() + "' does not appear to be a git repository"},
      {"ssh://git@github.invalid/group/x.git", github, "ERROR: Repository not found."},
      {"git@gitlab.invalid:group/x.git", gitlab,
       "remote: The project you were looking for could not be found or you don't have permission to view it."},
  };
  for (const auto& c : cases) {
    if (c.ssh) vintrel_test::write_file(home / ".gitconfig", "[core]\n\tsshCommand = " + c.ssh->string() + "\n");
    ConsumerSetup setup;
    setup.root = repo.root();
    setup.cache_dir = cache.path();
    setup.config.consumers = std::vector<ConsumerConfig>{{"web", c.repo, std::nullopt, std::nullopt}};
    auto facts = changed_facts();
    annotate(facts, setup);
    const Value found = (*facts[0].data)["consumers"][0];
    ASSERT_EQ(found["status"], "unavailable") << found.dump();
    const std::string why = found["reason"].get<std::string>();
    EXPECT_EQ(why.rfind("git clone " + mask_credentials(c.repo) +
                            " exited with 128: fatal: Could not read from remote repository.",
                        0),
              0u)
        << why;
    EXPECT_NE(why.find(c.cause), std::string::npos) << "the cause is lost: " << why;
    EXPECT_EQ(why.find("===="), std::string::npos) << why;
  }
}

// A bare repository named as a folder holds no files to grep: it is searched at its HEAD, and
// one without a commit is unavailable, never "unused".
TEST(ConsumerAnnotate, LocalBareRepositoryIsSearchedAtItsHead) {
  TempRepo client;
  fill_client(client);
  TempDir top;
  client.git({"clone", "--bare", "--quiet", client.root().string(), (top.path() / "client.git").string()});
  client.git({"init", "--bare", "--quiet", (top.path() / "empty.git").string()});
  TempRepo repo;
  // Plain files inside the repository, laid out like a git folder: searched as files.
  repo.write("lookalike/HEAD", "not a ref\n");
  repo.write("lookalike/objects/readme.txt", "x\n");
  repo.write("lookalike/refs/client.ts", "getOrders();\n");
  ConsumerSetup setup;
  setup.root = repo.root();
  setup.config.consumers = std::vector<ConsumerConfig>{
      {"bare", (top.path() / "client.git").string(), std::vector<std::string>{"src/**"}, std::nullopt},
      {"bare, every path", (top.path() / "client.git").string(), std::nullopt, std::nullopt},
      {"empty", (top.path() / "empty.git").string(), std::nullopt, std::nullopt},
      {"lookalike", "lookalike", std::nullopt, std::nullopt},
  };
  auto facts = changed_facts();
  annotate(facts, setup);
  const Value& found = (*facts[0].data)["consumers"];
  ASSERT_EQ(found.size(), 4u) << found.dump();
  EXPECT_EQ(found[3]["rev"], "working files") << found[3].dump();
  EXPECT_EQ(found[3]["status"], "used") << found[3].dump();
  EXPECT_EQ(found[0]["status"], "used") << found[0].dump();
  EXPECT_EQ(found[0]["rev"], "HEAD@" + client.head().substr(0, 8));
  EXPECT_EQ(found[0]["usages"],
            Value::array({Value{{"path", "src/client.ts"}, {"line", 2}, {"text", "api.getOrders();"}}}));
  EXPECT_EQ(found[1]["usages"].size(), 2u) << found[1].dump();  // the readme too
  EXPECT_EQ(found[2]["status"], "unavailable") << found[2].dump();
  EXPECT_EQ(found[2]["reason"], (top.path() / "empty.git").string() + ": no default branch and no commit to read");
  // Where nothing names a member, the search did happen: "unused".
  EXPECT_EQ((*facts[1].data)["consumers"][0]["status"], "used");  // "new Orders()"
  std::vector<FactDraft> other = {contract("GET /nothing", Change::Modified, Value{{"member", "neverCalled"}})};
  annotate(other, setup);
  EXPECT_EQ((*other[0].data)["consumers"][0]["status"], "unused") << (*other[0].data).dump();
}

TEST(ConsumerAnnotate, CollectionRunReadsConsumersFromBase) {
  TempRepo client;
  fill_client(client);
  TempRepo repo;
  repo.write(".review/config.yml", "version: 1\nvintrel: \"" VINTREL_VERSION_TEXT
                                   "\"\nconsumers:\n  - name: web\n    repo: " +
                                       client.root().string() + "\n");
  repo.write("api.ts", "export {}\n");
  const std::string base = repo.commit("base");
  repo.write("api.ts", "export function getOrders() {}\n");
  const std::string head = repo.commit("head");
  auto ctx = vintrel_test::range_context(repo.root(), base, head);
  std::vector<FactDraft> facts = {contract("GET /orders", Change::Modified, Value{{"member", "getOrders"}})};
  vintrel_facts::consumers::annotate(facts, *ctx);
  ASSERT_TRUE(facts[0].data);
  EXPECT_EQ((*facts[0].data)["consumers"][0]["status"], "used") << facts[0].data->dump();
}

}  // namespace
