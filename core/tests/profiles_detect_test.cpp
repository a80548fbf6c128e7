// Detection of the built-in profiles in repositories of several stacks, and the configuration
// built from what is detected.
#include "core/profiles/detect.hpp"

#include <algorithm>
#include <fstream>

#include <map>

#include <gtest/gtest.h>

#include "core/json.hpp"
#include "core/profiles/merge.hpp"
#include "core/profiles/roots.hpp"
#include "core/records.hpp"
#include "core/version.hpp"

namespace vintrel_core::profiles {
namespace {

using Files = std::vector<std::string>;

std::vector<std::string> active_refs(const Files& files) {
  std::vector<std::string> out;
  for (const auto& r : detected_refs(evaluate_profiles(sound_builtin_profiles(), files))) out.push_back(ref_text(r));
  return out;
}

// Tracked files of small repositories of common stacks.
const Files kNodeTs = {"package.json",      "package-lock.json", "tsconfig.json", "src/index.ts",
                       "src/index.test.ts", "vitest.config.ts",  "README.md"};
const Files kPython = {"pyproject.toml", "poetry.lock", "src/app/__init__.py", "tests/test_app.py",
                       "src/app/api_pb2.py"};
const Files kGo = {"go.mod", "go.sum", "main.go", "pkg/store/store.go", "pkg/store/store_test.go", "api/v1/api.pb.go"};
const Files kDotnet = {"Shop.sln",
                       "src/Shop/Shop.csproj",
                       "src/Shop/Program.cs",
                       "src/Shop/obj/project.assets.json",
                       "tests/Shop.Tests/Shop.Tests.csproj",
                       "tests/Shop.Tests/CartTests.cs",
                       "src/Shop/packages.lock.json"};
const Files kTerraform = {"main.tf", "variables.tf", "modules/net/vpc.tf", ".terraform.lock.hcl",
                          "tests/vpc.tftest.hcl"};
const Files kMonorepo = {
    "apps/web/package.json",     "apps/web/tsconfig.json",     "apps/web/src/main.tsx", "apps/web/vitest.config.ts",
    "services/api/package.json", "services/api/src/server.ts", "scripts/package.json",  "README.md"};

// The places of a file's globs, held in place up to three and beyond them in a list of their
// own: the same places in the same order either way, and equal as the places are.
TEST(Detection, GlobPlacesKeepEveryPlaceInOrder) {
  for (std::size_t n = 0; n <= 6; ++n) {
    SCOPED_TRACE(n);
    std::vector<std::size_t> places;
    for (std::size_t i = 0; i < n; ++i) places.push_back(10 * i + 1);
    const GlobPlaces kept(places);
    EXPECT_EQ(kept.size(), n);
    EXPECT_EQ(kept.empty(), n == 0);
    EXPECT_EQ(std::vector<std::size_t>(kept.begin(), kept.end()), places);
    const GlobPlaces moved = GlobPlaces(places);
    EXPECT_EQ(moved, kept);
    if (n > 0) {
      auto other = places;
      other.back() += 1;
      EXPECT_FALSE(GlobPlaces(other) == kept);
      other.pop_back();
      EXPECT_FALSE(GlobPlaces(other) == kept);
    }
  }
  EXPECT_EQ(GlobPlaces({1, 2, 3, 4}), GlobPlaces(std::vector<std::size_t>{1, 2, 3, 4}));
}

TEST(Detection, StacksActivateTheirProfiles) {
  struct Case {
    const char* stack;
    Files files;
    std::vector<std::string> refs;  // in detection order: score, then name
  };
  const std::vector<Case> cases = {
      {"node-ts", kNodeTs, {"node-ts"}},
      {"python", kPython, {"python"}},
      {"go", kGo, {"go"}},
      {"dotnet", kDotnet, {"dotnet"}},
      {"terraform", kTerraform, {"terraform"}},
      // Two Node packages qualify; scripts/ has a package.json alone (minMarkers 2); the TSX
      // files of the web app bring react in at that package.
      {"monorepo", kMonorepo, {"node-ts@apps/web", "node-ts@services/api", "react@apps/web"}},
      {"empty", {}, {}},
  };
  for (const auto& c : cases) EXPECT_EQ(active_refs(c.files), c.refs) << c.stack;
}

TEST(Detection, MarkersRootsAndScores) {
  const Files files = {"scripts/package.json", "Web/FrontEnd/package.json", "Web/FrontEnd/tsconfig.json",
                       "Web/FrontEnd/src/main.ts"};
  const auto all = evaluate_profiles(sound_builtin_profiles(), files);
  const auto node = std::find_if(all.begin(), all.end(), [](const auto& d) { return d.name == "node-ts"; });
  ASSERT_NE(node, all.end());
  EXPECT_EQ(all.front().name, "node-ts");  // the highest score comes first
  EXPECT_TRUE(node->active);
  EXPECT_EQ(node->score, 3u);
  ASSERT_EQ(node->roots.size(), 2u);
  EXPECT_EQ(node->roots[0].root, "Web/FrontEnd");
  EXPECT_EQ(node->roots[0].matched, 3u);
  EXPECT_TRUE(node->roots[0].qualifies);
  EXPECT_EQ(node->roots[0].markers[0].files, Files{"Web/FrontEnd/package.json"});
  EXPECT_EQ(node->roots[1].root, "scripts");
  EXPECT_FALSE(node->roots[1].qualifies);
  EXPECT_EQ(node->markers[0].count, 2u);
  EXPECT_EQ(node->packs, (Files{"secrets", "tests-integrity"}));
  EXPECT_FALSE(node->command);  // no test variant applies without a vitest or jest config
  // Inactive profiles keep zero scores and come after, in name order.
  const auto aws = std::find_if(all.begin(), all.end(), [](const auto& d) { return d.name == "aws-cdk"; });
  EXPECT_FALSE(aws->active);
  EXPECT_TRUE(aws->roots.empty());
}

TEST(Detection, MarkerHitsKeepThreeExamplesAndTheFullCount) {
  Profile p;
  p.name = "x";
  p.detect = {"**/*.tf", "a/main.tf"};
  const auto d = evaluate_profiles({p}, {"a/main.tf", "b.tf", "c.tf", "d.tf", "e.tf"});
  ASSERT_EQ(d.size(), 1u);
  EXPECT_EQ(d[0].markers[0].count, 5u);
  EXPECT_EQ(d[0].markers[0].files, (Files{"a/main.tf", "b.tf", "c.tf"}));
  EXPECT_EQ(d[0].markers[1].count, 1u);
  EXPECT_EQ(d[0].roots[0].matched, 2u);
}

// In a root the detect globs see the paths relative to it: a glob written from the top counts in
// the whole-repository hits only, a top-level glob counts the root's own files.
TEST(Detection, RootGroupsMatchRelativePaths) {
  Profile p;
  p.name = "x";
  p.detect = {"a/package.json", "*.sln", "**/*.csproj", "[bad"};
  p.root_markers = Files{"package.json"};
  const auto d = evaluate_profiles({p}, {"a/package.json", "a/Shop.sln", "a/src/A.csproj"});
  ASSERT_EQ(d[0].roots.size(), 1u);
  EXPECT_EQ(d[0].markers[0].count, 1u);
  EXPECT_EQ(d[0].markers[1].count, 0u);
  EXPECT_EQ(d[0].markers[3].count, 0u);
  const auto& g = d[0].roots[0];
  EXPECT_EQ(g.root, "a");
  EXPECT_EQ(g.markers[0].count, 0u);
  EXPECT_EQ(g.markers[1].files, Files{"a/Shop.sln"});
  EXPECT_EQ(g.markers[2].files, Files{"a/src/A.csproj"});
  EXPECT_EQ(g.matched, 2u);
}

TEST(Detection, MinMarkersCountWithinOneRoot) {
  Profile p;
  p.name = "two";
  p.detect = {"**/a.txt", "**/b.txt"};
  p.min_markers = 2;
  p.root_markers = Files{"root.marker"};
  EXPECT_TRUE(active_refs({}).empty());
  const auto apart = evaluate_profiles({p}, {"x/root.marker", "x/a.txt", "y/root.marker", "y/b.txt"});
  EXPECT_FALSE(apart[0].active);
  const auto together = evaluate_profiles({p}, {"x/root.marker", "x/a.txt", "x/sub/b.txt"});
  EXPECT_TRUE(together[0].active);
  EXPECT_EQ(ref_text(detected_refs(together)[0]), "two@x");
}

// The test command an active profile's detection names is the one of the first test variant
// that applies, as `tests_variant` finds it, whichever part of a long file list holds the file
// that makes a variant apply.
TEST(Detection, TheCommandIsTheFirstApplyingVariantsInLongListsToo) {
  const auto variant = [](std::optional<Files> when, std::string command) {
    ProfileTests t;
    t.when = std::move(when);
    t.command = std::move(command);
    return t;
  };
  Profile p;
  p.name = "x";
  p.detect = {"**/*.x"};
  p.tests = ProfileTestsSpec{std::vector<ProfileTests>{
      variant(Files{"**/first.cfg"}, "first"), variant(Files{"**/second.cfg", "[bad"}, "second"),
      variant(Files{"**/third.cfg"}, "third"), variant(std::nullopt, "fallback")}};
  Profile sound = p;
  sound.name = "y";
  sound.tests = ProfileTestsSpec{std::vector<ProfileTests>{variant(Files{"**/first.cfg"}, "first"),
                                                           variant(Files{"**/third.cfg"}, "third"),
                                                           variant(std::nullopt, "fallback")}};
  Files many;
  for (int i = 0; i < 3000; ++i) many.push_back("src/m" + std::to_string(i) + ".x");
  struct Case {
    std::vector<std::string> extra;
    std::string x, y;  // the commands of the two profiles
  };
  const std::vector<Case> cases = {
      {{}, "fallback", "fallback"},
      {{"zz/deep/third.cfg"}, "third", "third"},
      {{"zz/deep/third.cfg", "a/second.cfg"}, "second", "third"},
      {{"zz/first.cfg", "a/second.cfg"}, "first", "first"},
  };
  for (const auto& c : cases) {
    Files files = many;
    files.insert(files.end(), c.extra.begin(), c.extra.end());
    std::sort(files.begin(), files.end());
    const auto d = evaluate_profiles({p, sound}, files);
    ASSERT_EQ(d.size(), 2u);
    for (const auto& one : d) {
      LazyFiles listed = LazyFiles::filled(files);
      const auto expected = tests_variant(one.name == "x" ? p : sound, listed);
      ASSERT_TRUE(expected);
      EXPECT_EQ(one.command, one.name == "x" ? c.x : c.y) << ::testing::PrintToString(c.extra);
      EXPECT_EQ(one.command, expected->command);
    }
  }
}

// A list in byte order (as git lists files) finds the files below each root without climbing
// from every file: it detects what the same files out of order detect.
TEST(Detection, FilesInByteOrderDetectAsOutOfOrder) {
  const Files nested = {"apps/web/package.json",
                        "apps/web/tsconfig.json",
                        "apps/web/src/a.ts",
                        "apps/web-admin/package.json",
                        "apps/web-admin/src/b.ts",
                        "apps/web.md",
                        "services/py/pyproject.toml",
                        "services/py/tests/test_a.py",
                        "services/go/go.mod",
                        "services/go/x_test.go",
                        "Shop.sln",
                        "src/Shop/Shop.csproj",
                        "tests/T/TTests.cs"};
  for (const auto* stack : {&kNodeTs, &kPython, &kGo, &kDotnet, &kTerraform, &kMonorepo, &nested}) {
    Files sorted = *stack;
    std::sort(sorted.begin(), sorted.end());
    Files out_of_order = sorted;
    out_of_order.insert(out_of_order.begin(), "zzz/none.none");  // matches nothing, lies below no root
    EXPECT_EQ(evaluate_builtin_profiles(sorted), evaluate_builtin_profiles(out_of_order))
        << ::testing::PrintToString(sorted);
  }
  EXPECT_EQ(active_refs(nested), (std::vector<std::string>{"node-ts@apps/web", "node-ts@apps/web-admin", "dotnet",
                                                           "go@services/go", "python@services/py"}));
}

// The hits of a listing matched piece by piece, as git prints it, detect what the whole listing
// detects; so do the hits of a list that loses and gains files, its kept files' hits taken over.
TEST(Detection, HitsMatchedInPiecesDetectAsTheWholeList) {
  const ProfileGlobs& globs = builtin_profile_globs();
  Files all;
  for (const auto* stack : {&kNodeTs, &kPython, &kGo, &kDotnet, &kTerraform, &kMonorepo})
    all.insert(all.end(), stack->begin(), stack->end());
  for (int i = 0; i < 600; ++i) all.push_back("pad/f" + std::to_string(i) + (i % 7 == 0 ? "_test.go" : ".txt"));
  std::sort(all.begin(), all.end());
  all.erase(std::unique(all.begin(), all.end()), all.end());
  const auto whole = globs.hits(all, 0, all.size());
  EXPECT_FALSE(whole.empty());
  EXPECT_EQ(globs.evaluate(all, whole), evaluate_builtin_profiles(all));
  for (const std::size_t piece : {std::size_t{1}, std::size_t{7}, std::size_t{300}, all.size()}) {
    std::vector<FileHits> joined;
    for (std::size_t from = 0; from < all.size(); from += piece) {
      auto more = globs.hits(all, from, std::min(all.size(), from + piece));
      joined.insert(joined.end(), more.begin(), more.end());
    }
    EXPECT_EQ(joined, whole) << piece;
  }
  for (const auto& h : whole) {
    EXPECT_FALSE(h.globs.empty());
    EXPECT_TRUE(std::is_sorted(h.globs.begin(), h.globs.end()));
  }
}

// The configuration made from a detection takes the test variants the pass over the files
// settled, and the folders their commands run in; looking each one up in the files again gives
// the same configuration.
TEST(DetectedConfig, SettledVariantsGiveWhatLookingThemUpGives) {
  const Files jest_deep = {"package.json", "tsconfig.json", "src/a.ts", "src/b.tsx", "tools/config/jest.config.js",
                           "README.md"};
  const Files vitest_and_jest = {"package.json",        "tsconfig.json",      "src/a.ts",
                                 "jest.config.ts",      "web/vite.config.ts", "web/src/App.tsx",
                                 "web/src/App.test.tsx"};
  const Files neither = {"package.json", "tsconfig.json", "src/a.ts"};
  // The variant's files in packages of their own, one in a folder below a package: its
  // command runs in each package.
  const Files packages = {"package.json",      "tsconfig.json",         "src/a.ts",
                          "web/package.json",  "web/vite.config.ts",    "web/src/App.tsx",
                          "api/package.json",  "api/vitest.config.mts", "api/vite.config.ts",
                          "api/src/server.ts", "api/e2e/vite.config.ts"};
  // One of them outside any package: the command runs at the top alone.
  Files loose = packages;
  loose.push_back("docs/site/vite.config.ts");
  // Packages without one at the top: each is a root of its own, whose variant and homes come
  // from what the pass matched from the top. A package inside another runs the command where
  // its file triggers it; a sibling whose name extends another's ("web-admin") stays apart.
  const Files rooted = {"apps/api/e2e/jest.config.ts", "apps/api/package.json",
                        "apps/api/src/server.ts",      "apps/web-admin/jest.config.js",
                        "apps/web-admin/package.json", "apps/web-admin/src/a.ts",
                        "apps/web/package.json",       "apps/web/src/App.tsx",
                        "apps/web/tools/package.json", "apps/web/tools/vitest.config.ts",
                        "apps/web/tools/x.ts",         "libs/util/index.ts",
                        "libs/util/package.json",      "README.md"};
  for (const auto& files :
       {kNodeTs, kMonorepo, kPython, kDotnet, jest_deep, vitest_and_jest, neither, packages, loose, rooted}) {
    const auto detections = evaluate_builtin_profiles(files);
    ASSERT_TRUE(std::any_of(detections.begin(), detections.end(), [](const ProfileDetection& d) { return d.active; }))
        << ::testing::PrintToString(files);
    auto unsettled = detections;
    for (auto& d : unsettled) {
      d.variant_settled = false;
      d.variant.reset();
      d.homes.reset();
      for (auto& g : d.roots) {
        g.variant_settled = false;
        g.variant.reset();
        g.homes.clear();
      }
    }
    const auto settled = detected_config("v", files, detections);
    const auto looked_up = detected_config("v", files, unsettled);
    ASSERT_TRUE(settled && looked_up);
    EXPECT_EQ(json::to_compact(records::write(*settled)), json::to_compact(records::write(*looked_up)))
        << ::testing::PrintToString(files);
  }
  const auto homes_of = [](const Files& files) {
    std::vector<std::optional<std::string>> out;
    for (const auto& d : evaluate_builtin_profiles(files))
      if (d.name == "node-ts" && d.homes) out = *d.homes;
    return out;
  };
  using Homes = std::vector<std::optional<std::string>>;
  EXPECT_EQ(homes_of(packages), (Homes{std::string("api"), std::string("web")}))
      << "a folder without a package climbs to the nearest one above";
  EXPECT_EQ(homes_of(loose), Homes{std::nullopt}) << "a file outside the packages climbs to the top";
  // At the roots of `rooted`, the variant and its homes each package has.
  std::map<std::string, std::pair<std::string, Homes>> at_roots;
  for (const auto& d : evaluate_builtin_profiles(rooted))
    if (d.name == "node-ts")
      for (const auto& g : d.roots) {
        ASSERT_TRUE(g.variant_settled) << g.root;
        at_roots[g.root] = {g.variant && g.variant->runner ? *g.variant->runner : "", g.homes};
      }
  using At = std::map<std::string, std::pair<std::string, Homes>>;
  EXPECT_EQ(at_roots, (At{{"apps/api", {"jest", {std::string("apps/api")}}},
                          {"apps/web", {"vitest", {std::string("apps/web/tools")}}},
                          {"apps/web-admin", {"jest", {std::string("apps/web-admin")}}},
                          {"libs/util", {"", {std::string("libs/util")}}}}));
}

// Detect globs that read a path's last name only are not matched again within each root: the
// files the pass matched from the top are taken there. A profile whose globs include one that
// reads folders matches the files within each root again; both find the same hits.
TEST(Detection, RootGroupsOfLastNameGlobsAreThoseOfMatchingWithinTheRoots) {
  Profile by_name;
  by_name.name = "by-name";
  by_name.detect = {"**/package.json", "**/*.{ts,tsx}", "**/tsconfig.json"};
  by_name.root_markers = Files{"package.json"};
  by_name.min_markers = 2;
  Profile by_folder = by_name;
  by_folder.name = "by-folder";
  by_folder.detect.push_back("never/**/*.x");
  // In byte order, as git lists them.
  const Files files = {"apps/a-b/package.json", "apps/a-b/y.tsx",      "apps/a/package.json", "apps/a/src/x.ts",
                       "apps/a/tsconfig.json",  "libs/c/deep/er/z.ts", "libs/c/package.json"};
  ASSERT_TRUE(std::is_sorted(files.begin(), files.end()));
  const auto detections = evaluate_profiles({by_name, by_folder}, files);
  ASSERT_EQ(detections.size(), 2u);
  const auto& named = detections[0].name == "by-name" ? detections[0] : detections[1];
  const auto& foldered = detections[0].name == "by-name" ? detections[1] : detections[0];
  ASSERT_EQ(named.roots.size(), 3u);
  ASSERT_EQ(named.roots.size(), foldered.roots.size());
  for (std::size_t i = 0; i < named.roots.size(); ++i) {
    const auto& a = named.roots[i];
    const auto& b = foldered.roots[i];
    EXPECT_EQ(a.root, b.root);
    EXPECT_EQ(a.matched, b.matched) << a.root;
    EXPECT_EQ(a.qualifies, b.qualifies) << a.root;
    for (std::size_t k = 0; k < a.markers.size(); ++k) EXPECT_EQ(a.markers[k], b.markers[k]) << a.root << " " << k;
  }
  EXPECT_EQ(named.roots[0].root, "apps/a");
  EXPECT_EQ(named.roots[0].markers[1].files, Files{"apps/a/src/x.ts"});
  EXPECT_EQ(named.roots[0].matched, 3u);
  EXPECT_EQ(named.roots[1].root, "apps/a-b");
  EXPECT_EQ(named.roots[1].markers[0].files, Files{"apps/a-b/package.json"});
  EXPECT_EQ(named.roots[1].matched, 2u);
}

std::string golden(const std::string& name) {
  std::ifstream in(std::string(VINTREL_SOURCE_DIR) + "/core/tests/fixtures/profiles/" + name, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), {});
}

// The merged configuration is compared to a golden document: key order and every merged value
// are the behaviour.
TEST(DetectedConfig, MergedConfigurationsMatchTheirGoldenDocuments) {
  struct Case {
    const char* file;
    Files files;
  };
  const std::vector<Case> cases = {
      {"monorepo.json", kMonorepo}, {"dotnet.json", kDotnet}, {"terraform.json", kTerraform}};
  for (const auto& c : cases) {
    const auto config = detected_config(VINTREL_VERSION_TEXT, c.files);
    ASSERT_TRUE(config) << c.file;
    // The scripts a provider carries are the packs' own files, checked apart below.
    json::Value doc = records::write(*config);
    if (doc.contains("profileProviders")) {
      for (auto& [kind, runs] : doc["profileProviders"].items())
        for (auto& run : runs)
          if (run.contains("profileFiles"))
            for (auto& [path, text] : run["profileFiles"].items()) text = "(the pack's " + path + ")";
    }
    const std::string got = json::to_pretty(doc) + "\n";
    EXPECT_EQ(got, golden(c.file)) << c.file << ":\n" << got;
    // Without the provider runs, the same document less its "profileProviders".
    const auto left = detected_config(VINTREL_VERSION_TEXT, c.files, ProviderRuns::Left);
    ASSERT_TRUE(left) << c.file;
    json::Value want = json::parse(golden(c.file)).value();
    want.erase("profileProviders");
    EXPECT_EQ(json::to_pretty(records::write(*left)), json::to_pretty(want)) << c.file << " without the runs";
  }
  EXPECT_FALSE(detected_config(VINTREL_VERSION_TEXT, {"README.md"}));
  EXPECT_FALSE(detected_config(VINTREL_VERSION_TEXT, {"README.md"}, ProviderRuns::Left));
}

}  // namespace
}  // namespace vintrel_core::profiles
