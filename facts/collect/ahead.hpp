// Work beside the calling thread or put off: a step that runs on a thread of its own while its
// caller goes on (its value waited for when wanted), a list of items worked through in pieces
// on a few threads (both on the calling thread when no thread can be had), and an answer worked
// out only when first read.
#pragma once

#include <algorithm>
#include <cstddef>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <system_error>
#include <thread>
#include <utility>
#include <vector>

namespace vintrel_facts::collect {

template <class T>
class Ahead {
 public:
  template <class F>
  explicit Ahead(F work) {
    try {
      thread_ = std::thread([this, work = std::move(work)]() mutable { value_ = work(); });
    } catch (const std::system_error&) {
      value_ = work();
    }
  }
  ~Ahead() {
    if (thread_.joinable()) thread_.join();
  }
  Ahead(const Ahead&) = delete;
  Ahead& operator=(const Ahead&) = delete;

  /// The value, once the step is done. One thread at a time.
  T& get() {
    if (thread_.joinable()) thread_.join();
    return *value_;
  }

 private:
  std::optional<T> value_;
  std::thread thread_;
};

/// A yes-or-no answer that is either given or worked out when first read, then kept. Reads
/// from several threads at once are safe; the work runs once.
class LazyFlag {
 public:
  LazyFlag() = default;
  LazyFlag(const LazyFlag& other) : state_(std::make_shared<State>()) { *this = bool(other); }
  LazyFlag& operator=(const LazyFlag& other) { return *this = bool(other); }
  /// The answer, given.
  LazyFlag& operator=(bool value) {
    state_ = std::make_shared<State>();
    std::call_once(state_->once, [&] { state_->value = value; });
    return *this;
  }
  /// The answer, worked out by `work` when first read.
  void work_out(std::function<bool()> work) {
    state_ = std::make_shared<State>();
    state_->work = std::move(work);
  }
  operator bool() const {
    std::call_once(state_->once, [&] {
      if (state_->work) state_->value = state_->work();
    });
    return state_->value;
  }

 private:
  struct State {
    std::once_flag once;
    std::function<bool()> work;
    bool value = false;
  };
  std::shared_ptr<State> state_ = std::make_shared<State>();
};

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

}  // namespace vintrel_facts::collect
