// The one command runner: starts an argument vector (never a shell line) in its own working
// folder and environment, feeds its input, captures capped output, and kills it on time-out or
// cancel. It never fails: every outcome, a failed start included, is an `ExecResult`.
#pragma once

#include <atomic>
#include <chrono>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "core/tuning.hpp"

namespace vintrel_core::exec {

/// Confinement of a command: writes only in `writable` (never in their `.git`), the temporary
/// folder and the devices; home credentials unreadable; network only when `network` is true.
/// On Linux the command also sees no more of the machine than the system folders, the tool
/// folders of the homes, its tree (read-only or copy-on-write) and `writable`, git's settings
/// without credentials; started by root, it runs as an unprivileged user wherever the kernel
/// can map mounts for it.
struct Sandbox {
  std::vector<std::filesystem::path> writable;
  bool network = false;
  /// Folders kept read-only where they lie inside a writable one; the writable folders below
  /// them stay writable.
  std::vector<std::filesystem::path> read_only;
  /// Folders outside the writable set the command reads (another tree of the change, files it
  /// is handed); on Linux every other folder outside the system's is hidden from it.
  std::vector<std::filesystem::path> readable{};

  /// A tree the command sees at its own path copy-on-write: it may change anything there, but
  /// what it writes lands in `written()`, below `changes` (an empty folder of the caller's, on a
  /// file system of its own choosing), and the tree itself is never written. The caller reads
  /// what the command left from `written()` and removes `changes` after the run.
  struct Overlay {
    std::filesystem::path tree;
    std::filesystem::path changes;
    /// Where the files the command wrote in the tree are found after the run, at their paths
    /// relative to the tree (a removed file leaves a character device there); the tree itself
    /// where the system has no copy-on-write view.
    std::filesystem::path written() const;
  };
  /// Trees shown copy-on-write (Linux only: the other systems' sandboxes ignore them).
  std::vector<Overlay> overlays{};

  /// Files and folders shown empty (a folder) or as the null device (a file) wherever the trees
  /// above show them: what the reviewer keeps beside the code that looks like a secret. Each is
  /// covered where it leads; a missing one is passed over.
  std::vector<std::filesystem::path> hidden{};

  /// What the command may use up (Linux only); a command that reaches a limit ends, and its
  /// result names the limit where it can be told ("stopped: the confined command wrote more
  /// than 2 GiB").
  struct Limits {
    /// A `tuning::kConfinedTogetherShare`th of the machine's memory (8 GiB when it cannot be told).
    static std::uint64_t together_default();
    /// Private writable memory of each process, in bytes (address space merely reserved, as
    /// WebAssembly's guard regions, does not count).
    std::uint64_t memory = tuning::kConfinedMemory;
    /// Memory its processes hold at once, all together, in bytes: resident, private or shared (a
    /// shared mapping is no process's private memory).
    std::uint64_t together = together_default();
    /// Processes of the sandbox at once (each thread counts as one).
    std::uint64_t processes = tuning::kConfinedProcesses;
    /// The largest file it writes, in bytes.
    std::uint64_t file_size = tuning::kConfinedFileSize;
    /// Each of its temporary folders, in bytes.
    std::uint64_t temporary = tuning::kConfinedTemporary;
    /// What it writes into its copy-on-write trees together, in bytes.
    std::uint64_t written = tuning::kConfinedWritten;
    /// Processor time of each process, in seconds, when the command has no time-out; with one,
    /// the time-out's.
    std::uint64_t processor_seconds = tuning::kConfinedProcessorSeconds;
  };
  Limits limits{};
  /// Shows `tree` copy-on-write, its writes below `changes`; where the system has no such view,
  /// makes the tree writable instead.
  void copy_on_write(const std::filesystem::path& tree, const std::filesystem::path& changes);

