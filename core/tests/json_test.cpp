#include "core/json.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <filesystem>
#include <fstream>
#include <limits>
#include <memory>
#include <sstream>

using namespace vintrel_core;
using json::Value;

namespace {

std::string slurp(const std::filesystem::path& p) {
  std::ifstream in(p, std::ios::binary);
  std::ostringstream s;
  s << in.rdbuf();
  return s.str();
}

std::string error_text(std::string_view text, const json::ParseOptions& opts = {}) {
  auto r = json::parse(text, opts);
  if (r.ok()) return "ok";
  return error::Error(r.error()).text();
}

}  // namespace

// Every y_ file reads, every n_ file is refused, every i_ file either way without crashing.
TEST(JsonParse, ParsingSuite) {
  const std::filesystem::path dir =
      std::filesystem::path(VINTREL_SOURCE_DIR) / "core/tests/data/json-parsing-test-suite/test_parsing";
  ASSERT_TRUE(std::filesystem::is_directory(dir)) << dir;
  int seen = 0;
  for (const auto& entry : std::filesystem::directory_iterator(dir)) {
    const std::string name = entry.path().filename().string();
    const std::string text = slurp(entry.path());
    auto r = json::parse(text);
    ++seen;
    if (name.starts_with("y_")) {
      EXPECT_TRUE(r.ok()) << name << ": " << error::Error(r.error()).text();
      if (r.ok()) {
        // What was read writes back to text that reads to the same value.
        auto again = json::parse(json::to_compact(*r));
        ASSERT_TRUE(again.ok()) << name;
        EXPECT_EQ(*again, *r) << name;
      }
    } else if (name.starts_with("n_")) {
      EXPECT_FALSE(r.ok()) << name << " was accepted";
      if (!r.ok()) {
        EXPECT_GE(r.error().line, 1u) << name;
      }
    }
  }
  EXPECT_GT(seen, 300);
}

TEST(JsonParse, ErrorsCarryShortTextAndPosition) {
  struct Case {
    std::string text;
    std::string error;
  };
  const Case cases[] = {
      {"", "EOF while parsing a value at line 1 column 0"},
      {"  ", "EOF while parsing a value at line 1 column 2"},
      {"[1,2", "EOF while parsing a list at line 1 column 4"},
      {"{\"a\":1", "EOF while parsing an object at line 1 column 6"},
      {"\"abc", "EOF while parsing a string at line 1 column 4"},
      {"[1] x", "trailing characters at line 1 column 5"},
      {"{}\n\n  {}", "trailing characters at line 3 column 3"},
      {"[1,]", "trailing comma at line 1 column 4"},
      {"{\"a\":1,}", "trailing comma at line 1 column 8"},
      {"[1 2]", "expected `,` or `]` at line 1 column 4"},
      {"{\"a\":1 \"b\":2}", "expected `,` or `}` at line 1 column 8"},
      {"{\"a\" 1}", "expected `:` at line 1 column 6"},
      {"{1:2}", "key must be a string at line 1 column 2"},
      {"[\n  x]", "expected value at line 2 column 3"},
      {"[01]", "invalid number at line 1 column 3"},
      {"tru", "EOF while parsing a value at line 1 column 3"},
      {"\"a\\qb\"", "invalid escape at line 1 column 4"},
      {"\"a\tb\"", "control character (\\u0000-\\u001F) found while parsing a string at line 1 column 3"},
      {"1e400", "number out of range at line 1 column 1"},
  };
  for (const auto& c : cases) EXPECT_EQ(error_text(c.text), c.error) << c.text;
}

// Every scalar, array and object counts toward the bound on values; the text that holds one
// more fails where that value starts.
TEST(JsonParse, ValuesPastTheirBoundFailWhereTheOneTooManyStarts) {
  vintrel_core::json::ParseOptions bound;
  bound.max_values = 4;
  struct Case {
    std::string text;
    std::string error;  // empty: read
  };
  const Case cases[] = {
      {R"([1,[],{}])", ""},
      {R"({"a":[1,2]})", ""},
      {R"([1,[],{},null])", "more than 4 values at line 1 column 10"},
      {"[[],[],[],[]]", "more than 4 values at line 1 column 11"},
      {R"({"a":{"b":{"c":{"d":1}}}})", "more than 4 values at line 1 column 21"},
  };
  for (const auto& c : cases) {
    const auto v = vintrel_core::json::parse(c.text, bound);
    if (c.error.empty()) {
      EXPECT_TRUE(v.ok()) << c.text;
      EXPECT_TRUE(vintrel_core::json::parse(c.text).ok()) << c.text;
    } else {
      ASSERT_FALSE(v.ok()) << c.text << " was read past its bound";
      EXPECT_EQ(vintrel_core::error::Error(v.error()).text(), c.error) << c.text;
    }
  }
  EXPECT_TRUE(vintrel_core::json::parse("[[],[],[],[],[]]").ok()) << "no bound unless one is asked for";
}

