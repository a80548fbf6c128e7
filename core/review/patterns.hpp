// The fixed patterns of the review texts, compiled once per process on PCRE2 in UTF mode with
// Unicode classes (so `\b`, `\s` and `\w` are Unicode's), shared read-only by all threads.
#pragma once

#include <cstddef>
#include <optional>
#include <string_view>
#include <utility>
#include <vector>

namespace vintrel_core::review::patterns {

enum class Id {
  RuleRef,     // a rule card id inside a claim
  Reference,   // one R-n reference
  RefList,     // R-n references joined by commas or et/ou/and/or
  Aside,       // a parenthesised pointer to a remark, with the blanks before it
  Provenance,  // a mention that an AI wrote the text
  Authority,   // a mention that the reviewer or vintrel decided
  OpeningFix,  // an opening that repeats the label fix
  OpeningAsk,
  OpeningSug,
  SentenceEnd,
  QuotedSpan,
};

/// A match: byte ranges of the whole match and of each capture group (npos when unset).
struct Match {
  std::vector<std::pair<std::size_t, std::size_t>> groups;
  std::size_t begin() const { return groups[0].first; }
  std::size_t end() const { return groups[0].second; }
};

/// The leftmost match of pattern `id` in `text` at or after byte `from`; nothing when none.
/// Invalid UTF-8 in `text` never matches.
std::optional<Match> find(Id id, std::string_view text, std::size_t from = 0);

/// Every non-overlapping match, left to right.
std::vector<Match> find_all(Id id, std::string_view text);

}  // namespace vintrel_core::review::patterns
