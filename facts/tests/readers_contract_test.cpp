// Contract changes and the readers that make api-contract facts from them: "vintrel-contract"
// reports, the shared path and change-name rules, ready-made fact files, oasdiff's list (in its
// documented shape) and buf's issues, for real when buf is installed.
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>

#include "core/exec.hpp"
#include "core/records.hpp"
#include "core/tests/support/temp_repo.hpp"
#include "facts/readers/reader.hpp"
#include "facts/readers/vintrel_facts.hpp"
#include "facts/tests/support/analysis_tools.hpp"

namespace {

namespace fs = std::filesystem;
using namespace vintrel_facts::readers;
namespace fact_file = ::vintrel_facts::readers::vintrel_facts;
using contract::Change;
using contract::ContractChange;
using vintrel_core::model::FactKind;
using vintrel_core::model::Format;
using vintrel_core::model::SeverityHint;
using vintrel_test::TempDir;

// Lists the member names in iteration order, so comparing the result with a vector checks the
// order of the keys as well as which keys are there.
std::vector<std::string> keys(const Value& o) {
  std::vector<std::string> out;
  for (auto it = o.begin(); it != o.end(); ++it) out.push_back(it.key());
  return out;
}

// `file` is the changed file a report was made for. It stays empty except in the oasdiff front-end
// test, whose report names no file itself.
ReaderInput input(std::string path, std::string text, std::optional<std::string> file = {}) {
  ReaderInput in;
  in.path = std::move(path);
  in.text = std::move(text);
  in.file = std::move(file);
  return in;
}

// The two entries differ in what they say about place: the first has a line (7) but no path, the
// second has both. The first shows the fallback to ".", the second that a path and its line come
// through unchanged.
TEST(ContractChanges, ReportIsCheckedThenReadInOrder) {
  auto ok = contract::parse_contract_changes(
      R"({"changes":[{"surface":"graphql","operation":"Query.user","change":"removed",)"
      R"("breaking":true,"detail":"field removed","line":7},)"
      R"({"surface":"grpc","operation":"S/M","change":"added","breaking":false,"detail":"d",)"
      R"("path":"api/s.proto","line":3}]})");
  // The parse must have succeeded before `ok` is dereferenced below, hence ASSERT and not EXPECT.
  // The streamed error text is evaluated only when the assertion fails, so `error()` is not called
  // on a good result.
  ASSERT_TRUE(ok.ok()) << ok.error().text();
  ASSERT_EQ(ok->size(), 2u);
  EXPECT_EQ((*ok)[0].change, Change::Removed);
  EXPECT_EQ((*ok)[1].path, "api/s.proto");
  EXPECT_EQ((*ok)[1].line, 3u);

  // Without a path the fact points at "." and its schema is null, even with a line.
  const FactDraft f = contract::change_fact((*ok)[0], "vintrel-contract");
  EXPECT_EQ(f.kind, FactKind::ApiContract);
  EXPECT_EQ(f.subject, "Query.user");
  EXPECT_EQ(f.source.path, ".");
  EXPECT_FALSE(f.source.line);
  EXPECT_EQ(f.severity_hint, SeverityHint::Breaking);
  // Checks the fixed key order of the data; the comparison after it checks the values. The change
  // name is written in upper case here, while `f.change` holds the enum.
  EXPECT_EQ(keys(*f.data), (std::vector<std::string>{"api", "schema", "type", "message", "breaking"}));
  EXPECT_EQ(*f.data, Value::parse(R"({"api":"graphql","schema":null,"type":"REMOVED",)"
                                  R"("message":"field removed","breaking":true})"));
  const FactDraft g = contract::change_fact((*ok)[1], "vintrel-contract");
  // No severity is set on this change, so the hint comes from `breaking`: true gave Breaking
  // above, false gives Safe here.
  EXPECT_EQ(g.severity_hint, SeverityHint::Safe);
  EXPECT_EQ(g.source.path, "api/s.proto");
  EXPECT_EQ(g.source.line, 3u);

  // An empty list is a good report with no changes. A document without the `changes` key is
  // refused, as the next test shows.
  auto empty = contract::parse_contract_changes(R"({"changes":[]})");
  ASSERT_TRUE(empty.ok());
  EXPECT_TRUE(empty->empty());
}

TEST(ContractChanges, RefusedDocuments) {
  // Holds the required members except `change`, without the braces, so that a case can append its
  // own `change` and `line` and differ from a good entry in one point only.
  const std::string one = R"("surface":"graphql","operation":"Q","breaking":true,"detail":"d")";
  // Only the beginning of each error is compared, because the rest is detail about the particular
  // mismatch. "moved" is refused as a contract change although Change::Moved exists: the buf tests
  // below use that value for files. The last case has 4294967296, which is 2^32, one more than an
  // unsigned 32-bit number can hold.
  struct Case {
    std::string text;
    std::string prefix;
  } cases[] = {
      {"{", "not JSON: "},
      {"{}", "does not match contract-changes.schema.json: "},
      {R"({"changes":[],"more":1})", "does not match contract-changes.schema.json: "},
      {R"({"changes":[{)" + one + R"(,"change":"moved"}]})", "does not match contract-changes.schema.json: "},
      {R"({"changes":[{"surface":"","operation":"Q","change":"added","breaking":true,"detail":"d"}]})",
       "does not match contract-changes.schema.json: "},
      {R"({"changes":[{)" + one + R"(,"change":"added","line":0}]})", "does not match contract-changes.schema.json: "},
      // Past the schema, the record reading still refuses what does not fit a line number.
      {R"({"changes":[{)" + one + R"(,"change":"added","line":4294967296}]})",
       "does not match contract-changes.schema.json: changes[0].line"},
  };
  for (const auto& c : cases) {
    auto r = contract::parse_contract_changes(c.text);
    ASSERT_FALSE(r.ok()) << c.text;
    EXPECT_TRUE(r.error().text().starts_with(c.prefix)) << c.text << " -> " << r.error().text();
  }
}

// Shows how a change's own `data` is merged into the fixed members. `type` is replaced where it
// stands, `breaking` is taken from the change, and a key that is not one of the fixed five, here
// `reason`, is appended at the end even when its value is null.
TEST(ContractChanges, DataOrderAndTheChangesOwnEntries) {
  ContractChange c;
  c.surface = "graphql";
  c.operation = "User.age";
  c.change = Change::Modified;
  c.breaking = true;
  c.detail = "retyped";
  // `breaking` is false here but true on the change itself, so the assertion on `breaking` below
  // shows which one wins.
  c.data = Value::parse(R"({"breaking":false,"type":"FIELD_TYPE_CHANGED","reason":null})");
  const FactDraft f = contract::change_fact(c, "t");
  // The tool's own type replaces the upper-cased change; breaking keeps the data's place.
  EXPECT_EQ(keys(*f.data), (std::vector<std::string>{"api", "schema", "type", "message", "breaking", "reason"}));
  EXPECT_EQ(f.data->at("type"), "FIELD_TYPE_CHANGED");
  EXPECT_EQ(f.data->at("breaking"), true);

  // A null `type` counts as no type: the upper-cased change name is used again.
  c.data = Value::parse(R"({"type":null})");
  EXPECT_EQ(contract::change_fact(c, "t").data->at("type"), "MODIFIED");
  // A severity set on the change goes before the one derived from `breaking`, which is still true
  // here and would otherwise give Breaking.
  c.severity = SeverityHint::Dangerous;
  EXPECT_EQ(contract::change_fact(c, "t").severity_hint, SeverityHint::Dangerous);
}

// The steps a reported path goes through: backslashes become slashes, the tree's root and a
// leading "./" are taken off, and a path that is not itself a head path is completed to the one
// head path that ends with it. Completion needs exactly one candidate: with a/schema.graphql and
// b/schema.graphql the name stays as reported, and an exact match wins over a longer one.
TEST(ContractPaths, RelativeToTheTreeAndMatchedAgainstHeadPaths) {
  const std::vector<std::string> none;
  // `want` is empty where no repository path can be given. Two of those cases are easy to break:
  // "../x.graphql" must not be matched to the head path x.graphql by its name, and
  // "/w/head/../etc/passwd" begins with the root as text but leaves it, so comparing prefixes
  // alone would not be enough.
  struct Case {
    std::optional<std::string> reported;
    std::vector<std::string> head;
    std::optional<std::string> want;
  } cases[] = {
      {"/w/head/api/schema.graphql", none, "api/schema.graphql"},
      {"./api/schema.graphql", none, "api/schema.graphql"},
      {"api\\schema.graphql", none, "api/schema.graphql"},
      {"schema.graphql", {"api/schema.graphql", "web/app.ts"}, "api/schema.graphql"},
      {"schema.graphql", {"a/schema.graphql", "b/schema.graphql"}, "schema.graphql"},
      {"schema.graphql", {"schema.graphql", "a/schema.graphql"}, "schema.graphql"},
      {std::nullopt, none, std::nullopt},
      {"", none, std::nullopt},
      // A file outside the tree is no repository path: the fact then points at ".".
      {"/elsewhere/x.graphql", none, std::nullopt},
      {"../x.graphql", {"x.graphql"}, std::nullopt},
      {"/w/head/../etc/passwd", none, std::nullopt},
  };
  for (const auto& c : cases)
    EXPECT_EQ(contract::contract_path(c.reported, "/w/head", c.head), c.want) << c.reported.value_or("<none>");
}

// A name is judged by its whole words, split at "-" or "_", in either case. Removal is looked for
// before addition: "field-added-then-removed" contains both words and reads as Removed.
TEST(ContractNames, ToolChangeNamesReadAsChanges) {
  for (const char* n : {"FIELD_REMOVED", "field-removed", "TYPE_DELETED", "path-removed-without-deprecation",
                        "field-added-then-removed"})
    EXPECT_EQ(contract::change_of(n), Change::Removed) << n;
  for (const char* n : {"FIELD_ADDED", "request-parameter-added", "new-endpoint", "new"})
    EXPECT_EQ(contract::change_of(n), Change::Added) << n;
  // Modified is the answer for whatever has no matching word. "newly" is not "new", "REMOVEDFIELD"
  // has no separator, and the space in "Field removed" does not separate words.
  for (const char* n : {"newly-required", "FIELD_TYPE_CHANGED", "REMOVEDFIELD", "Field removed"})
    EXPECT_EQ(contract::change_of(n), Change::Modified) << n;
}

TEST(ContractSchemaFiles, WholeFileRemovedIsBreaking) {
  const ContractChange c = contract::schema_file_change("graphql", "api/schema.graphql", Change::Removed);
  EXPECT_EQ(c.detail, "graphql schema file removed");
  EXPECT_TRUE(c.breaking);
  // The type travels in `data`, so `change_fact` puts it in place of the plain "REMOVED" it would
  // otherwise derive from the change. That keeps a whole file going apart from a single operation
  // going.
  EXPECT_EQ(c.data, Value::parse(R"({"type":"SCHEMA_FILE_REMOVED"})"));
  const FactDraft f = contract::change_fact(c, "vintrel/api-contract");
  // Still five keys: the type from `data` replaces the existing member and adds no second one.
  EXPECT_EQ(keys(*f.data), (std::vector<std::string>{"api", "schema", "type", "message", "breaking"}));
  EXPECT_EQ(f.data->at("type"), "SCHEMA_FILE_REMOVED");
  EXPECT_EQ(f.severity_hint, SeverityHint::Breaking);
  EXPECT_EQ(f.source.path, "api/schema.graphql");
  EXPECT_EQ(contract::schema_file_change("openapi", "o.yaml", Change::Added).data.at("type"), "SCHEMA_FILE_ADDED");
}

// Takes the route of the real reports: `read_reports` picks the reader by format, and the context
// supplies the root and the tracked paths for resolving what the report names.
TEST(ContractFrontEnd, ReportsOfEveryContractFormatBecomeFacts) {
  ReaderContext ctx = bare_reader_ctx("/w/head", FactKind::ApiContract);
  ctx.tracked = {"api/schema.graphql"};
  const std::vector<ReaderInput> in = {
      input("c.json", R"({"changes":[{"surface":"graphql","operation":"Q.a","change":"added",)"
                      R"("breaking":false,"detail":"d","path":"/w/head/api/schema.graphql"}]})"),
      input("bad.json", "{}")};
  const auto r = read_reports(in, ctx, Format::VintrelContract);
  // One report that cannot be read does not cost the others their facts. The unavailable fact for
  // bad.json comes first although that file was given second, so the indexes below do not follow
  // the order of the inputs.
  ASSERT_EQ(r.facts.size(), 2u);
  EXPECT_EQ(r.facts[0].kind, FactKind::Unavailable);
  EXPECT_TRUE(r.facts[0].data->at("reason").get<std::string>().starts_with(
      "cannot parse bad.json: does not match contract-changes.schema.json: "));
  EXPECT_EQ(r.facts[1].source.path, "api/schema.graphql");
  EXPECT_EQ(r.facts[1].tool, "vintrel-contract");
}

// ---- ready-made facts

TEST(FactFiles, FactsOfTheProvidersKindWithoutTheirIds) {
  // `before` is null and `after` is 0, two values that a careless check could take for missing.
  // The assertions below require both to survive.
  const std::string fact = R"({"id":"F-api-contract-9","kind":"api-contract","subject":"Q.a","change":"removed",)"
                           R"("before":null,"after":0,"severityHint":"breaking","source":{"path":"a"},"tool":"x"})";
  // The same fact is accepted in a bare array and in an object with `run` and `facts`; both must
  // give the same draft.
  for (const std::string& text :
       {"[" + fact + "]",
        R"({"run":{"base":"b","head":"h","createdAt":"c","vintrelVersion":"v"},"facts":[)" + fact + "]}"}) {
    auto r = fact_file::parse_vintrel_facts(text, FactKind::ApiContract);
    ASSERT_TRUE(r.ok()) << r.error().text();
    ASSERT_EQ(r->size(), 1u);
    const FactDraft& f = (*r)[0];
    EXPECT_EQ(f.change, Change::Removed);
    // Two separate questions: was the key in the file, and is its value null? An absent key leaves
    // the optional empty, as `data` shows a few lines down.
    ASSERT_TRUE(f.before);
    EXPECT_TRUE(f.before->is_null());
    EXPECT_EQ(f.after, Value(0));
    EXPECT_FALSE(f.data);
    // Written back, the fact has no trace of the file's id and keeps the fixed key order.
    const Value written = vintrel_core::records::write(f);
    // A draft has no id. A record gets one when `FactRecord::from` is called, as in the next test,
    // so an id from a file must not reach the output.
    EXPECT_FALSE(written.contains("id"));
    EXPECT_EQ(keys(written), (std::vector<std::string>{"kind", "subject", "change", "before", "after", "severityHint",
                                                       "source", "tool"}));
  }
  // The object form is accepted without `run`, and an empty list of facts is a valid result.
  auto empty = fact_file::parse_vintrel_facts(R"({"facts":[]})", FactKind::Metric);
  ASSERT_TRUE(empty.ok());
  EXPECT_TRUE(empty->empty());

  // Through the front end, the expected kind is the kind of the collector read for.
  ReaderContext ctx = bare_reader_ctx("/w", FactKind::Metric);
  // A metric provider may print metric facts and unavailable ones, so this whole file is accepted.
  const std::string metric =
      R"([{"id":"F-x","kind":"metric","subject":"m","source":{"path":"."},"tool":"t"},)"
      R"({"id":"F-y","kind":"unavailable","subject":"metric","source":{"path":"."},"tool":"t"}])";
  // g.json holds the api-contract fact from above, which is the wrong kind for a metric collector.
  // The reader refuses that file and keeps the facts of f.json.
  auto r = read_reports({input("f.json", metric), input("g.json", "[" + fact + "]")}, ctx, Format::VintrelFacts);
  // Three facts: one for the refused g.json, placed first, then the two of f.json in their own
  // order. The last one is Unavailable because the file says so, not because a read failed.
  ASSERT_EQ(r.facts.size(), 3u);
  EXPECT_EQ(r.facts[0].data->at("reason"),
            "cannot parse g.json: /facts/0/kind api-contract: a provider of metric may only print "
            "metric or unavailable facts");
  EXPECT_EQ(r.facts[1].subject, "m");
  EXPECT_EQ(r.facts[2].kind, FactKind::Unavailable);
}

// change and severityHint each have three states in a fact file, and each reaches facts.json.
TEST(FactFiles, ChangeAndSeverityKeepAbsentNullAndValue) {
  // Each case goes from file text to draft to numbered record to compact JSON. The third case
  // gives `severityHint` before `change`, yet the output has `change` first: the order is that of
  // the writer, not of the input.
  struct Case {
    std::string members;  // what the file writes for the two keys
    std::string written;  // the numbered fact as facts.json holds it
  } cases[] = {
      {"", R"({"id":"F-metric-1","kind":"metric","subject":"m","source":{"path":"."},"tool":"t"})"},
      {R"("change":null,"severityHint":null,)",
       R"({"id":"F-metric-1","kind":"metric","subject":"m","change":null,"severityHint":null,"source":{"path":"."},"tool":"t"})"},
      {R"("severityHint":"info","change":"added",)",
       R"({"id":"F-metric-1","kind":"metric","subject":"m","change":"added","severityHint":"info","source":{"path":"."},"tool":"t"})"},
      {R"("change":null,"severityHint":"safe",)",
       R"({"id":"F-metric-1","kind":"metric","subject":"m","change":null,"severityHint":"safe","source":{"path":"."},"tool":"t"})"},
  };
  for (const auto& c : cases) {
    const std::string text =
        R"([{"id":"F-1","kind":"metric","subject":"m",)" + c.members + R"("source":{"path":"."},"tool":"t"}])";
    auto r = fact_file::parse_vintrel_facts(text, FactKind::Metric);
    ASSERT_TRUE(r.ok()) << r.error().text();
    ASSERT_EQ(r->size(), 1u);
    // The id is supplied here, at numbering. The file's own "F-1" must not show up in the result.
    const auto record = vintrel_core::model::FactRecord::from((*r)[0], "F-metric-1");
    // Compared as text, because an absent key, a null and the key order are all visible there.
    EXPECT_EQ(vintrel_core::json::to_compact(vintrel_core::records::write(record)), c.written) << text;
  }
}

TEST(FactFiles, RefusedFiles) {
  // The members every entry needs besides `id` and `kind`, so that a case can leave out or spoil
  // just one of those two.
  const std::string good = R"("subject":"s","source":{"path":"a"},"tool":"t")";
  std::string seven = "[";
  // Each of the seven entries breaks one rule, its id: "x" lacks the "F-" beginning. The comma
  // goes before every entry but the first, which keeps the text valid JSON.
  for (int i = 0; i < 7; ++i) seven += std::string(i ? "," : "") + R"({"id":"x","kind":"metric",)" + good + "}";
  seven += "]";
  // The cases follow the order of the checks: JSON first, then the outer shape, then the schema,
  // then the kind. "F-a" with kind metric passes the schema, so its error is the one about the
  // provider's kind.
  struct Case {
    std::string text;
    std::string want;  // the whole text, or its beginning when it ends with ": "
  } cases[] = {
      {"nope", "not JSON: "},
      {R"({"facts":{}})", R"(expected a JSON array of facts or { "facts": [...] })"},
      {R"("x")", R"(expected a JSON array of facts or { "facts": [...] })"},
      {"null", R"(expected a JSON array of facts or { "facts": [...] })"},
      {R"([{"kind":"metric",)" + good + "}]", "does not match fact.schema.json: "},
      {R"([{"id":"G-1","kind":"metric",)" + good + "}]", "does not match fact.schema.json: "},
      {R"([{"id":"F-a","kind":"metric","subject":"s","source":{"path":"a","column":1},"tool":"t"}])",
       "does not match fact.schema.json: "},
      {R"([{"id":"F-a","kind":"metric",)" + good + "}]",
       "/facts/0/kind metric: a provider of api-contract may only print api-contract or "
       "unavailable facts"},
      {R"([{"id":"F-a","kind":"api-contract","subject":"s","source":{"path":"a","line":4294967296},"tool":"t"}])",
       "does not match fact.schema.json: "},
  };
  for (const auto& c : cases) {
    auto r = fact_file::parse_vintrel_facts(c.text, FactKind::ApiContract);
    ASSERT_FALSE(r.ok()) << c.text;
    // A want ending in ": " is a beginning only, since what follows is detail from the parser or
    // the schema check. The other messages are compared whole.
    if (c.want.ends_with(": "))
      EXPECT_TRUE(r.error().text().starts_with(c.want)) << c.text << " -> " << r.error().text();
    else EXPECT_EQ(r.error().text(), c.want);
  }
  // Seven violations: the first five are named.
  auto r = fact_file::parse_vintrel_facts(seven, FactKind::Metric);
  ASSERT_FALSE(r.ok());
  // Violations are joined by semicolons, so five of them have four separators; the count therefore
  // starts at 1.
  std::size_t parts = 1;
  for (char ch : r.error().text()) parts += ch == ';';
  EXPECT_EQ(parts, 5u) << r.error().text();
}

// ---- oasdiff, in the shape its --format json documents

TEST(Oasdiff, EntriesAndTheirChanges) {
  auto r = oasdiff::parse_oasdiff(R"([
    {"id":"api-path-removed-without-deprecation","text":"api path removed","level":3,
     "operation":"GET","path":"/pets","baseSource":{"file":"a.yaml","line":3},
     "revisionSource":null},
    {"id":"new-optional-request-parameter","text":"p","level":1,"path":"/pets",
     "revisionSource":{"file":"b.yaml","line":12}},
    {"id":"response-success-status-removed","level":2,"revisionSource":{"line":0}},
    {"id":"x","text":"t","level":4,"revisionSource":{"line":1.5}}
  ])");
  ASSERT_TRUE(r.ok()) << r.error().text();
  ASSERT_EQ(r->size(), 4u);
  const std::optional<std::string> path = "api/openapi.yaml";
  // Levels 3, 2 and 1 become Breaking, Dangerous and Safe, and only level 3 of these sets
  // `breaking`. A level outside that range, the 4 of the last entry, is treated as Breaking, so an
  // unfamiliar level is not played down.
  struct Want {
    std::string subject;
    Change change;
    SeverityHint severity;
    bool breaking;
    std::optional<std::uint32_t> line;
  } want[] = {
      {"GET /pets", Change::Removed, SeverityHint::Breaking, true, std::nullopt},
      {"/pets", Change::Added, SeverityHint::Safe, false, 12},
      {"response-success-status-removed", Change::Removed, SeverityHint::Dangerous, false, std::nullopt},
      {"x", Change::Modified, SeverityHint::Breaking, true, std::nullopt},
  };
  for (std::size_t i = 0; i < 4; ++i) {
    // Two steps: `change_of_entry` turns the tool's entry into the common ContractChange, then
    // `change_fact` writes it as for the other contract formats.
    const FactDraft f = contract::change_fact(oasdiff::change_of_entry((*r)[i], path), "oasdiff");
    EXPECT_EQ(f.subject, want[i].subject);
    EXPECT_EQ(f.change, want[i].change);
    EXPECT_EQ(f.severity_hint, want[i].severity);
    EXPECT_EQ(f.data->at("breaking"), want[i].breaking);
    EXPECT_EQ(f.source.line, want[i].line);
  }
  // `text` may be missing and reads as empty, whereas an entry without `id` is refused below.
  EXPECT_EQ((*r)[2].text, "");
  const FactDraft first = contract::change_fact(oasdiff::change_of_entry((*r)[0], path), "oasdiff");
  // `dump` gives the JSON text, so this also fails if the level were kept as 3.0 or as a string.
  EXPECT_EQ(first.data->at("level").dump(), "3");
  EXPECT_EQ(first.data->at("api"), "openapi");

