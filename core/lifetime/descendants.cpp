// The descendants of a process found by their parents in /proc, whatever group or session they
// made: signalled, or the children of a subreaper killed. Only system calls, for a holder as for
// this process.

#include <fcntl.h>
#include <signal.h>
#include <sys/syscall.h>
#include <sys/types.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <vector>

#include "core/lifetime.hpp"
#include "core/platform.hpp"

namespace vintrel_core::lifetime {

namespace {

// An entry of getdents64 as the kernel lays it out.
struct linux_dirent64_view {
  std::uint64_t ino;
  std::int64_t off;
  unsigned short reclen;
  unsigned char type;
  char name[1];
};

// The names of the folder open as `dir`, read by getdents64 into the caller's `room` (aligned
// for the kernel's entries). Only system calls.
class Entries {
 public:
  VINTREL_CHILD_CODE Entries(int dir, char* room, long size) : dir_(dir), room_(room), size_(size) {}
  // The next name; null at the end or when a read fails.
  VINTREL_CHILD_CODE const char* next() {
    if (at_ >= got_) {
      got_ = ::syscall(SYS_getdents64, dir_, room_, size_);
      at_ = 0;
      if (got_ <= 0) return nullptr;
    }
    const auto* e = reinterpret_cast<const struct linux_dirent64_view*>(room_ + at_);
    at_ += e->reclen;
    return e->name;
  }

