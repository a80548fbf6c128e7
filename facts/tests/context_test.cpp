#include "facts/collect/context_build.hpp"
#include "facts/context/context.hpp"

#include <gtest/gtest.h>
#include <fcntl.h>
#include <sys/stat.h>

#include <ctime>

#include <unistd.h>

#include <algorithm>
#include <fstream>
#include <set>
#include <sstream>
#include <thread>
#include <type_traits>
#include <tuple>

#include "core/classify.hpp"
#include "core/config.hpp"
#include "core/profiles.hpp"
#include "core/profiles/detect.hpp"
#include "core/records.hpp"
#include "core/tests/support/env_var.hpp"
#include "core/tests/support/git_call_log.hpp"
#include "core/tests/support/temp_repo.hpp"
#include "core/text.hpp"
#include "core/version.hpp"
#include "facts/changes.hpp"
#include "facts/collect/git_work_parts.hpp"
#include "facts/collectors/api_contract.hpp"
#include "facts/collectors/registry.hpp"
#include "facts/collectors/module_graph.hpp"
#include "facts/data_models.hpp"

namespace {

using namespace vintrel_facts::collect;
using namespace vintrel_facts::context;
using vintrel_core::json::Value;
namespace fs = std::filesystem;

const std::string kConfig = "version: 1\nvintrel: \"" VINTREL_VERSION_TEXT "\"\n";
const std::string kZones = "version: 1\nzones:\n  - zone: red\n    paths: [\"db/**\"]\n    reason: data\n";

std::unique_ptr<Context> build(vintrel_test::TempRepo& repo, const std::string& base, const std::string& head,
                               CollectOptions options = {}) {
  const vintrel_core::git::Git git(repo.root());
  auto ctx = build_context(git, {base, head, base}, options);
  if (!ctx.ok()) throw std::runtime_error(ctx.error().text());
  return std::move(ctx).value();
}

// The context of base..head twice: with the git work started by the caller, and without.
std::vector<std::unique_ptr<Context>> built_both_ways(vintrel_test::TempRepo& repo, const std::string& base,
                                                      const std::string& head) {
  std::vector<std::unique_ptr<Context>> out;
  for (const bool early : {true, false}) {
    CollectOptions options;
    if (early) options.started = std::make_shared<const GitWork>(vintrel_core::git::Git(repo.root()), base, head);
    out.push_back(build(repo, base, head, options));
  }
  return out;
}

TEST(Context, RenameThresholdFromTheMoveOptions) {
  const std::vector<std::pair<Value, std::uint32_t>> cases = {
      {45, 45}, {"45.9", 45},  {-3, 0},     {"abc", 30}, {true, 30}, {45.9, 45}, {1e20, 4294967295u},
      {"", 30}, {nullptr, 30}, {"+45", 45}, {"1e1", 10}, {"-0.5", 0}};
  for (const auto& [v, expected] : cases) {
    EXPECT_EQ(rename_threshold(Value{{"threshold", v}}), expected) << v.dump();
  }
  EXPECT_EQ(rename_threshold(Value::object()), 30u);
}

TEST(Context, JudgingAndWorkingConfigurations) {
  vintrel_test::TempRepo repo;
  repo.write("a.txt", "a\n");
  const auto bare = repo.commit("no configuration");
  repo.write(".review/config.yml", kConfig + "baseBranch: dev\n");
  const auto configured = repo.commit("configuration");
  repo.write(".review/config.yml", "version: [\n");
  const auto broken = repo.commit("broken configuration");

  vintrel_test::TempDir local;
  vintrel_test::write_file(local.path() / ".review/config.yml", kConfig + "manualChecks: [\"look\"]\n");
  vintrel_test::write_file(local.path() / ".review/zones.yml", kZones);
  CollectOptions with_local;
  with_local.local_config = local.path();

  // Nothing at base: the local folder judges, the head's configuration describes.
  auto ctx = build(repo, bare, configured, with_local);
  ASSERT_TRUE(ctx->trusted);
  EXPECT_EQ(ctx->trusted->manual_checks, std::vector<std::string>{"look"});
  EXPECT_EQ(ctx->zones.zones.size(), 1u);
  EXPECT_EQ(ctx->config_source, "the uncommitted .review/config.yml");
  EXPECT_EQ(ctx->config.base_branch, "dev");
  EXPECT_FALSE(ctx->config_error);

  // A configuration at base judges; the local folder is ignored.
  ctx = build(repo, configured, configured, with_local);
  ASSERT_TRUE(ctx->trusted);
  EXPECT_EQ(ctx->trusted->base_branch, "dev");
  EXPECT_EQ(ctx->config_source, ".review/config.yml at base");

  // A broken configuration at base: no judge, the error is kept, the local folder ignored; the
  // working configuration falls back to the default.
  ctx = build(repo, broken, broken, with_local);
  EXPECT_FALSE(ctx->trusted);
  ASSERT_TRUE(ctx->config_error);
  EXPECT_NE(ctx->config_error->find(".review/config.yml"), std::string::npos);
  EXPECT_EQ(ctx->config, vintrel_core::model::Config::make_default());
  EXPECT_FALSE(ctx->profiles_detected);

  // Zones at base alone keep the local folder out.
  repo.git({"checkout", "-q", bare});
  repo.write(".review/zones.yml", kZones);
  const auto zones_only = repo.commit("zones");
  ctx = build(repo, zones_only, zones_only, with_local);
  EXPECT_FALSE(ctx->trusted);
  EXPECT_EQ(ctx->config_source, ".review/config.yml at base");
  ASSERT_TRUE(ctx->zone_resolver);
  EXPECT_EQ(ctx->zone_resolver->resolve("db/x.sql").zone, vintrel_core::model::ZoneName::Red);
  EXPECT_TRUE(ctx->head_checked_out);

  // A local folder that is not one fails the build.
  CollectOptions missing;
  missing.local_config = local.path() / "nope";
  EXPECT_FALSE(build_context(vintrel_core::git::Git(repo.root()), {bare, bare, bare}, missing).ok());
}

TEST(Context, HeadConfigurationReadOnce) {
  vintrel_test::TempRepo repo;
  repo.write(".review/config.yml", kConfig + "baseBranch: committed\n");
  const auto head = repo.commit("configuration");

  // What the caller read at this head stands; the file is not parsed again.
  vintrel_core::model::Config given = vintrel_core::model::Config::make_default();
  given.base_branch = "given";
  CollectOptions options;
  options.head_config.emplace(CollectOptions::HeadConfig{head, std::optional<vintrel_core::model::Config>(given)});
  EXPECT_EQ(build(repo, head, head, options)->config.base_branch, "given");

  // Read at another revision, it is not taken.
  options.head_config.emplace(CollectOptions::HeadConfig{std::string(vintrel_core::git::empty_tree),
                                                         std::optional<vintrel_core::model::Config>(given)});
  EXPECT_EQ(build(repo, head, head, options)->config.base_branch, "committed");
}

// The changed files are listed early at the default threshold: a configured one still wins.
TEST(Context, ConfiguredRenameThresholdStands) {
  vintrel_test::TempRepo repo;
  std::string text;
  for (int i = 0; i < 10; ++i) text += "line " + std::to_string(i) + "\n";
  repo.write("old.txt", text);
  repo.write(".review/config.yml", kConfig);
  const auto base = repo.commit("base");
  repo.git({"mv", "old.txt", "new.txt"});
  repo.write("new.txt", text.substr(0, 42) + "other\nlines\nhere\n");  // about half the same
  const auto plain = repo.commit("renamed with an edit");
  const auto statuses = [](const Context& c) {
    std::vector<std::string> out;
    using vintrel_core::model::Change;
    for (const auto& f : c.changes)
      out.push_back(f.path + (f.status == Change::Moved     ? ":moved"
                              : f.status == Change::Added   ? ":added"
                              : f.status == Change::Removed ? ":removed"
                                                            : ":modified"));
    return out;
  };
  EXPECT_EQ(statuses(*build(repo, base, plain)), std::vector<std::string>{"new.txt:moved"});

  // The threshold is judged at base: set there, it stands; set by the change itself, it does not.
  repo.write(".review/config.yml", kConfig + "collectors:\n  move:\n    options: {threshold: 90}\n");
  repo.git({"mv", "new.txt", "old.txt"});
  repo.write("old.txt", text);
  const auto strict_base = repo.commit("a threshold of 90, the file back");
  repo.git({"mv", "old.txt", "new.txt"});
  repo.write("new.txt", text.substr(0, 42) + "other\nlines\nhere\n");
  const auto strict = repo.commit("renamed with an edit again");
  EXPECT_EQ(statuses(*build(repo, strict_base, strict)),
            (std::vector<std::string>{"new.txt:added", "old.txt:removed"}));
  EXPECT_EQ(statuses(*build(repo, plain, strict_base)),
            (std::vector<std::string>{".review/config.yml:modified", "old.txt:moved"}));
}

// Git work started for a guessed range is taken only when the range has those two commits.
TEST(Context, StartedGitWorkIsTakenOnlyForItsOwnRange) {
  vintrel_test::TempRepo repo;
  repo.write("a.txt", "one\n");
  const auto first = repo.commit("first");
  repo.write("b.txt", "two\n");
  const auto second = repo.commit("second");
  repo.write("c.txt", "three\n");
  const auto third = repo.commit("third");
  const vintrel_core::git::Git git(repo.root());
  const auto paths = [](const Context& c) {
    std::vector<std::string> out;
    for (const auto& f : c.changes) out.push_back(f.path);
    return out;
  };

  CollectOptions options;
  options.started = std::make_shared<const GitWork>(git, first, third);
  EXPECT_EQ(paths(*build(repo, first, third, options)), (std::vector<std::string>{"b.txt", "c.txt"}));
  // Another range (here a merge-base that is not the guessed base) does its own work.
  options.started = std::make_shared<const GitWork>(git, first, third);
  const auto other = build(repo, second, third, options);
  EXPECT_EQ(paths(*other), std::vector<std::string>{"c.txt"});
  const auto base_files = other->base_files();
  ASSERT_TRUE(base_files);
  EXPECT_EQ(*base_files, (std::vector<std::string>{"a.txt", "b.txt"}));
}

// The base ids of what the change edits or removes, read beside the head texts.
TEST(Context, BaseBlobsOfEditedAndRemovedFiles) {
  vintrel_test::TempRepo repo;
  repo.write("kept.txt", "same\n");
  repo.write("edited.txt", "before\n");
  repo.write("removed.txt", "gone\n");
  repo.write("old.txt", "moved text\n");
  const auto base = repo.commit("base");
  repo.write("edited.txt", "after\n");
  repo.git({"rm", "-q", "removed.txt"});
  repo.git({"mv", "old.txt", "new.txt"});
  repo.write("added.txt", "new\n");
  const auto head = repo.commit("change");
  const auto ctx = build(repo, base, head);
  ASSERT_TRUE(ctx->base_blobs());
  const auto id_of = [&](const std::string& path) {
    std::string id = repo.git({"rev-parse", base + ":" + path});
    return id.substr(0, id.find('\n'));
  };
  std::map<std::string, std::string, std::less<>> want;
  for (const std::string p : {"edited.txt", "removed.txt", "old.txt"}) want[p] = id_of(p);
  EXPECT_EQ(*ctx->base_blobs(), want);

  // Their texts: those read beside the build, and those a context built by hand reads on request.
  const std::map<std::string, std::optional<std::string>> texts = {
      {"edited.txt", "before\n"}, {"old.txt", "moved text\n"}, {"removed.txt", "gone\n"}};
  ASSERT_TRUE(ctx->base_contents().ok()) << ctx->base_contents().error();
  EXPECT_EQ(ctx->base_contents().value(), texts);
  Context by_hand{vintrel_core::git::Git(repo.root())};
  by_hand.base = base;
  by_hand.head = head;
  by_hand.changes = ctx->changes;
  ASSERT_TRUE(by_hand.base_contents().ok());
  EXPECT_EQ(by_hand.base_contents().value(), texts);
}

// The files at base come from those at head with the change undone: the same names in the same
// order as git lists at base, whatever the change adds, removes, renames or turns from a file
// into a folder, odd names among them.
TEST(Context, BaseFilesAreThoseGitListsAtBase) {
  vintrel_test::TempRepo repo;
  repo.write("a-b.txt", "1\n");
  repo.write("package.json", "{\"name\": \"a\"}\n");
  repo.write("tsconfig.json", "{}\n");
  repo.write("src/a.ts", "export const a = 1;\n");
  repo.write("a/inner.txt", "2\n");
  repo.write("a.txt", "3\n");
  repo.write("gone/deep/x.txt", "4\n");
  repo.write("moved.txt", "moved text that is long enough\n");
  repo.write("turns", "a file first\n");
  repo.write("z\xC3\xA9.txt", "5\n");
  repo.write(
      "\xFF"
      "bad.txt",
      "6\n");
  const auto base = repo.commit("base");
  repo.git({"rm", "-q", "-r", "gone", "turns"});
  repo.write("turns/now.txt", "a folder now\n");
  repo.git({"mv", "moved.txt", "a/moved.txt"});
  repo.write("a/inner.txt", "2, edited\n");
  repo.write("a0.txt", "new\n");
  repo.write(
      "\xFE"
      "new.txt",
      "new\n");
  const auto head = repo.commit("change");
  const auto listed = [&](const std::string& rev) {
    std::vector<std::string> out;
    const std::string text = repo.git({"ls-tree", "-r", "--name-only", "-z", rev});
    for (std::size_t at = 0; at < text.size();) {
      const auto z = text.find('\0', at);
      out.push_back(vintrel_core::text::name_text(text.substr(at, z - at)));
      at = z + 1;
    }
    return out;
  };
  for (const auto& ctx : built_both_ways(repo, base, head)) {
    ASSERT_TRUE(ctx->base_files());
    EXPECT_EQ(*ctx->base_files(), listed(base));
    EXPECT_EQ(ctx->head_files(), listed(head));
  }
  // The index holding another tree than head's (a file staged since, its trees cached): the
  // files are still those git lists.
  repo.write("staged.txt", "s\n");
  repo.git({"add", "staged.txt"});
  (void)repo.git({"write-tree"});
  for (const auto& ctx : built_both_ways(repo, base, head)) {
    ASSERT_TRUE(ctx->base_files());
    EXPECT_EQ(*ctx->base_files(), listed(base));
    EXPECT_EQ(ctx->head_files(), listed(head)) << "the index's files were taken for head's";
  }
  // HEAD at another commit, the index holding its tree, whose files differ from head's (a
  // profile's marker and files that come and go): the files of both sides are still those git
  // lists, and what is detected in them what the detection finds there.
  repo.git({"reset", "-q", "--hard", head});
  repo.git({"rm", "-q", "package.json", "tsconfig.json", "src/a.ts", "a0.txt"});
  repo.write("Cargo.toml", "[package]\nname = \"x\"\n");
  repo.write("a/inner.txt", "2, edited again\n");
  repo.remove("turns/now.txt");
  repo.write("turns/now.txt/deeper", "a folder again\n");
  const auto later = repo.commit("later");
  for (const auto& at : {later, base}) {
    repo.git({"checkout", "-q", at});
    for (const auto& ctx : built_both_ways(repo, base, head)) {
      ASSERT_TRUE(ctx->base_files());
      EXPECT_EQ(*ctx->base_files(), listed(base)) << "HEAD at " << at;
      EXPECT_EQ(ctx->head_files(), listed(head)) << "HEAD at " << at;
      ASSERT_TRUE(ctx->base_detections());
      EXPECT_EQ(*ctx->base_detections(), vintrel_core::profiles::evaluate_builtin_profiles(listed(base)));
      const auto detected = detected_config(listed(head));
      ASSERT_TRUE(detected) << "nothing for the check to compare";
      EXPECT_EQ(vintrel_core::json::to_compact(vintrel_core::records::write(ctx->config)),
                vintrel_core::json::to_compact(vintrel_core::records::write(*detected)))
          << "HEAD at " << at;
    }
  }
}

// The judging configuration's profiles are merged with the files at base as the run lists them:
// the tests variant a profile picks by its files is base's, whether the change keeps the files,
// makes base's from head's (a file gone, one come), or the index holds another tree than head's.
TEST(Context, TheJudgingProfilesPickTheirVariantFromBasesFiles) {
  struct Case {
    const char* name;
    std::vector<std::string> gone;
    std::vector<std::pair<std::string, std::string>> come;
  };
  const std::vector<Case> cases = {
      {"the files kept", {}, {{"src/a.ts", "export const a = 2;\n"}}},
      {"jest's configuration gone, vitest's come", {"jest.config.js"}, {{"vitest.config.ts", "export default {};\n"}}},
      {"vitest's configuration come beside jest's", {}, {{"vite.config.ts", "export default {};\n"}}},
  };
  for (const auto& c : cases) {
    vintrel_test::TempRepo repo;
    repo.write(".review/config.yml", kConfig + "profiles: [node-ts]\n");
    repo.write("package.json", "{\"name\": \"a\"}\n");
    repo.write("tsconfig.json", "{}\n");
    repo.write("jest.config.js", "module.exports = {};\n");
    repo.write("src/a.ts", "export const a = 1;\n");
    const auto base = repo.commit("base");
    for (const auto& path : c.gone) repo.git({"rm", "-q", path});
    for (const auto& [path, text] : c.come) repo.write(path, text);
    const auto head = repo.commit("change");
    const vintrel_core::git::Git git(repo.root());
    auto want = vintrel_core::profiles::trusted_config(git, base);
    ASSERT_TRUE(want.ok()) << want.error().text();
    ASSERT_TRUE(want.value().test_commands && want.value().test_commands->size() == 1) << c.name;
    ASSERT_NE(want.value().test_commands->front().command.find("jest"), std::string::npos)
        << c.name << ": base runs jest";
    for (const bool elsewhere : {false, true}) {
      // The index holding another tree: base's files are then not worked out from the index's.
      if (elsewhere) repo.git({"checkout", "-q", base});
      for (const auto& ctx : built_both_ways(repo, base, head)) {
        ASSERT_TRUE(ctx->trusted) << c.name;
        EXPECT_EQ(vintrel_core::json::to_compact(vintrel_core::records::write(*ctx->trusted)),
                  vintrel_core::json::to_compact(vintrel_core::records::write(want.value())))
            << c.name << (elsewhere ? ", HEAD at base" : "")
            << ": the profiles were merged with other files than base's";
      }
    }
  }
}

// Whether head holds a schema is worked out while the context is built: the api-contract
// collector's detection answers from it, alike with and without the git work started ahead,
// and a run without that collector does not look. The same look finds the first proto file its
// reason names when head holds no schema.
TEST(Context, TheSchemaAtHeadIsLookedForAheadForTheContractCollector) {
  vintrel_test::TempRepo repo;
  repo.write("src/main.ts", "x\n");
  repo.write("docs/openapi.txt", "not a schema\n");
  const auto base = repo.commit("base");
  repo.write("services/users/api.gql", "type Query { a: Int }\n");
  repo.write("services/users/users.proto", "syntax = \"proto3\";\n");
  const auto head = repo.commit("schema");
  repo.git({"rm", "-q", "services/users/api.gql"});
  const auto gone = repo.commit("no schema");
  repo.git({"rm", "-q", "services/users/users.proto"});
  const auto bare = repo.commit("no proto");
  repo.write("services/users/users.proto", "syntax = \"proto3\";\n");
  const auto proto_only = repo.commit("a proto");
  const auto* contract = vintrel_facts::collectors::find("api-contract");
  ASSERT_NE(contract, nullptr);
  using Proto = std::optional<std::optional<std::string>>;
  const Proto users(std::in_place, "services/users/users.proto"), none(std::in_place);
  // from, to, whether head holds a schema, whether the collector is detected (a change that
  // removes the last schema is), the proto file of the reason
  for (const auto& [from, to, holds, detects, proto] :
       {std::tuple{base, head, true, true, Proto()}, std::tuple{head, gone, false, true, users},
        std::tuple{gone, bare, false, false, none}, std::tuple{bare, proto_only, false, false, users}}) {
    for (const auto& ctx : built_both_ways(repo, from, to)) {
      ASSERT_TRUE(ctx->head_has_schema_file().has_value()) << to << ": not looked for ahead";
      EXPECT_EQ(*ctx->head_has_schema_file(), holds) << to;
      const auto detected = contract->detect(*ctx);
      ASSERT_TRUE(detected.ok());
      EXPECT_EQ(detected.value(), detects) << to;
      ASSERT_EQ(ctx->head_proto_file().has_value(), proto.has_value()) << to << ": the look at head not told";
      EXPECT_EQ(ctx->head_proto_file(), proto) << to << ": the proto file of the reason not found by that look";
      if (!detects) {
        EXPECT_EQ(contract->undetected_reason_in(*ctx),
                  vintrel_facts::collectors::api_contract::unchecked_protos_reason(ctx->head_files())
                      .value_or(std::string(vintrel_facts::collectors::api_contract::kUndetected)))
            << to;
      }
    }
  }
  CollectOptions only_markers;
  only_markers.only = std::vector<std::string>{"marker"};
  EXPECT_FALSE(build(repo, base, head, only_markers)->head_has_schema_file().has_value());
}

// A change that adds and removes no file leaves base with the files of head: what is detected
// there is what the detection finds in those files, and so is the judging configuration.
TEST(Context, BaseOfAChangeThatKeepsItsFilesDetectsAsHead) {
  vintrel_test::TempRepo repo;
  repo.write("package.json", "{\"name\": \"a\"}\n");
  repo.write("tsconfig.json", "{}\n");
  repo.write("src/a.ts", "export const a = 1;\n");
  repo.write("go.mod", "module x\n");
  repo.write("main.go", "package main\n");
  repo.write(".review/zones.yml",
             "version: 1\nzones:\n  - zone: generated\n    paths: [\"db/**\"]\n    reason: made\n");
  const auto base = repo.commit("base");
  repo.write("src/a.ts", "export const a = 2;\n");
  repo.write("main.go", "package main\n\nfunc main() {}\n");
  const auto head = repo.commit("change");
  for (const auto& ctx : built_both_ways(repo, base, head)) {
    ASSERT_TRUE(ctx->base_files());
    EXPECT_EQ(*ctx->base_files(), ctx->head_files());
    ASSERT_TRUE(ctx->base_detections());
    EXPECT_EQ(*ctx->base_detections(), vintrel_core::profiles::evaluate_builtin_profiles(*ctx->base_files()));
    const auto detected = detected_config(*ctx->base_files());
    ASSERT_TRUE(detected);
    EXPECT_EQ(vintrel_core::json::to_compact(vintrel_core::records::write(ctx->judged())),
              vintrel_core::json::to_compact(vintrel_core::records::write(*detected)));
    EXPECT_TRUE(ctx->profiles_detected);
    // The run's classifier is the judging configuration's, with base's zones.
    auto zones = vintrel_core::config::ZoneResolver::create(ctx->zones);
    ASSERT_TRUE(zones.ok());
    const vintrel_core::classify::Classifier judging(ctx->judged(), std::move(zones).value());
    for (const char* path : {"db/schema.sql", "src/a.ts", "src/a.test.ts", "README.md", "package-lock.json",
                             "main_test.go", "tsconfig.json", "dist/x.js"})
      EXPECT_EQ(ctx->file_classifier().category(path), judging.category(path)) << path;
    EXPECT_EQ(ctx->file_classifier().category("db/schema.sql"), vintrel_core::classify::Category::Generated);
  }
}

// The names of a long listing are matched against the profiles' globs a piece at a time: what
// base's files detect from head's hits is what the detection finds in them, whether the change
// keeps the files or adds one.
TEST(Context, DetectionFromTheHitsOfALongListingIsThatOfItsFiles) {
  vintrel_test::TempRepo repo;
  repo.write("package.json", "{\"name\": \"a\"}\n");
  repo.write("tsconfig.json", "{}\n");
  for (int i = 0; i < 1500; ++i) {
    std::string n = std::to_string(i);
    n = std::string(4 - n.size(), '0') + n;
    // Markers and sources all along the listing, so that each piece has hits of its own.
    repo.write("pkg/" + n + (i % 7 == 0 ? "/package.json" : "/index.ts"), "x\n");
    if (i % 11 == 0) repo.write("pkg/" + n + "/main.go", "package main\n");
  }
  repo.write("go.mod", "module x\n");
  const auto base = repo.commit("base");
  repo.write("pkg/0001/index.ts", "y\n");
  const auto kept = repo.commit("files kept");
  repo.write("pkg/9999/added.ts", "z\n");
  const auto added = repo.commit("a file added");
  for (const auto& head : {kept, added}) {
    for (const auto& ctx : built_both_ways(repo, base, head)) {
      ASSERT_TRUE(ctx->base_files());
      ASSERT_TRUE(ctx->base_detections());
      EXPECT_EQ(*ctx->base_detections(), vintrel_core::profiles::evaluate_builtin_profiles(*ctx->base_files()))
          << (head == kept ? "files kept" : "a file added");
    }
  }
}

// A change that adds or removes the marker of a profile detects differently at its two sides:
// the run classifies by what base's files make, whether or not head's make the same.
TEST(Context, ClassifierIsBasesWhenTheSidesDetectApart) {
  vintrel_test::TempRepo repo;
  repo.write("src/App.cs", "class App {}\n");
  repo.write("App.Tests/AppTests.cs", "class AppTests {}\n");
  const auto plain = repo.commit("no solution");
  repo.write("App.sln", "solution\n");
  repo.write("src/App.csproj", "<Project />\n");
  const auto solution = repo.commit("a solution");
  repo.write("README.md", "read me\n");
  const auto same = repo.commit("the same profiles");
  using vintrel_core::classify::Category;
  struct Case {
    std::string base, head;
    Category tests;  // what base's configuration makes of a .NET test file
  };
  const std::vector<Case> cases = {
      {plain, solution, Category::Code}, {solution, plain, Category::Tests}, {solution, same, Category::Tests}};
  for (const auto& c : cases) {
    for (const auto& ctx : built_both_ways(repo, c.base, c.head)) {
      ASSERT_TRUE(ctx->base_files());
      // What base's files detect, from head's hits on the files base keeps.
      ASSERT_TRUE(ctx->base_detections());
      EXPECT_EQ(*ctx->base_detections(), vintrel_core::profiles::evaluate_builtin_profiles(*ctx->base_files()));
      EXPECT_EQ(ctx->file_classifier().category("App.Tests/AppTests.cs"), c.tests) << c.base << ".." << c.head;
      const vintrel_core::classify::Classifier judging(ctx->judged(), std::nullopt);
      EXPECT_EQ(judging.category("App.Tests/AppTests.cs"), c.tests);
    }
  }
}

// The working-tree check reads the state of every tracked file: it runs only when a collector
// asks, once, and then says what git says.
TEST(Context, WorktreeCheckRunsWhenFirstAskedFor) {
  vintrel_test::TempRepo repo;
  repo.write("a.txt", "a\n");
  // A file whose time is an hour ahead: the index can never vouch for it, nor its bytes tell
  // (git's conversion of its line ends makes its blob), so each check asks git, whose runs are
  // counted here.
  repo.write(".gitattributes", "crlf.txt text\n");
  repo.write("crlf.txt", "b\r\n");
  const struct timespec ahead[2] = {{std::time(nullptr) + 3600, 0}, {std::time(nullptr) + 3600, 0}};
  ASSERT_EQ(::utimensat(AT_FDCWD, (repo.root() / "crlf.txt").c_str(), ahead, 0), 0);
  const auto head = repo.commit("one");
  const vintrel_test::GitCallLog log;
  const auto checks = [&] { return static_cast<int>(log.holding("diff --quiet")); };

  auto ctx = build(repo, head, head);
  EXPECT_EQ(checks(), 0);
  EXPECT_TRUE(ctx->head_checked_out);
  EXPECT_TRUE(ctx->head_checked_out);
  EXPECT_EQ(checks(), 1);

  repo.write("a.txt", "changed\n");  // the working tree is no longer at head
  ctx = build(repo, head, head);
  const Context& seen = *ctx;
  bool answers[4] = {};
  std::vector<std::thread> readers;
  for (bool& a : answers) readers.emplace_back([&] { a = seen.head_checked_out; });
  for (auto& t : readers) t.join();
  for (bool a : answers) EXPECT_FALSE(a);
  EXPECT_EQ(checks(), 2);

  // A given answer stands.
  ctx->head_checked_out = true;
  EXPECT_TRUE(ctx->head_checked_out);
  EXPECT_EQ(checks(), 2);
}

// The module graph asks for the working tree first where a package.json is at the top: the
// check is then started early, by the build or by its caller, whose answer holds for its head.
TEST(Context, AWorktreeCheckStartedEarlyHoldsForItsHead) {
  vintrel_test::TempRepo repo;
  repo.write("a.txt", "a\n");
  const auto plain = repo.commit("one");
  EXPECT_FALSE(vintrel_facts::collectors::asks_worktree_first(repo.root(), {}));
  repo.write("package.json", "{}\n");
  const auto head = repo.commit("two");
  EXPECT_TRUE(vintrel_facts::collectors::asks_worktree_first(repo.root(), {}));
  EXPECT_TRUE(vintrel_facts::collectors::asks_worktree_first(repo.root(), {"zone", "module-graph"}));
  EXPECT_FALSE(vintrel_facts::collectors::asks_worktree_first(repo.root(), {"zone"}))
      << "a run without the module graph asked for the working tree";

  EXPECT_TRUE(build(repo, plain, head)->head_checked_out);

  // The caller's answer for this head stands, whatever git would say; for another head the
  // build asks git.
  const auto given = [](bool answer) {
    CollectOptions o;
    o.worktree_check =
        CollectOptions::WorktreeCheck{"", std::make_shared<vintrel_facts::Ahead<bool>>([answer] { return answer; })};
    return o;
  };
  auto told = given(false);
  told.worktree_check->head = head;
  EXPECT_FALSE(build(repo, plain, head, told)->head_checked_out) << "the caller's check was not taken";
  auto other = given(false);
  other.worktree_check->head = plain;
  EXPECT_TRUE(build(repo, plain, head, other)->head_checked_out) << "a check of another head was taken";

  repo.write("a.txt", "changed\n");
  EXPECT_FALSE(build(repo, plain, head)->head_checked_out);
  CollectOptions only;
  only.only = std::vector<std::string>{"zone"};
  EXPECT_FALSE(build(repo, plain, head, only)->head_checked_out);
}

// Without a package at the top, the module graph asks for the working tree once the profiles
// put one at a root of theirs: the check then starts as soon as the profiles are known, and its
// answer is git's, as when asked later.
TEST(Context, AWorktreeCheckStartsOnceAProfileRootHoldsAPackage) {
  vintrel_test::TempRepo repo;
  repo.write("README.md", "a\n");
  const auto plain = repo.commit("one");
  repo.write("web/package.json", "{\"name\": \"web\"}\n");
  repo.write("web/src/a.ts", "export const a = 1;\n");
  const auto head = repo.commit("two");
  ASSERT_FALSE(vintrel_facts::collectors::asks_worktree_first(repo.root(), {}));

  auto ctx = build(repo, plain, head);
  EXPECT_EQ(vintrel_facts::collectors::module_graph::profile_roots(*ctx), std::vector<std::string>{"web"});
  const auto asks = vintrel_facts::collectors::asks_worktree(*ctx, {});
  ASSERT_TRUE(asks) << "nothing tells whether the module graph asks";
  EXPECT_TRUE(asks());
  EXPECT_FALSE(vintrel_facts::collectors::asks_worktree(*ctx, {"zone"})) << "a run without the module graph asked";
  EXPECT_TRUE(ctx->head_checked_out);

  repo.write("web/src/a.ts", "export const a = 2;\n");
  EXPECT_FALSE(build(repo, plain, head)->head_checked_out) << "the early check missed a change of the working tree";
  repo.write("web/src/a.ts", "export const a = 1;\n");
  fs::remove(repo.root() / "web" / "package.json");
  ctx = build(repo, plain, head);
  ASSERT_TRUE(vintrel_facts::collectors::asks_worktree(*ctx, {}));
  EXPECT_FALSE(vintrel_facts::collectors::asks_worktree(*ctx, {})()) << "a root without its package on disk asks";
  EXPECT_FALSE(ctx->head_checked_out);

  // A configuration at base may turn the collector off: nothing is asked ahead.
  repo.write(".review/config.yml", kConfig);
  const auto configured = repo.commit("configured");
  EXPECT_FALSE(vintrel_facts::collectors::asks_worktree(*build(repo, configured, configured), {}));
}

TEST(Context, AnchoredConfigurationAtBaseJudges) {
  vintrel_test::TempRepo repo;
  repo.write(".review/config.yml", kConfig +
                                       "collectors:\n  zone: &off {enabled: false}\n  move: *off\n"
                                       "markers: [{pattern: NOCOMMIT, files: &all ['**']}]\n");
  const auto base = repo.commit("anchored configuration");
  const auto ctx = build(repo, base, base);
  EXPECT_FALSE(ctx->config_error) << *ctx->config_error;
  ASSERT_TRUE(ctx->trusted && ctx->trusted->collectors);
  EXPECT_EQ(ctx->trusted->collectors->at("move").enabled, false);
  ASSERT_TRUE(ctx->trusted->markers);
  EXPECT_EQ(ctx->trusted->markers->at(0).files, std::vector<std::string>{"**"});
}

TEST(Context, OnceComputedMembersAndForgeGuess) {
  vintrel_test::TempRepo repo;
  repo.write("ci/.gitlab-ci.yml", "x\n");
  const auto sub = repo.commit("sub");
  repo.write(".gitlab-ci.yml", "x\n");
  const auto root = repo.commit("root");

  auto ctx = build(repo, sub, root);
  EXPECT_EQ(ctx->changes.size(), 1u);
  std::vector<const std::vector<std::string>*> seen(4);
  std::vector<std::thread> threads;
  for (int i = 0; i < 4; ++i) threads.emplace_back([&, i] { seen[i] = &ctx->head_files(); });
  for (auto& t : threads) t.join();
  for (const auto* s : seen) EXPECT_EQ(s, seen[0]);
  EXPECT_EQ(*seen[0], (std::vector<std::string>{".gitlab-ci.yml", "ci/.gitlab-ci.yml"}));
  ASSERT_TRUE(ctx->base_files());
  EXPECT_EQ(ctx->base_files()->size(), 1u);
  EXPECT_EQ(ctx->forge().kind, vintrel_core::forge::ForgeKind::Gitlab);
  EXPECT_EQ(build(repo, sub, sub)->forge().kind, vintrel_core::forge::ForgeKind::Github);

  const auto& scratch = ctx->scratch();
  ASSERT_TRUE(scratch.ok()) << scratch.error();
  const fs::path folder = scratch.value();
  EXPECT_EQ(&ctx->scratch(), &scratch);
  EXPECT_EQ(folder.filename().string().rfind("vintrel-run-scratch-", 0), 0u);
  EXPECT_TRUE(fs::is_directory(folder));
  ctx.reset();
  EXPECT_FALSE(fs::exists(folder));

  auto files = build(repo, sub, root)->files_at(root, {".gitlab-ci.yml", "missing"});
  ASSERT_TRUE(files.ok());
  EXPECT_EQ(files.value()[".gitlab-ci.yml"], "x\n");
  EXPECT_EQ(files.value()["missing"], std::nullopt);
}

// What the report readers of collectors and providers read through: a file's text at either
// side, none for a file the side has not, or a revision git does not know.
TEST(Context, ReadAtGivesATextAtARevisionOrNone) {
  vintrel_test::TempRepo repo;
  repo.write("a.txt", "old\n");
  const auto base = repo.commit("base");
  repo.write("a.txt", "new\n");
  repo.write("b.txt", "b\n");
  const auto head = repo.commit("head");
  const auto ctx = build(repo, base, head);
  const auto read_at = ctx->read_at();
  struct Case {
    std::string revision, path;
    std::optional<std::string> text;
  };
  const Case cases[] = {
      {base, "a.txt", "old\n"},
      {head, "a.txt", "new\n"},
      {head, "b.txt", "b\n"},
      {base, "b.txt", std::nullopt},
      {"0000000000000000000000000000000000000001", "a.txt", std::nullopt},
  };
  for (const auto& c : cases) EXPECT_EQ(read_at(c.revision, c.path), c.text) << c.path << " at " << c.revision;
}

TEST(Context, HeadTextsOfTheChangedFilesAreReadOnce) {
  vintrel_test::TempRepo repo;
  repo.write("kept.txt", "one\n");
  repo.write("gone.txt", "bye\n");
  repo.write("old/name.txt", "a\nb\nc\nd\ne\n");
  const auto base = repo.commit("base");
  repo.write("kept.txt", "two\n");
  repo.remove("gone.txt");
  repo.remove("old/name.txt");
  repo.write("new/name.txt", "a\nb\nc\nd\ne\n");
  repo.write("added.txt", "new\n");
  repo.write("blob.bin", std::string("\0\1\2binary", 9));
  const auto head = repo.commit("head");

  auto ctx = build(repo, base, head);
  std::vector<const void*> seen(4);
  std::vector<std::thread> threads;
  for (int i = 0; i < 4; ++i) threads.emplace_back([&, i] { seen[i] = &ctx->head_contents(); });
  for (auto& t : threads) t.join();
  for (const auto* s : seen) EXPECT_EQ(s, seen[0]);

  const auto& contents = ctx->head_contents();
  ASSERT_TRUE(contents.ok()) << contents.error();
  // Removed and binary files are not read.
  EXPECT_EQ(contents.value(), (std::map<std::string, std::optional<std::string>>{
                                  {"added.txt", "new\n"}, {"kept.txt", "two\n"}, {"new/name.txt", "a\nb\nc\nd\ne\n"}}));

  // A context built by hand reads them on request, to the same texts.
  Context bare(vintrel_core::git::Git(repo.root()));
  bare.head = head;
  bare.changes = ctx->changes;
  ASSERT_TRUE(bare.head_contents().ok());
  EXPECT_EQ(bare.head_contents().value(), contents.value());

  // A built one read them while the content diffs ran: git is not asked again.
  auto early = build(repo, base, head);
  early->git = vintrel_core::git::Git(repo.root() / "no-such-folder");
  ASSERT_TRUE(early->head_contents().ok()) << early->head_contents().error();
  EXPECT_EQ(early->head_contents().value(), contents.value());
  Context failing(early->git);
  failing.head = head;
  failing.changes = ctx->changes;
  EXPECT_FALSE(failing.head_contents().ok());
}

// The texts of the changed files come from the patch of the run, which gives both sides whole:
// git's batch reader is never asked for the contents of a file whose patch shows as text, and
// the few it is asked for (a file renamed or given another mode unchanged, an empty one) are
// asked for once, both sides of one blob together. Of a few files and of many, started early or
// not, the texts are those git keeps.
TEST(Context, ChangedTextsComeFromThePatchEachBlobReadOnce) {
  for (const int more : {0, 70}) {
    vintrel_test::TempRepo repo;
    std::string lines;
    for (int i = 0; i < 40; ++i) lines += "export const v" + std::to_string(i) + " = " + std::to_string(i) + ";\n";
    repo.write("src/edited.ts", lines);
    repo.write("src/gone.ts", "export const gone = 1;\n");
    repo.write("old/moved.ts", lines + "// moved and edited\n");
    repo.write("old/same.ts", "export const same = 1;\n");
    repo.write("tool.sh", "echo hi\n");
    for (int i = 0; i < more; ++i) repo.write("more/m" + std::to_string(i) + ".ts", "export const m = 1;\n");
    const auto base = repo.commit("base");
    std::string edited = lines;
    edited.replace(edited.find("v20 = 20"), 8, "v20 = 21");
    repo.write("src/edited.ts", edited);
    repo.remove("src/gone.ts");
    repo.remove("old/moved.ts");
    repo.write("new/moved.ts", edited + "// moved and edited\n");
    repo.remove("old/same.ts");
    repo.write("new/same.ts", "export const same = 1;\n");
    std::filesystem::permissions(repo.root() / "tool.sh", std::filesystem::perms::owner_exec,
                                 std::filesystem::perm_options::add);
    repo.write("src/added.ts", "export const added = 1;\n");
    repo.write("src/empty.ts", "");
    for (int i = 0; i < more; ++i) repo.write("more/m" + std::to_string(i) + ".ts", "export const m = 2;\n");
    const auto head = repo.commit("head");
    const auto id = [&](const std::string& rev, const std::string& path) {
      return vintrel_test::TempRepo::trimmed(repo.git({"rev-parse", rev + ":" + path}));
    };
    std::vector<std::string> patched = {id(base, "src/edited.ts"), id(head, "src/edited.ts"), id(base, "src/gone.ts"),
                                        id(base, "old/moved.ts"),  id(head, "new/moved.ts"),  id(head, "src/added.ts")};
    for (int i = 0; i < more; ++i)
      for (const auto& rev : {base, head}) patched.push_back(id(rev, "more/m" + std::to_string(i) + ".ts"));
    const std::vector<std::string> once = {id(head, "new/same.ts"), id(head, "tool.sh"), id(head, "src/empty.ts")};

    for (const bool early : {false, true}) {
      vintrel_test::GitCallLog log(vintrel_test::GitCallLog::Inputs::Kept);
      CollectOptions options;
      if (early) options.started = std::make_shared<const GitWork>(vintrel_core::git::Git(repo.root()), base, head);
      auto ctx = build(repo, base, head, options);
      const std::string label = std::to_string(more + 8) + " files" + (early ? ", started early" : "");
      const auto& held = ctx->head_contents();
      ASSERT_TRUE(held.ok()) << label << ": " << held.error();
      const auto& base_held = ctx->base_contents();
      ASSERT_TRUE(base_held.ok()) << label << ": " << base_held.error();
      const auto asked = log.take_asked();
      for (const auto& c : ctx->changes) {
        if (c.status != vintrel_core::model::Change::Removed) {
          const auto it = held.value().find(c.path);
          ASSERT_TRUE(it != held.value().end()) << label << ": " << c.path << " has no head text";
          if (it->second) {
            EXPECT_EQ(*it->second, repo.git({"show", head + ":" + c.path})) << label << ": " << c.path;
          }
        }
        if (c.status != vintrel_core::model::Change::Added) {
          const std::string at_base = c.old_path.value_or(c.path);
          const auto it = base_held.value().find(at_base);
          ASSERT_TRUE(it != base_held.value().end()) << label << ": " << at_base << " has no base text";
          if (it->second) {
            EXPECT_EQ(*it->second, repo.git({"show", base + ":" + at_base})) << label << ": " << at_base;
          }
        }
      }
      for (const auto& blob : patched)
        EXPECT_EQ(std::count(asked.begin(), asked.end(), blob), 0)
            << label << ": the batch reader was asked for " << blob << ", which the patch gave";
      for (const auto& blob : once)
        EXPECT_LE(std::count(asked.begin(), asked.end(), blob), 1) << label << ": " << blob << " was read twice";
    }
  }
}

// The changed files whose text bears the generated marker at head and at base are known without
// the texts: found as the texts are read, kept once they are released, read for alone when they
// were released unread; and the diff-composition facts classify the files by them. The marker
// the change alone writes, in a file of base or one it adds, makes no code generated.
TEST(Context, FilesMarkedGeneratedAtHeadAreKnownWithoutTheirTexts) {
  vintrel_test::TempRepo repo;
  repo.write("src/api.ts", "export const a = 1;\n");
  repo.write("src/old.ts", "// @generated\nexport const o = 1;\n");
  repo.write("src/was.ts", "// DO NOT EDIT\nexport const w = 1;\n");
  repo.write("src/gen.ts", "// @generated\nexport const g = 1;\n");
  repo.write("src/from.ts", "// auto-generated\nexport const f = 1;\n");
  const auto base = repo.commit("base");
  repo.write("src/api.ts", "// Code generated by a tool. DO NOT EDIT.\nexport const a = 2;\n");  // marked at head only
  repo.remove("src/old.ts");                                         // marked at base only, removed
  repo.write("src/was.ts", "export const w = 2;\n");                 // marked at base only
  repo.write("src/gen.ts", "// @generated\nexport const g = 2;\n");  // marked on both sides
  repo.remove("src/from.ts");                                        // marked on both sides, renamed
  repo.write("src/to.ts", "// auto-generated\nexport const f = 1;\nexport const t = 2;\n");
  repo.write("src/new.ts",
             "// @generated\nimport { q } from './q';\nexport function n() {\n  return q();\n}\n");  // added, marked
  repo.write("src/plain.ts", "export const p = 1;\n");
  repo.write("img/logo.png", std::string("\0\1@generated\2", 14));  // binary: not read
  const auto head = repo.commit("head");
  using Marked = std::set<std::string, std::less<>>;
  const Marked expected{"src/gen.ts", "src/to.ts"};

  const auto* composition = vintrel_facts::collectors::find("diff-composition");
  ASSERT_TRUE(composition);
  EXPECT_FALSE(composition->reads_changed_texts()) << "the collector still holds the texts back";
  const auto categories = [&](const Context& ctx) {
    std::map<std::string, std::string> out;
    auto got = composition->collect(ctx, ctx.changes);
    if (!got.ok()) return out;
    for (const auto& f : got.value().facts)
      if (f.data) out[f.subject] = (*f.data)["category"].get<std::string>();
    return out;
  };
  const std::map<std::string, std::string> want{
      {"src/api.ts", "code"},     {"src/old.ts", "code"}, {"src/was.ts", "code"},   {"src/gen.ts", "generated"},
      {"src/to.ts", "generated"}, {"src/new.ts", "code"}, {"src/plain.ts", "code"}, {"img/logo.png", "code"}};

  for (auto& ctx : built_both_ways(repo, base, head)) {
    ASSERT_TRUE(ctx->marked_generated().ok()) << ctx->marked_generated().error();
    EXPECT_EQ(ctx->marked_generated().value(), expected);
    ASSERT_TRUE(ctx->head_contents().ok());
    ctx->release_texts();
    ASSERT_TRUE(ctx->marked_generated().ok()) << "lost with the texts: " << ctx->marked_generated().error();
    EXPECT_EQ(ctx->marked_generated().value(), expected) << "after the release";
    EXPECT_EQ(categories(*ctx), want) << "after the release";
  }

  // Released before anyone read them: read again for this alone.
  auto unread = build(repo, base, head);
  unread->release_texts();
  ASSERT_TRUE(unread->marked_generated().ok()) << unread->marked_generated().error();
  EXPECT_EQ(unread->marked_generated().value(), expected);
  EXPECT_EQ(categories(*unread), want);

  // A context that cannot read them says why, and so does the collector.
  auto early = build(repo, base, head);
  Context failing(vintrel_core::git::Git(repo.root() / "no-such-folder"));
  failing.head = head;
  failing.changes = early->changes;
  EXPECT_FALSE(failing.marked_generated().ok());
  EXPECT_FALSE(composition->collect(failing, failing.changes).ok());
}

// Of many changed files, those whose text looks binary (a NUL among the first 8,000 bytes) are
// not held as they are read, whatever an attribute of the change says; those that git diffs as
// text (a NUL past the first 8,000 bytes), or that are too large to read ahead, are read as they
// come, to the very texts a read on request gives.
TEST(Context, HeadTextsThatLookBinaryAreReadAgainWhenGitDiffsThemAsText) {
  vintrel_test::TempRepo repo;
  // Files git diffs as text whatever their bytes; a file renamed as it was among them.
  repo.write(".gitattributes", "*.dat diff\n*.sketch diff\n");
  for (int i = 0; i < 70; ++i) repo.write("src/f" + std::to_string(i) + ".txt", "one\n");
  repo.write("data/table.dat", std::string("rows\0\n", 6));
  const std::string sketch = std::string("SKETCH\0\x01\xfe\xff layers\n\xc3\xa9\n", 20);
  repo.write("assets/old.sketch", sketch);
  // Too large to read before git tells it text, on both sides, and renamed as it is edited; a
  // storage use makes a collector read it.
  std::string big = "import pg from 'pg'\n";
  for (int i = 0; i < 12000; ++i) big += "export const entry" + std::to_string(i) + " = " + std::to_string(i) + ";\n";
  repo.write("src/big.ts", big);
  const auto base = repo.commit("base");
  repo.remove("src/big.ts");
  repo.write("src/bigger.ts", big + "one more entry\n");
  repo.git({"mv", "assets/old.sketch", "assets/new.sketch"});
  for (int i = 0; i < 70; ++i) repo.write("src/f" + std::to_string(i) + ".txt", "two\n");
  // Diffed as text: a NUL, an ill-formed byte and the generated marker.
  const std::string table = std::string("// @generated\nrows\0\n\xff\n", 22);
  repo.write("data/table.dat", table);
  repo.write("img/logo.png", std::string("\x89PNG\0\1\2", 7));                  // binary to git
  repo.write("late.txt", std::string(8000, 'a') + std::string("\0tail\n", 6));  // text to git: read as it comes
  // Too large to read before git tells it text: read once it has (and kept for its storage use).
  std::string large = "import Redis from 'redis'\n";
  for (int i = 0; i < 12000; ++i) large += "export const line" + std::to_string(i) + " = " + std::to_string(i) + ";\n";
  repo.write("src/large.ts", large);
  const auto head = repo.commit("head");

  for (auto& ctx : built_both_ways(repo, base, head)) {
    const auto& contents = ctx->head_contents();
    ASSERT_TRUE(contents.ok()) << contents.error();
    EXPECT_FALSE(contents.value().contains("img/logo.png")) << "a binary file's text is held";
    EXPECT_FALSE(contents.value().contains("data/table.dat")) << "an attribute made binary bytes a text";
    EXPECT_TRUE(contents.value().contains("late.txt"));
    ASSERT_TRUE(contents.value().contains("src/large.ts")) << "a large text was not read";
    EXPECT_EQ(contents.value().at("src/large.ts"), large);
    EXPECT_FALSE(contents.value().contains("assets/new.sketch")) << "an attribute made binary bytes a text";
    ASSERT_TRUE(contents.value().contains("src/bigger.ts")) << "a large renamed text was not read";
    EXPECT_EQ(contents.value().at("src/bigger.ts"), big + "one more entry\n");
    const auto& based = ctx->base_contents();
    ASSERT_TRUE(based.ok()) << based.error();
    ASSERT_TRUE(based.value().contains("src/big.ts")) << "a large base text was not read at its base path";
    EXPECT_EQ(based.value().at("src/big.ts"), big);

    // Texts no collector reads may go once searched: the one read again is kept.
    Context bare(vintrel_core::git::Git(repo.root()));
    bare.head = head;
    bare.changes = ctx->changes;
    ASSERT_TRUE(bare.head_contents().ok());
    for (const char* path : {"src/large.ts", "src/bigger.ts"})
      EXPECT_EQ(bare.head_contents().value().at(path), contents.value().at(path))
          << path << ": the early read differs from a read on request";

    ASSERT_TRUE(ctx->marked_generated().ok()) << ctx->marked_generated().error();
    EXPECT_EQ(ctx->marked_generated().value(), (std::set<std::string, std::less<>>{}));
  }

  // All of it came from the early read: git is not asked again.
  auto early = build(repo, base, head);
  early->git = vintrel_core::git::Git(repo.root() / "no-such-folder");
  ASSERT_TRUE(early->head_contents().ok()) << "the early read missed a text: " << early->head_contents().error();
  EXPECT_EQ(early->head_contents().value().at("src/large.ts"), large);
  ASSERT_TRUE(early->base_contents().ok()) << "the early read missed a base text: " << early->base_contents().error();
  EXPECT_EQ(early->base_contents().value().at("src/big.ts"), big);
}

// The texts of a change of many files are read in pieces by two batch processes side by side,
// on both sides: of a few thousand, all the head pieces ahead; of more, a few small pieces ahead
// of those looked into. Each text still comes with its own path, and what is found in it too.
TEST(Context, TextsOfManyFilesReadBesideEachOtherKeepTheirPaths) {
  // 1,300: pieces of 512, the first and the third by one reader, the second by the other;
  // 4,100: pieces of 64, read one ahead.
  for (const int files : {1300, 4100}) {
    SCOPED_TRACE(std::to_string(files) + " files");
    vintrel_test::TempRepo repo;
    const auto name = [](int i) {
      std::string n = std::to_string(i);
      return "src/f" + std::string(4 - n.size(), '0') + n + ".ts";
    };
    const auto at_base = [](int i) {
      return std::string(i % 89 == 0 ? "// @generated\n" : "") + "export const v = -" + std::to_string(i) + ";\n";
    };
    const auto at_head = [](int i) {
      std::string t = i % 89 == 0 ? "// @generated\n" : "";
      if (i % 101 == 50) t += "import Redis from 'redis'\n";
      return t + "export const v = " + std::to_string(i) + ";\n";
    };
    for (int i = 0; i < files; ++i) repo.write(name(i), at_base(i));
    const auto base = repo.commit("base");
    for (int i = 0; i < files; ++i) repo.write(name(i), at_head(i));
    const auto head = repo.commit("head");

    auto ctx = build(repo, base, head);
    ASSERT_EQ(ctx->changes.size(), static_cast<std::size_t>(files));
    ctx->git = vintrel_core::git::Git(repo.root() / "no-such-folder");
    const auto& contents = ctx->head_contents();
    ASSERT_TRUE(contents.ok()) << "the early read missed a text: " << contents.error();
    const auto& based = ctx->base_contents();
    ASSERT_TRUE(based.ok()) << "the early read missed a base text: " << based.error();
    std::set<std::string, std::less<>> marked;
    for (int i = 0; i < files; ++i) {
      if (i % 89 == 0) marked.insert(name(i));
      const auto it = contents.value().find(name(i));
      ASSERT_NE(it, contents.value().end()) << name(i);
      const auto was = based.value().find(name(i));
      ASSERT_NE(was, based.value().end()) << name(i) << " at base";
      // A text with a storage use on either side stays whole, on both (none of them is marked
      // generated, which no use is looked for in); the others may go once searched.
      if (i % 101 == 50) {
        ASSERT_TRUE(it->second) << name(i);
        ASSERT_TRUE(was->second) << name(i) << " at base";
      }
      if (it->second) {
        EXPECT_EQ(*it->second, at_head(i)) << name(i);
      }
      if (was->second) {
        EXPECT_EQ(*was->second, at_base(i)) << name(i) << " at base";
      }
    }
    // The files marked at head are looked at at base too, by git.
    ctx->git = vintrel_core::git::Git(repo.root());
    ASSERT_TRUE(ctx->marked_generated().ok()) << ctx->marked_generated().error();
    EXPECT_EQ(ctx->marked_generated().value(), marked);
  }
}

// The texts are let go by the context's owner only: the collectors, which see the context as
// const, cannot drop what another collector may still be reading.
TEST(Context, OnlyItsOwnerReleasesTheTexts) {
  static_assert(!std::is_invocable_v<decltype(&Context::release_texts), const Context&>,
                "a collector holding the context as const could release the texts under another's reading");
  static_assert(std::is_invocable_v<decltype(&Context::release_texts), Context&>);
}

TEST(Context, StorageUsesFoundAheadAnswerOnlyForTheirOwnTexts) {
  const std::string base_db = "import pg from 'pg'\n";
  const std::string head_db = "import pg from 'pg'\nimport Redis from 'redis'\n";
  const std::string base_cache = "import Redis from 'redis'\nconst a = 1\nconst b = 2\nconst c = 3\n";
  const std::string head_cache = "import Redis from 'redis'\nconst a = 1\nconst b = 2\nconst c = 4\n";
  vintrel_test::TempRepo repo;
  repo.write("src/db.ts", base_db);
  repo.write("old/cache.ts", base_cache);
  // Enough changed files on both sides for their uses to be looked for ahead.
  for (int i = 0; i < 70; ++i) repo.write("more/m" + std::to_string(i) + ".ts", "export const m = 1;\n");
  const auto base = repo.commit("base");
  repo.write("src/db.ts", head_db);
  repo.remove("old/cache.ts");
  repo.write("new/cache.ts", head_cache);
  for (int i = 0; i < 70; ++i) repo.write("more/m" + std::to_string(i) + ".ts", "export const m = 2;\n");
  const auto head = repo.commit("head");

  auto ctx = build(repo, base, head);
  ASSERT_EQ(ctx->changes.size(), 72u);
  using Side = Context::TextSide;
  namespace dm = vintrel_facts::data_models;
  struct Case {
    Side side;
    std::string path;
    std::string text;
    std::size_t uses;
  };
  const std::vector<Case> cases = {
      {Side::Head, "src/db.ts", head_db, 2},
      {Side::Base, "src/db.ts", base_db, 1},
      {Side::Head, "new/cache.ts", head_cache, 1},
      {Side::Base, "old/cache.ts", base_cache, 1},
      // Another text at a path whose uses were found ahead, or the other side's text: found anew.
      {Side::Head, "src/db.ts", base_db, 1},
      {Side::Base, "src/db.ts", head_db, 2},
      {Side::Head, "src/db.ts", "const none = 1\n", 0},
      {Side::Head, "old/cache.ts", base_cache, 1},
      {Side::Base, "other.ts", "import pg from 'pg'\n", 1},
  };
  Context bare(vintrel_core::git::Git(repo.root()));
  for (const auto& c : cases) {
    const auto expected = dm::data_uses(c.path, c.text);
    EXPECT_EQ(expected.size(), c.uses) << c.path << ": " << c.text;
    EXPECT_EQ(ctx->data_uses(c.side, c.path, c.text), expected) << c.path << ": " << c.text;
    EXPECT_EQ(bare.data_uses(c.side, c.path, c.text), expected) << c.path << ": " << c.text;
  }

  // Once the texts are released, so is what was read and found ahead with them: the answers are
  // found anew, and the ids of the base contents are gone.
  ASSERT_TRUE(ctx->base_blobs());
  ctx->release_texts();
  EXPECT_FALSE(ctx->head_contents().ok()) << "the head texts are still held after the release";
  EXPECT_FALSE(ctx->base_contents().ok()) << "the base texts are still held after the release";
  EXPECT_FALSE(ctx->base_blobs()) << "the ids of the base contents are still held after the release";
  for (const auto& c : cases)
    EXPECT_EQ(ctx->data_uses(c.side, c.path, c.text), dm::data_uses(c.path, c.text))
        << "after the release, " << c.path << ": " << c.text;
  // A second release (the runner's, then the driver's) finds nothing more to drop.
  ctx->release_texts();
  EXPECT_FALSE(ctx->head_contents().ok());
}

// The facts a collector gives on a context, as text, in order.
std::vector<std::string> facts_of(const char* name, const Context& ctx) {
  const auto* collector = vintrel_facts::collectors::find(name);
  if (!collector) return {std::string("no collector ") + name};
  auto got = collector->collect(ctx, ctx.changes);
  if (!got.ok()) return {"failed: " + got.error().text()};
  std::vector<std::string> out;
  for (const auto& f : got.value().facts)
    out.push_back(f.subject + " " + f.source.path + ":" + std::to_string(f.source.line.value_or(0)) + " " +
                  (f.data ? vintrel_core::json::to_compact(*f.data) : std::string()));
  return out;
}

// A context built by hand over the change of `ctx`, with its configuration and classifier: it
// reads the changed texts whole when a collector asks for them.
std::unique_ptr<Context> read_whole(const vintrel_test::TempRepo& repo, const Context& ctx) {
  auto whole = std::make_unique<Context>(vintrel_core::git::Git(repo.root()));
  whole->base = ctx.base;
  whole->head = ctx.head;
  whole->changes = ctx.changes;
  whole->trusted = ctx.trusted;
  whole->classifier = ctx.classifier;
  return whole;
}

// The marker and data-schema facts of `ctx` are those of the texts read whole, and some.
void expect_facts_as_read_whole(const Context& ctx, const Context& whole) {
  for (const char* name : {"marker", "data-schema"}) {
    const auto want = facts_of(name, whole);
    EXPECT_EQ(facts_of(name, ctx), want) << name;
    ASSERT_FALSE(want.empty()) << name << " found nothing";
    EXPECT_FALSE(want.front().starts_with("failed")) << want.front();
  }
}

// On a large change the head texts that only the marker collector reads go as they are read,
// once it has searched them; those another collector reads stay, and the marker and data-schema
// facts are those of the texts read whole.
TEST(Context, HeadTextsOfALargeChangeGoOnceSearched) {
  // A text that reads as a schema and shows no storage use.
  const std::vector<std::pair<std::string, std::string>> schemas = {
      {"infra/table.ts",
       "const t = new dynamodb.Table(this, 'Users', {\n  partitionKey: { name: 'id', type: AttributeType.STRING "
       "},\n});\n"},
      {"infra/table.tf", "resource\n\"aws_dynamodb_table\" \"users\" {\n  name = \"users\"\n  hash_key = \"id\"\n}\n"},
  };
  const auto schema = std::find_if(schemas.begin(), schemas.end(), [](const auto& s) {
    return vintrel_facts::collectors::text_reads_base(s.first, s.second) &&
           vintrel_facts::data_models::data_uses(s.first, s.second).empty();
  });
  ASSERT_TRUE(schema != schemas.end()) << "no text reads as a schema without a storage use";
  const std::string& table_path = schema->first;
  const std::string& table = schema->second;
  vintrel_test::TempRepo repo;
  repo.write(".review/config.yml",
             kConfig + "markers:\n  - pattern: \"HACK\"\n    label: hack\n    files: [\"docs/**\"]\n");
  // Enough changed files for the texts to be read in pieces: markers on added and kept lines.
  for (int i = 0; i < 70; ++i) repo.write("more/m" + std::to_string(i) + ".ts", "export const m = 1;\n// FIXME kept\n");
  repo.write("docs/notes.md", "a\n");
  repo.write("src/gen.ts", "// @generated\nexport const g = 1;\n");
  repo.write("src/db.ts", "export const d = 1;\n");
  repo.write("src/was_db.ts", "import pg from 'pg'\nexport const w = 1;\n");
  repo.write("old/cache.ts", "import Redis from 'redis'\nconst a = 1\nconst b = 2\nconst c = 3\nconst e = 5\n");
  repo.write(table_path, "export const none = 1;\n");
  const auto base = repo.commit("base");
  for (int i = 0; i < 70; ++i)
    repo.write("more/m" + std::to_string(i) + ".ts",
               "export const m = 2;\n// FIXME kept\n// TODO(me) added " + std::to_string(i) + "\n");
  repo.write("docs/notes.md", "a\nHACK here\nTODO(x) in a doc\n");
  repo.write("src/gen.ts", "// @generated\nexport const g = 2; // FIXME\n");
  repo.write("src/db.ts", "import pg from 'pg'\nexport const d = 2; // XXX\n");
  repo.write("src/was_db.ts", "export const w = 2; // FIXME\n");
  repo.remove("old/cache.ts");
  repo.write("new/cache.ts", "const a = 1\nconst b = 2\nconst c = 3\nconst e = 5 // FIXME\n");
  repo.write(table_path, table);
  repo.write("db/migrations/001.sql", "CREATE TABLE t (id int); -- TODO(db)\n");
  repo.write("src/added.ts", "export const n = 1; // FIXME new\n");
  const auto head = repo.commit("head");

  auto ctx = build(repo, base, head);
  const auto renamed =
      std::find_if(ctx->changes.begin(), ctx->changes.end(), [](const auto& c) { return c.path == "new/cache.ts"; });
  ASSERT_TRUE(renamed != ctx->changes.end() && renamed->old_path == "old/cache.ts") << "the rename was not found";
  const auto& held = ctx->head_contents();
  ASSERT_TRUE(held.ok()) << held.error();
  ASSERT_TRUE(ctx->head_finds()) << "no head text was dropped";
  const auto has_text = [&](const std::string& path) {
    const auto it = held.value().find(path);
    return it != held.value().end() && it->second.has_value();
  };
  const std::vector<std::pair<std::string, std::string>> kept = {
      {"src/db.ts", "its text shows a storage use"},
      {"src/was_db.ts", "its base text shows a storage use"},
      {"new/cache.ts", "the base text of the file it was renamed from shows a storage use"},
      {table_path, "its text reads as a schema"},
      {"db/migrations/001.sql", "its path is a data file's"},
  };
  for (const auto& [path, why] : kept) EXPECT_TRUE(has_text(path)) << path << " was dropped although " << why;
  std::vector<std::string> dropped = {"docs/notes.md", "src/gen.ts", "src/added.ts"};
  for (int i = 0; i < 70; ++i) dropped.push_back("more/m" + std::to_string(i) + ".ts");
  for (const auto& path : dropped) {
    EXPECT_TRUE(held.value().contains(path)) << path << " is not held at all";
    EXPECT_FALSE(has_text(path)) << path << " is held whole although only the marker collector reads it";
    EXPECT_TRUE(ctx->head_finds()->contains(path)) << "what the markers find in " << path << " was not kept";
  }
  ASSERT_TRUE(ctx->marked_generated().ok());
  EXPECT_EQ(ctx->marked_generated().value(), (std::set<std::string, std::less<>>{"src/gen.ts"}));
  // The base texts go the same way, weighed against the head texts at their paths.
  const auto& base_held = ctx->base_contents();
  ASSERT_TRUE(base_held.ok()) << base_held.error();
  const auto base_text = [&](const std::string& path) {
    const auto it = base_held.value().find(path);
    return it != base_held.value().end() && it->second.has_value();
  };
  for (const std::string path : {"src/db.ts", "src/was_db.ts", "old/cache.ts", table_path.c_str()})
    EXPECT_TRUE(base_text(path)) << "the base text of " << path << " was dropped";
  for (const std::string path : {"more/m0.ts", "more/m69.ts", "docs/notes.md", "src/gen.ts"})
    EXPECT_FALSE(base_text(path)) << "the base text of " << path << " is held although no collector reads it";

  // The same facts as from the texts read whole, by a context built by hand.
  const auto by_hand = read_whole(repo, *ctx);
  const Context& whole = *by_hand;
  expect_facts_as_read_whole(*ctx, whole);
  const auto markers = facts_of("marker", whole);
  const auto found = [&](const std::string& what) {
    return std::any_of(markers.begin(), markers.end(),
                       [&](const std::string& f) { return f.find(what) != std::string::npos; });
  };
  EXPECT_TRUE(found("hack docs/notes.md:2")) << "the configured marker did not apply to its files";
  EXPECT_FALSE(found("docs/notes.md:3")) << "a built-in marker applied to a doc";
  EXPECT_FALSE(found("src/gen.ts")) << "a generated file was scanned";
  EXPECT_TRUE(found("TODO( more/m69.ts:3")) << "an added line was not scanned";
  EXPECT_FALSE(found("FIXME more/")) << "a kept line was scanned";

  ctx->release_texts();
  EXPECT_FALSE(ctx->head_finds()) << "what the markers found is still held after the release";

  // A run without the marker collector searches nothing and drops the same texts.
  CollectOptions only;
  only.only = std::vector<std::string>{"data-schema"};
  auto without = build(repo, base, head, only);
  EXPECT_FALSE(without->head_finds()) << "the texts were searched for a collector that does not run";
  ASSERT_TRUE(without->head_contents().ok());
  for (const auto& path : dropped) {
    const auto it = without->head_contents().value().find(path);
    EXPECT_TRUE(it != without->head_contents().value().end() && !it->second) << path << " was not dropped";
  }
  EXPECT_EQ(facts_of("data-schema", *without), facts_of("data-schema", whole));
}

// Texts dropped as they were read were weighed against the files the listing pairs; when the
// configured threshold pairs a renamed file with another one, the texts are read again whole.
// Files renamed as they were, too large to read before git tells them text, are read again a
// few at a time and weighed as the texts read early are: those no collector reads go before the
// next are read, those a collector reads stay, and the facts are those of the texts read whole.
TEST(Context, LargeTextsRenamedAsTheyWereGoOnceSearched) {
  const auto large = [](const std::string& first) {
    std::string t = first;
    for (int i = 0; i < 12000; ++i) t += "export const v" + std::to_string(i) + " = " + std::to_string(i) + ";\n";
    return t;
  };
  vintrel_test::TempRepo repo;
  for (int i = 0; i < 70; ++i) repo.write("more/m" + std::to_string(i) + ".ts", "export const m = 1;\n");
  const std::vector<std::pair<std::string, std::string>> moved = {
      {"plain", large("// nothing here\n")},
      {"db", large("import pg from 'pg'\n")},
      {"marked", large("// FIXME kept as it was\n")},
  };
  for (const auto& [name, text] : moved) repo.write("old/" + name + ".ts", text);
  const auto base = repo.commit("base");
  for (int i = 0; i < 70; ++i) repo.write("more/m" + std::to_string(i) + ".ts", "export const m = 2; // TODO(me)\n");
  for (const auto& [name, text] : moved) {
    repo.remove("old/" + name + ".ts");
    repo.write("new/" + name + ".ts", text);
  }
  const auto head = repo.commit("head");

  for (auto& ctx : built_both_ways(repo, base, head)) {
    for (const auto& [name, text] : moved) {
      const std::string path = "new/" + name + ".ts";
      const auto c =
          std::find_if(ctx->changes.begin(), ctx->changes.end(), [&](const auto& f) { return f.path == path; });
      ASSERT_TRUE(c != ctx->changes.end() && c->old_path && c->similarity == 100) << name << ": not renamed as it was";
    }
    const auto& held = ctx->head_contents();
    ASSERT_TRUE(held.ok()) << held.error();
    const auto has_text = [&](const std::string& path) {
      const auto it = held.value().find(path);
      return it != held.value().end() && it->second.has_value();
    };
    for (const char* path : {"new/plain.ts", "new/marked.ts"}) {
      EXPECT_TRUE(held.value().contains(path)) << path << " is not held at all";
      EXPECT_FALSE(has_text(path)) << path << " is held whole although only the marker collector reads it";
    }
    EXPECT_TRUE(has_text("new/db.ts")) << "new/db.ts was dropped although its text shows a storage use";

    expect_facts_as_read_whole(*ctx, *read_whole(repo, *ctx));
  }
}

// The case of `LargeTextsEditedGoOnceSearched` with `small` small files changed besides, and a
// small generated one.
static void large_texts_edited_go_once_searched(int small) {
  const auto large = [](const std::string& first) {
    std::string t = first;
    for (int i = 0; i < 12000; ++i) t += "export const v" + std::to_string(i) + " = " + std::to_string(i) + ";\n";
    return t;
  };
  vintrel_test::TempRepo repo;
  for (int i = 0; i < small; ++i) repo.write("more/m" + std::to_string(i) + ".ts", "export const m = 1;\n");
  // name: base text, head text
  const std::vector<std::tuple<std::string, std::string, std::string>> edited = {
      {"plain", large("// nothing here\n"), large("// nothing here either\n")},
      {"db", large("import pg from 'pg'\n"), large("import pg from 'pg'\n") + "export const more = 1;\n"},
      {"was_db", large("import pg from 'pg'\n"), large("// no storage here\n")},
      {"marked", large("// kept\n"), large("// kept\n") + "export const more = 1; // FIXME added\n"},
  };
  for (const auto& [name, before, after] : edited) repo.write("src/" + name + ".ts", before);
  repo.write("src/gen.ts", "// @generated\nexport const g = 0;\n");
  const auto base = repo.commit("base");
  for (int i = 0; i < small; ++i) repo.write("more/m" + std::to_string(i) + ".ts", "export const m = 2;\n");
  for (const auto& [name, before, after] : edited) repo.write("src/" + name + ".ts", after);
  repo.write("src/added.ts", large("// new here // TODO(me) added\n"));
  repo.write("src/gen.ts", "// @generated\nexport const g = 1;\n");
  const auto head = repo.commit("head");

  for (auto& ctx : built_both_ways(repo, base, head)) {
    const auto& held = ctx->head_contents();
    ASSERT_TRUE(held.ok()) << held.error();
    const auto has_text = [&](const std::string& path) {
      const auto it = held.value().find(path);
      return it != held.value().end() && it->second.has_value();
    };
    for (const char* path : {"src/plain.ts", "src/marked.ts", "src/added.ts"}) {
      EXPECT_TRUE(held.value().contains(path)) << path << " is not held at all";
      EXPECT_FALSE(has_text(path)) << path << " is held whole although only the marker collector reads it";
    }
    EXPECT_TRUE(has_text("src/db.ts")) << "src/db.ts was dropped although its text shows a storage use";
    EXPECT_TRUE(has_text("src/was_db.ts")) << "src/was_db.ts was dropped although its base text shows a storage use";
    ASSERT_TRUE(ctx->head_finds()) << "what the markers found in the texts that went was not kept";
    EXPECT_TRUE(ctx->head_finds()->contains("src/marked.ts")) << "the marker found in src/marked.ts was not kept";
    const auto& based = ctx->base_contents();
    ASSERT_TRUE(based.ok()) << based.error();
    const auto base_text = [&](const std::string& path) {
      const auto it = based.value().find(path);
      return it != based.value().end() && it->second.has_value();
    };
    for (const char* path : {"src/plain.ts", "src/marked.ts"})
      EXPECT_FALSE(base_text(path)) << "the base text of " << path << " is held although no collector reads it";
    for (const char* path : {"src/db.ts", "src/was_db.ts"})
      EXPECT_TRUE(base_text(path)) << "the base text of " << path << " was dropped";

    ASSERT_TRUE(ctx->marked_generated().ok()) << ctx->marked_generated().error();
    EXPECT_EQ(ctx->marked_generated().value(), (std::set<std::string, std::less<>>{"src/gen.ts"}));

    expect_facts_as_read_whole(*ctx, *read_whole(repo, *ctx));
  }
}

// Files edited or added, too large to read before git tells them text, are read a few at a time
// with their base texts and weighed as the texts read early are: the head and base texts no
// collector reads go before the next are read (what the markers find in them is kept), those a
// collector reads stay, and the facts are those of the texts read whole; among many changed
// files or among a few.
TEST(Context, LargeTextsEditedGoOnceSearched) {
  for (const int small : {70, 0}) {
    SCOPED_TRACE(std::to_string(small) + " small files besides");
    large_texts_edited_go_once_searched(small);
  }
}

TEST(Context, HeadTextsWeighedAgainstAnotherPairingAreReadAgain) {
  vintrel_test::TempRepo repo;
  repo.write(".review/config.yml", kConfig + "collectors:\n  move:\n    options: {threshold: 10}\n");
  for (int i = 0; i < 70; ++i) repo.write("more/m" + std::to_string(i) + ".ts", "export const m = 1;\n");
  std::string old_text = "import Redis from 'redis'\n", new_text;
  for (int i = 0; i < 8; ++i) old_text += "export const shared" + std::to_string(i) + " = " + std::to_string(i) + ";\n";
  for (int i = 0; i < 2; ++i) new_text += "export const shared" + std::to_string(i) + " = " + std::to_string(i) + ";\n";
  for (int i = 0; i < 8; ++i)
    new_text += "export const fresh" + std::to_string(i) + " = 0; // FIXME " + std::to_string(i) + "\n";
  repo.write("old/cache.ts", old_text);
  const auto base = repo.commit("base");
  for (int i = 0; i < 70; ++i) repo.write("more/m" + std::to_string(i) + ".ts", "export const m = 2; // XXX\n");
  repo.remove("old/cache.ts");
  repo.write("new/cache.ts", new_text);
  const auto head = repo.commit("head");

  const vintrel_core::git::Git git(repo.root());
  const auto listed = vintrel_facts::changes::diff_files(git, base, head, 30);
  ASSERT_TRUE(listed.ok());
  for (const auto& c : listed.value())
    ASSERT_FALSE(c.path == "new/cache.ts" && c.old_path) << "the default threshold pairs the files already";
  auto ctx = build(repo, base, head);
  const auto renamed =
      std::find_if(ctx->changes.begin(), ctx->changes.end(), [](const auto& c) { return c.path == "new/cache.ts"; });
  ASSERT_TRUE(renamed != ctx->changes.end() && renamed->old_path == "old/cache.ts")
      << "the configured threshold does not pair the files";

  EXPECT_FALSE(ctx->head_finds()) << "texts weighed against another pairing were handed on";
  const auto& held = ctx->head_contents();
  ASSERT_TRUE(held.ok()) << held.error();
  const auto it = held.value().find("new/cache.ts");
  EXPECT_TRUE(it != held.value().end() && it->second == new_text) << "the renamed file's text is not held";
  const auto by_hand = read_whole(repo, *ctx);
  const Context& whole = *by_hand;
  for (const char* name : {"marker", "data-schema"}) {
    const auto want = facts_of(name, whole);
    EXPECT_EQ(facts_of(name, *ctx), want) << name;
    ASSERT_FALSE(want.empty()) << name << " found nothing";
  }
}

}  // namespace
