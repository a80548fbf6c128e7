// Whole changes through the skeleton builder: the computed subjects, doors, boxes and entity
// diffs are compared with golden files, whose key order and texts are the behaviour.
// VINTREL_UPDATE_GOLDEN=1 rewrites the golden files (review the difference before committing).
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>

#include "core/tests/support/golden.hpp"
#include "core/tests/support/temp_repo.hpp"
#include "view/tests/skeleton_support.hpp"
#include "view/validate.hpp"

namespace {

namespace fs = std::filesystem;
using vintrel_view::skeleton::Value;
using vintrel_view::skeleton::testing::Fixture;

fs::path fixture_dir(const std::string& name) {
  return fs::path(VINTREL_SOURCE_DIR) / "view/tests/fixtures/skeleton_doors" / name;
}

/// The computed doors map and entity diffs of one fixture change.
Value computed(const std::string& name) {
  fs::path dir = fixture_dir(name);
  std::string diff = vintrel_test::read_file(dir / "change.diff");
  std::string facts = vintrel_test::read_file(dir / "facts.json");
  Fixture f(diff, facts);
  Value doc = f.build();
  // the typed view records read the whole document back
  EXPECT_TRUE(vintrel_view::skeleton::testing::reads_back(doc)) << name;
  // and the computed document passes the view schema and rules without a finding
  for (const auto& d : vintrel_view::validate::validate(doc, {}))
    ADD_FAILURE() << name << ": " << d.rule << " " << d.path << " " << d.message;
  Value out = Value::object();
  for (const char* key : {"subjects", "doors", "boxes", "entityDiffs"}) {
    if (doc.contains(key)) out[key] = doc[key];
  }
  return out;
}

class DoorsGolden : public ::testing::TestWithParam<std::string> {};

TEST_P(DoorsGolden, DoorsMapAndEntityDiffs) {
  fs::path golden = fixture_dir(GetParam()) / "expected.json";
  std::string got = vintrel_core::json::to_pretty(computed(GetParam())) + "\n";
  if (vintrel_test::rewrite_golden(golden, got)) GTEST_SKIP() << "rewrote " << golden;
  EXPECT_EQ(got, vintrel_test::read_file(golden)) << golden;
}

INSTANTIATE_TEST_SUITE_P(Changes, DoorsGolden, ::testing::Values("migrations", "routes_api", "infra"));

}  // namespace
