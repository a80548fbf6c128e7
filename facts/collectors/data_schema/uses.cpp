/*
 * Compares the storage technologies used by the base and head texts of changed files and gathers
 * their places by technology. Uses::scan() runs for one file at a time and appends to the shared
 * entries; Uses::facts() only reads them, so it covers just the files scanned before it. Within a
 * file the comparison is by technology and not by line, so a use that merely moves is unchanged.
 */
#include "facts/collectors/data_schema/uses.hpp"

#include <algorithm>

#include "facts/context/context.hpp"
#include "facts/collectors/common.hpp"
#include "facts/collectors/data_schema/models.hpp"

namespace vintrel_facts::collectors::data_schema::uses {

namespace dm = vintrel_facts::data_models;
using Value = vintrel_core::json::Value;

std::vector<dm::DataUse> side_uses(const Classify& classify, const context::Context& ctx, bool at_head,
                                   const std::string& path, const std::optional<std::string>& text) {
  if (!text) return {};
  // Most files show no use: the classification is asked only of those that do.
  using Side = context::Context::TextSide;
  auto found = ctx.data_uses(at_head ? Side::Head : Side::Base, path, *text);
  if (found.empty()) return found;
  const std::string category = classify(path, text);
  if (category != "code" && category != "config") return {};
  return found;
}

namespace {

bool has_tech(const std::vector<dm::DataUse>& uses, std::string_view tech) {
  return std::any_of(uses.begin(), uses.end(), [&](const dm::DataUse& u) { return u.tech == tech; });
}

}  // namespace

Uses::Entry& Uses::entry(std::string_view tech, Family family) {
  // The returned reference lasts only until the next new entry, which may move the vector. The
  // entry holds a view of the name, whose characters must outlive it.
  for (auto& e : entries_)
    if (e.tech == tech) return e;
  return entries_.emplace_back(Entry{tech, family, {}});
}

void Uses::scan(const Classify& classify, const context::Context& ctx, const changes::FileChange& file,
                const std::optional<std::string>& base, const std::optional<std::string>& head) {
  const std::string& base_path = file.old_path ? *file.old_path : file.path;
  const auto base_uses = side_uses(classify, ctx, false, base_path, base);
  const auto head_uses = side_uses(classify, ctx, true, file.path, head);
  for (const auto& u : head_uses) {
    Change c;
    // Without a base text for a file that was not added there is nothing to compare with, so its
    // uses are not called new.
    if (!base && file.status != Change::Added) c = Change::Unchanged;
    else c = has_tech(base_uses, u.tech) ? Change::Unchanged : Change::Added;
    entry(u.tech, u.family).places.push_back({file.path, u.line, c});
  }
  // The same caution for the head: only a removed file may lack its text and still report
  // removals. Those places carry the base line number but the file's current path.
  if (!head && file.status != Change::Removed) return;
  for (const auto& u : base_uses)
    if (!has_tech(head_uses, u.tech)) entry(u.tech, u.family).places.push_back({file.path, u.line, Change::Removed});
}

std::vector<FactDraft> Uses::facts() const {
  std::vector<FactDraft> out;
  for (const auto& e : entries_) {
    if (e.places.empty()) continue;
    std::vector<std::uint8_t> ranks;
    // Added and removed places rank 0 and unchanged ones 1, so that the limit drops unchanged
    // places before changed ones.
    for (const auto& p : e.places) ranks.push_back(p.change == Change::Added || p.change == Change::Removed ? 0 : 1);
    const auto kept = models::keep(ranks, 20);
    Value data = Value::object();
    data["use"] = true;
    data["tech"] = std::string(e.tech);
    data["family"] = std::string(dm::family_name(e.family));
    Value places = Value::array();
    for (std::size_t k : kept) {
      const Place& p = e.places[k];
      Value v = Value::object();
      v["path"] = p.path;
      v["line"] = p.line;
      v["change"] = vintrel_core::model::describe(p.change).spellings[static_cast<std::size_t>(p.change)];
      places.push_back(std::move(v));
    }
    data["places"] = std::move(places);
    if (kept.size() < e.places.size()) data["omitted"] = e.places.size() - kept.size();
    // The fact's source is the first kept place, which need not be the first one found. Entries
    // without places were skipped above, so there is one to take.
    const Place& first = e.places[kept.front()];
    FactDraft f = builtin_fact(FactKind::DataSchema, std::string(e.tech), std::nullopt, std::move(data),
                               SeverityHint::Info, first.path, "data-schema");
    f.source.line = first.line;
    out.push_back(std::move(f));
  }
  return out;
}

}  // namespace vintrel_facts::collectors::data_schema::uses
