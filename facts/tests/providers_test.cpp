// Providers: which declarations run, what their outcomes give, which changed files trigger
// them, the placeholders of their arguments and their confinement.
#include <gtest/gtest.h>

#include <filesystem>
#include <map>
#include <string>
#include <vector>

#include "core/exec.hpp"
#include "core/tests/support/temp_repo.hpp"
#include "facts/collectors/common.hpp"
#include "facts/providers/placeholders.hpp"
#include "facts/providers/run.hpp"
#include "facts/sandbox.hpp"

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

// A declaration with nothing set but its format. That alone makes it count as a provider in the
// tests below, where an empty CollectorConfig does not.
CollectorConfig with_format(Format f) {
  CollectorConfig c;
  c.format = f;
  return c;
}

std::string reason(const FactDraft& f) { return vintrel_facts::collectors::reason_of(f); }
// A fact without a status reads as an empty string, so comparing it with an expected word fails
// the check instead of reading an empty optional.
std::string status(const FactDraft& f) { return vintrel_facts::collectors::data_status(f).value_or(""); }

TEST(ProviderSpecs, ConfigurationEntryWinsThenProfilesInOrder) {
  Config c = Config::make_default();
  EXPECT_TRUE(provider_specs(nullptr, "coverage").empty());
  EXPECT_TRUE(provider_specs(&c, "coverage").empty());

  // This entry only switches the collector on and names no format, so it must not hide the
  // profiles: provider_specs still goes on to them.
  CollectorConfig tuning;
  tuning.enabled = true;
  c.collectors.emplace();
  (*c.collectors)["coverage"] = tuning;
  // The middle profile declares nothing to run and is dropped, so three entries give two specs, a
  // then b, in the order of the list.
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
  // Now that the configuration entry has a format it is the only spec. The profiles are neither
  // appended to it nor merged with it, although they are still declared.
  specs = provider_specs(&c, "coverage");
  ASSERT_EQ(specs.size(), 1u);
  EXPECT_EQ(provider_label(specs[0], "coverage"), "collectors.coverage");
  // Names are matched with their case: "Coverage" finds neither the entry nor the profiles filed
  // under "coverage".
  EXPECT_TRUE(provider_specs(&c, "Coverage").empty());
}

TEST(ProviderFacts, StatesGiveTheirUnavailableFacts) {
  // Stands for a fact read from a report. It is put in one outcome that keeps its facts and in one
  // that loses them.
  const FactDraft read = vintrel_facts::collectors::builtin_fact(FactKind::Coverage, "a.ts", std::nullopt,
                                                                 Value::object(), std::nullopt, "a.ts", "coverage");
  struct Case {
    ProviderOutcome outcome;
    // For a fact of kind Unavailable the pair holds its reason and status. For another kind the
    // first part is the subject and the second is not compared.
    std::vector<std::pair<std::string, std::string>> want;  // reason (or subject), status
  };
  // The state stays at its default and only the pending text is set: the fact already read is
  // kept, and a pending note follows it.
  ProviderOutcome with_pending;
  with_pending.facts = {read};
  with_pending.pending = "pipeline running";
  // A failed run gives up what it had read: although the outcome carries a fact, only the
  // "provider: boom" note is expected.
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
    // The sizes must agree before the loop, which indexes c.want by the position of each fact.
    ASSERT_EQ(facts.size(), c.want.size());
    for (std::size_t i = 0; i < facts.size(); ++i) {
      if (facts[i].kind == FactKind::Unavailable) {
        EXPECT_EQ(reason(facts[i]), c.want[i].first);
        EXPECT_EQ(status(facts[i]), c.want[i].second);
        EXPECT_TRUE(vintrel_facts::providers::is_provider_note(facts[i]))
            << c.want[i].first << ": not marked as a note";
      } else {
        EXPECT_EQ(facts[i].subject, c.want[i].first);
        EXPECT_FALSE(vintrel_facts::providers::is_provider_note(facts[i]))
            << c.want[i].first << ": a read fact taken for a note";
      }
    }
  }
}

