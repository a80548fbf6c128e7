/*
 * Walks a compiled schema node by node over one instance and decides whether it fits, with or
 * without a list of what failed. Control runs from evaluate into Evaluator::eval, which hands a
 * node's keywords to a dispatcher; the family method it picks tests the value itself or calls eval
 * again on a subschema. The violation list, the dynamic scope and the depth counter are shared by
 * the whole run, so eval must leave scope and depth as it found them. With no list, the first
 * failure settles the result and no message text is built.
 */
#include "core/schema/evaluator.hpp"

#include <re2/re2.h>

#include <cmath>
#include <cstdint>

#include "core/schema/format.hpp"
#include "core/schema/values.hpp"
#include "core/text.hpp"

namespace vintrel_core::schema::detail {

namespace {

// Evaluation nests once per subschema applied; a reference loop or a recursive schema over a
// deep value ends with a violation at this depth.
constexpr int kMaxEvalDepth = 1000;

// The chain runs from the innermost step to the outermost, so it is gathered first and then
// written in reverse. Key "a" followed by index 2 gives "/a/2"; a null `l` gives the empty
// pointer, which means the whole document.
std::string pointer_of(const Loc* l) {
  std::vector<const Loc*> chain;
  for (; l; l = l->parent) chain.push_back(l);
  std::string out;
  for (auto it = chain.rbegin(); it != chain.rend(); ++it) {
    out += '/';
    out += (*it)->key ? escape_segment(*(*it)->key) : std::to_string((*it)->index);
  }
  return out;
}

// Two integers are tested exactly and any other pair through doubles. An integer divisor of 0 must
// not get here, as % by zero is undefined.
bool multiple_of(const Value& v, const Value& d) {
  if (v.is_number_integer() && d.is_number_integer()) {
    // 128 bits hold both the signed and the unsigned 64-bit range, so a mixed pair such as
    // 18446744073709551615 and -5 is divided without either value wrapping.
    const auto wide = [](const Value& x) -> __int128 {
      return x.is_number_unsigned() ? static_cast<__int128>(x.get<std::uint64_t>())
                                    : static_cast<__int128>(x.get<std::int64_t>());
    };
    return wide(v) % wide(d) == 0;
  }
  const double x = v.get<double>(), y = d.get<double>();
  const double q = x / y;
  // The quotient of two finite numbers can overflow: 1e308 / 0.5 is infinite. fmod then gives the
  // exact remainder, here 0, so the value passes.
  if (!std::isfinite(q)) return std::isfinite(x) && std::fmod(x, y) == 0;
  // Decimal fractions are rarely exact in binary: 0.3 / 0.1 comes out just below 3, and the slack
  // lets it count as 3.
  return std::fabs(q - std::round(q)) <= 1e-9 * std::max(1.0, std::fabs(q));
}

}  // namespace

std::string plural(std::uint64_t n, std::string_view word) {
  std::string s(word);
  if (n != 1) s += 's';
  return s;
}

// Each call gets a new Evaluator, so scope and depth start empty. The root has a null location,
// and a null `ev` because nobody above it reads the annotations.
bool evaluate(const Node& root, const Value& instance, std::vector<Violation>* out) {
  return Evaluator(out).eval(root, instance, nullptr, nullptr);
}

Evaluator::Evaluator(std::vector<Violation>* out) : out_(out) {}

// Ordinary keywords run first and record what they looked at in `local`; the unevaluated ones then
// judge what is left. The caller's `ev` changes only on success.
bool Evaluator::eval(const Node& n, const Value& v, const Loc* loc, Evaluated* ev) {
  // A boolean schema applies nothing further, so it is settled before depth and scope are touched.
  if (n.boolean) {
    if (*n.boolean) return true;
    report("falseSchema", n.location, loc, nullptr, "False schema does not allow " + text(v));
    return false;
  }
  if (++depth_ > kMaxEvalDepth) {
    // The count is undone here too, because a run that collects violations goes on with sibling
    // keywords after this failure.
    --depth_;
    report("$ref", n.location, loc, nullptr, "schema evaluation nests too deep (a reference loop?)");
    return false;
  }
  // A resource is pushed only when it differs from the innermost one, so nodes nested as A, A, B
  // leave the scope as A, B. `entered` remembers whether there is an entry to pop.
  const bool entered = scope_.empty() || scope_.back() != n.resource;
  if (entered) scope_.push_back(n.resource);
  Evaluated local;
  // Annotations are recorded only if the caller wants them or this node has an unevaluated
  // keyword; otherwise the keywords get null.
  Evaluated* lev = (ev || n.unevaluated) ? &local : nullptr;
  bool ok = true;
  for (const Keyword& k : n.keywords) {
    // Left for the second pass wherever the schema places them, since they need the records of all
    // the other keywords.
    if (k.kind == Kw::UnevaluatedItems || k.kind == Kw::UnevaluatedProperties) continue;
    if (!keyword(n, k, v, loc, lev)) {
      ok = false;
      // This breaks instead of returning, so that the depth and scope cleanup below still runs.
      if (!out_) break;
    }
  }
  // After a failure the second pass can no longer change the result; it runs only to add
  // violations to the list.
  if (n.unevaluated && (ok || out_)) {
    for (const Keyword& k : n.keywords) {
      if (k.kind != Kw::UnevaluatedItems && k.kind != Kw::UnevaluatedProperties) continue;
      if (!unevaluated(k, v, loc, local)) {
        ok = false;
        if (!out_) break;
      }
    }
  }
  --depth_;
  if (entered) scope_.pop_back();
  if (ok && ev) ev->merge(local);
  return ok;
}

// The switch has no default, so a compiler that warns about unhandled enumerators points here when
// a Kw is added.
bool Evaluator::keyword(const Node& n, const Keyword& k, const Value& v, const Loc* loc, Evaluated* ev) {
  switch (k.kind) {
    case Kw::Ref:
    case Kw::DynamicRef: return reference(k, v, loc, ev);
    case Kw::Type:
    case Kw::Enum:
    case Kw::Const: return values(k, v, loc);
    case Kw::MultipleOf:
    case Kw::Maximum:
    case Kw::ExclusiveMaximum:
    case Kw::Minimum:
    case Kw::ExclusiveMinimum: return numbers(k, v, loc);
    case Kw::MaxLength:
    case Kw::MinLength:
    case Kw::Pattern:
    case Kw::Format: return strings(k, v, loc);
    case Kw::MaxItems:
    case Kw::MinItems:
    case Kw::UniqueItems: return arrays(k, v, loc);
    case Kw::MaxProperties:
    case Kw::MinProperties:
    case Kw::Required:
    case Kw::DependentRequired: return objects(k, v, loc);
    case Kw::PrefixItems:
    case Kw::Items:
    case Kw::Contains: return items(n, k, v, loc, ev);
    case Kw::Properties:
    case Kw::PatternProperties:
    case Kw::AdditionalProperties:
    case Kw::PropertyNames:
    case Kw::DependentSchemas: return properties(n, k, v, loc, ev);
    case Kw::AllOf:
    case Kw::AnyOf:
    case Kw::OneOf:
    case Kw::Not:
    case Kw::If: return logic(k, v, loc, ev);
    case Kw::UnevaluatedItems:
    case Kw::UnevaluatedProperties: return true;  // handled after the other keywords
  }
  return true;
}

bool Evaluator::reference(const Keyword& k, const Value& v, const Loc* loc, Evaluated* ev) {
  if (k.kind == Kw::DynamicRef) {
    // The outermost resource of the dynamic scope that declares the anchor.
    for (const Resource* r : scope_)
      for (const auto& [name, node] : r->dynamic_anchors)
        if (name == k.dynamic_anchor) return eval(*node, v, loc, ev);
  }
  // Reached by a plain $ref, and by a $dynamicRef whose anchor no resource in the scope declares;
  // `sub` is then the target. The target gets the same value, location and `ev`, so its
  // annotations count for the referring node.
  return eval(*k.sub, v, loc, ev);
}

bool Evaluator::values(const Keyword& k, const Value& v, const Loc* loc) {
  switch (k.kind) {
    case Kw::Type: {
      if (has_type(v, k.types)) return true;
      // A single type name is wrapped, so the parameters are an array either way: "string" becomes
      // ["string"].
      Value names = k.arg->is_array() ? *k.arg : Value::array({*k.arg});
      std::string msg = text(v) + (names.size() == 1 ? " is not of type " : " is not of types ");
      for (std::size_t i = 0; i < names.size(); ++i) {
        if (i) msg += ", ";
        msg += text(names[i]);
      }
      report("type", k.location(), loc, std::move(names), std::move(msg));
      return false;
    }
    case Kw::Enum:
      for (const auto& e : *k.arg)
        if (json_equal(e, v)) return true;
      report("enum", k.location(), loc, *k.arg, text(v) + " is not one of " + enum_list(*k.arg));
      return false;
    default:  // const
      if (json_equal(*k.arg, v)) return true;
      report("const", k.location(), loc, *k.arg, text(*k.arg) + " was expected");
      return false;
  }
}

bool Evaluator::numbers(const Keyword& k, const Value& v, const Loc* loc) {
  // A value of another type passes, since these keywords constrain numbers only. The strings,
  // arrays and objects methods start with the same rule.
  if (!v.is_number()) return true;
  if (k.kind == Kw::MultipleOf) {
    if (multiple_of(v, *k.arg)) return true;
    report("multipleOf", k.location(), loc, *k.arg, text(v) + " is not a multiple of " + text(*k.arg));
    return false;
  }
  const int c = compare_numbers(v, *k.arg);
  // `words` doubles as the failure flag: it stays null when the bound holds. With exclusiveMaximum
  // 5 and value 5, `c` is 0 and the second test sets it.
  const char* words = nullptr;
  if (k.kind == Kw::Maximum && c > 0) words = " is greater than the maximum of ";
  if (k.kind == Kw::ExclusiveMaximum && c >= 0) words = " is greater than or equal to the maximum of ";
  if (k.kind == Kw::Minimum && c < 0) words = " is less than the minimum of ";
  if (k.kind == Kw::ExclusiveMinimum && c <= 0) words = " is less than or equal to the minimum of ";
  if (!words) return true;
  report(k.name, k.location(), loc, *k.arg, text(v) + words + text(*k.arg));
  return false;
}

bool Evaluator::strings(const Keyword& k, const Value& v, const Loc* loc) {
  if (!v.is_string()) return true;
  const auto& s = v.get_ref<const std::string&>();
  switch (k.kind) {
    case Kw::Pattern:
      // The match is unanchored: pattern "b" accepts "abc" unless the pattern itself uses ^ or $.
      if (RE2::PartialMatch(s, *k.re)) return true;
      report("pattern", k.location(), loc, *k.arg, text(v) + " does not match \"" + k.arg->get<std::string>() + "\"");
      return false;
    case Kw::Format: {
      auto r = format::check(k.arg->get<std::string>(), s);
      // An empty result means the format name is unknown, and an unknown format accepts every
      // string.
      if (!r || *r) return true;
      report("format", k.location(), loc, *k.arg, text(v) + " is not a \"" + k.arg->get<std::string>() + "\"");
      return false;
    }
    default: {  // maxLength, minLength
      // s.size() would count UTF-8 bytes, so a limit in characters needs char_count.
      const std::size_t len = text::char_count(s);
      if (k.kind == Kw::MaxLength ? len <= k.count : len >= k.count) return true;
      report(k.name, k.location(), loc, *k.arg,
             text(v) + (k.kind == Kw::MaxLength ? " is longer than " : " is shorter than ") + std::to_string(k.count) +
                 " " + plural(k.count, "character"));
      return false;
    }
  }
}

bool Evaluator::arrays(const Keyword& k, const Value& v, const Loc* loc) {
  if (!v.is_array()) return true;
  if (k.kind == Kw::UniqueItems) {
    // Each pair is compared once, up to n(n-1)/2 comparisons. Only the first equal pair is
    // reported.
    for (std::size_t i = 0; i < v.size(); ++i)
      for (std::size_t j = i + 1; j < v.size(); ++j)
        if (json_equal(v[i], v[j])) {
          report("uniqueItems", k.location(), loc, true, text(v) + " has non-unique elements");
          return false;
        }
    return true;
  }
  if (k.kind == Kw::MaxItems ? v.size() <= k.count : v.size() >= k.count) return true;
  report(k.name, k.location(), loc, *k.arg,
         text(v) + (k.kind == Kw::MaxItems ? " has more than " : " has less than ") + std::to_string(k.count) + " " +
             plural(k.count, "item"));
  return false;
}

bool Evaluator::objects(const Keyword& k, const Value& v, const Loc* loc) {
  if (!v.is_object()) return true;
  switch (k.kind) {
    case Kw::Required: {
      bool ok = true;
      // Each missing name gets its own violation with that name as the parameter; without a list
      // the first one ends the search.
      for (const auto& r : *k.arg) {
        if (v.contains(r.get_ref<const std::string&>())) continue;
        ok = false;
        report("required", k.location(), loc, r, text(r) + " is a required property");
        if (!out_) return false;
      }
      return ok;
    }
    case Kw::DependentRequired: {
      bool ok = true;
      // A list applies only if its key is present: with {"a": ["b"]}, an object lacking "a" passes
      // and one with "a" alone fails. The reported schema location includes that key.
      for (auto d = k.arg->begin(); d != k.arg->end(); ++d) {
        if (!v.contains(d.key())) continue;
        for (const auto& r : *d) {
          if (v.contains(r.get_ref<const std::string&>())) continue;
          ok = false;
          report("dependentRequired", k.location() + "/" + escape_segment(d.key()), loc, r,
                 text(r) + " is a required property");
          if (!out_) return false;
        }
      }
      return ok;
    }
    default:  // maxProperties, minProperties
      if (k.kind == Kw::MaxProperties ? v.size() <= k.count : v.size() >= k.count) return true;
      // plural() only adds an "s", so "properties" is spelled out here.
      report(k.name, k.location(), loc, *k.arg,
             text(v) + (k.kind == Kw::MaxProperties ? " has more than " : " has less than ") + std::to_string(k.count) +
                 (k.count == 1 ? " property" : " properties"));
      return false;
  }
}

// ---- messages

// A value as a message quotes it, clipped: a huge value must not make a huge message.
std::string Evaluator::text(const Value& v) const {
  constexpr std::size_t kQuoted = 300;
  if (!out_) return {};
  return vintrel_core::text::clip(json::to_compact(v), kQuoted, vintrel_core::text::Ellipsis::Beyond);
}

std::string Evaluator::enum_list(const Value& options) const {
  if (!out_) return {};
  constexpr std::size_t kShown = 5;
  std::string s;
  const std::size_t n = options.size();
  // Six options are still listed in full; seven give five and "or 2 other candidates", so the
  // plural wording is right whenever it is used.
  if (n > kShown + 1) {
    for (std::size_t i = 0; i < kShown; ++i) s += (i ? ", " : "") + text(options[i]);
    return s + " or " + std::to_string(n - kShown) + " other candidates";
  }
  for (std::size_t i = 0; i < n; ++i) {
    // The last separator is " or ": three options read "1, 2 or 3".
    if (i) s += i + 1 == n ? " or " : ", ";
    s += text(options[i]);
  }
  return s;
}

void Evaluator::report(std::string keyword, const std::string& location, const Loc* loc, const Value& params,
                       std::string message) {
  if (!out_) return;
  // The copy is a temporary, so this call picks the Value&& overload below and not this one again.
  // The check above comes first to avoid copying when nothing is recorded.
  report(std::move(keyword), location, loc, deep_copy(params), std::move(message));
}

void Evaluator::report(std::string keyword, const std::string& location, const Loc* loc, Value&& params,
                       std::string message) {
  if (!out_) return;
  out_->push_back(Violation{std::move(keyword), pointer_of(loc), location, std::move(params), std::move(message)});
}

}  // namespace vintrel_core::schema::detail
