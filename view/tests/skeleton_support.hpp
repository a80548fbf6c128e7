// Helpers of the skeleton tests: inputs made from a unified diff text and a facts.json text,
// the built document, and its typed reading back.
#pragma once

#include <gtest/gtest.h>

#include <string>
#include <string_view>

#include "core/diff.hpp"
#include "core/json.hpp"
#include "core/tests/support/json_values.hpp"
#include "view/model.hpp"
#include "view/skeleton/skeleton.hpp"

namespace vintrel_view::skeleton::testing {

using vintrel_test::parse_json;

/// An input of the files of `diff` and the facts of `facts` (no facts when empty).
struct Fixture {
  SkeletonInput in;
  Value facts;

  explicit Fixture(std::string_view diff = "", std::string_view facts_text = "") {
    in.files = vintrel_core::diff::parse(diff);
    if (!facts_text.empty()) {
      facts = parse_json(facts_text);
      in.facts = &facts;
    }
  }
  Fixture(const Fixture&) = delete;

  Value build() const { return skeleton::build(in); }
};

/// The skeleton of `facts` (a facts.json text) over `diff`.
inline Value skeleton_of(std::string_view diff, std::string_view facts) {
  Fixture f(diff, facts);
  return f.build();
}

/// A facts.json text holding the given fact objects (a JSON array text).
inline std::string facts_doc(std::string_view facts_array) {
  return "{\"run\":{},\"facts\":" + std::string(facts_array) + "}";
}

/// The compact text of `v`.
inline std::string compact(const Value& v) { return vintrel_core::json::to_compact(v); }

/// Whether the document reads as the typed view document (the reading error otherwise).
inline ::testing::AssertionResult reads_back(const Value& doc) {
  auto r = vintrel_view::model::ViewDocument::from_value(doc);
  if (r.ok()) return ::testing::AssertionSuccess();
  return ::testing::AssertionFailure() << r.error().message;
}

/// A diff adding `path` with `lines` (each without its marker).
inline std::string added_file_diff(std::string_view path, const std::vector<std::string>& lines) {
  std::string d = "diff --git a/" + std::string(path) + " b/" + std::string(path) +
                  "\nnew file mode 100644\nindex 0000000..1111111\n--- /dev/null\n+++ b/" + std::string(path) +
                  "\n@@ -0,0 +1," + std::to_string(lines.size()) + " @@\n";
  for (const auto& l : lines) d += "+" + l + "\n";
  return d;
}

/// A diff modifying `path`: context line 1, then `removed` lines replaced by `added` lines.
inline std::string modified_file_diff(std::string_view path, std::size_t removed, std::size_t added) {
  std::string d = "diff --git a/" + std::string(path) + " b/" + std::string(path) +
                  "\nindex 1111111..2222222 100644\n--- a/" + std::string(path) + "\n+++ b/" + std::string(path) +
                  "\n@@ -1," + std::to_string(removed + 1) + " +1," + std::to_string(added + 1) + " @@\n ctx\n";
  for (std::size_t i = 0; i < removed; ++i) d += "-old " + std::to_string(i) + "\n";
  for (std::size_t i = 0; i < added; ++i) d += "+new " + std::to_string(i) + "\n";
  return d;
}

}  // namespace vintrel_view::skeleton::testing
