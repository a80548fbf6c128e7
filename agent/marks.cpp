/*
 * Walks one JSON section written by an agent and collects refusals for texts and names that claim
 * an authority the agent lacks or hide characters. `refusals` picks the starting depth, then
 * `Walk::value` descends through arrays and objects, checking names by their key and passing shown
 * texts to `text`. Each finding goes through `refuse`, which stops adding at the limit, while
 * `full` ends the loops early. `names_authority` is the shared test for names in `by`, `tool` and
 * `source`.
 */
#include "agent/marks.hpp"

#include <algorithm>
#include <array>

#include "agent/invisible.hpp"
#include "core/review/unicode.hpp"
#include "core/review/words.hpp"
#include "core/text.hpp"
#include "view/quotes.hpp"

namespace vintrel_agent::marks {

namespace json = vintrel_core::json;
namespace unicode = vintrel_core::review::unicode;
using json::Value;

namespace {

// The members whose texts are shown to the reviewer as the agent wrote them.
constexpr std::array<std::string_view, 18> kShown = {
    "title", "claim",   "impact", "proof", "question",   "rejectionReason", "summary", "text",   "brief",
    "why",   "explain", "note",   "label", "statusText", "readFirst",       "hint",    "reason", "lead"};

bool shown_member(std::string_view key) { return std::find(kShown.begin(), kShown.end(), key) != kShown.end(); }

// Holds a view and a reference to the caller's arguments, so it must not outlive the call that
// made it.
struct Walk {
  std::string_view section;
  const std::unordered_set<std::string>& known;
  std::size_t limit;
  std::vector<contract::ViewError> out;

  bool full() const { return out.size() >= limit; }

  // Tests the limit itself because one text can yield two refusals when only one place is left.
  void refuse(std::string path, std::string message, std::string hint, std::string rule) {
    if (!full()) out.push_back({std::move(path), std::move(message), std::move(hint), std::move(rule)});
  }

  // One text shown to the reviewer; `judged` when the quote check judges its quotes of code.
  void text(const std::string& path, const std::string& s, bool judged) {
    // The ranges stay empty for a text that is not judged, so no part of it is set apart as quoted
    // code.
    std::vector<std::pair<std::size_t, std::size_t>> quotes;
    if (judged) quotes = vintrel_view::quotes::quoted_ranges(s, known);
    if (auto hidden = invisible::first_hidden_char(s, quotes))
      refuse(path, *hidden,
             "write the text plainly; a character the code holds is shown in a quote of that code (backticks), "
             "with the item's place",
             "TEXT");
    if (auto claimed = vintrel_core::review::speaks_for(s))
      refuse(path, *claimed, "write what the code shows and why; the reviewer's decisions are theirs to record",
             "PROV");
  }

  // Handles a string or the strings directly inside an array. Objects in that array are reached by
  // the recursion of `value`, under their own keys.
  void shown_value(const std::string& path, const Value& v, bool judged) {
    if (v.is_string()) text(path, v.get_ref<const std::string&>(), judged);
    else if (v.is_array())
      for (std::size_t i = 0; i < v.size() && !full(); ++i)
        if (v[i].is_string()) text(path + "/" + std::to_string(i), v[i].get_ref<const std::string&>(), judged);
  }

  void prov(const std::string& path, const Value& p) {
    if (!p.is_object()) return;
    auto by = p.find("by");
    if (by == p.end() || !by->is_string()) return;
    if (auto who = names_authority(by->get_ref<const std::string&>()))
      refuse(path + "/by",
             "`by` \"" + by->get<std::string>() + "\" names " + *who + ": what an agent writes is the agent's",
             "name the agent, or the tool or command whose output you cite; vintrel's own proof goes in ref (F-…, "
             "X-…)",
             "PROV");
  }

  // "check" must be the whole source once trimmed and lowercased, so " Check " is refused but
  // "checks" is not. Authority names are looked for word by word instead.
  void note_source(const std::string& path, const Value& item) {
    auto source = item.find("source");
    if (source == item.end() || !source->is_string()) return;
    const std::string& s = source->get_ref<const std::string&>();
    const std::string folded = unicode::lower(vintrel_core::text::trim(s));
    std::optional<std::string> why;
    if (folded == "check") why = "marks the notes of vintrel's own checks";
    else if (auto who = names_authority(s)) why = "names " + *who;
    if (why)
      refuse(path + "/source", "source \"" + s + "\" " + *why + ": an agent's note says which agent or stage wrote it",
             "write intent, rules, tests or angle:<name>, or leave source out", "PROV");
  }

