// Table-driven checks of view records: a JSON text in, the written compact text or the exact
// reading error out.
#pragma once

#include <gtest/gtest.h>

#include <string>
#include <string_view>
#include <vector>

#include "core/json.hpp"
#include "view/model/common.hpp"

namespace vintrel_view::model::testing {

/// One case: the input JSON text and what reading it must give: the compact text that both
/// writers produce, or the reading error.
struct Case {
  const char* input;
  const char* want;
};

/// Reads `text` as a T; gives the compact text of the record (after checking that the value
/// writer agrees and that the text reads back to itself) or the reading error.
template <class T>
std::string outcome(std::string_view text) {
  auto parsed = vintrel_core::json::parse(text);
  if (!parsed.ok()) return "test input is not JSON: " + parsed.error().message;
  auto record = deserialize<T>(*parsed);
  // Reading the value given up (moved from) gives the same record or the same error.
  auto moved = vintrel_core::records::read<T>(Value(*parsed), mode());
  EXPECT_EQ(moved.ok(), record.ok());
  if (!record.ok()) {
    if (!moved.ok()) {
      EXPECT_EQ(moved.error().message, record.error().message);
    }
    return record.error().message;
  }
  if (moved.ok()) {
    EXPECT_TRUE(*moved == *record);
  }
  std::string compact;
  write_json(*record, compact);
  EXPECT_EQ(vintrel_core::json::to_compact(serialize(*record)), compact);
  auto reread = deserialize<T>(vintrel_core::json::parse(compact).value());
  if (!reread.ok()) return "written text does not read back: " + reread.error().message;
  std::string again;
  write_json(*reread, again);
  EXPECT_EQ(again, compact);
  return compact;
}

template <class T>
void expect_cases(const std::vector<Case>& cases) {
  for (const auto& c : cases) {
    SCOPED_TRACE(c.input);
    EXPECT_EQ(outcome<T>(c.input), c.want);
  }
}

}  // namespace vintrel_view::model::testing
