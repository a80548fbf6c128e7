#include "core/events.hpp"

#include <gtest/gtest.h>

#include "core/journal.hpp"
#include "core/run.hpp"
#include "core/tests/support/temp_repo.hpp"

namespace run = vintrel_core::run;
using vintrel_core::json::Value;
using vintrel_test::TempDir;

TEST(Events, FlatObjectWithTimeAndKindFirst) {
  TempDir dir;
  const run::RunPaths paths(dir.path());
  Value data = Value::object();
  data["ts"] = "mine";
  data["x"] = 1;
  data["at"] = "also mine";
  data["kind"] = "other";
  ASSERT_TRUE(paths.append_event("facts.start", data).ok());
  ASSERT_TRUE(paths.append_event("facts.done", Value::object()).ok());
  auto lines = vintrel_core::journal::read_jsonl(dir / "events.jsonl");
  ASSERT_TRUE(lines.ok());
  ASSERT_EQ(lines->size(), 2u);
  const Value& e = (*lines)[0].value;
  std::vector<std::string> keys;
  for (const auto& [k, v] : e.items()) keys.push_back(k);
  EXPECT_EQ(keys, (std::vector<std::string>{"ts", "kind", "x"}));
  EXPECT_EQ(e["kind"], "facts.start");
  EXPECT_NE(e["ts"], "mine");
  EXPECT_EQ((*lines)[1].value.size(), 2u);
}
