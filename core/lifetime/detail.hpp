// What the parts of the lifetime module share: the process's state (its children, what it holds,
// its keeper) and the removals the end, the keeper and the next run make alike. Not for other
// modules.
#pragma once

#include <pthread.h>
#include <sys/types.h>

#include <atomic>
#include <cstdint>
#include <filesystem>
#include <map>
#include <mutex>
#include <set>
#include <shared_mutex>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "core/lifetime.hpp"

namespace vintrel_core::lifetime::detail {

/// The process's state, made once and never destroyed (used until the process is gone).
struct State {
  /// Held shared while a child is started, whole by the reaper of orphans.
  std::shared_mutex starting;
  /// Guards everything below.
  std::mutex mutex;
  std::map<pid_t, Kill> children;
  /// Whether a child was started: its descendants may be left to this process when it ends,
  /// and the end looks for them.
  bool adoptable = false;
  /// `adoptable` as the handler of job control's signals reads it, without a lock.
  std::atomic<bool> adoptable_seen{false};
  /// Whether the process is ending: a child registered now is killed at once.
  bool ending = false;
  /// Whether a signal ends the process: what its children came to is not to be reported.
  std::atomic<bool> signalled{false};
  /// Whether `take_charge` ran.
  bool charged = false;
  /// The mark of this run (random letters) and the entry of `started_mark`; empty without a
  /// keeper. Made before the keeper, never changed after.
  std::string mark;
  std::string mark_entry;
  /// The keeper and the socket to it; -1 for none.
  pid_t keeper = -1;
  /// The keeper as it was started, for the handler of job control's signals; -1 for none.
  std::atomic<pid_t> keeper_id{-1};
  int keeper_socket = -1;
  /// The holdings file, locked while held; -1 for none.
  int holdings = -1;
  std::filesystem::path holdings_path;
  /// What is held, by value (a folder or worktree held twice is let go twice).
  std::multiset<std::string> folders;
  std::multiset<std::pair<std::string, std::string>> worktrees;
  /// The files of `make_file` and `hold_file` not let go yet, in the order they were held; under
  /// their own lock, which the end by a signal keeps.
  std::mutex files_mutex;
  std::vector<std::string> files;
  /// The zombie child of this process's own that the reaper last found first, which hides the
  /// others from it until its owner reaps it; -1 for none.
  std::atomic<pid_t> blocking{-1};
  /// The registered children as the handler of job control's signals reads them, without a lock:
  /// a slot holds a child's id (0 for none) and how it is ended.
  struct Tracked {
    std::atomic<pid_t> pid{0};
    std::atomic<std::uint8_t> kill{0};
  };
  static constexpr std::size_t kTracked = 2048;
  Tracked tracked[kTracked];
  /// Whether job control holds the process stopped, from the stop of its children to their going
  /// on: a child registered meanwhile is stopped at once.
  std::atomic<bool> paused{false};
  /// The threads starting a child not registered yet (0 for none, their thread ids): a stop of
  /// job control waits a little for them, so that what they start is stopped with the rest.
  static constexpr std::size_t kStarting = 64;
  std::atomic<pid_t> starting_threads[kStarting] = {};
  /// How many times SIGCONT came.
  std::atomic<std::uint64_t> continued{0};
  /// How long job control held the process stopped before (nanoseconds of the steady clock), and
  /// since when it holds it now (0: it does not), written by the handler of its signals and read
  /// whole by the count of `stopped_seq` (odd while they are written).
  std::atomic<std::uint64_t> stopped_seq{0};
  std::atomic<std::int64_t> stopped_for{0};
  std::atomic<std::int64_t> stopped_since{0};
  /// The thread that takes the signals, to be woken when `blocking` is reaped.
  std::atomic<bool> watching{false};
  pthread_t watcher{};
};

State& state();

/// What the keeper is told: a child started (with its process descriptor, when there is one),
/// a child about to be reaped, or the ordinary end.
enum class Note : std::uint8_t { Started = 1, Forget = 2, Bye = 3 };
struct Message {
  Note note = Note::Started;
  /// How the child is ended (`Kill`).
  std::uint8_t kill = 0;
  std::int32_t pid = 0;
};

/// Tells the keeper `message`, with `fd` passed along when it is not -1. Call with the mutex held.
void tell_keeper(const Message& message, int fd = -1);

/// Removes the worktrees and then the folders of `held` (the folders only when they are
/// vintrel's, directly in `temp`, this user's own and not links). Returns whether everything is
/// gone.
bool remove_held(const Holdings& held, const std::filesystem::path& temp);

/// A name of `prefix` and 12 random letters and digits, or the errno value of the failure.
error::Result<std::string, int> random_name(std::string_view prefix);

/// The folder of this user's holdings files in `temp` (`holdings_folder`), open, and its path:
/// `temp` itself, open, where that folder is not this user's alone once open. -1 when it cannot
/// be opened.
std::pair<int, std::filesystem::path> open_holdings_folder(const std::filesystem::path& temp);

/// Removes `folder` when it is a folder of holdings and empty (the files of other live runs keep
/// it); never the temporary folder itself.
void remove_holdings_folder(const std::filesystem::path& folder);

/// The holdings of the file `fd` from its start; empty when it cannot be read.
Holdings read_holdings(int fd);

/// The name of the environment entry of `started_mark`.
inline constexpr std::string_view kMarkName = "VINTREL_STARTED_BY";

/// Whether the environment `environment` (NAME=VALUE entries, each ended by a NUL, as
/// /proc/<pid>/environ holds them) carries the mark `mark` among the words of its entry
/// `kMarkName`.
bool carries_mark(std::string_view environment, std::string_view mark);

/// Runs the keeper in the freshly forked child: what `socket` tells is kept until it ends; then
/// what was started is killed (with every process that carries `mark`, when a child of no group
/// of its own was started) and what `holdings` (the file at `path`) holds removed, its folders
/// only where they are directly in the temporary folder `temp`. Never returns.
[[noreturn]] void keep(int socket, int holdings, const std::filesystem::path& path, const std::filesystem::path& temp,
                       std::string_view mark);

/// Kills every registered child (with its group), and where a group was started the children of
/// this process that no one registered (descendants left to it). Call with the mutex held.
void kill_children();

/// Stops the child `pid`, registered as `kill` says (SIGSTOP, with its group; a child that holds
/// its program's tree is told to stop it), or lets it go on (SIGCONT). Only system calls.
void pause_child(pid_t pid, Kill kill, bool stop);

/// Stops every registered child (`pause_child`), or lets it go on, from `State::tracked`, and
/// every other descendant of this process but the keeper and what lies below a holder (the
/// children of commands of no group of its own, wherever they went, and their orphans); fit for
/// a signal handler.
void pause_children(bool stop);

/// Notes the calling thread as starting a child (its slot of `State::starting_threads`, -1 when
/// none is free), and that it no longer is.
int note_starting();
void done_starting(int slot);
/// Waits, at most `most_ns` nanoseconds, until no thread but the calling one is starting a child.
/// Only system calls: fit for a signal handler.
void wait_for_starts(std::int64_t most_ns);

/// Reaps the orphans that ended (the zombie children no one registered), on the thread that
/// takes the end of a child.
void reap_orphans();

/// A process descriptor of `pid` (Linux 5.3 and later), -1 for none.
int pidfd_of(pid_t pid);

/// Whether the child `pid` of this process (not reaped) ends by the steady-clock time
/// `until_ns` (nanoseconds, as CLOCK_MONOTONIC reads), waited for without reaping it.
bool ends_by(pid_t pid, std::int64_t until_ns);

/// Ends the holder `pid` from outside, with everything below it: its descendants stopped, then
/// killed, then the holder itself, through its descriptor `fd` where there is one (-1: none).
/// For a holder that does not end when told (a tracer holds it stopped, which neither SIGTERM
/// nor SIGCONT ends): killed first, it would leave its tree to whoever reaps its orphans. Only
/// system calls.
void end_holder(pid_t pid, int fd);

/// Nanoseconds of the steady clock (CLOCK_MONOTONIC). Only system calls.
std::int64_t steady_ns();

/// Removes the files held (`make_file`, `hold_file`), the last held first, and keeps their lock:
/// a writer of the process makes no file from then on. For the end by a signal, which ends the
/// process at once after.
void remove_files();

/// Reaps every zombie child of this process but its keeper, and with `all` every registered
/// child too (killed, at the end): the ones no one else will reap.
void reap_left(bool all);

}  // namespace vintrel_core::lifetime::detail
