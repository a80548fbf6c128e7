/*
 * Pins down the small parts that collecting facts rests on: the builders of unavailable and
 * built-in facts, the two ways of listing a tree, rule fingerprints, and the schema and JSON
 * checks. The tree tests write real files and links into a temporary folder and compare the paths
 * returned, relative to the folder searched, with a list written out by hand. No test depends on
 * another's state, but the one on very deep trees lowers the descriptor limit of the whole process
 * for a while, so its steps must keep their order.
 */
#include <sys/resource.h>

#include <gtest/gtest.h>

#include "core/tests/support/deep_tree.hpp"
#include "core/tests/support/json_values.hpp"
#include "core/tests/support/temp_repo.hpp"
#include "facts/collectors/common.hpp"
#include "facts/tree_search.hpp"
#include "facts/fingerprint.hpp"
#include "facts/schema.hpp"
#include "core/tree.hpp"
#include "core/version.hpp"

namespace {

using namespace vintrel_facts;
using vintrel_core::json::Value;
using vintrel_core::model::FactKind;
using vintrel_test::keys_of;
namespace fs = std::filesystem;

TEST(FactBuilders, UnavailableAndBuiltIn) {
  auto f = collectors::unavailable_fact("coverage", FactKind::Coverage, "no coverage report", ".",
                                        collectors::AbsenceStatus::Unavailable);
  EXPECT_EQ(f.kind, FactKind::Unavailable);
  EXPECT_EQ(f.subject, "coverage");
  EXPECT_EQ(f.tool, "vintrel/coverage");
  EXPECT_EQ(f.source.path, ".");
  // The whole key list is compared, so a key added to or dropped from the data fails here.
  EXPECT_EQ(keys_of(*f.data), (std::vector<std::string>{"collector", "kind", "reason", "status"}));
  EXPECT_EQ((*f.data)["status"], "unavailable");

  // The missing tool is what the caller names, not what the text reads like.
  f = collectors::unavailable_fact("api-contract", FactKind::ApiContract, "oasdiff not found on PATH", ".",
                                   collectors::AbsenceStatus::Pending);
  EXPECT_FALSE(f.data->contains("missingTool")) << "a reason text alone names no missing tool";
  f = collectors::unavailable_fact("api-contract", FactKind::ApiContract, "oasdiff not found on PATH", ".",
                                   collectors::AbsenceStatus::Pending, vintrel_core::tools::find_tool("oasdiff"));
  EXPECT_EQ(keys_of(*f.data), (std::vector<std::string>{"collector", "kind", "missingTool", "reason", "status"}));
  EXPECT_EQ((*f.data)["missingTool"]["id"], "oasdiff");
  EXPECT_EQ((*f.data)["missingTool"]["install"], std::string(vintrel_core::tools::find_tool("oasdiff")->install));
  // The fact leads back to the same entry that find_tool gives, so its id is enough to find the
  // tool again.
  EXPECT_EQ(fact_build::missing_tool_of(f), vintrel_core::tools::find_tool("oasdiff"));
  EXPECT_EQ((*f.data)["status"], "pending");

  const auto b = collectors::builtin_fact(FactKind::Zone, "a.ts", vintrel_core::model::Change::Added, Value::array({1}),
                                          std::nullopt, "a.ts", "zone");
  // The array handed in does not survive: data is an empty object.
  EXPECT_EQ(*b.data, Value::object());
  EXPECT_EQ(b.tool, "vintrel/zone@" VINTREL_VERSION_TEXT);
  EXPECT_FALSE(b.before.has_value());

  // The reason as the runner reads it.
  auto r = f;
  // Without a reason key the text is the word undefined, and a reason that is not a string is
  // given as its compact JSON.
  r.data = Value::object();
  EXPECT_EQ(collectors::reason_of(r), "undefined");
  (*r.data)["reason"] = Value::array({1, "x"});
  EXPECT_EQ(collectors::reason_of(r), R"([1,"x"])");
}

TEST(WalkGlobs, FindsFilesInsideTheRoot) {
  vintrel_test::TempDir dir;
  auto put = [&](const std::string& rel) { vintrel_test::write_file(dir.path() / rel, "x"); };
  put("reports/junit.xml");
  put("a/b/c.xml");
  put(".hidden/d.xml");
  put("node_modules/e.xml");
  put(".git/f.xml");
  fs::create_symlink(dir.path() / "reports/junit.xml", dir.path() / "link.xml");
  // The leading "./" of a pattern does not show in the path returned.
  EXPECT_EQ(tree_search::walk_globs(dir.path(), {"./reports/junit.xml"}),
            std::vector<std::string>{"reports/junit.xml"});
  // A link to a file is left out even when a pattern names it exactly and its target lies inside
  // the root.
  EXPECT_TRUE(tree_search::walk_globs(dir.path(), {"link.xml"}).empty());
  // a/b/c.xml matches two patterns and is listed once, and the broken "[bad" does not spoil the
  // others. Hidden folders are entered, unlike node_modules and .git.
  EXPECT_EQ(tree_search::walk_globs(dir.path(), {"**/*.xml", "a/**/*.xml", "[bad"}),
            (std::vector<std::string>{".hidden/d.xml", "a/b/c.xml", "reports/junit.xml"}));
  EXPECT_TRUE(tree_search::walk_globs(dir.path() / "missing", {"**/*.xml"}).empty());
  // Through the parent this pattern would come back to the root's own reports/junit.xml, so an
  // empty result shows that ".." is not followed.
  EXPECT_TRUE(tree_search::walk_globs(dir.path(), {"../*/reports/*.xml"}).empty());
}

TEST(WalkGlobs, EntersNoLinkedFolderAndSkipsNestedToolFolders) {
  vintrel_test::TempDir dir;
  auto put = [&](const std::string& rel) { vintrel_test::write_file(dir.path() / rel, "x"); };
  put("a/b/c.xml");
  put("a/node_modules/pkg/g.xml");
  put("a/b/.git/h.xml");
  put("reports/junit.xml");
  put("a/b/c.txt");
  fs::create_symlink(dir.path() / "a", dir.path() / "linked");
  fs::create_symlink(dir.path() / "reports", dir.path() / "reports-link");
  // Had the links been entered, linked/b/c.xml and reports-link/junit.xml would be listed too.
  EXPECT_EQ(tree_search::walk_globs(dir.path(), {"**/*.xml"}),
            (std::vector<std::string>{"a/b/c.xml", "reports/junit.xml"}));
  EXPECT_EQ(tree_search::walk_globs(dir.path(), {"a/**/*.xml"}), std::vector<std::string>{"a/b/c.xml"});
  // A pattern's own leading folder is taken as the path names it, a link included.
  EXPECT_EQ(tree_search::walk_globs(dir.path(), {"reports-link/*.xml"}),
            std::vector<std::string>{"reports-link/junit.xml"});
  // Paths are relative to the folder passed in, so the leading "a/" is gone.
  EXPECT_EQ(tree_search::walk_globs(dir.path() / "a", {"**/*.xml"}), std::vector<std::string>{"b/c.xml"});
}

// The working tree listed on several threads holds what the walk on one thread finds: every
// file, no link followed, no tool folder entered, in wide and deep trees alike.
TEST(TreeFiles, ListsWhatTheWalkOnOneThreadFinds) {
  vintrel_test::TempDir dir;
  auto put = [&](const std::string& rel) { vintrel_test::write_file(dir.path() / rel, "x"); };
  std::vector<std::string> want;
  for (int i = 0; i < 150; ++i) {
    const std::string top = "wide" + std::to_string(i);
    for (int k = 0; k < 3; ++k) want.push_back(top + "/sub" + std::to_string(k) + "/f.txt");
  }
  std::string deep = "deep";
  for (int i = 0; i < 40; ++i) {
    deep += "/d" + std::to_string(i);
    want.push_back(deep + "/x" + std::to_string(i));
  }
  want.push_back("top.txt");
  want.push_back(".hidden/h.xml");
  // Only the wanted files are written here. Those in tool folders and the links come after and
  // never enter the list, so any of them listed makes the comparison fail.
  for (const auto& f : want) put(f);
  put("a/node_modules/pkg/g.xml");
  put("a/.git/h.xml");
  fs::create_symlink(dir.path() / "wide1", dir.path() / "linked");
  fs::create_symlink(dir.path() / "top.txt", dir.path() / "top-link.txt");
  auto listed = tree_search::tree_files(dir.path());
  // Both sides are sorted because the listing itself is held to no order.
  std::sort(listed.begin(), listed.end());
  std::sort(want.begin(), want.end());
  EXPECT_EQ(listed, want);
  // The result of walk_globs is compared as it comes, so it has to be sorted already.
  EXPECT_EQ(listed, tree_search::walk_globs(dir.path(), {"**"}));
  EXPECT_TRUE(tree_search::tree_files(dir.path() / "missing").empty());
}

// A tree deeper than a walk by recursion survives (more levels than the stack or the open
// folders allow), beside folders enough at its top to keep each thread of the listing busy, is
// listed to its bottom, with few folders open at any time.
TEST(TreeFiles, ListsATreeOfAnyDepthWithFewFoldersOpen) {
  vintrel_test::TempDir dir("vintrel-test-", vintrel_test::fast_base());
  constexpr int kLevels = 20000;
  std::vector<std::string> want;
  for (int i = 0; i < 200; ++i) want.push_back("wide" + std::to_string(i) + "/f");
  for (const auto& f : want) vintrel_test::write_file(dir.path() / f, "x");
  // At two bytes a level the path to the leaf is 40,004 bytes long, far past the 4,096 that Linux
  // takes in one path, so it cannot be written like the files above.
  ASSERT_TRUE(vintrel_test::deep_folders(dir.path(), kLevels, "leaf", 2));
  std::string deepest;
  for (int i = 0; i < kLevels; ++i) deepest += "d/";
  want.push_back(deepest + "leaf");
  // Room for 32 more descriptors than the test holds (each test runs in a process of its own).
  std::size_t open_now = 0;
  // The descriptor that reads /proc/self/fd is open during the loop and is counted as well.
  for ([[maybe_unused]] const auto& e : fs::directory_iterator("/proc/self/fd")) ++open_now;
  struct rlimit before {};
  ASSERT_EQ(::getrlimit(RLIMIT_NOFILE, &before), 0);
  struct rlimit tight = before;
  // Only the soft limit drops. The hard one stays, which lets the process raise the soft one again
  // after the listing.
  tight.rlim_cur = open_now + 32;
  ASSERT_EQ(::setrlimit(RLIMIT_NOFILE, &tight), 0);
  // No assertion stands between lowering and restoring the limit, so a failing check cannot return
  // early and leave it low.
  auto listed = tree_search::tree_files(dir.path());
  ::setrlimit(RLIMIT_NOFILE, &before);
  std::sort(listed.begin(), listed.end());
  std::sort(want.begin(), want.end());
  EXPECT_EQ(listed.size(), want.size());
  // Comparing inside EXPECT_TRUE keeps a failure to two counts, where EXPECT_EQ would print paths,
  // one of them 40,004 bytes long.
  EXPECT_TRUE(listed == want) << "the listing stopped short: " << listed.size() << " of " << want.size() << " files";
  // The chain of folders goes while dir still exists, so nothing that deep is left when dir leaves
  // scope.
  ASSERT_TRUE(vintrel_core::tree::remove(dir.path() / "d"));
}

// The first two matches share a file and differ only in white space and line, and the third has
// the same call in another file. The first must differ from both.
TEST(Fingerprints, StableAndDistinctForRepeats) {
  const std::vector<fingerprint::RuleMatch> matches = {
      {"a.ts", 3, "foo(  bar )\n"}, {"a.ts", 9, " foo( bar )"}, {"b.ts", 3, "foo( bar )"}};
  const auto fp = fingerprint::fingerprints("R1", matches);
  ASSERT_EQ(fp.size(), 3u);
  EXPECT_EQ(fp[0].size(), 16u);
  EXPECT_NE(fp[0], fp[1]);
  EXPECT_NE(fp[0], fp[2]);
  EXPECT_EQ(fingerprint::fingerprints("R1", matches), fp);
  // Line numbers do not count.
  auto moved = matches;
  moved[0].line = 100;
  EXPECT_EQ(fingerprint::fingerprints("R1", moved), fp);
}

TEST(FactsSchemas, CheckNamesTheFirstFiveViolations) {
  Value doc = {{"run", Value::object()}, {"facts", Value::array()}};
  for (int i = 0; i < 7; ++i) doc["facts"].push_back(Value{{"id", 5}});
  const auto texts = schema::validate(schema::FactsSchema::Fact, doc);
  // More than five violations must exist, or the limit checked below would prove nothing.
  ASSERT_GT(texts.size(), 5u);
  const auto msg = schema::check(schema::FactsSchema::Fact, doc);
  ASSERT_TRUE(msg);
  EXPECT_EQ(msg->rfind("does not match fact.schema.json: ", 0), 0u) << *msg;
  // Parts are counted by their separators, so four of them make five parts. The p + 2 steps over
  // the one just found, without which the loop would not end.
  std::size_t parts = 1;
  for (std::size_t p = msg->find("; "); p != std::string::npos; p = msg->find("; ", p + 2)) ++parts;
  EXPECT_EQ(parts, 5u);
  // A matching document gives no message; a null pr and an empty list of facts are both allowed.
  EXPECT_FALSE(schema::check(schema::FactsSchema::Fact, Value{{"run",
                                                               {{"base", "b"},
                                                                {"head", "h"},
                                                                {"pr", nullptr},
                                                                {"createdAt", "2024-01-02T03:04:05.000Z"},
                                                                {"vintrelVersion", VINTREL_VERSION_TEXT}}},
                                                              {"facts", Value::array()}}));
  // Empty input is an error, not a null value.
  const auto j = collectors::json_of("");
  ASSERT_FALSE(j.ok());
  EXPECT_EQ(j.error().text().rfind("not JSON: ", 0), 0u);
}

}  // namespace