TEST(ProviderFacts, CommittedReportsAndOwnership) {
  // The first list holds the reports found, the second the paths git tracks. "a.ts" is tracked but
  // is no report, so it appears in neither result.
  const auto [fresh, tracked] =
      split_committed({"coverage/lcov.info", "out/report.xml"}, {"coverage/lcov.info", "a.ts"});
  EXPECT_EQ(fresh, std::vector<std::string>{"out/report.xml"});
  EXPECT_EQ(tracked, std::vector<std::string>{"coverage/lcov.info"});
  // A name found on disk that is not UTF-8 is the one git lists in its shown form.
  const auto [other, committed] = split_committed({"out/r\x9b\xff.sarif", "out/new\xff.sarif"}, {"out/r\xef\xbf\xbd"
                                                                                                 "9b\xef\xbf\xbd"
                                                                                                 "ff.sarif"});
  // A fresh report keeps its raw bytes, so it can still be opened by that name. A committed one is
  // returned in git's shown form, where each bad byte becomes U+FFFD followed by its two hex
  // digits: 0x9b gives the mark and "9b". The literals are cut before those digits because a \x
  // escape would otherwise swallow them.
  EXPECT_EQ(other, std::vector<std::string>{"out/new\xff.sarif"});
  EXPECT_EQ(committed, std::vector<std::string>{"out/r\xef\xbf\xbd"
                                                "9b\xef\xbf\xbd"
                                                "ff.sarif"})
      << "a committed report taken for a fresh one, or told otherwise than git names it";

  CollectorConfig c;
  // An empty list gives no ownership test at all, not one that refuses every file.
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
  c.trigger_on = std::vector<vintrel_core::model::TriggerCategory>{vintrel_core::model::TriggerCategory::Lockfile};
  EXPECT_EQ(triggers({lock}, c, classifier, {}).first.size(), 1u);
  // The category is cleared first, so that the next check rests on the pattern alone. Naming the
  // lockfile literally in a pattern is the second way to opt in.
  c.trigger_on.reset();
  c.files->push_back("**/package-lock.json");
  EXPECT_EQ(triggers({lock}, c, classifier, {}).first.size(), 1u);
  EXPECT_EQ(literal_names({"**/packages.lock.json", "src/*.ts", "a/{b,c}"}),
            std::vector<std::string>{"packages.lock.json"});
}

// A file a change moves or copies (git's R and C records) under a generated folder, or to a
// lockfile's name, triggers as its former path did: the change does not skip a provider by
// moving its code. A generated file moved among generated files still needs the opt-in.
TEST(ProviderTriggers, AMovedFileTriggersAsItsFormerPathDid) {
  vintrel_core::classify::Classifier classifier(Config::make_default(), std::nullopt);
  CollectorConfig c;
  // These patterns cover both the former and the new path of each row, so a row that does not fire
  // was held back by its category, not by a failed match.
  c.files = std::vector<std::string>{"**/*.ts", "**/*.js", "**/*.lock"};
  const struct Case {
    const char* status;  // of git's name-status listing
    const char* from;    // nullptr: a record of one path
    const char* to;
    bool fires;
  } cases[] = {{"R087", "src/pay/charge.ts", "dist/charge.ts", true},
               {"C075", "src/pay/charge.ts", "gen/charge.ts", true},
               {"R080", "src/pins.ts", "web/yarn.lock", true},
               {"R090", "dist/app.js", "dist/v2/app.js", false},
               {"A", nullptr, "dist/new.ts", false}};
  for (const auto& row : cases) {
    SCOPED_TRACE(row.to);
    // Fields end with a NUL, as in git's -z output: the first row becomes R087, the old path, then
    // the new path, each closed by one. The NUL is added as a char, because appending it as a
    // string literal would add nothing.
    std::string listing = std::string(row.status) + '\0';
    if (row.from) listing += std::string(row.from) + '\0';
    listing += std::string(row.to) + '\0';
    const auto files = vintrel_facts::changes::parse_name_status(listing);
    // A move is one change carrying both paths, not a deletion and an addition. The checks below
    // count on a single file that either fires or is ignored.
    ASSERT_EQ(files.size(), 1u);
    const auto [fire, ignored] = triggers(files, c, classifier, {});
    EXPECT_EQ(fire.size(), row.fires ? 1u : 0u) << "triggered, or not, by its new path alone";
    EXPECT_EQ(ignored.size(), row.fires ? 0u : 1u);
  }
}

