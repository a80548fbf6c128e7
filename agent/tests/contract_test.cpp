// The view contract: answers, section schemas, the guide excerpt, the verdict; and the secret
// path rule the repository reads go through.
#include <gtest/gtest.h>

#include <filesystem>
#include <regex>
#include <set>

#include "agent/contract.hpp"
#include "agent/runview.hpp"
#include "view/rules.hpp"
#include "core/tests/support/json_values.hpp"
#include "core/tests/support/temp_repo.hpp"

namespace {

namespace contract = vintrel_agent::contract;
using vintrel_core::json::Value;
using vintrel_test::parse_json;

TEST(Contract, WholeAnswer) {
  auto a = contract::contract_answer(std::nullopt);
  ASSERT_TRUE(a);
  const Value& v = a.value();
  EXPECT_EQ(v["rules"].size(), 10u);
  EXPECT_EQ(v["annotatedSections"], parse_json(R"(["files","graphs","blindSpots"])"));
  EXPECT_EQ(v["readOnlySections"],
            parse_json(R"(["$schema","format","run","nature","executions","metrics","threads"])"));
  EXPECT_EQ(v["agentSections"].size(), 18u);
  EXPECT_EQ(v["brief"].get<std::string>().rfind("# The view format: `vintrel-view/1`", 0), 0u);
  EXPECT_EQ(v["next"], "call contract with a section name to get its JSON Schema before put_section");
}

TEST(Contract, SectionAnswers) {
  struct Case {
    const char* name;
    bool writable;
    bool annotation_only;
  } cases[] = {{"files", true, true}, {"run", false, false}, {"notes", true, false}};
  for (const auto& c : cases) {
    auto a = contract::contract_answer(std::string(c.name));
    ASSERT_TRUE(a) << c.name;
    EXPECT_EQ(a.value()["writable"], c.writable) << c.name;
    EXPECT_EQ(a.value().contains("annotationOnly"), c.annotation_only) << c.name;
    EXPECT_EQ(a.value()["schema"]["title"], std::string("vintrel-view/1 section `") + c.name + "`");
  }
  auto bad = contract::contract_answer(std::string("Notes"));
  ASSERT_FALSE(bad);
  EXPECT_EQ(bad.error().message(),
            "unknown section `Notes`; sections: $schema, format, run, title, nature, brief, criteria, changes, subjects, "
            "files, evidence, executions, behaviors, axes, traces, screens, graphs, entityDiffs, matrices, metrics, "
            "blindSpots, views, annotations, notes, threads, domains, doors, boxes");
}

TEST(Contract, SectionSchemaCarriesTheDefinitionsItNeeds) {
  auto title = contract::section_schema("title");
  ASSERT_TRUE(title);
  auto notes = contract::section_schema("notes");
  ASSERT_TRUE(notes);
  ASSERT_TRUE(notes->contains("$defs"));
  // Followed transitively, each once, sorted by name.
  std::vector<std::string> names;
  for (auto it = (*notes)["$defs"].begin(); it != (*notes)["$defs"].end(); ++it) names.push_back(it.key());
  EXPECT_TRUE(std::is_sorted(names.begin(), names.end()));
  EXPECT_NE(std::find(names.begin(), names.end(), "note"), names.end());
  EXPECT_NE(std::find(names.begin(), names.end(), "prov"), names.end());
  EXPECT_FALSE(contract::section_schema("extra"));
}

TEST(Contract, GuideExcerptKeepsParagraphsAndTableRows) {
  const std::string guide =
      "# T\n\nNothing here.\n\n| section | who |\n|---|---|\n| `doors` | both |\n| `boxes` | agents |\n\n"
      "Use `doors[]` of the map.\n\nAnd `doors.label` too.\n\nNot doors alone.";
  EXPECT_EQ(contract::guide_excerpt(guide, "doors"),
            "| `doors` | both |\n\nUse `doors[]` of the map.\n\nAnd `doors.label` too.");
  const std::string big = "`notes` " + std::string(13000, 'a');
  const std::string cut = contract::guide_excerpt(big, "notes");
  EXPECT_EQ(cut, big.substr(0, 12000) + "\n… [truncated, " + std::to_string(big.size()) + " bytes total]");
}

TEST(Contract, BuiltInGuideServesEverySectionAnExcerpt) {
  const std::string_view guide = contract::view_format_guide();
  EXPECT_EQ(guide.rfind("# The view format: `vintrel-view/1`", 0), 0u);
  // Eleven numbered sections, in order.
  std::size_t at = 0;
  for (int n = 1; n <= 11; ++n) {
    const std::string heading = "\n## " + std::to_string(n) + ". ";
    const std::size_t found = guide.find(heading, at);
    ASSERT_NE(found, std::string_view::npos) << heading;
    at = found + heading.size();
  }
  // Every section of the schema has its row of the section table in its excerpt.
  for (const auto& [name, schema] : contract::view_schema()["properties"].items()) {
    const std::string excerpt = contract::guide_excerpt(guide, name);
    EXPECT_NE(excerpt.find("| `" + name + "` |"), std::string::npos) << name;
  }
  // Table rows come without their header; rules that name a section's items come along.
  const std::string doors = contract::guide_excerpt(guide, "doors");
  EXPECT_EQ(doors.find("| section |"), std::string::npos);
  EXPECT_EQ(doors.rfind("| `doors` | vintrel and agents |", 0), 0u) << doors;
  EXPECT_NE(contract::guide_excerpt(guide, "behaviors").find("| R10 | error |"), std::string::npos);
  // Every rule code the validator gives a hint for has a row in the rules table.
  int rows = 0;
  for (int n = 1; n <= 177; ++n) {
    const std::string code = (n < 10 ? "R0" : "R") + std::to_string(n);
    const bool row = guide.find("\n| " + code + " | ") != std::string_view::npos;
    EXPECT_EQ(row, vintrel_view::rules::hint_for(code).has_value()) << code;
    rows += row;
  }
  EXPECT_GT(rows, 0);
}

// Every rule code that a check of the view emits, read from the checks' sources: the guide must
// name each one, whoever adds a rule.
std::set<std::string> emitted_rules() {
  std::set<std::string> out;
  const std::filesystem::path root = std::filesystem::path(VINTREL_SOURCE_DIR) / "view";
  const std::regex code(R"re(\b(?:error|warn|push|ref_check|make)\("(R[0-9]+)")re");
  for (const auto& dir : {root, root / "rules"})
    for (const auto& e : std::filesystem::directory_iterator(dir)) {
      if (e.path().extension() != ".cpp") continue;
      const std::string text = vintrel_test::read_file(e.path());
      for (std::sregex_iterator it(text.begin(), text.end(), code), end; it != end; ++it) out.insert((*it)[1]);
    }
  return out;
}

TEST(Contract, TheGuideNamesEverySectionBlockAndRuleOfTheChecks) {
  const std::string guide(contract::view_format_guide());
  const Value& schema = contract::view_schema();
  for (const auto& [name, ignored] : schema["properties"].items())
    EXPECT_NE(guide.find("`" + name + "`"), std::string::npos) << "section " << name << " is not in the guide";
  // The blocks table of section 6 has a row for each block kind.
  const auto blocks = guide.find("\n## 6. ");
  const auto after = guide.find("\n## 7. ");
  ASSERT_NE(blocks, std::string::npos);
  const std::string table = guide.substr(blocks, after - blocks);
  const Value& kinds = schema["$defs"]["block"]["properties"]["kind"]["enum"];
  EXPECT_EQ(kinds.size(), 14u);
  for (const auto& k : kinds)
    EXPECT_NE(table.find("\n| `" + k.get<std::string>() + "` |"), std::string::npos) << "block " << k << " is not in section 6";
  const auto rules = emitted_rules();
  EXPECT_GT(rules.size(), 90u) << "the checks' sources were not read";
  for (const auto& r : rules) {
    EXPECT_NE(guide.find("\n| " + r + " | "), std::string::npos) << r << " is emitted but has no row in section 9";
    EXPECT_TRUE(vintrel_view::rules::hint_for(r)) << r << " is emitted without a fix hint";
  }
  // The guide says what the checks do with an agent's blocking note.
  EXPECT_NE(guide.find("agent notes never block: blocking must be false"), std::string::npos);
}

TEST(Contract, VerdictFromDiagnostics) {
  using vintrel_view::diagnostics::Diagnostic;
  using vintrel_view::diagnostics::Severity;
  std::vector<Diagnostic> ds;
  for (int i = 0; i < 60; ++i) ds.push_back({"R01", Severity::Error, "/e" + std::to_string(i), "m", std::nullopt, {}});
  for (int i = 0; i < 59; ++i) ds.push_back({"R50", Severity::Warning, "/w", "m", std::string("h"), {}});
  ds.push_back({"R158", Severity::Warning, "/late", "m", std::nullopt, {}});
  ds.push_back({"R43", Severity::Strict, "/s", "m", std::nullopt, {}});
  const auto v = contract::Verdict::from_diagnostics(ds);
  ASSERT_EQ(v.errors.size(), 50u);
  EXPECT_EQ(v.errors[49].path, "/e49");
  EXPECT_EQ(v.errors[0].hint, "compare with the section schema returned by contract");
  ASSERT_EQ(v.warnings.size(), 50u);
  EXPECT_EQ(v.warnings[0].path, "/late");
  EXPECT_EQ(vintrel_core::json::to_compact(contract::ViewError{"/p", "m", "h", ""}.to_json()),
            R"({"path":"/p","message":"m","hint":"h"})");
}

TEST(Contract, MissingRecommended) {
  auto sections_of = [](const std::vector<contract::MissingSection>& ms) {
    std::vector<std::string> out;
    for (const auto& m : ms) out.push_back(m.section);
    return out;
  };
  const Value view = parse_json(R"({
    "criteria":[{"id":"c1","status":"unknown"},{"id":"c2","status":"unknown"},{"id":"c3","status":"unknown"},
                {"id":"c4","status":"unmet"}],
    "changes":[{"id":"ch1","verdict":"risk","behaviors":["b3"]}],
    "behaviors":[{"id":"b1","verdict":"breaks"},{"id":"b2","verdict":"breaks","inside":["b9"]},{"id":"b3","verdict":"risk"}],
    "notes":[{"status":"rejected","behaviors":["b1"]},{"status":"proposed","behaviors":["b9"]}]})");
  auto ms = contract::missing_recommended(view, {});
  EXPECT_EQ(sections_of(ms), (std::vector<std::string>{"notes", "brief", "changes", "criteria", "domains"}));
  // A rejected note answers nothing; b2 holds a noted behavior; b3 was named by the unanswered change.
  EXPECT_EQ(ms[0].why,
            "no note tells b1 (breaks), ch1 (risk): write one per problem, linked by behaviors or at, or correct the verdict; "
            "no note tells the unmet criteria c4: write one, linked by a shared behavior or figure.criterion, or correct "
            "the status");
  EXPECT_EQ(ms[3].why.rfind("3 criteria still have status unknown", 0), 0u);

