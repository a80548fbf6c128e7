#include "facts/test_report/ci.hpp"

#include <charconv>

#include "core/file.hpp"
#include "core/log.hpp"
#include "core/path.hpp"
#include "core/reasons.hpp"
#include "core/tree.hpp"
#include "facts/context/context.hpp"
#include "facts/context/neighbours.hpp"
#include "facts/testparse.hpp"
#include "facts/tree_search.hpp"
#include "facts/readers/junit.hpp"
#include "facts/test_report/report.hpp"
#include "facts/test_report/report_json.hpp"

namespace vintrel_facts::test_report::ci {

namespace fs = std::filesystem;
namespace forge = vintrel_core::forge;
using vintrel_core::json::Value;

namespace {

constexpr std::string_view kWhat = "JUnit report";

std::optional<std::uint64_t> job_id_of(std::string_view part) {
  if (!part.empty() && part.front() == '+') part.remove_prefix(1);
  if (part.empty()) return std::nullopt;
  std::uint64_t v = 0;
  const auto [end, ec] = std::from_chars(part.data(), part.data() + part.size(), v);
  if (ec != std::errc() || end != part.data() + part.size()) return std::nullopt;
  return v;
}

std::optional<std::uint64_t> count_of(const Value& data, const char* key) {
  const auto it = data.find(key);
  if (it == data.end()) return std::nullopt;
  if (it->is_number_unsigned()) return it->get<std::uint64_t>();
  if (it->is_number_integer() && it->get<std::int64_t>() >= 0) return it->get<std::uint64_t>();
  return std::nullopt;
}

}  // namespace

JobStatus job_status_of_forge(std::string_view s) {
  if (s == "passed" || s == "success" || s == "neutral") return JobStatus::Passed;
  if (s == "failed" || s == "failure" || s == "timed_out" || s == "startup_failure") return JobStatus::Failed;
  if (s == "running" || s == "in_progress") return JobStatus::Running;
  if (s == "skipped" || s == "stale") return JobStatus::Skipped;
  if (s == "canceled" || s == "cancelled") return JobStatus::Cancelled;
  if (s == "manual" || s == "action_required") return JobStatus::Manual;
  if (s == "absent") return JobStatus::Absent;
  return JobStatus::Waiting;
}

std::vector<ReportJob> jobs_of(const CiReports& ci) {
  std::vector<ReportJob> out;
  const auto listed = [&](std::uint64_t id) {
    for (const auto& j : ci.jobs) {
      if (j.id == id) return &j;
    }
    return static_cast<const forge::CiJob*>(nullptr);
  };
  if (!ci.pipeline_jobs.empty()) {
    for (const auto& p : ci.pipeline_jobs) {
      ReportJob r;
      r.id = std::to_string(p.id);
      r.name = p.name;
      r.stage = p.stage;
      r.status = job_status_of_forge(p.status);
      r.duration_ms = p.duration_ms;
      r.url = p.url;
      const auto* job = listed(p.id);
      r.listed = job != nullptr;
      if (job) r.error = job->error;
      out.push_back(std::move(r));
    }
  } else {
    for (const auto& j : ci.jobs) {
      if (!j.id) continue;
      ReportJob r;
      r.id = std::to_string(*j.id);
      r.name = j.name;
      r.status = job_status_of_forge(j.status);
      r.error = j.error;
      r.listed = true;
      out.push_back(std::move(r));
    }
  }
  for (const auto& j : ci.jobs) {
    if (j.id) continue;
    ReportJob r;
    r.id = j.name;
    r.name = j.name;
    r.status = JobStatus::Absent;
    r.listed = true;
    r.error = j.error;
    out.push_back(std::move(r));
  }
  return out;
}

std::vector<std::string> report_files(const CiReports& ci, const std::vector<std::string>& globs) {
  if (!ci.root) return {};
  std::vector<std::string> patterns;
  for (const auto& g : globs) {
    std::string_view rest = g;
    while (rest.starts_with("./")) rest.remove_prefix(2);
    patterns.push_back("*/" + std::string(rest));
    patterns.push_back("*/*/" + std::string(rest));
  }
  return tree_search::walk_globs(*ci.root, patterns);
}

std::vector<ReportInput> inputs_of(const CiReports& ci, const std::vector<std::string>& files, std::size_t depth,
                                   std::string_view label, ReportSide side) {
  std::vector<ReportInput> out;
  if (!ci.root) return out;
  // The reports of one side are read within the bounds of one batch; a report past them is left.
  readers::junit::Budget budget;
  for (const auto& p : files) {
    std::vector<std::string> parts;
    std::size_t start = 0;
    while (parts.size() < depth) {
      const auto slash = p.find('/', start);
      if (slash == std::string::npos) break;
      parts.push_back(p.substr(start, slash - start));
      start = slash + 1;
    }
    if (parts.size() != depth) continue;
    std::string prefix;
    for (const auto& part : parts) prefix += (prefix.empty() ? "" : "/") + part;
    ReportInput in;
    if (const auto id = job_id_of(parts.front())) {
      for (const auto& j : ci.jobs) {
        if (j.id == id) {
          in.job = j.name;
          break;
        }
      }
    }
    if (auto left = budget.take(ci.root->string(), p)) {
      in.error = std::move(*left);
      in.left = true;
    } else if (auto content = read_report(*ci.root / p)) {
      in.content = std::move(*content);
    } else {
      in.error = content.error().one_line();
    }
    in.folder = *ci.root / prefix;
    in.label = std::string(label) + "/" + prefix;
    in.path = p.substr(start);
    in.side = side;
    out.push_back(std::move(in));
  }
  return out;
}

std::vector<TestChangeRecord> test_changes_of(const std::vector<Value>& facts) {
  std::vector<TestChangeRecord> out;
  for (const auto& f : facts) {
    if (!f.is_object() || f.value("kind", std::string()) != "test-change") continue;
    const auto data = f.find("data");
    if (data == f.end() || !data->is_object()) continue;
    const auto file = data->find("file");
    const auto name = data->find("name");
    if (file == data->end() || !file->is_string() || name == data->end() || !name->is_string()) continue;
    TestChangeRecord r;
    r.fact = f.value("id", std::string());
    const auto renamed = data->find("renamed");
    if (renamed != data->end() && renamed->is_boolean() && renamed->get<bool>()) {
      r.change = "renamed";
    } else {
      const auto change = f.find("change");
      r.change = change != f.end() && change->is_string() ? change->get<std::string>() : "modified";
    }
    r.file = file->get<std::string>();
    r.name = name->get<std::string>();
    r.assertions_before = count_of(*data, "assertionsBefore");
    r.assertions_after = count_of(*data, "assertionsAfter");
    out.push_back(std::move(r));
  }
  return out;
}

std::optional<PipelineRef> pipeline_of(const CiReports& ci) {
  if (!ci.pipeline) return std::nullopt;
  return PipelineRef{ci.pipeline->id, ci.pipeline->status, ci.pipeline->url, ci.commit};
}

TestsReport report(const context::Context& ctx, const CiReports& ci, const std::vector<Value>& facts,
                   const fs::path& run_dir) {
  const auto& judged = ctx.judged();
  std::vector<std::string> globs;
  std::vector<vintrel_core::model::TestType> types;
  if (judged.tests) {
    if (judged.tests->junit) globs = *judged.tests->junit;
    if (judged.tests->types) types = *judged.tests->types;
  }
  const auto run_forge = ctx.forge();
  const std::size_t depth = run_forge.kind == forge::ForgeKind::Github ? 2 : 1;
  std::string expected = "JUnit report matching ";
  for (std::size_t i = 0; i < globs.size(); ++i) expected += (i ? ", " : "") + globs[i];

  const CiReports* working = &ci;
  auto inputs = inputs_of(ci, report_files(ci, globs), depth, "ci", ReportSide::Head);
  std::optional<CiReports> previous;
  std::optional<StaleReport> stale;
  if (inputs.empty() && ci.running && !globs.empty()) {
    const auto request = context::ci_request(ctx, run_forge, run_dir / "ci-previous");
    previous = forge::fetch_previous_ci_artifacts(*ctx.forge_cli(), request, ci);
    if (previous) {
      auto earlier = inputs_of(*previous, report_files(*previous, globs), depth, "ci-previous", ReportSide::Head);
      if (!earlier.empty()) {
        inputs = std::move(earlier);
        working = &*previous;
        stale = StaleReport{previous->commit.value_or(""), pipeline_of(ci)};
      }
    }
  }

  BuildInput in;
  const auto n = inputs.size();
  if (globs.empty()) {
    in.missing =
        vintrel_core::reasons::reason(vintrel_core::reasons::ReasonCode::JunitNotConfigured, ctx.config_source);
    in.state = ReportState::NoReport;
  } else if (n == 0) {
    in.missing = working->missing_report(expected).text;
    in.state = working->running ? ReportState::Running : ReportState::NoReport;
  } else if (working->running) {
    in.missing = working->partial_report(kWhat, n);
    in.state = ReportState::Running;
  } else {
    in.missing = working->incomplete_report(kWhat, n);
    in.state = ReportState::Ready;
  }

  in.base_side = std::vector<ReportInput>{};
  if (n > 0) {
    auto request = context::ci_request(ctx, run_forge, run_dir / "ci-base");
    request.mr.reset();
    request.head = ctx.base;
    const auto base = forge::fetch_ci_artifacts(*ctx.forge_cli(), request);
    if (auto written = vintrel_core::file::write_json_pretty(run_dir / "ci-base.json", base.serialize()); !written) {
      vintrel_core::log::warn(vintrel_core::log::Module::TestReport,
                              "cannot write ci-base.json: " + written.error().text());
    }
    auto base_inputs = inputs_of(base, report_files(base, globs), depth, "ci-base", ReportSide::Base);
    if (!base_inputs.empty() && !base.running) {
      in.base_side = std::move(base_inputs);
    } else if (!base_inputs.empty()) {
      in.base_side = BaseMissing{MissingReason::Running, base.partial_report(kWhat, base_inputs.size())};
    } else {
      MissingReason reason = MissingReason::NoReport;
      if (!base.pipeline) reason = MissingReason::NoPipeline;
      else if (base.running) reason = MissingReason::Running;
      else if (std::any_of(base.jobs.begin(), base.jobs.end(), [](const auto& j) { return j.expired; }))
        reason = MissingReason::Expired;
      in.base_side = BaseMissing{reason, base.missing_report(expected).text};
    }
    in.base_pipeline = pipeline_of(base);
  }

  in.head = ctx.head;
  in.base = ctx.base;
  in.jobs = jobs_of(*working);
  in.head_inputs = std::move(inputs);
  in.pipeline = pipeline_of(*working);
  in.stale = std::move(stale);
  const auto& tracked = ctx.head_files();
  in.files = RepoFiles(tracked.begin(), tracked.end());
  // The to-do tests of each side's sources, read at its commit.
  const auto todo_at = [&ctx, &tracked](const std::string& rev) {
    return [&ctx, &tracked, rev] {
      return testparse::todo_names(tracked, [&ctx, &rev](const std::string& path) -> std::optional<std::string> {
        auto texts = ctx.files_at(rev, {path});
        if (!texts) return std::nullopt;
        auto it = texts->find(path);
        if (it == texts->end()) return std::nullopt;
        return it->second;
      });
    };
  };
  in.head_todo_names = todo_at(ctx.head);
  in.base_todo_names = todo_at(ctx.base);
  in.test_changes = test_changes_of(facts);
  if (!types.empty()) {
    auto compiled = std::make_shared<readers::junit::CompiledTypes>(readers::junit::cases_of(types));
    in.classifier = [compiled](const readers::junit::JunitCase& c, std::string_view path) {
      return readers::junit::runner_of_path(*compiled, c, path);
    };
  }
  in.source = ReportSource::Ci;
  in.services = false;
  return build(std::move(in));
}

namespace {

// Removes the CI record `record` an earlier run left in the run folder, and with it the folders
// of artifacts it came with (only then: a folder of that name may be anyone's), so that no CI
// file stands beside the facts of a run that did not make it.
void remove_earlier(const fs::path& run_dir, const char* record, std::initializer_list<const char*> folders) {
  std::error_code ec;
  const auto path = run_dir / record;
  if (!fs::is_regular_file(fs::symlink_status(path, ec))) return;
  std::vector<fs::path> gone{path};
  for (const char* f : folders) gone.push_back(run_dir / f);
  for (const auto& p : gone)
    if (auto removed = vintrel_core::tree::remove(p); !removed)
      vintrel_core::log::warn(vintrel_core::log::Module::TestReport,
                              "cannot remove " + vintrel_core::path::to_posix(p) + ": " + removed.error());
}

}  // namespace

void write(const context::Context& ctx, const std::vector<Value>& facts, const fs::path& run_dir) {
  if (!ctx.ci_fetched() || !ctx.ci_reports()) {
    remove_earlier(run_dir, "tests-ci.json", {});
    remove_earlier(run_dir, "ci.json", {"ci", "ci-previous"});
    remove_earlier(run_dir, "ci-base.json", {"ci-base"});
    return;
  }
  const auto& ci = ctx.ci_reports();
  // This run fetches the base side and the previous pipeline only when it needs them.
  remove_earlier(run_dir, "ci-base.json", {"ci-base"});
  const auto path = run_dir / "tests-ci.json";
  if (auto written = write_compact(path, report(ctx, *ci, facts, run_dir), ctx.secrets()); !written) {
    vintrel_core::log::warn(vintrel_core::log::Module::TestReport,
                            "cannot write " + vintrel_core::path::to_posix(path) + ": " + written.error().text());
  }
}

}  // namespace vintrel_facts::test_report::ci
