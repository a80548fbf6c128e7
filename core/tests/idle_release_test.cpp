/*
 * Exercises a queue that destroys values in short slices of idle time. Values are pushed whole,
 * and `slice` frees them within a time budget, or until a callback reports waiting input, and
 * answers whether work is left. `DrainsWhenIdle` gives the current thread such a queue, to which
 * `make_released_here`, `released_here` and `release_when_idle` send values. The tests follow each
 * value by a destruction count and the destroying thread's id, and end queues or drop last holders
 * in a fixed order to see where destruction happens.
 */
#include <atomic>
#include <chrono>
#include <future>
#include <memory>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "core/idle_release.hpp"
#include "core/tuning.hpp"

namespace parallel = vintrel_core::parallel;
using vintrel_core::json::Value;

namespace {

// A value that tells how often, and on which thread, it was destroyed.
struct Tracked {
  std::atomic<int>* destroyed;
  std::thread::id* where = nullptr;
  Tracked(std::atomic<int>* d, std::thread::id* w = nullptr) : destroyed(d), where(w) {}
  // The source is left with a null counter, so its destructor counts nothing. Moving a value into
  // the queue, however many times, still adds up to one destruction.
  Tracked(Tracked&& other) noexcept : destroyed(std::exchange(other.destroyed, nullptr)), where(other.where) {}
  ~Tracked() {
    if (!destroyed) return;
    ++*destroyed;
    // Written after the counter goes up and not atomic: another thread that sees the new count may
    // not read it yet. The tests read it after a join or on the destroying thread itself.
    if (where) *where = std::this_thread::get_id();
  }
};

// A tree of `width` items on `depth` levels, with strings and numbers at its leaves.
Value tree(int width, int depth) {
  if (depth == 0) return Value("leaf text long enough to be allocated on its own");
  // Levels alternate by parity: `tree(12, 4)` is an object of arrays of objects of arrays, with
  // 12^4 = 20736 strings at the bottom.
  Value v = depth % 2 ? Value::array() : Value::object();
  for (int i = 0; i < width; ++i) {
    if (v.is_array()) v.push_back(tree(width, depth - 1));
    else v["k" + std::to_string(i)] = tree(width, depth - 1);
  }
  return v;
}

// Slices with no time to spare until nothing is left; answers how many it took.
int drain(parallel::IdleRelease& q) {
  int slices = 0;
  while (q.pending()) {
    // Even with a budget of zero a slice has to free something, or this loop would run to its cap.
    q.slice(std::chrono::nanoseconds(0));
    // A queue that never empties ends the loop here and fails the caller's check of `pending()`
    // instead of hanging the test.
    if (++slices > 1'000'000) break;
  }
  return slices;
}

}  // namespace

