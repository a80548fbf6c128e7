// Diffs that git itself prints for every kind of change, read through the front end.
#include <gtest/gtest.h>

#include <map>

#include "core/diff.hpp"
#include "core/git.hpp"
#include "core/tests/support/diff_lines.hpp"
#include "core/tests/support/temp_repo.hpp"

using namespace vintrel_core::diff;
using vintrel_core::git::Git;
using vintrel_core::git::GitRange;
using vintrel_test::Lines;
using vintrel_test::none;
using vintrel_test::TempRepo;

namespace {

std::string numbered(int from, int to, const std::string& tag) {
  std::string s;
  for (int i = from; i <= to; ++i) s += tag + " line " + std::to_string(i) + "\n";
  return s;
}

// The content of an odd-named file: its name on one line.
std::string body(const std::string& tag, std::string name) {
  // A newline left in the name would split the content in two, and the checks on odd names expect
  // one removed and one added line. `name` is taken by value, so the caller's string keeps its
  // newline.
  for (auto& c : name)
    if (c == '\n') c = '|';
  return tag + " " + name;
}

// Each name strains the reading of paths: git quotes and escapes quotes, tabs, newlines and
// backslashes, a leading dash looks like an option, and "x b/y.txt" holds the " b/" that also
// separates the two paths on a "diff --git" line.
const std::vector<std::string> kOddNames = {"with space.txt",  "quote\"d.txt",    "tab\there.txt",   "new\nline.txt",
                                            "caf\xC3\xA9.txt", "back\\slash.txt", "cr\r.txt",        "bell\a.txt",
                                            "x b/y.txt",       "-dash.txt",       "\xE6\x97\xA5.txt"};

// One change with every kind of file change git reports.
class GitDiff : public ::testing::Test {
 protected:
  // Runs before each TEST_F, so every test gets its own pair of repositories and may add commits
  // to them. The order matters: the submodule's commits first, then the files of `base`, then the
  // edits that make `head`.
  void SetUp() override {
    sub.write("s.txt", "one\n");
    sub_first = sub.commit("sub one");
    sub.write("s.txt", "two\n");
    sub_second = sub.commit("sub two");

    std::string c = "#include <stdio.h>\n\nint main(void)\n{\n";
    for (int i = 1; i <= 20; ++i) c += "  puts(\"" + std::to_string(i) + "\");\n";
    c += "}\n";
    main_c = c;
    repo.write("src/main.c", c);
    repo.write("deleted.txt", "gone 1\ngone 2\n");
    repo.write("orig/same.txt", numbered(1, 12, "same"));
    repo.write("before-edit.txt", numbered(1, 20, "edit"));
    // The length is given because the bytes hold NULs: built from the literal alone, the string
    // would stop at the first one. The NULs also make git treat the file as binary.
    repo.write("img.bin", std::string("\x89PNG\r\n\x1a\n\0\0\0\x0d", 12));
    repo.write("run.sh", "#!/bin/sh\necho run\n");
    repo.write("tool.sh", "#!/bin/sh\necho tool\n");
    repo.write("nonl.txt", "a\nb");
    repo.write("dos.txt", "one\r\ntwo\r\nthree\r\n");
    repo.write("empty-old", "");
    repo.write("old name.txt", numbered(1, 8, "spaced"));
    // The second line begins with "--", so its removal prints as "--- comment", which looks like
    // the header of a file. The "++ counter" put in its place later prints as "+++ counter".
    repo.write("sql.txt", "select 1;\n-- comment\nselect 2;\n");
    // A binary file gets no "---" and "+++" lines, so its path has to come from lines where " b/"
    // is ambiguous.
    repo.write("x b/bin", std::string("\0\1", 2));
    for (const auto& n : kOddNames) repo.write(n, body("before", n) + "\n");
    // By default git refuses to clone a submodule from a local path; the setting allows it for
    // this one command.
    repo.git({"-c", "protocol.file.allow=always", "submodule", "add", "-q", sub.root().string(), "mod2"});
    // Adding the submodule checks out the newest commit of `sub`. It is put back to the first one
    // before `base` is committed, so that `head` can move it forward.
    repo.git({"-C", "mod2", "checkout", "-q", sub_first});
    if (::symlink("target-one", (repo.root() / "link").c_str()) != 0) FAIL() << "symlink";
    base = repo.commit("base");

    std::string c2 = c;
    // 10 is the length of puts("15"), quotes and parentheses included; the rest of the line stays
    // as it was.
    c2.replace(c2.find("puts(\"15\")"), 10, "puts(\"fifteen\")");
    repo.write("src/main.c", c2);
    repo.write("added.txt", "one\ntwo\nthree\n");
    repo.remove("deleted.txt");
    repo.remove("orig/same.txt");
    // The same bytes as the file just removed, under another path: git pairs the two as a rename
    // of 100% similarity.
    repo.write("moved/same.txt", numbered(1, 12, "same"));
    repo.remove("before-edit.txt");
    std::string edited = numbered(1, 20, "edit");
    edited.replace(edited.find("edit line 10"), 12, "edit line ten");
    repo.write("after-edit.txt", edited);
    repo.write("img.bin", std::string("\x89PNG\r\n\x1a\n\0\0\0\x0e", 12));
    repo.write("new.bin", std::string("\0\xff\0", 3));
    // Only the mode of run.sh changes, while tool.sh below changes both its mode and its text.
    repo.set_executable("run.sh", true);
    repo.write("tool.sh", "#!/bin/sh\necho tool two\n");
    repo.set_executable("tool.sh", true);
    repo.write("nonl.txt", "a\nc");
    repo.write("dos.txt", "one\r\nTWO\r\nthree\r\n");
    repo.remove("empty-old");
    repo.remove("old name.txt");
    repo.write("new name.txt", numbered(1, 8, "spaced"));
    repo.write("sql.txt", "select 1;\n++ counter\nselect 2;\n");
    repo.write("x b/bin", std::string("\0\2", 2));
    for (const auto& n : kOddNames) repo.write(n, body("after", n) + "\n");
    // Added at the newest commit of `sub`, so the new entry names `sub_second`. It also adds a
    // section to .gitmodules, which `base` already holds because of mod2.
    repo.git({"-c", "protocol.file.allow=always", "submodule", "add", "-q", sub.root().string(), "mod"});
    repo.git({"-C", "mod2", "checkout", "-q", sub_second});
    // symlink() fails when the name exists, so the old link has to go first.
    repo.remove("link");
    if (::symlink("target-two", (repo.root() / "link").c_str()) != 0) FAIL() << "symlink";
    head = repo.commit("head");
  }

