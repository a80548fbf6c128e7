/*
 * Checks how the review configuration and the zones file are read from a folder, from plain text
 * and from a git revision, and how paths are then resolved to zones. A text passes through
 * reading, YAML, the schema and the typed record, with glob checks as well, and the tests pin the
 * message each kind of failure gives. Those messages are compared as exact text or by prefix, so a
 * change of wording in the loader shows up here. Folder supplies files on disk and Repo supplies
 * committed ones; each test builds its own, so the tests share constants and helpers but no files.
 * The small helpers return error text or a ready resolver and record a test failure themselves
 * when the outcome is not the expected one.
 */
#include "core/config.hpp"

#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <fstream>
#include <thread>

#include <gtest/gtest.h>

#include "core/git.hpp"
#include "core/schema.hpp"
#include "core/yaml.hpp"
#include "core/tests/support/env_var.hpp"
#include "core/tests/support/temp_repo.hpp"
#include "core/version.hpp"

namespace vintrel_core::config {
namespace {

// A temporary folder with a helper to write files into it.
class Folder {
 public:
  // Hands out a reference into dir_, so it must not be kept beyond the life of the Folder.
  const fs::path& path() const { return dir_.path(); }
  void write(const std::string& rel, std::string_view text) const {
    // Parent folders are made first, because opening an output stream does not create them. For a
    // plain name such as "secret" the parent is the folder itself, and creating an existing folder
    // is no error.
    fs::path p = path() / rel;
    fs::create_directories(p.parent_path());
    // The stream is a temporary: it is flushed and closed at the end of this statement, so a load
    // on the next line sees the whole text. Binary mode keeps deliberately broken bytes as they
    // are.
    std::ofstream(p, std::ios::binary) << text;
  }

