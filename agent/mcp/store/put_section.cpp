// Section writing: one top-level section of the agent, checked against the view assembled
// without it, written to sections/<name>.json, and merged into a rebuilt view.json.
#include <map>
#include <unordered_set>

#include "agent/mcp/store/pages.hpp"
#include "agent/mcp/store/run_store.hpp"
#include "agent/mcp/store/sections.hpp"
#include "agent/marks.hpp"
#include "core/file.hpp"
#include "core/idle_release.hpp"
#include "core/text.hpp"
#include "view/merge/merge.hpp"
#include "view/quotes.hpp"

namespace vintrel_agent::mcp::store {

namespace json = vintrel_core::json;
namespace text = vintrel_core::text;

namespace {

// In bytes of the pretty-printed text, so exactly 1,000,000 still passes. The refusal message in
// `put_section` spells the number out again: change both together.
constexpr std::size_t kMaxSection = 1'000'000;

// Goes through `contract::ViewError` so that a problem found here has the same JSON form as those
// of the validator, which `to_values` converts.
Value view_error(std::string path, std::string message, std::string hint, std::string rule) {
  return contract::ViewError{std::move(path), std::move(message), std::move(hint), std::move(rule)}.to_json();
}

std::vector<Value> to_values(const std::vector<contract::ViewError>& es) {
  std::vector<Value> out;
  for (const auto& e : es) out.push_back(e.to_json());
  return out;
}

// `warnings` stays unset when there are none, rather than set to an empty list, and `items` stays
// unset because nothing was stored.
PutSectionResult refused(const std::string& name, std::vector<Value> errors, std::vector<Value> warnings = {}) {
  PutSectionResult r;
  r.accepted = false;
  r.errors = std::move(errors);
  if (!warnings.empty()) r.warnings = std::move(warnings);
  r.section = name;
  return r;
}

// The pointer leads into `v` itself, without a copy, and holds only while `v` lives unchanged.
// Whatever throws on the way counts as absent, so callers can probe content of any shape without
// checking each level first.
const Value* at(const Value& v, const char* pointer) {
  try {
    const auto p = Value::json_pointer(pointer);
    return v.contains(p) ? &v.at(p) : nullptr;
  } catch (...) {
    return nullptr;
  }
}

// 12 gives 12; -1, 12.5, "12" and a missing value give nothing, which callers replace with their
// own default.
std::optional<std::uint64_t> whole(const Value* v) {
  if (!v) return std::nullopt;
  if (v->is_number_unsigned()) return v->get<std::uint64_t>();
  // A number can be held as signed although it is not negative. The sign is tested before the
  // cast, since -1 would otherwise become the largest 64-bit value.
  if (v->is_number_integer() && v->get<std::int64_t>() >= 0) return static_cast<std::uint64_t>(v->get<std::int64_t>());
  return std::nullopt;
}

}  // namespace

// Walks the items, their groups and the groups' own items, and looks up each name in the source
// lines it cites. Parts of an unexpected shape are passed over without a problem, as `put_section`
// calls this only once the validator has found no error. Problems come back in document order.
std::vector<Value> check_entity_diffs(const RunStore& store, const Value& content, const Value& view) {
  std::vector<Value> problems;
  if (!content.is_array()) return problems;
  const Value* existing = at(view, "/entityDiffs");
  // Read outcomes by side and path, failures included, so a file cited by many items is read once
  // per side. A std::map keeps its elements in place on insertion, which is why `read` can hand
  // out references.
  std::map<std::pair<bool, std::string>, Outcome<std::string>> files;
  auto read = [&](bool base, const std::string& path) -> const Outcome<std::string>& {
    auto key = std::make_pair(base, path);
    auto it = files.find(key);
    if (it == files.end()) it = files.emplace(key, store.read_checked(base ? Side::Base : Side::Head, path)).first;
    return it->second;
  };
  for (std::size_t i = 0; i < content.size(); ++i) {
    const Value& item = content[i];
    const Value id = item.is_object() && item.contains("id") ? item["id"] : Value();
    bool known = false;
    if (existing && existing->is_array())
      for (const auto& e : *existing) {
        const Value eid = e.is_object() && e.contains("id") ? e["id"] : Value();
        if (eid == id) known = true;
      }
    // `view` was assembled without this section, so an id found there does not come from an
    // earlier write by the agent. Such an item gets no check of its groups.
    if (known) continue;
    const Value* groups = at(item, "/groups");
    if (!groups || !groups->is_array()) continue;
    for (std::size_t j = 0; j < groups->size(); ++j) {
      const Value& g = (*groups)[j];
      const std::string gpath = "/entityDiffs/" + std::to_string(i) + "/groups/" + std::to_string(j);
      // Recorded without leaving the group: its items are still checked, so the agent learns of
      // both kinds of problem in one answer.
      if (const Value* role = at(g, "/role"); role && *role == "usage")
        problems.push_back(view_error(
            gpath + "/role", "usage groups are computed by vintrel",
            "describe what the code keeps there: role model, or technical for plumbing (a lock, a counter)", "DATA"));
      const Value* items = at(g, "/items");
      if (!items || !items->is_array()) continue;
      for (std::size_t k = 0; k < items->size(); ++k) {
        const Value& el = (*items)[k];
        const std::string ipath = gpath + "/items/" + std::to_string(k);
        const Value* nm = at(el, "/name");
        // A missing name, or one that is not a string, becomes empty text. The result is copied in
        // this same statement because the text being trimmed can be a temporary.
        const std::string name(text::trim(nm && nm->is_string() ? nm->get_ref<const std::string&>() : std::string()));
        const Value* p = at(el, "/at/path");
        if (!p || !p->is_string()) {
          problems.push_back(view_error(ipath, name + ": no `at`",
                                        "say where the code writes it: at: {path, line} of the line holding this name",
                                        "DATA"));
          continue;
        }
        const std::string path = p->get<std::string>();
        const Value* side = at(el, "/at/side");
        // Anything other than "base", a missing side included, means the head side.
        const bool base = side && *side == "base";
        const auto& got = read(base, path);
        if (!got) {
          problems.push_back(view_error(ipath, path + " cannot be read " + (base ? "before" : "after") + " the MR",
                                        "cite a text file of the MR; side base for what the MR removes", "DATA"));
          continue;
        }
        const auto lines = text_lines(got.value());
        // A missing or negative line becomes 0, which no line has: the search is skipped and the
        // item is reported below.
        const std::uint64_t line = whole(at(el, "/at/line")).value_or(0);
        const std::uint64_t end_line = whole(at(el, "/at/endLine")).value_or(line);
        bool found = false;
        if (line >= 1) {
          const std::uint64_t last = end_line < line ? line : std::min(end_line, line + 9);
          for (std::uint64_t n = line; n <= last && n <= lines.size(); ++n)
            if (contains_word(lines[n - 1], name)) found = true;
        }
        if (found) continue;
        std::string where;
        int listed = 0;
        // The name is not where the item says, so the whole file is searched and the first five
        // lines holding it, counted from 1, go into the hint. With no match at all, the hint asks
        // for the exact name instead.
        for (std::size_t n = 0; n < lines.size() && listed < 5; ++n)
          if (contains_word(lines[n], name)) {
            where += (listed ? ", " : "") + std::to_string(n + 1);
            ++listed;
          }
        problems.push_back(view_error(
            ipath, path + ":" + std::to_string(line) + " does not hold `" + name + "`",
            listed ? "in this file, `" + name + "` is on line " + where
                   : std::string("name it exactly as the code does, and cite the line that writes it; leave out what "
                                 "the code does not write"),
            "DATA"));
      }
    }
  }
  // Keeps the first thirty in document order. The cut shortens the answer, not the work: every
  // item has been checked by now.
  if (problems.size() > 30) problems.resize(30);
  return problems;
}

namespace {

// The refusal of a section no agent writes: one vintrel computes, or none.
std::optional<PutSectionResult> not_writable(const std::string& name) {
  if (contract::is_agent_section(name)) return std::nullopt;
  // A section that has a schema but is not the agent's is a computed one. Without a schema, the
  // name itself is unknown; the two cases get different messages.
  const bool known = contract::section_schema(name).has_value();
  std::string list;
  for (const auto& n : writable_section_names()) list += (list.empty() ? "" : ", ") + n;
  return refused(name, {view_error("/" + name,
                                   known ? "`" + name + "` is computed by vintrel and read-only to agents"
                                         : "unknown section `" + name + "`",
                                   "writable sections: " + list, "SECTION")});
}

// The refusal of a section its schema refuses, answered without the merge of the other
// sections: from the section alone, else (items matched by id being checked against the base
// document's, which that merge leaves there) against the base document.
Outcome<std::optional<PutSectionResult>> refused_by_schema(const RunStore& store, const std::string& name,
                                                           const Value& content) {
  auto alone = store.validator->validate_section_alone(name, content);
  // A verdict here is final for this step: errors refuse the section, none lets it go on to the
  // full validation. Only when the section could not be judged alone does the base document come
  // into play.
  if (alone) {
    if (alone->errors.empty()) return std::optional<PutSectionResult>();
    return std::optional(refused(name, to_values(alone->errors), to_values(alone->warnings)));
  }
  auto base = store.kept_base();
  if (!base) return base.error();
  const Value& doc = base.value()->first;
  // When the merge keeps no base items for this section, the base document has nothing to add and
  // the decision is left to the full validation.
  if (!vintrel_view::merge::doors_map::keeps_items_of(doc, name)) return std::optional<PutSectionResult>();
  const auto it = doc.is_object() ? doc.find(name) : doc.end();
  const Value* current = doc.is_object() && it != doc.end() ? &*it : nullptr;
  // A failure of this check itself refuses nothing: the caller goes on, and the validation against
  // the merged view decides.
  if (auto schema = store.validator->validate_section_schema(name, content, current); schema && !schema->errors.empty())
    return std::optional(refused(name, to_values(schema->errors), to_values(schema->warnings)));
  return std::optional<PutSectionResult>();
}

// What the agent writes is shown as the agent's, and as written: the marks refused in `content`,
// the files of `against` being those a mark may name.
std::vector<contract::ViewError> mark_refusals(const std::string& name, const Value& content, const Value& against) {
  // Paths come from the view without the section being written. File entries without a string path
  // are ignored.
  std::unordered_set<std::string> known;
  if (const Value* files = at(against, "/files"); files && files->is_array())
    for (const auto& f : *files)
      if (const Value* p = at(f, "/path"); p && p->is_string()) known.insert(p->get<std::string>());
  return marks::refusals(name, content, known);
}

// What the rebuild found of the code the section quotes: the claims it downgraded for a
// misquote, why the quotes went unchecked, the cited files it could not read.
struct QuoteFindings {
  std::vector<vintrel_view::merge::MergeStep> misquoted;
  std::optional<std::string> unchecked;
  std::vector<runview::UnreadFile> unread;

