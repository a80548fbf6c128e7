// Times the git front end on one range: the diff (git's run and the parse apart, then the whole
// call) and the reading of both sides of every changed file, best of N runs. Prints one
// "name value" line per measure; bench/git_front_end.py drives it.
//
//   vintrel_bench_git <repo> <base> <head> <runs> <requests-folder>
//
// The requests folder receives the batch requests of each side (NUL-separated), so that the
// driver can give git the very same requests directly.
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <fstream>
#include <string>
#include <vector>

#include "core/diff.hpp"
#include "core/git.hpp"
#include "bench/timing.hpp"

using namespace vintrel_core;
using vintrel_bench::best;
using vintrel_bench::Clock;
using vintrel_bench::median;
using vintrel_bench::ms;
using vintrel_bench::report;

namespace {

// Each request is the revision, a colon and the path, closed by a NUL, the last one too: the paths
// a.cpp and b.cpp give rev:a.cpp, NUL, rev:b.cpp, NUL. Binary mode keeps the bytes as written on
// every platform.
void write_requests(const std::string& file, const std::string& rev, const std::vector<std::string>& paths) {
  std::ofstream out(file, std::ios::binary);
  for (const auto& p : paths) out << rev << ':' << p << '\0';
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 6) {
    std::fprintf(stderr, "usage: %s <repo> <base> <head> <runs> <requests-folder>\n", argv[0]);
    return 2;
  }
  const git::Git g(argv[1]);
  // Text that is no number makes atoi return 0, so the floor of 1 guarantees a first run. The
  // counts and request files are filled only there, and the reports need at least one time.
  const int runs = std::max(1, std::atoi(argv[4]));
  const std::string folder = argv[5];
  auto range = g.range(argv[2], argv[3], vintrel_core::git::Git::BaseNamed::ByUser);
  if (!range) {
    std::fprintf(stderr, "range: %s\n", range.error().text().c_str());
    return 1;
  }
  // Spelled out so that a user's git settings cannot change the text to be parsed: no external
  // diff, colour or text conversion, and fixed a/ and b/ prefixes. The three context lines match
  // the 3 given to g.diff below. The end-of-options mark keeps a revision from being read as an
  // option, and the last -- keeps it from being read as a path.
  const std::vector<std::string> diff_args = {"-c",
                                              "diff.suppressBlankEmpty=false",
                                              "diff",
                                              "--no-ext-diff",
                                              "--no-color",
                                              "-M50%",
                                              "--no-textconv",
                                              "--src-prefix=a/",
                                              "--dst-prefix=b/",
                                              "--submodule=short",
                                              "-U3",
                                              "--end-of-options",
                                              range->base,
                                              range->head,
                                              "--"};

  std::vector<double> t_run, t_parse, t_diff, t_base, t_head;
  std::size_t files = 0, hunks = 0, lines = 0, diff_bytes = 0, base_n = 0, head_n = 0;
  std::size_t bytes_read = 0;
  for (int i = 0; i < runs; ++i) {
    const auto t0 = Clock::now();
    auto raw = g.run(diff_args);
    const auto t1 = Clock::now();
    if (!raw) {
      std::fprintf(stderr, "diff: %s\n", raw.error().text().c_str());
      return 1;
    }
    const auto parsed = diff::parse(*raw);
    const auto t2 = Clock::now();
    // The whole call comes after the raw run in each round, so git has already read the same
    // objects once when it starts.
    auto whole = g.diff(*range, 3);
    const auto t3 = Clock::now();
    if (!whole) return 1;

    std::vector<std::string> base_paths, head_paths;
    for (const auto& f : *whole) {
      // An added file has no base side and a deleted one no head side. A renamed file goes by its
      // old path at the base: a.cpp renamed to b.cpp asks for a.cpp there and b.cpp at the head.
      if (f.status != diff::DiffStatus::Added) base_paths.push_back(f.old_path.value_or(f.path));
      if (f.status != diff::DiffStatus::Deleted) head_paths.push_back(f.path);
    }
    // A fresh reading of the clock, so that building the path lists counts in no measure.
    const auto t4 = Clock::now();
    auto before = g.files_at(range->base, base_paths);
    const auto t5 = Clock::now();
    auto after = g.files_at(range->head, head_paths);
    const auto t6 = Clock::now();
    if (!before || !after) {
      std::fprintf(stderr, "files_at failed\n");
      return 1;
    }

    t_run.push_back(ms(t0, t1));
    t_parse.push_back(ms(t1, t2));
    t_diff.push_back(ms(t2, t3));
    t_base.push_back(ms(t4, t5));
    t_head.push_back(ms(t5, t6));
    // The range is fixed, so one round gives the counts. This runs after the round's last clock
    // reading and adds to no time.
    if (i == 0) {
      files = parsed.size();
      diff_bytes = raw->size();
      for (const auto& f : parsed) {
        hunks += f.hunks.size();
        for (const auto& h : f.hunks) lines += h.lines.size();
      }
      base_n = base_paths.size();
      head_n = head_paths.size();
      for (const auto* side : {&*before, &*after})
        for (const auto& [p, text] : *side) bytes_read += text ? text->size() : 0;
      write_requests(folder + "/base.req", range->base, base_paths);
      write_requests(folder + "/head.req", range->head, head_paths);
    }
  }
  std::printf("files %zu\nhunks %zu\nlines %zu\ndiff_bytes %zu\n", files, hunks, lines, diff_bytes);
  std::printf("base_paths %zu\nhead_paths %zu\nbytes_read %zu\n", base_n, head_n, bytes_read);
  std::printf("base %s\nhead %s\n", range->base.c_str(), range->head.c_str());
  report("git_diff_run", t_run);
  report("parse", t_parse);
  report("diff_call", t_diff);
  report("files_at_base", t_base);
  report("files_at_head", t_head);
  return 0;
}
