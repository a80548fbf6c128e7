// The validation entry: text or value in, schema findings then rule findings out.
#include <gtest/gtest.h>

#include <fstream>
#include <functional>
#include <memory>
#include <sstream>
#include <thread>

#include "core/tests/support/json_values.hpp"
#include "view/tests/merge_support.hpp"
#include "view/schema.hpp"
#include "view/validate.hpp"

namespace vintrel_view {
namespace {

using diagnostics::Severity;
using vintrel_core::json::Value;
using vintrel_test::parse_json;

// Text is returned, not a parsed value, because validate_str takes text; tests that edit the view
// parse it themselves. If the fixture cannot be opened the text is empty, so a wrong
// VINTREL_SOURCE_DIR shows up as a JSON failure, not as a file error.
std::string minimal_text() {
  std::ifstream in(std::string(VINTREL_SOURCE_DIR) + "/view/tests/fixtures/validate/minimal_view.json");
  std::stringstream s;
  s << in.rdbuf();
  return s.str();
}

TEST(Validate, TextThatIsNotJson) {
  for (const char* text : {"", "{\"a\":1} x", "{", "nope"}) {
    const auto r = validate::validate_str(text, {});
    EXPECT_FALSE(r.document) << text;
    ASSERT_EQ(r.diagnostics.size(), 1u) << text;
    const auto& d = r.diagnostics[0];
    EXPECT_EQ(d.rule, "SCHEMA");
    EXPECT_EQ(d.severity, Severity::Error);
    EXPECT_EQ(d.path, "/");
    EXPECT_TRUE(d.message.starts_with("not JSON: ")) << d.message;
    EXPECT_NE(d.message.find(" at line 1 column "), std::string::npos) << d.message;
    EXPECT_FALSE(d.hint);
  }
}

TEST(Validate, WrongShapeStillRunsTheRules) {
  // The root is an array, which the schema refuses at "/", yet the text is JSON, so a document
  // comes back and the rules walk it. They reach the provenance inside element 0 and report it at
  // /0/prov.
  const auto r = validate::validate_str("[{\"prov\":{\"ref\":\"zz\"}}]", {});
  ASSERT_TRUE(r.document);
  ASSERT_GE(r.diagnostics.size(), 2u);
  EXPECT_EQ(r.diagnostics[0].rule, "SCHEMA");
  EXPECT_EQ(r.diagnostics[0].path, "/");
  EXPECT_EQ(r.diagnostics.back().rule, "R40");
  EXPECT_EQ(r.diagnostics.back().path, "/0/prov");
}

TEST(Validate, SchemaFindingsComeBeforeRuleFindings) {
  Value doc = parse_json(minimal_text());
  doc["files"][0]["status"] = "gone";         // schema
  doc["views"][0]["blocks"][0].erase("why");  // R115
  const auto ds = validate::validate(doc, {});
  ASSERT_EQ(ds.size(), 2u);
  EXPECT_EQ(ds[0].rule, "SCHEMA");
  EXPECT_EQ(ds[0].path, "/files/0/status");
  EXPECT_EQ(ds[1].rule, "R115");

  // With the rule fault alone there is a single finding: the schema itself does not ask for "why",
  // so the first stage stays silent and the rule stage reports it.
  Value one = parse_json(minimal_text());
  one["views"][0]["blocks"][0].erase("why");
  const auto only = validate::validate(one, {});
  ASSERT_EQ(only.size(), 1u);
  EXPECT_EQ(only[0].rule, "R115");
}

TEST(Validate, StrictAndFacts) {
  Value doc = parse_json(minimal_text());
  doc["brief"]["prov"] = parse_json(R"({"k":"exec","by":"npm test","ref":"F-zone-2"})");
  // Without a set of facts F-zone-2 is not looked up, and R43 stands alone. The strict option
  // raises its severity from Strict to Error and leaves the count and the message as they were.
  const auto loose = validate::validate(doc, {});
  ValidateOptions strict;
  strict.strict = true;
  const auto tight = validate::validate(doc, strict);
  ASSERT_EQ(loose.size(), 1u);
  ASSERT_EQ(tight.size(), 1u);
  EXPECT_EQ(loose[0].rule, "R43");
  EXPECT_EQ(loose[0].severity, Severity::Strict);
  EXPECT_EQ(tight[0].severity, Severity::Error);
  EXPECT_EQ(loose[0].message, tight[0].message);

  ValidateOptions facts;
  // An absent set means references are not looked up, a present one that they are. With F-zone-1
  // alone, the cited F-zone-2 is unknown and R40 comes in first place, 1 + 1 = 2 findings; once
  // F-zone-2 is inserted the count is 1 again.
  facts.facts.emplace();
  facts.facts->insert("F-zone-1");
  const auto checked = validate::validate(doc, facts);
  ASSERT_EQ(checked.size(), 2u);
  EXPECT_EQ(checked[0].rule, "R40");
  facts.facts->insert("F-zone-2");
  EXPECT_EQ(validate::validate(doc, facts).size(), 1u);
}

TEST(Validate, ManyThreadsAtOnce) {
  const std::string text = minimal_text();
  std::vector<std::thread> threads;
  // Starting at 99 makes a slot that no thread wrote fail the final check. Each thread writes its
  // own slot, so no lock is needed, but the vector must not grow while they run.
  std::vector<std::size_t> counts(6, 99);
  for (std::size_t i = 0; i < counts.size(); ++i)
    threads.emplace_back([&, i] { counts[i] = validate::validate_str(text, {}).diagnostics.size(); });
  // Joining must come before the counts are read: it makes the writes of the threads visible here,
  // and destroying a thread still joinable would end the program.
  for (auto& t : threads) t.join();
  for (auto n : counts) EXPECT_EQ(n, 0u);
}

}  // namespace
}  // namespace vintrel_view

