// What the process holds: its records in the holdings file, kept in memory beside, and their
// removal, by the process's end, its keeper or a later run.

#include <fcntl.h>
#include <sys/random.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <fstream>
#include <sstream>
#include <string>
#include <string_view>
#include <system_error>

#include "core/file.hpp"
#include "core/lifetime/detail.hpp"
#include "core/platform.hpp"
#include "core/text.hpp"
#include "core/tree.hpp"
#include "core/tuning.hpp"

namespace vintrel_core::lifetime {

namespace fs = std::filesystem;

namespace {

// A record: '+' (held) or '-' (let go), 'F' (a folder) or 'W' (a worktree), its paths each ended
// by a NUL, then a line end.
std::string record(bool held, char kind, std::initializer_list<std::string_view> paths) {
  std::string out;
  out.push_back(held ? '+' : '-');
  out.push_back(kind);
  for (const auto p : paths) {
    out.append(p);
    out.push_back('\0');
  }
  out.push_back('\n');
  return out;
}

// Writes `text` whole at the end of the holdings file (one call: the records of two threads
// never mix); what cannot be written is not retried.
void append(std::string_view text) {
  auto& s = detail::state();
  if (s.holdings < 0) return;
  ssize_t n;
  do n = ::write(s.holdings, text.data(), text.size());
  while (n < 0 && errno == EINTR);
}

// Whether `a` and `b` name one path: as written, or once resolved.
bool same_place(const fs::path& a, const fs::path& b) {
  if (a.lexically_normal() == b.lexically_normal()) return true;
  return platform::real_path_or_same(a).lexically_normal() == platform::real_path_or_same(b).lexically_normal();
}

// The first line of the file `path`, without its blanks at both ends; empty when it cannot be
// read.
std::string first_line(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  std::string line;
  if (!in || !std::getline(in, line)) return std::string();
  return std::string(text::trim(line));
}

// Whether the folder `path` is a vintrel folder of this user's directly in `temp`: named
// "vintrel-…", a folder and not a link, owned by this user.
bool own_temporary(const fs::path& path, const fs::path& temp) {
  if (!same_place(path.parent_path(), temp)) return false;
  if (path.filename().native().rfind("vintrel-", 0) != 0) return false;
  struct stat st {};
  return ::lstat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode) && st.st_uid == ::geteuid();
}

}  // namespace

std::string folder_record(bool held, const fs::path& folder) { return record(held, 'F', {folder.native()}); }

std::string worktree_record(bool held, const fs::path& common, const fs::path& tree) {
  return record(held, 'W', {common.native(), tree.native()});
}

Holdings holdings_of(std::string_view records) {
  std::multiset<std::string> folders;
  std::multiset<std::pair<std::string, std::string>> worktrees;
  std::vector<std::string> folder_order;
  std::vector<std::pair<std::string, std::string>> worktree_order;
  while (records.size() >= 2) {
    const char op = records[0];
    const char kind = records[1];
    const std::size_t count = kind == 'W' ? 2 : 1;
    if ((op != '+' && op != '-') || (kind != 'F' && kind != 'W')) break;
    std::size_t at = 2;
    std::vector<std::string> paths;
    bool whole = true;
    for (std::size_t i = 0; i < count; ++i) {
      const std::size_t nul = records.find('\0', at);
      if (nul == std::string_view::npos) {
        whole = false;
        break;
      }
      paths.emplace_back(records.substr(at, nul - at));
      at = nul + 1;
    }
    if (!whole || at >= records.size() || records[at] != '\n') break;
    records.remove_prefix(at + 1);
    if (kind == 'F') {
      if (op == '+') {
        folders.insert(paths[0]);
        folder_order.push_back(paths[0]);
      } else if (auto it = folders.find(paths[0]); it != folders.end()) {
        folders.erase(it);
      }
    } else {
      std::pair<std::string, std::string> w{paths[0], paths[1]};
      if (op == '+') {
        worktrees.insert(w);
        worktree_order.push_back(w);
      } else if (auto it = worktrees.find(w); it != worktrees.end()) {
        worktrees.erase(it);
      }
    }
  }
  // What is left, in the order it was held.
  Holdings out;
  for (const auto& f : folder_order)
    if (auto it = folders.find(f); it != folders.end()) {
      out.folders.emplace_back(f);
      folders.erase(it);
    }
  for (const auto& w : worktree_order)
    if (auto it = worktrees.find(w); it != worktrees.end()) {
      out.worktrees.emplace_back(w.first, w.second);
      worktrees.erase(it);
    }
  return out;
}

