/*
 * Feeds JSON texts to the readers of the model's records and compares the fields they fill, the
 * text written back and the exact wording of refusals. Most tests go through three helpers: one
 * reads and expects success, one reads and expects an error message, one writes a record as
 * compact JSON. Because that text keeps key order, a comparison of strings checks order as well as
 * content. The later tests turn drafts of facts into records by giving them identifiers, then hold
 * the written document against the fact schema. The tests share no changing state, so each can run
 * alone.
 */
#include "core/model.hpp"

#include <gtest/gtest.h>

#include "core/json.hpp"
#include "core/schema.hpp"
#include "core/tests/support/json_values.hpp"
#include "core/version.hpp"

namespace vintrel_core::model {
namespace {

using vintrel_test::parse_json;

// A failed read is recorded without ending the test, and the caller gets an empty `T{}`. So `T`
// must be default constructible, and a failure here is often followed by others about fields that
// were never filled.
template <class T>
T read_ok(std::string_view text) {
  auto r = read<T>(parse_json(text));
  EXPECT_TRUE(r.ok()) << text << ": " << (r.ok() ? "" : r.error().message);
  return r.ok() ? r.value() : T{};
}

// Gives "" when the read succeeds although it should not. The caller's comparison with the
// expected message then fails too, next to the failure recorded here with the input text.
template <class T>
std::string read_error(std::string_view text) {
  auto r = read<T>(parse_json(text));
  EXPECT_FALSE(r.ok()) << text;
  return r.ok() ? "" : r.error().message;
}

// Works for single records, lists of enum values and whatever else `records::write` accepts. The
// compact form drops spacing, so expected strings must have none between tokens.
template <class T>
std::string written(const T& t) {
  return json::to_compact(records::write(t));
}

// Every key of the record, maps already in byte order, so that writing gives the input back.
constexpr std::string_view kFullConfig = R"({
  "version": 1,
  "vintrel": ")" VINTREL_VERSION_TEXT R"(",
  "disabledRules": ["R-1"],
  "baseBranch": "develop",
  "profiles": ["dotnet", {"name": "web", "root": "apps/web"}, {"name": "go"}],
  "forge": "gitlab",
  "notApplicable": ["mutation", "visual"],
  "collectors": {
    "api-contract": {"enabled": true, "options": {"openapi": ["a.yaml"], "graphql": []}},
    "route": {"files": ["**/*.ts"], "command": ["tool", "--x y"], "format": "vintrel-graph",
              "output": "out.json", "timeout": 30, "cwd": "sub", "scratch": true,
              "trusted": ["**/buf.yaml"], "screens": ["s/*"], "profileFiles": {"a.sh": "echo"},
              "owns": ["**/*.cs"], "foreignRoots": ["x"], "triggerOn": ["generated", "off-scope"],
              "network": false, "sandbox": true, "custom": {"k": 1}}
  },
  "testCommands": [{"command": "make test", "cwd": "api", "from": "profile dotnet"},
                   {"command": "go test ./...", "from": ".review/config.yml"}],
  "testSyntax": [{"framework": "xunit", "files": ["**/*Tests.cs"], "testMarkers": ["\\[Fact\\]"],
                  "assertions": ["Assert\\."], "skip": ["Skip ="], "lineComment": ["//"],
                  "blockComment": []}],
  "profileProviders": {"module-graph": [{"from": "profile dotnet", "command": ["g"],
                                         "format": "vintrel-graph", "extraKey": 2}]},
  "classify": {"tests": ["t/**"], "generated": ["gen/**"], "lockfiles": ["yarn.lock"],
               "docs": ["docs/**"], "offScope": ["vendor/**"]},
  "ruleDocuments": ["docs/rules/*.md"],
  "sarif": ["out/*.sarif"],
  "sarifBlocking": ["CSharp*:CA2100"],
  "tests": {"command": "npm test", "source": "ci", "ciJobs": ["unit"], "junit": ["**/junit.xml"],
            "coverage": ["**/lcov.info"], "types": [{"name": "unit", "paths": ["test/unit/**"]}],
            "network": true, "sandbox": false},
  "spec": {"paths": ["spec/*.md"], "criterionPattern": "\\bCA\\d+\\b", "manualPattern": "manual"},
  "angles": ["security"],
  "packs": ["owasp"],
  "budget": {"skipJudgmentWhenAllGreen": true, "maxAngles": 3},
  "visual": {"threshold": 0.01},
  "metrics": {"bundle": {"threshold": 1024.5, "better": "lower", "blocking": true},
              "score": {"better": "higher"}},
  "consumers": [{"name": "mobile", "repo": "git@host:g/mobile.git", "paths": ["src/**"], "mr": "g/mobile"}],
  "manualChecks": ["swipe back"],
  "serve": {"port": 4178, "answerMode": "queue"},
  "parity": [{"name": "i18n", "files": ["locales/*.json"], "extract": "regex", "pattern": "\"(\\w+)\""}],
  "markers": [{"pattern": "HACK", "label": "hack", "severity": "breaking", "files": ["src/**"]}],
  "review": {"skill": "review-project", "agent": "cmd"},
  "scenarios": [{"id": "s1", "run": "npm start", "timeout": 30}],
  "commands": [{"id": "lint", "run": ["npm", "run", "lint"], "report": {"format": "sarif"}}]
})";

