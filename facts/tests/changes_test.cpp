#include "facts/changes.hpp"

#include <mutex>

#include <gtest/gtest.h>

#include <unistd.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <map>
#include <tuple>

#include "core/text.hpp"
#include "core/tuning.hpp"
#include "core/tests/support/git_call_log.hpp"
#include "core/tests/support/process.hpp"
#include "core/tests/support/temp_repo.hpp"
#include "facts/changes_detail.hpp"

namespace {

using namespace vintrel_facts::changes;
using vintrel_core::model::Change;
using namespace std::string_literals;

TEST(ChangedFiles, ReadsGitOutputs) {
  // name-status and numstat as git prints them with -z: renames spread over three tokens.
  const std::string names =
      "R087\0old/a.ts\0new/a.ts\0M\0Zeta.md\0A\0alpha.md\0D\0Beta.md\0"
      "R\0x\0y\0R+5\0p\0q\0R-5\0r\0s\0R300\0t\0u\0T\0link\0U\0both\0"s;
  const std::string counts =
      "3\t1\t\0old/a.ts\0new/a.ts\0-\t-\tZeta.md\0"
      "2\t0\talpha.md\0"
      "0\t4\tBeta.md\0x\ty\tlink\0"s;
  const std::string patch =
      "diff --git a/alpha.md b/alpha.md\nnew file mode 100644\n--- /dev/null\n+++ b/alpha.md\n"
      "@@ -0,0 +1,2 @@\n+one\n+two\n";
  const auto list = join_outputs(names, counts, patch);
  std::vector<std::string> paths;
  for (const auto& fc : list) paths.push_back(fc.path);
  EXPECT_EQ(paths, (std::vector<std::string>{"alpha.md", "Beta.md", "both", "link", "new/a.ts", "q", "s", "u", "y",
                                             "Zeta.md"}));
  auto at = [&](const std::string& p) {
    for (const auto& fc : list)
      if (fc.path == p) return fc;
    throw std::runtime_error("no " + p);
  };
  const auto renamed = at("new/a.ts");
  EXPECT_EQ(renamed.status, Change::Moved);
  EXPECT_EQ(renamed.old_path, "old/a.ts");
  EXPECT_EQ(renamed.similarity, 87);
  EXPECT_EQ(renamed.added, 3u);
  EXPECT_EQ(renamed.removed, 1u);
  EXPECT_EQ(at("y").similarity, std::nullopt);
  EXPECT_EQ(at("q").similarity, 5);
  EXPECT_EQ(at("s").similarity, std::nullopt);
  EXPECT_EQ(at("u").similarity, std::nullopt);
  EXPECT_EQ(at("link").status, Change::Modified);
  EXPECT_EQ(at("link").added, 0u);  // unreadable counts become 0
  EXPECT_EQ(at("both").status, Change::Modified);
  EXPECT_EQ(at("Beta.md").status, Change::Removed);
  EXPECT_TRUE(at("Zeta.md").binary);
  EXPECT_EQ(at("alpha.md").status, Change::Added);
  EXPECT_EQ(at("alpha.md").added_lines, (std::vector<std::uint32_t>{1, 2}));
  EXPECT_TRUE(join_outputs("", "", "").empty());
}

TEST(ChangedFiles, OnARepository) {
  vintrel_test::TempRepo repo;
  std::string body;
  for (int i = 0; i < 40; ++i) body += "line " + std::to_string(i) + "\n";
  repo.write("lib/old.txt", body);
  repo.write("keep.txt", "a\nb\nc\n");
  repo.write("img.bin", std::string("\0\1\2\3", 4));
  const auto base = repo.commit("base");
  repo.remove("lib/old.txt");
  repo.write("lib/new.txt", body + "one more\n");
  repo.write("keep.txt", "a\nB\nc\nd\n");
  repo.write("img.bin", std::string("\0\1\2\4\5", 5));
  const auto head = repo.commit("head");
  const vintrel_core::git::Git git(repo.root());

  // The listing is told once, in git's order, before the counts and lines are known.
  std::vector<std::pair<std::string, Change>> told;
  int calls = 0;
  std::vector<ListedBlob> ids;
  auto list =
      diff_files(git, base, head, 30, [&](const std::vector<FileChange>& listed, const std::vector<ListedBlob>& blobs) {
        ids = blobs;
        ++calls;
        for (const auto& fc : listed) {
          told.emplace_back(fc.path, fc.status);
          EXPECT_EQ(fc.added, 0u);
          EXPECT_TRUE(fc.added_lines.empty());
        }
      });
  ASSERT_TRUE(list.ok()) << list.error().text();
  EXPECT_EQ(calls, 1);
  EXPECT_EQ(told, (std::vector<std::pair<std::string, Change>>{
                      {"img.bin", Change::Modified}, {"keep.txt", Change::Modified}, {"lib/new.txt", Change::Moved}}));
  // The ids are whole, on the side that has the path: the rename's old path at base only.
  const auto id = [&](const std::string& rev, const std::string& path) {
    return vintrel_test::TempRepo::trimmed(repo.git({"rev-parse", rev + ":" + path}));
  };
  EXPECT_EQ(ids, (std::vector<ListedBlob>{{"img.bin", id(base, "img.bin"), id(head, "img.bin")},
                                          {"keep.txt", id(base, "keep.txt"), id(head, "keep.txt")},
                                          {"lib/old.txt", id(base, "lib/old.txt"), ""},
                                          {"lib/new.txt", "", id(head, "lib/new.txt")}}));
  EXPECT_FALSE(diff_files(git, base, "no-such-rev", 30, [&](const auto&, const auto&) { ++calls; }).ok());
  EXPECT_EQ(calls, 1);
  ASSERT_EQ(list.value().size(), 3u);
  const auto& img = list.value()[0];
  EXPECT_EQ(img.path, "img.bin");
  EXPECT_TRUE(img.binary);
  EXPECT_TRUE(img.added_lines.empty());
  const auto& keep = list.value()[1];
  EXPECT_EQ(keep.path, "keep.txt");
  EXPECT_EQ(keep.added, 2u);
  EXPECT_EQ(keep.removed, 1u);
  EXPECT_EQ(keep.added_lines, (std::vector<std::uint32_t>{2, 4}));
  EXPECT_EQ(keep.removed_lines, (std::vector<std::uint32_t>{2}));
  const auto& moved = list.value()[2];
  EXPECT_EQ(moved.path, "lib/new.txt");
  EXPECT_EQ(moved.old_path, "lib/old.txt");
  EXPECT_EQ(moved.status, Change::Moved);
  EXPECT_EQ(moved.added, 1u);
  EXPECT_EQ(moved.added_lines, (std::vector<std::uint32_t>{41}));

  // A threshold above the score lists the rename as a removal and an addition.
  list = diff_files(git, base, head, 100);
  ASSERT_TRUE(list.ok());
  EXPECT_EQ(list.value().size(), 4u);

  // An empty range, and an unknown revision.
  EXPECT_TRUE(diff_files(git, head, head, 30).value().empty());
  const auto bad = diff_files(git, "0000000000000000000000000000000000000001", head, 30);
  ASSERT_FALSE(bad.ok());
  EXPECT_NE(bad.error().text().find("git diff"), std::string::npos);
}

}  // namespace

