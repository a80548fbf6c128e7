// The embedded schemas of `.review/config.yml`, `.review/zones.yml` and `facts.json`: for every
// section, documents that must pass and documents that must be refused at that section.
#include <string>
#include <string_view>

#include <gtest/gtest.h>

#include "core/json.hpp"
#include "core/resources.hpp"
#include "core/schema.hpp"
#include "core/tests/support/json_values.hpp"
#include "core/version.hpp"

namespace vintrel_core::schema {
namespace {

using vintrel_test::parse_json;

// One row of a table. Depending on the test, doc is a whole JSON document or a bare fragment that
// config_with or facts_with wraps in the required surroundings. Both members are views and own
// nothing; the rows point at string literals. A row built from a temporary std::string would
// dangle, which is why tests that assemble their text keep it in std::string variables instead.
struct Case {
  std::string_view doc;  // the document, or its extra top-level members
  std::string_view at;   // where every violation lies (JSON pointer prefix); empty: valid
};

// Tells whether a JSON pointer is the given place or lies inside it. The match has to end at a
// segment boundary: with the prefix `/metrics/m`, both `/metrics/m` and `/metrics/m/better` are
// below it, but `/metrics/max` is not, because the character after the prefix is `a` and not a
// slash.
bool below(const std::string& path, std::string_view prefix) {
  // The root contains everything, so a row that expects `/` proves that the document is refused
  // but not where. Give a deeper pointer when the place matters.
  if (prefix == "/") return true;
  // A path shorter than the prefix already fails the comparison, so the index is not evaluated
  // past the end of the string.
  return path.compare(0, prefix.size(), prefix) == 0 && (path.size() == prefix.size() || path[prefix.size()] == '/');
}

// Puts each error on its own indented line, so that a failed expectation lists all violations and
// not just the first.
std::string shown(const std::vector<SchemaError>& errors) {
  std::string out;
  for (const auto& e : errors) out += "\n  " + e.display();
  return out;
}

// The one place where a row is judged. An empty `at` demands no errors at all; otherwise there
// must be at least one error, and each has to lie at or below `at`. A row with two mistakes in
// different sections would therefore fail, so keep one mistake, or one place, per row. `what`
// serves only to identify the row in failure messages.
void check(std::string_view schema, const json::Value& doc, std::string_view at, std::string_view what) {
  auto errors = validate(schema, doc);
  if (at.empty()) {
    EXPECT_TRUE(errors.empty()) << what << " should pass:" << shown(errors);
    // Without this return a valid row would go on to the assertion below, which demands an error.
    return;
  }
  // The ASSERT leaves this helper, not the calling test, so the remaining rows are still checked.
  // It also stops the loop below from passing silently on an empty list.
  ASSERT_FALSE(errors.empty()) << what << " should be refused at " << at;
  for (const auto& e : errors) EXPECT_TRUE(below(e.path, at)) << what << " refused elsewhere:" << shown(errors);
}

// A configuration with `members` after the two required keys.
json::Value config_with(std::string_view members) {
  // The version macro is a string literal, pasted between two raw literals by the compiler. The
  // object is left open here so that members can follow; the closing brace comes with the parse.
  std::string text = R"({"version": 1, "vintrel": ")" VINTREL_VERSION_TEXT R"(")";
  // The comma is added only when something follows, since JSON allows no trailing comma. `members`
  // is therefore bare text such as `"baseBranch": "develop"`, with neither braces nor a leading
  // comma. It should not repeat `version` or `vintrel`, which are already set.
  if (!members.empty()) text += ", " + std::string(members);
  return parse_json(text + "}");
}

// Taking the array by reference lets N be deduced and keeps the array from decaying to a pointer,
// which a range-based for could not walk. The fragment itself doubles as the label, so a failure
// shows the text that caused it.
template <std::size_t N>
void check_config(const Case (&cases)[N]) {
  for (const auto& c : cases) check("config", config_with(c.doc), c.at, c.doc);
}

TEST(ConfigSchema, TopLevel) {
  // These are complete documents, because config_with supplies both required keys and so could not
  // test their absence. A missing key is a violation of the object that lacks it, hence `/`, while
  // a wrong value is reported at the key itself, such as `/version` for 2 or for the text `1`.
  const Case whole[] = {
      {R"({"version": 1, "vintrel": "x"})", ""},
      {R"({"vintrel": "x"})", "/"},
      {R"({"version": 1})", "/"},
      {R"({"version": 2, "vintrel": "x"})", "/version"},
      {R"({"version": "1", "vintrel": "x"})", "/version"},
      {R"({"version": 1, "vintrel": 2})", "/vintrel"},
      {R"({"version": 1, "vintrel": null})", "/vintrel"},
      {R"([1, "x"])", "/"},
      {R"("version: 1")", "/"},
      {"null", "/"},
  };
  for (const auto& c : whole) check("config", parse_json(c.doc), c.at, c.doc);

  // Key names are case-sensitive and unknown ones are refused: `Version` next to a correct
  // `version` is a stray key, not a second spelling. The object holding the stray key is at fault,
  // so the place is the root.
  const Case members[] = {
      {R"("Version": 1)", "/"},     {R"("BaseBranch": "main")", "/"},   {R"("testCommands": [])", "/"},
      {R"("testSyntax": [])", "/"}, {R"("profileProviders": {})", "/"}, {R"("surprise": true)", "/"},
  };
  check_config(members);
}

TEST(ConfigSchema, ListsOfTexts) {
  // The lists do not agree on empty entries: disabledRules accepts an empty text, manualChecks
  // refuses one. Null is refused for the keys tried with it here, so a section that is not wanted
  // has to be left out rather than set to null.
  const Case cases[] = {
      {R"("disabledRules": [])", ""},
      {R"("disabledRules": ["R-1", ""])", ""},
      {R"("disabledRules": "R-1")", "/disabledRules"},
      {R"("disabledRules": [1])", "/disabledRules"},
      {R"("disabledRules": null)", "/disabledRules"},
      {R"("angles": ["security"], "packs": ["owasp"])", ""},
      {R"("angles": [true])", "/angles"},
      {R"("packs": "owasp")", "/packs"},
      {R"("packs": null)", "/packs"},
      {R"("manualChecks": ["swipe back"])", ""},
      {R"("manualChecks": [""])", "/manualChecks"},
      {R"("manualChecks": "swipe")", "/manualChecks"},
      {R"("baseBranch": "develop")", ""},
      {R"("baseBranch": 1)", "/baseBranch"},
      {R"("baseBranch": null)", "/baseBranch"},
  };
  check_config(cases);
}

TEST(ConfigSchema, GlobLists) {
  // Three keys share one shape, so each value is tried under each key, eighteen documents in all.
  // The shape is a list, possibly empty, of non-empty texts; a bare text is not accepted as a list
  // of one.
  for (std::string_view key : {"ruleDocuments", "sarif", "sarifBlocking"}) {
    const std::string k = "\"" + std::string(key) + "\": ";
    const std::string at = "/" + std::string(key);
    // Deduction turns each literal into a `const char*`, so all the pairs have the same type. That
    // is what lets the braced list be iterated although the texts differ in length.
    for (auto [value, valid] : {std::pair{"[]", true},
                                {"[\"a/**\", \"CSharp*:CA2100\"]", true},
                                {"\"a/**\"", false},
                                {"[\"\"]", false},
                                {"[1]", false},
                                {"null", false}}) {
      std::string member = k + value;
      // The conditional produces a temporary std::string, which lives until the call has returned,
      // so the view that check receives stays valid throughout.
      check("config", config_with(member), valid ? "" : at, member);
    }
  }
}

TEST(ConfigSchema, Profiles) {
  // An entry is either a name alone or an object with a name and an optional root. Names take
  // lower-case letters, digits and hyphens: `node-20` passes, `Web` and `a_b` do not. A root is a
  // plain relative path, so a slash at either end and the glob characters `*`, `?`, `{` and `[`
  // are refused, while spaces and dots pass. The same name may occur twice with different roots,
  // which lets one profile cover several directories.
  const Case cases[] = {
      {R"("profiles": [])", ""},
      {R"("profiles": ["dotnet", "node-20", {"name": "web"}, {"name": "web", "root": "apps/web"}])", ""},
      {R"("profiles": [{"name": "w", "root": "a"}, {"name": "w", "root": "a b/c.d"}])", ""},
      {R"("profiles": "dotnet")", "/profiles"},
      {R"("profiles": null)", "/profiles"},
      {R"("profiles": ["Web"])", "/profiles/0"},
      {R"("profiles": ["a_b"])", "/profiles/0"},
      {R"("profiles": [""])", "/profiles/0"},
      {R"("profiles": [3])", "/profiles/0"},
      {R"("profiles": [null])", "/profiles/0"},
      {R"("profiles": [{"root": "apps"}])", "/profiles/0"},
      {R"("profiles": [{"name": "Web"}])", "/profiles/0"},
      {R"("profiles": [{"name": "web", "root": ""}])", "/profiles/0"},
      {R"("profiles": [{"name": "web", "root": "/apps"}])", "/profiles/0"},
      {R"("profiles": [{"name": "web", "root": "apps/"}])", "/profiles/0"},
      {R"("profiles": [{"name": "web", "root": "/"}])", "/profiles/0"},
      {R"("profiles": [{"name": "web", "root": "apps/*"}])", "/profiles/0"},
      {R"("profiles": [{"name": "web", "root": "a?"}])", "/profiles/0"},
      {R"("profiles": [{"name": "web", "root": "a{b,c}"}])", "/profiles/0"},
      {R"("profiles": [{"name": "web", "root": "a[bc]"}])", "/profiles/0"},
      {R"("profiles": [{"name": "web", "root": null}])", "/profiles/0"},
      {R"("profiles": [{"name": "web", "path": "apps"}])", "/profiles/0"},
  };
  check_config(cases);
}

TEST(ConfigSchema, ForgeAndNotApplicable) {
  // The long row lists kinds that may be declared not applicable. `unavailable` is a valid kind of
  // fact further down, yet it is refused here. In the row with `move` and `Move` the first entry
  // is good, so the violation has to be at index 1; this shows that the pointer follows the faulty
  // entry and is not just the start of the list.
  const Case cases[] = {
      {R"("forge": "github")", ""},
      {R"("forge": "gitlab")", ""},
      {R"("forge": "GitHub")", "/forge"},
      {R"("forge": "bitbucket")", "/forge"},
      {R"("forge": null)", "/forge"},
      {R"("notApplicable": [])", ""},
      {R"("notApplicable": ["diff-composition", "move", "zone", "module-graph", "api-contract",
          "infra", "data-schema", "dependency", "test-result", "test-change", "coverage",
          "mutation", "spec-trace", "rule-violation", "visual", "metric", "parity", "marker",
          "route"])",
       ""},
      {R"("notApplicable": ["unavailable"])", "/notApplicable/0"},
      {R"("notApplicable": ["move", "Move"])", "/notApplicable/1"},
      {R"("notApplicable": "move")", "/notApplicable"},
      {R"("notApplicable": null)", "/notApplicable"},
  };
  check_config(cases);
}

TEST(ConfigSchema, Collectors) {
  // Some members depend on others. A command or an output needs a format, and timeout and cwd need
  // a command as well: `format` with `timeout` 30 alone is refused. `scratch` needs both a command
  // and files, and there is one refused row for each of the two being absent. Members outside the
  // schema, such as `custom`, pass here, unlike in the other sections, so a misspelt name in a
  // collector does not show up as an error. A timeout is a whole number from 1 up, and triggerOn
  // may not repeat a value.
  const Case cases[] = {
      {R"("collectors": {})", ""},
      {R"("collectors": {"zone": {}, "any-name": {"enabled": false}})", ""},
      {R"("collectors": {"x": {"enabled": true, "options": {"offScope": ["a"], "n": null}}})", ""},
      {R"("collectors": {"x": {"custom": 1, "profileFiles": {"a.sh": "echo"}, "foreignRoots": ["r"]}})", ""},
      {R"("collectors": {"x": {"profileFiles": null, "foreignRoots": null}})", ""},
      {R"("collectors": {"x": {"files": ["**/Migrations/*.cs"]}})", ""},
      {R"("collectors": {"x": {"format": "public-members", "files": ["**/*.cs"]}})", ""},
      {R"("collectors": {"x": {"format": "sarif", "output": "out/*.sarif"}})", ""},
      {R"("collectors": {"x": {"format": "junit", "command": ["a b", "{head}"], "timeout": 1, "cwd": "c",
          "output": "o.xml", "network": true, "sandbox": false}})",
       ""},
      {R"("collectors": {"x": {"format": "buf", "command": ["buf"], "files": ["**/*.proto"],
          "scratch": true, "trusted": ["**/buf.yaml"], "screens": ["s/*"], "owns": ["**/*.cs"],
          "triggerOn": ["generated", "off-scope", "lockfile"]}})",
       ""},
      {R"("collectors": null)", "/collectors"},
      {R"("collectors": [])", "/collectors"},
      {R"("collectors": {"x": 1})", "/collectors/x"},
      {R"("collectors": {"x": null})", "/collectors/x"},
      {R"("collectors": {"x": {"enabled": null}})", "/collectors/x"},
      {R"("collectors": {"x": {"enabled": "yes"}})", "/collectors/x"},
      {R"("collectors": {"x": {"options": []}})", "/collectors/x"},
      {R"("collectors": {"x": {"options": null}})", "/collectors/x"},
      {R"("collectors": {"x": {"files": "a/**"}})", "/collectors/x"},
      {R"("collectors": {"x": {"files": [""]}})", "/collectors/x"},
      {R"("collectors": {"x": {"command": ["make"]}})", "/collectors/x"},
      {R"("collectors": {"x": {"format": "junit", "command": "make test"}})", "/collectors/x"},
      {R"("collectors": {"x": {"format": "junit", "command": []}})", "/collectors/x"},
      {R"("collectors": {"x": {"format": "junit", "command": [""]}})", "/collectors/x"},
      {R"("collectors": {"x": {"format": "JUnit"}})", "/collectors/x"},
      {R"("collectors": {"x": {"format": null}})", "/collectors/x"},
      {R"("collectors": {"x": {"output": "o.xml"}})", "/collectors/x"},
      {R"("collectors": {"x": {"format": "junit", "output": ""}})", "/collectors/x"},
      {R"("collectors": {"x": {"format": "junit", "timeout": 30}})", "/collectors/x"},
      {R"("collectors": {"x": {"format": "junit", "command": ["a"], "timeout": 0}})", "/collectors/x"},
      {R"("collectors": {"x": {"format": "junit", "command": ["a"], "timeout": 1.5}})", "/collectors/x"},
      {R"("collectors": {"x": {"format": "junit", "cwd": "c"}})", "/collectors/x"},
      {R"("collectors": {"x": {"format": "junit", "command": ["a"], "cwd": ""}})", "/collectors/x"},
      {R"("collectors": {"x": {"format": "junit", "command": ["a"], "scratch": true}})", "/collectors/x"},
      {R"("collectors": {"x": {"format": "junit", "files": ["a"], "scratch": true}})", "/collectors/x"},
      {R"("collectors": {"x": {"trusted": ["a"]}})", "/collectors/x"},
      {R"("collectors": {"x": {"screens": "s/*"}})", "/collectors/x"},
      {R"("collectors": {"x": {"owns": [""]}})", "/collectors/x"},
      {R"("collectors": {"x": {"triggerOn": ["generated", "generated"]}})", "/collectors/x"},
      {R"("collectors": {"x": {"triggerOn": ["Generated"]}})", "/collectors/x"},
      {R"("collectors": {"x": {"triggerOn": "generated"}})", "/collectors/x"},
      {R"("collectors": {"x": {"network": null}})", "/collectors/x"},
      {R"("collectors": {"x": {"sandbox": "no"}})", "/collectors/x"},
  };
  check_config(cases);
  // Each format has to be accepted on its own, with no command, files or output beside it. A
  // format added to the schema needs an entry here to be covered.
  for (std::string_view format : {"junit", "lcov", "cobertura", "sarif", "vintrel-facts", "vintrel-graph",
                                  "vintrel-contract", "dependency-cruiser", "graphql-inspector", "buf", "oasdiff",
                                  "cyclonedx", "stryker", "visual-manifest", "vintrel-metrics", "public-members"}) {
    // The tail closes the text and then two objects, the collector `x` and `collectors`;
    // config_with adds the last brace.
    std::string member = R"("collectors": {"x": {"format": ")" + std::string(format) + "\"}}";
    check("config", config_with(member), "", member);
  }
}

TEST(ConfigSchema, Classify) {
  // The lists may be empty but may not hold an empty glob. `offscope` differs from the accepted
  // `offScope` in a single capital, and it is refused rather than ignored, so a typing slip cannot
  // silently drop somebody's globs.
  const Case cases[] = {
      {R"("classify": {})", ""},
      {R"("classify": {"tests": ["t/**"], "generated": [], "lockfiles": ["yarn.lock"],
          "docs": ["docs/**"], "offScope": ["vendor/**"]})",
       ""},
      {R"("classify": {"tests": "t/**"})", "/classify"},
      {R"("classify": {"generated": [""]})", "/classify"},
      {R"("classify": {"docs": null})", "/classify"},
      {R"("classify": {"offscope": []})", "/classify"},
      {R"("classify": [])", "/classify"},
      {R"("classify": null)", "/classify"},
  };
  check_config(cases);
}

TEST(ConfigSchema, Tests) {
  // A test type needs both a name and paths, though the paths may be an empty list. Unknown
  // members are treated differently at the two levels: `note` inside a type passes, whereas
  // `testCommands` directly under `tests` is refused. `source` accepts `local` and `ci` in lower
  // case, and a command is one text, not a list of words as it is for a collector.
  const Case cases[] = {
      {R"("tests": {})", ""},
      {R"("tests": {"junit": ["**/junit.xml"]})", ""},
      {R"("tests": {"command": "npm test", "source": "local", "ciJobs": [], "junit": [],
          "coverage": ["**/lcov.info"], "types": [], "network": false, "sandbox": true})",
       ""},
      {R"("tests": {"source": "ci", "ciJobs": ["unit", "e2e"]})", ""},
      {R"("tests": {"types": [{"name": "unit", "paths": ["test/**"], "note": "kept"}]})", ""},
      {R"("tests": {"types": [{"name": "unit", "paths": []}]})", ""},
      {R"("tests": null)", "/tests"},
      {R"("tests": {"source": "CI"})", "/tests"},
      {R"("tests": {"source": "remote"})", "/tests"},
      {R"("tests": {"source": null})", "/tests"},
      {R"("tests": {"command": ["npm", "test"]})", "/tests"},
      {R"("tests": {"ciJobs": [""]})", "/tests"},
      {R"("tests": {"ciJobs": "unit"})", "/tests"},
      {R"("tests": {"junit": "a.xml"})", "/tests"},
      {R"("tests": {"coverage": [1]})", "/tests"},
      {R"("tests": {"types": [{"name": "unit"}]})", "/tests"},
      {R"("tests": {"types": [{"paths": ["a"]}]})", "/tests"},
      {R"("tests": {"types": [{"name": "unit", "paths": "a"}]})", "/tests"},
      {R"("tests": {"types": [{"name": null, "paths": ["a"]}]})", "/tests"},
      {R"("tests": {"types": ["unit"]})", "/tests"},
      {R"("tests": {"network": "yes"})", "/tests"},
      {R"("tests": {"sandbox": null})", "/tests"},
      {R"("tests": {"testCommands": []})", "/tests"},
  };
  check_config(cases);
}

TEST(ConfigSchema, SpecBudgetVisual) {
  // The numeric limits are inclusive. A visual threshold passes at exactly 0 and exactly 1 and
  // fails at 1.5 and -0.1; maxAngles is a whole number that may be 0 but not -1 or 1.5. An empty
  // criterionPattern is accepted by the schema.
  const Case cases[] = {
      {R"("spec": {})", ""},
      {R"("spec": {"paths": [], "criterionPattern": "", "manualPattern": "manual"})", ""},
      {R"("spec": {"paths": "spec/*.md"})", "/spec"},
      {R"("spec": {"criterionPattern": 1})", "/spec"},
      {R"("spec": {"manualPattern": null})", "/spec"},
      {R"("spec": {"path": []})", "/spec"},
      {R"("budget": {})", ""},
      {R"("budget": {"skipJudgmentWhenAllGreen": false, "maxAngles": 0})", ""},
      {R"("budget": {"maxAngles": -1})", "/budget"},
      {R"("budget": {"maxAngles": 1.5})", "/budget"},
      {R"("budget": {"skipJudgmentWhenAllGreen": "y"})", "/budget"},
      {R"("budget": {"angles": 1})", "/budget"},
      {R"("visual": {})", ""},
      {R"("visual": {"threshold": 0})", ""},
      {R"("visual": {"threshold": 1})", ""},
      {R"("visual": {"threshold": 0.001})", ""},
      {R"("visual": {"threshold": 1.5})", "/visual"},
      {R"("visual": {"threshold": -0.1})", "/visual"},
      {R"("visual": {"threshold": "0.1"})", "/visual"},
      {R"("visual": {"threshold": null})", "/visual"},
      {R"("visual": {"ratio": 0.1})", "/visual"},
      {R"("visual": null)", "/visual"},
  };
  check_config(cases);
}

TEST(ConfigSchema, MetricsAndConsumers) {
  // A blocking metric needs both a threshold and a direction: with `blocking` true, giving just
  // `better` or just `threshold` is refused, and the row with all three passes. With `blocking`
  // false or absent neither is required. A metric threshold may exceed 1, as 10.5 does, unlike the
  // visual one, but may not be negative. Consumer names allow letters, digits, dots, underscores
  // and hyphens; a slash is refused.
  const Case cases[] = {
      {R"("metrics": {})", ""},
      {R"("metrics": {"bundle": {}, "score": {"better": "higher"}, "x": {"blocking": false}})", ""},
      {R"("metrics": {"m": {"blocking": true, "threshold": 0, "better": "lower"}})", ""},
      {R"("metrics": {"m": {"threshold": 10.5}})", ""},
      {R"("metrics": {"m": {"blocking": true, "better": "lower"}})", "/metrics/m"},
      {R"("metrics": {"m": {"blocking": true, "threshold": 1}})", "/metrics/m"},
      {R"("metrics": {"m": {"threshold": -1}})", "/metrics/m"},
      {R"("metrics": {"m": {"better": "up"}})", "/metrics/m"},
      {R"("metrics": {"m": {"better": "Lower"}})", "/metrics/m"},
      {R"("metrics": {"m": {"blocking": null}})", "/metrics/m"},
      {R"("metrics": {"m": {"unit": "kB"}})", "/metrics/m"},
      {R"("metrics": {"m": 1})", "/metrics/m"},
      {R"("metrics": [])", "/metrics"},
      {R"("consumers": [])", ""},
      {R"("consumers": [{"name": "mobile.app_2-x", "repo": "../mobile"}])", ""},
      {R"("consumers": [{"name": "m", "repo": "git@h:g/m.git", "paths": ["src/**"], "mr": "g/m"}])", ""},
      {R"("consumers": [{"name": "a/b", "repo": "r"}])", "/consumers/0"},
      {R"("consumers": [{"name": "", "repo": "r"}])", "/consumers/0"},
      {R"("consumers": [{"name": "a"}])", "/consumers/0"},
      {R"("consumers": [{"repo": "r"}])", "/consumers/0"},
      {R"("consumers": [{"name": "a", "repo": ""}])", "/consumers/0"},
      {R"("consumers": [{"name": "a", "repo": "r", "paths": "src/**"}])", "/consumers/0"},
      {R"("consumers": [{"name": "a", "repo": "r", "mr": ""}])", "/consumers/0"},
      {R"("consumers": [{"name": "a", "repo": "r", "url": "x"}])", "/consumers/0"},
      {R"("consumers": {"name": "a", "repo": "r"})", "/consumers"},
  };
  check_config(cases);
}

TEST(ConfigSchema, ServeParityMarkersReview) {
  const Case cases[] = {
      {R"("serve": {})", ""},
      {R"("serve": {"port": 4178, "answerMode": "queue"})", ""},
      {R"("serve": {"port": 70000})", ""},  // the record reader refuses it
      {R"("serve": {"port": -1})", ""},
      {R"("serve": {"port": "4178"})", "/serve"},
      {R"("serve": {"port": 1.5})", "/serve"},
      {R"("serve": {"answerMode": "Direct"})", "/serve"},
      {R"("serve": {"host": "x"})", "/serve"},
      {R"("parity": [])", ""},
      {R"("parity": [{"name": "i18n", "files": ["locales/*.json"], "extract": "json-keys"}])", ""},
      {R"("parity": [{"name": "y", "files": [], "extract": "yaml-keys"}])", ""},
      {R"("parity": [{"name": "e", "files": ["a.ts"], "extract": "regex", "pattern": "\"(\\w+)\""}])", ""},
      {R"("parity": [{"name": "e", "files": ["a"], "extract": "regex"}])", "/parity/0"},
      {R"("parity": [{"name": "e", "files": ["a"], "extract": "xml"}])", "/parity/0"},
      {R"("parity": [{"name": "", "files": ["a"], "extract": "json-keys"}])", "/parity/0"},
      {R"("parity": [{"name": "e", "extract": "json-keys"}])", "/parity/0"},
      {R"("parity": [{"name": "e", "files": ["a"]}])", "/parity/0"},
      {R"("parity": [{"name": "e", "files": "a", "extract": "json-keys"}])", "/parity/0"},
      {R"("parity": [{"name": "e", "files": ["a"], "extract": "regex", "pattern": ""}])", "/parity/0"},
      {R"("parity": [{"name": "e", "files": ["a"], "extract": "json-keys", "keys": 1}])", "/parity/0"},
      {R"("markers": [{"pattern": "HACK"}])", ""},
      {R"("markers": [{"pattern": "TODO\\(", "label": "TODO(", "severity": "dangerous", "files": []}])", ""},
      {R"("markers": [{"pattern": "x", "severity": "breaking"}, {"pattern": "y", "severity": "info"}])", ""},
      {R"("markers": [{"pattern": "x", "severity": "safe"}])", "/markers/0"},
      {R"("markers": [{"pattern": "x", "severity": "Info"}])", "/markers/0"},
      {R"("markers": [{"label": "x"}])", "/markers/0"},
      {R"("markers": [{"pattern": ""}])", "/markers/0"},
      {R"("markers": [{"pattern": "x", "label": ""}])", "/markers/0"},
      {R"("markers": [{"pattern": "x", "files": "src/**"}])", "/markers/0"},
      {R"("markers": [{"pattern": "x", "severity": null}])", "/markers/0"},
      {R"("markers": [{"pattern": "x", "blocking": true}])", "/markers/0"},
      {R"("review": {})", ""},
      {R"("review": {"skill": "review-project", "agent": "cmd"})", ""},
      {R"("review": {"skill": ""})", "/review"},
      {R"("review": {"agent": ""})", "/review"},
      {R"("review": {"skills": "x"})", "/review"},
      {R"("review": "review-project")", "/review"},
  };
  check_config(cases);
}

TEST(ConfigSchema, ScenariosAndCommands) {
  // A scenario is identified by `id` or `name`, and both together are fine. What it runs may be
  // spelt `run`, `command` or `argv`, but exactly one of them: none is refused, and so is `run`
  // beside either of the others. Timeouts go from 1 to 3600 inclusive, with 3601 as the first
  // refused value. Command ids are stricter than scenario ids: no colon or space, no leading dot
  // or hyphen, and a limited length, which the two long rows of `a` test from either side. A
  // report needs a format; its path is optional.
  const Case cases[] = {
      {R"("scenarios": [])", ""},
      {R"("scenarios": [{"id": "boot", "run": "npm start"}])", ""},
      {R"("scenarios": [{"name": "boot", "command": ["npm", "start"], "timeout": 3600}])", ""},
      {R"("scenarios": [{"id": "a", "name": "b", "label": "", "argv": ["x"], "timeoutSec": 1,
          "cwd": "web", "network": true, "sandbox": false}])",
       ""},
      {R"("scenarios": [{"run": "x"}])", "/scenarios/0"},
      {R"("scenarios": [{"id": "a"}])", "/scenarios/0"},
      {R"("scenarios": [{"id": "a", "run": "x", "argv": ["y"]}])", "/scenarios/0"},
      {R"("scenarios": [{"id": "a", "run": "x", "command": "y"}])", "/scenarios/0"},
      {R"("scenarios": [{"id": "", "run": "x"}])", "/scenarios/0"},
      {R"("scenarios": [{"id": "a", "run": ""}])", "/scenarios/0"},
      {R"("scenarios": [{"id": "a", "run": []}])", "/scenarios/0"},
      {R"("scenarios": [{"id": "a", "run": "x", "timeout": 0}])", "/scenarios/0"},
      {R"("scenarios": [{"id": "a", "run": "x", "timeout": 3601}])", "/scenarios/0"},
      {R"("scenarios": [{"id": "a", "run": "x", "timeoutSec": 0}])", "/scenarios/0"},
      {R"("scenarios": [{"id": "a", "run": "x", "network": "no"}])", "/scenarios/0"},
      {R"("scenarios": [{"id": "a", "run": "x", "shell": true}])", "/scenarios/0"},
      {R"("commands": [])", ""},
      {R"("commands": [{"id": "lint", "run": "npm run lint"}])", ""},
      {R"("commands": [{"id": "dotnet.test_2-x", "label": "Tests", "run": ["dotnet", "test"],
          "cwd": "src", "timeout": 3600, "report": {"format": "junit", "path": "out.xml"}}])",
       ""},
      {R"("commands": [{"id": "a", "run": "x", "report": {"format": "sarif"}}])", ""},
      {R"("commands": [{"id": "aaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaa", "run": "x"}])", ""},
      {R"("commands": [{"run": "x"}])", "/commands/0"},
      {R"("commands": [{"id": "a"}])", "/commands/0"},
      {R"("commands": [{"id": "a:b", "run": "x"}])", "/commands/0"},
      {R"("commands": [{"id": "a b", "run": "x"}])", "/commands/0"},
      {R"("commands": [{"id": ".hidden", "run": "x"}])", "/commands/0"},
      {R"("commands": [{"id": "-x", "run": "x"}])", "/commands/0"},
      {R"("commands": [{"id": "aaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaa", "run": "x"}])",
       "/commands/0"},
      {R"("commands": [{"id": "a", "run": "x", "timeout": 0}])", "/commands/0"},
      {R"("commands": [{"id": "a", "run": "x", "timeout": 3601}])", "/commands/0"},
      {R"("commands": [{"id": "a", "run": []}])", "/commands/0"},
      {R"("commands": [{"id": "a", "run": "x", "report": {"path": "r.xml"}}])", "/commands/0"},
      {R"("commands": [{"id": "a", "run": "x", "report": {"format": "junit", "glob": "*"}}])", "/commands/0"},
      {R"("commands": [{"id": "a", "run": "x", "env": {}}])", "/commands/0"},
  };
  check_config(cases);

  // A label of 120 characters passes; one more is refused.
  const std::string label(120, 'l');
  // Built at run time because the length matters, so it cannot be a row of the table. The two
  // calls differ by one character, which pins the limit itself and not merely some limit nearby.
  check("config", config_with(R"("commands": [{"id": "a", "run": "x", "label": ")" + label + "\"}]"), "",
        "label of 120");
  // The extra `l` sits in the literal after the label, just before the closing quote.
  check("config", config_with(R"("commands": [{"id": "a", "run": "x", "label": ")" + label + "l\"}]"), "/commands/0",
        "label of 121");
}

// The descriptions are treated as part of the contract: rewording one in the schema breaks this
// test on purpose of its comparisons, so change both together. Short descriptions are compared
// whole; longer ones are searched for the phrase that matters, and the rest of their text may
// change freely.
TEST(ConfigSchema, DescriptionsKeepTheirWording) {
  auto text = resources::find("schemas/config.schema.json");
  // The lookup may come back empty, and the next line dereferences it.
  ASSERT_TRUE(text);
  const json::Value s = parse_json(*text);
  EXPECT_EQ(s["properties"]["classify"]["description"],
            "Globs added to the built-in file classification of diff-composition and test-change");
  // Copied into a std::string so that it can be searched, and printed whole if the phrase is
  // absent.
  const std::string lockfiles = s["properties"]["classify"]["properties"]["lockfiles"]["description"];
  EXPECT_NE(lockfiles.find("a bare file name (packages.lock.json) matches at any depth, else a glob"),
            std::string::npos)
      << lockfiles;
  EXPECT_EQ(s["properties"]["spec"]["description"],
            "Where the specification lies and how its acceptance criteria are named, for the "
            "specification trace.");
  EXPECT_EQ(s["properties"]["spec"]["properties"]["paths"]["description"], "Globs of the specification documents.");
  const std::string criterion = s["properties"]["spec"]["properties"]["criterionPattern"]["description"];
  // The C++ literal stands for `\bCA[0-9]+\b` with single backslashes. That is the text after JSON
  // decoding; the schema file itself has to write each backslash twice.
  EXPECT_NE(criterion.find("\\bCA[0-9]+\\b"), std::string::npos) << criterion;
}

// ---- Zones ---------------------------------------------------------------------------------

TEST(ZonesSchema, AcceptsExactlyTheFormat) {
  // An entry may be red, orange, green, protected or generated, but `default` accepts just the
  // first three. `paths` must have at least one element, though that element may be an empty text,
  // and `reason` is required but may be empty. Entries are closed: an additional `why` is refused.
  const Case cases[] = {
      {R"({"version": 1, "zones": []})", ""},
      {R"({"version": 1, "zones": [], "default": "red"})", ""},
      {R"({"version": 1, "zones": [], "default": "green"})", ""},
      {R"({"version": 1, "zones": [], "default": "orange"})", ""},
      {R"({"version": 1, "zones": [
          {"zone": "red", "paths": ["db/**"], "reason": "3 fix commits"},
          {"zone": "orange", "paths": ["a", ""], "reason": ""},
          {"zone": "green", "paths": ["docs/*"], "reason": "docs"},
          {"zone": "protected", "paths": ["infra/**"], "reason": "IAM"},
          {"zone": "generated", "paths": ["gen/**"], "reason": "codegen"}]})",
       ""},
      {R"({"zones": []})", "/"},
      {R"({"version": 1})", "/"},
      {R"({"version": 2, "zones": []})", "/version"},
      {R"({"version": "1", "zones": []})", "/version"},
      {R"({"version": 1, "zones": [], "extra": 1})", "/"},
      {R"({"version": 1, "zones": [], "default": "protected"})", "/default"},
      {R"({"version": 1, "zones": [], "default": "generated"})", "/default"},
      {R"({"version": 1, "zones": [], "default": "Red"})", "/default"},
      {R"({"version": 1, "zones": [], "default": null})", "/default"},
      {R"({"version": 1, "zones": {}})", "/zones"},
      {R"({"version": 1, "zones": null})", "/zones"},
      {R"({"version": 1, "zones": [{"zone": "Red", "paths": ["a"], "reason": "r"}]})", "/zones/0"},
      {R"({"version": 1, "zones": [{"zone": "blue", "paths": ["a"], "reason": "r"}]})", "/zones/0"},
      {R"({"version": 1, "zones": [{"zone": "red", "paths": [], "reason": "r"}]})", "/zones/0"},
      {R"({"version": 1, "zones": [{"zone": "red", "paths": "a", "reason": "r"}]})", "/zones/0"},
      {R"({"version": 1, "zones": [{"zone": "red", "paths": [1], "reason": "r"}]})", "/zones/0"},
      {R"({"version": 1, "zones": [{"zone": "red", "paths": ["a"]}]})", "/zones/0"},
      {R"({"version": 1, "zones": [{"zone": "red", "paths": ["a"], "reason": 1}]})", "/zones/0"},
      {R"({"version": 1, "zones": [{"paths": ["a"], "reason": "r"}]})", "/zones/0"},
      {R"({"version": 1, "zones": [{"zone": "red", "paths": ["a"], "reason": "r", "why": "x"}]})", "/zones/0"},
      {R"({"version": 1, "zones": [["red", ["a"], "r"]]})", "/zones/0"},
      {R"([1, []])", "/"},
  };
  // The rows are complete documents, so they are parsed as they stand, with no wrapper.
  for (const auto& c : cases) check("zones", parse_json(c.doc), c.at, c.doc);
}

// ---- Facts ---------------------------------------------------------------------------------

// A facts document whose one fact has `fact_members`, and whose run header has `run_members`
// after the required ones.
json::Value facts_with(std::string_view fact_members, std::string_view run_members = "") {
  // Holds the four required members of the run header and leaves its object open. The fixed time
  // makes the document the same on each run of the tests.
  std::string run =
      R"({"base": "a", "head": "b", "createdAt": "2024-01-02T03:04:05.000Z", "vintrelVersion": ")" VINTREL_VERSION_TEXT
      R"(")";
  // As with the configuration, `run_members` is bare text without a leading comma, and the comma
  // is added only if there is something to separate.
  if (!run_members.empty()) run += ", " + std::string(run_members);
  // Closes the header and places the fact between its own braces as element 0, which is why the
  // refused facts are expected under `/facts/0`. An empty `fact_members` would give an empty
  // object, not an empty list; a document without facts has to be written out by hand.
  return parse_json(R"({"run": )" + run + R"(}, "facts": [{)" + std::string(fact_members) + "}]}");
}

// The smallest valid fact: these five members are the required ones, as the first refused rows
// below show by leaving out one at a time. It is kept without braces so that further members can
// be appended after a comma.
constexpr std::string_view kFact =
    R"("id": "F-zone-1", "kind": "zone", "subject": "a", "source": {"path": "a"}, "tool": "t")";

TEST(FactSchema, Facts) {
  // Adds members to a fact known to be valid, so any violation comes from the addition. Do not use
  // it for a member that kFact already has, since the key would then occur twice; that is why the
  // source rows below build their fact separately.
  auto with = [](std::string_view more) { return std::string(kFact) + ", " + std::string(more); };
  // Owning strings are needed because several rows are temporaries made by `with`. `before` and
  // `after` take any of the JSON shapes tried here, and `change` and `severityHint` may be null,
  // but `data`, when present, must be an object. The last row shows that a free `status` such as
  // `odd` is fine on a metric; it is restricted on facts of kind `unavailable`.
  const std::string cases_valid[] = {
      std::string(kFact),
      with(R"("change": "added", "before": null, "after": [1], "data": {}, "severityHint": "safe")"),
      with(R"("change": null, "severityHint": null)"),
      with(R"("before": {"x": 1}, "after": "text")"),
      std::string(R"("id": "F-unavailable-1", "kind": "unavailable", "subject": "mutation",
          "data": {"collector": "mutation", "status": "not-applicable"}, "source": {"path": "."},
          "tool": "vintrel/mutation")"),
      std::string(R"("id": "F-unavailable-2", "kind": "unavailable", "subject": "x", "data": {},
          "source": {"path": ".", "line": 1, "endLine": 2}, "tool": "t")"),
      std::string(R"("id": "F-metric-1", "kind": "metric", "subject": "m", "data": {"status": "odd"},
          "source": {"path": "m"}, "tool": "t")"),
  };
  for (const auto& f : cases_valid) check("fact", facts_with(f), "", f);
  // Each accepted change gets a document of its own, labelled with the bare word. `deleted` is
  // among the refused rows below; the accepted word is `removed`.
  for (std::string_view change : {"added", "removed", "modified", "moved", "unchanged"})
    check("fact", facts_with(with("\"change\": \"" + std::string(change) + "\"")), "", change);

  // The first five rows each leave out one required member. The others keep all five and spoil
  // one: an id without its `F-` prefix or with a capital in the kind, a capitalised kind, a number
  // as subject, and a null tool.
  const Case cases_invalid[] = {
      {R"("kind": "zone", "subject": "a", "source": {"path": "a"}, "tool": "t")", "/facts/0"},
      {R"("id": "F-zone-1", "subject": "a", "source": {"path": "a"}, "tool": "t")", "/facts/0"},
      {R"("id": "F-zone-1", "kind": "zone", "source": {"path": "a"}, "tool": "t")", "/facts/0"},
      {R"("id": "F-zone-1", "kind": "zone", "subject": "a", "tool": "t")", "/facts/0"},
      {R"("id": "F-zone-1", "kind": "zone", "subject": "a", "source": {"path": "a"})", "/facts/0"},
      {R"("id": "F-Zone-1", "kind": "zone", "subject": "a", "source": {"path": "a"}, "tool": "t")", "/facts/0"},
      {R"("id": "zone-1", "kind": "zone", "subject": "a", "source": {"path": "a"}, "tool": "t")", "/facts/0"},
      {R"("id": "F-zone-1", "kind": "Zone", "subject": "a", "source": {"path": "a"}, "tool": "t")", "/facts/0"},
      {R"("id": "F-zone-1", "kind": "zone", "subject": 1, "source": {"path": "a"}, "tool": "t")", "/facts/0"},
      {R"("id": "F-zone-1", "kind": "zone", "subject": "a", "source": {"path": "a"}, "tool": null)", "/facts/0"},
  };
  for (const auto& c : cases_invalid) check("fact", facts_with(c.doc), c.at, c.doc);

  // Each row is a single member appended to the valid fact. `severity` is refused as unknown,
  // since the accepted name is `severityHint`.
  const Case members_invalid[] = {
      {R"("change": "deleted")", "/facts/0"}, {R"("severityHint": "Breaking")", "/facts/0"},
      {R"("data": "x")", "/facts/0"},         {R"("data": [])", "/facts/0"},
      {R"("data": null)", "/facts/0"},        {R"("extra": 1)", "/facts/0"},
      {R"("severity": "info")", "/facts/0"},
  };
  for (const auto& c : members_invalid) check("fact", facts_with(with(c.doc)), c.at, c.doc);

  // Here doc is the value of `source` alone, and the expected place is one level deeper than for
  // the other facts. Line numbers are whole and start at 1, so 0, -1 and 1.5 are refused, and null
  // does not stand for an absent line.
  const Case sources_invalid[] = {
      {R"({})", "/facts/0/source"},
      {R"({"path": 1})", "/facts/0/source"},
      {R"({"path": "a", "line": 0})", "/facts/0/source"},
      {R"({"path": "a", "endLine": 0})", "/facts/0/source"},
      {R"({"path": "a", "line": -1})", "/facts/0/source"},
      {R"({"path": "a", "line": 1.5})", "/facts/0/source"},
      {R"({"path": "a", "line": null})", "/facts/0/source"},
      {R"({"path": "a", "column": 1})", "/facts/0/source"},
      {R"("a")", "/facts/0/source"},
  };
  for (const auto& c : sources_invalid) {
    // The source goes last so that the row's text can simply be appended to complete the fact.
    std::string f = R"("id": "F-zone-1", "kind": "zone", "subject": "a", "tool": "t", "source": )" + std::string(c.doc);
    check("fact", facts_with(f), c.at, f);
  }

  // Differs from the accepted unavailable facts in its status: `not-applicable` passes, and so
  // does no status at all, but `missing` does not. Compare the metric with status `odd` above,
  // which passes because the restriction depends on the kind.
  std::string unavailable = R"("id": "F-unavailable-1", "kind": "unavailable", "subject": "x",
      "source": {"path": "."}, "tool": "t", "data": {"status": "missing"})";
  check("fact", facts_with(unavailable), "/facts/0", "unavailable status");
}

TEST(FactSchema, Document) {
  // `pr` may be null here and a number in the next check, and a forge's url may be null too. The
  // forge object itself may not be null, as a refused row below shows; without a forge the member
  // has to be absent.
  check("fact", facts_with(kFact, R"("pr": null, "profiles": ["dotnet@api"], "manualChecks": [],
        "forge": {"name": "gitlab", "label": "MR !4", "url": null})"),
        "", "run with every member");
  check("fact",
        facts_with(kFact, R"("pr": 4, "forge": {"name": "github", "label": "PR #4", "url": "https://h/p/pull/4"})"), "",
        "run with a number");
  // Written out in full because facts_with cannot produce an empty list. It also shows that the
  // schema does not insist on a particular form for vintrelVersion: `v` is enough.
  check("fact", parse_json(R"({"run": {"base": "a", "head": "b", "createdAt": "2024-01-02T03:04:05.000Z",
        "vintrelVersion": "v"}, "facts": []})"),
        "", "no facts");

  // Faults inside the forge object are expected at `/run/forge`. A null forge is expected at
  // `/run`, a wider place that also covers `/run/forge`, so that row does not pin the exact
  // pointer.
  const Case run_invalid[] = {
      {R"("pr": "4")", "/run"},
      {R"("forge": {"name": "bitbucket", "label": "x"})", "/run/forge"},
      {R"("forge": {"name": "github"})", "/run/forge"},
      {R"("forge": {"name": "github", "label": "x", "host": "h"})", "/run/forge"},
      {R"("forge": null)", "/run"},
      {R"("profiles": [1])", "/run"},
      {R"("manualChecks": "x")", "/run"},
      {R"("branch": "main")", "/run"},
  };
  // The fact is the valid one, so the run header is the sole possible source of errors.
  for (const auto& c : run_invalid) check("fact", facts_with(kFact, c.doc), c.at, c.doc);

  // Whole documents again, since they leave out parts that facts_with would supply. A missing
  // `run` or `facts` is a fault of the root, while a missing `base` is a fault of `/run`.
  // `yesterday` is a text like a proper createdAt, so its refusal shows that the form of the time
  // is checked and not just its type.
  const Case docs_invalid[] = {
      {R"({"facts": []})", "/"},
      {R"({"run": {"base": "a", "head": "b", "createdAt": "2024-01-02T03:04:05.000Z", "vintrelVersion": "v"}})", "/"},
      {R"({"run": {"base": "a", "head": "b", "createdAt": "2024-01-02T03:04:05.000Z", "vintrelVersion": "v"},
          "facts": [], "extra": 1})",
       "/"},
      {R"({"run": {"head": "b", "createdAt": "2024-01-02T03:04:05.000Z", "vintrelVersion": "v"}, "facts": []})",
       "/run"},
      {R"({"run": {"base": "a", "head": "b", "createdAt": "yesterday", "vintrelVersion": "v"}, "facts": []})", "/run"},
      {R"({"run": {"base": "a", "head": "b", "createdAt": "2024-01-02T03:04:05.000Z"}, "facts": []})", "/run"},
      {R"({"run": {"base": "a", "head": "b", "createdAt": "2024-01-02T03:04:05.000Z", "vintrelVersion": "v"},
          "facts": {}})",
       "/facts"},
      {R"([])", "/"},
  };
  for (const auto& c : docs_invalid) check("fact", parse_json(c.doc), c.at, c.doc);
}

}  // namespace
}  // namespace vintrel_core::schema
