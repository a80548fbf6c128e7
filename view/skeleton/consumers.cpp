/*
 * Reads the `consumers` JSON of a fact into typed results, then words those results as one French
 * line. read_consumers passes each entry through read_one, which accepts just three status values.
 * consumers_line checks nothing again: it compares against those same values, so a new status has
 * to be added in both places.
 */
#include "view/skeleton/consumers.hpp"

#include "core/text.hpp"

namespace vintrel_view::skeleton {

namespace {
const Value* member(const Value& obj, std::string_view key) {
  auto it = obj.find(key);
  return it == obj.end() ? nullptr : &*it;
}

// Required fields are strict and optional ones lenient: a bad name, status or usage rejects the
// whole entry, while a `reason`, `truncated` or `mrs` of the wrong type is ignored.
std::optional<ConsumerResult> read_one(const Value& e) {
  if (!e.is_object()) return std::nullopt;
  const Value* name = member(e, "name");
  const Value* status = member(e, "status");
  const Value* usages = member(e, "usages");
  if (!name || !name->is_string() || !status || !status->is_string() || !usages || !usages->is_array())
    return std::nullopt;
  const auto& st = status->get_ref<const std::string&>();
  if (st != "used" && st != "unused" && st != "unavailable") return std::nullopt;
  ConsumerResult r;
  r.name = name->get<std::string>();
  r.status = st;
  for (const Value& u : *usages) {
    if (!u.is_object()) return std::nullopt;
    const Value* path = member(u, "path");
    const Value* line = member(u, "line");
    // A negative or fractional line drops the entire consumer, not just this usage.
    if (!path || !path->is_string() || !line || !line->is_number_unsigned()) return std::nullopt;
    ConsumerUsage cu{path->get<std::string>(), line->get<std::uint64_t>(), {}};
    if (const Value* t = member(u, "text"); t && t->is_string()) cu.text = t->get<std::string>();
    r.usages.push_back(std::move(cu));
  }
  if (const Value* reason = member(e, "reason"); reason && reason->is_string()) r.reason = reason->get<std::string>();
  if (const Value* t = member(e, "truncated"); t && t->is_boolean()) r.truncated = t->get<bool>();
  if (const Value* mrs = member(e, "mrs"); mrs && mrs->is_array())
    for (const Value& m : *mrs) {
      if (!m.is_object()) continue;
      const Value* label = member(m, "label");
      // An MR without a label is skipped alone; a missing title becomes an empty string.
      if (!label || !label->is_string()) continue;
      const Value* title = member(m, "title");
      r.mrs.emplace_back(label->get<std::string>(),
                         title && title->is_string() ? title->get<std::string>() : std::string());
    }
  return r;
}

std::string_view last_segment(std::string_view path) {
  auto slash = path.rfind('/');
  return slash == std::string_view::npos ? path : path.substr(slash + 1);
}

using vintrel_core::text::join;
}  // namespace

std::optional<std::vector<ConsumerResult>> read_consumers(const Fact& fact) {
  const Value* consumers = fact.get("consumers");
  if (!consumers || !consumers->is_array()) return std::nullopt;
  std::vector<ConsumerResult> out;
  for (const Value& e : *consumers)
    if (auto r = read_one(e)) out.push_back(std::move(*r));
  if (out.empty()) return std::nullopt;
  return out;
}

// Separate passes fix the order of the parts: used, unused, unavailable, then linked MRs, whatever
// the order of the consumers.
std::optional<std::string> consumers_line(const std::vector<ConsumerResult>& consumers) {
  std::vector<std::string> parts;
  for (const ConsumerResult& c : consumers) {
    if (c.status != "used") continue;
    std::vector<std::string> places;
    for (std::size_t i = 0; i < c.usages.size() && i < 2; ++i)
      places.push_back(std::string(last_segment(c.usages[i].path)) + ":" + std::to_string(c.usages[i].line));
    std::string extra;
    // Two places are shown and the others counted: three usages in "web" give "lu par a.ts:3,
    // b.ts:9 +1 (web)".
    if (c.usages.size() > 2 || c.truncated)
      extra = " +" + std::to_string(c.usages.size() > 2 ? c.usages.size() - 2 : 0);
    parts.push_back("lu par " + join(places, ", ") + extra + " (" + c.name + ")");
  }
  std::vector<std::string> unused;
  for (const ConsumerResult& c : consumers)
    if (c.status == "unused") unused.push_back(c.name);
  if (!unused.empty()) parts.push_back("aucun usage dans " + join(unused, ", "));
  for (const ConsumerResult& c : consumers)
    if (c.status == "unavailable") parts.push_back(c.name + " non lu");
  // Linked MRs are listed for each consumer, whatever its status.
  for (const ConsumerResult& c : consumers)
    for (const auto& mr : c.mrs) parts.push_back("MR liée : " + c.name + " " + mr.first);
  if (parts.empty()) return std::nullopt;
  return join(parts, " · ");
}

}  // namespace vintrel_view::skeleton
