/*
 * Turns one note of a review document into short French points, and tidies the text of points
 * handed to it. `remark_parts` reads members through null-tolerant helpers, cleans their text and
 * pushes them into a `Builder`, which drops a point the claim already makes. The expected point
 * comes from the note's figure or, failing that, from a behaviour the note cites. `polish_points`
 * is a separate entry that needs only the points, not the document. The patterns are compiled
 * once, on first use, and are the only shared state.
 */
#include "view/parts.hpp"

#include <cstdio>
#include <cstdlib>
#include <memory>
#include <string_view>

#include <re2/re2.h>
#include <unicode/uchar.h>

#include "core/pattern.hpp"
#include "core/review/key.hpp"
#include "core/review/note_refs.hpp"
#include "core/review/placement.hpp"
#include "core/review/unicode.hpp"
#include "core/text.hpp"

namespace vintrel_view::parts {

namespace {

using vintrel_core::json::Value;
namespace review = vintrel_core::review;
namespace uni = vintrel_core::review::unicode;

// Counted in code points, not bytes; an impact up to this length is shown whole.
constexpr std::size_t kImpactLimit = 400;
constexpr std::size_t kPlacesByName = 3;

std::shared_ptr<const re2::RE2> compiled(std::string_view pattern) {
  auto r = vintrel_core::pattern::compile_re2(pattern);
  if (!r) {
    // The patterns are constants of the program, so no input can cause this failure and the
    // process stops.
    std::fprintf(stderr, "vintrel: built-in pattern does not compile: %s\n", r.error().c_str());
    std::abort();
  }
  return std::move(r).value();
}

const re2::RE2& criterion_id() {
  // Anchored at both ends, so a partial match is a full one: "AC-12" and "R3" match, "AC-12b" does
  // not.
  static const std::shared_ptr<const re2::RE2> p = compiled("^[A-Z]{1,3}-?[0-9]+$");
  return *p;
}
const re2::RE2& quoted_value() {
  // The anchor binds only to the first branch: a double quote or backtick counts at the start
  // alone, a « anywhere.
  static const std::shared_ptr<const re2::RE2> p = compiled("^[«\"`]|«");
  return *p;
}
const re2::RE2& path_reference() {
  // The first group keeps the character before the path so that the replacement can put it back. A
  // path with a directory needs no line number, but a bare file name does: `src/a.cpp` and
  // `a.cpp:12` match, `a.cpp` alone does not.
  static const std::shared_ptr<const re2::RE2> p = compiled(
      R"((^|[\s(«,;])((?:[\w.-]+/)+[\w.-]+\.[A-Za-z0-9]+(?::\d+(?:-\d+)?)?|[\w.-]+\.[A-Za-z][A-Za-z0-9]*:\d+(?:-\d+)?))");
  return *p;
}
const re2::RE2& id_prefix() {
  // `(?s)` lets the text after the colon run over several lines.
  static const std::shared_ptr<const re2::RE2> p = compiled(R"((?s)^\s*([A-Z]{1,3}-?[0-9]+)\s*:\s*(.+)$)");
  return *p;
}

// Blank text counts as missing; the result is a trimmed copy.
std::optional<std::string> text_member(const Value* o, const char* key) {
  if (!o || !o->is_object()) return std::nullopt;
  auto it = o->find(key);
  if (it == o->end() || !it->is_string()) return std::nullopt;
  const std::string_view t = vintrel_core::text::trim(it->get_ref<const std::string&>());
  if (t.empty()) return std::nullopt;
  return std::string(t);
}

// Takes null and non-objects, so lookups can be chained without checks between them. The pointer
// aims into the document and is valid no longer than it.
const Value* member(const Value* o, const char* key) {
  if (!o || !o->is_object()) return nullptr;
  auto it = o->find(key);
  return it == o->end() ? nullptr : &*it;
}

bool is_text(const Value* v, std::string_view t) {
  return v && v->is_string() && v->get_ref<const std::string&>() == t;
}

// Cleaning may leave nothing, so emptiness is tested last.
std::optional<std::string> clean_text(const review::NoteTitles& titles, const std::optional<std::string>& text) {
  if (!text) return std::nullopt;
  std::string out = uni::squeeze(titles.clean(*text));
  if (out.empty()) return std::nullopt;
  return out;
}

// Lowers the first letter only when the first word is an ordinary capitalised one: "Le total"
// becomes "le total", while "API" and "L'API" stay as they are because of their later capitals.
std::string lower_initial(std::string_view t) {
  const std::string_view word = t.substr(0, t.find(' '));
  if (word.empty()) return std::string(t);
  const std::u32string cps = uni::decode(word);
  if (!u_isupper(static_cast<UChar32>(cps[0]))) return std::string(t);
  for (std::size_t i = 1; i < cps.size(); ++i) {
    const char32_t c = cps[i];
    if (!(u_islower(static_cast<UChar32>(c)) || c == U'\'' || c == U'\u2019' || c == U'-')) return std::string(t);
  }
  std::string out;
  // Lowercasing one code point can give several, so each is appended.
  for (char32_t c : uni::lower(cps[0])) uni::append(out, c);
  const std::size_t first_len = vintrel_core::text::byte_offset_of_char(t, 1);
  out.append(t.substr(first_len));
  return out;
}

// Bare text gets guillemets. Text that already holds a « loses what follows its last », so "Le
// total « 12 »." becomes "le total « 12 »" and the full stop added by `expected_text` is not
// doubled.
std::string quote_value(std::string_view v) {
  std::string r = uni::squeeze(v);
  if (!re2::RE2::PartialMatch(r, quoted_value())) return "« " + r + " »";
  if (auto last = r.rfind("»"); last != std::string::npos) r.erase(last + std::string_view("»").size());
  return lower_initial(r);
}

// With label "Total :", value "12", outcome "10" and criterion "AC-1", the result is "total → « 12
// » (AC-1). La MR donne « 10 »." A criterion not shaped like an id is left out.
std::string expected_text(const std::optional<std::string>& label, const std::string& value,
                          const std::optional<std::string>& outcome, const std::optional<std::string>& criterion) {
  std::string t = quote_value(value);
  if (criterion && re2::RE2::PartialMatch(*criterion, criterion_id())) t += " (" + *criterion + ")";
  t += ".";
  if (outcome) t += " La MR donne " + quote_value(*outcome) + ".";
  if (label) {
    std::string l = uni::squeeze(*label);
    while (!l.empty() && (l.back() == ':' || l.back() == ' ')) l.pop_back();
    // The colon is removed first, because `lower_initial` leaves a word that contains one
    // unchanged.
    l = lower_initial(l);
    if (!l.empty()) t = l + " → " + t;
  }
  return t;
}

std::size_t count_spaces(std::string_view s) {
  std::size_t n = 0;
  for (char c : s) n += c == ' ';
  return n;
}

// Gathers points in push order. The claim has to be pushed first, since later points are compared
// with it.
struct Builder {
  std::vector<Point> points;
  std::optional<std::string> claim;

