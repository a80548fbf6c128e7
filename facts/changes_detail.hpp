// What `changes` keeps to itself and its tests: `diff_files` with the cap on the line numbers
// it keeps given, so that a test reaches the cap with a small change.
#pragma once

#include <cstdint>
#include <string_view>
#include <vector>

#include "core/error.hpp"
#include "core/git.hpp"
#include "facts/changes.hpp"

namespace vintrel_facts::changes::detail {

/// `diff_files` keeping at most `max_numbers` line numbers.
vintrel_core::error::ErrorResult<std::vector<FileChange>> diff_files(const vintrel_core::git::Git& git,
                                                                     std::string_view base, std::string_view head,
                                                                     std::uint32_t threshold, const OnListed& on_listed,
                                                                     std::uint64_t max_numbers,
                                                                     const OnHeadIds& on_head_ids = {});
/// The same, reading the runs `started`.
vintrel_core::error::ErrorResult<std::vector<FileChange>> diff_files(
    const vintrel_core::git::Git& git, std::string_view base, std::string_view head, std::uint32_t threshold,
    StartedRuns started, const OnListed& on_listed, std::uint64_t max_numbers, const OnHeadIds& on_head_ids = {},
    const OnPatched& on_patched = {});

}  // namespace vintrel_facts::changes::detail