  // Keys each file by its `path`, which is the new name for a rename and the old one for a
  // deletion. A path seen twice fails the test, and the later entry replaces the earlier.
  std::map<std::string, FileDiff> by_path(const std::vector<FileDiff>& files) {
    std::map<std::string, FileDiff> m;
    for (const auto& f : files) {
      EXPECT_EQ(m.count(f.path), 0u) << f.path;
      m[f.path] = f;
    }
    return m;
  }

  // Source of both submodules of `repo`, whose commands clone it by its path on disk.
  TempRepo sub;
  TempRepo repo;
  // `main_c` keeps the text of src/main.c as of `base`, before the edit, for the test of copies.
  std::string sub_first, sub_second, main_c, base, head;
};

}  // namespace

TEST_F(GitDiff, EveryKindOfChange) {
  const Git git(repo.root());
  auto r = git.diff(GitRange{base, head, base}, 3);
  ASSERT_TRUE(r.ok()) << r.error().text();
  auto files = by_path(*r);

  {
    SCOPED_TRACE("modified with function context");
    const FileDiff& f = files.at("src/main.c");
    EXPECT_EQ(f.status, DiffStatus::Modified);
    EXPECT_EQ(f.old_path, std::nullopt);
    ASSERT_EQ(f.hunks.size(), 1u);
    const Hunk& h = f.hunks[0];
    EXPECT_EQ(h.header, "@@ -16,7 +16,7 @@ int main(void)");
    EXPECT_EQ(std::make_tuple(h.old_start, h.old_len, h.new_start, h.new_len), std::make_tuple(16u, 7u, 16u, 7u));
    EXPECT_EQ(f.removed_lines(), (std::vector<std::uint32_t>{19}));
    EXPECT_EQ(f.added_lines(), (std::vector<std::uint32_t>{19}));
    EXPECT_EQ(h.lines[3], (DiffLine{'-', "  puts(\"15\");", 19, none}));
    EXPECT_EQ(h.lines[4], (DiffLine{'+', "  puts(\"fifteen\");", none, 19}));
    EXPECT_EQ(h.lines[6], (DiffLine{' ', "  puts(\"17\");", 21, 21}));
  }
  {
    SCOPED_TRACE("added");
    const FileDiff& f = files.at("added.txt");
    EXPECT_EQ(f.status, DiffStatus::Added);
    EXPECT_EQ(f.old_path, std::nullopt);
    ASSERT_EQ(f.hunks.size(), 1u);
    // git writes "-0,0" for the side that has no lines; the front end is expected to give it start
    // 1 with length 0. The deleted file below has the same rule for its new side.
    EXPECT_EQ(std::make_tuple(f.hunks[0].old_start, f.hunks[0].old_len, f.hunks[0].new_start, f.hunks[0].new_len),
              std::make_tuple(1u, 0u, 1u, 3u));
    EXPECT_EQ(f.added_lines(), (std::vector<std::uint32_t>{1, 2, 3}));
  }
  {
    SCOPED_TRACE("deleted");
    const FileDiff& f = files.at("deleted.txt");
    EXPECT_EQ(f.status, DiffStatus::Deleted);
    EXPECT_EQ(f.old_path, std::nullopt);
    EXPECT_EQ(f.removed, 2u);
    EXPECT_EQ(f.hunks[0].new_start, 1u);
  }
  {
    SCOPED_TRACE("pure renames");
    for (const auto& [to, from] :
         {std::pair<std::string, std::string>{"moved/same.txt", "orig/same.txt"}, {"new name.txt", "old name.txt"}}) {
      const FileDiff& f = files.at(to);
      EXPECT_EQ(f.status, DiffStatus::Renamed);
      EXPECT_EQ(f.old_path, from);
      EXPECT_EQ(f.similarity, 100);
      EXPECT_TRUE(f.hunks.empty());
    }
  }
  {
    SCOPED_TRACE("rename with an edit");
    const FileDiff& f = files.at("after-edit.txt");
    EXPECT_EQ(f.status, DiffStatus::Renamed);
    EXPECT_EQ(f.old_path, "before-edit.txt");
    // Checked before it is read through `*`, as a file that is no rename may carry no similarity.
    // 50 is git's default threshold for a rename, and the edited line keeps the value under 100.
    ASSERT_TRUE(f.similarity);
    EXPECT_GE(*f.similarity, 50);
    EXPECT_LT(*f.similarity, 100);
    EXPECT_EQ(f.removed_lines(), (std::vector<std::uint32_t>{10}));
    EXPECT_EQ(f.added_lines(), (std::vector<std::uint32_t>{10}));
  }
  {
    SCOPED_TRACE("binaries");
    for (const char* p : {"img.bin", "new.bin", "x b/bin"}) {
      SCOPED_TRACE(p);
      const FileDiff& f = files.at(p);
      EXPECT_TRUE(f.binary);
      EXPECT_TRUE(f.hunks.empty());
      // A path wrongly split at " b/" could make "x b/bin" look like a rename, which this would
      // show.
      EXPECT_EQ(f.old_path, std::nullopt);
    }
    EXPECT_EQ(files.at("img.bin").status, DiffStatus::Modified);
    EXPECT_EQ(files.at("new.bin").status, DiffStatus::Added);
  }
  {
    SCOPED_TRACE("mode changes");
    const FileDiff& mode = files.at("run.sh");
    EXPECT_EQ(mode.status, DiffStatus::Modified);
    // git prints only the old and new mode here, with no hunk, and the file must still be listed
    // as modified rather than dropped or taken for binary.
    EXPECT_TRUE(mode.hunks.empty());
    EXPECT_FALSE(mode.binary);
    const FileDiff& both = files.at("tool.sh");
    EXPECT_EQ(both.added_lines(), (std::vector<std::uint32_t>{2}));
  }
  {
    SCOPED_TRACE("no newline at end of file");
    const FileDiff& f = files.at("nonl.txt");
    ASSERT_EQ(f.hunks.size(), 1u);
    // Both "b" and "c" are followed by git's marker for the missing newline. The marker is not a
    // line of the file, so three lines are expected and not five.
    EXPECT_EQ(f.hunks[0].lines, (Lines{{' ', "a", 1, 1}, {'-', "b", 2, none}, {'+', "c", none, 2}}));
  }
  {
    SCOPED_TRACE("CRLF");
    const FileDiff& f = files.at("dos.txt");
    ASSERT_EQ(f.hunks.size(), 1u);
    EXPECT_EQ(f.hunks[0].lines,
              (Lines{{' ', "one\r", 1, 1}, {'-', "two\r", 2, none}, {'+', "TWO\r", none, 2}, {' ', "three\r", 3, 3}}));
  }
  {
    SCOPED_TRACE("empty files");
    EXPECT_EQ(files.at("empty-old").status, DiffStatus::Deleted);
    // git prints neither "---" and "+++" lines nor a hunk for an empty file, so the path can only
    // come from the header.
    EXPECT_EQ(files.at("empty-old").old_path, std::nullopt);
  }
  {
    SCOPED_TRACE("header-like body lines");
    const FileDiff& f = files.at("sql.txt");
    // In the patch these two lines read "--- comment" and "+++ counter". Taken for a file header,
    // they would end the hunk early and start a file that does not exist.
    EXPECT_EQ(f.hunks[0].lines[1], (DiffLine{'-', "-- comment", 2, none}));
    EXPECT_EQ(f.hunks[0].lines[2], (DiffLine{'+', "++ counter", none, 2}));
  }
  {
    SCOPED_TRACE("submodules");
    const FileDiff& added = files.at("mod");
    EXPECT_EQ(added.status, DiffStatus::Added);
    ASSERT_EQ(added.hunks.size(), 1u);
    // git shows a submodule as a single line of text that names its commit, so it reads like a
    // file of one line.
    EXPECT_EQ(added.hunks[0].lines, (Lines{{'+', "Subproject commit " + sub_second, none, 1}}));
    const FileDiff& moved = files.at("mod2");
    EXPECT_EQ(moved.status, DiffStatus::Modified);
    ASSERT_EQ(moved.hunks.size(), 1u);
    EXPECT_EQ(moved.hunks[0].lines, (Lines{{'-', "Subproject commit " + sub_first, 1, none},
                                           {'+', "Subproject commit " + sub_second, none, 1}}));
  }
  {
    SCOPED_TRACE("symbolic link");
    const FileDiff& f = files.at("link");
    // The content of a link is the path it points to, without a newline. Neither target exists,
    // and none is needed.
    EXPECT_EQ(f.hunks[0].lines, (Lines{{'-', "target-one", 1, none}, {'+', "target-two", none, 1}}));
  }
  for (const auto& n : kOddNames) {
    SCOPED_TRACE("odd name " + n);
    ASSERT_EQ(files.count(n), 1u);
    const FileDiff& f = files.at(n);
    EXPECT_EQ(f.status, DiffStatus::Modified);
    EXPECT_EQ(f.old_path, std::nullopt);
    // `at` throws on a file without hunks, which fails the test instead of reading past the end.
    EXPECT_EQ(f.hunks.at(0).lines, (Lines{{'-', body("before", n), 1, none}, {'+', body("after", n), none, 1}}));
  }
  // Nothing else: the .gitmodules change and the files above.
  EXPECT_EQ(files.size(), 19u + kOddNames.size());
  // It is the nineteenth of the files counted above, where each rename counts once.
  EXPECT_EQ(files.count(".gitmodules"), 1u);
}

