// Whole skeletons of small changes pinned byte for byte: key orders and texts. Each case folder
// under fixtures/skeleton holds the diff, the labels (input.json), optionally facts.json, and
// the expected compact skeleton. VINTREL_UPDATE_GOLDEN=1 rewrites the expected files.
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>

#include "core/digest.hpp"
#include "core/tests/support/golden.hpp"
#include "core/tests/support/temp_repo.hpp"
#include "view/tests/skeleton_support.hpp"

namespace sk = vintrel_view::skeleton;
using namespace sk::testing;
namespace fs = std::filesystem;

namespace {

const fs::path kCases = fs::path(VINTREL_SOURCE_DIR) / "view/tests/fixtures/skeleton";

std::optional<std::string> text_of(const sk::Value& v, const char* key) {
  auto it = v.find(key);
  if (it == v.end() || !it->is_string()) return std::nullopt;
  return it->get<std::string>();
}

std::string build_case(const fs::path& dir) {
  Fixture f(vintrel_test::read_file(dir / "diff.txt"));
  const sk::Value input = parse_json(vintrel_test::read_file(dir / "input.json"));
  f.in.repo = text_of(input, "repo").value_or("");
  f.in.base = text_of(input, "base").value_or("");
  f.in.head = text_of(input, "head").value_or("");
  f.in.change_label = text_of(input, "change_label").value_or("");
  f.in.subject = text_of(input, "subject").value_or("");
  f.in.author = text_of(input, "author");
  f.in.branch = text_of(input, "branch");
  f.in.target = text_of(input, "target");
  f.in.forge = text_of(input, "forge");
  f.in.forge_url = text_of(input, "forge_url");
  if (input.contains("executions"))
    for (const auto& e : input["executions"]) f.in.executions.push_back(e);
  if (fs::exists(dir / "facts.json")) {
    f.facts = parse_json(vintrel_test::read_file(dir / "facts.json"));
    f.in.facts = &f.facts;
  }
  const sk::Value doc = f.build();
  EXPECT_TRUE(reads_back(doc)) << dir;
  // The command's path: entries made as records from a diff given up, the text written from them.
  sk::SkeletonInput given = f.in;
  std::string apart;
  sk::write_compact(sk::build_apart(given), apart);
  EXPECT_EQ(apart, compact(doc)) << dir << ": the text written from the entries differs from the built document's";
  sk::SkeletonInput again = f.in;
  vintrel_core::digest::Sha256 sha;
  const auto read = sk::read_back(sk::build_apart(again), &sha);
  EXPECT_TRUE(read.ok() && compact(read.value()) == compact(doc))
      << dir << ": the document read back piece by piece differs";
  EXPECT_EQ(sha.hex(), vintrel_core::digest::sha256_hex(compact(doc))) << dir << ": the digest is not the text's";
  // The entries kept as their texts, and the text written from the document and them.
  sk::SkeletonInput held = f.in;
  vintrel_core::digest::Sha256 held_sha;
  const auto texts = sk::read_back_apart(sk::build_apart_texts(held), &held_sha);
  std::string pieces;
  if (texts.ok()) sk::write_pieces(texts.value().doc, texts.value().files, [&](std::string_view p) { pieces += p; });
  EXPECT_EQ(pieces, compact(doc)) << dir << ": the text written from the entries held apart differs";
  EXPECT_EQ(held_sha.hex(), vintrel_core::digest::sha256_hex(compact(doc)))
      << dir << ": the digest apart is not the text's";
  return compact(doc) + "\n";
}

class SkeletonGolden : public ::testing::TestWithParam<std::string> {};

TEST_P(SkeletonGolden, MatchesTheExpectedBytes) {
  const fs::path dir = kCases / GetParam();
  const std::string got = build_case(dir);
  EXPECT_EQ(build_case(dir), got) << "two builds differ";
  const fs::path expected = dir / "skeleton.json";
  if (vintrel_test::rewrite_golden(expected, got)) GTEST_SKIP() << "rewrote " << expected;
  EXPECT_EQ(vintrel_test::read_file(expected), got) << GetParam();
}

INSTANTIATE_TEST_SUITE_P(Cases, SkeletonGolden,
                         ::testing::Values("renames_binaries", "markers_tickets", "config_change", "coverage_tests"));

}  // namespace
