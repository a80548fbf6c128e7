/*
 * Feeds JSON texts to the readers of Door, SubjectBox, View and Block and pins each outcome down
 * as a literal string. In each pair the first text is the input and the second is either the JSON
 * written back or the message of the refusal. Field order and error wording therefore count:
 * reordering fields, or adding an enum value or a field, can change the strings expected here.
 * Input may be an object or a positional array, but output takes the object form.
 */
#include "view/model/views.hpp"

#include <gtest/gtest.h>

#include "view/tests/record_cases.hpp"

namespace vintrel_view::model {
namespace {

using testing::expect_cases;

// Fields are written in a fixed order whatever the input order, and optional ones that were absent
// or null are left out. A given `computed` of false is still written, so absent and false must
// stay distinct in the model.
TEST(Door, ReadsAndWrites) {
  // A value is checked as its member is read, before missing fields are looked for: the `IN` case
  // also lacks `label` and `kind`, yet the variant error wins. In array form, three elements leave
  // the required `kind` at index 3 unfilled, while a ninth element is refused even when it is
  // null.
  expect_cases<Door>({
      {R"({"kind":"endpoint · POST /graphql","label":"GraphQL requests","side":"in","id":"in-gql"})",
       R"({"id":"in-gql","side":"in","label":"GraphQL requests","kind":"endpoint · POST /graphql"})"},
      {R"({"id":"d","side":"out","label":"l","kind":"k","computed":false})",
       R"({"id":"d","side":"out","label":"l","kind":"k","computed":false})"},
      {R"({"id":"d","side":"out","label":"l","kind":"k","computed":"true"})",
       "invalid type: string \"true\", expected a boolean"},
      {R"({"id":"d","side":"IN"})", "unknown variant `IN`, expected `in` or `out`"},
      {R"({"id":"d","why":"x"})",
       "unknown field `why`, expected one of `id`, `side`, `label`, `kind`, `subject`, `hint`, "
       "`prov`, `computed`"},
      {R"({"id":"d","side":"in","kind":"k"})", "missing field `label`"},
      {R"(["d","in","l"])", "invalid length 3, expected struct Door with 8 elements"},
      {R"(["d",{"out":null},"l","k",null,"h",{"k":"ai"},true])",
       R"({"id":"d","side":"out","label":"l","kind":"k","hint":"h","prov":{"k":"ai"},"computed":true})"},
      {R"(["d","in","l","k",null,null,null,null,null])", "invalid length 9, expected fewer elements in array"},
  });
}

// `subjects` is required and null does not stand for an empty list, while [] is valid and written
// back. The array form may stop after three elements because the fourth, `computed`, is optional.
TEST(SubjectBox, ReadsAndWrites) {
  expect_cases<SubjectBox>({
      {R"({"id":"b","label":"l","subjects":[]})", R"({"id":"b","label":"l","subjects":[]})"},
      {R"({"id":"b","label":"l","subjects":null})", "invalid type: null, expected a sequence"},
      {R"({"computed":false,"subjects":["s"],"label":"l","id":"b"})",
       R"({"id":"b","label":"l","subjects":["s"],"computed":false})"},
      {R"({"id":"b","label":"l"})", "missing field `subjects`"},
      {R"(["b","l"])", "invalid length 2, expected struct SubjectBox with 4 elements"},
      {R"(["b","l",["s","t"]])", R"({"id":"b","label":"l","subjects":["s","t"]})"},
      {R"({"id":"b","label":"l","subjects":[],"computed":1})", "invalid type: integer `1`, expected a boolean"},
  });
}

// `badge` must fit 32 unsigned bits: 4294967296 is one past the largest value, and 2.0 is refused
// for its type although it is whole. Zero is a real badge and is written, not treated as absent.
TEST(View, ReadsAndWrites) {
  // The length in an array error is the index of the first required field left unfilled, not the
  // input's size: ["v"] skips the optional `title` and `badge` and fails at `blocks`, index 3.
  // With `blocks` given, it fails at `slot`, index 4.
  expect_cases<View>({
      {R"({"slot":"extra","blocks":[{"ref":"ax-age","kind":"axis"}],"badge":4,"title":"Session","id":"session"})",
       R"({"id":"session","title":"Session","badge":4,"blocks":[{"kind":"axis","ref":"ax-age"}],"slot":"extra"})"},
      {R"({"id":"v","badge":0,"blocks":[],"slot":"checks"})", R"({"id":"v","badge":0,"blocks":[],"slot":"checks"})"},
      {R"({"id":"v","badge":4294967296})", "invalid value: integer `4294967296`, expected u32"},
      {R"({"id":"v","badge":-1})", "invalid value: integer `-1`, expected u32"},
      {R"({"id":"v","badge":2.0})", "invalid type: floating point `2.0`, expected u32"},
      {R"({"id":"v","blocks":null,"slot":"data"})", "invalid type: null, expected a sequence"},
      {R"({"id":"v","title":"Ignored","blocks":[],"slot":"overview"})",
       R"({"id":"v","title":"Ignored","blocks":[],"slot":"overview"})"},
      {R"({"id":"v","slot":"data"})", "missing field `blocks`"},
      {R"({"blocks":[]})", "missing field `id`"},
      {R"({"id":"v","blocks":[]})", "missing field `slot`"},
      {R"({"id":"v","blocks":[],"slot":"code"})",
       "unknown variant `code`, expected one of `overview`, `behaviors`, `architecture`, `data`, "
       "`checks`, `extra`"},
      {R"({"id":"v","tab":"x"})", "unknown field `tab`, expected one of `id`, `title`, `badge`, `blocks`, `slot`"},
      {R"(["v",null,null,[],"behaviors"])", R"({"id":"v","blocks":[],"slot":"behaviors"})"},
      {R"(["v",null,null])", "invalid length 3, expected struct View with 5 elements"},
      {R"(["v"])", "invalid length 3, expected struct View with 5 elements"},
      {R"(["v",null,null,[]])", "invalid length 4, expected struct View with 5 elements"},
      // A failing block fails its view.
      {R"({"id":"v","blocks":[{"kind":"brief"},{"kind":"blind_spots"}],"slot":"checks"})",
       "unknown variant `blind_spots`, expected one of `brief`, `changes`, `criteria`, "
       "`behaviors`, `axis`, `trace`, `screens`, `graph`, `entity-diff`, `matrix`, `metrics`, "
       "`evidence`, `blind-spots`, `notes`"},
  });
}

// Only `kind` is required, so ["entity-diff"] is a full block, and an axis block without `ref`
// still reads. A null `hideSame` disappears on writing while false is kept.
TEST(Block, ReadsAndWrites) {
  expect_cases<Block>({
      {R"({"kind":"brief"})", R"({"kind":"brief"})"},
      {R"({"kind":"axis"})", R"({"kind":"axis"})"},
      {R"({"kind":"behaviors","hideSame":false})", R"({"kind":"behaviors","hideSame":false})"},
      {R"({"kind":"behaviors","hideSame":null})", R"({"kind":"behaviors"})"},
      {R"({"items":["b1"],"why":"w","hideSame":true,"subjects":["s"],"layout":"actors","ref":"r","title":"t","kind":"behaviors"})",
       R"({"kind":"behaviors","title":"t","ref":"r","layout":"actors","subjects":["s"],"hideSame":true,"why":"w","items":["b1"]})"},
      {R"({"kind":"behaviors","layout":"grid"})", "unknown variant `grid`, expected `cases` or `actors`"},
      {R"({"title":"t"})", "missing field `kind`"},
      {"[]", "invalid length 0, expected struct Block with 8 elements"},
      {R"(["entity-diff"])", R"({"kind":"entity-diff"})"},
      {R"(["notes",null,null,null,null,null,null,["R-1"]])", R"({"kind":"notes","items":["R-1"]})"},
      {R"(["notes",null,null,null,null,null,null,null,null])", "invalid length 9, expected fewer elements in array"},
      {R"({"kind":null})", "invalid type: null, expected string or map"},
  });
}

}  // namespace
}  // namespace vintrel_view::model