 private:
  int dir_;
  char* room_;
  long size_;
  long got_ = 0;
  long at_ = 0;
};

// The digits of `n` after `out`; the end of what was written.
VINTREL_CHILD_CODE char* put_digits(char* out, unsigned long n) {
  char digits[24];
  int k = 0;
  do digits[k++] = static_cast<char>('0' + n % 10);
  while ((n /= 10) != 0);
  while (k > 0) *out++ = digits[--k];
  return out;
}

// The parent of the process `pid` as its stat file in the open /proc `proc` tells it; -1 when
// it cannot be read or the process has ended. Only system calls.
VINTREL_CHILD_CODE long parent_of(int proc, long pid) {
  char stat[64];
  char* q = put_digits(stat, static_cast<unsigned long>(pid));
  for (const char* t = "/stat"; *t;) *q++ = *t++;
  *q = '\0';
  const int sfd = ::openat(proc, stat, O_RDONLY | O_CLOEXEC);
  if (sfd < 0) return -1;
  char buf[512];
  const ssize_t got = ::read(sfd, buf, sizeof buf - 1);
  ::close(sfd);
  if (got <= 0) return -1;
  buf[got] = '\0';
  // "pid (name) state ppid …": the name ends at the last ")".
  const char* close = nullptr;
  for (const char* b = buf; *b; ++b)
    if (*b == ')') close = b;
  if (!close || close[1] != ' ' || !close[2] || close[2] == 'Z' || close[3] != ' ') return -1;
  long parent = 0;
  for (const char* b = close + 4; *b >= '0' && *b <= '9'; ++b) parent = parent * 10 + (*b - '0');
  return parent;
}

// The process id a name of /proc is, or -1 for a name that is none.
VINTREL_CHILD_CODE long process_id(const char* name) {
  long pid = 0;
  const char* c = name;
  for (; *c >= '0' && *c <= '9'; ++c) pid = pid * 10 + (*c - '0');
  return *c != '\0' || c == name ? -1 : pid;
}

}  // namespace

VINTREL_CHILD_CODE void kill_own_children(pid_t self) {
  char path[64];
  char* p = path;
  for (const char* t = "/proc/self/task/"; *t;) *p++ = *t++;
  p = put_digits(p, static_cast<unsigned long>(self));
  for (const char* t = "/children"; *t;) *p++ = *t++;
  *p = '\0';
  char buf[4096];
  int fd = ::open(path, O_RDONLY | O_CLOEXEC);
  if (fd >= 0) {
    long pid = 0;
    bool digits = false;
    while (true) {
      const ssize_t n = ::read(fd, buf, sizeof buf);
      if (n < 0 && errno == EINTR) continue;
      for (ssize_t i = 0; i < n; ++i) {
        if (buf[i] >= '0' && buf[i] <= '9') {
          pid = pid * 10 + (buf[i] - '0');
          digits = true;
        } else {
          if (digits && pid > 0) ::kill(static_cast<pid_t>(pid), SIGKILL);
          pid = 0;
          digits = false;
        }
      }
      if (n <= 0) break;
    }
    if (digits && pid > 0) ::kill(static_cast<pid_t>(pid), SIGKILL);
    ::close(fd);
    return;
  }
  // No list kept: every process whose parent is the holder.
  const int proc = ::open("/proc", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (proc < 0) return;
  alignas(8) char entries[8192];
  Entries names(proc, entries, sizeof entries);
  while (const char* name = names.next()) {
    const long pid = process_id(name);
    if (pid > 0 && parent_of(proc, pid) == self) ::kill(static_cast<pid_t>(pid), SIGKILL);
  }
  ::close(proc);
}

namespace {

// At most this many processes are followed by `signal_descendants`.
constexpr int kMostSignalled = 4096;

// Whether `pid` is `self` or one of the `count` processes of `found`.
VINTREL_CHILD_CODE bool among(long pid, pid_t self, const pid_t* found, int count) {
  if (pid == self) return true;
  for (int i = 0; i < count; ++i)
    if (found[i] == pid) return true;
  return false;
}

}  // namespace

VINTREL_CHILD_CODE void signal_descendants(pid_t self, int sig, const pid_t* spared, int spared_count) {
  pid_t found[kMostSignalled];
  int count = 0;
  const int proc = ::open("/proc", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (proc < 0) return;
  alignas(8) char entries[8192];
  for (bool grew = true; grew && count < kMostSignalled;) {
    grew = false;
    if (::lseek(proc, 0, SEEK_SET) != 0) break;
    Entries names(proc, entries, sizeof entries);
    while (count < kMostSignalled) {
      const char* name = names.next();
      if (!name) break;
      const long pid = process_id(name);
      if (pid <= 0 || among(pid, self, found, count)) continue;
      const long parent = parent_of(proc, pid);
      if (parent < 0 || !among(parent, self, found, count)) continue;
      if (parent == self && among(pid, -1, spared, spared_count)) continue;
      found[count++] = static_cast<pid_t>(pid);
      ::kill(static_cast<pid_t>(pid), sig);
      grew = true;
    }
  }
  ::close(proc);
}

namespace {

// Whether the process `pid` holds a descriptor of the pipe `pipe` (its inode), by the links of
// its descriptors in the open /proc `proc`.
bool holds_pipe(int proc, long pid, ino_t pipe) {
  char want[48];
  const int want_size = std::snprintf(want, sizeof want, "pipe:[%lu]", static_cast<unsigned long>(pipe));
  char fds[48];
  std::snprintf(fds, sizeof fds, "%ld/fd", pid);
  const int dir = ::openat(proc, fds, O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (dir < 0) return false;
  bool held = false;
  alignas(8) char entries[4096];
  Entries names(dir, entries, sizeof entries);
  while (!held) {
    const char* name = names.next();
    if (!name) break;
    char link[64];
    const ssize_t got = ::readlinkat(dir, name, link, sizeof link);
    held = got == want_size && std::memcmp(link, want, static_cast<std::size_t>(got)) == 0;
  }
  ::close(dir);
  return held;
}

}  // namespace

void kill_holders_of(pid_t self, const std::vector<ino_t>& pipes) {
  if (pipes.empty()) return;
  const int proc = ::open("/proc", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (proc < 0) return;
  alignas(8) char entries[8192];
  Entries names(proc, entries, sizeof entries);
  while (const char* name = names.next()) {
    const long pid = process_id(name);
    if (pid <= 1 || pid == self) continue;
    // Below this process: its parents, up to it.
    long up = parent_of(proc, pid);
    for (int depth = 0; up > 1 && up != self && depth < 256; ++depth) up = parent_of(proc, up);
    if (up != self) continue;
    for (const ino_t pipe : pipes)
      if (holds_pipe(proc, pid, pipe)) {
        ::kill(static_cast<pid_t>(pid), SIGKILL);
        break;
      }
  }
  ::close(proc);
}

}  // namespace vintrel_core::lifetime