 private:
  vintrel_test::TempDir dir_{"vintrel-config-"};
};

// A temporary repository and the git front end on it.
struct Repo {
  vintrel_test::TempRepo repo;
  // Must stay declared after repo: members are initialized in declaration order, and this one
  // calls repo.root().
  git::Git git{repo.root()};
};

// Returns the message of an error after checking that it is of the Usage kind. The check is an
// EXPECT, so on a wrong kind the text still comes back and the caller's comparison adds its own
// detail to the failure.
std::string usage_text(const Error& e) {
  EXPECT_EQ(e.kind(), Error::Kind::Usage) << e.debug();
  return e.text();
}

// The two keys a configuration must have: the schema refuses a text without either one. The
// version text here is fixed and need not equal the one of the build, since the loader takes other
// texts such as "x" as well.
constexpr std::string_view kMinimal = "version: 1\nvintrel: 0.2.0\n";

// A missing file is a success with found false, not an error. The path is filled in all the same,
// so a caller can tell where the file was looked for.
TEST(LoadConfig, FolderWithoutTheFileGivesTheDefault) {
  Folder d;
  auto r = load_config(d.path());
  ASSERT_TRUE(r.ok()) << r.error().text();
  EXPECT_FALSE(r->found);
  EXPECT_EQ(r->path, (d.path() / ".review/config.yml").string());
  EXPECT_EQ(r->config, model::Config::make_default());
  EXPECT_EQ(r->config.vintrel, VINTREL_VERSION_TEXT);
}

TEST(LoadConfig, ReadsTheWorkingTreeFile) {
  Folder d;
  // The values mix quoted text, block maps and inline maps, so that nested options are seen to
  // arrive as JSON with their types and key order kept: threshold stays a number and comes before
  // paths.
  d.write(".review/config.yml",
          "version: 1\nvintrel: '0.2.0'\nbaseBranch: develop\ncollectors:\n  move:\n"
          "    options: {threshold: 0.8, paths: [a]}\n  zone: {}\n");
  auto r = load_config(d.path());
  ASSERT_TRUE(r.ok()) << r.error().text();
  EXPECT_TRUE(r->found);
  EXPECT_EQ(r->config.base_branch, "develop");
  EXPECT_EQ(json::to_compact(collector_options(r->config, "move")), R"({"threshold":0.8,"paths":["a"]})");
  // Each way of having no options gives an empty object, so callers need no special case: a
  // collector without an options key, a name in another case ("Move"), a name not listed, and a
  // configuration without collectors.
  EXPECT_EQ(collector_options(r->config, "zone"), json::Value::object());
  EXPECT_EQ(collector_options(r->config, "Move"), json::Value::object());
  EXPECT_EQ(collector_options(r->config, "route"), json::Value::object());
  EXPECT_EQ(collector_options(model::Config::make_default(), "move"), json::Value::object());
}

TEST(LoadConfig, UnreadableFileNamesThePath) {
  Folder d;
  // A folder in the place of the file makes the path exist but unreadable as text. That has to be
  // an error; treating it like a missing file would silently give the defaults.
  fs::create_directories(d.path() / ".review/config.yml");
  const std::string path = (d.path() / ".review/config.yml").string();
  auto r = load_config(d.path());
  ASSERT_FALSE(r.ok());
  EXPECT_EQ(usage_text(r.error()), "cannot read " + path + ": " + error::IoError::from_errno(EISDIR).text);

  Folder bad;
  // The byte c3 opens a two-byte character, but 28 is a plain "(" and cannot continue it. For a
  // file on disk this is caught while reading, so the message says "cannot read" and not "invalid
  // YAML".
  bad.write(".review/config.yml", "version: 1\nvintrel: \"\xc3\x28\"\n");
  auto b = load_config(bad.path());
  ASSERT_FALSE(b.ok());
  EXPECT_EQ(usage_text(b.error()),
            "cannot read " + (bad.path() / ".review/config.yml").string() + ": stream did not contain valid UTF-8");
}

TEST(LoadConfig, ReadsOnlyRegularFilesInsideTheFolder) {
  Folder outside;
  // The target is a well-formed configuration on purpose: if the link were followed, the load
  // would succeed and the ASSERT_FALSE below would catch it.
  outside.write("secret", "version: 1\nvintrel: leaked\n");
  Folder d;
  fs::create_directories(d.path() / ".review");
  fs::create_symlink(outside.path() / "secret", d.path() / ".review/config.yml");
  auto r = load_config(d.path());
  ASSERT_FALSE(r.ok());
  EXPECT_EQ(usage_text(r.error()),
            "cannot read " + (d.path() / ".review/config.yml").string() + ": it leads outside " + d.path().string());

  // A link that stays inside the folder is followed.
  Folder in;
  in.write("shared/config.yml", kMinimal);
  fs::create_directories(in.path() / ".review");
  // The target of a relative link is resolved from the folder that holds the link, hence the "..":
  // .review/../shared/config.yml is still under the root.
  fs::create_symlink("../shared/config.yml", in.path() / ".review/config.yml");
  auto ok = load_config(in.path());
  ASSERT_TRUE(ok.ok()) << ok.error().text();
  EXPECT_EQ(ok->config.vintrel, "0.2.0");

  // A special file is refused without blocking on it.
  Folder fifo;
  fs::create_directories(fifo.path() / ".review");
  // Opening a pipe for reading normally waits until a writer opens it. No writer exists here, so a
  // loader that opened it the plain way would hang the test instead of failing it.
  ASSERT_EQ(::mkfifo((fifo.path() / ".review/zones.yml").c_str(), 0600), 0);
  auto z = load_zones(fifo.path());
  ASSERT_FALSE(z.ok());
  EXPECT_EQ(usage_text(z.error()),
            "cannot read " + (fifo.path() / ".review/zones.yml").string() + ": not a regular file");

  // A dangling link is a missing file.
  Folder dangling;
  fs::create_directories(dangling.path() / ".review");
  fs::create_symlink("nowhere.yml", dangling.path() / ".review/config.yml");
  // The link itself exists but its target does not, so the result is that of an empty folder:
  // success, with found false.
  auto m = load_config(dangling.path());
  ASSERT_TRUE(m.ok()) << m.error().text();
  EXPECT_FALSE(m->found);
}

TEST(LoadConfig, RefusesAFileLargerThanTheCap) {
  // A sparse file: its size is refused before anything is read.
  Folder d;
  d.write(".review/config.yml", kMinimal);
  d.write(".review/zones.yml", "version: 1\nzones: []\n");
  // Extends the file to one byte over the cap, the smallest size that must be refused. The added
  // bytes are a hole that takes up next to no disk space; the zones file below is stretched to 1
  // GiB the same way.
  ASSERT_EQ(::truncate((d.path() / ".review/config.yml").c_str(), off_t(kMaxFileBytes) + 1), 0);
  ASSERT_EQ(::truncate((d.path() / ".review/zones.yml").c_str(), off_t(1) << 30), 0);
  const std::string why = ": the file is larger than 16 MiB";
  // Links::Follow is passed here and the default is used elsewhere, which shows that the cap holds
  // in this mode too.
  auto r = load_config(d.path(), Links::Follow);
  ASSERT_FALSE(r.ok());
  EXPECT_EQ(usage_text(r.error()), "cannot read " + (d.path() / ".review/config.yml").string() + why);
  auto z = load_zones(d.path());
  ASSERT_FALSE(z.ok());
  EXPECT_EQ(usage_text(z.error()), "cannot read " + (d.path() / ".review/zones.yml").string() + why);

  // A committed one is refused before it is parsed.
  Repo g;
  // The padding is newlines, which YAML ignores, so the text would be a valid configuration but
  // for its size. It exceeds the cap by the 26 bytes of kMinimal.
  g.repo.write(".review/config.yml", std::string(kMinimal) + std::string(kMaxFileBytes, '\n'));
  const std::string rev = g.repo.commit("big configuration");
  auto at = config_at(g.git, rev);
  ASSERT_FALSE(at.ok());
  EXPECT_EQ(usage_text(at.error()), "cannot read " + revision_label(kConfigPath, rev) + why);
}

TEST(LoadConfig, YamlTheFormatRefusesNamesTheFile) {
  struct Case {
    std::string_view yaml;
    std::string_view reason;
  };
  const Case cases[] = {
      {"version: 1\nvintrel: x\n---\nversion: 1\n", "several YAML documents in one file"},
      {"version: 1\nvintrel: 'x\nbaseBranch: main\n", "unclosed quoted scalar at line 2 column 10"},
      {"version: 1\nvintrel: x\nbaseBranch: \"main\ncollectors:\n  zone: {enabled: false}\n",
       "unclosed quoted scalar at line 3 column 13"},
      {"version: 1\nvintrel: x\nversion: 1\n", "duplicate key `version` at line 3 column 1"},
      {"version: 1\nvintrel: [x\n", ""},
  };
  for (const auto& c : cases) {
    Folder d;
    d.write(".review/config.yml", c.yaml);
    auto r = load_config(d.path());
    ASSERT_FALSE(r.ok()) << c.yaml;
    const std::string head = (d.path() / ".review/config.yml").string() + ": invalid YAML: " + std::string(c.reason);
    EXPECT_TRUE(std::string_view(usage_text(r.error())).starts_with(head)) << r.error().text();
  }

  // Text handed over as it is (a proposed file) is checked for UTF-8 by the YAML step.
  auto c = parse_config("version: 1\nvintrel: \"\xff\"\n", "P");
  // Byte offsets count from 0, unlike lines and columns: "version: 1" with its newline takes bytes
  // 0 to 10 and `vintrel: "` takes 11 to 20, so the bad byte is 21. In the zones text the bad byte
  // sits in a comment and is still refused.
  ASSERT_FALSE(c.ok());
  EXPECT_EQ(usage_text(c.error()), "P: invalid YAML: invalid UTF-8 at byte 21");
  auto z = parse_zones("version: 1\nzones: []\n# \xc3\n", "Q");
  ASSERT_FALSE(z.ok());
  EXPECT_EQ(usage_text(z.error()), "Q: invalid YAML: invalid UTF-8 at byte 23");
}

// Parses a text that is expected to fail and returns its message. The check is an EXPECT because
// gtest's ASSERT macros cannot be used in a function that returns a value; on an unexpected
// success the empty string makes the caller's comparison fail too.
std::string parse_error(std::string_view yaml) {
  auto r = parse_config(yaml, "L");
  EXPECT_FALSE(r.ok()) << yaml;
  return r.ok() ? "" : usage_text(r.error());
}

TEST(ParseConfig, FollowsAnchorsAndAliases) {
  // Aliases are tried for a plain value, for a whole map shared by two collectors, and within one
  // inline map where label repeats the pattern. Each must arrive as if the value had been written
  // out.
  auto r = parse_config(
      "version: 1\nvintrel: &v x\nbaseBranch: *v\ncollectors:\n"
      "  zone: &off {enabled: false}\n  move: *off\n"
      "markers: [{pattern: &p 'NOCOMMIT', label: *p}]\n",
      "L");
  ASSERT_TRUE(r.ok()) << r.error().text();
  EXPECT_EQ(r->base_branch, "x");
  ASSERT_TRUE(r->collectors);
  EXPECT_EQ(r->collectors->at("zone").enabled, false);
  EXPECT_EQ(r->collectors->at("move").enabled, false);
  ASSERT_TRUE(r->markers);
  EXPECT_EQ(r->markers->at(0).label, "NOCOMMIT");
}

TEST(ParseConfig, EachStepHasItsMessage) {
  EXPECT_TRUE(parse_error("version: [1\n").starts_with("L: invalid YAML: ")) << parse_error("version: [1\n");
  EXPECT_TRUE(
      parse_error("version: 1\nvintrel: x\nvintrel: y\n").starts_with("L: invalid YAML: duplicate key `vintrel`"));

  // Each text is valid YAML with a fault that the schema has to catch before the record is read.
  // When the schema is loosened, the text concerned either loads or fails with another message,
  // and both break the prefix check below.
  const std::string_view schema_failures[] = {
      "vintrel: x\n",                                // version missing
      "version: 2\nvintrel: x\n",                    // only 1
      "version: '1'\nvintrel: x\n",                  // a string is not the number 1
      "version: 1\nvintrel: x\nbaseBranch: null\n",  // null
      "version: 1\nvintrel: x\nbaseBranch:\n",       // empty is null too
      "version: 1\nvintrel: x\nBaseBranch: main\n",  // case matters
      "version: 1\nvintrel: x\ntestCommands: []\n",  // filled by the profiles only
      "version: 1\nvintrel: x\ntestSyntax: []\n",
      "version: 1\nvintrel: x\nprofileProviders: {}\n",
      "version: 1\nvintrel: x\nforge: bitbucket\n",
      "version: 1\nvintrel: x\nnotApplicable: [unavailable]\n",
      "version: 1\nvintrel: x\nprofiles: [{name: web, root: /apps}]\n",
      "version: 1\nvintrel: x\nprofiles: [{name: web, root: 'apps/*'}]\n",
      "version: 1\nvintrel: x\ntests: {source: CI}\n",
      "version: 1\nvintrel: x\nmarkers: [{pattern: x, severity: safe}]\n",
      "version: 1\nvintrel: x\nclassify: {tests: 'a/**'}\n",
      "version: 1\nvintrel: x\ncollectors: {zone: {timeout: 0, command: [a], format: junit}}\n",
      "version: 1\nvintrel: x\nscenarios: [{id: a, run: x, argv: [y]}]\n",
      "version: 1\nvintrel: x\ncommands: [{id: 'a:b', run: x}]\n",
      "version: 1\nvintrel: x\ncommands: [{id: 'a b', run: x}]\n",
      "version: 1\nvintrel: x\ncommands: [{id: .hidden, run: x}]\n",
      "version: 1\nvintrel: x\ncommands: [{id: aaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaa, run: "
      "x}]\n",
      "version: 1\nvintrel: x\ncommands: [{id: a, run: x, report: {path: r.xml}}]\n",
      "version: 1\nvintrel: x\nscenarios: [{run: x}]\n",
      "version: 1\nvintrel: x\nscenarios: [{id: a, run: x, timeout: 0}]\n",
      "version: 1\nvintrel: x\nscenarios: [{id: a, run: x, timeoutSec: 3601}]\n",
      "version: 1\nvintrel: x\nprofiles: [{name: web, root: 'apps/'}]\n",
      "version: 1\nvintrel: x\nprofiles: [{name: web, path: apps}]\n",
      "version: 1\nvintrel: x\nprofiles: [Web]\n",
      "version: 1\nvintrel: x\ntests: {types: [{name: unit}]}\n",
      "version: 1\nvintrel: x\ncollectors: {zone: {triggerOn: [generated, generated]}}\n",
      "version: 1\nvintrel: x\ncollectors: {zone: {command: [make]}}\n",
      "version: 1\nvintrel: x\ncollectors: {zone: {enabled: null}}\n",
      "version: 1\nvintrel: x\nmetrics: {m: {blocking: true, better: lower}}\n",
      "version: 1\nvintrel: x\nvisual: {threshold: 1.5}\n",
      "version: 1\nvintrel: x\nconsumers: [{name: a/b, repo: r}]\n",
      "version: 1\nvintrel: x\nconsumers: [{name: a}]\n",
      "version: 1\nvintrel: x\nreview: {skills: x}\n",
      "version: 1\nvintrel: x\nparity: [{name: p, files: [a], extract: regex}]\n",
      "version: 1\nvintrel: x\nmetrics: {m: {threshold: .nan}}\n",  // no JSON number
      "version: 1\nvintrel: x\nmetrics: {m: {threshold: .inf}}\n",
  };
  for (auto yaml : schema_failures) {
    std::string e = parse_error(yaml);
    // The prefix runs into the first indented line, so a bare heading without any violation does
    // not pass.
    EXPECT_TRUE(e.starts_with("L does not match config.schema.json:\n  ")) << yaml << " -> " << e;
  }

  // The schema lets this number through, and the typed record refuses it because a u16 ends at
  // 65535. The message therefore has the "invalid value" form and no schema heading.
  EXPECT_EQ(parse_error("version: 1\nvintrel: x\nserve: {port: 70000}\n"),
            "L: invalid value: integer `70000`, expected u16");

  // What the schema lets through loads, with nothing filled in.
  for (std::string_view yaml : {
           "version: 1\nvintrel: x\nserve: {port: 4178}\nbudget: {maxAngles: 2}\n",
           "version: 1\nvintrel: x\nmetrics: {m: {blocking: false}}\nvisual: {}\n",
           "version: 1\nvintrel: x\nspec: {paths: [], criterionPattern: ''}\n",
           "version: 1\nvintrel: x\ntests: {source: ci, ciJobs: []}\n",
           "version: 1\nvintrel: x\ncollectors: {zone: {format: public-members, files: ['**/*.cs']}}\n",
       }) {
    // Several of these are near neighbours of refused texts: a metric with blocking false needs no
    // threshold although blocking true does, and a collector may have a format without a command
    // but not a command without a format.
    auto r = parse_config(yaml, "L");
    EXPECT_TRUE(r.ok()) << yaml << ": " << (r.ok() ? "" : r.error().text());
  }
}

// The schema message: the heading line, then one line per violation, each indented by two spaces.
std::string schema_report(std::string_view label, std::string_view schema, std::string_view file,
                          std::string_view yaml) {
  auto value = yaml::to_json(yaml);
  EXPECT_TRUE(value.ok());
  std::string out = std::string(label) + " does not match " + std::string(file) + ":";
  // Runs the same validator as the loader, so the tests that use this pin the layout, the order
  // and the completeness of the report, not the wording of a single violation.
  for (const auto& v : schema::validate(schema, value.value())) out += "\n  " + v.display();
  return out;
}

TEST(ParseConfig, SchemaReportHasOneLinePerViolation) {
  const std::string_view yaml = "version: 2\nvintrel: x\nsurprise: 1\nforge: bitbucket\n";
  const std::string want = schema_report("L", "config", "config.schema.json", yaml);
  // Every violation line starts with a newline and the text has none at its end, so the count of
  // newlines is the count of violations: the wrong version, the unknown key and the unknown forge
  // make three.
  EXPECT_EQ(std::count(want.begin(), want.end(), '\n'), 3) << want;
  EXPECT_EQ(parse_error(yaml), want);

  const std::string_view zones = "version: 1\nzones: [{zone: red, paths: []}]\ndefault: protected\n";
  auto z = parse_zones(zones, "Z");
  ASSERT_FALSE(z.ok());
  const std::string zwant = schema_report("Z", "zones", "zones.schema.json", zones);
  EXPECT_GE(std::count(zwant.begin(), zwant.end(), '\n'), 3) << zwant;
  EXPECT_EQ(usage_text(z.error()), zwant);
}

TEST(ParseConfig, ReportsEveryBadGlobInListOrder) {
  // Takes the reason from the glob code itself, so that its wording is not repeated here. It
  // dereferences the result unchecked and must be given bad globs alone.
  auto err = [](const char* g) { return *glob::glob_error(g); };
  std::string e = parse_error(
      "version: 1\nvintrel: x\n"
      "collectors:\n  zone: {files: ['z[']}\n  route: {files: ['r[', ok], owns: ['o[']}\n"
      "classify: {tests: ['t[', 'fine/**']}\n");
  EXPECT_EQ(e,
            "L has invalid globs:\n"
            "  classify.tests: t[: " +
                err("t[") +
                "\n"
                "  collectors.route.files: r[: " +
                err("r[") +
                "\n"
                "  collectors.route.owns: o[: " +
                err("o[") +
                "\n"
                "  collectors.zone.files: z[: " +
                err("z["));

  // The schema is checked first: a file with both faults reports the schema alone.
  std::string both = parse_error("version: 1\nvintrel: x\nsurprise: 1\nsarif: ['s[']\n");
  EXPECT_TRUE(both.starts_with("L does not match config.schema.json:")) << both;
  EXPECT_EQ(both.find("invalid globs"), std::string::npos);
}

TEST(ParseConfig, ScenarioAndCommandEntriesStayAsWritten) {
  auto r = parse_config(
      "version: 1\nvintrel: x\nscenarios:\n  - {name: boot, command: npm start, timeout: 60}\n"
      "commands:\n  - {id: lint, run: [npm, run, lint], report: {format: sarif, path: out.sarif}}\n",
      "L");
  ASSERT_TRUE(r.ok()) << r.error().text();
  // These entries are held as JSON values instead of typed records, so keys and their order
  // survive as written. That is why a scenario with name and command comes back with the same
  // keys, not as id and run.
  EXPECT_EQ(json::to_compact(r->scenarios->at(0)), R"({"name":"boot","command":"npm start","timeout":60})");
  EXPECT_EQ(r->commands->at(0)["report"]["path"], "out.sarif");
}

// Every key a file may hold, in one file: the schema, the record and the glob check agree.
constexpr std::string_view kEveryFileKey = R"({
  "version": 1, "vintrel": ")" VINTREL_VERSION_TEXT R"(", "disabledRules": ["R-1"], "baseBranch": "develop",
  "profiles": ["dotnet", {"name": "web", "root": "apps/web"}], "forge": "github",
  "notApplicable": ["mutation", "route"],
  "collectors": {
    "route": {"options": {"k": [1]}, "files": ["**/*.ts"], "command": ["tool", "{head}"],
              "format": "vintrel-graph", "output": "out.json", "timeout": 30, "cwd": "sub",
              "scratch": true, "trusted": ["**/buf.yaml"], "screens": ["s/*"], "owns": ["**/*.cs"],
              "triggerOn": ["generated", "lockfile"], "network": false, "sandbox": true,
              "custom": 1},
    "zone": {"enabled": false}
  },
  "classify": {"tests": ["t/**"], "generated": ["gen/**"], "lockfiles": ["yarn.lock"],
               "docs": ["docs/**"], "offScope": ["vendor/**"]},
  "ruleDocuments": ["docs/rules/*.md"], "sarif": ["out/*.sarif"], "sarifBlocking": ["CSharp*:CA2100"],
  "tests": {"command": "npm test", "source": "ci", "ciJobs": ["unit"], "junit": ["**/junit.xml"],
            "coverage": ["**/lcov.info"], "types": [{"name": "unit", "paths": ["test/**"]}],
            "network": true, "sandbox": false},
  "spec": {"paths": ["spec/*.md"], "criterionPattern": "CA[0-9]+", "manualPattern": "manual"},
  "angles": ["security"], "packs": ["owasp"],
  "budget": {"skipJudgmentWhenAllGreen": true, "maxAngles": 0},
  "visual": {"threshold": 0.5},
  "metrics": {"bundle": {"threshold": 10.5, "better": "lower", "blocking": true}, "score": {}},
  "consumers": [{"name": "mobile.app", "repo": "../mobile", "paths": ["src/**"], "mr": "g/m"}],
  "manualChecks": ["swipe back"], "serve": {"port": 4178, "answerMode": "direct"},
  "parity": [{"name": "i18n", "files": ["locales/*.json"], "extract": "json-keys"}],
  "markers": [{"pattern": "HACK", "label": "hack", "severity": "info", "files": []}],
  "review": {"skill": "review-project", "agent": "cmd"},
  "scenarios": [{"id": "s1", "label": "boot", "argv": ["npm", "start"], "timeoutSec": 3600,
                 "cwd": ".", "network": true, "sandbox": true}],
  "commands": [{"id": "lint", "label": "Lint", "run": "npm run lint", "cwd": "web", "timeout": 1,
                "report": {"format": "sarif", "path": "lint.sarif"}}]
})";