  // No output and a bare null both mean no changes here. That differs from a fact file, where null
  // is refused.
  for (const char* blank : {"  \n ", "null"}) {
    auto none = oasdiff::parse_oasdiff(blank);
    ASSERT_TRUE(none.ok());
    EXPECT_TRUE(none->empty());
  }
  // In order: an object in place of the list, a level that is a string, a missing id, and an entry
  // that is no object. One such entry makes the whole report fail.
  for (const char* bad : {R"({"id":"x","level":3})", R"([{"id":"x","level":"3"}])", R"([{"level":3}])", "[1]"}) {
    auto e = oasdiff::parse_oasdiff(bad);
    ASSERT_FALSE(e.ok()) << bad;
    EXPECT_EQ(e.error().text(), "not an oasdiff JSON report: expected a list of { id, text, level }");
  }
  // Text that is no JSON at all gets its own message, with the tool named, apart from the one for
  // JSON of the wrong shape.
  auto nj = oasdiff::parse_oasdiff("Error: cannot load");
  ASSERT_FALSE(nj.ok());
  EXPECT_TRUE(nj.error().text().starts_with("oasdiff did not print JSON: "));

  // Through the front end, each report is about the changed file its provider ran for.
  ReaderContext ctx = bare_reader_ctx("/w", FactKind::ApiContract);
  // The entry names no file, so the path of the fact can only come from the third argument of
  // `input`.
  const auto facts = read_reports(
      {input("<stdout of oasdiff>", R"([{"id":"endpoint-added","text":"t","level":1}])", "api/openapi.yaml")}, ctx,
      Format::Oasdiff);
  ASSERT_EQ(facts.facts.size(), 1u);
  EXPECT_EQ(facts.facts[0].source.path, "api/openapi.yaml");
  EXPECT_EQ(facts.facts[0].tool, "oasdiff");
}

