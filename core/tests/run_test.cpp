/*
 * Checks how a run folder hands out ids and which folders it agrees to use. An id is a letter, a
 * dash and a number; a claim reads the numbers already taken from file names, and for drafts from
 * the journal too, then takes the next one by leaving a file under that name. That file is what
 * later claims and other processes see, so ids stay unique without a shared counter. Apart from
 * claims, ensure() judges the folder and those above it before it makes the sections and
 * executions folders.
 */
#include "core/run.hpp"

#include <functional>
#include <optional>
#include <set>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include "core/ids.hpp"
#include "core/journal.hpp"
#include "core/tests/support/temp_repo.hpp"

namespace fs = std::filesystem;
namespace ids = vintrel_core::ids;
namespace run = vintrel_core::run;
using vintrel_core::json::Value;
using vintrel_test::TempDir;
using vintrel_test::write_file;

TEST(Ids, Parse) {
  struct Case {
    const char* text;
    std::optional<std::uint64_t> number;
  };
  // The prefix must match in case and the rest must be digits alone: no sign, space or trailing
  // letter. Leading zeros are accepted and lost. 18446744073709551615 is the largest 64-bit
  // number; one more gives no value instead of wrapping round to 0.
  const Case cases[] = {
      {"X-1", 1},
      {"X-007", 7},
      {"X-0", 0},
      {"X-18446744073709551615", 18446744073709551615ull},
      {"X-18446744073709551616", std::nullopt},
      {"X-", std::nullopt},
      {"X-+5", std::nullopt},
      {"X- 5", std::nullopt},
      {"x-5", std::nullopt},
      {"X-5a", std::nullopt},
      {"D-5", std::nullopt},
      {"", std::nullopt},
  };
  for (const auto& c : cases) EXPECT_EQ(ids::ExecId::parse(c.text), c.number) << c.text;
  EXPECT_EQ(ids::DraftId::parse("D-12"), 12u);
  EXPECT_EQ(ids::QuestionId::parse("Q-3"), 3u);
  EXPECT_EQ(ids::DiscussionShortId::parse("T-9"), 9u);
  // Each id type takes its own letter alone, so a discussion's id cannot pass for a question's.
  EXPECT_FALSE(ids::QuestionId::parse("T-9").has_value());
  // The text has no leading zeros, so "X-007" parses to 7 and is written back as "X-7".
  EXPECT_EQ((ids::ExecId{7}.text()), "X-7");
  EXPECT_EQ((ids::DraftId{12}.text()), "D-12");
}

TEST(RunPaths, FirstClaimsInAnEmptyFolder) {
  TempDir dir;
  // The run folder does not exist yet and ensure() is not called: a claim makes the folders it
  // needs. An execution is claimed by its own record file, a draft by a marker in ids.
  const run::RunPaths paths(dir / "run");
  auto x = paths.claim_execution();
  ASSERT_TRUE(x.ok());
  EXPECT_EQ(*x, "X-1");
  EXPECT_TRUE(fs::is_regular_file(dir / "run/executions/X-1.json"));
  auto d = paths.claim_draft_id();
  ASSERT_TRUE(d.ok());
  EXPECT_EQ(*d, "D-1");
  EXPECT_TRUE(fs::is_regular_file(dir / "run/ids/D-1"));
}

TEST(RunPaths, ExecutionClaimTakesOneAboveTheHighestFile) {
  TempDir dir;
  // Just the names of the form X-number.json count, so the .log and .json.tmp files are passed
  // over. The numbers are compared as numbers: 10 is above 3, though "X-3" sorts after "X-10" as
  // text, and the claim gives 11.
  for (const char* name : {"X-3.json", "X-10.json", "notes.json", "X-4.log", "X-99.json.tmp"}) {
    write_file(dir / "executions" / name, "");
  }
  const run::RunPaths paths(dir.path());
  auto x = paths.claim_execution();
  ASSERT_TRUE(x.ok());
  EXPECT_EQ(*x, "X-11");
  EXPECT_EQ(paths.execution("X-11"), dir / "executions/X-11.json");
  // Of an id that looks like a path the last component alone is kept, so the result stays inside
  // the executions folder.
  EXPECT_EQ(paths.execution("../x"), dir / "executions/x.json");
}

