// What the benchmarks share: the clock, the milliseconds between two of its readings, the best
// and the median of a series, and the best time of N runs of a task.
#pragma once

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <vector>

namespace vintrel_bench {

using Clock = std::chrono::steady_clock;

inline double ms(Clock::time_point a, Clock::time_point b) {
  return std::chrono::duration<double, std::milli>(b - a).count();
}

inline double best(std::vector<double> v) { return *std::min_element(v.begin(), v.end()); }

inline double median(std::vector<double> v) {
  std::sort(v.begin(), v.end());
  return v[v.size() / 2];
}

/// Prints "{name}_best_ms" and "{name}_median_ms" of the series.
inline void report(const char* name, const std::vector<double>& v) {
  std::printf("%s_best_ms %.2f\n%s_median_ms %.2f\n", name, best(v), name, median(v));
}

/// The best time of `runs` runs of `f`, in milliseconds.
template <class F>
double best_of(int runs, F f) {
  double fastest = 1e300;
  for (int r = 0; r < runs; ++r) {
    const auto t0 = Clock::now();
    f();
    fastest = std::min(fastest, ms(t0, Clock::now()));
  }
  return fastest;
}

}  // namespace vintrel_bench
