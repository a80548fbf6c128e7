// Threads of the process's own, kept waiting for work once they are done with a task; work
// split over a few of them: a list of items worked through in pieces, the first on the calling
// thread (all of them there when no thread can be had), or searched for one item; values freed
// beside their last holder; and a lock taken without sleeping for a moment.
#pragma once

#include <algorithm>
#include <atomic>
#include <cstddef>
#include <exception>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <system_error>
#include <unordered_map>
#include <utility>
#include <vector>

namespace vintrel_core::parallel {

namespace detail {
// Work of any kind, as the threads that wait for it hold it.
struct Task {
  virtual ~Task() = default;
  virtual void run() noexcept = 0;
};
template <class F>
struct Work final : Task {
  template <class G>
  explicit Work(G&& g) : f(std::forward<G>(g)) {}
  void run() noexcept override { f(); }
  F f;
};
// Where the end of one work is told.
struct Done;
}  // namespace detail

/// Work run as a `std::thread` runs it, on a thread that the process keeps: one waiting for work
/// takes it, or a new one starts when none waits. Once done, that thread waits for the next
/// work instead of ending, so that short work costs no start or end of a thread (each end makes
/// the system drop the thread's stack from every processor the process runs on). Work that
/// throws ends the process, as on a `std::thread` (an allocation refused: as the program set,
/// `platform::set_out_of_memory_ending`). The construction throws `std::system_error`
/// when no thread can be had: the system refuses one, or the process already holds
/// `tuning::kMostThreads` of them; a `Thread` still joinable at its end ends the process.
class Thread {
 public:
  Thread() noexcept = default;
  template <class F>
  explicit Thread(F&& work) : done_(start(std::make_unique<detail::Work<std::decay_t<F>>>(std::forward<F>(work)))) {}
  Thread(Thread&& other) noexcept = default;
  Thread& operator=(Thread&& other) noexcept {
    if (joinable()) std::terminate();
    done_ = std::move(other.done_);
    return *this;
  }
  ~Thread() {
    if (joinable()) std::terminate();
  }

  bool joinable() const noexcept { return done_ != nullptr; }
  /// Waits for the work to end.
  void join();
  /// Lets the work run on unwatched.
  void detach() noexcept { done_.reset(); }

 private:
  static std::shared_ptr<detail::Done> start(std::unique_ptr<detail::Task> task);

