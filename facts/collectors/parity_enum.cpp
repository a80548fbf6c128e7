/*
 * Strips the comments from source text, finds an enumeration by its normalised name, counts
 * brackets to cut out its body and splits that into members with optional literal values.
 * member_keys then turns the member lists of several files into key sets; it needs all lists at
 * once, since one list without values changes the keys of the others. File stems and declared
 * names both go through normalize_name, so case and separators do not keep them apart.
 */
#include "facts/collectors/parity_enum.hpp"

#include <algorithm>
#include <charconv>
#include <climits>
#include <map>

#include "core/review/unicode.hpp"
#include "core/text.hpp"
#include "facts/constant_re.hpp"

namespace vintrel_facts::collectors::parity {

namespace unicode = vintrel_core::review::unicode;

namespace {

const re2::RE2* block_comment() {
  static const ConstantRe re = constant_re(R"((?s)/\*.*?\*/)");
  return re.get();
}
const re2::RE2* line_comment() {
  static const ConstantRe re = constant_re(R"((?m)(?://|#(?:[^\[]|$)).*$)");
  return re.get();
}
const re2::RE2* declaration() {
  // The match ends just after the opening brace, where enum_members starts the body. A base type
  // or interface list may stand before the brace, as in "enum Status : byte {", but no semicolon
  // or equals sign.
  static const ConstantRe re = constant_re(R"(\benum\s+(?:class\s+)?([A-Za-z_]\w*)[^{;=]*\{)");
  return re.get();
}
const re2::RE2* leading_attributes() {
  static const ConstantRe re = constant_re(R"(^(?:#?\[[^\]]*\]\s*|@\w+(?:\([^)]*\))?\s*)+)");
  return re.get();
}
const re2::RE2* member() {
  static const ConstantRe re = constant_re(R"re(^(?:case\s+)?([A-Za-z_]\w*)\s*(?:=\s*(-?\d+|"[^"]*"|'[^']*'))?)re");
  return re.get();
}

bool opens(char c) { return c == '(' || c == '[' || c == '{'; }
bool closes(char c) { return c == ')' || c == ']' || c == '}'; }

std::optional<long long> decimal(std::string_view v) {
  if (!v.empty() && v.front() == '+') v.remove_prefix(1);
  if (v.empty() || v == "-" || v.front() == '+') return std::nullopt;
  long long n = 0;
  const auto r = std::from_chars(v.data(), v.data() + v.size(), n);
  if (r.ec != std::errc() || r.ptr != v.data() + v.size()) return std::nullopt;
  return n;
}

}  // namespace

// Separators are dropped, so InProgress, IN_PROGRESS and in-progress all become "inprogress"; a
// name without letters or digits becomes empty.
std::string normalize_name(std::string_view s) {
  std::string out;
  // Most names are ASCII: their letters lower-case one byte at a time.
  if (std::all_of(s.begin(), s.end(), [](char c) { return static_cast<unsigned char>(c) < 0x80; })) {
    for (const char c : s) {
      if (c >= 'A' && c <= 'Z') {
        out.push_back(static_cast<char>(c - 'A' + 'a'));
      } else if ((c >= 'a' && c <= 'z') || (c >= '0' && c <= '9')) {
        out.push_back(c);
      }
    }
    return out;
  }
  for (char32_t cp : unicode::decode(s)) {
    const bool keep = cp < 0x80 ? ((cp >= 'a' && cp <= 'z') || (cp >= 'A' && cp <= 'Z') || (cp >= '0' && cp <= '9'))
                                : unicode::is_alphanumeric(cp);
    if (!keep) continue;
    for (char32_t l : unicode::lower(cp)) unicode::append(out, l);
  }
  return out;
}

std::optional<std::string> enum_stem(std::string_view path) {
  const auto slash = path.rfind('/');
  const std::string_view file = slash == std::string_view::npos ? path : path.substr(slash + 1);
  const auto dot = file.rfind('.');
  if (dot == std::string_view::npos) return std::nullopt;
  const std::string_view ext = file.substr(dot + 1);
  if (ext != "cs" && ext != "ts" && ext != "kt" && ext != "php" && ext != "java" && ext != "swift") return std::nullopt;
  if (file.ends_with(".d.ts")) return std::nullopt;
  std::string stem = normalize_name(file.substr(0, file.find('.')));
  if (stem.empty()) return std::nullopt;
  return stem;
}

std::optional<EnumMember> parse_member(std::string_view raw, bool case_style) {
  std::string item(vintrel_core::text::trim(raw));
  // Attributes go first, because the check for "case " below looks only at the start: "@objc case
  // open" has to become "case open".
  if (const auto* re = leading_attributes()) re2::RE2::Replace(&item, *re, "");
  const std::string_view t = vintrel_core::text::trim(item);
  if (t.empty()) return std::nullopt;
  // In a body that uses case lines, any other item, such as a method or a property, is no member.
  if (case_style && !t.starts_with("case ")) return std::nullopt;
  const auto* re = member();
  if (!re) return std::nullopt;
  re2::StringPiece groups[3];
  if (!re->Match(re2::StringPiece(t.data(), t.size()), 0, t.size(), re2::RE2::ANCHOR_START, groups, 3))
    return std::nullopt;
  EnumMember m;
  m.name = std::string(groups[1].data(), groups[1].size());
  if (groups[2].data()) {
    std::string v(groups[2].data(), groups[2].size());
    // With one kind of quote, 'open' in one file and "open" in another give the same key.
    for (char& c : v)
      if (c == '\'') c = '"';
    m.value = std::move(v);
  }
  return m;
}

MemberList enum_members(std::string_view text, std::string_view wanted) {
  std::string t(text);
  // Comments go first, as brackets, commas or the word enum inside them would upset the search and
  // the counting below.
  if (const auto* re = block_comment()) re2::RE2::GlobalReplace(&t, *re, "");
  if (const auto* re = line_comment()) re2::RE2::GlobalReplace(&t, *re, "");
  const auto* decl = declaration();
  if (!decl) return std::nullopt;
  std::size_t body_start = std::string::npos;
  for (const auto& m : all_matches(*decl, t)) {
    if (normalize_name(m[1]) == wanted) {
      // The match is a view into t, so the pointer difference is an offset; t must not change from
      // here on.
      body_start = static_cast<std::size_t>(m[0].data() - t.data()) + m[0].size();
      break;
    }
  }
  if (body_start == std::string::npos) return std::nullopt;
  std::size_t body_end = t.size();
  int depth = 0;
  for (std::size_t i = body_start; i < t.size(); ++i) {
    if (opens(t[i])) ++depth;
    else if (closes(t[i])) {
      if (depth == 0) {
        body_end = i;
        break;
      }
      --depth;
    }
  }
  const std::string_view body(t.data() + body_start, body_end - body_start);
  // Must be settled before the split: it decides whether a semicolon ends one member or the whole
  // list.
  bool case_style = false;
  std::size_t start = 0;
  while (start <= body.size()) {
    std::size_t end = body.find('\n', start);
    if (end == std::string_view::npos) end = body.size();
    std::string_view line = body.substr(start, end - start);
    while (!line.empty()) {
      const auto d = vintrel_core::text::decode_at(line, 0);
      if (!vintrel_core::text::is_white_space(d.cp)) break;
      line.remove_prefix(d.len);
    }
    if (line.starts_with("case ")) case_style = true;
    if (end == body.size()) break;
    start = end + 1;
  }
  std::vector<std::string> items;
  std::string current;
  depth = 0;
  for (char c : body) {
    if (opens(c)) {
      ++depth;
      current += c;
    } else if (closes(c)) {
      --depth;
      current += c;
    } else if ((c == '\n' || c == ',') && depth == 0) {
      items.push_back(std::move(current));
      current.clear();
    } else if (c == ';' && depth == 0) {
      // In Java and Kotlin the semicolon closes the constants: of "A, B; int x;" only A and B are
      // read, B by the push after the loop.
      if (!case_style) break;
      items.push_back(std::move(current));
      current.clear();
    } else {
      current += c;
    }
  }
  items.push_back(std::move(current));
  std::vector<EnumMember> members;
  for (const auto& item : items)
    if (auto m = parse_member(item, case_style)) members.push_back(std::move(*m));
  return members;
}

std::vector<std::optional<Keys>> member_keys(const std::vector<MemberList>& lists) {
  // Values count only when each list present has at least one; an empty list has none and so turns
  // them off for the group.
  bool compare_values = true;
  for (const auto& list : lists) {
    if (!list) continue;
    bool any_value = false;
    for (const auto& m : *list) any_value = any_value || m.value.has_value();
    if (!any_value) compare_values = false;
  }
  // The first spelling met stands for a name in all lists, so files that write InProgress and
  // IN_PROGRESS share one key.
  std::map<std::string, std::string> display;
  for (const auto& list : lists) {
    if (!list) continue;
    for (const auto& m : *list) display.try_emplace(normalize_name(m.name), m.name);
  }
  std::vector<std::optional<Keys>> out;
  for (const auto& list : lists) {
    if (!list) {
      out.emplace_back();
      continue;
    }
    Keys keys;
    bool active = true;
    long long counter = 0;
    for (const auto& m : *list) {
      std::optional<std::string> value = m.value;
      if (value) {
        // Members without a value count on from the last number, starting at 0: "A, B = 5, C"
        // gives 0, 5 and 6. A string or a number out of range stops the count until the next
        // number; LLONG_MAX is excluded because adding 1 would overflow.
        if (auto n = decimal(*value); n && *n < LLONG_MAX) {
          active = true;
          counter = *n + 1;
        } else {
          active = false;
        }
      } else if (active) {
        value = std::to_string(counter);
        ++counter;
      }
      std::string key = display[normalize_name(m.name)];
      if (compare_values && value) key += " = " + *value;
      keys.insert(std::move(key));
    }
    out.emplace_back(std::move(keys));
  }
  return out;
}

}  // namespace vintrel_facts::collectors::parity
