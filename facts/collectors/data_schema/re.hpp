// The fixed patterns of the schema readers, on the linear-time engine: `\w`, `\s`, `\d` and
// their negations read as Unicode classes; a word boundary is written in the pattern as `\W`
// (or `^`/`$`) consumed beside the word, since the engine's own `\b` is ASCII only. `{}` stands
// for the identifier pattern of SQL (quoted, backticked, bracketed or bare parts joined by ".").
#pragma once

#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <vector>

#include <re2/re2.h>

#include "core/parallel.hpp"
#include "core/text.hpp"

namespace vintrel_facts::collectors::data_schema::re {

/// The identifier pattern that `{}` stands for.
inline constexpr std::string_view kIdent =
    R"((?:"[^"]+"|`[^`]+`|\[[^\]]+\]|[\w$]+)(?:\s*\.\s*(?:"[^"]+"|`[^`]+`|\[[^\]]+\]|[\w$]+))*)";

/// One fixed pattern, compiled on first use in each of its forms: with the Unicode classes, and
/// with their ASCII forms for texts that are all ASCII (where both read alike, and the ASCII one
/// runs faster). Most texts are ASCII: the larger Unicode form is then never built.
class Pattern {
 public:
  explicit Pattern(std::string text) : text_(std::move(text)) {}
  Pattern(const Pattern&) = delete;
  Pattern& operator=(const Pattern&) = delete;

  /// The form for a text that is all ASCII, or the Unicode one.
  const re2::RE2& form(bool ascii) const;

 private:
  std::string text_;
  mutable vintrel_core::parallel::Once unicode_once_, ascii_once_;
  mutable std::shared_ptr<const re2::RE2> unicode_, ascii_;
};

/// `pattern` with every `{}` replaced by `kIdent`, compiled once per form; the caller keeps it in
/// a function-local static. A pattern that does not compile is a programming fault and aborts.
const Pattern& compile(std::string_view pattern);

/// The groups of the first match of `p` in `text` from byte `from` (group 0 the whole match),
/// unanchored; false when there is none. An absent group has a null data pointer.
bool search(const Pattern& p, std::string_view text, std::vector<std::string_view>& groups, std::size_t from = 0);

using vintrel_core::text::is_ascii;

/// `search` with the ASCII test of `text` made once by the caller (`ascii` = `is_ascii(text)`),
/// for loops that search one text many times from growing offsets.
bool search(const Pattern& p, std::string_view text, std::vector<std::string_view>& groups, std::size_t from,
            bool ascii);

}  // namespace vintrel_facts::collectors::data_schema::re
