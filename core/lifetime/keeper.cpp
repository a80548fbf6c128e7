// The keeper: a process forked at the start, before any thread, that outlives this one only to
// end what it started and remove what it held when it ended without its ordinary end.

#include <dirent.h>
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <map>
#include <string>
#include <string_view>
#include <vector>

#include "core/file.hpp"
#include "core/lifetime/detail.hpp"
#include "core/platform.hpp"
#include "core/tuning.hpp"

namespace vintrel_core::lifetime::detail {

namespace {

// A message of one record with room for one descriptor.
using Envelope = platform::DescriptorMessage<Message>;

// What the keeper knows of one child: its descriptor (-1 for none) and how it is ended.
struct Kept {
  int fd = -1;
  Kill kill = Kill::Process;
};

bool signal_child(pid_t pid, const Kept& k) {
  // A child that holds its program's tree is told to end it; the others are killed.
  const int sig = k.kill == Kill::Tree ? SIGTERM : SIGKILL;
#if defined(SYS_pidfd_send_signal)
  if (k.fd >= 0) {
    if (k.kill == Kill::Process) {
      // What a child of no group of its own started (git's own git: a worktree add's checkout)
      // is found below it while it lives, held still so that it forks no more, and ends first:
      // once the child is gone, its orphans fall to no one who knows them.
      pollfd p{k.fd, POLLIN, 0};
      if (::syscall(SYS_pidfd_send_signal, k.fd, SIGSTOP, nullptr, 0) == 0 && ::poll(&p, 1, 0) == 0) {
        signal_descendants(pid, SIGSTOP);
        signal_descendants(pid, SIGKILL);
      }
    }
    // Through the descriptor: the very process started, never another given its id since.
    if (::syscall(SYS_pidfd_send_signal, k.fd, sig, nullptr, 0) != 0) return false;
    // A holder stopped by what it holds takes the SIGTERM once it goes on.
    if (k.kill == Kill::Tree) (void)::syscall(SYS_pidfd_send_signal, k.fd, SIGCONT, nullptr, 0);
    // Alive until now, it still leads its group: the group is its own.
    if (k.kill == Kill::Group) ::kill(-pid, SIGKILL);
    return true;
  }
#endif
  if (k.kill == Kill::Group) ::kill(-pid, SIGKILL);
  const bool sent = ::kill(pid, sig) == 0;
  if (sent && k.kill == Kill::Tree) ::kill(pid, SIGCONT);
  return sent;
}

// Lets go of the children that have ended: a held program is reaped by its holder, and no
// end of it is ever told here.
void forget_ended(std::map<pid_t, Kept>& children) {
  for (auto it = children.begin(); it != children.end();) {
    pollfd p{it->second.fd, POLLIN, 0};
    if (it->second.fd >= 0 && ::poll(&p, 1, 0) == 1) {
      ::close(it->second.fd);
      it = children.erase(it);
    } else {
      ++it;
    }
  }
}

// The environment of the process `pid` as its /proc file holds it (at most 1 MiB of it); empty
// when it cannot be read (another user's process, a kernel thread, one that has ended).
std::string environment_of(int proc, const char* pid) {
  std::string path(pid);
  path += "/environ";
  const int fd = ::openat(proc, path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return {};
  auto read = vintrel_core::file::read_up_to(fd, std::size_t{1} << 20);
  ::close(fd);
  return read ? std::move(read).value() : std::string();
}

// A process found carrying the mark: its descriptor (-1 for none) and id.
struct Marked {
  int fd = -1;
  pid_t pid = -1;
};

// Sends `sig` to a process found carrying the mark, through its descriptor where it has one.
void signal_marked(const Marked& m, int sig) {
#if defined(SYS_pidfd_send_signal)
  if (m.fd >= 0) {
    (void)::syscall(SYS_pidfd_send_signal, m.fd, sig, nullptr, 0);
    return;
  }
#endif
  ::kill(m.pid, sig);
}

// Stops every process that carries `mark` (see `carries_mark`), looking at every process again
// until a look finds none that was not stopped yet (a stopped process forks no more), then kills
// them all, each through its descriptor, never another process given its id since: whatever its
// group or session, and whether its parent ended (a double fork's orphan fell to the command
// that was killed). At most 4,096 are followed. Their descriptors are added to `alive` to be
// waited for.
void end_marked(std::string_view mark, std::vector<pollfd>& alive) {
  std::vector<Marked> found;
  const pid_t self = ::getpid();
  // A descriptor for each one found, as far as the hard limit allows.
  rlimit files{};
  if (::getrlimit(RLIMIT_NOFILE, &files) == 0 && files.rlim_cur < files.rlim_max) {
    files.rlim_cur = files.rlim_max;
    (void)::setrlimit(RLIMIT_NOFILE, &files);
  }
  for (bool grew = true; grew && found.size() < 4096;) {
    grew = false;
    DIR* dir = ::opendir("/proc");
    if (!dir) break;
    const int proc = ::dirfd(dir);
    while (const dirent* e = ::readdir(dir)) {
      char* end = nullptr;
      const long pid = std::strtol(e->d_name, &end, 10);
      if (pid <= 0 || *end != '\0' || pid == self) continue;
      if (std::any_of(found.begin(), found.end(), [&](const Marked& m) { return m.pid == pid; })) continue;
      if (!carries_mark(environment_of(proc, e->d_name), mark)) continue;
      // Its descriptor, then its environment again: the process the descriptor names carries it.
      const int fd = pidfd_of(static_cast<pid_t>(pid));
      if (fd >= 0 && !carries_mark(environment_of(proc, e->d_name), mark)) {
        ::close(fd);
        continue;
      }
      found.push_back({fd, static_cast<pid_t>(pid)});
      signal_marked(found.back(), SIGSTOP);
      grew = true;
      if (found.size() >= 4096) break;
    }
    ::closedir(dir);
  }
  for (const Marked& m : found) {
    signal_marked(m, SIGKILL);
    if (m.fd >= 0) alive.push_back({m.fd, POLLIN, 0});
  }
}

}  // namespace

bool carries_mark(std::string_view environment, std::string_view mark) {
  if (mark.empty()) return false;
  while (!environment.empty()) {
    const auto nul = environment.find('\0');
    const std::string_view entry = environment.substr(0, nul);
    environment = nul == std::string_view::npos ? std::string_view() : environment.substr(nul + 1);
    if (entry.size() <= kMarkName.size() || entry.compare(0, kMarkName.size(), kMarkName) != 0 ||
        entry[kMarkName.size()] != '=')
      continue;
    std::string_view words = entry.substr(kMarkName.size() + 1);
    while (!words.empty()) {
      const auto space = words.find(' ');
      if (words.substr(0, space) == mark) return true;
      words = space == std::string_view::npos ? std::string_view() : words.substr(space + 1);
    }
  }
  return false;
}

namespace {

// Sends `message` on `socket`, with `fd` passed along when it is not -1: whether it went. Only
// async-signal-safe calls, allocating nothing.
bool send_note(int socket, const Message& message, int fd) {
  Envelope e;
  e.payload = message;
  if (fd >= 0) {
    cmsghdr* c = CMSG_FIRSTHDR(&e.message);
    c->cmsg_level = SOL_SOCKET;
    c->cmsg_type = SCM_RIGHTS;
    c->cmsg_len = CMSG_LEN(sizeof(int));
    std::memcpy(CMSG_DATA(c), &fd, sizeof(int));
  } else {
    e.message.msg_control = nullptr;
    e.message.msg_controllen = 0;
  }
  ssize_t n;
  do n = ::sendmsg(socket, &e.message, MSG_NOSIGNAL);
  while (n < 0 && errno == EINTR);
  return n == static_cast<ssize_t>(sizeof message);
}

}  // namespace

void tell_keeper(const Message& message, int fd) {
  auto& s = state();
  if (s.keeper_socket < 0) return;
  if (!send_note(s.keeper_socket, message, fd)) {
    // The keeper is gone: nothing more is told.
    ::close(s.keeper_socket);
    s.keeper_socket = -1;
  }
}

void keep(int socket, int holdings, const std::filesystem::path& path, const std::filesystem::path& temp,
          std::string_view mark) {
  // Out of the terminal's reach (a Ctrl-C reaches the command, which ends what it started), with
  // nothing of the command's open but what it keeps.
  (void)::setsid();
  (void)::prctl(PR_SET_NAME, "vintrel-keeper", 0, 0, 0);
  struct sigaction dfl {};
  dfl.sa_handler = SIG_DFL;
  for (int sig = 1; sig < NSIG; ++sig) (void)::sigaction(sig, &dfl, nullptr);
  struct sigaction ign {};
  ign.sa_handler = SIG_IGN;
  (void)::sigaction(SIGPIPE, &ign, nullptr);
  sigset_t none;
  sigemptyset(&none);
  (void)::sigprocmask(SIG_SETMASK, &none, nullptr);
  const int null = ::open("/dev/null", O_RDWR | O_CLOEXEC);
  if (null >= 0)
    for (int fd : {0, 1, 2}) (void)::dup2(null, fd);
  // Both moved out of the way first: one may stand where the other goes.
  socket = ::fcntl(socket, F_DUPFD_CLOEXEC, 10);
  if (holdings >= 0) holdings = ::fcntl(holdings, F_DUPFD_CLOEXEC, 10);
  (void)::dup2(socket, 3);
  if (holdings >= 0) (void)::dup2(holdings, 4);
  if (::syscall(436 /* close_range */, 5u, ~0u, 0u) != 0)
    for (int fd = 5; fd < 65536; ++fd) ::close(fd);
  socket = 3;
  holdings = holdings >= 0 ? 4 : -1;

  std::map<pid_t, Kept> children;
  // Whether a child of no group of its own was started: only then may a process carry the mark.
  bool marked = false;
  bool bye = false;
  while (true) {
    Envelope e;
    ssize_t n;
    do n = ::recvmsg(socket, &e.message, MSG_CMSG_CLOEXEC);
    while (n < 0 && errno == EINTR);
    if (n <= 0) break;
    int fd = -1;
    for (cmsghdr* c = CMSG_FIRSTHDR(&e.message); c; c = CMSG_NXTHDR(&e.message, c))
      if (c->cmsg_level == SOL_SOCKET && c->cmsg_type == SCM_RIGHTS && c->cmsg_len == CMSG_LEN(sizeof(int)))
        std::memcpy(&fd, CMSG_DATA(c), sizeof(int));
    if (n != static_cast<ssize_t>(sizeof(Message))) {
      if (fd >= 0) ::close(fd);
      continue;
    }
    const Message& m = e.payload;
    if (m.note == Note::Bye) {
      bye = true;
      break;
    }
    if (auto it = children.find(m.pid); it != children.end()) {
      if (it->second.fd >= 0) ::close(it->second.fd);
      children.erase(it);
    }
    if (m.note == Note::Started) forget_ended(children);
    if (m.note == Note::Started && m.kill == static_cast<std::uint8_t>(Kill::Process)) marked = true;
    if (m.note == Note::Started)
      children[m.pid] =
          Kept{fd, m.kill <= static_cast<std::uint8_t>(Kill::Tree) ? static_cast<Kill>(m.kill) : Kill::Group};
    else if (fd >= 0) ::close(fd);
  }
  if (bye) ::_exit(0);

  // The command ended without its ordinary end: what it started ends now, and is waited for
  // (each through its descriptor, up to a bound) before what it held is removed.
  std::vector<pollfd> alive;
  // The holders told to end, each with its descriptor. A child of no group of its own is ended
  // with what lies below it, its own orphans included, before the mark is looked for: killed by
  // the mark first, its tree fell to no one who knows it.
  std::vector<std::pair<pid_t, int>> holders;
  for (const auto& [pid, k] : children)
    if (signal_child(pid, k) && k.fd >= 0) {
      alive.push_back({k.fd, POLLIN, 0});
      if (k.kill == Kill::Tree) holders.emplace_back(pid, k.fd);
    }
  // What a command of no group of its own left to the process (its orphans, its sessions), found
  // by the mark it passed on.
  if (marked) end_marked(mark, alive);
  const auto begun = std::chrono::steady_clock::now();
  const auto until = begun + std::chrono::milliseconds(tuning::kKeeperWaitMs);
  // A holder still there past its own bound does not end when told (a tracer holds it
  // stopped): it is ended from here with its tree, while its tree is still below it.
  const auto holders_due = begun + std::chrono::milliseconds(tuning::kHolderEndWaitMs);
  while (!alive.empty()) {
    const auto now = std::chrono::steady_clock::now();
    if (!holders.empty() && now >= holders_due) {
      for (const auto& [pid, fd] : holders) {
        pollfd p{fd, POLLIN, 0};
        if (::poll(&p, 1, 0) == 0) end_holder(pid, fd);
      }
      holders.clear();
    }
    const auto next = holders.empty() ? until : std::min(until, holders_due);
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(next - now);
    if (left.count() <= 0 && holders.empty()) break;
    const int r = ::poll(alive.data(), alive.size(), static_cast<int>(std::max<std::int64_t>(0, left.count())));
    if (r < 0 && errno == EINTR) continue;
    if (r < 0) break;
    if (r == 0) continue;
    std::vector<pollfd> still;
    for (const auto& p : alive)
      if (p.revents == 0) still.push_back({p.fd, POLLIN, 0});
    alive = std::move(still);
  }
  if (holdings >= 0) {
    struct stat st {};
    struct stat now {};
    const bool same = ::fstat(holdings, &st) == 0 && ::lstat(path.c_str(), &now) == 0 && st.st_ino == now.st_ino &&
                      st.st_dev == now.st_dev;
    if (remove_held(read_holdings(holdings), temp) && same) {
      ::unlink(path.c_str());
      remove_holdings_folder(path.parent_path());
    }
  }
  ::_exit(0);
}

}  // namespace vintrel_core::lifetime::detail

namespace vintrel_core::lifetime {

bool ends_with_parent(pid_t parent) {
  // The system call itself: the sanitizers' prctl may take a lock in a copy of this process.
  (void)::syscall(SYS_prctl, PR_SET_PDEATHSIG, SIGKILL, 0, 0, 0);
  return ::getppid() == parent;
}

bool announce(int keeper, Kill kill, pid_t parent) {
  if (pauses.announcing) pauses.announcing();
  bool told = true;
  if (keeper >= 0) {
    const pid_t self = ::getpid();
    const int fd = detail::pidfd_of(self);
    told = detail::send_note(keeper, {detail::Note::Started, static_cast<std::uint8_t>(kill), self}, fd);
    const int why = errno;
    // A keeper already gone has nothing to end: the child goes on as where there is none.
    if (!told && (why == EPIPE || why == ECONNRESET || why == ENOTCONN)) told = true;
    if (fd >= 0) ::close(fd);
    ::close(keeper);
    errno = why;
  }
  const bool parent_there = ::getppid() == parent;
  if (told && !parent_there) errno = ECHILD;
  // Told now, the keeper ends this child if the parent is killed from here on; a parent killed
  // before cannot have been told of it, and what it started runs nothing.
  if (!told || !parent_there) return false;
  // No longer ended with the thread that started it, which may end while the program runs.
  (void)::syscall(SYS_prctl, PR_SET_PDEATHSIG, 0, 0, 0, 0);
  return true;
}

}  // namespace vintrel_core::lifetime
