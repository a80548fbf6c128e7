// review_get: « Ma review » as the reviewer sees it, read again on every call.
#include "agent/mcp/store/lookups.hpp"
#include "agent/mcp/store/review.hpp"
#include "core/review/decisions.hpp"
#include "core/review/key.hpp"
#include "core/text.hpp"

namespace vintrel_agent::mcp::store {

using namespace review;

namespace {

// Counted in characters of the retours' JSON text, not in retours.
constexpr std::size_t kRetourBudget = 60000;

// No list means no filter, so the id passes. An empty list is still a filter and lets no id
// through.
bool listed(const std::optional<std::vector<std::string>>& ids, const std::string& id) {
  return !ids || std::find(ids->begin(), ids->end(), id) != ids->end();
}

// Gives null for a missing member, so the entry has the key whether or not the note does.
Value member_or_null(const Value& note, const char* key) {
  auto it = note.find(key);
  return it == note.end() ? Value() : *it;
}

}  // namespace

/// One remark of review_get; nothing when the note has no text id or is not asked for.
std::optional<Value> remark_entry(const std::optional<std::vector<std::string>>& ids,
                                  const std::map<std::string, Value>& decisions, const std::vector<rv::Draft>& drafts,
                                  const Value& note) {
  if (!note.is_object()) return std::nullopt;
  auto id = note.find("id");
  if (id == note.end() || !id->is_string()) return std::nullopt;
  const std::string rid = id->get<std::string>();
  if (!listed(ids, rid)) return std::nullopt;
  const std::string key = rv::note_key(note);
  Value e = Value::object();
  e["id"] = rid;
  e["key"] = key;
  e["severity"] = member_or_null(note, "severity");
  e["status"] = member_or_null(note, "status");
  e["claim"] = member_or_null(note, "claim");
  // Unlike the fields above, these are left out when missing or null.
  for (const char* k : {"title", "question", "source", "at"})
    if (auto it = note.find(k); it != note.end() && !it->is_null()) e[k] = *it;
  if (auto d = decisions.find(rid); d != decisions.end()) e["decision"] = d->second;
  if (const auto* r = retaining_draft(drafts, rid, key)) e["retour"] = r->id;
  return e;
}

// Drafts or decisions that cannot be read end the call with their error, while unreadable
// discussions just leave that list empty. The ids argument filters remarks, retours and
// discussions alike, so ids of different kinds can be asked for together.
Outcome<JsonAnswer> RunStore::review_get(ReviewGetArgs args, bool versions) {
  const auto held_view = load_view(*this);
  const Value& view = *held_view;
  auto drafts = rv::list_drafts(vintrel_core::run::RunPaths(run_dir));
  if (!drafts) return drafts.error().text();
  const auto known = discussions(*this);
  std::map<std::string, std::string> short_ids;
  // On a repeated forge id, emplace keeps the first short id, which matches the first-match rule
  // of discussion_field.
  for (const auto& d : known) short_ids.emplace(d.id, d.short_id);
  auto held = rv::current_decisions(run_dir);
  if (!held) return held.error().text();
  const auto decisions = decision_map(*held);

  Value remarks = Value::array();
  if (view.is_object())
    if (auto notes = view.find("notes"); notes != view.end() && notes->is_array())
      for (const auto& n : *notes)
        if (auto e = remark_entry(args.ids, decisions, *drafts, n)) remarks.push_back(std::move(*e));

  Value retours = Value::array();
  Value left_out = Value::array();
  std::size_t total = 0;
  for (auto& entry : retour_summaries(*drafts, args.ids, short_ids, remark_ids(view), versions)) {
    const std::size_t size = vintrel_core::text::char_count(entry.dump());
    // The first retour is taken whatever its size, so the answer makes progress. Once one is left
    // out, those after it are too, which keeps the order whole: with sizes 35000, 30000 and 10000,
    // the second would reach 65000 and is left out, and the third follows it although it would
    // fit.
    if (left_out.empty() && (retours.empty() || total + size <= kRetourBudget)) {
      total += size;
      retours.push_back(std::move(entry));
    } else {
      auto id = entry.find("id");
      left_out.push_back(id != entry.end() && id->is_string() ? *id : Value(""));
    }
  }

  Value out = Value::object();
  out["remarks"] = std::move(remarks);
  out["retours"] = std::move(retours);
  Value ds = Value::array();
  for (auto& d : discussion_summaries(known, args.ids)) ds.push_back(std::move(d));
  out["discussions"] = std::move(ds);
  out["published"] = "never by you: the reviewer publishes « Ma review » after reading it";
  // Gives the ids left out, so that a further call with them can fetch the rest.
  if (!left_out.empty())
    out["retoursNotShown"] = Value{{"ids", std::move(left_out)},
                                   {"why", "the retours above fill this answer (" + std::to_string(kRetourBudget) +
                                               " characters): call review_get with these ids to read them"}};
  return JsonAnswer::from_value(std::move(out));
}

}  // namespace vintrel_agent::mcp::store