// Both sides pass through the same compact writer, so the layout of the literal does not matter
// but the place of its keys does. A key added to the record belongs in the literal at the place
// where the writer puts it out, or the two texts differ.
TEST(ConfigRecord, EveryKeyRoundTripsInOrder) {
  Config c = read_ok<Config>(kFullConfig);
  EXPECT_EQ(written(c), json::to_compact(parse_json(kFullConfig)));
  // A few fields, to be sure they landed where they belong.
  ASSERT_TRUE(c.profiles && c.profiles->size() == 3);
  // A profile is either a bare string or an object. `name()` answers for both forms, while
  // `root()` stays unset for "dotnet", which has nowhere to carry one.
  EXPECT_EQ((*c.profiles)[0].name(), "dotnet");
  EXPECT_FALSE((*c.profiles)[0].root());
  EXPECT_EQ((*c.profiles)[1].root(), "apps/web");
  EXPECT_EQ(c.forge, ForgeKind::Gitlab);
  EXPECT_EQ(c.tests->source, TestsSource::Ci);
  EXPECT_EQ(c.serve->port, 4178);
  EXPECT_EQ(c.metrics->at("score").better, Better::Higher);
  EXPECT_EQ(c.parity->at(0).extract, ParityExtract::Regex);
  const CollectorConfig& route = c.collectors->at("route");
  EXPECT_EQ(route.format, Format::VintrelGraph);
  EXPECT_EQ(route.command, (std::vector<std::string>{"tool", "--x y"}));
  EXPECT_EQ(route.timeout, 30u);
  // `custom` is the one key of this entry that the record does not declare. Finding it alone in
  // `extra` shows that the declared keys were taken out and not kept twice.
  EXPECT_EQ(json::to_compact(route.extra), R"({"custom":{"k":1}})");
  // `from` sits beside the collector settings, which are held in the nested `config`, although the
  // JSON has them all in one object.
  EXPECT_EQ(c.profile_providers->at("module-graph").at(0).from, "profile dotnet");
  EXPECT_EQ(c.profile_providers->at("module-graph").at(0).config.format, Format::VintrelGraph);
  // Copies compare equal; the value given to a copy stays unchanged.
  Config copy = c;
  // A write through the copy must not reach the original, as it would if the two shared their
  // text.
  copy.base_branch = "main";
  EXPECT_EQ(c.base_branch, "develop");
}

