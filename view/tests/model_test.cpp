/*
 * Pins down how the view document model reads JSON into typed records and writes it back, down to
 * the wording of the reading errors. Tests of single record types feed tables of JSON text through
 * `check`, which turns a row into one string by way of `outcome` and compares it with the expected
 * one. Whole-document tests start from `minimal_document` or the fixture file and go through
 * `read_document`, or call `ViewDocument` directly to look at its fields. The expected strings
 * list fields and variants in declaration order, so adding, renaming or reordering one in the
 * model means updating the texts here.
 */
#include "view/model.hpp"

#include <gtest/gtest.h>

#include <fstream>
#include <sstream>

#include "view/tests/record_cases.hpp"

namespace model = vintrel_view::model;
using model::Value;

namespace {

/// "ok " and the compact text of what `text` reads as, or the reading error.
template <class T>
std::string outcome(const std::string& text) {
  // Reading and writing happen in one go, so an accepted row also checks the written form:
  // declared key order, dropped nulls and positional arrays turned back into objects. The "ok "
  // prefix keeps accepted output from being mistaken for an error message.
  auto r = vintrel_view::testing::written<T>(text);
  return r.ok() ? "ok " + r.value() : r.error().message;
}

// One table row. `expected` holds either "ok " and the compact rewriting of `input`, or the
// complete error message; partial matches do not count.
struct Case {
  std::string input;
  std::string expected;
};

// `T` cannot be deduced from the rows, so callers name it, as in `check<model::Loc>({...})`.
template <class T>
void check(const std::vector<Case>& cases) {
  // `EXPECT_EQ` lets the remaining rows run after a mismatch, and streaming the input tells which
  // row failed, since all rows of a table share this one source line.
  for (const auto& c : cases) EXPECT_EQ(outcome<T>(c.input), c.expected) << c.input;
}

// Reads in binary mode so that line endings arrive unchanged. Nothing is reported here when the
// file cannot be opened: the result is then an empty string, and it is left to the caller's parse
// to notice.
std::string read_file(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::stringstream ss;
  ss << in.rdbuf();
  return ss.str();
}

// `VINTREL_SOURCE_DIR` has to be defined by the build as a string, since the fixture is looked up
// in the source tree and not in the working directory. The check is an `EXPECT_TRUE` because the
// `ASSERT_` macros return without a value and cannot be used in a function that returns one. After
// a failure the caller gets a default `Value`.
Value fixture() {
  auto v = vintrel_core::json::parse(read_file(std::string(VINTREL_SOURCE_DIR) + "/view/tests/fixtures/view.json"));
  EXPECT_TRUE(v.ok());
  return v.ok() ? *v : Value();
}

/// The seven required sections of a document, in declaration order.
Value minimal_document() {
  // Tests derive their variants from this value by setting or erasing one key, so it has to stay
  // readable as it is. The three empty things in it are deliberate: `files` and `views` may be
  // empty lists and `reason` an empty text, but none of them may be left out.
  return Value::parse(R"({"format":"vintrel-view/1","run":{"repo":"r","base":"b","head":"h"},
    "title":"t","brief":{"text":"x","prov":{"k":"ai"}},"files":[],"views":[],
    "domains":{"architecture":{"status":"unchanged","reason":""},"data":{"status":"unchanged","reason":""}}})");
}

// Counterpart of `outcome` for a whole document. It takes a `Value` instead of text, so tests can
// edit the document in memory first, and it returns the same two kinds of string: the error
// message, or "ok " and the compact text.
std::string read_document(const Value& v) {
  auto r = model::ViewDocument::from_value(v);
  if (!r.ok()) return r.error().message;
  std::string buf;
  r->write_json(buf);
  return "ok " + buf;
}

}  // namespace

// Also sets out the rules the later tables rely on: a null optional field counts as absent and is
// not written back, an empty list is kept, unknown keys are refused, and an enum may be given as
// text or as a map with one key whose value is null.
TEST(ViewModel, ProvenanceAndLocations) {
  // The array form assigns by position: `["exec","s1","X-1",["X-2"],null]` fills `k`, `by`, `ref`,
  // `refs` and `downgraded` in turn. Five fields are declared, so a sixth element is refused even
  // when it is null. Errors from the nested `downgraded` record come out without its name.
  check<model::Prov>({
      {R"({"k":"calc"})", R"(ok {"k":"calc"})"},
      {R"({"k":"ai","by":null,"refs":[]})", R"(ok {"k":"ai","refs":[]})"},
      {R"({"k":{"calc":null}})", R"(ok {"k":"calc"})"},
      {R"({"k":"Exec"})", "unknown variant `Exec`, expected one of `exec`, `calc`, `ai`"},
      {R"({"kind":"ai"})", "unknown field `kind`, expected one of `k`, `by`, `ref`, `refs`, `downgraded`"},
      {R"({"by":"x"})", "missing field `k`"},
      {R"({"k":null})", "invalid type: null, expected string or map"},
      {R"({"k":"ai","refs":"X-1"})", "invalid type: string \"X-1\", expected a sequence"},
      {R"({"k":"ai","refs":["X-1",2]})", "invalid type: integer `2`, expected a string"},
      // of two bad values, the one whose key comes first in the object is reported
      {R"({"refs":5,"k":"none"})", "invalid type: integer `5`, expected a sequence"},
      {R"({"k":"none","refs":5})", "unknown variant `none`, expected one of `exec`, `calc`, `ai`"},
      {R"({"by":1,"x":1})", "invalid type: integer `1`, expected a string"},
      {R"({"x":1,"by":1})", "unknown field `x`, expected one of `k`, `by`, `ref`, `refs`, `downgraded`"},
      {R"({"k":"ai","downgraded":{"from":"ai","reason":"misquote"}})",
       R"(ok {"k":"ai","downgraded":{"from":"ai","reason":"misquote"}})"},
      {R"({"k":"ai","downgraded":{"from":"exec"}})", "missing field `reason`"},
      {R"({"k":"ai","downgraded":{"from":"exec","reason":"r","x":1}})",
       "unknown field `x`, expected `from` or `reason`"},
      {R"({"k":"ai","downgraded":["exec"]})", "invalid length 1, expected struct Downgraded with 2 elements"},
      {R"([])", "invalid length 0, expected struct Prov with 5 elements"},
      {R"(["exec","s1","X-1",["X-2"],null])", R"(ok {"k":"exec","by":"s1","ref":"X-1","refs":["X-2"]})"},
      {R"(["exec",null,null,null,null,null])", "invalid length 6, expected fewer elements in array"},
      {R"("ai")", "invalid type: string \"ai\", expected struct Prov"},
  });
  // Line numbers are u32: 0 passes, while -3 and 4294967296, one above the maximum, are an
  // "invalid value". 12.0 is an "invalid type" instead, because a number written with a fraction
  // counts as floating point even when it is whole. Fields are not compared with one another, so
  // `endLine` 3 after `line` 9 is accepted. In the array form trailing optional fields may be left
  // off, which makes `["src/a.ts"]` a complete location.
  check<model::Loc>({
      {R"({"path":"a","line":0})", R"(ok {"path":"a","line":0})"},
      {R"({"path":"a","line":-3})", "invalid value: integer `-3`, expected u32"},
      {R"({"path":"a","line":4294967296})", "invalid value: integer `4294967296`, expected u32"},
      {R"({"path":"a","line":12.0})", "invalid type: floating point `12.0`, expected u32"},
      {R"({"path":"a","line":9,"endLine":3})", R"(ok {"path":"a","line":9,"endLine":3})"},
      {R"({"path":"a","side":"both"})", "unknown variant `both`, expected `base` or `head`"},
      {R"({"path":"a","side":"HEAD"})", "unknown variant `HEAD`, expected `base` or `head`"},
      {R"({"line":1})", "missing field `path`"},
      {R"(["src/a.ts"])", R"(ok {"path":"src/a.ts"})"},
      {R"(["src/a.ts",3,null,"base"])", R"(ok {"path":"src/a.ts","line":3,"side":"base"})"},
      {R"([])", "invalid length 0, expected struct Loc with 4 elements"},
  });
}