TEST_F(GitDiff, ContextAndChosenPaths) {
  const Git git(repo.root());
  const GitRange range{base, head, base};
  // Zero lines of context, and paths with a newline and with " b/" in them, which must reach git
  // as whole names.
  auto r = git.diff_paths(range, 0, {"src/main.c", "new\nline.txt", "x b/y.txt"});
  ASSERT_TRUE(r.ok()) << r.error().text();
  ASSERT_EQ(r->size(), 3u);
  const auto files = by_path(*r);
  const Hunk& h = files.at("src/main.c").hunks.at(0);
  // git leaves out a length of 1, so "-19 +19" means one line on each side. Without context, the
  // hunk holds just the removed and the added line.
  EXPECT_EQ(h.header, "@@ -19 +19 @@ int main(void)");
  EXPECT_EQ(h.lines.size(), 2u);
  EXPECT_EQ(files.at("new\nline.txt").added, 1u);
  EXPECT_EQ(files.at("x b/y.txt").added, 1u);
}

TEST_F(GitDiff, RenamedOddNames) {
  repo.git({"mv", "tab\there.txt", "plain.txt"});
  repo.git({"mv", "new\nline.txt", "caf\xC3\xA9-moved.txt"});
  // `git mv` does not create the target's folder, so it has to exist before the move.
  std::filesystem::create_directories(repo.root() / "x b" / "z b");
  repo.git({"mv", "x b/y.txt", "x b/z b/w.txt"});
  const std::string moved = repo.commit("rename odd names");
  const Git git(repo.root());
  auto r = git.diff(GitRange{head, moved, head}, 3);
  ASSERT_TRUE(r.ok()) << r.error().text();
  const auto files = by_path(*r);
  ASSERT_EQ(files.size(), 3u);
  // A pure rename has no hunk and no "---" and "+++" lines: both names come from the header,
  // quoted by git where they need it. Each file's content holds its own name, so git cannot pair
  // one with another's source.
  EXPECT_EQ(files.at("plain.txt").old_path, "tab\there.txt");
  EXPECT_EQ(files.at("caf\xC3\xA9-moved.txt").old_path, "new\nline.txt");
  EXPECT_EQ(files.at("x b/z b/w.txt").old_path, "x b/y.txt");
  for (const auto& [path, f] : files) {
    EXPECT_EQ(f.status, DiffStatus::Renamed) << path;
    EXPECT_EQ(f.similarity, 100) << path;
  }
}

