#include "core/commands/record.hpp"

#include <algorithm>
#include <utility>

#include "core/commands/line.hpp"
#include "core/file.hpp"
#include "core/ids.hpp"
#include "core/log.hpp"
#include "core/records.hpp"
#include "core/run.hpp"
#include "core/text.hpp"

namespace vintrel_core::commands::record {

namespace fs = std::filesystem;

namespace {

struct Stored {
  std::string text;
  bool truncated = false;
};

Stored shorten(const std::string& output) {
  if (output.size() <= kMaxStoredOutput) return {output, false};
  const std::size_t cut = text::floor_char_boundary(output, kMaxStoredOutput);
  std::string s = output.substr(0, cut);
  s += "\n\xE2\x80\xA6 [truncated, " + std::to_string(output.size()) + " bytes total]";
  return {std::move(s), true};
}

}  // namespace

const records::EnumDesc& describe(Side) {
  static const records::EnumDesc d{"Side", {"base", "head"}};
  return d;
}

std::string_view side_name(Side side) {
  return describe(side).spellings.at(static_cast<std::size_t>(side));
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

const records::Codec& ExecutionRecord::describe() {
  static const records::RecordDesc r =
      records::RecordBuilder<ExecutionRecord>("ExecutionRecord")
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

error::ErrorResult<std::string> record_execution(const run::RunPaths& paths,
                                                 const ExecutionSpec& spec,
                                                 const exec::ExecResult& result) {
  auto claimed = paths.claim_execution();
  if (!claimed) return std::move(claimed).error();
  const std::string id = std::move(claimed).value();
  const fs::path record_path = paths.execution(id);
  const std::string side(side_name(spec.side));

  SideRun run;
  auto keep = [&](const std::string& output, std::string_view stream,
                  std::string& kept) -> error::ErrorResult<void> {
    Stored s = shorten(output);
    if (s.truncated) {
      run.truncated = true;
      const fs::path log =
          record_path.parent_path() / (id + "." + side + "." + std::string(stream) + ".log");
      if (auto w = file::write_atomic(log, output); !w) return std::move(w).error();
    }
    kept = std::move(s.text);
    return {};
  };
  if (auto r = keep(result.stdout, "stdout", run.stdout); !r) return std::move(r).error();
  if (auto r = keep(result.stderr, "stderr", run.stderr); !r) return std::move(r).error();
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

  if (auto w = file::write_json_pretty(record_path, records::write(rec)); !w) {
    return std::move(w).error();
  }
  return id;
}

std::vector<json::Value> read_executions(const run::RunPaths& paths) {
  std::vector<std::pair<std::uint64_t, json::Value>> found;
  std::error_code ec;
  fs::directory_iterator it(paths.executions(), ec);
  if (ec) return {};
  // Stepping with an error code: a listing that fails halfway ends the walk, never throws.
  for (const fs::directory_iterator end; it != end; it.increment(ec)) {
    const auto& entry = *it;
    const std::string name = entry.path().filename().native();
    if (name.size() <= 5 || name.compare(name.size() - 5, 5, ".json") != 0) continue;
    auto n = ids::ExecId::parse(std::string_view(name).substr(0, name.size() - 5));
    if (!n) continue;
    std::error_code size_ec;
    if (fs::file_size(entry.path(), size_ec) == 0 || size_ec) continue;  // a bare claim
    auto v = file::read_json(entry.path());
    if (!v) {
      log::warn("vintrel_core::commands::record",
                "skipping unreadable execution " + name + ": " + v.error().one_line());
      continue;
    }
    if (!v->is_object()) continue;
    found.emplace_back(*n, std::move(v).value());
  }
  std::sort(found.begin(), found.end(),
            [](const auto& a, const auto& b) { return a.first < b.first; });
  std::vector<json::Value> out;
  out.reserve(found.size());
  for (auto& [n, v] : found) out.push_back(std::move(v));
  return out;
}

}  // namespace vintrel_core::commands::record
