/*
 * Turns the technology table into one detector per language and runs source texts through it in
 * stages of rising cost. A text first has to hold one of the detector's literals, then match its
 * combined RE2 set, then pass the path, category and line-length tests; only then are the single
 * patterns that hit run again to find line numbers. Detectors, sets and single patterns are built
 * on first use and kept in static storage, each behind its own once guard. Technologies are passed
 * between the stages as indices into the table, so its order must stay fixed.
 */
#include "facts/data_models.hpp"

#include <algorithm>
#include <array>
#include <memory>
#include <mutex>
#include <string>

#include <re2/re2.h>
#include <re2/set.h>

#include "core/classify.hpp"
#include "core/glob.hpp"
#include "core/parallel.hpp"
#include "core/pattern.hpp"
#include "core/text.hpp"
#include "core/tuning.hpp"

namespace vintrel_facts::data_models {

namespace classify = vintrel_core::classify;
namespace glob = vintrel_core::glob;
namespace parallel = vintrel_core::parallel;
namespace pattern = vintrel_core::pattern;
namespace text = vintrel_core::text;

namespace {

// Inclusive limit: a text of exactly 524,288 bytes is still scanned.
constexpr std::size_t kMaxSourceBytes = 524'288;

struct LangExt {
  std::string_view ext;
  Lang lang;
};

const LangExt kExtensions[] = {
    {"ts", Lang::Js},      {"tsx", Lang::Js},       {"mts", Lang::Js},         {"cts", Lang::Js},
    {"js", Lang::Js},      {"jsx", Lang::Js},       {"mjs", Lang::Js},         {"cjs", Lang::Js},
    {"vue", Lang::Js},     {"astro", Lang::Js},     {"svelte", Lang::Js},      {"py", Lang::Python},
    {"pyi", Lang::Python}, {"java", Lang::Jvm},     {"kt", Lang::Jvm},         {"kts", Lang::Jvm},
    {"scala", Lang::Jvm},  {"groovy", Lang::Jvm},   {"cs", Lang::DotNet},      {"fs", Lang::DotNet},
    {"vb", Lang::DotNet},  {"go", Lang::Go},        {"rs", Lang::Rust},        {"php", Lang::Php},
    {"rb", Lang::Ruby},    {"swift", Lang::Swift},  {"dart", Lang::Dart},      {"ex", Lang::Elixir},
    {"exs", Lang::Elixir}, {"tf", Lang::Terraform}, {"tofu", Lang::Terraform}, {"yml", Lang::Yaml},
    {"yaml", Lang::Yaml},  {"vtl", Lang::Vtl},
};

// The name pattern goes inside a group, so a bare alternation such as pg|postgres cannot split the
// template around it. What follows the group decides how strict a name is: in Js only a slash or
// the closing quote may follow, so pg accepts "pg/lib" but not "pg-promise". The default serves
// languages without an import template.
std::string_view module_template(Lang l) {
  switch (l) {
    case Lang::Js: return R"re(\b(?:from|import|require)\s*\(?\s*["'`](?:{})(?:/[^"'`\n]*)?["'`])re";
    case Lang::Python: return R"re(^[ \t]*(?:from[ \t]+(?:{})(?:\.[\w.]+)?[ \t]+import\b|import[ \t]+(?:{})\b))re";
    case Lang::Jvm: return R"re(^[ \t]*import[ \t]+(?:static[ \t]+)?(?:{})\b)re";
    case Lang::DotNet:
      return R"re(^[ \t]*(?:global[ \t]+)?(?:using|open|Imports)[ \t]+(?:static[ \t]+)?(?:\w+[ \t]*=[ \t]*)?(?:{})(?:\.[\w.]+)?[ \t]*(?:;|\r?$))re";
    case Lang::Go: return R"re(^[ \t]*(?:import[ \t]+)?(?:[\w.]+[ \t]+)?"(?:{})(?:/[^"\n]*)?")re";
    case Lang::Rust: return R"re((?:^|[^:\w])(?:{})::)re";
    case Lang::Php: return R"re(^[ \t]*use[ \t]+\\?(?:{})\b)re";
    case Lang::Ruby: return R"re(^[ \t]*require[ \t]+["'](?:{})["'])re";
    case Lang::Swift: return R"re(^[ \t]*(?:@\w+[ \t]+)?import[ \t]+(?:{})\b)re";
    case Lang::Dart: return R"re(^[ \t]*import[ \t]+["']package:(?:{})/)re";
    case Lang::Elixir: return R"re(^[ \t]*(?:use|import|alias|require)[ \t]+(?:{})\b)re";
    default: return "(?:{})";
  }
}