TEST_F(GitDiff, AddedEmptyFile) {
  repo.write("empty-new", "");
  repo.write("dir/also-empty", "");
  const std::string added = repo.commit("empty files");
  const Git git(repo.root());
  auto r = git.diff(GitRange{head, added, head}, 3);
  ASSERT_TRUE(r.ok());
  ASSERT_EQ(r->size(), 2u);
  // Files come in git's order, by path, and not in the order they were written.
  EXPECT_EQ((*r)[0].path, "dir/also-empty");
  EXPECT_EQ((*r)[1].path, "empty-new");
  for (const auto& f : *r) {
    EXPECT_EQ(f.status, DiffStatus::Added);
    EXPECT_EQ(f.old_path, std::nullopt);
    EXPECT_TRUE(f.hunks.empty());
  }
  auto texts = git.files_at(added, {"empty-new", "dir/also-empty"});
  ASSERT_TRUE(texts.ok());
  // An empty file gives an empty string, which differs from the nullopt that a submodule's path
  // gives in the test of both sides below.
  EXPECT_EQ((*texts)[0].second, "");
  EXPECT_EQ((*texts)[1].second, "");
}

TEST_F(GitDiff, CopiesReadAsModifiedWithTheirSource) {
  repo.write("copy of main.c", main_c);
  const std::string copied = repo.commit("copy");
  const Git git(repo.root());
  // The second -C makes git look for sources among unchanged files too. src/main.c does not change
  // between these two commits, so a single -C would miss it.
  auto out = git.run({"diff", "--no-ext-diff", "--no-color", "-C", "-C", "--end-of-options", head, copied});
  ASSERT_TRUE(out.ok()) << out.error().text();
  const auto files = parse(*out);
  ASSERT_EQ(files.size(), 1u);
  EXPECT_EQ(files[0].path, "copy of main.c");
  // The copy holds the text of `base` while the source has since been edited, so the two are
  // similar but not equal. The source is kept in `old_path`, though the status is Modified.
  EXPECT_EQ(files[0].old_path, "src/main.c");
  EXPECT_EQ(files[0].status, DiffStatus::Modified);
  EXPECT_TRUE(files[0].similarity);
}