TEST(RunPaths, DraftClaimTakesOneAboveJournalAndMarkers) {
  TempDir dir;
  // Taken numbers come from two places. The journal gives 5 and 2, its other lines having no
  // readable draft id, and the markers give 7; D-9.tmp is no marker. One above the highest of both
  // is D-8.
  write_file(dir / "drafts.jsonl", "{\"id\":\"D-5\"}\nnot json\n{\"id\":\"D-2\"}\n{\"id\":7}\n{\"id\":\"D-x\"}\n");
  write_file(dir / "ids/D-7", "");
  write_file(dir / "ids/D-9.tmp", "");
  const run::RunPaths paths(dir.path());
  auto d = paths.claim_draft_id();
  ASSERT_TRUE(d.ok());
  EXPECT_EQ(*d, "D-8");
  // The journal has not changed, so it is the marker D-8 left by the first claim that moves this
  // one on to D-9.
  d = paths.claim_draft_id();
  ASSERT_TRUE(d.ok());
  EXPECT_EQ(*d, "D-9");
}

TEST(RunPaths, DraftClaimFailsOnUnreadableJournal) {
  TempDir dir;
  fs::create_directories(dir / "drafts.jsonl");  // a folder cannot be read as a journal
  const run::RunPaths paths(dir.path());
  // The claim must stop here rather than go by the markers alone: the journal could hold an id
  // with no marker, which would then be handed out twice.
  auto d = paths.claim_draft_id();
  ASSERT_FALSE(d.ok());
  EXPECT_EQ(d.error().kind(), vintrel_core::error::Error::Kind::Io);
}

// A draft id that cannot be claimed stops the reviewer's or an agent's draft: the failure names
// the file and the step, where it was the system's bare text ("No space left on device").
TEST(RunPaths, ADraftClaimThatFailsNamesItsFile) {
  const struct {
    const char* what;
    std::function<bool(const fs::path&)> make;  // false: the case cannot be made here
    const char* error;
  } table[] = {
      {"ids is a file", [](const fs::path& d) { return write_file(d / "ids", ""), true; },
       "ids: cannot make the folder: "},
      {"drafts.jsonl is a folder", [](const fs::path& d) { return fs::create_directories(d / "drafts.jsonl"); },
       "drafts.jsonl: cannot read: Is a directory"},
      {"ids cannot be written",
       [](const fs::path& d) {
         fs::create_directories(d / "ids");
         // The folder can be read but not written: looking for taken numbers works, and the
         // failure comes at the marker itself. That is why the error names ids/D-1 and not ids.
         fs::permissions(d / "ids", fs::perms::owner_read | fs::perms::owner_exec);
         return ::access((d / "ids").c_str(), W_OK) != 0;  // root writes anyway
       },
       "ids/D-1: cannot claim the id: Permission denied"},
  };
  for (const auto& row : table) {
    SCOPED_TRACE(row.what);
    TempDir dir;
    if (!row.make(dir.path())) continue;
    auto d = run::RunPaths(dir.path()).claim_draft_id();
    ASSERT_FALSE(d.ok());
    EXPECT_EQ(d.error().kind(), vintrel_core::error::Error::Kind::Io);
    // rfind from position 0 is a test of the beginning, so a row may leave out the system's own
    // wording at the end.
    EXPECT_EQ(d.error().text().rfind(row.error, 0), 0u) << d.error().text();
    std::error_code ec;  // the folder is given back to be removed
    // The error code overload does not throw when ids is absent, as it may be in the row where the
    // journal is a folder.
    fs::permissions(dir / "ids", fs::perms::owner_all, fs::perm_options::replace, ec);
  }
}

