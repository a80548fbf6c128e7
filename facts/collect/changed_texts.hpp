// The texts of a change's files as the git work gives them, and what is found in them as they
// come: the texts by path, the storage uses found in them, and what the head texts the patch gave
// hand on.
#pragma once

#include <cstddef>
#include <cstdint>
#include <map>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include "core/error.hpp"
#include "core/git.hpp"
#include "core/tuning.hpp"
#include "facts/changes.hpp"
#include "facts/context/context.hpp"
#include "facts/context/side_reads.hpp"
#include "facts/data_models.hpp"

namespace vintrel_facts::collect::detail {

constexpr std::size_t kLargeText = vintrel_core::tuning::kLargeChangedText;

// The texts of `paths` moved out of `all`; none when `all` misses one.
std::optional<context::detail::Texts> taken(context::detail::Texts& all, const std::vector<std::string>& paths);

// What `data_uses` finds in each text, by path; found on a few threads. With `schema`, also the
// paths of the texts that make a collector read the base text of their file besides their uses
// (`collectors::text_reads_base`).
context::detail::UsesByPath uses_of(const context::detail::Texts& texts, std::set<std::string>* schema = nullptr);

// What the texts the patch gave hand on (see `PatchTexts::finish`).
struct EarlyHead {
  context::detail::Texts texts;
  // Found as they came: the paths of those that bear the generated marker, and what the marker
  // collector finds in those held without a text.
  std::optional<std::set<std::string, std::less<>>> marked;
  context::FindsByPath finds;
};

}  // namespace vintrel_facts::collect::detail