TEST_F(GitDiff, FilesOfBothSidesOfTheChange) {
  const Git git(repo.root());
  auto r = git.diff(GitRange{base, head, base}, 3);
  ASSERT_TRUE(r.ok());
  std::vector<std::string> base_paths, head_paths;
  for (const auto& f : *r) {
    // A renamed file is read at `base` under its old name; the others have no old path and use
    // their own. Added files are left out because `base` does not hold them, as deleted ones are
    // for `head`.
    if (f.status != DiffStatus::Added) base_paths.push_back(f.old_path.value_or(f.path));
    if (f.status != DiffStatus::Deleted) head_paths.push_back(f.path);
  }
  auto before = git.files_at(base, base_paths);
  auto after = git.files_at(head, head_paths);
  ASSERT_TRUE(before.ok() && after.ok());
  std::map<std::string, std::optional<std::string>> b(before->begin(), before->end());
  std::map<std::string, std::optional<std::string>> a(after->begin(), after->end());
  EXPECT_EQ(b.at("orig/same.txt"), numbered(1, 12, "same"));
  EXPECT_EQ(a.at("moved/same.txt"), numbered(1, 12, "same"));
  EXPECT_EQ(b.at("nonl.txt"), "a\nb");
  EXPECT_EQ(a.at("dos.txt"), "one\r\nTWO\r\nthree\r\n");
  EXPECT_EQ(b.at("deleted.txt"), "gone 1\ngone 2\n");
  // A submodule's entry names a commit and not a file's content, so there is no text. A link does
  // have one: the path it points to.
  EXPECT_EQ(b.at("mod2"), std::nullopt);
  EXPECT_EQ(a.at("link"), "target-two");
  for (const auto& n : kOddNames) {
    EXPECT_EQ(b.at(n), body("before", n) + "\n") << n;
    EXPECT_EQ(a.at(n), body("after", n) + "\n") << n;
  }
}

