// Memory given back while a thread has nothing else to do: a queue of values to destroy, worked
// through in short slices by the thread that drains it. The allocator gives a block back
// cheaply on the thread that took it, and makes that thread pay, at its next allocations, for
// blocks other threads freed; a server's thread that made a large tree therefore frees it
// itself, between calls, a member at a time.
#pragma once

#include <atomic>
#include <chrono>
#include <cstddef>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <utility>
#include <vector>

#include "core/json.hpp"
#include "core/parallel.hpp"

namespace vintrel_core::parallel {

class IdleRelease;

/// Lets `value` hand its large parts to `queue` before the rest of it is destroyed whole; a type
/// offers it by a `split_for_release(T&, IdleRelease&)` found beside it.
template <class T>
concept SplitForRelease = requires(T& value, IdleRelease& queue) {
  split_for_release(value, queue);
};

/// Values waiting to be destroyed by the thread that drains them. A JSON tree is taken apart a
/// member or an item at a time, anything else is destroyed whole; `slice` does that work for a
/// bounded time. Values may be queued from any thread.
class IdleRelease {
 public:
  IdleRelease() = default;
  IdleRelease(const IdleRelease&) = delete;
  IdleRelease& operator=(const IdleRelease&) = delete;
  /// What is still queued is released aside.
  ~IdleRelease();

  /// Queues `value`; once closed, destroys it here at once.
  void push(json::Value value);
  template <class T>
  void push(T value) {
    if constexpr (SplitForRelease<T>) split_for_release(value, *this);
    push_whole(std::make_unique<detail::Work<Drop<T>>>(Drop<T>{std::move(value)}));
  }

  /// Whether anything is queued; asks no lock.
  bool pending() const { return pending_.load(std::memory_order_acquire); }
  /// Calls `wake` whenever a value is queued (under the queue's lock, until `close`): the thread
  /// that drains the queue may be asleep.
  void on_push(std::function<void()> wake);
  /// Destroys queued values for about `budget`: stops sooner once nothing is queued or once
  /// `busy()` holds (asked before each piece of work). Answers whether anything is left; when
  /// this slice emptied the queue, the thread's memory has been tidied (`tuning::tidy_thread`:
  /// blocks the allocator keeps aside for a while once freed, which otherwise wait for the
  /// thread's next allocations).
  bool slice(std::chrono::nanoseconds budget, const std::function<bool()>& busy = {});
  /// From now on `push` destroys at once; what is queued is released aside.
  void close();

 private:
  template <class T>
  struct Drop {
    T value;
    void operator()() { T gone = std::move(value); }
  };
  void push_whole(std::unique_ptr<detail::Task> task);
  // One piece of work: a member of a tree, or a value destroyed whole. False when none is left.
  bool step();
  void queued();  // under `mu_`

  std::mutex mu_;
  bool closed_ = false;
  std::atomic<bool> pending_{false};
  std::function<void()> wake_;
  std::vector<json::Value> trees_;  // taken apart from the back
  std::deque<std::unique_ptr<detail::Task>> whole_;
};

/// The queue the calling thread drains, if it drains one.
std::shared_ptr<IdleRelease> this_thread_release();

/// While it lives, the calling thread drains a queue of its own: `release_when_idle` there, and
/// the last holder of what `make_released_here` made there, queue on it. The thread is to call
/// `slice` on `queue()` when it has nothing else to do; at the end the queue is closed.
class DrainsWhenIdle {
 public:
  DrainsWhenIdle();
  ~DrainsWhenIdle();
  DrainsWhenIdle(const DrainsWhenIdle&) = delete;
  DrainsWhenIdle& operator=(const DrainsWhenIdle&) = delete;
  IdleRelease& queue() { return *queue_; }

 private:
  std::shared_ptr<IdleRelease> queue_, outer_;
};

/// Queues `value` on the calling thread's queue, or releases it aside when the thread drains none.
template <class T>
void release_when_idle(T value) {
  if (auto queue = this_thread_release()) queue->push(std::move(value));
  else release_aside(std::move(value));
}

/// A shared `T` made here whose last holder, on whatever thread, queues it on the queue of this
/// thread, or destroys it at once when this thread drains none (or no longer does).
template <class T, class... A>
std::shared_ptr<T> make_released_here(A&&... args) {
  auto queue = this_thread_release();
  if (!queue) return std::make_shared<T>(std::forward<A>(args)...);
  std::weak_ptr<IdleRelease> home = queue;
  return std::shared_ptr<T>(new T(std::forward<A>(args)...), [home](T* p) {
    std::unique_ptr<T> owned(p);
    if (auto q = home.lock()) q->push(std::move(owned));
  });
}

/// `value`, shared as before, but its last holder, on whatever thread, queues what it holds on the
/// queue of this thread (as `make_released_here`): for a value made elsewhere, here.
template <class T>
std::shared_ptr<T> released_here(std::shared_ptr<T> value) {
  if (!value) return value;
  auto queue = this_thread_release();
  if (!queue) return value;
  T* at = value.get();
  auto holder = make_released_here<std::shared_ptr<T>>(std::move(value));
  return std::shared_ptr<T>(std::move(holder), at);
}

/// A queued `std::unique_ptr` to a type that splits splits its value first.
template <class T>
requires SplitForRelease<T>
void split_for_release(std::unique_ptr<T>& value, IdleRelease& queue) {
  if (value) split_for_release(*value, queue);
}

}  // namespace vintrel_core::parallel
