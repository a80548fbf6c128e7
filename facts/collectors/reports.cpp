#include "facts/collectors/reports.hpp"

#include <sys/stat.h>

#include <set>
#include <system_error>

#include "core/classify.hpp"
#include "facts/collect/context.hpp"
#include "facts/collectors/common.hpp"

namespace vintrel_facts::collectors::reports {

namespace fs = std::filesystem;

readers::ReaderContext reader_ctx(const collect::Context& ctx, const fs::path& folder,
                                  std::string_view collector, FactKind kind) {
  readers::ReaderContext out;
  std::error_code ec;
  const fs::path absolute = fs::absolute(folder, ec);
  out.folder = (ec ? folder : absolute).string();
  out.collector = std::string(collector);
  out.kind = kind;
  out.config = ctx.config;
  if (ctx.trusted) out.metrics = ctx.trusted->metrics;
  out.changes = ctx.changes;
  out.tracked = ctx.head_files();
  auto classifier = ctx.classifier;
  if (classifier)
    out.classify = [classifier](std::string_view path) {
      return std::string(vintrel_core::classify::to_string(classifier->category(path)));
    };
  out.base_rev = ctx.base;
  out.head_rev = ctx.head;
  if (ctx.run_dir) out.run_dir = ctx.run_dir->string();
  return out;
}

bool older_than(const fs::path& file, std::int64_t commit_time) {
  struct stat st {};
  if (::stat(file.c_str(), &st) != 0) return false;
  const double mtime =
      static_cast<double>(st.st_mtim.tv_sec) + static_cast<double>(st.st_mtim.tv_nsec) / 1e9;
  return mtime < static_cast<double>(commit_time);
}

FactDraft tracked_report(std::string_view collector, FactKind kind, const std::string& path) {
  return unavailable_fact(collector, kind,
                          "ignored " + path +
                              ": the report is tracked in the repository at head; reports must "
                              "come from CI or a command",
                          path, AbsenceStatus::Unavailable);
}

AbsenceStatus test_files_status(const collect::Context& ctx) {
  const auto& classifier = ctx.file_classifier();
  for (const auto& path : ctx.head_files())
    if (classifier.is_test_path(path)) return AbsenceStatus::Unavailable;
  return AbsenceStatus::NotApplicable;
}

std::string joined(const std::vector<std::string>& items, std::string_view sep) {
  std::string out;
  for (const auto& item : items) {
    if (!out.empty()) out += sep;
    out += item;
  }
  return out;
}

namespace {

// Why nothing could be fetched: what the configuration lacks, else the missing forge access.
std::string not_fetched(const collect::Context& ctx) {
  const auto& tests = ctx.judged().tests;
  if (!tests || !tests->ci_jobs || tests->ci_jobs->empty())
    return "tests.ciJobs is not set in .review/config.yml: with tests.source ci, only the "
           "artifacts of the CI jobs it names are read";
  return "no forge access: the artifacts of head's pipeline cannot be fetched";
}

}  // namespace

CiRequest ci_request(std::string_view collector, FactKind kind, const std::vector<std::string>& globs,
                     std::string_view label, Format format) {
  CiRequest request;
  request.collector = std::string(collector);
  request.kind = kind;
  request.globs = globs;
  request.description = std::string(label) + " matching " + joined(globs, ", ");
  request.label = std::string(label);
  request.format = format;
  return request;
}

CiRead read_ci_reports(const collect::Context& ctx, const CiRequest& request) {
  CiRead out;
  // This build fetches no artifacts: every request meets the missing-artifacts answer.
  (void)ctx.ci_reports();
  out.facts.push_back(unavailable_fact(request.collector, request.kind,
                                       "CI artifacts: " + not_fetched(ctx), ".",
                                       AbsenceStatus::Unavailable));
  return out;
}

}  // namespace vintrel_facts::collectors::reports
