// The read tools of the run store on a real repository: the file tool's checks and numbering,
// the diff tool from git and from the view, the facts pages and the view tool's budget.
#include <gtest/gtest.h>
#include <fcntl.h>
#include <sys/stat.h>

#include <algorithm>

// Argument records are written as brace lists with their trailing options left out.
#pragma GCC diagnostic ignored "-Wmissing-field-initializers"

#include "agent/tests/review_run.hpp"
#include "core/journal.hpp"
#include "core/tests/support/json_values.hpp"

namespace vintrel_agent::mcp::store {
namespace {

namespace fs = std::filesystem;
using vintrel_core::json::to_compact;
using vintrel_test::keys_of;
using vintrel_test::parse_json;
using vintrel_test::write_file;

// A log that cannot be read counts as zero entries, so the checks for no recorded read also hold
// before the log exists.
std::size_t read_lines(const std::filesystem::path& run) {
  auto l = vintrel_core::journal::read_jsonl(run / "agent-reads.jsonl");
  return l ? l.value().size() : 0;
}

// The text of each line carries its own number, counted from 1, so a page shows at once whether
// its numbering has slipped.
std::string numbered(std::size_t n) {
  std::string s;
  for (std::size_t i = 1; i <= n; ++i) s += "line " + std::to_string(i) + "\n";
  return s;
}

// Each refusal has its own wording, and the rows cover both kinds of check: those on the name as
// given and those on what the name leads to on disk.
TEST(FileTool, RefusesWhatLeavesTheCodeUnderReview) {
  testing::ReviewRun run;
  std::filesystem::create_symlink("/etc/hostname", run.head() / "outside");
  // A link with a harmless name and a secret target. The target is relative to the folder of the
  // link, and the link may be made before the file it points to.
  std::filesystem::create_symlink(".env", run.head() / "innocent.txt");
  write_file(run.head() / ".env", "KEY=1\n");
  write_file(run.head() / "big.min.js", std::string(2'000'001, 'a'));
  // These two lengths put the NUL on either side of a boundary: as the 8000th byte it makes the
  // file binary, as the 8001st it does not. Only the start of a file is looked at.
  std::string nul7999(7999, 'a'), nul8000(8000, 'a');
  write_file(run.head() / "bin8000", nul7999 + std::string(1, '\0'));
  write_file(run.head() / "text8001", nul8000 + std::string(1, '\0'));
  std::filesystem::create_directories(run.head() / "folder");
  auto s = run.store();
  // The wanted text of the last row is given with its length, 32 bytes, so that the NUL in its
  // middle is kept and compared.
  const std::vector<std::pair<std::string, std::string>> cases = {
      {"/etc/passwd", "`/etc/passwd`: give a path relative to the repository root"},
      {"src/../x", "`src/../x`: `..` is not allowed"},
      {".env", "`.env` looks like a secret (keys, credentials, .env): refused"},
      {".ENV", "`.ENV` looks like a secret (keys, credentials, .env): refused"},
      {".ssh/id_rsa", "`.ssh/id_rsa` looks like a secret (keys, credentials, .env): refused"},
      {"outside", "`outside` resolves outside the worktree: refused"},
      {"innocent.txt", "`innocent.txt` points to a secret-looking file: refused"},
      {"folder", "folder is not a file"},
      {"missing.txt", "`missing.txt` does not exist on this side"},
      {"big.min.js", "big.min.js is too large (2000001 bytes)"},
      {"bin8000", "bin8000 is a binary file"},
      {std::string("a\0b", 3), std::string("`a\0b`: a NUL byte is not allowed", 32)},
  };
  for (const auto& [path, message] : cases) {
    auto r = s->file({Side::Head, path});
    // Fatal, since the error may be read only from a failed result.
    ASSERT_FALSE(r) << path;
    EXPECT_EQ(r.error(), message);
  }
  // Refused calls leave nothing in the log of reads. This has to be checked before the next call,
  // which succeeds and would add an entry.
  EXPECT_EQ(read_lines(run.run()), 0u);
  EXPECT_TRUE(s->file({Side::Head, "text8001"}));
  // Each side reads its own worktree.
  EXPECT_EQ(s->file({Side::Base, "b.txt"}).error(), "`b.txt` does not exist on this side");
  EXPECT_TRUE(s->file({Side::Base, "old.txt"}));
}

// A path is judged on the name it stands for once its U+FFFD escapes are decoded, and a path
// that leaves the worktree gets one answer whether its target exists on the host or not.
TEST(FileTool, JudgesTheDecodedPathAndTellsNothingOfTheHost) {
  testing::ReviewRun run;
  const std::string fffd = "\xEF\xBF\xBD";
  // Enough parent steps to climb from the temporary folder to the root of the file system; steps
  // beyond the root stay there.
  const std::string up = "../../../../../../../../../..";
  fs::create_directories(run.head() / "sub");
  write_file(run.head() / "sub/in.txt", "in\n");
  fs::create_symlink(up, run.head() / "up");
  fs::create_symlink("/etc", run.head() / "etc");
  // The counterpart of the `etc` link, with a target that does not exist. Both must get the same
  // answer, or a caller could learn from the difference which folders the host has.
  fs::create_symlink("/no-such-folder-anywhere", run.head() / "gone");
  // This link stays inside the tree, leading from `sub` back to the worktree's top. Paths through
  // it are judged by where they end: `sub/parent/sub/in.txt` reads, while
  // `sub/parent/up/etc/hostname` leaves the tree.
  fs::create_symlink("..", run.head() / "sub/parent");
  fs::create_symlink("sub", run.head() / "alias");
  // The link reaches `.env` through the `parent` link, so the whole chain has to be followed
  // before the name of the target is judged.
  fs::create_symlink("parent/.env", run.head() / "sub/key");
  write_file(run.head() / ".env", "KEY=1\n");
  auto s = run.store();
  const std::string outside = " resolves outside the worktree: refused";
  // An escape is U+FFFD and two hex digits for one byte: `2e` is a dot, `2f` a slash and `65` an
  // `e`. Checks made on the raw text would miss `..` and `.env` in these rows. The messages repeat
  // the path as it was given, not decoded.
  const std::vector<std::pair<std::string, std::string>> refused = {
      // ".." and "/" spelt as escaped bytes are ".." and "/".
      {fffd + "2e" + fffd + "2e/etc/hostname", "`" + fffd + "2e" + fffd + "2e/etc/hostname`: `..` is not allowed"},
      {fffd + "2e" + fffd + "2e/no-such-file", "`" + fffd + "2e" + fffd + "2e/no-such-file`: `..` is not allowed"},
      {"sub/" + fffd + "2e" + fffd + "2e/" + fffd + "2e" + fffd + "2e/x",
       "`sub/" + fffd + "2e" + fffd + "2e/" + fffd + "2e" + fffd + "2e/x`: `..` is not allowed"},
      {fffd + "2fetc/hostname", "`" + fffd + "2fetc/hostname`: give a path relative to the repository root"},
      {"." + fffd + "65nv", "`." + fffd + "65nv` looks like a secret (keys, credentials, .env): refused"},
      // Links out of the tree: the same answer for a host path that exists and one that does not.
      {"up/etc/hostname", "`up/etc/hostname`" + outside},
      {"up/etc/no-such-file", "`up/etc/no-such-file`" + outside},
      {"etc/hostname", "`etc/hostname`" + outside},
      {"etc/no-such-file", "`etc/no-such-file`" + outside},
      {"gone/x", "`gone/x`" + outside},
      {"sub/parent/up/etc/hostname", "`sub/parent/up/etc/hostname`" + outside},
      {"sub/parent/up/no-such-file", "`sub/parent/up/no-such-file`" + outside},
      {"sub/key", "`sub/key` points to a secret-looking file: refused"},
      {"sub/missing.txt", "`sub/missing.txt` does not exist on this side"},
  };
  for (const auto& [path, message] : refused) {
    auto r = s->file({Side::Head, path});
    ASSERT_FALSE(r) << path;
    EXPECT_EQ(r.error(), message) << path;
  }
  // Links that stay inside still read.
  for (const std::string& path :
       std::vector<std::string>{"alias/in.txt", "sub/parent/sub/in.txt", "sub/" + fffd + "69n.txt"}) {
    auto r = s->file({Side::Head, path});
    ASSERT_TRUE(r) << path << ": " << r.error();
    // The escape is decoded for opening the file too: `69` is the `i` of `in.txt`.
    EXPECT_EQ(r.value().content, "1| in\n") << path;
  }
}

TEST(FileTool, NumbersCutsAndPagesLines) {
  testing::ReviewRun run;
  write_file(run.head() / "thousand.txt", numbered(1000));
  write_file(run.head() / "many.txt", numbered(10000));
  write_file(run.head() / "crlf.txt", "a\r\nb");
  write_file(run.head() / "empty.txt", "");
  // One line without a line break at its end.
  write_file(run.head() / "long.txt", std::string(150000, 'x'));
  // Lines of 127 bytes once numbered: 787 fit in 100,000 bytes.
  write_file(run.head() / "wide.txt", [] {
    std::string s;
    for (int i = 0; i < 1000; ++i) s += std::string(120, 'w') + "\n";
    return s;
  }());
  auto s = run.store();
  // `want_end` below `want_start` means that no line is given.
  struct Case {
    const char* path;
    std::optional<std::uint32_t> start, end;
    std::uint32_t want_start, want_end, total;
  };
  // Without a range the answer stops at 400 lines; with one it stops at 2000, so 100 to 5000 ends
  // at 2099. A start of 0 is read as 1. A start past the end is not an error: asking `a.txt` from
  // 50 keeps start 50, with end 4. An empty file gives 1, 0 and 0.
  const std::vector<Case> cases = {
      {"thousand.txt", {}, {}, 1, 400, 1000}, {"many.txt", 100, 5000, 100, 2099, 10000},
      {"thousand.txt", 0, 3, 1, 3, 1000},     {"a.txt", 50, {}, 50, 4, 4},
      {"thousand.txt", 10, 5, 10, 5, 1000},   {"empty.txt", {}, {}, 1, 0, 0},
      {"crlf.txt", {}, {}, 1, 2, 2},          {"wide.txt", 1, 1000, 1, 787, 1000},
  };
  for (const auto& c : cases) {
    FileArgs a{Side::Head, c.path, c.start, c.end};
    auto r = s->file(a);
    ASSERT_TRUE(r) << c.path << ": " << r.error();
    EXPECT_EQ(r.value().start, c.want_start) << c.path;
    EXPECT_EQ(r.value().end, c.want_end) << c.path;
    EXPECT_EQ(r.value().total_lines, c.total) << c.path;
  }
  EXPECT_EQ(s->file({Side::Head, "thousand.txt", std::nullopt, 12}).value().content.substr(0, 12), " 1| line 1\n ");
  EXPECT_EQ(s->file({Side::Head, "thousand.txt", 12, 12}).value().content, "12| line 12\n");
  // The carriage return is dropped, and the last line gets a line break that the file does not
  // have.
  EXPECT_EQ(s->file({Side::Head, "crlf.txt"}).value().content, "1| a\n2| b\n");
  EXPECT_EQ(s->file({Side::Head, "a.txt", 50}).value().content, "");
  // A long line keeps its first 2000 characters, and the note gives its full length.
  EXPECT_EQ(s->file({Side::Head, "long.txt"}).value().content,
            "1| " + std::string(2000, 'x') + "… [line cut: 150000 characters]\n");
  const std::string wide = s->file({Side::Head, "wide.txt", 1, 1000}).value().content;
  // The note names the next line to ask for, one after the 787 that fit.
  EXPECT_NE(wide.find("… [answer limited to 100000 bytes: ask for lines from 788 on]\n"), std::string::npos);
  EXPECT_EQ(s->file({Side::Head, "many.txt", 100, 5000}).value().content.substr(0, 16), " 100| line 100\n ");
  // Every successful call is a read, even past the end of the file.
  EXPECT_EQ(read_lines(run.run()), cases.size() + 7);
}

// The skeleton view is not written here, so the answers are built from git. Calls without a path
// list the files, and calls with a path give the diff of one file.
TEST(DiffTool, FromGitWhenTheRunHasNoView) {
  testing::ReviewRun run;
  auto s = run.store();
  // The three arguments are path, offset and limit. Two of the four files are asked for, so the
  // next page starts at 2.
  auto list = s->diff({std::nullopt, std::nullopt, 2});
  ASSERT_TRUE(list) << list.error();
  // A reference into `list`, which must stay alive while `p1` is used.
  const Value& p1 = list.value().value;
  EXPECT_EQ(keys_of(p1), (std::vector<std::string>{"source", "total", "offset", "files", "nextOffset"}));
  EXPECT_EQ(p1["source"], "git");
  EXPECT_EQ(p1["total"], 4);
  EXPECT_EQ(p1["files"].size(), 2u);
  EXPECT_EQ(p1["nextOffset"], 2);
  EXPECT_EQ(keys_of(p1["files"][0]),
            (std::vector<std::string>{"path", "oldPath", "status", "added", "deleted", "binary"}));
  const Value last = s->diff({std::nullopt, 2, 2}).value().value;
  EXPECT_EQ(last["files"].size(), 2u);
  EXPECT_FALSE(last.contains("nextOffset"));
  const Value beyond = s->diff({std::nullopt, 10, std::nullopt}).value().value;
  // An offset past the end comes back as the total, with no files.
  EXPECT_EQ(beyond["offset"], 4);
  EXPECT_TRUE(beyond["files"].empty());
  // A limit of 0 is raised to 1, so a page always moves forward.
  EXPECT_EQ(s->diff({std::nullopt, std::nullopt, 0}).value().value["files"].size(), 1u);
  // Listing files is not a read; only a diff whose content was given is logged.
  EXPECT_EQ(read_lines(run.run()), 0u);

  // A renamed file is found by either name; the read is the new path.
  const Value moved = s->diff({"old.txt"}).value().value;
  EXPECT_EQ(moved["path"], "new.txt");
  EXPECT_EQ(moved["oldPath"], "old.txt");
  EXPECT_EQ(moved["status"], "moved");
  EXPECT_EQ(keys_of(moved),
            (std::vector<std::string>{"source", "path", "oldPath", "status", "binary", "hunks", "totalLines"}));
  auto reads = vintrel_core::journal::read_jsonl(run.run() / "agent-reads.jsonl");
  ASSERT_EQ(reads.value().size(), 1u);
  EXPECT_EQ(reads.value()[0].value["paths"], parse_json(R"(["new.txt"])"));
  EXPECT_EQ(reads.value()[0].value["tool"], "diff");

  // A withheld file is a successful answer, not an error: it names the path and the status but has
  // no hunks. Its content was not given, so the log still has one entry afterwards.
  const Value secret = s->diff({".ssh/id_rsa"}).value().value;
  EXPECT_EQ(
      to_compact(secret),
      R"({"source":"git","path":".ssh/id_rsa","status":"modified","withheld":"secret-looking path: content not shown"})");
  EXPECT_EQ(read_lines(run.run()), 1u);

  EXPECT_EQ(s->diff({"nope.txt"}).error(), "nope.txt is not in the diff; call diff without path for the list");
  EXPECT_EQ(s->diff({"src/../x"}).error(), "`src/../x`: `..` is not allowed");
  EXPECT_EQ(s->diff({"/etc/passwd"}).error(), "`/etc/passwd`: give a path relative to the repository root");
  // The run folder is passed where the repository is expected, which brings out the error for a
  // folder that git does not know.
  RunStore not_git(run.run(), run.run(), run.head());
  EXPECT_EQ(not_git.diff({}).error(), "not a git repository: " + run.run().string());
}

TEST(DiffTool, FromTheViewWithSecretsWithheldAndClippedFilesFromGit) {
  testing::ReviewRun run;
  Value view = run.write_skeleton();
  auto s = run.store();
  // A view whose files carry a rename from a secret-looking name and a clipped file.
  Value files = Value::array();
  files.push_back(parse_json(
      R"({"path":"a.txt","status":"modified","generated":false,"hunks":[{"header":"@@","lines":[{"t":"+","code":"x"}]}]})"));
  // The new name looks harmless, but the lines come from a file with a secret-looking name. The
  // old path therefore has to be judged as well, or a rename would reveal the content.
  files.push_back(parse_json(
      R"({"path":"key.txt","oldPath":".aws/credentials","status":"moved","hunks":[{"header":"@@","lines":[{"t":"+","code":"secret"}]}]})"));
  // This entry is marked as clipped and has no hunks, so its lines can come only from git.
  files.push_back(parse_json(R"({"path":"b.txt","status":"added","truncated":{"added":1,"deleted":0}})"));
  view["files"] = files;
  write_file(run.run() / "view.json", to_compact(view));
  const Value list = s->diff({}).value().value;
  EXPECT_EQ(list["source"], "view.json");
  // The view gives no counts for this file; the one added line is counted from its hunks, which
  // the list then leaves out.
  EXPECT_EQ(to_compact(list["files"][0]),
            R"({"path":"a.txt","status":"modified","added":1,"deleted":0,"generated":false})");
  const Value a = s->diff({"a.txt"}).value().value;
  EXPECT_EQ(keys_of(a), (std::vector<std::string>{"source", "path", "status", "hunks", "totalLines"}));
  const Value key = s->diff({"key.txt"}).value().value;
  EXPECT_EQ(key["withheld"], "secret-looking path: content not shown");
  EXPECT_FALSE(key.contains("hunks"));
  auto b = s->diff({"b.txt"});
  ASSERT_TRUE(b) << b.error();
  // The source is told per answer: the list came from the view, yet this file's diff says git.
  EXPECT_EQ(b.value().value["source"], "git");
  EXPECT_EQ(b.value().value["status"], "added");
  EXPECT_EQ(b.value().value["totalLines"], 1);
}

// A file's diff is made once for all its pages, from git when the run has no view and from git
// again for a file the view clipped; a line longer than the review shows is given whole, on a
// page of its own when it is longer than a page.
TEST(DiffTool, ThePagesOfAFileShareOneDiffAndLongLinesAreWhole) {
  // The sizes are chosen against the page limits of 4000 lines and 60,000 bytes: one file has too
  // many lines, one has a single line too long for a page, and one has both.
  testing::ReviewRun run;
  run.repo.write("big.txt", numbered(12000));
  run.repo.write("long.txt", "short\n" + std::string(100000, 'x') + "\n");
  // Clipped by the view (more lines than it shows), its first line longer than a page.
  run.repo.write("wide.txt", std::string(150000, 'w') + "\n" + numbered(4000));
  run.head_commit = run.repo.commit("more");
  auto s = run.store();
  // Every page of the file, from the first; the offsets they follow.
  const auto pages = [&](const std::string& path) {
    std::vector<Value> got;
    std::optional<std::uint64_t> offset = 0;
    while (offset) {
      auto page = s->diff({path, *offset});
      // ASSERT_TRUE cannot be used here, because the fatal checks of GoogleTest return without a
      // value and this lambda returns one. The failure is recorded and the loop left by hand.
      if (!page) {
        ADD_FAILURE() << page.error();
        break;
      }
      got.push_back(page.value().value);
      // A page without `nextOffset` is the last one and ends the loop.
      offset =
          got.back().contains("nextOffset") ? std::optional<std::uint64_t>(got.back()["nextOffset"]) : std::nullopt;
    }
    return got;
  };
  const auto from_git = pages("big.txt");
  // 12,000 lines at no more than 4000 a page need at least three pages; the byte limit may add
  // more.
  ASSERT_GE(from_git.size(), 3u);
  EXPECT_EQ(from_git[0]["source"], "git");
  EXPECT_EQ(from_git.back()["totalLines"], 12000);
  EXPECT_EQ(s->diffs_made(), 1u) << "each page diffed the worktrees again";

  // The line of 100,000 characters is longer than a page: "short" first, then it alone.
  const auto long_pages = pages("long.txt");
  // "short" does not share its page with the long line, which would pass the byte limit. The long
  // line then opens the second page and is given whole, although it is over the limit by itself.
  ASSERT_EQ(long_pages.size(), 2u);
  EXPECT_EQ(long_pages[0]["hunks"][0]["lines"].size(), 1u);
  EXPECT_EQ(long_pages[1]["hunks"][0]["lines"].size(), 1u);
  EXPECT_EQ(long_pages[1]["hunks"][0]["lines"][0]["code"], std::string(100000, 'x'));
  for (const auto& page : long_pages) EXPECT_FALSE(page.contains("linesCut"));

  // The view clips big.txt: its pages come from git, diffed once for all of them.
  Value view = run.write_skeleton();
  write_file(run.run() / "view.json", to_compact(view));
  const auto from_view = pages("big.txt");
  ASSERT_GE(from_view.size(), 3u);
  EXPECT_EQ(from_view[0]["source"], "git");
  EXPECT_EQ(from_view.back()["totalLines"], 12000);
  // The count runs over the life of the store: one for `big.txt`, one for `long.txt`, and one for
  // `big.txt` again now that a view exists. Its pages share that third diff.
  EXPECT_EQ(s->diffs_made(), 3u) << "each page of the clipped file diffed it again";

  // The view clips wide.txt too: its line of 150,000 characters is a page of that one line.
  const auto wide = s->diff({"wide.txt"}).value().value;
  EXPECT_EQ(wide["source"], "git");
  ASSERT_EQ(wide["hunks"][0]["lines"].size(), 1u) << to_compact(wide).substr(0, 300);
  EXPECT_EQ(wide["hunks"][0]["lines"][0]["code"], std::string(150000, 'w'));
  EXPECT_EQ(wide["nextOffset"], 1);
  EXPECT_FALSE(wide.contains("linesCut"));
}

// The read tools keep view.json and facts.json as read while each file stays the same (size,
// modification time, inode), and answer what the file holds now once it has changed.
TEST(ReadTools, AnswerTheRunFilesAsTheyAreNow) {
  // Both helpers that read go through the same store, so a value kept from an earlier call would
  // show up in a later one.
  testing::ReviewRun run;
  run.write_skeleton();
  auto s = run.store();
  // The length of `code` sets the size of the file. "one" and "two" give equal sizes, and so do
  // "three!" and "four!!", which lets each step below change just one part of the stamp.
  const auto view_of = [](const char* code) {
    return R"({"format":"vintrel-view/1","files":[{"path":"a.txt","status":"modified","hunks":[{"header":"@@","lines":[{"t":"+","code":")" +
           std::string(code) + R"("}]}]}]})";
  };
  // An error is returned as text, so a failed call shows its message in the comparison instead of
  // ending the test on a missing value.
  const auto shown = [&]() -> std::string {
    auto r = s->diff({"a.txt"});
    if (!r) return "error: " + r.error();
    return r.value().value["hunks"][0]["lines"][0]["code"].get<std::string>();
  };
  const auto facts_of = [](const char* kind) {
    return std::string(R"({"facts":[{"id":"F-1","kind":")") + kind + R"(","subject":"a.txt"}]})";
  };
  const auto kinds = [&]() -> std::string {
    auto r = s->facts({});
    if (!r) return "error: " + r.error();
    std::string out;
    for (const auto& f : r.value().facts) out += f["kind"].get<std::string>() + ";";
    return out;
  };
  const fs::path view = run.run() / "view.json", facts = run.run() / "facts.json";
  // Copies both times with the full precision of the system, as a difference in nanoseconds would
  // already count as a change. The lambda returns nothing, so the fatal checks are allowed in it.
  const auto same_time = [](const fs::path& p, const fs::path& like) {
    struct stat st {};
    ASSERT_EQ(::stat(like.c_str(), &st), 0);
    const timespec times[2] = {st.st_atim, st.st_mtim};
    ASSERT_EQ(::utimensat(AT_FDCWD, p.c_str(), times, 0), 0);
  };

  write_file(view, view_of("one"));
  write_file(facts, facts_of("coverage"));
  EXPECT_EQ(shown(), "one");
  EXPECT_EQ(kinds(), "coverage;");
  // Rewritten in place with the same size and modification time: what was read is kept.
  write_file(run.run() / "stamp", "");
  // The `stamp` file holds the old time of the view while the view is rewritten, and gives it back
  // afterwards.
  same_time(run.run() / "stamp", view);
  write_file(view, view_of("two"));
  same_time(view, run.run() / "stamp");
  EXPECT_EQ(shown(), "one") << "the file's stamp did not change: it is not read again";
  // Another size, another modification time, or a file replaced by a rename: read again.
  write_file(view, view_of("three!"));
  EXPECT_EQ(shown(), "three!");
  write_file(run.run() / "next.json", view_of("four!!"));
  // Size and time now equal those of the view being replaced, so only the inode can tell the two
  // files apart.
  same_time(run.run() / "next.json", view);
  // The rename has to come after the times are set; it puts the new file in place of the old one
  // without writing to it.
  fs::rename(run.run() / "next.json", view);
  EXPECT_EQ(shown(), "four!!") << "a file replaced by a rename is another inode";
  write_file(facts, facts_of("zone"));
  EXPECT_EQ(kinds(), "zone;");
  // Gone: the diff falls back to git, the facts tool says so.
  fs::remove(view);
  fs::remove(facts);
  // A view that was read before must not outlive its file: the answer now comes from git.
  auto fallback = s->diff({"a.txt"});
  ASSERT_TRUE(fallback) << fallback.error();
  EXPECT_EQ(fallback.value().value["source"], "git");
  auto none = s->facts({});
  ASSERT_TRUE(none) << none.error();
  // Missing facts are not an error; the answer carries a note. A file that is there but is not
  // valid JSON is an error, as the next step shows.
  EXPECT_TRUE(none.value().note);
  write_file(facts, "{nope");
  EXPECT_EQ(kinds().rfind("error: facts.json: ", 0), 0u) << kinds();
}

