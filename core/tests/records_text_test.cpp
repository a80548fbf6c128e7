// Typed records read straight from JSON text: the same records as from a parsed value, repeated
// keys refused, the first fault in document order, positions, and lists left out when empty.
#include <gtest/gtest.h>

#include "core/records.hpp"

namespace rec = vintrel_core::records;
using rec::Value;

namespace text_sample {

enum class Tone { Low, High };
const rec::EnumDesc& describe(Tone) {
  static const rec::EnumDesc d{"Tone", {"low", "high"}, rec::EnumDesc::UnitForm::Null, true};
  return d;
}

struct Leaf {
  std::string name;
  std::optional<std::uint32_t> size;
  bool operator==(const Leaf&) const = default;
  static const rec::Codec& describe() {
    static const auto r =
        rec::RecordBuilder<Leaf>("Leaf").required("name", &Leaf::name).optional("size", &Leaf::size).build();
    return r;
  }
};

struct Tree {
  std::string title;
  std::vector<Leaf> leaves;
  std::optional<std::optional<std::string>> before;
  std::vector<std::string> tags;
  Tone tone = Tone::Low;
  Value raw;
  bool operator==(const Tree&) const = default;
  static const rec::Codec& describe() {
    static const auto r = rec::RecordBuilder<Tree>("Tree")
                              .required("title", &Tree::title)
                              .defaulted("leaves", &Tree::leaves, Value::array())
                              .optional_keeps_null("before", &Tree::before)
                              .defaulted("tags", &Tree::tags, Value::array())
                              .written(rec::Writing::WhenNotEmpty)
                              .defaulted("tone", &Tree::tone, "low")
                              .defaulted("raw", &Tree::raw, nullptr)
                              .build();
    return r;
  }
};

}  // namespace text_sample

namespace {

using text_sample::Tree;

std::string fault(const std::string& text, const rec::Mode& mode = {}) {
  auto r = rec::read_text<Tree>(text, mode);
  if (r.ok()) return "";
  return r.error().message + " at " + std::to_string(r.error().line) + ":" + std::to_string(r.error().column);
}

TEST(RecordsText, ReadsAsTheValueReaderDoes) {
  const char* texts[] = {
      R"({"title": "t", "leaves": [{"name": "a", "size": 3}, ["b", null]], "before": null, "tone": {"high": null},
          "raw": {"k": 1, "k": 2, "deep": [[{}]]}})",
      R"(["t", [], "x", ["p", "q"], 1, [1, 2.5, "s"]])",
      R"({"title": "only"})",
      "[\"t\"]",
  };
  for (const char* t : texts) {
    auto from_text = rec::read_text<Tree>(t);
    ASSERT_TRUE(from_text.ok()) << t << ": " << from_text.error().message;
    auto from_value = rec::read<Tree>(vintrel_core::json::parse(t).value());
    ASSERT_TRUE(from_value.ok()) << t;
    EXPECT_EQ(*from_text, *from_value) << t;
  }
  auto t = rec::read_text<Tree>(texts[0]).value();
  EXPECT_EQ(t.raw["k"], 2) << "a free value keeps the last of repeated keys";
  ASSERT_TRUE(t.before);
  EXPECT_FALSE(*t.before) << "null kept apart from a missing key";
  EXPECT_EQ(t.tone, text_sample::Tone::High);
}

TEST(RecordsText, FaultsInDocumentOrderWithPositions) {
  struct Case {
    std::string text, fault;
  };
  const Case cases[] = {
      {R"({"title": "a", "title": "b"})", "duplicate field `title` at 1:23"},
      {R"({"leaves": [{"name": "a", "name": "b"}]})", "duplicate field `name` at 1:33"},
      {R"({"titel": 1, "title": })",
       "unknown field `titel`, expected one of `title`, `leaves`, `before`, `tags`, `tone`, `raw` at 1:9"},
      {"{\"title\": \"a\",\n \"leaves\": [{\"size\": 1}]}", "missing field `name` at 2:23"},
      {R"({"title": 5})", "invalid type: integer `5`, expected a string at 1:11"},
      {R"({"title": "t", "tags": null})", "invalid type: null, expected a sequence at 1:27"},
      {R"({"title": "t", "tone": "mid"})", "unknown variant `mid`, expected `low` or `high` at 1:28"},
      {R"({"title": "t", "tone": 7})", "invalid value: integer `7`, expected variant index 0 <= i < 2 at 1:24"},
      {R"(["t", [], null, [], "low", null, 1])", "trailing characters at 1:32"},
      {R"(["t", [], null, [], "low", null,])", "trailing comma at 1:33"},
      {R"({"title": "t"} x)", "trailing characters at 1:16"},
      {"[]", "invalid length 0, expected struct Tree with 6 elements at 1:2"},
  };
  for (const auto& c : cases) EXPECT_EQ(fault(c.text), c.fault) << c.text;
  // Skipping unknown keys walks over their values, however nested.
  rec::Mode skip;
  skip.unknown_keys = rec::UnknownKeys::Skip;
  EXPECT_EQ(fault(R"({"other": {"a": [1, {"b": 2}]}, "title": "t"})", skip), "");
}

TEST(RecordsText, EmptyListsLeftOutWhenWritten) {
  Tree t;
  t.title = "t";
  std::string compact;
  rec::write_json(t, compact);
  EXPECT_EQ(compact, R"({"title":"t","leaves":[],"tone":"low","raw":null})");
  EXPECT_EQ(vintrel_core::json::to_compact(rec::write(t)), compact);
  t.tags = {"x"};
  compact.clear();
  rec::write_json(t, compact);
  EXPECT_EQ(compact, R"({"title":"t","leaves":[],"tags":["x"],"tone":"low","raw":null})");
}

}  // namespace