// ---- buf

TEST(Buf, IssuesBecomeBreakingFacts) {
  ReaderContext ctx = bare_reader_ctx("/w", FactKind::ApiContract);
  // buf reports the path relative to its module, users/v1/user.proto. The tracked path is what
  // lets the reader put "proto/" in front.
  ctx.tracked = {"proto/users/v1/user.proto"};
  const auto r = read_reports(
      {input(
          "<stdout of buf>",
          R"({"path":"users/v1/user.proto","start_line":12,"type":"FIELD_NO_DELETE","message":"Previously present field \"3\" with name \"age\" on message \"User\" was deleted."})"
          "\n"
          R"({"path":null,"start_line":0,"type":"PACKAGE_SAME_SYNTAX","message":"no names here"})")},
      ctx, Format::Buf);
  ASSERT_EQ(r.facts.size(), 2u) << (r.errors.empty() ? "" : r.errors[0]);
  // The quoted names of the message in reverse order: "3", "age", "User" become User.age.3.
  EXPECT_EQ(r.facts[0].subject, "User.age.3");
  EXPECT_EQ(r.facts[0].change, Change::Removed);
  EXPECT_EQ(r.facts[0].severity_hint, SeverityHint::Breaking);
  EXPECT_EQ(r.facts[0].source.path, "proto/users/v1/user.proto");
  EXPECT_EQ(r.facts[0].source.line, 12u);
  EXPECT_EQ(r.facts[0].tool, "buf");
  EXPECT_EQ(r.facts[0].data->at("type"), "FIELD_NO_DELETE");
  // Without quoted names in the message, the rule's type serves as the subject.
  EXPECT_EQ(r.facts[1].subject, "PACKAGE_SAME_SYNTAX");
  EXPECT_EQ(r.facts[1].change, Change::Modified);
  // A null path gives ".", and with start_line 0 there is no line to keep either.
  EXPECT_EQ(r.facts[1].source.path, ".");
  EXPECT_FALSE(r.facts[1].source.line);
}

