#include "core/error.hpp"

#include <gtest/gtest.h>

using namespace vintrel_core::error;

namespace {

Failure chain(std::vector<std::string> layers) {
  // layers[0] is the innermost message; each later one wraps it.
  Failure f(layers[0]);
  for (std::size_t i = 1; i < layers.size(); ++i) f = std::move(f).context(layers[i]);
  return f;
}

}  // namespace

TEST(Failure, Renderings) {
  struct Case {
    std::vector<std::string> layers;
    std::string one_line;
    std::string report;
  };
  const Case cases[] = {
      {{"top"}, "top", "top"},
      {{"inner", "top"}, "top: inner", "top\n\nCaused by:\n    inner"},
      {{"c", "b", "a", "top"}, "top: a: b: c", "top\n\nCaused by:\n    0: a\n    1: b\n    2: c"},
      {{"line one\nline two", "top"}, "top: line one\nline two", "top\n\nCaused by:\n    line one\n    line two"},
      {{"x\ny", "b", "top"}, "top: b: x\ny", "top\n\nCaused by:\n    0: b\n    1: x\n       y"},
  };
  for (const auto& c : cases) {
    Failure f = chain(c.layers);
    EXPECT_EQ(f.one_line(), c.one_line);
    EXPECT_EQ(f.report(), c.report);
  }
}

TEST(Failure, NumbersRightAlignedPastTen) {
  std::vector<std::string> layers;
  for (int i = 0; i < 12; ++i) layers.push_back(std::string("m").append(std::to_string(i)));
  std::string r = chain(layers).report();
  EXPECT_NE(r.find("\n   10: m0"), std::string::npos) << r;
  EXPECT_NE(r.find("\n    0: m10"), std::string::npos) << r;
}

TEST(Error, TextCauseAndDebug) {
  Error usage = Error::usage("unknown ref \"x\"");
  EXPECT_EQ(usage.text(), "unknown ref \"x\"");
  EXPECT_FALSE(usage.cause());
  EXPECT_EQ(usage.debug(), "Usage(\"unknown ref \\\"x\\\"\")");

  Error tool = Error::tool("cannot allocate a draft id");
  EXPECT_EQ(tool.text(), "cannot allocate a draft id");
  EXPECT_FALSE(tool.cause());
  EXPECT_EQ(tool.kind(), Error::Kind::Tool);
  EXPECT_EQ(tool.debug().rfind("Tool(", 0), 0u);

  Error positioned = JsonError{"expected value", 3, 7, std::nullopt};
  EXPECT_EQ(positioned.text(), "expected value at line 3 column 7");
  Error unpositioned = JsonError{"invalid number", 0, 0, std::nullopt};
  EXPECT_EQ(unpositioned.text(), "invalid number");

  Error from_read = JsonError{"read failed", 0, 0, IoError::from_errno(EIO)};
  ASSERT_TRUE(from_read.cause());
  EXPECT_EQ(*from_read.cause(), IoError::from_errno(EIO).text);

  Error io = IoError::from_errno(ENOENT);
  EXPECT_EQ(io.text(), "No such file or directory");
  EXPECT_EQ(io.kind(), Error::Kind::Io);
  EXPECT_EQ(Error(YamlError{"bad yaml", {}, {}}).text(), "bad yaml");
}

TEST(Error, DebugFormsNameTheVariantAroundThePayload) {
  EXPECT_EQ(Error::tool("a \"b\"\\\n\tc").debug(), "Tool(\"a \\\"b\\\"\\\\\\n\\tc\")");
  EXPECT_EQ(Error(IoError{2, "No such file or directory"}).debug(),
            "Io(Os { code: 2, message: \"No such file or directory\" })");
  EXPECT_EQ(Error(JsonError{"expected value", 3, 7, std::nullopt}).debug(),
            "Json(Error(\"expected value\", line: 3, column: 7))");
  EXPECT_EQ(Error(YamlError{"bad: \"x\"", {}, {}}).debug(), "Yaml(Error(\"bad: \\\"x\\\"\"))");
}

TEST(Error, WrappersAreTransparentForCauses) {
  EXPECT_FALSE(Error(IoError::from_errno(ENOENT)).cause());
  EXPECT_FALSE(Error(YamlError{"bad yaml", {}, {}}).cause());
  EXPECT_FALSE(Error(JsonError{"expected value", 1, 2, std::nullopt}).cause());

  // A failure made from an error carries the error's cause as its own first cause.
  Failure f = Error(JsonError{"cannot read the document", 0, 0, IoError{5, "Input/output error"}});
  EXPECT_EQ(f.one_line(), "cannot read the document: Input/output error");
  EXPECT_EQ(f.context("facts.json").report(),
            "facts.json\n\nCaused by:\n    0: cannot read the document\n    1: Input/output error");
  EXPECT_EQ(Failure(Error::usage("unknown ref")).report(), "unknown ref");
}

TEST(Result, ValueFailureAndContext) {
  auto half = [](int x) -> Result<int> {
    if (x % 2) return Failure("odd: " + std::to_string(x));
    return x / 2;
  };
  auto twice = [&](int x) -> Result<int> {
    VINTREL_TRY(int h, half(x));
    auto q = half(h);
    if (!q) return std::move(q).error().context("second half");
    return *q;
  };
  EXPECT_EQ(*twice(8), 2);
  EXPECT_EQ(twice(3).error().one_line(), "odd: 3");
  EXPECT_EQ(twice(6).error().one_line(), "second half: odd: 3");

  Result<void, Error> v = Error::tool("t");
  EXPECT_FALSE(v.ok());
  Result<void> converted = Failure(std::move(v).error()).context("ctx");
  EXPECT_EQ(converted.error().one_line(), "ctx: t");
}
