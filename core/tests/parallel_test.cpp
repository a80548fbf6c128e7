#include <algorithm>
#include <atomic>
#include <chrono>
#include <filesystem>
#include <future>
#include <map>
#include <mutex>
#include <memory>
#include <new>
#include <stdexcept>
#include <system_error>
#include <thread>
#include <vector>

#include <pthread.h>
#include <sched.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include "core/parallel.hpp"
#include "core/tuning.hpp"

namespace parallel = vintrel_core::parallel;

TEST(Parallel, PiecesCoverEachItemOnce) {
  struct Case {
    std::size_t n, chunk, threads;
  };
  for (const Case c :
       {Case{0, 4, 4}, Case{1, 4, 4}, Case{10, 3, 4}, Case{1000, 64, 4}, Case{7, 0, 0}, Case{100, 1, 200}}) {
    SCOPED_TRACE(std::to_string(c.n) + "/" + std::to_string(c.chunk) + "/" + std::to_string(c.threads));
    std::vector<std::atomic<int>> seen(c.n);
    parallel::in_pieces(c.n, c.chunk, c.threads, [&](std::size_t, std::size_t begin, std::size_t end) {
      for (std::size_t i = begin; i < end; ++i) ++seen[i];
    });
    for (std::size_t i = 0; i < c.n; ++i) EXPECT_EQ(seen[i].load(), 1) << i;
  }
}

// The pieces after the first go to whoever asks first, the caller among them once done with
// its own: over many calls, with threads beginning early or late, each piece is worked once, the
// first by the caller, and the call returns once all are done (what a late thread would touch
// of a call that has returned, the sanitizers would see).
TEST(Parallel, PiecesAreWorkedOnceByWhoeverTakesThem) {
  const auto caller = std::this_thread::get_id();
  for (int round = 0; round < 500; ++round) {
    std::vector<std::atomic<int>> seen(8);
    std::vector<std::thread::id> by(8);
    std::atomic<int> done{0};
    parallel::in_pieces(8, 1, 8, [&](std::size_t piece, std::size_t begin, std::size_t end) {
      ASSERT_EQ(end, begin + 1);
      ASSERT_EQ(piece, begin);
      ++seen[piece];
      by[piece] = std::this_thread::get_id();
      // Some take a moment, so that the caller finds some of them left in some rounds.
      if (piece % 2 == 1) {
        const auto until = std::chrono::steady_clock::now() + std::chrono::microseconds(round % 7 * 5);
        while (std::chrono::steady_clock::now() < until) {
        }
      }
      ++done;
    });
    ASSERT_EQ(done.load(), 8) << "round " << round << ": the call returned before its pieces were done";
    for (std::size_t i = 0; i < seen.size(); ++i) ASSERT_EQ(seen[i].load(), 1) << "round " << round << ", piece " << i;
    ASSERT_EQ(by[0], caller) << "the first piece is the caller's";
  }
}

// The threads start one another before each takes a piece: pieces that wait for one another
// all run at once, each on a thread of its own.
TEST(Parallel, PiecesThatWaitForOneAnotherRunAtOnce) {
  for (const std::size_t threads : {2, 3, 8, 12}) {
    std::atomic<std::size_t> arrived{0};
    std::vector<char> all_came(threads, 0);
    std::vector<std::thread::id> by(threads);
    parallel::in_pieces(threads, 1, threads, [&](std::size_t piece, std::size_t, std::size_t) {
      by[piece] = std::this_thread::get_id();
      ++arrived;
      const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(5);
      while (arrived.load() < threads && std::chrono::steady_clock::now() < until) std::this_thread::yield();
      all_came[piece] = arrived.load() == threads;
    });
    for (std::size_t p = 0; p < threads; ++p)
      ASSERT_TRUE(all_came[p]) << threads << " threads: piece " << p
                               << " waited alone (a thread took a piece before the next ones started)";
    std::sort(by.begin(), by.end());
    EXPECT_EQ(std::unique(by.begin(), by.end()), by.end()) << threads << " threads: two pieces shared a thread";
  }
}