TEST(FactsTool, FiltersAndPages) {
  vintrel_test::TempDir dir;
  Value facts = Value::array();
  for (int i = 0; i < 250; ++i) {
    Value f = Value::object();
    f["id"] = "F-" + std::to_string(i);
    f["kind"] = i % 2 ? "coverage" : "test-result";
    // Three groups of subjects: 0 to 9 are files below `src/api`, 10 to 19 are items of `src/api`
    // itself, and the rest only share the beginning of the name and must not match.
    f["subject"] = i < 10 ? "src/api/x" + std::to_string(i) + ".ts" : i < 20 ? "src/api#h" : "src/apix/y.ts";
    facts.push_back(std::move(f));
  }
  write_file(dir / "facts.json", to_compact(Value{{"facts", facts}}));
  // The facts are read from the run folder alone, so one plain folder can serve for all three
  // paths.
  RunStore s(dir.path(), dir.path(), dir.path());
  struct Case {
    FactsArgs args;
    std::uint64_t total, offset;
    std::size_t given;
    std::optional<std::uint64_t> next;
  };
  // The arguments are kind, path, ids, offset and limit. The page size is 100 when none is given,
  // and 0 is raised to 1. An offset of 300 becomes 250. Kind and path must both hold: 20 facts
  // match `src/api/`, and the 10 with odd numbers are coverage. An empty list of ids selects
  // nothing, unlike no list, and an unknown id is passed over.
  const std::vector<Case> cases = {
      {{}, 250, 0, 100, 100},
      {{std::nullopt, std::nullopt, std::nullopt, 200}, 250, 200, 50, std::nullopt},
      {{std::nullopt, std::nullopt, std::nullopt, 300}, 250, 250, 0, std::nullopt},
      {{std::nullopt, std::nullopt, std::nullopt, std::nullopt, 0}, 250, 0, 1, 1},
      {{std::nullopt, std::nullopt, std::nullopt, std::nullopt, 900}, 250, 0, 250, std::nullopt},
      {{"coverage", "src/api/"}, 10, 0, 10, std::nullopt},
      {{std::nullopt, "src/ap"}, 0, 0, 0, std::nullopt},
      {{std::nullopt, std::nullopt, std::vector<std::string>{}}, 0, 0, 0, std::nullopt},
      {{std::nullopt, std::nullopt, std::vector<std::string>{"F-3", "F-999"}}, 1, 0, 1, std::nullopt},
  };
  for (std::size_t i = 0; i < cases.size(); ++i) {
    auto r = s.facts(cases[i].args);
    ASSERT_TRUE(r);
    EXPECT_EQ(r.value().total, cases[i].total) << i;
    EXPECT_EQ(r.value().offset, cases[i].offset) << i;
    EXPECT_EQ(r.value().facts.size(), cases[i].given) << i;
    EXPECT_EQ(r.value().next_offset, cases[i].next) << i;
    // A filter that finds nothing gives an empty page without a note, so a caller can tell it from
    // a run without facts.
    EXPECT_FALSE(r.value().note) << i;
  }
  write_file(dir / "facts.json", "{nope");
  EXPECT_EQ(s.facts({}).error().rfind("facts.json: ", 0), 0u);
}

