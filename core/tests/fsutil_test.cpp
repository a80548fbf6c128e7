#include "core/fsutil.hpp"

#include <csignal>
#include <fcntl.h>
#include <set>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>

#include <gtest/gtest.h>

#include "core/log.hpp"
#include "core/tests/support/temp_repo.hpp"

namespace fsutil = vintrel_core::fsutil;
namespace fs = std::filesystem;
using vintrel_core::json::Value;
using vintrel_test::read_file;
using vintrel_test::TempDir;
using vintrel_test::write_file;

namespace {

std::vector<std::string> g_warnings;
void collect(vintrel_core::log::Level, std::string_view, std::string_view msg) {
  g_warnings.emplace_back(msg);
}

std::vector<std::string> tmp_files(const fs::path& dir) {
  std::vector<std::string> out;
  for (const auto& e : fs::directory_iterator(dir)) {
    const std::string name = e.path().filename().string();
    if (name.rfind(".tmp", 0) == 0) out.push_back(name);
  }
  return out;
}

// Sets the modification time of `p` to `seconds` ago, without following a link.
void age(const fs::path& p, int seconds) {
  const timespec t[2] = {{::time(nullptr) - seconds, 0}, {::time(nullptr) - seconds, 0}};
  ASSERT_EQ(::utimensat(AT_FDCWD, p.c_str(), t, AT_SYMLINK_NOFOLLOW), 0) << p;
}

mode_t mode_of(const fs::path& p) {
  struct stat st {};
  ::stat(p.c_str(), &st);
  return st.st_mode & 07777;
}

}  // namespace

// ---------------------------------------------------------------------------------------
// write_atomic

TEST(WriteAtomic, ReplacesWithOwnerOnlyModeAndLeavesNoTemporary) {
  TempDir dir;
  const fs::path target = dir / "facts.json";
  write_file(target, "old");
  ::chmod(target.c_str(), 0644);
  ASSERT_TRUE(fsutil::write_atomic(target, "new bytes").ok());
  EXPECT_EQ(read_file(target), "new bytes");
  EXPECT_EQ(mode_of(target), 0600u);
  EXPECT_TRUE(tmp_files(dir.path()).empty());
}

TEST(WriteAtomic, CreatesMissingFolders) {
  TempDir dir;
  const fs::path target = dir / "a/b/c.json";
  ASSERT_TRUE(fsutil::write_atomic(target, "x").ok());
  EXPECT_EQ(read_file(target), "x");
}

TEST(WriteAtomic, FailedRenameRemovesTheTemporary) {
  TempDir dir;
  const fs::path target = dir / "busy";
  fs::create_directories(target / "inside");  // a non-empty folder cannot be replaced by a file
  auto r = fsutil::write_atomic(target, "data");
  ASSERT_FALSE(r.ok());
  EXPECT_EQ(r.error().kind(), vintrel_core::error::Error::Kind::Io);
  EXPECT_TRUE(tmp_files(dir.path()).empty());
  EXPECT_TRUE(fs::is_directory(target / "inside"));
}

TEST(WriteAtomic, FailingWriteKeepsTheOldContent) {
  TempDir dir;
  const fs::path target = dir / "view.json";
  write_file(target, "old content");
  const pid_t child = ::fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    // The file-size limit makes the write fail halfway, as a full disk would.
    std::signal(SIGXFSZ, SIG_IGN);
    rlimit lim{4096, 4096};
    ::setrlimit(RLIMIT_FSIZE, &lim);
    auto r = fsutil::write_atomic(target, std::string(1 << 20, 'n'));
    ::_exit(r.ok() ? 0 : 3);
  }
  int status = 0;
  ::waitpid(child, &status, 0);
  ASSERT_TRUE(WIFEXITED(status));
  EXPECT_EQ(WEXITSTATUS(status), 3);
  EXPECT_EQ(read_file(target), "old content");
  EXPECT_TRUE(tmp_files(dir.path()).empty());
}