namespace {

using vintrel_core::git::DiffOutput;

// git's output of one form for the range, whole.
std::string output_of(const vintrel_core::git::Git& git, const std::string& base, const std::string& head,
                      std::uint32_t threshold, DiffOutput form) {
  std::string out;
  const auto r = git.diff_stream(base, head, threshold, 0, form, [&](std::string_view piece) {
    out.append(piece);
    return true;
  });
  if (!r.ok()) throw std::runtime_error(r.error().text());
  return out;
}

// A change with every kind of file change, odd names among them.
struct EveryKind {
  vintrel_test::TempRepo sub;
  vintrel_test::TempRepo repo;
  std::string base, head;

  EveryKind() {
    sub.write("s.txt", "one\n");
    const std::string s1 = sub.commit("one");
    sub.write("s.txt", "two\n");
    const std::string s2 = sub.commit("two");
    std::string long_text;
    for (int i = 0; i < 300; ++i) long_text += "line " + std::to_string(i) + "\n";
    const std::vector<std::string> odd = {"with space.txt", "quote\"d.txt",    "tab\there.txt",
                                          "new\nline.txt",  "caf\xC3\xA9.txt", "back\\slash.txt",
                                          "x b/y.txt",      "b/under-b.txt",   "-dash.txt"};
    repo.write("long.txt", long_text);
    repo.write("gone.txt", "bye\n");
    repo.write("old/same.txt", long_text);
    repo.write("old/edited.txt", long_text);
    repo.write("img.bin", std::string("\x89PNG\0\0\1", 7));
    repo.write("run.sh", "#!/bin/sh\n");
    repo.write("dos.txt", "one\r\ntwo\r\n");
    repo.write("nonl.txt", "a\nb");
    for (const auto& n : odd) repo.write(n, "before " + std::to_string(n.size()) + "\n");
    if (::symlink("target", (repo.root() / "link").c_str()) != 0) throw std::runtime_error("link");
    repo.git({"-c", "protocol.file.allow=always", "submodule", "add", "-q", sub.root().string(), "mod"});
    repo.git({"-C", "mod", "checkout", "-q", s1});
    base = repo.commit("base");

    std::string edited = long_text;
    edited.replace(edited.find("line 10\n"), 8, "line ten\n");
    edited.replace(edited.find("line 200\n"), 9, "");
    edited += "tail\n";
    repo.write("long.txt", edited);
    repo.remove("gone.txt");
    repo.remove("old");
    repo.write("new/same.txt", long_text);
    repo.write("new/edited.txt", edited);
    repo.write("img.bin", std::string("\x89PNG\0\0\2", 7));
    repo.set_executable("run.sh", true);
    repo.write("dos.txt", "one\r\nTWO\r\n");
    repo.write("nonl.txt", "a\nc");
    repo.write("added.txt", "1\n2\n");
    repo.write("empty.txt", "");
    for (const auto& n : odd) repo.write(n, "after\n" + n + "\n");
    repo.remove("link");
    repo.write("link", "now a file\n");
    repo.git({"-C", "mod", "checkout", "-q", s2});
    head = repo.commit("head");

    // Then a change that removes nothing, and one that adds nothing.
    repo.write("long.txt", long_text);
    repo.write("more/same.txt", long_text);
    repo.write("more/bin.dat", std::string("\0\1\2", 3));
    repo.remove("link");
    if (::symlink("other", (repo.root() / "link").c_str()) != 0) throw std::runtime_error("link");
    repo.git({"-C", "mod", "checkout", "-q", s1});
    grown = repo.commit("grown");
    repo.remove("more");
    repo.remove("empty.txt");
    repo.write("dos.txt", "one\r\n");
    shrunk = repo.commit("shrunk");

    // Then hundreds of files, and a change of most of them of every kind.
    for (int i = 0; i < 300; ++i)
      repo.write("many/f" + std::to_string(i) + ".txt", "file " + std::to_string(i) + "\n" + long_text);
    wide_base = repo.commit("many");
    for (int i = 0; i < 300; ++i) {
      const std::string name = "many/f" + std::to_string(i) + ".txt";
      if (i < 120) repo.write(name, "file " + std::to_string(i) + " edited\n" + long_text);
      else if (i < 180) repo.remove(name);
      else if (i < 210) {
        repo.remove(name);
        repo.write("moved/f" + std::to_string(i) + ".txt", "file " + std::to_string(i) + "\n" + long_text);
      }
    }
    for (int i = 0; i < 100; ++i)
      repo.write("many/new" + std::to_string(i) + ".txt", "new " + std::to_string(i) + "\n");
    wide = repo.commit("wide");
  }

