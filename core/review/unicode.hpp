// Small Unicode helpers of the review texts (ICU underneath).
#pragma once

#include <string>
#include <string_view>

namespace vintrel_core::review::unicode {

/// The scalar values of `s` (invalid bytes as U+FFFD).
std::u32string decode(std::string_view s);
void append(std::string& out, char32_t cp);
/// The full lower-case mapping of one character (one or more characters).
std::u32string lower(char32_t cp);
/// The text lower-cased character by character.
std::string lower(std::string_view s);
/// Alphabetic or numeric (Nd, Nl, No).
bool is_alphanumeric(char32_t cp);
/// A combining mark (Mn, Mc, Me): the accent of a letter written decomposed.
bool is_mark(char32_t cp);
bool is_white_space(char32_t cp);
/// The text split at Unicode white space, empty pieces dropped, joined with one space.
std::string squeeze(std::string_view s);
/// The number of characters (scalar values).
std::size_t length(std::string_view s);
/// The first `n` characters.
std::string prefix(std::string_view s, std::size_t n);

}  // namespace vintrel_core::review::unicode
