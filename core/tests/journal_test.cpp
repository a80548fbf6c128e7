#include "core/journal.hpp"

#include <fcntl.h>
#include <atomic>
#include <set>
#include <csignal>
#include <sys/file.h>
#include <sys/mman.h>
#include <sys/vfs.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>

#include <gtest/gtest.h>

#include "core/file.hpp"
#include "core/log.hpp"
#include "core/tests/support/temp_repo.hpp"
#include "core/tests/support/waiting_pipe.hpp"

namespace fs = std::filesystem;
namespace journal = vintrel_core::journal;
using vintrel_core::json::Value;
using vintrel_test::read_file;
using vintrel_test::TempDir;
using vintrel_test::write_file;

namespace {

std::vector<std::string> g_warnings;
std::vector<std::string> g_targets;
void collect(vintrel_core::log::Level, std::string_view target, std::string_view msg) {
  g_targets.emplace_back(target);
  g_warnings.emplace_back(msg);
}

}  // namespace

// ---------------------------------------------------------------------------------------
// Journals

TEST(Journal, AppendCreatesFolderAndFile) {
  TempDir dir;
  const fs::path j = dir / "new/dir/events.jsonl";
  ASSERT_TRUE(journal::append_jsonl(j, Value{{"k", 1}}).ok());
  EXPECT_EQ(read_file(j), "{\"k\":1}\n");
}

// Both writers of private journals (the agent's events and the review journals) go through
// this one appender.
TEST(Journal, PrivateAppendMakesOwnerOnlyFoldersAndJournal) {
  TempDir dir;
  const fs::path j = dir / "run/reviews/threads.jsonl";
  ASSERT_TRUE(journal::append_private(j, Value{{"k", 1}}).ok());
  ASSERT_TRUE(journal::append_private(j, Value{{"k", 2}}).ok());
  EXPECT_EQ(read_file(j), "{\"k\":1}\n{\"k\":2}\n");
  const struct {
    fs::path path;
    unsigned mode;
  } modes[] = {{dir / "run", 0700u}, {dir / "run/reviews", 0700u}, {j, 0600u}};
  for (const auto& m : modes) {
    struct stat st {};
    ASSERT_EQ(::stat(m.path.c_str(), &st), 0) << m.path;
    EXPECT_EQ(st.st_mode & 0777, m.mode) << m.path;
  }
  // A link in place of the journal (or of its lock) is refused and said to be one, and what it
  // points to is left untouched (the refusal said "Too many levels of symbolic links").
  write_file(dir / "elsewhere.jsonl", "");
  fs::create_symlink(dir / "elsewhere.jsonl", dir / "run/link.jsonl");
  const auto linked = journal::append_private(dir / "run/link.jsonl", Value(1));
  ASSERT_FALSE(linked.ok());
  EXPECT_EQ(linked.error().text(), "a symbolic link, not followed");
  EXPECT_EQ(read_file(dir / "elsewhere.jsonl"), "");
  fs::create_symlink(dir / "nowhere.jsonl", dir / "run/dangling.jsonl");
  const auto dangling = journal::append_jsonl(dir / "run/dangling.jsonl", Value(1));
  ASSERT_FALSE(dangling.ok());
  EXPECT_EQ(dangling.error().text(), "a symbolic link, not followed");
  EXPECT_FALSE(fs::exists(dir / "nowhere.jsonl"));
  fs::create_symlink(dir / "elsewhere.jsonl", dir / "run/drafts.lock");
  const auto lock = vintrel_core::file::LockFile::take(dir / "run/drafts.lock");
  ASSERT_FALSE(lock.ok());
  EXPECT_EQ(lock.error().text, "drafts.lock: cannot open the lock: a symbolic link, not followed");
}