fs::path worktree_admin(const fs::path& common, const fs::path& tree) {
  std::error_code ec;
  for (fs::directory_iterator it(common / "worktrees", ec), end; !ec && it != end; it.increment(ec)) {
    std::error_code kind;
    if (!it->is_directory(kind) || it->is_symlink(kind)) continue;
    const std::string value = first_line(it->path() / "gitdir");
    if (value.empty()) continue;
    const fs::path gitdir = value[0] == '/' ? fs::path(value) : it->path() / value;
    const fs::path described = gitdir.parent_path();
    if (described.empty() || described == gitdir) continue;
    if (same_place(described, tree)) return it->path();
  }
  return {};
}

error::Result<fs::path, int> make_folder(const fs::path& temp, std::string_view prefix) {
  for (int attempt = 0; attempt < 100; ++attempt) {
    auto name = detail::random_name(prefix);
    if (!name) return name.error();
    const fs::path folder = temp / *name;
    // Held first: a run ended between the two leaves a record of a folder that may not exist,
    // never a folder without its record.
    hold_folder(folder);
    if (::mkdir(folder.c_str(), 0700) == 0) return folder;
    const int e = errno;
    let_go_folder(folder);
    if (e != EEXIST) return e;
  }
  return EEXIST;
}

void hold_folder(const fs::path& folder) {
  if (pauses.holding) pauses.holding();
  auto& s = detail::state();
  const std::lock_guard lock(s.mutex);
  s.folders.insert(folder.native());
  append(folder_record(true, folder));
}

void let_go_folder(const fs::path& folder) {
  auto& s = detail::state();
  const std::lock_guard lock(s.mutex);
  if (auto it = s.folders.find(folder.native()); it != s.folders.end()) s.folders.erase(it);
  append(folder_record(false, folder));
}

void hold_worktree(const fs::path& common, const fs::path& tree) {
  auto& s = detail::state();
  const std::lock_guard lock(s.mutex);
  s.worktrees.insert({common.native(), tree.native()});
  append(worktree_record(true, common, tree));
}

void let_go_worktree(const fs::path& common, const fs::path& tree) {
  auto& s = detail::state();
  const std::lock_guard lock(s.mutex);
  if (auto it = s.worktrees.find({common.native(), tree.native()}); it != s.worktrees.end()) s.worktrees.erase(it);
  append(worktree_record(false, common, tree));
}

int make_file(const fs::path& path, int flags) {
  auto& s = detail::state();
  // Made under the lock: the end by a signal finds every file made before it, and none is made
  // after.
  const std::lock_guard lock(s.files_mutex);
  const int fd = ::open(path.c_str(), flags | O_CREAT | O_EXCL, 0600);
  if (fd < 0) return -1;
  try {
    s.files.push_back(path.native());
  } catch (...) {
    ::close(fd);
    (void)::unlink(path.c_str());
    errno = ENOMEM;
    return -1;
  }
  return fd;
}

void hold_file(const fs::path& path) {
  auto& s = detail::state();
  const std::lock_guard lock(s.files_mutex);
  s.files.push_back(path.native());
}

void let_go_file(const fs::path& path) {
  auto& s = detail::state();
  const std::lock_guard lock(s.files_mutex);
  for (auto it = s.files.rbegin(); it != s.files.rend(); ++it)
    if (*it == path.native()) {
      s.files.erase(std::next(it).base());
      return;
    }
}

