// Times the data-schema collector on one range beside the reading of the files it reads: both
// sides of every changed file fetched from git in one batch per side (the floor), then the whole
// collection (the same reads, the parsing of schema and migration files, the comparison and the
// storage-use scan). Best and median of N runs; one "name value" line per measure.
// bench/data_schema.py drives it.
//
//   vintrel_bench_data_schema <repo> <base> <head> <runs>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "bench/timing.hpp"
#include "facts/collect/context_build.hpp"
#include "facts/context/context.hpp"
#include "facts/collectors/data_schema/data_schema.hpp"

using vintrel_bench::best;
using vintrel_bench::Clock;
using vintrel_bench::ms;
using vintrel_bench::report;

int main(int argc, char** argv) {
  if (argc != 5) {
    std::fprintf(stderr, "usage: %s <repo> <base> <head> <runs>\n", argv[0]);
    return 2;
  }
  const vintrel_core::git::Git git(argv[1]);
  const int runs = std::max(1, std::atoi(argv[4]));
  auto ctx = vintrel_facts::collect::build_context(git, {argv[2], argv[3], argv[2]}, {});
  if (!ctx) {
    std::fprintf(stderr, "context: %s\n", ctx.error().text().c_str());
    return 1;
  }
  const auto& c = **ctx;
  std::vector<std::string> base_paths, head_paths;
  for (const auto& f : c.changes) {
    if (f.status != vintrel_core::model::Change::Added) base_paths.push_back(f.old_path ? *f.old_path : f.path);
    if (f.status != vintrel_core::model::Change::Removed) head_paths.push_back(f.path);
  }
  std::vector<double> t_read, t_collect;
  std::size_t bytes = 0, facts = 0, operations = 0;
  for (int i = 0; i < runs; ++i) {
    const auto t0 = Clock::now();
    auto b = c.files_at(c.base, base_paths);
    auto h = c.files_at(c.head, head_paths);
    const auto t1 = Clock::now();
    if (!b || !h) return 1;
    bytes = 0;
    for (const auto* side : {&*b, &*h})
      for (const auto& [p, t] : *side) bytes += t ? t->size() : 0;
    const auto t2 = Clock::now();
    auto got = vintrel_facts::collectors::data_schema::collect_facts(c, c.changes);
    const auto t3 = Clock::now();
    if (!got) {
      std::fprintf(stderr, "collect: %s\n", got.error().text().c_str());
      return 1;
    }
    facts = got->size();
    operations = 0;
    for (const auto& f : *got)
      if (f.data && f.data->contains("operations")) operations += (*f.data)["operations"].size();
    t_read.push_back(ms(t0, t1));
    t_collect.push_back(ms(t2, t3));
  }
  std::printf("changed_files %zu\nbytes_read %zu\nfacts %zu\noperations %zu\n", c.changes.size(), bytes, facts,
              operations);
  report("read", t_read);
  report("collect", t_collect);
  std::printf("collect_over_read %.3f\n", best(t_collect) / best(t_read));
  return 0;
}