  std::string grown, shrunk, wide_base, wide;

  // The ranges: with renames, then without a removed file, then without an added one, then of
  // hundreds of files.
  std::vector<std::pair<std::string, std::string>> ranges() const {
    return {{base, head}, {head, grown}, {grown, shrunk}, {wide_base, wide}};
  }
};

}  // namespace

// The status letter and the head path of each record of a "--name-status -z" output, in order.
std::vector<std::pair<char, std::string>> letters(std::string_view out) {
  std::vector<std::pair<char, std::string>> got;
  std::vector<std::string_view> t;
  for (std::size_t at = 0; at < out.size();) {
    const auto z = out.find('\0', at);
    t.push_back(out.substr(at, z - at));
    at = z + 1;
  }
  for (std::size_t i = 0; i < t.size();) {
    const bool two = t[i].front() == 'R' || t[i].front() == 'C';
    got.emplace_back(t[i].front(), std::string(t[i + (two ? 2 : 1)]));
    i += two ? 3 : 2;
  }
  return got;
}

// The runs read as the three runs of name and status, counts and patch, joined, and tell the
// listing once, in the order of one run that lists every file: with renames, without a removed
// file, without an added one.
TEST(ChangedFiles, TheRunsReadAsTheThreeOutputsJoined) {
  EveryKind fx;
  const vintrel_core::git::Git git(fx.repo.root());
  for (const auto& [base, head] : fx.ranges()) {
    for (const std::uint32_t threshold : {30u, 100u}) {
      SCOPED_TRACE(base + ".." + head + " at " + std::to_string(threshold));
      const auto joined = join_outputs(output_of(git, base, head, threshold, DiffOutput::NameStatus),
                                       output_of(git, base, head, threshold, DiffOutput::NumStat),
                                       output_of(git, base, head, threshold, DiffOutput::Patch));
      std::vector<std::string> told, head_ids;
      std::mutex head_ids_mutex;  // each run tells its ids from its own thread
      int calls = 0;
      const std::size_t children = vintrel_test::own_children();
      const auto once = diff_files(
          git, base, head, threshold,
          [&](const auto& listed, const auto&) {
            ++calls;
            for (const auto& fc : listed) told.push_back(fc.path);
          },
          [&](std::vector<std::string>&& ids) {
            const std::lock_guard lock(head_ids_mutex);
            head_ids.insert(head_ids.end(), ids.begin(), ids.end());
          });
      ASSERT_TRUE(once.ok()) << once.error().text();
      EXPECT_EQ(vintrel_test::own_children(), children) << "a git run is left behind";
      ASSERT_EQ(once.value().size(), joined.size());
      for (std::size_t i = 0; i < joined.size(); ++i) {
        SCOPED_TRACE(joined[i].path);
        // Only the raw listing tells the modes: the three outputs have none.
        FileChange read = once.value()[i];
        read.old_mode.reset();
        read.new_mode.reset();
        EXPECT_EQ(read, joined[i]);
        if (joined[i].path == "run.sh") {
          EXPECT_EQ(once.value()[i].old_mode, "100644") << "a mode change is not told";
          EXPECT_EQ(once.value()[i].new_mode, "100755");
        }
      }
      EXPECT_GE(joined.size(), 3u);
      EXPECT_EQ(calls, 1);
      std::vector<std::string> in_order;
      for (const auto& r : letters(output_of(git, base, head, threshold, DiffOutput::NameStatus)))
        in_order.push_back(r.second);
      EXPECT_EQ(told, in_order);
      // Every id told ahead is the head id of a file of the listing.
      const auto raw = output_of(git, base, head, threshold, DiffOutput::Raw);
      for (const auto& id : head_ids) EXPECT_NE(raw.find(" " + id + " "), std::string::npos) << id;
      EXPECT_FALSE(head_ids.empty());
    }
  }
}

