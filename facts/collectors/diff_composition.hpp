// The diff-composition collector: one fact per changed file with its category, its line counts,
// whether it is binary and where its added lines lie.
#pragma once

#include <string>
#include <vector>

#include "core/model.hpp"
#include "facts/changes.hpp"
#include "facts/context/collector.hpp"
#include "facts/collectors/category.hpp"
#include "facts/collectors/common.hpp"

namespace vintrel_facts::collectors::diff_composition {

using changes::FileChange;
using vintrel_core::model::FactDraft;

/// The paths whose head text the classification reads: the changed files that are neither
/// removed nor binary, in order.
std::vector<std::string> paths_to_read(const std::vector<FileChange>& files);

/// One "diff-composition" fact per changed file, in order. `contents` holds the head texts read
/// for `paths_to_read`; a file without text is classified on its path alone. With `ahead` set,
/// each fact is made ahead as soon as it is made, into `made` (one per fact).
std::vector<FactDraft> facts(const std::vector<FileChange>& files, const Contents& contents, const Classify& classify,
                             const context::MakeAhead& ahead = {},
                             vintrel_facts::facts_file::MadeFacts* made = nullptr);

}  // namespace vintrel_facts::collectors::diff_composition