TEST(ParseConfig, EveryKeyAFileMayHoldLoads) {
  // The text is JSON but goes through the YAML parser, which reads this JSON as it stands.
  auto r = parse_config(kEveryFileKey, "L");
  ASSERT_TRUE(r.ok()) << r.error().text();
  auto value = json::parse(kEveryFileKey);
  ASSERT_TRUE(value.ok());
  // Parsing the source first drops its layout, and then two compact texts are compared. Key order
  // counts in them, so a key added to the text above has to stand where records::write puts it; a
  // key lost on the way in or out also shows here.
  EXPECT_EQ(json::to_compact(records::write(r.value())), json::to_compact(value.value()));
}

TEST(ConfigAt, ReadsTheCommittedFileOrNothing) {
  Repo g;
  std::string without = g.repo.commit("no configuration");
  g.repo.write(".review/config.yml", "version: 1\nvintrel: committed\n");
  std::string with = g.repo.commit("configuration");
  // Left uncommitted, so that a read of the working tree in place of the revision would give
  // "working-tree" and be noticed.
  g.repo.write(".review/config.yml", "version: 1\nvintrel: working-tree\n");

  auto at_head = config_at(g.git, with);
  ASSERT_TRUE(at_head.ok()) << at_head.error().text();
  // Two layers are checked: the outer result tells whether reading worked, the inner optional
  // whether the revision holds the file.
  ASSERT_TRUE(at_head->has_value());
  EXPECT_EQ((*at_head)->vintrel, "committed");

  // A commit made before the file existed, a name git cannot resolve and the empty tree all count
  // as having no configuration; none of them is an error.
  for (std::string rev : {without, std::string("no-such-branch"), std::string(git::empty_tree)}) {
    auto none = config_at(g.git, rev);
    ASSERT_TRUE(none.ok()) << rev << ": " << none.error().text();
    EXPECT_FALSE(none->has_value()) << rev;
  }
}