// Settings of the repository's configuration that change how git prints a diff, or would have
// it run a program on the change, leave the listing as it is: prefixes, colours, renames, and a
// conversion program chosen by the tree's attributes, which never runs.
TEST(ChangedFiles, RepositorySettingsLeaveTheListingAsItIs) {
  EveryKind fx;
  const vintrel_core::git::Git git(fx.repo.root());
  const auto plain = diff_files(git, fx.base, fx.head, 30);
  ASSERT_TRUE(plain.ok()) << plain.error().text();
  vintrel_test::TempDir marks;
  const auto conv = marks.script("conv", "touch '" + (marks.path() / "ran").string() + "'\necho x");
  fx.repo.git({"config", "diff.noprefix", "true"});
  fx.repo.git({"config", "diff.mnemonicPrefix", "true"});
  fx.repo.git({"config", "color.diff", "always"});
  fx.repo.git({"config", "color.ui", "always"});
  fx.repo.git({"config", "diff.renames", "false"});
  fx.repo.git({"config", "diff.external", conv.string()});
  fx.repo.git({"config", "diff.conv.textconv", conv.string()});
  fx.repo.write(".git/info/attributes", "* diff=conv\n");
  const auto hostile = diff_files(git, fx.base, fx.head, 30);
  ASSERT_TRUE(hostile.ok()) << hostile.error().text();
  EXPECT_EQ(hostile.value(), plain.value());
  EXPECT_FALSE(std::filesystem::exists(marks.path() / "ran"));
}

// The counts and changed lines are those git's `--numstat` and the patch with context give,
// also for a file whose repeated lines git aligns otherwise without context (a script of
// git's own tree between two of its commits: +10 -7, where the patch without context has +9 -6).
TEST(ChangedFiles, CountsAreGitsNumstatWhereNoContextAlignsOtherwise) {
  const auto fixture = [](const std::string& name) {
    const auto p = std::filesystem::path(VINTREL_SOURCE_DIR) / "facts/tests/fixtures/realigned" / name;
    std::ifstream in(p, std::ios::binary);
    if (!in) throw std::runtime_error("no fixture " + p.string());
    return std::string(std::istreambuf_iterator<char>(in), {});
  };
  vintrel_test::TempRepo repo;
  repo.write("t/bisect.sh", fixture("base.sh"));
  const std::string base = repo.commit("base");
  repo.write("t/bisect.sh", fixture("head.sh"));
  const std::string head = repo.commit("head");
  EXPECT_EQ(repo.git({"diff", "-M50%", "--numstat", base, head}), "10\t7\tt/bisect.sh\n");
  const vintrel_core::git::Git git(repo.root());
  const auto files = diff_files(git, base, head, 50);
  ASSERT_TRUE(files.ok()) << files.error().text();
  ASSERT_EQ(files.value().size(), 1u);
  const auto& read = files.value()[0];
  EXPECT_EQ(read.added, 10u) << "the counts are those of a patch without context";
  EXPECT_EQ(read.removed, 7u) << "the counts are those of a patch without context";
  const auto shown = git.diff(vintrel_core::git::GitRange{base, head, base}, 3);
  ASSERT_TRUE(shown.ok()) << shown.error().text();
  ASSERT_EQ(shown.value().size(), 1u);
  EXPECT_EQ(read.added_lines, shown.value()[0].added_lines());
  EXPECT_EQ(read.removed_lines, shown.value()[0].removed_lines());
}