TEST(WriteAtomic, WriterKilledMidWriteLeavesOnlyItsOwnerOnlyTemporary) {
  TempDir dir;
  const fs::path target = dir / "view.json";
  write_file(target, "old content");
  const pid_t child = ::fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    // Past the file-size limit the system kills the writer in the middle of its write.
    rlimit lim{4096, 4096};
    ::setrlimit(RLIMIT_FSIZE, &lim);
    (void)fsutil::write_atomic(target, std::string(1 << 20, 'n'));
    ::_exit(0);
  }
  int status = 0;
  ::waitpid(child, &status, 0);
  ASSERT_TRUE(WIFSIGNALED(status));
  EXPECT_EQ(WTERMSIG(status), SIGXFSZ);
  EXPECT_EQ(read_file(target), "old content");
  const auto left = tmp_files(dir.path());
  ASSERT_EQ(left.size(), 1u);
  // ".tmp" and six letters or digits, beside the target, readable by the owner only.
  const std::string& name = left[0];
  ASSERT_EQ(name.size(), 10u) << name;
  for (char c : name.substr(4)) EXPECT_TRUE(std::isalnum(static_cast<unsigned char>(c))) << name;
  EXPECT_EQ(mode_of(dir / name), 0600u);

  // The next write keeps it while a writer could still be at work, and removes it once stale.
  ASSERT_TRUE(fsutil::write_atomic(target, "second").ok());
  EXPECT_EQ(tmp_files(dir.path()), std::vector<std::string>{name});
  age(dir / name, 90);
  ASSERT_TRUE(fsutil::write_atomic(target, "third").ok());
  EXPECT_TRUE(tmp_files(dir.path()).empty());
  EXPECT_EQ(read_file(target), "third");
}

TEST(WriteAtomic, NextWriteRemovesTemporariesKilledWritersLeft) {
  TempDir dir;
  TempDir elsewhere;
  write_file(elsewhere / "other", "not ours to remove");
  struct Entry {
    std::string name;
    int age;
    bool removed;
  };
  const Entry entries[] = {
      {".tmpAbC123", 120, true},    // left by a killed writer
      {".tmpZz9900", 61, true},
      {".tmpFresh1", 5, false},     // a writer may still be at work
      {".tmpAbC1234", 120, false},  // not the name form
      {".tmpAb-123", 120, false},
      {".TMPAbC123", 120, false},
      {"keep.json", 120, false},
  };
  for (const auto& e : entries) {
    write_file(dir / e.name, "partial");
    age(dir / e.name, e.age);
  }
  // Only regular files: a link of that name form, or a folder, stays.
  fs::create_symlink(elsewhere / "other", dir / ".tmpLink00");
  age(dir / ".tmpLink00", 120);
  fs::create_directory(dir / ".tmpDir000");
  age(dir / ".tmpDir000", 120);
  const bool root = ::geteuid() == 0;
  if (root) {
    // Another user's file of that form stays.
    write_file(dir / ".tmpOther1", "theirs");
    ASSERT_EQ(::chown((dir / ".tmpOther1").c_str(), 65534, 65534), 0);
    age(dir / ".tmpOther1", 120);
  }

  ASSERT_TRUE(fsutil::write_atomic(dir / "view.json", "{}").ok());
  for (const auto& e : entries) EXPECT_EQ(fs::exists(fs::symlink_status(dir / e.name)), !e.removed) << e.name;
  EXPECT_TRUE(fs::is_symlink(dir / ".tmpLink00"));
  EXPECT_TRUE(fs::is_directory(dir / ".tmpDir000"));
  EXPECT_EQ(read_file(elsewhere / "other"), "not ours to remove");
  if (root) {
    EXPECT_TRUE(fs::exists(dir / ".tmpOther1"));
  }
  EXPECT_EQ(read_file(dir / "view.json"), "{}");
}

TEST(WriteAtomic, KilledWriterLeavesOldOrNewWhole) {
  TempDir dir;
  const fs::path target = dir / "doc";
  const std::string a(256 * 1024, 'a');
  const std::string b(256 * 1024, 'b');
  write_file(target, a);
  for (int round = 0; round < 12; ++round) {
    const pid_t child = ::fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
      for (int i = 0;; ++i) (void)fsutil::write_atomic(target, i % 2 ? a : b);
    }
    ::usleep(2000 + round * 1500);
    ::kill(child, SIGKILL);
    int status = 0;
    ::waitpid(child, &status, 0);
    const std::string now = read_file(target);
    EXPECT_TRUE(now == a || now == b) << "round " << round << ": " << now.size() << " bytes";
  }
}

