// The one entry of view validation: the embedded schema first, then the referential rules, every
// problem a diagnostic (a text that is not JSON included). Callers decide from the severities.
#pragma once

#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "core/json.hpp"
#include "view/diagnostics.hpp"
#include "view/options.hpp"
#include "view/rules.hpp"

namespace vintrel_view::validate {

/// The schema diagnostics of `doc`, then those of the rules, each group in its stage's order.
/// Never fails; safe to call from several threads.
std::vector<diagnostics::Diagnostic> validate(const vintrel_core::json::Value& doc, const ValidateOptions& opts);
/// The same findings, the rules re-run only on what `doc` changes from the document of `near`
/// (a whole check when `near` is null).
std::vector<diagnostics::Diagnostic> validate(const vintrel_core::json::Value& doc, const ValidateOptions& opts,
                                              const rules::KeptCheck* near);

/// The schema findings of `doc` by part: those of the document's own keywords, then those of each
/// member the schema names, in the schema's order; joined, they are the schema stage of `doc`.
/// The parts of members `near` holds identical are taken from `near` when it has them.
/// `compared`, when given, receives for each member compared whether it differs from `near`'s.
std::vector<std::vector<diagnostics::Diagnostic>> schema_parts(
    const vintrel_core::json::Value& doc, const rules::KeptCheck* near,
    std::unordered_map<std::string, bool>* compared = nullptr);

/// `validate(doc, opts)` of the document `doc` would be with the entries of `files` in place of
/// its `files` member, an empty array: the entries are read one at a time, never held together
/// (see rules::check_apart).
std::vector<diagnostics::Diagnostic> validate_apart(const vintrel_core::json::Value& doc,
                                                    const rules::FilesApart& files, const ValidateOptions& opts);
/// `validate_apart` with each set of options in turn, the entries read once for all.
std::vector<std::vector<diagnostics::Diagnostic>> validate_apart(const vintrel_core::json::Value& doc,
                                                                 const rules::FilesApart& files,
                                                                 std::span<const ValidateOptions> opts);

/// Compiles now, rather than when first checked, the validators that `validate_apart` checks a
/// document with: those of its own keywords and of each of `sections` (with the entries', when
/// "files" is one); a name the schema has no section of is passed over. Safe beside checks.
void compile_ahead(std::span<const std::string_view> sections);

struct Checked {
  /// The parsed document; absent when the text is not JSON.
  std::optional<vintrel_core::json::Value> document;
  std::vector<diagnostics::Diagnostic> diagnostics;
};

/// `validate` of the parsed text; a text that is not JSON gives exactly one "SCHEMA" error at
/// "/" whose message is "not JSON: " and the reader's error, and no document.
Checked validate_str(std::string_view text, const ValidateOptions& opts);

}  // namespace vintrel_view::validate
