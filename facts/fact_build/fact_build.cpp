/*
 * Builds the drafts that tell either what a built-in collector found or why one gave nothing, and
 * reads the second kind back. `unavailable_fact` puts the collector, reason, status and an
 * optional missing tool into the draft's JSON data; `missing_tool_of`, `reason_of` and
 * `data_status` later find them there by the same member names, so a renamed member has to change
 * on both sides. The functions keep no state between calls.
 */
#include "facts/fact_build/fact_build.hpp"

#include "core/tools.hpp"
#include "core/tuning.hpp"
#include "core/version.hpp"

namespace vintrel_facts::fact_build {

namespace error = vintrel_core::error;
using vintrel_core::json::Value;

std::string_view to_string(AbsenceStatus s) {
  switch (s) {
    case AbsenceStatus::Unavailable: return "unavailable";
    case AbsenceStatus::NotApplicable: return "not-applicable";
    case AbsenceStatus::Pending: return "pending";
  }
  // Reached only by a value outside the three enumerators, such as one made by a cast.
  return "unavailable";
}

FactDraft builtin_fact(FactKind kind, std::string subject, std::optional<Change> change, Value data,
                       std::optional<SeverityHint> severity, std::string source_path, std::string_view collector) {
  FactDraft f;
  f.kind = kind;
  f.subject = std::move(subject);
  if (change) f.change = *change;
  f.data = data.is_object() ? std::move(data) : Value::object();
  if (severity) f.severity_hint = *severity;
  f.source.path = std::move(source_path);
  f.tool = "vintrel/" + std::string(collector) + "@" + std::string(vintrel_core::kVersion);
  return f;
}

FactDraft unavailable_fact(std::string_view collector, FactKind kind, std::string reason, std::string source_path,
                           AbsenceStatus status, const vintrel_core::tools::ToolSpec* tool) {
  FactDraft f;
  f.kind = FactKind::Unavailable;
  f.subject = vintrel_core::model::to_string(kind);
  f.source.path = std::move(source_path);
  f.tool = "vintrel/" + std::string(collector);
  Value data = Value::object();
  data["collector"] = std::string(collector);
  data["kind"] = vintrel_core::model::to_string(kind);
  if (tool) {
    // Only the id is read back: `missing_tool_of` passes it to `find_tool`, so no pointer has to
    // survive in the data.
    Value missing = Value::object();
    missing["id"] = std::string(tool->name);
    missing["install"] = std::string(tool->install);
    data["missingTool"] = std::move(missing);
  }
  data["reason"] = std::move(reason);
  data["status"] = std::string(to_string(status));
  f.data = std::move(data);
  return f;
}

FactDraft unavailable_fact_of(std::string_view collector, FactKind kind, const std::string& reason,
                              std::string source_path, AbsenceStatus status) {
  // No tool is passed, so the data has no "missingTool" and `missing_tool_of` gives null for this
  // fact.
  return unavailable_fact(collector, kind, std::string(reason), std::move(source_path), status);
}

error::ErrorResult<Value> json_of(std::string_view text) {
  vintrel_core::json::ParseOptions bound;
  bound.max_values = vintrel_core::tuning::kWholeReportValues;
  auto v = vintrel_core::json::parse(text, bound);
  if (!v) {
    return error::Error::tool("not JSON: " + vintrel_core::error::Error(v.error()).text());
  }
  return std::move(v).value();
}

const vintrel_core::tools::ToolSpec* missing_tool_of(const FactDraft& fact) {
  // Each level is tested before it is entered, so a draft with no data, or with data of another
  // shape, gives null rather than an exception.
  if (!fact.data || !fact.data->is_object()) return nullptr;
  const auto it = fact.data->find("missingTool");
  if (it == fact.data->end() || !it->is_object()) return nullptr;
  const auto id = it->find("id");
  if (id == it->end() || !id->is_string()) return nullptr;
  return vintrel_core::tools::find_tool(id->get<std::string>());
}

std::string reason_of(const FactDraft& fact) {
  if (!fact.data || !fact.data->is_object()) return "undefined";
  const auto it = fact.data->find("reason");
  if (it == fact.data->end() || it->is_null()) return "undefined";
  // A text comes back without quotes; the number 404 comes back as "404" and an object as its
  // JSON.
  if (it->is_string()) return it->get<std::string>();
  return vintrel_core::json::to_compact(*it);
}

std::optional<std::string> data_status(const FactDraft& fact) {
  if (!fact.data || !fact.data->is_object()) return std::nullopt;
  const auto it = fact.data->find("status");
  if (it == fact.data->end() || !it->is_string()) return std::nullopt;
  return it->get<std::string>();
}

}  // namespace vintrel_facts::fact_build
