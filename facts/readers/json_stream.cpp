/*
 * Walks a JSON report with a pull cursor, over text in memory or a file read in pieces, handing
 * each member or element to a callback. A `JsonError` from the walk goes to `Reading::failed`,
 * which picks the error to report.
 */
#include "facts/readers/json_stream.hpp"

#include <vector>

#include "core/tuning.hpp"

namespace vintrel_facts::readers::json_stream {

namespace {

vintrel_core::json::ParseOptions options() {
  vintrel_core::json::ParseOptions o;
  o.max_value_bytes = vintrel_core::tuning::kReportValueBytes;
  return o;
}

}  // namespace

vintrel_core::error::Error not_json(const vintrel_core::error::JsonError& e) {
  if (e.too_large) return vintrel_core::error::Error::tool(vintrel_core::error::Error(e).text() + ": not read");
  return vintrel_core::error::Error::tool("not JSON: " + vintrel_core::error::Error(e).text());
}

Reading::Reading(std::string_view text) : cursor_(std::make_unique<Cursor>(text, options())) {}

// The cursor pulls from `*pieces_`, which keeps a reference to `input`: `pieces_` must stay
// declared before `cursor_`, and `input` must outlive the reading.
Reading::Reading(const ReaderInput& input)
    : pieces_(std::make_unique<Pieces>(input)), cursor_(std::make_unique<Cursor>(pieces_->source(), options())) {}

vintrel_core::error::Error Reading::failed(const vintrel_core::error::JsonError& e) const {
  // After a read failure `Pieces::next` gives an empty piece, just as at the end of the text, so
  // `e` may only tell of a document cut short.
  if (pieces_ && pieces_->failure()) return *pieces_->failure();
  return not_json(e);
}

std::string text_of(const vintrel_core::json::Value& v) {
  if (v.is_null()) return "null";
  if (v.is_boolean()) return v.get<bool>() ? "true" : "false";
  if (v.is_string()) return v.get<std::string>();
  if (v.is_number()) return vintrel_core::json::to_compact(v);
  if (v.is_object()) return "[object Object]";
  std::string out;
  bool first = true;
  for (const auto& e : v) {
    if (!first) out += ",";
    first = false;
    // Nested arrays lose their brackets: [1,null,[2,3]] gives "1,,2,3".
    if (!e.is_null()) out += text_of(e);
  }
  return out;
}

vintrel_core::error::Result<bool, vintrel_core::error::JsonError> each_root_member(Cursor& c,
                                                                                   const MemberReader& member) {
  VINTREL_TRY(auto kind, c.peek());
  if (kind != Cursor::Kind::Object) {
    VINTREL_CHECK(c.skip());
    return false;
  }
  VINTREL_CHECK(c.begin_object());
  while (true) {
    VINTREL_TRY(auto key, c.next_key());
    if (!key) break;
    VINTREL_CHECK(member(c, *key));
  }
  return true;
}

vintrel_core::error::Result<bool, vintrel_core::error::JsonError> each_element(Cursor& c, const ElementReader& each) {
  VINTREL_TRY(auto kind, c.peek());
  if (kind != Cursor::Kind::Array) {
    VINTREL_CHECK(c.skip());
    return false;
  }
  VINTREL_CHECK(c.begin_array());
  while (true) {
    VINTREL_TRY(bool more, c.next_element());
    if (!more) break;
    // `each` is handed no cursor: it must read or skip the whole element through its caller's
    // reference to `c`, before `next_element` runs again.
    VINTREL_CHECK(each());
  }
  return true;
}

}  // namespace vintrel_facts::readers::json_stream
