// How the process ends, whatever ends it. What it started (children and their process groups)
// is killed and reaped, what it holds (temporary folders, worktrees) is removed, and what an
// ended run of this user left behind is removed by the next run. The command's entry point takes
// charge of the process once, before any other thread; the runner registers every child it
// starts, and the makers of temporary folders and worktrees what they hold.
//
// Holdings are kept in a file ("vintrel-held-…") of this user's folder of holdings in the
// system's temporary folder (`holdings_folder`), locked while its process or its keeper lives: a
// file found unlocked was left by a run that ended, and what it names is removed.
#pragma once

#include <sys/types.h>

#include <chrono>
#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

#include "core/error.hpp"

namespace vintrel_core::lifetime {

/// Takes charge of this process's end. Called once, by the command's entry point, before any
/// other thread is started:
/// - a keeper process kills what this process started (and every process that carries its mark,
///   `started_mark`) and removes what it held when this one ends without its ordinary end
///   (killed by SIGKILL, aborted);
/// - SIGTERM, SIGINT, SIGHUP and SIGQUIT (those not ignored when it started) end the process
///   the same way, the files being written removed too (`make_file`), then say so in one line
///   on the error output where it takes it at once ("vintrel: ended by SIGTERM") and end by the
///   signal itself;
/// - this process becomes the reaper of its orphaned descendants and reaps them as they end;
/// - what ended runs of this user left (their holdings, no longer locked) is removed;
/// - a limit on the size of files (SIGXFSZ) makes the write past it fail (EFBIG), so that its
///   writer cuts off what it began and says so, instead of ending the process in mid-write;
/// - job control (SIGTSTP, SIGTTIN, SIGTTOU, those not ignored when it started) stops what it
///   started (each child, with its group or its whole tree, and every other process below this
///   one: what a child of no group of its own started wherever it went, the orphans that fell to
///   it) before it stops the process by the signal's own action, and SIGCONT lets them go on
///   with it.
/// Never fails: a part that cannot be set up is left out.
void take_charge();

/// The ordinary end: kills and reaps what is still running, removes what is still held and lets
/// the keeper go. Called last, before the process exits.
void finish();

/// Once a signal ends the process, a thread that asks here waits for that end instead of going
/// on: the outcome of a command the end killed (its wait failed, its output cut) is no outcome
/// to report or write. Returns at once otherwise.
void stay_if_signalled();

/// How long job control has held this process stopped since it took charge (from a SIGTSTP,
/// SIGTTIN or SIGTTOU until it went on), a stop going on now included. A command's time-out is
/// counted on the steady clock less this: the time its command could run, not the time the user
/// held it stopped.
std::chrono::steady_clock::duration time_stopped();

/// How a child is ended: killed with the processes below it while it lives (`Process`: it
/// shares this process's group, and reaps its own orphans, which stay below it), killed with its process group (it
/// leads one), or told to end (`Tree`: a child that holds its program's descendants, however they leave its process
/// group, and on SIGTERM kills every one of them, then ends as its program did).
enum class Kill { Process, Group, Tree };

/// Ends the child `pid` as `kill` says, without waiting for its end.
void stop(pid_t pid, Kill kill);

/// The environment entry a child of no process group of its own is started with (`Kill::Process`:
/// git's commands), which every process below it inherits wherever it goes:
/// "VINTREL_STARTED_BY=" and the marks of the runs this process was started by, then its own.
/// Killed by SIGKILL, this process leaves to its keeper every process that carries its mark, the
/// orphans that fell to it (a daemon's double fork) and those in a session of their own included:
/// the keeper ends them all. Null without a keeper.
const char* started_mark();

/// One child of this process, from its start to its reaping. Made before the child is started
/// and held until it is registered (`as`): the reaper of orphans touches no process meanwhile,
/// so that a child that ends at once is never taken for an orphan. A child that runs a program
/// tells the keeper of itself before it does (`for_child`, `announce`): killed at any moment of
/// the start, this process leaves no program running that its keeper does not know. Reaped
/// through `reap`; one that is dropped unreaped is forgotten (its owner reaped it). Not for two
/// threads at once.
class Started {
 public:
  Started();
  ~Started();
  Started(Started&& other) noexcept;
  Started& operator=(Started&&) = delete;
  Started(const Started&) = delete;
  Started& operator=(const Started&) = delete;