  void push(PointKind kind, const std::optional<std::string>& text) {
    if (!text) return;
    if (kind == PointKind::Claim) {
      claim = *text;
    } else if (claim) {
      const std::string n = review::normalise_claim(*text);
      // Only a text with at least two spaces and fifteen characters can count as a repeat of the
      // claim. The added spaces keep it from matching in the middle of a word.
      if (count_spaces(n) >= 2 && uni::length(n) > 14 &&
          (" " + review::normalise_claim(*claim) + " ").find(" " + n + " ") != std::string::npos)
        return;
    }
    points.push_back({kind, *text});
  }
};

// The last word before byte `end` of `text`, cut at spaces, "(" and no-break spaces.
std::string_view word_before(std::string_view text, std::size_t end) {
  std::string_view before = text.substr(0, end);
  std::size_t start = 0;
  // The separator that stands last wins. Its own byte size is added because the two no-break
  // spaces take two and three bytes in UTF-8.
  for (std::string_view sep : {" ", "(", "\u00a0", "\u202f"}) {
    const std::size_t at = before.rfind(sep);
    if (at != std::string_view::npos) start = std::max(start, at + sep.size());
  }
  return before.substr(start);
}

// A full stop after a single capital letter or one of these abbreviations does not end a sentence,
// so "p. ex. " is passed over twice.
bool ends_no_sentence(std::string_view word) {
  const std::u32string cps = uni::decode(word);
  if (cps.size() == 1 && u_isupper(static_cast<UChar32>(cps[0]))) return true;
  const std::string low = uni::lower(word);
  for (std::string_view a : {"p", "ex", "cf", "etc", "n°"})
    if (low == a) return true;
  return false;
}

// A cut needs a full stop followed by a space, so "1.5" does not cut. The stop is kept and the
// space dropped. The whole text comes back when no sentence end is found, and a first sentence may
// itself exceed the limit.
std::string first_sentence(const std::string& impact) {
  if (uni::length(impact) <= kImpactLimit) return impact;
  for (std::size_t at = impact.find(". "); at != std::string::npos; at = impact.find(". ", at + 1)) {
    if (ends_no_sentence(word_before(impact, at))) continue;
    return impact.substr(0, at + 1);
  }
  return impact;
}

// A `values` figure with an expected text comes first. Otherwise the cited behaviours are tried in
// order, and the first one whose verdict is `breaks` or `contrary` and which has a text
// `expected.out` is used.
std::optional<std::string> expected_of(const Value& note, const Value& document) {
  const Value* figure = member(&note, "figure");
  if (is_text(member(figure, "kind"), "values")) {
    if (auto value = text_member(figure, "expected"))
      return expected_text(text_member(figure, "label"), *value, text_member(figure, "after"),
                           text_member(figure, "criterion"));
  }
  const Value* cited = member(&note, "behaviors");
  const Value* all = member(&document, "behaviors");
  if (!cited || !cited->is_array() || cited->empty() || !all || !all->is_array()) return std::nullopt;
  for (const Value& id : *cited) {
    if (!id.is_string()) continue;
    const Value* found = nullptr;
    for (const Value& b : *all) {
      if (is_text(member(&b, "id"), id.get_ref<const std::string&>())) {
        found = &b;
        break;
      }
    }
    if (!found) continue;
    const Value* verdict = member(found, "verdict");
    if (!is_text(verdict, "breaks") && !is_text(verdict, "contrary")) continue;
    const Value* expected = member(found, "expected");
    auto out = text_member(expected, "out");
    if (!out) continue;
    return expected_text(text_member(member(found, "input"), "label"), *out, text_member(member(found, "head"), "out"),
                         text_member(expected, "criterion"));
  }
  return std::nullopt;
}

std::optional<std::uint32_t> line_member(const Value& place, const char* key) {
  const Value* v = member(&place, key);
  if (!v || !v->is_number_integer()) return std::nullopt;
  // Unsigned values are read as such, since a very large one would turn negative in a signed read.
  if (v->is_number_unsigned()) {
    const auto n = v->get<std::uint64_t>();
    if (n > UINT32_MAX) return std::nullopt;
    return static_cast<std::uint32_t>(n);
  }
  const auto n = v->get<std::int64_t>();
  if (n < 0 || n > static_cast<std::int64_t>(UINT32_MAX)) return std::nullopt;
  return static_cast<std::uint32_t>(n);
}

// Base is written "base" or {"base": null}; anything else, a missing side included, means head.
review::Side side_of(const Value& place) {
  const Value* s = member(&place, "side");
  if (is_text(s, "base")) return review::Side::Base;
  if (s && s->is_object() && s->size() == 1 && s->begin().key() == "base" && s->begin()->is_null())
    return review::Side::Base;
  return review::Side::Head;
}

std::optional<std::string> places_of(const Value& note) {
  const Value* also = member(&note, "alsoAt");
  if (!also || !also->is_array()) return std::nullopt;
  const Value* at = member(&note, "at");
  std::vector<std::string> labels;
  for (const Value& p : *also) {
    // An entry equal to the note's own place would only repeat it.
    if (at && p == *at) continue;
    auto path = text_member(&p, "path");
    if (!path) continue;
    labels.push_back(review::location_prefix(*path, line_member(p, "line"), line_member(p, "endLine"), side_of(p)));
  }
  if (labels.empty()) return std::nullopt;
  std::string text;
  for (std::size_t i = 0; i < labels.size() && i < kPlacesByName; ++i) {
    if (i) text += ", ";
    text += labels[i];
  }
  // Four places give three names and "et 1 autre endroit"; five give "et 2 autres endroits".
  if (labels.size() == kPlacesByName + 1) text += " et 1 autre endroit";
  else if (labels.size() > kPlacesByName + 1)
    text += " et " + std::to_string(labels.size() - kPlacesByName) + " autres endroits";
  return text;
}

// Cuts the text at backticks: even pieces are prose, odd ones are code and stay untouched, so a
// path already between backticks is not wrapped twice.
std::string polish_text(PointKind kind, std::string_view text) {
  std::string out;
  std::size_t piece = 0, start = 0;
  while (true) {
    const std::size_t tick = text.find('`', start);
    std::string part(text.substr(start, tick == std::string_view::npos ? std::string_view::npos : tick - start));
    if (piece % 2 == 0) re2::RE2::GlobalReplace(&part, path_reference(), "\\1`\\2`");
    out += part;
    if (tick == std::string_view::npos) break;
    out += '`';
    start = tick + 1;
    ++piece;
  }
  std::string id, rest_raw;
  if (kind != PointKind::Expected || !re2::RE2::FullMatch(out, id_prefix(), &id, &rest_raw)) return out;
  const std::string rest = lower_initial(vintrel_core::text::trim(rest_raw));
  std::size_t cut = std::string::npos;
  // The id goes before the earliest mark: "AC-1 : Le total vaut 12. Rien de plus." becomes "le
  // total vaut 12 (AC-1). Rien de plus." Looking for " ; " besides "; " keeps the space before a
  // semicolon in the tail.
  for (std::string_view mark : {" ; ", "; ", ". "}) cut = std::min(cut, rest.find(mark));
  if (cut == std::string::npos) {
    // Without a mark, the closing full stops move behind the id.
    cut = rest.size();
    while (cut > 0 && rest[cut - 1] == '.') --cut;
  }
  // `rest` starts trimmed, so trimming both ends only trims the end.
  const std::string head(vintrel_core::text::trim(std::string_view(rest).substr(0, cut)));
  return head + " (" + id + ")" + rest.substr(cut);
}

}  // namespace

RemarkParts remark_parts(const Value& note, const Value& document) {
  const review::NoteTitles titles = review::NoteTitles::of(document);
  Builder b;
  b.push(PointKind::Claim, clean_text(titles, text_member(&note, "claim")));
  std::optional<std::string> impact = clean_text(titles, text_member(&note, "impact"));
  // Shortened after cleaning, so that the limit applies to the text as it will be shown.
  if (impact) impact = first_sentence(*impact);
  b.push(PointKind::Impact, impact);
  b.push(PointKind::Expected, clean_text(titles, expected_of(note, document)));
  b.push(PointKind::Also, places_of(note));
  return {std::move(b.points), clean_text(titles, text_member(&note, "title"))};
}

std::vector<Point> polish_points(std::vector<Point> points) {
  for (Point& p : points) p.text = polish_text(p.kind, p.text);
  return points;
}

}  // namespace vintrel_view::parts
