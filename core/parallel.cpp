#include "core/parallel.hpp"

#include <atomic>
#include <cerrno>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <mutex>
#include <numeric>
#include <pthread.h>
#include <system_error>

#include "core/tuning.hpp"

namespace vintrel_core::parallel {

struct detail::Done {
  std::mutex mutex;
  std::condition_variable ended;
  bool done = false;
};

namespace {

// A moment's wait of a thread that tries a lock again.
inline void pause() {
#if defined(__x86_64__) || defined(__i386__)
  __builtin_ia32_pause();
#elif defined(__aarch64__)
  asm volatile("yield");
#endif
}

// One work and where its end is told.
struct Job {
  std::unique_ptr<detail::Task> task;
  std::shared_ptr<detail::Done> done;
};

// The threads that wait for work, and the work none has taken yet.
struct Pool {
  std::mutex mutex;
  std::condition_variable work_came;
  std::deque<Job> waiting;
  std::size_t idle = 0;
  std::size_t threads = 0;  // started and not ended, at most `tuning::kMostThreads`
  bool ending = false;      // a thread done with its work ends instead of waiting
  // Asked of every thread once per round, as it waits (see `tidy_waiting_threads`).
  std::uint64_t tidy_round = 0;
  // The values released aside, and whether a thread destroys them.
  std::mutex release_mutex;
  std::deque<std::unique_ptr<detail::Task>> releases;
  bool releasing = false;

  void serve(Job job) {
    std::uint64_t tidied = tidy_round_now();
    while (true) {
      job.task->run();
      job.task.reset();  // what the work holds goes before its end is told
      std::unique_lock lock(mutex);
      // Counted as waiting before the end is told: work that follows at once finds this thread.
      const bool stays = !ending;
      if (stays) ++idle;
      lock.unlock();
      {
        const std::lock_guard told(job.done->mutex);
        job.done->done = true;
      }
      job.done->ended.notify_all();
      job.done.reset();
      if (!stays) return ended();
      lock.lock();
      while (true) {
        work_came.wait(lock, [&] { return !waiting.empty() || ending || tidied != tidy_round; });
        if (tidied == tidy_round) break;
        tidied = tidy_round;
        lock.unlock();
        tuning::tidy_thread();
        lock.lock();
      }
      --idle;
      if (waiting.empty()) {  // ending, and no work left for it
        --threads;
        return;
      }
      job = std::move(waiting.front());
      waiting.pop_front();
    }
  }

  std::uint64_t tidy_round_now() {
    const std::lock_guard lock(mutex);
    return tidy_round;
  }

  void ended() {
    const std::lock_guard lock(mutex);
    --threads;
  }

  // Destroys the values released aside until none is left.
  void release_all() {
    std::unique_lock lock(release_mutex);
    while (!releases.empty()) {
      auto task = std::move(releases.front());
      releases.pop_front();
      lock.unlock();
      task->run();
      task.reset();
      lock.lock();
    }
    releasing = false;
  }
};

Pool* make_pool();

// Never destroyed: its threads wait on it until the process ends. A child made by fork has none
// of them, and a pool of its own.
Pool*& pool_slot() {
  static Pool* p = make_pool();
  return p;
}

Pool* make_pool() {
  static const int registered = ::pthread_atfork(nullptr, nullptr, [] { pool_slot() = new Pool; });
  (void)registered;
  return new Pool;
}

Pool& pool() { return *pool_slot(); }

// What a new thread is started with: its pool and its first work.
struct Start {
  Pool* pool;
  Job* first;
};

// Starts a thread that does `job`, then serves `p` (where `tuning::start_detached` places it),
// counted among the pool's threads.
void start_serving(Pool& p, std::unique_ptr<Job> job) {
  auto start = std::make_unique<Start>(Start{&p, job.get()});
  const auto run = [](void* arg) noexcept -> void* {
    const std::unique_ptr<Start> s(static_cast<Start*>(arg));
    s->pool->serve(std::move(*std::unique_ptr<Job>(s->first)));
    return nullptr;
  };
  const int e = tuning::start_detached(run, start.get());
  if (e != 0) {
    p.ended();
    throw std::system_error(e, std::generic_category(), "pthread_create");
  }
  start.release();
  job.release();
}

}  // namespace

std::shared_ptr<detail::Done> Thread::start(std::unique_ptr<detail::Task> task) {
  auto done = std::make_shared<detail::Done>();
  Pool& p = pool();
  {
    std::unique_lock lock(p.mutex);
    if (p.idle > p.waiting.size()) {
      p.waiting.push_back(Job{std::move(task), done});
      // Told once the lock is let go: the thread woken does not wait for it.
      lock.unlock();
      p.work_came.notify_one();
      return done;
    }
    if (p.threads >= tuning::kMostThreads)
      throw std::system_error(std::make_error_code(std::errc::resource_unavailable_try_again),
                              "the process holds its most threads");
    ++p.threads;
  }
  // None waits: a new thread takes this work, then waits for more. On failure the work goes
  // with the exception.
  start_serving(p, std::make_unique<Job>(Job{std::move(task), done}));
  return done;
}

std::size_t scattered_step(std::size_t n) {
  if (n <= 2 || n > 0xFFFFFFFFu) return 1;  // past it, a place times the step would overflow
  // The golden ratio's share of n, moved down to the nearest step prime to n.
  std::size_t step = static_cast<std::size_t>(static_cast<double>(n) * 0.6180339887498949);
  while (step > 1 && std::gcd(step, n) != 1) --step;
  return std::max<std::size_t>(step, 1);
}

void lock_soon(std::mutex& m) {
  // About a tenth of a millisecond: several times a few system calls, less than a wake-up.
  constexpr auto kSpin = std::chrono::microseconds(100);
  if (m.try_lock()) return;
  const auto until = std::chrono::steady_clock::now() + kSpin;
  do {
    for (int i = 0; i < 64; ++i) pause();
    if (m.try_lock()) return;
  } while (std::chrono::steady_clock::now() < until);
  m.lock();
}

void end_waiting_threads() {
  Pool& p = pool();
  {
    const std::lock_guard lock(p.mutex);
    p.ending = true;
  }
  p.work_came.notify_all();
}

void tidy_waiting_threads() {
  if (!tuning::tidies_threads()) return;
  Pool& p = pool();
  {
    const std::lock_guard lock(p.mutex);
    ++p.tidy_round;
  }
  p.work_came.notify_all();
}

void detail::release_beside(std::unique_ptr<Task> task) {
  Pool& p = pool();
  {
    const std::lock_guard lock(p.release_mutex);
    p.releases.push_back(std::move(task));
    if (p.releasing) return;  // the thread at it takes this one too
    p.releasing = true;
  }
  try {
    Thread([&p] { p.release_all(); }).detach();
  } catch (const std::system_error&) {
    p.release_all();  // no thread: here
  }
}

void Thread::join() {
  if (!done_) throw std::system_error(std::make_error_code(std::errc::invalid_argument), "not joinable");
  {
    std::unique_lock lock(done_->mutex);
    done_->ended.wait(lock, [this] { return done_->done; });
  }
  done_.reset();
}

}  // namespace vintrel_core::parallel
