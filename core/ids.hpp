// The short identifiers of a run folder: recorded executions "X-n", reviewer drafts "D-n",
// reviewer questions "Q-n" and forge discussions "T-n" (n an unsigned 64-bit number).
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace vintrel_core::ids {

namespace detail {
/// The number after `letter` and "-" in `text`: ASCII digits only, fitting 64 bits; leading
/// zeros allowed. Nothing when `text` is not such an identifier.
std::optional<std::uint64_t> parse_prefixed(char letter, std::string_view text);
}  // namespace detail

template <char Letter>
struct ShortId {
  std::uint64_t number = 0;

  /// The number of `text` when it is an identifier of this family ("X-007" is 7).
  static std::optional<std::uint64_t> parse(std::string_view text) { return detail::parse_prefixed(Letter, text); }
  /// The text form, without leading zeros: "X-7".
  std::string text() const { return std::string{Letter, '-'} + std::to_string(number); }
};

using ExecId = ShortId<'X'>;
using DraftId = ShortId<'D'>;
using QuestionId = ShortId<'Q'>;
using DiscussionShortId = ShortId<'T'>;

}  // namespace vintrel_core::ids