// Whether the page the file at `path` holds from its start is dirty in the kernel's cache (not
// yet written to its disk), as the kernel's page flags tell it; none where this process may not
// read them (an ordinary user sees no page frames) or the file has no disk.
std::optional<bool> first_page_dirty(const fs::path& path) {
  struct statfs on {};
  if (::statfs(path.c_str(), &on) != 0 || on.f_type == 0x01021994 /* tmpfs */ || on.f_type == 0x858458f6 /* ramfs */)
    return std::nullopt;
  const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return std::nullopt;
  const long page = ::sysconf(_SC_PAGESIZE);
  void* at = ::mmap(nullptr, static_cast<std::size_t>(page), PROT_READ, MAP_SHARED, fd, 0);
  ::close(fd);
  if (at == MAP_FAILED) return std::nullopt;
  volatile char touched = *static_cast<const char*>(at);
  (void)touched;
  std::optional<bool> dirty;
  std::uint64_t entry = 0, flags = 0;
  const int map = ::open("/proc/self/pagemap", O_RDONLY | O_CLOEXEC);
  const int kflags = ::open("/proc/kpageflags", O_RDONLY | O_CLOEXEC);
  const auto slot = static_cast<off_t>(reinterpret_cast<std::uintptr_t>(at) / static_cast<std::uintptr_t>(page) * 8);
  if (map >= 0 && kflags >= 0 && ::pread(map, &entry, 8, slot) == 8 && (entry >> 63) != 0) {
    const std::uint64_t frame = entry & ((std::uint64_t{1} << 55) - 1);
    if (frame != 0 && ::pread(kflags, &flags, 8, static_cast<off_t>(frame * 8)) == 8) dirty = (flags >> 4) & 1;
  }
  if (map >= 0) ::close(map);
  if (kflags >= 0) ::close(kflags);
  ::munmap(at, static_cast<std::size_t>(page));
  return dirty;
}

// The words of a reviewer or an agent are on the disk once their append returns: a power cut
// right after loses none of them. A journal appended without it still holds its line in the
// cache only, which is what shows that the kernel tells it here.
TEST(Journal, AnAppendOnDiskLeavesNothingOfItsLineInTheCacheOnly) {
  TempDir dir;
  const fs::path cached = dir / "run/events.jsonl", kept = dir / "run/reviews/drafts.jsonl";
  ASSERT_TRUE(journal::append_private(cached, Value{{"k", 1}}).ok());
  const auto control = first_page_dirty(cached);
  if (!control)
    GTEST_SKIP() << "the kernel's page flags cannot be read here (not root, or no disk under " << dir.path() << ")";
  if (!*control) GTEST_SKIP() << "the kernel wrote " << cached << " back at once: the flags tell nothing here";
  ASSERT_TRUE(journal::append_private_on_disk(kept, Value{{"k", 2}}).ok());
  EXPECT_EQ(first_page_dirty(kept), std::optional<bool>(false)) << "the line is still in the cache only";
  ASSERT_TRUE(journal::append_private_on_disk(kept, Value{{"k", 3}}).ok());
  EXPECT_EQ(first_page_dirty(kept), std::optional<bool>(false)) << "the second line is still in the cache only";
  EXPECT_EQ(read_file(kept), "{\"k\":2}\n{\"k\":3}\n");
}

// A journal kept within a bound drops its oldest whole lines, a torn last one with them, before
// it takes one that would pass the bound; below the bound nothing is dropped.
TEST(Journal, AJournalKeptWithinItsBoundKeepsItsNewestWholeLines) {
  TempDir dir;
  const fs::path j = dir / "view.log.jsonl";
  const std::string pad(15, 'x');
  const auto line = [&](int n) { return "{\"n\":" + std::to_string(n) + ",\"pad\":\"" + pad + "\"}\n"; };
  const auto value = [&](int n) { return Value{{"n", n}, {"pad", pad}}; };
  ASSERT_EQ(line(0).size(), 32u);
  std::string before;
  for (int n = 0; n < 6; ++n) before += line(n);
  write_file(j, before + "{\"torn");
  ASSERT_TRUE(journal::append_private_within(j, value(6), 200).ok());
  EXPECT_EQ(read_file(j), line(3) + line(4) + line(5) + line(6)) << "the newest whole lines within half the bound";
  ASSERT_TRUE(journal::append_private_within(j, value(7), 200).ok());
  EXPECT_EQ(read_file(j), line(3) + line(4) + line(5) + line(6) + line(7)) << "under the bound, nothing is dropped";
  // A line larger than half the bound is written whole, and goes at the next cut.
  const std::string big(150, 'b');
  ASSERT_TRUE(journal::append_private_within(j, Value(big), 200).ok());
  EXPECT_EQ(read_file(j), line(5) + line(6) + line(7) + "\"" + big + "\"\n");
  ASSERT_TRUE(journal::append_private_within(j, Value(1), 200).ok());
  EXPECT_EQ(read_file(j), "1\n");
}

