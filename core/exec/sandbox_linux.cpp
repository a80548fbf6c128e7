// Confinement of commands on Linux through bubblewrap, in place of the macOS sandbox profile.
//
// The command sees a minimal root: the system folders read-only, each home as an empty folder
// holding only its tool folders and their packages (credentials, git's settings and histories
// covered),
// the tree it works in, its tools and the package and interpreter of its program read-only, the
// writable set, fresh /dev, /proc (kernel-writable parts read-only or masked), /tmp, /var/tmp,
// /run and /dev/shm, each bounded; its own root and /dev are read-only.
// It runs in new user, PID, IPC, UTS, cgroup and mount namespaces, and in a new network
// namespace unless it is allowed the network, without any capability. A seccomp program keeps
// it from making set-user-id or set-group-id files, and Landlock scoping (where the kernel has
// it) from reaching abstract Unix sockets and processes outside the sandbox.
//
// Started by root, bubblewrap itself runs as the unprivileged user 65534: the child first makes
// a mount namespace of its own and copies there the mounts of the folders the command needs,
// the writable ones mapped so that the sandbox user owns what the folder's owner owns (writes
// land on disk under the folder's owner), the read-only ones as they are (the sandbox user owns
// nothing there, so owner-only sockets and FIFOs refuse it), then drops to that user. So the
// command never holds root's rights over host files, /proc/sys included. On a kernel that cannot
// map those mounts, bubblewrap runs the command as root without any capability instead: the
// availability check says so (`sandbox_weakness`, and a warning to the library's sink).
#if defined(__linux__)

#include <dirent.h>
#include <fcntl.h>
#include <linux/audit.h>
#include <linux/filter.h>
#include <linux/mount.h>
#include <linux/seccomp.h>
#include <pwd.h>
#include <sched.h>
#include <signal.h>
#include <sys/mount.h>
#include <sys/prctl.h>
#include <sys/stat.h>
#include <sys/mman.h>
#include <sys/syscall.h>
#include <sys/utsname.h>
#include <time.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cstddef>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <limits>
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "core/exec.hpp"
#include "core/exec/bwrap_steps.hpp"
#include "core/exec/detail.hpp"
#include "core/lifetime.hpp"
#include "core/log.hpp"
#include "core/parallel.hpp"
#include "core/platform.hpp"
#include "core/text.hpp"
#include "core/tree.hpp"
#include "core/tuning.hpp"
#include "core/url.hpp"