// No lock is taken by the callers here: uniqueness has to come from the claims themselves. No
// draft is written to the journal either, so the draft ids rest on the markers alone.
TEST(RunPaths, ClaimsFromSeveralProcessesNeverCollide) {
  TempDir dir;
  const run::RunPaths paths(dir.path());
  constexpr int kProcs = 5;
  constexpr int kEach = 40;
  std::vector<pid_t> children;
  for (int p = 0; p < kProcs; ++p) {
    const pid_t c = ::fork();
    ASSERT_GE(c, 0);
    // The child talks to the parent through its exit status and handed.jsonl, and leaves by _exit
    // so that neither gtest's end nor the TempDir destructor runs in it.
    if (c == 0) {
      for (int i = 0; i < kEach; ++i) {
        auto x = paths.claim_execution();
        auto d = paths.claim_draft_id();
        if (!x.ok() || !d.ok()) ::_exit(1);
        // Each child records what it was handed; a shared id would show twice.
        if (!vintrel_core::journal::append_jsonl(dir / "handed.jsonl", Value{{"x", *x}, {"d", *d}}).ok()) {
          ::_exit(1);
        }
      }
      ::_exit(0);
    }
    children.push_back(c);
  }
  for (pid_t c : children) {
    int status = 0;
    ::waitpid(c, &status, 0);
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
  }
  auto lines = vintrel_core::journal::read_jsonl(dir / "handed.jsonl");
  ASSERT_TRUE(lines.ok());
  // 5 * 40 = 200 lines: the count also shows that no append from another process was lost or
  // garbled.
  ASSERT_EQ(lines->size(), static_cast<std::size_t>(kProcs * kEach));
  std::set<std::string> xs, ds;
  for (const auto& l : *lines) {
    // insert() reports false in second when the id is already in the set, so a number handed out
    // twice fails here.
    EXPECT_TRUE(xs.insert(l.value["x"].get<std::string>()).second);
    EXPECT_TRUE(ds.insert(l.value["d"].get<std::string>()).second);
  }
  // Claims start at 1 in the empty folder, so two hundred of them must reach number 200.
  EXPECT_TRUE(xs.count("X-" + std::to_string(kProcs * kEach)));
  EXPECT_TRUE(ds.count("D-" + std::to_string(kProcs * kEach)));
}

TEST(RunPaths, EnsureCreatesSectionsAndExecutions) {
  TempDir dir;
  const run::RunPaths paths(dir / "a/b/run");
  ASSERT_TRUE(paths.ensure().ok());
  EXPECT_TRUE(fs::is_directory(dir / "a/b/run/sections"));
  EXPECT_TRUE(fs::is_directory(dir / "a/b/run/executions"));
  // A second call finds all its folders in place and must succeed as well.
  ASSERT_TRUE(paths.ensure().ok());
}

TEST(RunPaths, ClaimsGiveUpAtTheTopOfTheRange) {
  // The candidate saturates at the largest number, which stays taken: every attempt fails.
  TempDir dir;
  // The names hold 2^64 - 1, the last number that parses, so there is no number above them to try.
  // The claim must end with an error of kind Tool, not wrap round to 0 or retry for ever.
  write_file(dir / "executions/X-18446744073709551615.json", "");
  write_file(dir / "ids/D-18446744073709551615", "");
  const run::RunPaths paths(dir.path());
  auto x = paths.claim_execution();
  ASSERT_FALSE(x.ok());
  EXPECT_EQ(x.error().kind(), vintrel_core::error::Error::Kind::Tool);
  EXPECT_EQ(x.error().text(), "cannot allocate an execution id");
  auto d = paths.claim_draft_id();
  ASSERT_FALSE(d.ok());
  EXPECT_EQ(d.error().text(), "cannot allocate a draft id");
}

