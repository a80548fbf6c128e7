// Rules on notes (R95, R130, R131), annotation proofs (R139), blind spots (R96, R140) and
// question threads with their sources (R132, R133, R97, R98).
#include "core/text.hpp"
#include "view/rules/context.hpp"

namespace vintrel_view::rules::detail {

namespace {

// "^Q-[0-9]+$"
bool is_thread_id(std::string_view s) {
  // The length test demands at least one digit: find_first_not_of also answers npos for an empty
  // text, so "Q-" would pass without it. "Q-7" is accepted, "Q-7a" is not.
  return s.size() > 2 && s.starts_with("Q-") && s.substr(2).find_first_not_of("0123456789") == std::string_view::npos;
}

// "^(\S+):([0-9]+)$": the path before the last colon, when the text has that form.
std::optional<std::string> path_of_path_line(std::string_view s) {
  // Splitting at the last colon leaves earlier ones in the path: "a:b:12" gives the path "a:b" and
  // the digits "12".
  const std::size_t colon = s.rfind(':');
  // Both sides must be non-empty. The digit test on the next line would accept an empty text after
  // the colon.
  if (colon == std::string_view::npos || colon == 0 || colon + 1 == s.size()) return std::nullopt;
  if (s.substr(colon + 1).find_first_not_of("0123456789") != std::string_view::npos) return std::nullopt;
  const std::string_view path = s.substr(0, colon);
  // White space is tested on decoded code points, not on bytes, so spaces outside ASCII count too.
  // "a b.cpp:3" therefore has no path.
  for (char32_t cp : vintrel_core::text::decode(path))
    if (vintrel_core::text::is_white_space(cp)) return std::nullopt;
  return std::string(path);
}

// An absent member, a value of another type and an empty text all count the same, so a source
// falls through to its next candidate member.
bool nonempty_text(const Value* v) { return v && v->is_string() && !v->get_ref<const std::string&>().empty(); }

}  // namespace

void notes(Context& c) {
  const auto& list = elements(c.section("notes"));
  for (std::size_t i = 0; i < list.size(); ++i) {
    const Value* n = &list[i];
    if (!n->is_object()) continue;
    const std::string N = at("/notes", i);
    const auto& bs = elements(get(n, "behaviors"));
    for (std::size_t j = 0; j < bs.size(); ++j) c.ref_check("R95", at(N + "/behaviors", j), "behaviors", &bs[j]);
    const Value* status = get(n, "status");
    const bool reason = js::truthy(get(n, "rejectionReason"));
    // Status and reason are checked both ways: a rejected note without a reason is an error, while
    // a reason on a note of another status is only a warning.
    if (is_text(status, "rejected")) {
      if (!reason) c.error("R130", N, "rejected without rejectionReason");
    } else if (reason) {
      c.warn("R130", N, "rejectionReason on a " + js::display(status) + " note");
    }
    const Value* prov = get(n, "prov");
    if (js::truthy(get(n, "blocking")) && is_object(prov) && is_text(get(prov, "k"), "ai"))
      c.error("R131", N, "blocking note with prov.k ai (an ai claim never blocks on its own)");
  }
}

void annotation_proofs(Context& c) {
  const auto& list = elements(c.section("annotations"));
  for (std::size_t i = 0; i < list.size(); ++i) {
    const Value* proofs = get(&list[i], "proofs");
    // An annotation passes only as an object with a non-empty array of proofs; an entry of another
    // type gets the same warning as one without proofs.
    if (!(list[i].is_object() && is_array(proofs) && !proofs->empty()))
      c.warn("R139", at("/annotations", i), "annotation without proofs");
  }
}

void blind_spots(Context& c) {
  const auto& list = elements(c.section("blindSpots"));
  for (std::size_t i = 0; i < list.size(); ++i) {
    const Value* b = &list[i];
    if (!b->is_object()) continue;
    const std::string P = at("/blindSpots", i);
    const auto& relates = elements(get(b, "relates"));
    for (std::size_t j = 0; j < relates.size(); ++j) {
      const Value* r = &relates[j];
      // One match in any of the four collections is enough; the error comes only when all four
      // lookups fail.
      if (!(c.is_id("criteria", r) || c.is_id("behaviors", r) || c.is_id("evidence", r) || c.is_id("metrics", r)))
        c.error("R96", at(P + "/relates", j), js::display(r) + " is not a criterion, behavior, evidence or metric id");
    }
    // An unlisted path is only a warning, where an unresolved relates id above is an error.
    const auto& paths = elements(get(b, "paths"));
    for (std::size_t j = 0; j < paths.size(); ++j)
      if (!c.files().count(js::key(&paths[j])))
        c.warn("R140", at(P + "/paths", j), "path " + js::display(&paths[j]) + " not in files[]");
  }
}

// Two passes over the same list: the findings on answers and ids (R132, R133) of all threads come
// before those on their sources (R97, R98).
void threads(Context& c) {
  const auto& list = elements(c.section("threads"));
  for (std::size_t i = 0; i < list.size(); ++i) {
    const Value* t = &list[i];
    if (!t->is_object()) continue;
    const std::string T = at("/threads", i);
    const Value* sources = get(t, "sources");
    if (js::truthy(get(t, "answer")) && !(is_array(sources) && !sources->empty()))
      c.error("R132", T, "answer without sources");
    // A thread without an id says nothing here. The form is tested on the displayed text.
    if (has(t, "id") && !is_thread_id(js::display(get(t, "id"))))
      c.warn("R133", T + "/id", js::display(get(t, "id")) + " is not of the form Q-<n>");
  }
  for (std::size_t i = 0; i < list.size(); ++i) {
    const Value* t = &list[i];
    if (!t->is_object()) continue;
    const auto& sources = elements(get(t, "sources"));
    for (std::size_t j = 0; j < sources.size(); ++j) {
      const Value* s = &sources[j];
      const std::string P = "/threads/" + std::to_string(i) + "/sources/" + std::to_string(j);
      // Owns the text built from path and line. It is declared outside the branch because text may
      // point to it until the end of this round of the loop.
      Value made;
      // A source that is not an object is taken as it stands; an object is reduced below to one of
      // its members.
      const Value* text = s;
      if (s->is_object()) {
        const Value* path = get(s, "path");
        if (nonempty_text(path)) {
          std::string p = path->get<std::string>();
          const Value* line = get(s, "line");
          if (line && (line->is_number_unsigned() || (line->is_number_integer() && line->get<std::int64_t>() >= 0)))
            p += ":" + js::display(line);
          made = p;
          text = &made;
        } else {
          // Without a path, the first non-empty member in this order names the source. When none
          // is filled, text still points to the whole object, which the last message then prints
          // as JSON.
          for (std::string_view m : {"fact", "finding", "execution", "criterion", "rule"}) {
            if (nonempty_text(get(s, m))) {
              text = get(s, m);
              break;
            }
          }
        }
      }
      // The tests go from the most to the least specific: a known id, a fact id, then path:line.
      // Ids come first so that one ending in a colon and digits is not read as a file position.
      if (c.owner().count(js::key(text))) continue;
      const std::string shown = js::display(text);
      if (is_fact_id(shown)) continue;
      if (auto path = path_of_path_line(shown)) {
        // The "s:" prefix puts the path in the key form of this set, which blind_spots queries
        // through js::key.
        if (!c.files().count("s:" + *path)) c.warn("R97", P, "path " + *path + " not in files[]");
        continue;
      }
      c.warn("R98", P, "free-text source " + js::stringify(text) + " (not an id nor path:line)");
    }
  }
}

}  // namespace vintrel_view::rules::detail
