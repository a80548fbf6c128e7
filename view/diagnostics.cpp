/*
 * Builds findings, writes them as JSON and counts them by severity. `make` fills the hint from
 * `rules::hint_for`, `with_hint` replaces it, and `to_json` spells the severity through
 * `severity_word`.
 */
#include "view/diagnostics.hpp"

#include "view/rules/hints.hpp"

namespace vintrel_view::diagnostics {

std::string_view severity_word(Severity s) {
  switch (s) {
    case Severity::Error: return "error";
    case Severity::Warning: return "warning";
    case Severity::Strict: return "strict";
  }
  // Reached only by a value outside the enum, which then reads as an error.
  return "error";
}

Diagnostic Diagnostic::make(std::string_view rule, Severity severity, std::string path, std::string message) {
  Diagnostic d;
  d.rule = std::string(rule);
  d.severity = severity;
  d.path = std::move(path);
  d.message = std::move(message);
  if (auto h = rules::hint_for(rule)) d.hint = std::string(*h);
  return d;
}

// Called on a temporary, this changes the object itself and moves it out, so chaining it after
// `make` copies no strings.
Diagnostic Diagnostic::with_hint(std::string hint) && {
  this->hint = std::move(hint);
  return std::move(*this);
}

Diagnostic Diagnostic::with_hint(std::string hint) const& {
  Diagnostic d = *this;
  d.hint = std::move(hint);
  return d;
}

vintrel_core::json::Value Diagnostic::to_json() const {
  vintrel_core::json::Value v = vintrel_core::json::Value::object();
  v["rule"] = rule;
  v["severity"] = std::string(severity_word(severity));
  v["path"] = path;
  v["message"] = message;
  if (hint) v["hint"] = *hint;
  return v;
}

std::size_t count(const std::vector<Diagnostic>& ds, Severity s) {
  std::size_t n = 0;
  for (const auto& d : ds) n += d.severity == s;
  return n;
}

}  // namespace vintrel_view::diagnostics
