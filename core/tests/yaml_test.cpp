#include "core/yaml.hpp"

#include <gtest/gtest.h>
#include "core/version.hpp"

namespace vintrel_core::yaml {
namespace {

json::Value ok(std::string_view text) {
  auto r = to_json(text);
  EXPECT_TRUE(r.ok()) << text << ": " << (r.ok() ? "" : r.error().message);
  return r.ok() ? r.value() : json::Value();
}

std::string fails(std::string_view text) {
  auto r = to_json(text);
  EXPECT_FALSE(r.ok()) << text;
  return r.ok() ? "" : r.error().message;
}

TEST(YamlToJson, PlainScalarsFollowTheCoreSchema) {
  struct Case {
    const char* yaml;
    json::Value want;
    json::Value::value_t type;
  };
  using T = json::Value::value_t;
  const Case cases[] = {
      {"v: 1", 1u, T::number_unsigned},
      {"v: -3", -3, T::number_integer},
      {"v: +7", 7u, T::number_unsigned},
      {"v: 0o17", 15u, T::number_unsigned},
      {"v: 0x1F", 31u, T::number_unsigned},
      {"v: 1.5", 1.5, T::number_float},
      {"v: 1e3", 1000.0, T::number_float},
      {"v: .5", 0.5, T::number_float},
      {"v: 18446744073709551615", 18446744073709551615ull, T::number_unsigned},
      {"v: -9223372036854775808", std::numeric_limits<std::int64_t>::min(), T::number_integer},
      {"v: 18446744073709551616", 18446744073709551616.0, T::number_float},
      {"v: true", true, T::boolean},
      {"v: FALSE", false, T::boolean},
      {"v: yes", "yes", T::string},
      {"v: on", "on", T::string},
      {"v: null", nullptr, T::null},
      {"v: ~", nullptr, T::null},
      {"v:", nullptr, T::null},
      {"v: Null", nullptr, T::null},
      {"v: '1'", "1", T::string},
      {"v: \"true\"", "true", T::string},
      {"v: 'null'", "null", T::string},
      {"v: ''", "", T::string},
      {"v: 1.2.3", "1.2.3", T::string},
      {"v: 0x", "0x", T::string},
      {"v: 1_000", "1_000", T::string},
      {"v: !!str 12", "12", T::string},
      {"v: !!float 2", 2.0, T::number_float},
      {"v: ! 12", "12", T::string},
      {"v: " VINTREL_VERSION_TEXT, VINTREL_VERSION_TEXT, T::string},
  };
  for (const auto& c : cases) {
    json::Value v = ok(c.yaml);
    ASSERT_TRUE(v.is_object()) << c.yaml;
    EXPECT_EQ(v["v"], c.want) << c.yaml;
    EXPECT_EQ(v["v"].type(), c.type) << c.yaml;
  }
}

TEST(YamlToJson, NumbersJsonCannotHoldBecomeNull) {
  // A JSON value holds no infinity and no NaN: they read as null, which every schema refuses
  // where a number belongs.
  for (const char* yaml :
       {"v: .inf", "v: -.inf", "v: +.INF", "v: .NaN", "v: .nan", "v: 1e999", "v: -1e999", "v: !!float .inf"}) {
    json::Value v = ok(yaml);
    EXPECT_TRUE(v["v"].is_null()) << yaml << " -> " << json::to_compact(v);
  }
  EXPECT_EQ(ok("v: 1e308")["v"], 1e308);
}

TEST(YamlToJson, CollectionsKeepFileOrder) {
  json::Value v = ok("zeta: [1, b]\nalpha:\n  - x: 1\n    a: 2\n'1': one\n");
  EXPECT_EQ(json::to_compact(v), R"({"zeta":[1,"b"],"alpha":[{"x":1,"a":2}],"1":"one"})");
  EXPECT_EQ(json::to_compact(ok("1: a\ntrue: b\n")), R"({"1":"a","true":"b"})");
}

// A key met again, as Ruby's reader takes it: the later value, in the first one's place.
TEST(YamlToJson, ARepeatedKeyCanTakeItsLaterValue) {
  const auto later = [](std::string_view text) {
    auto v = vintrel_core::yaml::to_json(text, vintrel_core::yaml::RepeatedKeys::LaterWins);
    EXPECT_TRUE(v.ok()) << text;
    return v.ok() ? json::to_compact(v.value()) : std::string();
  };
  EXPECT_EQ(later("a: 1\nb: 2\na: 3\n"), R"({"a":3,"b":2})");
  EXPECT_EQ(later("c:\n  create:\n    error: x\n  new: y\n  create:\n    fail: z\n"),
            R"({"c":{"create":{"fail":"z"},"new":"y"}})");
  EXPECT_EQ(later("- {k: 1, k: 2}\n- k: 3\n"), R"([{"k":2},{"k":3}])");
  EXPECT_EQ(fails("a: 1\nb: 2\na: 3\n"), "duplicate key `a` at line 3 column 1");
}

// Read as Ruby reads Rails' locales: merge keys bring in the mapping's own keys first, then the
// first merged mapping's (kept as a plain key in the core schema); Ruby's tags read as untagged.
TEST(YamlToJson, TheRubySchemaMergesKeysAndReadsRubyTags) {
  const auto merged = [](std::string_view text) {
    auto v =
        vintrel_core::yaml::to_json(text, vintrel_core::yaml::RepeatedKeys::Refuse, vintrel_core::yaml::Schema::Ruby);
    EXPECT_TRUE(v.ok()) << text << ": " << (v.ok() ? "" : v.error().message);
    return v.ok() ? json::to_compact(v.value()) : std::string();
  };
  const struct {
    const char* yaml;
    const char* json;
  } cases[] = {
      {"d: &d {a: 1, b: 2}\nx:\n  <<: *d\n  b: 3\n", R"({"d":{"a":1,"b":2},"x":{"b":3,"a":1}})"},
      {"x:\n  b: 3\n  <<: {a: 1, b: 2}\n", R"({"x":{"b":3,"a":1}})"},
      {"p: &p {a: 1}\nq: &q {a: 2, c: 3}\nx:\n  <<: [*p, *q]\n",
       R"({"p":{"a":1},"q":{"a":2,"c":3},"x":{"a":1,"c":3}})"},
      // Anchored after its merge, the mapping is whole for its aliases.
      {"d: &d {a: 1}\nx: &x\n  <<: *d\n  b: 2\ny: *x\n", R"({"d":{"a":1},"x":{"b":2,"a":1},"y":{"b":2,"a":1}})"},
      // Not a merge: a quoted key, a scalar value, a list of scalars.
      {"x:\n  '<<': {a: 1}\n", R"({"x":{"<<":{"a":1}}})"},
      {"x:\n  <<: 1\n", R"({"x":{"<<":1}})"},
      {"x:\n  <<: [1, 2]\n", R"({"x":{"<<":[1,2]}})"},
      // A translator's symbol, an object of Ruby's: their text, their mapping.
      {"help:\n  do_you: !ruby/symbol \"Do you\"\n  o: !ruby/object:Foo {a: 1}\n  s: !ruby/sym x\n",
       R"({"help":{"do_you":"Do you","o":{"a":1},"s":"x"}})"},
  };
  for (const auto& c : cases) EXPECT_EQ(merged(c.yaml), c.json) << c.yaml;
  EXPECT_EQ(json::to_compact(ok("d: &d {a: 1}\nx:\n  <<: *d\n")), R"({"d":{"a":1},"x":{"<<":{"a":1}}})");
  EXPECT_NE(fails("a: !ruby/symbol x\n").find("unsupported tag !ruby/symbol"), std::string::npos);
}

TEST(YamlToJson, EmptyTextIsNull) {
  EXPECT_TRUE(ok("").is_null());
  EXPECT_TRUE(ok("# only a comment\n").is_null());
}

TEST(YamlToJson, RefusesWhatAConfigurationMustNotHold) {
  EXPECT_NE(fails("a: 1\n---\nb: 2\n").find("several YAML documents"), std::string::npos);
  EXPECT_EQ(fails("a: 1\nb: 2\na: 3\n"), "duplicate key `a` at line 3 column 1");
  EXPECT_NE(fails("? [a]\n: 1\n").find("mapping key must be a scalar"), std::string::npos);
  EXPECT_NE(fails("a: !custom x\n").find("unsupported tag"), std::string::npos);
  EXPECT_NE(fails("a: !!int x\n").find("invalid !!int value `x`"), std::string::npos);
  EXPECT_EQ(fails("a: \"\xff\"\n"), "invalid UTF-8 at byte 4");
  EXPECT_EQ(fails("a: \xc3\n"), "invalid UTF-8 at byte 3");
  EXPECT_EQ(fails("a: \xed\xa0\x80\n"), "invalid UTF-8 at byte 3");  // a surrogate
  EXPECT_NE(fails("a: [1, 2\n").find("at line"), std::string::npos);
  EXPECT_NE(fails("a: b\n c: d\n").find("line"), std::string::npos);
  // Nesting deep enough to exhaust the parser is refused with a message that says so.
  EXPECT_EQ(fails(std::string(5000, '[') + std::string(5000, ']')).rfind("nested too deeply at line 1", 0), 0u)
      << fails(std::string(5000, '[') + std::string(5000, ']'));
  EXPECT_EQ(json::to_compact(ok(std::string(100, '[') + std::string(100, ']'))).size(), 200u);
}

TEST(YamlToJson, NestingStopsWhereTheJsonReaderStops) {
  // What the YAML reader accepts, the JSON reader reads back; one level more is refused.
  const std::string deepest = std::string(json::kMaxDepth, '[') + std::string(json::kMaxDepth, ']');
  const json::Value v = ok(deepest);
  EXPECT_TRUE(json::parse(json::to_compact(v)).ok());
  EXPECT_EQ(fails("[" + deepest + "]"), "nested too deeply at line 1 column 128");
  std::string block;
  for (std::size_t i = 0; i < json::kMaxDepth; ++i) block += std::string(i, ' ') + "k:\n";
  EXPECT_TRUE(json::parse(json::to_compact(ok(block))).ok());
  EXPECT_EQ(fails(block + std::string(json::kMaxDepth, ' ') + "k: 1\n").rfind("nested too deeply at line 128", 0), 0u);
}

TEST(YamlToJson, FollowsAnchorsAndAliases) {
  const std::pair<const char*, const char*> cases[] = {
      {"a: &x 1\nb: *x\n", R"({"a":1,"b":1})"},
      {"off: &off {enabled: false}\ncollectors:\n  zone: *off\n  move: *off\n",
       R"({"off":{"enabled":false},"collectors":{"zone":{"enabled":false},"move":{"enabled":false}}})"},
      {"a: &q '1'\nb: *q\n", R"({"a":"1","b":"1"})"},
      {"a: &x 1\nb: &x 2\nc: *x\n", R"({"a":1,"b":2,"c":2})"},
      {"a: &k 7\n*k : v\n", R"({"a":7,"7":"v"})"},
      {"a: &k key\nb: {*k : v}\n", R"({"a":"key","b":{"key":"v"}})"},
      {"base: &b {x: [1, 2]}\nlist: [*b, *b]\n", R"({"base":{"x":[1,2]},"list":[{"x":[1,2]},{"x":[1,2]}]})"},
      {"a: &e\nb: *e\n", R"({"a":null,"b":null})"},
      {"- &m !!str 12\n- *m\n", R"(["12","12"])"},
  };
  for (const auto& [yaml, want] : cases) EXPECT_EQ(json::to_compact(ok(yaml)), want) << yaml;
}

TEST(YamlToJson, RefusesAliasesThatCannotBeExpanded) {
  // Nine levels of ten aliases: a billion nodes if expanded.
  std::string bomb = "l0: &l0 [x, x, x, x, x, x, x, x, x, x]\n";
  for (int i = 1; i <= 9; ++i) {
    const std::string prev = "*l" + std::to_string(i - 1);
    bomb += "l" + std::to_string(i) + ": &l" + std::to_string(i) + " [";
    for (int k = 0; k < 10; ++k) bomb += (k ? ", " : "") + prev;
    bomb += "]\n";
  }
  const std::string text(1 << 20, 'x');
  std::string deep = "d: &d " + std::string(100, '[') + std::string(100, ']') + "\n";
  const std::pair<std::string, std::string> cases[] = {
      {bomb, "aliases expand to more than 100000 nodes or 4 MiB of text at line 5 column "},
      {"a: &a '" + text + "'\nb: [*a, *a, *a, *a, *a]\n",
       "aliases expand to more than 100000 nodes or 4 MiB of text at line 2 column 21"},
      {deep + "e: " + std::string(30, '[') + "*d" + std::string(30, ']') + "\n",
       "nested too deeply at line 2 column 34"},
      {"a: &x [*x]\n", "alias *x refers to a node that contains it at line 1 column 8"},
      {"- *u\n", "the referenced anchor is not defined at line 1 column 3"},
      {"a: &c [k]\n*c : 1\n", "a mapping key must be a scalar at line 2 column 1"},
  };
  for (const auto& [yaml, want] : cases) {
    const std::string got = fails(yaml);
    EXPECT_EQ(got.substr(0, want.size()), want) << yaml.substr(0, 80);
  }
}

TEST(YamlToJson, RefusesAQuotedScalarThatNeverCloses) {
  const std::pair<const char*, const char*> refused[] = {
      {"version: 1\nvintrel: x\nbaseBranch: 'main\ncollectors:\n  zone:\n    enabled: false\n",
       "unclosed quoted scalar at line 3 column 13"},
      {"version: 1\nbaseBranch: \"main\ncollectors: {}\n", "unclosed quoted scalar at line 2 column 13"},
      {"a: 'it''s\n", "unclosed quoted scalar at line 1 column 4"},
      {"a: \"say \\\"x\\\"\n", "unclosed quoted scalar at line 1 column 4"},
      {"a: !!str &n 'x\n\n", "unclosed quoted scalar at line 1 column 13"},
      {"a: 1\n'k: v\n", "unclosed quoted scalar at line 2 column 1"},
      {"- a\n- \"b\n", "unclosed quoted scalar at line 2 column 3"},
      {"\xEF\xBB\xBF"
       "a: 'x\n",
       "unclosed quoted scalar at line 1 column 4"},
      {"a: 'x", "illegal EOF in scalar at line 1 column 6"},
  };
  for (const auto& [yaml, want] : refused) EXPECT_EQ(fails(yaml), want) << yaml;
  const std::pair<const char*, const char*> accepted[] = {
      {"a: 'it''s'\n", R"({"a":"it's"})"},
      {"a: \"q\\\"\"\n", R"({"a":"q\""})"},
      {"a: don't\n", R"({"a":"don't"})"},
      {"a: |\n  it's\n", R"({"a":"it's\n"})"},
      {"a: >\n  \"q\n", R"({"a":"\"q\n"})"},
      {"a: 'x'\nb: \"y\" # it's\n", R"({"a":"x","b":"y"})"},
      {"\xEF\xBB\xBF"
       "a: 'x'\n",
       R"({"a":"x"})"},
  };
  for (const auto& [yaml, want] : accepted) EXPECT_EQ(json::to_compact(ok(yaml)), want) << yaml;
}

TEST(YamlToJson, ReportsAnUnclosedCollection) {
  // A syntax error is reported before what the events seen until then would refuse.
  const std::pair<std::string, std::string> cases[] = {
      {"[1,2", "end of sequence flow not found"},
      {"[1,2\n", "end of sequence flow not found"},
      {"{a: 1", "end of map flow not found"},
      {"a: [1,2\n", "end of sequence flow not found"},
      {"a: 1\na: 2\nb: [1\n", "end of sequence flow not found"},
      // After a refusal deep inside, the depth is still counted from where the parse stands.
      {("a: " + std::string(120, '[') + "{k: 1, k: 2}" + std::string(120, ']') + "\nb: " + std::string(100, '[') +
        std::string(100, ']') + "\n"),
       "duplicate key `k` at line 1 column 131"},
  };
  for (const auto& [yaml, want] : cases) {
    const std::string got = fails(yaml);
    EXPECT_EQ(got.rfind(want, 0), 0u) << yaml.substr(0, 40) << " -> " << got;
  }
}

TEST(YamlToJson, DecodesEveryDoubleQuotedEscape) {
  using namespace std::string_literals;
  const std::pair<const char*, std::string> cases[] = {
      {R"(v: "\N")", "\u0085"},
      {R"(v: "\_")", "\u00A0"},
      {R"(v: "é\N\_x")", "é\u0085\u00A0x"},
      {R"(v: "\L\P")", "\u2028\u2029"},
      {R"(v: "\x41\u00e9\U0001F600")", "Aé😀"},
      {R"(v: "\t\e\0\/")", "\t\x1B\0/"s},
  };
  for (const auto& [yaml, want] : cases) EXPECT_EQ(ok(yaml)["v"], want) << yaml;
  EXPECT_EQ(json::to_compact(ok(R"("\N": 1)")), "{\"\u0085\":1}");
}

// A surrogate escape of a double-quoted scalar, which JavaScript writes and reads, is read as
// JavaScript reads it (the two halves of a character as that character, a lone one as U+FFFD),
// never as the whole file's failure; a scalar of another style keeps its text as written.
TEST(YamlToJson, SurrogateEscapesReadAsJavaScriptReadsThem) {
  const std::string r = "\xEF\xBF\xBD";  // U+FFFD
  const std::pair<const char*, std::string> cases[] = {
      {R"(v: "\ud800 x")", r + " x"},
      {R"(v: "é\udc00")", "é" + r},
      {R"(v: "\U0000D800z")", r + "z"},
      {R"(v: "\ud83d\ude00!")", "😀!"},
      {R"(v: "\ud83d\ud83d\ude00")", r + "😀"},
      {R"(v: "\\ud800")", "\\ud800"},
      {R"(v: '\ud800')", "\\ud800"},
      {R"(v: \ud800)", "\\ud800"},
      {"v: |\n  \\ud800 lit\n", "\\ud800 lit\n"},
  };
  for (const auto& [yaml, want] : cases) EXPECT_EQ(ok(yaml)["v"], want) << yaml;
  const auto both = ok("a: \"\\ud800\" # \"\\ud800\"\nb: [\"x\\udfff\", '\\udfff']\n");
  EXPECT_EQ(json::to_compact(both), "{\"a\":\"" + r + "\",\"b\":[\"x" + r + "\",\"\\\\udfff\"]}");
  // Past sixteen in one text, the parser's refusal stands.
  std::string many;
  for (int i = 0; i < 17; ++i) many += "k" + std::to_string(i) + ": \"\\ud800\"\n";
  EXPECT_NE(fails(many).find("invalid unicode"), std::string::npos);
  // A code point beyond Unicode stays refused.
  EXPECT_NE(fails(R"(v: "\U00110000")").find("invalid unicode"), std::string::npos);
}

TEST(YamlToJson, LargeMappingsKeepOrderAndSeeRepeats) {
  std::string text;
  for (int i = 0; i < 20000; ++i) text += "k" + std::to_string(i) + ": " + std::to_string(i) + "\n";
  const json::Value v = ok(text);
  ASSERT_EQ(v.size(), 20000u);
  EXPECT_EQ(v.begin().key(), "k0");
  EXPECT_EQ(v["k19999"], 19999u);
  EXPECT_EQ(fails(text + "k123: 1\n"), "duplicate key `k123` at line 20001 column 1");
}

TEST(YamlToJson, AcceptsMultiByteText) { EXPECT_EQ(ok("r: \"héllo ✓ 😀\"")["r"], "héllo ✓ 😀"); }

}  // namespace
}  // namespace vintrel_core::yaml
