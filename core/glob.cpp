// Globs compiled to RE2 (one regular expression per glob, one RE2 set per matcher), but for
// those of plain characters, whose matches are text comparisons.
#include "core/glob.hpp"

#include <algorithm>
#include <array>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <mutex>
#include <tuple>
#include <unordered_map>

#include <re2/re2.h>
#include <re2/set.h>

#include "core/log.hpp"
#include "core/parallel.hpp"
#include "core/pattern.hpp"
#include "core/text.hpp"
#include "core/tuning.hpp"

namespace vintrel_core::glob {

namespace {

// The longest pattern whose expression is compiled only when first matched alone: far below
// what could reach the memory limit.
constexpr std::size_t kCompiledWhenMatched = 256;

re2::RE2::Options regex_options() {
  re2::RE2::Options o = pattern::re2_options(tuning::kGlobMemory);
  o.set_dot_nl(true);
  o.set_case_sensitive(true);
  return o;
}

enum class Kind { Lit, Any, Star, All, RecPrefix, RecSuffix, RecMiddle, Class, Alt };

struct Token {
  Kind kind = Kind::Lit;
  char32_t c = 0;
  bool negated = false;
  std::vector<std::pair<char32_t, char32_t>> ranges;
  std::vector<std::vector<Token>> alts;
};

std::string show(char32_t c) {
  std::string s;
  text::append_utf8(s, c);
  return s;
}

void emit_char(std::string& re, char32_t c) {
  const bool alnum = (c >= '0' && c <= '9') || (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z');
  if (alnum || c == '_') {
    re += static_cast<char>(c);
  } else if (c > 0x20 && c < 0x7F) {
    re += '\\';
    re += static_cast<char>(c);
  } else {
    char buf[16];
    std::snprintf(buf, sizeof buf, "\\x{%X}", static_cast<unsigned>(c));
    re += buf;
  }
}

void emit(std::string& re, const std::vector<Token>& toks) {
  for (const auto& t : toks) {
    switch (t.kind) {
      case Kind::Lit: emit_char(re, t.c); break;
      case Kind::Any: re += "[^/]"; break;
      case Kind::Star: re += "[^/]*"; break;
      case Kind::All: re += ".*"; break;
      case Kind::RecPrefix: re += "(?:/?|.*/)"; break;
      case Kind::RecSuffix: re += "/.*"; break;
      case Kind::RecMiddle: re += "(?:/|/.*/)"; break;
      case Kind::Class:
        re += t.negated ? "[^/" : "[";
        for (const auto& [lo, hi] : t.ranges) {
          emit_char(re, lo);
          if (hi != lo) {
            re += '-';
            emit_char(re, hi);
          }
        }
        re += ']';
        break;
      case Kind::Alt: {
        re += "(?:";
        for (std::size_t i = 0; i < t.alts.size(); ++i) {
          if (i) re += '|';
          emit(re, t.alts[i]);
        }
        re += ')';
        break;
      }
    }
  }
}

// The index of the "}" that closes the group open at `from`, or `p.size()` when there is none.
// Escaped characters and character classes are stepped over as the parser reads them.
std::size_t group_close(const std::u32string& p, std::size_t from) {
  const std::size_t n = p.size();
  for (std::size_t j = from; j < n; ++j) {
    if (p[j] == '\\') {
      ++j;
    } else if (p[j] == '[') {
      std::size_t k = j + 1;
      if (k < n && (p[k] == '!' || p[k] == '^')) ++k;
      if (k < n && p[k] == ']') ++k;  // a leading "]" is a member
      while (k < n && p[k] != ']') k += p[k] == '\\' ? 2 : 1;
      j = k;
    } else if (p[j] == '}') {
      return j;
    }
  }
  return n;
}

// Parses the glob into tokens; the failure is the reason alone.
error::ReasonResult<std::vector<Token>> parse(std::string_view pattern) {
  const std::u32string p = text::decode(pattern);
  const std::size_t n = p.size();
  std::vector<Token> top;
  top.reserve(n);
  std::optional<Token> group;       // the open brace group
  bool group_at_component = false;  // the group starts a path component
  auto cur = [&]() -> std::vector<Token>& { return group ? group->alts.back() : top; };
  auto lit = [&](char32_t c) {
    Token t;
    t.kind = Kind::Lit;
    t.c = c;
    cur().push_back(std::move(t));
  };
  auto push = [&](Kind k) {
    Token t;
    t.kind = k;
    cur().push_back(std::move(t));
  };

  for (std::size_t i = 0; i < n; ++i) {
    const char32_t c = p[i];
    switch (c) {
      case '\\':
        if (i + 1 >= n) return std::string("dangling '\\'");
        lit(p[++i]);
        break;
      case '?': push(Kind::Any); break;
      case '*': {
        std::size_t after = i + 1;
        while (after < n && p[after] == '*') ++after;
        const bool doubled = after - i >= 2;
        const bool sep_before = i == 0 || p[i - 1] == '/' || (group && group_at_component && cur().empty());
        // Inside braces "**" ends its component only when the group itself does.
        bool at_end = after == n;
        if (!at_end && group && (p[after] == ',' || p[after] == '}')) {
          const std::size_t close = group_close(p, after);
          at_end = close + 1 >= n || p[close + 1] == '/';
        }
        const bool sep_after = at_end || p[after] == '/';
        if (!doubled || !sep_before || !sep_after) {
          push(Kind::Star);
          i = after - 1;
          break;
        }
        auto& list = cur();
        if (!list.empty() && list.back().kind == Kind::Lit && list.back().c == '/') {
          list.pop_back();
          if (at_end) {
            push(Kind::RecSuffix);
            i = after - 1;
          } else {
            push(Kind::RecMiddle);
            i = after;  // the "/" after "**" is part of the token
          }
        } else if (at_end) {
          push(Kind::All);
          i = after - 1;
        } else {
          push(Kind::RecPrefix);
          i = after;
        }
        break;
      }
      case '[': {
        Token t;
        t.kind = Kind::Class;
        std::size_t j = i + 1;
        if (j < n && (p[j] == '!' || p[j] == '^')) {
          t.negated = true;
          ++j;
        }
        bool first = true;
        bool closed = false;
        while (j < n) {
          char32_t a = p[j];
          if (a == ']' && !first) {
            closed = true;
            break;
          }
          first = false;
          if (a == '\\' && j + 1 < n) a = p[++j];
          ++j;
          char32_t b = a;
          if (j + 1 < n && p[j] == '-' && p[j + 1] != ']') {
            b = p[j + 1];
            if (b == '\\' && j + 2 < n) {
              b = p[j + 2];
              ++j;
            }
            j += 2;
            if (a > b) return "invalid range; '" + show(a) + "' > '" + show(b) + "'";
          }
          t.ranges.emplace_back(a, b);
        }
        if (!closed) return std::string("unclosed character class; missing ']'");
        cur().push_back(std::move(t));
        i = j;
        break;
      }
      case '{':
        if (group) return std::string("nested alternate groups are not allowed");
        group.emplace();
        group_at_component = i == 0 || p[i - 1] == '/';
        group->kind = Kind::Alt;
        group->alts.emplace_back();
        break;
      case ',':
        if (group) group->alts.emplace_back();
        else lit(c);
        break;
      case '}':
        if (!group) return std::string("unopened alternate group; missing '{'");
        top.push_back(std::move(*group));
        group.reset();
        break;
      default: lit(c); break;
    }
  }
  if (group) return std::string("unclosed alternate group; missing '}'");
  return top;
}

struct Built {
  std::vector<Glob> globs;
  bool any_failed = false;
};

}  // namespace

namespace {

// The plain characters of `toks[from, to)`, when every one of them is one.
std::optional<std::string> plain_text(const std::vector<Token>& toks, std::size_t from, std::size_t to) {
  std::string out;
  for (std::size_t i = from; i < to; ++i) {
    if (toks[i].kind != Kind::Lit) return std::nullopt;
    if (toks[i].c < 0x80) {
      out += static_cast<char>(toks[i].c);
    } else {
      text::append_utf8(out, toks[i].c);
    }
  }
  return out;
}

constexpr std::size_t kMostAlternatives = 64;

// The token lists `toks` stands for once each group of plain alternatives is spelt out; none
// when a group holds more than plain characters or there would be too many.
std::optional<std::vector<std::vector<Token>>> spelt_out(const std::vector<Token>& toks) {
  std::vector<std::vector<Token>> out(1);
  for (const auto& t : toks) {
    if (t.kind != Kind::Alt) {
      for (auto& o : out) o.push_back(t);
      continue;
    }
    for (const auto& alt : t.alts)
      if (!plain_text(alt, 0, alt.size())) return std::nullopt;
    if (out.size() * t.alts.size() > kMostAlternatives) return std::nullopt;
    std::vector<std::vector<Token>> next;
    next.reserve(out.size() * t.alts.size());
    for (const auto& o : out) {
      for (const auto& alt : t.alts) {
        auto& list = next.emplace_back();
        list.reserve(toks.size() + alt.size());
        list.insert(list.end(), o.begin(), o.end());
        list.insert(list.end(), alt.begin(), alt.end());
      }
    }
    out = std::move(next);
  }
  return out;
}

// The texts of a plain shape: as `Glob::Plain` holds them.
struct PlainTexts {
  std::string text;
  std::string end;
  std::string folder;
  bool starred = false;
};

// The plain shape of one token list without groups, and its texts; `Regex` otherwise.
std::pair<Glob::Shape, PlainTexts> plain_shape(const std::vector<Token>& toks) {
  using Shape = Glob::Shape;
  const std::size_t n = toks.size();
  const auto no_slash = [](const std::optional<std::string>& t) { return t && t->find('/') == std::string::npos; };
  if (auto t = plain_text(toks, 0, n)) return {Shape::Exact, {std::move(*t), {}, {}, false}};
  // "a/**/b" and "a/**/b*c": the "/**/" stands for "/" or "/.*/", before a last name.
  for (std::size_t mid = 1; mid < n; ++mid) {
    if (toks[mid].kind != Kind::RecMiddle) continue;
    auto folder = plain_text(toks, 0, mid);
    if (!folder) break;
    if (auto name = plain_text(toks, mid + 1, n); no_slash(name))
      return {Shape::Within, {std::move(*name), {}, std::move(*folder) + "/", false}};
    for (std::size_t star = mid + 1; star < n; ++star) {
      if (toks[star].kind != Kind::Star) continue;
      auto start = plain_text(toks, mid + 1, star), end = plain_text(toks, star + 1, n);
      if (no_slash(start) && no_slash(end))
        return {Shape::Within, {std::move(*start), std::move(*end), std::move(*folder) + "/", true}};
      break;
    }
    break;
  }
  if (toks[0].kind == Kind::RecPrefix) {
    if (auto t = plain_text(toks, 1, n)) return {Shape::AnyDepth, {std::move(*t), {}, {}, false}};
    for (std::size_t star = 1; star < n; ++star) {
      if (toks[star].kind != Kind::Star) continue;
      auto start = plain_text(toks, 1, star), end = plain_text(toks, star + 1, n);
      if (no_slash(start) && no_slash(end)) return {Shape::Name, {std::move(*start), std::move(*end), {}, false}};
      break;
    }
    if (n >= 2 && toks[n - 1].kind == Kind::RecSuffix)
      if (auto t = plain_text(toks, 1, n - 1); t && !t->empty())
        return {Shape::Inside, {std::move(*t) + "/", {}, {}, false}};
  }
  if (toks[n - 1].kind == Kind::RecSuffix)
    if (auto t = plain_text(toks, 0, n - 1)) return {Shape::Under, {std::move(*t) + "/", {}, {}, false}};
  return {Shape::Regex, {}};
}

// The runs of plain characters outside any alternative: a path the expression matches holds
// each of them as it stands.
std::vector<std::string> needed_texts(const std::vector<Token>& toks) {
  std::vector<std::string> out(1);
  for (const auto& t : toks) {
    if (t.kind == Kind::Lit) {
      text::append_utf8(out.back(), t.c);
    } else if (!out.back().empty()) {
      out.emplace_back();
    }
  }
  if (out.back().empty()) out.pop_back();
  return out;
}

// Whether the token may match a "/", and whether what it matches then ends with one.
bool may_hold_slash(const Token& t) {
  switch (t.kind) {
    case Kind::Lit: return t.c == '/';
    case Kind::Any:
    case Kind::Star: return false;
    case Kind::Class:
      return !t.negated && std::any_of(t.ranges.begin(), t.ranges.end(),
                                       [](const auto& r) { return r.first <= '/' && '/' <= r.second; });
    default: return true;
  }
}
bool ends_with_slash(const Token& t) {
  return (t.kind == Kind::Lit && t.c == '/') || t.kind == Kind::RecPrefix || t.kind == Kind::RecMiddle;
}

// The mark of one token list: the ASCII characters it ends with, and those its last name starts
// with (after the last token that may match a "/", which must end with it).
std::optional<Glob::Mark> mark_of(const std::vector<Token>& toks) {
  Glob::Mark m;
  for (auto it = toks.rbegin(); it != toks.rend() && it->kind == Kind::Lit && it->c < 0x80; ++it) m.end += char(it->c);
  std::reverse(m.end.begin(), m.end.end());
  std::size_t from = toks.size();
  while (from > 0 && !may_hold_slash(toks[from - 1])) --from;
  if (from == 0 || ends_with_slash(toks[from - 1]))
    for (std::size_t i = from; i < toks.size() && toks[i].kind == Kind::Lit && toks[i].c < 0x80; ++i)
      m.start += char(toks[i].c);
  if (m.end.empty() && m.start.empty()) return std::nullopt;
  return m;
}

// The marks of a glob's tokens, one for each of `lists` (the tokens alone when there are none);
// none when one has none.
std::vector<Glob::Mark> marks_of(const std::vector<Token>& toks, const std::vector<const std::vector<Token>*>& lists) {
  if (lists.empty()) {
    auto m = mark_of(toks);
    return m ? std::vector<Glob::Mark>{std::move(*m)} : std::vector<Glob::Mark>{};
  }
  std::vector<Glob::Mark> out;
  for (const auto* list : lists) {
    auto m = mark_of(*list);
    if (!m) return {};
    out.push_back(std::move(*m));
  }
  return out;
}

}  // namespace

struct Glob::Program {
  vintrel_core::parallel::Once once;
  std::shared_ptr<const re2::RE2> re;  // none when it does not compile