  /// The macOS sandbox profile text, built for the current `HOME` (unset or empty: no home).
  std::string profile() const;
  /// The profile text built for the given home folder (none: no credential line).
  std::string profile_for_home(const std::optional<std::filesystem::path>& home) const;
};

/// The home credential paths a confined command may not read, relative to the home folder.
const std::vector<std::string_view>& credential_paths();

/// What keeps commands from running confined on this machine.
enum class SandboxGap {
  BubblewrapAbsent,       // Linux: no bubblewrap at its fixed places
  UserNamespacesRefused,  // Linux: bubblewrap is there, the kernel refuses the user namespaces it needs
  Other,                  // its confined trial failed for another reason, or the macOS sandbox is absent
};

/// Why commands cannot run confined here: the cause, and one sentence that names it ("bubblewrap
/// absent", "espaces de noms utilisateur désactivés") with what was found.
struct SandboxUnavailable {
  SandboxGap gap = SandboxGap::Other;
  std::string text;
};

/// Why commands cannot run confined for `gap`, with what was found (bubblewrap's failure; nothing
/// when it is absent), as `sandbox_unavailable` says it.
SandboxUnavailable sandbox_unavailable_for(SandboxGap gap, std::string_view found = {});

/// Whether commands can run confined on this machine.
bool sandbox_available();
/// Absent when a sandbox is available; otherwise why not. Checked once.
const std::optional<SandboxUnavailable>& sandbox_unavailable();
/// The text of `sandbox_unavailable` (for instance "/usr/bin/sandbox-exec absent; bubblewrap
/// absent: no bwrap in /usr/bin, /usr/local/bin or /bin").
std::optional<std::string> sandbox_unavailable_reason();

/// No program of the git working tree holding `folder` (the nearest folder from it up with a
/// `.git`) is started by its name from now on, by any command wherever it runs: the reviewed
/// change's tree, whose programs a search path naming one of its folders would start.
void never_start_by_name_from(const std::filesystem::path& folder);
/// Once the sandbox has been checked (`sandbox_available`), how it confines commands with less
/// than it should here, in one sentence (on Linux, started by root on a kernel that cannot map
/// the sandbox user's mounts: the command runs as root without capabilities); nothing before the
/// check, and where it holds whole or is unavailable.
std::optional<std::string> sandbox_weakness();

using EnvPairs = std::vector<std::pair<std::string, std::string>>;

/// How one command runs.
struct ExecOptions {
  /// Working folder of the child; one that does not exist makes the start fail.
  std::filesystem::path cwd;
  /// Set on the child's environment in order (a later pair with the same name wins).
  EnvPairs env;
  /// Absent: standard input is the null device. Present: a pipe fed with these bytes, then closed.
  std::optional<std::string> stdin;
  /// Present: the command runs confined, or not at all when no sandbox is available.
  std::optional<Sandbox> sandbox;
  /// Absent: no limit. Present, it bounds the read of the outputs too: a command of no group of
  /// its own whose descendants still hold its output open when it passes timed out, and they are
  /// killed.
  std::optional<std::chrono::nanoseconds> timeout;
  /// When it reads true the child is killed.
  std::shared_ptr<std::atomic<bool>> cancel;
  /// Cap on the bytes kept from standard output, and separately from standard error.
  std::uint64_t max_output = 268'435'456;
  /// True: the child's environment is exactly `env`; false: this program's environment plus `env`.
  bool clear_env = false;
  /// True: the child leads a new process group, killed with it; on Linux it runs below a holder
  /// of its own that every one of its descendants falls to, however it leaves the group (a new
  /// session, a daemon's double fork), and that kills them all once the child has ended or is
  /// stopped, whatever stops it (its time-out, a cancel, this process's end or its keeper).
  bool process_group = false;

  /// These options with `clear_env` set and `env` filled from this program's environment through
  /// the allow-list (explicit pairs already in `env` win).
  static ExecOptions scrub_env(ExecOptions options);
};

/// `options` with one more environment pair appended.
ExecOptions with_env(ExecOptions options, std::string name, std::string value);
/// `options` with the pairs appended in order.
ExecOptions with_env(ExecOptions options, const EnvPairs& pairs);

/// `options` with `clear_env` set and `env` filled from this program's environment but for the
/// variables `names` (explicit pairs already in `env` win).
ExecOptions without_env(ExecOptions options, const std::vector<std::string_view>& names);

/// The names of the environment variables `scrub_env` passes on (besides every `LC_*`): the
/// common ones and every `toolchain_env_names` entry.
const std::vector<std::string_view>& env_allow_list();

/// The variables naming a toolchain's folders ("JAVA_HOME", "CARGO_HOME", "DOTNET_ROOT",
/// "NUGET_FALLBACK_PACKAGES", ...): passed on by `scrub_env`, and shown read-only by the sandbox.
const std::vector<std::string_view>& toolchain_env_names();

/// How a command ended, told where it is known (the text of `error` is for people).
enum class Ending {
  Exited,      // it ran to its own end: `code` holds its status, none when a signal ended it
  TimedOut,    // killed when its time-out passed
  Cancelled,   // killed when its caller cancelled it
  Limit,       // stopped at a limit of its sandbox
  NotStarted,  // it never ran: no sandbox, an argument it cannot take, no program, pipe or thread
  Lost,        // it ran, but its end or its output could not be had (the wait failed, its output
               // was held open past its end)
};

/// Outcome of a command, outputs as raw bytes.
struct ExecBytes {
  std::string stdout;
  std::string stderr;
  /// Why the command did not run to its own end; absent when it was waited for normally.
  std::optional<std::string> error;
  /// How it ended: `Exited` exactly when `error` is absent.
  Ending ending = Ending::Exited;
  /// Exit status (0-255), present only when the child ended through exit without `error`.
  std::optional<std::int32_t> code;
  std::uint64_t duration_ms = 0;
};

/// Outcome of a command, outputs as UTF-8 text (invalid bytes replaced by U+FFFD).
struct ExecResult {
  std::string stdout;
  std::string stderr;
  std::optional<std::string> error;
  Ending ending = Ending::Exited;
  std::optional<std::int32_t> code;
  std::uint64_t duration_ms = 0;

