// A check that keeps the findings of what did not change must give exactly the findings of a
// whole check: the same findings in the same order, after edits that reach other members through
// id references, locations and provenance.
#include <gtest/gtest.h>

#include <fstream>
#include <functional>
#include <random>
#include <sstream>

#include "core/json.hpp"
#include "view/rules.hpp"
#include "view/tests/rules_cases.hpp"

namespace vintrel_view::testing {
namespace {

namespace json = vintrel_core::json;
using json::Value;

// Compares two ways of checking an edited view: rules::check on the whole of it, and
// rules::recheck, which starts from the Kept record of the view before the edit. expect_same runs
// both, compares them as text and returns the Kept that the recheck filled, so a chain of edits
// can go on from it. Edits come from a fixed table or a seeded generator. A Kept has to be passed
// with the very document it was made from, so the two are always replaced together.
Value full_view() {
  std::ifstream in(std::string(VINTREL_SOURCE_DIR) + "/view/tests/fixtures/full_view.json", std::ios::binary);
  std::stringstream ss;
  ss << in.rdbuf();
  auto v = json::parse(ss.str());
  EXPECT_TRUE(v.ok()) << "full_view.json does not parse";
  return v.ok() ? *v : Value::object();
}

// Adds the hint and the collection to each line, so two findings that differ only there do not
// compare as equal.
std::vector<std::string> lines(const std::vector<diagnostics::Diagnostic>& ds) {
  std::vector<std::string> out;
  for (const auto& d : ds)
    out.push_back(line_of(d) + (d.hint ? " | " + *d.hint : "") +
                  (d.collection ? " in " + std::string(*d.collection) : ""));
  return out;
}

// Facts that are unset and facts that are given are separate cases. The emplace has to come first,
// since inserting through an empty optional is undefined.
ValidateOptions with_facts() {
  ValidateOptions o;
  o.facts.emplace();
  for (const char* f : {"F-metric-1", "F-diff-1"}) o.facts->insert(f);
  return o;
}

// Checks `after` both ways against the kept check of `before`; answers what the recheck keeps.
rules::Kept expect_same(const Value& before, const rules::Kept& kept, const Value& after, const ValidateOptions& opts,
                        const std::string& what) {
  rules::Kept next;
  const auto whole = lines(rules::check(after, opts));
  const auto again = lines(rules::recheck(after, before, kept, opts, &next));
  // A non-fatal check, because the ASSERT macros return without a value and cannot be used in a
  // function that returns Kept.
  EXPECT_EQ(again, whole) << what << ": the recheck's findings differ from a whole check's";
  return next;
}

Value* item(Value& doc, const char* member, const char* id) {
  for (auto& v : doc[member])
    if (v.is_object() && v.value("id", "") == id) return &v;
  ADD_FAILURE() << "no " << id << " in " << member;
  // Callers write through the returned pointer at once, so a failed lookup gives them a static
  // placeholder instead of null: the test fails with a message and does not crash.
  static Value none;
  return &none;
}

void erase_id(Value& doc, const char* member, const char* id) {
  auto& list = doc[member];
  for (auto it = list.begin(); it != list.end(); ++it)
    if (it->is_object() && it->value("id", "") == id) {
      // The erase invalidates the iterator the loop would advance, so the function leaves right
      // away. Only the first match is removed.
      list.erase(it);
      return;
    }
  ADD_FAILURE() << "no " << id << " to remove in " << member;
}

struct Edit {
  const char* name;
  std::function<void(Value&)> apply;
};

const std::vector<Edit>& edits() {
  // The order of the entries counts, because the sequence test applies each edit to the result of
  // those before it. Edits that look up an id or an index must come before edits that remove it:
  // AC1 is renumbered well before the criteria are removed whole.
  static const std::vector<Edit> table = {
      {"a note citing evidence, a criterion and a file the view lacks",
       [](Value& d) {
         d["notes"].push_back(json::parse(R"({"id":"R-9","source":"intent","severity":"low","kind":"spec","title":"t",
           "claim":"c","status":"open","blocking":false,"at":{"path":"src/none.ts","line":2},
           "prov":{"k":"exec","refs":["ev-unit","X-404"]},"relates":["AC2","nothing"]})")
                                  .value());
       }},
      {"the evidence notes and annotations cite is removed", [](Value& d) { erase_id(d, "evidence", "ev-unit"); }},
      {"a criterion is renumbered under its behaviors and blind spots",
       [](Value& d) { (*item(d, "criteria", "AC1"))["id"] = "AC9"; }},
      {"the behavior criteria, annotations and evidence name is removed",
       [](Value& d) { erase_id(d, "behaviors", "b-age-30"); }},
      {"a graph edge to a node that is gone",
       [](Value& d) {
         auto& g = d["graphs"][0];
         g["nodes"].erase(1);
         g["edges"].push_back(json::parse(R"({"from":"api","to":"nowhere","change":"added"})").value());
       }},
      {"an entity diff item cites a line of a file outside the view",
       [](Value& d) {
         d["entityDiffs"][0]["groups"][0]["items"][0]["at"] = json::parse(R"({"path":"db/none.sql","line":9})").value();
       }},
      {"a changed file the locations point into is removed", [](Value& d) { d["files"].erase(0); }},
      {"notes renumbered under the threads that name them", [](Value& d) { d["notes"][0]["id"] = "R-7"; }},
      {"a blind spot relates to an id of no collection",
       [](Value& d) { d["blindSpots"][0]["relates"].push_back("AC-none"); }},
      {"an id used in two collections", [](Value& d) { d["notes"][1]["id"] = "AC2"; }},
      {"the execution provenance refers to is removed", [](Value& d) { d["executions"] = Value::array(); }},
      {"the doors behaviors go through are removed", [](Value& d) { d.erase("doors"); }},
      {"the criteria are removed whole", [](Value& d) { d.erase("criteria"); }},
      {"a metric id renumbered under provenance that cites it", [](Value& d) { d["metrics"][0]["id"] = "m-other"; }},
      {"a member becomes a scalar", [](Value& d) { d["subjects"] = 3; }},
      {"an integer turns into a float", [](Value& d) { d["notes"][0]["at"]["line"] = 12.5; }},
      {"the first note, which the threads name, is removed", [](Value& d) { d["notes"].erase(0); }},
      {"a new member the walk goes over",
       [](Value& d) { d["extra"] = json::parse(R"({"at":{"path":"src/x.ts","line":1}})").value(); }},
      {"provenance on the document itself",
       [](Value& d) { d["prov"] = json::parse(R"({"k":"exec","ref":"X-77"})").value(); }},
  };
  return table;
}

TEST(RulesRecheck, EachEditGivesTheWholeCheckFindings) {
  const Value base = full_view();
  // Runs with facts unset and with facts given, since what provenance may cite depends on them.
  for (const auto& opts : {ValidateOptions{}, with_facts()}) {
    rules::Kept kept;
    const auto first = rules::check(base, opts, kept);
    EXPECT_EQ(lines(first), lines(rules::check(base, opts))) << "keeping changes the findings of a check";
    EXPECT_TRUE(kept.valid);
    EXPECT_EQ(lines(rules::recheck(base, base, kept, opts)), lines(first)) << "a recheck of the same document";
    for (const auto& e : edits()) {
      // A fresh copy for each edit, so that edits do not pile up and a failure points to one entry
      // of the table.
      Value after = base;
      e.apply(after);
      expect_same(base, kept, after, opts, e.name);
      // And back: the kept check of the edited document, rechecked on the base.
      rules::Kept edited;
      // Only the record is wanted here. It comes from a whole check of the edited view, so the way
      // back does not rest on what the recheck above kept.
      rules::check(after, opts, edited);
      expect_same(after, edited, base, opts, std::string(e.name) + ", undone");
    }
  }
}

TEST(RulesRecheck, ASequenceOfEditsCarriesTheKeptFindingsAlong) {
  const ValidateOptions opts = with_facts();
  Value doc = full_view();
  rules::Kept kept;
  rules::check(doc, opts, kept);
  for (const auto& e : edits()) {
    Value next = doc;
    e.apply(next);
    // Here the next recheck relies on a record that a recheck made, so a finding wrongly kept
    // would carry on into later steps. The old document is still needed for this call and is
    // replaced only after it.
    kept = expect_same(doc, kept, next, opts, std::string("after ") + e.name);
    doc = std::move(next);
  }
}

TEST(RulesRecheck, FindingsOfOtherOptionsAreNotKept) {
  const Value base = full_view();
  rules::Kept kept;
  // Kept with no facts and the default strictness. Both rechecks below use this same record with
  // other options, so findings that depend on the options may not be reused.
  rules::check(base, ValidateOptions{}, kept);
  Value after = base;
  after["notes"][0]["prov"] = json::parse(R"({"k":"calc","ref":"F-unknown"})").value();
  // The fact ids decide R40 on the criteria's provenance too, which the edit does not touch.
  expect_same(base, kept, after, with_facts(), "facts given to the recheck only");
  ValidateOptions strict;
  strict.strict = true;
  expect_same(base, kept, after, strict, "strict recheck");
}

// Random edits with a fixed seed: removed items, ids moved between collections, references to
// ids of other collections written into items.
TEST(RulesRecheck, SeededRandomEditsGiveTheWholeCheckFindings) {
  const ValidateOptions opts = with_facts();
  // The standard fixes the numbers this engine gives for a seed, and the plain modulo in pick
  // keeps the choices the same with any library, so a failing step can be replayed.
  std::mt19937 rng(20261227);
  Value doc = full_view();
  rules::Kept kept;
  rules::check(doc, opts, kept);
  // The argument must not be zero. That is why empty arrays are filtered out below, empty objects
  // are tested before picking, and ids ends with an entry of its own.
  auto pick = [&](std::size_t n) { return static_cast<std::size_t>(rng() % n); };
  // Collected once from the first document. Ids whose items are removed later stay in the pool, so
  // later steps also write references that no longer resolve.
  std::vector<std::string> ids;
  for (const auto& [name, v] : doc.items())
    if (v.is_array())
      for (const auto& it : v)
        if (it.is_object() && it.contains("id") && it["id"].is_string()) ids.push_back(it["id"].get<std::string>());
  ids.push_back("missing-id");
  for (int step = 0; step < 120; ++step) {
    Value next = doc;
    std::vector<std::string> arrays;
    for (const auto& [name, v] : next.items())
      if (v.is_array() && !v.empty()) arrays.push_back(name);
    if (arrays.empty()) break;
    auto& list = next[arrays[pick(arrays.size())]];
    // A reference into the list. The case that removes an item picks its own index and must not
    // touch target afterwards, since the erase may leave it dangling.
    auto& target = list[pick(list.size())];
    std::string what = "step " + std::to_string(step) + ": ";
    switch (pick(5)) {
      case 0:
        what += "remove an item";
        list.erase(pick(list.size()));
        break;
      case 1:
        what += "set an id";
        if (target.is_object()) target["id"] = ids[pick(ids.size())];
        break;
      // The braces limit the scope of the iterator, because a jump to a later case label may not
      // pass its initialisation.
      case 2: {
        what += "change a string to an id";
        if (!target.is_object() || target.empty()) break;
        auto it = target.begin();
        std::advance(it, static_cast<std::ptrdiff_t>(pick(target.size())));
        // A value of another type stays as it is. The step then rechecks an unchanged document,
        // which has to give equal findings as well.
        if (it->is_string()) *it = ids[pick(ids.size())];
        else if (it->is_array()) it->push_back(ids[pick(ids.size())]);
        break;
      }
      case 3:
        what += "cite an id as provenance";
        if (target.is_object()) target["prov"] = Value{{"k", "exec"}, {"ref", ids[pick(ids.size())]}};
        break;
      default:
        what += "drop a key";
        if (target.is_object() && !target.empty()) target.erase(target.begin().key());
        break;
    }
    kept = expect_same(doc, kept, next, opts, what);
    // Stops at the first difference, since later steps would build on a record already known to be
    // wrong.
    if (::testing::Test::HasFailure()) break;
    doc = std::move(next);
  }
}

}  // namespace
}  // namespace vintrel_view::testing