// JavaScript writes a string cut inside a character of two UTF-16 units with a lone surrogate
// escape: it is read as U+FFFD, unless the strict mode is asked for.
TEST(JsonParse, LoneSurrogatesReadAsReplacement) {
  const json::ParseOptions lenient;
  json::ParseOptions strict;
  strict.lone_surrogates = json::LoneSurrogates::Reject;
  const std::string r = "\xEF\xBF\xBD";  // U+FFFD
  struct Case {
    std::string text;
    std::string read;    // the string read in the lenient mode
    std::string strict;  // the strict mode's error
  };
  const Case cases[] = {
      {R"("Oui \ud83d")", "Oui " + r, "lone leading surrogate in hex escape at line 1 column 6"},
      {R"("\ude00 fin")", r + " fin", "lone trailing surrogate in hex escape at line 1 column 2"},
      {R"("\ud83d\ud83d\ude00")", r + "\xF0\x9F\x98\x80", "lone leading surrogate in hex escape at line 1 column 2"},
      {R"("\ud83dA\u0041")", r + "AA", "lone leading surrogate in hex escape at line 1 column 2"},
      {R"("\ud83d\u0041")", r + "A", "lone leading surrogate in hex escape at line 1 column 2"},
      {R"("\ud83d\ude00")", "\xF0\x9F\x98\x80", "ok"},
  };
  for (const auto& c : cases) {
    auto v = json::parse(c.text, lenient);
    ASSERT_TRUE(v.ok()) << c.text << ": " << error::Error(v.error()).text();
    EXPECT_EQ(v->get<std::string>(), c.read) << c.text;
    EXPECT_EQ(error_text(c.text), "ok") << c.text;
    EXPECT_EQ(error_text(c.text, strict), c.strict) << c.text;
  }
  // Broken escapes stay errors.
  EXPECT_EQ(error_text(R"("\ud83d\u00")", lenient), "invalid escape at line 1 column 12");
}

// Bytes of a string that are not UTF-8 (a file of another encoding, one cut inside a character)
// are read as U+FFFD, each maximal ill-formed part once, as JavaScript decodes a file; the strict
// mode refuses them where they start.
TEST(JsonParse, BytesOutsideUtf8ReadAsReplacement) {
  json::ParseOptions strict;
  strict.invalid_utf8 = json::InvalidUtf8::Reject;
  const std::string r = "\xEF\xBF\xBD";  // U+FFFD
  struct Case {
    std::string text, read;
  };
  for (const auto& c : std::vector<Case>{{"\"caf\xe9\"", "caf" + r},
                                         {"\"\xff\"", r},
                                         {"\"\xe2\x82 x\"", r + " x"},
                                         {"\"\xed\xa0\x80\"", r + r + r},
                                         {"\"\xf0\x9f\x98\"", r},
                                         {"\"a\xc3\xa9\x80"
                                          "b\"",
                                          "a\xc3\xa9" + r + "b"}}) {
    SCOPED_TRACE(c.text);
    auto v = json::parse(c.text);
    ASSERT_TRUE(v.ok()) << error::Error(v.error()).text();
    EXPECT_EQ(v->get<std::string>(), c.read);
    EXPECT_NE(error_text(c.text, strict).find("invalid UTF-8 in string at line 1 column"), std::string::npos);
  }
  // Outside a string, such a byte is no JSON at all.
  EXPECT_NE(error_text("[\xe9]"), "ok");
  // A key too, and the cursor alike.
  EXPECT_EQ(json::to_compact(*json::parse("{\"k\xe9\": 1}")), "{\"k" + r + "\":1}");
  const std::string text = "[\"\xe9\"]";
  json::Cursor cursor(text);
  auto w = cursor.value();
  ASSERT_TRUE(w.ok()) << error::Error(w.error()).text();
  EXPECT_EQ((*w)[0], r);
}

// A byte-order mark opening the text is passed over, by the whole reading and by the cursor; one
// anywhere else, or with nothing after it, is refused.
TEST(JsonParse, AByteOrderMarkOpeningTheTextIsPassedOver) {
  const std::string bom = "\xEF\xBB\xBF";
  EXPECT_EQ(error_text(bom + "{\"a\": 1}"), "ok");
  EXPECT_EQ((*json::parse(bom + " [1]"))[0], 1);
  EXPECT_NE(error_text(bom), "ok");
  EXPECT_NE(error_text(" " + bom + "{}"), "ok");
  EXPECT_NE(error_text("[" + bom + "1]"), "ok");
  const std::string text = bom + "{\"k\": [true]}";
  json::Cursor cursor(text);
  auto v = cursor.value();
  ASSERT_TRUE(v.ok()) << error::Error(v.error()).text();
  EXPECT_EQ((*v)["k"][0], true);
  std::size_t served = 0;
  json::Cursor pieces([&]() -> std::string_view {
    // One byte at a time: the mark comes in three pieces.
    return served < text.size() ? std::string_view(text).substr(served++, 1) : std::string_view();
  });
  auto w = pieces.value();
  ASSERT_TRUE(w.ok()) << error::Error(w.error()).text();
  EXPECT_EQ(*w, *v);
}