  /// True when there is no `error` and the exit code is 0.
  bool success() const { return !error && code == 0; }
  /// One sentence on why the command named `label` did not succeed: "{label}: {error}", or
  /// "{label} exited with {code}: {first lines of its output}".
  std::string failure_reason(std::string_view label) const;
  /// The last `n` non-blank lines of its error output (of its standard output when it wrote no
  /// error), joined with " | ", cut after 400 characters; empty when there are none.
  std::string last_lines(std::size_t n) const;
};

/// Stops every command that leads its process group (tools, providers, scenarios) and runs now,
/// as its `cancel` would, and starts none from now on (each ends `Cancelled`): for a process whose
/// client is gone, so that no one waits for their outcome. The other commands (git's) go on.
void stop_group_commands();

/// Runs `program` with `args` and returns its raw outputs. Never fails.
/// A program name without "/" is searched in the absolute entries of the child's `PATH`
/// ("/usr/bin:/bin" when it has none); relative entries are skipped.
ExecBytes spawn_wait(const std::string& program, const std::vector<std::string>& args, const ExecOptions& options);

/// `spawn_wait` with both outputs turned into text.
ExecResult run(const std::string& program, const std::vector<std::string>& args, const ExecOptions& options);

/// Whether a `Child`'s standard input is a pipe the caller writes, or the null device.
enum class ChildInput { Null, Pipe };

/// How one exchange with a `Child` ended.
enum class Exchange {
  Stopped,  // the reader asked for no more output
  Ended,    // the child's output reached its end
  Failed,   // time-out, or the pipe could not be read or written: see `Child::error`
};

/// A started child whose standard streams stay open while it runs: a long-lived helper that
/// answers requests, or an output read piece by piece as it comes instead of being held whole.
/// Its standard error is drained and kept (up to `max_output`) for the failure text. Dropping
/// it kills the child when it has not ended. Not for use by two threads at once.
class Child {
 public:
  /// Starts `program` with `args` under `options` (`stdin` and `sandbox` are not used here: the
  /// input is the null device or a pipe; a time-out bounds each exchange and the final wait).
  /// A child that could not start has `error` set and ends every exchange with `Failed`.
  Child(const std::string& program, const std::vector<std::string>& args, const ExecOptions& options, ChildInput input);
  ~Child();
  Child(const Child&) = delete;
  Child& operator=(const Child&) = delete;

  /// Why the child failed to start or the last exchange failed; absent otherwise.
  const std::optional<std::string>& error() const { return error_; }

  /// Writes all of `input` to the child while handing each piece of its output to `reader`,
  /// until `reader` returns false (`Stopped`) or the output ends (`Ended`), and at least until
  /// the input is written. Input the child no longer reads is dropped without failing.
  Exchange exchange(std::string_view input, const std::function<bool(std::string_view)>& reader);

  /// Closes the child's input, waits for its end (killing it when `kill` is set, when it
  /// outlives the time-out, or when its output is still open), and gives its outcome: exit
  /// code, standard error, `error`; standard output stays empty (the exchanges had it).
  ExecBytes finish(bool kill = false);

  /// Closes the child's input without waiting: a child that ends at the end of its input ends
  /// while the caller goes on, and dropping it later finds it ended.
  void end_input();

  /// A second end of the child's input (non-blocking, closed on exec), for a writer on another
  /// thread while an exchange only reads (the two must never write at the same time); -1 when
  /// the input is closed or none. The caller closes it: the child sees the end of its input
  /// only once both ends are closed.
  int duplicate_input() const;

  /// Kills the child without waiting for its end: dropping it later finds it ended.
  void kill();

 private:
  struct State;
  std::unique_ptr<State> s_;
  std::optional<std::string> error_;
  Ending ending_ = Ending::Exited;  // how it failed, once `error_` is set
  void fail_with(Ending ending, std::string why);
};

}  // namespace vintrel_core::exec
