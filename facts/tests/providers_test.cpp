// Providers: which declarations run, what their outcomes give, the placeholders of their
// arguments, their confinement, and whole runs of a small script over a test repository (per
// side, per changed file, to an output glob, failing, timing out), after which no worktree or
// temporary folder of theirs is left.
#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <filesystem>
#include <map>
#include <string>
#include <vector>

#include "core/exec.hpp"
#include "core/tests/support/temp_repo.hpp"
#include "facts/collect/runner.hpp"
#include "facts/collectors/common.hpp"
#include "facts/providers/placeholders.hpp"
#include "facts/providers/run.hpp"
#include "facts/sandbox.hpp"
#include "facts/tests/support/collector_run.hpp"

namespace {

namespace fs = std::filesystem;
using namespace vintrel_facts::providers;
using vintrel_core::json::Value;
using vintrel_core::model::CollectorConfig;
using vintrel_core::model::Config;
using vintrel_core::model::FactDraft;
using vintrel_core::model::FactKind;
using vintrel_core::model::Format;
using vintrel_core::model::ProfileProvider;
using vintrel_facts::readers::ReaderInput;
using vintrel_facts::readers::Side;
using vintrel_facts::sandbox::Confinement;
using vintrel_test::TempDir;
using vintrel_test::TempRepo;

CollectorConfig with_format(Format f) {
  CollectorConfig c;
  c.format = f;
  return c;
}

std::string reason(const FactDraft& f) { return vintrel_facts::collectors::reason_of(f); }
std::string status(const FactDraft& f) {
  return vintrel_facts::collectors::data_status(f).value_or("");
}

TEST(ProviderSpecs, ConfigurationEntryWinsThenProfilesInOrder) {
  Config c = Config::make_default();
  EXPECT_TRUE(provider_specs(nullptr, "coverage").empty());
  EXPECT_TRUE(provider_specs(&c, "coverage").empty());

  CollectorConfig tuning;
  tuning.enabled = true;
  c.collectors.emplace();
  (*c.collectors)["coverage"] = tuning;
  c.profile_providers.emplace();
  (*c.profile_providers)["coverage"] = {ProfileProvider{"profile a", with_format(Format::Lcov)},
                                        ProfileProvider{"profile x", CollectorConfig{}},
                                        ProfileProvider{"profile b", with_format(Format::Cobertura)}};
  auto specs = provider_specs(&c, "coverage");
  ASSERT_EQ(specs.size(), 2u);
  EXPECT_EQ(provider_label(specs[0], "coverage"), "profile a providers.coverage");
  EXPECT_EQ(provider_label(specs[1], "coverage"), "profile b providers.coverage");
  EXPECT_EQ(specs[1].format, Format::Cobertura);

  (*c.collectors)["coverage"] = with_format(Format::Lcov);
  specs = provider_specs(&c, "coverage");
  ASSERT_EQ(specs.size(), 1u);
  EXPECT_EQ(provider_label(specs[0], "coverage"), "collectors.coverage");
  EXPECT_TRUE(provider_specs(&c, "Coverage").empty());
}

TEST(ProviderFacts, StatesGiveTheirUnavailableFacts) {
  const FactDraft read = vintrel_facts::collectors::builtin_fact(
      FactKind::Coverage, "a.ts", std::nullopt, Value::object(), std::nullopt, "a.ts", "coverage");
  struct Case {
    ProviderOutcome outcome;
    std::vector<std::pair<std::string, std::string>> want;  // reason (or subject), status
  };
  ProviderOutcome with_pending;
  with_pending.facts = {read};
  with_pending.pending = "pipeline running";
  ProviderOutcome failed = ended(ProviderState::Failed, "boom");
  failed.facts = {read};
  const std::vector<Case> cases = {
      {ProviderOutcome{}, {}},
      {ended(ProviderState::RanWithMessage, "skipped all"), {{"provider: skipped all", "unavailable"}}},
      {with_pending, {{"a.ts", ""}, {"provider: pipeline running", "pending"}}},
      {failed, {{"provider: boom", "unavailable"}}},
      {ended(ProviderState::TimedOut, "slow"), {{"provider: slow", "unavailable"}}},
      {ended(ProviderState::NotApplicable, "none"), {{"provider: none", "not-applicable"}}},
      {ended(ProviderState::Pending, "wait"), {{"provider: wait", "pending"}}},
  };
  for (const auto& c : cases) {
    const auto facts = provider_facts("coverage", FactKind::Coverage, c.outcome);
    ASSERT_EQ(facts.size(), c.want.size());
    for (std::size_t i = 0; i < facts.size(); ++i) {
      if (facts[i].kind == FactKind::Unavailable) {
        EXPECT_EQ(reason(facts[i]), c.want[i].first);
        EXPECT_EQ(status(facts[i]), c.want[i].second);
      } else {
        EXPECT_EQ(facts[i].subject, c.want[i].first);
      }
    }
  }
}

TEST(ProviderFacts, CommittedReportsAndOwnership) {
  const auto [fresh, tracked] =
      split_committed({"coverage/lcov.info", "out/report.xml"}, {"coverage/lcov.info", "a.ts"});
  EXPECT_EQ(fresh, std::vector<std::string>{"out/report.xml"});
  EXPECT_EQ(tracked, std::vector<std::string>{"coverage/lcov.info"});

  CollectorConfig c;
  c.owns = std::vector<std::string>{};
  EXPECT_FALSE(ownership(c));
  c.owns = std::vector<std::string>{"**/*.cs"};
  c.foreign_roots = std::vector<std::string>{"web"};
  const auto owns = ownership(c);
  ASSERT_TRUE(owns);
  EXPECT_TRUE((*owns)("src/A.cs"));
  EXPECT_FALSE((*owns)("src/A.ts"));
  EXPECT_FALSE((*owns)("web/B.cs"));
  EXPECT_TRUE((*owns)("webapp/C.cs"));
}

TEST(ProviderTriggers, GeneratedAndLockfilesNeedAnOptIn) {
  vintrel_core::classify::Classifier classifier(Config::make_default(), std::nullopt);
  vintrel_facts::changes::FileChange lock;
  lock.path = "package-lock.json";
  CollectorConfig c;
  c.files = std::vector<std::string>{"**/*.json"};
  auto [fire, ignored] = triggers({lock}, c, classifier, {});
  EXPECT_TRUE(fire.empty());
  ASSERT_EQ(ignored.size(), 1u);
  c.trigger_on = std::vector<vintrel_core::model::TriggerCategory>{
      vintrel_core::model::TriggerCategory::Lockfile};
  EXPECT_EQ(triggers({lock}, c, classifier, {}).first.size(), 1u);
  c.trigger_on.reset();
  c.files->push_back("**/package-lock.json");
  EXPECT_EQ(triggers({lock}, c, classifier, {}).first.size(), 1u);
  EXPECT_EQ(literal_names({"**/packages.lock.json", "src/*.ts", "a/{b,c}"}),
            std::vector<std::string>{"packages.lock.json"});
}

TEST(ProviderPlaceholders, ExpandTreesFilesProfilesAndScreens) {
  TempRepo repo;
  repo.write("a.txt", "a\n");
  repo.commit("one");
  Trees trees{vintrel_core::git::Git(repo.root())};
  std::optional<fs::path> base_tree = fs::path("/b");
  std::optional<fs::path> profile;
  CollectorConfig decl;
  ArgumentValues v;
  v.base_tree = &base_tree;
  v.head_tree = "/h";
  v.tree = "/t";
  v.file = "-x.ts";
  v.screens = {"a.stories.tsx", "b.stories.tsx"};
  v.config = &decl;
  v.profile_folder = &profile;
  v.trees = &trees;
  const std::vector<std::pair<std::string, std::string>> cases = {
      {"--out={tree}/report.json", "--out=/t/report.json"},
      {"{base}..{head}", "/b../h"},
      {"{file}", "./-x.ts"},
      {"{basefile}", ""},
      {"--screens={screens-of-changed}", "--screens=a.stories.tsx,b.stories.tsx"},
      {"{ tree } {other} {", "{ tree } {other} {"},
  };
  for (const auto& [arg, want] : cases) {
    auto got = expand_argument(arg, v);
    ASSERT_TRUE(got) << arg;
    EXPECT_EQ(*got, want) << arg;
  }
  auto no_profile = expand_argument("{profile}/x.sh", v);
  ASSERT_FALSE(no_profile);
  EXPECT_EQ(no_profile.error().message, "{profile} is only set for a provider declared by a profile");

  decl.profile_files = std::map<std::string, std::string>{{"bin/run.sh", "echo hi\n"}};
  auto with_profile = expand_argument("{profile}/bin/run.sh", v);
  ASSERT_TRUE(with_profile) << with_profile.error().message;
  EXPECT_EQ(vintrel_test::read_file(*with_profile), "echo hi\n");
  EXPECT_EQ(*expand_argument("{profile}", v), profile->string());  // made once

  v.file.reset();
  base_tree.reset();
  v.base_revision = repo.head();
  auto made = expand_argument("{base}", v);
  ASSERT_TRUE(made) << made.error().message;
  EXPECT_TRUE(fs::exists(fs::path(*made) / "a.txt"));
}

TEST(Confinement, PlansNotesAndEnvironment) {
  const auto off = Confinement::plan_with(false, std::nullopt, "collectors.coverage", std::nullopt);
  EXPECT_FALSE(off.sandboxed);
  EXPECT_TRUE(off.network);
  EXPECT_EQ(off.note("collectors.coverage.command"),
            "collectors.coverage.command ran hors sandbox: sandbox: false is declared for "
            "collectors.coverage; the reviewed code it runs could write outside its tree and "
            "reach the network");
  const auto none = Confinement::plan_with(std::nullopt, false, "x", std::string("bwrap missing"));
  EXPECT_EQ(none.reason, "sandbox unavailable on this system (bwrap missing)");
  EXPECT_TRUE(none.network);
  const auto on = Confinement::plan_with(std::nullopt, std::nullopt, "x", std::nullopt);
  EXPECT_TRUE(on.sandboxed);
  EXPECT_FALSE(on.network);
  EXPECT_FALSE(on.note("x.command"));
  EXPECT_TRUE(Confinement::plan_with(true, true, "x", std::nullopt).network);

  vintrel_core::exec::ExecOptions o;
  o.env = {{"TMPDIR", "/parent"}};
  const auto loose = off.apply(o, "/w", "/s");
  EXPECT_EQ(loose.env.back(), (std::pair<std::string, std::string>{"VINTREL_SCRATCH", "/s"}));
  EXPECT_FALSE(loose.sandbox);
  const auto tight = on.apply(o, "/w", "/s");
  ASSERT_TRUE(tight.sandbox);
  EXPECT_EQ(tight.sandbox->writable, (std::vector<fs::path>{"/w", "/s"}));
  EXPECT_FALSE(tight.sandbox->network);
  std::map<std::string, std::string> last;
  for (const auto& [k, val] : tight.env) last[k] = val;
  EXPECT_EQ(last["TMPDIR"], "/s/tmp");
  EXPECT_EQ(last["GOCACHE"], "/s/cache/go-build");
}

// A repository whose change modifies two files, adds one and removes one, with a report script.
struct Fixture {
  TempRepo repo;
  std::string base;
  std::string head;