TEST(JsonParse, NumbersKeepTheirForm) {
  auto r = json::parse(
      "[0, 18446744073709551615, 18446744073709551616, -1, -9223372036854775808, "
      "-9223372036854775809, 1.0, 1e2, -0, 1e-400]");
  ASSERT_TRUE(r.ok());
  const Value& a = *r;
  EXPECT_TRUE(a[0].is_number_unsigned());
  EXPECT_TRUE(a[1].is_number_unsigned());
  EXPECT_EQ(a[1].get<std::uint64_t>(), std::numeric_limits<std::uint64_t>::max());
  EXPECT_TRUE(a[2].is_number_float());
  EXPECT_TRUE(a[3].is_number_integer() && !a[3].is_number_unsigned());
  EXPECT_EQ(a[4].get<std::int64_t>(), std::numeric_limits<std::int64_t>::min());
  EXPECT_TRUE(a[5].is_number_float());
  EXPECT_TRUE(a[6].is_number_float());
  EXPECT_TRUE(a[7].is_number_float());
  EXPECT_TRUE(a[8].is_number_float());
  EXPECT_TRUE(std::signbit(a[8].get<double>()));
  EXPECT_EQ(a[9].get<double>(), 0.0);
  EXPECT_EQ(json::to_compact(a),
            "[0,18446744073709551615,1.8446744073709552e19,-1,-9223372036854775808,"
            "-9.223372036854776e18,1.0,100.0,-0.0,0.0]");
}

TEST(JsonParse, RepeatedKeys) {
  auto last = json::parse(R"({"a":1,"b":2,"a":3})");
  ASSERT_TRUE(last.ok());
  EXPECT_EQ(json::to_compact(*last), R"({"a":3,"b":2})");

  json::ParseOptions strict;
  strict.duplicate_keys = json::DuplicateKeys::Reject;
  EXPECT_EQ(error_text("{\"a\":null,\n \"a\":null}", strict), "duplicate field `a` at line 2 column 2");
  // Also in an object large enough to be indexed.
  std::string big = "{";
  for (int i = 0; i < 100; ++i) big += "\"k" + std::to_string(i) + "\":" + std::to_string(i) + ",";
  big += "\"k7\":\"again\",\"last\":true}";
  auto many = json::parse(big);
  ASSERT_TRUE(many.ok());
  EXPECT_EQ(many->size(), 101u);
  EXPECT_EQ((*many)["k7"], "again");
  EXPECT_EQ(std::next(many->begin(), 7).key(), "k7");
  EXPECT_EQ(std::prev(many->end()).key(), "last");
  EXPECT_EQ(error_text(big, strict), "duplicate field `k7` at line 1 column 882");
  // Only keys of the same object count.
  EXPECT_EQ(error_text(R"({"a":{"a":1},"b":[{"a":1},{"a":2}]})", strict), "ok");
  // An indexed object inside another: each finds its own repeats, before and after the inner one.
  std::string nested = "{";
  for (int i = 0; i < 40; ++i) nested += "\"k" + std::to_string(i) + "\":" + std::to_string(i) + ",";
  nested += "\"inner\":{";
  for (int i = 0; i < 40; ++i) nested += "\"k" + std::to_string(i) + "\":[" + std::to_string(i) + "],";
  nested += "\"k5\":\"inner again\"},\"k5\":\"outer again\",\"k39\":[1,{\"k39\":2}]}";
  auto both = json::parse(nested);
  ASSERT_TRUE(both.ok());
  EXPECT_EQ(both->size(), 41u);
  EXPECT_EQ((*both)["k5"], "outer again");
  EXPECT_EQ(json::to_compact((*both)["k39"]), R"([1,{"k39":2}])");
  EXPECT_EQ(std::prev(both->end()).key(), "inner") << "a repeated key keeps its first place";
  EXPECT_EQ((*both)["inner"].size(), 40u);
  EXPECT_EQ((*both)["inner"]["k5"], "inner again");
  EXPECT_EQ(json::to_compact((*both)["inner"]["k6"]), "[6]");
  EXPECT_EQ(error_text(nested, strict).rfind("duplicate field `k5` at line 1 column ", 0), 0u)
      << error_text(nested, strict);
}

