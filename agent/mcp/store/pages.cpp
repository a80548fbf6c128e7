// Cuts answers down to size and holds the path, line and word helpers that go with them. Two
// independent cuts exist: trim_to_budget drops items from the end of the largest members of any
// answer, while page_hunks gives a diff in pages that the caller continues by offset. Both measure
// size as the byte length of compact JSON. contains_word decides word borders with a shared PCRE2
// pattern, compiled at its first use. The width macro must be defined before pcre2.h is included,
// or the unsuffixed pcre2 names used here would not resolve to the 8-bit library.
#define PCRE2_CODE_UNIT_WIDTH 8
#include "agent/mcp/store/pages.hpp"

#include <pcre2.h>

#include <cstdio>
#include <cstdlib>

#include "core/path.hpp"
#include "core/text.hpp"

namespace vintrel_agent::mcp::store {

namespace json = vintrel_core::json;
namespace text = vintrel_core::text;

namespace {

// A page ends at whichever limit is reached first, lines or bytes.
constexpr std::uint64_t kPageLines = 4000;
constexpr std::uint64_t kPageBytes = 60000;

std::optional<std::uint64_t> count_of(const Value& truncated, const char* key) {
  if (!truncated.is_object()) return std::nullopt;
  auto it = truncated.find(key);
  if (it == truncated.end()) return std::nullopt;
  if (it->is_number_unsigned()) return it->get<std::uint64_t>();
  if (it->is_number_integer() && it->get<std::int64_t>() >= 0)
    return static_cast<std::uint64_t>(it->get<std::int64_t>());
  return std::nullopt;
}

// The path must end at a border: "src/a" matches "src/a", "src/a/b.cpp" and "src/a#x", but not
// "src/ab.cpp".
bool matches_under(const Value& v, std::string_view path) {
  if (!v.is_string()) return false;
  const std::string& s = v.get_ref<const std::string&>();
  if (s == path) return true;
  return s.size() > path.size() && s.compare(0, path.size(), path) == 0 &&
         (s[path.size()] == '/' || s[path.size()] == '#');
}

// The one-character pattern of a word character: alphabetic, numeric or "_".
const pcre2_code* word_pattern() {
  // A function-local static is initialised once even when several threads arrive together. The
  // code is then only read, and it is kept until the process ends.
  static const pcre2_code* code = [] {
    static const char src[] = "[\\p{Alphabetic}\\p{N}_]";
    int err = 0;
    PCRE2_SIZE off = 0;
    pcre2_code* c = pcre2_compile(reinterpret_cast<PCRE2_SPTR>(src), PCRE2_ZERO_TERMINATED,
                                  PCRE2_UTF | PCRE2_UCP | PCRE2_ANCHORED, &err, &off, nullptr);
    // The pattern is a constant, so a failure here cannot come from input and no caller could
    // recover from it.
    if (!c) {
      std::fprintf(stderr, "internal error: the word pattern does not compile\n");
      std::abort();
    }
    return c;
  }();
  return code;
}

bool word_char(char32_t cp) {
  if (cp == U'_') return true;
  // ASCII is settled without the regex, which spares a match-data allocation for the usual case.
  if (cp < 0x80) return (cp >= U'a' && cp <= U'z') || (cp >= U'A' && cp <= U'Z') || (cp >= U'0' && cp <= U'9');
  std::string one;
  text::append_utf8(one, cp);
  pcre2_match_data* md = pcre2_match_data_create(1, nullptr);
  const int rc = pcre2_match(word_pattern(), reinterpret_cast<PCRE2_SPTR>(one.data()), one.size(), 0, 0, md, nullptr);
  pcre2_match_data_free(md);
  return rc >= 0;
}

// The character that ends just before byte `pos` of `s`.
char32_t char_before(std::string_view s, std::size_t pos) {
  // `pos` must be at least 1. The loop steps back over continuation bytes, to at most four bytes
  // before `pos`: for "é" (C3 A9) and pos 2 it goes from byte 1 to byte 0.
  std::size_t start = pos - 1;
  while (start > 0 && (static_cast<unsigned char>(s[start]) & 0xC0) == 0x80 && pos - start < 4) --start;
  return text::decode_at(s, start).cp;
}

}  // namespace

namespace {

// The planned state of one member of the answer. Cuts are counted here first and applied to the
// JSON only at the end.
struct Candidate {
  std::string name;
  std::uint64_t remaining = 0;
  std::vector<std::uint64_t> items;  // sizes, in order
  std::size_t kept = 0;              // items still kept
  bool removed = false;
};

std::uint64_t size_of(const Value& v) { return json::to_compact(v).size(); }

}  // namespace

// Removes one piece at a time from whichever member is largest at that moment, so big members
// shrink towards each other's size. `answer` must be an object. "format" counts in the total but
// is not cut. The result maps each cut member to its number of removals.
std::map<std::string, std::uint64_t> trim_to_budget(Value& answer, std::uint64_t budget) {
  std::uint64_t total = size_of(answer);
  std::vector<Candidate> cands;
  for (auto it = answer.begin(); it != answer.end(); ++it) {
    if (it.key() == "format") continue;
    Candidate c;
    c.name = it.key();
    c.remaining = size_of(*it);
    if (it->is_array()) {
      for (const auto& item : *it) c.items.push_back(size_of(item));
      c.kept = c.items.size();
    }
    cands.push_back(std::move(c));
  }
  std::map<std::string, std::uint64_t> counts;
  // Keeps 80 bytes free, plus 40 per cut member: with a budget of 1000 and two cut members, the
  // answer must come down to 840.
  while (total + 40 * counts.size() + 80 > budget) {
    Candidate* top = nullptr;
    for (auto& c : cands)
      if (!top || c.remaining >= top->remaining) top = &c;
    // Nothing is left to cut, so the answer may still be over the budget when the loop ends here.
    if (!top || top->remaining == 0) break;
    if (top->kept > 0) {
      --top->kept;
      // The extra 1 is the comma before the item. For items of 10 and 20 bytes the array takes 33:
      // dropping the second takes 21 and leaves 12, dropping the first takes 10 and leaves 2, the
      // empty brackets.
      const std::uint64_t d = top->items[top->kept] + (top->kept > 0 ? 1 : 0);
      top->remaining -= std::min(d, top->remaining);
      total -= std::min(d, total);
    } else {
      // The 4 covers the two quotes of the name, the colon and a comma. Members that are not
      // arrays, and arrays already emptied, go whole this way.
      const std::uint64_t d = top->remaining + top->name.size() + 4;
      total -= std::min(d, total);
      top->remaining = 0;
      top->removed = true;
    }
    // Removing the member itself also counts: an array of 3 items that is emptied and then removed
    // ends at 4.
    ++counts[top->name];
  }
  for (auto& c : cands) {
    if (!counts.count(c.name)) continue;
    if (c.removed) {
      answer.erase(c.name);
    } else if (answer[c.name].is_array()) {
      Value& arr = answer[c.name];
      arr.erase(arr.begin() + static_cast<std::ptrdiff_t>(c.kept), arr.end());
    }
  }
  return counts;
}

// Returns the refusal text, or nothing when the path is acceptable. `path` is what gets judged,
// while `shown` is the spelling quoted back, for callers that converted the name first.
std::optional<std::string> relative_path(std::string_view path, std::optional<std::string_view> shown) {
  using vintrel_core::path::Form;
  const char* why = nullptr;
  switch (vintrel_core::path::form_of(path)) {
    case Form::Relative: return std::nullopt;
    case Form::NotRelative: why = ": give a path relative to the repository root"; break;
    case Form::Parent: why = ": `..` is not allowed"; break;
    case Form::Nul: why = ": a NUL byte is not allowed"; break;
  }
  return "`" + std::string(shown.value_or(path)) + "`" + why;
}

// `offset` counts lines across all hunks, not within one. With hunks of 10 and 20 lines and offset
// 15, the first hunk is skipped and the second starts at its sixth line. If `hunks` is not an
// array, the answer is left untouched.
void page_hunks(Value& answer, const Value& hunks, std::uint64_t offset) {
  if (!hunks.is_array()) return;
  std::uint64_t total = 0;
  for (const auto& h : hunks)
    if (h.is_object())
      if (auto l = h.find("lines"); l != h.end() && l->is_array()) total += l->size();
  std::uint64_t skip = offset, allowance = kPageLines, bytes = 0, given = 0;
  bool cut = false;
  Value out = Value::array();
  for (const auto& h : hunks) {
    if (cut) break;
    if (!h.is_object()) continue;
    auto l = h.find("lines");
    if (l == h.end() || !l->is_array()) continue;
    const Value& lines = *l;
    if (skip >= lines.size()) {
      skip -= lines.size();
      continue;
    }
    auto header = h.find("header");
    // The 30 is a flat allowance for the JSON around a hunk, added to the length of its header.
    bytes += 30 + (header != h.end() && header->is_string() ? header->get_ref<const std::string&>().size() : 0);
    Value kept = Value::array();
    for (std::size_t i = static_cast<std::size_t>(skip); i < lines.size(); ++i) {
      if (allowance == 0) {
        cut = true;
        break;
      }
      bytes += json::to_compact(lines[i]).size() + 1;
      // The first line of a page is let through whatever its size. Without `given > 0`, a line
      // above the byte limit would give an empty page whose nextOffset never moves on.
      if (given > 0 && bytes > kPageBytes) {
        cut = true;
        break;
      }
      kept.push_back(lines[i]);
      ++given;
      --allowance;
    }
    // Only the first hunk of the page starts partway; later ones start at their first line.
    skip = 0;
    // Reached only when the page was cut before the hunk's first line, so no hunk without lines is
    // given.
    if (kept.empty()) break;
    // The hunk with only its lines of the page, its other members copied in their order.
    Value part = Value::object();
    for (auto it = h.begin(); it != h.end(); ++it) {
      if (it.key() == "lines") part["lines"] = std::move(kept);
      else part[it.key()] = it.value();
    }
    out.push_back(std::move(part));
  }
  answer["hunks"] = std::move(out);
  answer["totalLines"] = total;
  if (offset != 0) answer["offset"] = std::min(offset, total);
  if (cut) {
    const std::uint64_t next = offset + given;
    answer["nextOffset"] = next;
    answer["truncated"] = "diff cut after " + std::to_string(given) + " of " + std::to_string(total) +
                          " lines; call diff again with offset " + std::to_string(next) + ", or read the file tool";
  }
}

Value file_summary(const Value& file) {
  Value s = Value::object();
  if (!file.is_object()) return s;
  for (const char* k : {"path", "status", "oldPath", "lang", "zone"})
    if (auto it = file.find(k); it != file.end()) s[k] = *it;
  std::uint64_t added = 0, deleted = 0;
  if (auto hs = file.find("hunks"); hs != file.end() && hs->is_array())
    for (const auto& h : *hs) {
      if (!h.is_object()) continue;
      auto ls = h.find("lines");
      if (ls == h.end() || !ls->is_array()) continue;
      for (const auto& line : *ls) {
        if (!line.is_object()) continue;
        auto t = line.find("t");
        if (t == line.end() || !t->is_string()) continue;
        if (*t == "+") ++added;
        else if (*t == "-") ++deleted;
      }
    }
  const Value none;
  auto tr = file.find("truncated");
  const Value& truncated = tr != file.end() ? *tr : none;
  // Counts stored under "truncated" win over those made from the hunks: with 50 added lines
  // present and a stored count of 900, the summary says 900.
  s["added"] = count_of(truncated, "added").value_or(added);
  s["deleted"] = count_of(truncated, "deleted").value_or(deleted);
  if (tr != file.end()) s["truncated"] = *tr;
  return s;
}

// Trailing slashes are dropped so that "src/" and "src" match the same facts. Either the subject
// or the source path is enough for a match.
bool fact_matches_path(const Value& fact, std::string_view path) {
  while (!path.empty() && path.back() == '/') path.remove_suffix(1);
  if (!fact.is_object()) return false;
  if (auto s = fact.find("subject"); s != fact.end() && matches_under(*s, path)) return true;
  if (auto src = fact.find("source"); src != fact.end() && src->is_object())
    if (auto p = src->find("path"); p != src->end() && matches_under(*p, path)) return true;
  return false;
}

// The views point into `s`, so the text must outlive the result. "a\r\nb\n" gives "a" and "b"; a
// carriage return at the very end, with no newline after it, is kept.
std::vector<std::string_view> text_lines(std::string_view s) {
  std::vector<std::string_view> out;
  while (!s.empty()) {
    const std::size_t nl = s.find('\n');
    std::string_view line = s.substr(0, nl);
    if (nl != std::string_view::npos && !line.empty() && line.back() == '\r') line.remove_suffix(1);
    out.push_back(line);
    if (nl == std::string_view::npos) break;
    s.remove_prefix(nl + 1);
  }
  return out;
}

// An occurrence counts only when neither neighbour is a word character. Looking for "id" in "grid
// id", the hit at byte 2 is rejected because of the "r" before it, the search resumes at byte 4,
// and the hit at byte 5 is accepted.
bool contains_word(std::string_view hay, std::string_view word) {
  if (word.empty()) return false;
  std::size_t from = 0;
  while (true) {
    const std::size_t at = hay.find(word, from);
    if (at == std::string_view::npos) return false;
    const std::size_t end = at + word.size();
    const bool before_ok = at == 0 || !word_char(char_before(hay, at));
    const bool after_ok = end >= hay.size() || !word_char(text::decode_at(hay, end).cp);
    if (before_ok && after_ok) return true;
    from = end;
  }
}

}  // namespace vintrel_agent::mcp::store