// Items of very unequal cost: each is taken once, and a slow one holds only its own thread.
TEST(Parallel, EachItemTakenOnceByTheNextFreeThread) {
  for (const std::size_t n : {std::size_t{0}, std::size_t{1}, std::size_t{3}, std::size_t{500}}) {
    std::vector<std::atomic<int>> seen(n);
    parallel::each_taken(n, 4, [&](std::size_t i) { ++seen[i]; });
    for (std::size_t i = 0; i < n; ++i) EXPECT_EQ(seen[i].load(), 1) << n << " items, item " << i;
  }
  // The first item waits until all the others are done: a fixed share of them would wait with it.
  std::atomic<std::size_t> done{0};
  bool others_done = false;
  constexpr std::size_t kItems = 40;
  parallel::each_taken(kItems, 4, [&](std::size_t i) {
    if (i == 0) {
      const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(10);
      while (done.load() < kItems - 1 && std::chrono::steady_clock::now() < until) std::this_thread::yield();
      others_done = done.load() == kItems - 1;
    }
    ++done;
  });
  EXPECT_TRUE(others_done) << "the items behind a slow one waited for it";
  EXPECT_EQ(done.load(), kItems);
}

// A value for a key is made once, by one of the threads that ask at once, and kept for later asks.
TEST(Parallel, OncePerKeyMakesEachValueOnce) {
  struct Tag;
  std::atomic<int> made{0};
  std::vector<std::thread> threads;
  std::vector<const int*> got(8);
  for (std::size_t t = 0; t < got.size(); ++t)
    threads.emplace_back([&, t] {
      got[t] = &parallel::once_per_key<Tag, int>("a", [&] {
        ++made;
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
        return 7;
      });
    });
  for (auto& th : threads) th.join();
  EXPECT_EQ(made.load(), 1);
  for (const int* g : got) EXPECT_EQ(g, got[0]);
  EXPECT_EQ(*got[0], 7);
  EXPECT_EQ((parallel::once_per_key<Tag, int>("b", [] { return 8; })), 8);
  EXPECT_EQ((parallel::once_per_key<Tag, int>("a", [] { return 9; })), 7) << "a value made again";
  struct Other;
  EXPECT_EQ((parallel::once_per_key<Other, int>("a", [] { return 10; })), 10) << "tables of two tags shared";
}

// The scattered order asks every place once, whatever the number of places (their step is prime
// to it), and a run of places that hold together at the end is met early.
TEST(Parallel, ScatteredSearchAsksEachPlaceOnceAndMeetsARunEarly) {
  for (const std::size_t n : {0u, 1u, 2u, 3u, 4u, 10u, 12u, 256u, 1000u, 4449u, 6689u, 10080u}) {
    SCOPED_TRACE(n);
    std::vector<std::atomic<int>> asked(n);
    EXPECT_FALSE(parallel::any_scattered(n, 64, 4, [&](std::size_t i) {
      ++asked[i];
      return false;
    }));
    for (std::size_t i = 0; i < n; ++i) ASSERT_EQ(asked[i].load(), 1) << "place " << i;
    for (const std::size_t only : {std::size_t{0}, n / 2, n ? n - 1 : 0}) {
      if (only >= n) continue;
      EXPECT_TRUE(parallel::any_scattered(n, 64, 4, [&](std::size_t i) { return i == only; })) << only;
    }
  }
  // 52 places that hold, the last ones of 4,449 (a tree's test files in its last folder): one
  // thread meets one after a few dozen asks, where the ranges in their order take thousands.
  std::atomic<std::size_t> asks{0};
  EXPECT_TRUE(parallel::any_scattered(4449, 4449, 1, [&](std::size_t i) {
    ++asks;
    return i >= 4449 - 52;
  }));
  EXPECT_LT(asks.load(), 200u);
}

