// Running the tool check of a deterministic card (ast-grep, semgrep or dependency-cruiser) on a
// list of files, and reading its JSON output into matches.
#pragma once

#include <cstdint>
#include <filesystem>
#include <functional>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/error.hpp"
#include "core/tools.hpp"
#include "facts/rules/card.hpp"
#include "facts/settings_chain.hpp"

namespace vintrel_facts::rules {

/// One place that breaks a card's rule.
struct Match {
  std::string path;
  std::string text;
  std::string message;
  std::optional<std::uint32_t> line;
  std::optional<std::uint32_t> end_line;
};

/// A file given to the tool that it did not read, and the tool's reason ("fileTooLarge").
struct Skipped {
  std::string path;
  std::string reason;
};

struct CheckOutput {
  std::vector<Match> matches;
  /// The files the tool did not read: those it passed over (ast-grep leaves a file of more than
  /// 3 MB unread and says so only on its standard error), in the order given, after the links to
  /// no file of the tree that a dependency-cruiser check is shown as empty files.
  std::vector<Skipped> skipped;
  /// The tool as resolved ("ast-grep@0.51.3").
  std::string label;
};

/// The most files given to one run of a tool.
inline constexpr std::size_t kFilesPerRun = 200;

/// Why a check did not run: one sentence, and the tool's row when the reason is that tool missing.
struct CheckFailure {
  CheckFailure(std::string text, const vintrel_core::tools::ToolSpec* missing = nullptr)  // NOLINT
      : text(std::move(text)), missing(missing) {}
  std::string text;
  const vintrel_core::tools::ToolSpec* missing;
};

/// The texts at base of files named relative to the tree a check runs in (absent: not at base),
/// or why they cannot be read.
using BaseTexts = std::function<vintrel_core::error::ReasonResult<std::map<std::string, std::optional<std::string>>>(
    const std::vector<std::string>&)>;

/// Runs the card's check on `files` (relative to `cwd`). With `base`, the settings files a
/// dependency-cruiser rule names in its options (its tsConfig, webpackConfig and babelConfig)
/// are base's, shown over the tree's where it is seen copy-on-write (empty when base has none);
/// with `sides` (the files of either side) too, those the settings build on, followed. With
/// `head` (the texts of files as committed at head, read like `base`), the files checked that
/// the tree holds otherwise are shown as committed there too.
vintrel_core::error::Result<CheckOutput, CheckFailure> run_check(
    const RuleCard& card, const std::vector<std::string>& files, const fs::path& cwd, const fs::path& repo,
    const vintrel_core::tools::ToolEnv& env, const BaseTexts& base = nullptr, const settings_chain::Sides& sides = {},
    const BaseTexts& head = nullptr);

/// The reason ast-grep gives, on its standard error under "--inspect=entity", for passing over the
/// file it was given as `arg`; nothing when it read it.
std::optional<std::string> ast_grep_skipped(std::string_view err, std::string_view arg);

/// The matches in a tool's JSON output, by check type ("ast-grep", "semgrep", "dependency-cruiser").
std::vector<Match> read_matches(std::string_view check_type, const vintrel_core::json::Value& doc);

}  // namespace vintrel_facts::rules