TEST(ProviderPlaceholders, ExpandTreesFilesProfilesAndScreens) {
  TempRepo repo;
  repo.write("a.txt", "a\n");
  repo.commit("one");
  Trees trees{vintrel_core::git::Git(repo.root())};
  // ArgumentValues takes this and the profile folder by pointer, so later changes to these locals
  // are seen through v, and a folder made during expansion is stored back here.
  std::optional<fs::path> base_tree = fs::path("/b");
  std::optional<fs::path> profile;
  CollectorConfig decl;
  ArgumentValues v;
  v.base_tree = &base_tree;
  v.head_tree = "/h";
  v.tree = "/t";
  // A name that starts with a dash comes out as ./-x.ts, so that the tool started with it does not
  // read it as an option.
  v.file = "-x.ts";
  v.screens = {"a.stories.tsx", "b.stories.tsx"};
  v.config = &decl;
  v.profile_folder = &profile;
  v.trees = &trees;
  // Several placeholders may stand in one argument, as in {base}..{head}. A known one without a
  // value, {basefile}, expands to nothing, while a spaced name, an unknown one or a lone brace
  // stays as typed.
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
  // Unlike {basefile}, {profile} without a profile is an error: an empty expansion would leave the
  // path /x.sh, at the root of the machine.
  auto no_profile = expand_argument("{profile}/x.sh", v);
  ASSERT_FALSE(no_profile);
  EXPECT_EQ(no_profile.error().message, "{profile} is only set for a provider declared by a profile");

  // The profile's files are held in memory as path and content. Expanding {profile} writes them to
  // a folder, so the result names a real file that can be read back.
  decl.profile_files = std::map<std::string, std::string>{{"bin/run.sh", "echo hi\n"}};
  auto with_profile = expand_argument("{profile}/bin/run.sh", v);
  ASSERT_TRUE(with_profile) << with_profile.error().message;
  EXPECT_EQ(vintrel_test::read_file(*with_profile), "echo hi\n");
  EXPECT_EQ(*expand_argument("{profile}", v), profile->string());  // made once

  v.file.reset();
  // With no base tree at hand, {base} builds one from base_revision. The file committed at the
  // start must be found in it.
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
  // The network is declared off here, but without a sandbox nothing can cut it, so the plan
  // reports it as open.
  const auto none = Confinement::plan_with(
      std::nullopt, false, "x",
      vintrel_core::exec::SandboxUnavailable{vintrel_core::exec::SandboxGap::Other, "bwrap missing"});
  EXPECT_EQ(none.reason, "sandbox unavailable on this system (bwrap missing)");
  EXPECT_TRUE(none.network);
  // With nothing declared, the plan is the strict one: sandboxed, no network, and no note, since
  // there is nothing to warn of.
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
  // The environment is a list that may hold a name twice, here TMPDIR from the parent and from the
  // plan. Filling a map in order keeps the last value, so the scratch folder's must come after
  // /parent.
  std::map<std::string, std::string> last;
  for (const auto& [k, val] : tight.env) last[k] = val;
  EXPECT_EQ(last["TMPDIR"], "/s/tmp");
  EXPECT_EQ(last["GOCACHE"], "/s/cache/go-build");
  EXPECT_EQ(last["npm_config_offline"], "true") << "npm, shut off the network, was not told it is offline";
  for (const auto& [k, val] : Confinement::plan_with(true, true, "x", std::nullopt).apply(o, "/w", "/s").env)
    EXPECT_NE(k, "npm_config_offline") << "npm was told it is offline where the network is allowed";
}

// What a confined tool is shown of the change's links: one to no file or folder of the tree (a
// device, a file of the machine, nothing) is covered by an empty file; one within the tree, a
// plain file, a path not there and a link below a linked folder are left as they are.
TEST(Confinement, LinksToNoFileOfTheTreeAreCoveredEmpty) {
  TempDir tree;
  TempDir outside;
  TempDir over;
  // Written before the links, since create_symlink does not make the src folder they go into.
  vintrel_test::write_file(tree / "src/a.ts", "a");
  vintrel_test::write_file(outside / "secret.txt", "s");
  const struct {
    const char* path;
    // A relative target is resolved from the link's own folder: ../../x.ts in src leaves the tree,
    // while a.ts is src/a.ts and "." is src itself.
    std::string target;  // empty: a plain file
    bool covered;
  } table[] = {
      {"src/zero.ts", "/dev/zero", true}, {"src/secret.ts", (outside / "secret.txt").string(), true},
      {"src/up.ts", "../../x.ts", true},  {"src/gone.ts", "nothing.ts", true},
      {"top.ts", "/dev/urandom", true},   {"src/same.ts", "a.ts", false},
      {"src/here", ".", false},           {"src/b.ts", "", false},
      {"src/missing.ts", "", false},
  };
  for (const auto& row : table) {
    // This row also has an empty target, which would make it a plain file. It is skipped by name
    // so that its path stays absent.
    if (std::string(row.path) == "src/missing.ts") continue;
    if (row.target.empty()) vintrel_test::write_file(tree / row.path, "b");
    else std::filesystem::create_symlink(row.target, tree / row.path);
  }
  // linked/zero.ts reaches the link src/zero.ts through a linked folder. That link is covered at
  // its own path, so nothing may be made under linked in the cover folder, as the last check
  // confirms.
  std::filesystem::create_symlink("src", tree / "linked");
  std::vector<std::string> paths = {"linked/zero.ts"};
  for (const auto& row : table) paths.push_back(row.path);
  const auto covered = vintrel_facts::sandbox::cover_links_out(tree.path(), over.path(), paths);
  ASSERT_TRUE(covered) << covered.error();
  std::vector<std::string> expected;
  for (const auto& row : table)
    if (row.covered) expected.push_back(row.path);
  // The covered paths come back in the order they were given, so the table's order matters here.
  EXPECT_EQ(*covered, expected) << "a link a tool would read out of the tree was not covered, or a file was";
  for (const auto& row : table) {
    SCOPED_TRACE(row.path);
    std::error_code ec;
    // symlink_status does not follow links, so a link left in the cover folder would not pass for
    // a regular file. A path that is absent simply gives a status that is not a regular file.
    const auto st = std::filesystem::symlink_status(over / row.path, ec);
    EXPECT_EQ(std::filesystem::is_regular_file(st), row.covered);
    if (row.covered) {
      EXPECT_EQ(std::filesystem::file_size(over / row.path), 0u);
    }
  }
  EXPECT_FALSE(std::filesystem::exists(over / "linked"));
}

}  // namespace