// The configurations of two revisions read together are each what the revision's own reading
// gives: a text the second holds as the first does is that configuration again, another text its
// own, and a text alike that fails fails under the second revision's name.
TEST(ConfigAt, TwoRevisionsReadTogetherAreReadAsEachAlone) {
  struct Case {
    const char* name;
    std::optional<std::string> first, second;  // the committed texts, none for no file
  };
  const std::string a = "version: 1\nvintrel: a\nmanualChecks: [\"look\"]\n";
  const std::string b = "version: 1\nvintrel: b\n";
  const std::string bad = "version: 1\nvintrel: x\nserve: {port: -1}\n";
  // Between them the pairs cover equal and different texts, a file on one side alone, and
  // failures. Equal failing texts matter most: a result reused for the second revision would carry
  // the first one's name in its message.
  const std::vector<Case> cases = {
      {"the same text", a, a},
      {"another text", a, b},
      {"none first", std::nullopt, a},
      {"none second", a, std::nullopt},
      {"the same text failing", bad, bad},
      {"a text failing second", a, bad},
  };
  // Turns each of the three outcomes into one text, so that results can be compared with
  // EXPECT_EQ. The error text includes the revision label, which makes a wrong label a difference.
  const auto shown = [](const error::ErrorResult<std::optional<Config>>& r) {
    if (!r.ok()) return "failed: " + r.error().text();
    return r.value() ? json::to_compact(records::write(*r.value())) : std::string("none");
  };
  for (const auto& c : cases) {
    Repo g;
    // This file differs between the two commits, so their trees differ even in the cases where the
    // configuration text is the same.
    g.repo.write("a.txt", "1\n");
    if (c.first) g.repo.write(".review/config.yml", *c.first);
    const std::string first = g.repo.commit("first");
    if (c.second) {
      g.repo.write(".review/config.yml", *c.second);
    } else {
      g.repo.remove(".review/config.yml");
    }
    g.repo.write("a.txt", "2\n");
    const std::string second = g.repo.commit("second");
    const auto [at_first, at_second] = configs_at(g.git, first, second);
    EXPECT_EQ(shown(at_first), shown(config_at(g.git, first))) << c.name;
    EXPECT_EQ(shown(at_second), shown(config_at(g.git, second))) << c.name;
  }
}

