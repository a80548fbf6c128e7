#include "core/file.hpp"

#include <csignal>
#include <functional>
#include <memory>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include "core/tests/support/temp_repo.hpp"
#include "core/tests/support/waiting_pipe.hpp"

namespace file = vintrel_core::file;
namespace fs = std::filesystem;
using vintrel_core::json::Value;
using vintrel_test::read_file;
using vintrel_test::TempDir;
using vintrel_test::write_file;

namespace {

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

// The exit status of `write` run in a child whose files may not grow past `limit` bytes, as on
// a full disk (a write past it fails instead of killing the writer); -1 when it did not exit.
template <class F>
int status_under_size_limit(rlim_t limit, F write) {
  const pid_t child = ::fork();
  if (child < 0) return -1;
  if (child == 0) {
    std::signal(SIGXFSZ, SIG_IGN);
    rlimit lim{limit, limit};
    ::setrlimit(RLIMIT_FSIZE, &lim);
    ::_exit(write());
  }
  int status = 0;
  ::waitpid(child, &status, 0);
  return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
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
  ASSERT_TRUE(file::write_atomic(target, "new bytes").ok());
  EXPECT_EQ(read_file(target), "new bytes");
  EXPECT_EQ(mode_of(target), 0600u);
  EXPECT_TRUE(tmp_files(dir.path()).empty());
}

// What is at the path, of any kind, stays; a free path gets the file, whole, and nothing else.
TEST(WriteAtomicNew, WritesOnlyWhereNothingIsAndNeverReplaces) {
  struct Case {
    const char* name;
    std::function<void(const fs::path&)> before;
    bool written;
  };
  const std::vector<Case> cases = {
      {"a free path", [](const fs::path&) {}, true},
      {"a file", [](const fs::path& p) { write_file(p, "the app's"); }, false},
      {"a dangling link", [](const fs::path& p) { fs::create_symlink("nowhere", p); }, false},
      {"a folder", [](const fs::path& p) { fs::create_directory(p); }, false},
  };
  for (const auto& c : cases) {
    TempDir dir;
    const fs::path target = dir / "run.json";
    c.before(target);
    auto r = file::write_atomic_new(target, "vintrel's");
    ASSERT_TRUE(r.ok()) << c.name << ": " << r.error().text();
    EXPECT_EQ(r.value(), c.written) << c.name;
    if (c.written) {
      EXPECT_EQ(read_file(target), "vintrel's") << c.name;
    }
    if (c.name == std::string("a file")) {
      EXPECT_EQ(read_file(target), "the app's");
    }
    if (c.name == std::string("a dangling link")) {
      EXPECT_TRUE(fs::is_symlink(target)) << c.name;
    }
    EXPECT_TRUE(tmp_files(dir.path()).empty()) << c.name;
  }
}

TEST(WriteAtomic, CreatesMissingFolders) {
  TempDir dir;
  const fs::path target = dir / "a/b/c.json";
  ASSERT_TRUE(file::write_atomic(target, "x").ok());
  EXPECT_EQ(read_file(target), "x");
}

TEST(WriteAtomic, FailedRenameRemovesTheTemporary) {
  TempDir dir;
  const fs::path target = dir / "busy";
  fs::create_directories(target / "inside");  // a non-empty folder cannot be replaced by a file
  auto r = file::write_atomic(target, "data");
  ASSERT_FALSE(r.ok());
  EXPECT_EQ(r.error().kind(), vintrel_core::error::Error::Kind::Io);
  EXPECT_TRUE(tmp_files(dir.path()).empty());
  EXPECT_TRUE(fs::is_directory(target / "inside"));
}

// With the folder flushed beside the caller, the file is whole under its name on return and
// a failure is the same as without.
TEST(WriteAtomic, FlushedLaterTheFileIsThereOnReturn) {
  TempDir dir;
  const fs::path target = dir / "run" / "facts.json";
  write_file(dir / "old", "x");
  auto r = file::write_atomic_then_flush(target, "new content");
  ASSERT_TRUE(r.ok()) << r.error().text();
  EXPECT_EQ(read_file(target), "new content");
  EXPECT_TRUE(tmp_files(target.parent_path()).empty());
  r.value().wait();
  r.value().wait();  // waiting again is waiting for nothing
  file::FolderFlush none;
  none.wait();

  // Given in pieces, the file is their bytes in order, and replaces the one before.
  const std::vector<std::string> pieces = {"{\n", "", std::string(70000, 'x'), "\n}\n"};
  auto in_pieces = file::write_atomic_then_flush(target, std::span<const std::string>(pieces));
  ASSERT_TRUE(in_pieces.ok()) << in_pieces.error().text();
  EXPECT_EQ(read_file(target), "{\n" + std::string(70000, 'x') + "\n}\n");
  EXPECT_TRUE(tmp_files(target.parent_path()).empty());

  fs::create_directories(dir / "busy" / "inside");
  auto failed = file::write_atomic_then_flush(dir / "busy", "data");
  ASSERT_FALSE(failed.ok());
  EXPECT_EQ(failed.error().kind(), vintrel_core::error::Error::Kind::Io);
  EXPECT_TRUE(tmp_files(dir.path()).empty());
}

// The file a flushed write replaces is held open across the rename and let go with the flush:
// after the wait no descriptor of it is left, whether the write replaced a file or failed.
TEST(WriteAtomic, TheReplacedFileIsLetGoWithTheFlush) {
  const auto open_fds = [] { return std::distance(fs::directory_iterator("/proc/self/fd"), fs::directory_iterator()); };
  TempDir dir;
  const fs::path target = dir / "facts.json";
  write_file(target, "old content");
  const auto before = open_fds();
  auto replaced = file::write_atomic_then_flush(target, "new content");
  ASSERT_TRUE(replaced.ok()) << replaced.error().text();
  EXPECT_EQ(read_file(target), "new content");
  replaced.value().wait();
  EXPECT_EQ(open_fds(), before) << "the replaced file is still open after the flush";

  auto produced = file::write_atomic_then_flush_from(target, [](const file::PieceWriter& put) { return put("made"); });
  ASSERT_TRUE(produced.ok()) << produced.error().text();
  produced.value().wait();
  EXPECT_EQ(read_file(target), "made");
  EXPECT_EQ(open_fds(), before) << "the file replaced by the produced write is still open";

  fs::create_directories(dir / "busy" / "inside");
  auto failed = file::write_atomic_then_flush(dir / "busy", "data");
  ASSERT_FALSE(failed.ok());
  EXPECT_EQ(open_fds(), before) << "a failed rename left what it would have replaced open";
  EXPECT_TRUE(fs::is_directory(dir / "busy" / "inside"));
}

TEST(WriteAtomic, FailingWriteKeepsTheOldContent) {
  TempDir dir;
  const fs::path target = dir / "view.json";
  write_file(target, "old content");
  // The file-size limit makes the write fail halfway, as a full disk would.
  EXPECT_EQ(
      status_under_size_limit(4096, [&] { return file::write_atomic(target, std::string(1 << 20, 'n')).ok() ? 0 : 3; }),
      3)
      << "a write that failed halfway was not reported (0: reported as done)";
  EXPECT_EQ(read_file(target), "old content");
  EXPECT_TRUE(tmp_files(dir.path()).empty());
}

// Bytes handed over as they are made: the file is them in order; a write that fails halfway
// reports the failure and leaves the old file and no temporary.
TEST(WriteAtomic, FromAProducer) {
  TempDir dir;
  const fs::path target = dir / "run" / "view.json";
  auto r = file::write_atomic_from(target, [](const auto& put) {
    put("{");
    put("");
    for (int i = 0; i < 300; ++i) put(std::string(1000, static_cast<char>('a' + i % 26)));
    put("}\n");
  });
  ASSERT_TRUE(r.ok()) << r.error().text();
  std::string expected = "{";
  for (int i = 0; i < 300; ++i) expected += std::string(1000, static_cast<char>('a' + i % 26));
  expected += "}\n";
  EXPECT_EQ(read_file(target), expected);
  EXPECT_TRUE(tmp_files(target.parent_path()).empty());

  write_file(target, "old content");
  const int status = status_under_size_limit(4096, [&] {
    int after = 0;
    auto w = file::write_atomic_from(target, [&](const auto& put) {
      for (int i = 0; i < 100; ++i) put(std::string(1000, 'n'));
      ++after;
    });
    return w.ok() ? 0 : w.error().kind() == vintrel_core::error::Error::Kind::Io && after == 1 ? 3 : 4;
  });
  EXPECT_EQ(status, 3) << "the failed write was not reported as an Io error (0: reported as success)";
  EXPECT_EQ(read_file(target), "old content");
  EXPECT_TRUE(tmp_files(target.parent_path()).empty());
}

// A producer that can fail: its bytes in order on success; its own failure, an exception
// escaping it and a failed write each leave the old file whole and no temporary.
TEST(WriteAtomic, FromAProducerThatCanFail) {
  TempDir dir;
  const fs::path target = dir / "run" / "facts.json";
  auto ok = file::write_atomic_then_flush_from(
      target, [](const file::PieceWriter& put) -> vintrel_core::error::Result<void, vintrel_core::error::IoError> {
        for (int i = 0; i < 300; ++i)
          if (auto r = put(std::string(1000, static_cast<char>('a' + i % 26))); !r) return r;
        return put("\n");
      });
  ASSERT_TRUE(ok.ok()) << ok.error().text();
  ok.value().wait();
  std::string expected;
  for (int i = 0; i < 300; ++i) expected += std::string(1000, static_cast<char>('a' + i % 26));
  EXPECT_EQ(read_file(target), expected + "\n");

  struct Case {
    const char* what;
    file::CheckedProducer produce;
    const char* reason;  // a word of the error's text
  };
  const std::vector<Case> cases = {
      {"its own failure",
       [](const file::PieceWriter& put) -> vintrel_core::error::Result<void, vintrel_core::error::IoError> {
         (void)put("half");
         return vintrel_core::error::IoError{EIO, "cannot read the texts back"};
       },
       "read the texts back"},
      {"an exception",
       [](const file::PieceWriter& put) -> vintrel_core::error::Result<void, vintrel_core::error::IoError> {
         (void)put("half");
         throw std::runtime_error("out of room");
       },
       "out of room"},
  };
  for (const auto& c : cases) {
    write_file(target, "old content");
    const auto r = file::write_atomic_then_flush_from(target, c.produce);
    ASSERT_FALSE(r.ok()) << c.what << " was reported as success";
    EXPECT_EQ(r.error().kind(), vintrel_core::error::Error::Kind::Io) << c.what;
    EXPECT_NE(r.error().text().find(c.reason), std::string::npos) << c.what << ": " << r.error().text();
    EXPECT_EQ(read_file(target), "old content") << c.what;
    EXPECT_TRUE(tmp_files(target.parent_path()).empty()) << c.what << " left a temporary";
  }

  // A write that fails halfway, as on a full disk: the producer stops at the writer's failure.
  const int status = status_under_size_limit(4096, [&] {
    int written = 0;
    auto w = file::write_atomic_then_flush_from(
        target, [&](const file::PieceWriter& put) -> vintrel_core::error::Result<void, vintrel_core::error::IoError> {
          for (int i = 0; i < 100; ++i, ++written)
            if (auto r = put(std::string(1000, 'n')); !r) return r;
          return {};
        });
    return w.ok() ? 0 : w.error().kind() == vintrel_core::error::Error::Kind::Io && written < 100 ? 3 : 4;
  });
  EXPECT_EQ(status, 3) << "the failed write was not reported as an Io error (0: reported as success)";
  EXPECT_EQ(read_file(target), "old content");
  EXPECT_TRUE(tmp_files(target.parent_path()).empty());
}

// A file without a name: what is written at an offset is read back there, the folder shows
// no name for it, and reading past its end is an error, not a short text.
TEST(OpenUnnamed, HoldsBytesWithoutAName) {
  TempDir dir;
  auto opened = file::open_unnamed(dir.path());
  ASSERT_TRUE(opened.ok()) << opened.error().text;
  const file::Fd fd(opened.value());
  EXPECT_TRUE(fs::is_empty(dir.path())) << "the file has a name in its folder";
  ASSERT_TRUE(file::write_all_at(fd.get(), 5, "world").ok());
  ASSERT_TRUE(file::write_all_at(fd.get(), 0, "hello").ok());
  std::string back(10, '?');
  ASSERT_TRUE(file::read_at(fd.get(), 0, back.data(), back.size()).ok());
  EXPECT_EQ(back, "helloworld");
  ASSERT_TRUE(file::read_at(fd.get(), 3, back.data(), 4).ok());
  EXPECT_EQ(back.substr(0, 4), "lowo");
  const auto past = file::read_at(fd.get(), 8, back.data(), 5);
  EXPECT_FALSE(past.ok()) << "a read past the end was taken as whole";
  EXPECT_EQ(mode_of(fs::path("/proc/self/fd") / std::to_string(fd.get())), 0600u);
  EXPECT_FALSE(file::open_unnamed(dir / "missing").ok()) << "a missing folder gave a file";
}

// Many pieces go out a batch at a time: every batch boundary, empty pieces among them, keeps
// the bytes in order, and a write the system cuts short is taken up where it stopped.
TEST(WriteAtomic, ManyPiecesAreWrittenInOrder) {
  TempDir dir;
  const fs::path target = dir / "pieces.txt";
  for (const std::size_t count : {0u, 1u, 511u, 512u, 513u, 1025u, 3000u}) {
    SCOPED_TRACE(count);
    std::vector<std::string> owned;
    for (std::size_t i = 0; i < count; ++i) owned.push_back(i % 7 == 3 ? "" : std::to_string(i) + ",");
    const std::vector<std::string_view> pieces(owned.begin(), owned.end());
    std::string whole;
    for (const auto& p : owned) whole += p;
    auto r = file::write_atomic_then_flush(target, std::span<const std::string_view>(pieces));
    ASSERT_TRUE(r.ok()) << r.error().text();
    EXPECT_EQ(read_file(target), whole);
  }

  // A file-size limit in the middle of a batch cuts its write short; the next write fails, and
  // the old file stays.
  write_file(target, "old content");
  const int status = status_under_size_limit(10000, [&] {
    const std::string piece(300, 'p');
    const std::vector<std::string_view> pieces(100, piece);
    return file::write_atomic_then_flush(target, std::span<const std::string_view>(pieces)).ok() ? 0 : 3;
  });
  EXPECT_EQ(status, 3) << "a write past the limit was reported as done";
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
    (void)file::write_atomic(target, std::string(1 << 20, 'n'));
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
  ASSERT_TRUE(file::write_atomic(target, "second").ok());
  EXPECT_EQ(tmp_files(dir.path()), std::vector<std::string>{name});
  age(dir / name, 90);
  ASSERT_TRUE(file::write_atomic(target, "third").ok());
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
    bool held = false;  // locked, as a live writer holds its temporary
  };
  const Entry entries[] = {
      {".tmpAbC123", 120, true},                                         // left by a killed writer
      {".tmpZz9900", 61, true},         {".tmpFresh1", 5, false, true},  // a writer is still at work
      {".tmpDead01", 5, true},                                           // no writer holds it
      {".tmpSlow01", 120, false, true},                                  // a slow writer still at work
      {".tmpNew001", 0, false},     // just made: its writer may not have locked it yet
      {".tmpAbC1234", 120, false},  // not the name form
      {".tmpAb-123", 120, false},       {".TMPAbC123", 120, false},     {"keep.json", 120, false},
  };
  std::vector<std::unique_ptr<file::Fd>> locks;
  for (const auto& e : entries) {
    write_file(dir / e.name, "partial");
    age(dir / e.name, e.age);
    if (!e.held) continue;
    locks.push_back(std::make_unique<file::Fd>(::open((dir / e.name).c_str(), O_RDONLY | O_CLOEXEC)));
    ASSERT_EQ(::flock(locks.back()->get(), LOCK_EX), 0) << e.name;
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

  ASSERT_TRUE(file::write_atomic(dir / "view.json", "{}").ok());
  for (const auto& e : entries) EXPECT_EQ(fs::exists(fs::symlink_status(dir / e.name)), !e.removed) << e.name;
  EXPECT_TRUE(fs::is_symlink(dir / ".tmpLink00"));
  EXPECT_TRUE(fs::is_directory(dir / ".tmpDir000"));
  EXPECT_EQ(read_file(elsewhere / "other"), "not ours to remove");
  if (root) {
    EXPECT_TRUE(fs::exists(dir / ".tmpOther1"));
  }
  EXPECT_EQ(read_file(dir / "view.json"), "{}");
}

// A writer at work holds its temporary, however long it takes; one that was killed holds
// nothing, and the next writer of the folder removes what it left once it is a few seconds old.
TEST(WriteAtomic, TheNextWriterRemovesTheTemporariesOfDeadWritersOnly) {
  TempDir dir;
  const fs::path target = dir / "view.json";
  int go[2], ready[2];
  ASSERT_EQ(::pipe(go), 0);
  ASSERT_EQ(::pipe(ready), 0);
  // A live writer, stopped in the middle of its bytes until told to go on. It says so once it
  // writes, its temporary made and held: not before, however slowly it starts.
  const pid_t live = ::fork();
  ASSERT_GE(live, 0);
  if (live == 0) {
    ::close(go[1]);
    ::close(ready[0]);
    const auto r = file::write_atomic_from(dir / "slow.json", [&](const auto& put) {
      put("{\"slow\":");
      (void)!::write(ready[1], "r", 1);
      char byte = 0;
      (void)!::read(go[0], &byte, 1);
      put("true}\n");
    });
    ::_exit(r.ok() ? 0 : 3);
  }
  ::close(go[0]);
  ::close(ready[1]);
  char said = 0;
  ASSERT_EQ(::read(ready[0], &said, 1), 1) << "the live writer did not begin";
  ::close(ready[0]);
  // A writer killed in the middle of its bytes.
  const pid_t killed = ::fork();
  ASSERT_GE(killed, 0);
  if (killed == 0) {
    (void)file::write_atomic_from(target, [](const auto& put) {
      put("{\"cut\":");
      ::pause();
    });
    ::_exit(0);
  }
  std::vector<std::string> left;
  for (int i = 0; i < 5000 && (left = tmp_files(dir.path())).size() < 2; ++i) ::usleep(1000);
  ASSERT_EQ(left.size(), 2u);
  ::kill(killed, SIGKILL);
  ASSERT_EQ(::waitpid(killed, nullptr, 0), killed);
  for (const auto& name : left) age(dir / name, 120);

  ASSERT_TRUE(file::write_atomic(target, "{}").ok());
  EXPECT_EQ(tmp_files(dir.path()).size(), 1u) << "the live writer's temporary is gone, or the dead one's stays";
  ASSERT_EQ(::write(go[1], "g", 1), 1);
  ::close(go[1]);
  int status = 0;
  ASSERT_EQ(::waitpid(live, &status, 0), live);
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << "the live writer's write failed";
  EXPECT_EQ(read_file(dir / "slow.json"), "{\"slow\":true}\n");
  EXPECT_EQ(read_file(target), "{}");
  EXPECT_TRUE(tmp_files(dir.path()).empty());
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
      for (int i = 0;; ++i) (void)file::write_atomic(target, i % 2 ? a : b);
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
  ASSERT_TRUE(file::write_json_pretty(dir / "x.json", v).ok());
  EXPECT_EQ(read_file(dir / "x.json"), "{\n  \"b\": 1,\n  \"a\": []\n}\n");
}

TEST(ReadJson, ErrorTexts) {
  TempDir dir;
  const fs::path missing = dir / "missing.json";
  auto r = file::read_json(missing);
  ASSERT_FALSE(r.ok());
  EXPECT_EQ(r.error().one_line(), "cannot read " + missing.string() + ": No such file or directory");
  const fs::path bad = dir / "bad.json";
  write_file(bad, "{\"a\": }");
  r = file::read_json(bad);
  ASSERT_FALSE(r.ok());
  EXPECT_EQ(r.error().one_line().rfind(bad.string() + ": invalid JSON: ", 0), 0u) << r.error().one_line();
  EXPECT_NE(r.error().one_line().find(" at line 1 column "), std::string::npos) << r.error().one_line();
  write_file(bad, "{\"a\": [1]}");
  r = file::read_json(bad);
  ASSERT_TRUE(r.ok());
  EXPECT_EQ((*r)["a"][0], 1);
}

// A pipe, a folder or a device in the place of a whole file of the run folder is refused at once:
// the readers waited on a pipe for a writer, for good when none came.
TEST(ReadText, APipeAFolderOrADeviceIsRefusedWithoutWaiting) {
  TempDir dir;
  auto bytes = vintrel_test::read_with_waiting_writer(dir / "agent-turn.json",
                                                      [](const fs::path& p) { return file::read_bytes(p); });
  ASSERT_FALSE(bytes.ok()) << "the pipe read as " << bytes->size() << " bytes";
  EXPECT_EQ(bytes.error().text, "not a regular file");
  auto text =
      vintrel_test::read_with_waiting_writer(dir / "run.json", [](const fs::path& p) { return file::read_text(p); });
  ASSERT_FALSE(text.ok()) << "the pipe read as the text \"" << *text << "\"";
  EXPECT_EQ(text.error().text, "not a regular file");
  const fs::path pipe = dir / "view.json";
  auto json = vintrel_test::read_with_waiting_writer(pipe, [](const fs::path& p) { return file::read_json(p); });
  ASSERT_FALSE(json.ok());
  EXPECT_EQ(json.error().one_line(), "cannot read " + pipe.string() + ": not a regular file");
  EXPECT_EQ(file::MappedFile::open(pipe).error().text, "not a regular file");

  fs::create_directory(dir / "folder");
  EXPECT_EQ(file::read_text(dir / "folder").error().code, EISDIR);
  EXPECT_EQ(file::read_bytes("/dev/null").error().text, "not a regular file");
  write_file(dir / "plain.json", "{}\n");
  EXPECT_EQ(*file::read_bytes(dir / "plain.json"), "{}\n");
}

// A text of `n` bytes that shows where each byte came from.
static std::string numbered(std::size_t n) {
  std::string out;
  out.reserve(n);
  for (std::size_t i = 0; i < n; ++i) out += static_cast<char>('a' + (i * 7 + i / 251) % 26);
  return out;
}

TEST(ReadAll, ReadsFilesWholeFromWhereTheyStand) {
  TempDir dir;
  struct Case {
    std::size_t size;
    off_t from;  // where the descriptor stands when read_all starts
  };
  for (const Case c : {Case{0, 0}, Case{1, 0}, Case{65535, 0}, Case{65536, 0}, Case{65537, 0}, Case{300000, 0},
                       Case{300000, 123456}, Case{10, 10}}) {
    const std::string text = numbered(c.size);
    const fs::path p = dir / "f.txt";
    write_file(p, text);
    const int fd = ::open(p.c_str(), O_RDONLY | O_CLOEXEC);
    ASSERT_GE(fd, 0);
    ASSERT_EQ(::lseek(fd, c.from, SEEK_SET), c.from);
    auto got = file::read_all(fd);
    ::close(fd);
    ASSERT_TRUE(got.ok()) << c.size;
    EXPECT_EQ(got->size(), c.size - static_cast<std::size_t>(c.from))
        << "file of " << c.size << " bytes from " << c.from;
    EXPECT_TRUE(*got == text.substr(static_cast<std::size_t>(c.from)))
        << "file of " << c.size << " bytes from " << c.from;
  }
}

TEST(ReadAll, ReadsAPipeToItsEnd) {
  // A pipe has no size to go by: its text grows as it comes, past several times the first room.
  for (const std::size_t size : {std::size_t{0}, std::size_t{70000}, std::size_t{1} << 20}) {
    int fds[2];
    ASSERT_EQ(::pipe(fds), 0);
    const std::string text = numbered(size);
    const pid_t writer = ::fork();
    ASSERT_GE(writer, 0);
    if (writer == 0) {
      ::close(fds[0]);
      std::size_t done = 0;
      while (done < text.size()) {
        const ssize_t n = ::write(fds[1], text.data() + done, text.size() - done);
        if (n <= 0) ::_exit(1);
        done += static_cast<std::size_t>(n);
      }
      ::_exit(0);
    }
    ::close(fds[1]);
    auto got = file::read_all(fds[0]);
    ::close(fds[0]);
    int status = 0;
    ::waitpid(writer, &status, 0);
    ASSERT_TRUE(got.ok()) << size;
    EXPECT_EQ(got->size(), size);
    EXPECT_TRUE(*got == text) << "pipe of " << size << " bytes";
  }
}

// A bounded read takes what the file holds up to the bound, from where the descriptor stands,
// and a pipe's bytes as they come in several pieces; a descriptor it cannot read fails.
TEST(ReadUpTo, StopsAtTheBoundOrTheEnd) {
  TempDir dir;
  const std::string text = numbered(100000);
  const fs::path p = dir / "f.txt";
  write_file(p, text);
  const struct {
    std::size_t most;
    off_t from;
    std::size_t got;
  } rows[] = {{0, 0, 0}, {10, 0, 10}, {100000, 0, 100000}, {200000, 0, 100000}, {50, 99990, 10}};
  for (const auto& r : rows) {
    const file::Fd fd(::open(p.c_str(), O_RDONLY | O_CLOEXEC));
    ASSERT_GE(fd.get(), 0);
    ASSERT_EQ(::lseek(fd.get(), r.from, SEEK_SET), r.from);
    const auto got = file::read_up_to(fd.get(), r.most);
    ASSERT_TRUE(got.ok()) << r.most;
    EXPECT_TRUE(*got == text.substr(static_cast<std::size_t>(r.from), r.got)) << r.most << " from " << r.from;
  }
  int fds[2];
  ASSERT_EQ(::pipe(fds), 0);
  const pid_t writer = ::fork();
  ASSERT_GE(writer, 0);
  if (writer == 0) {
    ::close(fds[0]);
    for (std::size_t done = 0; done < text.size(); done += 1000) {
      if (::write(fds[1], text.data() + done, 1000) != 1000) ::_exit(1);
    }
    ::_exit(0);
  }
  ::close(fds[1]);
  const auto piped = file::read_up_to(fds[0], 60000);
  ::close(fds[0]);
  int status = 0;
  ::waitpid(writer, &status, 0);
  ASSERT_TRUE(piped.ok());
  EXPECT_TRUE(*piped == text.substr(0, 60000)) << piped->size() << " bytes from a pipe";
  EXPECT_FALSE(file::read_up_to(-1, 10).ok());
}

// A mapped file holds its bytes as they were when mapped, after the file was replaced by a
// rename (as git replaces its index); what is not a regular file, or a link not followed, is
// not mapped.
TEST(MappedFile, MapsRegularFilesWholeAndOutlivesTheirReplacement) {
  TempDir dir;
  for (const std::size_t size : {std::size_t{0}, std::size_t{1}, std::size_t{4096}, std::size_t{300001}}) {
    const fs::path p = dir / "f";
    const std::string text = numbered(size);
    write_file(p, text);
    auto mapped = file::MappedFile::open(p);
    ASSERT_TRUE(mapped.ok()) << size;
    EXPECT_EQ(mapped->state().st_size, static_cast<off_t>(size));
    write_file(dir / "next", "other");
    fs::rename(dir / "next", p);
    EXPECT_TRUE(mapped->bytes() == text) << "file of " << size << " bytes";
  }
  auto folder = file::MappedFile::open(dir.path());
  ASSERT_FALSE(folder.ok());
  EXPECT_EQ(folder.error().code, EINVAL);
  fs::create_symlink(dir / "f", dir / "link");
  EXPECT_TRUE(file::MappedFile::open(dir / "link").ok());
  auto unfollowed = file::MappedFile::open(dir / "link", false);
  ASSERT_FALSE(unfollowed.ok());
  EXPECT_EQ(unfollowed.error().code, ELOOP);
  EXPECT_EQ(file::MappedFile::open(dir / "missing").error().code, ENOENT);
}

TEST(ParentDir, Cases) {
  EXPECT_EQ(file::parent_dir("file.txt"), ".");
  EXPECT_EQ(file::parent_dir("/"), ".");
  EXPECT_EQ(file::parent_dir(""), ".");
  EXPECT_EQ(file::parent_dir("a/b"), "a");
  EXPECT_EQ(file::parent_dir("a/b/"), "a");
  EXPECT_EQ(file::parent_dir("/x"), "/");
}

namespace {

// Names from a repository or an archive: only plain names are written, each folder on the way is
// opened without following a link, and a refused name writes nothing at all.
TEST(WriteBelow, OnlyPlainNamesAreWrittenAndNothingElse) {
  struct Case {
    std::string rel;
    std::optional<std::string> refused;  // the reason's end, none when written
  };
  const std::vector<Case> cases = {
      {"a.txt", std::nullopt},
      {"deep/er/b.txt", std::nullopt},
      {"..git/c", std::nullopt},
      {".gitignore", std::nullopt},
      {"../escaped", "the component \"..\" is refused"},
      {"a/../../escaped", "the component \"..\" is refused"},
      {"./a", "the component \".\" is refused"},
      {"a//b", "an empty component is refused"},
      {"a/", "an empty component is refused"},
      {"", "an empty path is not a file name"},
      {"/etc/escaped", "an absolute path is refused"},
      {std::string("a\0b", 3), "a NUL byte is refused"},
      {".git/hooks/post-checkout", "the component \".git\" (git's own) is refused"},
      {"sub/.GIT/config", "the component \".GIT\" (git's own) is refused"},
      {".Git", "the component \".Git\" (git's own) is refused"},
  };
  for (const auto& c : cases) {
    TempDir dir;
    const fs::path folder = dir / "in";
    const auto written = file::write_below(folder, c.rel, "x");
    if (!c.refused) {
      EXPECT_TRUE(written) << c.rel << ": " << written.error().why;
      EXPECT_EQ(read_file(folder / c.rel), "x") << c.rel;
      continue;
    }
    ASSERT_FALSE(written) << c.rel;
    EXPECT_EQ(written.error().at, file::BelowFailure::At::Name) << c.rel;
    EXPECT_EQ(written.error().why, *c.refused) << c.rel;
    EXPECT_EQ(written.error().text(c.rel), "refused the path \"" + c.rel + "\": " + *c.refused + "; nothing written");
    EXPECT_EQ(file::refused_name(c.rel), written.error().text(c.rel));
    // Nothing at all: not the file, not its folders, not even the folder it was to go in.
    EXPECT_FALSE(fs::exists(folder)) << c.rel;
    EXPECT_FALSE(fs::exists(dir / "escaped")) << c.rel;
  }
  EXPECT_EQ(file::refused_name("plain/name.txt"), std::nullopt);
}

TEST(WriteBelow, LinksAndOtherFilesOnTheWayAreNeverFollowed) {
  TempDir dir;
  const fs::path folder = dir / "in";
  const fs::path outside = dir / "outside";
  fs::create_directories(folder);
  fs::create_directories(outside);
  write_file(outside / "kept", "keep");
  fs::create_directory_symlink(outside, folder / "sub");
  fs::create_symlink(outside / "kept", folder / "kept");
  ASSERT_EQ(::mkfifo((folder / "fifo").c_str(), 0600), 0);
  const auto via_folder = file::write_below(folder, "sub/kept", "x");
  ASSERT_FALSE(via_folder);
  EXPECT_EQ(via_folder.error().at, file::BelowFailure::At::Folder);
  const auto via_file = file::write_below(folder, "kept", "x");
  ASSERT_FALSE(via_file);
  EXPECT_EQ(via_file.error().at, file::BelowFailure::At::File);
  EXPECT_EQ(via_file.error().text("kept").rfind("cannot write kept: ", 0), 0u) << via_file.error().text("kept");
  // A FIFO neither blocks the writer nor takes the bytes.
  const auto fifo = file::write_below(folder, "fifo", "x");
  ASSERT_FALSE(fifo);
  EXPECT_EQ(fifo.error().at, file::BelowFailure::At::File) << fifo.error().why;
  EXPECT_EQ(read_file(outside / "kept"), "keep");
  EXPECT_EQ(std::distance(fs::directory_iterator(outside), fs::directory_iterator()), 1);
}

// The mark of a removed file replaces what is there (a file, a link, an earlier mark) and is made
// in folders made on the way; a name that is not plain, a folder in its place or a link on the
// way leave everything as it was.
TEST(RemoveInLayerBelow, MarksTheFileRemovedAndFollowsNoLink) {
  TempDir dir;
  const fs::path folder = dir / "upper";
  const fs::path outside = dir / "outside";
  fs::create_directories(outside);
  write_file(outside / "kept", "keep");
  ASSERT_TRUE(file::write_below(folder, "file.txt", "x"));
  fs::create_symlink(outside / "kept", folder / "link");
  fs::create_directory_symlink(outside, folder / "linked");
  fs::create_directories(folder / "folder");
  const auto is_mark = [&](const std::string& rel) {
    struct stat st {};
    return ::lstat((folder / rel).c_str(), &st) == 0 && S_ISCHR(st.st_mode) && st.st_rdev == 0;
  };
  for (const std::string rel : {"file.txt", "link", "new/deep/settings.toml", "file.txt"}) {
    const auto marked = file::remove_in_layer_below(folder, rel);
    ASSERT_TRUE(marked) << rel << ": " << marked.error().why;
    EXPECT_TRUE(is_mark(rel)) << rel << " is not marked removed";
  }
  const auto refused = file::remove_in_layer_below(folder, "../outside/kept");
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error().at, file::BelowFailure::At::Name);
  const auto in_folder = file::remove_in_layer_below(folder, "folder");
  ASSERT_FALSE(in_folder);
  EXPECT_TRUE(fs::is_directory(folder / "folder"));
  const auto via_link = file::remove_in_layer_below(folder, "linked/kept");
  ASSERT_FALSE(via_link);
  EXPECT_EQ(via_link.error().at, file::BelowFailure::At::Folder);
  EXPECT_EQ(read_file(outside / "kept"), "keep");
  EXPECT_EQ(std::distance(fs::directory_iterator(outside), fs::directory_iterator()), 1);
}

}  // namespace
