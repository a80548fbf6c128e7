// Helpers shared by the runner, the sandbox layer and the tool lookup; not for other modules.
#pragma once

#if defined(__linux__)
#include <sys/socket.h>
#endif

#include <sys/types.h>

#include <chrono>
#include <cstdint>
#include <ctime>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/exec.hpp"
#include "core/platform.hpp"

namespace vintrel_core::exec::detail {

/// Now on the clock of time-outs: the steady clock less the time job control held this process
/// stopped (`lifetime::time_stopped`), so that a command's time-out counts only the time it
/// could run.
std::chrono::steady_clock::time_point running_now();

/// A copy of this process, as fork() makes it but without the handlers registered for its child:
/// for a child that makes only system calls until it ends or executes a program.
pid_t fork_plain();

/// The most folders and files staged for one confined command.
inline constexpr int kMaxStaged = 128;

/// A folder or file that a sandbox started by root sees through a copy of its mount made
/// beforehand in a mount namespace of the child's own, so that the unprivileged sandbox user can
/// reach it (and write it, for the writable set) whatever the modes of the folders above it.
struct Staged {
  std::string source;  // the host path
  std::string target;  // where the copy is mounted, under `Launch::stage_root`
  bool directory = true;
  bool writable = false;
  bool mapped = false;  // the sandbox user owns what the folder's owner owns (see `map`)
  std::size_t map = 0;  // index in `Launch::maps`, when mapped
};

/// An owner (user and group) of staged files, seen as the sandbox user through the copy.
struct OwnerMap {
  std::uint32_t uid = 0;
  std::uint32_t gid = 0;
  std::string uid_line;  // "<uid> <sandbox uid> 1\n", ready for the child
  std::string gid_line;
};

/// How one confined command starts, and what is left to do after it ends.
struct Launch {
  /// The sandbox program, its options, then the command and its arguments.
  std::vector<std::string> argv;

  /// Linux: the steps the child takes before it starts the sandbox program.
  bool linux_steps = false;
  /// Started by root: a mount namespace of the child's own, the staged copies, then the
  /// unprivileged sandbox user.
  bool drop_root = false;
  std::uint32_t sandbox_uid = 65534;
  std::uint32_t sandbox_gid = 65534;
  std::string stage_root;
  std::vector<Staged> staged;
  std::vector<OwnerMap> maps;
  /// A seccomp program for the sandbox program (`--seccomp 3`); empty for none.
  std::string seccomp;
  /// Landlock scoping: no abstract Unix socket and no signal beyond the sandbox.
  bool landlock_scope = false;

  /// The writable folders (canonical), whose set-user-id and set-group-id bits are cleared
  /// after the run.
  std::vector<std::filesystem::path> writable;
  /// `.git` folders made as mount points for the run, removed after it when still empty.
  std::vector<std::filesystem::path> placeholders;
  /// A folder of the run's own holding what the command is shown in place of host files (git's
  /// settings without credentials), removed after the run.
  std::filesystem::path shown_copies;

  /// The limits of the command, set inside the sandbox (`limited`) or checked while it runs
  /// (what it writes into the upper folders of its copy-on-write trees, and into the writable
  /// folders it was given empty: `uppers`).
  Sandbox::Limits limits;
  bool limited = false;
  std::vector<std::filesystem::path> uppers;
  /// What `uppers` held when the command started (an earlier command of the same view left it
  /// there): what the command writes is counted from it.
  std::uint64_t written_before = 0;
  /// When the command started, by the coarse clock the file systems stamp changes with.
  std::timespec started{};
  /// The temporary folders the command may write, each a file system of `limits.temporary`
  /// bytes of its own; empty where bubblewrap cannot size them.
  std::vector<std::string> temporaries;
  /// The command waits, its sandbox made, until the wait loop has held its temporary folders:
  /// bubblewrap reads a byte from descriptor 5 first (`--block-fd 5`).
  bool held_first = false;
  /// A seccomp program sending the supervisor (through a listener) the command's requests for
  /// memory that count against its memory limit and are large; empty for none.
  std::string memory_filter;
};

/// What the wait loop sees of a limited confined command while it runs, for `limit_reached`:
/// the most tasks its sandbox held at once, the largest private writable memory of one of its
/// processes, and its sized temporary folders, held open once the sandbox is up so that their
/// fill can be read after the command has ended (and its namespaces are gone). Linux only:
/// elsewhere it sees nothing.
class Watch {
 public:
  /// Watches the sandbox of `launch` started as the process `child` (the sandbox program),
  /// taking the descriptors that release its command (`Launch::held_first`) and that listen to
  /// its requests for memory (`Launch::memory_filter`), each -1 for none.
  Watch(const Launch& launch, int child, int release, int listener);
  ~Watch();
  Watch(const Watch&) = delete;
  Watch& operator=(const Watch&) = delete;

