// What a limited confined command came to while it ran, and the reason naming the limit it
// reached. Some limits end the command with a signal of their own (file size, processor time);
// the others end it with its own error ("Out of memory!", "fork: Resource temporarily
// unavailable", "No space left on device"), and are told from what the wait loop saw of its
// sandbox: its processes through /proc, its temporary folders through descriptors held before
// the command starts, its large requests for memory through a seccomp listener.
#if defined(__linux__)

#include <dirent.h>
#include <fcntl.h>
#include <linux/magic.h>
#include <linux/openat2.h>
#include <linux/seccomp.h>
#include <poll.h>
#include <signal.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <sys/statfs.h>
#include <sys/statvfs.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "core/exec/detail.hpp"
#include "core/platform.hpp"
#include "core/tree.hpp"
#include "core/tuning.hpp"

namespace fs = std::filesystem;

namespace vintrel_core::exec::detail {

namespace {

// A small file of /proc read whole (its first 64 KiB) into a text kept between reads (a look
// reads thousands: `file::read_up_to` makes a fresh one of its bound each time); false when it
// cannot be opened.
bool read_proc(const std::string& path, std::string& out) {
  const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return false;
  out.clear();
  char buf[4096];
  while (out.size() < 65536) {
    const ssize_t n = ::read(fd, buf, sizeof buf);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) break;
    out.append(buf, static_cast<std::size_t>(n));
  }
  ::close(fd);
  return true;
}

// The number a /proc status text gives after `key` at the start of a line ("Threads:\t3"), 0
// when absent. The first line is the process's name, where the kernel shows a line break
// escaped: a name cannot make a line of its own.
std::uint64_t status_field(std::string_view text, std::string_view key) {
  std::size_t at = 0;
  while ((at = text.find(key, at)) != std::string_view::npos) {
    if (at > 0 && text[at - 1] == '\n') break;
    at += key.size();
  }
  if (at == std::string_view::npos) return 0;
  std::uint64_t n = 0;
  for (std::size_t i = at + key.size(); i < text.size() && text[i] != '\n'; ++i)
    if (text[i] >= '0' && text[i] <= '9') n = n * 10 + static_cast<std::uint64_t>(text[i] - '0');
  return n;
}

// The blocks of `block` bytes that `bytes` take, the last one partly.
std::uint64_t blocks(std::uint64_t bytes, long block) {
  const auto b = static_cast<std::uint64_t>(block);
  return bytes / b + (bytes % b != 0 ? 1 : 0);
}

// Whether the mapping of /proc maps text `maps` that holds `address` counts as data (writable,
// private, not a stack); true when no line holds it (the text cut short).
bool data_mapping(std::string_view maps, std::uint64_t address) {
  while (!maps.empty()) {
    const std::size_t nl = maps.find('\n');
    const std::string_view line = maps.substr(0, nl);
    maps = nl == std::string_view::npos ? std::string_view() : maps.substr(nl + 1);
    const char* p = line.data();
    char* end = nullptr;
    const std::uint64_t from = std::strtoull(p, &end, 16);
    if (end == p || *end != '-') continue;
    p = end + 1;
    const std::uint64_t to = std::strtoull(p, &end, 16);
    if (end == p || address < from || address >= to) continue;
    const std::string_view rest = line.substr(static_cast<std::size_t>(end - line.data()));
    if (rest.size() < 5) return true;
    return rest[2] == 'w' && rest[4] == 'p' && !rest.ends_with("[stack]");
  }
  return true;
}

// The sizes of the listener's request and answer as the kernel has them (a later kernel's may be
// larger than this build's).
struct NotifSizes {
  std::size_t request = sizeof(seccomp_notif);
  std::size_t answer = sizeof(seccomp_notif_resp);
};

const NotifSizes& notif_sizes() {
  static const NotifSizes sizes = [] {
    NotifSizes n;
    seccomp_notif_sizes s{};
    if (::syscall(SYS_seccomp, SECCOMP_GET_NOTIF_SIZES, 0, &s) == 0) {
      n.request = std::max<std::size_t>(n.request, s.seccomp_notif);
      n.answer = std::max<std::size_t>(n.answer, s.seccomp_notif_resp);
    }
    return n;
  }();
  return sizes;
}

bool not_before(const std::timespec& t, const std::timespec& from) {
  return t.tv_sec > from.tv_sec || (t.tv_sec == from.tv_sec && t.tv_nsec >= from.tv_nsec);
}

// Whether a file the command changed, in the folders its writes are measured in or its held
// temporary folders, is exactly as large as the file-size limit lets it be: a write of it was
// refused there (a shell whose child the limit ended goes on, and the signal is not told).
bool file_at_limit(const Launch& l, const Watch& watch) {
  bool found = false;
  const auto visit = [&](const tree::Entry& e) {
    if (found) return false;
    const struct stat& st = *e.status;
    if (S_ISREG(st.st_mode) && static_cast<std::uint64_t>(st.st_size) == l.limits.file_size &&
        not_before(st.st_ctim, l.started))
      found = true;
    return !found && S_ISDIR(st.st_mode);
  };
  for (const auto& u : l.uppers)
    if (!found) (void)tree::walk(u, visit);
  for (const auto& h : watch.held)
    if (!found) (void)tree::walk(h.fd, visit);
  return found;
}

}  // namespace

