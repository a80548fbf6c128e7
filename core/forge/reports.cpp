#include "core/forge/reports.hpp"

#include <algorithm>
#include <system_error>

#include "core/path.hpp"
#include "core/platform.hpp"
#include "core/reasons.hpp"
#include "core/text.hpp"

namespace vintrel_core::forge {

namespace fs = std::filesystem;
namespace reasons = vintrel_core::reasons;

namespace {

json::Value text_or_null(const std::optional<std::string>& s) { return s ? json::Value(*s) : json::Value(nullptr); }

bool finished(std::string_view status) {
  for (const std::string_view s : {"failed", "manual", "success", "skipped", "canceled", "cancelled", "completed"})
    if (status == s) return true;
  return false;
}

}  // namespace

CiReports CiReports::failed(std::string reason) {
  CiReports r;
  r.reason = std::move(reason);
  return r;
}

json::Value to_json(const CiPipeline& p) {
  json::Value v = json::Value::object();
  v["id"] = p.id;
  v["status"] = p.status;
  v["url"] = text_or_null(p.url);
  return v;
}

json::Value to_json(const CiJob& j) {
  json::Value v = json::Value::object();
  v["name"] = j.name;
  v["id"] = j.id ? json::Value(*j.id) : json::Value(nullptr);
  v["status"] = j.status;
  v["files"] = j.files;
  if (j.error) v["error"] = *j.error;
  if (j.expired) v["expired"] = true;
  return v;
}

json::Value to_json(const PipelineJob& j) {
  json::Value v = json::Value::object();
  v["id"] = j.id;
  v["name"] = j.name;
  if (j.stage) v["stage"] = *j.stage;
  v["status"] = j.status;
  if (j.duration_ms) v["durationMs"] = *j.duration_ms;
  if (j.url) v["url"] = *j.url;
  if (j.allow_failure) v["allowFailure"] = true;
  return v;
}

json::Value CiReports::serialize() const {
  json::Value v = json::Value::object();
  v["root"] = root ? json::Value(path::to_posix(*root)) : json::Value(nullptr);
  v["running"] = running;
  v["reason"] = text_or_null(reason);
  v["pipeline"] = pipeline ? to_json(*pipeline) : json::Value(nullptr);
  v["files"] = files;
  v["jobs"] = json::Value::array();
  for (const auto& j : jobs) v["jobs"].push_back(to_json(j));
  if (commit) v["commit"] = *commit;
  if (!pipeline_jobs.empty()) {
    v["pipelineJobs"] = json::Value::array();
    for (const auto& j : pipeline_jobs) v["pipelineJobs"].push_back(to_json(j));
  }
  return v;
}

std::string job_errors_note(const std::vector<CiJob>& jobs) {
  std::string joined;
  for (const auto& j : jobs) {
    if (!j.error) continue;
    joined += (joined.empty() ? "" : "; ") + *j.error;
  }
  return joined.empty() ? joined : " (" + joined + ")";
}

std::vector<std::string> artifact_files(const fs::path& root) {
  std::vector<std::string> out;
  auto canonical = platform::real_path(root);
  if (!canonical) return out;
  std::error_code ec;
  if (!fs::is_directory(*canonical, ec)) return out;
  fs::recursive_directory_iterator it(root, fs::directory_options::skip_permission_denied, ec), end;
  for (; !ec && it != end; it.increment(ec)) {
    const auto st = it->symlink_status(ec);
    if (ec) {
      ec.clear();
      continue;
    }
    const auto name = it->path().filename();
    if (fs::is_directory(st)) {
      if (name == ".git" || name == "node_modules") it.disable_recursion_pending();
      continue;
    }
    if (!fs::is_regular_file(st)) continue;
    const auto rel = text::to_utf8_lossy(it->path().lexically_relative(root).generic_string());
    if (rel.find('/') == std::string::npos) continue;
    out.push_back(rel);
  }
  std::sort(out.begin(), out.end());
  out.erase(std::unique(out.begin(), out.end()), out.end());
  return out;
}

MissingReport CiReports::missing_report(std::string_view what) const {
  const auto note = job_errors_note(jobs);
  const std::string label = pipeline ? "pipeline " + std::to_string(pipeline->id) + " (" + pipeline->status + ")"
                                     : std::string("the CI pipeline of head");
  if (running) return {std::string(what) + " not in the artifacts of " + label + " yet" + note, "pending"};
  if (reason) return {reasons::reason(reasons::ReasonCode::CiArtifacts, *reason + note), "unavailable"};
  const auto files = root ? artifact_files(*root) : std::vector<std::string>{};
  std::string downloaded;
  if (!files.empty()) {
    downloaded = "; downloaded: ";
    for (std::size_t i = 0; i < files.size() && i < 20; ++i) downloaded += (i ? ", " : "") + files[i];
    if (files.size() > 20) downloaded += ", and " + std::to_string(files.size() - 20) + " more";
  }
  return {std::string(what) + " not in the artifacts of " + label + note + downloaded, "unavailable"};
}

std::optional<std::string> CiReports::partial_report(std::string_view what, std::uint64_t count) const {
  if (!running) return std::nullopt;
  std::vector<std::string> still;
  for (const auto& j : jobs)
    if (!finished(j.status)) still.push_back(j.name);
  std::string part;
  if (still.empty()) {
    part = "the pipeline still runs";
  } else {
    std::string names;
    for (const auto& n : still) names += (names.empty() ? "" : ", ") + n;
    part = "job(s) " + names + " still run" + (still.size() == 1 ? "s" : "");
  }
  return std::to_string(count) + " " + std::string(what) + "(s) read while " + part + ": partial, not final" +
         job_errors_note(jobs);
}

}  // namespace vintrel_core::forge
