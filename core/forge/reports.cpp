#include "core/forge/reports.hpp"

#include <sys/stat.h>

#include "core/tree.hpp"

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

// A folder written in the POSIX form of its path.
class PosixPathCodec final : public records::Codec {
 public:
  records::Outcome read(const json::Value& v, void* out, const records::Mode& mode) const override {
    std::string text;
    if (auto e = records::codecs::text().read(v, &text, mode)) return e;
    *static_cast<fs::path*>(out) = fs::path(text);
    return std::nullopt;
  }
  json::Value write(const void* in) const override { return path::to_posix(*static_cast<const fs::path*>(in)); }
  std::string expecting() const override { return records::codecs::text().expecting(); }
};

const PosixPathCodec& posix_path() {
  static const PosixPathCodec c;
  return c;
}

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

const records::Codec& CiPipeline::describe() {
  static const auto r = records::RecordBuilder<CiPipeline>("CiPipeline")
                            .required("id", &CiPipeline::id)
                            .required("status", &CiPipeline::status)
                            .optional("url", &CiPipeline::url)
                            .written(records::Writing::NullWhenAbsent)
                            .build();
  return r;
}

const records::Codec& CiJob::describe() {
  static const auto r = records::RecordBuilder<CiJob>("CiJob")
                            .required("name", &CiJob::name)
                            .optional("id", &CiJob::id)
                            .written(records::Writing::NullWhenAbsent)
                            .required("status", &CiJob::status)
                            .required("files", &CiJob::files)
                            .optional("error", &CiJob::error)
                            .required("expired", &CiJob::expired, &records::codecs::flag())
                            .written(records::Writing::WhenNotEmpty)
                            .build();
  return r;
}

const records::Codec& PipelineJob::describe() {
  static const auto r = records::RecordBuilder<PipelineJob>("PipelineJob")
                            .required("id", &PipelineJob::id)
                            .required("name", &PipelineJob::name)
                            .optional("stage", &PipelineJob::stage)
                            .required("status", &PipelineJob::status)
                            .optional("durationMs", &PipelineJob::duration_ms)
                            .optional("url", &PipelineJob::url)
                            .required("allowFailure", &PipelineJob::allow_failure, &records::codecs::flag())
                            .written(records::Writing::WhenNotEmpty)
                            .build();
  return r;
}

const records::Codec& CiReports::describe() {
  static const auto r = records::RecordBuilder<CiReports>("CiReports")
                            .optional_as("root", &CiReports::root, posix_path())
                            .written(records::Writing::NullWhenAbsent)
                            .required("running", &CiReports::running)
                            .optional("reason", &CiReports::reason)
                            .written(records::Writing::NullWhenAbsent)
                            .optional("pipeline", &CiReports::pipeline)
                            .written(records::Writing::NullWhenAbsent)
                            .required("files", &CiReports::files)
                            .required("jobs", &CiReports::jobs)
                            .optional("commit", &CiReports::commit)
                            .required("pipelineJobs", &CiReports::pipeline_jobs)
                            .written(records::Writing::WhenNotEmpty)
                            .build();
  return r;
}

json::Value to_json(const CiPipeline& p) { return records::write(p); }
json::Value to_json(const CiJob& j) { return records::write(j); }
json::Value to_json(const PipelineJob& j) { return records::write(j); }
json::Value CiReports::serialize() const { return records::write(*this); }

void CiReports::hide(const redact::Secrets& secrets) {
  const auto one = [&](std::string& t) { t = redact::text(t, secrets); };
  const auto maybe = [&](std::optional<std::string>& t) {
    if (t) one(*t);
  };
  maybe(reason);
  maybe(commit);
  if (pipeline) {
    one(pipeline->status);
    maybe(pipeline->url);
  }
  for (auto& j : jobs) {
    one(j.name);
    one(j.status);
    maybe(j.error);
  }
  for (auto& j : pipeline_jobs) {
    one(j.name);
    maybe(j.stage);
    one(j.status);
    maybe(j.url);
  }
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
  // A few folders open at a time and no call per level: artifacts of any depth are walked.
  (void)tree::walk(root, [&](const tree::Entry& e) {
    const mode_t mode = e.status->st_mode;
    if (S_ISDIR(mode)) return e.name != ".git" && e.name != "node_modules";
    if (!S_ISREG(mode)) return false;
    const auto rel = text::to_utf8_lossy(e.path);
    if (rel.find('/') != std::string::npos) out.push_back(rel);
    return false;
  });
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

std::optional<std::string> CiReports::incomplete_report(std::string_view what, std::uint64_t count) const {
  if (running) return std::nullopt;
  // A job that did not run (skipped, left to a hand or an approval, not in the pipeline) has
  // nothing to lack. A workflow run is "completed" however it ended: its conclusion, the status
  // of its pipeline job, tells.
  const auto ran = [&](const CiJob& j) {
    std::string_view status = j.status;
    for (const auto& p : pipeline_jobs)
      if (p.id == *j.id) {
        status = p.status;
        break;
      }
    return status != "skipped" && status != "manual" && status != "action_required";
  };
  std::vector<CiJob> lacking;
  for (const auto& j : jobs)
    if (j.error && j.id && ran(j)) lacking.push_back(j);
  if (lacking.empty()) return std::nullopt;
  std::string names;
  for (const auto& j : lacking) names += (names.empty() ? "" : ", ") + j.name;
  return std::to_string(count) + " " + std::string(what) + "(s) read without every artifact of job(s) " + names +
         ": partial" + job_errors_note(lacking);
}

}  // namespace vintrel_core::forge
