#include <atomic>
#include <chrono>
#include <future>
#include <memory>
#include <stdexcept>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "core/parallel.hpp"

namespace parallel = vintrel_core::parallel;

TEST(Parallel, PiecesCoverEachItemOnce) {
  struct Case {
    std::size_t n, chunk, threads;
  };
  for (const Case c : {Case{0, 4, 4}, Case{1, 4, 4}, Case{10, 3, 4}, Case{1000, 64, 4}, Case{7, 0, 0},
                       Case{100, 1, 200}}) {
    SCOPED_TRACE(std::to_string(c.n) + "/" + std::to_string(c.chunk) + "/" + std::to_string(c.threads));
    std::vector<std::atomic<int>> seen(c.n);
    parallel::in_pieces(c.n, c.chunk, c.threads, [&](std::size_t, std::size_t begin, std::size_t end) {
      for (std::size_t i = begin; i < end; ++i) ++seen[i];
    });
    for (std::size_t i = 0; i < c.n; ++i) EXPECT_EQ(seen[i].load(), 1) << i;
  }
}

TEST(Parallel, SearchInPiecesFindsOneAndCarriesAFailure) {
  EXPECT_TRUE(parallel::any_in_pieces(5000, 64, 4, [](std::size_t i) { return i == 4321; }));
  EXPECT_FALSE(parallel::any_in_pieces(5000, 64, 4, [](std::size_t) { return false; }));
  EXPECT_FALSE(parallel::any_in_pieces(0, 64, 4, [](std::size_t) { return true; }));
  EXPECT_THROW(parallel::any_in_pieces(5000, 64, 4,
                                       [](std::size_t i) -> bool {
                                         if (i == 4000) throw std::runtime_error("bad item");
                                         return false;
                                       }),
               std::runtime_error);
}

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
