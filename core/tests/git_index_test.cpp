// The index read without git, checked against what git itself writes and answers.
#include "core/git/index.hpp"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <ctime>
#include <map>
#include <fstream>
#include <functional>
#include <iterator>
#include <string>
#include <vector>

#include "core/digest.hpp"
#include "core/git.hpp"
#include "core/tests/support/env_var.hpp"
#include "core/tests/support/git_call_log.hpp"
#include "core/tests/support/temp_repo.hpp"

namespace {

namespace fs = std::filesystem;
namespace index = vintrel_core::git::index;
using vintrel_core::git::Git;
using vintrel_test::TempRepo;

std::vector<std::string> split(const std::string& text, char sep) {
  std::vector<std::string> out;
  std::size_t at = 0;
  while (at < text.size()) {
    auto end = text.find(sep, at);
    if (end == std::string::npos) end = text.size();
    out.push_back(text.substr(at, end - at));
    at = end + 1;
  }
  return out;
}

// A repository whose names sort as git sorts them only byte for byte ("a-b" < "a.txt" < "a/x"),
// with an executable, a symbolic link, a name outside ASCII and one with a space.
void fill(TempRepo& repo) {
  repo.write("a-b", "1\n");
  repo.write("a.txt", "2\n");
  repo.write("a/x", "3\n");
  repo.write("b/c/d.txt", "4\n");
  repo.write("sp ace.txt", "5\n");
  repo.write("\xc3\xbcn\xc3\xaf.txt", "6\n");
  repo.write("run.sh", "#!/bin/sh\n");
  repo.set_executable("run.sh", true);
  fs::create_symlink("a.txt", repo.root() / "link");
}

// The files' times set ten seconds back (a second more at each call, or git, which compares
// whole seconds, would not see them change) and the index written again: none is changed within
// the second the index was written, so git vouches for each without reading it.
void settle(TempRepo& repo) {
  static int calls = 0;
  const auto past = std::chrono::system_clock::now() - std::chrono::seconds(10 + calls++);
  const auto secs = std::chrono::duration_cast<std::chrono::seconds>(past.time_since_epoch()).count();
  for (const auto& name : split(repo.git({"ls-files", "-z"}), '\0')) {
    const struct timespec times[2] = {{secs, 0}, {secs, 0}};
    ASSERT_EQ(::utimensat(AT_FDCWD, (repo.root() / name).c_str(), times, AT_SYMLINK_NOFOLLOW), 0) << name;
  }
  repo.git({"update-index", "-q", "--refresh"});
}

// Puts the change time that the index (version 2 or 3) keeps for `name` a minute back, its
// check sum made again, as an index written a minute ago would hold it: a file changed now then
// shows another change time even within the second the index was written.
void put_indexed_change_time_back(const TempRepo& repo, const std::string& name) {
  const fs::path at = repo.root() / ".git" / "index";
  std::string bytes = vintrel_test::read_file(at);
  const auto byte = [&](std::size_t i) { return static_cast<std::uint32_t>(static_cast<unsigned char>(bytes[i])); };
  const auto be32 = [&](std::size_t i) { return byte(i) << 24 | byte(i + 1) << 16 | byte(i + 2) << 8 | byte(i + 3); };
  ASSERT_GT(bytes.size(), 32u);
  ASSERT_EQ(bytes.substr(0, 4), "DIRC");
  ASSERT_TRUE(be32(4) == 2 || be32(4) == 3) << "index version " << be32(4);
  std::size_t entry = 12;
  for (std::uint32_t i = 0, count = be32(8); i < count; ++i) {
    // 62 bytes of state, id and flags, the extended flags when the flags say so, the name, then
    // one to eight NULs up to a multiple of eight bytes.
    const bool extended = (byte(entry + 60) & 0x40) != 0;
    const std::size_t name_at = entry + 62 + (extended ? 2 : 0);
    const std::size_t end = bytes.find('\0', name_at);
    ASSERT_NE(end, std::string::npos);
    if (bytes.compare(name_at, end - name_at, name) == 0) {
      const std::uint32_t back = be32(entry) - 60;
      for (int k = 0; k < 4; ++k) bytes[entry + k] = static_cast<char>(back >> (24 - 8 * k));
      const std::string sum = vintrel_core::digest::sha1_hex(std::string_view(bytes).substr(0, bytes.size() - 20));
      for (std::size_t k = 0; k < 20; ++k)
        bytes[bytes.size() - 20 + k] = static_cast<char>(std::stoi(sum.substr(2 * k, 2), nullptr, 16));
      vintrel_test::write_file(at, bytes);
      return;
    }
    entry += (end - entry + 8) & ~std::size_t{7};
  }
  FAIL() << name << " is not in the index";
}

std::optional<index::Index> read_index(const TempRepo& repo) {
  const auto place = index::find(repo.root());
  if (!place) return std::nullopt;
  return index::read(*place, 20);
}

// For each form git writes (2; 3, which an entry left out of a sparse checkout needs; 4, with
// names cut against the one before), the reader gives git's entries, in git's order, the tree
// git names, and the state of each file as lstat reads it.
TEST(IndexReader, ReadsWhatGitWrote) {
  for (const int version : {2, 3, 4}) {
    SCOPED_TRACE("version " + std::to_string(version));
    TempRepo repo;
    fill(repo);
    repo.commit("files");
    repo.git({"update-index", "--index-version", std::to_string(version == 3 ? 2 : version)});
    if (version == 3) repo.git({"update-index", "--skip-worktree", "a/x"});
    (void)repo.git({"write-tree"});  // the cache of trees made whole again
    settle(repo);
    const auto read = read_index(repo);
    ASSERT_TRUE(read.has_value());

    std::vector<std::string> paths;
    for (const auto& e : read->entries) paths.emplace_back(e.path);
    auto listed = split(repo.git({"ls-tree", "-r", "--name-only", "-z", "HEAD"}), '\0');
    EXPECT_EQ(paths, listed) << "the index's names are not those of head's tree, in its order";
    ASSERT_TRUE(read->tree.has_value());
    EXPECT_EQ(*read->tree, TempRepo::trimmed(repo.git({"rev-parse", "HEAD^{tree}"})));

    std::vector<std::string> staged;
    for (const auto& line : split(repo.git({"ls-files", "-s", "-z"}), '\0')) staged.push_back(line.substr(0, 6));
    ASSERT_EQ(staged.size(), read->entries.size());
    for (std::size_t i = 0; i < staged.size(); ++i) {
      const auto& e = read->entries[i];
      char mode[8];
      std::snprintf(mode, sizeof mode, "%06o", e.mode);
      EXPECT_EQ(mode, staged[i]) << e.path;
      EXPECT_EQ(e.skip_worktree, version == 3 && e.path == "a/x") << e.path;
      if (e.skip_worktree) continue;  // git keeps no state for it
      struct stat st {};
      ASSERT_EQ(::lstat((repo.root() / e.path).c_str(), &st), 0) << e.path;
      EXPECT_TRUE(index::same_state(e, st) && index::kept_after(e, *read))
          << e.path << ": the state kept is not the file's";
    }
  }
}

// An index whose entries cannot stand for the tree, or whose bytes git would not take, gives
// nothing; one changed since its trees were cached gives its entries without a tree.
TEST(IndexReader, SaysNothingOfWhatItCannotTrust) {
  struct Case {
    const char* name;
    std::function<void(TempRepo&)> make;
  };
  const fs::path* file = nullptr;
  const auto rewrite = [&file](const std::function<void(std::string&)>& change) {
    std::string bytes = vintrel_test::read_file(*file);
    change(bytes);
    vintrel_test::write_file(*file, bytes);
  };
  const std::vector<Case> cases = {
      {"a split index",
       [](TempRepo& r) {
         r.git({"update-index", "--split-index"});
       }},
      {"an entry only intended to be added",
       [](TempRepo& r) {
         r.write("new.txt", "n\n");
         r.git({"add", "-N", "new.txt"});
       }},
      {"cut short", [&](TempRepo&) { rewrite([](std::string& b) { b.resize(b.size() - 30); }); }},
      {"a later version", [&](TempRepo&) { rewrite([](std::string& b) { b[7] = 5; }); }},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    TempRepo repo;
    fill(repo);
    repo.commit("files");
    const fs::path at = repo.root() / ".git" / "index";
    file = &at;
    ASSERT_TRUE(read_index(repo).has_value());
    c.make(repo);
    EXPECT_FALSE(read_index(repo).has_value());
  }

  TempRepo repo;
  fill(repo);
  repo.commit("files");
  repo.write("a.txt", "staged\n");
  repo.git({"add", "a.txt"});
  const auto read = read_index(repo);
  ASSERT_TRUE(read.has_value());
  EXPECT_FALSE(read->tree.has_value()) << "a tree out of date was taken";
}

// git verifies no check sum when it reads an index (fsck alone does): one whose sum is not its
// bytes' is read as git reads it, with git's entries.
TEST(IndexReader, TakesTheIndexGitTakesWhateverItsCheckSum) {
  TempRepo repo;
  fill(repo);
  repo.commit("files");
  const fs::path at = repo.root() / ".git" / "index";
  std::string bytes = vintrel_test::read_file(at);
  bytes[bytes.size() - 1] ^= 1;
  vintrel_test::write_file(at, bytes);
  const auto staged = split(repo.git({"ls-files", "-z"}), '\0');
  ASSERT_FALSE(staged.empty()) << "git did not read the index";
  const auto read = read_index(repo);
  ASSERT_TRUE(read.has_value()) << "an index git reads was refused for its check sum";
  ASSERT_EQ(read->entries.size(), staged.size());
  for (std::size_t i = 0; i < staged.size(); ++i) EXPECT_EQ(read->entries[i].path, staged[i]);
}

// Each field git compares must be the file's; a file written within the second the index was
// written may have changed unseen.
TEST(IndexReader, StateComparesEveryFieldGitComparesAndNotARacyOne) {
  index::Index idx;
  idx.written_s = 2000;
  index::Entry e;
  e.path = "f";
  e.mode = 0100644;
  e.stamp = {100, 1, 200, 2, 7, 0100644, 10, 20, 30};
  struct stat base {};
  base.st_mode = S_IFREG | 0644;
  base.st_ctim = {100, 1};
  base.st_mtim = {200, 2};
  base.st_ino = 7;
  base.st_uid = 10;
  base.st_gid = 20;
  base.st_size = 30;
  ASSERT_TRUE(index::same_state(e, base) && index::kept_after(e, idx));
  const std::vector<std::pair<const char*, std::function<void(struct stat&)>>> changes = {
      {"size", [](struct stat& s) { s.st_size = 31; }},
      {"mtime", [](struct stat& s) { s.st_mtim.tv_sec = 201; }},
      {"mtime ns", [](struct stat& s) { s.st_mtim.tv_nsec = 3; }},
      {"ctime", [](struct stat& s) { s.st_ctim.tv_sec = 101; }},
      {"ctime ns", [](struct stat& s) { s.st_ctim.tv_nsec = 9; }},
      {"inode", [](struct stat& s) { s.st_ino = 8; }},
      {"owner", [](struct stat& s) { s.st_uid = 11; }},
      {"group", [](struct stat& s) { s.st_gid = 21; }},
      {"executable", [](struct stat& s) { s.st_mode = S_IFREG | 0755; }},
      {"a link now", [](struct stat& s) { s.st_mode = S_IFLNK | 0777; }},
  };
  for (const auto& [name, change] : changes) {
    struct stat st = base;
    change(st);
    EXPECT_FALSE(index::same_state(e, st)) << name;
  }
  idx.written_s = 200;
  EXPECT_FALSE(index::kept_after(e, idx)) << "racily clean";
}

// The index is found from any folder of the working tree, and left to git where git's
// environment or the repository's settings may look elsewhere.
TEST(IndexReader, FoundAsGitFindsItOrNotAtAll) {
  TempRepo repo;
  fill(repo);
  repo.commit("files");
  const auto found = index::find(repo.root() / "b" / "c");
  ASSERT_TRUE(found.has_value());
  EXPECT_EQ(found->top, repo.root());
  EXPECT_EQ(found->file, repo.root() / ".git" / "index");
  {
    vintrel_test::EnvVar env("GIT_INDEX_FILE", (repo.root() / "other").c_str());
    EXPECT_FALSE(index::find(repo.root()).has_value());
  }
  {
    vintrel_test::EnvVar env("GIT_DIR", (repo.root() / ".git").c_str());
    EXPECT_FALSE(index::find(repo.root()).has_value());
  }
  const fs::path linked = repo.root().parent_path() / (repo.root().filename().string() + "-linked");
  repo.git({"worktree", "add", "-q", "--detach", linked.string()});
  EXPECT_FALSE(index::find(linked).has_value()) << "a linked worktree's index was looked for by hand";
  repo.git({"worktree", "remove", "--force", linked.string()});
  repo.git({"config", "core.worktree", repo.root().string()});
  EXPECT_FALSE(index::find(repo.root()).has_value());
}

// A repository with no index file (cloned with nothing checked out, made by fast-import) has
// no index to read: none is found, and no commit is told as the one it holds, so that the
// listing of head compares no trees for an index that is not there.
TEST(IndexReader, NoneWithoutAnIndexFile) {
  TempRepo repo;
  fill(repo);
  repo.commit("files");
  ASSERT_TRUE(index::find(repo.root()).has_value());
  fs::remove(repo.root() / ".git" / "index");
  EXPECT_FALSE(index::find(repo.root()).has_value()) << "an index that is not there was found";
  const Git git = Git(repo.root()).with_object_reader();
  EXPECT_FALSE(git.index_commit().has_value()) << "the commit of an index that is not there was told";
}

// HEAD as the repository's files name it: detached, a branch's own file, a packed branch.
TEST(IndexReader, HeadCommitFromTheRepositorysFiles) {
  TempRepo repo;
  fill(repo);
  const std::string c1 = repo.commit("one");
  repo.write("a.txt", "again\n");
  const std::string c2 = repo.commit("two");
  const auto place = index::find(repo.root());
  ASSERT_TRUE(place.has_value());
  EXPECT_EQ(index::head_commit(*place), c2);
  repo.git({"pack-refs", "--all"});
  ASSERT_FALSE(fs::exists(repo.root() / ".git" / "refs" / "heads" / "main"));
  EXPECT_EQ(index::head_commit(*place), c2);
  repo.git({"checkout", "-q", "--detach", c1});
  EXPECT_EQ(index::head_commit(*place), c1);
  repo.git({"checkout", "-q", "-b", "new/branch"});
  EXPECT_EQ(index::head_commit(*place), c1);
}

// The listing git gives of any revision, whether the index serves it or not.
TEST(IndexReader, ListingsAreGitsWhetherTheIndexHoldsTheRevisionOrNot) {
  TempRepo repo;
  fill(repo);
  const std::string c1 = repo.commit("one");
  repo.write("z/new.txt", "z\n");
  repo.remove("a-b");
  const std::string c2 = repo.commit("two");
  const Git git = Git(repo.root()).with_object_reader();
  const auto indexed = git.indexed_tree(c2);
  ASSERT_TRUE(indexed.has_value());
  EXPECT_EQ(git.tree_of(c2), indexed->tree);
  EXPECT_FALSE(git.indexed_tree(c1).has_value()) << "HEAD is another commit";
  const auto check = [&](const std::string& rev, const char* when) {
    const auto listed = git.ls_files(rev);
    ASSERT_TRUE(listed.ok()) << listed.error().text();
    EXPECT_EQ(listed.value(), split(repo.git({"ls-tree", "-r", "--name-only", "-z", rev}), '\0')) << when;
  };
  check(c2, "head, from the index");
  check(c1, "another commit");
  repo.write("a.txt", "staged\n");
  repo.git({"add", "a.txt"});
  check(c2, "head, the index changed since");
  (void)repo.git({"write-tree"});
  ASSERT_TRUE(read_index(repo)->tree.has_value());
  check(c2, "head, the index holding another tree");
  git.end_reader();
}

// The working-tree check with the index read by hand says what git says.
TEST(IndexReader, WorktreeCheckSaysWhatGitSays) {
  struct Case {
    const char* name;
    std::function<void(TempRepo&)> change;
    bool at_head;
  };
  const std::vector<Case> cases = {
      {"nothing changed", [](TempRepo&) {}, true},
      {"an untracked file", [](TempRepo& r) { r.write("untracked", "u\n"); }, true},
      {"the same size, the time put back",
       [](TempRepo& r) {
         // The change time kept a minute back: git, which compares whole seconds of it, sees
         // the change made now.
         put_indexed_change_time_back(r, "a.txt");
         struct stat st {};
         ASSERT_EQ(::lstat((r.root() / "a.txt").c_str(), &st), 0);
         r.write("a.txt", "X\n");
         const struct timespec times[2] = {st.st_atim, st.st_mtim};
         ASSERT_EQ(::utimensat(AT_FDCWD, (r.root() / "a.txt").c_str(), times, 0), 0);
       },
       false},
      {"rewritten with the same bytes", [](TempRepo& r) { r.write("a.txt", "2\n"); }, true},
      {"removed", [](TempRepo& r) { r.remove("b/c/d.txt"); }, false},
      // Each file is looked up below the top folder: a folder on its way that is gone, or is
      // no folder, or a file made a folder, is found as a whole path's walk finds it.
      {"its folder removed", [](TempRepo& r) { r.remove("b"); }, false},
      {"its folder made a file",
       [](TempRepo& r) {
         r.remove("b/c");
         r.write("b/c", "4\n");
       },
       false},
      {"a file made a folder",
       [](TempRepo& r) {
         r.remove("a.txt");
         r.write("a.txt/inside", "2\n");
       },
       false},
      {"no longer executable", [](TempRepo& r) { r.set_executable("run.sh", false); }, false},
      {"staged",
       [](TempRepo& r) {
         r.write("a.txt", "staged\n");
         r.git({"add", "a.txt"});
       },
       false},
      {"staged, its tree cached",
       [](TempRepo& r) {
         r.write("a.txt", "staged\n");
         r.git({"add", "a.txt"});
         (void)r.git({"write-tree"});
         settle(r);
       },
       false},
      {"left out of a sparse checkout",
       [](TempRepo& r) {
         r.git({"update-index", "--skip-worktree", "a/x"});
         (void)r.git({"write-tree"});
         r.remove("a/x");
       },
       true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    TempRepo repo;
    fill(repo);
    const std::string head = repo.commit("files");
    settle(repo);
    c.change(repo);
    const Git git = Git(repo.root()).with_object_reader();
    EXPECT_EQ(git.is_worktree_at(head), c.at_head);
    EXPECT_EQ(Git(repo.root()).is_worktree_at(head), c.at_head) << "git itself says otherwise";
    git.end_reader();
  }
}

// Files written in the second their index was (every file of a fresh clone): git reads them to
// tell whether they are still what it keeps, and so does the check, which then asks git nothing
// when each file holds its blob and each link names what its blob holds. A file whose bytes are
// not its blob's is left to git, and a file changed since is still found changed.
TEST(IndexReader, RacilyCleanFilesAreToldByTheirBytes) {
  TempRepo repo;
  fill(repo);
  // The files' and the link's times an hour ahead: the index, written now, can never vouch for
  // them.
  const std::time_t later = std::time(nullptr) + 3600;
  const struct timespec ahead[2] = {{later, 0}, {later, 0}};
  const auto put_ahead = [&] {
    for (auto f = fs::recursive_directory_iterator(repo.root()); f != fs::recursive_directory_iterator(); ++f) {
      if (f->path().filename() == ".git") {
        f.disable_recursion_pending();
      } else if (!f->is_directory() || f->is_symlink()) {
        ASSERT_EQ(::utimensat(AT_FDCWD, f->path().c_str(), ahead, AT_SYMLINK_NOFOLLOW), 0) << f->path();
      }
    }
  };
  put_ahead();
  const std::string plain = repo.commit("files");
  (void)repo.git({"write-tree"});  // the index names its tree, as a commit leaves it
  const auto index = read_index(repo);
  ASSERT_TRUE(index && index->tree);
  ASSERT_GE(later, index->written_s) << "the index vouches for the files";

  // git as the check runs it, each run's words noted.
  const vintrel_test::GitCallLog log;
  const auto git_diffs = [&] {
    int n = 0;
    for (const auto& line : log.calls()) n += line.find(" diff ") != std::string::npos || line.rfind("diff ", 0) == 0;
    return n;
  };

  {
    const Git git = Git(repo.root()).with_object_reader();
    EXPECT_TRUE(git.is_worktree_at(plain));
    git.end_reader();
  }
  EXPECT_EQ(git_diffs(), 0) << "git was asked though every racily clean file holds its blob";

  // Bytes that git's conversion of line ends makes the blob of: only git can tell.
  repo.write(".gitattributes", "crlf.txt text\n");
  repo.write("crlf.txt", "one\r\n");
  put_ahead();
  const std::string converted = repo.commit("converted");
  (void)repo.git({"write-tree"});
  {
    const Git git = Git(repo.root()).with_object_reader();
    EXPECT_TRUE(git.is_worktree_at(converted));
    git.end_reader();
  }
  EXPECT_EQ(git_diffs(), 1) << "a file whose bytes are not its blob's was not left to git";

  // A racily clean file gone, or a link in its place: the one is a change whatever git would
  // find of the others, the other is left to git.
  const auto at_converted = [&] {
    const Git git = Git(repo.root()).with_object_reader();
    const bool at = git.is_worktree_at(converted);
    git.end_reader();
    return at;
  };
  fs::rename(repo.root() / "a-b", repo.root() / "kept");
  EXPECT_FALSE(at_converted());
  EXPECT_EQ(git_diffs(), 1) << "git was asked though a tracked file is gone";
  fs::create_symlink("kept", repo.root() / "a-b");
  EXPECT_FALSE(at_converted());
  EXPECT_EQ(git_diffs(), 2) << "a link in a racily clean file's place was not left to git";
  fs::remove(repo.root() / "a-b");
  fs::rename(repo.root() / "kept", repo.root() / "a-b");
  EXPECT_TRUE(at_converted()) << "the file put back is not found as it was";

  repo.write("a.txt", "changed\n");
  EXPECT_FALSE(at_converted());
  EXPECT_EQ(Git(repo.root()).is_worktree_at(converted), false) << "git itself says otherwise";
}

}  // namespace

// What each `rev:path` gives as git reads it by the path, in one batch: the blob's bytes, or
// none.
std::vector<std::optional<std::string>> blobs_by_path(TempRepo& repo, const std::vector<std::string>& names) {
  std::string input;
  for (const auto& n : names) input += n + "\n";
  const std::string out = repo.git({"cat-file", "--batch"}, input);
  std::vector<std::optional<std::string>> texts;
  std::size_t at = 0;
  for (const auto& n : names) {
    const auto eol = out.find('\n', at);
    const std::string line = out.substr(at, eol - at);
    at = eol + 1;
    if (line == n + " missing" || line == n + " ambiguous") {
      texts.emplace_back();
      continue;
    }
    const auto parts = split(line, ' ');
    const std::size_t size = std::stoul(parts.at(2));
    texts.push_back(parts.at(1) == "blob" ? std::optional<std::string>(out.substr(at, size)) : std::nullopt);
    at += size + 1;
  }
  return texts;
}

// The folders whose trees the cache holds are git's trees of those folders, each over the
// entries under it.
TEST(IndexReader, CachedTreesAreGitsTreesOfTheirFolders) {
  TempRepo repo;
  fill(repo);
  repo.write("b/e/f.txt", "7\n");
  repo.commit("files");
  const auto read = read_index(repo);
  ASSERT_TRUE(read.has_value());
  const auto trees = index::cached_trees(*read);
  std::vector<std::string> folders;
  for (const auto& t : trees) {
    folders.push_back(t.folder);
    EXPECT_EQ(t.tree, TempRepo::trimmed(repo.git({"rev-parse", "HEAD:" + t.folder}))) << t.folder;
    std::vector<std::string> under;
    const auto [first, last] = index::entries_under(*read, t.folder);
    for (std::size_t i = first; i < last; ++i) under.emplace_back(read->entries[i].path);
    EXPECT_EQ(under.size(), t.covered) << "the cache's count of " << t.folder;
    const std::vector<std::string> listed =
        split(repo.git({"ls-tree", "-r", "--name-only", "-z", "HEAD", "--", t.folder.empty() ? "." : t.folder}), '\0');
    EXPECT_EQ(under, listed) << "the entries of " << t.folder;
  }
  std::sort(folders.begin(), folders.end());
  EXPECT_EQ(folders, (std::vector<std::string>{"", "a", "b", "b/c", "b/e"}));

  // A staged change leaves the trees above it out of date, the others held.
  repo.write("b/c/d.txt", "changed\n");
  repo.git({"add", "b/c/d.txt"});
  folders.clear();
  for (const auto& t : index::cached_trees(*read_index(repo))) folders.push_back(t.folder);
  std::sort(folders.begin(), folders.end());
  EXPECT_EQ(folders, (std::vector<std::string>{"a", "b/e"}));
}

// Whatever the index holds, the texts read at a revision are those git reads by the path: by
// one path, by many, for several revisions in one read, with or without the batch reader.
TEST(IndexReader, FilesReadAreThoseGitReadsByPath) {
  TempRepo repo;
  fill(repo);
  repo.write("b/c/e.txt", "8\n");
  repo.write("dup1", "same\n");
  repo.write("dup2", "same\n");
  const std::string c1 = repo.commit("one");
  // A submodule's commit, which this repository happens to hold.
  repo.git({"update-index", "--add", "--cacheinfo", "160000," + c1 + ",sub"});
  repo.write("b/c/d.txt", "changed\n");
  repo.write("z/new.txt", "z\n");
  repo.remove("a-b");
  const std::string c2 = repo.commit("two");
  const std::vector<std::string> paths = {"a-b",       "a.txt",  "a/x",        "b/c/d.txt",
                                          "b/c/e.txt", "b/c",    "b",          "a.txt/x",
                                          "link",      "run.sh", "sp ace.txt", "\xc3\xbcn\xc3\xaf.txt",
                                          "sub",       "sub/x",  "missing",    "b/missing/x",
                                          "./a.txt",   "a//x",   "a/./x",      "a/../a.txt",
                                          "b/c/",      "",       "z/new.txt",  "dup1",
                                          "dup2",      "dup1"};
  const std::vector<std::string> revisions = {c1, c2, "HEAD", "HEAD~1", "no-such-revision"};

  const auto check = [&](const char* state) {
    SCOPED_TRACE(state);
    std::map<std::string, std::vector<std::optional<std::string>>> truth;
    for (const auto& rev : revisions) {
      std::vector<std::string> names;
      for (const auto& p : paths) names.push_back(rev + ":" + p);
      truth[rev] = blobs_by_path(repo, names);
    }
    ASSERT_EQ(truth[c2][1], "2\n") << "git read a.txt at head";
    ASSERT_EQ(truth[c1][0], "1\n") << "git read a-b at the first commit";
    for (const bool with_reader : {true, false}) {
      SCOPED_TRACE(with_reader ? "through the batch reader" : "git on its own");
      const Git git = with_reader ? Git(repo.root()).with_object_reader() : Git(repo.root());
      // The index is read first, as a run reads it, so that its cached trees may answer.
      (void)git.indexed_tree(c2);
      std::vector<Git::RevisionPaths> asks;
      for (const auto& rev : revisions) {
        asks.push_back({rev, paths});
        const auto read = git.files_at(rev, paths);
        ASSERT_TRUE(read.ok()) << read.error().text();
        for (std::size_t i = 0; i < paths.size(); ++i) {
          EXPECT_EQ(read.value()[i].second, truth[rev][i]) << rev << ":" << paths[i] << " read with the others";
          if (with_reader) {
            EXPECT_EQ(git.file_at(rev, paths[i]), truth[rev][i]) << rev << ":" << paths[i] << " read alone";
          }
        }
      }
      const auto each = git.files_at_each(asks);
      ASSERT_TRUE(each.ok()) << each.error().text();
      for (std::size_t r = 0; r < revisions.size(); ++r)
        for (std::size_t i = 0; i < paths.size(); ++i)
          EXPECT_EQ(each.value()[r][i].second, truth[revisions[r]][i])
              << revisions[r] << ":" << paths[i] << " read with every revision";
      git.end_reader();
    }
  };
  check("the index holds head's trees");
  repo.write("b/c/e.txt", "staged\n");
  repo.write("a/x", "staged too\n");
  repo.git({"add", "-A"});
  check("a change staged");
  (void)repo.git({"write-tree"});
  check("a change staged, its trees cached");
}

// The folders of the tree the index holds are told by the index and its cache, not asked of
// git: with every tree of head below its top gone from the repository, the comparison of head
// with another commit both ways (a folder become a file and a file a folder, a link, a
// submodule, folders both share) and the files read at either side below a folder of head are
// still what git gave while it had those trees.
TEST(IndexReader, FoldersTheIndexHoldsAreNotAskedOfGit) {
  TempRepo repo;
  fill(repo);
  repo.write("keep/deep/f.txt", "kept\n");
  repo.write("keep/deep-er", "beside\n");
  repo.write("keep/other/g.txt", "other\n");
  const std::string c1 = repo.commit("one");
  repo.remove("a");
  repo.write("a", "a folder no more\n");
  repo.remove("b/c/d.txt");
  repo.write("b/c/d.txt/inner", "a file no more\n");
  repo.write("z/deep/new.txt", "z\n");
  repo.remove("link");
  repo.write("link", "a file now\n");
  repo.git({"add", "-A"});
  repo.git({"update-index", "--add", "--cacheinfo", "160000," + c1 + ",sub"});
  repo.git({"commit", "-q", "-m", "two"});
  const std::string c2 = repo.head();
  const auto index = read_index(repo);
  ASSERT_TRUE(index && index->tree);
  ASSERT_EQ(*index->tree, TempRepo::trimmed(repo.git({"rev-parse", c2 + "^{tree}"}))) << "the index holds head's tree";

  const auto listed = [&](const std::string& rev) {
    return split(repo.git({"ls-tree", "-r", "--name-only", "-z", rev}), '\0');
  };
  const auto only = [](const std::vector<std::string>& a, const std::vector<std::string>& b) {
    std::vector<std::string> out;
    std::set_difference(a.begin(), a.end(), b.begin(), b.end(), std::back_inserter(out));
    return out;
  };
  const auto l1 = listed(c1), l2 = listed(c2);
  const std::vector<std::string> paths = {"a",
                                          "a/x",
                                          "b/c/d.txt",
                                          "b/c/d.txt/inner",
                                          "b/c",
                                          "keep/deep/f.txt",
                                          "keep/deep-er",
                                          "keep/deep",
                                          "keep/deep/missing",
                                          "keep/other/g.txt",
                                          "keep/deepx",
                                          "link",
                                          "sub",
                                          "z/deep/new.txt",
                                          "run.sh"};
  std::map<std::string, std::vector<std::optional<std::string>>> truth;
  for (const auto& rev : {c1, c2}) {
    std::vector<std::string> names;
    for (const auto& p : paths) names.push_back(rev + ":" + p);
    truth[rev] = blobs_by_path(repo, names);
  }
  ASSERT_EQ(truth[c1][5], "kept\n") << "git read keep/deep/f.txt at the first commit";

  // Every tree of head below its top removed; the first commit's own trees stay.
  std::size_t removed = 0;
  for (const auto& line : split(repo.git({"ls-tree", "-r", "-t", "-z", c2}), '\0')) {
    if (line.find(" tree ") == std::string::npos) continue;
    const std::string id = line.substr(line.find(" tree ") + 6, 40);
    if (fs::remove(repo.root() / ".git" / "objects" / id.substr(0, 2) / id.substr(2))) ++removed;
  }
  ASSERT_GE(removed, 8u) << "head's trees were not loose objects";
  ASSERT_NE(Git(repo.root()).ls_files(c2).ok(), true) << "git still reads head's trees";

  const Git git = Git(repo.root()).with_object_reader();
  for (const auto& [from, to] : {std::pair{c2, c1}, std::pair{c1, c2}}) {
    const auto apart = git.paths_apart(from, to);
    ASSERT_TRUE(apart.ok()) << from << ".." << to << ": " << apart.error().text();
    const auto& a = from == c1 ? l1 : l2;
    const auto& b = from == c1 ? l2 : l1;
    EXPECT_EQ(apart.value().only_from, only(a, b)) << from << ".." << to;
    EXPECT_EQ(apart.value().only_to, only(b, a)) << from << ".." << to;
  }
  for (const auto& rev : {c1, c2}) {
    const auto read = git.files_at(rev, paths);
    ASSERT_TRUE(read.ok()) << read.error().text();
    for (std::size_t i = 0; i < paths.size(); ++i)
      EXPECT_EQ(read.value()[i].second, truth[rev][i]) << rev << ":" << paths[i];
  }
  git.end_reader();
}

// A version-4 index whose names, made whole, take more bytes than its file (long folders that
// many files share, each name cut against the one before, one not UTF-8): the reader gives
// git's names in git's order, in a copy of what it read once that is gone too, and so does the
// listing of the index's tree.
TEST(IndexReader, NamesOfAVersion4IndexLongerThanItsFile) {
  TempRepo repo;
  std::string folder;
  for (int i = 0; i < 12; ++i) folder += "a-folder-with-a-long-name-" + std::to_string(i) + "/";
  for (int i = 0; i < 300; ++i) repo.write(folder + "f" + std::to_string(i), "x\n");
  repo.write(folder +
                 "\xFF"
                 "not-utf-8",
             "y\n");
  repo.write("top.txt", "t\n");
  repo.commit("files");
  repo.git({"update-index", "--index-version", "4"});
  (void)repo.git({"write-tree"});
  const auto listed = split(repo.git({"ls-tree", "-r", "--name-only", "-z", "HEAD"}), '\0');
  std::size_t whole = 0;
  for (const auto& name : listed) whole += name.size();
  ASSERT_GT(whole, 2 * fs::file_size(repo.root() / ".git" / "index")) << "the names are not much longer than the file";

  std::vector<std::string> paths;
  {
    auto read = read_index(repo);
    ASSERT_TRUE(read.has_value());
    const index::Index copy = *read;
    read.reset();
    for (const auto& e : copy.entries) paths.emplace_back(e.path);
  }
  EXPECT_EQ(paths, listed) << "the names of a version-4 index are not git's";

  const Git git = Git(repo.root()).with_object_reader();
  const auto tree = git.indexed_tree("HEAD");
  ASSERT_TRUE(tree.has_value()) << "the index's tree was not taken";
  EXPECT_EQ(std::vector<std::string>(tree->paths.begin(), tree->paths.end()), listed);
  const auto files = git.ls_files("HEAD");
  ASSERT_TRUE(files.ok()) << files.error().text();
  EXPECT_EQ(files.value(), listed) << "the listing of the index's tree is not git's";
  git.end_reader();
}