  explicit Fixture(const std::string& script) {
    repo.write("tools/report.sh", "#!/bin/sh\n" + script + "\n");
    repo.set_executable("tools/report.sh", true);
    repo.write("marker.txt", "base\n");
    repo.write("src/a.ts", "a1\n");
    repo.write("src/b.ts", "b1\n");
    repo.write("src/gone.ts", "g\n");
    base = repo.commit("base");
    repo.write("marker.txt", "head\n");
    repo.write("src/a.ts", "a2\n");
    repo.write("src/b.ts", "b2\n");
    repo.write("src/new.ts", "n\n");
    repo.remove("src/gone.ts");
    head = repo.commit("head");
  }

  std::vector<std::string> worktrees() {
    std::vector<std::string> out;
    std::string list = repo.git({"worktree", "list", "--porcelain"});
    for (std::size_t at = 0; (at = list.find("worktree ", at)) != std::string::npos; at += 9) {
      out.push_back(list.substr(at + 9, list.find('\n', at) - at - 9));
    }
    return out;
  }
};

// A reader that keeps what it was given and makes one fact per report.
struct FixtureReader {
  std::vector<ReaderInput> inputs;
  std::optional<std::string> side_remark;

  ReportReader reader() {
    return [this](const std::vector<ReaderInput>& in, const ProviderReading& reading, Format) {
      inputs = in;
      side_remark = reading.ctx.missing_base;
      vintrel_facts::readers::ReadResult r;
      for (const auto& i : in) {
        r.facts.push_back(vintrel_facts::collectors::builtin_fact(
            FactKind::Coverage, i.path, std::nullopt, Value::object(), std::nullopt, i.path, "coverage"));
      }
      return r;
    };
  }
};

ProviderSpec spec_of(CollectorConfig c, Format f) {
  c.format = f;
  return ProviderSpec{std::string(kConfigSource), std::move(c), f};
}

TEST(ProviderRun, OneTreeFormatRunsOnHeadThenBaseAndLeavesNoTree) {
  Fixture fx("echo \"report of $(cat marker.txt) in $PWD\"");
  auto ctx = vintrel_test::range_context(fx.repo.root(), fx.base, fx.head);
  ctx->head_checked_out = false;  // both sides in worktrees
  CollectorConfig c;
  c.command = std::vector<std::string>{"{tree}/tools/report.sh"};
  c.sandbox = false;
  FixtureReader fr;
  const auto out = run_provider("dependency", FactKind::Dependency, spec_of(c, Format::Cyclonedx),
                                *ctx, {}, fr.reader());
  EXPECT_EQ(out.state, ProviderState::Ran) << out.message.value_or("");
  ASSERT_EQ(fr.inputs.size(), 2u);
  EXPECT_EQ(fr.inputs[0].side, Side::Head);
  EXPECT_EQ(fr.inputs[1].side, Side::Base);
  EXPECT_EQ(fr.inputs[0].text.rfind("report of head in ", 0), 0u) << fr.inputs[0].text;
  EXPECT_EQ(fr.inputs[1].text.rfind("report of base in ", 0), 0u) << fr.inputs[1].text;
  EXPECT_EQ(fr.inputs[0].path.rfind("<stdout of ", 0), 0u);
  // The sandbox was declared off: the facts say so.
  ASSERT_FALSE(out.facts.empty());
  EXPECT_NE(reason(out.facts.front()).find("ran hors sandbox: sandbox: false is declared for "
                                           "collectors.dependency"),
            std::string::npos);
  // Both worktrees are gone, and their folders with them.
  EXPECT_EQ(fx.worktrees().size(), 1u);
  for (const auto& in : fr.inputs) {
    const auto dir = in.text.substr(in.text.find(" in ") + 4);
    EXPECT_FALSE(fs::exists(vintrel_test::TempRepo::trimmed(dir))) << dir;
  }
}

TEST(ProviderRun, PerChangedFileRunsAndOutputGlob) {
  // Writes one report per file into out/, named after the file.
  Fixture fx("mkdir -p out && echo \"lines of $1: $(cat \"$1\")\" > \"out/$(basename \"$1\").rep\"");
  auto ctx = vintrel_test::range_context(fx.repo.root(), fx.base, fx.head);
  ctx->head_checked_out = false;
  CollectorConfig c;
  c.command = std::vector<std::string>{"{tree}/tools/report.sh", "{file}"};
  c.files = std::vector<std::string>{"src/**"};
  c.output = "out/*.rep";
  c.sandbox = false;
  FixtureReader fr;
  const auto out = run_provider("coverage", FactKind::Coverage, spec_of(c, Format::Lcov), *ctx, {},
                                fr.reader());
  EXPECT_EQ(out.state, ProviderState::Ran) << out.message.value_or("");
  std::map<std::string, std::string> by_file;
  for (const auto& in : fr.inputs) by_file[in.file.value_or("?")] = in.text;
  EXPECT_EQ(by_file.size(), 3u);
  EXPECT_EQ(by_file["src/a.ts"], "lines of src/a.ts: a2\n");
  EXPECT_EQ(by_file["src/new.ts"], "lines of src/new.ts: n\n");
  // The removed file was not run, and says so.
  bool removed_noted = false;
  for (const auto& f : out.facts) {
    if (f.subject == "src/gone.ts") {
      removed_noted = true;
      EXPECT_EQ(reason(f), "provider: collectors.coverage not run on src/gone.ts: removed by this "
                           "change, no head copy to diff");
    }
  }
  EXPECT_TRUE(removed_noted);
  EXPECT_EQ(fx.worktrees().size(), 1u);
}

TEST(ProviderRun, FailuresTimeOutsAndTriggers) {
  Fixture fx("if [ \"$1\" = slow ]; then sleep 5; fi; echo \"broke on $1\" >&2; exit 3");
  auto ctx = vintrel_test::range_context(fx.repo.root(), fx.base, fx.head);
  ctx->head_checked_out = false;
  FixtureReader fr;
  CollectorConfig c;
  c.command = std::vector<std::string>{"{tree}/tools/report.sh", "fast", "{base}"};
  c.sandbox = false;
  auto out = run_provider("coverage", FactKind::Coverage, spec_of(c, Format::Lcov), *ctx, {},
                          fr.reader());
  EXPECT_EQ(out.state, ProviderState::Failed);
  ASSERT_TRUE(out.message);
  EXPECT_EQ(out.message->rfind("collectors.coverage.command (/", 0), 0u) << *out.message;
  EXPECT_NE(out.message->find("/tools/report.sh) exited with 3: broke on fast"), std::string::npos)
      << *out.message;
  auto facts = provider_facts("coverage", FactKind::Coverage, out);
  ASSERT_EQ(facts.size(), 1u);
  EXPECT_EQ(status(facts[0]), "unavailable");
  EXPECT_EQ(fx.worktrees().size(), 1u) << "worktrees removed after a failure";

  c.command = std::vector<std::string>{"{tree}/tools/report.sh", "slow"};
  c.timeout = 1;
  out = run_provider("coverage", FactKind::Coverage, spec_of(c, Format::Lcov), *ctx, {}, fr.reader());
  EXPECT_EQ(out.state, ProviderState::TimedOut);
  EXPECT_NE(out.message->find(": timed out after 1000 ms"), std::string::npos) << *out.message;
  EXPECT_EQ(fx.worktrees().size(), 1u);

  c.files = std::vector<std::string>{"**/*.graphql"};
  out = run_provider("api-contract", FactKind::ApiContract, spec_of(c, Format::Lcov), *ctx, {},
                     fr.reader());
  EXPECT_EQ(out.state, ProviderState::NotApplicable);
  EXPECT_EQ(out.message, "no changed file matches collectors.api-contract.files");
}

// A listening socket on the host's loopback; `reached` tells whether anyone connected.
class Listener {
 public:
  Listener() {
    fd_ = ::socket(AF_INET, SOCK_STREAM | SOCK_NONBLOCK, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    ::bind(fd_, reinterpret_cast<sockaddr*>(&a), sizeof a);
    ::listen(fd_, 4);
    socklen_t len = sizeof a;
    ::getsockname(fd_, reinterpret_cast<sockaddr*>(&a), &len);
    port_ = ntohs(a.sin_port);
  }
  ~Listener() { ::close(fd_); }
  int port() const { return port_; }
  bool reached() {
    int c = ::accept(fd_, nullptr, nullptr);
    if (c < 0) return false;
    ::close(c);
    return true;
  }

 private:
  int fd_ = -1;
  int port_ = 0;
};

TEST(ProviderRun, ConfinedCommandCannotWriteOutsideOrReachTheNetwork) {
  if (!vintrel_core::exec::sandbox_available()) {
    GTEST_SKIP() << "no sandbox here: " << vintrel_core::exec::sandbox_unavailable_reason().value_or("");
  }
  TempDir outside("vintrel-outside-", fs::current_path());
  Listener listener;
  const std::string target = (outside.path() / "escaped.txt").string();
  Fixture fx("echo inside > in-tree.txt || exit 1\n"
             "echo out > '" + target + "' 2>/dev/null && echo wrote-outside\n"
             "bash -c 'echo hi > /dev/tcp/127.0.0.1/" + std::to_string(listener.port()) +
             "' 2>/dev/null && echo reached-network\n"
             "echo done");
  auto ctx = vintrel_test::range_context(fx.repo.root(), fx.base, fx.head);
  ctx->head_checked_out = false;
  CollectorConfig c;
  c.command = std::vector<std::string>{"{tree}/tools/report.sh"};
  FixtureReader fr;
  auto out = run_provider("coverage", FactKind::Coverage, spec_of(c, Format::Lcov), *ctx, {},
                          fr.reader());
  ASSERT_EQ(out.state, ProviderState::Ran) << out.message.value_or("");
  ASSERT_EQ(fr.inputs.size(), 1u);
  EXPECT_EQ(fr.inputs[0].text, "done\n");
  EXPECT_FALSE(fs::exists(target));
  EXPECT_FALSE(listener.reached());
  for (const auto& f : out.facts) EXPECT_NE(f.kind, FactKind::Unavailable) << reason(f);

  // The same command declared unconfined does both, and the facts carry the note.
  c.sandbox = false;
  out = run_provider("coverage", FactKind::Coverage, spec_of(c, Format::Lcov), *ctx, {}, fr.reader());
  ASSERT_EQ(fr.inputs.size(), 1u);
  EXPECT_EQ(fr.inputs[0].text, "wrote-outside\nreached-network\ndone\n");
  EXPECT_TRUE(fs::exists(target));
  EXPECT_TRUE(listener.reached());
}

TEST(ProviderRun, CollectorRunnerRunsTheDeclaredProvider) {
  Fixture fx("printf 'TN:\\nSF:src/a.ts\\nDA:1,1\\nend_of_record\\n'");
  fx.repo.write(".review/config.yml",
                "version: 1\nvintrel: \"0.2.3-alpha\"\ncollectors:\n  coverage:\n    format: lcov\n"
                "    sandbox: false\n    command: [\"{tree}/tools/report.sh\"]\n");
  const std::string base = fx.repo.commit("config");
  fx.repo.write("src/a.ts", "a3\n");
  const std::string head = fx.repo.commit("change a");
  auto ctx = vintrel_test::range_context(fx.repo.root(), base, head);
  const auto run = vintrel_facts::collect::run_collectors(
      *ctx, std::vector<std::string>{"coverage"}, false, std::nullopt);
  bool coverage = false;
  for (const auto& f : run.facts) {
    if (f.kind == FactKind::Coverage) coverage = true;
  }
  EXPECT_TRUE(coverage);
  ASSERT_FALSE(run.statuses.empty());
  EXPECT_EQ(fx.worktrees().size(), 1u);
}

}  // namespace

namespace {

TEST(ProviderTrees, StandaloneWorktreeAndEmptyTree) {
  Fixture fx("true");
  const vintrel_core::git::Git git(fx.repo.root());
  fs::path made;
  {
    auto wt = TempWorktree::add(git, fx.base, "vintrel-base-");
    ASSERT_TRUE(wt) << wt.error();
    made = (*wt)->path();
    EXPECT_EQ(vintrel_test::read_file(made / "marker.txt"), "base\n");
    EXPECT_EQ(made.parent_path().filename().string().rfind("vintrel-base-", 0), 0u);
    EXPECT_EQ(fx.worktrees().size(), 2u);
  }
  EXPECT_FALSE(fs::exists(made.parent_path()));
  EXPECT_EQ(fx.worktrees().size(), 1u);
  EXPECT_FALSE(TempWorktree::add(git, "0000000000000000000000000000000000000000", "vintrel-base-"));

  fs::path empty;
  {
    Trees trees(git);
    auto a = trees.worktree_at(vintrel_core::git::empty_tree);
    ASSERT_TRUE(a);
    empty = *a;
    EXPECT_TRUE(fs::is_empty(empty));
    auto b1 = trees.worktree_at(fx.base);
    auto b2 = trees.worktree_at(fx.base);
    ASSERT_TRUE(b1 && b2);
    EXPECT_EQ(*b1, *b2);
    EXPECT_EQ(fx.worktrees().size(), 2u);
    EXPECT_FALSE(trees.worktree_at("not-a-revision"));
  }
  EXPECT_FALSE(fs::exists(empty));
  EXPECT_EQ(fx.worktrees().size(), 1u);
}

TEST(ProviderRun, ScratchCopiesTrustBaseFiles) {
  // Prints the texts of the copies it was given.
  Fixture fx("true");
  auto ctx = vintrel_test::range_context(fx.repo.root(), fx.base, fx.head);
  CollectorConfig c;
  c.command = std::vector<std::string>{"/bin/sh", "-c", "cat head/src/a.ts base/src/a.ts head/marker.txt base/marker.txt"};
  c.files = std::vector<std::string>{"src/**", "marker.txt"};
  c.trusted = std::vector<std::string>{"marker.txt"};
  c.scratch = true;
  c.cwd = "src";  // not used in scratch mode
  c.sandbox = false;
  FixtureReader fr;
  const auto out = run_provider("coverage", FactKind::Coverage, spec_of(c, Format::Lcov), *ctx, {},
                                fr.reader());
  ASSERT_EQ(out.state, ProviderState::Ran) << out.message.value_or("");
  ASSERT_EQ(fr.inputs.size(), 1u);
  EXPECT_EQ(fr.inputs[0].text, "a2\na1\nbase\nbase\n");
  bool trusted_noted = false;
  for (const auto& f : out.facts) {
    if (f.subject == "marker.txt") {
      trusted_noted = true;
      EXPECT_EQ(reason(f), "provider: marker.txt modified by this change: collectors.coverage ran "
                           "with its base copy, the change's applies after merge");
    }
  }
  EXPECT_TRUE(trusted_noted);
}

TEST(ProviderRun, ReportsOnDiskFilesAsReportAndDeclarationErrors) {
  Fixture fx("true");
  fx.repo.write("coverage/tracked.info", "tracked\n");
  const std::string base = fx.repo.commit("a tracked report");
  fx.repo.write("src/a.ts", "a4\n");
  const std::string head = fx.repo.commit("change");
  auto ctx = vintrel_test::range_context(fx.repo.root(), base, head);
  FixtureReader fr;
  const auto run = [&](const CollectorConfig& c) {
    return run_provider("coverage", FactKind::Coverage, spec_of(c, Format::Lcov), *ctx, {}, fr.reader());
  };
  CollectorConfig disk;
  disk.output = "coverage/*.info";
  auto out = run(disk);
  EXPECT_EQ(out.state, ProviderState::Failed);
  EXPECT_EQ(out.message, "ignored coverage/tracked.info: the report is tracked in the repository at "
                         "head; reports must come from CI or a command");
  vintrel_test::write_file(fx.repo.root() / "coverage/fresh.info", "fresh\n");
  out = run(disk);
  EXPECT_EQ(out.state, ProviderState::Ran);
  ASSERT_EQ(fr.inputs.size(), 1u);
  EXPECT_EQ(fr.inputs[0].path, "coverage/fresh.info");
  disk.output = "nothing/*.info";
  EXPECT_EQ(run(disk).message, "no report matches collectors.coverage.output nothing/*.info");

  CollectorConfig files;
  files.files = std::vector<std::string>{"src/**"};
  out = run(files);
  EXPECT_EQ(out.state, ProviderState::Ran);
  ASSERT_EQ(fr.inputs.size(), 1u);
  EXPECT_EQ(fr.inputs[0].path, "src/a.ts");
  EXPECT_EQ(fr.inputs[0].text, "a4\n");

  CollectorConfig per_file;
  per_file.command = std::vector<std::string>{"/bin/echo", "{file}"};
  EXPECT_EQ(run(per_file).message, "{file} in collectors.coverage.command needs collectors.coverage.files");
  CollectorConfig outside;
  outside.command = std::vector<std::string>{"/bin/echo"};
  outside.cwd = "../..";
  outside.sandbox = false;
  EXPECT_EQ(run(outside).message, "collectors.coverage.command (/bin/echo): cwd ../.. is missing or "
                                  "resolves outside the tree");
  CollectorConfig missing;
  missing.command = std::vector<std::string>{"no-such-program-here"};
  missing.sandbox = false;
  EXPECT_EQ(run(missing).message, "collectors.coverage.command (no-such-program-here): "
                                  "no-such-program-here not found on PATH");
  CollectorConfig quiet;
  quiet.command = std::vector<std::string>{"/bin/true"};
  quiet.sandbox = false;
  out = run(quiet);
  EXPECT_EQ(out.state, ProviderState::RanWithMessage);
  EXPECT_EQ(out.message, "collectors.coverage.command (/bin/true) printed nothing");
}

}  // namespace
