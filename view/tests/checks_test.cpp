/*
 * Reads Matrix, Cell, Metric, BlindSpot, Domains and DomainStatus from small JSON texts and pins
 * what comes back. The tables pair an input with one expected text: the record written out again
 * as compact JSON, or the exact message of the first fault. The object form may give its keys in
 * any order and is written in one fixed order, while the array form depends on position. Since
 * whole texts are compared, reordering, renaming or adding a field changes the expected strings,
 * the counts and the field lists in messages. The last test compares the keys of the published
 * schema with that same field order.
 */
#include "view/model/checks.hpp"

#include <gtest/gtest.h>

#include "view/tests/record_cases.hpp"

namespace vintrel_view::model {
namespace {

using testing::expect_cases;

TEST(Matrix, ReadsAndWrites) {
  // A short array is reported at the first required position that is missing, not at its own
  // length. `["m","t"]` has two elements, but positions 2 and 3 are the optional labels, so
  // reading goes on to `rows` at position 4 and the message says length 4. With six elements it
  // stops at `cells`, position 6. Only `prov` may be left off the end, so seven elements read and
  // nine are too many. A cell may itself be an array, as `[1,0,"no","yes"]` shows, and is written
  // back as an object.
  expect_cases<Matrix>({
      {R"({"id":"m","title":"t","rows":[],"cols":[],"cells":[]})",
       R"({"id":"m","title":"t","rows":[],"cols":[],"cells":[]})"},
      {R"({"id":"m","title":"t","rows":[],"cols":[]})", "missing field `cells`"},
      {R"({"title":null})", "invalid type: null, expected a string"},
      {R"({"id":"m","title":"t","rowLabel":null,"colLabel":null,"rows":["a"],"cols":["b"],"cells":[],"prov":null})",
       R"({"id":"m","title":"t","rows":["a"],"cols":["b"],"cells":[]})"},
      {R"({"prov":{"k":"ai"},"cells":[[1,0,"no","yes"]],"cols":["read"],"rows":["a","b"],"colLabel":"Action","rowLabel":"Who","title":"t","id":"m"})",
       R"({"id":"m","title":"t","rowLabel":"Who","colLabel":"Action","rows":["a","b"],"cols":["read"],)"
       R"("cells":[{"r":1,"c":0,"base":"no","head":"yes"}],"prov":{"k":"ai"}})"},
      {R"({"id":"m","RowLabel":"x"})",
       "unknown field `RowLabel`, expected one of `id`, `title`, `rowLabel`, `colLabel`, `rows`, "
       "`cols`, `cells`, `prov`"},
      {R"(["m","t"])", "invalid length 4, expected struct Matrix with 8 elements"},
      {R"(["m","t",null,null,[],[]])", "invalid length 6, expected struct Matrix with 8 elements"},
      {R"(["m","t",null,null,[],[],[]])", R"({"id":"m","title":"t","rows":[],"cols":[],"cells":[]})"},
      {R"(["m","t",null,null,[],[],[],null,null])", "invalid length 9, expected fewer elements in array"},
      {"7", "invalid type: integer `7`, expected struct Matrix"},
  });
  // Row and column must be written as integers: `2.0` is refused although its value is whole.
  // 4294967295 is the largest value accepted, and one more is refused instead of wrapping. A wrong
  // type is reported before a missing field, so `{"r":1.0}` complains about the number and not
  // about `c`. A verdict may be spelled as a string or as a map with one null value,
  // `{"same":null}`, and is written as the string.
  expect_cases<Cell>({
      {R"({"r":1,"c":0,"base":"no","head":"yes"})", R"({"r":1,"c":0,"base":"no","head":"yes"})"},
      {R"({"r":2.0,"c":0,"base":"no","head":"yes"})", "invalid type: floating point `2.0`, expected u32"},
      {R"({"r":1.0})", "invalid type: floating point `1.0`, expected u32"},
      {R"({"r":-1})", "invalid value: integer `-1`, expected u32"},
      {R"({"r":4294967296})", "invalid value: integer `4294967296`, expected u32"},
      {R"({"r":4294967295,"c":0,"base":"-","head":"n/a"})", R"({"r":4294967295,"c":0,"base":"-","head":"n/a"})"},
      {R"({"r":"1"})", "invalid type: string \"1\", expected u32"},
      {R"({"c":0,"base":"b","head":"h"})", "missing field `r`"},
      {R"({"row":1})", "unknown field `row`, expected one of `r`, `c`, `base`, `head`, `verdict`, `behavior`, `at`"},
      {R"([0,1,"a"])", "invalid length 3, expected struct Cell with 7 elements"},
      {R"([0,1,"a","b",{"same":null},"bh",["p.ts",2]])",
       R"({"r":0,"c":1,"base":"a","head":"b","verdict":"same","behavior":"bh","at":{"path":"p.ts","line":2}})"},
  });
}

// `base` differs from the other optional fields: absent and null both read, and both are written
// as `"base":null`, whereas an absent or null `thresholdKind` leaves no key at all.
TEST(Metric, BaseIsAlwaysWritten) {
  // Numbers keep the kind they were read with: 1000 is written as `1000`, but `1e3` is a floating
  // point number and comes back as `1000.0`. In the array form `["n"]` stops at length 1, because
  // `base` has to hold its place, while `["n",null,5]` is complete as the seven elements after
  // `head` are optional. Eleven elements are one more than the record has.
  expect_cases<Metric>({
      {R"({"name":"Bundle size","base":412,"head":431,"unit":"KB","better":"lower","threshold":450,"id":"m-bundle"})",
       R"({"name":"Bundle size","base":412,"head":431,"unit":"KB","better":"lower","threshold":450,"id":"m-bundle"})"},
      {R"({"name":"Bundle size","head":431,"unit":"KB","better":"lower","threshold":450,"id":"m-bundle"})",
       R"({"name":"Bundle size","base":null,"head":431,"unit":"KB","better":"lower","threshold":450,"id":"m-bundle"})"},
      {R"({"name":"n","base":null,"head":1})", R"({"name":"n","base":null,"head":1})"},
      {R"({"name":"n","base":0,"head":431.5})", R"({"name":"n","base":0,"head":431.5})"},
      {R"({"name":"n","head":1000})", R"({"name":"n","base":null,"head":1000})"},
      {R"({"name":"n","head":1e3})", R"({"name":"n","base":null,"head":1000.0})"},
      {R"({"name":"n","head":-7})", R"({"name":"n","base":null,"head":-7})"},
      {R"({"name":"n","head":1,"thresholdKind":null})", R"({"name":"n","base":null,"head":1})"},
      {R"({"name":"n","head":1,"better":{"higher":null}})", R"({"name":"n","base":null,"head":1,"better":"higher"})"},
      {R"({"name":"n","head":1,"better":"smaller"})", "unknown variant `smaller`, expected `lower` or `higher`"},
      {R"({"name":"n","head":1,"thresholdKind":"relative"})",
       "unknown variant `relative`, expected `absolute` or `delta`"},
      {R"({"name":"n","head":"1"})", "invalid type: string \"1\", expected a JSON number"},
      {R"({"name":"n"})", "missing field `head`"},
      {R"({"head":1})", "missing field `name`"},
      {R"({"name":"n","head":1,"better":{"lower":1}})", "invalid type: integer `1`, expected unit"},
      {R"({"name":"n","head":1,"better":{}})", "invalid value: map, expected map with a single key"},
      {R"({"name":"n","head":1,"better":{"lower":null,"higher":null}})",
       "invalid value: map, expected map with a single key"},
      {R"({"name":"n","head":1,"better":3})", "invalid type: integer `3`, expected string or map"},
      // The array form needs the base element, null included.
      {R"(["n"])", "invalid length 1, expected struct Metric with 10 elements"},
      {"[]", "invalid length 0, expected struct Metric with 10 elements"},
      {R"(["n",null])", "invalid length 2, expected struct Metric with 10 elements"},
      {R"(["n",null,5])", R"({"name":"n","base":null,"head":5})"},
      {R"(["n",1,2,"KB","higher",3,"delta","risk",{"k":"calc"},"m"])",
       R"({"name":"n","base":1,"head":2,"unit":"KB","better":"higher","threshold":3,"thresholdKind":"delta","verdict":"risk","prov":{"k":"calc"},"id":"m"})"},
      {R"(["n",1,2,null,null,null,null,null,null,null,null])", "invalid length 11, expected fewer elements in array"},
  });
}

TEST(BlindSpot, ReadsAndWrites) {
  // An empty `relates` is kept and written as `[]`, while null counts as absent and is dropped, so
  // a reader can tell "relates to nothing" from "not stated". Keys are matched as they are met:
  // the unknown `prov` is reported even though `reason` and `status` are missing too.
  expect_cases<BlindSpot>({
      {R"({"status":"unavailable","kind":"mutation","reason":"no mutation report configured","relates":["AC4"]})",
       R"({"kind":"mutation","reason":"no mutation report configured","status":"unavailable","relates":["AC4"]})"},
      {R"({"kind":"k","reason":"r","status":"pending"})", R"({"kind":"k","reason":"r","status":"pending"})"},
      {R"({"kind":"k","reason":"r","status":"pending","relates":[]})",
       R"({"kind":"k","reason":"r","status":"pending","relates":[]})"},
      {R"({"kind":"k","reason":"r","status":"not-applicable","relates":null,"paths":["a"]})",
       R"({"kind":"k","reason":"r","status":"not-applicable","paths":["a"]})"},
      {R"({"kind":"k","reason":"r","status":"Pending"})",
       "unknown variant `Pending`, expected one of `unavailable`, `not-applicable`, `pending`"},
      {R"({"kind":"k","prov":{"k":"ai"}})",
       "unknown field `prov`, expected one of `kind`, `reason`, `status`, `relates`, `paths`"},
      {R"({"kind":"k","status":"pending"})", "missing field `reason`"},
      {R"(["k"])", "invalid length 1, expected struct BlindSpot with 5 elements"},
      {R"(["k","r"])", "invalid length 2, expected struct BlindSpot with 5 elements"},
      {R"(["k","r","pending"])", R"({"kind":"k","reason":"r","status":"pending"})"},
  });
}

TEST(Domains, ReadsAndWrites) {
  // Both members are required and are written with `architecture` first, whatever the input order.
  // The nested statuses can be arrays too, so `[["changed","a"],["unchanged","d"]]` fills the
  // whole record by position. A null member is a type fault that names the inner record, not a
  // missing field.
  expect_cases<Domains>({
      {R"({"data":{"status":"unavailable","reason":"d"},"architecture":{"reason":"a","status":"changed","prov":{"k":"calc"}}})",
       R"({"architecture":{"status":"changed","reason":"a","prov":{"k":"calc"}},"data":{"status":"unavailable","reason":"d"}})"},
      {R"({"architecture":{"status":"changed","reason":"a"}})", "missing field `data`"},
      {"{}", "missing field `architecture`"},
      {R"({"architecture":null})", "invalid type: null, expected struct DomainStatus"},
      {R"([["changed","a"],["unchanged","d"]])",
       R"({"architecture":{"status":"changed","reason":"a"},"data":{"status":"unchanged","reason":"d"}})"},
      {R"([["changed","a"]])", "invalid length 1, expected struct Domains with 2 elements"},
      {"null", "invalid type: null, expected struct Domains"},
  });
  // Only `prov`, the third element, may be left out: two elements read, and one stops at length 1,
  // where `reason` belongs.
  expect_cases<DomainStatus>({
      {R"(["not-applicable","r"])", R"({"status":"not-applicable","reason":"r"})"},
      {R"(["changed"])", "invalid length 1, expected struct DomainStatus with 3 elements"},
      {R"({"reason":"r"})", "missing field `status`"},
      {R"({"status":"gone","reason":"r"})",
       "unknown variant `gone`, expected one of `changed`, `unchanged`, `unavailable`, `not-applicable`"},
  });
}

}  // namespace
}  // namespace vintrel_view::model

namespace vintrel_view::model {
namespace {

TEST(Metric, PublishedSchemaListsItsKeys) {
  // The schema is held in a named constant because the loop below keeps iterators into it.
  const Value s = vintrel_core::records::published_schema<Metric>();
  std::vector<std::string> keys;
  for (auto it = s.at("properties").begin(); it != s.at("properties").end(); ++it) keys.push_back(it.key());
  // The comparison is by order as well as by name. The order is that of the array form tested
  // above, so moving a field changes the schema, the written text and the meaning of the array
  // positions together.
  EXPECT_EQ(keys, (std::vector<std::string>{"name", "base", "head", "unit", "better", "threshold", "thresholdKind",
                                            "verdict", "prov", "id"}));
}

}  // namespace
}  // namespace vintrel_view::model