// A file gone from head has no path of buf's own: its fact points at the file of the change that
// buf's message names (removed, or moved away from that name), when exactly one does.
TEST(Buf, AFileGoneFromHeadIsTheFileOfItsFact) {
  // The report has start_line 1 although its path is null, so the last assertion of the loop
  // really tests that the line is dropped.
  const auto gone = [](const std::string& name) {
    return R"({"path":null,"start_line":1,"type":"FILE_NO_DELETE","message":"Previously present file \")" + name +
           R"(\" was deleted."})";
  };
  // `old` is given only for a moved file; for the others `old_path` stays empty.
  const auto file = [](std::string path, Change status, std::optional<std::string> old = std::nullopt) {
    FileChange c;
    c.path = std::move(path);
    c.status = status;
    c.old_path = std::move(old);
    return c;
  };
  struct Case {
    std::string name;
    std::string report;
    std::vector<FileChange> changes;
    std::string path;
  };
  // The name in the message must match the end of a changed path at a folder boundary:
  // oldcaps.proto ends in "caps.proto" as text but does not match. A moved file is matched by its
  // old path, and the fact then points at the new one. A modified file is no candidate, and two
  // candidates give "." since neither can be preferred.
  const std::vector<Case> cases = {
      {"removed below the module's folder",
       gone("acme/v1/caps.proto"),
       {file("proto/acme/v1/user.proto", Change::Modified), file("proto/acme/v1/caps.proto", Change::Removed)},
       "proto/acme/v1/caps.proto"},
      {"removed at the top", gone("caps.proto"), {file("caps.proto", Change::Removed)}, "caps.proto"},
      {"moved away",
       gone("acme/v1/caps.proto"),
       {file("proto/acme/v2/caps.proto", Change::Moved, "proto/acme/v1/caps.proto")},
       "proto/acme/v2/caps.proto"},
      {"two removed files of that name",
       gone("caps.proto"),
       {file("a/caps.proto", Change::Removed), file("b/caps.proto", Change::Removed)},
       "."},
      {"a file only modified", gone("acme/v1/caps.proto"), {file("proto/acme/v1/caps.proto", Change::Modified)}, "."},
      {"only the end of a name", gone("caps.proto"), {file("proto/oldcaps.proto", Change::Removed)}, "."},
  };
  for (const auto& c : cases) {
    // A new context for each case, so that the changes of one do not reach the next.
    ReaderContext ctx = bare_reader_ctx("/w", FactKind::ApiContract);
    ctx.changes = c.changes;
    const auto r = read_reports({input("<stdout of buf>", c.report)}, ctx, Format::Buf);
    ASSERT_EQ(r.facts.size(), 1u) << c.name;
    EXPECT_EQ(r.facts[0].source.path, c.path) << c.name;
    EXPECT_FALSE(r.facts[0].source.line) << c.name << ": a line of a file gone from head";
  }
}

