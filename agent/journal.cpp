#include "agent/journal.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>

#include "core/fsutil.hpp"
#include "core/run.hpp"

namespace vintrel_agent::journal {

namespace fs = std::filesystem;
using vintrel_core::error::Error;
using vintrel_core::error::IoError;

Value event(std::string_view kind, Value data) {
  Value out = Value::object();
  out["ts"] = vintrel_core::run::now_iso();
  out["kind"] = std::string(kind);
  if (data.is_null()) return out;
  if (data.is_object()) {
    for (auto it = data.begin(); it != data.end(); ++it)
      if (it.key() != "ts" && it.key() != "kind") out[it.key()] = std::move(it.value());
    return out;
  }
  out["data"] = std::move(data);
  return out;
}

namespace {

// Creates the missing folders of `dir`, each 0700 before the process's mask.
vintrel_core::error::Result<void, Error> make_private_dirs(const fs::path& dir) {
  if (dir.empty()) return {};
  std::error_code ec;
  if (fs::is_directory(dir, ec)) return {};
  if (auto r = make_private_dirs(dir.parent_path()); !r) return r;
  if (::mkdir(dir.c_str(), 0700) != 0 && errno != EEXIST) return Error(IoError::last());
  return {};
}

}  // namespace

vintrel_core::error::Result<void, Error> append_line(const fs::path& path, const Value& value) {
  if (auto r = make_private_dirs(path.parent_path()); !r) return r;
  // A new journal is private to its owner; the shared appender then finds it in place.
  const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC | O_NOFOLLOW, 0600);
  if (fd >= 0) ::close(fd);
  else if (errno != EEXIST) return Error(IoError::last());
  return vintrel_core::fsutil::append_jsonl(path, value);
}

}  // namespace vintrel_agent::journal