namespace {

// A run folder is the reviewer's own: the folder, its members and the folders above it are
// judged before anything is written, and a refusal names the folder and why.
TEST(RunPaths, OnlyAFolderOfTheReviewersOwnIsARunFolder) {
  // make() prepares the folders under top, where the run folder is top/a/b/run. An empty refused
  // means that ensure() must accept the result.
  struct Case {
    std::string name;
    std::function<void(const fs::path& top, const fs::path& run)> make;
    std::optional<std::string> refused;  // the refusal's end: "{path} {why}", relative to top
  };
  const bool root = ::geteuid() == 0;
  const std::vector<Case> cases = {
      {"missing, parents and all", [](const fs::path&, const fs::path&) {}, std::nullopt},
      {"made by the user", [](const fs::path&, const fs::path& run) { fs::create_directories(run / "executions"); },
       std::nullopt},
      {"in a sticky folder open to all",
       [](const fs::path& top, const fs::path& run) {
         fs::create_directories(run);
         // With the sticky bit, users cannot rename or remove each other's entries, so a folder
         // open to all is accepted above the run folder, as /tmp is.
         fs::permissions(top / "a", fs::perms(01777));
       },
       std::nullopt},
      {"a symbolic link",
       [](const fs::path& top, const fs::path& run) {
         fs::create_directories(top / "elsewhere");
         fs::create_directories(run.parent_path());
         // The link leads to an ordinary folder of the same user, so the refusal is for the link
         // itself.
         fs::create_directory_symlink(top / "elsewhere", run);
       },
       "a/b/run is a symbolic link, not followed"},
      {"a member folder that is a link",
       [](const fs::path& top, const fs::path& run) {
         fs::create_directories(top / "elsewhere");
         fs::create_directories(run);
         // The run folder passes, but records written through this member would land elsewhere, so
         // the members are judged too.
         fs::create_directory_symlink(top / "elsewhere", run / "executions");
       },
       "a/b/run/executions is a symbolic link, not followed"},
      {"writable by others",
       [](const fs::path&, const fs::path& run) {
         fs::create_directories(run);
         fs::permissions(run, fs::perms(0777));
       },
       "a/b/run is writable by its group or by others"},
      {"sticky but writable by others",
       [](const fs::path&, const fs::path& run) {
         fs::create_directories(run);
         // The sticky bit does not help on the run folder itself: others could still add files to
         // it. Compare the accepted case above, where the open folder is a parent.
         fs::permissions(run, fs::perms(01777));
       },
       "a/b/run is writable by its group or by others"},
      {"a member writable by its group",
       [](const fs::path&, const fs::path& run) {
         fs::create_directories(run / "sections");
         fs::permissions(run / "sections", fs::perms(0775));
       },
       "a/b/run/sections is writable by its group or by others"},
      {"below a folder others may write in",
       [](const fs::path& top, const fs::path&) {
         fs::create_directories(top / "a");
         // The same mode as the accepted parent but without the sticky bit, so others could
         // replace what lies below. The refusal names this folder and not the run folder, which
         // does not exist yet.
         fs::permissions(top / "a", fs::perms(0777));
       },
       "a is writable by its group or by others"},
  };
  for (const auto& c : cases) {
    TempDir dir;
    // With its links resolved, the path has the same spelling as the one expected in the messages.
    const fs::path top = fs::canonical(dir.path());
    const fs::path run = top / "a/b/run";
    c.make(top, run);
    // symlink_status looks at the entry itself, so a dangling link would count as present. The
    // answer is kept to be compared after the call, as one case makes sections beforehand.
    const bool had_sections = fs::exists(fs::symlink_status(run / "sections"));
    // Under this mask a plain mkdir would give 0775, which ensure() itself refuses, so it has to
    // set tighter modes on its own. The mask is put back before the checks, so that a failed one
    // cannot leave it changed for later tests.
    const mode_t mask = ::umask(002);  // a mask that lets the group write
    const auto ensured = run::RunPaths(run).ensure();
    ::umask(mask);
    if (!c.refused) {
      ASSERT_TRUE(ensured) << c.name << ": " << ensured.error().text();
      // Made this user's alone, whatever the process's mask lets by.
      for (const fs::path& made : {top / "a/b", run, run / "sections", run / "executions"})
        EXPECT_EQ(fs::status(made).permissions() & (fs::perms::group_write | fs::perms::others_write), fs::perms::none)
            << c.name << ": " << made;
      continue;
    }
    ASSERT_FALSE(ensured) << c.name;
    // refused starts with a path relative to top, so joining the two gives the full path followed
    // by the reason.
    EXPECT_EQ(ensured.error().text(), "run folder " + run.string() + " refused: " + (top / *c.refused).string())
        << c.name;
    // Nothing was made in a refused folder, nor where its link leads.
    EXPECT_FALSE(fs::exists(top / "elsewhere/sections")) << c.name;
    EXPECT_EQ(fs::exists(fs::symlink_status(run / "sections")), had_sections) << c.name;
  }
  // A folder of another user, above or at the run folder, is refused too (as root the test makes one).
  if (!root) GTEST_SKIP() << "only root can give a folder to another user";
  TempDir dir;
  const fs::path top = fs::canonical(dir.path());
  fs::create_directories(top / "theirs/run");
  // The run folder alone changes hands; its parent still belongs to root, so the refusal names the
  // run folder.
  ASSERT_EQ(::chown((top / "theirs/run").c_str(), 65534, 65534), 0);
  const auto ensured = run::RunPaths(top / "theirs/run").ensure();
  ASSERT_FALSE(ensured);
  EXPECT_EQ(ensured.error().text(), "run folder " + (top / "theirs/run").string() + " refused: " +
                                        (top / "theirs/run").string() + " is owned by another user (uid 65534)");
  // Now both folders belong to the other user and the refusal names the parent: the folders above
  // are judged first.
  ASSERT_EQ(::chown((top / "theirs").c_str(), 65534, 65534), 0);
  const auto below = run::RunPaths(top / "theirs/run").ensure();
  ASSERT_FALSE(below);
  EXPECT_EQ(below.error().text(), "run folder " + (top / "theirs/run").string() + " refused: " +
                                      (top / "theirs").string() + " is owned by another user (uid 65534)");
}

}  // namespace
