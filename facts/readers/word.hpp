// Word boundaries for the readers' fixed patterns on RE2, whose own `\b` knows only ASCII:
// a word character is a letter, a mark, a decimal digit or connector punctuation, as `\w`
// reads under `pattern::Classes::Unicode`. Each form consumes the character it looks at.
#pragma once

#include <string_view>

namespace vintrel_facts::readers::word {

/// Where a word may start: the beginning of the text or a character that is not a word one.
inline constexpr std::string_view kStart = "(?:^|[^\\p{L}\\p{M}\\p{Nd}\\p{Pc}])";
/// Where a word has ended: a character that is not a word one, or the end of the text.
inline constexpr std::string_view kEnd = "(?:[^\\p{L}\\p{M}\\p{Nd}\\p{Pc}]|$)";

}  // namespace vintrel_facts::readers::word