TEST(WriteJsonPretty, TwoSpacesAndFinalNewline) {
  TempDir dir;
  Value v = Value::object();
  v["b"] = 1;
  v["a"] = Value::array();
  ASSERT_TRUE(fsutil::write_json_pretty(dir / "x.json", v).ok());
  EXPECT_EQ(read_file(dir / "x.json"), "{\n  \"b\": 1,\n  \"a\": []\n}\n");
}

// ---------------------------------------------------------------------------------------
// Journals

TEST(Journal, AppendCreatesFolderAndFile) {
  TempDir dir;
  const fs::path j = dir / "new/dir/events.jsonl";
  ASSERT_TRUE(fsutil::append_jsonl(j, Value{{"k", 1}}).ok());
  EXPECT_EQ(read_file(j), "{\"k\":1}\n");
}

TEST(Journal, LinesNumbersBlankAndTornLines) {
  TempDir dir;
  const fs::path j = dir / "j.jsonl";
  write_file(j, "{\"a\":1}\n\n{\"a\":2}\n  {\"a\":3}  \n{\"a\":");
  auto lines = fsutil::read_jsonl(j);
  ASSERT_TRUE(lines.ok());
  ASSERT_EQ(lines->size(), 4u);
  const std::size_t numbers[] = {1, 3, 4, 5};
  for (std::size_t i = 0; i < 4; ++i) EXPECT_EQ((*lines)[i].line, numbers[i]);
  EXPECT_EQ((*lines)[2].value, (Value{{"a", 3}}));
  EXPECT_FALSE((*lines)[2].error.has_value());
  EXPECT_TRUE((*lines)[3].value.is_null());
  EXPECT_TRUE((*lines)[3].error.has_value());
}

TEST(Journal, MissingFileReadsEmpty) {
  TempDir dir;
  auto lines = fsutil::read_jsonl(dir / "none.jsonl");
  ASSERT_TRUE(lines.ok());
  EXPECT_TRUE(lines->empty());
  auto raw = fsutil::read_journal(dir / "none.jsonl");
  ASSERT_FALSE(raw.ok());
  EXPECT_EQ(raw.error().code, ENOENT);
}

TEST(Journal, LastLineTornInsideAMultiByteCharacter) {
  TempDir dir;
  const fs::path j = dir / "drafts.jsonl";
  ASSERT_TRUE(fsutil::append_jsonl(j, Value{{"id", "D-1"}, {"t", "caf\xC3\xA9"}}).ok());
  ASSERT_TRUE(fsutil::append_jsonl(j, Value{{"id", "D-2"}, {"t", "\xE2\x82\xAC\xE2\x82\xAC"}}).ok());
  // Cut the second line after the first byte of its second euro sign.
  const std::string full = read_file(j);
  const std::size_t cut = full.rfind("\xE2\x82\xAC") + 1;
  ASSERT_EQ(::truncate(j.c_str(), static_cast<off_t>(cut)), 0);

  g_warnings.clear();
  vintrel_core::log::set_sink(collect);
  auto lines = fsutil::read_jsonl(j);
  ASSERT_TRUE(lines.ok());
  ASSERT_EQ(lines->size(), 2u);
  EXPECT_EQ((*lines)[0].value["id"], "D-1");
  EXPECT_TRUE((*lines)[1].value.is_null());
  EXPECT_TRUE((*lines)[1].error.has_value());
  EXPECT_TRUE(g_warnings.empty());  // a torn last line is expected, not news

  ASSERT_TRUE(fsutil::append_jsonl(j, Value{{"id", "D-3"}}).ok());
  lines = fsutil::read_jsonl(j);
  vintrel_core::log::set_sink(nullptr);
  ASSERT_TRUE(lines.ok());
  ASSERT_EQ(lines->size(), 3u);
  EXPECT_TRUE((*lines)[1].error.has_value());
  EXPECT_EQ((*lines)[2].line, 3u);
  EXPECT_EQ((*lines)[2].value, (Value{{"id", "D-3"}}));
  EXPECT_FALSE((*lines)[2].error.has_value());
  // The torn line was ended, so the file is whole again.
  EXPECT_EQ(read_file(j).back(), '\n');
  ASSERT_EQ(g_warnings.size(), 1u);  // now the torn line is in the middle: reported
  EXPECT_NE(g_warnings[0].find("skipping unreadable line 2 of "), std::string::npos);
}