// buf compiles the well-known types it brings into a side that imports them, and says one no
// longer imported was deleted (genuine lines of buf 1.76 on opentelemetry-proto 28b0e42,
// which dropped an import of google/protobuf/wrappers.proto): no file of the repository went,
// so no fact; a copy of the file the repository holds, and removes, is one.
TEST(Buf, AWellKnownTypeNoLongerImportedIsNoDeletedFile) {
  // This line has no `path` key at all, where the reports above have a null one. It must be
  // treated the same way.
  const std::string wrappers =
      R"({"start_line":1,"start_column":1,"end_line":1,"end_column":1,"type":"FILE_NO_DELETE","message":"Previously present file \"google/protobuf/wrappers.proto\" was deleted."})";
  // An ordinary finding in the same report. It is expected in every case, which shows that
  // dropping the line about wrappers.proto leaves its neighbours alone.
  const std::string retyped =
      R"({"path":"/s/head/opentelemetry/proto/trace/v1/trace.proto","start_line":97,"start_column":3,"end_line":97,"end_column":34,"type":"FIELD_SAME_TYPE","message":"Field \"8\" with name \"child_span_count\" on message \"Span\" changed type from \"message\" to \"int32\"."})";
  const auto file = [](std::string path, Change status) {
    FileChange c;
    c.path = std::move(path);
    c.status = status;
    return c;
  };
  struct Case {
    std::string name;
    std::vector<FileChange> changes;
    std::vector<std::string> tracked;
    std::vector<std::pair<std::string, std::string>> facts;  // type, path
  };
  // The report is the same each time; only what the repository holds differs. With no copy among
  // the changes or the tracked files, the deletion gives no fact. With a removed copy, the fact
  // points at it. With a copy that is still tracked, the fact stays but points at ".", since no
  // removed file matches.
  const std::vector<Case> cases = {
      {"an import of buf's own dropped",
       {file("opentelemetry/proto/trace/v1/trace.proto", Change::Modified)},
       {"opentelemetry/proto/trace/v1/trace.proto"},
       {{"FIELD_SAME_TYPE", "opentelemetry/proto/trace/v1/trace.proto"}}},
      {"the repository's copy removed",
       {file("opentelemetry/proto/trace/v1/trace.proto", Change::Modified),
        file("third_party/google/protobuf/wrappers.proto", Change::Removed)},
       {"opentelemetry/proto/trace/v1/trace.proto"},
       {{"FIELD_SAME_TYPE", "opentelemetry/proto/trace/v1/trace.proto"},
        {"FILE_NO_DELETE", "third_party/google/protobuf/wrappers.proto"}}},
      {"the repository's copy kept elsewhere",
       {file("opentelemetry/proto/trace/v1/trace.proto", Change::Modified)},
       {"opentelemetry/proto/trace/v1/trace.proto", "vendor/google/protobuf/wrappers.proto"},
       {{"FIELD_SAME_TYPE", "opentelemetry/proto/trace/v1/trace.proto"}, {"FILE_NO_DELETE", "."}}},
  };
  for (const auto& c : cases) {
    ReaderContext ctx = bare_reader_ctx("/w", FactKind::ApiContract);
    // The report names /s/head/..., which is not below the root /w. These trees are what allows
    // that prefix to be taken off.
    ctx.trees = {"/s/head", "/s/base"};
    ctx.changes = c.changes;
    ctx.tracked = c.tracked;
    const auto r = read_reports({input("<stdout of buf>", wrappers + "\n" + retyped + "\n")}, ctx, Format::Buf);
    std::vector<std::pair<std::string, std::string>> got;
    for (const auto& f : r.facts) got.emplace_back(f.data->at("type").get<std::string>(), f.source.path);
    // Both lists are sorted because the order of the facts is not what this test is about.
    std::sort(got.begin(), got.end());
    auto want = c.facts;
    std::sort(want.begin(), want.end());
    EXPECT_EQ(got, want) << c.name;
  }
}