// Past the cap on kept line numbers, the files that lost some say so; counts stay exact.
TEST(ChangedFiles, PastTheCapFilesSayTheirLinesAreIncomplete) {
  vintrel_test::TempRepo repo;
  repo.write("a.txt", "1\n");
  repo.write("b.txt", "1\n");
  const auto base = repo.commit("base");
  repo.write("a.txt", "1\n2\n3\n");
  repo.write("b.txt", "1\n2\n3\n4\n");
  const auto head = repo.commit("head");
  const vintrel_core::git::Git git(repo.root());
  struct Case {
    std::uint64_t cap;
    std::vector<std::uint32_t> a, b;
    bool a_complete, b_complete;
  };
  const Case cases[] = {{5, {2, 3}, {2, 3, 4}, true, true}, {3, {2, 3}, {2}, true, false}, {1, {2}, {}, false, false}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.cap);
    const auto list = detail::diff_files(git, base, head, 30, {}, c.cap);
    ASSERT_TRUE(list.ok()) << list.error().text();
    ASSERT_EQ(list.value().size(), 2u);
    const auto& a = list.value()[0];
    const auto& b = list.value()[1];
    EXPECT_EQ(a.added_lines, c.a);
    EXPECT_EQ(b.added_lines, c.b);
    EXPECT_EQ(a.lines_complete, c.a_complete);
    EXPECT_EQ(b.lines_complete, c.b_complete);
    EXPECT_EQ(a.added, 2u);
    EXPECT_EQ(b.added, 3u);
  }

  // With a file added and one removed too, the numbers are counted in git's order over them all.
  repo.write("c.txt", "x\n");
  repo.write("d.txt", "gone\n");
  const auto before = repo.commit("before");
  repo.write("a.txt", "1\n");
  repo.write("b.txt", "1\n2\n3\n4\n5\n");
  repo.remove("c.txt");
  repo.write("e.txt", "y\n");
  const auto after = repo.commit("after");
  // a: 2 removed; b: 1 added; c: 1 removed; e: 1 added
  for (const auto& [cap, complete] : std::vector<std::pair<std::uint64_t, std::vector<bool>>>{
           {5, {true, true, true, true}}, {3, {true, true, false, false}}, {1, {false, false, false, false}}}) {
    SCOPED_TRACE(cap);
    const auto list = detail::diff_files(git, before, after, 30, {}, cap);
    ASSERT_TRUE(list.ok()) << list.error().text();
    ASSERT_EQ(list.value().size(), 4u);
    std::vector<bool> got;
    for (const auto& f : list.value()) got.push_back(f.lines_complete);
    EXPECT_EQ(got, complete);
    EXPECT_EQ(list.value()[2].status, Change::Removed);
    EXPECT_EQ(list.value()[3].status, Change::Added);
    EXPECT_EQ(list.value()[0].removed, 2u);
  }
}

// Names that are not UTF-8 stay apart: each is written so that it can be told from the other
// and turned back into the name git knows.
TEST(ChangedFiles, NamesThatAreNotUtf8StayApart) {
  vintrel_test::TempRepo repo;
  repo.write("keep.txt", "k\n");
  const auto base = repo.commit("base");
  repo.write("x\xFF.txt", "1\n");
  repo.write("x\xFE.txt", "1\n2\n3\n");
  repo.write("dir\xFF/inner.txt", "i\n");
  const auto head = repo.commit("head");
  const vintrel_core::git::Git git(repo.root());
  const auto list = diff_files(git, base, head, 30);
  ASSERT_TRUE(list.ok()) << list.error().text();
  std::map<std::string, std::uint32_t> added;
  for (const auto& fc : list.value()) {
    added[fc.path] = fc.added;
    EXPECT_EQ(fc.status, Change::Added);
  }
  const std::string r = "\xEF\xBF\xBD";
  EXPECT_EQ(added, (std::map<std::string, std::uint32_t>{
                       {"x" + r + "ff.txt", 1}, {"x" + r + "fe.txt", 3}, {"dir" + r + "ff/inner.txt", 1}}));
}

