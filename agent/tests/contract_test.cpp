// The view contract: answers, section schemas, the guide excerpt, the verdict; and the secret
// path rule the repository reads go through.
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <map>
#include <regex>
#include <set>

#include "agent/contract.hpp"
#include "agent/runview.hpp"
#include "view/rules.hpp"
#include "view/schema.hpp"
#include "view/section.hpp"
#include "core/tests/support/json_values.hpp"
#include "core/tests/support/temp_repo.hpp"

namespace {

namespace contract = vintrel_agent::contract;
using vintrel_core::json::Value;
using vintrel_test::parse_json;

// Holds three accounts of the view format against each other: the JSON schema, the built-in guide
// and the C++ sources of the checks. The guide is searched as text by exact headings, table rows
// and sentences, so its layout counts as much as its words. emitted_rules() and
// emitted_severities() scan the sources under VINTREL_SOURCE_DIR with regular expressions, and the
// tests compare what they find with the guide and with hint_for(). Other tests cover the contract
// answers, the verdict, the missing sections, the validation of one section and the paths that may
// be read.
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
  // A read-only section such as `run` still gets its schema, with writable false. annotationOnly
  // is checked by its presence: a section agents write in full does not have the member at all.
  for (const auto& c : cases) {
    auto a = contract::contract_answer(std::string(c.name));
    ASSERT_TRUE(a) << c.name;
    EXPECT_EQ(a.value()["writable"], c.writable) << c.name;
    EXPECT_EQ(a.value().contains("annotationOnly"), c.annotation_only) << c.name;
    EXPECT_EQ(a.value()["schema"]["title"], std::string("vintrel-view/1 section `") + c.name + "`");
  }
  // Section names are matched with their case. The error lists 28 names, which are the 3
  // annotated, 7 read-only and 18 agent sections counted in the test of the whole answer.
  auto bad = contract::contract_answer(std::string("Notes"));
  ASSERT_FALSE(bad);
  EXPECT_EQ(
      bad.error().message(),
      "unknown section `Notes`; sections: $schema, format, run, title, nature, brief, criteria, changes, subjects, "
      "files, evidence, executions, behaviors, axes, traces, screens, graphs, entityDiffs, matrices, metrics, "
      "blindSpots, views, annotations, notes, threads, domains, doors, boxes");
}

TEST(Contract, SectionSchemaCarriesTheDefinitionsItNeeds) {
  auto title = contract::section_schema("title");
  ASSERT_TRUE(title);
  auto notes = contract::section_schema("notes");
  ASSERT_TRUE(notes);
  // The section's schema is handed out on its own, so the definitions it refers to have to travel
  // with it.
  ASSERT_TRUE(notes->contains("$defs"));
  // Followed transitively, each once, sorted by name.
  std::vector<std::string> names;
  for (auto it = (*notes)["$defs"].begin(); it != (*notes)["$defs"].end(); ++it) names.push_back(it.key());
  EXPECT_TRUE(std::is_sorted(names.begin(), names.end()));
  EXPECT_NE(std::find(names.begin(), names.end(), "note"), names.end());
  EXPECT_NE(std::find(names.begin(), names.end(), "prov"), names.end());
  // A name the schema does not know gives no value, rather than an empty schema.
  EXPECT_FALSE(contract::section_schema("extra"));
}

TEST(Contract, GuideExcerptKeepsParagraphsAndTableRows) {
  // The table is kept row by row, so `boxes` and the header are dropped. `doors[]` and
  // `doors.label` count as naming the section, because the name follows an opening backtick. The
  // last sentence has the word without one and is left out.
  const std::string guide =
      "# T\n\nNothing here.\n\n| section | who |\n|---|---|\n| `doors` | both |\n| `boxes` | agents |\n\n"
      "Use `doors[]` of the map.\n\nAnd `doors.label` too.\n\nNot doors alone.";
  EXPECT_EQ(contract::guide_excerpt(guide, "doors"),
            "| `doors` | both |\n\nUse `doors[]` of the map.\n\nAnd `doors.label` too.");
  // The text is 8 + 13000 = 13008 bytes long. The first 12000 are kept, and the closing mark gives
  // the full size, not the number of bytes cut.
  const std::string big = "`notes` " + std::string(13000, 'a');
  const std::string cut = contract::guide_excerpt(big, "notes");
  EXPECT_EQ(cut, big.substr(0, 12000) + "\n… [truncated, " + std::to_string(big.size()) + " bytes total]");
}

