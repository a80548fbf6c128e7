// What the parsers of test sources share: line numbers, lines, counts.
#pragma once

#include <cstdint>
#include <memory>
#include <mutex>
#include <string>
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

/// A pattern compiled in two forms, as the texts it reads need: with only the ASCII members of
/// its Unicode classes, which match the same in a text of ASCII only (most source files) and
/// take far less to compile and to start searching with, at once; with its Unicode classes when
/// a text first needs them. Safe to share between threads.
class BothForms {
 public:
  explicit BothForms(std::string pattern);
  /// Whether the pattern compiles: a text of ASCII only needs no more.
  bool ok() const { return in_ascii_ != nullptr; }
  /// The expression for a text of ASCII only or not (null when that form does not compile).
  const re2::RE2* get(bool ascii) const;

 private:
  std::string pattern_;
  std::shared_ptr<const re2::RE2> in_ascii_;
  mutable std::once_flag unicode_once_;
  mutable std::shared_ptr<const re2::RE2> unicode_;
};

}  // namespace vintrel_facts::testparse::detail
