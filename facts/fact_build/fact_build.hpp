// The builders of a fact that readers and collectors share: a built-in fact, the `unavailable`
// fact that stands in for a collector that cannot run, the JSON reading of a report text, and
// the reading back of an unavailable fact's reason and status.
#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "core/error.hpp"
#include "core/json.hpp"
#include "core/model.hpp"
#include "core/tools.hpp"

namespace vintrel_facts::fact_build {

using vintrel_core::model::Change;
using vintrel_core::model::FactDraft;
using vintrel_core::model::FactKind;
using vintrel_core::model::SeverityHint;

/// What a collector that was not detected stands for.
enum class AbsenceStatus { Unavailable, NotApplicable, Pending };

/// "unavailable", "not-applicable", "pending".
std::string_view to_string(AbsenceStatus s);

/// The fact of a built-in collector: `data` kept when it is an object (else an empty object),
/// source path only, tool "vintrel/{collector}@{version}".
FactDraft builtin_fact(FactKind kind, std::string subject, std::optional<Change> change, vintrel_core::json::Value data,
                       std::optional<SeverityHint> severity, std::string source_path, std::string_view collector);

/// The `unavailable` fact of `collector` (whose facts are of `kind`): subject the kind's name,
/// tool "vintrel/{collector}", data "collector", "kind", "missingTool" (the id and install
/// command of `missing`, when the reason is that tool missing), "reason", "status".
FactDraft unavailable_fact(std::string_view collector, FactKind kind, std::string reason, std::string source_path,
                           AbsenceStatus status, const vintrel_core::tools::ToolSpec* missing = nullptr);
/// The tool an unavailable fact names missing (its data "missingTool"), or null.
const vintrel_core::tools::ToolSpec* missing_tool_of(const FactDraft& fact);
FactDraft unavailable_fact_of(std::string_view collector, FactKind kind, const std::string& reason,
                              std::string source_path, AbsenceStatus status);

/// The JSON value of a report text read whole, of at most `tuning::kWholeReportValues` values.
/// Failure: "not JSON: {reader's error}".
vintrel_core::error::ErrorResult<vintrel_core::json::Value> json_of(std::string_view text);

/// The reason of an unavailable fact: its data "reason" when a text, "undefined" when missing
/// or null, the compact JSON text otherwise.
std::string reason_of(const FactDraft& fact);

/// The data "status" of a fact when it is a text.
std::optional<std::string> data_status(const FactDraft& fact);

}  // namespace vintrel_facts::fact_build
