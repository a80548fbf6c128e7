// Joining texts with a separator: the text helpers' `join`, in a header of its own so that the
// many users of core/text.hpp do not all depend on it.
#pragma once

#include <string>
#include <string_view>

namespace vintrel_core::text {

/// The texts of `items` in order, `sep` between each two of them (empty items included);
/// empty for no items.
template <class Items>
std::string join(const Items& items, std::string_view sep) {
  std::string out;
  bool first = true;
  for (const auto& item : items) {
    if (!first) out += sep;
    out += item;
    first = false;
  }
  return out;
}

}  // namespace vintrel_core::text