// A git that cannot start tells nothing of the revision: its configuration and zones are git's
// failure, never a revision without them.
TEST(ConfigAt, AGitThatCannotStartIsNoRevisionWithoutAConfiguration) {
  Repo g;
  g.repo.write(".review/config.yml", "version: 1\nvintrel: committed\n");
  const std::string with = g.repo.commit("configuration");
  // Set after the commit, because building the repository needs git itself. The variable belongs
  // to the whole process, so git cannot be found by name from here on in this test.
  vintrel_test::EnvVar no_git("PATH", "/nonexistent");
  const auto config = config_at(g.git, with);
  ASSERT_FALSE(config.ok()) << "a configuration was read without git";
  EXPECT_NE(config.error().text().find("cannot start git"), std::string::npos) << config.error().text();
  const auto zones = load_zones_at(g.git, with);
  ASSERT_FALSE(zones.ok()) << "zones were read without git";
  EXPECT_NE(zones.error().text().find("cannot start git"), std::string::npos) << zones.error().text();
}

TEST(ConfigAt, LabelHoldsTwelveCharactersOfTheRevision) {
  Repo g;
  g.repo.write(".review/config.yml", "version: 1\nvintrel: x\nserve: {port: -1}\n");
  std::string sha = g.repo.commit("bad");
  ASSERT_EQ(sha.size(), 40u);
  auto r = config_at(g.git, sha);
  ASSERT_FALSE(r.ok());
  // The revision is cut to 12 characters in the label, so a 40-character id shows its first 12. A
  // shorter name such as "main" stays whole.
  EXPECT_EQ(usage_text(r.error()),
            ".review/config.yml@" + sha.substr(0, 12) + ": invalid value: integer `-1`, expected u16");
  auto m = config_at(g.git, "main");
  ASSERT_FALSE(m.ok());
  EXPECT_TRUE(m.error().text().starts_with(".review/config.yml@main: ")) << m.error().text();

  EXPECT_EQ(revision_label(".review/zones.yml", "abcdef12"), ".review/zones.yml@abcdef12");
  // The cut never splits a character: twelve bytes would end inside "é".
  EXPECT_EQ(revision_label("f", "abcdefghijk\xc3\xa9z"), "f@abcdefghijk");
}