Watch::Watch(const Launch& launch, int child, int release, int listener)
    : launch_(launch),
      child_(child),
      release_(release),
      listener_(listener),
      listening_(listener >= 0),
      begun_(running_now()) {
  settled_ = launch.temporaries.empty();
  if (settled_) this->release();
}

// The listener is closed only now, the command ended: the kernel fails the calls still waiting
// at a closed listener.
Watch::~Watch() {
  if (proc_ >= 0) ::close(proc_);
  for (const auto& h : held) ::close(h.fd);
  release();
  if (listener_ >= 0) ::close(listener_);
}

// The byte the sandbox waits for before it starts the command.
void Watch::release() {
  if (release_ < 0) return;
  const char byte = 1;
  while (::write(release_, &byte, 1) < 0 && errno == EINTR) {
  }
  ::close(release_);
  release_ = -1;
}

// A request waits at the listener for two calls to it and a read of its process's status in
// /proc (a growth of a mapping: of its maps too), some microseconds; it is let through then,
// the kernel deciding it as it would have. The listener wakes the wait loop at once.
void Watch::answer() {
  if (!listening_) return;
  const NotifSizes& sizes = notif_sizes();
  std::vector<std::uint64_t> request;
  std::vector<std::uint64_t> reply;
  // A burst of requests is answered some at a time, between the wait loop's other checks.
  for (int n = 0; n < 256; ++n) {
    pollfd p{listener_, POLLIN, 0};
    const int r = ::poll(&p, 1, 0);
    if (r < 0 && errno == EINTR) continue;
    if (r <= 0) return;
    if (!(p.revents & POLLIN)) {
      // No process is left to send any.
      listening_ = false;
      return;
    }
    request.assign((sizes.request + 7) / 8, 0);
    if (::ioctl(listener_, SECCOMP_IOCTL_NOTIF_RECV, request.data()) != 0) {
      // Gone before it was read: the process ended.
      if (errno == EINTR || errno == ENOENT) continue;
      // A listener that cannot be read is closed, so that nothing waits at it.
      ::close(listener_);
      listener_ = -1;
      listening_ = false;
      return;
    }
    const auto* asked = reinterpret_cast<const seccomp_notif*>(request.data());
    note(asked);
    reply.assign((sizes.answer + 7) / 8, 0);
    auto* answer = reinterpret_cast<seccomp_notif_resp*>(reply.data());
    answer->id = asked->id;
    answer->flags = SECCOMP_USER_NOTIF_FLAG_CONTINUE;
    int sent;
    do sent = ::ioctl(listener_, SECCOMP_IOCTL_NOTIF_SEND, answer);
    while (sent != 0 && errno == EINTR);
    // ENOENT: the process ended while it waited. Any other failure leaves it waiting: the
    // listener is closed, which fails its call rather than hold it.
    if (sent != 0 && errno != ENOENT) {
      ::close(listener_);
      listener_ = -1;
      listening_ = false;
      return;
    }
  }
}

