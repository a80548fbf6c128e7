// The one entry of view validation: the embedded schema first, then the referential rules, every
// problem a diagnostic (a text that is not JSON included). Callers decide from the severities.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <unordered_set>
#include <vector>

#include "core/json.hpp"
#include "view/diagnostics.hpp"
#include "view/options.hpp"

namespace vintrel_view::validate {

/// The schema diagnostics of `doc`, then those of the rules, each group in its stage's order.
/// Never fails; safe to call from several threads.
std::vector<diagnostics::Diagnostic> validate(const vintrel_core::json::Value& doc, const ValidateOptions& opts);

struct Checked {
  /// The parsed document; absent when the text is not JSON.
  std::optional<vintrel_core::json::Value> document;
  std::vector<diagnostics::Diagnostic> diagnostics;
};

/// `validate` of the parsed text; a text that is not JSON gives exactly one "SCHEMA" error at
/// "/" whose message is "not JSON: " and the reader's error, and no document.
Checked validate_str(std::string_view text, const ValidateOptions& opts);

/// The ids of the facts of a facts.json value: the elements of the value when it is an array, of
/// its member `facts` when it is an object; entries without a text `id` and a text `kind` are
/// left out.
std::unordered_set<std::string> fact_ids(const vintrel_core::json::Value& facts);

}  // namespace vintrel_view::validate