TEST(ViewTool, SectionsSummariesReadsAndTheBudget) {
  testing::ReviewRun run;
  run.write_skeleton();
  auto s = run.store();
  const Value whole = s->view_get({}).value().value;
  ASSERT_TRUE(whole.contains("format"));
  ASSERT_TRUE(whole["files"].is_array());
  // By default the files come as summaries without their hunks, which is why the call is not
  // logged as a read.
  for (const auto& f : whole["files"]) EXPECT_FALSE(f.contains("hunks"));
  EXPECT_FALSE(whole.contains("absent"));
  EXPECT_FALSE(whole.contains("truncated"));
  EXPECT_EQ(read_lines(run.run()), 0u);

  const Value some = s->view_get({std::vector<std::string>{"files", "nothere", "nothere"}}).value().value;
  EXPECT_EQ(keys_of(some), (std::vector<std::string>{"format", "files", "absent"}));
  // Unknown sections are listed as they were asked for, repeats included, and do not make the call
  // fail.
  EXPECT_EQ(some["absent"], parse_json(R"(["nothere","nothere"])"));
  // An empty list asks for no section, while no list asks for all of them; `format` is given in
  // both cases.
  EXPECT_EQ(keys_of(s->view_get({std::vector<std::string>{}}).value().value), std::vector<std::string>{"format"});

  // The second argument asks for the hunks. Content is now given, so this call is logged as a
  // read.
  const Value hunks = s->view_get({std::vector<std::string>{"files"}, true}).value().value;
  std::vector<std::string> withheld;
  for (const auto& f : hunks["files"])
    if (f.contains("withheld")) withheld.push_back(f["path"].get<std::string>());
  EXPECT_EQ(withheld, std::vector<std::string>{".ssh/id_rsa"});
  auto reads = vintrel_core::journal::read_jsonl(run.run() / "agent-reads.jsonl");
  ASSERT_EQ(reads.value().size(), 1u);
  const Value& paths = reads.value()[0].value["paths"];
  EXPECT_EQ(reads.value()[0].value["tool"], "view_get");
  // The log may name only files whose content was shown, so the withheld one must not be in it.
  for (const auto& p : paths) EXPECT_NE(p, ".ssh/id_rsa");
  // Without this check the loop above would also pass on an empty list.
  EXPECT_FALSE(paths.empty());

  // A budget of 10 bytes cannot hold even `format`. The answer still keeps it and says what was
  // cut, and its size is held to 1400 bytes instead of the 10 asked for.
  const Value tiny = s->view_get({std::nullopt, false, 10}).value().value;
  ASSERT_TRUE(tiny.contains("truncated"));
  EXPECT_TRUE(tiny.contains("format"));
  EXPECT_LE(to_compact(tiny).size(), 1400u);
  const Value huge = s->view_get({std::nullopt, false, 5'000'000}).value().value;
  EXPECT_FALSE(huge.contains("truncated"));
}

}  // namespace
}  // namespace vintrel_agent::mcp::store