  // The assembled result speaks of the whole view, so each finding is filtered down to this
  // section. The findings are copies, which lets the caller move `assembled` away afterwards.
  QuoteFindings(const std::string& name, const Value& content, const runview::Assembled& assembled) {
    const auto cited = vintrel_view::quotes::wanted_files({{name, content}});
    // The reason is kept only if the section cites at least one file; otherwise the agent would be
    // warned about quotes it never made.
    if (const auto& why = assembled.quotes_unchecked; why && !cited.empty()) unchecked = *why;
    for (const auto& f : assembled.quotes_unread)
      if (cited.count(f.path)) unread.push_back(f);
    for (const auto& step : assembled.steps)
      if (step.action == vintrel_view::merge::MergeAction::Downgraded && step.section == name &&
          step.cause == vintrel_view::merge::StepCause::Misquote)
        misquoted.push_back(step);
  }

  // The warnings the agent is given of them.
  void warn(const std::string& name, std::vector<Value>& warnings) const {
    // A misquote is reported at the path of its own claim, while the two kinds of unchecked quotes
    // below are reported at the root of the section.
    for (const auto& step : misquoted)
      warnings.push_back(view_error(step.path, "will be shown as downgraded: " + step.detail,
                                    "quote code exactly as it is in the cited file and line (or cite the file it is "
                                    "in); put a suggested change in the note's question, not in backticks in the claim",
                                    "QUOTE"));
    if (unchecked)
      warnings.push_back(view_error("/" + name, "the code this section quotes was not checked: " + *unchecked,
                                    "the quotes stand as you wrote them; check each against the file tool's text",
                                    "QUOTE"));
    for (const auto& f : unread)
      warnings.push_back(
          view_error("/" + name, "the code this section quotes from " + f.path + " was not checked: " + f.why,
                     "the quotes stand as you wrote them; check each against the file tool's text", "QUOTE"));
  }
};

// The "section" event of a section written.
Value section_event(const std::string& name, const Value& content, std::size_t bytes, bool view_rebuilt) {
  Value data = Value::object();
  data["section"] = name;
  // Null for a section that is not a list, so the event does not show it as a list of zero items.
  data["items"] = content.is_array() ? Value(static_cast<std::uint64_t>(content.size())) : Value();
  data["bytes"] = static_cast<std::uint64_t>(bytes);
  data["viewRebuilt"] = view_rebuilt;
  return data;
}

PutSectionResult accepted(const std::string& name, const Value& content, std::vector<Value> warnings) {
  PutSectionResult r;
  r.accepted = true;
  if (!warnings.empty()) r.warnings = std::move(warnings);
  r.section = name;
  if (content.is_array()) r.items = content.size();
  return r;
}

// What a section write replaces is freed once it is done, when the thread is idle: a large view
// takes long to free, and longest on a thread other than the one that made it.
struct Replaced {
  std::shared_ptr<const SectionBase> without;
  // `before` is the view cleared ahead of the write, `stale` what a second clearing finds after
  // the rebuild, `kept` what `keep_view` returns. Separate fields, so that no assignment frees an
  // earlier one on the spot.
  std::shared_ptr<const CachedView> before, stale, kept;
  std::shared_ptr<const vintrel_view::rules::KeptCheck> near;
};
struct FreedAside {
  Replaced r;
  // Also runs on early returns, when some or all of the pointers are still null. With nothing
  // replaced, nothing is queued.
  ~FreedAside() {
    if (r.without || r.before || r.stale || r.kept || r.near) vintrel_core::parallel::release_when_idle(std::move(r));
  }
};

}  // namespace

// The checks run from cheap to costly: name, size, schema, merged view, marks, then cited code. A
// refusal is a successful outcome with `accepted` false and comes before the section file is
// touched; an error outcome means the store itself failed, possibly after the write.
Outcome<PutSectionResult> RunStore::put_section(PutSectionArgs args) {
  const std::string name(text::trim(args.section));
  if (auto r = not_writable(name)) return std::move(*r);
  // The limit applies to the text as it will be stored, indentation included, not to the text as
  // the agent sent it.
  const std::string body = json::to_pretty(args.content);
  if (body.size() > kMaxSection)
    return refused(name,
                   {view_error("/" + name, "section too large (" + std::to_string(body.size()) + " bytes, max 1000000)",
                               "keep the essential items; long outputs belong in executions, not in the view", "")});
  // Held until the method returns, so the view the section is checked against and the write that
  // follows belong to one turn of the lock.
  auto guard = write_lock.acquire();
  if (!guard) return std::string("write lock poisoned");
  auto by_schema = refused_by_schema(*this, name, args.content);
  if (!by_schema) return by_schema.error();
  if (*by_schema) return std::move(**by_schema);
  // Declared ahead of `merged`, `near` and `flight`, hence destroyed after them: by then
  // `assembly_mu_` is released and those locals have dropped their references.
  FreedAside replaced;
  const KnownIds known = recorded_executions();
  auto merged = view_without(name, known, replaced.r.without);
  if (!merged) return merged.error();
  // Refers into `merged`, which has to stay alive and unmoved through all the checks below.
  const Value& against = merged.value()->document;
  std::shared_ptr<const vintrel_view::rules::KeptCheck> near, checked;
  {
    // The mutex covers the copy of the pointer only. The copy keeps the check alive during the
    // validation, which runs without this lock.
    std::lock_guard<std::mutex> lock(near_mu_);
    near = near_;
  }
  const auto verdict = validator->validate_section_near(name, args.content, against, known.facts, near.get(), &checked);
  // Dropped before the exchange below, so this local is not what keeps the previous check alive
  // once `replaced` takes it over.
  near.reset();
  if (checked) {
    checked = vintrel_core::parallel::released_here(std::move(checked));
    std::lock_guard<std::mutex> lock(near_mu_);
    // Done before the errors are looked at: the check of a refused section also serves as the
    // starting point of the next call.
    replaced.r.near = std::exchange(near_, checked);
  }
  std::vector<Value> warnings = to_values(verdict.warnings);
  if (!verdict.errors.empty()) return refused(name, to_values(verdict.errors), std::move(warnings));
  if (auto marked = mark_refusals(name, args.content, against); !marked.empty())
    return refused(name, to_values(marked), std::move(warnings));
  // Comes last because it reads source files, and runs only on content that passed every other
  // check.
  if (name == "entityDiffs") {
    auto problems = check_entity_diffs(*this, args.content, against);
    if (!problems.empty()) return refused(name, std::move(problems), std::move(warnings));
  }
  const fs::path file = run_dir / "sections" / (name + ".json");
  // From the cache cleared to the rebuild kept, the reads that miss wait for this rebuild.
  const std::lock_guard<std::mutex> flight(assembly_mu_);
  // If the write then fails, the cache simply stays empty.
  replaced.r.before = invalidate_view();
  if (auto w = vintrel_core::file::write_atomic(file, body + "\n"); !w) return write_failure(file, w.error());
  // The view this rebuild assembles is the next cached view, with the fingerprint of the folder
  // it reads.
  auto print = runview::fingerprint(run_dir);
  // From here on the section is written whatever fails: the agent is told so.
  const std::string kept = " (sections/" + name + ".json is written: the next rebuild of view.json takes it)";
  auto held = held_run(&known, std::move(checked));
  if (!held) return held.error() + kept;
  // Success can still come without a view. The cache then stays empty, no quote findings are made
  // and the event says `viewRebuilt` false.
  auto rebuilt = runview::rebuild_parts(run_dir, "put_section " + name, true, std::move(held).value());
  if (!rebuilt) return rebuilt.error().message() + kept;
  replaced.r.stale = invalidate_view();
  const bool view_rebuilt = rebuilt.value().has_value();
  std::optional<QuoteFindings> quotes;
  if (view_rebuilt) {
    // Must come before `keep_view`, which is given the rebuilt parts by move.
    quotes.emplace(name, args.content, rebuilt.value()->assembled);
    replaced.r.kept = keep_view(std::move(print), std::move(*rebuilt.value()));
  }
  // The files are already in place, so a failed log entry returns an error that tells the agent
  // what was written. The quote warnings are added only past this point.
  if (auto e = log_event("section", section_event(name, args.content, body.size(), view_rebuilt)); !e)
    return e.error() + " (sections/" + name + ".json is written" + (view_rebuilt ? " and view.json rebuilt)" : ")");
  if (quotes) quotes->warn(name, warnings);
  return accepted(name, args.content, std::move(warnings));
}

}  // namespace vintrel_agent::mcp::store
