// Recorded executions: a run of one of the repository's own commands kept in the run
// folder's "executions/" as "<X-n>.json" (an `ExecutionRecord`), with the longer outputs in log
// files beside it when the record holds them shortened (within the bound of the run's logs); and
// the reader of those records.
#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/error.hpp"
#include "core/exec.hpp"
#include "core/json.hpp"
#include "core/naming.hpp"
#include "core/run.hpp"
#include "core/tuning.hpp"

namespace vintrel_core::records {
class Codec;
struct EnumDesc;
}  // namespace vintrel_core::records

namespace vintrel_core::commands::record {

/// The side of the change a command ran on.
enum class Side { Base, Head };
const records::EnumDesc& describe(Side);

/// "base" or "head".
std::string_view side_name(Side side);

/// Why a command ran unconfined, as the records of its run name it: declared so ("sandbox:
/// false"), or no sandbox on the machine for want of bubblewrap, for want of user namespaces, or
/// for another reason.
enum class Unconfined { Declared, BubblewrapAbsent, UserNamespacesRefused, Unavailable };
/// Spelled "sandbox-false", "bubblewrap-absent", "user-namespaces-refused", "unavailable".
const records::EnumDesc& describe(Unconfined);

/// The cause spelled `text`; none for another text.
std::optional<Unconfined> unconfined_named(std::string_view text);

/// The cause a machine whose sandbox is unavailable for `gap` gives.
Unconfined unconfined_by(exec::SandboxGap gap);

/// What the caller says about a run.
struct ExecutionSpec {
  std::string label;                        // what ran, for people ("tests")
  std::vector<std::string> argv;            // the program and its arguments as run
  std::string started_at;                   // `naming::now_iso` at the start
  std::optional<std::string> cwd;           // the working folder shown
  std::optional<std::string> repo_command;  // the line as the repository declared it
  Side side = Side::Head;
};

/// Outputs longer than this many bytes are shortened in the record.
inline constexpr std::size_t kMaxStoredOutput = 20'000;
/// What the output logs of one run folder hold together, at most (their marks aside).
inline constexpr std::uint64_t kMaxLoggedOutput = tuning::kKeptRunOutput;

/// What the run on one side gave, as its record holds it.
struct SideRun {
  std::int64_t exit_code = -1;  // "exitCode"; -1 when the process gave no code
  std::string stdout;           // shortened past `kMaxStoredOutput`
  std::string stderr;
  std::uint64_t duration_ms = 0;     // "durationMs"
  std::optional<std::string> error;  // why it did not run or did not finish
  std::optional<bool> truncated;     // true when an output was shortened, else absent

  /// Keys "exitCode", "stdout", "stderr", "durationMs", then "error" and "truncated" when
  /// present.
  static const records::Codec& describe();
};

/// One recorded execution, as "executions/<id>.json" holds it.
struct ExecutionRecord {
  std::string id;
  std::string label;
  std::vector<std::string> argv;
  std::string command;             // `argv` as one shell line
  std::optional<std::string> cwd;  // written as null when absent
  Side side = Side::Head;
  std::string started_at;                   // "startedAt"
  std::optional<std::string> repo_command;  // "repoCommand", left out when absent
  std::optional<SideRun> base;              // the run, under the name of its side
  std::optional<SideRun> head;

  /// Keys "id", "label", "argv", "command", "cwd", "side", "startedAt", "repoCommand",
  /// "base", "head"; the last three left out when absent.
  static const records::Codec& describe();
};

/// An output as a record or an answer keeps it.
struct KeptOutput {
  std::string text;
  bool truncated = false;
};

/// `output` whole when it has at most `limit` bytes; otherwise its longest prefix that ends on
/// a character boundary at or before `limit`, a line break, and "… [truncated, {} bytes
/// total]" with `total` (the length of `output` when not given).
KeptOutput cut_output(std::string_view output, std::size_t limit, std::optional<std::uint64_t> total = std::nullopt);

/// The file beside the record of `id` that keeps the whole `stream` ("stdout", "stderr") of
/// the run on `side` ("base", "head"): "executions/<id>.<side>.<stream>.log". Pure.
std::filesystem::path output_log(const run::RunPaths& paths, std::string_view id, std::string_view side,
                                 std::string_view stream);

/// What the log of `output` keeps when the run's logs already hold `logged` bytes: the whole
/// output while it fits in what is left of `kMaxLoggedOutput`; otherwise its longest prefix
/// that ends on a character boundary within that room, a line break and "… [log cut after {}
/// of {} bytes: the logs of this run hold at most {} bytes]" and a line break. Pure.
std::string log_text(std::string_view output, std::uint64_t logged);

/// `output` cut at `kMaxStoredOutput` for the record of `id`; when it is cut, the output is first
/// written to its `output_log` (as `log_text` keeps it, from the logs the run folder holds
/// now). Failure: the `Io` error of that write.
error::ErrorResult<KeptOutput> keep_output(const run::RunPaths& paths, std::string_view id, std::string_view side,
                                           std::string_view stream, std::string_view output);

/// Writes `record` (two-space JSON and a final newline, atomically) as the execution `id`,
/// over its claim. Failure: the error of the write.
error::ErrorResult<void> write_record(const run::RunPaths& paths, std::string_view id, const json::Value& record);

/// Claims an execution id, writes the log files of shortened outputs, then the record.
/// Result: the id ("X-n"). Failure: the claim's error or a write's `Io` error (no record is
/// written then; the empty claim stays, and readers skip it).
error::ErrorResult<std::string> record_execution(const run::RunPaths& paths, const ExecutionSpec& spec,
                                                 const exec::ExecResult& result);

}  // namespace vintrel_core::commands::record
