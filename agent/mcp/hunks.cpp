#include "agent/mcp/hunks.hpp"

namespace vintrel_agent::mcp {

using vintrel_core::json::Value;

Value line_json(const vintrel_core::diff::DiffLine& line) {
  Value v = Value::object();
  v["t"] = std::string(1, line.t);
  v["code"] = line.code;
  if (line.o) v["o"] = *line.o;
  if (line.n) v["n"] = *line.n;
  return v;
}

Value hunk_json(const vintrel_core::diff::Hunk& hunk) {
  Value v = Value::object();
  v["header"] = hunk.header;
  v["old_start"] = hunk.old_start;
  v["old_len"] = hunk.old_len;
  v["new_start"] = hunk.new_start;
  v["new_len"] = hunk.new_len;
  Value lines = Value::array();
  for (const auto& l : hunk.lines) lines.push_back(line_json(l));
  v["lines"] = std::move(lines);
  return v;
}

Value point_json(std::string_view kind, std::string_view text) {
  Value v = Value::object();
  v["kind"] = std::string(kind);
  v["text"] = std::string(text);
  return v;
}

}  // namespace vintrel_agent::mcp
