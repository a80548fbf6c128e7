// What the parsers of test sources share: line numbers, lines, counts.
#pragma once

#include <cstdint>
#include <string_view>
#include <vector>

#include <re2/re2.h>

namespace vintrel_facts::testparse::detail {

/// `n` capped at the largest unsigned 32-bit number.
std::uint32_t capped(std::size_t n);
/// The 1-based line of a byte offset.
std::uint32_t line_of(std::string_view text, std::size_t offset);
/// The lines of `text`, split at every line feed (a final one leaves an empty last line).
std::vector<std::string_view> split_lines(std::string_view text);
/// The number of non-overlapping matches of `re` in `text`; 0 without a pattern.
std::uint32_t count_matches(const re2::RE2* re, std::string_view text);

}  // namespace vintrel_facts::testparse::detail
