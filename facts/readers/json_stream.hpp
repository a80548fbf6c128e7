// Helpers of the report readers that walk large JSON reports with the pull cursor, keeping one
// small value in memory at a time instead of the whole document.
#pragma once

#include <functional>
#include <memory>
#include <string>
#include <string_view>

#include "core/json.hpp"
#include "facts/fact_build/fact_build.hpp"
#include "facts/readers/input.hpp"

namespace vintrel_facts::readers::json_stream {

using vintrel_core::json::Cursor;

/// The readers' nesting limit: deeper reports fail as not JSON.
inline constexpr std::size_t kMaxDepth = vintrel_core::json::kMaxDepth;

/// "not JSON: {}" with the reader's message, as `json_of` words it; "a value of more than {}
/// bytes at line {} column {}: not read" for a value over `tuning::kReportValueBytes`.
vintrel_core::error::Error not_json(const vintrel_core::error::JsonError& e);

/// One reading of a report from its start with the pull cursor: over the text an input holds,
/// or over its file read in pieces (`Pieces`), a value at most `tuning::kReportValueBytes` read
/// whole.
class Reading {
 public:
  explicit Reading(std::string_view text);
  explicit Reading(const ReaderInput& input);
  Cursor& cursor() { return *cursor_; }
  /// The error of a reading that failed: the file's, when it could not be read to its end,
  /// else `not_json` of `e`.
  vintrel_core::error::Error failed(const vintrel_core::error::JsonError& e) const;

 private:
  std::unique_ptr<Pieces> pieces_;
  std::unique_ptr<Cursor> cursor_;
};

/// A JSON value written as text: null, true/false, a number's JSON text, a string itself,
/// "[object Object]", an array's elements (null as empty) joined with ",".
std::string text_of(const vintrel_core::json::Value& v);

/// Reads the members of a report's root object in order: `member` reads or skips the value of
/// each key. A root of another kind is skipped whole. Gives whether the root was an object; fails
/// where the text does not read as JSON or where `member` fails.
using MemberReader =
    std::function<vintrel_core::error::Result<void, vintrel_core::error::JsonError>(Cursor&, const std::string&)>;
vintrel_core::error::Result<bool, vintrel_core::error::JsonError> each_root_member(Cursor& c,
                                                                                   const MemberReader& member);

/// Takes `each` to each element of the array the cursor stands on, the cursor on the element; a
/// value of another kind is skipped whole. Gives whether it was an array; fails where the text
/// does not read as JSON or where `each` fails.
using ElementReader = std::function<vintrel_core::error::Result<void, vintrel_core::error::JsonError>()>;
vintrel_core::error::Result<bool, vintrel_core::error::JsonError> each_element(Cursor& c, const ElementReader& each);

}  // namespace vintrel_facts::readers::json_stream
