/*
 * Checks how a run record and its list of facts become the text of facts.json, and when that text
 * reaches the disk. Fixed samples are built in memory, written through the record functions or
 * `save_facts`, and compared with exact text, so key order, indentation and the final newline are
 * all part of what is held. The saving tests pass a check of their own, or leave it out to get the
 * schema's, and look at the file after a refusal. The last tests compare the piecewise writer and
 * checker with the same work done on the whole document.
 */
#include "facts/facts_file.hpp"

#include <gtest/gtest.h>

#include "core/records.hpp"
#include "core/run.hpp"
#include "core/tests/support/json_values.hpp"
#include "core/tests/support/temp_repo.hpp"
#include "core/version.hpp"

namespace facts_file = vintrel_facts::facts_file;
namespace fs = std::filesystem;
namespace records = vintrel_core::records;
namespace run = vintrel_core::run;
using vintrel_core::json::Value;
using vintrel_test::keys_of;
using vintrel_test::read_file;
using vintrel_test::TempDir;
using vintrel_test::write_file;

namespace {

// The smallest document the other tests start from: one fact, and a run with only its plain text
// fields set. Its values appear word for word in the expected texts below, so a change here has to
// be made there too.
facts_file::FactsFile sample_facts() {
  facts_file::FactsFile f;
  f.run.base = "aaa";
  f.run.head = "bbb";
  f.run.created_at = "2025-03-04T05:06:07.089Z";
  f.run.vintrel_version = VINTREL_VERSION_TEXT;
  Value fact = Value::object();
  fact["id"] = "F-zone-1";
  fact["kind"] = "zone";
  fact["subject"] = "src";
  fact["before"] = nullptr;
  fact["source"] = Value{{"path", "src/a.ts"}, {"line", 3}};
  // The version macro has to be a string literal, since it is joined to its neighbour at compile
  // time here and in the expected texts.
  fact["tool"] = "vintrel/zone@" VINTREL_VERSION_TEXT;
  f.facts.push_back(fact);
  return f;
}

}  // namespace

// An unset `pr` is still written, as null, while unset `forge`, `profiles` and `manualChecks`
// leave no key at all. Once set, they take their place between `pr` and `createdAt`, not at the
// end.
TEST(RunRecord, KeysAndOmissions) {
  facts_file::RunRecord r = sample_facts().run;
  EXPECT_EQ(keys_of(records::write(r)),
            (std::vector<std::string>{"base", "head", "pr", "createdAt", "vintrelVersion"}));
  EXPECT_TRUE(records::write(r)["pr"].is_null());
  r.pr = 12;
  // Inside a forge link the missing url is written as null rather than left out.
  r.forge = facts_file::ForgeLink{"gitlab", "!12", std::nullopt};
  r.profiles = std::vector<std::string>{"node", "python@api"};
  // Set but empty differs from unset: the `manualChecks` key must still appear.
  r.manual_checks = std::vector<std::string>{};
  const Value v = records::write(r);
  EXPECT_EQ(keys_of(v), (std::vector<std::string>{"base", "head", "pr", "forge", "profiles", "manualChecks",
                                                  "createdAt", "vintrelVersion"}));
  EXPECT_EQ(v["pr"], 12);
  EXPECT_EQ(vintrel_core::json::to_compact(v["forge"]), "{\"name\":\"gitlab\",\"label\":\"!12\",\"url\":null}");
}

// Each record goes four ways against one text: through a Value, straight into a string, read back
// from the text, and written again. Comparing the rewritten text shows that reading loses no
// field, without needing equality on the record type.
TEST(RunRecord, TextAndReadingBack) {
  facts_file::RunRecord full = sample_facts().run;
  full.pr = 511;
  full.forge = facts_file::ForgeLink{"gitlab", "MR !511", "https://git.example/a/b/-/merge_requests/511"};
  full.profiles = std::vector<std::string>{"node@web"};
  full.manual_checks = std::vector<std::string>{"look"};
  const std::pair<facts_file::RunRecord, std::string> cases[] = {
      {sample_facts().run, R"({"base":"aaa","head":"bbb","pr":null,"createdAt":"2025-03-04T05:06:07.089Z",)"
                           R"("vintrelVersion":")" VINTREL_VERSION_TEXT R"("})"},
      {full, R"({"base":"aaa","head":"bbb","pr":511,"forge":{"name":"gitlab","label":"MR !511",)"
             R"("url":"https://git.example/a/b/-/merge_requests/511"},"profiles":["node@web"],)"
             R"("manualChecks":["look"],"createdAt":"2025-03-04T05:06:07.089Z","vintrelVersion":")" VINTREL_VERSION_TEXT
             R"("})"},
  };
  for (const auto& [record, text] : cases) {
    EXPECT_EQ(vintrel_core::json::to_compact(records::write(record)), text);
    std::string compact;
    records::write_json(record, compact);
    EXPECT_EQ(compact, text);
    auto back = records::read<facts_file::RunRecord>(vintrel_test::parse_json(text));
    ASSERT_TRUE(back.ok()) << back.error().message;
    EXPECT_EQ(vintrel_core::json::to_compact(records::write(*back)), text);
  }
}