// ---- Zones ---------------------------------------------------------------------------------

ZoneResolver resolver_of(std::string_view yaml) {
  auto z = parse_zones(yaml, "Z");
  EXPECT_TRUE(z.ok()) << yaml << ": " << (z.ok() ? "" : z.error().text());
  auto r = ZoneResolver::create(z.ok() ? z.value() : ZonesFile::empty());
  EXPECT_TRUE(r.ok());
  return std::move(r).value();
}

TEST(Zones, FirstMatchingEntryWins) {
  ZoneResolver r = resolver_of(
      "version: 1\nzones:\n"
      "  - {zone: red, paths: ['*.sql'], reason: '3 fix commits'}\n"
      "  - {zone: green, paths: ['**/*.sql', 'docs/*'], reason: ''}\n"
      "  - {zone: protected, paths: ['Infra/**'], reason: IAM}\n");
  struct Case {
    const char* path;
    ZoneMatch want;
  };
  const Case cases[] = {
      {"init.sql", {ZoneName::Red, "3 fix commits", 0}},
      {"db/init.sql", {ZoneName::Green, "", 1}},
      {"docs/a.md", {ZoneName::Green, "", 1}},
      {"docs/deep/a.md", {ZoneName::Orange, "default zone", std::nullopt}},
      {"Infra/x/y.tf", {ZoneName::Protected, "IAM", 2}},
      {"infra/x/y.tf", {ZoneName::Orange, "default zone", std::nullopt}},
  };
  for (const auto& c : cases) EXPECT_EQ(r.resolve(c.path), c.want) << c.path;

  ZoneResolver g = resolver_of("version: 1\nzones: []\ndefault: green\n");
  EXPECT_EQ(g.resolve("any/path"), (ZoneMatch{ZoneName::Green, "default zone", std::nullopt}));
}

