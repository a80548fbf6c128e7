/*
 * Builds what an agent is told about the view and judges what it sends back. contract_answer joins
 * the rules, the guide and the root schema, either whole or cut down to one section by
 * section_schema and guide_excerpt, and takes write access from the merge policies. In the other
 * direction, ViewValidator passes sections or whole views to the view library and turns the
 * diagnostics into a Verdict. missing_recommended works apart from the validator: it compares a
 * view with the list of written sections and explains what is still lacking. No call depends on an
 * earlier one.
 */
#include "agent/contract.hpp"

#include <algorithm>
#include <set>

#include "core/resources.hpp"
#include "view/merge/merge.hpp"
#include "view/merge/policy.hpp"
#include "view/section.hpp"
#include "view/validate.hpp"
#include "view/schema.hpp"
#include "core/text.hpp"

namespace vintrel_agent::contract {

namespace {

using vintrel_view::merge::MergePolicy;

// The keys of the root schema's `properties` alone decide which sections exist. If that member is
// absent or not an object the list is empty, and is_agent_section then refuses every name.
std::vector<std::string> section_names() {
  std::vector<std::string> out;
  const Value& s = view_schema();
  if (auto p = s.find("properties"); p != s.end() && p->is_object())
    for (auto it = p->begin(); it != p->end(); ++it) out.push_back(it.key());
  return out;
}

// Walks a schema fragment depth first and gathers in `seen` the names of the definitions it
// reaches, directly or through other definitions.
void collect_defs(const Value& v, const Value& defs, std::set<std::string>& seen) {
  if (v.is_array()) {
    for (const auto& el : v) collect_defs(el, defs, seen);
    return;
  }
  if (!v.is_object()) return;
  for (auto it = v.begin(); it != v.end(); ++it) {
    if (it.key() == "$ref" && it->is_string()) {
      const std::string& r = it->get_ref<const std::string&>();
      // rfind with position 0 is a prefix test. The prefix is 8 characters long, so "#/$defs/prov"
      // gives "prov"; a reference of another form is ignored.
      if (r.rfind("#/$defs/", 0) == 0) {
        const std::string name = r.substr(8);
        // The name goes into `seen` before the descent, which is what ends the recursion when
        // definitions refer to themselves or to each other. A name with no definition stays in
        // `seen`, so users of the set must test for it again.
        if (seen.insert(name).second && defs.contains(name)) collect_defs(defs[name], defs, seen);
      }
      continue;
    }
    collect_defs(it.value(), defs, seen);
  }
}

// `pred` is a plain function pointer, so the lambdas passed here can't capture. It receives
// nullopt for a section that has no merge policy and has to handle that case.
Value names_where(bool (*pred)(std::optional<vintrel_view::merge::SectionPolicy>)) {
  Value out = Value::array();
  for (const auto& n : section_names())
    if (pred(vintrel_view::merge::policy(n))) out.push_back(n);
  return out;
}

}  // namespace

// Looked up once, on the first call. If the resource is not found the guide is empty, and so is
// each excerpt taken from it; the contract answer still succeeds.
std::string_view view_format_guide() {
  static const std::string_view guide = vintrel_core::resources::find("docs/view-format.md").value_or("");
  return guide;
}

// These strings reach the agent word for word, in this order, in both forms of the contract
// answer. An edit here changes the instructions agents work from.
const std::vector<std::string>& rules() {
  static const std::vector<std::string> r = {
      "Never publish anything: no glab, gh, git push or API call that comments on, approves, pushes to, merges or "
      "changes the MR or the remote repository (tokens are removed from the commands' environment anyway); deliver "
      "everything through the mcp__vintrel__* tools, a file you write is never read.",
      "Never claim an executed output you did not get from the scenario tool: prov.k exec must cite its X-n id.",
      "Never state a computed fact that the facts tool did not return: prov.k calc must cite an F-… id (or an "
      "evidence/metric id).",
      "Never fill a blind spot: what could not be established is verdict unknown, not a guess.",
      "Everything else is prov.k ai, with a clear by.",
      "The contract is closed: no extra keys, only the listed block kinds and vocabularies.",
      "Behaviors: one input, the output before and after the MR, and the expected output right next to the after "
      "output.",
      "Use doors (entry/exit gates) and boxes (groups of subjects) for the behaviors map.",
      "Text shown to the reviewer is short plain French, no Markdown or HTML; keep English dev terms (review, diff, "
      "commit, MR, checks, pipeline, endpoint, payload, mock, flag, rollback).",
      "In that text never write \"tête\", \"harnais\" or \"base\" in the git sense: say \"avant la MR\" and \"après la "
      "MR\".",
  };
  return r;
}

const Value& view_schema() { return vintrel_view::schema::view_schema(); }

// Builds a schema that stands on its own: the section's keywords at the root, plus the definitions
// its references need, so that "#/$defs/…" still resolves outside the full view schema.
std::optional<Value> section_schema(std::string_view name) {
  const Value& root = view_schema();
  auto props = root.find("properties");
  if (props == root.end() || !props->is_object()) return std::nullopt;
  auto sec = props->find(std::string(name));
  if (sec == props->end()) return std::nullopt;
  const Value defs = root.value("$defs", Value::object());
  std::set<std::string> seen;
  collect_defs(*sec, defs, seen);
  Value out = Value::object();
  // `$schema` and the title are set before the section's own keywords are copied, so a section
  // that has its own title keeps it.
  if (root.contains("$schema")) out["$schema"] = root["$schema"];
  out["title"] = "vintrel-view/1 section `" + std::string(name) + "`";
  if (sec->is_object())
    for (auto it = sec->begin(); it != sec->end(); ++it) out[it.key()] = it.value();
  // Items vintrel computed are annotated, not written again: the required fields are a new item's.
  if (const auto policy = vintrel_view::section::policy_of(name); policy.items && out.is_object()) {
    // The schema's required fields would mislead an agent that only annotates a computed item, so
    // the description spells out the match keys and the settable fields taken from the policy.
    std::string how = "An item already in the view (computed by vintrel) is annotated: send its " +
                      vintrel_core::text::join(policy.items->match, " and ") + " with only " +
                      vintrel_view::section::settable_list(*policy.items) +
                      "; the required fields are those of a new item";
    if (policy.kind == 1) how += ", and agents add no item here";
    // The existing description is closed with a full stop before the addition: "Files" becomes
    // "Files. An item already in the view …". An empty description gets the addition alone, with
    // no leading space.
    std::string text = out.value("description", std::string());
    if (!text.empty() && text.back() != '.') text += '.';
    out["description"] = (text.empty() ? "" : text + " ") + how + ".";
  }
  // Only names that have a definition are copied, and `$defs` is left as it was when nothing is
  // referenced.
  Value used = Value::object();
  for (const auto& n : seen)
    if (defs.contains(n)) used[n] = defs[n];
  if (!used.empty()) out["$defs"] = std::move(used);
  return out;
}

// The schema is checked before the policy, so a policy for a name that is not a root property
// doesn't make it writable. A section without a policy counts as read-only; an annotate-only one
// passes.
bool is_agent_section(std::string_view name) {
  const auto names = section_names();
  if (std::find(names.begin(), names.end(), name) == names.end()) return false;
  auto p = vintrel_view::merge::policy(name);
  return p && p->policy != MergePolicy::ReadOnly;
}

std::string unknown_section(std::string_view name) {
  std::string list;
  for (const auto& n : section_names()) list += (list.empty() ? "" : ", ") + n;
  return "unknown section `" + std::string(name) + "`; sections: " + list;
}

// Splits the guide at blank lines and keeps the paragraphs that name the section, in their order.
// With no match the result is empty.
std::string guide_excerpt(std::string_view guide, std::string_view section) {
  const std::string s(section);
  // The opening backquote and the character after the name prevent partial matches: for "notes",
  // the guide text `notes`, `notes[] or `notes.title matches, but `notesExtra` does not.
  const std::string markers[] = {"`" + s + "`", "`" + s + "[]", "`" + s + "."};
  auto has_marker = [&](std::string_view t) {
    for (const auto& m : markers)
      if (t.find(m) != std::string_view::npos) return true;
    return false;
  };
  std::vector<std::string> kept;
  std::string_view rest = guide;
  while (true) {
    const std::size_t k = rest.find("\n\n");
    // For the last paragraph k is npos, and substr then takes all that is left.
    const std::string_view para = rest.substr(0, k);
    if (has_marker(para)) {
      // A paragraph that starts with a pipe is a table. It is filtered row by row, so the header
      // and the rows about other sections drop out unless they name this section too.
      if (!para.empty() && para[0] == '|') {
        std::string rows;
        std::string_view lines = para;
        while (!lines.empty()) {
          const std::size_t nl = lines.find('\n');
          std::string_view line = lines.substr(0, nl);
          // The carriage return is removed because the kept rows are joined again with a bare line
          // feed.
          if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
          if (has_marker(line)) rows += (rows.empty() ? "" : "\n") + std::string(line);
          if (nl == std::string_view::npos) break;
          lines.remove_prefix(nl + 1);
        }
        kept.push_back(rows);
      } else {
        kept.emplace_back(para);
      }
    }
    if (k == std::string_view::npos) break;
    rest.remove_prefix(k + 2);
  }
  std::string out;
  for (std::size_t i = 0; i < kept.size(); ++i) out += (i ? "\n\n" : "") + kept[i];
  // The limit is in bytes, so the cut moves back while it points at a UTF-8 continuation byte. If
  // a three-byte character starts at byte 11999, byte 12000 is a continuation, the cut becomes
  // 11999 and the character is left out whole. The total is read before the cut because the notice
  // reports the full size; the notice itself comes on top of the limit.
  if (out.size() > 12000) {
    const std::size_t total = out.size();
    std::size_t cut = 12000;
    while (cut > 0 && (static_cast<unsigned char>(out[cut]) & 0xC0) == 0x80) --cut;
    out = out.substr(0, cut) + "\n… [truncated, " + std::to_string(total) + " bytes total]";
  }
  return out;
}

// Without a section, the answer lists the sections by access and carries the full guide. With one,
// it carries that section's schema and guide excerpt. Only an unknown name leads to a Failure.
vintrel_core::error::Result<Value> contract_answer(const std::optional<std::string>& section) {
  Value rules_v = Value::array();
  for (const auto& r : rules()) rules_v.push_back(r);
  Value out = Value::object();
  out["format"] = "vintrel-view/1";
  if (!section) {
    out["rules"] = std::move(rules_v);
    // The three predicates split the section names without overlap: annotate-only in one list,
    // read-only or without a policy in another, the rest here. A new MergePolicy value would land
    // in this first list.
    out["agentSections"] = names_where(
        [](auto p) { return p && p->policy != MergePolicy::ReadOnly && p->policy != MergePolicy::AnnotateOnly; });
    out["annotatedSections"] = names_where([](auto p) { return p && p->policy == MergePolicy::AnnotateOnly; });
    out["readOnlySections"] = names_where([](auto p) { return !p || p->policy == MergePolicy::ReadOnly; });
    out["brief"] = std::string(view_format_guide());
    out["next"] = "call contract with a section name to get its JSON Schema before put_section";
    return out;
  }
  auto schema = section_schema(*section);
  if (!schema) return vintrel_core::error::Failure(unknown_section(*section));
  out["section"] = *section;
  // True for an annotate-only section as well; `annotationOnly` below is what tells the agent
  // about the narrower right.
  out["writable"] = is_agent_section(*section);
  out["rules"] = std::move(rules_v);
  out["schema"] = std::move(*schema);
  out["brief"] = guide_excerpt(view_format_guide(), *section);
  auto p = vintrel_view::merge::policy(*section);
  if (p && p->policy == MergePolicy::AnnotateOnly)
    out["annotationOnly"] =
        "computed by vintrel: send items matched by their key (path, id, kind) with only the fields agents may set";
  return out;
}

// `path`, `message` and `hint` are present even when empty; `rule` appears only when there is one.
Value ViewError::to_json() const {
  Value v = Value::object();
  v["path"] = path;
  v["message"] = message;
  v["hint"] = hint;
  if (!rule.empty()) v["rule"] = rule;
  return v;
}

// Sorts diagnostics into errors and warnings in their incoming order, then caps each list. A
// diagnostic without a hint gets a general one, so the agent is told where to look.
Verdict Verdict::from_diagnostics(const std::vector<vintrel_view::diagnostics::Diagnostic>& ds) {
  using vintrel_view::diagnostics::Severity;
  Verdict out;
  for (const auto& d : ds) {
    // Strict diagnostics are dropped here and never reach the agent.
    if (d.severity == Severity::Strict) continue;
    ViewError e{d.path, d.message, d.hint.value_or("compare with the section schema returned by contract"), d.rule};
    (d.severity == Severity::Error ? out.errors : out.warnings).push_back(std::move(e));
  }
  // These three rules move to the front so that the cap below does not cut them in favour of
  // others. With 60 warnings and one R145 in last place, R145 becomes the first and ten of the
  // others are lost. The order within each group is kept.
  std::stable_partition(out.warnings.begin(), out.warnings.end(),
                        [](const ViewError& e) { return e.rule == "R145" || e.rule == "R158" || e.rule == "R159"; });
  if (out.errors.size() > 50) out.errors.resize(50);
  if (out.warnings.size() > 50) out.warnings.resize(50);
  return out;
}

Value MissingSection::to_json() const {
  Value v = Value::object();
  v["section"] = section;
  v["why"] = why;
  return v;
}

namespace {

// Returns a reference into `v`, or to one shared empty array when the key is absent or holds
// another type. `v` must outlive the use of the result, so don't pass a temporary.
const Value& array_of(const Value& v, const char* key) {
  static const Value empty = Value::array();
  if (!v.is_object()) return empty;
  auto it = v.find(key);
  return it != v.end() && it->is_array() ? *it : empty;
}

// Absent, wrongly typed and empty strings all come back as "", so callers can't tell them apart.
std::string str_of(const Value& v, const char* key) {
  if (!v.is_object()) return "";
  auto it = v.find(key);
  return it != v.end() && it->is_string() ? it->get<std::string>() : "";
}

// Elements that are not strings are skipped without notice.
std::vector<std::string> strings_of(const Value& v, const char* key) {
  std::vector<std::string> out;
  for (const auto& x : array_of(v, key))
    if (x.is_string()) out.push_back(x.get<std::string>());
  return out;
}

// The locations of an item: `at` (one or an array) and `alsoAt`.
std::vector<std::string> place_paths(const Value& item) {
  std::vector<std::string> out;
  if (!item.is_object()) return out;
  auto add = [&](const Value& l) {
    // A location without a path adds nothing, so an empty path can't link two items that both lack
    // one.
    const std::string p = str_of(l, "path");
    if (!p.empty()) out.push_back(p);
  };
  if (auto at = item.find("at"); at != item.end()) {
    if (at->is_object()) add(*at);
    else if (at->is_array())
      for (const auto& l : *at) add(l);
  }
  for (const auto& l : array_of(item, "alsoAt")) add(l);
  return out;
}

}  // namespace

// This list must stay in step with the array_of(view, …) calls in missing_recommended: a new
// member read there needs its name here.
const std::vector<std::string>& recommended_members() {
  static const std::vector<std::string> names{"notes", "behaviors", "changes", "criteria", "entityDiffs"};
  return names;
}

// Works in stages: collect what the live notes refer to, spread that through the behavior groups,
// then report the bad verdicts and unmet criteria that no note reaches. After that come the
// sections never written. `written` holds the names of the sections the agent delivered; `view`
// may also hold computed content.
std::vector<MissingSection> missing_recommended(const Value& view, const std::vector<std::string>& written) {
  auto was_written = [&](const char* s) { return std::find(written.begin(), written.end(), s) != written.end(); };
  std::vector<const Value*> notes;
  // A rejected note answers nothing. A note with no status reads as "" and counts as live.
  for (const auto& n : array_of(view, "notes"))
    if (str_of(n, "status") != "rejected") notes.push_back(&n);
  std::set<std::string> noted, covered, places, criteria;
  for (const auto* n : notes) {
    for (auto& b : strings_of(*n, "behaviors")) noted.insert(b);
    for (auto& p : place_paths(*n)) places.insert(p);
    if (auto f = n->find("figure"); f != n->end() && f->is_object())
      if (auto c = f->find("criterion"); c != f->end() && c->is_string()) criteria.insert(c->get<std::string>());
  }
  // Coverage spreads one level, both ways. If a note names B1 and B1 holds B2, B2 is covered; if
  // B3 holds B1, B3 is covered too. The tests use `noted`, not the growing `covered`, so the
  // result doesn't depend on the order of the behaviors.
  covered = noted;
  for (const auto& b : array_of(view, "behaviors")) {
    const std::string id = str_of(b, "id");
    const auto inside = strings_of(b, "inside");
    if (noted.count(id)) covered.insert(inside.begin(), inside.end());
    else if (std::any_of(inside.begin(), inside.end(), [&](const std::string& x) { return noted.count(x) > 0; }))
      covered.insert(id);
  }
  // Unanswered verdicts.
  std::vector<std::pair<int, std::string>> reported;
  // Behaviors already named by a reported item. They keep one problem from being listed twice.
  std::set<std::string> named;
  // Lower ranks are more serious and are listed first; -1 marks a verdict that needs no note.
  auto rank = [](const std::string& v) { return v == "breaks" ? 0 : v == "contrary" ? 1 : v == "risk" ? 2 : -1; };
  // Changes must come before behaviors: a reported change puts its behaviors in `named`, and those
  // are then skipped below.
  for (const char* sec : {"changes", "behaviors"}) {
    const bool is_behavior = std::string(sec) == "behaviors";
    for (const auto& item : array_of(view, sec)) {
      const std::string verdict = str_of(item, "verdict");
      const int r = rank(verdict);
      if (r < 0) continue;
      const std::string id = str_of(item, "id");
      const auto bs = strings_of(item, "behaviors");
      bool answered = covered.count(id) > 0 ||
                      std::any_of(bs.begin(), bs.end(), [&](const std::string& b) { return covered.count(b) > 0; });
      // Only the path is compared, so a note located anywhere in the same file answers the item.
      for (const auto& p : place_paths(item)) answered = answered || places.count(p) > 0;
      if (is_behavior && named.count(id)) answered = true;
      if (answered) continue;
      reported.emplace_back(r, id + " (" + verdict + ")");
      for (auto& b : bs) named.insert(b);
      for (auto& b : strings_of(item, "inside")) named.insert(b);
    }
  }
  // Stable, so items of equal rank keep the order of the view, with changes before behaviors.
  std::stable_sort(reported.begin(), reported.end(), [](const auto& a, const auto& b) { return a.first < b.first; });
  // Unmet criteria nobody tells.
  std::vector<std::string> unmet;
  // An unmet criterion counts as told through any of four links: a note's figure, a covered
  // behavior of its own, a covered behavior of a change that lists it, or a covered behavior whose
  // `expected` names it.
  for (const auto& c : array_of(view, "criteria")) {
    if (str_of(c, "status") != "unmet") continue;
    const std::string id = str_of(c, "id");
    bool told = criteria.count(id) > 0;
    for (auto& b : strings_of(c, "behaviors")) told = told || covered.count(b) > 0;
    for (const auto& ch : array_of(view, "changes")) {
      const auto cs = strings_of(ch, "criteria");
      if (std::find(cs.begin(), cs.end(), id) == cs.end()) continue;
      for (auto& b : strings_of(ch, "behaviors")) told = told || covered.count(b) > 0;
    }
    for (const auto& b : array_of(view, "behaviors"))
      if (b.is_object() && b.contains("expected") && str_of(b["expected"], "criterion") == id &&
          covered.count(str_of(b, "id")))
        told = true;
    if (!told) unmet.push_back(id);
  }
  std::vector<MissingSection> out;
  // Problems without a note are reported even if `notes` was written, since the notes delivered
  // don't cover them. The flag also keeps the general "no notes" entry below from adding a second
  // one for the same section.
  const bool notes_entry = !reported.empty() || !unmet.empty();
  if (notes_entry) {
    std::vector<std::string> parts;
    if (!reported.empty()) {
      std::vector<std::string> texts;
      for (auto& [r, t] : reported) texts.push_back(t);
      parts.push_back("no note tells " + vintrel_core::text::join_from_text(texts, ", ") +
                      ": write one per problem, linked by behaviors or at, or correct the verdict");
    }
    if (!unmet.empty())
      parts.push_back("no note tells the unmet criteria " + vintrel_core::text::join_from_text(unmet, ", ") +
                      ": write one, linked by a shared behavior or figure.criterion, or correct the status");
    out.push_back({"notes", parts.size() == 2 ? parts[0] + "; " + parts[1] : parts[0]});
  }
  // Here and for `changes` only `written` is consulted, because the view can already hold a
  // computed version.
  if (!was_written("brief"))
    out.push_back({"brief",
                   "the brief is still vintrel's computed sentence: write what the MR must do, what it really "
                   "does and what to read first"});
  if (!was_written("changes"))
    out.push_back({"changes",
                   "« Ce que fait la MR » only shows the list vintrel computed from the diff, verdict unknown: "
                   "write changes, the effects that matter, asked or not, each with its verdict and its links "
                   "to criteria and behaviors"});
  // Criteria with no status are not counted, only those that say "unknown".
  std::size_t unknown = 0;
  for (const auto& c : array_of(view, "criteria"))
    if (str_of(c, "status") == "unknown") ++unknown;
  if (unknown > 0 && !was_written("criteria"))
    out.push_back(
        {"criteria", std::to_string(unknown) +
                         " criteria still have status unknown: set status, statusText and behaviors by their ids"});
  if (!was_written("notes") && !notes_entry)
    out.push_back({"notes",
                   "no notes: write the findings (title, claim, impact, question, at), or an empty list when the "
                   "review found none"});
  // One data entity whose provenance is `ai` is enough to show that the agent looked at the data,
  // even if `domains` was not written.
  bool agent_data = false;
  for (const auto& d : array_of(view, "entityDiffs"))
    if (str_of(d, "domain") == "data" && d.contains("prov") && str_of(d["prov"], "k") == "ai") agent_data = true;
  if (!was_written("domains") && !agent_data)
    out.push_back(
        {"domains",
         "nobody said which data the MR stores or changes: read the code, describe each model vintrel did not "
         "compute with put_section(\"entityDiffs\", …) (domain data, every item with `at`), then "
         "put_section(\"domains\", {\"data\": {\"status\": \"changed\" or \"unchanged\", \"reason\": what "
         "you found}})"});
  return out;
}

namespace {

// Lets the section check run a merge of one section through this interface. The view comes in as
// const and the merged copy is returned, so the caller's view stays unchanged.
class AgentMerger final : public vintrel_view::section::Merger {
 public:
  std::pair<Value, std::vector<vintrel_view::merge::MergeStep>> merge(
      const Value& view, std::string_view name, const Value& value,
      const vintrel_view::ValidateOptions& opts) const override {
    vintrel_view::assemble::MergeContext ctx;
    // The merge gets the same facts as the validation around it, so both judge against one set.
    ctx.facts = opts.facts;
    ctx.settle = false;
    return vintrel_view::merge::merge_with(view, {{std::string(name), value}}, ctx);
  }
};

}  // namespace

// Same path as validate_section_near, with no earlier check to start from and none to hand back.
Verdict ViewValidator::validate_section(std::string_view name, const Value& value, const Value& view,
                                        const std::optional<std::unordered_set<std::string>>& facts) const {
  return validate_section_near(name, value, view, facts, nullptr, nullptr);
}

Verdict ViewValidator::validate_section_near(std::string_view name, const Value& value, const Value& view,
                                             const std::optional<std::unordered_set<std::string>>& facts,
                                             const vintrel_view::rules::KeptCheck* near,
                                             std::shared_ptr<const vintrel_view::rules::KeptCheck>* checked) const {
  // The merger has no fields and merge is const, so one shared instance serves all calls.
  static const AgentMerger merger;
  vintrel_view::ValidateOptions opts;
  opts.facts = facts;
  return Verdict::from_diagnostics(
      vintrel_view::section::validate_section(name, value, view, opts, merger, near, checked).diagnostics);
}

// nullopt means the schema part could not be judged alone. It must stay distinct from a Verdict
// without errors, which means it was judged and nothing was found.
std::optional<Verdict> ViewValidator::validate_section_alone(std::string_view name, const Value& value) const {
  auto ds = vintrel_view::section::schema_errors_alone(name, value);
  if (!ds) return std::nullopt;
  return Verdict::from_diagnostics(*ds);
}

// As above, nullopt is passed on as "not judged" and not turned into an empty Verdict.
std::optional<Verdict> ViewValidator::validate_section_schema(std::string_view name, const Value& value,
                                                              const Value* current) const {
  auto ds = vintrel_view::section::schema_errors(name, value, current);
  if (!ds) return std::nullopt;
  return Verdict::from_diagnostics(*ds);
}

// Applies the same filter, order and caps as validate_view, so a caller that already holds the
// diagnostics gets the same Verdict without a second validation.
std::optional<Verdict> ViewValidator::from_view_diagnostics(
    const std::vector<vintrel_view::diagnostics::Diagnostic>& ds) const {
  return Verdict::from_diagnostics(ds);
}

Verdict ViewValidator::validate_view(const Value& view,
                                     const std::optional<std::unordered_set<std::string>>& facts) const {
  vintrel_view::ValidateOptions opts;
  opts.facts = facts;
  return Verdict::from_diagnostics(vintrel_view::validate::validate(view, opts));
}

}  // namespace vintrel_agent::contract
