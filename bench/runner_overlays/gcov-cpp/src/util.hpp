/*
 * Helpers shared by a.cpp and b.cpp, inline or templates so both can include them; defining WIDE
 * changes what widen returns.
 */
#pragma once
// clang-format off
#define CLAMP(v, lo, hi) \
  ((v) < (lo) ? (lo) : ((v) > (hi) ? (hi) : (v)))
// clang-format on

inline int twice(int x) { return 2 * x; }

inline int sign(int x) {
  if (x < 0) return -1;
  if (x == 0) return 0;
  return 1;
}

template <typename T>
T largest(T a, T b) {
  if (a < b) return b;
  return a;
}

inline long widen(int x) {
#ifdef WIDE
  return static_cast<long>(x) * 1000;
#else
  return x;
#endif
}
