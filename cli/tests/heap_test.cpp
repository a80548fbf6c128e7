// The command's allocator: blocks taken before mimalloc is taken are freed after it, on any
// thread; blocks mimalloc cannot tell as its own, and requests that cannot be met. Each case
// runs in a process of its own, as the allocator is taken once per process.
#include "cli/heap.hpp"

#include <gtest/gtest.h>
#include <signal.h>

#include <atomic>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <memory>
#include <mutex>
#include <new>
#include <string>
#include <system_error>
#include <thread>
#include <vector>

#include "cli/tests/run_binary.hpp"
#include "core/tests/support/env_var.hpp"
#include "core/tests/support/temp_repo.hpp"
#include "core/tuning.hpp"

namespace {

namespace heap = vintrel_cli::heap;
namespace fs = std::filesystem;

// Ends the process with status 1 and `why` on stderr unless `ok`.
void require(bool ok, const char* why) {
  if (ok) return;
  std::fprintf(stderr, "%s\n", why);
  std::fflush(stderr);
  std::_Exit(1);
}

void switch_heaps() {
  require(!heap::large_heap_in_use(), "mimalloc was in use before it was taken");
  require(heap::use_large_heap(), "mimalloc could not be loaded although the command was built with it");
  require(heap::large_heap_in_use(), "mimalloc is not in use after it was taken");
}

// A block whose bytes tell whether another allocation overwrote it.
struct Block {
  std::unique_ptr<unsigned char[]> bytes;
  std::size_t size;
  unsigned char fill;
};

Block block(std::size_t size, unsigned char fill) {
  Block b{std::unique_ptr<unsigned char[]>(new unsigned char[size]), size, fill};
  std::memset(b.bytes.get(), fill, size);
  return b;
}

bool intact(const Block& b) {
  for (std::size_t i = 0; i < b.size; ++i)
    if (b.bytes[i] != b.fill) return false;
  return true;
}

struct alignas(256) Aligned {
  unsigned char bytes[300];
};

class Heap : public ::testing::Test {
 protected:
  void SetUp() override {
#ifndef VINTREL_LARGE_HEAP
    GTEST_SKIP() << "built without mimalloc (or with the sanitizers' allocator): the C library's serves alone";
#endif
    GTEST_FLAG_SET(death_test_style, "threadsafe");
  }
};

TEST_F(Heap, BlocksTakenBeforeTheSwitchStayWholeAndAreFreedAfterIt) {
  EXPECT_EXIT(
      {
        std::vector<Block> before;
        std::vector<std::unique_ptr<Aligned>> aligned_before;
        for (std::size_t i = 0; i < 4000; ++i) {
          before.push_back(block(1 + (i * 37) % 5000, static_cast<unsigned char>(i)));
          if (i % 10 == 0) aligned_before.push_back(std::make_unique<Aligned>());
        }
        before.push_back(block(8 << 20, 0x5a));  // one the C library maps on its own
        switch_heaps();
        std::vector<Block> after;
        std::vector<std::unique_ptr<Aligned>> aligned_after;
        for (std::size_t i = 0; i < 4000; ++i) {
          after.push_back(block(1 + (i * 53) % 7000, static_cast<unsigned char>(i + 1)));
          if (i % 10 == 0) aligned_after.push_back(std::make_unique<Aligned>());
        }
        for (const auto& a : aligned_after)
          require(reinterpret_cast<std::uintptr_t>(a.get()) % alignof(Aligned) == 0,
                  "an over-aligned block taken after the switch is not aligned");
        for (const Block& b : before) require(intact(b), "a block taken before the switch was overwritten");
        for (const Block& b : after) require(intact(b), "a block taken after the switch was overwritten");
        // Freed in turns, the old with the new.
        for (std::size_t i = 0; i < before.size(); ++i) {
          before[i].bytes.reset();
          if (i < after.size()) after[i].bytes.reset();
        }
        aligned_before.clear();
        aligned_after.clear();
        std::string grown;
        for (int i = 0; i < 100000; ++i) grown += static_cast<char>('a' + i % 26);
        require(grown.size() == 100000 && grown[99999] == 'a' + 99999 % 26, "a string grown after the frees is wrong");
        std::exit(0);
      },
      ::testing::ExitedWithCode(0), "");
}

TEST_F(Heap, BlocksBeyondWhatMimallocTellsAsItsOwnAreFreedByTheirOwnAllocator) {
  // mimalloc places a block of gigabytes, or one aligned on more than its segments, outside the
  // region by which it tells its blocks: freed as the C library's, such a block broke the heap.
  EXPECT_EXIT(
      {
        switch_heaps();
        for (int round = 0; round < 3; ++round) {
          const std::size_t huge = std::size_t{3} << 30;
          auto* p = static_cast<unsigned char*>(::operator new(huge, std::nothrow));
          require(p != nullptr, "3 GiB of address space could not be taken");
          p[0] = 1;
          p[huge - 1] = 2;
          ::operator delete(p);
          for (std::size_t alignment : {std::size_t{1} << 16, std::size_t{1} << 26}) {
            void* q = ::operator new(1000, std::align_val_t(alignment));
            require(reinterpret_cast<std::uintptr_t>(q) % alignment == 0, "an aligned block is not aligned");
            std::memset(q, 7, 1000);
            ::operator delete(q, std::align_val_t(alignment));
          }
        }
        std::vector<Block> after;
        for (std::size_t i = 0; i < 1000; ++i) after.push_back(block(1 + i * 11, static_cast<unsigned char>(i)));
        for (const Block& b : after) require(intact(b), "a block taken after the large ones was overwritten");
        std::exit(0);
      },
      ::testing::ExitedWithCode(0), "");
}

TEST_F(Heap, ThreadsFreeEachOthersBlocksAcrossTheSwitch) {
  EXPECT_EXIT(
      {
        constexpr int kThreads = 8;
        std::mutex mu;
        std::vector<Block> shared;  // taken by one thread, freed by another
        std::atomic<bool> stop{false};
        std::atomic<int> broken{0};
        std::vector<std::thread> threads;
        for (int t = 0; t < kThreads; ++t) {
          threads.emplace_back([&, t] {
            std::size_t i = 0;
            while (!stop.load()) {
              Block mine = block(1 + (i * 31 + static_cast<std::size_t>(t)) % 3000, static_cast<unsigned char>(i + t));
              std::lock_guard<std::mutex> lock(mu);
              if (!shared.empty()) {
                if (!intact(shared.back())) broken.fetch_add(1);
                shared.pop_back();
              }
              if (shared.size() < 5000) shared.push_back(std::move(mine));
              ++i;
            }
          });
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
        switch_heaps();
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
        stop.store(true);
        for (auto& th : threads) th.join();
        for (const Block& b : shared) require(intact(b), "a block passed between threads was overwritten");
        shared.clear();
        require(broken.load() == 0, "a thread found a block of another overwritten");
        std::exit(0);
      },
      ::testing::ExitedWithCode(0), "");
}

// What cannot be taken: nothrow forms give null, the others call the new handler until it is
// removed, then throw.
void requests_beyond_memory_fail() {
  const std::size_t too_much = SIZE_MAX / 2;
  require(::operator new(too_much, std::nothrow) == nullptr, "nothrow new of too much gave a block");
  require(::operator new[](too_much, std::nothrow) == nullptr, "nothrow new[] of too much gave a block");
  require(::operator new(too_much, std::align_val_t(64), std::nothrow) == nullptr,
          "aligned nothrow new of too much gave a block");
  static int handled = 0;
  handled = 0;
  std::set_new_handler([] {
    ++handled;
    std::set_new_handler(nullptr);
  });
  bool thrown = false;
  try {
    (void)::operator new(too_much);
  } catch (const std::bad_alloc&) {
    thrown = true;
  }
  require(thrown, "new of too much did not throw bad_alloc");
  require(handled == 1, "the new handler was not called once before bad_alloc");
  thrown = false;
  try {
    (void)::operator new(too_much, std::align_val_t(128));
  } catch (const std::bad_alloc&) {
    thrown = true;
  }
  require(thrown, "aligned new of too much did not throw bad_alloc");
}

// The skeleton of a run whose facts are small stays on the C library's allocator; that of a run
// with large facts, and the other views, take mimalloc.
TEST_F(Heap, TheCommandTakesMimallocForLargeViewsOnly) {
  vintrel_test::TempDir dir("vintrel-heap-");
  const std::string small = (dir.path() / "small").string(), large = (dir.path() / "large").string();
  fs::create_directories(small);
  fs::create_directories(large);
  std::ofstream(small + "/facts.json") << std::string(4096, ' ');
  std::ofstream(large + "/facts.json") << std::string(vintrel_core::tuning::kSkeletonLargeHeapFacts, ' ');
  struct Case {
    std::vector<std::string> words;
    bool mimalloc;
  };
  for (const auto& c :
       std::vector<Case>{{{"view", "skeleton", "--base", "main", "--run-dir", small}, false},
                         {{"view", "skeleton", "--base", "main", "--run-dir", dir.path() / "none"}, false},
                         {{"view", "skeleton", "--base", "main", "--run-dir", large}, true},
                         {{"view", "build", "--run-dir", small}, true},
                         {{"facts"}, false}}) {
    SCOPED_TRACE(c.words[0] + " " + (c.words.size() > 1 ? c.words[1] : "") + " " + c.words.back());
    EXPECT_EXIT(
        {
          const auto parsed = vintrel_cli::parse_cli(c.words);
          const bool parses = std::holds_alternative<vintrel_cli::Cli>(parsed);
          if (parses) heap::take_for(parsed);
          const bool took = heap::large_heap_in_use();
          // The process ends without its destructors: it removes its own copy of the folder.
          std::error_code ec;
          fs::remove_all(dir.path(), ec);
          require(parses, "the command line does not parse");
          require(took == c.mimalloc, "the command took another allocator");
          std::_Exit(0);
        },
        ::testing::ExitedWithCode(0), "");
  }
}

TEST_F(Heap, RequestsBeyondMemoryFailAsTheStandardSaysOnBothAllocators) {
  EXPECT_EXIT(
      {
        requests_beyond_memory_fail();
        switch_heaps();
        requests_beyond_memory_fail();
        std::exit(0);
      },
      ::testing::ExitedWithCode(0), "");
}

// A damaged copy of the library, found first on LD_LIBRARY_PATH, is passed over as a missing one:
// the commands that take mimalloc still run (they died with SIGBUS on a copy cut short).
TEST(HeapLibrary, ADamagedLibraryIsPassedOverLikeAMissingOne) {
#ifndef VINTREL_LARGE_HEAP_FILE
  GTEST_SKIP() << "built without mimalloc (or with the sanitizers' allocator): nothing is loaded";
#else
  const std::string whole = vintrel_test::read_file(VINTREL_LARGE_HEAP_FILE);
  ASSERT_GT(whole.size(), 4096u) << VINTREL_LARGE_HEAP_FILE;
  struct Case {
    const char* name;
    std::string bytes;
  };
  const std::vector<Case> cases = {
      {"cut after its first kilobyte", whole.substr(0, 1024)},
      {"cut in the middle", whole.substr(0, whole.size() / 2)},
      {"cut before its last page", whole.substr(0, whole.size() - 4096)},
      {"cut before its section headers", whole.substr(0, whole.size() - 64)},
      {"empty", ""},
      {"not a library", "not an ELF file\n"},
      {"whole", whole},
  };
  for (const auto& c : cases) {
    vintrel_test::TempDir dir("vintrel-heap-lib-");
    vintrel_test::write_file(dir / VINTREL_LARGE_HEAP, c.bytes);
    vintrel_test::EnvVar path("LD_LIBRARY_PATH", dir.path().c_str());
    for (const char* command : {"view", "mcp", "discovery"}) {
      const auto r = vintrel_cli::testing::run_vintrel({command, "--help"});
      EXPECT_EQ(r.status, 0) << "vintrel " << command << " --help with a library " << c.name
                             << " did not end normally (SIGBUS is " << SIGBUS << "): " << r.err;
      EXPECT_NE(r.out.find("Usage"), std::string::npos) << command << ", library " << c.name << ": " << r.out;
    }
  }
#endif
}

}  // namespace