// Every journal is created for its owner alone, whatever the process's mask lets by.
TEST(Journal, AJournalIsCreatedForItsOwnerAlone) {
  TempDir dir;
  const fs::path j = dir / "events.jsonl";
  const mode_t mask = ::umask(0);
  const auto appended = journal::append_jsonl(j, Value{{"k", 1}});
  ::umask(mask);
  ASSERT_TRUE(appended.ok());
  struct stat st {};
  ASSERT_EQ(::stat(j.c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0600u);
}

TEST(Journal, LinesNumbersBlankAndTornLines) {
  TempDir dir;
  const fs::path j = dir / "j.jsonl";
  write_file(j, "{\"a\":1}\n\n{\"a\":2}\n  {\"a\":3}  \n{\"a\":");
  auto lines = journal::read_jsonl(j);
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
  auto lines = journal::read_jsonl(dir / "none.jsonl");
  ASSERT_TRUE(lines.ok());
  EXPECT_TRUE(lines->empty());
  auto raw = journal::read_journal(dir / "none.jsonl");
  ASSERT_FALSE(raw.ok());
  EXPECT_EQ(raw.error().code, ENOENT);
}

// A pipe in a journal's place (a hostile or mistaken state of the run folder) is refused at
// once: its reader waited for a writer for good, and its appender was told a line was written
// that the pipe dropped with its last descriptor.
TEST(Journal, APipeOrAFolderInTheJournalsPlaceIsRefusedWithoutWaiting) {
  TempDir dir;
  const fs::path pipe = dir / "drafts.jsonl";
  auto read = vintrel_test::read_with_waiting_writer(pipe, [](const fs::path& p) { return journal::read_jsonl(p); });
  ASSERT_FALSE(read.ok()) << "the pipe read as a journal of " << read->size() << " lines";
  EXPECT_EQ(read.error().text(), "not a regular file");

  const int reader = ::open(pipe.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
  ASSERT_GE(reader, 0);
  const auto appended = journal::append_jsonl(pipe, Value{{"id", "D-1"}});
  ASSERT_FALSE(appended.ok()) << "a line was said written into the pipe";
  EXPECT_EQ(appended.error().text(), "not a regular file");
  ASSERT_FALSE(journal::append_private_on_disk(pipe, Value{{"id", "D-1"}}).ok());
  char got = 0;
  EXPECT_NE(::read(reader, &got, 1), 1) << "the pipe took bytes of the line";
  ::close(reader);

  const fs::path folder = dir / "threads.jsonl";
  fs::create_directory(folder);
  ASSERT_FALSE(journal::read_jsonl(folder).ok());
  EXPECT_EQ(journal::read_journal(folder).error().code, EISDIR);
  EXPECT_FALSE(journal::append_private(folder, Value{{"k", 1}}).ok());
}

TEST(Journal, LastLineTornInsideAMultiByteCharacter) {
  TempDir dir;
  const fs::path j = dir / "drafts.jsonl";
  ASSERT_TRUE(journal::append_jsonl(j, Value{{"id", "D-1"}, {"t", "caf\xC3\xA9"}}).ok());
  ASSERT_TRUE(journal::append_jsonl(j, Value{{"id", "D-2"}, {"t", "\xE2\x82\xAC\xE2\x82\xAC"}}).ok());
  // Cut the second line after the first byte of its second euro sign.
  const std::string full = read_file(j);
  const std::size_t cut = full.rfind("\xE2\x82\xAC") + 1;
  ASSERT_EQ(::truncate(j.c_str(), static_cast<off_t>(cut)), 0);

  g_warnings.clear();
  vintrel_core::log::set_sink(collect);
  auto lines = journal::read_jsonl(j);
  ASSERT_TRUE(lines.ok());
  ASSERT_EQ(lines->size(), 2u);
  EXPECT_EQ((*lines)[0].value["id"], "D-1");
  EXPECT_TRUE((*lines)[1].value.is_null());
  EXPECT_TRUE((*lines)[1].error.has_value());
  EXPECT_TRUE(g_warnings.empty());  // a torn last line is expected, not news

  ASSERT_TRUE(journal::append_jsonl(j, Value{{"id", "D-3"}}).ok());
  lines = journal::read_jsonl(j);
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
  EXPECT_EQ(g_targets.back(), "vintrel_core::journal");
}

TEST(Journal, InvalidUtf8LineIsSkippedNotFatal) {
  TempDir dir;
  const fs::path j = dir / "threads.jsonl";
  write_file(j, "{\"a\":1}\n{\"a\":\"\xFF\xFE\"}\n{\"a\":3}\n");
  g_warnings.clear();
  vintrel_core::log::set_sink(collect);
  auto lines = journal::read_jsonl(j);
  vintrel_core::log::set_sink(nullptr);
  ASSERT_TRUE(lines.ok());
  ASSERT_EQ(lines->size(), 3u);
  EXPECT_EQ((*lines)[0].value, (Value{{"a", 1}}));
  EXPECT_EQ((*lines)[1].error.value_or(""), "invalid UTF-8 at line 1 column 7");
  EXPECT_EQ((*lines)[2].value, (Value{{"a", 3}}));
  ASSERT_EQ(g_warnings.size(), 1u);
  ASSERT_TRUE(journal::append_jsonl(j, Value{{"a", 4}}).ok());
  lines = journal::read_jsonl(j);
  ASSERT_TRUE(lines.ok());
  EXPECT_EQ(lines->back().value, (Value{{"a", 4}}));
}

TEST(Journal, AppendAfterCutObjectStartsANewLine) {
  TempDir dir;
  const fs::path j = dir / "e.jsonl";
  write_file(j, "{\"a\":1}\n{\"b\":");
  ASSERT_TRUE(journal::append_jsonl(j, Value{{"c", 2}}).ok());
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
      if (!journal::append_jsonl(j, Value{{"w", who}, {"i", i}, {"pad", pad}}).ok()) ++failures;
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
    auto seen = journal::read_jsonl(j);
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

  auto lines = journal::read_jsonl(j);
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

TEST(JournalAppender, ThreadsAndAnotherProcessShareTheJournalWithoutTearingALine) {
  TempDir dir;
  const fs::path j = dir / "run" / "events.jsonl";
  constexpr int kThreads = 6;
  constexpr int kLines = 400;
  std::string pad;
  for (int i = 0; i < 60; ++i) pad += "\xC3\xA9\xE2\x82\xAC";
  // Another process appends through an appender of its own meanwhile, leaving a torn line
  // now and then as a writer that died would: the next line of either starts a line anew.
  const pid_t child = ::fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    journal::Appender own(j);
    int failures = 0;
    for (int i = 0; i < kLines; ++i) {
      if (!own.append(Value{{"w", -1}, {"i", i}, {"pad", pad}}).ok()) ++failures;
      if (i % 100 == 50) {
        // Under the lock, as the writer held it when it died.
        const int fd = ::open(j.c_str(), O_WRONLY | O_APPEND);
        if (fd < 0 || ::flock(fd, LOCK_EX) != 0 || ::write(fd, "{\"torn\":", 8) != 8) ++failures;
        if (fd >= 0) ::close(fd);
      }
    }
    ::_exit(failures == 0 ? 0 : 1);
  }
  journal::Appender shared(j);
  std::atomic<int> failures{0};
  std::vector<std::thread> threads;
  for (int t = 0; t < kThreads; ++t)
    threads.emplace_back([&, t] {
      for (int i = 0; i < kLines; i += 2) {
        // Two lines at once: a reader sees both or neither.
        const std::vector<Value> two{Value{{"w", t}, {"i", i}, {"pad", pad}},
                                     Value{{"w", t}, {"i", i + 1}, {"pad", pad}}};
        if (!shared.append_all(two).ok()) ++failures;
      }
    });
  for (auto& t : threads) t.join();
  int status = 0;
  ::waitpid(child, &status, 0);
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << "the other process failed to append";
  EXPECT_EQ(failures.load(), 0);

  auto lines = journal::read_jsonl(j);
  ASSERT_TRUE(lines.ok());
  std::set<std::pair<int, int>> seen;
  std::size_t torn = 0;
  for (const auto& l : *lines) {
    if (l.error) {
      ++torn;  // only the torn pieces written on purpose
      continue;
    }
    ASSERT_EQ(l.value["pad"], pad) << "line " << l.line;
    EXPECT_TRUE(seen.emplace(l.value["w"].get<int>(), l.value["i"].get<int>()).second) << "line " << l.line;
  }
  EXPECT_EQ(torn, 4u);
  EXPECT_EQ(seen.size(), static_cast<std::size_t>((kThreads + 1) * kLines)) << "lines were lost";
}

TEST(JournalAppender, AFailedAppendOpensTheJournalAgainAtTheNext) {
  TempDir dir;
  const fs::path j = dir / "events.jsonl";
  journal::Appender appender(j);
  // Nothing to append touches nothing.
  ASSERT_TRUE(appender.append_all({}).ok());
  EXPECT_FALSE(fs::exists(j));
  // A folder where the journal should be: the append fails and says why.
  fs::create_directory(j);
  const auto failed = appender.append(Value{{"a", 1}});
  ASSERT_FALSE(failed.ok());
  EXPECT_EQ(failed.error().kind(), vintrel_core::error::Error::Kind::Io) << failed.error().text();
  fs::remove(j);
  write_file(j, "{\"a\":0}\n{\"cut");
  ASSERT_TRUE(appender.append_all(std::vector<Value>{Value{{"a", 2}}, Value{{"a", 3}}}).ok());
  EXPECT_EQ(read_file(j), "{\"a\":0}\n{\"cut\n{\"a\":2}\n{\"a\":3}\n");
}

// A write that stops midway (here at a file size limit, as a full disk stops it): the journal is
// cut back to where it ended, so that no fragment of the line stays, and the next append after
// room came back starts at that end.
TEST(JournalAppender, AnAppendThatFailsMidwayLeavesTheJournalAsItWas) {
  const struct {
    const char* before;
    std::size_t room;  // bytes the write may add before it fails
  } table[] = {
      {"{\"a\":0}\n", 10},       {"{\"a\":0}\n", 0},
      {"{\"a\":0}\n{\"cut", 1},  // only the line end before the new line goes in
      {"{\"a\":0}\n{\"cut", 30}, {"", 5},
  };
  for (const auto& row : table) {
    SCOPED_TRACE(std::string(row.before) + " + " + std::to_string(row.room));
    TempDir dir;
    const fs::path j = dir / "events.jsonl";
    write_file(j, row.before);
    int answer[2];
    ASSERT_EQ(::pipe(answer), 0);
    const pid_t pid = ::fork();
    ASSERT_GE(pid, 0);
    if (pid == 0) {
      ::close(answer[0]);
      ::signal(SIGXFSZ, SIG_IGN);
      const rlim_t limit = std::string_view(row.before).size() + row.room;
      const rlimit lim{limit, limit};
      if (::setrlimit(RLIMIT_FSIZE, &lim) != 0) ::_exit(2);
      journal::Appender appender(j);
      const auto r = appender.append_all(std::vector<Value>{Value{{"b", std::string(40, 'x')}}, Value{{"c", 1}}});
      const std::string said = r ? "written" : r.error().text();
      (void)!::write(answer[1], said.data(), said.size());
      ::_exit(0);
    }
    ::close(answer[1]);
    std::string said;
    char buf[256];
    for (ssize_t n; (n = ::read(answer[0], buf, sizeof buf)) > 0;) said.append(buf, static_cast<std::size_t>(n));
    ::close(answer[0]);
    int status = 0;
    ASSERT_EQ(::waitpid(pid, &status, 0), pid);
    ASSERT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
    EXPECT_EQ(said, "File too large");
    EXPECT_EQ(read_file(j), row.before);
    ASSERT_TRUE(journal::append_jsonl(j, Value{{"d", 2}}).ok());
    const std::string sep = std::string_view(row.before).ends_with("cut") ? "\n" : "";
    EXPECT_EQ(read_file(j), std::string(row.before) + sep + "{\"d\":2}\n");
  }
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
    auto r = journal::ends_torn(fd);
    ASSERT_TRUE(r.ok());
    EXPECT_EQ(*r, c.torn) << c.bytes;
    EXPECT_EQ(::lseek(fd, 0, SEEK_CUR), static_cast<off_t>(std::string_view(c.bytes).size()));
    ::close(fd);
  }
}