// Whether the request, in pages, added to the data its process holds goes past the limit on
// data, as the kernel counts them.
void Watch::note(const void* request) {
  const auto& n = *static_cast<const seccomp_notif*>(request);
  std::uint64_t asked = 0;
  if (n.data.nr == SYS_mmap) asked = n.data.args[1];
  else if (n.data.nr == SYS_mremap && n.data.args[2] > n.data.args[1]) asked = n.data.args[2] - n.data.args[1];
  if (asked == 0) return;
  const std::string base = "/proc/" + std::to_string(n.pid);
  std::string status;
  if (!read_proc(base + "/status", status)) return;
  // A mapping grown counts only when it is data.
  if (n.data.nr == SYS_mremap) {
    std::string maps;
    if (read_proc(base + "/maps", maps) && !data_mapping(maps, n.data.args[0])) return;
  }
  // The process may have ended while it was read, its number taken by another.
  if (::ioctl(listener_, SECCOMP_IOCTL_NOTIF_ID_VALID, &n.id) != 0) return;
  const auto page = static_cast<std::uint64_t>(::sysconf(_SC_PAGESIZE));
  const std::uint64_t held_pages = status_field(status, "VmData:") * 1024 / page;
  const std::uint64_t pages = asked / page + (asked % page != 0 ? 1 : 0);
  if (held_pages + pages > launch_.limits.memory / page) asked_past_memory = true;
}

// A look walks the processes below the sandbox program through the children of each of their
// threads (an orphan of the sandbox is its first process's, so none is missed) and reads the
// status of each: a few small reads of /proc per process, some microseconds each. It is taken
// only for a limited command, every 100 ms; until the sandbox is up at every wake of the wait
// loop, where it reads the children of two processes, and as often while the sandbox is past
// half a limit (a thousand processes take some milliseconds to look at). No more processes are walked than the
// limit lets the sandbox hold.
void Watch::look() {
  struct Found {
    int pid;
    int parent;
    int depth;
  };
  std::vector<Found> todo{{child_, 0, 0}};
  std::uint64_t tasks = 0;
  std::uint64_t data = 0;
  std::uint64_t resident = 0;
  int inside = -1;
  std::uint64_t walked = 0;
  const std::uint64_t most = launch_.limits.processes + 2;
  std::string text;
  while (!todo.empty() && walked < most) {
    const Found f = todo.back();
    todo.pop_back();
    ++walked;
    const std::string base = "/proc/" + std::to_string(f.pid);
    // The sandbox program itself stays outside the sandbox and its limits.
    if (f.pid != child_) {
      // A process that ended since its parent listed it, its number taken by another, is not it.
      if (!read_proc(base + "/status", text) || status_field(text, "PPid:") != static_cast<std::uint64_t>(f.parent))
        continue;
      tasks += status_field(text, "Threads:");
      data = std::max(data, status_field(text, "VmData:") * 1024);
      resident += (status_field(text, "RssAnon:") + status_field(text, "RssShmem:")) * 1024;
      // The sandbox's first process starts the command once the sandbox is made; a command
      // held until its folders are, waits in that first process.
      if (f.depth >= (release_ >= 0 ? 1 : 2) && inside < 0) inside = f.pid;
    }
    if (const auto children = platform::listed_children(f.pid))
      for (const int pid : *children) todo.push_back(Found{pid, f.pid, f.depth + 1});
  }
  most_tasks = std::max(most_tasks, tasks);
  most_data = std::max(most_data, data);
  if (resident > launch_.limits.together) past_together = true;
  pressed_ = tasks * 2 > launch_.limits.processes || data * 2 > launch_.limits.memory ||
             resident * 2 > launch_.limits.together;
  if (!settled_ && inside > 0) hold(inside);
  if (!settled_ && release_ >= 0 && running_now() - begun_ >= std::chrono::milliseconds(tuning::kConfinedHoldWaitMs)) {
    settled_ = true;
    release();
  }
}