// `\w` and `\b` stay the engine's ASCII ones; `\s` outside brackets reads as White_Space.
std::string final_pattern(const TechPattern& p) {
  std::string body;
  if (p.kind == PatternKind::Module) {
    const std::string_view t = module_template(p.lang);
    for (std::size_t i = 0; i < t.size(); ++i) {
      if (t.substr(i, 2) == "{}") {
        body += p.text;
        ++i;
      } else {
        body += t[i];
      }
    }
  } else {
    body = std::string(p.text);
  }
  // Multi-line mode lets ^ and $ in the patterns match at every line, not just at the ends of the
  // text.
  return "(?m)" + pattern::with_space_class(body, R"([\t\n\v\f\r \x{85}\p{Z}])", R"([^\t\n\v\f\r \x{85}\p{Z}])");
}

// Shared by the sets and the single patterns, so both read a pattern alike. Errors are not logged;
// callers see them through ok() or the result of Add. The 64 MiB budget covers the compiled
// program and its matching states, and a set merges the patterns of a whole language into one
// program.
re2::RE2::Options options() {
  re2::RE2::Options o;
  o.set_encoding(re2::RE2::Options::EncodingUTF8);
  o.set_log_errors(false);
  o.set_max_mem(64 << 20);
  return o;
}

struct Rule {
  std::string pattern;
  // Index into technologies(), also used to address the per-technology results in data_uses.
  std::size_t tech;
  PatternKind kind = PatternKind::Module;
  mutable vintrel_core::parallel::Once once;
  mutable std::unique_ptr<re2::RE2> re;

  // Compiles the pattern at the first call. Go through this method rather than reading re, which
  // is null until then.
  const re2::RE2& compiled() const {
    once.call([&] { re = std::make_unique<re2::RE2>(pattern, options()); });
    return *re;
  }
};

// The rules of one language; the set that finds which of them match is compiled on first use.
struct Detector {
  // Held by pointer so that the addresses stored in kept stay valid.
  std::vector<std::unique_ptr<Rule>> rules;
  Lang lang = Lang::Js;
  mutable vintrel_core::parallel::Once literals_once;
  mutable std::vector<std::string> literals_;  // none: every text is tried

  // The texts of which a text must hold one to match a rule: those of the import words of the
  // language (the module patterns' template, whatever its module), then those of each code
  // pattern; none when a pattern has none or they are too many to look for.
  const std::vector<std::string>& literals() const {
    literals_once.call([&] {
      std::vector<std::string> all;
      // Adds the literals of one pattern without duplicates. False means the pattern offers none,
      // so no literal test can cover it.
      const auto add = [&](std::string_view pattern) {
        const auto choice = pattern::literal_choice(pattern);
        for (const auto& t : choice)
          if (std::find(all.begin(), all.end(), t) == all.end()) all.push_back(t);
        return !choice.empty();
      };
      bool modules = false;
      for (const auto& r : rules) {
        if (r->kind == PatternKind::Module) {
          if (!modules && !add(final_pattern({PatternKind::Module, lang, R"(\pL)"}))) return;
          modules = true;
        } else if (!add(r->pattern)) {
          return;
        }
      }
      if (all.size() <= vintrel_core::tuning::kSetLiterals) literals_ = std::move(all);
    });
    return literals_;
  }

  // An empty list proves nothing, so the text goes on to the set. A true result is only a
  // possibility; a false one ends the scan.
  bool may_match(std::string_view t) const {
    const auto& all = literals();
    return all.empty() || std::any_of(all.begin(), all.end(), [&](const std::string& l) {
             return text::find_bytes(t, l) != std::string_view::npos;
           });
  }
  mutable vintrel_core::parallel::Once once;
  mutable std::vector<const Rule*> kept;  // set index -> rule
  mutable std::unique_ptr<re2::RE2::Set> set;