TEST(IdleRelease, ATreeIsTakenApartOverSeveralSlicesAndNothingIsLeft) {
  struct Case {
    const char* what;
    Value value;
    bool several;  // more than one slice of the smallest size
  };
  const std::vector<Case> cases = {
      {"a wide array", tree(3000, 1), true},
      {"a wide object",
       [] {
         Value v = Value::object();
         for (int i = 0; i < 3000; ++i) v["k" + std::to_string(i)] = tree(2, 1);
         return v;
       }(),
       true},
      {"a deep mix of arrays and objects", tree(12, 4), true},
      {"a string", Value("text"), false},
      {"an empty object", Value::object(), false},
      {"a number", Value(7), false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    parallel::IdleRelease q;
    // `c` is const, so the queue gets a copy of its own; the one in `cases` lives until the test
    // ends and plays no part in the slices.
    q.push(Value(c.value));
    const int slices = drain(q);
    EXPECT_FALSE(q.pending()) << "the queue was not emptied";
    if (c.several) EXPECT_GT(slices, 1) << "a large tree was freed in one slice";
    else EXPECT_LE(slices, 1);
  }
}

TEST(IdleRelease, EverythingQueuedIsDestroyedOnceWhateverTheOrder) {
  for (int order = 0; order < 3; ++order) {
    SCOPED_TRACE(order);
    std::atomic<int> destroyed{0};
    {
      parallel::IdleRelease q;
      auto whole = [&] { q.push(Tracked(&destroyed)); };
      auto shared = [&] { q.push(std::make_shared<Tracked>(&destroyed)); };
      auto json = [&] { q.push(tree(50, 3)); };
      // The comma operator runs these left to right. Each order pushes three tracked values, two
      // whole and one shared, hence the count of 3 below; the tree adds nothing to it.
      if (order == 0) whole(), shared(), json(), whole();
      if (order == 1) json(), whole(), whole(), shared();
      if (order == 2) shared(), whole(), json(), whole();
      EXPECT_EQ(destroyed.load(), 0) << "a queued value was destroyed before any slice";
      EXPECT_TRUE(q.pending());
      drain(q);
      EXPECT_EQ(destroyed.load(), 3);
      EXPECT_FALSE(q.pending());
    }
    EXPECT_EQ(destroyed.load(), 3) << "a value was destroyed twice";
  }
}

TEST(IdleRelease, ASliceStopsAsSoonAsInputIsWaiting) {
  parallel::IdleRelease q;
  std::atomic<int> destroyed{0};
  q.push(Tracked(&destroyed));
  q.push(tree(2000, 1));
  // Input waiting before the slice begins: nothing is done.
  EXPECT_TRUE(q.slice(std::chrono::seconds(10), [] { return true; }));
  EXPECT_EQ(destroyed.load(), 0);
  // Input arriving during a long slice: it returns at the next look, work left.
  int asked = 0;
  EXPECT_TRUE(q.slice(std::chrono::seconds(10), [&] { return ++asked > 2; })) << "the slice ran to its end";
  // The first two looks answer no and the third yes, so exactly 3 shows that the slice did not ask
  // again once told to stop.
  EXPECT_EQ(asked, 3);
  EXPECT_TRUE(q.pending());
  // Idle again: it goes on where it stopped, to the end.
  EXPECT_FALSE(q.slice(std::chrono::seconds(10), [] { return false; }));
  EXPECT_EQ(destroyed.load(), 1);
}

TEST(IdleRelease, TheLastHolderHandsAValueBackToTheThreadThatMadeIt) {
  std::atomic<int> destroyed{0};
  std::thread::id where;
  std::promise<std::shared_ptr<Tracked>> made;
  std::promise<void> dropped, checked;
  std::thread::id maker;
  bool queued_before_slice = false;
  std::thread owner([&] {
    parallel::DrainsWhenIdle drains;
    maker = std::this_thread::get_id();
    made.set_value(parallel::make_released_here<Tracked>(&destroyed, &where));
    dropped.get_future().wait();
    queued_before_slice = drains.queue().pending() && destroyed.load() == 0;
    drain(drains.queue());
    checked.set_value();
  });
  {
    // `get()` moves the pointer out of the future's shared state, so the promise keeps no holder
    // and `copy` below really is the last one.
    auto value = made.get_future().get();
    auto copy = value;
    value.reset();
    copy.reset();  // the last holder, on this thread
  }
  // The owner still waits for `dropped`, so nothing can have drained its queue yet and a count of
  // 0 is no matter of timing.
  EXPECT_EQ(destroyed.load(), 0) << "destroyed by its last holder instead of its maker";
  dropped.set_value();
  checked.get_future().wait();
  owner.join();
  EXPECT_TRUE(queued_before_slice);
  EXPECT_EQ(destroyed.load(), 1);
  EXPECT_EQ(where, maker) << "not destroyed on the thread that made it";
}

TEST(IdleRelease, WithoutADrainingThreadValuesGoAtOnceOrAside) {
  struct Case {
    const char* what;
    bool drains_then_ends;  // made on a thread whose queue has ended since
  };
  for (const Case c : {Case{"made where no queue is drained", false}, Case{"made where the queue has ended", true}}) {
    SCOPED_TRACE(c.what);
    std::atomic<int> destroyed{0};
    std::thread::id where;
    std::shared_ptr<Tracked> value;
    std::thread([&] {
      std::optional<parallel::DrainsWhenIdle> drains;
      if (c.drains_then_ends) drains.emplace();
      value = parallel::make_released_here<Tracked>(&destroyed, &where);
    }).join();
    // The making thread has been joined, and its queue, if it had one, ended with it. This thread
    // is the last holder and has to destroy the value itself.
    value.reset();
    EXPECT_EQ(destroyed.load(), 1) << "the last holder did not destroy it";
    EXPECT_EQ(where, std::this_thread::get_id());
  }
  // Released when idle on a thread that drains nothing: aside, on another thread.
  std::promise<std::thread::id> aside;
  struct Signals {
    std::promise<std::thread::id>* to;
    ~Signals() {
      if (to) to->set_value(std::this_thread::get_id());
    }
  };
  // Held by pointer so that only the pointer moves and `~Signals` runs once; a second `set_value`
  // would throw out of a destructor and end the process.
  parallel::release_when_idle(std::unique_ptr<Signals>(new Signals{&aside}));
  auto gone = aside.get_future();
  ASSERT_EQ(gone.wait_for(std::chrono::seconds(10)), std::future_status::ready);
  EXPECT_NE(gone.get(), std::this_thread::get_id());
}

TEST(IdleRelease, AnEndedQueueLeavesNothingBehind) {
  std::atomic<int> destroyed{0};
  std::shared_ptr<Tracked> late;
  {
    parallel::DrainsWhenIdle drains;
    EXPECT_EQ(parallel::this_thread_release().get(), &drains.queue());
    parallel::release_when_idle(Tracked(&destroyed));
    parallel::release_when_idle(tree(100, 2));
    late = parallel::make_released_here<Tracked>(&destroyed);
    EXPECT_EQ(destroyed.load(), 0);
  }
  EXPECT_EQ(parallel::this_thread_release(), nullptr) << "the thread still drains a queue";
  // What was queued is released aside; what is given up later goes at once.
  late.reset();
  // The queued value may go on another thread, so this polls for up to 1000 × 10 ms = 10 s. The 2
  // are that value and `late`; the tree is not counted.
  for (int i = 0; i < 1000 && destroyed.load() < 2; ++i) std::this_thread::sleep_for(std::chrono::milliseconds(10));
  EXPECT_EQ(destroyed.load(), 2) << "a queued value was never destroyed";
}

TEST(IdleRelease, ASharedValueMadeElsewhereIsFreedWhereItWasRehomed) {
  std::atomic<int> destroyed{0};
  std::thread::id where, home;
  parallel::DrainsWhenIdle drains;
  home = std::this_thread::get_id();
  std::shared_ptr<const Tracked> value;
  std::thread([&] { value = std::make_shared<const Tracked>(&destroyed, &where); }).join();
  // Needs `drains` alive on this thread: the last holder, dropped on another thread below, then
  // only queues the value here.
  value = parallel::released_here(std::move(value));
  std::thread([&] { value.reset(); }).join();
  EXPECT_EQ(destroyed.load(), 0);
  drain(drains.queue());
  EXPECT_EQ(destroyed.load(), 1);
  EXPECT_EQ(where, home);
}

namespace {
std::atomic<int> tidied{0};
}  // namespace

TEST(IdleRelease, TheAllocatorIsTidiedOnceEachTimeTheQueueIsEmptied) {
  vintrel_core::tuning::Allocator allocator;
  allocator.tidy_thread = [] { ++tidied; };
  vintrel_core::tuning::set_allocator(allocator);
  parallel::IdleRelease q;
  EXPECT_FALSE(q.slice(std::chrono::seconds(1)));
  EXPECT_EQ(tidied.load(), 0) << "tidied after a slice that freed nothing";
  // The loop body runs only while a slice reports work left, so the count must stay 0 there; the
  // slice that answers false is the one that tidies.
  q.push(tree(500, 1));
  while (q.slice(std::chrono::nanoseconds(0))) EXPECT_EQ(tidied.load(), 0) << "tidied before the queue was empty";
  EXPECT_EQ(tidied.load(), 1);
  q.push(std::make_shared<int>(1));
  q.slice(std::chrono::seconds(1));
  EXPECT_EQ(tidied.load(), 2);
  // Replaces the counting hook, so that it does not stay set for later tests.
  vintrel_core::tuning::set_allocator({});
}
