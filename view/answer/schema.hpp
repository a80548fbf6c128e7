// The published JSON Schemas of the answer types: what an agent sends, for the input schemas of
// the tools that take answer blocks. Limits are stated in the descriptions only.
#pragma once

#include "view/answer/types.hpp"

namespace vintrel_view::answer::schema {

/// Publishes `AnswerBlock` and every answer type it reaches under `defs` (once each) and returns
/// the reference to `AnswerBlock`.
Value block_ref(Value& defs);

/// A draft 2020-12 document whose root is one block: "$schema", "$ref", "$defs".
Value block_document();

}  // namespace vintrel_view::answer::schema
