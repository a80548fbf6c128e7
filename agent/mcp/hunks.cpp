/*
 * Converts diff hunks and short labelled texts into JSON through private record types. Each record
 * lists its members once in describe(), and records::take turns a filled record into the Value.
 * Going through records keeps member names and order in one spot, apart from the diff types
 * themselves.
 */
#include "agent/mcp/hunks.hpp"

#include "core/records.hpp"

namespace vintrel_agent::mcp {

namespace records = vintrel_core::records;
using vintrel_core::json::Value;

namespace {

// Mirrors a diff line with `t` widened to a string; `o` and `n` may be absent and are declared
// optional to match.
struct LineRecord {
  std::string t;
  std::string code;
  std::optional<std::uint32_t> o;
  std::optional<std::uint32_t> n;
  static const records::Codec& describe() {
    static const auto r = records::RecordBuilder<LineRecord>("DiffLine")
                              .required("t", &LineRecord::t)
                              .required("code", &LineRecord::code)
                              .optional("o", &LineRecord::o)
                              .optional("n", &LineRecord::n)
                              .build();
    return r;
  }
};

// Renaming or reordering members here changes what the agent receives, even though no caller in
// C++ would notice.
struct HunkRecord {
  std::string header;
  std::uint32_t old_start = 0;
  std::uint32_t old_len = 0;
  std::uint32_t new_start = 0;
  std::uint32_t new_len = 0;
  std::vector<LineRecord> lines;
  static const records::Codec& describe() {
    static const auto r = records::RecordBuilder<HunkRecord>("Hunk")
                              .required("header", &HunkRecord::header)
                              .required("old_start", &HunkRecord::old_start)
                              .required("old_len", &HunkRecord::old_len)
                              .required("new_start", &HunkRecord::new_start)
                              .required("new_len", &HunkRecord::new_len)
                              .required("lines", &HunkRecord::lines)
                              .build();
    return r;
  }
};

struct PointRecord {
  std::string kind;
  std::string text;
  static const records::Codec& describe() {
    static const auto r = records::RecordBuilder<PointRecord>("Point")
                              .required("kind", &PointRecord::kind)
                              .required("text", &PointRecord::text)
                              .build();
    return r;
  }
};

// Makes a one-character string from the line's char: '+' becomes "+".
LineRecord line_record(const vintrel_core::diff::DiffLine& line) {
  return {std::string(1, line.t), line.code, line.o, line.n};
}

}  // namespace

// Copies the hunk's content, so the caller's hunk is left intact. The lines keep their order, and
// a hunk without lines gives an empty list.
Value hunk_json(const vintrel_core::diff::Hunk& hunk) {
  HunkRecord r{hunk.header, hunk.old_start, hunk.old_len, hunk.new_start, hunk.new_len, {}};
  r.lines.reserve(hunk.lines.size());
  for (const auto& l : hunk.lines) r.lines.push_back(line_record(l));
  return records::take(r);
}

// Copies both views into strings the record owns; `kind` is not checked against the allowed
// values.
Value point_json(std::string_view kind, std::string_view text) {
  PointRecord r{std::string(kind), std::string(text)};
  return records::take(r);
}

}  // namespace vintrel_agent::mcp
