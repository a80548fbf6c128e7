#include "core/run.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <limits>
#include <optional>
#include <vector>

#include "core/events.hpp"
#include "core/file.hpp"
#include "core/ids.hpp"
#include "core/journal.hpp"
#include "core/naming.hpp"
#include "core/text.hpp"

namespace vintrel_core::run {

namespace {

using error::Error;
using error::IoError;

constexpr int kClaimAttempts = 1000;

error::ErrorResult<void> make_dirs(const fs::path& dir) {
  if (auto r = file::make_dirs(dir); !r) return Error(r.error());
  return {};
}

std::uint64_t next_after(std::optional<std::uint64_t> highest) {
  if (!highest) return 1;
  if (*highest == std::numeric_limits<std::uint64_t>::max()) return *highest;
  return *highest + 1;
}

void keep_highest(std::optional<std::uint64_t>& highest, std::uint64_t n) {
  if (!highest || n > *highest) highest = n;
}

// Creates `path` exclusively. True when created, false when it existed already.
// Creates the claim at `path` exclusively: false when it exists. With `held`, the file is kept
// open there under an exclusive lock; else it is closed.
error::ErrorResult<bool> create_claim(const fs::path& path, int* held = nullptr) {
  const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC | O_NOFOLLOW, 0600);
  if (fd < 0) {
    if (errno == EEXIST) return false;
    return Error(IoError::last());
  }
  if (held) {
    if (auto r = file::lock_fd(fd, file::LockKind::Exclusive); !r) {
      ::close(fd);
      return Error(r.error());
    }
    *held = fd;
  } else {
    ::close(fd);
  }
  return true;
}

// What an execution's file holds when its run ended before it was recorded.
constexpr std::string_view kInterrupted = "interrupted: the server ended before the execution was recorded";

// The highest number among the entries of `dir` whose names, less `suffix`, are ids of
// `parse`. Unreadable entries and other names are ignored.
template <class Parse>
error::Result<std::optional<std::uint64_t>, IoError> highest_in(const fs::path& dir, std::string_view suffix,
                                                                Parse parse) {
  std::error_code ec;
  fs::directory_iterator it(dir, ec);
  if (ec) return IoError{ec.value(), ec.message()};
  std::optional<std::uint64_t> highest;
  // Stepping with an error code: a listing that fails halfway is a failure, never a throw.
  for (const fs::directory_iterator end; it != end; it.increment(ec)) {
    const std::string name = it->path().filename().native();
    if (!text::is_utf8(name) || name.size() < suffix.size() ||
        name.compare(name.size() - suffix.size(), suffix.size(), suffix) != 0) {
      continue;
    }
    if (auto n = parse(std::string_view(name).substr(0, name.size() - suffix.size()))) {
      keep_highest(highest, *n);
    }
  }
  if (ec) return IoError{ec.value(), ec.message()};
  return highest;
}

}  // namespace

namespace {

// The folders of a run folder that vintrel makes and writes in.
constexpr std::string_view kMemberFolders[] = {"sections", "executions", "ids", "scratch", "ci", "learn", "visual"};

// Makes `dir` and its missing parents as the process's mask lets them be, never open to writes
// of the group or others (the run folder and the folders above it are refused then).
error::ErrorResult<void> make_own_dirs(const fs::path& dir) {
  std::vector<fs::path> missing;
  for (fs::path p = dir; !p.empty(); p = p.parent_path()) {
    struct stat st {};
    if (::lstat(p.c_str(), &st) == 0) break;
    missing.push_back(p);
    if (p == p.parent_path()) break;
  }
  for (auto it = missing.rbegin(); it != missing.rend(); ++it) {
    if (::mkdir(it->c_str(), 0755) != 0 && errno != EEXIST) return Error(IoError::last());
  }
  return make_dirs(dir);
}

}  // namespace