namespace vintrel_core::exec::detail {
namespace {

namespace fs = std::filesystem;

bool regular_file(const char* path) {
  struct stat st;
  return ::stat(path, &st) == 0 && S_ISREG(st.st_mode);
}

// bubblewrap at a fixed place: a search path could be planted by the change under review.
const char* bwrap_path() {
  for (const char* p : {"/usr/bin/bwrap", "/usr/local/bin/bwrap", "/bin/bwrap"})
    if (regular_file(p)) return p;
  return nullptr;
}

// What this bubblewrap says of its options, read once.
const std::string& bwrap_help() {
  static vintrel_core::parallel::Once once;
  static std::string help;
  once.call([] {
    const char* bwrap = bwrap_path();
    if (!bwrap) return;
    ExecOptions o;
    o.cwd = "/";
    o.timeout = std::chrono::seconds(tuning::kSandboxHelpSeconds);
    o.max_output = 1 << 20;
    o = ExecOptions::scrub_env(std::move(o));
    ExecResult r = run(bwrap, {"--help"}, o);
    help = r.stdout + r.stderr;
  });
  return help;
}

// Whether this bubblewrap can keep the command from making user namespaces of its own (older
// releases cannot; the seccomp program and the dropped capabilities still hold there).
bool bwrap_disables_userns() { return bwrap_help().find("--disable-userns") != std::string::npos; }

// Whether this bubblewrap sizes the temporary folders it makes (older releases cannot).
bool bwrap_sizes_tmpfs() { return bwrap_help().find("--size") != std::string::npos; }

// Whether this bubblewrap can wait on a descriptor, its sandbox made, before it starts the command.
bool bwrap_blocks() { return bwrap_help().find("--block-fd") != std::string::npos; }

// Whether the kernel lets a seccomp listener let a call through as it is (5.5 and later); the
// memory filter is installed nowhere else.
bool kernel_continues_calls() {
  static const bool continues = [] {
    utsname u;
    if (::uname(&u) != 0) return false;
    char* end = nullptr;
    const long major = std::strtol(u.release, &end, 10);
    const long minor = end && *end == '.' ? std::strtol(end + 1, nullptr, 10) : 0;
    return major > 5 || (major == 5 && minor >= 5);
  }();
  return continues;
}

// The program that sets the limits of the command inside the sandbox, each process of it
// counted there only (the limit on processes is per user and user namespace).
constexpr const char* kPrlimit = "/usr/bin/prlimit";

// The Landlock ABI of the running kernel; 0 without Landlock.
int landlock_abi() {
  static const int abi = [] {
    long v = ::syscall(444 /* landlock_create_ruleset */, nullptr, 0, 1u /* VERSION */);
    return v < 0 ? 0 : static_cast<int>(v);
  }();
  return abi;
}

// Whether this process is root of the machine (not root of a user namespace, which is already
// an unprivileged user there).
bool host_root() {
  if (::geteuid() != 0) return false;
  std::ifstream map("/proc/self/uid_map");
  std::uint64_t inside = 1, outside = 1, count = 0;
  if (!(map >> inside >> outside >> count)) return false;
  return inside == 0 && outside == 0 && count == 4294967295ull;
}

// Started by root, whether the child stages the mounts and drops to the sandbox user; cleared
// by the availability check when the kernel cannot (no mapped mounts), leaving bubblewrap to run
// as root without any capability.
std::atomic<bool> stage_as_root{true};

// What the availability check found weaker than the sandbox should be, once it has run.
std::mutex weakness_mutex;
std::optional<std::string> weakness;

// A seccomp program that refuses every way of setting the set-user-id or set-group-id bit of a
// file (changing a mode, creating a file or a node with one), and the interfaces whose
// arguments it cannot see (openat2, io_uring). Empty on architectures it does not know.
const std::string& setid_filter() {
  static const std::string program = [] {
#if defined(__x86_64__)
    constexpr std::uint32_t arch = AUDIT_ARCH_X86_64;
#elif defined(__aarch64__)
    constexpr std::uint32_t arch = AUDIT_ARCH_AARCH64;
#else
    return std::string();
#endif
    constexpr std::uint32_t setid = S_ISUID | S_ISGID;
    constexpr std::uint32_t creating = O_CREAT | 020000000 /* __O_TMPFILE */;
    constexpr std::uint32_t allow = SECCOMP_RET_ALLOW;
    constexpr std::uint32_t eperm = SECCOMP_RET_ERRNO | EPERM;
    constexpr std::uint32_t enosys = SECCOMP_RET_ERRNO | ENOSYS;
    auto arg = [](int i) {
      // The low half of the argument (little-endian machines only, as both above are).
      return static_cast<std::uint32_t>(offsetof(struct seccomp_data, args) + 8 * i);
    };
    std::vector<sock_filter> f;
    auto stmt = [&](std::uint16_t code, std::uint32_t k) { f.push_back(BPF_STMT(code, k)); };
    auto jump = [&](std::uint16_t code, std::uint32_t k, std::uint8_t t, std::uint8_t e) {
      f.push_back(BPF_JUMP(code, k, t, e));
    };
    stmt(BPF_LD | BPF_W | BPF_ABS, offsetof(struct seccomp_data, arch));
    jump(BPF_JMP | BPF_JEQ | BPF_K, arch, 1, 0);
    stmt(BPF_RET | BPF_K, enosys);
    stmt(BPF_LD | BPF_W | BPF_ABS, offsetof(struct seccomp_data, nr));
#if defined(__x86_64__)
    jump(BPF_JMP | BPF_JGE | BPF_K, 0x40000000u /* x32 */, 0, 1);
    stmt(BPF_RET | BPF_K, enosys);
#endif
    // The mode is argument `m`.
    auto mode_at = [&](long nr, int m) {
      jump(BPF_JMP | BPF_JEQ | BPF_K, static_cast<std::uint32_t>(nr), 0, 4);
      stmt(BPF_LD | BPF_W | BPF_ABS, arg(m));
      jump(BPF_JMP | BPF_JSET | BPF_K, setid, 0, 1);
      stmt(BPF_RET | BPF_K, eperm);
      stmt(BPF_RET | BPF_K, allow);
    };
    // The flags are argument `fl`, the mode (read only when creating) argument `m`.
    auto open_at = [&](long nr, int fl, int m) {
      jump(BPF_JMP | BPF_JEQ | BPF_K, static_cast<std::uint32_t>(nr), 0, 6);
      stmt(BPF_LD | BPF_W | BPF_ABS, arg(fl));
      jump(BPF_JMP | BPF_JSET | BPF_K, creating, 0, 3);
      stmt(BPF_LD | BPF_W | BPF_ABS, arg(m));
      jump(BPF_JMP | BPF_JSET | BPF_K, setid, 0, 1);
      stmt(BPF_RET | BPF_K, eperm);
      stmt(BPF_RET | BPF_K, allow);
    };
    auto refuse = [&](long nr) {
      jump(BPF_JMP | BPF_JEQ | BPF_K, static_cast<std::uint32_t>(nr), 0, 1);
      stmt(BPF_RET | BPF_K, enosys);
    };
#ifdef __NR_chmod
    mode_at(__NR_chmod, 1);
#endif
    mode_at(__NR_fchmod, 1);
    mode_at(__NR_fchmodat, 2);
    mode_at(452 /* fchmodat2 */, 2);
#ifdef __NR_creat
    mode_at(__NR_creat, 1);
#endif
#ifdef __NR_mknod
    mode_at(__NR_mknod, 1);
#endif
    mode_at(__NR_mknodat, 2);
#ifdef __NR_open
    open_at(__NR_open, 1, 2);
#endif
    open_at(__NR_openat, 2, 3);
    refuse(437 /* openat2 */);
    refuse(425 /* io_uring_setup */);
    stmt(BPF_RET | BPF_K, allow);
    return std::string(reinterpret_cast<const char*>(f.data()), f.size() * sizeof(sock_filter));
  }();
  return program;
}

// A seccomp program that sends the listener the requests for memory that count against the
// limit on data and are at least `least` bytes long: a private writable mapping that does not
// grow down (`mmap`, what the kernel counts as data: written to, neither shared nor a stack,
// never a reservation without access such as V8's or Go's), and a mapping grown to such a length
// (`mremap`, the listener reading whether it is data). Every other call, and every call of
// another architecture (not known here), is let through by the program itself: a command that
// makes no large request never waits. Empty on architectures it does not know.
std::string memory_filter(std::uint64_t least) {
#if defined(__x86_64__)
  constexpr std::uint32_t arch = AUDIT_ARCH_X86_64;
#elif defined(__aarch64__)
  constexpr std::uint32_t arch = AUDIT_ARCH_AARCH64;
#else
  (void)least;
  return std::string();
#endif
  constexpr std::uint32_t allow = SECCOMP_RET_ALLOW;
  constexpr std::uint32_t notify = SECCOMP_RET_USER_NOTIF;
  // The halves of an argument (little-endian machines only, as both above are).
  auto low = [](int i) { return static_cast<std::uint32_t>(offsetof(struct seccomp_data, args) + 8 * i); };
  auto high = [](int i) { return static_cast<std::uint32_t>(offsetof(struct seccomp_data, args) + 8 * i + 4); };
  std::vector<sock_filter> f;
  auto stmt = [&](std::uint16_t code, std::uint32_t k) { f.push_back(BPF_STMT(code, k)); };
  auto jump = [&](std::uint16_t code, std::uint32_t k, std::uint8_t t, std::uint8_t e) {
    f.push_back(BPF_JUMP(code, k, t, e));
  };
  const auto least_high = static_cast<std::uint32_t>(least >> 32);
  const auto least_low = static_cast<std::uint32_t>(least);
  // Seven instructions: argument `i` at least `least`, told; else let through.
  auto at_least = [&](int i) {
    stmt(BPF_LD | BPF_W | BPF_ABS, high(i));
    jump(BPF_JMP | BPF_JGT | BPF_K, least_high, 4, 0);
    jump(BPF_JMP | BPF_JEQ | BPF_K, least_high, 0, 2);
    stmt(BPF_LD | BPF_W | BPF_ABS, low(i));
    jump(BPF_JMP | BPF_JGE | BPF_K, least_low, 1, 0);
    stmt(BPF_RET | BPF_K, allow);
    stmt(BPF_RET | BPF_K, notify);
  };
  stmt(BPF_LD | BPF_W | BPF_ABS, offsetof(struct seccomp_data, arch));
  jump(BPF_JMP | BPF_JEQ | BPF_K, arch, 1, 0);
  stmt(BPF_RET | BPF_K, allow);
  stmt(BPF_LD | BPF_W | BPF_ABS, offsetof(struct seccomp_data, nr));
  // mmap(address, length, protection, flags, …): seventeen instructions follow.
  jump(BPF_JMP | BPF_JEQ | BPF_K, static_cast<std::uint32_t>(SYS_mmap), 0, 17);
  stmt(BPF_LD | BPF_W | BPF_ABS, low(2));
  jump(BPF_JMP | BPF_JSET | BPF_K, PROT_WRITE, 1, 0);
  stmt(BPF_RET | BPF_K, allow);
  stmt(BPF_LD | BPF_W | BPF_ABS, low(3));
  stmt(BPF_ALU | BPF_AND | BPF_K, MAP_TYPE);
  jump(BPF_JMP | BPF_JEQ | BPF_K, MAP_PRIVATE, 1, 0);
  stmt(BPF_RET | BPF_K, allow);
  stmt(BPF_LD | BPF_W | BPF_ABS, low(3));
  jump(BPF_JMP | BPF_JSET | BPF_K, MAP_GROWSDOWN, 0, 1);
  stmt(BPF_RET | BPF_K, allow);
  at_least(1);
  // mremap(address, old length, new length, …).
  jump(BPF_JMP | BPF_JEQ | BPF_K, static_cast<std::uint32_t>(SYS_mremap), 0, 7);
  at_least(2);
  stmt(BPF_RET | BPF_K, allow);
  return std::string(reinterpret_cast<const char*>(f.data()), f.size() * sizeof(sock_filter));
}

std::optional<std::string> env_value(const std::vector<std::string>& env, std::string_view name) {
  std::optional<std::string> found;
  for (const auto& e : env)
    if (e.size() > name.size() && e[name.size()] == '=' && e.compare(0, name.size(), name) == 0)
      found = e.substr(name.size() + 1);
  return found;
}

// The home folders whose credentials are covered: the user's own from the password database,
// and `HOME` when it names another.
std::vector<fs::path> home_folders() {
  std::vector<fs::path> homes;
  long size = ::sysconf(_SC_GETPW_R_SIZE_MAX);
  std::vector<char> buf(size > 0 ? static_cast<std::size_t>(size) : 16384);
  struct passwd pw;
  struct passwd* found = nullptr;
  if (::getpwuid_r(::geteuid(), &pw, buf.data(), buf.size(), &found) == 0 && found && found->pw_dir && *found->pw_dir)
    homes.emplace_back(found->pw_dir);
  if (auto h = platform::home_dir()) homes.push_back(*h);
  std::vector<fs::path> unique;
  for (const auto& h : homes) {
    fs::path c = platform::real_path_or_same(h);
    bool seen = false;
    for (const auto& u : unique) seen = seen || u == c;
    if (!seen) unique.push_back(c);
  }
  return unique;
}

// `.git` folders made as mount points, with the number of runs of this process using each.
std::mutex placeholder_mutex;
std::map<fs::path, int> placeholder_uses;

// Makes (or takes one more use of) a `.git` mount point in `folder`; false when there is
// something there already or it cannot be made.
bool take_placeholder(const fs::path& git) {
  std::lock_guard<std::mutex> lock(placeholder_mutex);
  auto it = placeholder_uses.find(git);
  if (it != placeholder_uses.end()) {
    ++it->second;
    return true;
  }
  if (::mkdir(git.c_str(), 0555) != 0) return false;
  placeholder_uses[git] = 1;
  return true;
}

void drop_placeholder(const fs::path& git) {
  std::lock_guard<std::mutex> lock(placeholder_mutex);
  auto it = placeholder_uses.find(git);
  if (it == placeholder_uses.end()) return;
  if (--it->second > 0) return;
  placeholder_uses.erase(it);
  ::rmdir(git.c_str());  // only while it is still empty
}

// The git folders a linked worktree refers to through its `.git` file ("gitdir: X", and the
// common folder named in X/commondir), so that git works inside.
std::vector<fs::path> linked_git_folders(const fs::path& dot_git) {
  std::vector<fs::path> out;
  std::ifstream in(dot_git);
  std::string line;
  if (!std::getline(in, line) || line.rfind("gitdir:", 0) != 0) return out;
  std::string dir = line.substr(7);
  while (!dir.empty() && (dir.front() == ' ' || dir.front() == '\t')) dir.erase(0, 1);
  while (!dir.empty() && (dir.back() == '\r' || dir.back() == ' ')) dir.pop_back();
  if (dir.empty()) return out;
  fs::path gitdir = fs::path(dir).is_absolute() ? fs::path(dir) : dot_git.parent_path() / dir;
  out.push_back(gitdir);
  std::ifstream common(gitdir / "commondir");
  std::string c;
  if (std::getline(common, c) && !c.empty()) {
    while (!c.empty() && (c.back() == '\r' || c.back() == ' ')) c.pop_back();
    out.push_back(fs::path(c).is_absolute() ? fs::path(c) : gitdir / c);
  }
  return out;
}

// The settings files of every submodule's git folder below `modules`, at any depth: a name may
// hold slashes ("lib/a" is modules/lib/a) and submodules nest (modules/a/modules/b). A git
// folder (one holding a HEAD file) is entered for its own `modules` only.
void submodule_configs(const fs::path& modules, std::vector<fs::path>& configs) {
  std::vector<std::string> git_dirs;  // walked depth-first: the one holding an entry is last
  (void)tree::walk(modules, [&](const tree::Entry& e) {
    if (!S_ISDIR(e.status->st_mode)) return false;
    const std::string_view parent = e.path.substr(0, e.path.size() - e.name.size() - (e.depth > 1 ? 1 : 0));
    while (!git_dirs.empty() && !(parent == git_dirs.back() || parent.starts_with(git_dirs.back() + "/")))
      git_dirs.pop_back();
    if (!git_dirs.empty() && parent == git_dirs.back() && e.name != "modules") return false;
    struct stat head;
    const std::string in_head = std::string(e.name) + "/HEAD";
    if (::fstatat(e.folder, in_head.c_str(), &head, AT_SYMLINK_NOFOLLOW) == 0 && S_ISREG(head.st_mode)) {
      git_dirs.emplace_back(e.path);
      configs.push_back(modules / e.path / "config");
      configs.push_back(modules / e.path / "config.worktree");
    }
    return true;
  });
}

// Files of a home outside the credential list that commonly hold secrets: git's settings
// (credential helpers, tokens in URLs) and the histories of shells and interpreters.
const std::vector<std::string_view>& home_secret_paths() {
  static const std::vector<std::string_view> paths = {
      ".gitconfig",      ".config/git",        ".bash_history",
      ".zsh_history",    ".zhistory",          ".history",
      ".sh_history",     ".ksh_history",       ".local/share/fish/fish_history",
      ".python_history", ".node_repl_history", ".psql_history",
      ".mysql_history",  ".sqlite_history",    ".lesshst",
      ".viminfo"};
  return paths;
}

// The outermost folder named node_modules holding `p`, if any.
std::optional<fs::path> package_tree(const fs::path& p) {
  std::optional<fs::path> found;
  fs::path acc;
  for (const auto& part : p) {
    acc /= part;
    if (part == "node_modules") {
      found = acc;
      break;
    }
  }
  return found;
}

// The first program in the search path `path` named `name`.
std::optional<fs::path> on_search_path(const std::string& path, const std::string& name) {
  for (const auto folder : platform::search_path_folders(path)) {
    fs::path candidate = fs::path(folder) / name;
    if (::access(candidate.c_str(), X_OK) == 0) return candidate;
  }
  return std::nullopt;
}

// Whether `p` is an executable regular file (links followed).
bool executable_file(const fs::path& p) {
  struct stat st;
  return ::stat(p.c_str(), &st) == 0 && S_ISREG(st.st_mode) && (st.st_mode & 0111) != 0;
}

// The folders of the search path `path` (absolute entries only), as written.
std::vector<fs::path> search_folders(const std::string& path) {
  const auto folders = platform::search_path_folders(path);
  return std::vector<fs::path>(folders.begin(), folders.end());
}

// Whether `p` is a home, holds one, or is a folder right below one (~/.config, ~/.cargo): such
// folders hold far more than tools, and are never shown whole.
bool home_or_top_of_home(const fs::path& p, const std::vector<fs::path>& homes) {
  for (const auto& h : homes) {
    if (under(h, p)) return true;
    if (!under(p, h)) continue;
    // The depth below the home, counted on one path: iterators of two copies never meet.
    const fs::path rel = p.lexically_relative(h);
    if (std::distance(rel.begin(), rel.end()) <= 1) return true;
  }
  return p == "/root";
}

// The package the tool file `real` (canonical) belongs to: the outermost node_modules holding
// it, else the folder holding its bin folder, else its own folder; the file alone when that
// would be a home or a folder right below one.
fs::path package_of(const fs::path& real, const std::vector<fs::path>& homes) {
  fs::path root;
  if (auto t = package_tree(real)) root = *t;
  else if (real.parent_path().filename() == "bin") root = real.parent_path().parent_path();
  else root = real.parent_path();
  if (root.empty() || root == "/" || home_or_top_of_home(root, homes)) return real;
  return root;
}

// The interpreter the first line of the file `real` names, directly or through env, and
// whether it was found through the search path; none without a first line naming one.
std::optional<std::pair<fs::path, bool>> named_interpreter(const fs::path& real, const std::vector<std::string>& env) {
  std::ifstream in(real, std::ios::binary);
  char head[256] = {};
  in.read(head, sizeof head - 1);
  std::string line(head, static_cast<std::size_t>(in.gcount()));
  if (line.rfind("#!", 0) != 0) return std::nullopt;
  line = line.substr(2, line.find('\n') == std::string::npos ? std::string::npos : line.find('\n') - 2);
  std::vector<std::string> words;
  for (std::size_t i = 0; i < line.size();) {
    while (i < line.size() && (line[i] == ' ' || line[i] == '\t' || line[i] == '\r')) ++i;
    std::size_t j = i;
    while (j < line.size() && line[j] != ' ' && line[j] != '\t' && line[j] != '\r') ++j;
    if (j > i) words.push_back(line.substr(i, j - i));
    i = j;
  }
  if (words.empty() || words[0].front() != '/') return std::nullopt;
  if (fs::path(words[0]).filename() != "env") return std::pair{fs::path(words[0]), false};
  for (std::size_t k = 1; k < words.size(); ++k) {
    const std::string& w = words[k];
    // Options that take the next word as their value.
    if (w == "-u" || w == "--unset" || w == "-C" || w == "--chdir" || w == "-P") {
      ++k;
      continue;
    }
    if (w.front() == '-' || w.find('=') != std::string::npos) continue;
    if (w.front() == '/') return std::pair{fs::path(w), false};
    auto path = env_value(env, "PATH");
    if (!path) return std::nullopt;
    auto found = on_search_path(*path, w);
    if (!found) return std::nullopt;
    return std::pair{*found, true};
  }
  return std::nullopt;
}

// A remote URL without what could authenticate it: the user and password before "@", and the
// query and fragment; in the form user@host:path, where a password has no place, the user is
// dropped with a password given.
std::string url_without_credentials(const std::string& address) {
  const auto parts = url::split(address);
  if (parts.form == url::Form::Url)
    return std::string(parts.scheme) + "://" +
           std::string(parts.after_userinfo.substr(0, parts.after_userinfo.size() - parts.rest.size()));
  if (parts.form == url::Form::Scp && parts.password()) return std::string(parts.after_userinfo);
  return address;
}

// Whether the key `name` of the section `section` (subsection `sub`) is one a tool reading the
// repository needs and that holds no secret and names no program.
bool kept_setting(const std::string& section, const std::optional<std::string>& sub, const std::string& name) {
  static const std::vector<std::string_view> core = {"repositoryformatversion",
                                                     "bare",
                                                     "filemode",
                                                     "symlinks",
                                                     "ignorecase",
                                                     "precomposeunicode",
                                                     "logallrefupdates",
                                                     "autocrlf",
                                                     "eol",
                                                     "safecrlf",
                                                     "checkstat",
                                                     "trustctime",
                                                     "abbrev",
                                                     "sharedrepository",
                                                     "commentchar",
                                                     "quotepath",
                                                     "protecthfs",
                                                     "protectntfs",
                                                     "worktree",
                                                     "splitindex"};
  const auto among = [&](std::initializer_list<std::string_view> names) {
    return std::find(names.begin(), names.end(), name) != names.end();
  };
  if (section == "core") return !sub && std::find(core.begin(), core.end(), name) != core.end();
  if (section == "extensions") return !sub;
  if (!sub) return false;
  if (section == "remote")
    return among({"url", "pushurl", "fetch", "push", "tagopt", "promisor", "partialclonefilter", "mirror"});
  if (section == "branch") return among({"remote", "merge", "pushremote"});
  if (section == "submodule") return among({"url", "path", "branch", "active"});
  return false;
}

// One setting of a git configuration file: its section and key in lower case, its subsection
// and its value.
struct GitSetting {
  std::string section;
  std::optional<std::string> sub;
  std::string name;
  std::string value;
};

// The text of the file `path`; none when it is larger than a configuration file is shown, empty
// when it cannot be read.
std::optional<std::string> config_text(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  std::string text;
  char buf[65536];
  while (in.read(buf, sizeof buf) || in.gcount() > 0) {
    text.append(buf, static_cast<std::size_t>(in.gcount()));
    if (text.size() > tuning::kShownGitConfigBytes) return std::nullopt;
  }
  return text;
}

// Reads the settings of a text in git's configuration syntax.
class GitConfigReader {
 public:
  explicit GitConfigReader(std::string_view text) : t_(text), n_(text.size()) {}

