// Control and invisible characters in what an agent writes (the set-up proposals, the review's
// sections and retours): in a text, in a parsed document value, and in the values of a YAML text
// (where escapes can produce them). One check for every server.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "core/json.hpp"

namespace vintrel_agent::invisible {

/// "line {} holds the control or invisible character U+{:04X}; remove it" for the first such
/// character of `text` (tabs, line feeds and a carriage return before a line feed pass).
std::optional<std::string> first_invisible_char(std::string_view text);

/// The same for the characters of `text` outside the byte ranges `skipped` ([begin, end), in
/// order): the quotes of code, which the quote check judges.
std::optional<std::string> first_invisible_char(std::string_view text,
                                                const std::vector<std::pair<std::size_t, std::size_t>>& skipped);

/// The same for a text the review server shows the reviewer, where an emoji sequence is text
/// seen as written: one presentation selector (U+FE0E, U+FE0F) right after an emoji, and a
/// zero-width joiner between two emoji, pass; the same characters anywhere else are refused.
std::optional<std::string> first_hidden_char(std::string_view text,
                                             const std::vector<std::pair<std::size_t, std::size_t>>& skipped = {});

/// The same for the first key or string of `v`, depth first, keys before their values.
std::optional<std::string> first_invisible_in_value(const vintrel_core::json::Value& v);

/// Appends "{label}: a value with an escape: {}" when the YAML `text` parses and one of its
/// values holds such a character; a text that does not parse adds nothing.
void check_value_escapes(std::string_view text, std::string_view label, std::vector<std::string>& errors);

}  // namespace vintrel_agent::invisible
