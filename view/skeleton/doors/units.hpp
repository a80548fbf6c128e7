// Units of the doors map (a source file with its tests, or a folder of files), the file
// predicates the doors read, and the grouping of units into areas.
#pragma once

#include <cstdint>
#include <map>
#include <set>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "view/skeleton/inputs.hpp"

namespace vintrel_view::skeleton::doors {

using FileList = std::vector<const vintrel_core::diff::FileDiff*>;

/// The part before the last "/", or ".".
std::string_view parent_dir(std::string_view path);
/// A YAML file whose hunks show a schedule line.
bool is_scheduled_yaml(const vintrel_core::diff::FileDiff& file);
/// "kind: CronJob", "cron:…" or "schedule:…" (the key, with or without its value) once blanks and
/// list dashes are removed.
bool is_schedule_line(std::string_view line);
/// A path under a job or worker folder, or whose stem ends in Job, Worker, Consumer, ….
bool is_task_path(std::string_view path);
/// A path under a script, bin or command folder, or a command-line entry file.
bool is_command_path(std::string_view path);

/// The categories of the changed paths, answered as `file_category` does but from one index of
/// the diff-composition facts built once.
class Categories {
 public:
  explicit Categories(const Inputs& inputs);
  std::string of(std::string_view path) const;

 private:
  const Inputs& inputs_;
  TextMap<std::string_view> by_fact_;  // first diff-composition fact of a path with a text category
  TextSet seen_;                       // paths whose first fact has no text category
};

/// One subject of the doors map.
struct Unit {
  std::string key;
  std::vector<std::string> files;
  std::string path;
  std::string label;
  std::string_view kind = "module";      // "module", "job", "screen" or "endpoint"
  std::string_view change = "modified";  // "added", "removed" or "modified"
  std::uint64_t weight = 0;
};

/// The units of the changed files, heaviest first, at most 10.
std::vector<Unit> units(const Inputs& inputs);

/// The areas of the units, in box order: (label, ascending unit indices); at most 6, or 5
/// when table subjects will be made.
std::vector<std::pair<std::string, std::vector<std::size_t>>> areas(const std::vector<Unit>& units,
                                                                    std::size_t table_count);

}  // namespace vintrel_view::skeleton::doors