TEST(ConfigRecord, MinimalFileLeavesEverythingUnset) {
  // The reader takes any text as `vintrel` and does not compare it with this program's version.
  // Other tests pass just "x".
  Config c = read_ok<Config>(R"({"version": 1, "vintrel": "0.1.0"})");
  // Unset keys are left out altogether, not written as null, so a short file stays short after a
  // read and a write.
  EXPECT_EQ(written(c), R"({"version":1,"vintrel":"0.1.0"})");
  EXPECT_FALSE(c.base_branch);  // no "main" filled in
  EXPECT_FALSE(c.tests);
}

TEST(ConfigRecord, DefaultIsVersionOneOfThisProgram) {
  Config d = Config::make_default();
  // The version macro must expand to a string literal: it is joined with the raw strings on either
  // side of it, which is why they close and reopen around it.
  EXPECT_EQ(written(d), R"({"version":1,"vintrel":")" VINTREL_VERSION_TEXT R"("})");
}

TEST(ConfigRecord, ReaderRules) {
  // Null reads as unset, unknown keys are skipped, lists stay apart from unset ones.
  Config c = read_ok<Config>(
      R"({"version": 1, "vintrel": "x", "baseBranch": null, "surprise": 1, "packs": [],
          "forge": {"github": null}, "notApplicable": [{"move": null}, "unavailable"]})");
  EXPECT_FALSE(c.base_branch);
  // An assertion that ends the test, since the next line dereferences the optional.
  ASSERT_TRUE(c.packs);
  EXPECT_TRUE(c.packs->empty());
  // `angles` is absent from the input and stays unset, whereas `packs`, given as `[]`, is set and
  // empty. Code that reads a config can tell the two apart.
  EXPECT_FALSE(c.angles);
  // An enum value may be a plain string or a map whose single key is the value's name with null
  // under it: `{"github": null}` reads as "github" would.
  EXPECT_EQ(c.forge, ForgeKind::Github);
  // The two spellings may be mixed in one list, and the order of the list is kept.
  EXPECT_EQ(c.not_applicable, (std::vector<FactKind>{FactKind::Move, FactKind::Unavailable}));

  // Maps are held by the bytes of their keys.
  Config m = read_ok<Config>(R"({"version": 1, "vintrel": "x", "collectors": {"zone": {}, "route": {}, "Zeta": {}}})");
  std::vector<std::string> names;
  for (const auto& [k, v] : *m.collectors) names.push_back(k);
  // The input order was zone, route, Zeta. Capital letters have lower byte values than small ones,
  // so "Zeta" comes first, then "route", then "zone".
  EXPECT_EQ(names, (std::vector<std::string>{"Zeta", "route", "zone"}));

  // `error` is the whole message, compared for equality, so a change of wording in the reader
  // shows up here.
  struct Case {
    std::string_view json;
    std::string error;
  };
  // Each row has one thing wrong. The integer rows show that the message names the width of the
  // field: 70000 is past 65535, the largest u16, and -1 is refused as u32 for `version` but as u16
  // for `port`. Names of enum values are matched by case, so "GitHub" is unknown. An empty map is
  // no enum value either, as it lacks the single key.
  const Case cases[] = {
      {R"({"vintrel": "x"})", "missing field `version`"},
      {R"({"version": 1})", "missing field `vintrel`"},
      {R"({"version": -1, "vintrel": "x"})", "invalid value: integer `-1`, expected u32"},
      {R"({"version": 1, "vintrel": "x", "profiles": [3]})",
       "data did not match any variant of untagged enum ProfileRef"},
      {R"({"version": 1, "vintrel": "x", "serve": {"port": 70000}})", "invalid value: integer `70000`, expected u16"},
      {R"({"version": 1, "vintrel": "x", "serve": {"port": -1}})", "invalid value: integer `-1`, expected u16"},
      {R"({"version": 1, "vintrel": "x", "forge": "GitHub"})",
       "unknown variant `GitHub`, expected `gitlab` or `github`"},
      {R"({"version": 1, "vintrel": "x", "tests": 3})", "invalid type: integer `3`, expected struct TestsConfig"},
      {R"({"version": 1, "vintrel": "x", "review": "r"})", "invalid type: string \"r\", expected struct ReviewConfig"},
      {R"({"version": 1, "vintrel": "x", "parity": [{"name": "p", "files": []}]})", "missing field `extract`"},
      {R"({"version": 1, "vintrel": "x", "markers": [{"pattern": "p", "severity": {}}]})",
       "invalid value: map, expected map with a single key"},
  };
  // The input is added to the message because all rows fail at this same line.
  for (const auto& c : cases) EXPECT_EQ(read_error<Config>(c.json), c.error) << c.json;
}