  // Every setting of the text, in order; none when git would not read the text as it is meant.
  std::optional<std::vector<GitSetting>> settings() {
    std::vector<GitSetting> out;
    while (i_ < n_) {
      const char c = t_[i_];
      if (c == ' ' || c == '\t' || c == '\r' || c == '\n') {
        ++i_;
        continue;
      }
      if (c == '#' || c == ';') {
        skip_line();
        continue;
      }
      if (c == '[') {
        if (!section()) return std::nullopt;
        continue;
      }
      if (!((c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z')) || section_.empty()) return std::nullopt;
      std::string key;
      while (i_ < n_ && word_char(t_[i_])) key.push_back(t_[i_++]);
      while (i_ < n_ && (t_[i_] == ' ' || t_[i_] == '\t')) ++i_;
      auto v = value();
      if (!v) return std::nullopt;
      out.push_back({section_, sub_, text::ascii_lower(std::move(key)), std::move(*v)});
    }
    return out;
  }

 private:
  static bool word_char(char c) {
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '-';
  }
  void skip_line() {
    while (i_ < n_ && t_[i_] != '\n') ++i_;
  }

  // A section's header from its '[': `[name]`, `[name "sub"]` or `[name.sub]`; false when it is
  // none of them.
  bool section() {
    ++i_;
    std::string name;
    while (i_ < n_ && (word_char(t_[i_]) || t_[i_] == '.')) name.push_back(t_[i_++]);
    sub_.reset();
    if (i_ < n_ && (t_[i_] == ' ' || t_[i_] == '\t')) {
      while (i_ < n_ && (t_[i_] == ' ' || t_[i_] == '\t')) ++i_;
      if (i_ >= n_ || t_[i_] != '"') return false;
      ++i_;
      std::string s;
      while (i_ < n_ && t_[i_] != '"') {
        if (t_[i_] == '\n') return false;
        if (t_[i_] == '\\' && i_ + 1 < n_) ++i_;
        s.push_back(t_[i_++]);
      }
      if (i_ >= n_) return false;
      ++i_;
      sub_ = std::move(s);
    } else if (auto dot = name.find('.'); dot != std::string::npos) {
      sub_ = text::ascii_lower(name.substr(dot + 1));
      name.erase(dot);
    }
    if (i_ >= n_ || t_[i_] != ']' || name.empty()) return false;
    ++i_;
    section_ = text::ascii_lower(std::move(name));
    return true;
  }

  // The value after a key, unquoted and unescaped, up to the end of its line or a comment: "true"
  // for a key alone; none when it is not a value git reads.
  std::optional<std::string> value() {
    if (i_ >= n_ || t_[i_] != '=') {
      if (i_ < n_ && t_[i_] != '\n' && t_[i_] != '\r' && t_[i_] != '#' && t_[i_] != ';') return std::nullopt;
      return std::string("true");
    }
    ++i_;
    while (i_ < n_ && (t_[i_] == ' ' || t_[i_] == '\t')) ++i_;
    std::string value;
    bool quoted = false;
    std::size_t solid = 0;  // the length of the value without its trailing unquoted blanks
    while (i_ < n_) {
      const char v = t_[i_];
      if (v == '\n' && !quoted) break;
      if (v == '\n') return std::nullopt;
      if (!quoted && (v == '#' || v == ';')) {
        skip_line();
        break;
      }
      ++i_;
      if (v == '"') {
        quoted = !quoted;
        solid = value.size();
        continue;
      }
      if (v == '\\') {
        if (i_ >= n_) return std::nullopt;
        const char e = t_[i_++];
        if (e == '\n') continue;
        if (e == '\r' && i_ < n_ && t_[i_] == '\n') {
          ++i_;
          continue;
        }
        char out = e == 'n' ? '\n' : e == 't' ? '\t' : e == 'b' ? '\b' : e;
        if (e != 'n' && e != 't' && e != 'b' && e != '"' && e != '\\') return std::nullopt;
        value.push_back(out);
        solid = value.size();
        continue;
      }
      value.push_back(v);
      if (quoted || (v != ' ' && v != '\t' && v != '\r')) solid = value.size();
    }
    if (quoted) return std::nullopt;
    value.resize(solid);
    return value;
  }

  std::string_view t_;
  std::size_t n_;
  std::size_t i_ = 0;
  std::string section_;
  std::optional<std::string> sub_;
};

// `v` quoted for git's configuration syntax: as a subsection's name (a line break in it makes
// it "?"), or as a value.
std::string config_quoted(const std::string& v, bool sub) {
  std::string out;
  for (char c : v) {
    if (c == '\\' || c == '"') out.push_back('\\');
    if (!sub && c == '\n') {
      out += "\\n";
      continue;
    }
    if (!sub && c == '\t') {
      out += "\\t";
      continue;
    }
    if (!sub && c == '\b') {
      out += "\\b";
      continue;
    }
    if (sub && c == '\n') return std::string("?");
    out.push_back(c);
  }
  return out;
}

// `settings` written in git's configuration syntax, a header for each run of one section.
std::string config_written(const std::vector<GitSetting>& settings) {
  std::string out;
  const GitSetting* last = nullptr;
  for (const auto& k : settings) {
    if (!last || last->section != k.section || last->sub != k.sub) {
      out += "[" + k.section;
      if (k.sub) out += " \"" + config_quoted(*k.sub, true) + "\"";
      out += "]\n";
    }
    out += "\t" + k.name + " = \"" + config_quoted(k.value, false) + "\"\n";
    last = &k;
  }
  return out;
}

// git's settings of the file `path` that tools reading the repository need, written anew: the
// repository's format and extensions, its remotes, branches and submodules, URLs without
// credentials; every other key (credential helpers, headers, includes, programs to run) is
// left out. Empty (git's defaults) when the file cannot be read or parsed.
std::string config_without_secrets(const fs::path& path) {
  const auto text = config_text(path);
  if (!text) return std::string();
  auto settings = GitConfigReader(*text).settings();
  if (!settings) return std::string();
  std::vector<GitSetting> kept;
  for (auto& k : *settings) {
    if (!kept_setting(k.section, k.sub, k.name)) continue;
    if (k.name == "url" || k.name == "pushurl") k.value = url_without_credentials(k.value);
    kept.push_back(std::move(k));
  }
  return config_written(kept);
}

class Builder {
 public:
  Builder(Launch& launch, bool stage) : l_(launch), stage_(stage) {}

  void add(std::initializer_list<std::string> args) { l_.argv.insert(l_.argv.end(), args.begin(), args.end()); }
  void add(const std::vector<std::string>& args) { l_.argv.insert(l_.argv.end(), args.begin(), args.end()); }

  // A host folder or file shown at its own path, read-only or writable. Started by root it is
  // staged, the writable set and the folders handed to the command mapped onto the sandbox
  // user; otherwise bound by path.
  void expose(const fs::path& path, bool writable, bool mapped) {
    const std::string source = stage(path, writable, mapped);
    if (source.empty()) return;
    add({writable ? "--bind-try" : "--ro-bind-try", source, path.native()});
  }

  // Where bubblewrap finds the host folder or file `path`: its staged copy when started by root
  // (the writable ones and those handed to the command mapped onto the sandbox user), else the
  // path itself; empty when it does not exist.
  std::string stage(const fs::path& path, bool writable, bool mapped) {
    struct stat st;
    if (::stat(path.c_str(), &st) != 0) return std::string();
    const bool dir = S_ISDIR(st.st_mode);
    std::string source = path.native();
    if (stage_ && static_cast<int>(l_.staged.size()) < kMaxStaged) {
      Staged s;
      s.source = path.native();
      s.target = l_.stage_root + "/" + std::to_string(l_.staged.size());
      s.directory = dir;
      s.writable = writable;
      // Other read-only copies keep their owners, so that the sandbox user owns nothing there
      // (owner-only sockets and FIFOs refuse it).
      s.mapped = mapped;
      if (mapped) s.map = owner_map(st.st_uid, st.st_gid);
      source = s.target;
      l_.staged.push_back(std::move(s));
    }
    return source;
  }

  // Where a path below an exposed one is found as a bind source: in the innermost staged copy
  // that holds it (a writable folder inside a tree is its own copy).
  std::string source_of(const fs::path& path) const {
    const Staged* best = nullptr;
    for (const auto& s : l_.staged)
      if (under(path, s.source) && (!best || s.source.size() > best->source.size())) best = &s;
    if (!best) return path.native();
    fs::path rel = path.lexically_relative(best->source);
    return rel == "." ? best->target : (fs::path(best->target) / rel).native();
  }

 private:
  std::size_t owner_map(std::uint32_t uid, std::uint32_t gid) {
    for (std::size_t i = 0; i < l_.maps.size(); ++i)
      if (l_.maps[i].uid == uid && l_.maps[i].gid == gid) return i;
    OwnerMap m;
    m.uid = uid;
    m.gid = gid;
    m.uid_line = std::to_string(uid) + " " + std::to_string(l_.sandbox_uid) + " 1\n";
    m.gid_line = std::to_string(gid) + " " + std::to_string(l_.sandbox_gid) + " 1\n";
    l_.maps.push_back(std::move(m));
    return l_.maps.size() - 1;
  }

  Launch& l_;
  bool stage_;
};

// Covers `path` where it leads, when the sandbox shows that place (`visible`): a folder with an
// empty read-only one, a file with the null device. Nothing for a path that is not there.
template <class Visible>
void cover(Builder& b, const fs::path& path, const Visible& visible) {
  std::error_code ec;
  if (!fs::exists(fs::symlink_status(path, ec))) return;
  const fs::path target = platform::real_path_or_same(path);
  if (!visible(target)) return;
  struct stat ts;
  if (::stat(target.c_str(), &ts) != 0) return;
  b.add(cover_args(target, {S_ISDIR(ts.st_mode) ? Found::Kind::Folder : Found::Kind::File, {}}));
}

// What `path` is, its own status (a link is not followed).
Found look(const fs::path& path) {
  struct stat st;
  if (::lstat(path.c_str(), &st) != 0) return {};
  if (S_ISLNK(st.st_mode)) {
    std::error_code ec;
    fs::path target = fs::read_symlink(path, ec);
    if (ec) return {};
    return {Found::Kind::Link, target.native()};
  }
  return {S_ISDIR(st.st_mode) ? Found::Kind::Folder : S_ISREG(st.st_mode) ? Found::Kind::File : Found::Kind::Link, {}};
}

// The system, read-only, through its own paths (readable by anyone); its own secrets, unreadable
// to anyone but root already, covered as well for kernels where bubblewrap runs as root; fresh
// /dev and /proc.
void show_system(Builder& b) {
  b.add(system_root_args(system_roots(), look));
  std::vector<fs::path> files = {"/etc/shadow",   "/etc/gshadow", "/etc/shadow-",
                                 "/etc/gshadow-", "/etc/sudoers", "/etc/security/opasswd"};
  std::error_code ec;
  for (fs::directory_iterator it("/etc/ssh", ec), end; !ec && it != end; it.increment(ec)) {
    const std::string name = it->path().filename().native();
    if (name.rfind("ssh_host_", 0) == 0 && name.size() > 4 && name.compare(name.size() - 4, 4, "_key") == 0)
      files.push_back(it->path());
  }
  b.add(system_secret_args(files, {"/etc/ssl/private", "/etc/sudoers.d"}, look));
  b.add(proc_args([](const char* p) { return ::access(p, F_OK) == 0; }));
}

// The trees the command writes: the writable folders (canonical, existing) and the trees shown
// copy-on-write, each with the folders its writes land in (made here), and what is measured of
// their writes.
struct Layered {
  fs::path tree;
  fs::path changes;  // holding "upper" and "work", which must lie on one mount
};
struct Written {
  std::vector<fs::path> writable;
  std::vector<Layered> layered;
  bool in_layered(const fs::path& p) const {
    for (const auto& t : layered)
      if (under(p, t.tree)) return true;
    return false;
  }
  bool in_writable(const fs::path& p) const {
    for (const auto& w : writable)
      if (under(p, w)) return true;
    return false;
  }
};
Written written_trees(const Sandbox& sandbox, Launch& l) {
  Written w;
  for (const auto& f : sandbox.writable) {
    fs::path c = platform::real_path_or_same(f);
    std::error_code ec;
    if (fs::is_directory(c, ec)) w.writable.push_back(c);
  }
  l.writable = w.writable;
  // What the command writes into a writable folder it is given empty (a scenario's fresh
  // scratch) counts with its copy-on-write writes; a folder given with content (the caches a
  // scratch keeps from one command to the next) is not measured.
  for (const auto& f : w.writable) {
    std::error_code ec;
    if (fs::is_empty(f, ec) && !ec) l.uppers.push_back(f);
  }
  for (const auto& o : sandbox.overlays) {
    auto tree = platform::real_path(o.tree);
    std::error_code ec;
    if (!tree || !fs::is_directory(tree.value(), ec)) continue;
    fs::create_directories(o.written(), ec);
    fs::create_directories(o.changes / "work", ec);
    auto changes = platform::real_path(o.changes);
    if (!changes) continue;
    w.layered.push_back(Layered{tree.value(), changes.value()});
    l.uppers.push_back(changes.value() / "upper");
  }
  l.limits = sandbox.limits;
  // A view can be shown to several commands in turn (a scenario's command, then git's status of
  // what it left): each is measured from what the ones before it wrote.
  if (!l.uppers.empty()) l.written_before = written_size(l.uppers, std::numeric_limits<std::uint64_t>::max());
  return w;
}

// The absolute path of the working folder, canonical; none when it cannot be had.
std::optional<fs::path> working_folder(const fs::path& cwd) {
  std::error_code ec;
  fs::path abs = fs::absolute(cwd, ec);
  if (ec) return std::nullopt;
  return platform::real_path_or_same(abs);
}

// The tool folders of the search path `search` and of the toolchain variables of `env`
// (canonical): never a home, nor a toolchain variable's folder at the top of a home (~/.cargo
// holds its settings and tokens).
std::vector<fs::path> tool_folders(const std::vector<fs::path>& search, const std::vector<std::string>& env,
                                   const std::vector<fs::path>& homes) {
  std::vector<fs::path> out;
  const auto add = [&](const fs::path& item, bool toolchain) {
    auto real = platform::real_path(item);
    if (!real) return;  // nothing for a folder that does not exist
    const fs::path& p = real.value();
    std::error_code ec;
    if (!fs::is_directory(p, ec)) return;
    bool is_home = false;
    for (const auto& h : homes) is_home = is_home || under(h, p);
    if (is_home || p == "/root" || (toolchain && home_or_top_of_home(p, homes))) return;
    out.push_back(p);
  };
  for (const auto& f : search) add(f, false);
  for (const auto name : toolchain_env_names())
    if (auto v = env_value(env, name))
      for (const auto& f : search_folders(*v)) add(f, true);
  return out;
}

// The packages the linked tools of the tool folders outside the system resolve into.
std::vector<fs::path> linked_packages(const std::vector<fs::path>& tools, const std::vector<fs::path>& homes,
                                      const std::function<bool(const fs::path&)>& shown_already) {
  std::vector<fs::path> out;
  for (const auto& folder : tools) {
    bool system = false;
    for (const auto& r : system_roots()) system = system || under(folder, r);
    if (system) continue;
    std::error_code ec;
    int listed = 0;
    for (fs::directory_iterator it(folder, ec), end; !ec && it != end && listed < 4096; it.increment(ec), ++listed) {
      std::error_code lec;
      if (!it->is_symlink(lec)) continue;
      auto target = platform::real_path(it->path());
      if (!target || shown_already(target.value()) || !executable_file(target.value())) continue;
      out.push_back(package_of(target.value(), homes));
    }
  }
  return out;
}

// The program, when it is an executable file, with its package; the interpreter its first line
// names only when the sandbox shows it already or the search path leads to it: never a folder, a
// socket or another host path named by the file.
std::vector<fs::path> program_folders(const std::string& exe, const std::vector<std::string>& env,
                                      const std::vector<fs::path>& search, const std::vector<fs::path>& homes,
                                      const std::function<bool(const fs::path&)>& shown_already) {
  std::vector<fs::path> out;
  if (!fs::path(exe).is_absolute()) return out;
  auto real = platform::real_path(exe);
  if (!real || !executable_file(real.value())) return out;
  out.emplace_back(real.value());
  for (const fs::path& p : {fs::path(exe).lexically_normal(), real.value()})
    if (auto t = package_tree(p); t && !home_or_top_of_home(*t, homes)) out.push_back(*t);
  auto named = named_interpreter(real.value(), env);
  if (!named) return out;
  const auto& [interpreter, through_search] = *named;
  bool led = through_search;
  for (const auto& f : search) led = led || interpreter.lexically_normal().parent_path() == f.lexically_normal();
  auto ireal = platform::real_path(interpreter);
  if (ireal && executable_file(ireal.value()) && (led || shown_already(ireal.value())) && ireal.value() != "/root" &&
      !home_or_top_of_home(ireal.value(), homes)) {
    if (!shown_already(ireal.value())) out.push_back(package_of(ireal.value(), homes));
    else if (auto t = package_tree(ireal.value())) out.push_back(*t);
  }
  return out;
}

// The trees whose git settings are shown without credentials: the writable ones, the
// copy-on-write ones, the working folder and the folders handed to the command.
std::vector<fs::path> git_trees(const Written& w, const std::optional<fs::path>& work, const Sandbox& sandbox) {
  std::vector<fs::path> trees = w.writable;
  for (const auto& t : w.layered) trees.push_back(t.tree);
  if (work) trees.push_back(*work);
  for (const auto& r : sandbox.readable) trees.push_back(platform::real_path_or_same(r));
  return trees;
}

// What the command reads, read-only: the tree, the tools of the search path and of the toolchain
// variables, the git folders of linked worktrees, the folders handed to it, the program with the
// package it belongs to and the interpreter it names, the name-server settings. Of a home only
// the tool folders themselves are shown (~/.cargo/bin, never ~/.cargo), with the packages their
// linked tools resolve into. Real paths, in order, before they are pruned.
std::vector<fs::path> wanted_folders(const Sandbox& sandbox, const std::string& exe, const fs::path& cwd,
                                     const std::vector<std::string>& env, const std::vector<fs::path>& homes,
                                     const std::vector<fs::path>& trees) {
  std::vector<fs::path> wanted;
  {
    std::error_code ec;
    fs::path abs = fs::absolute(cwd, ec);
    if (!ec) wanted.push_back(abs);
  }
  const std::optional<std::string> search_path = env_value(env, "PATH");
  const std::vector<fs::path> search = search_path ? search_folders(*search_path) : std::vector<fs::path>{};
  const std::vector<fs::path> tools = tool_folders(search, env, homes);
  wanted.insert(wanted.end(), tools.begin(), tools.end());
  // Already shown: the system and the tool folders.
  const auto shown_already = [&](const fs::path& real) {
    for (const auto& r : system_roots())
      if (under(real, r)) return true;
    for (const auto& t : tools)
      if (under(real, t)) return true;
    return false;
  };
  for (auto& p : linked_packages(tools, homes, shown_already)) wanted.push_back(std::move(p));
  for (const auto& w : trees) {
    std::error_code ec;
    auto st = fs::symlink_status(w / ".git", ec);
    if (fs::is_regular_file(st))
      for (auto& g : linked_git_folders(w / ".git")) wanted.push_back(g);
    else if (fs::is_symlink(st)) wanted.push_back(w / ".git");  // what it leads to, resolved below
  }
  for (const auto& r : sandbox.readable) wanted.push_back(r);
  for (auto& p : program_folders(exe, env, search, homes, shown_already)) wanted.push_back(std::move(p));
  fs::path resolv = platform::real_path_or_same("/etc/resolv.conf");
  if (under(resolv, "/run") || under(resolv, "/var/run")) wanted.push_back(resolv);
  std::vector<fs::path> real;
  for (const auto& want : wanted)
    if (auto r = platform::real_path(want)) real.push_back(r.value());
  return real;
}

// The trees themselves: the folders shown read-only (read as their owner would when handed to
// the command), the copy-on-write trees (read as their owner would, written into their upper
// folders), the writable set, each with its `.git` read-only (made as an empty mount point where
// there is none, so that the command cannot create one that a later git call would obey), and
// the read-only folders inside them.
void show_trees(Builder& b, Launch& l, const Sandbox& sandbox, const std::optional<fs::path>& work,
                const std::vector<fs::path>& shown, const Written& w) {
  std::vector<fs::path> handed;
  if (work) handed.push_back(*work);
  for (const auto& r : sandbox.readable) handed.push_back(platform::real_path_or_same(r));
  for (const auto& s : shown) b.expose(s, false, std::find(handed.begin(), handed.end(), s) != handed.end());
  for (const auto& t : w.layered) {
    const std::string lower = b.stage(t.tree, false, true);
    const std::string changes = b.stage(t.changes, true, true);
    if (lower.empty() || changes.empty()) continue;
    b.add({"--overlay-src", lower, "--overlay", changes + "/upper", changes + "/work", t.tree.native()});
  }
  for (const auto& f : w.writable) b.expose(f, true, true);
  for (const auto& r : sandbox.read_only) {
    const fs::path c = platform::real_path_or_same(r);
    if (!w.in_layered(c) && !w.in_writable(c)) continue;
    b.add({"--ro-bind-try", b.source_of(c), c.native()});
    for (const auto& f : w.writable)
      if (f != c && under(f, c)) b.add({"--bind-try", b.source_of(f), f.native()});
  }
  for (const auto& f : w.writable) {
    fs::path git = f / ".git";
    struct stat st;
    if (::lstat(git.c_str(), &st) != 0) {
      if (!take_placeholder(git)) continue;
      l.placeholders.push_back(git);
    } else if (S_ISLNK(st.st_mode)) {
      // Shown read-only with the other folders above, unless it leads into the writable set.
      auto target = platform::real_path(git);
      if (!target) continue;
      git = target.value();
      if (!w.in_writable(git)) continue;
    }
    b.add({"--ro-bind-try", b.source_of(git), git.native()});
  }
}

// git's settings of the trees, shown without credentials (remote URLs, headers, helpers and
// every configured command left out): a copy of the run's own in place of each.
template <class Visible>
void show_git_settings(Builder& b, Launch& l, const std::vector<fs::path>& trees, const Visible& visible) {
  std::vector<fs::path> configs;
  for (const auto& w : trees) {
    const fs::path dot = w / ".git";
    std::error_code ec;
    auto st = fs::symlink_status(dot, ec);
    std::vector<fs::path> dirs;
    if (fs::is_regular_file(st)) {
      dirs = linked_git_folders(dot);
    } else if (auto real = platform::real_path(dot); real && fs::is_directory(real.value(), ec)) {
      dirs.push_back(real.value());
    }
    for (const auto& d : dirs) {
      auto real = platform::real_path(d);
      if (!real) continue;
      configs.push_back(real.value() / "config");
      configs.push_back(real.value() / "config.worktree");
      submodule_configs(real.value() / "modules", configs);
    }
  }
  int n = 0;
  std::vector<fs::path> done;
  for (const auto& c : configs) {
    struct stat cs;
    if (::lstat(c.c_str(), &cs) != 0 || !S_ISREG(cs.st_mode) || !visible(c)) continue;
    if (std::find(done.begin(), done.end(), c) != done.end()) continue;
    done.push_back(c);
    if (l.shown_copies.empty()) {
      if (auto folder = lifetime::make_folder(platform::real_path_or_same(platform::temp_dir()), "vintrel-shown-")) {
        ::chmod(folder.value().c_str(), 0755);
        l.shown_copies = folder.value();
      }
    }
    // A copy that cannot be made whole hides the file: the original is never shown instead.
    std::string source;
    if (!l.shown_copies.empty()) {
      const fs::path copy = l.shown_copies / std::to_string(n++);
      std::ofstream out(copy, std::ios::binary | std::ios::trunc);
      out << config_without_secrets(c);
      out.close();
      if (out && ::chmod(copy.c_str(), 0644) == 0) source = b.stage(copy, false, false);
    }
    b.add({"--ro-bind", source.empty() ? std::string("/dev/null") : source, c.native()});
  }
}

// The command's start: in its working folder, under the seccomp program, once its temporary
// folders are held when it is limited (so that what it writes there from its first instant is
// seen), its large requests for memory told to a listener (a set-user-id bubblewrap would not
// start under the listener's filter: it needs no new privileges), within its limits.
void start_command(Builder& b, Launch& l, const Sandbox& sandbox, const std::string& exe,
                   const std::vector<std::string>& args, const fs::path& cwd) {
  const bool limited = regular_file(kPrlimit);
  l.held_first = limited && !l.temporaries.empty() && bwrap_blocks();
  std::error_code ec;
  const fs::path abs = fs::absolute(cwd, ec);
  b.add(start_args((ec ? cwd : abs).native(), !l.seccomp.empty(), l.held_first));
  struct stat bs;
  if (limited && kernel_continues_calls() && ::stat(l.argv.front().c_str(), &bs) == 0 && !(bs.st_mode & S_ISUID))
    l.memory_filter = memory_filter(std::max<std::uint64_t>(1, sandbox.limits.memory / tuning::kConfinedNoticedShare));
  l.argv.push_back("--");
  if (limited) {
    b.add(limit_args(kPrlimit, sandbox.limits));
    l.limited = true;
  }
  l.argv.push_back(exe);
  l.argv.insert(l.argv.end(), args.begin(), args.end());
  (void)::clock_gettime(CLOCK_REALTIME_COARSE, &l.started);
}

}  // namespace

Launch bubblewrap_launch(const Sandbox& sandbox, const std::string& exe, const std::vector<std::string>& args,
                         const fs::path& cwd, const std::vector<std::string>& env) {
  Launch l;
  l.linux_steps = true;
  l.drop_root = host_root() && stage_as_root.load();
  l.stage_root = "/tmp";
  l.seccomp = setid_filter();
  l.landlock_scope = landlock_abi() >= 6;
  Builder b(l, l.drop_root);
  const char* bwrap = bwrap_path();
  l.argv = {bwrap ? bwrap : "/usr/bin/bwrap"};
  b.add(namespace_args({sandbox.network, bwrap_disables_userns(), ::geteuid() == 0, l.sandbox_uid, l.sandbox_gid}));
  show_system(b);
  // Each temporary folder of its own as large as its limit (/dev/shm too: the one of /dev is
  // as large as the machine lets a memory file system be); the homes' temporary folders are
  // read-only to the command: it cannot fill them.
  const auto size = bwrap_sizes_tmpfs() ? std::optional<std::uint64_t>(sandbox.limits.temporary) : std::nullopt;
  for (const char* folder : {"/tmp", "/var/tmp", "/run", "/dev/shm"}) {
    b.add(temporary_args(folder, size));
    if (size) l.temporaries.emplace_back(folder);
  }

  const Written written = written_trees(sandbox, l);
  const auto homes = home_folders();
  const auto work = working_folder(cwd);
  const auto trees = git_trees(written, work, sandbox);
  const std::vector<fs::path> shown =
      outermost(wanted_folders(sandbox, exe, cwd, env, homes, trees), [&](const fs::path& p) {
        for (const auto& r : system_roots())
          if (under(p, r)) return true;
        return written.in_writable(p) || written.in_layered(p);
      });
  const auto visible = [&](const fs::path& p) {
    for (const auto& r : system_roots())
      if (under(p, r)) return true;
    for (const auto& s : shown)
      if (under(p, s)) return true;
    return written.in_writable(p) || written.in_layered(p);
  };
  // Each home is an empty read-only folder (so that tools find their home), unless a shown,
  // writable or copy-on-write folder holds it (one below a system folder is covered too); what is
  // shown inside it is mounted over it.
  const auto empty = empty_homes(
      homes,
      [&](const fs::path& h) {
        for (const auto& s : shown)
          if (under(h, s)) return true;
        return written.in_writable(h) || written.in_layered(h);
      },
      system_roots());
  for (const auto& h : empty) b.add(temporary_args(h.native(), size));
  show_trees(b, l, sandbox, work, shown, written);
  show_git_settings(b, l, trees, visible);
  // The secrets kept beside the code in the trees shown, and the credentials and other secrets
  // of a home wherever the folders above show them: what each path leads to is covered, so that
  // a link cannot expose it either.
  for (const auto& h : sandbox.hidden) cover(b, h, visible);
  for (const auto& h : homes) {
    for (auto name : credential_paths()) cover(b, h / fs::path(name), visible);
    for (auto name : home_secret_paths()) cover(b, h / fs::path(name), visible);
  }
  for (const auto& h : empty) b.add({"--remount-ro", h.native()});
  // The sandbox's own root and /dev, memory file systems without a bound, are read-only once
  // every folder is mounted in them: the command writes only in the folders it is given.
  b.add({"--remount-ro", "/dev", "--remount-ro", "/"});
  start_command(b, l, sandbox, exe, args, cwd);
  return l;
}

std::uint64_t written_size(const std::vector<fs::path>& uppers, std::uint64_t most) {
  std::uint64_t total = 0;
  for (const auto& u : uppers) {
    (void)tree::walk(u, [&](const tree::Entry& e) {
      total += static_cast<std::uint64_t>(e.status->st_blocks) * 512;
      return total <= most && S_ISDIR(e.status->st_mode);
    });
    if (total > most) break;
  }
  return total;
}

void after_run(const Launch& l) {
  // Set-id bits cleared wherever the command could write (the seccomp program already refuses
  // them where the kernel runs it).
  for (const auto& w : l.writable) {
    (void)tree::walk(w, [](const tree::Entry& e) {
      const mode_t mode = e.status->st_mode;
      if (S_ISREG(mode) && (mode & (S_ISUID | S_ISGID)))
        (void)::fchmodat(e.folder, std::string(e.name).c_str(), mode & 01777, 0);
      return S_ISDIR(mode);
    });
  }
  for (const auto& p : l.placeholders) drop_placeholder(p);
  if (!l.shown_copies.empty() && tree::remove(l.shown_copies)) lifetime::let_go_folder(l.shown_copies);
}

namespace {

// Whether the kernel refuses this process a user namespace of its own (turned off, none left to
// make, or a filter that refuses them): asked of a child that tries to make one.
bool user_namespaces_refused() {
  lifetime::Started started;
  // Without fork()'s handlers: one may wait for a lock another thread held when this process was
  // copied.
  const pid_t child = fork_plain();
  if (child == 0) ::_exit(::unshare(CLONE_NEWUSER) == 0 ? 0 : 1);
  started.as(child, lifetime::Kill::Process);
  int status = 0;
  if (child < 0 || started.reap(&status) != child) return false;
  return WIFEXITED(status) && WEXITSTATUS(status) == 1;
}

}  // namespace

const std::optional<SandboxUnavailable>& bubblewrap_problem() {
  static vintrel_core::parallel::Once once;
  static std::optional<SandboxUnavailable> problem;
  once.call([] {
    const char* bwrap = bwrap_path();
    if (!bwrap) {
      problem = sandbox_unavailable_for(SandboxGap::BubblewrapAbsent);
      return;
    }
    // A trial through the very steps of a real run, with a writable folder of its own.
    const auto trial =
        lifetime::make_folder(platform::real_path_or_same(platform::temp_dir()), "vintrel-sandbox-check-");
    const bool made = trial.ok();
    const fs::path folder = made ? trial.value() : fs::path();
    ExecOptions o;
    o.cwd = "/";
    o.timeout = std::chrono::seconds(tuning::kSandboxTrialSeconds);
    o.max_output = 65536;
    o = ExecOptions::scrub_env(std::move(o));
    o.sandbox = Sandbox{};
    if (made) o.sandbox->writable.push_back(folder);
    auto failure = [&]() -> std::optional<std::string> {
      ExecBytes r = spawn_confined_unchecked("/bin/sh", {"-c", "exit 0"}, o);
      if (!r.error && r.code == 0) return std::nullopt;
      ExecResult t;
      t.stdout = r.stdout;
      t.stderr = r.stderr;
      t.error = r.error;
      t.code = r.code;
      return t.failure_reason(bwrap);
    };
    auto first = failure();
    if (first && host_root()) {
      // A kernel without mapped mounts: bubblewrap as root, without capabilities, said so.
      stage_as_root = false;
      if (!failure()) {
        const std::string why =
            "confined commands run as root without capabilities, not as the sandbox's own user: "
            "the mounts of that user cannot be made here (" +
            *first + ")";
        first.reset();
        log::warn(log::Module::Exec, why);
        const std::lock_guard lock(weakness_mutex);
        weakness = why;
      } else {
        stage_as_root = true;
      }
    }
    if (made) {
      std::error_code ec;
      fs::remove_all(folder, ec);
      if (!ec) lifetime::let_go_folder(folder);
    }
    if (first)
      problem = sandbox_unavailable_for(
          user_namespaces_refused() ? SandboxGap::UserNamespacesRefused : SandboxGap::Other, *first);
  });
  return problem;
}

std::optional<std::string> bubblewrap_weakness() {
  const std::lock_guard lock(weakness_mutex);
  return weakness;
}

}  // namespace vintrel_core::exec::detail

#endif  // __linux__