  /// Looks at the sandbox's processes now; the first look that finds the command's own process
  /// holds the temporary folders.
  void look();
  /// Whether the temporary folders are held, or were looked for and could not be (or there are
  /// none): until then the caller looks at every wake. A command that waits for them is released
  /// once they are, or after `kConfinedHoldWaitMs` without them.
  bool settled() const { return settled_; }
  /// The listener of the command's large requests for memory, to wait on; -1 for none (or once
  /// nothing is left to send it any).
  int listener() const { return listening_ ? listener_ : -1; }
  /// Answers the requests waiting at the listener, each let through as the kernel decides it,
  /// after noting whether it goes past the memory limit.
  void answer();
  /// Whether the last look found the sandbox past half a limit on processes or memory: until it
  /// is not, the caller looks at every wake, so that a command that comes to the limit and fails
  /// at once is seen near it.
  bool pressed() const { return pressed_; }
  /// Counts the sandbox's processes in its own /proc, held with the temporary folders: one read
  /// of a folder, cheap enough for every wake, so that a burst of processes that fails at the
  /// limit and ends at once is seen near it.
  void glance();

  /// The most tasks (threads included) seen at once in the sandbox.
  std::uint64_t most_tasks = 0;
  /// The largest private writable memory (VmData) seen of one process, in bytes.
  std::uint64_t most_data = 0;
  /// Whether one request for memory, with what its process held, went past the memory limit.
  bool asked_past_memory = false;
  /// Whether the processes were seen holding more memory together than their limit: the
  /// command is stopped then (no limit of the system's bounds them all).
  bool past_together = false;
  /// A held temporary folder: its path in the sandbox and an open descriptor of it.
  struct Held {
    std::string folder;
    int fd = -1;
  };
  std::vector<Held> held;

 private:
  const Launch& launch_;
  int child_;
  bool settled_ = false;
  bool pressed_ = false;
  int proc_ = -1;  // the sandbox's /proc
  int release_ = -1;
  int listener_ = -1;
  bool listening_ = false;
  std::chrono::steady_clock::time_point begun_;
  void hold(int process);
  void release();
  void note(const void* request);
};

/// A number of bytes as the limits' reasons give it: "2 GiB", "512 MiB", "300 KiB", "12 bytes".
std::string amount(std::uint64_t bytes);

/// What the folders `uppers` hold on disk together, in bytes, counted up to `most` + 1.
std::uint64_t written_size(const std::vector<std::filesystem::path>& uppers, std::uint64_t most);

/// Why a confined command that ended with `code` stopped at one of its limits, or nothing when
/// neither the code nor what `watch` saw of it tells of one (never for a code of 0).
std::optional<std::string> limit_reached(const Launch& launch, int code, const Watch* watch);

/// How `exe` runs with `args` confined by `sandbox`, working in `cwd`, with the child
/// environment `env` (NAME=VALUE entries). Call only when `sandbox_available()` holds.
Launch confine(const Sandbox& sandbox, const std::string& exe, const std::vector<std::string>& args,
               const std::filesystem::path& cwd, const std::vector<std::string>& env);

#if defined(__linux__)
/// The bubblewrap form of `confine`.
Launch bubblewrap_launch(const Sandbox& sandbox, const std::string& exe, const std::vector<std::string>& args,
                         const std::filesystem::path& cwd, const std::vector<std::string>& env);
/// Why bubblewrap cannot confine commands here (it is missing, the kernel refuses it user
/// namespaces, or a confined trial command failed otherwise), or nothing when it can. Checked
/// once.
const std::optional<SandboxUnavailable>& bubblewrap_problem();
/// How the check of `bubblewrap_problem` found the sandbox weaker than it should be (run as
/// root without capabilities), once it has run; nothing otherwise.
std::optional<std::string> bubblewrap_weakness();
#endif

#if defined(__linux__)
/// A message of one byte with room for one descriptor, as the memory filter's listener goes
/// from the child to its parent.
using DescriptorMessage = platform::DescriptorMessage<char>;
#endif

/// The steps of `launch` in the freshly started child, before it executes the sandbox program.
/// Only async-signal-safe calls, in its parent's memory (`VINTREL_CHILD_CODE`). Returns 0, or an
/// errno value with `step` (a static text) and `item` (an index in `launch.staged`, or -1) saying
/// what failed.
int prepare_child(const Launch& launch, const char** step, int* item);

/// In the freshly started child, last before it executes the sandbox program (in its parent's
/// memory, as `prepare_child`): installs `launch.memory_filter` with a listener and sends the
/// listener through the socket `to`, closing its own copy. Nothing where the kernel refuses it (the command goes
/// unwatched). Returns 0, or the errno value of a listener that could not be sent (its requests would fail: the child
/// must not go on). Only async-signal-safe calls.
int install_memory_filter(const Launch& launch, int to);

/// Work after the confined command has ended: set-user-id and set-group-id bits cleared in the
/// writable set, placeholder mount points and the run's copies removed.
void after_run(const Launch& launch);

/// `spawn_wait` without the check that a sandbox is available, for that check itself.
ExecBytes spawn_confined_unchecked(const std::string& program, const std::vector<std::string>& args,
                                   const ExecOptions& options);

}  // namespace vintrel_core::exec::detail