// Keys the record knows are written first, in the record's own order, and the unknown ones follow
// in the order they were read.
TEST(CollectorRecord, KnownKeysThenExtraInTheirOrder) {
  CollectorConfig c = read_ok<CollectorConfig>(
      R"({"zz": 1, "enabled": null, "format": null, "files": ["a"], "aa": [true], "timeout": 5})");
  // A null under a known key leaves the field unset. The key does not move to the unknown ones, as
  // the written text below confirms.
  EXPECT_FALSE(c.enabled);
  EXPECT_FALSE(c.format);
  // "zz" came first in the input but is written after "files" and "timeout". It still precedes
  // "aa", so unknown keys are not sorted, unlike the keys of the maps in a config.
  EXPECT_EQ(written(c), R"({"files":["a"],"timeout":5,"zz":1,"aa":[true]})");

  struct Case {
    std::string_view json;
    std::string error;
  };
  // A command is a list of words, and a single string is refused, not split. -5 is an integer with
  // a bad value, whereas 1.5 is a bad type, hence the two kinds of message for `timeout`. An enum
  // with more than two values lists them after "expected one of", so a new value changes the text
  // expected here.
  const Case cases[] = {
      {R"([1])", "invalid type: sequence, expected struct CollectorConfig"},
      {R"("x")", "invalid type: string \"x\", expected struct CollectorConfig"},
      {R"({"command": "make test"})", "invalid type: string \"make test\", expected a sequence"},
      {R"({"timeout": -5})", "invalid value: integer `-5`, expected u64"},
      {R"({"timeout": 1.5})", "invalid type: floating point `1.5`, expected u64"},
      {R"({"enabled": "yes"})", "invalid type: string \"yes\", expected a boolean"},
      {R"({"options": []})", "invalid type: sequence, expected a map"},
      {R"({"profileFiles": {"a": 1}})", "invalid type: integer `1`, expected a string"},
      {R"({"triggerOn": ["Generated"]})",
       "unknown variant `Generated`, expected one of `generated`, `off-scope`, `lockfile`"},
      {R"({"format": "JUnit"})",
       "unknown variant `JUnit`, expected one of `junit`, `lcov`, "
       "`cobertura`, `sarif`, `vintrel-facts`, `vintrel-graph`, "
       "`vintrel-contract`, `dependency-cruiser`, `graphql-inspector`, "
       "`buf`, `oasdiff`, `cyclonedx`, `stryker`, `visual-manifest`, "
       "`vintrel-metrics`, `public-members`"},
  };
  for (const auto& c : cases) EXPECT_EQ(read_error<CollectorConfig>(c.json), c.error) << c.json;

  // The reader alone keeps repeated trigger categories (the schema refuses them).
  CollectorConfig twice = read_ok<CollectorConfig>(R"({"triggerOn": ["generated", {"generated": null}]})");
  // The two entries are two spellings of one value. A size of 2 shows that the reader does not
  // merge them.
  EXPECT_EQ(twice.trigger_on->size(), 2u);
}

