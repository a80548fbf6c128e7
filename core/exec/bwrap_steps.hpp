// The steps of a bubblewrap command line that decide from what was found on the machine, never
// looking there themselves: the namespaces, the system folders and the system's secrets, /dev
// and /proc, the temporary folders, the folders shown and the homes left empty, what covers a
// secret, the limits and the start of the command. Each rule of the confinement is read and
// tested on its own. Not for other modules.
#pragma once

#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "core/exec.hpp"

namespace vintrel_core::exec::detail {

/// Whether `p` is `root` or lies below it, by whole components.
bool under(const std::filesystem::path& p, const std::filesystem::path& root);

/// Whether `p` lies where the sandbox has its own folders (/proc, /dev, /sys): nothing is shown
/// there from the host.
bool own_in_sandbox(const std::filesystem::path& p);

/// The system folders the command reads through their own paths.
const std::vector<std::filesystem::path>& system_roots();

/// What a path of the machine was found to be (its own status: a link is not followed).
struct Found {
  enum class Kind { Missing, Folder, File, Link };
  Kind kind = Kind::Missing;
  std::string link;  // what a link holds
};
/// How a step finds what a path is.
using Look = std::function<Found(const std::filesystem::path&)>;

/// How the command's namespaces are made: its own of every kind (the network's too, unless it
/// may use the network), no user namespace of its own where bubblewrap can refuse it, dying with
/// its parent, in a session of its own, without capabilities, and when started by root as the
/// sandbox user.
struct Namespaces {
  bool network = false;
  bool refuse_user_namespaces = false;
  bool as_root = false;
  std::uint32_t uid = 65534;
  std::uint32_t gid = 65534;
};
std::vector<std::string> namespace_args(const Namespaces& n);

/// The folders of `roots` at their own paths: a folder read-only, a link as the same link,
/// nothing for what is neither.
std::vector<std::string> system_root_args(const std::vector<std::filesystem::path>& roots, const Look& look);

/// The system's own secrets covered: each of `files` that is a file by the null device, each of
/// `folders` that is a folder by an empty read-only one.
std::vector<std::string> system_secret_args(const std::vector<std::filesystem::path>& files,
                                            const std::vector<std::filesystem::path>& folders, const Look& look);

/// Fresh /dev and /proc; of /proc what the kernel lets its owner write stays read-only and what
/// tells of the machine's memory, keys and timers is masked, for the entries `exists` finds.
std::vector<std::string> proc_args(const std::function<bool(const char*)>& exists);

/// A temporary folder of its own at `folder`, of `size` bytes when one is given.
std::vector<std::string> temporary_args(const std::string& folder, std::optional<std::uint64_t> size);

/// What covers `path`, found as `found`: a folder by an empty read-only one, a file by the null
/// device; nothing for a missing one.
std::vector<std::string> cover_args(const std::filesystem::path& path, const Found& found);

/// The folders shown for `wanted` (real paths, in order): none of the root, none where the
/// sandbox has its own, none that `covered` holds, each once; a folder stands for those below it
/// (they are dropped, and it comes after what it replaces: no mount hides another).
std::vector<std::filesystem::path> outermost(const std::vector<std::filesystem::path>& wanted,
                                             const std::function<bool(const std::filesystem::path&)>& covered);

/// The homes shown as empty read-only folders: each that is not the root, not where the sandbox
/// has its own, not above one of `roots`, and that `held` (a shown, writable or copy-on-write
/// folder) does not hold.
std::vector<std::filesystem::path> empty_homes(const std::vector<std::filesystem::path>& homes,
                                               const std::function<bool(const std::filesystem::path&)>& held,
                                               const std::vector<std::filesystem::path>& roots);

/// The program `prlimit` setting `limits` in the sandbox, soft and hard alike (the processor
/// time's hard limit five seconds later, so that the soft one is told), before the command.
std::vector<std::string> limit_args(const std::string& prlimit, const Sandbox::Limits& limits);

/// How the command starts: in `cwd`, under the seccomp program given on descriptor 3 when
/// `seccomp`, once descriptor 5 is read when `held_first`.
std::vector<std::string> start_args(const std::string& cwd, bool seccomp, bool held_first);

}  // namespace vintrel_core::exec::detail
