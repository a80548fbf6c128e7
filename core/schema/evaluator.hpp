// The evaluation of an instance against a compiled schema: keywords applied in the schema's
// order, violations with their keyword, instance location, schema location, parameters and
// message, and the annotations unevaluatedItems and unevaluatedProperties need.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <unordered_set>
#include <vector>

#include "core/schema.hpp"
#include "core/schema/compiled.hpp"

namespace vintrel_core::schema::detail {

/// Whether `instance` is valid against `root`. With `out`, every violation is appended to it in
/// evaluation order; without, evaluation stops at the first.
bool evaluate(const Node& root, const Value& instance, std::vector<Violation>* out);

/// `word`, with an "s" unless `n` is 1 (for messages).
std::string plural(std::uint64_t n, std::string_view word);

/// Where in the instance an evaluation is: a chain of keys and indices up to the document.
struct Loc {
  const Loc* parent;
  const std::string* key;  // null: an array index
  std::size_t index;
};

/// What a successful evaluation looked at, for unevaluatedProperties and unevaluatedItems.
struct Evaluated {
  std::unordered_set<std::string> props;
  bool all_props = false;
  std::vector<bool> items;
  bool all_items = false;

  void mark_item(std::size_t i) {
    if (items.size() <= i) items.resize(i + 1, false);
    items[i] = true;
  }
  bool item(std::size_t i) const { return all_items || (i < items.size() && items[i]); }
  bool prop(const std::string& k) const { return all_props || props.count(k); }
  void merge(const Evaluated& o) {
    if (o.all_props) all_props = true;
    if (!all_props) props.insert(o.props.begin(), o.props.end());
    if (o.all_items) all_items = true;
    for (std::size_t i = 0; i < o.items.size(); ++i)
      if (o.items[i]) mark_item(i);
  }
};

/// One evaluation. The keyword families are split between evaluator.cpp (references and the
/// assertions on one value) and applicators.cpp (the keywords that apply subschemas).
class Evaluator {
 public:
  explicit Evaluator(std::vector<Violation>* out);

  /// Whether `v` at `loc` is valid against `n`; what it looked at is merged into `ev` (when
  /// given) on success.
  bool eval(const Node& n, const Value& v, const Loc* loc, Evaluated* ev);

 private:
  bool keyword(const Node& n, const Keyword& k, const Value& v, const Loc* loc, Evaluated* ev);

  // ---- evaluator.cpp
  bool reference(const Keyword& k, const Value& v, const Loc* loc,
                 Evaluated* ev);                                   // $ref, $dynamicRef
  bool values(const Keyword& k, const Value& v, const Loc* loc);   // type, enum, const
  bool numbers(const Keyword& k, const Value& v, const Loc* loc);  // multipleOf and the bounds
  bool strings(const Keyword& k, const Value& v, const Loc* loc);  // lengths, pattern, format
  bool arrays(const Keyword& k, const Value& v, const Loc* loc);   // item counts, uniqueItems
  // property counts, required, dependentRequired
  bool objects(const Keyword& k, const Value& v, const Loc* loc);

  // ---- applicators.cpp
  // prefixItems, items, contains
  bool items(const Node& n, const Keyword& k, const Value& v, const Loc* loc, Evaluated* ev);
  // properties, patternProperties, additionalProperties, propertyNames, dependentSchemas
  bool properties(const Node& n, const Keyword& k, const Value& v, const Loc* loc, Evaluated* ev);
  // allOf, anyOf, oneOf, not, if
  bool logic(const Keyword& k, const Value& v, const Loc* loc, Evaluated* ev);
  bool contains(const Keyword& k, const Value& v, const Loc* loc, Evaluated* ev);
  // unevaluatedItems, unevaluatedProperties: after the node's other keywords, over `seen`.
  bool unevaluated(const Keyword& k, const Value& v, const Loc* loc, Evaluated& seen);
  void report_unexpected(const char* keyword, const char* what, const Keyword& k, const Loc* loc,
                         const std::vector<std::string>& names);
  void report_unexpected_items(const char* keyword, const char* what, const Keyword& k, const Loc* loc, Value items);

  // ---- messages
  // The compact text of `v` for a message; nothing when no message is wanted.
  std::string text(const Value& v) const;
  std::string enum_list(const Value& options) const;
  // `params` taken from the schema or the instance is copied without recursion; a value made
  // for the violation is moved in.
  void report(std::string keyword, const std::string& location, const Loc* loc, const Value& params,
              std::string message);
  void report(std::string keyword, const std::string& location, const Loc* loc, Value&& params, std::string message);

  // Runs `fn` with violations switched off.
  template <class F>
  bool quietly(F fn) {
    auto* saved = out_;
    out_ = nullptr;
    const bool r = fn();
    out_ = saved;
    return r;
  }

  std::vector<Violation>* out_;
  std::vector<const Resource*> scope_;  // the dynamic scope, outermost first
  int depth_ = 0;                       // evaluations under way, this one included
};

}  // namespace vintrel_core::schema::detail