TEST(JsonParse, NestingLimit) {
  const auto nested = [](std::size_t n) { return std::string(n, '[') + std::string(n, ']'); };
  EXPECT_EQ(error_text(nested(127)), "ok");
  EXPECT_EQ(error_text(nested(128)), "recursion limit exceeded at line 1 column 128");
  EXPECT_EQ(error_text(std::string(128, '{')), "key must be a string at line 1 column 2");

  // A hostile document is refused quickly, open or closed.
  const std::string deep = nested(100000);
  EXPECT_EQ(error_text(deep), "recursion limit exceeded at line 1 column 128");
  EXPECT_EQ(error_text(std::string(100000, '[')), "recursion limit exceeded at line 1 column 128");

  // With the limit lifted the reader and writers still do not recurse.
  json::ParseOptions unlimited;
  unlimited.max_depth = 1000000;
  auto r = json::parse(deep, unlimited);
  ASSERT_TRUE(r.ok());
  EXPECT_EQ(json::to_compact(*r), deep);
}

TEST(JsonWrite, StringEscapes) {
  const Value v = std::string("q\" b\\ t\t u\x1f s/ \xc3\xa9 del\x7f nl\n cr\r bs\b ff\f nul") + std::string(1, '\0');
  EXPECT_EQ(json::to_compact(v),
            "\"q\\\" b\\\\ t\\t u\\u001f s/ \xc3\xa9 del\x7f nl\\n cr\\r bs\\b ff\\f nul\\u0000\"");
}

// One character to escape or repair among plain ones is found wherever it stands.
TEST(JsonWrite, PlainTextAndOneCharacterToEscape) {
  const std::vector<std::pair<std::string, std::string>> cases = {
      {"plain ~/text\x7f", "\"plain ~/text\x7f\""},
      {"", "\"\""},
      {"\"abc", "\"\\\"abc\""},
      {"abc\\", "\"abc\\\\\""},
      {"ab\ncd", "\"ab\\ncd\""},
      {"ab\x01"
       "cd",
       "\"ab\\u0001cd\""},
      {"ab\x1f", "\"ab\\u001f\""},
      {"ab\xc3\xa9", "\"ab\xc3\xa9\""},
      {"ab\xff", "\"ab\xEF\xBF\xBD\""},
  };
  for (const auto& [raw, text] : cases) EXPECT_EQ(json::to_compact(Value(raw)), text) << raw;
}

TEST(JsonWrite, InvalidUtf8IsRepaired) {
  Value v = Value::object();
  v[std::string("k\xff")] = std::string("a\xc3(b\xed\xa0\x80z");
  EXPECT_EQ(json::to_compact(v), "{\"k\xEF\xBF\xBD\":\"a\xEF\xBF\xBD(b\xEF\xBF\xBD\xEF\xBF\xBD\xEF\xBF\xBDz\"}");
  // A truncated sequence is one replacement; valid text is written as it is.
  EXPECT_EQ(json::to_compact(Value("\xe2\x82")), "\"\xEF\xBF\xBD\"");
  EXPECT_EQ(json::to_compact(Value("ok \xe2\x82\xac")), "\"ok \xe2\x82\xac\"");
}

