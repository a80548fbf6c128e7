#include "core/yaml.hpp"

#include <gtest/gtest.h>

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
      {"v: 0.2.3-alpha", "0.2.3-alpha", T::string},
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
  for (const char* yaml : {"v: .inf", "v: -.inf", "v: +.INF", "v: .NaN", "v: .nan", "v: 1e999",
                           "v: -1e999", "v: !!float .inf"}) {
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

TEST(YamlToJson, EmptyTextIsNull) {
  EXPECT_TRUE(ok("").is_null());
  EXPECT_TRUE(ok("# only a comment\n").is_null());
}

TEST(YamlToJson, RefusesWhatAConfigurationMustNotHold) {
  EXPECT_NE(fails("a: 1\n---\nb: 2\n").find("several YAML documents"), std::string::npos);
  EXPECT_NE(fails("a: &x 1\nb: *x\n").find("anchors are not supported at line 1"), std::string::npos);
  EXPECT_NE(fails("a: &x [1]\n").find("anchors"), std::string::npos);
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

TEST(YamlToJson, AcceptsMultiByteText) {
  EXPECT_EQ(ok("r: \"héllo ✓ 😀\"")["r"], "héllo ✓ 😀");
}

}  // namespace
}  // namespace vintrel_core::yaml
