// The external analysis tools: their fixed table, where they are looked for (never inside the
// repository under review), the optional npx fallback, and running a found tool.
// Kept in core although only the collectors call it today: the view's reason texts read the
// tool table (`missing_tool`) and the test runs look programs up (`on_path`).
#pragma once

#include <chrono>
#include <filesystem>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/error.hpp"
#include "core/exec.hpp"

namespace vintrel_core::tools {

/// One row of the tool table.
struct ToolSpec {
  std::string_view name;
  /// File name of the executable.
  std::string_view exe;
  /// Pinned packages that provide `exe` through npx; empty when the tool is not an npm package.
  std::vector<std::string_view> npx_packages;
  /// What the tool is used for, as shown to the reviewer.
  std::string_view purpose;
  /// The command a user runs to install it.
  std::string_view install;
  std::optional<std::string_view> version;
};

/// The six tools, in their fixed order.
const std::vector<ToolSpec>& tool_table();
/// The row named `name`, or null.
const ToolSpec* find_tool(std::string_view name);
/// The row whose executable is `exe`, or null.
const ToolSpec* find_exe(std::string_view exe);

/// Where tools are looked for; built once per command and passed down.
struct ToolEnv {
  /// Searched first.
  std::vector<std::filesystem::path> tool_dirs;
  /// The search path ("/a:/b"); absent when unset.
  std::optional<std::string> search_path;
  /// Environment variables whose names begin with "VINTREL_".
  std::map<std::string, std::string> vars;
  /// Work folder of the npx fallback.
  std::filesystem::path npx_dir;
  bool allow_npx = false;
  /// Folders every tool run may write besides its own temporary folder: none for a command (a
  /// tool writes nothing of the host); a test hands its stand-in tools a folder for their log.
  std::vector<std::filesystem::path> writable;

  /// A snapshot of this process: "tools" beside the executable, then, for a program built in a
  /// checkout, the tools its `scripts/setup` installed there (`checkout_tool_dirs`), `PATH`, the
  /// VINTREL_ variables, "<temp>/vintrel-npx", and no npx fallback.
  static ToolEnv default_env();
};

/// Where the program built in the folder `build` finds the tools of its checkout (the one the
/// folder's CMakeCache.txt names): "tools/node_modules/.bin" and "tools/rules/node_modules/.bin"
/// there; none for a folder that is no build folder (an installed program).
std::vector<std::filesystem::path> checkout_tool_dirs(const std::filesystem::path& build);

enum class ToolSource { Env, Installed, Path, Npx };

/// A tool found for use.
struct ResolvedTool {
  std::filesystem::path path;
  /// "{name}@{version}", "{name}@unknown" without a pinned version, "{name}@path" from PATH.
  std::string label;
  ToolSpec tool;
  ToolSource source = ToolSource::Path;
  /// The repository it was found for: no folder of it is on the search path of its runs.
  std::filesystem::path repo{};
};

/// Why a tool cannot be used: the failure, and the tool's row when it is missing (not found,
/// not installed); null when it was found but cannot be used (an override naming no file, an
/// npx set-up that failed).
struct Unresolved {
  error::Failure failure;
  const ToolSpec* missing = nullptr;

  const std::string& message() const { return failure.message(); }
  std::string one_line() const { return failure.one_line(); }
};

/// Finds `tool` for the repository `repo`: its override variable, the tool folders, the search
/// path, then npx when allowed. Failure: the reason, e.g. "semgrep not found on PATH", with the
/// tool named missing when it is.
error::Result<ResolvedTool, Unresolved> resolve_tool(const ToolSpec& tool, const std::filesystem::path& repo,
                                                     const ToolEnv& env);

/// How a resolved tool runs in `cwd`: confined like a project command (its working folder and
/// `readable` read-only, the `writable` folders of `env`, its program with its package and interpreter, no home, no
/// network, nothing else of the host), with a scrubbed environment whose search path holds only the tool's folder, its
/// interpreter's and the system's, its own process group and the time-out.
exec::ExecOptions tool_options(const ResolvedTool& tool, const std::filesystem::path& cwd,
                               std::optional<std::chrono::nanoseconds> timeout, const ToolEnv& env,
                               const std::vector<std::filesystem::path>& readable = {});

/// Runs a resolved tool in `cwd` under `tool_options`; where no sandbox is available it does not
/// run and the result says why.
exec::ExecResult run_tool(const ResolvedTool& tool, const std::vector<std::string>& args,
                          const std::filesystem::path& cwd, std::optional<std::chrono::nanoseconds> timeout,
                          const ToolEnv& env, const std::vector<std::filesystem::path>& readable = {});

/// The search path `path_list` ("/a:/b") without its relative entries and the folders that lie
/// in `repo`: a program found by it, or by what it runs, is none of the repository's.
std::string search_path_outside(std::string_view path_list, const std::filesystem::path& repo);

/// The first executable named `exe` in the absolute entries of the search path that lie
/// outside `repo`; nothing when there is none.
std::optional<std::filesystem::path> on_path(std::string_view exe, const std::filesystem::path& repo,
                                             const ToolEnv& env);

/// Whether `path` lies in `folder` (a folder lies in itself), after resolving both.
bool inside(const std::filesystem::path& path, const std::filesystem::path& folder);

/// The override variable of a tool: "ast-grep" gives "VINTREL_TOOL_AST_GREP".
std::string env_name(std::string_view tool_name);

/// The tool a stored reason text about a missing tool speaks of ("buf not found on PATH"), or
/// null. For reading documents written earlier; a tool found missing now is named by
/// `Unresolved::missing`.
const ToolSpec* missing_tool(std::string_view message);

}  // namespace vintrel_core::tools
