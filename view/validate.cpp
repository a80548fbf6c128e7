#include "view/validate.hpp"

#include "core/error.hpp"
#include "view/rules.hpp"
#include "view/schema.hpp"

namespace vintrel_view::validate {

namespace json = vintrel_core::json;
using diagnostics::Diagnostic;
using diagnostics::Severity;

std::vector<Diagnostic> validate(const json::Value& doc, const ValidateOptions& opts) { return validate(doc, opts, nullptr); }

std::vector<Diagnostic> validate(const json::Value& doc, const ValidateOptions& opts, const rules::KeptCheck* near) {
  auto out = schema::stage(schema::view_validator(), doc, "");
  auto found = near ? rules::recheck(doc, near->doc, near->kept, opts) : rules::check(doc, opts);
  out.insert(out.end(), std::make_move_iterator(found.begin()), std::make_move_iterator(found.end()));
  return out;
}

Checked validate_str(std::string_view text, const ValidateOptions& opts) {
  auto parsed = json::parse(text);
  if (!parsed.ok()) {
    const auto& e = parsed.error();
    std::string reason = e.message + " at line " + std::to_string(e.line) + " column " + std::to_string(e.column);
    return {std::nullopt, {Diagnostic::make("SCHEMA", Severity::Error, "/", "not JSON: " + reason)}};
  }
  Checked out;
  out.diagnostics = validate(*parsed, opts);
  out.document = std::move(*parsed);
  return out;
}

}  // namespace vintrel_view::validate