  // The expression is ours: no class escape to read otherwise.
  error::ReasonResult<const re2::RE2*> compile(const std::string& regex) {
    std::optional<std::string> failed;
    once.call([&] {
      auto made = pattern::compile_re2(regex, regex_options(), pattern::Classes::Ascii);
      if (made) {
        re = std::move(made).value();
      } else {
        failed = made.error();
      }
    });
    if (failed) return std::move(*failed);
    return re.get();
  }
};

error::ReasonResult<Glob> Glob::compile(std::string_view pattern) {
  auto toks = parse(pattern);
  if (!toks) return std::move(toks).error();
  Glob g;
  g.pattern_ = std::string(pattern);
  emit(g.regex_, *toks);
  // The lists the groups of plain alternatives spell out (the tokens themselves without groups);
  // none when a group holds more.
  const bool grouped = std::any_of(toks->begin(), toks->end(), [](const Token& t) { return t.kind == Kind::Alt; });
  const auto spelt = grouped ? spelt_out(*toks) : std::nullopt;
  std::vector<const std::vector<Token>*> lists;
  if (!grouped) lists.push_back(&*toks);
  if (spelt)
    for (const auto& list : *spelt) lists.push_back(&list);
  g.marks_ = marks_of(*toks, lists);
  // Long patterns keep the expression, whose size limit they may reach.
  if (pattern.size() <= 1024 && !toks->empty()) {
    if (!lists.empty()) {
      std::vector<Plain> plain;
      Shape shape = Shape::Regex;
      for (const auto* each : lists) {
        const auto& list = *each;
        if (list.empty()) {
          shape = Shape::Regex;
          break;
        }
        auto [one, texts] = plain_shape(list);
        if (one == Shape::Regex || (!plain.empty() && one != shape)) {
          shape = Shape::Regex;
          break;
        }
        shape = one;
        plain.push_back(Plain{std::move(texts.text), std::move(texts.end), std::move(texts.folder), texts.starred});
      }
      if (shape != Shape::Regex) {
        g.shape_ = shape;
        g.plain_ = std::move(plain);
        return g;
      }
    }
  }
  g.needs_ = needed_texts(*toks);
  g.program_ = std::make_shared<Program>();
  // A short pattern's expression stays well within the memory limit: it is compiled when it is
  // first matched alone. A long one is compiled now, so that one too large is told here.
  if (pattern.size() > kCompiledWhenMatched) {
    auto re = g.program_->compile(g.regex_);
    if (!re) return "cannot compile: " + re.error();
  }
  return g;
}

const re2::RE2* Glob::program() const {
  if (!program_) return nullptr;
  auto re = program_->compile(regex_);
  return re ? re.value() : nullptr;
}

Glob Glob::under_root(std::string_view pattern, std::string_view root, std::shared_ptr<const Glob> below) {
  Glob g;
  g.pattern_ = std::string(pattern);
  g.root_.reserve(root.size() + 1);
  g.root_.append(root).push_back('/');
  // The path below the root ends as the path does, and has the same last name: the marks are
  // those of `below`.
  g.below_ = std::move(below);
  return g;
}

std::string Glob::regex() const {
  if (!below_) return regex_;
  // Written when asked: a glob made under a root is matched by the one it shares below. A
  // leading "**/" reads "(?:/?|.*/)"; after a root, "/**/" reads "(?:/|/.*/)".
  constexpr std::string_view kLeading = "(?:/?|.*/)";
  std::string out;
  for (const char32_t c : text::decode(std::string_view(root_).substr(0, root_.size() - 1))) emit_char(out, c);
  out += "(?:/|/.*/)";
  out += std::string_view(below_->regex_).substr(kLeading.size());
  return out;
}

namespace {
// The path as the compiled globs see it: a path that is not UTF-8 is matched by its
// characters, each ill-formed part standing as U+FFFD (as a pattern reads it too).
struct MatchText {
  explicit MatchText(std::string_view path) : view(path) {
    if (!text::is_ascii(path) && !text::is_utf8(path)) {
      owned = text::to_utf8_lossy(path);
      view = owned;
    }
  }
  std::string owned;
  std::string_view view;
};
}  // namespace

namespace {
// Whether `s` starts or ends with `part`, byte by byte: the texts compared are short, and most
// differ at their first byte.
bool has_prefix(std::string_view s, std::string_view part) {
  if (s.size() < part.size()) return false;
  for (std::size_t i = 0; i < part.size(); ++i)
    if (s[i] != part[i]) return false;
  return true;
}
bool has_suffix(std::string_view s, std::string_view part) {
  if (s.size() < part.size()) return false;
  const std::size_t from = s.size() - part.size();
  for (std::size_t i = part.size(); i-- > 0;)
    if (s[from + i] != part[i]) return false;
  return true;
}
// The last name of a path.
std::string_view last_name_of(std::string_view path) {
  const auto slash = path.rfind('/');
  return path.substr(slash == std::string_view::npos ? 0 : slash + 1);
}
}  // namespace

// What the expression of a plain shape matches, on the path as the expressions read it:
// "(?:/?|.*/)" for a leading "**/", "[^/]*" for "*", "/.*" for a trailing "/**".
bool Glob::plain_match(std::string_view path) const {
  const std::string_view name = last_name_of(path);
  for (std::size_t k = 0; k < plain_.size(); ++k)
    if (plain_match(path, name, k)) return true;
  return false;
}

bool Glob::plain_match(std::string_view path, std::string_view name, std::size_t alternative) const {
  const Plain& p = plain_[alternative];
  const std::string_view t = p.text;
  switch (shape_) {
    case Shape::Exact: return path == t;
    case Shape::AnyDepth:
      return path.size() == t.size()
                 ? path == t
                 : path.size() > t.size() && has_suffix(path, t) && path[path.size() - t.size() - 1] == '/';
    case Shape::Name: return name.size() >= t.size() + p.end.size() && has_prefix(name, t) && has_suffix(name, p.end);
    case Shape::Inside:
      for (auto at = path.find(t); at != std::string_view::npos; at = path.find(t, at + 1))
        if (at == 0 || path[at - 1] == '/') return true;
      return false;
    case Shape::Under: return has_prefix(path, t);
    case Shape::Within:
      // The folder ends with "/": the last name lies after it.
      if (!has_prefix(path, p.folder)) return false;
      return p.starred ? name.size() >= t.size() + p.end.size() && has_prefix(name, t) && has_suffix(name, p.end)
                       : name == t;
    case Shape::Regex: return false;
  }
  return false;
}

namespace {
// The first name of a folder text ("a" of "a/b/"); empty when it has none.
std::string_view first_folder(std::string_view folder) {
  const auto slash = folder.find('/');
  return slash == std::string_view::npos ? std::string_view() : folder.substr(0, slash);
}
}  // namespace

std::vector<std::pair<Glob::Key, std::string>> Glob::keys() const {
  std::vector<std::pair<Key, std::string>> out;
  for (const auto& p : plain_) {
    if (shape_ == Shape::Exact) {
      out.emplace_back(Key::Whole, p.text);
    } else if (shape_ == Shape::AnyDepth && !p.text.empty() && p.text.back() != '/') {
      const auto slash = p.text.rfind('/');
      out.emplace_back(Key::LastName, p.text.substr(slash == std::string::npos ? 0 : slash + 1));
    } else if (shape_ == Shape::Name && p.end.find('.') != std::string::npos) {
      out.emplace_back(Key::NameEnd, p.end.substr(p.end.rfind('.')));
    } else if (shape_ == Shape::Name && p.text.find('.') != std::string::npos) {
      // "vite.config.*": a name it matches starts with "vite." before any other ".".
      out.emplace_back(Key::NameStart, p.text.substr(0, p.text.find('.') + 1));
    } else if (shape_ == Shape::Within && !p.starred && !p.text.empty()) {
      out.emplace_back(Key::LastName, p.text);
    } else if (shape_ == Shape::Within && p.starred && p.end.find('.') != std::string::npos) {
      out.emplace_back(Key::NameEnd, p.end.substr(p.end.rfind('.')));
    } else if (const auto first = first_folder(shape_ == Shape::Within ? p.folder : p.text);
               (shape_ == Shape::Under || shape_ == Shape::Within || shape_ == Shape::Inside) && !first.empty()) {
      // "a/b/**" and "a/**/c*" only match below the first folder "a", "**/a/b/**" only a path
      // with a folder "a".
      out.emplace_back(shape_ == Shape::Inside ? Key::AnyFolder : Key::FirstFolder, std::string(first));
    } else {
      return {};  // one alternative without a key: the glob is tried on every path
    }
  }
  return out;
}

bool Glob::key_decides(std::size_t alternative, Key where, std::string_view key) const {
  const Plain& p = plain_[alternative];
  switch (shape_) {
    case Shape::Exact: return where == Key::Whole;
    case Shape::AnyDepth: return where == Key::LastName && p.text == key;
    case Shape::Name: return where == Key::NameEnd && p.text.empty() && p.end == key;
    case Shape::Under:
    case Shape::Inside:
      return (where == Key::FirstFolder || where == Key::AnyFolder) && p.text.size() == key.size() + 1 &&
             p.text.starts_with(key);
    default: return false;
  }
}

bool Glob::by_name() const {
  if (below_) return false;
  if (shape_ == Shape::Name) return true;
  return shape_ == Shape::AnyDepth && std::all_of(plain_.begin(), plain_.end(),
                                                  [](const Plain& p) { return p.text.find('/') == std::string::npos; });
}

bool Glob::matches(std::string_view path) const { return matches_text(MatchText(path).view); }

bool Glob::matches_text(std::string_view path) const {
  if (below_) return path.starts_with(root_) && below_->matches_text(path.substr(root_.size()));
  if (shape_ != Shape::Regex) return plain_match(path);
  // A path without one of the texts the expression needs is told so without running it.
  for (const auto& t : needs_)
    if (path.find(t) == std::string_view::npos) return false;
  const re2::RE2* re = program();
  return re && re2::RE2::FullMatch(path, *re);
}

// The globs compared as texts are filed by the texts a path must give (see `Glob::keys`) and
// tried only on the paths that give one, or on every path when they have none; the others go
// to one RE2 set.
struct Matcher::Set {
  struct Hash {
    using is_transparent = void;
    std::size_t operator()(std::string_view s) const { return std::hash<std::string_view>()(s); }
  };
  // Entries by the text of a key, with the lengths the keys have: most texts of a path have the
  // length of no key, and are told so without being hashed.
  template <class Entry>
  struct FiledOf {
    std::unordered_map<std::string, std::vector<Entry>, Hash, std::equal_to<>> by_key;
    std::uint64_t lengths = 0;  // bit n: a key of n bytes (bit 63: of 63 or more)
    static std::uint64_t bit(std::size_t n) { return std::uint64_t{1} << std::min<std::size_t>(n, 63); }
    std::vector<Entry>& operator[](std::string_view key) {
      lengths |= bit(key.size());
      return by_key[std::string(key)];
    }
    // The entries filed under `key`, none when there are none.
    const std::vector<Entry>* find(std::string_view key) const {
      if ((lengths & bit(key.size())) == 0) return nullptr;
      const auto it = by_key.find(key);
      return it == by_key.end() ? nullptr : &it->second;
    }
    bool empty() const { return by_key.empty(); }
  };
  // A glob filed under the key of one of its alternatives: only that alternative can match a
  // path that gives the key.
  struct Alternative {
    std::size_t glob;
    std::size_t alternative;
    bool decided = false;  // a path that gives the key matches the alternative
  };
  using Filed = FiledOf<Alternative>;
  std::vector<Glob> globs;
  Filed whole, last_name, name_end, name_start;
  Filed first_folder;              // by the first name of the path's folders
  Filed any_folder;                // by any name of the path's folders
  std::vector<std::size_t> plain;  // the plain globs tried on every path
  // The globs made by `Glob::under_root`, by what they share below their roots; by root (without
  // its "/"), their indices.
  struct Below {
    const Glob* below;
    FiledOf<std::size_t> roots;
  };
  std::vector<Below> below;
  // By glob: the later globs of the same pattern, matched as it is (none when there are none).
  std::vector<std::vector<std::size_t>> copies;
  // When every glob of the set has marks (`Glob::marks_`): the marks, grouped by the last byte
  // of their ends or, for those without an end, by the first byte of their starts. A path that
  // shows none is told at once that no glob matches.
  struct Marks {
    bool known = false;
    // The ends of the marks read from their last byte on, as a tree: a path shows one when
    // reading its own bytes from its end leads to a node where one ends, with its start (none:
    // any start) at the start of the path's last name. Node 0 stands for none.
    struct Node {
      char byte = 0;                    // the byte read to come here
      bool bare = false;                // an end without a start ends here
      std::uint32_t first = 0;          // the first of the nodes after this one
      std::uint32_t sibling = 0;        // the next node after the one before this one
      std::vector<std::string> starts;  // else the starts of those that end here
    };
    std::vector<Node> nodes = std::vector<Node>(1);
    std::array<std::uint32_t, 256> by_last{};  // by the last byte of an end: its node
    // The node after `at` by byte `c` (none: 0).
    std::uint32_t after(std::uint32_t at, char c) const {
      for (auto k = nodes[at].first; k != 0; k = nodes[k].sibling)
        if (nodes[k].byte == c) return k;
      return 0;
    }
    // The starts of the marks without an end, by their first byte: where those that have it
    // begin, then where the next byte's begin.
    std::vector<std::string> starts;
    std::array<std::uint32_t, 257> start_at{};
    // Refusals before the tree and the starts, by two bytes: the last two of the ends (the last
    // alone for an end of one byte), and the first two of the starts (the first alone for a start
    // of one byte), folded into a few bits each. A path whose bytes set none of them shows no
    // mark there.
    struct Pairs {
      std::array<std::uint64_t, 32> pair{};  // by the two bytes, folded
      std::array<std::uint64_t, 4> one{};    // by the one byte of a text of one byte
      // `a` the byte read first (the last of an end, the first of a start), `b` the next.
      static std::size_t fold(char a, char b) {
        return ((static_cast<unsigned char>(a) << 3) ^ static_cast<unsigned char>(b)) & 2047;
      }
      static bool has(const auto& bits, std::size_t at) { return (bits[at >> 6] >> (at & 63)) & 1; }
      static void set(auto& bits, std::size_t at) { bits[at >> 6] |= std::uint64_t{1} << (at & 63); }
      void add(std::string_view text, bool from_end) {
        if (text.size() == 1) return set(one, static_cast<unsigned char>(text[0]));
        if (from_end) return set(pair, fold(text[text.size() - 1], text[text.size() - 2]));
        set(pair, fold(text[0], text[1]));
      }
      bool may(std::string_view text, bool from_end) const {
        if (text.empty()) return false;
        const char a = from_end ? text.back() : text.front();
        if (has(one, static_cast<unsigned char>(a))) return true;
        return text.size() >= 2 && has(pair, fold(a, from_end ? text[text.size() - 2] : text[1]));
      }
    };
    Pairs end_pairs, start_pairs;

