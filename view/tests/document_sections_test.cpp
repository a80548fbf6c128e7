// The sections of figures, checks, doors, views, notes and threads inside a whole document.
#include <gtest/gtest.h>

#include <fstream>
#include <sstream>

#include "core/json.hpp"
#include "view/model/document.hpp"

namespace vintrel_view::model {
namespace {

namespace json = vintrel_core::json;

// Binary mode keeps line ends as they are in the file, which the byte comparison with the golden
// text depends on. A file that can't be opened gives an empty string, not an error, so the fault
// shows up only later, in the caller's checks.
std::string read_file(const std::string& name) {
  std::string path = VINTREL_SOURCE_DIR;
  path += "/view/tests/fixtures/";
  path += name;
  std::ifstream in(path, std::ios::binary);
  std::stringstream ss;
  ss << in.rdbuf();
  return ss.str();
}

// Uses EXPECT_TRUE since ASSERT_TRUE returns without a value and can't stand in a function that
// returns one. If parsing fails, the test is marked failed and goes on with a default Value.
Value full_view() {
  auto v = json::parse(read_file("full_view.json"));
  EXPECT_TRUE(v.ok());
  return v.ok() ? *v : Value();
}

// Folds both results into one string so that a case is a single comparison: the error message, or
// the word "read" when the document was accepted.
std::string read_error(const Value& v) {
  auto r = ViewDocument::from_value(v);
  return r.ok() ? "read" : r.error().message;
}

TEST(DocumentSections, FullViewRoundTrip) {
  const Value original = full_view();
  auto doc = ViewDocument::from_value(original);
  ASSERT_TRUE(doc.ok()) << doc.error().message;

  // The compact text is the digest's input: fixed byte for byte.
  std::string compact;
  doc->write_json(compact);
  // The loop below drops newlines at the end of the golden file, which the writer doesn't produce;
  // a newline anywhere else still counts as a difference.
  std::string golden = read_file("full_view.compact.json");
  while (!golden.empty() && golden.back() == '\n') golden.pop_back();
  EXPECT_EQ(compact, golden);
  // The document has two ways out, straight to text and through a Value. Both must give the same
  // bytes, or a digest would depend on which one was used.
  EXPECT_EQ(json::to_compact(doc->serialize()), compact);

  // What was written reads back into the same document.
  auto again = ViewDocument::from_value(doc->serialize());
  ASSERT_TRUE(again.ok()) << again.error().message;
  EXPECT_EQ(*again, *doc);
  // Goes through the text as well as the Value, so a number form or a null lost in printing or
  // parsing would show as an unequal document.
  auto from_text = ViewDocument::from_value(json::parse(compact).value());
  ASSERT_TRUE(from_text.ok()) << from_text.error().message;
  EXPECT_EQ(*from_text, *doc);
}

TEST(DocumentSections, TypedValuesKeepWhatWasRead) {
  auto doc = ViewDocument::from_value(full_view());
  ASSERT_TRUE(doc.ok()) << doc.error().message;
  // A door effect and a text effect.
  const auto& effects = *doc->behaviors->at(0).base.effects;
  // Fatal, because the next lines index both elements. std::get then throws if an effect was read
  // as the other kind, which fails the test.
  ASSERT_EQ(effects.size(), 2u);
  EXPECT_EQ(std::get<std::string>(effects[0].value), "log line");
  EXPECT_EQ(std::get<DoorEffect>(effects[1].value).to, "out-db");
  // Trace sides: present, null, absent.
  const auto& steps = doc->traces->at(0).steps;
  // The outer optional tells whether the key was there, the inner one whether its value was
  // something other than null.
  EXPECT_TRUE(steps[0].base.has_value() && steps[0].base->has_value());
  EXPECT_TRUE(steps[0].head.has_value() && !steps[0].head->has_value());
  EXPECT_FALSE(steps[1].head.has_value());
  // Entity items: null before, absent after.
  const auto& items = doc->entity_diffs->at(0).groups.at(0).items;
  EXPECT_TRUE(items[0].before.has_value() && !items[0].before->has_value());
  EXPECT_FALSE(items[2].after.has_value());
  // Numbers keep their form.
  EXPECT_TRUE(doc->axes->at(0).min.value.is_number_unsigned());
  EXPECT_TRUE(doc->axes->at(0).max.value.is_number_float());
  EXPECT_TRUE(doc->axes->at(0).bands.base.at(0).from.value.is_number_float());
  EXPECT_FALSE(doc->metrics->at(1).base.has_value());
  // Figures, thread sources and the answer document.
  EXPECT_EQ(doc->notes->at(1).figure->value.index(), 1u);
  const auto& sources = *doc->threads->at(0).sources;
  EXPECT_EQ(std::get<answer::AnswerSource>(sources[1].value).line, 12u);
  EXPECT_EQ(doc->threads->at(0).doc->at("lead"), "x");
  EXPECT_EQ(doc->domains.data.status, DomainState::NotApplicable);
}

TEST(DocumentSections, SectionsReadAndFailAsTheirRecords) {
  // Reads the fixture afresh on each call, so a replaced section doesn't carry over to the next
  // case.
  auto with = [](const char* key, const char* value) {
    Value v = full_view();
    v[key] = json::parse(value).value();
    return v;
  };
  // An optional section given null is absent, and left out on writing.
  for (const char* key : {"behaviors", "axes", "traces", "screens", "graphs", "entityDiffs", "matrices", "metrics",
                          "blindSpots", "annotations", "notes", "threads", "doors", "boxes"}) {
    SCOPED_TRACE(key);
    auto doc = ViewDocument::from_value(with(key, "null"));
    ASSERT_TRUE(doc.ok()) << doc.error().message;
    EXPECT_FALSE(doc->serialize().contains(key));
    auto empty = ViewDocument::from_value(with(key, "[]"));
    ASSERT_TRUE(empty.ok()) << empty.error().message;
    // An empty list is not the same as null: the key stays, holding [].
    EXPECT_EQ(empty->serialize().at(key), Value::array());
    EXPECT_EQ(read_error(with(key, "{}")), "invalid type: map, expected a sequence");
  }
  // The views section has to be there as a list, so null is refused where the optional sections
  // take it, but the list may be empty.
  EXPECT_EQ(read_error(with("views", "null")), "invalid type: null, expected a sequence");
  EXPECT_EQ(read_error(with("views", "[]")), "read");
  EXPECT_EQ(read_error(with("domains", "null")), "invalid type: null, expected struct Domains");
  EXPECT_EQ(read_error(with("domains", R"({"architecture":{"status":"changed","reason":"r"}})")),
            "missing field `data`");
  // Errors deep inside a section carry no section name.
  EXPECT_EQ(read_error(with("notes", R"([{"id":"R-1","severity":"low","claim":"c","status":"proposed",
                                          "figure":{"kind":"values"},"prov":{"k":"ai"}}])")),
            "data did not match any variant of untagged enum Figure");
  EXPECT_EQ(read_error(with("threads", R"([{"question":"q","by":"b","sources":[5]}])")),
            "data did not match any variant of untagged enum ThreadSource");
  EXPECT_EQ(read_error(with("boxes", R"([{"id":"b","label":"l","subjects":[1]}])")),
            "invalid type: integer `1`, expected a string");
  EXPECT_EQ(read_error(with("metrics", R"([["n"]])")), "invalid length 1, expected struct Metric with 10 elements");
  // The first failing element ends the read, whatever comes after it.
  EXPECT_EQ(read_error(with("doors", R"([{"id":"d","side":"up"},{"x":1}])")),
            "unknown variant `up`, expected `in` or `out`");
}

}  // namespace
}  // namespace vintrel_view::model