  // `depth` tells where items sit. An array section starts at 0, so its elements are at 1. In
  // "traces" an item is an element of an array held by such an element, hence 3.
  void value(const std::string& path, const Value& v, std::size_t depth) {
    if (full()) return;
    if (v.is_array()) {
      for (std::size_t i = 0; i < v.size() && !full(); ++i) value(path + "/" + std::to_string(i), v[i], depth + 1);
      return;
    }
    // A bare string ends here: its parent has already checked it, because only the parent knows
    // its key.
    if (!v.is_object()) return;
    // A note of the section, an item whose quoted code is judged against the place it names.
    const bool item = section == "traces" ? depth == 3 : depth == 1;
    if (item && section == "notes") note_source(path, v);
    // Without a named place there is no code to compare a quote with, so such an item gets no
    // judged fields.
    const auto judged_fields = item && vintrel_view::quotes::placed(v) ? vintrel_view::quotes::fields_of(section)
                                                                       : std::vector<std::string_view>{};
    for (auto it = v.begin(); it != v.end() && !full(); ++it) {
      const std::string& key = it.key();
      // The key is escaped as a pointer segment, since a "/" inside it would otherwise read as
      // another level.
      const std::string at = path + "/" + json::pointer_segment(key);
      if (key == "prov") prov(at, it.value());
      if (key == "tool" && it->is_string())
        if (auto who = names_authority(it->get_ref<const std::string&>()))
          refuse(at,
                 "`tool` \"" + it->get<std::string>() + "\" names " + *who + ": what an agent reports is the agent's",
                 "name the tool or command that ran, or the agent", "PROV");
      if (shown_member(key)) {
        const bool judged = std::find(judged_fields.begin(), judged_fields.end(), key) != judged_fields.end();
        shown_value(at, it.value(), judged);
      }
      // Runs for shown members too. Their strings are not checked twice, since `value` ignores
      // strings.
      value(at, it.value(), depth + 1);
    }
  }
};

}  // namespace

// Splits the name into runs of letters and digits and compares whole words: "Vintrel-bot" names
// vintrel, "vintrelbot" names nobody. When both are named, "vintrel" wins whatever the order.
std::optional<std::string> names_authority(std::string_view name) {
  static const std::array<std::string_view, 8> reviewer = {"reviewer",   "reviewers",   "relecteur", "relecteurs",
                                                           "relectrice", "relectrices", "réviseur",  "réviseurs"};
  // Decoded to code points so that an accented letter stays inside its word, as "réviseur" needs.
  const std::u32string folded = unicode::decode(unicode::lower(name));
  std::string word;
  std::optional<std::string> found;
  const auto take = [&] {
    if (word == "vintrel") found = "vintrel";
    else if (!found && std::find(reviewer.begin(), reviewer.end(), word) != reviewer.end()) found = "the reviewer";
    word.clear();
  };
  for (char32_t c : folded) {
    if (unicode::is_alphanumeric(c)) unicode::append(word, c);
    else take();
  }
  // The last word has no separator after it, so it is taken here.
  take();
  return found;
}

// Content that is a number, a boolean, null or the text of a section not shown gives no refusals.
std::vector<contract::ViewError> refusals(std::string_view section, const Value& content,
                                          const std::unordered_set<std::string>& known, std::size_t limit) {
  Walk w{section, known, limit, {}};
  // The brief, the title and the like are one value: the section itself is the item.
  if (content.is_array()) w.value("/" + json::pointer_segment(section), content, 0);
  else if (content.is_object()) w.value("/" + json::pointer_segment(section), content, 1);
  else if (content.is_string() && shown_member(section))
    w.text("/" + json::pointer_segment(section), content.get<std::string>(), false);
  // A member of a local is not moved on return by itself; without the move the list would be
  // copied.
  return std::move(w.out);
}

}  // namespace vintrel_agent::marks