TEST(GitDiffStream, ALongPatchReadsAsItsWholeTextDoes) {
  // The patch comes through a pipe in pieces: lines cut between pieces, multi-byte characters
  // among them, and a file that is not UTF-8 (whose texts are made valid) read as the whole text.
  TempRepo repo;
  std::string long_text, latin;
  // More than 400 kB of text with two- and three-byte characters, so that the cuts between pieces
  // may fall inside a line or a character.
  for (int i = 0; i < 20000; ++i) long_text += "ligne " + std::to_string(i) + " \xC3\xA9t\xC3\xA9 \xE6\x97\xA5\n";
  // \xE9 followed by a space or a newline is not valid UTF-8.
  for (int i = 0; i < 50; ++i) latin += "caf\xE9 " + std::to_string(i) + "\n";
  repo.write("long.txt", long_text);
  repo.write("latin.txt", latin);
  repo.write("caf\xE9.txt", "one\n");
  const std::string base = repo.commit("base");
  std::string edited;
  for (int i = 0; i < 20000; ++i)
    edited += (i % 7 == 0 ? "changed " : "ligne ") + std::to_string(i) + " \xC3\xA9t\xC3\xA9 \xE6\x97\xA5\n";
  repo.write("long.txt", edited);
  repo.write("latin.txt", latin + "fin\xE9\n");
  repo.write("caf\xE9.txt", "two\n");
  const std::string head = repo.commit("head");

  const Git git(repo.root());
  auto r = git.diff(GitRange{base, head, base}, 3);
  ASSERT_TRUE(r.ok()) << r.error().text();
  // The same comparison, taken as one string to parse at once. The settings given with -c keep the
  // user's own from changing how paths are written: bytes above 0x7F stay unquoted and the a/ and
  // b/ prefixes stay.
  const std::string raw = repo.git({"-c", "core.quotePath=false", "-c", "diff.noprefix=false", "diff", "--no-color",
                                    "--no-ext-diff", "--no-textconv", "-M50%", "-U3", base, head});
  auto whole = parse(raw, PathForm::Bytes);
  ASSERT_EQ(r->size(), 3u);
  ASSERT_EQ(whole.size(), 3u);
  // Holds pointers into the vector in `r`, which must stay unchanged while they are in use.
  std::map<std::string, const FileDiff*> streamed;
  for (const auto& f : *r) streamed[f.path] = &f;
  const FileDiff& long_file = *streamed.at("long.txt");
  const FileDiff* long_whole = nullptr;
  for (const auto& f : whole)
    if (f.path == "long.txt") long_whole = &f;
  ASSERT_NE(long_whole, nullptr);
  EXPECT_EQ(long_file.hunks, long_whole->hunks) << "the streamed patch differs from its whole text";
  // Multiples of 7 from 0 to 19999: 19999 / 7 = 2857, plus one for 0.
  EXPECT_EQ(long_file.added, 2858u);
  const FileDiff& latin_file = *streamed.at("latin.txt");
  ASSERT_FALSE(latin_file.hunks.empty());
  // The added line comes last in the file, so it is the last line of the last hunk. Its \xE9 is
  // replaced by the three bytes of U+FFFD.
  EXPECT_EQ(latin_file.hunks.back().lines.back().code, "fin\xEF\xBF\xBD") << "a text that is not UTF-8 is made valid";
  // The file is still among the three counted above, but under a key other than its raw bytes.
  EXPECT_EQ(streamed.count("caf\xE9.txt"), 0u) << "a name that is not UTF-8 stays apart";
}

