// Table-driven checks of the records of a family (the view document's unless told): a JSON text
// in, the written compact text or the exact reading error out.
#pragma once

#include <gtest/gtest.h>

#include <string>
#include <string_view>
#include <vector>

#include "core/json.hpp"
#include "view/model/common.hpp"

namespace vintrel_view::testing {

using vintrel_core::records::ReadResult;

/// One case: the input JSON text and what reading it must give: the compact text that both
/// writers produce, or the reading error.
struct Case {
  const char* input;
  const char* want;
};

/// Reads `text` as a T of family F, from the value as given and from one given up (which must
/// agree), and gives the compact text of the record, after checking that the value writer agrees
/// and that the text reads back to the same record and the same text; or the reading error.
template <class T, class F = model::Family>
ReadResult<std::string> written(std::string_view text) {
  auto parsed = vintrel_core::json::parse(text);
  if (!parsed.ok()) return vintrel_core::records::ReadError{"test input is not JSON: " + parsed.error().message};
  auto record = F::template read<T>(*parsed);
  auto moved = F::template read<T>(vintrel_core::json::Value(*parsed));
  EXPECT_EQ(moved.ok(), record.ok()) << "the value given up reads otherwise";
  if (!record.ok()) {
    if (!moved.ok()) {
      EXPECT_EQ(moved.error().message, record.error().message);
    }
    return record.error();
  }
  if (moved.ok()) {
    EXPECT_TRUE(*moved == *record) << "the value given up reads as another record";
  }
  std::string compact;
  vintrel_core::records::write_json(*record, compact);
  EXPECT_EQ(vintrel_core::json::to_compact(vintrel_core::records::write(*record)), compact);
  auto reread = F::template read<T>(vintrel_core::json::parse(compact).value());
  if (!reread.ok())
    return vintrel_core::records::ReadError{"written text does not read back: " + reread.error().message};
  EXPECT_TRUE(*reread == *record) << "the written text reads back as another record";
  std::string again;
  vintrel_core::records::write_json(*reread, again);
  EXPECT_EQ(again, compact);
  return compact;
}

/// `written`, as one text: the compact text or the reading error.
template <class T, class F = model::Family>
std::string outcome(std::string_view text) {
  auto r = written<T, F>(text);
  return r.ok() ? std::move(r).value() : r.error().message;
}

template <class T, class F = model::Family>
void expect_cases(const std::vector<Case>& cases) {
  for (const auto& c : cases) {
    SCOPED_TRACE(c.input);
    EXPECT_EQ((outcome<T, F>(c.input)), c.want);
  }
}

}  // namespace vintrel_view::testing
