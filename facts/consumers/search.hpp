// Where the changed identifiers are used in one consumer repository: one bounded `git grep` for
// all of them, its output turned into at most 20 usages per identifier.
#pragma once

#include <cstdint>
#include <map>
#include <string>
#include <string_view>
#include <vector>

#include "core/error.hpp"
#include "facts/consumers/checkout.hpp"

namespace vintrel_facts::consumers {

/// One place where an identifier is used.
struct ConsumerUsage {
  std::string path;
  std::uint64_t line = 0;
  std::string text;  // trimmed, clipped to 160 characters
  bool operator==(const ConsumerUsage&) const = default;
};

struct IdentifierHits {
  std::map<std::string, std::vector<ConsumerUsage>> usages;  // every identifier searched
  bool truncated = false;
};

/// The usages of `identifiers` under `root` limited to `paths`. Failure: "git grep: {error}" or
/// "git grep exited with {code}: {line}".
vintrel_core::error::ReasonResult<IdentifierHits> search_identifiers(const ConsumerRoot& root,
                                                                     const std::vector<std::string>& paths,
                                                                     const std::vector<std::string>& identifiers);

/// The usages in a grep output (`truncated`: cut at the byte limit).
IdentifierHits parse_grep(std::string_view output, bool truncated, const ConsumerRevision& revision,
                          const std::vector<std::string>& identifiers);

}  // namespace vintrel_facts::consumers
