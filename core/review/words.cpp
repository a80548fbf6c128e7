/*
 * Checks the wording of review texts and returns each problem as a sentence that tells the writer
 * what to change; an empty optional or list means that nothing was found. Pattern matches drive
 * the checks on provenance, authority and label openings, while the search for repeated text
 * compares folded text and then sets of shortened words. word_problems and retour_word_problems
 * gather the single checks into lists, in a fixed order. The functions keep no state between calls
 * beyond constant tables.
 */
#include "core/review/words.hpp"

#include <algorithm>
#include <unordered_set>

#include "core/review/patterns.hpp"
#include "core/review/unicode.hpp"
#include "core/text.hpp"

namespace vintrel_core::review {

namespace {

const std::unordered_set<std::string>& stop_words() {
  static const std::unordered_set<std::string> s{
      "le",   "la",   "les", "un",  "une",  "des",  "de",   "du",    "en",   "et",     "ou",   "au",
      "aux",  "pour", "par", "sur", "dans", "avec", "sans", "ce",    "cet",  "cette",  "ces",  "se",
      "sa",   "son",  "ses", "qui", "que",  "qu",   "ne",   "pas",   "plus", "est",    "sont", "il",
      "elle", "ils",  "on",  "ça",  "ca",   "cela", "tout", "toute", "tous", "toutes", "très", "mais",
      "si",   "donc", "car", "the", "an",   "of",   "to",   "is",    "and",  "or",     "in",   "it"};
  return s;
}

bool ends_with_char(const std::u32string& w, char32_t c) { return !w.empty() && w.back() == c; }

// Reduces a text to its set of distinct content words, so that two wordings can be compared
// whatever their order, case or common endings. The apostrophe ends a word: "l'auteur" yields "l",
// dropped as too short, and "auteur".
std::unordered_set<std::u32string> content_words(std::string_view text) {
  std::unordered_set<std::u32string> out;
  const std::u32string folded = unicode::decode(plain(text));
  std::u32string run;
  auto take = [&] {
    if (run.size() >= 2) {
      std::string utf8;
      for (char32_t c : run) unicode::append(utf8, c);
      // Stop words are looked up before any ending is cut, since the table holds them in full.
      if (!stop_words().count(utf8)) {
        std::u32string w = run;
        // The cuts run in this order, each on what the last one left, and the length floors keep
        // short words whole. "corriges" loses its s, then its e; "corrigent" loses "ent"; both end
        // as "corrig".
        if (w.size() >= 4 && (ends_with_char(w, U's') || ends_with_char(w, U'x'))) w.pop_back();
        if (w.size() >= 6 && w.ends_with(U"ent")) w.resize(w.size() - 3);
        if (w.size() >= 4 && ends_with_char(w, U'e')) w.pop_back();
        out.insert(std::move(w));
      }
    }
    run.clear();
  };
  for (char32_t c : folded) {
    if (unicode::is_alphanumeric(c)) run += c;
    else take();
  }
  // The text may end inside a word, which no separator has closed yet.
  take();
  return out;
}

std::string piece_excerpt(std::string_view piece) {
  std::string s = squeeze(piece);
  if (unicode::length(s) <= 120) return s;
  // 119 characters leave room for the ellipsis, so an excerpt stays within 120.
  std::string cut = unicode::prefix(s, 119);
  cut = std::string(text::trim(cut));
  return cut + "…";
}

std::string part_name(std::optional<PointKind> kind) {
  if (!kind) return "the title printed above it";
  switch (*kind) {
    case PointKind::Claim: return "the claim printed below it";
    case PointKind::Impact: return "the Conséquence printed below it";
    case PointKind::Expected: return "the Attendu printed below it";
    case PointKind::Also: return "the Voir aussi printed below it";
  }
  return {};
}

std::string fold_fact(std::string_view fact) {
  std::string f = squeeze(unicode::lower(fact));
  // Loops because endings mix: "Cassé !…" loses the ellipsis, then the mark, then the space, and
  // ends as "cassé".
  for (;;) {
    if (f.empty()) break;
    const char c = f.back();
    if (c == ' ' || c == '!' || c == '.' || c == ':' || c == ';' || c == '?') {
      f.pop_back();
      continue;
    }
    // The ellipsis is several bytes in UTF-8, so it is matched and cut as a whole, not through the
    // last byte.
    if (f.ends_with("…")) {
      f.resize(f.size() - std::string_view("…").size());
      continue;
    }
    break;
  }
  return f;
}

}  // namespace

std::string squeeze(std::string_view text) { return unicode::squeeze(text); }

std::string plain(std::string_view text) {
  std::string out;
  for (char32_t cp : unicode::decode(unicode::lower(text))) {
    // Quotes and emphasis vanish without leaving a space, so "**mot**" gives "mot"; the spaces
    // inside « mot » are collapsed by the final squeeze.
    switch (cp) {
      case 0x2018:
      case 0x2019:
      case 0x02BC: out += '\''; break;
      case 0x201C:
      case 0x201D:
      case U'"':
      case U'*':
      case U'_':
      case U'`':
      case 0x00AB:
      case 0x00BB: break;
      default: unicode::append(out, cp);
    }
  }
  return unicode::squeeze(out);
}

bool holds(std::string_view text, std::string_view fact) {
  const std::string f = fold_fact(fact);
  // An empty string is found in every text, so a fact made of punctuation alone must be turned
  // away here.
  if (f.empty()) return false;
  return squeeze(unicode::lower(text)).find(f) != std::string::npos;
}

std::optional<std::string> provenance(std::string_view text) {
  auto m = patterns::find(patterns::Id::Provenance, text);
  if (!m) return std::nullopt;
  return "« " + std::string(text.substr(m->begin(), m->end() - m->begin())) +
         " » says an AI wrote it: write as the reviewer, with nothing about who wrote it";
}

std::optional<std::string> speaks_for(std::string_view text) {
  auto m = patterns::find(patterns::Id::Authority, text);
  if (!m) return std::nullopt;
  return "« " + std::string(text.substr(m->begin(), m->end() - m->begin())) +
         " » says that the reviewer or vintrel decided: say what you found and why, the reviewer decides";
}

std::optional<std::string> label_opening(std::string_view text, std::optional<Label> label) {
  if (!label) return std::nullopt;
  const auto id = *label == Label::Fix   ? patterns::Id::OpeningFix
                  : *label == Label::Ask ? patterns::Id::OpeningAsk
                                         : patterns::Id::OpeningSug;
  auto m = patterns::find(id, text);
  // The message quotes the first capture group, so a match in which that group took no part
  // reports nothing.
  if (!m || m->groups.size() < 2 || m->groups[1].first == std::string_view::npos) return std::nullopt;
  const auto [b, e] = m->groups[1];
  return "the word opens with « " + std::string(text::trim(text.substr(b, e - b))) +
         " », which the comment's label already shows above it: start with what the author "
         "should do or answer";
}

std::vector<std::string> word_problems(std::string_view text, std::optional<Label> label, std::size_t max) {
  std::vector<std::string> out;
  if (auto p = provenance(text)) out.push_back(std::move(*p));
  if (auto p = label_opening(text, label)) out.push_back(std::move(*p));
  const std::string sq = squeeze(text);
  // Squeezed text has exactly one space between words, so words are spaces plus one: "Fix this
  // now" has 2 spaces and 3 words, one short of the minimum. Empty text needs its own case, or it
  // would count as 1.
  const std::size_t words = sq.empty() ? 0 : static_cast<std::size_t>(std::count(sq.begin(), sq.end(), ' ')) + 1;
  if (words < 4) {
    static const std::string kTooShort =
        " word(s) is too short to be understood alone: say what the author should do or "
        "answer, in a full sentence";
    out.push_back(std::to_string(words) + kTooShort);
  }
  // Counted on the text as given, so extra white space counts too, unlike in the word count above.
  const std::size_t chars = unicode::length(text);
  if (chars > max)
    out.push_back(std::to_string(chars) + " characters, at most " + std::to_string(max) +
                  ": keep what the author needs, drop the rest");
  return out;
}

std::vector<std::string> retour_word_problems(std::string_view text, std::optional<Label> label,
                                              const std::optional<std::string>& title,
                                              const std::vector<Point>& points) {
  // A blank text gets this one message alone, as the other checks need words to work on.
  if (text::trim(text).empty())
    return {
        "the retour needs the reviewer's word: one or two sentences saying what the author "
        "should do or answer (the remark's parts go with it on their own)"};
  std::vector<std::string> out;
  if (auto p = label_opening(text, label)) out.push_back(std::move(*p));
  if (auto p = restated(text, title, points)) out.push_back(std::move(*p));
  return out;
}

// Looks for the first part, title before points, that the body says again. Quoting a part is
// allowed, so quotes that contain it are taken out first. What remains is tested for the part's
// literal text, then sentence by sentence for shared content words.
std::optional<std::string> restated(std::string_view body, const std::optional<std::string>& title,
                                    const std::vector<Point>& points) {
  struct Part {
    std::optional<PointKind> kind;
    std::string_view text;
  };
  std::vector<Part> parts;
  if (title) parts.push_back({std::nullopt, *title});
  for (const auto& p : points) parts.push_back({p.kind, p.text});
  for (const auto& part : parts) {
    std::string reduced;
    std::size_t at = 0;
    for (const auto& m : patterns::find_all(patterns::Id::QuotedSpan, body)) {
      const auto span = body.substr(m.begin(), m.end() - m.begin());
      // A quote of something else stays in: the copy position does not move, so the next append
      // carries it along.
      if (!holds(span, part.text)) continue;
      reduced.append(body.substr(at, m.begin() - at));
      at = m.end();
    }
    reduced.append(body.substr(at));
    std::optional<std::string> repeated;
    // Short parts skip the literal test, since a few common words could turn up in the body by
    // chance.
    if (unicode::length(part.text) >= 15 && holds(reduced, part.text)) {
      repeated = std::string(part.text);
    } else {
      const auto words = content_words(part.text);
      // The overlap test needs at least 5 distinct words; with 5 the threshold is 3.5, so a
      // sentence must share 4 of them.
      if (words.size() > 4) {
        std::size_t start = 0;
        auto try_piece = [&](std::string_view piece) {
          piece = text::trim(piece);
          std::size_t shared = 0;
          for (const auto& w : content_words(piece)) shared += words.count(w);
          if (static_cast<double>(shared) >= 0.7 * static_cast<double>(words.size())) repeated = std::string(piece);
        };
        for (const auto& m : patterns::find_all(patterns::Id::SentenceEnd, reduced)) {
          try_piece(std::string_view(reduced).substr(start, m.begin() - start));
          start = m.end();
          if (repeated) break;
        }
        // The text after the last sentence end, or the whole body when there is none, has not been
        // tried yet.
        if (!repeated) try_piece(std::string_view(reduced).substr(start));
      }
    }
    if (repeated)
      return "this sentence « " + piece_excerpt(*repeated) + " » repeats " + part_name(part.kind) +
             ": keep only what you ask the author (what they should do or answer)";
  }
  return std::nullopt;
}

}  // namespace vintrel_core::review