TEST(SaveFacts, WritesThePrettyDocumentAndTheFolders) {
  TempDir dir;
  const run::RunPaths paths(dir / "run");
  std::string seen_label;
  // Stands in for the schema check. It accepts the document but keeps the label it was given,
  // which shows that it was called, and with which words.
  auto check = [&](const Value& doc, std::string_view label) -> vintrel_core::error::ErrorResult<void> {
    seen_label = label;
    EXPECT_TRUE(doc.contains("run"));
    return {};
  };
  auto path = facts_file::save_facts(paths, sample_facts(), check);
  ASSERT_TRUE(path.ok());
  EXPECT_EQ(*path, dir / "run/facts.json");
  EXPECT_EQ(seen_label, "facts.json (about to be written)");
  // The run's subfolders come from `save_facts` itself; nothing in the test makes them.
  EXPECT_TRUE(fs::is_directory(dir / "run/sections"));
  EXPECT_TRUE(fs::is_directory(dir / "run/executions"));
  const std::string text = read_file(*path);
  EXPECT_EQ(text,
            "{\n"
            "  \"run\": {\n"
            "    \"base\": \"aaa\",\n"
            "    \"head\": \"bbb\",\n"
            "    \"pr\": null,\n"
            "    \"createdAt\": \"2025-03-04T05:06:07.089Z\",\n"
            "    \"vintrelVersion\": \"" VINTREL_VERSION_TEXT
            "\"\n"
            "  },\n"
            "  \"facts\": [\n"
            "    {\n"
            "      \"id\": \"F-zone-1\",\n"
            "      \"kind\": \"zone\",\n"
            "      \"subject\": \"src\",\n"
            "      \"before\": null,\n"
            "      \"source\": {\n"
            "        \"path\": \"src/a.ts\",\n"
            "        \"line\": 3\n"
            "      },\n"
            "      \"tool\": \"vintrel/zone@" VINTREL_VERSION_TEXT
            "\"\n"
            "    }\n"
            "  ]\n"
            "}\n");

  // A second save to the same path replaces the first text, and an empty list stays on one line as
  // `[]`.
  facts_file::FactsFile empty = sample_facts();
  empty.facts.clear();
  ASSERT_TRUE(facts_file::save_facts(paths, empty, check).ok());
  EXPECT_NE(read_file(*path).find("\"facts\": []"), std::string::npos);
}

// The check must run before the file is touched: the earlier content has to survive, and the
// check's error has to come back with its text unchanged.
TEST(SaveFacts, RefusedDocumentLeavesTheOldFile) {
  TempDir dir;
  const run::RunPaths paths(dir.path());
  write_file(dir / "facts.json", "old");
  auto refuse = [](const Value&, std::string_view label) -> vintrel_core::error::ErrorResult<void> {
    return vintrel_core::error::Error::usage(std::string(label) + " does not match fact.schema.json:\n  x");
  };
  auto r = facts_file::save_facts(paths, sample_facts(), refuse);
  ASSERT_FALSE(r.ok());
  EXPECT_EQ(r.error().text(), "facts.json (about to be written) does not match fact.schema.json:\n  x");
  EXPECT_EQ(read_file(dir / "facts.json"), "old");
}

TEST(SaveFacts, AgainstTheEmbeddedFactSchema) {
  TempDir dir;
  const run::RunPaths paths(dir.path());
  // With no third argument the document is checked against the real schema, so this also shows
  // that the sample is valid.
  ASSERT_TRUE(facts_file::save_facts(paths, sample_facts()).ok());
  const std::string good = read_file(dir / "facts.json");

  // A source line 0 fails the schema: nothing is written.
  facts_file::FactsFile bad = sample_facts();
  bad.facts[0]["source"]["line"] = 0;
  auto r = facts_file::save_facts(paths, bad);
  ASSERT_FALSE(r.ok());
  EXPECT_EQ(r.error().kind(), vintrel_core::error::Error::Kind::Usage);
  // `rfind` with position 0 matches only at the start, so this fixes the opening of the message
  // and leaves the validator's own wording after it free.
  EXPECT_EQ(r.error().text().rfind("facts.json (about to be written) does not match fact.schema.json:\n  ", 0), 0u)
      << r.error().text();
  EXPECT_EQ(read_file(dir / "facts.json"), good);
}