// A file whose content does not change (renamed without a change, or of which only the mode
// changes) shows no patch: git's counts tell whether it is binary, whatever its name, by its
// bytes alone (an attribute that calls a text binary is not read); the rest of the change stays
// as the patch tells it. Past the paths one git run is given to look at, the counts are of every
// file head adds or modifies, and read the same.
TEST(ChangedFiles, FilesOfUnchangedContentAreBinaryAsGitCountsThem) {
  for (const std::size_t more : {std::size_t{0}, vintrel_core::tuning::kMostGitPathsNamed}) {
    SCOPED_TRACE(std::to_string(more) + " more files renamed");
    vintrel_test::TempRepo repo;
    const std::string png("\x89PNG\r\n\x1a\n\0\0\0\rIHDR", 16);
    repo.write("img/logo.png", png);
    repo.write("odd name \xff.bin", std::string("\0\1\2\3", 4));
    repo.write("doc/readme.txt", "a text that moves\n");
    repo.write("data/table.dat", "looks like text\n");
    repo.write(".gitattributes", "*.dat binary\n");
    repo.write("edit.txt", "one\n");
    repo.write("icons/app.png", png);
    repo.write("run.sh", "echo hi\n");
    repo.write("tables/mode.dat", "a text called binary\n");
    for (std::size_t i = 0; i < more; ++i) repo.write("many/f" + std::to_string(i) + ".txt", std::to_string(i) + "\n");
    const auto base = repo.commit("base");
    // Only the mode of these changes (a project update that sets or drops the executable bit).
    for (const char* path : {"icons/app.png", "run.sh", "tables/mode.dat"})
      std::filesystem::permissions(repo.root() / path, std::filesystem::perms::owner_exec,
                                   std::filesystem::perm_options::add);
    std::vector<std::pair<std::string, std::string>> moves = {{"img/logo.png", "assets/logo.png"},
                                                              {"odd name \xff.bin", "moved \xff.bin"},
                                                              {"doc/readme.txt", "docs/readme.txt"},
                                                              {"data/table.dat", "tables/table.dat"}};
    for (std::size_t i = 0; i < more; ++i)
      moves.emplace_back("many/f" + std::to_string(i) + ".txt", "moved/f" + std::to_string(i) + ".txt");
    for (const auto& [from, to] : moves) {
      const std::string bytes = vintrel_test::read_file(repo.root() / from);
      repo.remove(from);
      repo.write(to, bytes);
    }
    repo.write("edit.txt", "one\ntwo\n");
    repo.write("new.bin", std::string("\0\7", 2));
    const auto head = repo.commit("moves");
    const vintrel_core::git::Git git(repo.root());
    std::map<std::string, bool> want = {
        {"assets/logo.png", true}, {"docs/readme.txt", false},
        {"edit.txt", false},       {vintrel_core::text::name_text("moved \xff.bin"), true},
        {"new.bin", true},         {"tables/table.dat", false},
        {"icons/app.png", true},   {"run.sh", false},
        {"tables/mode.dat", false}};
    for (std::size_t i = 0; i < more; ++i) want["moved/f" + std::to_string(i) + ".txt"] = false;
    for (const int how : {0, 1, 2}) {
      SCOPED_TRACE(how == 0 ? "a run of its own" : how == 1 ? "a run started ahead" : "a listener that takes the ids");
      // The facts' listener takes the ids of the listing as soon as it comes.
      const OnListed taker = [](const std::vector<FileChange>&, std::vector<ListedBlob>&& blobs) {
        const auto taken = std::move(blobs);
      };
      auto list = how == 0   ? diff_files(git, base, head, 50)
                  : how == 1 ? diff_files(git, base, head, 50, start_runs(git, base, head, 50))
                             : diff_files(git, base, head, 50, start_runs(git, base, head, 50), taker);
      ASSERT_TRUE(list.ok()) << list.error().text();
      std::map<std::string, bool> binary;
      for (const auto& fc : list.value()) binary[fc.path] = fc.binary;
      EXPECT_EQ(binary, want) << "a file whose content does not change is not binary as git's counts tell it";
    }
  }
}