  const Value quiet = parse_json(R"({"entityDiffs":[{"domain":"data","prov":{"k":"ai"}}]})");
  EXPECT_EQ(sections_of(contract::missing_recommended(quiet, {"brief", "changes"})), std::vector<std::string>{"notes"});
  EXPECT_TRUE(contract::missing_recommended(quiet, {"brief", "changes", "notes"}).empty());

  // What it finds rests on the members it names alone: a view cut down to them gives the same.
  for (const Value* whole : {&view, &quiet}) {
    Value cut = Value::object();
    for (const auto& name : contract::recommended_members())
      if (whole->contains(name)) cut[name] = (*whole)[name];
    for (const std::vector<std::string>& written : {std::vector<std::string>{}, std::vector<std::string>{"brief"}}) {
      const auto a = contract::missing_recommended(*whole, written);
      const auto b = contract::missing_recommended(cut, written);
      ASSERT_EQ(a.size(), b.size()) << vintrel_core::json::to_compact(*whole);
      for (std::size_t i = 0; i < a.size(); ++i) EXPECT_EQ(a[i], b[i]) << a[i].section << ": " << a[i].why;
    }
  }
}

TEST(Contract, ViewValidatorChecksASectionByItsDryRunMerge) {
  const Value view = parse_json(vintrel_test::read_file(std::string(VINTREL_SOURCE_DIR) +
                                                         "/view/tests/fixtures/validate/minimal_view.json"));
  const contract::ViewValidator validator;
  EXPECT_TRUE(validator.validate_view(view, std::nullopt).errors.empty());
  const auto bad = validator.validate_section("notes", parse_json(R"([{"id":"R-1","severity":"huge"}])"), view, std::nullopt);
  EXPECT_FALSE(bad.errors.empty());
  const auto good = validator.validate_section(
      "notes", parse_json(R"([{"id":"R-1","severity":"low","claim":"c","status":"proposed","prov":{"k":"ai","by":"a"}}])"),
      view, std::nullopt);
  EXPECT_TRUE(good.errors.empty()) << (good.errors.empty() ? "" : good.errors[0].path + " " + good.errors[0].message);
}

TEST(SecretPaths, RepositoryReadsRefuseUnsafePaths) {
  struct Case {
    const char* path;
    bool ok;
  } cases[] = {{"src/a.py", true}, {"/etc/passwd", false}, {"a/../../x", false}, {"..", false},
               {"a\nb", true},     {"tab\there\x01", true}, {".env", false},  {"a..b/c", true}};
  for (const auto& c : cases) EXPECT_EQ(vintrel_agent::runview::readable_path(c.path), c.ok) << c.path;
}

}  // namespace
