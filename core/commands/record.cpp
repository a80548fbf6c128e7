#include "core/commands/record.hpp"

#include <algorithm>
#include <utility>

#include "core/commands/line.hpp"
#include "core/fsutil.hpp"
#include "core/ids.hpp"
#include "core/log.hpp"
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

std::string_view side_name(Side side) { return side == Side::Base ? "base" : "head"; }

error::Result<std::string, error::Error> record_execution(const run::RunPaths& paths,
                                                          const ExecutionSpec& spec,
                                                          const exec::ExecResult& result) {
  auto claimed = paths.claim_execution();
  if (!claimed) return std::move(claimed).error();
  const std::string id = std::move(claimed).value();
  const fs::path record_path = paths.execution(id);
  const std::string side(side_name(spec.side));

  bool truncated = false;
  auto keep = [&](const std::string& output,
                  std::string_view stream) -> error::Result<std::string, error::Error> {
    Stored s = shorten(output);
    if (s.truncated) {
      truncated = true;
      const fs::path log =
          record_path.parent_path() / (id + "." + side + "." + std::string(stream) + ".log");
      if (auto w = fsutil::write_atomic(log, output); !w) return std::move(w).error();
    }
    return std::move(s.text);
  };
  auto out = keep(result.stdout, "stdout");
  if (!out) return std::move(out).error();
  auto err = keep(result.stderr, "stderr");
  if (!err) return std::move(err).error();

  json::Value outcome = json::Value::object();
  outcome["exitCode"] = result.code ? static_cast<std::int64_t>(*result.code) : std::int64_t{-1};
  outcome["stdout"] = std::move(out).value();
  outcome["stderr"] = std::move(err).value();
  outcome["durationMs"] = result.duration_ms;
  if (result.error) outcome["error"] = *result.error;
  if (truncated) outcome["truncated"] = true;

  json::Value rec = json::Value::object();
  rec["id"] = id;
  rec["label"] = spec.label;
  rec["argv"] = spec.argv;
  rec["command"] = line::shell_join(spec.argv);
  rec["cwd"] = spec.cwd ? json::Value(*spec.cwd) : json::Value(nullptr);
  rec["side"] = side;
  rec["startedAt"] = spec.started_at;
  if (spec.repo_command) rec["repoCommand"] = *spec.repo_command;
  rec[side] = std::move(outcome);

  if (auto w = fsutil::write_json_pretty(record_path, rec); !w) return std::move(w).error();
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
    auto v = fsutil::read_json(entry.path());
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
