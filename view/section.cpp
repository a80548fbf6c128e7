/*
 * Decides whether a section sent by an agent can go into a view, and tells the agent what to
 * change. The policy of the section settles whether it can be written and which members of
 * existing items are open. validate_section first checks the sent value against the schema, then
 * merges it into the view and runs the rules on the result. The merge steps give diagnostics of
 * their own and also serve to translate rule findings back to positions in what was sent. Callers
 * who need only the schema findings can have them without a merge, and for some values without the
 * view.
 */
#include "view/section.hpp"

#include <set>

#include "core/text.hpp"
#include "view/js.hpp"
#include "view/schema.hpp"
#include "view/rules.hpp"
#include "view/validate.hpp"

namespace vintrel_view::section {

namespace json = vintrel_core::json;
using diagnostics::Diagnostic;
using diagnostics::Severity;
using merge::MergeAction;
using merge::MergeStep;

// Kind 0 marks what vintrel computes and validate_section refuses; kinds 1 to 3 can be written.
// With 2 and 3, an error about an id missing from a still empty collection is softened to a
// warning. A name outside the table gets the default policy.
SectionPolicy policy_of(std::string_view name) {
  // Each item policy gives, in order, the keys that identify an existing item, the members an
  // agent may set on it, and the nested arrays with policies of their own.
  static const ItemPolicy kBehaviors{{"id"}, {"expected", "why", "explain", "actor"}, {}};
  static const ItemPolicy kDoors{{"id"}, {"label", "hint"}, {}};
  static const ItemPolicy kScreens{{"id"}, {"notes", "meta"}, {}};
  static const ItemPolicy kSubjects{{"id"}, {"label", "layer"}, {}};
  static const ItemPolicy kCriteria{{"id"}, {"status", "statusText", "behaviors", "prov"}, {}};
  static const ItemPolicy kEntityDiffs{
      {"id"},
      {},
      {{"groups",
        ItemPolicy{{"id"}, {"note", "verdict"}, {{"items", ItemPolicy{{"name"}, {"note", "verdict"}, {}}}}}}}};
  // Nodes are identified by id, but an edge by from and to together: two edges that leave the same
  // node for different ends are different items.
  static const ItemPolicy kGraphs{{"id"},
                                  {"layers"},
                                  {{"nodes", ItemPolicy{{"id"}, {"layer", "verdict", "sub"}, {}}},
                                   {"edges", ItemPolicy{{"from", "to"}, {"bad", "label"}, {}}}}};
  // The kind serves as identity here, so a sent blind spot is matched with the first existing one
  // of the same kind.
  static const ItemPolicy kBlindSpots{{"kind"}, {"relates"}, {}};
  static const ItemPolicy kFiles{{"path"}, {"why"}, {}};
  // An empty second member means there is no item policy: schema_stage then checks each sent item
  // against the full definition and looks for no existing one.
  static const std::pair<std::string_view, SectionPolicy> kTable[] = {
      {"run", {0, {}}},
      {"format", {0, {}}},
      {"nature", {0, {}}},
      {"$schema", {0, {}}},
      {"metrics", {0, {}}},
      {"threads", {0, {}}},
      {"executions", {0, {}}},
      {"files", {1, kFiles}},
      {"graphs", {1, kGraphs}},
      {"blindSpots", {1, kBlindSpots}},
      {"notes", {2, {}}},
      {"doors", {2, kDoors}},
      {"domains", {2, {}}},
      {"screens", {2, kScreens}},
      {"evidence", {2, {}}},
      {"criteria", {2, kCriteria}},
      {"subjects", {2, kSubjects}},
      {"behaviors", {2, kBehaviors}},
      {"entityDiffs", {2, kEntityDiffs}},
      {"axes", {3, {}}},
      {"title", {3, {}}},
      {"brief", {3, {}}},
      {"views", {3, {}}},
      {"boxes", {3, {}}},
      {"traces", {3, {}}},
      {"changes", {3, {}}},
      {"matrices", {3, {}}},
      {"annotations", {3, {}}},
  };
  for (const auto& [n, p] : kTable)
    if (n == name) return p;
  return {};
}

// Takes the names from the properties of the schema and uses the table only to filter them, so a
// name the schema does not have is not offered.
std::vector<std::string> writable_sections() {
  std::vector<std::string> out;
  const json::Value& props = schema::view_outline()["properties"];
  for (const auto& [name, v] : props.items()) {
    const int k = policy_of(name).kind;
    if (k != 0 && k != 255) out.push_back(name);
  }
  return out;
}

// Nested policies are written in brackets by recursion. For entityDiffs this gives "groups[]
// (note, verdict, items[] (note, verdict))".
std::string settable_list(const ItemPolicy& p) {
  std::string out;
  auto add = [&](const std::string& s) { out += (out.empty() ? "" : ", ") + s; };
  for (const auto& f : p.settable) add(f);
  for (const auto& [name, nested] : p.nested) add(name + "[] (" + settable_list(nested) + ")");
  return out;
}

namespace {

// JSON equality where a number written with a fraction or an exponent never equals one written
// as an integer.
bool same_json(const json::Value& a, const json::Value& b) {
  // Numbers are settled before the types are compared, because equal integers may be stored as
  // signed on one side and unsigned on the other.
  if (a.is_number() && b.is_number()) {
    if (a.is_number_float() != b.is_number_float()) return false;
    if (a.is_number_float()) return a.get<double>() == b.get<double>();
    if (a.is_number_unsigned() && b.is_number_unsigned()) return a.get<std::uint64_t>() == b.get<std::uint64_t>();
    // A negative number must be ruled out before the cast: -1 would turn into 18446744073709551615
    // and could equal a large unsigned value.
    if (a.is_number_unsigned())
      return b.get<std::int64_t>() >= 0 && a.get<std::uint64_t>() == std::uint64_t(b.get<std::int64_t>());
    if (b.is_number_unsigned())
      return a.get<std::int64_t>() >= 0 && b.get<std::uint64_t>() == std::uint64_t(a.get<std::int64_t>());
    return a.get<std::int64_t>() == b.get<std::int64_t>();
  }
  if (a.type() != b.type()) return false;
  if (a.is_array()) {
    if (a.size() != b.size()) return false;
    for (std::size_t i = 0; i < a.size(); ++i)
      if (!same_json(a[i], b[i])) return false;
    return true;
  }
  if (a.is_object()) {
    // With equal sizes, finding each member of a in b is enough, and the order of members plays no
    // part.
    if (a.size() != b.size()) return false;
    for (const auto& [k, v] : a.items()) {
      auto it = b.find(k);
      if (it == b.end() || !same_json(v, *it)) return false;
    }
    return true;
  }
  return a == b;
}

// The first element of `existing` that matches `item` on every match key present in both.
const json::Value* match_of(const json::Value& item, const json::Value& existing, const ItemPolicy& p) {
  if (!item.is_object() || !existing.is_array()) return nullptr;
  for (const auto& e : existing) {
    if (!e.is_object()) continue;
    bool all = true;
    for (const auto& k : p.match) {
      auto a = item.find(k);
      auto b = e.find(k);
      // A key absent from either side rules the candidate out, so an item sent without its id
      // matches nothing and is treated as new.
      if (a == item.end() || b == e.end() || !same_json(*a, *b)) {
        all = false;
        break;
      }
    }
    // The first match wins. The pointer leads into existing, so it must not outlive or survive a
    // change to that array.
    if (all) return &e;
  }
  return nullptr;
}

void append(std::vector<Diagnostic>& out, std::vector<Diagnostic> more) {
  for (auto& d : more) out.push_back(std::move(d));
}

// An existing item may be sent with only the members to change, so each one is checked alone and
// no required member is asked for. Members that are neither settable nor nested give no finding
// here.
void existing_item_check(std::vector<Diagnostic>& out, const json::Value& sent, const json::Value& existing,
                         const ItemPolicy& p, const std::string& def, const std::string& path) {
  if (!sent.is_object()) return;
  for (const auto& [name, member] : sent.items()) {
    const std::string at = path + "/" + js::escape(name);
    bool settable = false;
    for (const auto& f : p.settable) settable = settable || f == name;
    if (settable) {
      // The pointer goes down to the single member, such as "/$defs/behavior/properties/why",
      // while the finding is placed at the member as sent.
      append(out, schema::check_part(def + "/properties/" + name, member, at));
      continue;
    }
    for (const auto& [nested_name, nested] : p.nested) {
      if (nested_name != name) continue;
      auto theirs = existing.find(name);
      // Nested items can only be matched when both sides hold an array under this name.
      if (!member.is_array() || theirs == existing.end() || !theirs->is_array()) break;
      // The schema pointer and the sent path go down together: for graphs,
      // "/$defs/graph/properties/nodes/items" goes with "/graphs/0/nodes/1".
      for (std::size_t j = 0; j < member.size(); ++j)
        if (const json::Value* e = match_of(member[j], *theirs, nested))
          existing_item_check(out, member[j], *e, nested, def + "/properties/" + name + "/items",
                              at + "/" + std::to_string(j));
      break;
    }
  }
}

// The path of the merged view written back as a position of what the agent sent.
std::optional<std::string> map_back(const std::string& path, const std::vector<MergeStep>& steps) {
  std::optional<std::string> best;
  std::size_t best_len = 0;
  for (const auto& s : steps) {
    // A step without an origin has nothing to map to, and an empty step path names no position.
    if (!s.from || s.path.empty()) continue;
    if (s.action != MergeAction::Added && s.action != MergeAction::Annotated && s.action != MergeAction::Replaced)
      continue;
    // The slash after the prefix keeps a step at "/notes/1" from claiming "/notes/12". The index
    // is in range, since a path that starts with the step's path and differs from it is longer.
    const bool prefix = path == s.path || (path.starts_with(s.path) && path[s.path.size()] == '/');
    // The longest covering step wins, so a step on a nested item is preferred to the one on its
    // parent.
    if (prefix && (!best || s.path.size() > best_len)) {
      best = *s.from + path.substr(s.path.size());
      best_len = s.path.size();
    }
  }
  return best;
}

// The shape and schema checks of a section: of the view, they read only its current `name`
// member, `current` (which sent items exist already, and for the brief whether text and prov are
// set).
std::vector<Diagnostic> schema_stage(std::string_view name, const Value& value, const json::Value* current,
                                     const SectionPolicy& policy) {
  std::vector<Diagnostic> ds;
  const std::string prefix = "/" + js::escape(name);
  auto schema_error = [&](std::string path, std::string message, std::string hint) {
    ds.push_back(
        Diagnostic::make("SCHEMA", Severity::Error, std::move(path), std::move(message)).with_hint(std::move(hint)));
  };
  // A brief is checked member by member, since it may be sent in part: text and prov may be left
  // out when the view already has them.
  if (name == "brief") {
    if (!value.is_object()) {
      schema_error("/brief", "brief must be an object", "Write { summary?, text, risks?, first?, authorSays?, prov }.");
    } else {
      for (const auto& [m, v] : value.items())
        if (m == "text" || m == "prov" || m == "risks" || m == "first" || m == "summary" || m == "readFirst" ||
            m == "authorSays")
          append(ds, schema::check_part("/$defs/brief/properties/" + m, v, "/brief/" + js::escape(m)));
      for (const char* required : {"text", "prov"}) {
        if (!value.contains(required) && !js::member(current, required))
          schema_error("/brief", std::string("brief needs ") + required,
                       std::string("Add the required property ") + required + ".");
      }
    }
  } else if (name == "domains") {
    // Only the data domain is compared with the schema; other contents of the section give no
    // finding at this stage.
    if (value.is_object() && value.contains("data"))
      append(ds, schema::check_part("/$defs/domainStatus", value["data"], "/domains/data"));
  } else if (name == "title") {
    append(ds, schema::check_part("/properties/title", value, prefix));
  } else if (!value.is_array()) {
    schema_error(prefix, std::string(name) + " must be an array", "Send the section as a JSON array of items.");
  } else if (auto def = schema::item_def(name)) {
    const std::string def_pointer = "/$defs/" + std::string(*def);
    for (std::size_t i = 0; i < value.size(); ++i) {
      const std::string at = prefix + "/" + std::to_string(i);
      const json::Value* existing = nullptr;
      // Existing items are looked for only under an item policy and when the view already holds an
      // array for this section.
      if (policy.items && current && current->is_array()) existing = match_of(value[i], *current, *policy.items);
      // A match is checked as a partial update, anything else against the full definition with its
      // required members.
      if (existing) existing_item_check(ds, value[i], *existing, *policy.items, def_pointer, at);
      else append(ds, schema::check_part(def_pointer, value[i], at));
    }
  }

  return ds;
}

// Whether the schema stage of `value` as `name` reads nothing of the view.
bool schema_stage_alone(std::string_view name, const Value& value, const SectionPolicy& policy) {
  // The current brief is consulted only for a missing text or prov, so a value that has both can
  // be judged alone. So can one that is not an object, which fails at once.
  if (name == "brief") return !value.is_object() || (value.contains("text") && value.contains("prov"));
  if (name == "domains" || name == "title" || !value.is_array() || !policy.items) return true;
  if (!schema::item_def(name)) return true;
  // An item lacking one of the match keys matches no existing item.
  for (const auto& item : value) {
    if (!item.is_object()) continue;
    bool keyed = true;
    for (const auto& k : policy.items->match) keyed = keyed && item.contains(k);
    // An item with all its match keys could match an existing one, and only the view can tell: a
    // criterion with an id stops here, a blind spot without a kind does not.
    if (keyed) return false;
  }
  return true;
}

}  // namespace

// An empty optional means either that the section cannot be written or that the findings depend on
// the view, and the caller then has to use schema_errors. An empty list means the value was
// checked and has no finding.
std::optional<std::vector<Diagnostic>> schema_errors_alone(std::string_view name, const Value& value) {
  const SectionPolicy policy = policy_of(name);
  if (policy.kind == 255 || policy.kind == 0) return std::nullopt;
  if (!schema_stage_alone(name, value, policy)) return std::nullopt;
  return schema_stage(name, value, nullptr, policy);
}

// Here an empty optional has one meaning: the section cannot be written.
std::optional<std::vector<Diagnostic>> schema_errors(std::string_view name, const Value& value, const Value* current) {
  const SectionPolicy policy = policy_of(name);
  if (policy.kind == 255 || policy.kind == 0) return std::nullopt;
  return schema_stage(name, value, current, policy);
}

SectionCheck validate_section(std::string_view name, const Value& value, const Value& view, const ValidateOptions& opts,
                              const Merger& merger, const rules::KeptCheck* near,
                              std::shared_ptr<const rules::KeptCheck>* checked) {
  SectionCheck out;
  out.section = std::string(name);
  const std::string prefix = "/" + js::escape(name);
  const SectionPolicy policy = merger.policy(name);
  auto& ds = out.diagnostics;
  // A refused section returns before the merge, so it has no steps and leaves checked untouched.
  if (policy.kind == 255 || policy.kind == 0) {
    const std::string writable = vintrel_core::text::join_from_text(writable_sections(), ", ");
    if (policy.kind == 255)
      ds.push_back(Diagnostic::make("SECTION", Severity::Error, prefix,
                                    std::string(name) + " is not a section of vintrel-view/1")
                       .with_hint("Sections are: " + writable + "."));
    else
      ds.push_back(Diagnostic::make("SECTION", Severity::Error, prefix,
                                    std::string(name) + " is computed by vintrel; agents cannot write it")
                       .with_hint("Read it with view_get. Sections you can write: " + writable + "."));
    out.ok = false;
    return out;
  }

  // Works on the value as sent, so these paths need no translation, unlike those of the rules
  // below.
  append(ds, schema_stage(name, value, js::member(&view, name), policy));

  auto [merged, steps] = merger.merge(view, name, value, opts);
  for (const auto& s : steps) {
    // A step's path is a position in the merged view. The mapped form is the second choice for
    // placing its diagnostic, after the step's own origin and before the section as a whole.
    const auto mapped = s.path.empty() ? std::nullopt : map_back(s.path, steps);
    switch (s.action) {
      case MergeAction::Remapped:
        ds.push_back(
            Diagnostic::make("MERGE", Severity::Warning, s.from.value_or(prefix), "id remapped: " + s.detail)
                .with_hint("Ids are unique across the whole view; references in this section are rewritten, other "
                           "sections must use the new id."));
        break;
      // The hint depends on what the section allows: the data form for domains, the list of
      // settable members where the item policy opens some, and otherwise a pointer to the schema.
      case MergeAction::Rejected: {
        std::string hint;
        if (name == "domains") {
          hint = "Send { data: { status, reason } }, after the data entityDiffs when there are any.";
        } else if (policy.items && (!policy.items->settable.empty() || !policy.items->nested.empty())) {
          hint = "On existing " + std::string(name) + " items (matched by " +
                 vintrel_core::text::join_from_text(policy.items->match, " and ") +
                 "), agents may only set: " + settable_list(*policy.items) + ".";
        } else {
          const std::string n(name);
          hint = "See the schema of \"" + n + "\" (the contract tool with section \"" + n +
                 "\", or vintrel contract --section " + n + " --schema) for what agents write in " + n + ".";
        }
        std::string message = s.detail;
        // A refused section writes nothing: the note's blocking is the agent's to set to false.
        if (name == "notes" && s.from && s.from->ends_with("/blocking")) {
          message = "agent notes never block: blocking must be false";
          hint =
              "Set blocking false whatever the note's proof: only vintrel's own checks (rule cards, facts) block. "
              "Say what matters with severity high and the note's id in brief.risks.";
        }
        ds.push_back(
            Diagnostic::make("MERGE", Severity::Error, s.from ? *s.from : mapped.value_or(prefix), std::move(message))
                .with_hint(std::move(hint)));
        break;
      }
      // Only a warning: the claim is accepted but shown with a weaker proof, so the section can
      // still pass.
      case MergeAction::Downgraded:
        ds.push_back(
            Diagnostic::make("PROV", Severity::Warning, mapped.value_or(prefix), "will be shown as ai: " + s.detail)
                .with_hint(
                    "Cite the execution vintrel recorded (X-n) for exec, a fact (F-...) or evidence id for calc, "
                    "or write k ai."));
        break;
      // The other actions need no message; those that add, annotate or replace still serve
      // map_back.
      default: break;
    }
  }

  // The merged view's schema findings are the schema stage's above: only its rules are checked.
  rules::Kept kept;
  // The merged view's schema findings by part, for the view this check stands near; the members
  // compared there are not compared again by the rules.
  std::unordered_map<std::string, bool> compared;
  std::optional<std::vector<std::vector<Diagnostic>>> parts;
  // Must run before the rules: it fills compared, which recheck reads to skip members already
  // compared.
  if (checked) parts = validate::schema_parts(merged, near, &compared);
  // With an earlier check at hand, the rules start from its document and kept results; without one
  // they run in full. Results are kept for a later call only when the caller passed checked.
  auto found = near      ? rules::recheck(merged, near->doc, near->kept, opts, checked ? &kept : nullptr, &compared)
               : checked ? rules::check(merged, opts, kept)
                         : rules::check(merged, opts);
  // The merged view is moved away here, so nothing below may read it; the rules have finished with
  // it by now.
  if (checked)
    *checked = std::make_shared<const rules::KeptCheck>(
        rules::KeptCheck{std::move(merged), std::move(kept), std::move(parts)});
  for (auto& d : found) {
    if (d.rule == "SCHEMA") continue;
    // A finding is kept when it maps to something sent or stands at the section itself. Others are
    // dropped, so faults elsewhere in the view are not charged to this section.
    if (auto mapped = map_back(d.path, steps)) d.path = *mapped;
    else if (d.path != prefix) continue;
    // Lets sections arrive in any order: a reference to a door is only a warning while doors is
    // empty. Emptiness is judged on the view before the merge, so what this call adds does not
    // count.
    if (d.severity == Severity::Error && d.collection) {
      const int kind = merger.policy(*d.collection).kind;
      const json::Value* current = js::member(&view, *d.collection);
      const bool filled = current && current->is_array() && !current->empty();
      if ((kind == 2 || kind == 3) && !filled) {
        const std::string c(*d.collection);
        d.severity = Severity::Warning;
        d.message = c + " is empty for now: define the id with put_section(\"" + c +
                    "\"); it is checked again when the view is merged.";
      }
    }
    ds.push_back(std::move(d));
  }
  // A proof refused as an error is not also one that "will be shown as ai": the section is refused.
  std::set<std::string> refused_provs;
  // Gathers the places where a reference failed to resolve as an error. This comes after the
  // softening above, so warnings do not take part.
  for (const auto& d : ds)
    if (d.severity == Severity::Error && d.rule == "R40") refused_provs.insert(d.path);
  if (!refused_provs.empty())
    std::erase_if(ds, [&](const Diagnostic& d) {
      if (d.rule != "PROV" || d.severity != Severity::Warning) return false;
      // The warning goes when it stands at the refused prov, below it or above it: a refusal at
      // "/notes/0/prov" removes one at "/notes/0" as well. The added slash keeps "/notes/1" apart
      // from "/notes/10".
      for (const auto& p : refused_provs)
        if (d.path == p || d.path.starts_with(p + "/") || p.starts_with(d.path + "/")) return true;
      return false;
    });
  out.steps = std::move(steps);
  // Counted last, once severities are softened and overlapping warnings removed. Warnings alone
  // leave the section acceptable.
  out.ok = diagnostics::count(ds, Severity::Error) == 0;
  return out;
}

}  // namespace vintrel_view::section
