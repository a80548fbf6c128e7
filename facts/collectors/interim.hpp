// Stand-ins for the collection framework's records until it is merged: the changed file of a
// range, a collection's result and the two fact builders.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "core/json.hpp"
#include "core/model.hpp"
#include "core/version.hpp"

namespace vintrel_facts::changes {

struct FileChange {
  std::string path;
  std::optional<std::string> old_path;
  vintrel_core::model::Change status = vintrel_core::model::Change::Modified;
  std::optional<std::uint8_t> similarity;
  bool binary = false;
  std::uint32_t added = 0;
  std::uint32_t removed = 0;
  std::vector<std::uint32_t> added_lines;
  std::vector<std::uint32_t> removed_lines;
};

}  // namespace vintrel_facts::changes

namespace vintrel_facts::collect {

struct Collected {
  std::vector<vintrel_core::model::FactDraft> facts;
  std::optional<bool> ok;
};

}  // namespace vintrel_facts::collect

namespace vintrel_facts {

enum class AbsenceStatus { Unavailable, NotApplicable, Pending };

inline vintrel_core::model::FactDraft builtin_fact(
    vintrel_core::model::FactKind kind, std::string subject,
    std::optional<vintrel_core::model::Change> change, vintrel_core::json::Value data,
    std::optional<vintrel_core::model::SeverityHint> severity, std::string path,
    std::string_view collector) {
  vintrel_core::model::FactDraft f;
  f.kind = kind;
  f.subject = std::move(subject);
  f.change = change;
  f.data = data.is_object() ? std::move(data) : vintrel_core::json::Value::object();
  f.severity_hint = severity;
  f.source.path = std::move(path);
  f.tool = "vintrel/" + std::string(collector) + "@" + std::string(vintrel_core::kVersion);
  return f;
}

inline vintrel_core::model::FactDraft unavailable_fact(std::string_view collector,
                                                       vintrel_core::model::FactKind kind,
                                                       std::string reason, std::string path,
                                                       AbsenceStatus status) {
  static const char* names[] = {"unavailable", "not-applicable", "pending"};
  vintrel_core::model::FactDraft f;
  f.kind = vintrel_core::model::FactKind::Unavailable;
  f.subject = vintrel_core::model::to_string(kind);
  vintrel_core::json::Value d = vintrel_core::json::Value::object();
  d["collector"] = std::string(collector);
  d["kind"] = vintrel_core::model::to_string(kind);
  d["reason"] = std::move(reason);
  d["status"] = names[static_cast<int>(status)];
  f.data = std::move(d);
  f.source.path = std::move(path);
  f.tool = "vintrel/" + std::string(collector);
  return f;
}

}  // namespace vintrel_facts

#include <functional>
#include <map>
#include <string_view>

namespace vintrel_facts::collectors {

/// The category name of a path, given its head text when there is one.
using Classify =
    std::function<std::string(std::string_view path, const std::optional<std::string>& text)>;

/// Head texts by path; a path without text is absent at head.
using Contents = std::map<std::string, std::optional<std::string>>;

}  // namespace vintrel_facts::collectors
