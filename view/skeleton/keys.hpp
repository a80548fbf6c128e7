// The remark keys of the skeleton's notes, set once on the finished document.
#pragma once

#include "view/skeleton/inputs.hpp"

namespace vintrel_view::skeleton {

/// Sets the `key` of every note of `doc` to its remark key (from source, kind, path and claim).
void assign_note_keys(Value& doc);

}  // namespace vintrel_view::skeleton