  std::shared_ptr<detail::Done> done_;
};

/// Runs `work(piece, begin, end)` over [0, n) in pieces of about `chunk` items, at most
/// `threads` of them: the first on the calling thread, the others on threads that start one
/// another, or here once the first is done when no thread has begun them yet (a thread may be
/// slow to start, and a piece no thread can be had for is done here too). Pieces are numbered
/// from 0; each is worked once. Returns once all are done. What a piece throws (an allocation
/// refused) is thrown here once every piece begun has ended, the first one thrown; the pieces
/// not yet begun are then left undone.
template <class F>
void in_pieces(std::size_t n, std::size_t chunk, std::size_t threads, F work) {
  const std::size_t pieces =
      std::clamp<std::size_t>(n / std::max<std::size_t>(chunk, 1), 1, std::max<std::size_t>(threads, 1));
  const std::size_t size = (n + pieces - 1) / pieces;
  const auto piece = [&work, n, size](std::size_t p) {
    const std::size_t begin = std::min(n, p * size), end = std::min(n, begin + size);
    work(p, begin, end);
  };
  if (pieces == 1) {
    piece(0);
    return;
  }
  // The pieces after the first go to whoever asks first. A thread touches this frame only for
  // a piece it took, and the frame waits for every piece taken; one that begins once all are
  // taken only finds none, asking the count it shares.
  struct Shared {
    std::atomic<std::size_t> next{1};
    std::atomic<std::size_t> done{0};
    std::atomic<std::size_t> helpers{1};  // the threads asked for the pieces
    std::atomic<bool> failing{false};
    std::mutex failure_mutex;
    std::exception_ptr failure;  // the first thrown
    void fail(std::exception_ptr e) {
      const std::lock_guard lock(failure_mutex);
      if (!failure) failure = std::move(e);
      failing.store(true, std::memory_order_relaxed);
    }
  };
  const auto shared = std::make_shared<Shared>();
  // Works on piece `p`, if it is one, then on the next ones taken.
  const auto take_from = [pieces](std::size_t p, Shared& s, const auto& one) {
    for (; p < pieces; p = s.next.fetch_add(1, std::memory_order_relaxed)) {
      if (!s.failing.load(std::memory_order_relaxed)) {
        try {
          one(p);
        } catch (...) {
          s.fail(std::current_exception());
        }
      }
      if (s.done.fetch_add(1, std::memory_order_acq_rel) + 1 == pieces - 1) s.done.notify_all();
    }
  };
  // The caller starts one thread, and each thread, once it has taken a piece, the next one while
  // pieces are left: the caller pays for one start (a thread's start may cost as much as a
  // piece), and no thread is woken for pieces the others took while it was started.
  const auto helper = [shared, take_from, one = &piece, pieces](const auto& self) -> void {
    const std::size_t p = shared->next.fetch_add(1, std::memory_order_relaxed);
    if (p < pieces && shared->next.load(std::memory_order_relaxed) < pieces &&
        shared->helpers.fetch_add(1, std::memory_order_relaxed) < pieces - 1) {
      try {
        Thread([self] { self(self); }).detach();
      } catch (const std::system_error&) {
        // The threads started take the rest.
      }
    }
    take_from(p, *shared, *one);
  };
  try {
    Thread([helper] { helper(helper); }).detach();
  } catch (const std::system_error&) {
    // This thread takes them all.
  }
  try {
    piece(0);
  } catch (...) {
    shared->fail(std::current_exception());
  }
  take_from(shared->next.fetch_add(1, std::memory_order_relaxed), *shared, piece);
  for (std::size_t d = shared->done.load(std::memory_order_acquire); d < pieces - 1;
       d = shared->done.load(std::memory_order_acquire))
    shared->done.wait(d, std::memory_order_acquire);
  if (shared->failure) std::rethrow_exception(shared->failure);
}

/// Runs `work(i)` for each `i` of [0, n) on at most `threads` threads, the calling one among
/// them, each taking the next item once done with one: items of very unequal cost end together.
template <class F>
void each_taken(std::size_t n, std::size_t threads, F work) {
  std::atomic<std::size_t> next{0};
  in_pieces(std::min(n, std::max<std::size_t>(threads, 1)), 1, threads, [&](std::size_t, std::size_t, std::size_t) {
    for (std::size_t i = next.fetch_add(1, std::memory_order_relaxed); i < n;
         i = next.fetch_add(1, std::memory_order_relaxed))
      work(i);
  });
}

/// Whether `holds(i)` holds for one `i` of [0, n): the first `chunk` places asked here, then the
/// rest in pieces as `in_pieces` splits them (where one of the first holds, no thread is woken);
/// each piece stops once one is found. What a piece throws is thrown here, as if it ran here.
template <class Holds>
bool any_in_pieces(std::size_t n, std::size_t chunk, std::size_t threads, Holds holds) {
  const std::size_t first = std::min(n, std::max<std::size_t>(chunk, 1));
  for (std::size_t i = 0; i < first; ++i)
    if (holds(i)) return true;
  std::atomic<bool> found{false};
  std::vector<std::exception_ptr> failed(std::max<std::size_t>(threads, 1));
  in_pieces(n - first, chunk, threads, [&](std::size_t piece, std::size_t begin, std::size_t end) {
    try {
      for (std::size_t i = first + begin; i < first + end && !found.load(std::memory_order_relaxed); ++i)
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

/// The step that visits every place of [0, n) once, from 0 by steps of it modulo n, spread over
/// the whole range: about n/1.618 and prime to n (1 for n up to 2, and past 2^32 places).
std::size_t scattered_step(std::size_t n);

/// As `any_in_pieces`, asking the places in an order spread over [0, n) (those of
/// `scattered_step`): where the places that hold lie together (the test files of a tree in a few
/// folders), one of them is met after a few asks, not after all those before them.
template <class Holds>
bool any_scattered(std::size_t n, std::size_t chunk, std::size_t threads, Holds holds) {
  const std::size_t step = scattered_step(n);
  return any_in_pieces(n, chunk, threads, [&](std::size_t i) { return holds(step == 1 ? i : i * step % n); });
}

/// A function run once, by the first thread that asks, the others waiting for its end, as
/// `std::call_once` runs it, without the C library on the way: what the function throws leaves
/// `call` (the next call runs it again), where from inside `std::call_once` the command, which
/// links its own unwinding, cannot unwind the C library's frame and aborts.
class Once {
 public:
  template <class F>
  void call(F&& f) {
    if (done_.load(std::memory_order_acquire)) return;
    const std::lock_guard lock(mutex_);
    if (done_.load(std::memory_order_relaxed)) return;
    std::forward<F>(f)();
    done_.store(true, std::memory_order_release);
  }

 private:
  std::atomic<bool> done_{false};
  std::mutex mutex_;
};

/// Locks `m`, trying again without sleeping for a moment first: a lock held over a few system
/// calls is most often free again before a thread that sleeps for it would be woken.
void lock_soon(std::mutex& m);

/// Lets the threads that wait for work end, now and whenever one is done from now on (work
/// that comes later starts threads of its own, which end alike): a process about to end has
/// them end while it waits for its last work, rather than all at its end.
void end_waiting_threads();

/// Has each thread that waits for work tidy its memory soon (`tuning::tidy_thread`; one at work,
/// once it waits again), and returns at once: the allocator gives back what other threads freed
/// of a thread's memory only at that thread's next allocations, which a waiting thread does not
/// make. Nothing when the program's allocator tidies no thread.
void tidy_waiting_threads();

namespace detail {
// Hands `task` to the one thread that destroys values released aside; runs it here when no
// thread can be had.
void release_beside(std::unique_ptr<Task> task);
}  // namespace detail

/// Destroys `value` beside the caller, which goes on without waiting for its memory to be given
/// back: one thread of the pool destroys the values released aside, one after another, in the
/// order they came (here, at once, when no thread can be had).
template <class T>
void release_aside(T value) {
  struct Drop {
    T value;
    void operator()() { T gone = std::move(value); }
  };
  detail::release_beside(std::make_unique<detail::Work<Drop>>(Drop{std::move(value)}));
}

namespace detail {
// The values `once_per_key` made for one tag, by key.
template <class Tag, class T>
struct KeyTable {
  struct Entry {
    Once once;
    std::optional<T> value;
  };
  std::mutex mutex;
  std::unordered_map<std::string, std::shared_ptr<Entry>> known;
  static KeyTable& of() {
    // Never destroyed: what it holds goes with the process.
    static auto* table = new KeyTable();
    return *table;
  }
};
}  // namespace detail

/// What `make()` gives for `key`, made once per process by the first thread that asks (the others
/// wait for it rather than make it too) and kept until the process ends; one table for each
/// `Tag`.
template <class Tag, class T, class Make>
const T& once_per_key(const std::string& key, Make make) {
  auto& table = detail::KeyTable<Tag, T>::of();
  std::shared_ptr<typename detail::KeyTable<Tag, T>::Entry> entry;
  {
    const std::lock_guard lock(table.mutex);
    auto& slot = table.known[key];
    if (!slot) slot = std::make_shared<typename detail::KeyTable<Tag, T>::Entry>();
    entry = slot;
  }
  entry->once.call([&] { entry->value.emplace(make()); });
  return *entry->value;
}

}  // namespace vintrel_core::parallel