    void add(const Glob::Mark& m) {
      if (m.end.empty()) {
        starts.push_back(m.start);
        start_pairs.add(m.start, false);
        return;
      }
      end_pairs.add(m.end, true);
      std::uint32_t at = 0;
      for (std::size_t i = m.end.size(); i-- > 0;) {
        const char c = m.end[i];
        std::uint32_t next = at == 0 ? by_last[static_cast<unsigned char>(c)] : after(at, c);
        if (next == 0) {
          next = static_cast<std::uint32_t>(nodes.size());
          auto& made = nodes.emplace_back();
          made.byte = c;
          if (at == 0) {
            by_last[static_cast<unsigned char>(c)] = next;
          } else {
            made.sibling = nodes[at].first;
            nodes[at].first = next;
          }
        }
        at = next;
      }
      Node& n = nodes[at];
      if (m.start.empty()) {
        n.bare = true;
        n.starts.clear();
      } else if (!n.bare && std::find(n.starts.begin(), n.starts.end(), m.start) == n.starts.end()) {
        n.starts.push_back(m.start);
      }
    }
    // Whether `path`, as it stands, shows one of the marks (true when they are not known).
    bool shows(std::string_view path) const {
      if (!known) return true;
      if (path.empty()) return false;
      std::optional<std::string_view> found;
      const auto name = [&] {
        if (!found) {
          const void* slash = memrchr(path.data(), '/', path.size());
          found = slash ? path.substr(static_cast<const char*>(slash) - path.data() + 1) : path;
        }
        return *found;
      };
      // The path's bytes from its end, as far as the ends of the marks lead.
      for (std::size_t i = path.size() - 1,
                       at = end_pairs.may(path, true) ? by_last[static_cast<unsigned char>(path.back())] : 0;
           at != 0;) {
        const Node& n = nodes[at];
        if (n.bare) return true;
        for (const auto& start : n.starts)
          if (has_prefix(name(), start)) return true;
        if (i == 0) break;
        at = after(at, path[--i]);
      }
      if (starts.empty()) return false;
      const std::string_view n = name();
      if (!start_pairs.may(n, false)) return false;
      const auto f = static_cast<unsigned char>(n.front());
      for (auto k = start_at[f]; k < start_at[f + 1]; ++k)
        if (has_prefix(n, starts[k])) return true;
      return false;
    }
    // Keeps each start once, and none that asks more than one kept does, grouped by their first
    // bytes.
    void settle() {
      std::sort(starts.begin(), starts.end());
      std::vector<std::string> kept;
      for (auto& t : starts)
        if (kept.empty() || !t.starts_with(kept.back())) kept.push_back(std::move(t));
      starts = std::move(kept);
      std::array<std::uint32_t, 256> count{};
      for (const auto& t : starts) ++count[static_cast<unsigned char>(t.front())];
      for (std::size_t b = 0; b < 256; ++b) start_at[b + 1] = start_at[b] + count[b];
    }
  } marks;
  Marks set_marks;                  // those of the globs in `in_set`
  std::vector<std::size_t> in_set;  // set entry -> glob index
  // The RE2 set of the globs in `in_set`, made when a path first needs it, or with the matcher
  // when it is large (so that one too large is told there); none when it could not be made,
  // its globs then matched one by one.
  mutable parallel::Once set_made;
  mutable std::unique_ptr<re2::RE2::Set> set;
  // Makes the set; the failure is the reason alone.
  std::optional<std::string> make_set() const {
    std::optional<std::string> failed;
    set_made.call([&] {
      auto made = std::make_unique<re2::RE2::Set>(regex_options(), re2::RE2::ANCHOR_BOTH);
      for (const auto i : in_set) {
        std::string err;
        if (made->Add(globs[i].regex(), &err) < 0) {
          failed = err;
          return;
        }
      }
      if (!made->Compile()) {
        failed = "the set is too large to compile";
        return;
      }
      set = std::move(made);
    });
    return failed;
  }
  const re2::RE2::Set* regex_set() const {
    (void)make_set();
    return set.get();
  }