TEST(ViewModel, SharedVocabularies) {
  // `verdict` covers the map form of an enum. Two keys are refused because the variant would be
  // ambiguous, a value other than null because these variants carry no data, and an array because
  // it is neither text nor map. The accepted map is written back as plain text.
  check<model::MrChange>({
      {R"({"id":"c","text":"t","asked":true,"verdict":{"risk":null}})",
       R"(ok {"id":"c","text":"t","asked":true,"verdict":"risk"})"},
      {R"({"id":"c","text":"t","asked":true,"verdict":"good"})",
       "unknown variant `good`, expected one of `intended`, `contrary`, `breaks`, `extra`, `latent`, "
       "`risk`, `same`, `unknown`"},
      {R"({"id":"c","text":"t","asked":true,"verdict":{"risk":null,"same":null}})",
       "invalid value: map, expected map with a single key"},
      {R"({"id":"c","text":"t","asked":true,"verdict":{"risk":0}})", "invalid type: integer `0`, expected unit"},
      {R"({"id":"c","text":"t","asked":true,"verdict":["risk"]})", "invalid type: sequence, expected string or map"},
  });
  // The words for a subject's `change` are a separate list from those for a file's `status`:
  // `replaced` and `unchanged` belong here, `renamed` and `outside` there, and `moved` to neither.
  check<model::Subject>({
      {R"({"id":"s","label":"l","kind":"table","change":"moved"})",
       "unknown variant `moved`, expected one of `added`, `removed`, `modified`, `replaced`, `unchanged`"},
      {R"({"id":"s","label":"l","kind":"table","change":"replaced"})",
       R"(ok {"id":"s","label":"l","kind":"table","change":"replaced"})"},
  });
}

TEST(ViewModel, RunHeader) {
  // Among several missing fields the first in declaration order is named: `{"base":"b"}` lacks
  // both `repo` and `head` and reports `repo`. All fields of `harness` are optional, so `{}` and
  // `[]` both give a present but empty record, written as `{}`, while null leaves it out. The
  // counts are i64: -1 and 9223372036854775807 pass, one more than that does not, and 3.0 is
  // refused as floating point.
  check<model::Run>({
      {R"({"head":"h","base":"b","repo":"r"})", R"(ok {"repo":"r","base":"b","head":"h"})"},
      {R"({"repo":"r","base":"b","head":"h","branch":null,"forge":null,"harness":null})",
       R"(ok {"repo":"r","base":"b","head":"h"})"},
      {R"({"repo":"r"})", "missing field `base`"},
      {R"({"base":"b"})", "missing field `repo`"},
      {R"({"repo":"r","base":"b"})", "missing field `head`"},
      {R"({"repo":null,"base":"b","head":"h"})", "invalid type: null, expected a string"},
      {R"({"repo":"r","base":"b","head":"h","forge":{"url":"u"}})", "missing field `label`"},
      {R"({"repo":"r","base":"b","head":"h","forge":{"label":"!1","x":1}})",
       "unknown field `x`, expected `label` or `url`"},
      {R"({"repo":"r","base":"b","head":"h","harness":{}})", R"(ok {"repo":"r","base":"b","head":"h","harness":{}})"},
      {R"({"repo":"r","base":"b","head":"h","harness":[]})", R"(ok {"repo":"r","base":"b","head":"h","harness":{}})"},
      {R"({"repo":"r","base":"b","head":"h","harness":{"done":-1,"total":9223372036854775807}})",
       R"(ok {"repo":"r","base":"b","head":"h","harness":{"done":-1,"total":9223372036854775807}})"},
      {R"({"repo":"r","base":"b","head":"h","harness":{"done":3.0}})",
       "invalid type: floating point `3.0`, expected i64"},
      {R"({"repo":"r","base":"b","head":"h","harness":{"done":2.5}})",
       "invalid type: floating point `2.5`, expected i64"},
      {R"({"repo":"r","base":"b","head":"h","harness":{"total":9223372036854775808}})",
       "invalid value: integer `9223372036854775808`, expected i64"},
      {R"({"repo":"r","base":"b","head":"h","harness":{"duration":12}})",
       "invalid type: integer `12`, expected a string"},
      {R"(["r","b","h"])", R"(ok {"repo":"r","base":"b","head":"h"})"},
      {R"(["r","b"])", "invalid length 2, expected struct Run with 9 elements"},
      {R"(["r","b","h",null,null,null,null,null,null,null])", "invalid length 10, expected fewer elements in array"},
      {R"(true)", "invalid type: boolean `true`, expected struct Run"},
  });
  // Both fields are optional, so an empty object and an empty array are complete records and are
  // written the same way.
  check<model::Nature>({
      {R"({})", R"(ok {})"},
      {R"([])", R"(ok {})"},
      {R"({"tags":[1]})", "invalid type: integer `1`, expected a string"},
      {R"({"tags":["a"],"other":[]})", "unknown field `other`, expected `profiles` or `tags`"},
  });
}

