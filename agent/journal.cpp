#include "agent/journal.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <vector>

#include "core/file.hpp"
#include "core/journal.hpp"
#include "core/naming.hpp"

namespace vintrel_agent::journal {

namespace fs = std::filesystem;
namespace err = vintrel_core::error;
using vintrel_core::json::Value;

namespace {

// Creates the missing folders of `dir` with mode 0700; folders that exist are left as they are.
err::ErrorResult<void> make_private_dirs(const fs::path& dir) {
  std::vector<fs::path> missing;
  for (fs::path p = dir; !p.empty(); p = p.parent_path()) {
    struct stat st {};
    if (::stat(p.c_str(), &st) == 0) break;
    if (errno != ENOENT) return err::Error(err::IoError::last());
    missing.push_back(p);
    if (p == p.parent_path()) break;
  }
  for (auto it = missing.rbegin(); it != missing.rend(); ++it) {
    if (::mkdir(it->c_str(), 0700) != 0 && errno != EEXIST) return err::Error(err::IoError::last());
  }
  return {};
}

}  // namespace

Value event(std::string_view kind, Value data) {
  Value out = Value::object();
  out["ts"] = vintrel_core::naming::now_iso();
  out["kind"] = std::string(kind);
  if (data.is_null()) return out;
  if (data.is_object()) {
    for (auto it = data.begin(); it != data.end(); ++it) {
      if (it.key() == "ts" || it.key() == "kind") continue;
      out[it.key()] = std::move(it.value());
    }
    return out;
  }
  out["data"] = std::move(data);
  return out;
}

err::ErrorResult<void> append_line(const fs::path& path, const Value& value) {
  if (auto r = make_private_dirs(vintrel_core::file::parent_dir(path)); !r) return r;
  // Create the journal private to the user before the shared appender opens it.
  const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC | O_NOFOLLOW, 0600);
  if (fd >= 0) ::close(fd);
  else if (errno != EEXIST) return err::Error(err::IoError::last());
  return vintrel_core::journal::append_jsonl(path, value);
}

err::ReasonResult<void> log_event(const fs::path& run_dir, std::string_view kind,
                                  Value data) {
  auto r = append_line(run_dir / "events.jsonl", event(kind, std::move(data)));
  if (!r) return "events.jsonl: " + r.error().text();
  return {};
}

}  // namespace vintrel_agent::journal
