// Profile records, their parsing, the built-in packs and the loading by name.
#include "core/profiles.hpp"

#include <filesystem>

#include <gtest/gtest.h>

#include "core/git.hpp"
#include "core/assets.hpp"
#include "core/resources.hpp"
#include "core/json.hpp"
#include "core/yaml.hpp"
#include "core/tests/support/temp_repo.hpp"

namespace vintrel_core::profiles {
namespace {

namespace fs = std::filesystem;

// The text holds every required key and ends with a newline, so a case can append one more
// top-level key. It stands at the margin because indentation has meaning in YAML.
constexpr std::string_view kSound = R"(name: demo
version: 0.1.0
description: A demo stack.
detect: ["**/demo.json"]
)";

std::vector<ProfileRef> refs(std::initializer_list<ProfileRef> r) { return r; }

// A repository source over a folder, listing the files given.
struct Folder {
  vintrel_test::TempDir dir{"vintrel-profiles-"};
  std::vector<std::string> listed;
  // The text and its listing are written together so that they agree. Writing the same path twice
  // would list it twice.
  void write(const std::string& rel, std::string_view text) {
    vintrel_test::write_file(dir / rel, text);
    listed.push_back(rel);
  }
  DirSource source() {
    // The lambda captures this, so the Folder has to stay in place while the source is in use. The
    // tests make a new source after writing more files, so that its listing includes them.
    return DirSource(dir.path(), LazyFiles([this] { return listed; }));
  }
};

TEST(ParseProfile, SoundTextHasNoProblem) {
  const auto loaded = parse_profile(kSound, "label");
  EXPECT_TRUE(loaded.problems.empty());
  EXPECT_EQ(loaded.path, "label");
  EXPECT_EQ(loaded.profile.name, "demo");
  EXPECT_EQ(loaded.profile.detect, std::vector<std::string>{"**/demo.json"});
  // A key missing from the text stays unset; no default number is filled in.
  EXPECT_FALSE(loaded.profile.min_markers);
}

TEST(ParseProfile, ProblemsOfEachStep) {
  struct Case {
    const char* what;
    std::string text;
    // A schema problem begins with its place in the document and a space: "/ " for the whole
    // document, "/tests " for that key.
    std::string first_problem_start;  // the beginning of the first problem
    // This is a lower bound, so a schema check that reports more than one problem for a case still
    // passes.
    std::size_t problems;
    std::string kept_name;  // the decoded profile's name ("" for an empty profile)
  };
  // What is kept depends on where parsing stops. Text that is not YAML, or that lacks a required
  // key, cannot be decoded and leaves an empty profile, even if a name was given. An unknown key
  // or a value out of range is reported, but the decoded profile is still there.
  const std::vector<Case> cases = {
      {"not YAML", "name: [unclosed", "invalid YAML: ", 1, ""},
      {"no detect", "name: demo\nversion: '1'\ndescription: d\n", "/ ", 1, ""},
      {"unknown key", std::string(kSound) + "colour: blue\n", "/ ", 1, "demo"},
      {"empty tests list", std::string(kSound) + "tests: []\n", "/tests ", 1, "demo"},
      {"minMarkers 0", std::string(kSound) + "minMarkers: 0\n", "/minMarkers ", 1, "demo"},
  };
  for (const auto& c : cases) {
    const auto loaded = parse_profile(c.text, "p");
    ASSERT_FALSE(loaded.problems.empty()) << c.what;
    EXPECT_EQ(loaded.problems.front().rfind(c.first_problem_start, 0), 0u) << c.what << ": " << loaded.problems.front();
    EXPECT_GE(loaded.problems.size(), c.problems) << c.what;
    EXPECT_EQ(loaded.profile.name, c.kept_name) << c.what;
  }
}

TEST(ParseProfile, TestsAsOneMappingOrAListOfVariants) {
  // A single mapping reads as a list of one variant, so code that uses the profile can go through
  // variants() for both forms.
  auto one = parse_profile(std::string(kSound) + "tests: {command: make test}\n", "p");
  ASSERT_TRUE(one.problems.empty());
  ASSERT_EQ(one.profile.tests->variants().size(), 1u);
  EXPECT_EQ(one.profile.tests->variants()[0].command, "make test");

  auto many =
      parse_profile(std::string(kSound) + "tests:\n  - {when: ['**/a'], command: first}\n  - {command: second}\n", "p");
  ASSERT_TRUE(many.problems.empty());
  const auto v = many.profile.tests->variants();
  ASSERT_EQ(v.size(), 2u);
  EXPECT_EQ(v[0].command, "first");
  EXPECT_EQ(v[1].command, "second");
  EXPECT_EQ(parse_profile(std::string(kSound) + "minMarkers: 2\n", "p").profile.min_markers, 2u);
}

TEST(ParseProfile, EveryPatternThatDoesNotCompileIsAProblemInKeyOrder) {
  const auto loaded = parse_profile(std::string(kSound) +
                                        "testSyntax:\n  framework: x\n  testMarkers: ['(']\n"
                                        "  assertions: ['ok']\n  skip: ['[a']\n",
                                    "p");
  // Checking continues after the first bad pattern: "(" and "[a" are both reported, while "ok"
  // between them compiles and adds nothing.
  ASSERT_EQ(loaded.problems.size(), 2u);
  // The pattern compiler's own message follows the colon, so just the beginning is compared.
  EXPECT_EQ(loaded.problems[0].rfind("testSyntax.testMarkers ( does not compile: ", 0), 0u) << loaded.problems[0];
  EXPECT_EQ(loaded.problems[1].rfind("testSyntax.skip [a does not compile: ", 0), 0u) << loaded.problems[1];
}

TEST(ProfileRefs, BareNamesAndEntries) {
  auto read = model::read<std::vector<ProfileRef>>(
      json::parse(R"(["node-ts", {"name": "vue", "root": "Web/FrontEnd"}])").value());
  ASSERT_TRUE(read.ok());
  EXPECT_EQ(read.value()[0].name(), "node-ts");
  EXPECT_FALSE(read.value()[0].root());
  EXPECT_EQ(read.value()[1].name(), "vue");
  EXPECT_EQ(read.value()[1].root(), "Web/FrontEnd");
  // An entry without a name is neither a bare string nor a complete entry, so it matches no form
  // and the whole list fails to read.
  auto bad = model::read<std::vector<ProfileRef>>(json::parse(R"([{"root": "x"}])").value());
  ASSERT_FALSE(bad.ok());
  EXPECT_EQ(bad.error().message, "data did not match any variant of untagged enum ProfileRef");
}

TEST(BuiltinProfiles, EveryPackLoadsUnderItsFolderName) {
  const auto& map = builtin_profiles();
  // Adding or removing a pack means changing this count, the list of names below and the list in
  // the error for an unknown profile.
  EXPECT_EQ(map.size(), 17u);
  for (const auto& [folder, loaded] : map) {
    // The message is built just when the check fails, so front() is not called on an empty list.
    EXPECT_TRUE(loaded.problems.empty()) << folder << ": " << loaded.problems.front();
    EXPECT_EQ(loaded.profile.name, folder);
    EXPECT_EQ(loaded.path, "vintrel:profiles/" + folder);
    EXPECT_LE(loaded.profile.description.size(), 120u);
  }
  EXPECT_EQ(builtin_names(),
            "aws-cdk, cypress, dotnet, expo, go, graphql, grpc, mobile-maestro, node-ts, openapi, "
            "php, playwright, python, react, storybook, terraform, vue");
}

TEST(BuiltinProfiles, EveryPackPassesEveryCheck) {
  // The program loads its own packs without the schema and the pattern checks: this is where
  // they are made.
  std::size_t packs = 0;
  for (const auto& [path, text] : vintrel_core::assets::profile_pack_files()) {
    // The embedded pack files include scripts as well, and only the profile texts can be parsed
    // here.
    if (!path.ends_with("/profile.yml")) continue;
    ++packs;
    const auto loaded = parse_profile(text, path, ProfileChecks::Full);
    EXPECT_TRUE(loaded.problems.empty()) << path << ": " << loaded.problems.front();
  }
  // The count guards the loop: if no path matched the filter, the checks above would pass without
  // having run.
  EXPECT_EQ(packs, builtin_profiles().size());
}

// Whether two documents are the same down to the kind of every number (a count read as signed
// from one and unsigned from the other would decode apart).
bool same_kinds(const json::Value& a, const json::Value& b) {
  // The kinds are compared before the values, and the recursion repeats this for every nested
  // element, so a difference deep in a document is found too.
  if (a.type() != b.type()) return false;
  if (a.is_object()) {
    if (a.size() != b.size()) return false;
    // Both objects are walked in step. The size check before it keeps the second iterator from
    // running past its end.
    for (auto it = a.begin(), jt = b.begin(); it != a.end(); ++it, ++jt)
      if (it.key() != jt.key() || !same_kinds(it.value(), jt.value())) return false;
    return true;
  }
  if (a.is_array()) {
    if (a.size() != b.size()) return false;
    for (std::size_t i = 0; i < a.size(); ++i)
      if (!same_kinds(a[i], b[i])) return false;
    return true;
  }
  return a == b;
}

// The program reads each pack from the JSON the build made of it: the same document as its YAML,
// and the same profile.
TEST(BuiltinProfiles, EachPackIsEmbeddedAsTheJsonItsYamlReadsAs) {
  std::size_t packs = 0;
  for (const auto& [path, text] : vintrel_core::assets::profile_pack_files()) {
    if (!path.ends_with("/profile.yml")) continue;
    ++packs;
    SCOPED_TRACE(path);
    // The folder name is the part before the first slash: "go/profile.yml" gives "go". It is the
    // key for both the embedded JSON and the loaded profile.
    const std::string name = path.substr(0, path.find('/'));
    const auto made = resources::find(compiled_pack_path(name));
    ASSERT_TRUE(made);
    const auto from_json = json::parse(*made);
    const auto from_yaml = yaml::to_json(text);
    ASSERT_TRUE(from_json.ok());
    ASSERT_TRUE(from_yaml.ok());
    EXPECT_TRUE(same_kinds(from_json.value(), from_yaml.value()));
    const auto& loaded = builtin_profiles().at(name);
    // The YAML is parsed with the same reduced checks as a loaded pack, and the profiles alone are
    // compared, not the labels or problems.
    EXPECT_EQ(loaded.profile, parse_profile(text, "vintrel:profiles/" + name, ProfileChecks::Trusted).profile);
  }
  EXPECT_EQ(packs, builtin_profiles().size());
}

TEST(LoadProfiles, RepositoryProfileShadowsTheBuiltInOne) {
  Folder f;
  auto src = f.source();
  // The folder is still empty, so the name is resolved among the built-in profiles.
  auto builtin = load_profiles(refs({ProfileRef{"go"}}), src);
  ASSERT_TRUE(builtin.ok()) << builtin.error();
  EXPECT_EQ(builtin.value()[0].description.substr(0, 10), "Go modules");
  // The providers of go do not use "{profile}", so no files of its pack are attached.
  EXPECT_FALSE(builtin.value()[0].extra_files);

  f.write(".review/profiles/go/profile.yml", "name: go\nversion: '9'\ndescription: ours\ndetect: ['**/go.mod']\n");
  // The new source lists the file just written; from now on the repository's profile replaces the
  // built-in one as a whole.
  auto src2 = f.source();
  auto ours = load_profiles(refs({ProfileRef{"go"}}), src2);
  ASSERT_TRUE(ours.ok()) << ours.error();
  EXPECT_EQ(ours.value()[0].description, "ours");
}

TEST(LoadProfiles, ErrorsNameTheFileAndEveryProblem) {
  Folder f;
  // The text itself fits the schema. It fails because its name has to match the folder it lies in,
  // and that is reported in the same form as a schema problem.
  f.write(".review/profiles/foo/profile.yml", "name: bar\nversion: '1'\ndescription: d\ndetect: ['x']\n");
  // This text breaks the schema several times: two unknown keys, and no description or detect.
  f.write(".review/profiles/two/profile.yml", "name: two\nversion: '1'\ncolour: 1\nshade: 2\n");
  auto src = f.source();
  auto wrong_name = load_profiles(refs({ProfileRef{"foo"}}), src);
  ASSERT_FALSE(wrong_name.ok());
  EXPECT_EQ(wrong_name.error(),
            ".review/profiles/foo/profile.yml does not match profile.schema.json: name bar "
            "differs from its folder foo");

  // Loading stops at the first reference that fails. go loads, nope does not, and the faulty foo
  // after it is not mentioned.
  auto unknown = load_profiles(refs({ProfileRef{"go"}, ProfileRef{"nope"}, ProfileRef{"foo"}}), src);
  ASSERT_FALSE(unknown.ok());
  EXPECT_EQ(unknown.error(),
            "unknown profile nope: no .review/profiles/nope/profile.yml and none shipped with "
            "vintrel (aws-cdk, cypress, dotnet, expo, go, graphql, grpc, mobile-maestro, "
            "node-ts, openapi, php, playwright, python, react, storybook, terraform, vue)");

  auto two = load_profiles(refs({ProfileRef{"two"}}), src);
  ASSERT_FALSE(two.ok());
  const std::string prefix = ".review/profiles/two/profile.yml does not match profile.schema.json: ";
  ASSERT_EQ(two.error().rfind(prefix, 0), 0u) << two.error();
  // The separator shows that more than one problem is reported; their exact wording is left open.
  EXPECT_NE(two.error().find("; "), std::string::npos) << two.error();
}

TEST(LoadProfiles, ExtraFilesOnlyForProfilesThatUseThem) {
  Folder f;
  auto src = f.source();
  auto dotnet = load_profiles(refs({ProfileRef{"dotnet"}}), src);
  ASSERT_TRUE(dotnet.ok()) << dotnet.error();
  ASSERT_TRUE(dotnet.value()[0].extra_files);
  ASSERT_EQ(dotnet.value()[0].extra_files->count("csproj-graph.mjs"), 1u);
  // Looking for a word from the script shows that the text itself was loaded, not just its name.
  EXPECT_NE(dotnet.value()[0].extra_files->at("csproj-graph.mjs").find("ProjectReference"), std::string::npos);

  // A repository "dotnet" with its own script: its text wins.
  f.write(".review/profiles/dotnet/profile.yml",
          "name: dotnet\nversion: '1'\ndescription: d\ndetect: ['*.sln']\n"
          "providers:\n  module-graph:\n    command: [node, '{profile}/csproj-graph.mjs']\n"
          "    format: vintrel-graph\n");
  f.write(".review/profiles/dotnet/csproj-graph.mjs", "// ours\n");
  // Files in subfolders travel too, under a key relative to the profile's folder:
  // "scripts/run.sh".
  f.write(".review/profiles/dotnet/scripts/run.sh", "echo\n");
  auto src2 = f.source();
  auto ours = load_profiles(refs({ProfileRef{"dotnet"}}), src2);
  ASSERT_TRUE(ours.ok()) << ours.error();
  EXPECT_EQ(ours.value()[0].extra_files->at("csproj-graph.mjs"), "// ours\n");
  EXPECT_EQ(ours.value()[0].extra_files->at("scripts/run.sh"), "echo\n");
}

// A built-in profile whose providers use "{profile}" carries every other file of its pack.
TEST(LoadProfiles, PackScriptsTravelWithTheirProfile) {
  Folder f;
  auto src = f.source();
  for (const char* name : {"dotnet", "graphql"}) {
    auto loaded = load_profiles(refs({ProfileRef{std::string(name)}}), src);
    ASSERT_TRUE(loaded.ok()) << loaded.error();
    std::map<std::string, std::string> pack;
    const std::string prefix = std::string("profiles/") + name + "/";
    // The expected files are read from the embedded resources, so a script added to a pack is
    // covered without changing this test. profile.yml is left out because it has already become
    // the profile.
    for (const auto& path : resources::list(prefix))
      if (path != prefix + "profile.yml") pack[path.substr(prefix.size())] = std::string(*resources::find(path));
    ASSERT_TRUE(loaded.value()[0].extra_files) << name;
    EXPECT_EQ(*loaded.value()[0].extra_files, pack) << name;
  }
}

TEST(LoadProfiles, OneProfilePerReferenceWithItsRoot) {
  Folder f;
  auto src = f.source();
  auto two = load_profiles(
      refs({ProfileRef{model::ProfileEntry{"vue", "Web/FrontEnd"}}, ProfileRef{model::ProfileEntry{"vue", "Admin"}}}),
      src);
  ASSERT_TRUE(two.ok());
  ASSERT_EQ(two.value().size(), 2u);
  EXPECT_EQ(two.value()[0].root, "Web/FrontEnd");
  EXPECT_EQ(two.value()[1].root, "Admin");
  // The root is set on a copy. If it were written into the shared map of built-in profiles, later
  // references to vue would inherit it.
  EXPECT_FALSE(builtin_profiles().at("vue").profile.root);
}

// A committed profile that is a link out of its folder is not read: the built-in one stands.
TEST(DirSource, ReadsOnlyRegularFilesInsideTheProfileFolder) {
  Folder f;
  vintrel_test::TempDir outside{"vintrel-outside-"};
  // The description marks the origin of the text: if it turns up in a loaded profile, a link was
  // followed.
  vintrel_test::write_file(outside / "profile.yml", "name: go\nversion: '1'\ndescription: stolen\ndetect: ['x']\n");
  fs::create_directories(f.dir / ".review/profiles/go");
  // Two kinds of link are covered: the profile file itself, and below it the whole profile folder.
  fs::create_symlink(outside / "profile.yml", f.dir / ".review/profiles/go/profile.yml");
  fs::create_directories(f.dir / ".review/profiles");
  fs::create_directory_symlink(outside.path(), f.dir / ".review/profiles/python");
  auto src = f.source();
  // A link reads as if the file did not exist, with no error, and that is what lets the lookup go
  // on to the built-in profile.
  EXPECT_FALSE(src.read(".review/profiles/go/profile.yml"));
  EXPECT_FALSE(src.read(".review/profiles/python/profile.yml"));
  auto loaded = load_profiles(refs({ProfileRef{"go"}, ProfileRef{"python"}}), src);
  ASSERT_TRUE(loaded.ok());
  EXPECT_NE(loaded.value()[0].description, "stolen");
  EXPECT_NE(loaded.value()[1].description, "stolen");
}

TEST(RefSource, ReadsProfilesAtTheRevision) {
  vintrel_test::TempRepo repo;
  repo.write(".review/profiles/mine/profile.yml", "name: mine\nversion: '1'\ndescription: first\ndetect: ['x']\n");
  // The identifier of this commit is kept because the second commit changes the same file, and the
  // source has to return the older text.
  const auto first = repo.commit("first");
  repo.write(".review/profiles/mine/profile.yml", "name: mine\nversion: '1'\ndescription: second\ndetect: ['x']\n");
  repo.commit("second");
  git::Git git(repo.root());
  RefSource at_first(git, first);
  auto loaded = load_profiles(refs({ProfileRef{"mine"}}), at_first);
  ASSERT_TRUE(loaded.ok()) << loaded.error();
  EXPECT_EQ(loaded.value()[0].description, "first");
  // The listing comes from the revision as well, and holds just the one committed path.
  EXPECT_EQ(at_first.files(), std::vector<std::string>{".review/profiles/mine/profile.yml"});
}

// This lookup takes no source, so a profile in the repository cannot replace the built-in one. An
// unknown name gives an empty result, where load_profiles returns an error.
TEST(BuiltinProfile, IgnoresTheRepositoryAndTakesTheRoot) {
  auto p = builtin_profile(ProfileRef{model::ProfileEntry{"go", "svc"}});
  ASSERT_TRUE(p);
  EXPECT_EQ(p->root, "svc");
  EXPECT_FALSE(p->extra_files);
  EXPECT_FALSE(builtin_profile(ProfileRef{"nope"}));
}

}  // namespace
}  // namespace vintrel_core::profiles