// A file renamed unchanged shows no patch: its blob is read once, by the batch reader, and no
// other git run reads it again. It is binary as git's own counts tell (a NUL among its first
// 8,000 bytes, whatever its name), and a text is told whole, as the patch's are.
TEST(ChangedFiles, FilesRenamedUnchangedAreReadOnce) {
  vintrel_test::TempRepo repo;
  struct Case {
    std::string from, to, bytes;
    bool binary;
  };
  const std::vector<Case> cases = {
      {"doc/readme.txt", "docs/readme.txt", "a text that moves\nand stays as it was\n", false},
      {"img/logo.png", "assets/logo.png", std::string("\x89PNG\r\n\x1a\n\0\0\0\rIHDR", 16), true},
      {"late/nul.txt", "moved/late_nul.txt", std::string(8000, 'a') + std::string("\0b\n", 3), false},
      {"last/nul.bin", "moved/last_nul.bin", std::string(7999, 'a') + std::string("\0b\n", 3), true},
  };
  for (const auto& c : cases) repo.write(c.from, c.bytes);
  repo.write("edit.txt", "one\n");
  const auto base = repo.commit("base");
  for (const auto& c : cases) {
    repo.remove(c.from);
    repo.write(c.to, c.bytes);
  }
  repo.write("edit.txt", "one\ntwo\n");
  const auto head = repo.commit("moves");
  std::map<std::string, bool> want = {{"edit.txt", false}};
  for (const auto& c : cases) want[c.to] = c.binary;
  // git's own counts of the renames say the same: "-<tab>-<tab>" for a binary file.
  std::map<std::string, bool> counted;
  const std::string counts = repo.git({"diff", "--numstat", "-z", "-M100%", "--diff-filter=R", base, head});
  std::vector<std::string> tokens;
  for (std::size_t at = 0; at < counts.size();) {
    const std::size_t z = std::min(counts.find('\0', at), counts.size());
    tokens.push_back(counts.substr(at, z - at));
    at = z + 1;
  }
  for (std::size_t i = 0; i + 2 < tokens.size(); i += 3) counted[tokens[i + 2]] = tokens[i] == "-\t-\t";
  counted["edit.txt"] = false;
  ASSERT_EQ(counted, want) << "git counts these renames otherwise";

  const vintrel_core::git::Git git = vintrel_core::git::Git(repo.root()).with_object_reader();
  vintrel_test::GitCallLog log(vintrel_test::GitCallLog::Inputs::Kept);
  std::map<std::string, std::string> told;
  auto list = diff_files(git, base, head, 50, start_runs(git, base, head, 50), {}, {}, [&](PatchedFile&& file) {
    if (file.path && file.head_text) told[*file.path] = *file.head_text;
  });
  ASSERT_TRUE(list.ok()) << list.error().text();
  std::map<std::string, bool> binary;
  for (const auto& fc : list.value()) binary[fc.path] = fc.binary;
  EXPECT_EQ(binary, want) << "binary as git counts them";
  EXPECT_EQ(log.holding(" diff "), 1u) << "another git diff ran beside the patch's";
  const auto asked = log.take_asked();
  for (const auto& c : cases) {
    const std::string id = repo.git({"rev-parse", head + ":" + c.to}).substr(0, 40);
    EXPECT_LE(std::count(asked.begin(), asked.end(), id), 1) << c.to << " was read more than once";
    if (c.binary) {
      EXPECT_FALSE(told.contains(c.to)) << c.to << ", a binary file, was told text";
    } else {
      const auto it = told.find(c.to);
      EXPECT_TRUE(it != told.end() && it->second == c.bytes)
          << c.to << " was not told its " << c.bytes.size() << " bytes whole ("
          << (it == told.end() ? std::string("none") : std::to_string(it->second.size())) << " told)";
    }
  }
}

// Only a text is told: a binary file renamed unchanged, a mode change and a binary edit show no
// hunk and are never told, so that nothing reads their contents ahead as if they were text. A
// text renamed unchanged, which the patch does not give either, is told as its blob was read.
TEST(ChangedFiles, OnlyPatchesWithHunksAreToldText) {
  vintrel_test::TempRepo repo;
  repo.write("big/one.bin", std::string("BIN\0\1\2", 6) + std::string(4096, 'x'));
  repo.write("big/two.txt", std::string(4096, 'y') + "\n");
  repo.write("edited.txt", "one\n");
  repo.write("edited.bin", std::string("\0\1", 2));
  repo.write("tool.sh", "echo hi\n");
  const auto base = repo.commit("base");
  for (const auto& [from, to] : std::vector<std::pair<std::string, std::string>>{{"big/one.bin", "moved/one.bin"},
                                                                                 {"big/two.txt", "moved/two.txt"}}) {
    const std::string bytes = vintrel_test::read_file(repo.root() / from);
    repo.remove(from);
    repo.write(to, bytes);
  }
  repo.write("edited.txt", "one\ntwo\n");
  repo.write("edited.bin", std::string("\0\1\2", 3));
  repo.write("added.txt", "new\n");
  std::filesystem::permissions(repo.root() / "tool.sh", std::filesystem::perms::owner_exec,
                               std::filesystem::perm_options::add);
  const auto head = repo.commit("moves");
  const vintrel_core::git::Git git(repo.root());
  std::vector<std::string> told;
  auto list = diff_files(git, base, head, 50, start_runs(git, base, head, 50), {}, {},
                         [&](PatchedFile&& file) { told.push_back(file.path.value_or("")); });
  ASSERT_TRUE(list.ok()) << list.error().text();
  std::sort(told.begin(), told.end());
  EXPECT_EQ(told, (std::vector<std::string>{"added.txt", "edited.txt", "moved/two.txt", "tool.sh"}))
      << "a binary file, or one whose patch shows no hunk and that was not read, was told text";
}

