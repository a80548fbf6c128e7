// The few services that differ between macOS (where the program runs for users) and Linux
// (where it is also built and tested): the home folder, tool folders, canonical paths, a full
// flush to stable storage, the launcher of the desktop app and the end of the process.
#pragma once

#include <sys/socket.h>
#include <sys/uio.h>

#include <cstdint>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <type_traits>
#include <vector>

/// Code that runs in a child sharing its parent's memory until it executes its program (on a
/// stack of its own, its parent waiting): nothing instrumented.
#define VINTREL_CHILD_CODE __attribute__((no_sanitize("address", "undefined")))

#include "core/error.hpp"

namespace vintrel_core::platform {

namespace fs = std::filesystem;

/// `HOME` when it is set and not empty; nothing otherwise (no other source is consulted).
std::optional<fs::path> home_dir();

/// The system's temporary folder (`TMPDIR` when it names a folder), "/tmp" when it has none.
fs::path temp_dir();

/// The machine's memory, in bytes; 0 when it cannot be told.
std::uint64_t machine_memory();

/// The folders where command-line tools are commonly installed:
/// "/opt/homebrew/bin", "/usr/local/bin", "/usr/bin", "/bin".
const std::vector<fs::path>& well_known_dirs();

/// The absolute folders of the search path `path` ("/usr/bin:/bin"), in its order and as
/// written; empty and relative entries are left out (a tool is never looked for in the
/// current folder).
std::vector<std::string_view> search_path_folders(std::string_view path);

/// The canonical absolute path of `path` (links, "." and ".." resolved by the system).
/// Failure: the operating system's error; a missing file is an error.
error::Result<fs::path, error::IoError> real_path(const fs::path& path);

/// `real_path` of `path`, or `path` as given when it has none (missing, unreadable).
fs::path real_path_or_same(const fs::path& path);

/// Flushes `fd` to stable storage (on macOS with the request that also empties the drive's
/// cache); repeated when interrupted. Failure: the operating system's error.
error::Result<void, error::IoError> full_sync(int fd);

/// Gives each of the standard descriptors (0, 1, 2) the process was started without a stand-in
/// that refuses its use as a closed one does (EBADF): the null device opened for the other
/// direction. Called first thing, before anything opens a file: otherwise the first file or
/// socket opened takes the free number, and what is printed lands in it.
void hold_standard_descriptors();

/// Ends the process at once with `status`, as `std::_Exit` does: nothing is flushed or freed,
/// the system takes the memory back whole, and no process is left behind.
[[noreturn]] void end_process(int status);

/// What a refused allocation is told as: "out of memory: the system refused more", and the
/// process's limit when one is set (" (its address space is limited to 500000 KiB: ulimit -v)",
/// or its data with ulimit -d).
std::string out_of_memory_text();

/// How the process ends when an allocation is refused where no caller can be told (work on a
/// thread of its own, a function that may not throw, a thread left behind on the way out):
/// `line` (a newline is added) on standard error, then `status`, nothing allocated on the way;
/// once an allocation was refused, whatever ends the process as an exception nothing catches
/// does ends it so. Until the program sets it, such a refusal ends the process as any exception
/// nothing catches does. Set by the program once it knows its command, before the command
/// starts its threads.
void set_out_of_memory_ending(const std::string& line, int status);

/// The calling thread tells the refusal itself, as its command's failure: from now on a thread
/// that would end the process for a refusal waits for the end this one makes instead, so that
/// the refusal is said once.
void say_out_of_memory_here();

namespace detail {
/// The values kept until the process ends.
void keep(std::shared_ptr<void> value);
}  // namespace detail

/// Keeps `value` until the process ends, never taken apart: a large tree that a command no
/// longer needs costs nothing more, its memory going back to the system with the process's.
template <class T>
void leave_to_exit(T&& value) {
  detail::keep(std::make_shared<std::decay_t<T>>(std::forward<T>(value)));
}

/// The processes the threads of process `pid` list as their children (/proc/P/task/T/children,
/// each thread's own), in the order read, a process listed twice when it moved between two
/// lists meanwhile. None when the process's threads cannot be listed or the system keeps no
/// such lists (its first thread, which lasts as long as the process, has none).
std::optional<std::vector<int>> listed_children(int pid);

/// The processes the first thread of process `pid` lists as its children: where the system puts
/// every process that falls to `pid` while that thread lasts (the orphans of a reaper, the
/// children of its threads that ended). None as for `listed_children`.
std::optional<std::vector<int>> first_thread_children(int pid);

/// The program that launches a desktop application ("/usr/bin/open" on macOS).
/// Failure: a sentence saying that this system has none.
error::Result<fs::path> app_launcher();

/// A message of `Payload` with room for one descriptor (SCM_RIGHTS) beside it, for `sendmsg`
/// and `recvmsg`: set up in place, allocating nothing (a child may send it between fork and
/// exec). It points into itself: never copied.
template <class Payload>
struct DescriptorMessage {
  Payload payload{};
  iovec part{};
  alignas(cmsghdr) char control[CMSG_SPACE(sizeof(int))]{};
  msghdr message{};
  DescriptorMessage() {
    part.iov_base = &payload;
    part.iov_len = sizeof payload;
    message.msg_iov = &part;
    message.msg_iovlen = 1;
    message.msg_control = control;
    message.msg_controllen = sizeof control;
  }
  DescriptorMessage(const DescriptorMessage&) = delete;
  DescriptorMessage& operator=(const DescriptorMessage&) = delete;
};

}  // namespace vintrel_core::platform

namespace vintrel_core {
/// Path operations available on every path.
struct PathExt {
  static error::Result<std::filesystem::path, error::IoError> real_path(const std::filesystem::path& p) {
    return platform::real_path(p);
  }
};
}  // namespace vintrel_core