TEST(Zones, EntryWithoutPatternsMatchesNothing) {
  // Only the record reader lets such an entry through (the schema wants one path at least).
  ZonesFile z;
  z.zones.push_back(model::ZoneEntry{ZoneName::Red, {}, "none"});
  z.zones.push_back(model::ZoneEntry{ZoneName::Green, {"**"}, "all"});
  auto r = ZoneResolver::create(z);
  ASSERT_TRUE(r.ok());
  // The index is 1, not 0: it is the position in the full list, so an entry without patterns still
  // takes up a place.
  EXPECT_EQ(r->resolve("a/b"), (ZoneMatch{ZoneName::Green, "all", 1}));
  EXPECT_EQ(r->default_zone(), ZoneName::Orange);
}

TEST(Zones, ResolverIsSharedByThreads) {
  // The resolver is const and shared without a lock, so resolve has to bear calls from several
  // threads at once. Each thread looks up one path that matches and one that falls to the default,
  // to go through both outcomes.
  const ZoneResolver r = resolver_of("version: 1\nzones:\n  - {zone: generated, paths: ['gen/**'], reason: codegen}\n");
  std::vector<std::thread> threads;
  std::atomic<int> wrong{0};
  for (int t = 0; t < 4; ++t)
    threads.emplace_back([&] {
      for (int i = 0; i < 2000; ++i) {
        if (r.resolve("gen/" + std::to_string(i) + ".go").zone != ZoneName::Generated) ++wrong;
        if (r.resolve("src/" + std::to_string(i) + ".go").entry) ++wrong;
      }
    });
  // Joining comes before the counter is read and before r goes out of scope, since the threads
  // hold both by reference.
  for (auto& t : threads) t.join();
  EXPECT_EQ(wrong.load(), 0);
}

