// The executions a run folder records, read as the review document shows them: what the
// recorder writes is what the view's reader lists.
#include "view/executions.hpp"

#include <gtest/gtest.h>

#include "core/commands/record.hpp"
#include "core/run.hpp"
#include "core/tests/support/temp_repo.hpp"

namespace record = vintrel_core::commands::record;
using vintrel_test::TempDir;
using vintrel_test::write_file;

namespace {

// X-10 comes after X-9 by number, not by name; an empty claim, a file that is not JSON, a
// record that is no object and the log of a shortened output are no executions.
TEST(Executions, TheRecordedOnesByNumberWithoutClaimsOrJunk) {
  TempDir dir;
  const vintrel_core::run::RunPaths paths(dir.path());
  record::ExecutionSpec spec;
  spec.label = "tests";
  spec.argv = {"npm", "test"};
  spec.side = record::Side::Head;
  vintrel_core::exec::ExecResult ran;
  ran.code = 0;
  for (int i = 0; i < 3; ++i) ASSERT_TRUE(record::record_execution(paths, spec, ran).ok());
  write_file(dir / "executions/X-10.json", R"({"id":"X-10","head":{}})");
  write_file(dir / "executions/X-4.json", "");
  write_file(dir / "executions/X-5.json", "{\"id\":");
  write_file(dir / "executions/X-6.json", "[1]");
  write_file(dir / "executions/X-9.json", R"({"id":"X-9","head":{}})");
  write_file(dir / "executions/X-1.head.stdout.log", "log");
  std::vector<std::string> got;
  for (const auto& e : vintrel_view::executions::entries(dir.path())) got.push_back(e["id"].get<std::string>());
  EXPECT_EQ(got, (std::vector<std::string>{"X-1", "X-2", "X-3", "X-9", "X-10"}));
  EXPECT_TRUE(vintrel_view::executions::entries(dir / "none").empty());
}

}  // namespace