  /// The descriptor the child about to be started tells the keeper of itself through
  /// (`announce`), close-on-exec; -1 when there is no keeper or no descriptor is left (`as` then
  /// tells the keeper). Taken before the start: the keeper is then told of the child by the
  /// child alone. Closed by `as`.
  int for_child();
  /// Registers the started child `pid` (none started: -1) and lets the reaper go on; tells the
  /// keeper of it unless the child does (`for_child`).
  void as(pid_t pid, Kill kill);
  /// Waits for the child's end and reaps it, retrying interrupted waits: the pid, with its status
  /// in `status`, or -1 (errno set) when the wait failed. The keeper forgets the child first, so
  /// that it never signals another process given the same id. A holder (`Kill::Tree`) that has
  /// not ended `tuning::kHolderEndWaitMs` on (a tracer holds it stopped) is ended from here with
  /// its tree.
  pid_t reap(int* status);
  /// The registered child, -1 for none.
  pid_t pid() const { return pid_; }
  /// Ends the registered child as it was registered (`stop`), without waiting for its end.
  void stop() const {
    if (pid_ > 0) lifetime::stop(pid_, kill_);
  }

 private:
  pid_t pid_ = -1;
  Kill kill_ = Kill::Process;
  bool holding_ = false;  // the start lock
  bool told_by_child_ = false;
  int for_child_ = -1;
  int starting_ = -1;  // the slot of the starting thread (`detail::State::starting_threads`)
};

/// In a child just started, first of all: until it has told the keeper of itself (`announce`), it
/// is killed when the process that started it, `parent`, ends, so that a child stuck before it
/// could tell is never left behind unknown. False when `parent` is gone already: the child then
/// ends. Only system calls: fit for a child that shares its parent's memory.
bool ends_with_parent(pid_t parent);

/// In a child just started, before it runs anything: tells the keeper of itself through
/// `keeper` (a descriptor of `Started::for_child`, closed here; -1: none to tell), with whether
/// it leads its process group (made already). False when the process that started it, `parent`,
/// is gone already or the keeper could not be told (errno says why): the child then ends without
/// running its program. Told, it no longer ends with its parent (`ends_with_parent`): the keeper
/// ends it from then on. Only async-signal-safe calls: fit for a child that shares its parent's
/// memory.
bool announce(int keeper, Kill kill, pid_t parent);

/// Kills every child of `self`, a holder (a process of one thread), that has not ended: from the
/// list the kernel keeps of its children, else by looking at every process. Only system calls.
void kill_own_children(pid_t self);

/// Sends `sig` to every descendant of `self` that has not ended, found by their parents in /proc
/// (whatever group or session they made, a sandbox's own processes in theirs included), but the
/// `spared_count` children of `spared` and what is below them: /proc is looked at again until a
/// look finds none that was not signalled yet. At most 4,096 processes are followed. With
/// SIGSTOP, every one is stopped once it returns (a stopped process forks no more). Only system
/// calls.
void signal_descendants(pid_t self, int sig, const pid_t* spared = nullptr, int spared_count = 0);

/// Kills every process below `self` (found by their parents in /proc) that holds a descriptor
/// of one of the pipes `pipes` (their inodes): what holds a command's output open once the
/// command has ended.
void kill_holders_of(pid_t self, const std::vector<ino_t>& pipes);

/// Points where a test stops the process, to end it there; none outside tests.
struct Pauses {
  /// Called by `Started::as` before it registers the child `pid`.
  void (*registering)(pid_t pid) = nullptr;
  /// Called in the started child by `announce` before it tells the keeper of itself; only
  /// async-signal-safe calls.
  void (*announcing)() = nullptr;
  /// Called by `hold_folder` before it records the folder.
  void (*holding)() = nullptr;
};
inline Pauses pauses;

/// Says that the children started from now may leave descendants to this process (a sandbox's
/// own processes, ending after the sandbox program): its end looks for them among its children.
void leaves_orphans();

/// Makes a new folder, "<prefix>" and random letters, directly in the temporary folder `temp`
/// (its real path), readable by this user only, held as `hold_folder` holds one: recorded before
/// it is made, so that whatever ends the process at any moment, no folder is left unrecorded
/// for the next run to remove. `prefix` starts with "vintrel-". The folder, or the errno value
/// of the failure (nothing is left then).
error::Result<std::filesystem::path, int> make_folder(const std::filesystem::path& temp, std::string_view prefix);

/// Registers a temporary folder this process made (in the system's temporary folder, named
/// "vintrel-…"): removed when the process ends, however it ends, unless let go first.
void hold_folder(const std::filesystem::path& folder);
/// Lets go of a folder of `hold_folder`, once it is removed.
void let_go_folder(const std::filesystem::path& folder);

/// Makes the new file `path` (open(2) with `flags` and O_CREAT | O_EXCL, mode 0600), held until
/// let go (`let_go_file`): a signal that ends the process removes it, wherever its writer stands
/// (a file being written, renamed over its target once whole). Made and held at once, so that
/// no such file is ever made unheld. The descriptor, or -1 with errno set.
int make_file(const std::filesystem::path& path, int flags);
/// Holds the file about to be made at `path` otherwise (by a rename, a link) as `make_file` holds
/// the files it makes.
void hold_file(const std::filesystem::path& path);
/// Lets go of a file of `make_file` or `hold_file`, once it is renamed or removed.
void let_go_file(const std::filesystem::path& path);

/// Registers a worktree about to be added at `tree` to the repository whose common git folder is
/// `common`: removed with its administrative folder there when the process ends, however it
/// ends, unless let go first.
void hold_worktree(const std::filesystem::path& common, const std::filesystem::path& tree);
/// Lets go of a worktree of `hold_worktree`, once it is removed.
void let_go_worktree(const std::filesystem::path& common, const std::filesystem::path& tree);

/// The administrative folder of `common` ("worktrees/<name>") whose `gitdir` names the worktree
/// at `tree`; empty when there is none.
std::filesystem::path worktree_admin(const std::filesystem::path& common, const std::filesystem::path& tree);

/// What one holdings file still holds, by its records: what was held and not let go.
struct Holdings {
  std::vector<std::filesystem::path> folders;
  /// Each worktree: its repository's common folder, then the tree.
  std::vector<std::pair<std::filesystem::path, std::filesystem::path>> worktrees;
};
/// The records of a holdings file read back; records cut short at the end are left out.
Holdings holdings_of(std::string_view records);
/// The record of holding (`held`) or letting go of a folder.
std::string folder_record(bool held, const std::filesystem::path& folder);
/// The record of holding (`held`) or letting go of a worktree.
std::string worktree_record(bool held, const std::filesystem::path& common, const std::filesystem::path& tree);

/// The folder of this user's holdings files in the temporary folder `temp`:
/// "vintrel-holdings-<user id>", made readable by this user only when missing. Looking there, a
/// run's start lists its own user's files, not all a shared temporary folder holds. `temp` itself
/// where that name is anything else than a folder of this user's that no other user may enter.
std::filesystem::path holdings_folder(const std::filesystem::path& temp);

/// Removes what the ended runs of this user left in the temporary folder `temp`: for each
/// holdings file of `holdings_folder(temp)` that no process holds any more, its worktrees (the
/// trees and their administrative folders) and its folders (only folders of this user named
/// "vintrel-…" directly in `temp`), then the file itself. Returns how many files it took back.
/// Never fails: what cannot be removed stays, named by its file for a later run.
std::size_t remove_left_behind(const std::filesystem::path& temp);

}  // namespace vintrel_core::lifetime
