// Whether a command of the change under review runs confined, and each run's preparation: its
// scratch folder for temporary files and package caches, and the sandbox that lets it write
// only its tree and that folder. An unconfined run gets a note the facts carry.
#pragma once

#include <filesystem>
#include <map>
#include <vector>
#include <optional>
#include <string>
#include <string_view>

#include "core/error.hpp"
#include "core/exec.hpp"

namespace vintrel_facts::sandbox {

struct Confinement {
  std::optional<std::string> reason;  // why the command is not confined
  bool sandboxed = false;
  bool network = true;  // beyond localhost; always true unconfined

  /// The plan for a declaration with `sandbox` and `network` labelled `label`: unconfined
  /// when `sandbox` is false or no sandbox is available here (with the reason), else confined
  /// with the network only when `network` is true. Never fails.
  static Confinement plan(std::optional<bool> sandbox, std::optional<bool> network, std::string_view label);
  /// The plan for a machine whose sandbox is unavailable for `unavailable` (none: available).
  static Confinement plan_with(std::optional<bool> sandbox, std::optional<bool> network, std::string_view label,
                               const std::optional<vintrel_core::exec::SandboxUnavailable>& unavailable);

  /// `options` (already scrubbed) with `VINTREL_SCRATCH`, and when confined the temporary and
  /// cache variables under `scratch` and a sandbox writing only `scratch` and `tree`, and
  /// reading `readable` besides. With `changes`, `tree` is seen copy-on-write and never
  /// written: what the command writes there lands below `changes` (see `written`); without,
  /// `tree` (a copy of the run's own) is writable.
  /// The paths of `hidden` (what the reviewer keeps beside the code) are shown empty to it.
  vintrel_core::exec::ExecOptions apply(vintrel_core::exec::ExecOptions options, const std::filesystem::path& tree,
                                        const std::filesystem::path& scratch,
                                        const std::vector<std::filesystem::path>& readable = {},
                                        const std::optional<std::filesystem::path>& changes = {},
                                        const std::vector<std::filesystem::path>& hidden = {}) const;

  /// Where a command run by `apply` with `changes` left the files it wrote in its tree: below
  /// `changes` when confined, in the tree itself when not.
  std::filesystem::path written(const std::filesystem::path& tree, const std::filesystem::path& changes) const;

  /// The note of an unconfined command named `name`; none when confined or without a reason.
  std::optional<std::string> note(std::string_view name) const;
};

/// Writes below `over` (where what a command writes in the copy-on-write view of `tree` lands)
/// each text of `committed` (by path relative to `tree`) whose regular file in `tree` holds other
/// bytes: the checkout wrote it otherwise than committed (the attributes of the change may have
/// it re-encoded or its line ends converted), and the command reads it as committed. A path
/// absent from `committed`'s texts, from the tree, or not a regular file of it (a link) is left
/// alone. Failure: the text of the first file not written.
std::optional<std::string> show_committed(const std::filesystem::path& tree, const std::filesystem::path& over,
                                          const std::map<std::string, std::optional<std::string>>& committed);

/// Shows each of `paths` (relative to `tree`, a file or a link of it reached without a link on the
/// way) absent from the copy-on-write view of `tree` whose writes land below `over`: a tool that
/// looks its settings up by name finds none there, as it would not where the file is missing (an
/// empty file in its place is a settings file read first, base's beside it passed over). Returns
/// the paths it left alone, reached through a link or no file of `tree`, in order. Failure: the
/// text of the first file not removed.
vintrel_core::error::ReasonResult<std::vector<std::string>> show_absent(const std::filesystem::path& tree,
                                                                        const std::filesystem::path& over,
                                                                        const std::vector<std::string>& paths);

/// Writes below `over` an empty file in place of each of `paths` (relative to `tree`, reached
/// without a link on the way) that is a link in `tree` to no file or folder of it: out of the
/// tree, to nothing, or to a device or a pipe (a change's link to /dev/zero has a tool read
/// without end). The command reads such a link as an empty file. Returns the paths so covered,
/// in order. Failure: the text of the first file not written.
vintrel_core::error::ReasonResult<std::vector<std::string>> cover_links_out(const std::filesystem::path& tree,
                                                                            const std::filesystem::path& over,
                                                                            const std::vector<std::string>& paths);

}  // namespace vintrel_facts::sandbox