// Checks the guide that is really served, so an edit of its Markdown can fail here with no code
// changed.
TEST(Contract, BuiltInGuideServesEverySectionAnExcerpt) {
  const std::string_view guide = contract::view_format_guide();
  EXPECT_EQ(guide.rfind("# The view format: `vintrel-view/1`", 0), 0u);
  // Eleven numbered sections, in order.
  std::size_t at = 0;
  // Each search starts after the heading found before, so a section out of order counts as
  // missing. The leading newline ties the match to the start of a line.
  for (int n = 1; n <= 11; ++n) {
    const std::string heading = "\n## " + std::to_string(n) + ". ";
    const std::size_t found = guide.find(heading, at);
    ASSERT_NE(found, std::string_view::npos) << heading;
    at = found + heading.size();
  }
  // Every section of the schema has its row of the section table in its excerpt.
  for (const auto& [name, schema] : contract::view_schema()["properties"].items()) {
    // The names come from the schema, so a section added there needs its table row and its own
    // heading in the guide at once.
    const std::string excerpt = contract::guide_excerpt(guide, name);
    EXPECT_NE(excerpt.find("| `" + name + "` |"), std::string::npos) << name;
    // The excerpt opens with what the section is and who writes it, then its own heading and
    // shape, and is served whole.
    EXPECT_EQ(excerpt.rfind("| `" + name + "` | ", 0), 0u) << name << " excerpt opens with:\n"
                                                           << excerpt.substr(0, 200);
    // The name goes into a pattern, where the `$` of `$schema` would mean the end of the input.
    // The replacement puts a backslash before it: in `\$&` the `$&` stands for the matched text.
    const std::regex heading("(^|\n)### [^\n]*`" + std::regex_replace(name, std::regex(R"([$])"), R"(\$&)") + "`");
    std::smatch own;
    ASSERT_TRUE(std::regex_search(excerpt, own, heading)) << name << " has no heading of its own in its excerpt";
    // Every paragraph under that heading reaches the excerpt: each names the section.
    const std::size_t from = guide.find(own.str(0).substr(own.str(0).find("### ")));
    ASSERT_NE(from, std::string_view::npos) << name;
    // The part ends at the next heading of either level. npos is the largest size_t, so std::min
    // picks the heading that exists, and with neither of them substr runs to the end of the guide.
    const std::size_t next = std::min(guide.find("\n### ", from + 1), guide.find("\n## ", from + 1));
    const std::string sub(guide.substr(from, next - from));
    // Walks the paragraphs, which are parted by blank lines. For the last one end is the size of
    // the text, and end + 2 then ends the loop. This `at` hides the one that followed the numbered
    // headings.
    for (std::size_t at = 0; at < sub.size();) {
      const std::size_t end = std::min(sub.find("\n\n", at), sub.size());
      std::string paragraph = sub.substr(at, end - at);
      while (!paragraph.empty() && paragraph.back() == '\n') paragraph.pop_back();
      // An empty string is found in any text, so checking one would prove nothing.
      if (!paragraph.empty()) {
        EXPECT_NE(excerpt.find(paragraph), std::string::npos) << name << " excerpt lacks:\n" << paragraph;
      }
      at = end + 2;
    }
    // The excerpt has a limit of 12000 bytes. A section whose paragraphs grow past it fails here
    // instead of reaching agents cut short.
    EXPECT_EQ(excerpt.find("[truncated, "), std::string::npos) << name << " excerpt is cut at " << excerpt.size();
  }
  // Table rows come without their header; rules that name a section's items come along.
  const std::string doors = contract::guide_excerpt(guide, "doors");
  EXPECT_EQ(doors.find("| section |"), std::string::npos);
  EXPECT_EQ(doors.rfind("| `doors` | vintrel and agents |", 0), 0u) << doors;
  EXPECT_NE(contract::guide_excerpt(guide, "behaviors").find("| R10 | error |"), std::string::npos);
  // Every rule code the validator gives a hint for has a row in the rules table.
  int rows = 0;
  // Compares both ways: a hint without a row fails, and so does a row without a hint, while a
  // number with neither is allowed. Numbers below 10 take a zero, so 7 is R07, 12 is R12 and 158
  // is R158. Codes above 177 are not looked at in this loop, so the bound has to rise with them.
  for (int n = 1; n <= 177; ++n) {
    const std::string code = (n < 10 ? "R0" : "R") + std::to_string(n);
    const bool row = guide.find("\n| " + code + " | ") != std::string_view::npos;
    EXPECT_EQ(row, vintrel_view::rules::hint_for(code).has_value()) << code;
    rows += row;
  }
  // If rows and hints were both missing altogether, the comparisons above would agree on every
  // code; this count makes that a failure.
  EXPECT_GT(rows, 0);
}

