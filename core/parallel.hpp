// Work split over a few threads: a list of items worked through in pieces, the first on the
// calling thread (all of them there when no thread can be had), or searched for one item; and
// values freed beside their last holder.
#pragma once

#include <algorithm>
#include <atomic>
#include <cstddef>
#include <exception>
#include <system_error>
#include <thread>
#include <vector>

namespace vintrel_core::parallel {

/// Runs `work(piece, begin, end)` over [0, n) in pieces of about `chunk` items, at most
/// `threads` of them: the first on the calling thread, the others on threads of their own (or
/// here, after the first, when no thread can be had). Pieces are numbered from 0.
template <class F>
void in_pieces(std::size_t n, std::size_t chunk, std::size_t threads, F work) {
  const std::size_t pieces = std::clamp<std::size_t>(n / std::max<std::size_t>(chunk, 1), 1,
                                                     std::max<std::size_t>(threads, 1));
  const std::size_t size = (n + pieces - 1) / pieces;
  std::vector<std::thread> started;
  std::size_t p = 1;
  for (; p < pieces; ++p) {
    const std::size_t begin = std::min(n, p * size), end = std::min(n, begin + size);
    try {
      started.emplace_back([&work, p, begin, end] { work(p, begin, end); });
    } catch (const std::system_error&) {
      break;
    }
  }
  work(std::size_t{0}, std::size_t{0}, std::min(n, size));
  for (auto& t : started) t.join();
  for (; p < pieces; ++p) {
    const std::size_t begin = std::min(n, p * size), end = std::min(n, begin + size);
    work(p, begin, end);
  }
}

/// Whether `holds(i)` holds for one `i` of [0, n), asked in pieces as `in_pieces` splits them;
/// each piece stops once one is found. What a piece throws is thrown here, as if it ran here.
template <class Holds>
bool any_in_pieces(std::size_t n, std::size_t chunk, std::size_t threads, Holds holds) {
  std::atomic<bool> found{false};
  std::vector<std::exception_ptr> failed(std::max<std::size_t>(threads, 1));
  in_pieces(n, chunk, threads, [&](std::size_t piece, std::size_t begin, std::size_t end) {
    try {
      for (std::size_t i = begin; i < end && !found.load(std::memory_order_relaxed); ++i)
        if (holds(i)) found = true;
    } catch (...) {
      failed[piece] = std::current_exception();
      found = true;  // the others stop too
    }
  });
  for (const auto& f : failed)
    if (f) std::rethrow_exception(f);
  return found;
}

/// Destroys `value` on a thread of its own, so that the caller goes on without waiting for its
/// memory to be given back (here, at once, when no thread can start).
template <class T>
void release_aside(T value) {
  try {
    std::thread([kept = std::move(value)]() mutable { T gone = std::move(kept); }).detach();
  } catch (const std::system_error&) {
    // `value` goes with this frame.
  }
}

}  // namespace vintrel_core::parallel