// The sandbox's /proc lists the processes of its own namespace: their number, threads left out,
// is what its processes hold at least.
void Watch::glance() {
  if (proc_ < 0) return;
  const int fd = ::openat(proc_, ".", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (fd < 0) return;
  DIR* d = ::fdopendir(fd);
  if (!d) {
    ::close(fd);
    return;
  }
  std::uint64_t processes = 0;
  while (const dirent* e = ::readdir(d))
    if (e->d_name[0] >= '1' && e->d_name[0] <= '9') ++processes;
  ::closedir(d);
  most_tasks = std::max(most_tasks, processes);
  if (processes * 2 > launch_.limits.processes) pressed_ = true;
}

// Opens each temporary folder inside the sandbox's root, as the command's process `process` sees
// it, its path resolved within that root; keeps those that are the sandbox's own (a file system
// in memory as large as the limit). A command held until then waits in the sandbox's first
// process, seen from before it has made the sandbox: its folders are held, and it is released,
// once its root is the sandbox's (not this process's, as before it is made) and shows them (all
// its mounts are made before it takes that root; a folder the command is given in place of
// one of them is not held).
void Watch::hold(int process) {
  const bool waits = release_ >= 0;
  if (!waits) settled_ = true;
  const int root = ::open(("/proc/" + std::to_string(process) + "/root").c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC);
  if (root < 0) return;
  if (waits) {
    struct stat theirs, ours;
    if (::fstat(root, &theirs) != 0 || ::stat("/", &ours) != 0 ||
        (theirs.st_dev == ours.st_dev && theirs.st_ino == ours.st_ino)) {
      ::close(root);
      return;
    }
  }
  std::vector<Held> found;
  for (const auto& folder : launch_.temporaries) {
    const std::string rel = folder.substr(std::min(folder.size(), folder.find_first_not_of('/')));
    open_how how{};
    how.flags = O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC;
    how.resolve = RESOLVE_IN_ROOT | RESOLVE_NO_MAGICLINKS;
    const int fd = static_cast<int>(::syscall(SYS_openat2, root, rel.c_str(), &how, sizeof how));
    if (fd < 0) continue;
    struct statfs s;
    const bool own = ::fstatfs(fd, &s) == 0 && s.f_type == TMPFS_MAGIC && s.f_bsize > 0 &&
                     static_cast<std::uint64_t>(s.f_blocks) == blocks(launch_.limits.temporary, s.f_bsize);
    if (!own) {
      ::close(fd);
      continue;
    }
    found.push_back(Held{folder, fd});
  }
  if (waits && found.empty()) {
    for (const auto& h : found) ::close(h.fd);
    ::close(root);
    return;
  }
  held = std::move(found);
  open_how how{};
  how.flags = O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC;
  how.resolve = RESOLVE_IN_ROOT | RESOLVE_NO_MAGICLINKS;
  proc_ = static_cast<int>(::syscall(SYS_openat2, root, "proc", &how, sizeof how));
  struct statfs s;
  if (proc_ >= 0 && (::fstatfs(proc_, &s) != 0 || s.f_type != PROC_SUPER_MAGIC)) {
    ::close(proc_);
    proc_ = -1;
  }
  ::close(root);
  settled_ = true;
  release();
}

std::optional<std::string> limit_reached(const Launch& l, int code, const Watch* watch) {
  if (!l.limited) return std::nullopt;
  // bubblewrap ends with 128 and the number of the signal that ended the command.
  if (code == 128 + SIGXFSZ)
    return "stopped: the confined command wrote a file larger than " + amount(l.limits.file_size);
  if (code == 128 + SIGXCPU)
    return "stopped: the confined command used more than " + std::to_string(l.limits.processor_seconds) +
           " s of processor time";
  if (code == 0 || !watch) return std::nullopt;
  // A failed command came to a limit when what it was seen using leaves no room for what it
  // asked next: a temporary folder with fewer blocks free than `kConfinedFreeBlocks` (memory
  // file systems fill to their last block before they refuse a write), a file at the size limit,
  // tasks within a `kConfinedNearTasks`th of the limit on processes, the memory of one process
  // within a `kConfinedNearMemory`th of its limit, or one request for memory past it. The
  // samples are 100 ms apart, or at every wake past half a limit: what a command takes and gives
  // back between two of them is not seen, but for its large requests for memory.
  for (const auto& h : watch->held) {
    struct statvfs s;
    if (::fstatvfs(h.fd, &s) == 0 && s.f_bavail < tuning::kConfinedFreeBlocks)
      return "stopped: the confined command filled its temporary folder " + h.folder + " (" +
             amount(l.limits.temporary) + ")";
  }
  if (file_at_limit(l, *watch))
    return "stopped: the confined command wrote a file larger than " + amount(l.limits.file_size);
  if (watch->most_tasks + l.limits.processes / tuning::kConfinedNearTasks >= l.limits.processes)
    return "stopped: the confined command started more than " + std::to_string(l.limits.processes) +
           " processes at once";
  if (watch->asked_past_memory || watch->most_data + l.limits.memory / tuning::kConfinedNearMemory >= l.limits.memory)
    return "stopped: the confined command used more than " + amount(l.limits.memory) + " of memory in one process";
  return std::nullopt;
}

}  // namespace vintrel_core::exec::detail

#endif  // __linux__