  const re2::RE2::Set& compiled() const {
    once.call([&] {
      // A pattern the set refuses is left out, so that set indices stay rule indices.
      set = std::make_unique<re2::RE2::Set>(options(), re2::RE2::UNANCHORED);
      for (const auto& r : rules)
        if (set->Add(r->pattern, nullptr) >= 0) kept.push_back(r.get());
      // RE2 requires this call before Match, and no pattern can be added after it.
      set->Compile();
    });
    return *set;
  }
};

// Vtl has to remain the last enumerator: it has the value 13, giving 14 slots. A language placed
// after it would index past the arrays sized by this.
constexpr std::size_t kLangs = static_cast<std::size_t>(Lang::Vtl) + 1;

// The detector of `lang`, none when no pattern is of it: its rules are made when first asked
// for, those of the other languages not (a change touches few of them).
const Detector* detector(Lang lang) {
  struct Slot {
    vintrel_core::parallel::Once once;
    std::unique_ptr<Detector> detector;
  };
  // One guard per slot, so building the detector of one language does not wait for another. The
  // slots are static, which keeps the returned pointers valid for later calls.
  static std::array<Slot, kLangs> slots;
  Slot& slot = slots[static_cast<std::size_t>(lang)];
  slot.once.call([&] {
    auto d = std::make_unique<Detector>();
    d->lang = lang;
    const auto& table = technologies();
    for (std::size_t t = 0; t < table.size(); ++t)
      for (const auto& p : table[t].patterns) {
        if (p.lang != lang) continue;
        auto rule = std::make_unique<Rule>();
        rule->pattern = final_pattern(p);
        // The rules follow table order, and several rules may carry the same index when a
        // technology has more than one pattern for the language.
        rule->tech = t;
        rule->kind = p.kind;
        d->rules.push_back(std::move(rule));
      }
    if (!d->rules.empty()) slot.detector = std::move(d);
  });
  return slot.detector.get();
}

// Whether a pattern of the table is of `lang`.
bool has_patterns(Lang lang) {
  // Reads only the table, so asking about a path builds no detector and compiles no pattern.
  static const std::array<bool, kLangs> held = [] {
    std::array<bool, kLangs> out{};
    for (const auto& t : technologies())
      for (const auto& p : t.patterns) out[static_cast<std::size_t>(p.lang)] = true;
    return out;
  }();
  return held[static_cast<std::size_t>(lang)];
}

// Some globs depend on both directory and extension: test/user.rb is matched here, while
// test/helpers.ts is not and is left to the classifier in is_source.
const glob::Matcher& not_own() {
  static const glob::Matcher m = glob::Matcher::lenient({
      "**/{node_modules,vendor,third_party,__mocks__,__fixtures__,fixtures,mocks,testdata}/**",
      "**/src/{test,androidTest,testFixtures}/**",
      "**/{*Tests,*.Tests,*.UnitTests,*.IntegrationTests}/**",
      "**/{test,tests,spec}/**/*.{php,rb,rs,java,kt,cs,ex,exs,swift,dart}",
      "**/*{Test,Tests,Spec}.{java,kt,scala,groovy,cs,fs,php,swift}",
      "**/*_{test,spec}.{rb,exs,dart,rs}",
      "**/tests.rs",
      "**/*.stories.*",
  });
  return m;
}

// The comparison is case-sensitive, so db.py is Python and db.PY has no language.
std::optional<Lang> lang_of(std::string_view path) {
  const std::string_view ext = extension(path);
  if (ext.empty()) return std::nullopt;
  for (const auto& e : kExtensions)
    if (e.ext == ext) return e.lang;
  return std::nullopt;
}

// PHP is absent because its # may also open an attribute, written #[; comment_lines treats it
// separately.
bool hash_comments(Lang l) {
  return l == Lang::Python || l == Lang::Ruby || l == Lang::Elixir || l == Lang::Terraform || l == Lang::Yaml ||
         l == Lang::Vtl;
}

// Counts without overlap: four quotes in a row hold one triple quote. The searched text must not
// be empty, or the position would never advance.
std::size_t count_of(std::string_view s, std::string_view what) {
  std::size_t n = 0;
  for (std::size_t p = s.find(what); p != std::string_view::npos; p = s.find(what, p + what.size())) ++n;
  return n;
}