TEST(Journal, InvalidUtf8LineIsSkippedNotFatal) {
  TempDir dir;
  const fs::path j = dir / "threads.jsonl";
  write_file(j, "{\"a\":1}\n{\"a\":\"\xFF\xFE\"}\n{\"a\":3}\n");
  g_warnings.clear();
  vintrel_core::log::set_sink(collect);
  auto lines = fsutil::read_jsonl(j);
  vintrel_core::log::set_sink(nullptr);
  ASSERT_TRUE(lines.ok());
  ASSERT_EQ(lines->size(), 3u);
  EXPECT_EQ((*lines)[0].value, (Value{{"a", 1}}));
  EXPECT_EQ((*lines)[1].error.value_or(""), "invalid UTF-8 at line 1 column 7");
  EXPECT_EQ((*lines)[2].value, (Value{{"a", 3}}));
  ASSERT_EQ(g_warnings.size(), 1u);
  ASSERT_TRUE(fsutil::append_jsonl(j, Value{{"a", 4}}).ok());
  lines = fsutil::read_jsonl(j);
  ASSERT_TRUE(lines.ok());
  EXPECT_EQ(lines->back().value, (Value{{"a", 4}}));
}

TEST(Journal, AppendAfterCutObjectStartsANewLine) {
  TempDir dir;
  const fs::path j = dir / "e.jsonl";
  write_file(j, "{\"a\":1}\n{\"b\":");
  ASSERT_TRUE(fsutil::append_jsonl(j, Value{{"c", 2}}).ok());
  EXPECT_EQ(read_file(j), "{\"a\":1}\n{\"b\":\n{\"c\":2}\n");
}

TEST(Journal, ConcurrentProcessesAndThreadsNeverTearOrLoseALine) {
  TempDir dir;
  const fs::path j = dir / "events.jsonl";
  constexpr int kProcs = 4;
  constexpr int kThreads = 2;
  constexpr int kLines = 2500;
  // Long lines with multi-byte characters, so that a torn or interleaved write shows.
  std::string pad;
  for (int i = 0; i < 60; ++i) pad += "\xC3\xA9\xE2\x82\xAC";
  auto writer = [&](int who) {
    int failures = 0;
    for (int i = 0; i < kLines; ++i) {
      if (!fsutil::append_jsonl(j, Value{{"w", who}, {"i", i}, {"pad", pad}}).ok()) ++failures;
    }
    return failures;
  };
  std::vector<pid_t> children;
  for (int p = 0; p < kProcs; ++p) {
    const pid_t c = ::fork();
    ASSERT_GE(c, 0);
    if (c == 0) ::_exit(writer(p) == 0 ? 0 : 1);
    children.push_back(c);
  }
  std::vector<std::thread> threads;
  std::atomic<int> thread_failures{0};
  for (int t = 0; t < kThreads; ++t) {
    threads.emplace_back([&, t] { thread_failures += writer(kProcs + t); });
  }
  // A reader works alongside the writers: it only ever sees whole lines.
  int partial_reads = 0;
  for (int r = 0; r < 20; ++r) {
    auto seen = fsutil::read_jsonl(j);
    if (seen.ok()) {
      for (const auto& l : *seen) partial_reads += l.error.has_value();
    }
  }
  for (auto& t : threads) t.join();
  for (pid_t c : children) {
    int status = 0;
    ::waitpid(c, &status, 0);
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
  }
  EXPECT_EQ(thread_failures.load(), 0);
  EXPECT_EQ(partial_reads, 0);

  auto lines = fsutil::read_jsonl(j);
  ASSERT_TRUE(lines.ok());
  ASSERT_EQ(lines->size(), static_cast<std::size_t>((kProcs + kThreads) * kLines));
  std::set<std::pair<int, int>> seen;
  for (const auto& l : *lines) {
    ASSERT_FALSE(l.error.has_value()) << "line " << l.line << ": " << *l.error;
    ASSERT_EQ(l.value["pad"], pad);
    EXPECT_TRUE(seen.emplace(l.value["w"].get<int>(), l.value["i"].get<int>()).second);
  }
  EXPECT_EQ(seen.size(), static_cast<std::size_t>((kProcs + kThreads) * kLines));
}