// What buf could not compile is a blind spot, never a break: its COMPILE lines (a genuine report
// of two imports it could not find) give one unavailable fact naming buf and its first error,
// and only the breaking-rule findings of a report are contract facts.
TEST(Buf, CompileErrorsAreOneBlindSpotNotBreakingFacts) {
  // Read from the source tree, so the test does not depend on the working directory. Only the text
  // is used later, under the name of buf's output.
  auto genuine =
      ReaderInput::read(std::string(VINTREL_SOURCE_DIR) + "/facts/tests/fixtures/reports", "buf-compile-errors.jsonl");
  ASSERT_TRUE(genuine.ok()) << genuine.error().text();
  const std::string rule =
      R"({"path":"proto/acme/v1/user.proto","start_line":4,"type":"FIELD_NO_DELETE","message":"Previously present field \"3\" with name \"age\" on message \"User\" was deleted."})";
  // Built from the first error alone, as path, line and message. Further errors are only counted,
  // in the suffix that some of the cases add.
  const std::string reason =
      "buf could not compile the proto files, so no breaking change was checked: "
      "head/proto/acme/v1/reset.proto:3: imported file does not exist";
  struct Case {
    std::string name;
    std::string text;
    std::vector<std::string> contract;  // the subjects of the contract facts
    std::optional<std::string> blind;   // the reason of the unavailable fact
  };
  // The second case keeps the first line of the fixture with its newline, which requires the
  // fixture to contain one. With a single error the "more" suffix must be absent. The third puts a
  // finding before the errors: the finding stays a contract fact beside the unavailable one.
  const std::vector<Case> cases = {
      {"genuine report of two compile errors", genuine->text, {}, reason + " (1 more compile error)"},
      {"one compile error", genuine->text.substr(0, genuine->text.find('\n') + 1), {}, reason},
      {"a finding beside a compile error",
       rule + "\n" + genuine->text,
       {"User.age.3"},
       reason + " (1 more compile error)"},
      {"findings only", rule + "\n", {"User.age.3"}, std::nullopt},
  };
  ReaderContext ctx = bare_reader_ctx("/w", FactKind::ApiContract);
  // Set because the unavailable fact repeats the collector's name in its data, which is checked at
  // the end of the loop.
  ctx.collector = "api-contract";
  // The report was made in a folder holding the two sides, base/ and head/.
  ctx.tracked = {"head/proto/acme/v1/reset.proto", "proto/acme/v1/user.proto"};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const auto r = read_reports({input("<stdout of buf>", c.text)}, ctx, Format::Buf);
    ASSERT_TRUE(r.errors.empty()) << r.errors[0];
    std::vector<std::string> contract;
    // The pointers refer to elements of `r.facts`, which is const and lives until the end of this
    // round of the loop.
    std::vector<const FactDraft*> blind;
    for (const auto& f : r.facts) {
      if (f.kind == FactKind::Unavailable) {
        blind.push_back(&f);
        continue;
      }
      EXPECT_NE(f.data->at("type"), "COMPILE") << f.subject;
      contract.push_back(f.subject);
    }
    EXPECT_EQ(contract, c.contract);
    // Must stop the test on a mismatch, because `blind[0]` is read below. Cases that expect no
    // blind spot leave the loop body before that.
    ASSERT_EQ(blind.size(), c.blind ? 1u : 0u);
    if (!c.blind) continue;
    EXPECT_EQ(blind[0]->data->at("reason"), *c.blind);
    EXPECT_EQ(blind[0]->data->at("collector"), "api-contract");
    // The fact points at the file of the first compile error, found through the tracked paths.
    EXPECT_EQ(blind[0]->source.path, "head/proto/acme/v1/reset.proto");
  }
}