// A provider is read from one flat object: `from` goes to its own field and the remaining keys go
// to the nested collector settings, unknown ones included.
TEST(CollectorRecord, ProfileProviderTakesFromApart) {
  ProfileProvider p = read_ok<ProfileProvider>(R"({"x": 1, "from": "profile go", "output": "o"})");
  EXPECT_EQ(p.from, "profile go");
  // `from` must not turn up here as well, or it would be written twice.
  EXPECT_EQ(json::to_compact(p.config.extra), R"({"x":1})");
  // `from` is written first wherever it stood in the input, then the known key `output`, then the
  // unknown `x`. The nesting in memory does not show in the text.
  EXPECT_EQ(written(p), R"({"from":"profile go","output":"o","x":1})");
  EXPECT_EQ(read_error<ProfileProvider>(R"({"output": "o"})"), "missing field `from`");
  // `from` is required: null is no text, unlike the declaration's optional keys.
  EXPECT_EQ(read_error<ProfileProvider>(R"({"from": null, "output": "o"})"), "invalid type: null, expected a string");
  // This record has no array form, unlike the test command read from an array in the next test.
  EXPECT_EQ(read_error<ProfileProvider>(R"(["a"])"), "invalid type: sequence, expected struct ProfileProvider");
}

TEST(TestRecords, RequiredFieldsAndPositionalForm) {
  // `testMarkers` is the key reported because it is required. `files` and `assertions` are absent
  // too, but the "php" record further down reads well without them.
  EXPECT_EQ(read_error<TestSyntax>(R"({"framework": "xunit"})"), "missing field `testMarkers`");
  EXPECT_EQ(read_error<TestCommand>(R"({"command": "make"})"), "missing field `from`");
  EXPECT_EQ(read_error<TestType>(R"({"name": "unit"})"), "missing field `paths`");
  EXPECT_EQ(read_error<TestsConfig>("7"), "invalid type: integer `7`, expected struct TestsConfig");
  // Unknown keys are skipped here and do not fail the read, as in a config.
  TestType t = read_ok<TestType>(R"({"name": "unit", "paths": ["a"], "other": 1})");
  EXPECT_EQ(t.paths, std::vector<std::string>{"a"});
  // An array fills the fields by position: "make" is `command`, null is `cwd` and "profile x" is
  // `from`. The null has to be there to hold the place of `cwd`; without it the last text would be
  // in the second position.
  TestCommand cmd = read_ok<TestCommand>(R"(["make", null, "profile x"])");
  EXPECT_EQ(cmd.command, "make");
  EXPECT_FALSE(cmd.cwd);
  EXPECT_EQ(cmd.from, "profile x");
  TestSyntax s = read_ok<TestSyntax>(R"({"framework": "php", "testMarkers": ["@test"], "blockComment": []})");
  // `blockComment` was given as an empty list and is set, while `lineComment` was not given and is
  // unset. The difference survives the read.
  ASSERT_TRUE(s.block_comment);
  EXPECT_TRUE(s.block_comment->empty());
  EXPECT_FALSE(s.line_comment);
}

