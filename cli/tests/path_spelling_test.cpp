// The review server's tools spell a name that is not UTF-8 as the facts do: a check across the
// facts road and the agent's, so it lives with the command that ties them.
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <string>
#include <vector>

#include "agent/mcp/store/run_store.hpp"
#include "core/git.hpp"
#include "core/json.hpp"
#include "core/tests/support/json_values.hpp"
#include "core/tests/support/temp_repo.hpp"
#include "facts/changes.hpp"
#include "view/skeleton/skeleton.hpp"

namespace vintrel_agent::mcp::store {
namespace {

using vintrel_core::json::to_compact;
using vintrel_core::json::Value;
using vintrel_test::parse_json;
using vintrel_test::write_file;

// Names that are not UTF-8 have one spelling in every tool: the facts', the diff listing's (from
// git and from the view), and the one the diff and file tools take.
TEST(PathTools, ANameThatIsNotUtf8IsSpelledAsTheFactsSpellIt) {
  vintrel_test::TempDir dir{"vintrel-odd-names-"};
  vintrel_test::TempRepo repo;
  // A lossy decoding gives both names as "x\uFFFD.txt".
  repo.write("x\xFF.txt", "ff one\n");
  repo.write("x\xFE.txt", "fe one\n");
  const std::string base = repo.commit("base");
  repo.write("x\xFF.txt", "ff two\n");
  repo.write("x\xFE.txt", "fe two\n");
  const std::string head = repo.commit("head");
  repo.git({"worktree", "add", "-q", "--detach", (dir.path() / "base").string(), base});
  std::filesystem::create_directories(dir.path() / "run");
  RunStore store(dir.path() / "run", dir.path() / "base", repo.root());

  const std::string fffd = "\xEF\xBF\xBD";
  const std::string ff = "x" + fffd + "ff.txt", fe = "x" + fffd + "fe.txt", lossy = "x" + fffd + ".txt";
  auto facts = vintrel_facts::changes::diff_files(vintrel_core::git::Git(repo.root()), base, head, 50);
  ASSERT_TRUE(facts.ok()) << facts.error().text();
  std::vector<std::string> facts_paths;
  for (const auto& f : facts.value()) facts_paths.push_back(f.path);
  std::sort(facts_paths.begin(), facts_paths.end());
  ASSERT_EQ(facts_paths, (std::vector<std::string>{fe, ff}));

  const auto listed = [&] {
    auto list = store.diff({});
    EXPECT_TRUE(list) << list.error();
    std::vector<std::string> paths;
    if (list)
      for (const auto& f : list.value().value["files"]) paths.push_back(f["path"].get<std::string>());
    std::sort(paths.begin(), paths.end());
    return paths;
  };
  const auto check_tools = [&](const char* source) {
    SCOPED_TRACE(source);
    EXPECT_EQ(listed(), facts_paths);
    struct Case {
      std::string path;
      Side side;
      std::string line;
    };
    for (const Case& c :
         {Case{ff, Side::Head, "ff two"}, Case{ff, Side::Base, "ff one"}, Case{fe, Side::Head, "fe two"}}) {
      auto file = store.file({c.side, c.path, std::nullopt, std::nullopt});
      ASSERT_TRUE(file) << c.path << ": " << file.error();
      EXPECT_EQ(file.value().content, "1| " + c.line + "\n") << c.path;
      EXPECT_EQ(file.value().path, c.path);
    }
    auto hunks = store.diff({ff, std::nullopt, std::nullopt});
    ASSERT_TRUE(hunks) << hunks.error();
    EXPECT_EQ(hunks.value().value["path"], ff);
    EXPECT_EQ(hunks.value().value["source"], source);
    EXPECT_NE(to_compact(hunks.value().value["hunks"]).find("ff two"), std::string::npos)
        << to_compact(hunks.value().value);
    // The lossy spelling names no file.
    EXPECT_EQ(store.diff({lossy, std::nullopt, std::nullopt}).error(),
              lossy + " is not in the diff; call diff without path for the list");
    EXPECT_EQ(store.file({Side::Head, lossy, std::nullopt, std::nullopt}).error(),
              "`" + lossy + "` does not exist on this side");
  };
  check_tools("git");

  // The view built from the same diff spells the names alike.
  const vintrel_core::git::Git git(repo.root());
  auto diffs = git.diff({base, head, base}, 3);
  ASSERT_TRUE(diffs.ok()) << diffs.error().text();
  vintrel_view::skeleton::SkeletonInput in;
  in.repo = "fixture";
  in.base = base;
  in.head = head;
  in.files = diffs.value();
  Value doc = vintrel_view::skeleton::build(in);
  write_file(dir.path() / "run" / "view.json", to_compact(doc));
  check_tools("view.json");

  // A file the view clipped is read whole from git by the same name.
  write_file(dir.path() / "run" / "skeleton.json", to_compact(doc));
  for (auto& f : doc["files"])
    if (f["path"] == ff) {
      f.erase("hunks");
      f["truncated"] = parse_json(R"({"added":1,"deleted":1})");
    }
  write_file(dir.path() / "run" / "view.json", to_compact(doc));
  auto whole = store.diff({ff, std::nullopt, std::nullopt});
  ASSERT_TRUE(whole) << whole.error();
  EXPECT_EQ(whole.value().value["source"], "git");
  EXPECT_NE(to_compact(whole.value().value["hunks"]).find("ff two"), std::string::npos)
      << to_compact(whole.value().value);
}

}  // namespace
}  // namespace vintrel_agent::mcp::store