TEST(JsonWrite, FloatTexts) {
  struct Case {
    double d;
    const char* text;
  };
  const Case cases[] = {
      {1.0, "1.0"},
      {0.1, "0.1"},
      {1e15, "1000000000000000.0"},
      {1e16, "1e16"},
      {0.00001, "0.00001"},
      {0.000001, "1e-6"},
      {12.5, "12.5"},
      {3.0, "3.0"},
      {0.25, "0.25"},
      {1.5e300, "1.5e300"},
      {1e21, "1e21"},
      {-2.5, "-2.5"},
      {-0.0, "-0.0"},
      {0.0, "0.0"},
      {123456789012345680.0, "1.2345678901234568e17"},
      {1234567890123456.7, "1234567890123456.8"},
      {5e-324, "5e-324"},
      {std::numeric_limits<double>::infinity(), "null"},
      {std::nan(""), "null"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(json::float_text(c.d), c.text);
    EXPECT_EQ(json::to_compact(Value(c.d)), c.text);
  }
}

TEST(JsonWrite, CompactAndPrettyLayout) {
  auto r = json::parse(R"({"b":[1,{"x":null},[]],"a":{},"c":"s","d":true,"e":-3})");
  ASSERT_TRUE(r.ok());
  EXPECT_EQ(json::to_compact(*r), R"({"b":[1,{"x":null},[]],"a":{},"c":"s","d":true,"e":-3})");
  EXPECT_EQ(json::to_pretty(*r),
            "{\n"
            "  \"b\": [\n"
            "    1,\n"
            "    {\n"
            "      \"x\": null\n"
            "    },\n"
            "    []\n"
            "  ],\n"
            "  \"a\": {},\n"
            "  \"c\": \"s\",\n"
            "  \"d\": true,\n"
            "  \"e\": -3\n"
            "}");
  EXPECT_EQ(json::to_pretty(Value(2.0)), "2.0");
  EXPECT_EQ(json::to_pretty(Value::array()), "[]");
  // Lines indented past the spaces written at once, and back.
  Value deep = Value::array({Value(false), Value(std::uint64_t{7})});
  std::string expected =
      "[\n" + std::string(82, ' ') + "false,\n" + std::string(82, ' ') + "7\n" + std::string(80, ' ') + "]";
  for (int depth = 40; depth-- > 0;) {
    deep = Value::object({{"k", deep}, {"n", nullptr}});
    const std::string pad(static_cast<std::size_t>(depth) * 2, ' ');
    expected = "{\n" + pad + "  \"k\": " + expected + ",\n" + pad + "  \"n\": null\n" + pad + "}";
  }
  EXPECT_EQ(json::to_pretty(deep), expected);
}

TEST(JsonWrite, CompactTextInPieces) {
  // Nested containers, empty ones, escapes and ill-formed UTF-8 (repaired as in one piece).
  Value v =
      json::parse(
          R"({"files":[{"path":"a\"b","hunks":[{"lines":[{"t":"+","code":"x\n"},{"t":" ","o":1}]}]},{}],"e":[],"n":-1.5})")
          .value();
  v["bad"] = std::string("caf\xE9");
  v["deep"] = Value::array({Value::array({Value::array({1, 2})}), Value::object()});
  const std::string whole = json::to_compact(v);
  for (std::size_t piece : {std::size_t{0}, std::size_t{1}, std::size_t{7}, std::size_t{64}, whole.size() + 1}) {
    std::string joined;
    std::size_t pieces = 0;
    json::write_compact_pieces(v, piece, [&](std::string_view p) {
      EXPECT_FALSE(p.empty()) << "an empty piece, pieces of " << piece;
      joined += p;
      ++pieces;
    });
    EXPECT_EQ(joined, whole) << "pieces of " << piece << " bytes";
    if (piece == 1) {
      EXPECT_GT(pieces, 10u) << "the text was not cut";
    }
    if (piece > whole.size()) {
      EXPECT_EQ(pieces, 1u);
    }
  }
  std::string scalar;
  json::write_compact_pieces(Value("s"), 1, [&](std::string_view p) { scalar += p; });
  EXPECT_EQ(scalar, "\"s\"");
}

TEST(JsonCursor, SeesEveryKeyAsWritten) {
  json::Cursor c(R"({"kind":"text","text":"a","text":"b"})");
  ASSERT_TRUE(c.begin_object().ok());
  std::vector<std::string> keys;
  std::vector<Value> values;
  for (;;) {
    auto key = c.next_key();
    ASSERT_TRUE(key.ok());
    if (!*key) break;
    keys.push_back(**key);
    auto v = c.value();
    ASSERT_TRUE(v.ok());
    values.push_back(*v);
    if (keys.size() == 3) {
      // A reader of its own reports at the place it stands: after the value just read.
      EXPECT_EQ(error::Error(c.error("duplicate field `text`")).text(), "duplicate field `text` at line 1 column 36");
    }
  }
  EXPECT_EQ(keys, (std::vector<std::string>{"kind", "text", "text"}));
  EXPECT_EQ(values.back(), "b");
  EXPECT_TRUE(c.finish().ok());
}

TEST(JsonCursor, WalksArraysAndNestedValues) {
  json::Cursor c("[1, [2, 3], {\"a\": null}, \"s\"]  \n");
  ASSERT_TRUE(c.begin_array().ok());
  std::vector<json::Cursor::Kind> kinds;
  std::string seen;
  for (;;) {
    auto more = c.next_element();
    ASSERT_TRUE(more.ok()) << more.error().message;
    if (!*more) break;
    auto k = c.peek();
    ASSERT_TRUE(k.ok());
    kinds.push_back(*k);
    if (*k == json::Cursor::Kind::Array) {
      ASSERT_TRUE(c.skip().ok());
    } else {
      auto v = c.value();
      ASSERT_TRUE(v.ok());
      seen += json::to_compact(*v);
    }
  }
  using K = json::Cursor::Kind;
  EXPECT_EQ(kinds, (std::vector<K>{K::Number, K::Array, K::Object, K::String}));
  EXPECT_EQ(seen, R"(1{"a":null}"s")");
  EXPECT_TRUE(c.finish().ok());
}