// buf itself on a fixture pair: a removed field and a retyped one.
TEST(Buf, RealBreakingCheckOfAProtoPair) {
  VINTREL_NEED_TOOL(buf, "buf");
  TempDir dir;
  vintrel_test::write_file(dir.path() / "base/buf.yaml", "version: v2\n");
  vintrel_test::write_file(dir.path() / "head/buf.yaml", "version: v2\n");
  // Against this side, head lacks field 3 and gives field 2 another type under the same name and
  // number. Those are the two findings expected.
  vintrel_test::write_file(dir.path() / "base/users.proto",
                           "syntax = \"proto3\";\npackage users.v1;\n\nmessage User {\n"
                           "  string id = 1;\n  string name = 2;\n  int32 age = 3;\n}\n");
  vintrel_test::write_file(dir.path() / "head/users.proto",
                           "syntax = \"proto3\";\npackage users.v1;\n\nmessage User {\n"
                           "  string id = 1;\n  int64 name = 2;\n}\n");
  vintrel_core::exec::ExecOptions o;
  // Running inside the temporary folder lets buf be called with the relative names head and base,
  // which is why the reported paths begin with "head/".
  o.cwd = dir.path();
  const auto run =
      vintrel_core::exec::run(buf.string(), {"breaking", "head", "--against", "base", "--error-format=json"}, o);
  // The exit code is not checked: buf exits with a non-zero code when it finds breaking changes,
  // which is the outcome wanted here.
  ASSERT_FALSE(run.error) << run.stderr;
  // Uses the parser and `buf::facts` directly, not `read_reports`, so a parse error shows up here
  // together with the raw output.
  auto issues = parse_buf(run.stdout);
  ASSERT_TRUE(issues.ok()) << issues.error().text() << "\n" << run.stdout;
  ReaderContext ctx = bare_reader_ctx(dir.path().string(), FactKind::ApiContract);
  // `buf` before "::" names the namespace although a local variable `buf` holds the tool's path:
  // in that position C++ lookup does not consider variables.
  const auto facts = buf::facts({{*issues, nullptr}}, ctx);
  ASSERT_EQ(facts.size(), 2u) << run.stdout;
  // Not sorted, unlike the lists in the tests above, so the order of the facts is checked too.
  std::vector<std::pair<std::string, Change>> got;
  for (const auto& f : facts) {
    EXPECT_EQ(f.severity_hint, SeverityHint::Breaking);
    EXPECT_EQ(f.source.path, "head/users.proto");
    // The change has two layers to unwrap: whether the fact has the key at all, and whether its
    // value is null. Both must hold something for a buf finding.
    got.emplace_back(f.subject, f.change.value().value());
  }
  // The quoted names, innermost last written first: the message names the field, its name,
  // its message, then the old and new types.
  EXPECT_EQ(got, (std::vector<std::pair<std::string, Change>>{{"User.age.3", Change::Removed},
                                                              {"int64.string.User.name.2", Change::Modified}}));
}

}  // namespace