namespace detail {

void remove_files() {
  auto& s = state();
  // Kept until the process is gone: a writer waits here instead of making a file no one removes.
  s.files_mutex.lock();
  // The last first: a file held to be made by renaming one held after it is removed after that
  // one, so before the rename or once it is done, never in between.
  for (auto it = s.files.rbegin(); it != s.files.rend(); ++it) (void)::unlink(it->c_str());
}

error::Result<std::string, int> random_name(std::string_view prefix) {
  static constexpr char kLetters[] = "abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ0123456789";
  unsigned char random[12];
  std::size_t got = 0;
  while (got < sizeof random) {
    const ssize_t n = ::getrandom(random + got, sizeof random - got, 0);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return errno ? errno : EIO;
    got += static_cast<std::size_t>(n);
  }
  std::string name(prefix);
  for (const unsigned char r : random) name.push_back(kLetters[r % (sizeof kLetters - 1)]);
  return name;
}

std::pair<int, fs::path> open_holdings_folder(const fs::path& temp) {
  const int flags = O_RDONLY | O_DIRECTORY | O_CLOEXEC;
  const fs::path folder = temp / ("vintrel-holdings-" + std::to_string(::geteuid()));
  // Another user's folder, a link, a file or a folder others may enter would let them remove or
  // read the files: those are kept where they were before, directly in `temp`. The folder is
  // checked once open: what is open is the folder checked, even where it was removed and made
  // again by another user meanwhile.
  if (::mkdir(folder.c_str(), 0700) == 0 || errno == EEXIST) {
    const int fd = ::open(folder.c_str(), flags | O_NOFOLLOW);
    struct stat st {};
    if (fd >= 0 && ::fstat(fd, &st) == 0 && st.st_uid == ::geteuid() && (st.st_mode & 077) == 0) return {fd, folder};
    if (fd >= 0) ::close(fd);
  }
  return {::open(temp.c_str(), flags), temp};
}

void remove_holdings_folder(const fs::path& folder) {
  if (folder.filename().native().rfind("vintrel-holdings-", 0) == 0) (void)::rmdir(folder.c_str());
}

bool remove_held(const Holdings& held, const fs::path& temp) {
  bool all = true;
  for (const auto& [common, tree] : held.worktrees) {
    const fs::path admin = worktree_admin(common, tree);
    // The tree only while it is still this worktree: its ".git" leads to that administrative
    // folder (or to none left).
    struct stat st {};
    if (::lstat(tree.c_str(), &st) == 0) {
      const std::string dot = first_line(tree / ".git");
      const bool ours =
          dot.rfind("gitdir:", 0) == 0 && (admin.empty() || same_place(std::string(text::trim(dot.substr(7))), admin));
      if (ours && !tree::remove(tree)) all = false;
    }
    if (!admin.empty() && !tree::remove(admin)) all = false;
  }
  for (const auto& folder : held.folders) {
    std::error_code ec;
    if (!fs::exists(fs::symlink_status(folder, ec))) continue;
    if (!own_temporary(folder, temp) || !tree::remove(folder)) all = false;
  }
  return all;
}

Holdings read_holdings(int fd) {
  std::string text;
  char piece[16384];
  off_t at = 0;
  while (text.size() < tuning::kHoldingsBytes) {
    const ssize_t n = ::pread(fd, piece, sizeof piece, at);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) break;
    text.append(piece, static_cast<std::size_t>(n));
    at += n;
  }
  return holdings_of(text);
}

}  // namespace detail

fs::path holdings_folder(const fs::path& temp) {
  auto [fd, folder] = detail::open_holdings_folder(temp);
  if (fd >= 0) ::close(fd);
  return folder;
}

std::size_t remove_left_behind(const fs::path& temp) {
  const auto [folder, path] = detail::open_holdings_folder(temp);
  if (folder < 0) return 0;
  // The names as the folder lists them, its entries not looked at: this runs at the start of
  // every command.
  std::vector<std::string> names;
  (void)tree::walk(
      folder,
      [&](const tree::Entry& e) {
        if (e.name.starts_with("vintrel-held-")) names.emplace_back(e.name);
        return false;
      },
      tree::Status::KindOnly);
  std::size_t taken = 0;
  for (const auto& name : names) {
    const int fd = ::openat(folder, name.c_str(), O_RDWR | O_NOFOLLOW | O_CLOEXEC | O_NONBLOCK);
    if (fd < 0) continue;
    struct stat st {};
    struct stat now {};
    // A file of this user, that no process holds any more, and still the one of that name.
    const bool left = ::fstat(fd, &st) == 0 && S_ISREG(st.st_mode) && st.st_uid == ::geteuid() &&
                      file::try_lock_fd(fd) && ::fstatat(folder, name.c_str(), &now, AT_SYMLINK_NOFOLLOW) == 0 &&
                      now.st_ino == st.st_ino && now.st_dev == st.st_dev;
    if (left) {
      if (detail::remove_held(detail::read_holdings(fd), temp)) ::unlinkat(folder, name.c_str(), 0);
      ++taken;
    }
    ::close(fd);
  }
  ::close(folder);
  // Emptied, the folder goes with the files: the next run makes it again.
  if (taken != 0) detail::remove_holdings_folder(path);
  return taken;
}

}  // namespace vintrel_core::lifetime
