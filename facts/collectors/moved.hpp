// The move collector: every file the change moves, where it came from and went, how much of it
// git still recognises, and whether the move hides a rewrite (similarity below 50).
#pragma once

#include <vector>

#include "core/model.hpp"
#include "facts/changes.hpp"
#include "facts/collectors/category.hpp"
#include "facts/collectors/common.hpp"

namespace vintrel_facts::collectors::moved {

using changes::FileChange;
using vintrel_core::model::FactDraft;

/// Whether a move of this similarity is a rewrite: a known score below 50.
bool rewritten(const FileChange& file);

/// One "move" fact per moved file, in order; the category is decided on the new path alone.
std::vector<FactDraft> facts(const std::vector<FileChange>& files, const Classify& classify);

}  // namespace vintrel_facts::collectors::moved