TEST(Zones, LoadingFailures) {
  // The zone name protected is valid for an entry but refused as the default, and zone names are
  // case-sensitive, so Red fails.
  for (std::string_view yaml : {
           "version: 2\nzones: []\n",
           "version: 1\nzones: []\nextra: 1\n",
           "version: 1\nzones: []\ndefault: protected\n",
           "version: 1\nzones: [{zone: red, paths: [], reason: r}]\n",
           "version: 1\nzones: [{zone: Red, paths: [a], reason: r}]\n",
           "version: 1\n",
       }) {
    auto z = parse_zones(yaml, "Z");
    ASSERT_FALSE(z.ok()) << yaml;
    EXPECT_TRUE(std::string_view(usage_text(z.error())).starts_with("Z does not match zones.schema.json:\n  "))
        << yaml << " -> " << z.error().text();
  }
  auto bad = parse_zones("version: 1\nzones: [{zone: red, paths: [ok, 'src/[ab'], reason: r}]\n", "Z");
  ASSERT_FALSE(bad.ok());
  auto strict = glob::matcher({"ok", "src/[ab"});
  ASSERT_FALSE(strict.ok());
  // The message is that of the strict matcher for the same list, with the label in front. Unlike
  // the configuration's report of bad globs, it has no heading and no field name.
  EXPECT_EQ(usage_text(bad.error()), "Z: " + strict.error().text());
  EXPECT_TRUE(bad.error().text().starts_with("Z: invalid glob src/[ab: "));

  // The alias refers to an anchor that is not defined anywhere in the text, which is a YAML error
  // and not one of the schema.
  auto yaml = parse_zones("zones: *x\n", "Z");
  ASSERT_FALSE(yaml.ok());
  EXPECT_TRUE(yaml.error().text().starts_with("Z: invalid YAML: "));
}

TEST(Zones, LoadFromFolderAndRevision) {
  Repo g;
  // Read before anything is committed: load_zones looks at the folder and needs no revision. With
  // no file, the empty zones still make a working resolver that answers orange for a path.
  auto missing = load_zones(g.repo.root());
  ASSERT_TRUE(missing.ok());
  EXPECT_FALSE(missing->found);
  EXPECT_EQ(missing->zones, ZonesFile::empty());
  EXPECT_EQ(missing->label, (g.repo.root() / ".review/zones.yml").string());
  auto none = ZoneResolver::create(missing->zones);
  ASSERT_TRUE(none.ok());
  EXPECT_EQ(none->resolve("a"), (ZoneMatch{ZoneName::Orange, "default zone", std::nullopt}));

  std::string before = g.repo.commit("empty");
  g.repo.write(".review/zones.yml", "version: 1\nzones:\n  - {zone: red, paths: ['db/**'], reason: data}\n");
  std::string after = g.repo.commit("zones");

  auto on_disk = load_zones(g.repo.root());
  ASSERT_TRUE(on_disk.ok()) << on_disk.error().text();
  EXPECT_TRUE(on_disk->found);

  auto at = load_zones_at(g.git, after);
  ASSERT_TRUE(at.ok()) << at.error().text();
  EXPECT_TRUE(at->found);
  EXPECT_EQ(at->label, ".review/zones.yml@" + after.substr(0, 12));
  EXPECT_EQ(at->zones.zones.at(0).reason, "data");

  // Matches the rule for configurations: an unknown revision or one without the file gives found
  // false and the empty zones.
  for (std::string rev : {before, std::string("nope"), std::string(git::empty_tree)}) {
    auto z = load_zones_at(g.git, rev);
    ASSERT_TRUE(z.ok()) << rev;
    EXPECT_FALSE(z->found) << rev;
    EXPECT_EQ(z->zones, ZonesFile::empty());
  }

  // The file has to go first, because a folder cannot be created over it. What remains exists but
  // cannot be read as a file, so the load must fail and not report missing zones.
  fs::remove(g.repo.root() / ".review/zones.yml");
  fs::create_directories(g.repo.root() / ".review/zones.yml");
  auto dir = load_zones(g.repo.root());
  ASSERT_FALSE(dir.ok());
  EXPECT_TRUE(dir.error().text().starts_with("cannot read " + (g.repo.root() / ".review/zones.yml").string() + ": "));
}

TEST(Zones, RevisionLabelKeepsTwelveCharacters) {
  // Both files broken at a branch whose name holds a two-byte character: the configuration's
  // label keeps twelve bytes, the zones' label twelve characters.
  Repo g;
  // The text is valid YAML that lacks the other required key of either file, so both loads reach
  // the schema step and put their label in the message.
  g.repo.write(".review/config.yml", "version: 1\n");
  g.repo.write(".review/zones.yml", "version: 1\n");
  g.repo.commit("broken");
  // The accented letter takes two bytes, so the two ways of cutting differ by one letter: 12
  // characters reach "zoné-branche", while 12 bytes end at "zoné-branch".
  const std::string branch = "zon\xc3\xa9-branche-1";
  g.repo.git({"branch", branch});

  auto z = load_zones_at(g.git, branch);
  ASSERT_FALSE(z.ok());
  EXPECT_TRUE(
      std::string_view(usage_text(z.error())).starts_with(".review/zones.yml@zon\xc3\xa9-branche does not match "))
      << z.error().text();
  auto c = config_at(g.git, branch);
  ASSERT_FALSE(c.ok());
  EXPECT_TRUE(
      std::string_view(usage_text(c.error())).starts_with(".review/config.yml@zon\xc3\xa9-branch does not match "))
      << c.error().text();
}

}  // namespace
}  // namespace vintrel_core::config