namespace vintrel_view {
namespace {

Value full_view() {
  std::ifstream in(std::string(VINTREL_SOURCE_DIR) + "/view/tests/fixtures/full_view.json", std::ios::binary);
  std::stringstream s;
  s << in.rdbuf();
  return parse_json(s.str());
}

// Comparing compact JSON texts covers the members to_json writes and the order of the findings at
// once, and a failed expectation prints them readably.
std::vector<std::string> lines(const std::vector<diagnostics::Diagnostic>& ds) {
  std::vector<std::string> out;
  for (const auto& d : ds) out.push_back(vintrel_core::json::to_compact(d.to_json()));
  return out;
}

}  // namespace

// The schema findings kept by member, carried from one edit to the next, are the whole schema
// stage of each document, in its order: edits that break, mend, add and remove members, and
// change the document's own keywords.
TEST(Validate, SchemaFindingsKeptByMemberAreThoseOfTheWholeDocument) {
  // The edits build on one another: each is applied to the document the one before it left. Their
  // order is part of the test. The files are put back because an earlier edit erased them, and the
  // title stays 7 until the edit that also removes the extra member.
  struct Edit {
    const char* what;
    std::function<void(Value&)> apply;
  } edits[] = {
      {"nothing", [](Value&) {}},
      {"a note of an unknown severity", [](Value& d) { d["notes"][0]["severity"] = "huge"; }},
      {"a title that is no text, the note kept bad", [](Value& d) { d["title"] = 7; }},
      {"a member the schema does not name", [](Value& d) { d["extra"] = Value::array({1}); }},
      {"a required member removed", [](Value& d) { d.erase("files"); }},
      {"the files back, with a bad status",
       [](Value& d) {
         d["files"] = full_view()["files"];
         d["files"][0]["status"] = "gone";
       }},
      {"the note mended", [](Value& d) { d["notes"][0]["severity"] = "low"; }},
      {"an integer line made a float", [](Value& d) { d["notes"][0]["at"]["line"] = 12.5; }},
      {"the float made the integer again", [](Value& d) { d["notes"][0]["at"]["line"] = 12; }},
      {"a member made a scalar", [](Value& d) { d["behaviors"] = 3; }},
      {"members reordered",
       [](Value& d) {
         Value title = d["title"];
         d.erase("title");
         d["title"] = std::move(title);
       }},
      {"the extra member and the bad title removed",
       [](Value& d) {
         d.erase("extra");
         d["title"] = "Titre";
       }},
      {"no object at all",
       [](Value& d) {
         d = Value::array({1, 2});
       }},
      {"the whole view again", [](Value& d) { d = full_view(); }},
  };
  ValidateOptions opts;
  opts.facts.emplace();
  Value doc = full_view();
  rules::Kept kept;
  rules::check(doc, opts, kept);
  // The starting point of the first edit: the full view, what rules::check kept for it, and its
  // schema findings by member, worked out with no earlier document (nullptr).
  auto near = std::make_shared<rules::KeptCheck>(rules::KeptCheck{doc, kept, validate::schema_parts(doc, nullptr)});
  bool reused = false;
  for (const auto& e : edits) {
    Value next = doc;
    e.apply(next);
    const auto whole = lines(validate::validate(next, opts));
    EXPECT_EQ(lines(validate::validate(next, opts, near.get())), whole)
        << e.what << ": validated near the last document";
    // near still describes the previous document here. Joined in order, the parts must equal the
    // schema stage run on the whole of next, so a stale finding or a changed order would show.
    const auto parts = validate::schema_parts(next, near.get());
    std::vector<diagnostics::Diagnostic> joined;
    for (const auto& p : parts) joined.insert(joined.end(), p.begin(), p.end());
    EXPECT_EQ(lines(joined), lines(schema::stage(schema::view_validator(), next, ""))) << e.what;
    // Turns true once some part holds a finding; otherwise the comparisons could pass on empty
    // lists from start to end.
    for (const auto& p : parts) reused = reused || !p.empty();
    rules::Kept again;
    // recheck reads the document and the state held by near, so it runs before near is replaced.
    // next is copied into the new KeptCheck first and moved into doc last; moving it earlier would
    // leave the following turn a moved-from document to compare with.
    rules::recheck(next, near->doc, near->kept, opts, &again);
    near = std::make_shared<rules::KeptCheck>(rules::KeptCheck{next, std::move(again), parts});
    doc = std::move(next);
  }
  EXPECT_TRUE(reused) << "no edit gave a schema finding: the sequence tests nothing";
}

// The document with its files held apart, each entry given as its compact text, is validated as
// the whole document is: the same findings in the same order, on documents whose entries break
// the schema and the rules in each way an entry can, and whose other members point into them.
TEST(Validate, FilesHeldApartAreValidatedAsTheWholeDocument) {
  // Unlike the sequence above, each edit here starts from a fresh full view, so the cases do not
  // depend on their order.
  struct Edit {
    const char* what;
    std::function<void(Value&)> apply;
  } edits[] = {
      {"nothing", [](Value&) {}},
      {"more files than the view cites",
       [](Value& d) {
         for (int i = 0; i < 5; ++i) {
           Value f = d["files"][0];
           f["path"] = "src/more/" + std::to_string(i) + ".ts";
           d["files"].push_back(std::move(f));
         }
       }},
      {"two entries of one path", [](Value& d) { d["files"][1]["path"] = d["files"][0]["path"]; }},
      {"an entry of an unknown status and an unknown member",
       [](Value& d) {
         d["files"][1]["status"] = "gone";
         d["files"][1]["extra"] = true;
       }},
      {"lines without their numbers, a coverage on a context line",
       [](Value& d) {
         Value& lines = d["files"][0]["hunks"][0]["lines"];
         lines[0].erase("o");
         lines[1]["cov"] = "covered";
         lines[2]["n"] = 12.5;
       }},
      {"an entry without hunks nor generated", [](Value& d) { d["files"][0].erase("hunks"); }},
      {"an entry that is no object", [](Value& d) { d["files"].push_back(7); }},
      {"a note on a line no hunk shows, and on lines some do",
       [](Value& d) {
         d["notes"][0]["at"]["line"] = 999;
         d["notes"][0]["alsoAt"][0] = Value::object({{"path", "src/auth/session.ts"}, {"line", 9}, {"endLine", 11}});
       }},
      {"the base side of an added file",
       [](Value& d) {
         d["files"][0]["status"] = "added";
         d["notes"][0]["at"]["side"] = "base";
       }},
      {"a cited path that is not listed", [](Value& d) { d["annotations"][0]["at"]["path"] = "src/nowhere.ts"; }},
      {"an entry that holds a location and a provenance",
       [](Value& d) {
         d["files"][1]["at"] = Value::object({{"path", "src/auth/session.ts"}, {"line", 500}});
         d["files"][1]["hunks"] = Value::array({Value::object(
             {{"header", "@@ -1 +1 @@"},
              {"lines",
               Value::array({Value::object({{"t", "+"},
                                            {"n", 1},
                                            {"code", "x"},
                                            {"prov", Value::object({{"k", "exec"}, {"ref", "X-404"}})}})})}})});
       }},
      {"the truncated file no longer truncated",
       [](Value& d) {
         d["files"][0].erase("truncated");
         d["notes"][0]["at"]["line"] = 35;
       }},
      {"no files at all", [](Value& d) { d["files"] = Value::array(); }},
  };
  for (const bool facts : {false, true}) {
    ValidateOptions opts;
    if (facts) opts.facts.emplace(std::unordered_set<std::string>{"F-diff-1"});
    for (const auto& e : edits) {
      Value whole = full_view();
      e.apply(whole);
      Value doc = whole;
      // An empty list keeps the place of the files in the document, while the entries themselves
      // are reached through the reader of apart.
      doc["files"] = Value::array();
      std::vector<std::string> texts;
      for (const auto& f : whole["files"]) texts.push_back(vintrel_core::json::to_compact(f));
      std::vector<int> reads(texts.size(), 0);
      rules::FilesApart apart{texts.size(), [&](std::size_t i) {
                                ++reads.at(i);
                                return parse_json(texts.at(i));
                              }};
      const auto expected = lines(validate::validate(whole, opts));
      EXPECT_EQ(lines(validate::validate_apart(doc, apart, opts)), expected)
          << e.what << (facts ? " (with facts)" : "") << ": the files held apart";
      // Both sets of options in one reading of the entries.
      const ValidateOptions both[] = {ValidateOptions{}, opts};
      // The results follow the order of the options: two[0] belongs to the default ones, two[1] to
      // opts. Each must equal a separate validation of the whole document.
      const auto two = validate::validate_apart(doc, apart, both);
      ASSERT_EQ(two.size(), 2u);
      EXPECT_EQ(lines(two[0]), lines(validate::validate(whole, {}))) << e.what << ": first of two sets of options";
      EXPECT_EQ(lines(two[1]), expected) << e.what << ": second of two sets of options";
      // The two validations above also went through the reader, so the counters restart at zero;
      // the next call is made for its reads and its result is dropped.
      std::fill(reads.begin(), reads.end(), 0);
      validate::validate_apart(doc, apart, opts);
      // An entry that no location names and that holds nothing to walk is read once.
      for (std::size_t i = 0; i < texts.size(); ++i) {
        const Value& f = whole["files"][i];
        // Left out of the count are the entry that is the number 7, which has no path to ask for,
        // and the entry with its own location, which has something to walk.
        if (!f.is_object() || f.contains("at")) continue;
        const std::string path = f.value("path", "");
        if (path.rfind("src/more/", 0) == 0 || path == "src/old.ts") {
          EXPECT_EQ(reads[i], 1) << e.what << ": entry " << i << " (" << path << ") read " << reads[i] << " times";
        }
      }
    }
  }
}

// Where the files cannot stand apart (no empty list in their place, or no object at all), the
// entries are put in place of the document's `files` and the whole is validated.
TEST(Validate, FilesApartWithoutTheirPlaceAreValidatedInPlace) {
  const Value entries = full_view()["files"];
  rules::FilesApart apart{entries.size(), [&](std::size_t i) { return entries[i]; }};
  struct Case {
    const char* what;
    std::function<void(Value&)> apply;
  } cases[] = {
      {"a list that already holds an entry",
       [](Value& d) {
         d["files"] = Value::array({Value::object({{"path", "x"}})});
       }},
      {"files that are no list", [](Value& d) { d["files"] = 3; }},
      {"no files member", [](Value& d) { d.erase("files"); }},
  };
  for (const auto& c : cases) {
    Value doc = full_view();
    c.apply(doc);
    // The expected document is made after the case is applied. Assigning its files replaces the
    // one-entry list or the 3, and creates the member where it was erased.
    Value whole = doc;
    whole["files"] = entries;
    EXPECT_EQ(lines(validate::validate_apart(doc, apart, ValidateOptions{})), lines(validate::validate(whole, {})))
        << c.what;
  }
  // A scalar has nowhere to put the files, so the expectation is the validation of the scalar
  // alone, without the entries.
  const Value scalar = 5;
  EXPECT_EQ(lines(validate::validate_apart(scalar, apart, ValidateOptions{})), lines(validate::validate(scalar, {})));
}

}  // namespace vintrel_view
