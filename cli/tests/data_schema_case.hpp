// One change for `vintrel facts --only data-schema` (and, when it names computed changes, for
// `vintrel view skeleton` after it): the files of both sides, and what the facts of its files,
// and the skeleton, are expected to say.
#pragma once

#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <string>
#include <utility>
#include <vector>

#include "cli/tests/change.hpp"
#include "core/json.hpp"
#include "core/tests/support/json_values.hpp"

namespace vintrel_cli::testing {

struct ExpectedFact {
  std::string path;
  // "severity", then the data keys to check (a null value: a key the data must not hold); the
  // JSON null alone: the file has no data-schema fact.
  std::string json;
};

struct DataSchemaCase {
  std::string name;
  Files base;
  Files head;
  std::vector<ExpectedFact> expected;
  std::vector<std::pair<std::string, std::string>> moves = {};  // (from, to), moved before the head is written
  std::vector<std::string> removed = {};                        // base files the head removes
  std::vector<std::string> changes = {};                        // texts the skeleton's computed changes hold
};

/// Commits the case's base on main, moves and removes its files and commits its head, runs the
/// data-schema collector, and checks the facts (then the skeleton's computed changes).
inline void check_data_schema_case(const DataSchemaCase& c) {
  using vintrel_core::json::Value;
  SCOPED_TRACE(c.name);
  Change fx;
  fx.repo.write("README.md", "x\n");
  fx.write(c.base);
  fx.base_ref = fx.repo.commit("base");
  for (const auto& [from, to] : c.moves) {
    std::filesystem::create_directories((fx.repo.root() / to).parent_path());
    fx.repo.git({"mv", from, to});
  }
  for (const auto& path : c.removed) fx.repo.git({"rm", "-q", path});
  fx.write(c.head);
  fx.repo.commit("head");
  const auto r = fx.run({"facts"}, {"--only", "data-schema"});
  ASSERT_EQ(r.status, 0) << r.err << r.out;
  const Value facts = facts_in(fx.run_dir());
  for (const auto& e : c.expected) {
    SCOPED_TRACE(e.path);
    const Value* f = fact_of(facts, "data-schema", e.path);
    const Value want = Value::parse(e.json);
    if (want.is_null()) {
      EXPECT_FALSE(f) << "no fact was expected: " << facts.dump(1);
      continue;
    }
    ASSERT_TRUE(f) << facts.dump(1);
    const Value& data = f->at("data");
    for (const auto& [key, value] : want.items()) {
      if (key == "severity") EXPECT_EQ(f->at("severityHint"), value) << data.dump(1);
      else if (value.is_null()) EXPECT_FALSE(data.contains(key)) << key << ": " << data.dump(1);
      else EXPECT_EQ(data.value(key, Value()), value) << key << ": " << data.dump(1);
    }
  }
  if (c.changes.empty()) return;
  const auto s = fx.run({"view", "skeleton"});
  ASSERT_EQ(s.status, 0) << s.err << s.out;
  const Value doc = vintrel_test::parse_json(vintrel_test::read_file(fx.run_dir() / "skeleton.json"));
  std::vector<std::string> texts;
  for (const auto& ch : doc["changes"]) texts.push_back(ch.value("text", std::string()));
  for (const auto& want : c.changes)
    EXPECT_NE(std::find(texts.begin(), texts.end(), want), texts.end())
        << want << " is not among the computed changes: " << doc["changes"].dump(1);
}

}  // namespace vintrel_cli::testing