error::ErrorResult<void> RunPaths::check_own() const {
  const auto refused = [this](const fs::path& at, const std::string& why) {
    return Error::tool("run folder " + dir_.string() + " refused: " + at.string() + " " + why);
  };
  std::error_code ec;
  const fs::path whole = fs::absolute(dir_, ec).lexically_normal();
  if (ec) return Error(IoError{ec.value(), ec.message()});
  fs::path own = whole;
  while (!own.empty() && !own.has_filename()) own = own.parent_path();  // "a/b/" is "a/b"
  const uid_t me = ::geteuid();
  // The folders above, their links resolved: a missing tail is made by this user.
  fs::path above = own.parent_path();
  std::vector<std::string> made;
  while (!fs::exists(above, ec) && above.has_relative_path()) {
    made.push_back(above.filename().string());
    above = above.parent_path();
  }
  const fs::path real = fs::canonical(above, ec);
  if (ec) return refused(above, "cannot be resolved: " + ec.message());
  file::Fd at(::open("/", O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  if (at.get() < 0) return Error(IoError::last());
  fs::path walked = "/";
  const auto check = [&](const fs::path& path, const struct stat& st, bool own_folder) -> std::optional<Error> {
    const bool open_to_others = (st.st_mode & (S_IWGRP | S_IWOTH)) != 0;
    if (own_folder) {
      if (st.st_uid != me) return refused(path, "is owned by another user (uid " + std::to_string(st.st_uid) + ")");
      if (open_to_others) return refused(path, "is writable by its group or by others");
      return std::nullopt;
    }
    if (st.st_uid != me && st.st_uid != 0)
      return refused(path, "is owned by another user (uid " + std::to_string(st.st_uid) + ")");
    if (open_to_others && (st.st_mode & S_ISVTX) == 0) return refused(path, "is writable by its group or by others");
    return std::nullopt;
  };
  struct stat st {};
  if (::fstat(at.get(), &st) != 0) return Error(IoError::last());
  if (auto bad = check(walked, st, false)) return *bad;
  for (const auto& part : real.relative_path()) {
    walked /= part;
    const int next = ::openat(at.get(), part.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
    if (next < 0) return Error(IoError::last());  // a file on the way: the folder cannot be made
    at.reset(next);
    if (::fstat(at.get(), &st) != 0) return Error(IoError::last());
    if (auto bad = check(walked, st, false)) return *bad;
  }
  if (!made.empty()) return {};  // the run folder is yet to be made, by this user
  // The run folder itself and its member folders: this user's alone, never a link.
  const auto own_at = [&](int from, const std::string& name, const fs::path& shown) -> error::ErrorResult<int> {
    const int fd = ::openat(from, name.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
    if (fd < 0) {
      const int e = errno;
      if (e == ENOENT) return -1;
      struct stat link {};
      if (::fstatat(from, name.c_str(), &link, AT_SYMLINK_NOFOLLOW) == 0 && S_ISLNK(link.st_mode))
        return refused(shown, "is a symbolic link, not followed");
      if (e == ENOTDIR) return refused(shown, "is not a folder");
      return refused(shown, "cannot be opened: " + IoError::from_errno(e).text);
    }
    struct stat s {};
    std::optional<Error> bad;
    if (::fstat(fd, &s) != 0) bad = Error(IoError::last());
    else bad = check(shown, s, true);
    if (!bad) return fd;
    ::close(fd);
    return *bad;
  };
  auto run = own_at(at.get(), own.filename().string(), dir_);
  if (!run) return std::move(run).error();
  if (*run < 0) return {};
  const file::Fd run_fd(*run);
  for (const auto name : kMemberFolders) {
    auto member = own_at(run_fd.get(), std::string(name), dir_ / name);
    if (!member) return std::move(member).error();
    if (*member >= 0) ::close(*member);
  }
  return {};
}

error::ErrorResult<void> RunPaths::make() const {
  if (auto own = check_own(); !own) return own;
  return make_own_dirs(dir_);
}

error::ErrorResult<void> RunPaths::ensure() const {
  if (auto own = check_own(); !own) return own;
  if (auto r = make_own_dirs(sections()); !r) return r;
  return make_own_dirs(executions());
}

fs::path RunPaths::execution(std::string_view id) const { return executions() / (naming::sanitize(id) + ".json"); }

error::ErrorResult<std::string> RunPaths::claim_execution() const {
  if (auto r = make_dirs(executions()); !r) return std::move(r).error();
  for (int attempt = 0; attempt < kClaimAttempts; ++attempt) {
    auto highest = highest_in(executions(), ".json", ids::ExecId::parse);
    const auto n = next_after(highest ? *highest : std::nullopt);
    const std::string id = ids::ExecId{n}.text();
    auto created = create_claim(execution(id));
    if (!created) return std::move(created).error();
    if (*created) return id;
  }
  return Error::tool("cannot allocate an execution id");
}

RunPaths::HeldClaim::~HeldClaim() {
  if (fd_ >= 0) ::close(fd_);
}

error::ErrorResult<RunPaths::HeldClaim> RunPaths::hold_execution() const {
  if (auto r = make_dirs(executions()); !r) return std::move(r).error();
  for (int attempt = 0; attempt < kClaimAttempts; ++attempt) {
    auto highest = highest_in(executions(), ".json", ids::ExecId::parse);
    const auto n = next_after(highest ? *highest : std::nullopt);
    const std::string id = ids::ExecId{n}.text();
    int fd = -1;
    auto created = create_claim(execution(id), &fd);
    if (!created) return std::move(created).error();
    if (*created) return HeldClaim(id, fd);
  }
  return Error::tool("cannot allocate an execution id");
}

error::ErrorResult<std::vector<std::string>> RunPaths::mark_interrupted() const {
  std::vector<std::pair<std::uint64_t, std::string>> found;
  std::error_code ec;
  fs::directory_iterator it(executions(), ec);
  if (ec) {
    if (ec == std::errc::no_such_file_or_directory) return std::vector<std::string>{};
    return Error(IoError{ec.value(), ec.message()});
  }
  for (const fs::directory_iterator end; it != end; it.increment(ec)) {
    const std::string name = it->path().filename().native();
    if (name.size() <= 5 || name.compare(name.size() - 5, 5, ".json") != 0) continue;
    const std::string id = name.substr(0, name.size() - 5);
    const auto n = ids::ExecId::parse(id);
    if (!n) continue;
    std::error_code size_ec;
    if (!it->is_regular_file(size_ec) || fs::file_size(it->path(), size_ec) != 0 || size_ec) continue;
    found.emplace_back(*n, id);
  }
  std::sort(found.begin(), found.end());
  std::vector<std::string> marked;
  for (const auto& [n, id] : found) {
    const fs::path path = execution(id);
    const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW);
    if (fd < 0) continue;  // gone, or filled and replaced, meanwhile
    // A live claim holds its lock: that run goes on.
    const bool locked = file::try_lock_fd(fd);
    struct stat st {};
    const bool empty = locked && ::fstat(fd, &st) == 0 && st.st_size == 0;
    // Still the reservation: not replaced by its record since it was opened.
    struct stat now {};
    const bool same = empty && ::stat(path.c_str(), &now) == 0 && now.st_ino == st.st_ino && now.st_dev == st.st_dev;
    if (same) {
      json::Value rec = json::Value::object();
      rec["id"] = id;
      rec["interrupted"] = true;
      rec["error"] = std::string(kInterrupted);
      if (auto w = file::write_json_pretty(path, rec); !w) {
        ::close(fd);
        return std::move(w).error();
      }
      marked.push_back(id);
    }
    ::close(fd);
  }
  return marked;
}

error::ErrorResult<std::string> RunPaths::claim_draft_id() const {
  // Each failure names its file: the draft it stops is the reviewer's or an agent's word.
  if (auto r = file::make_dirs(ids()); !r) return Error(std::move(r).error().said_of("ids", "cannot make the folder"));
  std::optional<std::uint64_t> in_journal;
  auto read = journal::each_line(drafts(), [&in_journal](journal::JsonlLine&& l) {
    if (!l.value.is_object()) return;
    auto it = l.value.find("id");
    if (it == l.value.end() || !it->is_string()) return;
    if (auto n = ids::DraftId::parse(it->get_ref<const std::string&>())) keep_highest(in_journal, *n);
  });
  if (!read) {
    if (const auto* io = read.error().io()) return Error(IoError(*io).said_of("drafts.jsonl", "cannot read"));
    return std::move(read).error();
  }
  for (int attempt = 0; attempt < kClaimAttempts; ++attempt) {
    auto in_folder = highest_in(ids(), "", ids::DraftId::parse);
    if (!in_folder) return Error(std::move(in_folder).error().said_of("ids", "cannot list the folder"));
    std::optional<std::uint64_t> highest = in_journal;
    if (*in_folder) keep_highest(highest, **in_folder);
    const std::string id = ids::DraftId{next_after(highest)}.text();
    auto created = create_claim(ids() / id);
    if (!created) {
      if (const auto* io = created.error().io()) return Error(IoError(*io).said_of("ids/" + id, "cannot claim the id"));
      return std::move(created).error();
    }
    if (*created) return id;
  }
  return Error::tool("cannot allocate a draft id");
}

error::ErrorResult<void> RunPaths::append_event(std::string_view kind, const json::Value& data) const {
  return events::append_event(events(), kind, data);
}

}  // namespace vintrel_core::run
