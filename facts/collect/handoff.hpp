// A value handed from one thread of the git work to the others that wait for it.
#pragma once

#include <condition_variable>
#include <mutex>
#include <utility>

#include "core/parallel.hpp"

namespace vintrel_facts::collect::detail {

// A value handed from one thread to the others that wait for it; only the first one given
// counts, and it is read-only after.
template <class T>
class Handoff {
 public:
  void give(T value) {
    {
      const std::lock_guard lock(mutex_);
      if (given_) return;
      value_ = std::move(value);
      given_ = true;
    }
    done_.notify_all();
  }
  const T& wait() {
    std::unique_lock lock(mutex_);
    done_.wait(lock, [this] { return given_; });
    return value_;
  }
  /// Whether the value was given (or dropped): `wait` then answers at once.
  bool given() {
    const std::lock_guard lock(mutex_);
    return given_;
  }
  /// Drops the value once nobody reads it any more: later waits get an empty one, and a value
  /// given after it is dropped at once. What it held is freed beside the caller, which goes on.
  void drop() {
    T gone{};
    {
      const std::lock_guard lock(mutex_);
      given_ = true;
      std::swap(gone, value_);
    }
    done_.notify_all();
    if (gone) vintrel_core::parallel::release_aside(std::move(gone));
  }

 private:
  std::mutex mutex_;
  std::condition_variable done_;
  bool given_ = false;
  T value_{};
};

}  // namespace vintrel_facts::collect::detail