// Every rule code that a check of the view emits, read from the checks' sources: the guide must
// name each one, whoever adds a rule.
std::set<std::string> emitted_rules() {
  std::set<std::string> out;
  const std::filesystem::path root = std::filesystem::path(VINTREL_SOURCE_DIR) / "view";
  // Finds a code written as a literal first argument of one of these functions, as in
  // `error("R12"`. A code passed through a variable is not seen, and a new reporting function has
  // to be added to the list. `\b` stops a match at the tail of a longer name such as `my_error`.
  const std::regex code(R"re(\b(?:error|warn|push|ref_check|make)\("(R[0-9]+)")re");
  // directory_iterator does not go into subfolders, which is why both folders are named. Sources
  // placed in another folder would have to be added here and in emitted_severities().
  for (const auto& dir : {root, root / "rules"})
    for (const auto& e : std::filesystem::directory_iterator(dir)) {
      if (e.path().extension() != ".cpp") continue;
      const std::string text = vintrel_test::read_file(e.path());
      // The iterator keeps references to the text and the pattern, so both must be named objects
      // that outlive the loop.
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
  // The end of section 6. The search for block rows is confined to it, so that a row starting with
  // the same word in another table does not count.
  const auto after = guide.find("\n## 7. ");
  ASSERT_NE(blocks, std::string::npos);
  const std::string table = guide.substr(blocks, after - blocks);
  const Value& kinds = schema["$defs"]["block"]["properties"]["kind"]["enum"];
  // A fixed count, so a block kind added to the schema has to be acknowledged here as well as in
  // the guide.
  EXPECT_EQ(kinds.size(), 14u);
  for (const auto& k : kinds)
    EXPECT_NE(table.find("\n| `" + k.get<std::string>() + "` |"), std::string::npos)
        << "block " << k << " is not in section 6";
  const auto rules = emitted_rules();
  // If the pattern stopped matching the way the checks report, the set would be small or empty and
  // the loop below would pass without testing much.
  EXPECT_GT(rules.size(), 90u) << "the checks' sources were not read";
  for (const auto& r : rules) {
    // The lookup uses the code between `| ` and ` |`, so R1 could not be satisfied by the row of
    // R10.
    EXPECT_NE(guide.find("\n| " + r + " | "), std::string::npos) << r << " is emitted but has no row in section 9";
    EXPECT_TRUE(vintrel_view::rules::hint_for(r)) << r << " is emitted without a fix hint";
  }
  // The guide says what the checks do with an agent's blocking note.
  EXPECT_NE(guide.find("agent notes never block: blocking must be false"), std::string::npos);
}

// The severities each rule code is emitted with, read from the checks' sources: "error",
// "warning", "strict".
std::map<std::string, std::set<std::string>> emitted_severities() {
  std::map<std::string, std::set<std::string>> out;
  const std::filesystem::path root = std::filesystem::path(VINTREL_SOURCE_DIR) / "view";
  // Same calls as in emitted_rules(), but the function's name is captured too, since it can decide
  // the severity.
  const std::regex call(R"re(\b(error|warn|push|ref_check|make)\("(R[0-9]+)")re");
  const std::regex severity(R"(Severity::(Error|Warning|Strict))");
  for (const auto& dir : {root, root / "rules"})
    for (const auto& e : std::filesystem::directory_iterator(dir)) {
      if (e.path().extension() != ".cpp") continue;
      const std::string text = vintrel_test::read_file(e.path());
      for (std::sregex_iterator it(text.begin(), text.end(), call), end; it != end; ++it) {
        const std::string how = (*it)[1], code = (*it)[2];
        const auto from = static_cast<std::size_t>(it->position(0));
        // The statement runs from the function's name to the next semicolon, so a severity given
        // on a later line of the call is still seen. It has to stand before the first semicolon,
        // even one inside a string.
        const std::string statement = text.substr(from, text.find(';', from) - from);
        std::set<std::string> found;
        // Collects several severities from one statement: a call that chooses between
        // Severity::Error and Severity::Strict by a condition yields both.
        for (std::sregex_iterator s(statement.begin(), statement.end(), severity); s != std::sregex_iterator(); ++s) {
          const std::string w = (*s)[1];
          found.insert(w == "Error" ? "error" : w == "Warning" ? "warning" : "strict");
        }
        // error() and warn() settle the severity by their name, whatever else the statement
        // mentions. ref_check() counts as an error when it names none. push() and make() have no
        // such fallback: without a Severity in the statement they add nothing to the set.
        if (how == "error") found = {"error"};
        else if (how == "warn") found = {"warning"};
        else if (how == "ref_check" && found.empty()) found = {"error"};
        // Adds to what earlier calls gave, so a code reported as an error in one place and a
        // warning in another ends up with both.
        out[code].insert(found.begin(), found.end());
      }
    }
  return out;
}

// The cells of the row of `code` in the rules table, or nothing.
std::optional<std::vector<std::string>> rule_row(const std::string& guide, const std::string& code) {
  // For `| R10 | error | a | b |` the match starts at the newline before the row. Skipping 3
  // characters (newline, bar, space) makes the line start at `R10`, and searching for its end from
  // at + 1 avoids finding that same newline again.
  const std::size_t at = guide.find("\n| " + code + " | ");
  if (at == std::string::npos) return std::nullopt;
  std::string line = guide.substr(at + 3, guide.find('\n', at + 1) - at - 3);
  // A row that does not close with ` |` is treated as no row. Once the closing bar is removed, ` |
  // ` occurs just between cells, so the example gives `R10`, `error`, `a` and `b`.
  if (line.size() < 2 || line.substr(line.size() - 2) != " |") return std::nullopt;
  line.resize(line.size() - 2);
  std::vector<std::string> cells;
  // The cell is added before the test for the end, because the last one has no bar after it. There
  // bar is npos and substr takes the rest of the line.
  for (std::size_t from = 0;;) {
    const std::size_t bar = line.find(" | ", from);
    cells.push_back(line.substr(from, bar - from));
    if (bar == std::string::npos) break;
    from = bar + 3;
  }
  return cells;
}

// Takes the sources of the checks as the reference: a changed severity or hint has to be carried
// over to the table in section 9 of the guide.
TEST(Contract, TheRulesTableGivesEachRuleTheValidatorsSeverityAndHint) {
  const std::string guide(contract::view_format_guide());
  const auto emitted = emitted_severities();
  // These two codes are read with at() at the end of the test, which throws when a key is missing.
  // Their presence also shows that the scan found something.
  ASSERT_TRUE(emitted.count("R33") && emitted.count("R43")) << "the checks' sources were not read";
  for (const auto& [code, severities] : emitted) {
    const auto row = rule_row(guide, code);
    ASSERT_TRUE(row) << code << " has no row in section 9";
    // The cells are used by index below, severity at 1 and hint at 3, so the number must be right
    // before going on.
    ASSERT_EQ(row->size(), 4u) << code << ": rule, severity, what it checks, what to do";
    // The severity column names exactly the severities the check gives.
    std::set<std::string> named;
    // Looks for whole words, so the column may be phrased freely as long as it names the right
    // severities and no other of the three.
    for (const char* word : {"error", "warning", "strict"})
      if (std::regex_search((*row)[1], std::regex(std::string("\\b") + word + "\\b"))) named.insert(word);
    // Equality of sets: a severity that the table names and no check gives fails just like one
    // that is left out.
    EXPECT_EQ(named, severities) << code << " is given as \"" << (*row)[1] << "\"";
    // The hint column is the hint the agent gets with the finding (backticks aside).
    std::string hint = (*row)[3];
    // The table sets code words in backticks, which the hint itself does not have.
    std::erase(hint, '`');
    EXPECT_EQ(hint, std::string(vintrel_view::rules::hint_for(code).value_or("(none)"))) << code;
  }
  // The rule the review tools never count is said to be counted only in strict mode.
  EXPECT_EQ(emitted.at("R43"), (std::set<std::string>{"error", "strict"}));
  EXPECT_EQ(emitted.at("R33"), (std::set<std::string>{"error", "warning"}));
}

TEST(Contract, TheVocabulariesOfTheGuideAreTheSchemas) {
  const std::string guide(contract::view_format_guide());
  const std::size_t from = guide.find("\n## 8. "), to = guide.find("\n## 9. ");
  ASSERT_NE(from, std::string::npos);
  // Searches are confined to section 8, since labels like these may start rows in other tables.
  const std::string table = guide.substr(from, to - from);
  const Value& schema = contract::view_schema();
  // On the left the first cell of the row exactly as the guide writes it, on the right the JSON
  // pointer of the enum it must repeat. A pointer that no longer leads anywhere makes at() throw,
  // so moving a member in the schema means updating its row. A vocabulary not listed here is not
  // compared.
  const std::pair<const char*, const char*> rows[] = {
      {"`verdict`", "/$defs/verdict/enum"},
      {"`change`", "/$defs/change/enum"},
      {"`prov.k`", "/$defs/prov/properties/k/enum"},
      {"`side` of a place", "/$defs/loc/properties/side/enum"},
      {"`status` of `files`", "/$defs/file/properties/status/enum"},
      {"`cov` of a diff line", "/$defs/file/properties/hunks/items/properties/lines/items/properties/cov/enum"},
      {"`status` of `criteria`", "/$defs/criterion/properties/status/enum"},
      {"`kind` of `subjects`", "/$defs/subject/properties/kind/enum"},
      {"`kind` of `evidence`", "/$defs/evidence/properties/kind/enum"},
      {"`status` of `evidence`", "/$defs/evidence/properties/status/enum"},
      {"`severity` of an evidence item", "/$defs/evidence/properties/items/items/properties/severity/enum"},
      {"`side` of `executions`", "/$defs/execution/properties/side/enum"},
      {"`tone` of a band of `axes`", "/$defs/segment/properties/tone/enum"},
      {"`role` of a sketch element of `screens`", "/$defs/sketchEl/properties/role/enum"},
      {"`tone` of a region of `screens`", "/$defs/screen/properties/regions/items/properties/tone/enum"},
      {"`origin` of `screens`", "/$defs/screen/properties/origin/enum"},
      {"`domain` of `entityDiffs`", "/$defs/entityDiff/properties/domain/enum"},
      {"`family` of a group of `entityDiffs`", "/$defs/entityDiff/properties/groups/items/properties/family/enum"},
      {"`role` of a group of `entityDiffs`", "/$defs/entityDiff/properties/groups/items/properties/role/enum"},
      {"`key` of an item of `entityDiffs`",
       "/$defs/entityDiff/properties/groups/items/properties/items/items/properties/key/enum"},
      {"`better` of `metrics`", "/$defs/metric/properties/better/enum"},
      {"`thresholdKind` of `metrics`", "/$defs/metric/properties/thresholdKind/enum"},
      {"`status` of `blindSpots`", "/$defs/blindSpot/properties/status/enum"},
      {"`slot` of `views`", "/$defs/view/properties/slot/enum"},
      {"`kind` of a block", "/$defs/block/properties/kind/enum"},
      {"`layout` of a block", "/$defs/block/properties/layout/enum"},
      {"`severity` of `notes`", "/$defs/note/properties/severity/enum"},
      {"`status` of `notes`", "/$defs/note/properties/status/enum"},
      {"`kind` of `notes`", "/$defs/noteKind/enum"},
      {"`tone` of a flow step", "/$defs/figureFlow/properties/steps/items/properties/tone/enum"},
      {"`status` of `threads`", "/$defs/qa/properties/status/enum"},
      {"`status` of `domains`", "/$defs/domainStatus/properties/status/enum"},
      {"`side` of `doors`", "/$defs/door/properties/side/enum"},
  };
  for (const auto& [label, pointer] : rows) {
    const std::string head = std::string("\n| ") + label + " | ";
    const std::size_t at = table.find(head);
    ASSERT_NE(at, std::string::npos) << label << " has no row in section 8";
    // The rest of the line after the first cell. Each word in backticks found there is taken as a
    // value, so such a row cannot put another term in backticks.
    const std::string words = table.substr(at + head.size(), table.find('\n', at + 1) - at - head.size());
    std::set<std::string> listed;
    const std::regex word("`([^`]+)`");
    for (std::sregex_iterator it(words.begin(), words.end(), word), end; it != end; ++it) listed.insert((*it)[1]);
    std::set<std::string> allowed;
    for (const auto& w : schema.at(Value::json_pointer(pointer))) allowed.insert(w.get<std::string>());
    // As sets, the order of the values is free, but a value present on one side alone fails.
    EXPECT_EQ(listed, allowed) << label;
  }
}

// Whether `item` only names an existing item by its key and sets what agents may set on it.
void expect_annotation(const Value& item, const vintrel_view::section::ItemPolicy& policy, const std::string& where) {
  // ASSERT_* returns from the current call and no further: when a nested item fails, the calls
  // above it go on with their remaining members.
  ASSERT_TRUE(item.is_object()) << where;
  // Without its keys an annotation could not be matched to the item it is about.
  for (const auto& k : policy.match) EXPECT_TRUE(item.contains(k)) << where << " lacks its key " << k;
  for (auto it = item.begin(); it != item.end(); ++it) {
    const std::string& name = it.key();
    const Value& member = it.value();
    const auto& m = policy.match;
    const auto& s = policy.settable;
    // Keys and settable members are accepted here whatever they hold; their values are left to the
    // schema check in the calling test.
    if (std::find(m.begin(), m.end(), name) != m.end() || std::find(s.begin(), s.end(), name) != s.end()) continue;
    const auto nested =
        std::find_if(policy.nested.begin(), policy.nested.end(), [&](const auto& n) { return n.name == name; });
    // What is neither a key nor settable must be a nested list with a policy of its own, whose
    // items follow the same rule one level down. The recursion adds the member's name and the
    // index to where, ending in `/0` for the first item.
    ASSERT_NE(nested, policy.nested.end()) << where << " sets " << name << ", which agents may not set";
    for (std::size_t i = 0; i < member.size(); ++i)
      expect_annotation(member[i], nested->items, where + "/" + name + "/" + std::to_string(i));
  }
}

TEST(Contract, TheGuidesExamplesAreWhatTheChecksAccept) {
  namespace section = vintrel_view::section;
  const std::string guide(contract::view_format_guide());
  // Turns findings into text, one `path: message` per line. Comparing text rather than a count
  // makes a failed test print the findings themselves.
  auto errors = [](const std::vector<vintrel_view::diagnostics::Diagnostic>& ds) {
    std::string out;
    for (const auto& d : ds) out += "\n  " + d.path + ": " + d.message;
    return out;
  };
  // These sentences are an agreement with the guide: the line just above an example tells how it
  // is checked. Rewording that line in the guide sends its example to the failing branch at the
  // end.
  const std::regex item_of("^An item of `(\\w+)`:$"), annotation_of("^An annotation of `(\\w+)`:$");
  std::set<std::string> items, annotations;
  // Visits each fenced JSON example in turn. `at` is the newline before the fence, so the line
  // that ends there is the introduction; a blank line between the two would leave it empty.
  for (std::size_t at = guide.find("\n```json\n"); at != std::string::npos; at = guide.find("\n```json\n", at + 1)) {
    const std::size_t line = guide.rfind('\n', at - 1) + 1;
    const std::string intro = guide.substr(line, at - line);
    // Skips the 9 characters of the opening: a newline, three backticks, `json` and another
    // newline.
    const std::size_t body = at + 9;
    const std::string text = guide.substr(body, guide.find("\n```\n", body) - body);
    const Value example = parse_json(text);
    std::smatch m;
    if (std::regex_match(intro, m, item_of)) {
      const std::string name = m[1];
      // item_def gives the name of the definition behind a section's items, so one item can be
      // checked without the array around it.
      const auto def = vintrel_view::schema::item_def(name);
      ASSERT_TRUE(def) << intro;
      EXPECT_EQ(errors(vintrel_view::schema::check_part("/$defs/" + std::string(*def), example, "")), "") << intro;
      EXPECT_FALSE(example.contains("computed")) << intro << " an agent's item never carries computed";
      items.insert(name);
    } else if (std::regex_match(intro, m, annotation_of)) {
      const std::string name = m[1];
      const auto policy = section::policy_of(name);
      // A section introduced as annotated must have a policy for its items, which the next call
      // dereferences.
      ASSERT_TRUE(policy.items) << intro;
      expect_annotation(example, *policy.items, intro);
      // Against an item it matches, only what it sets is checked, as put_section does.
      const Value current = Value::array({example});
      const auto found = section::schema_errors(name, Value::array({example}), &current);
      ASSERT_TRUE(found) << intro;
      EXPECT_EQ(errors(*found), "") << intro;
      annotations.insert(name);
    } else if (intro == "An agent's `brief`:" || intro == "The `domains` section of an agent:") {
      const std::string name = intro == "An agent's `brief`:" ? "brief" : "domains";
      // These sections are passed whole and with no current value to compare with, unlike the
      // annotations above.
      const auto found = section::schema_errors(name, example, nullptr);
      ASSERT_TRUE(found) << intro;
      EXPECT_EQ(errors(*found), "") << intro;
    } else if (intro == "A note's figure:" || intro == "A block:") {
      const std::string def = intro == "A block:" ? "block" : "figure";
      EXPECT_EQ(errors(vintrel_view::schema::check_part("/$defs/" + def, example, "")), "") << intro;
    } else {
      // An example with any other introduction fails instead of going unchecked, so a new sort of
      // example needs its own branch.
      ADD_FAILURE() << "an example the test does not know how to check, after: " << intro;
    }
  }
  // Each section agents write items into has an example of an item, each annotated one an
  // example of an annotation.
  for (const auto& name : section::writable_sections()) {
    // Kind 1 is treated as the policy of sections that agents annotate. For the others an example
    // is asked for when their items have a definition; a section without one is passed over.
    const auto policy = section::policy_of(name);
    if (policy.kind != 1 && vintrel_view::schema::item_def(name)) {
      EXPECT_TRUE(items.count(name)) << "no example of an item of " << name;
    }
    if (policy.kind == 1) {
      EXPECT_TRUE(annotations.count(name)) << "no example of an annotation of " << name;
    }
  }
}

TEST(Contract, VerdictFromDiagnostics) {
  using vintrel_view::diagnostics::Diagnostic;
  using vintrel_view::diagnostics::Severity;
  std::vector<Diagnostic> ds;
  // 60 errors meet a limit of 50 and the first ones are kept in order, so the last to remain is
  // /e49.
  for (int i = 0; i < 60; ++i) ds.push_back({"R01", Severity::Error, "/e" + std::to_string(i), "m", std::nullopt, {}});
  for (int i = 0; i < 59; ++i) ds.push_back({"R50", Severity::Warning, "/w", "m", std::string("h"), {}});
  // Comes as the 60th warning and is still expected first in the verdict. Without a reordering
  // before the cut at 50 it would be lost behind 59 repeats of R50.
  ds.push_back({"R158", Severity::Warning, "/late", "m", std::nullopt, {}});
  ds.push_back({"R43", Severity::Strict, "/s", "m", std::nullopt, {}});
  const auto v = contract::Verdict::from_diagnostics(ds);
  ASSERT_EQ(v.errors.size(), 50u);
  EXPECT_EQ(v.errors[49].path, "/e49");
  // The diagnostic carried no hint, so the verdict must have supplied this one from the rule.
  EXPECT_EQ(v.errors[0].hint, "compare with the section schema returned by contract");
  ASSERT_EQ(v.warnings.size(), 50u);
  EXPECT_EQ(v.warnings[0].path, "/late");
  EXPECT_EQ(vintrel_core::json::to_compact(contract::ViewError{"/p", "m", "h", ""}.to_json()),
            R"({"path":"/p","message":"m","hint":"h"})");
}

// The second argument of missing_recommended lists the sections already written. That list, not
// the content of the view, settles whether `changes` is asked for: the first view holds a change
// and still gets it.
TEST(Contract, MissingRecommended) {
  auto sections_of = [](const std::vector<contract::MissingSection>& ms) {
    std::vector<std::string> out;
    for (const auto& m : ms) out.push_back(m.section);
    return out;
  };
  // c1 to c3 have no status yet and are counted under criteria, while c4 is unmet and calls for a
  // note. Of the behaviors, b1 has a rejected note, b2 contains b9, which has a proposed one, and
  // b3 belongs to ch1.
  const Value view = parse_json(R"({
    "criteria":[{"id":"c1","status":"unknown"},{"id":"c2","status":"unknown"},{"id":"c3","status":"unknown"},
                {"id":"c4","status":"unmet"}],
    "changes":[{"id":"ch1","verdict":"risk","behaviors":["b3"]}],
    "behaviors":[{"id":"b1","verdict":"breaks"},{"id":"b2","verdict":"breaks","inside":["b9"]},{"id":"b3","verdict":"risk"}],
    "notes":[{"status":"rejected","behaviors":["b1"]},{"status":"proposed","behaviors":["b9"]}]})");
  auto ms = contract::missing_recommended(view, {});
  // The order is compared as well, with notes first. ms[0] and ms[3] below rely on it.
  EXPECT_EQ(sections_of(ms), (std::vector<std::string>{"notes", "brief", "changes", "criteria", "domains"}));
  // A rejected note answers nothing; b2 holds a noted behavior; b3 was named by the unanswered change.
  EXPECT_EQ(
      ms[0].why,
      "no note tells b1 (breaks), ch1 (risk): write one per problem, linked by behaviors or at, or correct the "
      "verdict; "
      "no note tells the unmet criteria c4: write one, linked by a shared behavior or figure.criterion, or correct "
      "the status");
  EXPECT_EQ(ms[3].why.rfind("3 criteria still have status unknown", 0), 0u);

  // Nothing here has a verdict that needs explaining, yet notes is still asked for until it is
  // among the sections written.
  const Value quiet = parse_json(R"({"entityDiffs":[{"domain":"data","prov":{"k":"ai"}}]})");
  EXPECT_EQ(sections_of(contract::missing_recommended(quiet, {"brief", "changes"})), std::vector<std::string>{"notes"});
  EXPECT_TRUE(contract::missing_recommended(quiet, {"brief", "changes", "notes"}).empty());

  // What it finds rests on the members it names alone: a view cut down to them gives the same.
  for (const Value* whole : {&view, &quiet}) {
    // Holds just the members that recommended_members() names. If missing_recommended starts to
    // read another one without its being added there, the two answers part and the test fails.
    Value cut = Value::object();
    for (const auto& name : contract::recommended_members())
      if (whole->contains(name)) cut[name] = (*whole)[name];
    for (const std::vector<std::string>& written : {std::vector<std::string>{}, std::vector<std::string>{"brief"}}) {
      const auto a = contract::missing_recommended(*whole, written);
      const auto b = contract::missing_recommended(cut, written);
      // The loop indexes both lists by the size of the first, so they must be equally long.
      ASSERT_EQ(a.size(), b.size()) << vintrel_core::json::to_compact(*whole);
      for (std::size_t i = 0; i < a.size(); ++i) EXPECT_EQ(a[i], b[i]) << a[i].section << ": " << a[i].why;
    }
  }
}

