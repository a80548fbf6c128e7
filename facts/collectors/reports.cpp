/*
 * Finds reports in the working tree or in the CI artifacts of head, and words the facts that stand
 * for reports that are missing or not read. `find_local` stops at sorted lists of paths and leaves
 * the reading to its caller. `read_ci_reports` goes the whole way: it matches the files, loads
 * them, and passes them to the readers with the context that `reader_ctx` makes.
 */
#include "facts/collectors/reports.hpp"

#include "facts/test_report/ci.hpp"

#include <sys/stat.h>

#include <algorithm>
#include <set>
#include <system_error>

#include "core/classify.hpp"
#include "core/reasons.hpp"
#include "facts/context/context.hpp"
#include "facts/collectors/common.hpp"
#include "facts/providers/outcome.hpp"
#include "facts/tree_search.hpp"
#include "core/text.hpp"

namespace vintrel_facts::collectors::reports {

namespace fs = std::filesystem;
namespace reasons = vintrel_core::reasons;

readers::ReaderContext reader_ctx(const context::Context& ctx, const fs::path& folder, std::string_view collector,
                                  FactKind kind) {
  readers::ReaderContext out;
  std::error_code ec;
  const fs::path absolute = fs::absolute(folder, ec);
  // The error code keeps `fs::absolute` from throwing; when it fails, the folder is used as given.
  out.folder = (ec ? folder : absolute).string();
  out.collector = std::string(collector);
  out.kind = kind;
  // The reports are read as what judges the change says (its test types, say), never as the
  // change's own configuration would.
  out.config = ctx.judged();
  // Taken from the trusted configuration alone: without one the field keeps its default and does
  // not fall back on the judged configuration.
  if (ctx.trusted) out.metrics = ctx.trusted->metrics;
  out.changes = ctx.changes;
  out.tracked = ctx.head_files();
  // The function keeps `ctx` by reference, so the reader context must not outlive it. Without a
  // classifier the field is left unset.
  if (ctx.classifier)
    out.classify = [&ctx](std::string_view path) {
      return std::string(vintrel_core::classify::to_string(ctx.change_category(path)));
    };
  out.base_rev = ctx.base;
  out.head_rev = ctx.head;
  out.read_at = ctx.read_at();
  if (ctx.run_dir) out.run_dir = ctx.run_dir->string();
  return out;
}

bool before_run(const context::Context& ctx, const std::string& path) {
  // With a start at 100.0, a file written at 99.4 still counts as the run's, and one written at
  // 98.5 was there before.
  return tree_search::older_than(ctx.git.folder() / path, ctx.begun - 1.0);
}

LocalReports find_local(const context::Context& ctx, const std::vector<std::string>& globs, const fs::path& from,
                        bool after_run) {
  LocalReports out;
  out.from = from;
  const fs::path root = ctx.git.folder();
  // The working tree's listing made beside the build serves unless tests ran since.
  auto found = walk_globs(from, globs, after_run || ctx.run_tests ? nullptr : ctx.walked_files());
  // What `from` itself holds, noted before the tree's reports join the list; it later tells the
  // run's reports from the others.
  const std::set<std::string> own(found.begin(), found.end());
  // The paths are compared as written, not resolved, so a caller that means the working tree has
  // to pass the folder as `ctx.git` gives it.
  const bool apart = from != root;
  if (apart) {
    for (auto& p : walk_globs(root, globs, nullptr))
      if (!own.count(p)) found.push_back(std::move(p));
    std::sort(found.begin(), found.end());
  }
  auto [untracked, tracked] = providers::split_committed(found, ctx.head_files());
  // File times decide only when the run wrote into the tree itself. When it wrote apart, the place
  // decides: with a.xml in both folders and an untracked b.xml in the tree alone, a.xml is listed
  // once as the run's and b.xml is earlier.
  if (after_run)
    for (const auto& p : untracked)
      if (apart ? !own.count(p) : before_run(ctx, p)) out.earlier.insert(p);
  out.untracked = std::move(untracked);
  out.tracked = std::move(tracked);
  return out;
}

FactDraft not_at_head(std::string_view collector, FactKind kind) {
  return unavailable_fact(collector, kind, reasons::stale_checkout(), ".", AbsenceStatus::Unavailable);
}

FactDraft tracked_report(std::string_view collector, FactKind kind, const std::string& path) {
  return unavailable_fact(collector, kind,
                          "ignored " + path +
                              ": the report is tracked in the repository at head; reports must "
                              "come from CI or a command",
                          path, AbsenceStatus::Unavailable);
}

AbsenceStatus test_files_status(const context::Context& ctx) {
  return ctx.head_has_test_file() ? AbsenceStatus::Unavailable : AbsenceStatus::NotApplicable;
}

namespace {

// Why nothing could be fetched: what the configuration lacks, else the missing forge access.
std::string not_fetched(const context::Context& ctx) {
  const auto& tests = ctx.judged().tests;
  // An unset job list and an empty one give the same reason. Missing access is named as the cause
  // only once there are jobs to fetch from.
  if (!tests || !tests->ci_jobs || tests->ci_jobs->empty())
    return "tests.ciJobs is not set in .review/config.yml: with tests.source ci, only the "
           "artifacts of the CI jobs it names are read";
  return "no forge access: the artifacts of head's pipeline cannot be fetched";
}

}  // namespace

CiRequest ci_request(std::string_view collector, FactKind kind, const std::vector<std::string>& globs,
                     std::string_view label, Format format) {
  // `chooser` and `repo_folder` keep their defaults; a collector that needs them sets them on the
  // returned request.
  CiRequest request;
  request.collector = std::string(collector);
  request.kind = kind;
  request.globs = globs;
  request.description = std::string(label) + " matching " + vintrel_core::text::join_from_text(globs, ", ");
  request.label = std::string(label);
  request.format = format;
  return request;
}

// A file that cannot be used leaves a fact and the others are still read. The reader's facts
// follow, then at most one closing note, which is given the number of files matched, not of those
// read. On the early returns `reports` stays 0.
CiRead read_ci_reports(const context::Context& ctx, const CiRequest& request) {
  CiRead out;
  const auto& ci = ctx.ci_reports();
  if (!ci) {
    out.facts.push_back(unavailable_fact(request.collector, request.kind,
                                         reasons::reason(reasons::ReasonCode::CiArtifacts, not_fetched(ctx)), ".",
                                         AbsenceStatus::Unavailable));
    return out;
  }
  // 1-2. The matching files of the artifacts, or why there are none ("pending" while CI runs).
  const auto files = test_report::ci::report_files(*ci, request.globs);
  // Past this block `ci->root` is set and at least one file matched; the code below relies on both
  // without asking again.
  if (!ci->root || files.empty()) {
    const auto missing = ci->missing_report(request.description);
    out.facts.push_back(
        unavailable_fact(request.collector, request.kind, missing.text, ".",
                         missing.status == "pending" ? AbsenceStatus::Pending : AbsenceStatus::Unavailable));
    return out;
  }
  // 3. Each file, read from the artifacts folder.
  std::vector<readers::ReaderInput> inputs;
  // Declared outside the loop, so that one budget runs across all files of the request.
  readers::junit::Budget budget;
  // A request with a chooser is not metered, even though its `format` may say Junit, which is the
  // field's default.
  const bool junit = request.format == vintrel_core::model::Format::Junit && !request.chooser;
  // The paths are relative to the artifacts root, and their first part becomes the job:
  // "unit/out/a.xml" gives "unit", and a path without a slash gives its whole name.
  for (const auto& p : files) {
    // Asked before the file is loaded. A text in return is the reason to leave the file out, and
    // it becomes that file's fact.
    if (auto left = junit ? budget.take(ci->root->string(), p) : std::nullopt) {
      out.facts.push_back(
          unavailable_fact(request.collector, request.kind, std::move(*left), p, AbsenceStatus::Unavailable));
      continue;
    }
    auto in = readers::load(request.format, ci->root->string(), p);
    if (!in) {
      out.facts.push_back(unavailable_fact(request.collector, request.kind,
                                           "cannot read " + p + " from the CI artifacts: " + in.error().text(), p,
                                           AbsenceStatus::Unavailable));
      continue;
    }
    // The job's folder: the reports of one job are its runs and reruns.
    in->job = p.substr(0, p.find('/'));
    inputs.push_back(std::move(*in));
  }
  // 4. The facts of what was read.
  if (!inputs.empty()) {
    // This sets only the folder in the reader context; the files themselves were loaded from the
    // artifacts root in either case.
    const fs::path folder = request.repo_folder ? ctx.git.folder() : *ci->root;
    auto read = readers::read_reports(inputs, reader_ctx(ctx, folder, request.collector, request.kind), request.format,
                                      request.chooser);
    // Has to come before the loop below, which moves the facts out of `read`.
    budget.mark(read.facts);
    for (auto& f : read.facts) out.facts.push_back(std::move(f));
    // Inputs less errors, held at zero because the sizes are unsigned: 3 inputs with 1 error give
    // 2, and 2 inputs with 5 errors give 0 instead of wrapping to a huge number.
    out.reports = inputs.size() - std::min(inputs.size(), read.errors.size());
  }
  // 5. Reports read while the CI still runs, or from a finished CI that lacks some job's artifacts.
  if (auto note = ci->partial_report(request.label, files.size()))
    out.facts.push_back(unavailable_fact(request.collector, request.kind, *note, ".", AbsenceStatus::Pending));
  else if (auto lacking = ci->incomplete_report(request.label, files.size()))
    out.facts.push_back(unavailable_fact(request.collector, request.kind, *lacking, ".", AbsenceStatus::Unavailable));
  return out;
}

}  // namespace vintrel_facts::collectors::reports