namespace {

// A file of `n` facts of several shapes: nested data, odd text, empty containers, numbers.
facts_file::FactsFile many_facts(std::size_t n) {
  facts_file::FactsFile f = sample_facts();
  f.run.pr = 7;
  f.run.profiles = std::vector<std::string>{"node@web", "caf\u00e9"};
  f.facts.clear();
  for (std::size_t i = 0; i < n; ++i) {
    Value fact = Value::object();
    fact["id"] = "F-marker-" + std::to_string(i + 1);
    // Every third fact, from index 0 on, is `unavailable`, and those same facts get a `status`
    // below.
    fact["kind"] = i % 3 ? "marker" : "unavailable";
    // The quotes, newline, tab and non-ASCII letter make the writer deal with escaping in every
    // fact.
    fact["subject"] = "src/f" + std::to_string(i) + ".ts \"q\"\n\t\u00e9";
    fact["change"] = i % 2 ? Value("added") : Value(nullptr);
    fact["data"] = Value{{"line", i},
                         {"ratio", 0.25 * static_cast<double>(i)},
                         {"list", Value::array()},
                         {"map", Value::object()},
                         {"nested", Value{{"a", Value::array({1, Value{{"b", nullptr}}})}}}};
    if (i % 3 == 0) fact["data"]["status"] = "not-applicable";
    fact["source"] = Value{{"path", "src/f.ts"}, {"line", i + 1}};
    fact["tool"] = "vintrel/marker@" VINTREL_VERSION_TEXT;
    f.facts.push_back(std::move(fact));
  }
  return f;
}

}  // namespace

// The text and the check are made piece by piece (on several threads for long lists): they
// must be what the whole document gives.
TEST(FactsFile, PiecewiseTextAndCheckAreThoseOfTheWholeDocument) {
  // The lengths run from an empty list to thousands of facts. With 0 facts only the run's bad time
  // is left to find, so the whole document still has a violation.
  for (const std::size_t n : {0u, 1u, 2u, 511u, 1500u, 2049u}) {
    SCOPED_TRACE(n);
    facts_file::FactsFile f = many_facts(n);
    EXPECT_EQ(facts_file::facts_text(f), vintrel_core::json::to_pretty(records::write(f)) + "\n");
    EXPECT_TRUE(facts_file::violations(f).empty());

    // Faults here and there, the run's included, some repeated word for word.
    f.run.created_at = "not a time";
    // The conditions overlap on purpose: fact 0 gets only the bad line, while fact 97 (odd, 1
    // modulo 3, 2 modulo 5) gets all four edits.
    for (std::size_t i = 0; i < n; i += 97) {
      f.facts[i]["source"]["line"] = 0;
      if (i % 2) f.facts[i].erase("tool");
      if (i % 3 == 1) f.facts[i]["data"]["status"] = "gone";
      if (i % 5 == 2) f.facts[i]["extra"] = 1;
    }
    const auto whole = vintrel_core::schema::validate("fact", records::write(f));
    ASSERT_FALSE(whole.empty());
    EXPECT_EQ(facts_file::violations(f), whole);
  }
}

// The text is appended, and its first line gets no indent because the caller has already placed
// it. At depth 2 the members are indented by 6 spaces and the closing brace by 4; a plain number
// at depth 5 is just its digits.
TEST(FactsFile, PrettyTextAtADepth) {
  const Value v = Value{{"a", Value::array({1, Value::object(), Value::array()})}, {"b", "x"}};
  std::string out = "[";
  vintrel_core::json::write_pretty_at(out, v, 2);
  EXPECT_EQ(out,
            "[{\n"
            "      \"a\": [\n"
            "        1,\n"
            "        {},\n"
            "        []\n"
            "      ],\n"
            "      \"b\": \"x\"\n"
            "    }");
  out.clear();
  vintrel_core::json::write_pretty_at(out, Value(3), 5);
  EXPECT_EQ(out, "3");
}