  // Whether `path`, as it stands, shows a mark of one of the globs (true when they are not
  // known).
  bool marked(std::string_view path) const { return marks.shows(path); }

  // Whether a glob of the set may match `path`: false when the path shows none of their marks,
  // or when none finds all its texts there.
  bool set_may_match(std::string_view path) const {
    if (in_set.empty() || !set_marks.shows(path)) return false;
    for (const auto i : in_set) {
      const auto& needs = globs[i].needs_;
      if (std::all_of(needs.begin(), needs.end(),
                      [&](const std::string& t) { return path.find(t) != std::string_view::npos; }))
        return true;
    }
    return false;
  }

  // Calls `f` with each glob made under a root that matches `path` until it returns true;
  // whether one did.
  template <class F>
  bool any_below(std::string_view path, F f) const {
    for (const auto& b : below) {
      for (auto slash = path.find('/'); slash != std::string_view::npos; slash = path.find('/', slash + 1)) {
        const auto* filed = b.roots.find(path.substr(0, slash));
        if (!filed || !b.below->matches_text(path.substr(slash + 1))) continue;
        for (const auto i : *filed)
          if (f(i)) return true;
      }
    }
    return false;
  }

  // Calls `f` with each plain glob that may match `path` until it returns true, and whether the
  // path matches it: a glob tried on every path as a whole, a filed one by the alternative filed
  // under a key the path gives (a glob may come once for each of them, in no order). Whether
  // one call returned true.
  template <class F>
  bool any_candidate(std::string_view path, F f) const {
    const auto slash = path.rfind('/');
    const std::string_view name = path.substr(slash == std::string_view::npos ? 0 : slash + 1);
    for (const auto i : plain)
      if (f(i, globs[i].plain_match(path))) return true;
    const auto filed = [&](const Filed& in, std::string_view key) {
      const auto* list = in.find(key);
      if (!list) return false;
      for (const auto& [i, k, decided] : *list)
        if (f(i, decided || globs[i].plain_match(path, name, k))) return true;
      return false;
    };
    if (filed(whole, path)) return true;
    if (filed(last_name, name)) return true;
    const auto dot = name.rfind('.');
    if (dot != std::string_view::npos && filed(name_end, name.substr(dot))) return true;
    if (dot != std::string_view::npos && filed(name_start, name.substr(0, name.find('.') + 1))) return true;
    if (slash == std::string_view::npos) return false;
    const std::string_view folders = path.substr(0, slash);
    const auto first = folders.find('/');
    if (filed(first_folder, folders.substr(0, first))) return true;
    if (any_folder.empty()) return false;
    for (std::size_t at = 0;;) {
      const auto end = folders.find('/', at);
      if (filed(any_folder, folders.substr(at, end == std::string_view::npos ? end : end - at))) return true;
      if (end == std::string_view::npos) return false;
      at = end + 1;
    }
  }
};
error::ErrorResult<Matcher> Matcher::finish(std::vector<Glob> globs, Empty empty) {
  auto s = std::make_shared<Set>();
  // A pattern given again is matched once, for each of its places.
  std::unordered_map<std::string_view, std::size_t> first_of;
  std::size_t regex_bytes = 0;  // the size of the expressions of the set
  s->marks.known = !globs.empty();
  s->set_marks.known = true;
  for (std::size_t i = 0; i < globs.size(); ++i) {
    const Glob& g = globs[i];
    if (!g.below_) {
      const auto [first, fresh] = first_of.try_emplace(g.pattern_, i);
      if (!fresh) {
        if (s->copies.empty()) s->copies.resize(globs.size());
        s->copies[first->second].push_back(i);
        continue;
      }
    }
    const auto& marks = g.below_ ? g.below_->marks_ : g.marks_;
    if (marks.empty()) s->marks.known = false;
    if (g.below_) {
      auto at = std::find_if(s->below.begin(), s->below.end(),
                             [&](const Set::Below& b) { return b.below == g.below_.get(); });
      if (at == s->below.end()) {
        at = s->below.insert(s->below.end(), Set::Below{g.below_.get(), {}});
        // The globs under other roots have the marks of the one they share below: they come once.
        for (const auto& m : marks) s->marks.add(m);
      }
      at->roots[g.root_.substr(0, g.root_.size() - 1)].push_back(i);
      continue;
    }
    for (const auto& m : marks) s->marks.add(m);
    if (g.shape() != Glob::Shape::Regex) {
      // One key for each alternative, in their order.
      const auto keys = g.keys();
      if (keys.empty()) s->plain.push_back(i);
      for (std::size_t k = 0; k < keys.size(); ++k) {
        const auto& [where, key] = keys[k];
        auto& filed = where == Glob::Key::Whole         ? s->whole
                      : where == Glob::Key::LastName    ? s->last_name
                      : where == Glob::Key::FirstFolder ? s->first_folder
                      : where == Glob::Key::AnyFolder   ? s->any_folder
                      : where == Glob::Key::NameStart   ? s->name_start
                                                        : s->name_end;
        filed[key].push_back(Set::Alternative{i, k, g.key_decides(k, where, key)});
      }
      continue;
    }
    s->in_set.push_back(i);
    if (marks.empty()) s->set_marks.known = false;
    for (const auto& m : marks) s->set_marks.add(m);
    regex_bytes += g.pattern_.size() > kCompiledWhenMatched ? tuning::kGlobSetMadeWhenMatched + 1 : g.regex_.size();
  }
  s->marks.settle();
  s->set_marks.settle();
  s->globs = std::move(globs);
  // A set of a few short expressions stays well within the memory limit: it is made when a path
  // first needs it (most sets are never needed on most paths). A larger one is made now.
  if (regex_bytes > tuning::kGlobSetMadeWhenMatched)
    if (auto failed = s->make_set()) return error::Error::usage("invalid glob set: " + *failed);
  Matcher m;
  m.set_ = std::move(s);
  m.empty_ = empty;
  return m;
}

namespace {

// A pattern "{root}/**/{rest}" whose root holds only plain characters: the root, and
// "**/{rest}". None for a long one, whose expression is checked as a whole when compiled, and
// for a root that is not UTF-8: a path is looked up by its root as the globs read it, each
// ill-formed part standing as U+FFFD, which such a root's bytes would never equal.
std::optional<std::pair<std::string_view, std::string_view>> rooted(std::string_view pattern) {
  if (pattern.size() > kCompiledWhenMatched) return std::nullopt;
  const auto at = pattern.find("/**/");
  if (at == std::string_view::npos || at == 0) return std::nullopt;
  const std::string_view root = pattern.substr(0, at), rest = pattern.substr(at + 4);
  if (!is_plain_folder(root) || !text::is_utf8(root)) return std::nullopt;
  if (rest.empty() || rest.front() == '/' || rest.starts_with("**")) return std::nullopt;
  return std::pair{root, pattern.substr(at + 1)};
}

// Each pattern with its glob as `Glob::compile` makes it, or the reason it does not compile.
// The patterns that differ by their root only (a profile's globs under each package of a
// monorepo) share one compiled rest.
template <class Range, class Get>
std::vector<std::pair<std::string_view, error::ReasonResult<Glob>>> compile_each(const Range& patterns, Get get) {
  std::vector<std::optional<std::pair<std::string_view, std::string_view>>> roots;
  roots.reserve(std::size(patterns));
  std::unordered_map<std::string_view, std::size_t> rests;
  for (const auto& item : patterns) {
    roots.push_back(rooted(get(item)));
    if (const auto& r = roots.back()) ++rests[r->second];
  }
  std::unordered_map<std::string_view, std::shared_ptr<const Glob>> shared;
  for (const auto& [rest, count] : rests) {
    if (count < 2) continue;
    if (auto g = Glob::compile(rest)) shared.emplace(rest, std::make_shared<const Glob>(std::move(g).value()));
  }
  std::vector<std::pair<std::string_view, error::ReasonResult<Glob>>> out;
  std::size_t k = 0;
  for (const auto& item : patterns) {
    const std::string_view p = get(item);
    if (const auto& r = roots[k++])
      if (const auto it = shared.find(r->second); it != shared.end()) {
        out.emplace_back(p, Glob::under_root(p, r->first, it->second));
        continue;
      }
    out.emplace_back(p, Glob::compile(p));
  }
  return out;
}

template <class Range, class Get>
Matcher lenient_of(const Range& patterns, Get get) {
  std::vector<Glob> globs;
  for (auto& [p, g] : compile_each(patterns, get)) {
    if (!g) {
      log::warn(log::Module::Glob, "ignoring invalid glob " + std::string(p) + ": " + g.error());
      continue;
    }
    globs.push_back(std::move(g).value());
  }
  const Empty empty = globs.empty() ? Empty::Yes : Empty::No;
  auto m = Matcher::finish(std::move(globs), empty);
  if (!m) return Matcher();
  return std::move(m).value();
}

template <class Range>
error::ErrorResult<Matcher> strict_of(const Range& patterns) {
  std::vector<Glob> globs;
  for (auto& [p, g] : compile_each(patterns, [](std::string_view s) { return s; })) {
    if (!g) return error::Error::usage("invalid glob " + std::string(p) + ": " + g.error());
    globs.push_back(std::move(g).value());
  }
  const Empty empty = globs.empty() ? Empty::Yes : Empty::No;
  return Matcher::finish(std::move(globs), empty);
}

}  // namespace

Matcher Matcher::lenient(std::span<const std::string> patterns) {
  return lenient_of(patterns, [](const std::string& s) { return std::string_view(s); });
}
Matcher Matcher::lenient(std::span<const std::string_view> patterns) {
  return lenient_of(patterns, [](std::string_view s) { return s; });
}
Matcher Matcher::lenient(std::span<const std::string* const> patterns) {
  return lenient_of(patterns, [](const std::string* s) { return std::string_view(*s); });
}
Matcher Matcher::lenient(std::initializer_list<std::string_view> patterns) {
  return lenient_of(patterns, [](std::string_view s) { return s; });
}

const Matcher* shared_matcher(std::span<const std::string> patterns) {
  std::string key;
  for (const auto& p : patterns) key.append(p).push_back('\0');
  const auto& made = parallel::once_per_key<struct SharedMatchers, std::optional<Matcher>>(key, [&] {
    auto m = matcher(patterns);
    return m ? std::optional<Matcher>(std::move(m).value()) : std::nullopt;
  });
  return made ? &*made : nullptr;
}

error::ErrorResult<Matcher> matcher(std::span<const std::string> patterns) { return strict_of(patterns); }
error::ErrorResult<Matcher> matcher(std::initializer_list<std::string_view> patterns) { return strict_of(patterns); }

std::vector<std::size_t> Matcher::matching(std::string_view raw) const {
  std::vector<std::size_t> out;
  matching(raw, out);
  return out;
}

void Matcher::matching(std::string_view raw, std::vector<std::size_t>& out) const {
  out.clear();
  if (empty() || !set_->marked(raw)) return;
  // A path that shows a mark most often matches a glob or a few.
  out.reserve(4);
  const MatchText text(raw);
  const std::string_view path = text.view;
  set_->any_candidate(path, [&](std::size_t i, bool hit) {
    if (hit) out.push_back(i);
    return false;
  });
  set_->any_below(path, [&](std::size_t i) {
    out.push_back(i);
    return false;
  });
  if (set_->set_may_match(path)) {
    std::vector<int> hits;
    re2::RE2::Set::ErrorInfo info{};
    const re2::RE2::Set* regexes = set_->regex_set();
    if (regexes && regexes->Match(path, &hits, &info)) {
      for (int h : hits) out.push_back(set_->in_set[static_cast<std::size_t>(h)]);
    } else if (!regexes || info.kind != re2::RE2::Set::kNoError) {
      // The set could not be made, or its automaton ran out of memory: fall back to its globs
      // one by one.
      for (const auto i : set_->in_set)
        if (set_->globs[i].matches(path)) out.push_back(i);
    }
  }
  if (!set_->copies.empty()) {
    for (std::size_t k = 0, found = out.size(); k < found; ++k)
      for (const auto copy : set_->copies[out[k]]) out.push_back(copy);
  }
  if (out.size() > 1 && !std::is_sorted(out.begin(), out.end())) std::sort(out.begin(), out.end());
  // A glob filed under two keys of the path is found twice.
  out.erase(std::unique(out.begin(), out.end()), out.end());
}

bool Matcher::matches(std::string_view raw) const {
  if (empty() || !set_->marked(raw)) return false;
  const MatchText text(raw);
  const std::string_view path = text.view;
  if (set_->any_candidate(path, [](std::size_t, bool hit) { return hit; })) return true;
  if (set_->any_below(path, [](std::size_t) { return true; })) return true;
  if (!set_->set_may_match(path)) return false;
  re2::RE2::Set::ErrorInfo info{};
  const re2::RE2::Set* regexes = set_->regex_set();
  if (regexes && regexes->Match(path, nullptr, &info)) return true;
  if (regexes && info.kind == re2::RE2::Set::kNoError) return false;
  for (const auto i : set_->in_set) {
    if (set_->globs[i].matches(path)) return true;
  }
  return false;
}

std::span<const Glob> Matcher::globs() const {
  if (!set_) return {};
  return set_->globs;
}

std::optional<std::string> glob_error(std::string_view pattern) {
  auto g = Glob::compile(pattern);
  if (g) return std::nullopt;
  return "error parsing glob '" + std::string(pattern) + "': " + g.error();
}

bool is_plain_folder(std::string_view folder) {
  if (folder.empty() || folder.front() == '/' || folder.back() == '/') return false;
  // One look at each character, in a table: the roots of a monorepo's packages come by the
  // hundred.
  static constexpr auto kRefused = [] {
    std::array<bool, 256> refused{};
    for (const char c : std::string_view("*?[]{},\\")) refused[static_cast<unsigned char>(c)] = true;
    return refused;
  }();
  for (std::size_t i = 0; i < folder.size(); ++i) {
    const char c = folder[i];
    if (kRefused[static_cast<unsigned char>(c)]) return false;
    if (c == '/' && folder[i - 1] == '/') return false;  // never at 0: the folder does not start with "/"
  }
  return true;
}

bool has_wildcard(std::string_view text) { return text.find_first_of("*?[]{}") != std::string_view::npos; }

std::string static_prefix(std::string_view pattern) {
  std::vector<std::string_view> pieces;
  std::size_t start = 0;
  while (true) {
    const std::size_t slash = pattern.find('/', start);
    if (slash == std::string_view::npos) {
      pieces.push_back(pattern.substr(start));
      break;
    }
    pieces.push_back(pattern.substr(start, slash - start));
    start = slash + 1;
  }
  pieces.pop_back();
  std::string out;
  bool first = true;
  for (auto piece : pieces) {
    if (has_wildcard(piece)) break;
    if (!first) out += '/';
    out += piece;
    first = false;
  }
  return out;
}

}  // namespace vintrel_core::glob
