// Views for the discovery tests: the minimal fixture view, with sections added as JSON.
#pragma once

#include <gtest/gtest.h>

#include <fstream>
#include <sstream>
#include <string>

#include "core/json.hpp"
#include "view/discovery/digest.hpp"

namespace discovery_test {

using vintrel_core::json::Value;

inline std::string fixture_text(const std::string& rel) {
  std::ifstream in(std::string(VINTREL_SOURCE_DIR) + "/view/tests/fixtures/" + rel);
  std::stringstream ss;
  ss << in.rdbuf();
  return ss.str();
}

/// The minimal fixture view as JSON.
inline Value minimal_json() { return vintrel_core::json::parse(fixture_text("validate/minimal_view.json")).value(); }

/// The typed view of `v`; the test fails when it does not read.
inline vintrel_view::model::ViewDocument typed(Value v) {
  auto doc = vintrel_view::discovery::view_from_value(std::move(v));
  EXPECT_TRUE(doc.ok()) << doc.error();
  return doc.ok() ? std::move(doc).value() : vintrel_view::model::ViewDocument{};
}

/// A note of the view.
inline Value note(const std::string& id, const std::string& severity, const std::string& claim = "Une remarque.") {
  return Value{{"id", id}, {"severity", severity}, {"claim", claim}, {"status", "proposed"}, {"prov", {{"k", "ai"}}}};
}

/// A case of the view.
inline Value behavior(const std::string& id, const std::string& verdict) {
  return Value{{"id", id},
               {"subject", "s"},
               {"input", {{"label", "entrée " + id}}},
               {"base", {{"out", "avant"}}},
               {"head", {{"out", "après"}}},
               {"verdict", verdict},
               {"prov", {{"k", "ai"}}}};
}

/// A criterion of the view.
inline Value criterion(const std::string& id, const std::string& status) {
  return Value{{"id", id}, {"label", "critère " + id}, {"text", "t"}, {"status", status}};
}

/// A changed file with one hunk of one added line at `line`.
inline Value file(const std::string& path, int line = 5) {
  return Value{
      {"path", path},
      {"status", "modified"},
      {"hunks", Value::array({Value{{"header", "@@"},
                                    {"lines", Value::array({Value{{"t", "+"}, {"n", line}, {"code", "x"}}})}}})}};
}

}  // namespace discovery_test