TEST(Parallel, SearchInPiecesFindsOneAndCarriesAFailure) {
  EXPECT_TRUE(parallel::any_in_pieces(5000, 64, 4, [](std::size_t i) { return i == 4321; }));
  EXPECT_TRUE(parallel::any_in_pieces(5000, 64, 4, [](std::size_t i) { return i == 63; }))
      << "the last place asked first";
  EXPECT_TRUE(parallel::any_in_pieces(5000, 64, 4, [](std::size_t i) { return i == 64; })) << "the first place left";
  // One of the first places holds: they are asked on the calling thread, and no other thread is
  // woken to ask the rest.
  const auto caller = std::this_thread::get_id();
  std::atomic<int> elsewhere{0};
  for (int round = 0; round < 50; ++round)
    EXPECT_TRUE(parallel::any_in_pieces(5000, 64, 4, [&](std::size_t i) {
      if (std::this_thread::get_id() != caller) ++elsewhere;
      return i == 10;
    }));
  EXPECT_EQ(elsewhere.load(), 0) << "places asked on other threads";
  EXPECT_FALSE(parallel::any_in_pieces(5000, 64, 4, [](std::size_t) { return false; }));
  EXPECT_FALSE(parallel::any_in_pieces(0, 64, 4, [](std::size_t) { return true; }));
  EXPECT_THROW(parallel::any_in_pieces(5000, 64, 4,
                                       [](std::size_t i) -> bool {
                                         if (i == 4000) throw std::runtime_error("bad item");
                                         return false;
                                       }),
               std::runtime_error);
}

// What a piece throws (an allocation refused, most often) reaches the caller, once every piece
// begun has ended: a piece on a thread of its own no longer ends the process.
TEST(Parallel, WhatAPieceThrowsIsThrownToTheCaller) {
  for (std::size_t thrower : {std::size_t{0}, std::size_t{5}}) {
    std::atomic<int> running{0};
    std::atomic<int> ran{0};
    try {
      parallel::in_pieces(64, 1, 8, [&](std::size_t piece, std::size_t, std::size_t) {
        running.fetch_add(1);
        ran.fetch_add(1);
        if (piece == thrower) {
          running.fetch_sub(1);
          throw std::bad_alloc();
        }
        std::this_thread::yield();
        running.fetch_sub(1);
      });
      ADD_FAILURE() << "piece " << thrower << " threw nothing the caller saw";
    } catch (const std::bad_alloc&) {
      EXPECT_EQ(running.load(), 0) << "the call ended while pieces still ran";
    }
    EXPECT_GE(ran.load(), 1);
  }
}

// A function run once: the first caller runs it, the others wait for it; one that throws lets
// the next caller run it again.
TEST(Parallel, OnceRunsItsFunctionOnceAndAgainAfterAThrow) {
  parallel::Once once;
  EXPECT_THROW(once.call([] { throw std::runtime_error("refused"); }), std::runtime_error);
  std::atomic<int> made{0};
  std::vector<std::thread> threads;
  for (int t = 0; t < 8; ++t)
    threads.emplace_back([&] {
      once.call([&] {
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
        ++made;
      });
      EXPECT_EQ(made.load(), 1) << "a caller went on before the function ended";
    });
  for (auto& th : threads) th.join();
  EXPECT_EQ(made.load(), 1);
}

#if defined(__GLIBC__)
// The threads of the pool hold stacks of their own size, not of the stack limit (8 MiB most
// often): ten threads at once reserved 80 MiB of address space for work that needs little.
TEST(Parallel, ThreadsRunOnStacksOfTheirOwnSize) {
  std::size_t size = 0;
  parallel::Thread([&size] {
    pthread_attr_t attr;
    if (::pthread_getattr_np(::pthread_self(), &attr) != 0) return;
    (void)::pthread_attr_getstacksize(&attr, &size);
    ::pthread_attr_destroy(&attr);
  }).join();
  EXPECT_EQ(size, vintrel_core::tuning::kThreadStack);
}
#endif

TEST(Parallel, AValueReleasedAsideIsDestroyedOnAnotherThread) {
  std::promise<std::thread::id> where;
  auto destroyed = where.get_future();
  struct Signals {
    std::promise<std::thread::id>* to;
    ~Signals() {
      if (to) to->set_value(std::this_thread::get_id());
    }
  };
  std::unique_ptr<Signals> value(new Signals{&where});
  parallel::release_aside(std::move(value));
  EXPECT_FALSE(value);
  ASSERT_EQ(destroyed.wait_for(std::chrono::seconds(10)), std::future_status::ready);
  EXPECT_NE(destroyed.get(), std::this_thread::get_id());
}

