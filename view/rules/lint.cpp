// Note figures (R142 to R144), the brief's risks (R141), and the readability and choice lint
// (R145, R150 to R159, R177), which reports warnings only.
#include <optional>
#include <unordered_map>

#include "view/readability.hpp"
#include "view/rules/context.hpp"

namespace vintrel_view::rules::detail {

namespace {

// Gives a pointer to the string inside the document, without a copy, so it holds only while the
// document is unchanged. Null stands for both a missing field and one that is not a string, and
// the helpers below then stay silent: the shape of the field is not their concern.
const std::string* text_of(const Value* v, std::string_view field) {
  const Value* f = get(v, field);
  return f && f->is_string() ? &f->get_ref<const std::string&>() : nullptr;
}

// The limits depend on the field name, and a field that has none is skipped. Number of sentences
// and length of the longest are judged apart: with limits of 2 and 25, three short sentences warn,
// and so does a single one of 26 words. Either way there is one warning, giving both measures.
void prose(Context& c, const Value* item, const std::string& base, std::string_view field) {
  const std::string* t = text_of(item, field);
  auto limits = readability::prose_limits(field);
  if (!t || !limits) return;
  const auto [n, longest] = readability::prose_shape(*t);
  if (n > limits->first || longest > limits->second)
    c.warn("R152", at(base, field),
           std::to_string(n) + " sentence(s), the longest of " + std::to_string(longest) + " words (at most " +
               std::to_string(limits->first) + " and " + std::to_string(limits->second) + ")");
}

void markdown(Context& c, const Value* item, const std::string& base, std::string_view field) {
  const std::string* t = text_of(item, field);
  if (t && readability::has_markdown(*t)) c.warn("R155", at(base, field), "Markdown marks in plain text");
}

void code_identifier(Context& c, const Value* item, const std::string& base, std::string_view field) {
  const std::string* t = text_of(item, field);
  if (!t) return;
  // At most one identifier is named per field, so after it is corrected a second run may report
  // another in the same text.
  if (auto id = readability::identifier(*t))
    c.warn("R156", at(base, field), "code identifier " + *id + " outside backticks");
}

void id_in_text(Context& c, const Value* item, const std::string& base, std::string_view field) {
  const std::string* t = text_of(item, field);
  if (!t) return;
  if (auto id = readability::id_reference(*t)) c.warn("R157", at(base, field), "id " + *id + " written in the text");
}

void likelihood(Context& c, const Value* item, const std::string& base, std::string_view field) {
  const std::string* t = text_of(item, field);
  if (!t) return;
  if (auto w = readability::vague_likelihood(*t))
    c.warn("R177", at(base, field), "« " + *w + " » without its condition");
}

// Either limit is enough to warn: with 10 words and 70 characters, a title of 8 words and 75
// characters is reported. The caller passes the full path, and what is the noun that opens the
// message.
void length(Context& c, const Value* item, const std::string& path, std::string_view field, std::string_view what,
            std::size_t max_words, std::size_t max_chars) {
  const std::string* t = text_of(item, field);
  if (!t) return;
  const std::size_t w = readability::words(*t), n = readability::chars(*t);
  if (w > max_words || n > max_chars)
    c.warn("R151", path,
           std::string(what) + " of " + std::to_string(w) + " words, " + std::to_string(n) + " characters (at most " +
               std::to_string(max_words) + " and " + std::to_string(max_chars) + ")");
}

}  // namespace

void note_figures(Context& c) {
  const auto& list = elements(c.section("notes"));
  for (std::size_t i = 0; i < list.size(); ++i) {
    const Value* fig = get(&list[i], "figure");
    if (!is_object(fig)) continue;
    const std::string F = "/notes/" + std::to_string(i) + "/figure";
    if (is_text(get(fig, "kind"), "values")) {
      const Value* after = get(fig, "after");
      // Only strings are compared, so equal numbers before and after the change are not reported
      // by this test.
      if (after && after->is_string() && js::strict_eq(get(fig, "before"), after))
        c.warn("R142", F, "before and after are the same value");
      // The criterion is optional; it is checked only when the key is there.
      if (has(fig, "criterion") && !c.is_id("criteria", get(fig, "criterion")))
        c.warn("R143", F + "/criterion", js::stringify(get(fig, "criterion")) + " is not a criteria id");
    } else if (is_text(get(fig, "kind"), "files")) {
      const auto& groups = elements(get(fig, "groups"));
      for (std::size_t k = 0; k < groups.size(); ++k) {
        const auto& paths = elements(get(&groups[k], "paths"));
        // Paths are looked up by js::key, the same key that the location checks use for the files
        // map.
        for (std::size_t m = 0; m < paths.size(); ++m)
          if (!c.files().count(js::key(&paths[m])))
            c.warn("R144", F + "/groups/" + std::to_string(k) + "/paths/" + std::to_string(m),
                   "path " + js::display(&paths[m]) + " not in files[]");
      }
    }
  }
}

void brief_risks(Context& c) {
  const Value* risks = get(c.section("brief"), "risks");
  const auto& list = elements(risks);
  for (std::size_t k = 0; k < list.size(); ++k)
    if (!c.is_id("notes", &list[k]))
      c.warn("R141", at("/brief/risks", k), js::stringify(&list[k]) + " is not a notes id (ignored)");
}

// The behaviors whose `id` can be strictly equal to a value, by the key of that id, in document
// order (arrays and objects equal nothing, so they are left out).
std::unordered_map<std::string, std::vector<const Value*>> behaviors_by_id(const Context& c) {
  // Keeps a list per key, so behaviors that share an id are all found. The pointers lead into the
  // document and no behavior is copied.
  std::unordered_map<std::string, std::vector<const Value*>> out;
  for (const Value* b : c.behaviors()) {
    const Value* id = get(b, "id");
    if (b->is_object() && id && !id->is_structured()) out[js::key(id)].push_back(b);
  }
  return out;
}

// Runs over the notes first and the brief second, because the brief's R145 check needs the ids of
// the high notes gathered on the way. Annotations, behaviors and changes follow and depend on
// neither.
void lint(Context& c) {
  std::vector<const Value*> high;
  // Built at the first low note that cites behaviors and then reused for later notes, so a
  // document without such a note does not pay for the index.
  std::optional<std::unordered_map<std::string, std::vector<const Value*>>> by_id;
  const auto& notes = elements(c.section("notes"));
  for (std::size_t i = 0; i < notes.size(); ++i) {
    const Value* n = &notes[i];
    // Notes from a check are left out entirely: their text is not linted, and a high one is not
    // required in the brief's risks.
    if (!n->is_object() || is_text(get(n, "source"), "check")) continue;
    const std::string N = at("/notes", i);
    const Value* severity = get(n, "severity");
    const bool rejected = is_text(get(n, "status"), "rejected");
    // A rejected note needs no title, question or impact and does not count among the high ones,
    // but its texts still go through the checks further down.
    if ((is_text(severity, "medium") || is_text(severity, "high")) && !rejected) {
      if (!js::truthy(get(n, "title"))) c.warn("R150", N, js::display(severity) + " note without title");
      if (!js::truthy(get(n, "question"))) c.warn("R153", N, js::display(severity) + " note without question");
      if (!js::truthy(get(n, "impact"))) c.warn("R158", N, js::display(severity) + " note without impact");
      if (is_text(severity, "high")) high.push_back(get(n, "id"));
    }
    const Value* cited = get(n, "behaviors");
    if (is_text(severity, "low") && !rejected && is_array(cited) && !cited->empty()) {
      // One warning per note is enough. If a low note cites two behaviors that both break, only
      // the first is named; the flag carries the stop from the inner loop, which break leaves, to
      // the outer one.
      bool reported = false;
      if (!by_id) by_id = behaviors_by_id(c);
      for (const auto& e : *cited) {
        if (e.is_structured()) continue;
        auto same = by_id->find(js::key(&e));
        if (same == by_id->end()) continue;
        for (const Value* b : same->second) {
          const Value* verdict = get(b, "verdict");
          if (is_text(verdict, "breaks") || is_text(verdict, "contrary")) {
            c.warn("R159", N, "low note about " + js::display(&e) + ", contrary or breaks");
            reported = true;
            break;
          }
        }
        if (reported) break;
      }
    }
    // The title has its own limits here and so is absent from the prose list below. The question
    // is in the prose and Markdown lists but not in those for identifiers, ids and likelihood.
    length(c, n, N + "/title", "title", "title", 10, 70);
    for (auto f : {"claim", "impact", "proof", "question"}) prose(c, n, N, f);
    for (auto f : {"title", "claim", "impact", "proof", "question"}) markdown(c, n, N, f);
    for (auto f : {"title", "claim", "impact"}) code_identifier(c, n, N, f);
    for (auto f : {"title", "claim", "impact", "proof"}) {
      id_in_text(c, n, N, f);
      likelihood(c, n, N, f);
    }
  }

  const Value* brief = c.section("brief");
  const Value* prov = get(brief, "prov");
  // A brief whose prov has k calc skips this whole block, including the test for missing high
  // notes. A brief that is not an object does the same.
  if (is_object(brief) && !(is_object(prov) && is_text(get(prov, "k"), "calc"))) {
    if (!js::truthy(get(brief, "summary"))) c.warn("R154", "/brief", "brief without summary");
    const Value* risks = get(brief, "risks");
    std::string left;
    // Gathers all the missing ids into one warning. With high notes R-1, R-2 and R-3 and risks
    // listing only R-2, the message names R-1 and R-3, in the order of the notes.
    for (const Value* id : high) {
      bool listed = false;
      for (const auto& r : elements(risks)) listed = listed || js::strict_eq(&r, id);
      if (!listed) left += (left.empty() ? "" : ", ") + js::display(id);
    }
    if (!left.empty()) c.warn("R145", "/brief/risks", "high notes left out: " + left);
    length(c, brief, "/brief/summary", "summary", "summary", 16, 120);
    // A missing text brings no finding, unlike a missing summary. Exactly 4 sentences and 90 words
    // still pass.
    if (const std::string* t = text_of(brief, "text")) {
      const std::size_t n = readability::sentences(*t).size(), w = readability::words(*t);
      if (n > 4 || w > 90)
        c.warn("R154", "/brief/text",
               std::to_string(n) + " sentences, " + std::to_string(w) + " words (at most 4 and 90)");
    }
    for (auto f : {"summary", "text"}) {
      markdown(c, brief, "/brief", f);
      id_in_text(c, brief, "/brief", f);
    }
    const auto& first = elements(get(brief, "first"));
    for (std::size_t k = 0; k < first.size(); ++k)
      if (first[k].is_object()) markdown(c, &first[k], at("/brief/first", k), "label");
  }

  const auto& anns = elements(c.section("annotations"));
  for (std::size_t k = 0; k < anns.size(); ++k) {
    if (!anns[k].is_object()) continue;
    const std::string A = at("/annotations", k);
    markdown(c, &anns[k], A, "title");
    prose(c, &anns[k], A, "text");
    markdown(c, &anns[k], A, "text");
  }
  // The index k also goes into the path, so findings point to the right place only while
  // c.behaviors() follows the order of the document's list.
  for (std::size_t k = 0; k < c.behaviors().size(); ++k) {
    const Value* b = c.behaviors()[k];
    if (!b->is_object()) continue;
    const std::string B = at("/behaviors", k);
    markdown(c, b, B, "why");
    prose(c, b, B, "explain");
    markdown(c, b, B, "explain");
  }
  // A computed change's text is vintrel's (a name such as `__version__`), not an agent's prose.
  const auto& changes = elements(c.section("changes"));
  for (std::size_t k = 0; k < changes.size(); ++k)
    if (changes[k].is_object() && !js::truthy(get(&changes[k], "computed")))
      markdown(c, &changes[k], at("/changes", k), "text");
}

}  // namespace vintrel_view::rules::detail
