/*
 * Reads oasdiff's findings strictly and maps each one to a contract change. parse_oasdiff accepts
 * or refuses a report as a whole, facts works out one contract path per report, and
 * change_of_entry combines that path with each entry. The numeric level alone decides severity,
 * while the finding's id decides the kind of change.
 */
#include "facts/readers/oasdiff.hpp"

#include "core/text.hpp"

namespace vintrel_facts::readers::oasdiff {

namespace error = vintrel_core::error;
using contract::SeverityHint;

namespace {

constexpr std::string_view kNotAReport = "not an oasdiff JSON report: expected a list of { id, text, level }";

std::optional<std::uint32_t> line_member(const Value& o) {
  auto src = o.find("revisionSource");
  if (src == o.end() || !src->is_object()) return std::nullopt;
  auto l = src->find("line");
  if (l == src->end()) return std::nullopt;
  // A negative, fractional or non-numeric line, 0, or one beyond 32 bits is dropped without
  // failing the entry, since the position is optional.
  if (l->is_number_unsigned()) {
    const auto n = l->get<std::uint64_t>();
    if (n >= 1 && n <= 4294967295u) return static_cast<std::uint32_t>(n);
  }
  return std::nullopt;
}

}  // namespace

error::ErrorResult<std::vector<OasdiffEntry>> parse_oasdiff(std::string_view text) {
  const std::string_view trimmed = vintrel_core::text::trim(text);
  // Must come before parsing, as empty text is not valid JSON and would be reported as an error.
  if (trimmed.empty()) return std::vector<OasdiffEntry>{};
  auto doc = vintrel_core::json::parse(trimmed);
  if (!doc) return error::Error::tool("oasdiff did not print JSON: " + error::Error(doc.error()).text());
  if (doc->is_null()) return std::vector<OasdiffEntry>{};
  if (!doc->is_array()) return error::Error::tool(std::string(kNotAReport));
  std::vector<OasdiffEntry> out;
  for (const auto& e : *doc) {
    if (!e.is_object()) return error::Error::tool(std::string(kNotAReport));
    auto id = vintrel_core::json::string_member(e, "id");
    auto level = e.find("level");
    // Only `id` and `level` are required. One entry lacking either fails the whole report, so
    // findings are not silently lost; a missing `text` merely becomes empty.
    if (!id || level == e.end() || !level->is_number()) return error::Error::tool(std::string(kNotAReport));
    OasdiffEntry entry;
    entry.id = std::move(*id);
    entry.text = vintrel_core::json::string_member(e, "text").value_or("");
    entry.operation = vintrel_core::json::string_member(e, "operation");
    entry.path = vintrel_core::json::string_member(e, "path");
    entry.line = line_member(e);
    entry.level = level->get<double>();
    out.push_back(std::move(entry));
  }
  return out;
}

contract::ContractChange change_of_entry(const OasdiffEntry& e, const std::optional<std::string>& path) {
  contract::ContractChange c;
  c.surface = "openapi";
  // Trimming removes the space left over when one half is missing: "GET" and "/pets" give "GET
  // /pets", a path alone gives "/pets", and neither gives an empty string, replaced below by the
  // id.
  const std::string op = std::string(vintrel_core::text::trim(e.operation.value_or("") + " " + e.path.value_or("")));
  c.operation = op.empty() ? e.id : op;
  c.detail = e.text;
  c.data = Value::object();
  c.data["type"] = e.id;
  c.data["level"] = decimal(e.level);
  c.path = path;
  c.line = e.line;
  c.breaking = e.level >= 3;
  c.change = contract::change_of(e.id);
  // Uses the same bound of 3 as `breaking` above; change both together, or the flag and the
  // severity would disagree.
  c.severity = e.level >= 3 ? SeverityHint::Breaking : e.level == 2 ? SeverityHint::Dangerous : SeverityHint::Safe;
  return c;
}

std::vector<FactDraft> facts(const std::vector<Parsed<std::vector<OasdiffEntry>>>& reports, const ReaderContext& ctx) {
  std::vector<FactDraft> out;
  for (const auto& r : reports) {
    // Stays empty for a report without an input, and contract_path is then called without a file.
    std::optional<std::string> file;
    if (r.input) file = r.input->file;
    const auto path = contract::contract_path(file, ctx.folder, ctx.tracked);
    for (const auto& e : r.value) out.push_back(contract::change_fact(change_of_entry(e, path), "oasdiff"));
  }
  return out;
}

}  // namespace vintrel_facts::readers::oasdiff
