// The run files the read tools answer from (view.json, skeleton.json, facts.json), each read
// once and kept, with its indexes, while the file stays the same: same size, modification time
// and inode, as the run fingerprint tells a change.
#pragma once

#include <cstdint>
#include <filesystem>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <unordered_set>
#include <vector>

#include "core/error.hpp"
#include "core/json.hpp"

namespace vintrel_agent::mcp::store {

namespace fs = std::filesystem;
using vintrel_core::json::Value;

/// What tells one state of a file from another; `exists` false for a missing file.
struct FileStamp {
  bool exists = false;
  std::uint64_t dev = 0;
  std::uint64_t ino = 0;
  std::uint64_t size = 0;
  std::uint64_t mtime_ns = 0;
  bool operator==(const FileStamp&) const = default;

  static FileStamp of(const fs::path& path);
};

/// One run file as `runview::read_json` reads it: its document, nothing when it is missing,
/// or the read's failure.
struct RunFile {
  vintrel_core::error::Result<std::optional<Value>> read = std::optional<Value>();
  /// The document, when the file was read.
  const Value* doc() const { return read && read.value() ? &*read.value() : nullptr; }
};

/// view.json (or skeleton.json) with its changed files by path.
struct ViewFile : RunFile {
  /// The position in `files` of the first entry of each text path.
  std::unordered_map<std::string, std::size_t> by_path;
  /// The `files` array, when the document has one.
  const Value* files = nullptr;
  /// The first entry of `files` whose `path` is `path`.
  const Value* file(const std::string& path) const;
};

/// facts.json with its facts by kind and their ids.
struct FactsFile : RunFile {
  /// The facts (a bare array, or an object's `facts` array); empty when there is none.
  const Value* list = nullptr;
  /// Positions in `list` of the facts of each text kind, in file order.
  std::map<std::string, std::vector<std::size_t>, std::less<>> by_kind;
  /// The text ids of the facts.
  std::unordered_set<std::string> ids;
};

/// The cached files of one run folder; safe to share between threads. A file is read again
/// when its stamp, taken before the read, differs from the one it was read at; one read of a
/// file at a time, the calls that miss meanwhile waiting for it.
class RunFiles {
 public:
  RunFiles() = default;
  RunFiles(const RunFiles&) = delete;
  RunFiles& operator=(const RunFiles&) = delete;

  /// view.json, skeleton.json and facts.json of the run folder `run_dir`.
  std::shared_ptr<const ViewFile> view(const fs::path& run_dir);
  std::shared_ptr<const ViewFile> skeleton(const fs::path& run_dir);
  std::shared_ptr<const FactsFile> facts(const fs::path& run_dir);

 private:
  template <class T>
  struct Slot {
    fs::path path;
    FileStamp stamp;
    std::shared_ptr<const T> value;
    std::mutex reading;  // held while the file is read
  };
  template <class T>
  std::shared_ptr<const T> get(Slot<T>& slot, const fs::path& path);

  std::mutex mu_;
  Slot<ViewFile> view_;
  Slot<ViewFile> skeleton_;
  Slot<FactsFile> facts_;
};

}  // namespace vintrel_agent::mcp::store
