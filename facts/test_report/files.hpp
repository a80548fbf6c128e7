// The files attached to a test case: paths a report lists, found safely inside the folder its
// artifacts were extracted to, and the screenshots Cypress writes beside its reports.
#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <variant>
#include <vector>

#include "core/records.hpp"

namespace vintrel_facts::test_report {

enum class AttachmentKind { Image, Text, Trace, Video, Other };
enum class AttachmentProblem { Absent, Outside, TooLarge };

/// "image", "text", "trace", "video", "other".
std::string_view to_string(AttachmentKind kind);
/// "absent", "outside", "tooLarge".
std::string_view to_string(AttachmentProblem problem);
const vintrel_core::records::EnumDesc& describe(AttachmentKind);
const vintrel_core::records::EnumDesc& describe(AttachmentProblem);

/// The largest attachment accepted.
inline constexpr std::uint64_t kAttachmentCap = 20971520;

struct Attachment {
  std::string name;
  std::optional<std::string> path;  // relative to the run folder; absent when not accepted
  AttachmentKind kind = AttachmentKind::Other;
  std::optional<std::string> content_type;
  std::optional<std::uint64_t> size;
  std::optional<AttachmentProblem> problem;
  bool operator==(const Attachment&) const = default;
  static const vintrel_core::records::Codec& describe();
};

/// The path in normal form: "." dropped, ".." removing the component before; nothing for a
/// rooted path, a drive prefix or a path that climbs above its start.
std::optional<std::string> normalize_relative(std::string_view path);

namespace files {

/// The kind of a file from its extension, with the media type of images.
std::pair<AttachmentKind, std::optional<std::string>> kind_of(std::string_view name);

/// An accepted file: its path relative to the report's folder and its size.
struct Accepted {
  std::string path;
  std::uint64_t size = 0;
};

/// Finds `listed` inside `folder` (absolute): relative to `root` (the report file's folder,
/// relative to `folder`) or to any of root's parents, or, for an absolute path, any of its
/// tails. Never through a symbolic link, never outside `folder`.
std::variant<Accepted, AttachmentProblem> resolve(const std::filesystem::path& folder, std::string_view root,
                                                  std::string_view listed);

/// The attachment record of one listed path; `label` prefixes accepted paths.
Attachment attachment(const std::filesystem::path& folder, std::string_view label, std::string_view root,
                      std::string_view listed);

/// The Cypress screenshots below `folder` ("**/screenshots/**/*.png"), relative and sorted.
std::vector<std::string> cypress_shots(const std::filesystem::path& folder);

/// Whether the screenshot at `path` was taken when the case titled `title` failed.
bool shot_matches(std::string_view title, std::string_view path);

/// The screenshots of `shots` that belong to the case `name` (of spec file `file`, when known).
std::vector<Attachment> cypress_shots_of(const std::vector<std::string>& shots, std::string_view name,
                                         const std::optional<std::string>& file, const std::filesystem::path& folder,
                                         std::string_view label);

}  // namespace files

}  // namespace vintrel_facts::test_report
