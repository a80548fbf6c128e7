// Work beside the calling thread or put off: a step that runs on a thread of its own while its
// caller goes on (its value waited for when wanted; on the calling thread when no thread can be
// had), a list of items worked through in pieces on a few threads (from core), and an answer
// or a value worked out only when first read.
#pragma once

#include <algorithm>
#include <cstddef>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <system_error>
#include <utility>
#include <vector>

#include "core/parallel.hpp"

namespace vintrel_facts {

template <class T>
class Ahead {
 public:
  template <class F>
  explicit Ahead(F work) {
    // The work stays here until a thread has it: a thread that cannot start would take it
    // along when its start fails.
    auto held = std::make_shared<F>(std::move(work));
    try {
      thread_ = vintrel_core::parallel::Thread([this, held] { value_ = (*held)(); });
    } catch (const std::system_error&) {
      value_ = (*held)();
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
  vintrel_core::parallel::Thread thread_;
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
    state_->once.call([&] { state_->value = value; });
    return *this;
  }
  /// The answer, worked out by `work` when first read.
  void work_out(std::function<bool()> work) {
    state_ = std::make_shared<State>();
    state_->work = std::move(work);
  }
  operator bool() const {
    state_->once.call([&] {
      if (state_->work) state_->value = state_->work();
    });
    return state_->value;
  }

 private:
  struct State {
    vintrel_core::parallel::Once once;
    std::function<bool()> work;
    bool value = false;
  };
  std::shared_ptr<State> state_ = std::make_shared<State>();
};

/// A value that is either given before anyone reads it or worked out by its first reader, then
/// kept: reads from several threads at once are safe, the work runs once, and a value given
/// after the first read is dropped.
template <class T>
class Lazy {
 public:
  Lazy() = default;
  /// A cache whose value, before it is given or worked out, is `before`.
  explicit Lazy(T before) : value_(std::move(before)) {}
  Lazy(const Lazy&) = delete;
  Lazy& operator=(const Lazy&) = delete;

  /// Gives the value, unless it was given or worked out already.
  void give(T value) const {
    once_.call([&] { value_ = std::move(value); });
  }
  /// Replaces the value, given, worked out or not: no reader may be at work meanwhile, and the
  /// work is not done after it.
  void replace(T value) const {
    once_.call([] {});
    value_ = std::move(value);
  }
  /// The value; `work()` gives it when nothing did before.
  template <class F>
  const T& get(F work) const {
    once_.call([&] { value_ = work(); });
    return value_;
  }

 private:
  mutable vintrel_core::parallel::Once once_;
  mutable T value_{};
};

using vintrel_core::parallel::in_pieces;

}  // namespace vintrel_facts
