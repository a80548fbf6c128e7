#include "facts/test_report/report_json.hpp"

#include "core/file.hpp"

namespace vintrel_facts::test_report {

namespace json = vintrel_core::json;
using json::Value;

namespace {

template <class T>
void put(Value& v, const char* key, const std::optional<T>& value) {
  if (value) v[key] = *value;
}

Value texts(const std::vector<std::string>& items) {
  Value a = Value::array();
  for (const auto& s : items) a.push_back(s);
  return a;
}

Value to_json(const PipelineRef& p) {
  Value v = Value::object();
  v["id"] = p.id;
  v["status"] = p.status;
  put(v, "url", p.url);
  put(v, "commit", p.commit);
  return v;
}

Value to_json(const ReportRef& r) {
  Value v = Value::object();
  v["side"] = to_string(r.side);
  v["path"] = r.path;
  v["runner"] = r.runner;
  put(v, "job", r.job);
  put(v, "command", r.command);
  v["cases"] = r.cases;
  put(v, "error", r.error);
  return v;
}

Value to_json(const ReportCapabilities& c) {
  Value v = Value::object();
  v["files"] = c.files;
  v["lines"] = c.lines;
  v["durations"] = c.durations;
  v["flaky"] = c.flaky;
  v["attachments"] = c.attachments;
  v["output"] = c.output;
  return v;
}

Value to_json(const ReportSummary& s) {
  Value v = Value::object();
  v["total"] = s.total;
  v["passed"] = s.passed;
  v["failed"] = s.failed;
  v["skipped"] = s.skipped;
  v["flaky"] = s.flaky;
  v["notRun"] = s.not_run;
  v["durationMs"] = s.duration_ms;
  return v;
}

Value to_json(const ReportChanges& c) {
  Value v = Value::object();
  v["newFailures"] = texts(c.new_failures);
  v["fixed"] = texts(c.fixed);
  v["stillFailing"] = texts(c.still_failing);
  v["flaky"] = texts(c.flaky);
  v["unknown"] = texts(c.unknown);
  v["added"] = texts(c.added);
  Value removed = Value::array();
  for (const auto& r : c.removed) {
    Value e = Value::object();
    e["id"] = r.id;
    e["name"] = r.name;
    e["suite"] = r.suite;
    put(e, "file", r.file);
    e["status"] = to_string(r.status);
    removed.push_back(std::move(e));
  }
  v["removed"] = std::move(removed);
  return v;
}

template <class T>
Value or_null(const std::optional<T>& value) {
  return value ? to_json(*value) : Value(nullptr);
}

}  // namespace

Value to_json(const Attachment& a) {
  Value v = Value::object();
  v["name"] = a.name;
  put(v, "path", a.path);
  v["kind"] = to_string(a.kind);
  put(v, "contentType", a.content_type);
  put(v, "size", a.size);
  if (a.problem) v["problem"] = to_string(*a.problem);
  return v;
}

Value to_json(const TestCase& c) {
  Value v = Value::object();
  v["id"] = c.id;
  v["name"] = c.name;
  v["suite"] = c.suite;
  put(v, "project", c.project);
  put(v, "parent", c.parent);
  put(v, "file", c.file);
  put(v, "line", c.line);
  put(v, "type", c.type);
  put(v, "job", c.job);
  v["status"] = to_string(c.status);
  if (c.before) v["before"] = c.before->status ? to_string(*c.before->status) : std::string_view("absent");
  put(v, "durationMs", c.duration_ms);
  put(v, "message", c.message);
  if (c.output) v["output"] = texts(*c.output);
  put(v, "outputLines", c.output_lines);
  if (!c.attachments.empty()) {
    Value a = Value::array();
    for (const auto& at : c.attachments) a.push_back(to_json(at));
    v["attachments"] = std::move(a);
  }
  put(v, "needsService", c.needs_service);
  put(v, "execution", c.execution);
  if (c.changed_by_mr) {
    Value m = Value::object();
    m["fact"] = c.changed_by_mr->fact;
    m["change"] = c.changed_by_mr->change;
    put(m, "assertionsBefore", c.changed_by_mr->assertions_before);
    put(m, "assertionsAfter", c.changed_by_mr->assertions_after);
    v["changedByMr"] = std::move(m);
  }
  return v;
}

Value to_json(const ReportJob& j) {
  Value v = Value::object();
  v["id"] = j.id;
  v["name"] = j.name;
  put(v, "stage", j.stage);
  v["status"] = to_string(j.status);
  put(v, "durationMs", j.duration_ms);
  put(v, "url", j.url);
  if (j.listed) v["listed"] = true;
  v["reports"] = j.reports;
  v["failed"] = j.failed;
  put(v, "error", j.error);
  put(v, "execution", j.execution);
  if (j.before) {
    Value b = Value::object();
    b["status"] = to_string(j.before->status);
    put(b, "durationMs", j.before->duration_ms);
    put(b, "execution", j.before->execution);
    v["before"] = std::move(b);
  }
  return v;
}

Value to_json(const TestsReport& r) {
  Value v = Value::object();
  v["source"] = to_string(r.source);
  v["state"] = to_string(r.state);
  put(v, "missing", r.missing);
  v["head"] = r.head;
  v["base"] = r.base;
  if (r.pipeline) v["pipeline"] = to_json(*r.pipeline);
  if (r.base_pipeline) v["basePipeline"] = to_json(*r.base_pipeline);
  if (r.stale) {
    Value s = Value::object();
    s["commit"] = r.stale->commit;
    if (r.stale->running) s["running"] = to_json(*r.stale->running);
    v["stale"] = std::move(s);
  }
  if (r.base_missing) {
    Value b = Value::object();
    b["reason"] = to_string(r.base_missing->reason);
    put(b, "detail", r.base_missing->detail);
    v["baseMissing"] = std::move(b);
  }
  Value jobs = Value::array();
  for (const auto& j : r.jobs) jobs.push_back(to_json(j));
  v["jobs"] = std::move(jobs);
  Value reports = Value::array();
  for (const auto& x : r.reports) reports.push_back(to_json(x));
  v["reports"] = std::move(reports);
  v["capabilities"] = to_json(r.capabilities);
  v["after"] = or_null(r.after);
  v["before"] = or_null(r.before);
  v["changes"] = or_null(r.changes);
  Value cases = Value::array();
  for (const auto& c : r.cases) cases.push_back(to_json(c));
  v["cases"] = std::move(cases);
  return v;
}

vintrel_core::error::ErrorResult<void> write_compact(const std::filesystem::path& path, const TestsReport& report) {
  std::string text = json::to_compact(to_json(report));
  text += '\n';
  return vintrel_core::file::write_atomic(path, text);
}

}  // namespace vintrel_facts::test_report