// A file larger than what is kept of each file leaves out its own lines only, and says how many:
// the files after it are read whole, and every count stays exact.
TEST(GitDiffCaps, APatchOverTheCapKeepsEveryFileAndMarksTheCut) {
  TempRepo repo;
  repo.write("a.sql", "");
  repo.write("b.c", "int b;\n");
  repo.write("z.c", "int z;\n");
  const std::string base = repo.commit("base");
  repo.write("a.sql", numbered(1, 5000, "insert"));  // about 90 kB of text
  repo.write("b.c", "int b = 1;\n");
  repo.write("z.c", "int z = 2;\n");
  const std::string head = repo.commit("head");
  const Git git(repo.root());
  struct Case {
    const char* name;
    LineCaps caps;
    std::uint64_t kept;  // lines of a.sql kept
  } cases[] = {
      {"a cap on the bytes of a file's lines",
       {UINT64_MAX, 4096, SIZE_MAX},
       4096 / std::string("insert line 1").size()},
      {"a cap on its lines", {100, UINT64_MAX, SIZE_MAX}, 100},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto r = git.diff(GitRange{base, head, base}, 3, c.caps);
    ASSERT_TRUE(r.ok()) << r.error().text();
    ASSERT_EQ(r->size(), 3u) << "a file was lost to another's size";
    // a.sql sorts first, so the file that is cut comes before the two that must stay whole.
    const FileDiff& sql = (*r)[0];
    EXPECT_EQ(sql.path, "a.sql");
    EXPECT_EQ(sql.added, 5000u) << "the counts of a cut file are not exact";
    std::uint64_t kept = 0;
    for (const auto& h : sql.hunks) kept += h.lines.size();
    EXPECT_LE(kept, c.kept);
    EXPECT_GT(kept, 0u);
    // Lines kept and lines left out must add up to the whole: with 100 kept, 4900 are reported as
    // cut.
    EXPECT_EQ(kept + sql.cut_lines, 5000u) << "the cut is not told";
    for (std::size_t i = 1; i < 3; ++i) {
      EXPECT_EQ((*r)[i].cut_lines, 0u) << (*r)[i].path;
      EXPECT_EQ((*r)[i].added, 1u) << (*r)[i].path;
      ASSERT_EQ((*r)[i].hunks.size(), 1u) << (*r)[i].path;
      // One removed and one added line, as the whole file is a single line.
      EXPECT_EQ((*r)[i].hunks[0].lines.size(), 2u) << (*r)[i].path;
    }
  }
  // A line's text is kept to its first bytes; the line still counts.
  auto cut = git.diff(GitRange{base, head, base}, 3, LineCaps{UINT64_MAX, UINT64_MAX, 3});
  ASSERT_TRUE(cut.ok());
  EXPECT_EQ((*cut)[0].hunks[0].lines[0].code, "ins");
  EXPECT_EQ((*cut)[0].cut_lines, 0u);
}

// A file that becomes a link is one modified file, as git lists it, with the lines of both.
TEST(GitDiffCaps, AChangeOfTypeIsOneFile) {
  TempRepo repo;
  repo.write("doc.txt", "hello\n");
  const std::string base = repo.commit("base");
  repo.remove("doc.txt");
  if (::symlink("target.txt", (repo.root() / "doc.txt").c_str()) != 0) FAIL() << "symlink";
  const std::string head = repo.commit("head");
  // The same result is expected whether git compares everything or just the chosen path.
  for (const bool chosen : {false, true}) {
    const Git git(repo.root());
    auto r =
        chosen ? git.diff_paths(GitRange{base, head, base}, 3, {"doc.txt"}) : git.diff(GitRange{base, head, base}, 3);
    ASSERT_TRUE(r.ok()) << r.error().text();
    ASSERT_EQ(r->size(), 1u) << "the change of type is listed as two files";
    const FileDiff& f = (*r)[0];
    EXPECT_EQ(f.status, DiffStatus::Modified);
    EXPECT_EQ(f.added, 1u);
    EXPECT_EQ(f.removed, 1u);
    // git prints a change of type as a deletion followed by an addition of the same path. Joined
    // into one file, they keep a hunk each, the old text first and then the link's target.
    ASSERT_EQ(f.hunks.size(), 2u);
    EXPECT_EQ(f.hunks[0].lines[0].code, "hello");
    EXPECT_EQ(f.hunks[1].lines[0].code, "target.txt");
  }
}
