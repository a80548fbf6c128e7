// Times the skeleton builder on one range beside the diff it starts from: git's diff of the
// range read and parsed by the front end (the floor), then `skeleton::build` on that diff and a
// facts.json, best and median of N runs. Prints one "name value" line per measure;
// bench/skeleton.py drives it.
//
//   vintrel_bench_skeleton <repo> <base> <head> <runs> [facts.json]
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "core/git.hpp"
#include "core/json.hpp"
#include "view/skeleton/skeleton.hpp"
#include "bench/timing.hpp"

using namespace vintrel_core;
using vintrel_bench::best;
using vintrel_bench::Clock;
using vintrel_bench::median;
using vintrel_bench::ms;
using vintrel_bench::report;

namespace {}  // namespace

int main(int argc, char** argv) {
  if (argc != 5 && argc != 6) {
    std::fprintf(stderr, "usage: %s <repo> <base> <head> <runs> [facts.json]\n", argv[0]);
    return 2;
  }
  const git::Git g(argv[1]);
  const int runs = std::max(1, std::atoi(argv[4]));
  auto range = g.range(argv[2], argv[3], vintrel_core::git::Git::BaseNamed::ByUser);
  if (!range) {
    std::fprintf(stderr, "range: %s\n", range.error().text().c_str());
    return 1;
  }
  std::optional<json::Value> facts;
  if (argc == 6) {
    std::ifstream in(argv[5], std::ios::binary);
    std::stringstream buf;
    buf << in.rdbuf();
    auto v = json::parse(buf.str());
    if (!v) {
      std::fprintf(stderr, "facts: %s\n", v.error().message.c_str());
      return 1;
    }
    facts = std::move(v).value();
  }

  std::vector<double> t_diff, t_build, t_write;
  std::size_t files = 0, bytes = 0;
  for (int i = 0; i < runs; ++i) {
    const auto t0 = Clock::now();
    auto diff = g.diff(*range, 3);
    const auto t1 = Clock::now();
    if (!diff) return 1;
    vintrel_view::skeleton::SkeletonInput in;
    in.repo = "bench";
    in.base = range->base;
    in.head = range->head;
    in.change_label = std::string(argv[2]) + ".." + argv[3];
    in.files = std::move(diff).value();
    in.facts = facts ? &*facts : nullptr;
    const auto t2 = Clock::now();
    const auto doc = vintrel_view::skeleton::build(in);
    const auto t3 = Clock::now();
    const std::string text = json::to_compact(doc);
    const auto t4 = Clock::now();
    t_diff.push_back(ms(t0, t1));
    t_build.push_back(ms(t2, t3));
    t_write.push_back(ms(t3, t4));
    files = in.files.size();
    bytes = text.size();
  }
  std::printf("files %zu\nskeleton_bytes %zu\n", files, bytes);
  report("diff", t_diff);
  report("build", t_build);
  report("compact", t_write);
  std::printf("build_over_diff %.3f\n", best(t_build) / best(t_diff));
  return 0;
}
