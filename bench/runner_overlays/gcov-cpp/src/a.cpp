/*
 * Sends one value through the macro, inline functions and template of util.hpp.
 */
#include "util.hpp"

int use_a(int x) {
  int y = CLAMP(x, 0, 10);
  return twice(y) + largest(x, y) + sign(x) + static_cast<int>(widen(x));
}
