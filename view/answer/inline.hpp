// The inline markup of answer texts: code spans in backticks, bold between `**`, references
// (`[[kind:id|label]]` and the bare forms R-n, Q-n, X-n, F-…, path:line) and pills
// (`{{tone:label}}`). One reader, `parse`, which never fails: a malformed mark gives a message and
// stays in the result as plain text.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

namespace vintrel_view::answer::inline_text {

enum class RefKind { Beh, Crit, Chg, Subj, Rnote, Evi, Node, File, Line, Tab, Dstep, Q, Exec, Fact };

/// Where a `Line` reference points.
struct LineTarget {
  std::string path;
  std::uint32_t from = 0;
  std::uint32_t to = 0;
  bool base = false;
  bool operator==(const LineTarget&) const = default;
};

struct InlineRef {
  std::string id;
  std::optional<std::string> label;
  RefKind kind = RefKind::Beh;
  /// The path, lines and side of a `Line` reference; nothing for another kind or a bad number.
  std::optional<LineTarget> line() const;
  bool operator==(const InlineRef&) const = default;
};

struct SpanText {
  std::string text;
  bool operator==(const SpanText&) const = default;
};
struct SpanCode {
  std::string text;
  bool operator==(const SpanCode&) const = default;
};
struct SpanBold {
  std::string text;
  bool operator==(const SpanBold&) const = default;
};
struct SpanPill {
  std::string tone;
  std::string label;
  bool operator==(const SpanPill&) const = default;
};
using Span = std::variant<SpanText, SpanCode, SpanBold, InlineRef, SpanPill>;

struct Parsed {
  std::vector<Span> spans;
  std::vector<std::string> errors;
  bool unclosed_bold = false;
  /// The spans joined: texts, code and bold as written, a reference's label (else its id), a
  /// pill's label.
  std::string plain() const;
};

/// Texts longer than this many bytes are not read.
inline constexpr std::size_t kMaxInlineBytes = 8192;

Parsed parse(std::string_view text);

}  // namespace vintrel_view::answer::inline_text