TEST(EndsTorn, Cases) {
  TempDir dir;
  struct Case {
    const char* bytes;
    bool torn;
  };
  const Case cases[] = {{"", false}, {"a\n", false}, {"x", true}, {"{}\n{", true}};
  for (const auto& c : cases) {
    const fs::path p = dir / "f";
    write_file(p, c.bytes);
    const int fd = ::open(p.c_str(), O_RDONLY);
    auto r = fsutil::ends_torn(fd);
    ASSERT_TRUE(r.ok());
    EXPECT_EQ(*r, c.torn) << c.bytes;
    EXPECT_EQ(::lseek(fd, 0, SEEK_CUR), static_cast<off_t>(std::string_view(c.bytes).size()));
    ::close(fd);
  }
}

TEST(ReadJson, ErrorTexts) {
  TempDir dir;
  const fs::path missing = dir / "missing.json";
  auto r = fsutil::read_json(missing);
  ASSERT_FALSE(r.ok());
  EXPECT_EQ(r.error().one_line(), "cannot read " + missing.string() + ": No such file or directory");
  const fs::path bad = dir / "bad.json";
  write_file(bad, "{\"a\": }");
  r = fsutil::read_json(bad);
  ASSERT_FALSE(r.ok());
  EXPECT_EQ(r.error().one_line().rfind(bad.string() + ": invalid JSON: ", 0), 0u) << r.error().one_line();
  EXPECT_NE(r.error().one_line().find(" at line 1 column "), std::string::npos) << r.error().one_line();
  write_file(bad, "{\"a\": [1]}");
  r = fsutil::read_json(bad);
  ASSERT_TRUE(r.ok());
  EXPECT_EQ((*r)["a"][0], 1);
}

TEST(ParentDir, Cases) {
  EXPECT_EQ(fsutil::parent_dir("file.txt"), ".");
  EXPECT_EQ(fsutil::parent_dir("/"), ".");
  EXPECT_EQ(fsutil::parent_dir(""), ".");
  EXPECT_EQ(fsutil::parent_dir("a/b"), "a");
  EXPECT_EQ(fsutil::parent_dir("a/b/"), "a");
  EXPECT_EQ(fsutil::parent_dir("/x"), "/");
}

// ---------------------------------------------------------------------------------------
// Containment

TEST(InsideTree, Cases) {
  TempDir dir;
  const fs::path root = dir / "root";
  write_file(root / "sub/file.txt", "x");
  write_file(dir / "outside.txt", "y");
  fs::create_symlink(dir / "outside.txt", root / "link");
  const auto canonical = fs::canonical(root / "sub/file.txt");

  EXPECT_EQ(fsutil::inside_tree(root, "sub/file.txt"), canonical);
  EXPECT_FALSE(fsutil::inside_tree(root, "../outside.txt").has_value());
  EXPECT_FALSE(fsutil::inside_tree(root, "link").has_value());
  EXPECT_FALSE(fsutil::inside_tree(root, "missing.txt").has_value());
  EXPECT_FALSE(fsutil::inside_tree(root, dir / "outside.txt").has_value());
  EXPECT_FALSE(fsutil::inside_tree(dir / "nope", "x").has_value());
  EXPECT_TRUE(fsutil::inside_tree(root, ".").has_value());
}

TEST(Within, Cases) {
  TempDir dir;
  const fs::path root = dir / "root";
  fs::create_directories(root);
  fs::create_directories(dir / "rootx");
  EXPECT_TRUE(fsutil::within(root, root / "new/dir/file.txt"));
  EXPECT_TRUE(fsutil::within(root, root));
  EXPECT_FALSE(fsutil::within(root, root / "new/../x"));
  EXPECT_FALSE(fsutil::within(root, dir / "rootx/a"));  // /a/bc is not inside /a/b
  EXPECT_FALSE(fsutil::within(root, "no-such-folder-here/x"));
  EXPECT_FALSE(fsutil::within(dir / "missing-root", root));
  fs::create_symlink(dir.path(), root / "up");
  EXPECT_FALSE(fsutil::within(root, root / "up/escape.txt"));
}

TEST(ToPosix, ReplacesInvalidUtf8) {
  EXPECT_EQ(fsutil::to_posix(fs::path("a/\xFF.txt")), "a/\xEF\xBF\xBD.txt");
}