// The patch of the run gives the texts of both sides whole, byte for byte, as git keeps them:
// an edit far from either end, ends with and without a line feed, carriage returns, a rename
// with an edit, a removal, an addition, a change of type (two files told) and a name that is not
// UTF-8. A submodule's side is no text.
TEST(ChangedFiles, PatchesTellBothSidesWhole) {
  vintrel_test::TempRepo repo;
  std::string lines;
  for (int i = 0; i < 60; ++i) lines += "line " + std::to_string(i) + "\n";
  std::string edited = lines;
  edited.replace(edited.find("line 30\n"), 8, "line thirty\n");
  const std::vector<std::tuple<std::string, std::string, std::string>> cases = {
      // path, base text, head text ("" with no file there)
      {"far.txt", lines, edited},
      {"no_eol.txt", "a\nb", "a\nc"},
      {"eol_added.txt", "x", "x\n"},
      {"eol_dropped.txt", "x\ny\n", "x\nz"},
      {"crlf.txt", "a\r\nb\r\n", "a\r\nB\r\n"},
      {"gone.txt", "old\nlines\n", ""},
      {"new.txt", "", "fresh\n"},
      {"blank.txt", "\n\n\n", "\n \n\n"},
      {"name \xff.txt", "one\n", "two\n"},
  };
  for (const auto& [path, before, after] : cases)
    if (!before.empty()) repo.write(path, before);
  repo.write("old/r.txt", lines);
  repo.write("kind", "a file\n");
  const auto base = repo.commit("base");
  for (const auto& [path, before, after] : cases) {
    if (after.empty()) {
      repo.remove(path);
    } else {
      repo.write(path, after);
    }
  }
  repo.remove("old/r.txt");
  repo.write("new/r.txt", edited);
  repo.remove("kind");
  std::filesystem::create_symlink("target", repo.root() / "kind");
  (void)repo.git({"add", "-A"});
  (void)repo.git({"update-index", "--add", "--cacheinfo", "160000," + base + ",sub"});
  const auto head = repo.commit("edits");
  (void)repo.git({"update-index", "--add", "--cacheinfo", "160000," + head + ",sub"});
  const auto later = repo.commit("the submodule moves");

  const vintrel_core::git::Git git(repo.root());
  const auto blob = [&](const std::string& rev, const std::string& path) -> std::optional<std::string> {
    auto texts = git.files_at(rev, {vintrel_core::text::name_bytes(path)});
    if (!texts || texts.value().empty()) return std::nullopt;
    return texts.value().front().second;
  };
  using Key = std::pair<std::string, std::string>;  // side, path
  std::map<Key, std::optional<std::string>> told;
  std::size_t kinds = 0;
  auto list = diff_files(git, base, head, 50, start_runs(git, base, head, 50), {}, {}, [&](PatchedFile&& file) {
    if (file.path == std::optional<std::string>("kind") || file.base_path == std::optional<std::string>("kind"))
      ++kinds;
    if (file.path) told[Key("head", *file.path)] = std::move(file.head_text);
    if (file.base_path) told[Key("base", *file.base_path)] = std::move(file.base_text);
  });
  ASSERT_TRUE(list.ok()) << list.error().text();
  for (const auto& [path, before, after] : cases) {
    const std::string shown = vintrel_core::text::name_text(path);
    for (const auto& [side, rev, text] : {std::tuple{"base", base, before}, std::tuple{"head", head, after}}) {
      const auto it = told.find(Key(side, shown));
      if (text.empty()) {
        EXPECT_TRUE(it == told.end()) << path << " was told a text at " << side << ", which has no such file";
        continue;
      }
      ASSERT_TRUE(it != told.end() && it->second) << path << " was told no text at " << side;
      EXPECT_EQ(*it->second, text) << path << " at " << side << " is not the file as git keeps it";
    }
  }
  const auto renamed = told.find(Key("head", "new/r.txt"));
  ASSERT_TRUE(renamed != told.end() && renamed->second) << "the renamed file was told no text";
  EXPECT_EQ(*renamed->second, edited);
  ASSERT_TRUE(told.count(Key("base", "old/r.txt")) && told[Key("base", "old/r.txt")]) << "its base was told no text";
  EXPECT_EQ(*told[Key("base", "old/r.txt")], lines);
  EXPECT_EQ(kinds, 2u) << "a change of type is a removal and an addition, each with its own text";
  EXPECT_EQ(told[Key("head", "kind")], blob(head, "kind")) << "a link's text is its target, as git keeps it";
  EXPECT_EQ(told[Key("base", "kind")], blob(base, "kind"));
  EXPECT_FALSE(told.count(Key("head", "sub"))) << "a submodule was told a text";

  told.clear();
  list = diff_files(git, head, later, 50, start_runs(git, head, later, 50), {}, {},
                    [&](PatchedFile&& file) { told[Key("head", file.path.value_or(""))] = std::move(file.head_text); });
  ASSERT_TRUE(list.ok()) << list.error().text();
  EXPECT_TRUE(told.empty()) << "the commit a submodule names was told as its text";
}
