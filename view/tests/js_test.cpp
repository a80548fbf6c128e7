// Keys, numbers and texts of JSON values as view validation compares and shows them.
#include <gtest/gtest.h>

#include <cmath>

#include "core/tests/support/json_values.hpp"
#include "view/diagnostics.hpp"
#include "view/js.hpp"
#include "view/rules.hpp"

namespace vintrel_view {
namespace {

using vintrel_test::parse_json;

// Numbers print in plain decimal notation whatever their size: 1e-7 gives "0.0000001" and 1e21
// gives all 22 digits, with no exponent. Negative zero loses its sign. The literal
// 9007199254740993.0 is 2^53 + 1, which no double can hold, so it is already 9007199254740992
// before number_text sees it.
TEST(Js, NumberText) {
  const std::pair<double, const char*> cases[] = {
      {3, "3"},
      {-2.0, "-2"},
      {2.5, "2.5"},
      {0.1, "0.1"},
      {1e-7, "0.0000001"},
      {1e21, "1000000000000000000000"},
      {-0.0, "0"},
      {123.456, "123.456"},
      {NAN, "NaN"},
      {INFINITY, "Infinity"},
      {-INFINITY, "-Infinity"},
      {9007199254740993.0, "9007199254740992"},
  };
  for (const auto& [d, want] : cases) EXPECT_EQ(js::number_text(d), want) << d;
}

// The three texts serve different ends. key carries a type prefix, so the string "1" (s:1) and the
// number 1 (n:1) stay apart while 1 and 1.0 share n:1. display flattens nested arrays and leaves
// null elements blank. stringify keeps the number as it was written, so 1.0 and 1e21 come back
// unchanged.
TEST(Js, KeyDisplayStringify) {
  struct Case {
    const char* json;  // nullptr: absent
    const char* key;
    const char* display;
    const char* stringify;
  };
  // The last row shows both sides of the rounding. 18446744073709551615 is 2^64 - 1, whose nearest
  // double is 2^64; key and display print that double's shortest digits padded with zeros,
  // 18446744073709552000, while stringify still gives the exact integer.
  const Case cases[] = {
      {nullptr, "u:", "undefined", "undefined"},
      {"\"1\"", "s:1", "1", "\"1\""},
      {"1", "n:1", "1", "1"},
      {"1.0", "n:1", "1", "1.0"},
      {"1e21", "n:1000000000000000000000", "1000000000000000000000", "1e21"},
      {"null", "j:null", "null", "null"},
      {"true", "j:true", "true", "true"},
      {"[1,[2,3],null,{}]", "j:[1,[2,3],null,{}]", "1,2,3,,[object Object]", "[1,[2,3],null,{}]"},
      {"[null,1]", "j:[null,1]", ",1", "[null,1]"},
      {"[]", "j:[]", "", "[]"},
      {"{\"a\":1}", "j:{\"a\":1}", "[object Object]", "{\"a\":1}"},
      {"\"\\\"\"", "s:\"", "\"", "\"\\\"\""},
      {"\"\"", "s:", "", "\"\""},
      // Integers read as the double they compare as: past 2^53 the nearest double's digits.
      {"0", "n:0", "0", "0"},
      {"-17", "n:-17", "-17", "-17"},
      {"9007199254740992", "n:9007199254740992", "9007199254740992", "9007199254740992"},
      {"9007199254740993", "n:9007199254740992", "9007199254740992", "9007199254740993"},
      {"-9007199254740993", "n:-9007199254740992", "-9007199254740992", "-9007199254740993"},
      {"18446744073709551615", "n:18446744073709552000", "18446744073709552000", "18446744073709551615"},
  };
  for (const auto& c : cases) {
    vintrel_core::json::Value v;
    if (c.json) v = parse_json(c.json);
    // A null pointer stands for an absent value and is distinct from JSON null, which arrives as a
    // valid pointer: the first gives the key "u:", the second "j:null".
    const js::Value* p = c.json ? &v : nullptr;
    EXPECT_EQ(js::key(p), c.key) << (c.json ? c.json : "absent");
    EXPECT_EQ(js::display(p), c.display) << (c.json ? c.json : "absent");
    EXPECT_EQ(js::stringify(p), c.stringify) << (c.json ? c.json : "absent");
  }
}

// An array converts as its joined text would: [[" 3 "]] gives 3, [] gives 0 like the empty string,
// and [1,2] is no number. Strings are trimmed first, no-break and em spaces included, and then
// must be a number as a whole, so "12px" and "1e" give NaN.
TEST(Js, Num) {
  const std::pair<const char*, double> cases[] = {
      {"\"  12  \"", 12},
      {"\"\"", 0},
      {"\"12px\"", NAN},
      {"[7]", 7},
      {"[[\" 3 \"]]", 3},
      {"[1,2]", NAN},
      {"[]", 0},
      {"true", 1},
      {"false", 0},
      {"null", 0},
      {"{}", NAN},
      {"\"inf\"", INFINITY},
      {"\"-Infinity\"", -INFINITY},
      {"\"NaN\"", NAN},
      {"\"1e3\"", 1000},
      {"\"+.5\"", 0.5},
      {"\"5.\"", 5},
      {"\"0x10\"", NAN},
      {"\"1e\"", NAN},
      {"\"\u00a012\u2003\"", 12},
      {"18446744073709551615", 18446744073709551615.0},
  };
  for (const auto& [text, want] : cases) {
    const auto v = parse_json(text);
    const double got = js::num(&v);
    // NaN is unequal to itself, so EXPECT_EQ would fail even on the right answer; NaN rows need
    // isnan instead.
    if (std::isnan(want)) EXPECT_TRUE(std::isnan(got)) << text << " gave " << got;
    else EXPECT_EQ(got, want) << text;
  }
  EXPECT_TRUE(std::isnan(js::num(nullptr)));
}

TEST(Js, TruthyAndStrictEquality) {
  for (const char* t : {"null", "false", "0", "0.0", "\"\""}) {
    const auto v = parse_json(t);
    EXPECT_FALSE(js::truthy(&v)) << t;
  }
  // Empty containers and the string "0" count as true; among strings, it is the empty one that is
  // false.
  for (const char* t : {"[]", "{}", "\"0\"", "-1", "true"}) {
    const auto v = parse_json(t);
    EXPECT_TRUE(js::truthy(&v)) << t;
  }
  EXPECT_FALSE(js::truthy(nullptr));
  // 3 and 3.0 are equal although one is parsed as an integer and the other as a double. An array
  // is not equal even to itself through the same pointer, while two absent values are equal.
  const auto three = parse_json("3"), three_f = parse_json("3.0"), text = parse_json("\"3\""), arr = parse_json("[]");
  EXPECT_TRUE(js::strict_eq(&three, &three_f));
  EXPECT_FALSE(js::strict_eq(&three, &text));
  EXPECT_FALSE(js::strict_eq(&arr, &arr));
  EXPECT_TRUE(js::strict_eq(nullptr, nullptr));
  EXPECT_FALSE(js::strict_eq(&three, nullptr));
}

TEST(Diagnostics, JsonFormAndHints) {
  using diagnostics::Diagnostic;
  using diagnostics::Severity;
  const auto plain = Diagnostic::make("SCHEMA", Severity::Error, "/", "bad");
  EXPECT_FALSE(plain.hint);
  EXPECT_EQ(vintrel_core::json::to_compact(plain.to_json()),
            R"({"rule":"SCHEMA","severity":"error","path":"/","message":"bad"})");
  const auto hinted = Diagnostic::make("R43", Severity::Strict, "/behaviors/0/prov", "m");
  // The expected text pastes the hint between quotes unescaped, so this holds only while the R43
  // hint has no character that JSON must escape.
  EXPECT_EQ(vintrel_core::json::to_compact(hinted.to_json()),
            R"({"rule":"R43","severity":"strict","path":"/behaviors/0/prov","message":"m","hint":")" +
                std::string(*rules::hint_for("R43")) + "\"}");
  EXPECT_EQ(*Diagnostic::make("R01", Severity::Warning, "/", "m").with_hint("other").hint, "other");
}

TEST(Diagnostics, HintTable) {
  EXPECT_EQ(rules::hint_for("R134"),
            "Say where the criterion is written: source (file, mr-description or ticket), origin, or both.");
  EXPECT_EQ(rules::hint_for("R133"), "Thread ids are Q- followed by digits.");
  // Codes are matched as written: R1 and R001 find nothing, and neither does the empty code.
  for (const char* none : {"R160", "R99", "R1", "R001", "PROV", "SCHEMA", ""})
    EXPECT_FALSE(rules::hint_for(none)) << none;
  for (const char* same : {"R50", "R61", "R82", "R100", "R102", "R112"})
    EXPECT_EQ(rules::hint_for(same), rules::hint_for("R20"));
  EXPECT_EQ(rules::hint_for("R10"), rules::hint_for("R95"));
  int with = 0;
  // "%02d" pads to two digits, so the loop asks for R00 to R199. Adding or removing a hint in that
  // range changes the total expected below.
  for (int i = 0; i < 200; ++i) {
    char code[8];
    std::snprintf(code, sizeof code, "R%02d", i);
    with += rules::hint_for(code).has_value();
  }
  EXPECT_EQ(with, 104);
}

}  // namespace
}  // namespace vintrel_view