// Passing over a value lands where reading it would, and the text between the offsets before
// and after is the value's own: strings with escaped quotes and brackets, nested containers,
// numbers and words ended by what follows them.
TEST(JsonCursor, PassingOverAValueLandsWhereReadingItWould) {
  const std::string text = R"({"a": "x\"}]", "b": [1, {"c": "]"}, [2e3]], "n": -12.5e1, "t": true, "z": {}})";
  json::Cursor read(text), passed(text);
  ASSERT_TRUE(read.begin_object().ok());
  ASSERT_TRUE(passed.begin_object().ok());
  std::vector<std::string> texts;
  for (;;) {
    auto k1 = read.next_key();
    auto k2 = passed.next_key();
    ASSERT_TRUE(k1.ok() && k2.ok());
    ASSERT_EQ(*k1, *k2);
    if (!*k1) break;
    auto v = read.value();
    ASSERT_TRUE(v.ok()) << v.error().message;
    const std::size_t from = passed.offset();
    ASSERT_TRUE(passed.pass().ok()) << **k2;
    EXPECT_EQ(passed.offset(), read.offset()) << **k2;
    const std::string between = text.substr(from, passed.offset() - from);
    auto again = json::parse(between);
    ASSERT_TRUE(again.ok()) << **k2 << ": " << between;
    EXPECT_EQ(*again, *v) << **k2;
    texts.push_back(json::to_compact(*again));
  }
  EXPECT_TRUE(passed.finish().ok());
  EXPECT_EQ(texts, (std::vector<std::string>{R"("x\"}]")", R"([1,{"c":"]"},[2000.0]])", "-125.0", "true", "{}"}));

  // A value that does not end, or that is no value, is refused.
  for (const char* bad : {R"(["abc)", R"([[1, 2)", R"([{"a": [1])", R"([{"a": "]}")"}) {
    json::Cursor c(bad);
    ASSERT_TRUE(c.begin_array().ok());
    ASSERT_TRUE(*c.next_element());
    EXPECT_FALSE(c.pass().ok()) << bad;
  }
  json::Cursor closing("[]");
  ASSERT_TRUE(closing.begin_array().ok());
  EXPECT_FALSE(closing.pass().ok());
  json::Cursor comma(R"({"a": , "b": 1})");
  ASSERT_TRUE(comma.begin_object().ok());
  ASSERT_TRUE(*comma.next_key());
  EXPECT_FALSE(comma.pass().ok());
}

TEST(JsonCursor, SyntaxErrorsAsTheReaderGivesThem) {
  const auto walk = [](std::string_view text) -> std::string {
    json::Cursor c(text);
    if (auto r = c.begin_array(); !r.ok()) return error::Error(r.error()).text();
    for (;;) {
      auto more = c.next_element();
      if (!more.ok()) return error::Error(more.error()).text();
      if (!*more) break;
      if (auto r = c.skip(); !r.ok()) return error::Error(r.error()).text();
    }
    if (auto r = c.finish(); !r.ok()) return error::Error(r.error()).text();
    return "ok";
  };
  EXPECT_EQ(walk("[1,2]"), "ok");
  EXPECT_EQ(walk("[]"), "ok");
  EXPECT_EQ(walk("[1,]"), "trailing comma at line 1 column 4");
  EXPECT_EQ(walk("[1 2]"), "expected `,` or `]` at line 1 column 4");
  EXPECT_EQ(walk("[1"), "EOF while parsing a list at line 1 column 2");
  EXPECT_EQ(walk("[1] 2"), "trailing characters at line 1 column 5");
  EXPECT_EQ(walk("{}"), "expected `[` at line 1 column 1");
  EXPECT_EQ(walk("[[x]]"), "expected value at line 1 column 3");

  // The depth limit counts the levels the caller opened and those inside a value read whole.
  const std::string deep = std::string(127, '[') + std::string(127, ']');
  EXPECT_EQ(walk(deep), "ok");
  EXPECT_EQ(walk("[" + deep + "]"), "recursion limit exceeded at line 1 column 128");
  const std::string open(200, '[');
  json::Cursor c(open);
  std::string last;
  for (int i = 0; i < 200; ++i) {
    auto r = c.begin_array();
    if (!r.ok()) {
      last = error::Error(r.error()).text();
      break;
    }
  }
  EXPECT_EQ(last, "recursion limit exceeded at line 1 column 128");
}

namespace {

// What a cursor makes of a document walked whole: every value read at the second level, the
// rest passed over, and the first error as its text.
std::string walked(json::Cursor& c) {
  std::string out;
  const auto fail = [&](const error::JsonError& e) { return out + "! " + error::Error(e).text(); };
  if (auto r = c.begin_array(); !r.ok()) return fail(r.error());
  for (int i = 0;; ++i) {
    auto more = c.next_element();
    if (!more.ok()) return fail(more.error());
    if (!*more) break;
    if (i % 2) {
      if (auto r = c.skip(); !r.ok()) return fail(r.error());
      out += "-";
      continue;
    }
    auto v = c.value();
    if (!v.ok()) return fail(v.error());
    out += json::to_compact(*v) + ";";
  }
  if (auto r = c.finish(); !r.ok()) return fail(r.error());
  return out;
}

// A source handing `text` over `size` bytes at a time.
json::Source pieces_of(const std::string& text, std::size_t size) {
  return [&text, size, at = std::size_t{0}]() mutable {
    const std::string_view piece = std::string_view(text).substr(std::min(at, text.size()), size);
    at += piece.size();
    return piece;
  };
}

}  // namespace

// A text read in pieces reads as the same text held whole: its values, its errors and their
// places, however it is cut, long texts passed over and values past the pieces read whole.
TEST(JsonCursor, ATextReadInPiecesReadsAsWhole) {
  const std::string long_text(700000, 'x');
  std::string many = "[";
  for (int i = 0; i < 60000; ++i)
    many += (i ? ",\n" : "") + std::string(R"({"k":")") + std::to_string(i) + R"(\u00e9"})";
  many += "]";
  const std::string texts[] = {
      R"([1, "two", {"a": [true, null, -0.5e3]}, "\ud83d\ude00", "caf\u00e9", 12345678901234567890])",
      "[\"" + long_text + "\", \"" + long_text + "\", {\"k\": \"" + long_text + "\"}]",
      "[" + many + "," + many + ", \"\u00e9\u00e9\"]",
      "[1,\n2,\n" + std::string(300000, ' ') + "\"caf\xC3\xA9\",\n\"\xC3\" ]",
      "[\"" + long_text + "\",\n\n  [1 2]]",
      "[\"" + long_text + "\",\n  tru]",
      "[\"" + long_text + "\", \"" + long_text,
      "[{},\n{\"a\":1}] x",
  };
  for (const auto& text : texts) {
    json::Cursor whole(text);
    const std::string want = walked(whole);
    for (const std::size_t size : {std::size_t{1}, std::size_t{7}, std::size_t{4096}, std::size_t{1} << 20}) {
      if (size == 1 && text.size() > 100000) continue;
      json::Cursor streamed(pieces_of(text, size));
      const std::string got = walked(streamed);
      EXPECT_EQ(got.size(), want.size()) << "pieces of " << size;
      EXPECT_TRUE(got == want) << "pieces of " << size << ": "
                               << got.substr(got.size() - std::min<std::size_t>(got.size(), 200)) << "\nwanted "
                               << want.substr(want.size() - std::min<std::size_t>(want.size(), 200));
    }
  }
}

// A value read whole under a bound is refused once it passes it, without reading further;
// values within it, and what is passed over, are read as ever.
TEST(JsonCursor, AValueReadWholeStaysWithinItsBound) {
  json::ParseOptions opts;
  opts.max_value_bytes = 20;
  const std::string text =
      R"([{"a":"0123456789"}, "0123456789abcdefgh", {"a":"0123456789abcdefgh"}, [1,2,3,4,5,6,7,8,9,10]])";
  for (const bool streamed : {false, true}) {
    std::unique_ptr<json::Cursor> c = streamed ? std::make_unique<json::Cursor>(pieces_of(text, 3), opts)
                                               : std::make_unique<json::Cursor>(text, opts);
    ASSERT_TRUE(c->begin_array().ok());
    std::vector<std::string> seen;
    for (int i = 0; i < 4; ++i) {
      ASSERT_TRUE(c->next_element().value());
      if (i == 1) {
        EXPECT_TRUE(c->skip().ok()) << "a value passed over is never held";
        seen.push_back("skipped");
        continue;
      }
      auto v = c->value();
      if (v.ok()) {
        seen.push_back(json::to_compact(*v));
        continue;
      }
      EXPECT_TRUE(v.error().too_large) << error::Error(v.error()).text();
      seen.push_back(error::Error(v.error()).text());
      break;
    }
    EXPECT_EQ(seen, (std::vector<std::string>{R"({"a":"0123456789"})", "skipped",
                                              "a value of more than 20 bytes at line 1 column 44"}))
        << (streamed ? "read in pieces" : "held whole");
  }
}

// A key is held to the bound of a value read whole.
TEST(JsonCursor, AKeyStaysWithinTheBoundOfAValue) {
  json::ParseOptions opts;
  opts.max_value_bytes = 20;
  for (const bool streamed : {false, true}) {
    const std::string text = R"({"short":1, "0123456789abcdefghij":2})";
    std::unique_ptr<json::Cursor> c = streamed ? std::make_unique<json::Cursor>(pieces_of(text, 3), opts)
                                               : std::make_unique<json::Cursor>(text, opts);
    ASSERT_TRUE(c->begin_object().ok());
    EXPECT_EQ(c->next_key().value(), std::optional<std::string>("short"));
    ASSERT_TRUE(c->skip().ok());
    auto key = c->next_key();
    ASSERT_FALSE(key.ok()) << "a key of more than the bound read whole: " << key.value().value_or("");
    EXPECT_TRUE(key.error().too_large);
    EXPECT_EQ(error::Error(key.error()).text(), "a key of more than 20 bytes at line 1 column 13")
        << (streamed ? "read in pieces" : "held whole");
  }
}

namespace {

// The value's text with the kind of every number and text: `parse` and `as_read_back` agree
// when these agree.
std::string typed(const Value& v) {
  switch (v.type()) {
    case Value::value_t::object: {
      std::string out = "{";
      for (auto it = v.begin(); it != v.end(); ++it) out += it.key() + ":" + typed(*it) + ",";
      return out + "}";
    }
    case Value::value_t::array: {
      std::string out = "[";
      for (const auto& e : v) out += typed(e) + ",";
      return out + "]";
    }
    case Value::value_t::number_unsigned: return "u" + json::to_compact(v);
    case Value::value_t::number_integer: return "i" + json::to_compact(v);
    case Value::value_t::number_float: return "f" + json::to_compact(v);
    default: return json::to_compact(v);
  }
}

}  // namespace

// A value built in code becomes what its written text reads back as, or is refused when a
// change of number kind is not enough.
TEST(JsonReadBack, BuiltValuesBecomeWhatTheirTextReadsBack) {
  Value nested = Value::object();
  nested["n"] = 5;  // a signed integer
  nested["neg"] = -5;
  nested["u"] = 7u;
  nested["f"] = 75.0;
  nested["z"] = -0.0;
  nested["big"] = std::numeric_limits<std::int64_t>::max();
  nested["list"] = Value::array({1, -1, 2.5, "é", nullptr, true, Value::object()});
  nested["deep"]["deeper"] = Value::array({Value::array({0})});
  struct Case {
    const char* name;
    Value value;
    bool settles;
  };
  const std::vector<Case> cases = {
      {"numbers, texts and nesting", nested, true},
      {"a bare signed zero", Value(0), true},
      {"a text that is not UTF-8", Value::array({"ok", std::string("\xff")}), false},
      {"a key that is not UTF-8", Value::object({{std::string("k\xc3"), 1}}), false},
      {"a float that is not finite", Value::array({std::nan("")}), false},
      {"an infinite float deep down", Value::object({{"a", Value::array({std::numeric_limits<double>::infinity()})}}),
       false},
  };
  for (const auto& c : cases) {
    Value v = c.value;
    const std::string text = json::to_compact(c.value);
    EXPECT_EQ(json::as_read_back(v), c.settles) << c.name;
    if (!c.settles) continue;
    auto read = json::parse(text);
    ASSERT_TRUE(read.ok()) << c.name;
    EXPECT_EQ(typed(v), typed(*read)) << c.name << ": the value differs from its text read back";
    EXPECT_EQ(json::to_compact(v), text) << c.name << ": its text changed";
  }
}

// Members keep their order and their last value however many there are, nested objects included.
TEST(JsonParse, LargeObjectsKeepOrderAndNesting) {
  std::string text = "{";
  for (int i = 0; i < 300; ++i)
    text += "\"k" + std::to_string(i) + "\":{\"i\":" + std::to_string(i) + ",\"list\":[{\"a\":\"" + std::to_string(i) +
            "\"}]},";
  text += "\"k3\":7}";
  auto v = json::parse(text);
  ASSERT_TRUE(v.ok());
  ASSERT_EQ(v->size(), 300u);
  EXPECT_EQ(v->begin().key(), "k0");
  EXPECT_EQ((*v)["k3"], 7);
  EXPECT_EQ((*v)["k299"]["list"][0]["a"], "299");
  std::string again = json::to_compact(*v);
  auto twice = json::parse(again);
  ASSERT_TRUE(twice.ok());
  EXPECT_EQ(json::to_compact(*twice), again);
}

// A member that is missing, or not a string, gives nothing; so does a value that is no object.
TEST(JsonMembers, StringMember) {
  const auto v = vintrel_core::json::parse(R"({"a":"x","n":1,"z":null,"e":""})").value();
  EXPECT_EQ(vintrel_core::json::string_member(v, "a"), "x");
  EXPECT_EQ(vintrel_core::json::string_member(v, "e"), "");
  for (const char* key : {"n", "z", "missing"})
    EXPECT_EQ(vintrel_core::json::string_member(v, key), std::nullopt) << key;
  EXPECT_EQ(vintrel_core::json::string_member(vintrel_core::json::Value::array({"a"}), "a"), std::nullopt);
}
