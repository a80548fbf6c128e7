#include "core/parallel.hpp"

#include <atomic>
#include <cerrno>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <mutex>
#include <pthread.h>
#include <sched.h>
#include <system_error>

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

// What each waiting thread runs once per round of `tidy_waiting_threads`.
std::atomic<void (*)()> thread_tidy{nullptr};

// The threads that wait for work, and the work none has taken yet.
struct Pool {
  std::mutex mutex;
  std::condition_variable work_came;
  std::deque<Job> waiting;
  std::size_t idle = 0;
  bool ending = false;  // a thread done with its work ends instead of waiting
  // Asked of every thread once per round, as it waits (see `tidy_waiting_threads`).
  std::uint64_t tidy_round = 0;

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
      if (!stays) return;
      lock.lock();
      while (true) {
        work_came.wait(lock, [&] { return !waiting.empty() || ending || tidied != tidy_round; });
        if (tidied == tidy_round) break;
        tidied = tidy_round;
        lock.unlock();
        if (auto tidy = thread_tidy.load(std::memory_order_acquire)) tidy();
        lock.lock();
      }
      --idle;
      if (waiting.empty()) return;  // ending, and no work left for it
      job = std::move(waiting.front());
      waiting.pop_front();
    }
  }

  std::uint64_t tidy_round_now() {
    const std::lock_guard lock(mutex);
    return tidy_round;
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

// What a new thread is started with: its pool, its first work, and the processors it may run on
// once started.
struct Start {
  Pool* pool;
  Job* first;
  cpu_set_t mask;
  bool moved;  // started away from some of them
};

// Starts a thread that does `job`, then serves `p`. It starts away from the processor of the
// thread that starts it, then may run on any the starter may: a system that places a new thread
// on its starter's processor and runs it first holds the starter until the new thread waits or
// is moved, which may be the whole of its first work.
void start_serving(Pool& p, std::unique_ptr<Job> job) {
  auto start = std::make_unique<Start>(Start{&p, job.get(), {}, false});
  const auto run = [](void* arg) noexcept -> void* {
    const std::unique_ptr<Start> s(static_cast<Start*>(arg));
    if (s->moved) (void)::pthread_setaffinity_np(::pthread_self(), sizeof s->mask, &s->mask);
    s->pool->serve(std::move(*std::unique_ptr<Job>(s->first)));
    return nullptr;
  };
  pthread_t thread;
  int e = EINVAL;
  if (::sched_getaffinity(0, sizeof start->mask, &start->mask) == 0) {
    const int here = ::sched_getcpu();
    if (here >= 0 && here < CPU_SETSIZE && CPU_ISSET(here, &start->mask) && CPU_COUNT(&start->mask) > 1) {
      cpu_set_t others = start->mask;
      CPU_CLR(here, &others);
      pthread_attr_t attr;
      if (::pthread_attr_init(&attr) == 0) {
        start->moved = ::pthread_attr_setaffinity_np(&attr, sizeof others, &others) == 0;
        if (start->moved) e = ::pthread_create(&thread, &attr, run, start.get());
        ::pthread_attr_destroy(&attr);
      }
    }
  }
  // Where the processors cannot be set (or none other may be had), the thread starts anywhere.
  if (e == EINVAL) {
    start->moved = false;
    e = ::pthread_create(&thread, nullptr, run, start.get());
  }
  if (e != 0) throw std::system_error(e, std::generic_category(), "pthread_create");
  ::pthread_detach(thread);
  start.release();
  job.release();
}

}  // namespace

std::shared_ptr<detail::Done> Thread::start(std::unique_ptr<detail::Task> task) {
  auto done = std::make_shared<detail::Done>();
  Pool& p = pool();
  {
    const std::lock_guard lock(p.mutex);
    if (p.idle > p.waiting.size()) {
      p.waiting.push_back(Job{std::move(task), done});
      p.work_came.notify_one();
      return done;
    }
  }
  // None waits: a new thread takes this work, then waits for more. On failure the work goes
  // with the exception.
  start_serving(p, std::make_unique<Job>(Job{std::move(task), done}));
  return done;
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

void set_thread_tidy(void (*tidy)()) { thread_tidy.store(tidy, std::memory_order_release); }

void tidy_waiting_threads() {
  if (!thread_tidy.load(std::memory_order_acquire)) return;
  Pool& p = pool();
  {
    const std::lock_guard lock(p.mutex);
    ++p.tidy_round;
  }
  p.work_came.notify_all();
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