TEST(Contract, ViewValidatorChecksASectionByItsDryRunMerge) {
  // Read from the source tree, so the test needs VINTREL_SOURCE_DIR to point at it when it runs.
  const Value view = parse_json(
      vintrel_test::read_file(std::string(VINTREL_SOURCE_DIR) + "/view/tests/fixtures/validate/minimal_view.json"));
  const contract::ViewValidator validator;
  // Establishes that the view has no errors by itself, so those found next come from the section
  // put into it.
  EXPECT_TRUE(validator.validate_view(view, std::nullopt).errors.empty());
  // The section and the view are passed apart, and the view is const: validating a section does
  // not change it, and the second call starts from the same state.
  const auto bad =
      validator.validate_section("notes", parse_json(R"([{"id":"R-1","severity":"huge"}])"), view, std::nullopt);
  EXPECT_FALSE(bad.errors.empty());
  // Unlike the refused note, this one has a known severity and gives its claim, status and origin.
  const auto good = validator.validate_section(
      "notes",
      parse_json(R"([{"id":"R-1","severity":"low","claim":"c","status":"proposed","prov":{"k":"ai","by":"a"}}])"), view,
      std::nullopt);
  EXPECT_TRUE(good.errors.empty()) << (good.errors.empty() ? "" : good.errors[0].path + " " + good.errors[0].message);
}

TEST(SecretPaths, RepositoryReadsRefuseUnsafePaths) {
  // `..` is refused as a whole component, so `a..b/c` passes and `a/../../x` does not. An absolute
  // path is refused too. `.env` is refused by its name, also after a backslash, as in `a\.env`. A
  // newline, a tab and \x01 do not make a path unreadable.
  struct Case {
    const char* path;
    bool ok;
  } cases[] = {
      {"src/a.py", true},      {"/etc/passwd", false}, {"a/../../x", false}, {"..", false},   {"a\nb", true},
      {"tab\there\x01", true}, {".env", false},        {"a..b/c", true},     {"..\\x", true}, {"\\lead", true},
      {"a\\..", true},         {"./a", true},          {"a/", true},         {"", false},     {"\\.env", false},
      {"a\\.env", false}};
  for (const auto& c : cases) EXPECT_EQ(vintrel_agent::runview::readable_path(c.path), c.ok) << c.path;
  // The length is given because a string built from the pointer alone would stop at the NUL and
  // hold just `a`, an ordinary name.
  EXPECT_FALSE(vintrel_agent::runview::readable_path(std::string("a\0b", 3)));
}

}  // namespace