// The comment flag of every line.
std::vector<bool> comment_lines(const std::vector<std::string_view>& lines, Lang lang) {
  std::vector<bool> out(lines.size(), false);
  bool block = false, docstring = false;
  for (std::size_t i = 0; i < lines.size(); ++i) {
    const std::string_view l = text::trim(lines[i]);
    bool comment = false;
    if (lang == Lang::Python) {
      // The flag is taken before the state flips. For the three lines """Usage:, import redis and
      // """ the results are false, true and true. A line that opens and closes its string holds
      // two marks, an even count, and changes nothing.
      comment = docstring;
      if ((count_of(l, R"(""")") + count_of(l, "'''")) % 2 == 1) docstring = !docstring;
    } else if (block) {
      comment = true;
      if (l.find("*/") != std::string_view::npos) block = false;
    } else if (l.starts_with("/*")) {
      comment = true;
      block = l.find("*/", 2) == std::string_view::npos;
    }
    if (l.starts_with("//")) comment = true;
    if (hash_comments(lang) && l.starts_with("#")) comment = true;
    if (lang == Lang::Php && l.starts_with("#") && !l.starts_with("#[")) comment = true;
    if (lang == Lang::Js && l.starts_with("<!--")) comment = true;
    out[i] = comment && !l.empty();
  }
  return out;
}

}  // namespace

std::string_view family_name(Family f) {
  // Indexed by the enumerator's value, so the names must keep the order of Family.
  static const std::string_view kNames[] = {"api", "message", "store", "cache", "device"};
  return kNames[static_cast<int>(f)];
}

std::string_view extension(std::string_view path) {
  const std::size_t slash = path.rfind('/');
  // The directory is cut off first, so a dot in it does not count: v1.2/Makefile has no extension,
  // while src/db.test.ts gives ts.
  const std::string_view name = slash == std::string_view::npos ? path : path.substr(slash + 1);
  const std::size_t dot = name.rfind('.');
  return dot == std::string_view::npos ? std::string_view() : name.substr(dot + 1);
}

bool is_own(std::string_view path) { return !not_own().matches(path); }

bool is_source(std::string_view path, std::string_view t, Marker marker, std::optional<std::string_view> former) {
  if (t.size() > kMaxSourceBytes) return false;
  if (!is_own(path)) return false;
  const auto& builtin = classify::Classifier::builtin();
  // The text is consulted for the category only under Marker::Counts; otherwise the paths alone
  // decide.
  const auto category =
      former ? builtin.category_of_change(path, former, marker == Marker::Counts && builtin.marked_generated(t))
      : marker == Marker::Counts ? builtin.category(path, t)
                                 : builtin.category(path);
  if (category != classify::Category::Code && category != classify::Category::Config) return false;
  // Short texts skip the average, so 1,199 bytes on one line pass while 1,200 do not.
  if (t.size() < 1200) return true;
  std::size_t lines = static_cast<std::size_t>(std::count(t.begin(), t.end(), '\n'));
  if (!t.empty() && t.back() != '\n') ++lines;
  lines = std::max<std::size_t>(lines, 1);
  // Integer division rounds down: over 10 lines, 3,009 bytes average 300 and pass, 3,010 average
  // 301 and fail.
  return t.size() / lines <= 300;
}

bool scanned_language(std::string_view path) {
  const auto lang = lang_of(path);
  return lang && has_patterns(*lang);
}

bool may_use(std::string_view path) { return scanned_language(path) && is_own(path); }

void compile_for(const std::vector<std::string>& paths) {
  std::vector<const Detector*> wanted;
  for (const auto& p : paths)
    if (const auto lang = lang_of(p))
      if (const Detector* d = detector(*lang))
        if (std::find(wanted.begin(), wanted.end(), d) == wanted.end()) wanted.push_back(d);
  (void)classify::Classifier::builtin();
  // Only detectors without literals get their set compiled here, since every text of their
  // language reaches it. For the others the literal test may turn all texts away, so the set waits
  // for the first one that passes.
  parallel::in_pieces(wanted.size(), 1, wanted.size(), [&](std::size_t, std::size_t begin, std::size_t end) {
    for (std::size_t i = begin; i < end; ++i)
      if (wanted[i]->literals().empty()) (void)wanted[i]->compiled();
  });
}

std::vector<DataUse> data_uses(std::string_view path, std::string_view t, Marker marker,
                               std::optional<std::string_view> former) {
  const auto lang = lang_of(path);
  if (!lang) return {};
  const Detector* det = detector(*lang);
  // The set rejects most files: it runs before the slower tests of `is_source`.
  if (!det || t.size() > kMaxSourceBytes) return {};
  if (!det->may_match(t)) return {};
  std::vector<int> hits;
  const re2::RE2::Set& set = det->compiled();
  if (!set.Match(re2::StringPiece(t.data(), t.size()), &hits) || hits.empty()) return {};
  if (!is_source(path, t, marker, former)) return {};
  std::sort(hits.begin(), hits.end());
  std::vector<std::string_view> lines;
  std::vector<std::size_t> starts;
  // Records each line with its start offset. The text "a\nb" gives starts 0 and 2, and an empty
  // text still gives one empty line, so starts always begins with 0.
  for (std::size_t start = 0;;) {
    starts.push_back(start);
    const std::size_t nl = t.find('\n', start);
    if (nl == std::string_view::npos) {
      lines.push_back(t.substr(start));
      break;
    }
    lines.push_back(t.substr(start, nl - start));
    start = nl + 1;
  }
  const std::vector<bool> comments = comment_lines(lines, *lang);
  const auto& table = technologies();
  std::vector<std::optional<std::size_t>> best(table.size());
  const re2::StringPiece whole(t.data(), t.size());
  for (int h : hits) {
    const Rule& rule = *det->kept[static_cast<std::size_t>(h)];
    const re2::RE2& re = rule.compiled();
    re2::StringPiece m;
    // Each search is given the whole text and a start offset rather than a cut-off tail, so ^ and
    // \b still see the character before the offset.
    for (std::size_t from = 0; from <= t.size() && re.Match(whole, from, t.size(), re2::RE2::UNANCHORED, &m, 1);) {
      std::size_t at = static_cast<std::size_t>(m.data() - t.data());
      const std::size_t end = at + m.size();
      // A match may begin with white space that belongs to an earlier line. In "use a;\nredis::x"
      // the Rust pattern matches from the newline at offset 6; skipping to 7 gives the second line
      // instead of the first.
      while (at < end &&
             (t[at] == ' ' || t[at] == '\t' || t[at] == '\n' || t[at] == '\r' || t[at] == '\f' || t[at] == '\v'))
        ++at;
      if (at == end) at = static_cast<std::size_t>(m.data() - t.data());
      // The first start beyond the offset belongs to the next line, so the one before it is the
      // line that holds the match.
      const std::size_t line =
          static_cast<std::size_t>(std::upper_bound(starts.begin(), starts.end(), at) - starts.begin()) - 1;
      if (!comments[line]) {
        auto& b = best[rule.tech];
        if (!b || line < *b) b = line;
        break;
      }
      // Resumes after a match in a comment, moving at least one byte so that an empty match cannot
      // repeat forever.
      from = std::max(end, at + 1);
    }
  }
  std::vector<DataUse> out;
  for (std::size_t i = 0; i < table.size(); ++i)
    if (best[i]) {
      const std::size_t l = std::min<std::size_t>(*best[i] + 1, 0xFFFFFFFFu);
      out.push_back({table[i].name, static_cast<std::uint32_t>(l), table[i].family});
    }
  // Entries were added in table order, and a stable sort keeps that order for technologies found
  // on the same line.
  std::stable_sort(out.begin(), out.end(), [](const DataUse& a, const DataUse& b) { return a.line < b.line; });
  return out;
}

namespace detail {

// An empty result means either that the language has no detector or that its texts go straight to
// the set.
std::vector<std::string> set_literals(Lang lang) {
  const Detector* d = detector(lang);
  return d ? d->literals() : std::vector<std::string>{};
}

// Compiles each pattern directly instead of through a detector, whose set leaves out a refused
// pattern without reporting it.
std::vector<std::string> pattern_errors() {
  std::vector<std::string> out;
  for (const auto& t : technologies())
    for (const auto& p : t.patterns) {
      const std::string pattern = final_pattern(p);
      const re2::RE2 re(pattern, options());
      if (!re.ok()) out.push_back(pattern + ": " + re.error());
    }
  return out;
}

}  // namespace detail

}  // namespace vintrel_facts::data_models
