#include "facts/collectors/common.hpp"

#include <algorithm>
#include <set>
#include <system_error>

#include "core/glob.hpp"
#include "core/path.hpp"
#include "core/tools.hpp"
#include "core/version.hpp"

namespace vintrel_facts::collectors {

namespace error = vintrel_core::error;
namespace fs = std::filesystem;
using vintrel_core::json::Value;

std::string_view to_string(AbsenceStatus s) {
  switch (s) {
    case AbsenceStatus::Unavailable: return "unavailable";
    case AbsenceStatus::NotApplicable: return "not-applicable";
    case AbsenceStatus::Pending: return "pending";
  }
  return "unavailable";
}

FactDraft builtin_fact(FactKind kind, std::string subject, std::optional<Change> change,
                       Value data, std::optional<SeverityHint> severity, std::string source_path,
                       std::string_view collector) {
  FactDraft f;
  f.kind = kind;
  f.subject = std::move(subject);
  f.change = change;
  f.data = data.is_object() ? std::move(data) : Value::object();
  f.severity_hint = severity;
  f.source.path = std::move(source_path);
  f.tool = "vintrel/" + std::string(collector) + "@" + std::string(vintrel_core::kVersion);
  return f;
}

FactDraft unavailable_fact(std::string_view collector, FactKind kind, std::string reason,
                           std::string source_path, AbsenceStatus status) {
  FactDraft f;
  f.kind = FactKind::Unavailable;
  f.subject = vintrel_core::model::to_string(kind);
  f.source.path = std::move(source_path);
  f.tool = "vintrel/" + std::string(collector);
  Value data = Value::object();
  data["collector"] = std::string(collector);
  data["kind"] = vintrel_core::model::to_string(kind);
  if (const auto* tool = vintrel_core::tools::missing_tool(reason)) {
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
  return unavailable_fact(collector, kind, std::string(reason), std::move(source_path), status);
}

std::string best_status(const std::vector<collect::CollectorStatus>& statuses) {
  if (statuses.empty()) return "ok";
  const collect::CollectorStatus* best = &statuses.front();
  for (const auto& s : statuses) {
    if (collect::status_rank(s.status) < collect::status_rank(best->status)) best = &s;
  }
  return best->status;
}

std::vector<std::string> walk_globs(const fs::path& root, const std::vector<std::string>& patterns) {
  std::set<std::string> found;
  for (const auto& pattern : patterns) {
    if (!vintrel_core::glob::has_wildcard(pattern)) {
      const fs::path p = root / pattern;
      std::error_code e2;
      if (!fs::is_regular_file(fs::symlink_status(p, e2))) continue;
      if (!vintrel_core::path::within(root, p)) continue;
      std::string_view rel = pattern;
      while (rel.substr(0, 2) == "./") rel.remove_prefix(2);
      found.insert(std::string(rel));
      continue;
    }
    auto glob = vintrel_core::glob::Glob::compile(pattern);
    if (!glob) continue;
    const std::string prefix = vintrel_core::glob::static_prefix(pattern);
    const fs::path start = prefix.empty() ? root : root / prefix;
    std::error_code e3;
    if (!fs::is_directory(start, e3) || !vintrel_core::path::within(root, start)) continue;
    fs::recursive_directory_iterator it(start, fs::directory_options::skip_permission_denied, e3);
    if (e3) continue;
    for (; it != fs::recursive_directory_iterator(); it.increment(e3)) {
      if (e3) break;
      const auto& entry = *it;
      std::error_code e4;
      const auto st = entry.symlink_status(e4);
      if (e4) continue;
      if (fs::is_directory(st)) {
        const auto name = entry.path().filename().string();
        if (name == ".git" || name == "node_modules") it.disable_recursion_pending();
        continue;
      }
      if (!fs::is_regular_file(st)) continue;
      const std::string rel =
          vintrel_core::path::to_posix(entry.path().lexically_relative(root));
      if (glob->matches(rel)) found.insert(rel);
    }
  }
  return {found.begin(), found.end()};
}

error::ErrorResult<Value> json_of(std::string_view text) {
  auto v = vintrel_core::json::parse(text);
  if (!v) {
    return error::Error::tool("not JSON: " + vintrel_core::error::Error(v.error()).text());
  }
  return std::move(v).value();
}

std::string reason_of(const FactDraft& fact) {
  if (!fact.data || !fact.data->is_object()) return "undefined";
  const auto it = fact.data->find("reason");
  if (it == fact.data->end() || it->is_null()) return "undefined";
  if (it->is_string()) return it->get<std::string>();
  return vintrel_core::json::to_compact(*it);
}

std::optional<std::string> data_status(const FactDraft& fact) {
  if (!fact.data || !fact.data->is_object()) return std::nullopt;
  const auto it = fact.data->find("status");
  if (it == fact.data->end() || !it->is_string()) return std::nullopt;
  return it->get<std::string>();
}

}  // namespace vintrel_facts::collectors
