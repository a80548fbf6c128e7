// The steps a confined child takes once started and before it starts bubblewrap: a mount
// namespace with the staged copies, the owner maps, the drop to the sandbox user, Landlock.
// Async-signal-safe calls only, in the memory of the holder that started the child.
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
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstddef>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "core/exec.hpp"
#include "core/exec/detail.hpp"
#include "core/platform.hpp"

namespace vintrel_core::exec::detail {
namespace {

// ---- in the child: async-signal-safe only ----

VINTREL_CHILD_CODE char* put_number(char* out, unsigned long v) {
  char digits[24];
  int n = 0;
  do {
    digits[n++] = static_cast<char>('0' + v % 10);
    v /= 10;
  } while (v);
  while (n) *out++ = digits[--n];
  return out;
}

VINTREL_CHILD_CODE void proc_path(char* buf, pid_t pid, const char* leaf) {
  char* p = buf;
  for (const char* s = "/proc/"; *s;) *p++ = *s++;
  p = put_number(p, static_cast<unsigned long>(pid));
  *p++ = '/';
  while (*leaf) *p++ = *leaf++;
  *p = '\0';
}

VINTREL_CHILD_CODE bool write_all(const char* path, const std::string& text) {
  int fd = ::open(path, O_WRONLY | O_CLOEXEC);
  if (fd < 0) return false;
  bool ok = ::write(fd, text.data(), text.size()) == static_cast<ssize_t>(text.size());
  int saved = errno;
  ::close(fd);
  errno = saved;
  return ok;
}

// A user namespace in which `map`'s owner is the sandbox user, as a descriptor; -1 on failure.
VINTREL_CHILD_CODE int owner_namespace(const OwnerMap& map) {
  int ready[2];
  if (::pipe2(ready, O_CLOEXEC) != 0) return -1;
  const pid_t parent = ::getpid();
  pid_t holder = fork_plain();
  if (holder < 0) {
    int saved = errno;
    ::close(ready[0]);
    ::close(ready[1]);
    errno = saved;
    return -1;
  }
  if (holder == 0) {
    ::close(ready[0]);
    // Refused a namespace, it ends: its end of the pipe closes, and the wait for it with it.
    if (::unshare(CLONE_NEWUSER) != 0) ::_exit(1);
    // It waits for nothing but its end: killed with the child that made it, however that ends
    // (set once its credentials are those of the namespace, which would clear it).
    if (::prctl(PR_SET_PDEATHSIG, SIGKILL) != 0 || ::getppid() != parent) ::_exit(1);
    char b = 1;
    (void)!::write(ready[1], &b, 1);
    for (;;) ::pause();
  }
  ::close(ready[1]);
  char b = 0;
  ssize_t n;
  do n = ::read(ready[0], &b, 1);
  while (n < 0 && errno == EINTR);
  ::close(ready[0]);
  int fd = -1;
  int saved = EPERM;
  if (n == 1) {
    char path[64];
    proc_path(path, holder, "uid_map");
    bool ok = write_all(path, map.uid_line);
    proc_path(path, holder, "gid_map");
    ok = ok && write_all(path, map.gid_line);
    if (ok) {
      proc_path(path, holder, "ns/user");
      fd = ::open(path, O_RDONLY | O_CLOEXEC);
    }
    saved = errno;
  }
  ::kill(holder, SIGKILL);
  while (::waitpid(holder, nullptr, 0) < 0 && errno == EINTR) {
  }
  if (fd < 0) errno = saved;
  return fd;
}

struct LandlockRuleset {
  std::uint64_t handled_access_fs;
  std::uint64_t handled_access_net;
  std::uint64_t scoped;
};

}  // namespace

VINTREL_CHILD_CODE int prepare_child(const Launch& l, const char** step, int* item) {
  *item = -1;
  if (l.drop_root) {
    *step = "cannot make a mount namespace of its own";
    if (::unshare(CLONE_NEWNS) != 0) return errno;
    if (::mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0) return errno;

    const int count = static_cast<int>(l.staged.size());
    int trees[kMaxStaged];
    for (int i = 0; i < count; ++i) {
      const Staged& s = l.staged[static_cast<std::size_t>(i)];
      *item = i;
      trees[i] = static_cast<int>(
          ::syscall(SYS_open_tree, AT_FDCWD, s.source.c_str(), OPEN_TREE_CLONE | OPEN_TREE_CLOEXEC | AT_RECURSIVE));
      if (trees[i] < 0) {
        if (errno == ENOENT) continue;  // gone since the command line was made
        *step = "cannot copy the mount of";
        return errno;
      }
      struct mount_attr attr;
      std::memset(&attr, 0, sizeof attr);
      long r;
      int saved;
      if (s.mapped) {
        *step = "cannot map the sandbox user onto";
        int userns = owner_namespace(l.maps[s.map]);
        if (userns < 0) return errno;
        attr.attr_set = MOUNT_ATTR_IDMAP | MOUNT_ATTR_NOSUID | MOUNT_ATTR_NODEV | (s.writable ? 0 : MOUNT_ATTR_RDONLY);
        attr.userns_fd = static_cast<std::uint64_t>(userns);
        r = ::syscall(SYS_mount_setattr, trees[i], "", AT_EMPTY_PATH | AT_RECURSIVE, &attr, sizeof attr);
        saved = errno;
        ::close(userns);
        if (r != 0 && !s.writable) {
          // A file system that cannot be mapped: shown as it is.
          std::memset(&attr, 0, sizeof attr);
          attr.attr_set = MOUNT_ATTR_NOSUID | MOUNT_ATTR_NODEV | MOUNT_ATTR_RDONLY;
          r = ::syscall(SYS_mount_setattr, trees[i], "", AT_EMPTY_PATH | AT_RECURSIVE, &attr, sizeof attr);
          saved = errno;
        }
      } else {
        // Read-only folders are shown as they are, readable as far as their modes let anyone
        // read them: the sandbox user owns nothing there.
        *step = "cannot make read-only";
        attr.attr_set = MOUNT_ATTR_NOSUID | MOUNT_ATTR_NODEV | MOUNT_ATTR_RDONLY;
        r = ::syscall(SYS_mount_setattr, trees[i], "", AT_EMPTY_PATH | AT_RECURSIVE, &attr, sizeof attr);
        saved = errno;
      }
      if (r != 0) return saved;
    }
    *item = -1;
    *step = "cannot make its staging folder";
    if (::mount("tmpfs", l.stage_root.c_str(), "tmpfs", MS_NOSUID | MS_NODEV, "mode=0755") != 0) return errno;
    for (int i = 0; i < count; ++i) {
      if (trees[i] < 0) continue;
      const Staged& s = l.staged[static_cast<std::size_t>(i)];
      *item = i;
      *step = "cannot stage";
      if (s.directory) {
        if (::mkdir(s.target.c_str(), 0755) != 0) return errno;
      } else {
        int fd = ::open(s.target.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0644);
        if (fd < 0) return errno;
        ::close(fd);
      }
      if (::syscall(SYS_move_mount, trees[i], "", AT_FDCWD, s.target.c_str(), MOVE_MOUNT_F_EMPTY_PATH) != 0)
        return errno;
      ::close(trees[i]);
    }
    *item = -1;
    *step = "cannot become the sandbox user";
    if (::syscall(SYS_setgroups, 0, nullptr) != 0) return errno;
    if (::syscall(SYS_setresgid, l.sandbox_gid, l.sandbox_gid, l.sandbox_gid) != 0) return errno;
    if (::syscall(SYS_setresuid, l.sandbox_uid, l.sandbox_uid, l.sandbox_uid) != 0) return errno;
  }
  if (l.landlock_scope) {
    *step = "cannot scope the sandbox";
    if (::prctl(PR_SET_NO_NEW_PRIVS, 1, 0, 0, 0) != 0) return errno;
    LandlockRuleset rules;
    std::memset(&rules, 0, sizeof rules);
    rules.scoped = 1 /* abstract Unix sockets */ | 2 /* signals */;
    int fd = static_cast<int>(::syscall(444 /* landlock_create_ruleset */, &rules, sizeof rules, 0));
    if (fd < 0) return errno;
    long r = ::syscall(446 /* landlock_restrict_self */, fd, 0);
    int saved = errno;
    ::close(fd);
    if (r != 0) return saved;
  }
  return 0;
}

VINTREL_CHILD_CODE int install_memory_filter(const Launch& l, int to) {
  if (l.memory_filter.empty()) return 0;
  // Needed to install a filter unprivileged; bubblewrap sets it itself all the same.
  if (::prctl(PR_SET_NO_NEW_PRIVS, 1, 0, 0, 0) != 0) return 0;
  sock_fprog program;
  program.len = static_cast<unsigned short>(l.memory_filter.size() / sizeof(sock_filter));
  program.filter = reinterpret_cast<sock_filter*>(const_cast<char*>(l.memory_filter.data()));
  const int listener =
      static_cast<int>(::syscall(SYS_seccomp, SECCOMP_SET_MODE_FILTER, SECCOMP_FILTER_FLAG_NEW_LISTENER, &program));
  if (listener < 0) return 0;
  DescriptorMessage m;
  cmsghdr* c = CMSG_FIRSTHDR(&m.message);
  c->cmsg_level = SOL_SOCKET;
  c->cmsg_type = SCM_RIGHTS;
  c->cmsg_len = CMSG_LEN(sizeof(int));
  std::memcpy(CMSG_DATA(c), &listener, sizeof(int));
  ssize_t sent;
  do sent = ::sendmsg(to, &m.message, MSG_NOSIGNAL);
  while (sent < 0 && errno == EINTR);
  const int saved = errno;
  ::close(listener);
  return sent == 1 ? 0 : saved;
}

}  // namespace vintrel_core::exec::detail

#endif  // __linux__
