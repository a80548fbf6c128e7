#include "core/tree.hpp"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "core/text.hpp"

namespace vintrel_core::tree {

namespace fs = std::filesystem;

namespace {

constexpr int kFolderFlags = O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC;

// One folder on the way down: the names of the folders it holds still to enter, and how it is
// known again when the walk comes back up to it: its descriptor, kept open for the first
// levels, else its device and inode, checked against what ".." opens.
struct Frame {
  std::string name;  // its name in the folder above
  std::vector<std::string> folders;
  std::size_t next = 0;
  int held = -1;
  dev_t dev = 0;
  ino_t ino = 0;
};

// The size of one read of a folder's entries.
constexpr std::size_t kListing = std::size_t{32} << 10;

using Visit = std::function<bool(const Entry&)>;
using Leave = std::function<void(int parent, const std::string& name)>;

// Lists the folder open as `fd`, read from its current position, into `frame`: `visit` for each
// entry, the folders it enters kept by name. `fd` stays open.
void list(int fd, std::size_t depth, const std::string& prefix, const Visit& visit, Frame& frame, Status status,
          std::vector<char>& buffer) {
  buffer.resize(kListing);
  std::string path;
  for (;;) {
    const ssize_t got = ::getdents64(fd, buffer.data(), buffer.size());
    if (got < 0 && errno == EINTR) continue;
    if (got <= 0) return;
    for (ssize_t at = 0; at < got;) {
      const auto* e = reinterpret_cast<const struct dirent64*>(buffer.data() + at);
      at += e->d_reclen;
      const char* name = e->d_name;
      if (!std::strcmp(name, ".") || !std::strcmp(name, "..")) continue;
      struct stat st;
      if (status == Status::KindOnly && e->d_type != DT_UNKNOWN) {
        st = {};
        st.st_mode = DTTOIF(e->d_type);
      } else if (::fstatat(fd, name, &st, AT_SYMLINK_NOFOLLOW) != 0) {
        continue;
      }
      path.assign(prefix);
      if (!path.empty()) path.push_back('/');
      path.append(name);
      Entry entry{fd, name, path, &st, depth};
      if (visit(entry) && S_ISDIR(st.st_mode)) frame.folders.emplace_back(name);
    }
  }
}

// The walk itself from the open folder `cur` (closed at the end), named `shown` in a failure:
// `leave` is told of each folder once everything below it was walked, with the folder above it
// open.
error::ReasonResult<void> run(int cur, const std::string& shown, const Visit& visit, const Leave& leave, Status status,
                              std::size_t held_levels) {
  std::vector<char> buffer;
  std::vector<Frame> frames(1);
  struct stat st;
  if (::fstat(cur, &st) == 0) {
    frames[0].dev = st.st_dev;
    frames[0].ino = st.st_ino;
  }
  std::string prefix;               // the path of the open folder from the top
  (void)::lseek(cur, 0, SEEK_SET);  // a copy of the caller's descriptor shares its position
  list(cur, 1, prefix, visit, frames[0], status, buffer);
  std::optional<std::string> failure;
  while (!frames.empty()) {
    Frame& f = frames.back();
    if (f.next < f.folders.size()) {
      std::string name = std::move(f.folders[f.next++]);
      const int sub = ::openat(cur, name.c_str(), kFolderFlags);
      if (sub < 0) continue;  // passed over
      Frame below;
      below.name = std::move(name);
      // A folder past the levels kept open is known again by its device and inode.
      if (frames.size() >= held_levels && ::fstat(sub, &st) == 0) {
        below.dev = st.st_dev;
        below.ino = st.st_ino;
      }
      if (frames.size() <= held_levels) f.held = cur;
      else ::close(cur);
      cur = sub;
      if (!prefix.empty()) prefix.push_back('/');
      prefix += below.name;
      list(cur, frames.size() + 1, prefix, visit, below, status, buffer);
      frames.push_back(std::move(below));
      continue;
    }
    Frame done = std::move(frames.back());
    frames.pop_back();
    if (frames.empty()) break;
    prefix.resize(prefix.size() > done.name.size() ? prefix.size() - done.name.size() - 1 : 0);
    Frame& above = frames.back();
    if (above.held >= 0) {
      ::close(cur);
      cur = std::exchange(above.held, -1);
    } else {
      const int up = ::openat(cur, "..", kFolderFlags);
      ::close(cur);
      cur = up;
      if (cur < 0 || ::fstat(cur, &st) != 0 || st.st_dev != above.dev || st.st_ino != above.ino) {
        failure = shown + ": a folder was moved during the walk";
        break;
      }
    }
    if (leave) leave(cur, done.name);
  }
  if (cur >= 0) ::close(cur);
  for (const auto& f : frames)
    if (f.held >= 0) ::close(f.held);
  if (failure) return *failure;
  return {};
}

// The walk from `root`, opened as `flags` say.
error::ReasonResult<void> run(const fs::path& root, const Visit& visit, const Leave& leave, int flags) {
  const int cur = ::open(root.c_str(), flags);
  if (cur < 0) return text::to_utf8_lossy(root.native()) + ": " + std::strerror(errno);
  return run(cur, text::to_utf8_lossy(root.native()), visit, leave, Status::Full, tuning::kWalkHeldLevels);
}

}  // namespace

error::ReasonResult<void> walk(const fs::path& root, const std::function<bool(const Entry&)>& visit) {
  return run(root, visit, nullptr, kFolderFlags & ~O_NOFOLLOW);
}

error::ReasonResult<void> walk(int folder, const std::function<bool(const Entry&)>& visit, Status status,
                               std::size_t held_levels) {
  const int cur = ::fcntl(folder, F_DUPFD_CLOEXEC, 0);
  if (cur < 0) return std::string("a folder cannot be walked: ") + std::strerror(errno);
  return run(cur, "a folder", visit, nullptr, status, held_levels);
}

error::ReasonResult<void> remove(const fs::path& root) {
  struct stat top;
  if (::lstat(root.c_str(), &top) != 0) {
    if (errno == ENOENT) return {};
    return text::to_utf8_lossy(root.native()) + ": " + std::strerror(errno);
  }
  const std::string shown = text::to_utf8_lossy(root.native());
  if (!S_ISDIR(top.st_mode)) {
    if (::unlink(root.c_str()) != 0) return shown + ": " + std::strerror(errno);
    return {};
  }
  if ((top.st_mode & S_IRWXU) != S_IRWXU) (void)::chmod(root.c_str(), 0700);
  std::optional<std::string> first;
  const auto note = [&](const std::string& name) {
    if (!first) first = shown + ": cannot remove " + text::to_utf8_lossy(name) + ": " + std::strerror(errno);
  };
  auto walked = run(
      root,
      [&](const Entry& e) {
        if (S_ISDIR(e.status->st_mode)) {
          // A folder that refuses its owner is opened to it first.
          if ((e.status->st_mode & S_IRWXU) != S_IRWXU)
            (void)::fchmodat(e.folder, std::string(e.name).c_str(), 0700, 0);
          return true;
        }
        if (::unlinkat(e.folder, std::string(e.name).c_str(), 0) != 0) note(std::string(e.name));
        return false;
      },
      [&](int parent, const std::string& name) {
        if (::unlinkat(parent, name.c_str(), AT_REMOVEDIR) != 0) note(name);
      },
      kFolderFlags);
  if (!walked) return walked.error();
  if (first) return *first;
  if (::rmdir(root.c_str()) != 0) return shown + ": " + std::strerror(errno);
  return {};
}

}  // namespace vintrel_core::tree
