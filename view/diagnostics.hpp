// The findings of a view check: one `Diagnostic` per finding (rule code, severity, JSON-pointer
// path, message, optional fix hint), collected in order in a `Diagnostics` list.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/json.hpp"

namespace vintrel_view::diagnostics {

enum class Severity { Error, Warning, Strict };

/// "error", "warning", "strict".
std::string_view severity_word(Severity s);

struct Diagnostic {
  std::string rule;
  Severity severity = Severity::Error;
  std::string path;
  std::string message;
  std::optional<std::string> hint;
  /// The collection a failed id reference was looked up in; never written to JSON.
  std::optional<std::string_view> collection;

  /// A diagnostic whose hint is the rule's own (`rules::hint_for`), when it has one.
  static Diagnostic make(std::string_view rule, Severity severity, std::string path, std::string message);
  /// The same diagnostic with `hint` in place of the one it had.
  Diagnostic with_hint(std::string hint) &&;
  Diagnostic with_hint(std::string hint) const&;

  /// { rule, severity, path, message, hint? }.
  vintrel_core::json::Value to_json() const;
  bool operator==(const Diagnostic&) const = default;
};

/// The ordered list a check fills; nothing sorts, merges or deduplicates it.
class Diagnostics {
 public:
  void push(Diagnostic d) { items_.push_back(std::move(d)); }
  const std::vector<Diagnostic>& items() const { return items_; }
  std::vector<Diagnostic>& items() { return items_; }
  std::vector<Diagnostic> take() && { return std::move(items_); }
  std::size_t size() const { return items_.size(); }

 private:
  std::vector<Diagnostic> items_;
};

/// The number of diagnostics of severity `s`.
std::size_t count(const std::vector<Diagnostic>& ds, Severity s);

}  // namespace vintrel_view::diagnostics
