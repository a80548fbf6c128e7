/*
 * Rewrites R-n references into words that a reader without the numbered list can follow.
 * `NoteTitles::of` collects the titles of a view by number, and `clean` then drops bracketed
 * asides and replaces each remaining run of references. Number 0 stands for an unusable id and is
 * never stored, so looking it up gives the wording for an unknown remark.
 */
#include "core/review/note_refs.hpp"

#include <vector>

#include "core/review/patterns.hpp"
#include "core/review/unicode.hpp"
#include "core/text.hpp"

namespace vintrel_core::review {

namespace {

// The digits after "R-" as a number; 0 when empty, not digits, or too large.
std::uint64_t number_of(std::string_view digits) {
  if (!digits.empty() && digits[0] == '+') digits.remove_prefix(1);
  if (digits.empty()) return 0;
  std::uint64_t n = 0;
  for (char c : digits) {
    if (c < '0' || c > '9') return 0;
    const std::uint64_t d = static_cast<std::uint64_t>(c - '0');
    // Tests before multiplying, so `n` cannot wrap: 18446744073709551615 is accepted, and one more
    // gives 0.
    if (n > (UINT64_MAX - d) / 10) return 0;
    n = n * 10 + d;
  }
  return n;
}

// Decides the capital of the replacement: true at the start of the text, or when the last
// character other than a space or tab is one of . ! ? : or a newline.
bool starts_sentence(std::string_view before) {
  for (std::size_t i = before.size(); i > 0; --i) {
    const char c = before[i - 1];
    if (c == ' ' || c == '\t') continue;
    return c == '.' || c == '!' || c == '?' || c == ':' || c == '\n';
  }
  return true;
}

}  // namespace

bool has_note_ref(std::string_view text) { return patterns::find(patterns::Id::Reference, text).has_value(); }

NoteTitles NoteTitles::of(const json::Value& view) {
  NoteTitles out;
  if (!view.is_object()) return out;
  auto notes = view.find("notes");
  if (notes == view.end() || !notes->is_array()) return out;
  const NoteTitles none;
  for (const auto& n : *notes) {
    if (!n.is_object()) continue;
    std::uint64_t number = 0;
    if (auto id = n.find("id"); id != n.end() && id->is_string()) {
      std::string_view s = id->get_ref<const std::string&>();
      if (s.substr(0, 2) == "R-") number = number_of(s.substr(2));
    }
    auto title = n.find("title");
    if (title == n.end() || !title->is_string()) continue;
    // A title may itself cite remarks. Cleaning it with an empty table turns these into the
    // unknown wording, so no stored title brings an R-n back into a text.
    std::string cleaned = none.clean(unicode::squeeze(title->get_ref<const std::string&>()));
    // When two notes share a number, the later usable title replaces the earlier.
    if (number != 0 && !cleaned.empty()) out.titles_[number] = std::move(cleaned);
  }
  return out;
}

std::string NoteTitles::clean(std::string_view text) const {
  if (!has_note_ref(text)) return std::string(text);
  std::string reduced;
  std::size_t at = 0;
  // Asides go first; otherwise "(voir R-3)" would have its reference replaced and stay in the text
  // as a bracket.
  for (const auto& m : patterns::find_all(patterns::Id::Aside, text)) {
    reduced.append(text.substr(at, m.begin() - at));
    at = m.end();
  }
  reduced.append(text.substr(at));

  std::string out;
  at = 0;
  for (const auto& m : patterns::find_all(patterns::Id::RefList, reduced)) {
    out.append(reduced.substr(at, m.begin() - at));
    const std::string_view list = std::string_view(reduced).substr(m.begin(), m.end() - m.begin());
    std::vector<const std::string*> titles;
    // One unknown number makes the whole list generic. With titles A and B for 2 and 5, "R-2 ou
    // R-5" becomes "« A » et « B »"; without B it becomes "d'autres remarques".
    bool all_known = true;
    std::size_t refs = 0;
    for (const auto& r : patterns::find_all(patterns::Id::Reference, list)) {
      ++refs;
      const auto digits = list.substr(r.begin() + 2, r.end() - r.begin() - 2);
      auto it = titles_.find(number_of(digits));
      if (it == titles_.end()) all_known = false;
      else titles.push_back(&it->second);
    }
    if (all_known) {
      for (std::size_t i = 0; i < titles.size(); ++i) {
        if (i > 0) out += (i + 1 == titles.size()) ? " et " : ", ";
        out += "« " + *titles[i] + " »";
      }
    } else {
      const bool cap = starts_sentence(std::string_view(reduced).substr(0, m.begin()));
      if (refs > 1) out += cap ? "D'autres remarques" : "d'autres remarques";
      else out += cap ? "Une autre remarque" : "une autre remarque";
    }
    at = m.end();
  }
  out.append(reduced.substr(at));
  // An aside cut from either end leaves a blank behind, removed here.
  return std::string(text::trim(out));
}

}  // namespace vintrel_core::review