TEST(ZonesRecord, ReadsObjectAndPositionalForms) {
  ZonesFile z = read_ok<ZonesFile>(
      R"({"version": 1, "zones": [{"zone": "red", "paths": ["a/**"], "reason": "r"}], "default": null})");
  // A null default stays unset. The reader does not fill in the orange that `empty()` carries.
  EXPECT_FALSE(z.default_zone);
  EXPECT_EQ(z.zones.at(0).zone, ZoneName::Red);
  // The positions nest: the outer array holds version, zones and default, and the inner one holds
  // zone, paths and reason. The default uses the single-key map form of an enum value, which works
  // in this place too.
  ZonesFile p = read_ok<ZonesFile>(R"([1, [["green", ["b"], ""]], {"protected": null}])");
  EXPECT_EQ(p.default_zone, ZoneName::Protected);
  EXPECT_EQ(p.zones.at(0).zone, ZoneName::Green);
  EXPECT_EQ(read_error<ZonesFile>(R"("x")"), "invalid type: string \"x\", expected struct ZonesFile");
  EXPECT_EQ(read_error<ZonesFile>(R"({"version": 1, "zones": [3]})"),
            "invalid type: integer `3`, expected struct ZoneEntry");
  // Empty `paths` and an empty `reason` are accepted by the reader. The missing `zone` is what
  // fails.
  EXPECT_EQ(read_error<ZonesFile>(R"({"version": 1, "zones": [{"paths": [], "reason": ""}]})"), "missing field `zone`");
  // Without any file read, the default zone is orange and there are no entries.
  EXPECT_EQ(ZonesFile::empty().default_zone, ZoneName::Orange);
  EXPECT_TRUE(ZonesFile::empty().zones.empty());
}

TEST(FactRecords, WriteInOrderAndLeaveOutUnset) {
  FactDraft d;
  d.kind = FactKind::ApiContract;
  d.subject = "GET /users";
  // The two unset members are the line and the end line. Neither appears in the written `source`,
  // which holds just the path.
  d.source = Source{"api.yaml", std::nullopt, std::nullopt};
  d.tool = "vintrel/api-contract@" VINTREL_VERSION_TEXT;
  // The identifier is taken as given. Nothing here derives it from the draft's kind.
  FactRecord r = FactRecord::from(d, "F-api-contract-1");
  EXPECT_EQ(written(r), R"({"id":"F-api-contract-1","kind":"api-contract","subject":"GET /users",)"
                        R"("source":{"path":"api.yaml"},"tool":"vintrel/api-contract@)" VINTREL_VERSION_TEXT R"("})");

  d.change = Change::Removed;
  d.before = json::Value(nullptr);  // a null state set by a collector is kept
  d.after = json::Value("x");
  // "z" before "a" is deliberate input: free data keeps the order in which it was built, where
  // sorted keys would give "a" first.
  d.data = json::Value::parse(R"({"z":1,"a":2})");
  d.severity_hint = SeverityHint::Breaking;
  d.source = Source{"api.yaml", 12, std::nullopt};
  EXPECT_EQ(written(FactRecord::from(d, "F-api-contract-2")),
            R"({"id":"F-api-contract-2","kind":"api-contract","subject":"GET /users",)"
            R"("change":"removed","before":null,"after":"x","data":{"z":1,"a":2},)"
            R"("severityHint":"breaking","source":{"path":"api.yaml","line":12},)"
            R"("tool":"vintrel/api-contract@)" VINTREL_VERSION_TEXT R"("})");
  // The first nine characters, `{"kind":"`, are enough to show that a draft has no `id` in front,
  // as a record does.
  EXPECT_EQ(written(d).substr(0, 9), R"({"kind":")");
  // The way back drops the identifier alone. The rest, with the null `before` and the half-filled
  // source, compares equal.
  EXPECT_EQ(FactRecord::from(d, "x").draft(), d);
}

TEST(FactRecords, ReadDraftsFromProviderOutput) {
  FactDraft d = read_ok<FactDraft>(
      R"({"id": "F-move-9", "kind": {"move": null}, "subject": "a", "before": null,
          "severityHint": null, "source": {"path": "p", "line": null, "endLine": 4}, "tool": "t",
          "unknown": 1})");
  EXPECT_EQ(d.kind, FactKind::Move);
  // Read from JSON, a null `before` is the same as an absent one. This differs from a null set in
  // code, which the writer puts out.
  EXPECT_FALSE(d.before);
  // This field is an optional within an optional: the outer one says whether the key was present,
  // the inner one whether it had a value. The outer must hold before the next line may look
  // inside.
  ASSERT_TRUE(d.severity_hint) << "an explicit null is kept apart from an absent key";
  EXPECT_FALSE(*d.severity_hint);
  EXPECT_FALSE(d.change);
  EXPECT_EQ(d.source.end_line, 4u);
  // The provider's `id`, the unknown key, the null `before` and the null `line` are gone. The null
  // `severityHint` remains, since its presence was recorded.
  EXPECT_EQ(written(d),
            R"({"kind":"move","subject":"a","severityHint":null,"source":{"path":"p","endLine":4},"tool":"t"})");

  // A record read back equals the one written.
  FactRecord r = read_ok<FactRecord>(
      R"({"id":"F-zone-1","kind":"zone","subject":"s","change":"modified","data":{"zone":"red"},"source":{"path":"s"},"tool":"t"})");
  EXPECT_EQ(read_ok<FactRecord>(written(r)), r);

  struct Case {
    std::string_view json;
    std::string error;
  };
  // The first five rows each leave out one required key, the last of them inside `source`. For
  // `line`, 4294967296 is 2^32, one more than a u32 holds, so it is refused and not wrapped to 0.
  // A map with two keys and a map with none give the same message, as both break the single-key
  // rule.
  const Case cases[] = {
      {R"({"subject": "a", "source": {"path": "p"}, "tool": "t"})", "missing field `kind`"},
      {R"({"kind": "move", "source": {"path": "p"}, "tool": "t"})", "missing field `subject`"},
      {R"({"kind": "move", "subject": "a", "tool": "t"})", "missing field `source`"},
      {R"({"kind": "move", "subject": "a", "source": {"path": "p"}})", "missing field `tool`"},
      {R"({"kind": "move", "subject": "a", "source": {}, "tool": "t"})", "missing field `path`"},
      {R"({"kind": "Move", "subject": "a", "source": {"path": "p"}, "tool": "t"})",
       "unknown variant `Move`, expected one of `diff-composition`, `move`, `zone`, `module-graph`, "
       "`api-contract`, `infra`, `data-schema`, `dependency`, `test-result`, `test-change`, "
       "`coverage`, `mutation`, `spec-trace`, `rule-violation`, `visual`, `metric`, `parity`, "
       "`marker`, `route`, `unavailable`"},
      {R"({"kind": "move", "subject": 1, "source": {"path": "p"}, "tool": "t"})",
       "invalid type: integer `1`, expected a string"},
      {R"({"kind": "move", "subject": "a", "source": "p", "tool": "t"})",
       "invalid type: string \"p\", expected struct Source"},
      {R"({"kind": "move", "subject": "a", "source": {"path": "p", "line": -1}, "tool": "t"})",
       "invalid value: integer `-1`, expected u32"},
      {R"({"kind": "move", "subject": "a", "source": {"path": "p", "line": 1.5}, "tool": "t"})",
       "invalid type: floating point `1.5`, expected u32"},
      {R"({"kind": "move", "subject": "a", "source": {"path": "p", "line": 4294967296}, "tool": "t"})",
       "invalid value: integer `4294967296`, expected u32"},
      {R"({"kind": "move", "subject": "a", "severityHint": "Breaking", "source": {"path": "p"}, "tool": "t"})",
       "unknown variant `Breaking`, expected one of `breaking`, `dangerous`, `safe`, `info`"},
      {R"({"kind": {"move": null, "zone": null}, "subject": "a", "source": {"path": "p"}, "tool": "t"})",
       "invalid value: map, expected map with a single key"},
      {R"({"kind": {}, "subject": "a", "source": {"path": "p"}, "tool": "t"})",
       "invalid value: map, expected map with a single key"},
  };
  for (const auto& c : cases) EXPECT_EQ(read_error<FactDraft>(c.json), c.error) << c.json;
}

TEST(FactRecords, IdentifiersCountEachKindInListOrder) {
  // Only the kind is set, which is all the numbering looks at in this test.
  auto draft = [](FactKind k) {
    FactDraft d;
    d.kind = k;
    return d;
  };
  // Each kind has its own count from 1, and the records keep the order of the drafts. The second
  // move is third in the list and gets 2, because the zone between them does not advance the count
  // of moves.
  auto records = assign_fact_ids({draft(FactKind::Move), draft(FactKind::Zone), draft(FactKind::Move),
                                  draft(FactKind::Unavailable), draft(FactKind::DiffComposition)});
  std::vector<std::string> ids;
  for (const auto& r : records) ids.push_back(r.id);
  EXPECT_EQ(ids,
            (std::vector<std::string>{"F-move-1", "F-zone-1", "F-move-2", "F-unavailable-1", "F-diff-composition-1"}));
  // The identifier is "F-", the kind as written in JSON, a hyphen and the number. The kind may
  // hold hyphens itself, so the number is what follows the last one.
  EXPECT_EQ(fact_id(FactKind::ApiContract, 3), "F-api-contract-3");

  // An id carried by a provider's draft leaves no trace.
  FactDraft provided = read_ok<FactDraft>(
      R"({"id": "F-move-77", "kind": "move", "subject": "a", "source": {"path": "p"}, "tool": "t"})");
  // The provided draft is the second move in the list, so it gets 2 and not the 77 it came with.
  EXPECT_EQ(assign_fact_ids({draft(FactKind::Move), provided}).at(1).id, "F-move-2");
}

// The schema describes a whole document, so facts are checked inside one. The `run` part is the
// same for all checks, which leaves the facts as the only source of a different verdict.
json::Value facts_document(const std::vector<FactRecord>& facts) {
  json::Value doc = json::Value::parse(
      R"({"run": {"base": "a", "head": "b", "pr": null, "createdAt": "2024-01-02T03:04:05.000Z",
                  "vintrelVersion": ")" VINTREL_VERSION_TEXT R"("}})");
  doc["facts"] = records::write(facts);
  return doc;
}

// Checks the two ends of what a record may hold, one with the optional keys filled and one with
// just the required ones, so that writer and schema agree on both.
TEST(FactRecords, WrittenFactsSatisfyTheFactSchema) {
  FactDraft full = read_ok<FactDraft>(
      R"({"kind": "unavailable", "subject": "mutation", "change": "added", "before": 1, "after": [2],
          "data": {"collector": "mutation", "status": "pending"}, "severityHint": "info",
          "source": {"path": "a", "line": 1, "endLine": 3}, "tool": "vintrel/mutation@)" VINTREL_VERSION_TEXT R"("})");
  FactDraft bare;
  bare.kind = FactKind::Zone;
  bare.subject = "z";
  bare.source.path = "z";
  bare.tool = "t";
  auto ok = schema::validate("fact", facts_document(assign_fact_ids({full, bare})));
  // The message is built only when the expectation fails, that is when the list has an entry, so
  // `front()` is not called on an empty one.
  EXPECT_TRUE(ok.empty()) << ok.front().path << " " << ok.front().message;
  EXPECT_TRUE(schema::validate("fact", facts_document({})).empty());

  FactDraft line0 = bare;
  // Zero fits the field's integer type, so nothing before the schema objects to it. Lines count
  // from 1 there.
  line0.source.line = 0;
  auto bad = schema::validate("fact", facts_document(assign_fact_ids({line0})));
  ASSERT_EQ(bad.size(), 1u);
  // The path leads from the root of the document to the value: fact 0, its `source`, then `line`.
  EXPECT_EQ(bad[0].path, "/facts/0/source/line");

  FactDraft status = full;
  // This replaces the whole of `data`, so `collector` is gone along with the old status. The check
  // below asks for some violation and not for a particular one.
  status.data = json::Value::parse(R"({"status": "missing"})");
  EXPECT_FALSE(schema::validate("fact", facts_document(assign_fact_ids({status}))).empty());
  status.kind = FactKind::Metric;  // the status rule holds for unavailable facts only
  // The same data passes once the kind differs, which shows that the refusal above depended on the
  // kind and not on the data alone.
  EXPECT_TRUE(schema::validate("fact", facts_document(assign_fact_ids({status}))).empty());
}

TEST(Enumerations, DisplayTheirValues) {
  EXPECT_EQ(to_string(FactKind::RuleViolation), "rule-violation");
  EXPECT_EQ(to_string(Format::PublicMembers), "public-members");
  EXPECT_EQ(to_string(Format::VintrelFacts), "vintrel-facts");
  EXPECT_EQ(to_string(ZoneName::Generated), "generated");
  // Lists of enum values are written with the same hyphenated names that `to_string` gives.
  EXPECT_EQ(written(std::vector<TriggerCategory>{TriggerCategory::OffScope}), R"(["off-scope"])");
}

}  // namespace
}  // namespace vintrel_core::model
