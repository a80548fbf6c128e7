// The subjects behaviours happen to, and the files of the view with their hunks, lines and the
// counts of a cut diff.
#pragma once

#include "view/model/common.hpp"

namespace vintrel_view::model {

enum class SubjectKind {
  Function,
  Module,
  Endpoint,
  Screen,
  Table,
  Resource,
  Queue,
  Job,
  Config,
  Package,
  External,
  Actor
};
const records::EnumDesc& describe(SubjectKind);

/// A thing behaviours happen to.
struct Subject {
  std::string id;
  std::string label;
  SubjectKind kind = SubjectKind::Function;
  std::optional<std::string> path;
  std::optional<std::string> layer;
  std::optional<ChangeKind> change;
  std::optional<bool> computed;
  bool operator==(const Subject&) const = default;
  static const records::Codec& describe();
};

enum class FileStatus { Added, Removed, Modified, Renamed, Outside };
const records::EnumDesc& describe(FileStatus);

/// A line's marker: " " context, "+" added, "-" removed.
enum class LineType { Context, Added, Removed };
const records::EnumDesc& describe(LineType);

enum class Coverage { Covered, Uncovered };
const records::EnumDesc& describe(Coverage);

/// The counts of a diff whose hunks were cut.
struct Truncated {
  std::uint64_t shown = 0;
  std::uint64_t total = 0;
  std::uint64_t added = 0;
  std::uint64_t deleted = 0;
  bool operator==(const Truncated&) const = default;
  static const records::Codec& describe();
};

/// One line of a hunk.
struct DiffLine {
  LineType t = LineType::Context;
  std::optional<std::int64_t> o;
  std::optional<std::int64_t> n;
  std::string code;
  std::optional<Coverage> cov;
  bool operator==(const DiffLine&) const = default;
  static const records::Codec& describe();
};

/// One hunk of a file's diff (or an excerpt of a file outside the diff).
struct Hunk {
  std::string header;
  std::vector<DiffLine> lines;
  bool operator==(const Hunk&) const = default;
  static const records::Codec& describe();
};

/// A file of the diff, or outside it but shown.
struct File {
  std::string path;
  std::optional<std::string> old_path;
  FileStatus status = FileStatus::Added;
  std::optional<bool> generated;
  std::optional<std::vector<Hunk>> hunks;
  std::optional<std::string> why;
  std::optional<std::string> zone;
  std::optional<std::string> lang;
  std::optional<Truncated> truncated;
  bool operator==(const File&) const = default;
  static const records::Codec& describe();
};

}  // namespace vintrel_view::model
