// The keywords that apply subschemas: to items, to properties, and in place (allOf, anyOf,
// oneOf, not, if), then unevaluatedItems and unevaluatedProperties over what they looked at.
#include <re2/re2.h>

#include "core/schema/evaluator.hpp"
#include "core/schema/values.hpp"

namespace vintrel_core::schema::detail {

namespace {

// Whether two member names are equal; most differ in length or first byte, told apart here
// without a call to compare the bytes.
inline bool same_name(const std::string& a, const std::string& b) {
  // The order of the tests matters: once the sizes are equal, an empty `a` means an empty `b`, and
  // first bytes are compared only when both exist. "type" and "enum" have the same length but part
  // at the first byte.
  return a.size() == b.size() && (a.empty() || (a[0] == b[0] && a.compare(b) == 0));
}

// The value of member `name` of object `v`, or nullptr.
const Value* member(const Value& v, const std::string& name) {
  // `get_ref` throws when `v` is not an object, so callers check that first. The returned pointer
  // leads into `v` and is valid only while `v` is unchanged.
  for (const auto& [key, value] : v.get_ref<const Value::object_t&>())
    if (same_name(key, name)) return &value;
  return nullptr;
}

}  // namespace

// Arrays only; any other value passes, as these keywords say nothing about it. When `out_` is null
// only the verdict counts, so the first failure returns at once; otherwise the loop goes on to
// gather every violation. Child values get a null `Evaluated`, because what is seen inside an item
// does not count as seen in this array.
bool Evaluator::items(const Node& n, const Keyword& k, const Value& v, const Loc* loc, Evaluated* ev) {
  if (!v.is_array()) return true;
  if (k.kind == Kw::Contains) return contains(k, v, loc, ev);
  bool ok = true;
  if (k.kind == Kw::PrefixItems) {
    // Stops at the shorter of the two lists: with two schemas, an array of three has items 0 and 1
    // checked here and item 2 left to "items", while an array of one meets only the first schema.
    for (std::size_t i = 0; i < v.size() && i < k.subs.size(); ++i) {
      if (ev) ev->mark_item(i);
      // Each location links to its parent on the stack, so it must not be kept beyond this call.
      const Loc child{loc, nullptr, i};
      if (!eval(*k.subs[i], v[i], &child, nullptr)) {
        ok = false;
        if (!out_) return false;
      }
    }
    return ok;
  }
  // items: those after prefixItems.
  Value extra = Value::array();
  for (std::size_t i = n.prefix_items; i < v.size(); ++i) {
    if (ev) ev->mark_item(i);
    // Items refused by a false schema are collected into one violation instead of one each. They
    // are copied only when there is a report to fill, so `extra` stays empty on the quick path.
    if (k.sub->boolean && !*k.sub->boolean) {
      if (out_) extra.push_back(deep_copy(v[i]));
      ok = false;
      if (!out_) return false;
      continue;
    }
    const Loc child{loc, nullptr, i};
    if (!eval(*k.sub, v[i], &child, nullptr)) {
      ok = false;
      if (!out_) return false;
    }
  }
  if (!extra.empty()) report_unexpected_items("items", "Additional items", k, loc, std::move(extra));
  return ok;
}

bool Evaluator::contains(const Keyword& k, const Value& v, const Loc* loc, Evaluated* ev) {
  if (!v.is_array()) return true;
  std::uint64_t count = 0;
  // An item that does not match is no violation by itself, hence the quiet evaluation. Every item
  // is tried, without stopping at the first match, because the upper limit needs the full count
  // and `ev` needs each matching index.
  quietly([&] {
    for (std::size_t i = 0; i < v.size(); ++i) {
      const Loc child{loc, nullptr, i};
      if (eval(*k.sub, v[i], &child, nullptr)) {
        ++count;
        if (ev) ev->mark_item(i);
      }
    }
    return true;
  });
  // With a limit of 2 and one match, 1 < 2 fails; with a limit of 0 the test can never fail, even
  // for an empty array. Without a "minContains" in the schema the failure is reported as
  // "contains" itself.
  if (count < k.min_contains) {
    if (!k.min_contains_arg) {
      report("contains", k.location(), loc, nullptr, "None of " + text(v) + " are valid under the given schema");
    } else {
      report(
          "minContains", k.sibling_location("minContains"), loc, *k.min_contains_arg,
          text(v) + " has less than " + std::to_string(k.min_contains) + " matching " + plural(k.min_contains, "item"));
    }
    return false;
  }
  if (k.max_contains && count > *k.max_contains) {
    // The limits are checked as part of "contains" but are keywords beside it, so the report gives
    // the sibling's location rather than this keyword's own.
    report(
        "maxContains", k.sibling_location("maxContains"), loc, *k.max_contains,
        text(v) + " has more than " + std::to_string(*k.max_contains) + " matching " + plural(*k.max_contains, "item"));
    return false;
  }
  return true;
}

bool Evaluator::properties(const Node& n, const Keyword& k, const Value& v, const Loc* loc, Evaluated* ev) {
  if (!v.is_object()) return true;
  bool ok = true;
  switch (k.kind) {
    case Kw::Properties:
      // Goes through the schema's names, not the members, so violations follow the schema's order.
      // A name that the object lacks is skipped: absence is not a failure of "properties".
      for (const auto& [name, sub] : k.named) {
        const Value* it = member(v, name);
        if (!it) continue;
        // Marked before it is evaluated, so a member counts as seen whether or not its value is
        // valid.
        if (ev) ev->props.insert(name);
        const Loc child{loc, &name, 0};
        if (!eval(*sub, *it, &child, nullptr)) {
          ok = false;
          if (!out_) return false;
        }
      }
      return ok;
    case Kw::PatternProperties:
      for (auto it = v.begin(); it != v.end(); ++it) {
        // There is no stop at the first matching pattern: a member that matches two must satisfy
        // both schemas. The match is unanchored, so the pattern "a" also matches the name "bar".
        for (const auto& [re, sub] : k.patterns) {
          if (!RE2::PartialMatch(it.key(), *re)) continue;
          if (ev) ev->props.insert(it.key());
          const Loc child{loc, &it.key(), 0};
          if (!eval(*sub, *it, &child, nullptr)) {
            ok = false;
            if (!out_) return false;
          }
        }
      }
      return ok;
    case Kw::AdditionalProperties: {
      // The members that neither the node's properties nor its patternProperties name.
      std::vector<std::string> extra;
      // With "properties" naming a and the pattern "^x", the object {a, xb, c} leaves only c as
      // additional. Both come from the same node `n`, so names known to a subschema applied
      // elsewhere still count as additional here.
      for (auto it = v.begin(); it != v.end(); ++it) {
        const std::string& key = it.key();
        if (n.properties) {
          bool known = false;
          for (const auto& p : n.properties->named) known = known || same_name(p.first, key);
          if (known) continue;
        }
        if (n.pattern_properties) {
          bool matched = false;
          for (const auto& p : n.pattern_properties->patterns) matched = matched || RE2::PartialMatch(key, *p.first);
          if (matched) continue;
        }
        if (ev) ev->props.insert(key);
        if (k.sub->boolean && !*k.sub->boolean) {
          extra.push_back(key);
          ok = false;
          if (!out_) return false;
          continue;
        }
        const Loc child{loc, &key, 0};
        if (!eval(*k.sub, *it, &child, nullptr)) {
          ok = false;
          if (!out_) return false;
        }
      }
      if (!extra.empty()) report_unexpected("additionalProperties", "Additional properties", k, loc, extra);
      return ok;
    }
    case Kw::PropertyNames:
      for (auto it = v.begin(); it != v.end(); ++it) {
        // The name is wrapped as a string value and evaluated at the location of the object, since
        // a name has no JSON pointer of its own. Nothing is marked in `ev`: checking a name does
        // not look at the member's value.
        if (!eval(*k.sub, Value(it.key()), loc, nullptr)) {
          ok = false;
          if (!out_) return false;
        }
      }
      return ok;
    default:  // dependentSchemas
      for (const auto& [name, sub] : k.named) {
        if (!v.contains(name)) continue;
        // The subschema applies to the whole object, not to the member that triggers it, so it
        // gets the object's own `loc` and `ev` and what it looks at counts for this object.
        if (!eval(*sub, v, loc, ev)) {
          ok = false;
          if (!out_) return false;
        }
      }
      return ok;
  }
}

bool Evaluator::logic(const Keyword& k, const Value& v, const Loc* loc, Evaluated* ev) {
  switch (k.kind) {
    case Kw::AllOf: {
      bool ok = true;
      for (const Node* sub : k.subs) {
        if (!eval(*sub, v, loc, ev)) {
          ok = false;
          if (!out_) return false;
        }
      }
      return ok;
    }
    case Kw::AnyOf: {
      bool any = false;
      quietly([&] {
        for (const Node* sub : k.subs) {
          // Each alternative fills its own record, merged only when it passes, so the marks of a
          // failed alternative never hide a member from the unevaluated keywords.
          Evaluated branch;
          if (eval(*sub, v, loc, ev ? &branch : nullptr)) {
            any = true;
            // One match settles the verdict, but when marks are wanted the remaining alternatives
            // must still run, as each one that passes adds its own.
            if (!ev) break;
            ev->merge(branch);
          }
        }
        return true;
      });
      if (any) return true;
      report("anyOf", k.location(), loc, nullptr,
             text(v) + " is not valid under any of the schemas listed in the 'anyOf' keyword");
      return false;
    }
    case Kw::OneOf: {
      Value matched = Value::array();
      Evaluated first;
      quietly([&] {
        for (std::size_t i = 0; i < k.subs.size(); ++i) {
          Evaluated branch;
          if (eval(*k.subs[i], v, loc, ev ? &branch : nullptr)) {
            // Only the first match needs its marks kept, since they are merged only when it is the
            // sole match. The loop does not stop at a second match because the report lists them
            // all: alternatives 0 and 2 matching gives [0,2].
            if (matched.empty()) first = std::move(branch);
            matched.push_back(i);
          }
        }
        return true;
      });
      if (matched.size() == 1) {
        if (ev) ev->merge(first);
        return true;
      }
      // Read before `matched` is moved into the report; the order in which arguments are evaluated
      // is not fixed, so testing it inside the call could see an emptied value.
      const bool none = matched.empty();
      report("oneOf", k.location(), loc, std::move(matched),
             text(v) + (none ? " is not valid under any of the schemas listed in the 'oneOf' keyword"
                             : " is valid under more than one of the schemas listed in the 'oneOf' keyword"));
      return false;
    }
    case Kw::Not: {
      // A failure inside is the wanted outcome, so it is evaluated quietly, and no record is
      // passed: what a negated schema looked at never counts as seen.
      const bool inner = quietly([&] { return eval(*k.sub, v, loc, nullptr); });
      if (!inner) return true;
      report("not", k.location(), loc, *k.arg, text(v) + " should not be valid under " + text(*k.arg));
      return false;
    }
    default: {  // if, then, else
      // The condition's marks go to a record of their own and are merged only if it holds. Its
      // failure is not a violation but selects "else"; a branch the schema does not have makes the
      // value valid.
      Evaluated cond;
      const bool holds = quietly([&] { return eval(*k.sub, v, loc, ev ? &cond : nullptr); });
      if (holds) {
        if (ev) ev->merge(cond);
        return k.then_node ? eval(*k.then_node, v, loc, ev) : true;
      }
      return k.else_node ? eval(*k.else_node, v, loc, ev) : true;
    }
  }
}

// `seen` must already hold the marks of the node's other keywords, because whatever it lacks is
// judged here.
bool Evaluator::unevaluated(const Keyword& k, const Value& v, const Loc* loc, Evaluated& seen) {
  bool ok = true;
  const bool is_false = k.sub->boolean && !*k.sub->boolean;
  if (k.kind == Kw::UnevaluatedProperties) {
    if (!v.is_object()) return true;
    std::vector<std::string> extra;
    for (auto it = v.begin(); it != v.end(); ++it) {
      if (seen.prop(it.key())) continue;
      if (is_false) {
        extra.push_back(it.key());
        ok = false;
        continue;
      }
      const Loc child{loc, &it.key(), 0};
      if (!eval(*k.sub, *it, &child, nullptr)) ok = false;
      if (!ok && !out_) return false;
    }
    if (!extra.empty()) report_unexpected("unevaluatedProperties", "Unevaluated properties", k, loc, extra);
    // Once every remaining member has passed, all count as seen, so an enclosing schema that
    // receives these marks does not judge them again. After a failure the record is left as it
    // was.
    if (ok) seen.all_props = true;
  } else {
    if (!v.is_array()) return true;
    Value extra = Value::array();
    for (std::size_t i = 0; i < v.size(); ++i) {
      if (seen.item(i)) continue;
      if (is_false) {
        if (out_) extra.push_back(deep_copy(v[i]));
        ok = false;
        continue;
      }
      const Loc child{loc, nullptr, i};
      if (!eval(*k.sub, v[i], &child, nullptr)) ok = false;
      if (!ok && !out_) return false;
    }
    if (!extra.empty()) report_unexpected_items("unevaluatedItems", "Unevaluated items", k, loc, std::move(extra));
    if (ok) seen.all_items = true;
  }
  return ok;
}

// The names go into `params` as they are and into the message in quotes: a and b give "Additional
// properties are not allowed ('a', 'b' were unexpected)", and a single name gives "was".
void Evaluator::report_unexpected(const char* keyword, const char* what, const Keyword& k, const Loc* loc,
                                  const std::vector<std::string>& names) {
  std::string list;
  Value params = Value::array();
  for (std::size_t i = 0; i < names.size(); ++i) {
    if (i) list += ", ";
    list += "'" + names[i] + "'";
    params.push_back(names[i]);
  }
  report(
      keyword, k.location(), loc, std::move(params),
      std::string(what) + " are not allowed (" + list + (names.size() == 1 ? " was unexpected)" : " were unexpected)"));
}

void Evaluator::report_unexpected_items(const char* keyword, const char* what, const Keyword& k, const Loc* loc,
                                        Value items) {
  std::string list;
  for (std::size_t i = 0; i < items.size(); ++i) {
    if (i) list += ", ";
    list += text(items[i]);
  }
  // Counted before `items` is moved into the report, where its size could no longer be relied on.
  const std::size_t n = items.size();
  report(keyword, k.location(), loc, std::move(items),
         std::string(what) + " are not allowed (" + list + (n == 1 ? " was unexpected)" : " were unexpected)"));
}

}  // namespace vintrel_core::schema::detail