TEST(ViewModel, BriefAndReadFirst) {
  // In the array form, the number in "invalid length" is the position of the first required field
  // that got no element, which can be larger than the number of elements given. `[]` reports 1:
  // position 0 is the optional `summary`, and `text` at position 1 is required. `[null,"x"]`
  // reports 6, because positions 2 to 5 are optional and `prov` comes last, at position 6.
  check<model::Brief>({
      {R"({"prov":{"k":"ai"},"text":"x"})", R"(ok {"text":"x","prov":{"k":"ai"}})"},
      {R"({})", "missing field `text`"},
      {R"({"text":"x"})", "missing field `prov`"},
      {R"({"summary":null,"text":"x","risks":[],"prov":{"k":"ai"}})",
       R"(ok {"text":"x","risks":[],"prov":{"k":"ai"}})"},
      {R"({"text":"x","risks":["R-1",null],"prov":{"k":"ai"}})", "invalid type: null, expected a string"},
      {R"({"text":"x","first":[{"label":"l","at":{"path":"p"}}],"readFirst":["p:1"],"prov":{"k":"ai"}})",
       R"(ok {"text":"x","first":[{"label":"l","at":{"path":"p"}}],"readFirst":["p:1"],"prov":{"k":"ai"}})"},
      {R"({"text":"x","first":[{"label":"l","at":{"path":"p"},"line":3}],"prov":{"k":"ai"}})",
       "unknown field `line`, expected `label` or `at`"},
      {R"({"text":"x","first":[{"at":{"path":"p"}}],"prov":{"k":"ai"}})", "missing field `label`"},
      {R"({"text":"x","first":[{"label":"l"}],"prov":{"k":"ai"}})", "missing field `at`"},
      {R"([])", "invalid length 1, expected struct Brief with 7 elements"},
      {R"([null,"x"])", "invalid length 6, expected struct Brief with 7 elements"},
      {R"(["s","x",["R-1"],null,null,"a",{"k":"calc"}])",
       R"(ok {"summary":"s","text":"x","risks":["R-1"],"authorSays":"a","prov":{"k":"calc"}})"},
      {R"(7)", "invalid type: integer `7`, expected struct Brief"},
  });
  check<model::ReadFirst>({
      {R"([])", "invalid length 0, expected struct ReadFirst with 2 elements"},
      {R"(["l"])", "invalid length 1, expected struct ReadFirst with 2 elements"},
      {R"(["l",["p",1]])", R"(ok {"label":"l","at":{"path":"p","line":1}})"},
  });
}

