// Helpers of the report readers that walk large JSON reports with the pull cursor, keeping one
// small value in memory at a time instead of the whole document.
#pragma once

#include <functional>
#include <string>
#include <string_view>

#include "core/json.hpp"
#include "facts/collectors/common.hpp"

namespace vintrel_facts::readers::json_stream {

using vintrel_core::json::Cursor;

/// The readers' nesting limit: deeper reports fail as not JSON.
inline constexpr std::size_t kMaxDepth = vintrel_core::json::kMaxDepth;

/// "not JSON: {}" with the reader's message, as `json_of` words it.
inline vintrel_core::error::Error not_json(const vintrel_core::error::JsonError& e) {
  return vintrel_core::error::Error::tool("not JSON: " + vintrel_core::error::Error(e).text());
}

/// Reads one member of the top-level object: its value must be consumed (read or skipped).
using MemberReader =
    std::function<vintrel_core::error::Result<void, vintrel_core::error::JsonError>(
        Cursor& c, const std::string& key)>;

/// Walks the whole of `text`: when its top-level value is an object, `member` is given each
/// key in turn; any other value is skipped. Result: whether that value was an object; the
/// reader's fault when the text is not JSON or `member` fails.
vintrel_core::error::Result<bool, vintrel_core::error::JsonError> walk_object(
    std::string_view text, const MemberReader& member);

/// A JSON value written as text: null, true/false, a number's JSON text, a string itself,
/// "[object Object]", an array's elements (null as empty) joined with ",".
std::string text_of(const vintrel_core::json::Value& v);

}  // namespace vintrel_facts::readers::json_stream
