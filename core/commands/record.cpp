/*
 * Turns the result of a finished command into a JSON record in the run folder, with separate log
 * files for outputs too long for the record. record_execution drives it: it claims an id, passes
 * stdout and then stderr through keep_output, fills the SideRun of the side that ran and writes
 * the record last. The logs share one byte budget, measured anew from the files on disk each time
 * an output is cut. The describe functions give the spellings and keys under which the types are
 * stored.
 */
#include "core/commands/record.hpp"

#include <utility>

#include "core/commands/line.hpp"
#include "core/file.hpp"
#include "core/records.hpp"
#include "core/run.hpp"
#include "core/text.hpp"

namespace vintrel_core::commands::record {

namespace fs = std::filesystem;

// The mark comes on top of limit, so a shortened text can be longer than limit. total serves a
// caller whose output is itself only a part of what the command printed; it has no effect when
// output fits.
KeptOutput cut_output(std::string_view output, std::size_t limit, std::optional<std::uint64_t> total) {
  if (output.size() <= limit) return {std::string(output), false};
  // Cutting at limit itself could split a multi-byte character and leave invalid UTF-8 in the
  // record.
  const std::size_t cut = text::floor_char_boundary(output, limit);
  std::string s(output.substr(0, cut));
  s += "\n\xE2\x80\xA6 [truncated, " + std::to_string(total.value_or(output.size())) + " bytes total]";
  return {std::move(s), true};
}

fs::path output_log(const run::RunPaths& paths, std::string_view id, std::string_view side, std::string_view stream) {
  std::string name = naming::sanitize(id);
  name.append(".").append(side).append(".").append(stream).append(".log");
  return paths.executions() / name;
}

namespace {

// The bytes the output logs of the run folder hold now (files that cannot be read count nothing).
std::uint64_t logged_bytes(const run::RunPaths& paths) {
  std::uint64_t total = 0;
  std::error_code ec;
  fs::directory_iterator it(paths.executions(), ec);
  // A folder that cannot be opened sets ec and counts as 0 bytes; an error on the way ends the
  // loop with the total so far.
  for (const fs::directory_iterator end; !ec && it != end; it.increment(ec)) {
    const std::string name = it->path().filename().native();
    if (name.size() <= 4 || name.compare(name.size() - 4, 4, ".log") != 0) continue;
    std::error_code size_ec;
    // symlink_status does not follow links, so a link named like a log adds nothing, whatever the
    // size of its target.
    const auto size =
        it->symlink_status(size_ec).type() == fs::file_type::regular ? fs::file_size(it->path(), size_ec) : 0;
    if (!size_ec) total += size;
  }
  return total;
}

}  // namespace

std::string log_text(std::string_view output, std::uint64_t logged) {
  // The comparison keeps the unsigned subtraction from wrapping once the logs are at or over the
  // bound, which their marks can bring about. With no room left, a non-empty output leaves only
  // the mark.
  const std::uint64_t room = logged < kMaxLoggedOutput ? kMaxLoggedOutput - logged : 0;
  if (output.size() <= room) return std::string(output);
  std::string s(output.substr(0, text::floor_char_boundary(output, static_cast<std::size_t>(room))));
  // The right side is built before it is appended, so s.size() is the length of the kept prefix
  // without the mark.
  s += "\n\xE2\x80\xA6 [log cut after " + std::to_string(s.size()) + " of " + std::to_string(output.size()) +
       " bytes: the logs of this run hold at most " + std::to_string(kMaxLoggedOutput) + " bytes]\n";
  return s;
}

error::ErrorResult<KeptOutput> keep_output(const run::RunPaths& paths, std::string_view id, std::string_view side,
                                           std::string_view stream, std::string_view output) {
  KeptOutput kept = cut_output(output, kMaxStoredOutput);
  if (kept.truncated) {
    // The logs are measured before this one is written, so the stderr of a run finds less room
    // when its stdout was logged just before.
    const std::string logged = log_text(output, logged_bytes(paths));
    if (auto w = file::write_atomic(output_log(paths, id, side, stream), logged); !w) return std::move(w).error();
  }
  return kept;
}

error::ErrorResult<void> write_record(const run::RunPaths& paths, std::string_view id, const json::Value& record) {
  return file::write_json_pretty(paths.execution(id), record);
}

// The spellings stand in the order of the enumerators, because side_name uses the value as an
// index.
const records::EnumDesc& describe(Side) {
  static const records::EnumDesc d{"Side", {"base", "head"}};
  return d;
}

std::string_view side_name(Side side) { return describe(side).spellings.at(static_cast<std::size_t>(side)); }

// Same order as the enumerators: unconfined_named casts the index of a spelling back to the value,
// so a new cause must take the same place in both lists.
const records::EnumDesc& describe(Unconfined) {
  static const records::EnumDesc d{"Unconfined",
                                   {"sandbox-false", "bubblewrap-absent", "user-namespaces-refused", "unavailable"}};
  return d;
}

std::optional<Unconfined> unconfined_named(std::string_view text) {
  const auto& spellings = describe(Unconfined{}).spellings;
  for (std::size_t i = 0; i < spellings.size(); ++i)
    if (spellings[i] == text) return static_cast<Unconfined>(i);
  return std::nullopt;
}

// Never gives Declared, which is no gap of the machine; a gap without a case of its own becomes
// Unavailable.
Unconfined unconfined_by(exec::SandboxGap gap) {
  switch (gap) {
    case exec::SandboxGap::BubblewrapAbsent: return Unconfined::BubblewrapAbsent;
    case exec::SandboxGap::UserNamespacesRefused: return Unconfined::UserNamespacesRefused;
    case exec::SandboxGap::Other: break;
  }
  return Unconfined::Unavailable;
}

const records::Codec& SideRun::describe() {
  static const records::RecordDesc r = records::RecordBuilder<SideRun>("SideRun")
                                           .required("exitCode", &SideRun::exit_code)
                                           .required("stdout", &SideRun::stdout)
                                           .required("stderr", &SideRun::stderr)
                                           .required("durationMs", &SideRun::duration_ms)
                                           .optional("error", &SideRun::error)
                                           .optional("truncated", &SideRun::truncated)
                                           .build();
  return r;
}

// The NullWhenAbsent setting belongs to cwd, the field named just before it.
const records::Codec& ExecutionRecord::describe() {
  static const records::RecordDesc r = records::RecordBuilder<ExecutionRecord>("ExecutionRecord")
                                           .required("id", &ExecutionRecord::id)
                                           .required("label", &ExecutionRecord::label)
                                           .required("argv", &ExecutionRecord::argv)
                                           .required("command", &ExecutionRecord::command)
                                           .optional("cwd", &ExecutionRecord::cwd)
                                           .written(records::Writing::NullWhenAbsent)
                                           .required("side", &ExecutionRecord::side)
                                           .required("startedAt", &ExecutionRecord::started_at)
                                           .optional("repoCommand", &ExecutionRecord::repo_command)
                                           .optional("base", &ExecutionRecord::base)
                                           .optional("head", &ExecutionRecord::head)
                                           .build();
  return r;
}

error::ErrorResult<std::string> record_execution(const run::RunPaths& paths, const ExecutionSpec& spec,
                                                 const exec::ExecResult& result) {
  auto claimed = paths.claim_execution();
  if (!claimed) return std::move(claimed).error();
  const std::string id = std::move(claimed).value();
  const std::string_view side = side_name(spec.side);

  SideRun run;
  // Shared by both streams, so one cut output is enough to set truncated. It is never set to
  // false: it stays absent when both outputs fit.
  auto keep = [&](const std::string& output, std::string_view stream, std::string& kept) -> error::ErrorResult<void> {
    auto k = keep_output(paths, id, side, stream, output);
    if (!k) return std::move(k).error();
    if (k->truncated) run.truncated = true;
    kept = std::move(k->text);
    return {};
  };
  if (auto r = keep(result.stdout, "stdout", run.stdout); !r) return std::move(r).error();
  if (auto r = keep(result.stderr, "stderr", run.stderr); !r) return std::move(r).error();
  // Without a code the default of -1 stays.
  if (result.code) run.exit_code = *result.code;
  run.duration_ms = result.duration_ms;
  run.error = result.error;

  ExecutionRecord rec;
  rec.id = id;
  rec.label = spec.label;
  rec.argv = spec.argv;
  rec.command = line::shell_join(spec.argv);
  rec.cwd = spec.cwd;
  rec.side = spec.side;
  rec.started_at = spec.started_at;
  rec.repo_command = spec.repo_command;
  (spec.side == Side::Base ? rec.base : rec.head) = std::move(run);

  // Comes after the logs, so a record that holds a shortened output is written only once the log
  // of that output is.
  if (auto w = write_record(paths, id, records::write(rec)); !w) return std::move(w).error();
  return id;
}

}  // namespace vintrel_core::commands::record