TEST(ViewModel, CriteriaAndSources) {
  // `head` stops right after `"source":`, so a row appends the source value and the brace that
  // closes the criterion. `ok_head` leaves out the status because `source` is declared before
  // `status`; the rows therefore append `,"status":"met"}` after the source, although the input
  // has the status first.
  const std::string head = R"({"id":"AC1","label":"l","text":"t","status":"met","source":)";
  const std::string ok_head = R"(ok {"id":"AC1","label":"l","text":"t","source":)";
  // A source is tried against several alternatives and the reasons for their refusals are dropped,
  // so a bad line number, an unknown kind and a surplus key all end in this one message.
  const std::string no_match = "data did not match any variant of untagged enum CriterionSource";
  // An alternative has to accept the whole value. `path` together with `kind` matches none, since
  // each alternative refuses keys it does not know. `["mr-description",3]` is read as a location
  // with that path, because any text will do as a path. The array starting with `ticket` fails as
  // a location, its second element being text where a line number belongs, and so it becomes a
  // ticket source. A null source is simply absent, but a null `status` is an error because that
  // field is required.
  check<model::Criterion>({
      {R"({"id":"AC1","label":"l","text":"t","status":"met"})",
       R"(ok {"id":"AC1","label":"l","text":"t","status":"met"})"},
      {head + R"({"path":"docs/specs/accounts.md","line":8}})",
       ok_head + R"({"path":"docs/specs/accounts.md","line":8},"status":"met"})"},
      {head + R"(["docs/specs/accounts.md",8]})",
       ok_head + R"({"path":"docs/specs/accounts.md","line":8},"status":"met"})"},
      {head + R"(["mr-description",3]})", ok_head + R"({"path":"mr-description","line":3},"status":"met"})"},
      {head + R"({"kind":"mr-description","line":12}})",
       ok_head + R"({"kind":"mr-description","line":12},"status":"met"})"},
      {head + R"({"kind":"mr-description","line":0}})",
       ok_head + R"({"kind":"mr-description","line":0},"status":"met"})"},
      {head + R"({"kind":"mr-description"}})", ok_head + R"({"kind":"mr-description"},"status":"met"})"},
      {head + R"({"kind":{"mr-description":null}}})", ok_head + R"({"kind":"mr-description"},"status":"met"})"},
      {head + R"({"kind":"ticket","key":"AG-1592"}})",
       ok_head + R"({"kind":"ticket","key":"AG-1592"},"status":"met"})"},
      {head + R"(["ticket","AG-1","https://t/AG-1"]})",
       ok_head + R"({"kind":"ticket","key":"AG-1","url":"https://t/AG-1"},"status":"met"})"},
      {head + R"({"kind":"ticket"}})", no_match},
      {head + R"({"path":"a","kind":"ticket","key":"K"}})", no_match},
      {head + R"({"kind":"mr-description","line":-1}})", no_match},
      {head + R"({"kind":"mr-description","line":4294967296}})", no_match},
      {head + R"({"kind":"mr-description","line":2.5}})", no_match},
      {head + R"({"kind":"mr-description","key":"X"}})", no_match},
      {head + R"({"kind":"issue"}})", no_match},
      {head + R"("docs/specs/accounts.md"})", no_match},
      {head + R"({}})", no_match},
      {head + R"(null})", R"(ok {"id":"AC1","label":"l","text":"t","status":"met"})"},
      {R"({"id":"AC1","label":"l","text":"t","status":"done"})",
       "unknown variant `done`, expected one of `met`, `unmet`, `partial`, `untested`, `unknown`"},
      {R"({"id":"AC1","label":"l","text":"t","status":null})", "invalid type: null, expected string or map"},
      {R"({"id":"AC1","label":"l","text":"t","status":"met","addedByMr":"true"})",
       "invalid type: string \"true\", expected a boolean"},
      {R"({"id":"AC1","label":"l","text":"t","status":"met","addedByMr":false})",
       R"(ok {"id":"AC1","label":"l","text":"t","status":"met","addedByMr":false})"},
      {R"({"label":"l","text":"t"})", "missing field `id`"},
      {R"({"id":"AC1","label":"l","text":"t"})", "missing field `status`"},
      {R"(["AC1","l","t"])", "invalid length 4, expected struct Criterion with 10 elements"},
      {R"([])", "invalid length 0, expected struct Criterion with 10 elements"},
      {R"(["AC1","l","t",null,"met"])", R"(ok {"id":"AC1","label":"l","text":"t","status":"met"})"},
      {R"({"id":"AC1","label":"l","text":"t","status":"met","extra":1})",
       "unknown field `extra`, expected one of `id`, `label`, `text`, `source`, `status`, `statusText`, "
       "`behaviors`, `prov`, `origin`, `addedByMr`"},
  });
  // An array whose first element is a text is a location, whatever the text says.
  auto src = model::Family::read<model::CriterionSource>(Value::parse(R"(["ticket"])"));
  // The checks stop the test here on failure because the next line dereferences the result.
  ASSERT_TRUE(src.ok());
  // Alternative 0 is the location. It is tried first, so a lone text in an array never gets as far
  // as the ticket alternative.
  EXPECT_EQ(src->value.index(), 0u);
  auto tk = model::Family::read<model::CriterionSource>(Value::parse(R"({"kind":"ticket","key":"K","url":"u"})"));
  ASSERT_TRUE(tk.ok());
  // `std::get` throws if the value holds another alternative, so this line checks the kind of
  // source as well as its `url`.
  EXPECT_EQ(std::get<model::TicketSource>(tk->value).url, "u");
}

TEST(ViewModel, Changes) {
  // `asked` has to be a real boolean: leaving it out, null and the text "yes" all fail, and none
  // of them is taken as false. `computed` is optional, yet an explicit false is kept and written,
  // so absent and false stay distinct. `["c","t",true]` reports length 4 since position 3 is
  // optional and `verdict` sits at position 4.
  check<model::MrChange>({
      {R"({"id":"c","text":"t","computed":true,"verdict":"unknown"})", "missing field `asked`"},
      {R"({"id":"c","text":"t","asked":null,"verdict":"unknown"})", "invalid type: null, expected a boolean"},
      {R"({"id":"c","text":"t","asked":"yes","verdict":"unknown"})",
       "invalid type: string \"yes\", expected a boolean"},
      {R"({"verdict":"unknown","asked":false,"text":"t","id":"c","computed":false})",
       R"(ok {"id":"c","text":"t","asked":false,"verdict":"unknown","computed":false})"},
      {R"(["c","t",true])", "invalid length 4, expected struct MrChange with 9 elements"},
      {R"({"id":"c","text":"t","asked":true})", "missing field `verdict`"},
  });
}

TEST(ViewModel, SubjectsAndFiles) {
  // `kind` is required and comes third, so `["s","l"]` is one element short and `["s","l","job"]`
  // is complete. The unknown variant message lists the kinds in declaration order and has to grow
  // with that list.
  check<model::Subject>({
      {R"({"id":"s","label":"l","kind":"service"})",
       "unknown variant `service`, expected one of `function`, `module`, `endpoint`, `screen`, `table`, "
       "`resource`, `queue`, `job`, `config`, `package`, `external`, `actor`"},
      {R"({"id":"s","label":"l","kind":{"table":null}})", R"(ok {"id":"s","label":"l","kind":"table"})"},
      {R"({"id":"s","label":"l","kind":null})", "invalid type: null, expected string or map"},
      {R"({"id":"s","label":"l","kind":"job","note":"x"})",
       "unknown field `note`, expected one of `id`, `label`, `kind`, `path`, `layer`, `change`, `computed`"},
      {R"({"id":"s","label":"l"})", "missing field `kind`"},
      {R"(["s","l"])", "invalid length 2, expected struct Subject with 7 elements"},
      {R"(["s","l","job"])", R"(ok {"id":"s","label":"l","kind":"job"})"},
  });
  // `hunks` distinguishes null, which is dropped, from an empty list, which is written back;
  // `generated` likewise keeps an explicit false. `truncated` may be left out or null, but once
  // present it needs all four of its u64 counts, so `{}` fails on `shown`, the first of them. In
  // the array form position 1 is the optional `oldPath`, so null has to hold its place before the
  // status: `["a",null,"added"]`.
  check<model::File>({
      {R"({})", "missing field `path`"},
      {R"({"path":"a"})", "missing field `status`"},
      {R"({"status":"added","path":"a","hunks":null})", R"(ok {"path":"a","status":"added"})"},
      {R"({"path":"a","status":"added","hunks":[]})", R"(ok {"path":"a","status":"added","hunks":[]})"},
      {R"({"path":"a","status":"moved"})",
       "unknown variant `moved`, expected one of `added`, `removed`, `modified`, `renamed`, `outside`"},
      {R"({"path":"a","status":{"renamed":null},"oldPath":"b"})",
       R"(ok {"path":"a","oldPath":"b","status":"renamed"})"},
      {R"({"path":"a","status":"added","generated":false})", R"(ok {"path":"a","status":"added","generated":false})"},
      {R"({"path":"a","status":"added","generated":"no"})", "invalid type: string \"no\", expected a boolean"},
      {R"({"path":"a","status":"added","truncated":null})", R"(ok {"path":"a","status":"added"})"},
      {R"({"path":"a","status":"added","truncated":{}})", "missing field `shown`"},
      {R"({"path":"a","status":"added","truncated":{"shown":1,"total":2,"added":3}})", "missing field `deleted`"},
      {R"({"path":"a","status":"added","truncated":{"shown":-1,"total":0,"added":0,"deleted":0}})",
       "invalid value: integer `-1`, expected u64"},
      {R"({"path":"a","status":"added","truncated":{"shown":0,"total":1.5,"added":0,"deleted":0}})",
       "invalid type: floating point `1.5`, expected u64"},
      {R"({"path":"a","status":"added","truncated":[0,0,0,0]})",
       R"(ok {"path":"a","status":"added","truncated":{"shown":0,"total":0,"added":0,"deleted":0}})"},
      {R"({"path":"a","status":"added","truncated":[0,0,0]})",
       "invalid length 3, expected struct Truncated with 4 elements"},
      {R"(["a","b"])", "invalid length 2, expected struct File with 9 elements"},
      {R"(["a",null,"added"])", R"(ok {"path":"a","status":"added"})"},
      {R"(["a",null,"added",null,null,null,null,null,null,null])",
       "invalid length 10, expected fewer elements in array"},
  });
  // `lines` is required, so null is a type error and not an empty list. One bad line refuses the
  // whole hunk, and the message does not say which line it was.
  check<model::Hunk>({
      {R"({"header":"h","lines":null})", "invalid type: null, expected a sequence"},
      {R"({"header":"h"})", "missing field `lines`"},
      {R"({"lines":[]})", "missing field `header`"},
      {R"(["h"])", "invalid length 1, expected struct Hunk with 2 elements"},
      {R"({"header":"h","lines":[{"t":"+","code":"x"},{"t":"plus","code":"y"}]})",
       "unknown variant `plus`, expected one of ` `, `+`, `-`"},
  });
  // The marker `t` has to match exactly: an empty text and two spaces are both refused. The
  // positions are `t`, `o`, `n`, `code`, `cov`, which is why `["+",12,"return x;"]` fails: 12 goes
  // to `o` and the text lands on `n`, where an integer is expected. `o` and `n` are i64 and are
  // not checked against the marker, so a `-` line with `o` -3, `n` 5 and a coverage mark is
  // accepted.
  check<model::DiffLine>({
      {R"({"t":"+","n":12,"code":"return x;"})", R"(ok {"t":"+","n":12,"code":"return x;"})"},
      {R"({"t":" ","o":1,"n":1,"code":""})", R"(ok {"t":" ","o":1,"n":1,"code":""})"},
      {R"({"t":{"+":null},"code":"x"})", R"(ok {"t":"+","code":"x"})"},
      {R"({"t":"","code":"x"})", "unknown variant ``, expected one of ` `, `+`, `-`"},
      {R"({"t":"  ","code":"x"})", "unknown variant `  `, expected one of ` `, `+`, `-`"},
      {R"({"t":"-","o":-3,"n":5,"code":"x","cov":"covered"})",
       R"(ok {"t":"-","o":-3,"n":5,"code":"x","cov":"covered"})"},
      {R"({"t":"-","o":9223372036854775808,"code":"x"})", "invalid value: integer `9223372036854775808`, expected i64"},
      {R"({"t":"-","o":1.5,"code":"x"})", "invalid type: floating point `1.5`, expected i64"},
      {R"({"t":"+","code":"x","cov":"Covered"})", "unknown variant `Covered`, expected `covered` or `uncovered`"},
      {R"({"code":"x"})", "missing field `t`"},
      {R"({"t":"+"})", "missing field `code`"},
      {R"(["+",null,12,"return x;"])", R"(ok {"t":"+","n":12,"code":"return x;"})"},
      {R"(["+",12,"return x;"])", "invalid type: string \"return x;\", expected i64"},
      {R"(["+",null,12])", "invalid length 3, expected struct DiffLine with 5 elements"},
  });
}

TEST(ViewModel, EvidenceAndExecutions) {
  // Shared tail of the rows below. A row's text ends in a comma, then come this fragment and the
  // closing brace, so `prov` is the last key of the input even where it is not the last to be
  // written.
  const std::string prov = R"("prov":{"k":"calc"})";
  // An empty map for `kind` gets the same message as a map with two keys, since exactly one key is
  // needed. `prov` sits at position 7 with the optional `duration` after it: five elements report
  // length 7, eight are enough, and ten exceed the nine declared fields.
  check<model::Evidence>({
      {R"({"id":"e","kind":"lint","title":"Lint","status":"pass",)" + prov + "}",
       R"(ok {"id":"e","kind":"lint","title":"Lint","status":"pass","prov":{"k":"calc"}})"},
      {R"({})", "missing field `id`"},
      {R"({"id":"e","title":"T","status":"pass"})", "missing field `kind`"},
      {R"({"id":"e","kind":"lint","title":"T","status":"pass"})", "missing field `prov`"},
      {R"({"id":"e","kind":"lint","title":"T","status":"pass","prov":null})",
       "invalid type: null, expected struct Prov"},
      {R"({"id":"e","kind":"lint","title":"T","status":"pass","tool":null,"summary":null,"items":null,"duration":null,)" +
           prov + "}",
       R"(ok {"id":"e","kind":"lint","title":"T","status":"pass","prov":{"k":"calc"}})"},
      {R"({"id":"e","kind":"lint","title":"T","status":"pass","items":[],)" + prov + "}",
       R"(ok {"id":"e","kind":"lint","title":"T","status":"pass","items":[],"prov":{"k":"calc"}})"},
      {R"({"id":"e","kind":"lint","title":"T","status":"pass","items":{},)" + prov + "}",
       "invalid type: map, expected a sequence"},
      {R"({"id":"e","kind":"lint","title":"T","status":"pass","duration":38,)" + prov + "}",
       "invalid type: integer `38`, expected a string"},
      {R"({"id":"e","kind":"migration-replay","title":"T","status":"unavailable",)" + prov + "}",
       R"(ok {"id":"e","kind":"migration-replay","title":"T","status":"unavailable","prov":{"k":"calc"}})"},
      {R"({"id":"e","kind":"unit_tests","title":"T","status":"pass",)" + prov + "}",
       "unknown variant `unit_tests`, expected one of `review`, `unit-tests`, `e2e`, `scenario`, `coverage`, "
       "`contract`, `data-schema`, `architecture`, `secrets`, `mutation`, `visual`, `metric`, `lint`, "
       "`build`, `plan`, `other`, `accessibility`, `performance`, `dependency`, `policy-sim`, `cost`, "
       "`data-sample`, `migration-replay`"},
      {R"({"id":"e","kind":{"unit-tests":null},"title":"T","status":"pass",)" + prov + "}",
       R"(ok {"id":"e","kind":"unit-tests","title":"T","status":"pass","prov":{"k":"calc"}})"},
      {R"({"id":"e","kind":{},"title":"T","status":"pass",)" + prov + "}",
       "invalid value: map, expected map with a single key"},
      {R"({"id":"e","kind":"lint","title":"T","status":"ok",)" + prov + "}",
       "unknown variant `ok`, expected one of `pass`, `fail`, `warn`, `info`, `running`, `skipped`, `unavailable`"},
      {R"(["e","lint","T"])", "invalid length 4, expected struct Evidence with 9 elements"},
      {R"(["e","lint","T",null,"pass"])", "invalid length 7, expected struct Evidence with 9 elements"},
      {R"(["e","lint","T",null,"pass",null,null,{"k":"ai"}])",
       R"(ok {"id":"e","kind":"lint","title":"T","status":"pass","prov":{"k":"ai"}})"},
      {R"(["e","lint","T",null,"pass",null,null,{"k":"ai"},"1 s",0])",
       "invalid length 10, expected fewer elements in array"},
  });
  // `text` is the one required field and is declared first, so `["x"]` is complete. The last row
  // gives all the keys in reverse and gets them back in declaration order.
  check<model::EvidenceItem>({
      {R"({"text":"x","severity":null})", R"(ok {"text":"x"})"},
      {R"({"text":"x","severity":"critical"})",
       "unknown variant `critical`, expected one of `high`, `medium`, `low`, `info`"},
      {R"({"text":"x","at":{"line":3}})", "missing field `path`"},
      {R"(["x"])", R"(ok {"text":"x"})"},
      {R"([])", "invalid length 0, expected struct EvidenceItem with 5 elements"},
      {R"({"screen":"s","behavior":"b","at":{"path":"p"},"severity":"low","text":"x"})",
       R"(ok {"text":"x","severity":"low","at":{"path":"p"},"behavior":"b","screen":"s"})"},
  });
  // `side` is not compared with the results present: `both` passes without any result, and `base`
  // passes with just a `head` result. Within a result `exitCode` is i64 and `durationMs` is u64.
  // In the row where both are -1 it is therefore the duration that is refused, and
  // 18446744073709551615, the largest u64, has to come back digit for digit.
  check<model::Execution>({
      {R"({"id":"X-1","label":"l","command":"c","side":"both"})",
       R"(ok {"id":"X-1","label":"l","command":"c","side":"both"})"},
      {R"({"id":"X-1","label":"l","command":"c","side":"base","head":{"exitCode":0,"stdout":"","durationMs":1}})",
       R"(ok {"id":"X-1","label":"l","command":"c","side":"base","head":{"exitCode":0,"stdout":"","durationMs":1}})"},
      {R"({"id":"X-1","label":"l","command":"c","side":"Both"})",
       "unknown variant `Both`, expected one of `base`, `head`, `both`"},
      {R"({"id":"X-1","label":"l","command":"c"})", "missing field `side`"},
      {R"({"id":"X-1","label":"l","command":"c","side":"head","head":{"exitCode":-1,"stdout":"x","durationMs":-1}})",
       "invalid value: integer `-1`, expected u64"},
      {R"({"id":"X-1","label":"l","command":"c","side":"head","head":{"exitCode":1,"stdout":"x","durationMs":12.5}})",
       "invalid type: floating point `12.5`, expected u64"},
      {R"({"id":"X-1","label":"l","command":"c","side":"head","head":{"exitCode":1.0,"stdout":"x","durationMs":1}})",
       "invalid type: floating point `1.0`, expected i64"},
      {R"({"id":"X-1","label":"l","command":"c","side":"head","head":{"exitCode":"1","stdout":"x","durationMs":1}})",
       "invalid type: string \"1\", expected i64"},
      {R"({"id":"X-1","label":"l","command":"c","side":"head","head":{"exitCode":1,"stdout":null,"durationMs":1}})",
       "invalid type: null, expected a string"},
      {R"({"id":"X-1","label":"l","command":"c","side":"head","head":{"exitCode":1,"stdout":"x"}})",
       "missing field `durationMs`"},
      {R"({"id":"X-1","label":"l","command":"c","side":"head","head":{"exitCode":1,"durationMs":1}})",
       "missing field `stdout`"},
      {R"({"id":"X-1","label":"l","command":"c","side":"head","head":{"exitCode":1,"stdout":"","durationMs":1,"pid":3}})",
       "unknown field `pid`, expected one of `exitCode`, `stdout`, `durationMs`"},
      {R"({"id":"X-1","label":"l","command":"c","side":"head","head":{"exitCode":-1,"stdout":"","durationMs":18446744073709551615}})",
       R"(ok {"id":"X-1","label":"l","command":"c","side":"head","head":{"exitCode":-1,"stdout":"","durationMs":18446744073709551615}})"},
      {R"(["X-1","l","c"])", "invalid length 3, expected struct Execution with 6 elements"},
      {R"(["X-1","l","c","head",null,[0,"",1]])",
       R"(ok {"id":"X-1","label":"l","command":"c","side":"head","head":{"exitCode":0,"stdout":"","durationMs":1}})"},
      {R"(["X-1","l","c","head",null,[0,""]])", "invalid length 2, expected struct ExecutionSide with 3 elements"},
      {R"(null)", "invalid type: null, expected struct Execution"},
  });
}

TEST(ViewModel, DocumentTopLevel) {
  // Each case below edits its own copy of this value.
  const Value min = minimal_document();
  // The text equals the one in `minimal_document` without its line breaks: optional sections that
  // were not given do not appear, not even as null, while the empty `files` and `views` do.
  EXPECT_EQ(
      read_document(min),
      R"(ok {"format":"vintrel-view/1","run":{"repo":"r","base":"b","head":"h"},"title":"t","brief":{"text":"x","prov":{"k":"ai"}},"files":[],"views":[],"domains":{"architecture":{"status":"unchanged","reason":""},"data":{"status":"unchanged","reason":""}}})");

  // One change to the minimal document and its outcome. `Value(nullptr)` sets the key to JSON
  // null, which is not the same as removing it: `domains` removed is a missing field, `domains`
  // null is a type error.
  struct Edit {
    std::string key;
    std::optional<Value> value;  // nullopt: remove the key
    // Empty when the changed document has to be accepted; the written text is then not compared in
    // full.
    std::string expected;
  };
  // The sections that accept null are the optional ones. `criteria` can be null, whereas `title`,
  // `files`, `views` and `domains` cannot. The unknown field message spells out all 28 keys in
  // declaration order, the same order as the table in the array test below.
  const std::vector<Edit> edits = {
      {"format", Value("vintrel-view/2"), "unknown variant `vintrel-view/2`, expected `vintrel-view/1`"},
      {"format", Value(1), "invalid type: integer `1`, expected string or map"},
      {"format", Value::parse(R"({"vintrel-view/1":null})"), ""},
      {"format", Value::parse(R"({"vintrel-view/1":true})"), "invalid type: boolean `true`, expected unit"},
      {"format", std::nullopt, "missing field `format`"},
      {"domains", std::nullopt, "missing field `domains`"},
      {"domains", Value(nullptr), "invalid type: null, expected struct Domains"},
      {"title", Value(nullptr), "invalid type: null, expected a string"},
      {"files", Value(nullptr), "invalid type: null, expected a sequence"},
      {"views", Value(nullptr), "invalid type: null, expected a sequence"},
      {"views", Value::parse("[3]"), "invalid type: integer `3`, expected struct View"},
      {"behaviors", Value::parse(R"(["b"])"), "invalid type: string \"b\", expected struct Behavior"},
      {"boxes", Value::parse("{}"), "invalid type: map, expected a sequence"},
      {"criteria", Value(nullptr), ""},
      {"extra", Value(1),
       "unknown field `extra`, expected one of `$schema`, `format`, `run`, `title`, `nature`, `brief`, "
       "`criteria`, `changes`, `subjects`, `files`, `evidence`, `executions`, `behaviors`, `axes`, `traces`, "
       "`screens`, `graphs`, `entityDiffs`, `matrices`, `metrics`, `blindSpots`, `views`, `annotations`, "
       "`notes`, `threads`, `domains`, `doors`, `boxes`"},
      // a fault inside a section is reported without the section's name
      {"criteria", Value::parse(R"([{"id":"a","label":"l","text":"t","status":"done"}])"),
       "unknown variant `done`, expected one of `met`, `unmet`, `partial`, `untested`, `unknown`"},
  };
  for (const auto& e : edits) {
    // A fresh copy per case keeps one edit from leaking into the next.
    Value v = min;
    if (e.value) v[e.key] = *e.value;
    else v.erase(e.key);
    const std::string got = read_document(v);
    // `rfind` with start position 0 can match only at the very beginning, so this is a prefix test
    // and an error message containing "ok " further on would not pass.
    if (e.expected.empty()) EXPECT_EQ(got.rfind("ok ", 0), 0u) << e.key << ": " << got;
    else EXPECT_EQ(got, e.expected) << e.key;
  }

  // With two required keys gone, the error names `run`, which is declared before `views`.
  Value no_run_views = min;
  no_run_views.erase("run");
  no_run_views.erase("views");
  EXPECT_EQ(read_document(no_run_views), "missing field `run`");
  // A bad value wins over a missing key. Values are checked as their keys are met and missing
  // fields only afterwards, so the wrong `title` is reported although `run` is declared earlier.
  Value bad_first = min;
  bad_first.erase("run");
  bad_first["title"] = 5;
  EXPECT_EQ(read_document(bad_first), "invalid type: integer `5`, expected a string");

  // `$schema` is declared first but is optional, so `format` is the first field found missing.
  EXPECT_EQ(read_document(Value::object()), "missing field `format`");
  EXPECT_EQ(read_document(Value("view")), "invalid type: string \"view\", expected struct ViewDocument");

  // "criteria": [] stays a present, empty list; null is absent.
  Value empty = min;
  empty["criteria"] = Value::array();
  auto doc = model::ViewDocument::from_value(empty);
  ASSERT_TRUE(doc.ok());
  ASSERT_TRUE(doc->criteria.has_value());
  EXPECT_TRUE(doc->criteria->empty());
  // The key has to survive writing too; dropping empty lists on the way out would turn "present
  // and empty" into "absent".
  EXPECT_TRUE(doc->serialize().contains("criteria"));
}

TEST(ViewModel, DocumentArrayForm) {
  const Value min = minimal_document();
  // Builds the array form of the minimal document cut to its first `count` positions, with null
  // standing in for sections the document does not have. `count` must not exceed 28, the size of
  // the table.
  auto positions = [&](std::size_t count) {
    // Has to follow the declaration order of the document's fields exactly, because a value is
    // matched to its field by its index here. For example `format` is 1, `brief` 5, `views` 21 and
    // `domains` 25.
    static const char* keys[] = {"$schema",   "format",  "run",        "title",   "nature",      "brief",
                                 "criteria",  "changes", "subjects",   "files",   "evidence",    "executions",
                                 "behaviors", "axes",    "traces",     "screens", "graphs",      "entityDiffs",
                                 "matrices",  "metrics", "blindSpots", "views",   "annotations", "notes",
                                 "threads",   "domains", "doors",      "boxes"};
    Value a = Value::array();
    // The `contains` test comes first because `min` is const and indexing it cannot add a key that
    // is absent.
    for (std::size_t i = 0; i < count; ++i) a.push_back(min.contains(keys[i]) ? min[keys[i]] : Value());
    return a;
  };
  // The reported length is again the position of the first required field not reached. The empty
  // array stops at `format`, position 1. Four elements cover positions 0 to 3, `nature` at 4 is
  // optional, and `brief` at 5 is missing.
  EXPECT_EQ(read_document(Value::array()), "invalid length 1, expected struct ViewDocument with 28 elements");
  EXPECT_EQ(read_document(positions(4)), "invalid length 5, expected struct ViewDocument with 28 elements");
  // Eleven elements reach `evidence` at position 10. Everything from there up to `views` at
  // position 21 is optional, hence 21.
  EXPECT_EQ(read_document(positions(11)), "invalid length 21, expected struct ViewDocument with 28 elements");
  // Reported and given length agree here only because the next field, `domains` at position 25, is
  // itself required.
  EXPECT_EQ(read_document(positions(25)), "invalid length 25, expected struct ViewDocument with 28 elements");
  // With `domains` included the document is complete. `doors` and `boxes` may be left off or given
  // as null, and both forms read the same as the object form.
  EXPECT_EQ(read_document(positions(26)), read_document(min));
  EXPECT_EQ(read_document(positions(28)), read_document(min));
  Value long_form = positions(28);
  // Even a trailing null is refused once there are more elements than fields.
  long_form.push_back(nullptr);
  EXPECT_EQ(read_document(long_form), "invalid length 29, expected fewer elements in array");
}

TEST(ViewModel, FullDocumentRoundTrip) {
  const Value original = fixture();
  auto doc = model::ViewDocument::from_value(original);
  // Streams the reader's message, since a failed read of the large fixture would otherwise say
  // nothing about the cause.
  ASSERT_TRUE(doc.ok()) << doc.error().message;
  // The fixture lists its keys in declaration order, so writing gives back its exact text.
  std::string compact;
  doc->write_json(compact);
  EXPECT_EQ(compact, vintrel_core::json::to_compact(original));
  // The comparison above would still hold if both writers changed their number format in the same
  // way. These two literals fix the text itself: 1e21 keeps its short exponent form and 10.5 its
  // fraction.
  EXPECT_NE(compact.find(R"("to":1e21,)"), std::string::npos);
  EXPECT_NE(compact.find(R"("max":10.5,)"), std::string::npos);
  // `serialize` builds a `Value` where `write_json` produces text, so both ways out are compared
  // with the fixture.
  EXPECT_EQ(doc->serialize(), original);
  EXPECT_EQ(doc->files.size(), 5u);
  // Spot checks on values that are easily damaged on the way: a negative line number, and below it
  // the largest u64, which neither a signed 64-bit integer nor a double can hold exactly.
  EXPECT_EQ(doc->files[1].hunks->at(0).lines[3].o, -3);
  EXPECT_EQ(doc->executions->at(0).head->duration_ms, 18446744073709551615ull);
  // Index 1 is the alternative after the location, so the fixture also covers a source that is not
  // a path.
  EXPECT_EQ(doc->criteria->at(2).source->value.index(), 1u);

  // Reading back what was written has to give an equal record, which would expose a field that is
  // lost or altered on one of the two ways.
  auto again = model::ViewDocument::from_value(doc->serialize());
  ASSERT_TRUE(again.ok());
  EXPECT_EQ(*again, *doc);

  // Keys in another order are written back in declaration order.
  Value reversed = Value::object();
  // The keys are collected first so that they can be walked backwards. Just the top level is
  // reversed; nested objects are copied over with their own order unchanged.
  std::vector<std::string> keys;
  for (auto it = original.begin(); it != original.end(); ++it) keys.push_back(it.key());
  for (auto k = keys.rbegin(); k != keys.rend(); ++k) reversed[*k] = original[*k];
  auto shuffled = model::ViewDocument::from_value(reversed);
  ASSERT_TRUE(shuffled.ok()) << shuffled.error().message;
  std::string text;
  shuffled->write_json(text);
  // Comparing with the earlier text shows that the order of the input leaves no trace in the
  // record or in the output.
  EXPECT_EQ(text, compact);
}

// Writes a record built in memory, so the escaping is tested without a JSON reader in between.
TEST(ViewModel, CompactTextEscapes) {
  model::Loc loc;
  // The length 11 counts bytes: nine single ones, among them the quote, backslash, tab and 0x1f,
  // and two for the UTF-8 character at the end. It has to be adjusted whenever the literal
  // changes.
  loc.path = std::string("a\"b\\c\td\x1f/\xc3\xa9", 11);
  std::string buf;
  vintrel_core::records::write_json(loc, buf);
  EXPECT_EQ(buf, "{\"path\":\"a\\\"b\\\\c\\td\\u001f/\xc3\xa9\"}");
}
