// Ties the `expected` blocks of an answer to the review's view: fills what the agent left to the
// view's case (texts, criterion), takes a criterion's label and source from the view only, and
// reports the cases, criteria and screens the view does not hold (errors).
#pragma once

#include <vector>

#include "core/json.hpp"
#include "view/answer/types.hpp"
#include "view/diagnostics.hpp"

namespace vintrel_view::answer::resolve {

/// `view` is read as JSON (null or a non-object: every name is unknown); the blocks change in
/// place.
std::vector<diagnostics::Diagnostic> resolve(std::vector<AnswerBlock>& blocks, const vintrel_core::json::Value& view);

}  // namespace vintrel_view::answer::resolve
