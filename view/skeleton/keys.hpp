// The remark keys of the skeleton's notes, set once on the finished document. One place, so
// that the review journals' key assignment takes over here.
#pragma once

#include "view/skeleton/inputs.hpp"

namespace vintrel_view::skeleton {

/// Sets the `key` of every note of `doc` that the key assignment knows how to compute; until
/// the review journals land, notes keep no key.
void assign_note_keys(Value& doc);

}  // namespace vintrel_view::skeleton