// Values released aside at once are destroyed one after another, in the order they came, by one
// thread: the caller never waits for them, and no thread starts for each.
TEST(Parallel, ValuesReleasedAsideAreDestroyedByOneThreadInTurn) {
  constexpr int kValues = 24;
  struct Seen {
    std::mutex mutex;
    std::vector<int> order;
    std::vector<std::thread::id> where;
    int inside = 0, most = 0;
  } seen;
  std::promise<void> open;
  const auto gate = open.get_future().share();
  struct Slow {
    Seen* seen;
    int n;
    std::shared_future<void> gate;
    ~Slow() {
      if (!seen) return;
      {
        const std::lock_guard lock(seen->mutex);
        seen->most = std::max(seen->most, ++seen->inside);
      }
      gate.wait();
      std::this_thread::sleep_for(std::chrono::milliseconds(1));  // others, if any, overlap
      const std::lock_guard lock(seen->mutex);
      --seen->inside;
      seen->order.push_back(n);
      seen->where.push_back(std::this_thread::get_id());
    }
  };
  // Each release returns while the first destruction waits at the gate.
  for (int i = 0; i < kValues; ++i) parallel::release_aside(std::unique_ptr<Slow>(new Slow{&seen, i, gate}));
  open.set_value();
  for (int i = 0; i < 10000; ++i) {
    {
      const std::lock_guard lock(seen.mutex);
      if (seen.order.size() == kValues) break;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
  const std::lock_guard lock(seen.mutex);
  ASSERT_EQ(seen.order.size(), std::size_t{kValues}) << "a value released aside was never destroyed";
  EXPECT_EQ(seen.most, 1) << "values released aside were destroyed on several threads at once";
  for (int i = 0; i < kValues; ++i) EXPECT_EQ(seen.order[i], i) << "destroyed out of the order they came";
  for (const auto& w : seen.where) EXPECT_NE(w, std::this_thread::get_id()) << "destroyed by the caller";
}

namespace {

// The threads of this process.
std::size_t threads() {
  std::size_t n = 0;
  std::error_code ec;
  for (std::filesystem::directory_iterator it("/proc/self/task", ec), end; !ec && it != end; it.increment(ec)) ++n;
  return n;
}

// Runs `n` works at the same time, each on a thread of its own, until all have started.
void all_at_once(int n) {
  std::promise<void> go;
  auto gate = go.get_future().share();
  std::atomic<int> running{0};
  std::vector<parallel::Thread> many;
  for (int i = 0; i < n; ++i)
    many.emplace_back([&running, gate] {
      ++running;
      gate.wait();
    });
  while (running.load() < n) std::this_thread::yield();
  go.set_value();
  for (auto& m : many) m.join();
}

}  // namespace

TEST(Parallel, AThreadWaitsForTheNextWorkOnceDone) {
  // Joined work has run, and what it held is gone.
  auto held = std::make_shared<int>(1);
  std::weak_ptr<int> watch = held;
  std::thread::id first;
  parallel::Thread t([&first, held = std::move(held)] { first = std::this_thread::get_id(); });
  t.join();
  EXPECT_FALSE(t.joinable());
  EXPECT_TRUE(watch.expired());
  EXPECT_NE(first, std::this_thread::get_id());
  // Work that follows finds a thread waiting: the process starts no more of them.
  const std::size_t before = threads();
  for (int i = 0; i < 100; ++i) {
    parallel::Thread u([&first] { first = std::this_thread::get_id(); });
    u.join();
  }
  EXPECT_EQ(threads(), before);
  // Work running at the same time runs on threads of its own.
  all_at_once(8);
}

#if defined(__GLIBC__)
// A new thread starts away from its starter's processor, then may run wherever its starter may.
TEST(Parallel, ANewThreadMayRunWhereverItsStarterMay) {
  cpu_set_t starter;
  ASSERT_EQ(::sched_getaffinity(0, sizeof starter, &starter), 0);
  // Work running at the same time, so that new threads start for it.
  constexpr int kThreads = 6;
  std::vector<cpu_set_t> seen(kThreads);
  std::atomic<int> arrived{0};
  std::vector<parallel::Thread> running;
  for (int i = 0; i < kThreads; ++i)
    running.emplace_back([&, i] {
      (void)::sched_getaffinity(0, sizeof seen[i], &seen[i]);
      arrived.fetch_add(1);
      while (arrived.load() < kThreads) std::this_thread::yield();
    });
  for (auto& t : running) t.join();
  for (int i = 0; i < kThreads; ++i)
    EXPECT_TRUE(CPU_EQUAL(&seen[i], &starter)) << "thread " << i << " runs on " << CPU_COUNT(&seen[i])
                                               << " processors of its starter's " << CPU_COUNT(&starter);
}
#endif

// The threads that wait for work end once told to; work that comes later still runs, on a
// thread that ends once done. In a child of its own, whose threads are its own.
TEST(Parallel, WaitingThreadsEndWhenTold) {
  const pid_t pid = ::fork();
  ASSERT_GE(pid, 0);
  if (pid == 0) {
    const auto settles_at = [&](std::size_t n) {
      for (int i = 0; i < 2000 && threads() != n; ++i) std::this_thread::sleep_for(std::chrono::milliseconds(1));
      return threads() == n;
    };
    all_at_once(6);
    if (threads() != 7) ::_exit(2);  // six wait for work
    parallel::end_waiting_threads();
    if (!settles_at(1)) ::_exit(3);
    std::atomic<bool> ran{false};
    parallel::Thread later([&ran] { ran = true; });
    later.join();
    if (!ran) ::_exit(4);
    ::_exit(settles_at(1) ? 0 : 5);
  }
  int status = 0;
  ASSERT_EQ(::waitpid(pid, &status, 0), pid);
  ASSERT_TRUE(WIFEXITED(status));
  EXPECT_EQ(WEXITSTATUS(status), 0);
}

// Each thread that waits for work tidies once per round when asked; one at work, once it waits
// again. In a child of its own, whose threads and tidying are its own.
TEST(Parallel, WaitingThreadsTidyOnceWhenAsked) {
  const pid_t pid = ::fork();
  ASSERT_GE(pid, 0);
  if (pid == 0) {
    static std::mutex mutex;
    static std::map<std::thread::id, int> tidied;
    const auto total = [] {
      const std::lock_guard lock(mutex);
      int n = 0;
      for (const auto& [id, times] : tidied) n += times;
      return n;
    };
    const auto reaches = [&](int n) {
      for (int i = 0; i < 10000 && total() < n; ++i) std::this_thread::sleep_for(std::chrono::milliseconds(1));
      std::this_thread::sleep_for(std::chrono::milliseconds(20));  // and no more come
      return total() == n;
    };
    parallel::tidy_waiting_threads();  // no tidying set: nothing to do
    vintrel_core::tuning::Allocator allocator;
    allocator.tidy_thread = [] {
      const std::lock_guard lock(mutex);
      ++tidied[std::this_thread::get_id()];
    };
    vintrel_core::tuning::set_allocator(allocator);
    all_at_once(4);  // four wait for work
    std::promise<void> go;
    auto gate = go.get_future().share();
    std::atomic<bool> started{false};
    parallel::Thread busy([&started, gate] {
      started = true;
      gate.wait();
    });
    while (!started) std::this_thread::yield();
    parallel::tidy_waiting_threads();
    if (!reaches(3)) ::_exit(2);  // the three that wait
    go.set_value();
    busy.join();
    if (!reaches(4)) ::_exit(3);  // and the one at work, once it waits
    parallel::tidy_waiting_threads();
    if (!reaches(8)) ::_exit(4);
    {
      const std::lock_guard lock(mutex);
      if (tidied.size() != 4) ::_exit(5);
      for (const auto& [id, times] : tidied)
        if (times != 2) ::_exit(6);
    }
    // Work still runs on the threads that tidied.
    std::atomic<bool> ran{false};
    parallel::Thread later([&ran] { ran = true; });
    later.join();
    ::_exit(ran ? 0 : 7);
  }
  int status = 0;
  ASSERT_EQ(::waitpid(pid, &status, 0), pid);
  ASSERT_TRUE(WIFEXITED(status));
  EXPECT_EQ(WEXITSTATUS(status), 0) << "2-4: a round did not reach each waiting thread exactly once "
                                       "(3: the thread at work did not tidy once it waited); 5-6: a "
                                       "thread tidied twice in a round; 7: work no longer runs";
}

// The pool holds at most `tuning::kMostThreads` threads: past them a thread cannot be had, as
// when the system refuses one, and the work stays with the caller; once some end their work,
// threads can be had again. In a child of its own, whose threads are its own.
TEST(Parallel, ThePoolHoldsAtMostItsCapOfThreads) {
  const pid_t pid = ::fork();
  ASSERT_GE(pid, 0);
  if (pid == 0) {
    std::promise<void> go;
    auto gate = go.get_future().share();
    std::atomic<std::size_t> running{0};
    std::vector<parallel::Thread> held;
    bool refused = false;
    for (std::size_t i = 0; i <= vintrel_core::tuning::kMostThreads && !refused; ++i) {
      try {
        held.emplace_back([&running, gate] {
          ++running;
          gate.wait();
        });
      } catch (const std::system_error&) {
        refused = true;
      }
    }
    const std::size_t had = held.size();
    go.set_value();
    for (auto& t : held) t.join();
    if (!refused) ::_exit(2);
    if (had != vintrel_core::tuning::kMostThreads) ::_exit(3);
    std::atomic<bool> ran{false};
    parallel::Thread later([&ran] { ran = true; });
    later.join();
    ::_exit(ran ? 0 : 4);
  }
  int status = 0;
  ASSERT_EQ(::waitpid(pid, &status, 0), pid);
  ASSERT_TRUE(WIFEXITED(status));
  EXPECT_EQ(WEXITSTATUS(status), 0) << "2: a thread past the cap was had; 3: fewer threads than the cap "
                                       "were had; 4: no thread could be had once the others were done";
}

TEST(Parallel, ALockTakenSoonExcludesTheOthers) {
  // Threads that take one lock at once, briefly or for longer than they try without sleeping:
  // each holds it alone, and each gets it.
  for (const auto held : {std::chrono::microseconds(0), std::chrono::microseconds(2000)}) {
    SCOPED_TRACE("held " + std::to_string(held.count()) + " us");
    std::mutex m;
    int inside = 0, most = 0;
    std::uint64_t count = 0;
    const int rounds = held.count() == 0 ? 20000 : 20;
    std::vector<std::thread> threads;
    for (int t = 0; t < 6; ++t)
      threads.emplace_back([&] {
        for (int i = 0; i < rounds; ++i) {
          parallel::lock_soon(m);
          const std::lock_guard guard(m, std::adopt_lock);
          most = std::max(most, ++inside);
          ++count;
          if (held.count() > 0) std::this_thread::sleep_for(held);
          --inside;
        }
      });
    for (auto& t : threads) t.join();
    EXPECT_EQ(most, 1) << "two threads held the lock at once";
    EXPECT_EQ(count, 6u * static_cast<std::uint64_t>(rounds));
  }
}

TEST(Parallel, AForkedChildRunsThreadsOfItsOwn) {
  // The parent's threads wait for work; the child has none of them.
  parallel::Thread warm([] {});
  warm.join();
  const pid_t pid = ::fork();
  ASSERT_GE(pid, 0);
  if (pid == 0) {
    std::atomic<bool> ran{false};
    parallel::Thread t([&ran] { ran = true; });
    t.join();
    ::_exit(ran ? 0 : 1);
  }
  int status = 0;
  ASSERT_EQ(::waitpid(pid, &status, 0), pid);
  ASSERT_TRUE(WIFEXITED(status));
  EXPECT_EQ(WEXITSTATUS(status), 0);
}
