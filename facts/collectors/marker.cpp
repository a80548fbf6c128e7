/*
 * Turns the added lines of a change into marker facts. `prepare` merges the built-in markers with
 * the configured ones, and `scan` tests each added line against those that apply to its file,
 * several files at once. A line is searched in the held text or, when that is absent, looked up in
 * what `find_all` recorded earlier. Such records name a marker by its place in the list, so both
 * steps need the same `Markers` in the same order. The collector at the end supplies
 * configuration, texts and records from the context.
 */
#include "facts/collectors/marker.hpp"

#include <algorithm>
#include <array>
#include <map>
#include <mutex>
#include <string_view>

#include "core/glob.hpp"
#include "core/parallel.hpp"
#include "core/text.hpp"

namespace vintrel_facts::collectors::marker {

namespace error = vintrel_core::error;
namespace model = vintrel_core::model;
namespace text = vintrel_core::text;
using vintrel_core::json::Value;

namespace {

constexpr std::string_view kName = "marker";

struct Builtin {
  std::string_view label;
  std::string_view pattern;
  std::string_view needle;  // in every match
};

// A needle must be part of every possible match, because a line without it is never given to the
// pattern. That is why the one for "console.log" stops before the bracket: the pattern also
// accepts "console.log (". The class before `dd\(` keeps out "add(", "->dd(" and "::dd(".
constexpr Builtin kBuiltins[] = {
    {"TODO(", R"(\bTODO\()", "TODO("},
    {"FIXME", R"(\bFIXME\b)", "FIXME"},
    {"XXX", R"(\bXXX\b)", "XXX"},
    {"console.log", R"(\bconsole\.log\s*\()", "console.log"},
    {"debugger", R"((?:^|[\s;{}])debugger\s*(?:;|\}|$))", "debugger"},
    {"dd(", R"((?:^|[^\w$>:.])dd\()", "dd("},
    {"var_dump(", R"(\bvar_dump\()", "var_dump("},
    {".only(", R"(\.only\()", ".only("},
};

// Writes `error` only when it returns nothing; on success the caller's string is left as it was.
std::optional<vintrel_core::pattern::Regex> compile(std::string_view pattern, std::string& error) {
  auto re = vintrel_core::pattern::Regex::compile(pattern);
  if (!re) {
    error = re.error();
    return std::nullopt;
  }
  return std::move(re).value();
}

// Applies to markers without a `files` limit; one that has it goes by its globs alone, whatever
// the category.
bool scanned_category(std::string_view category) {
  return category == "code" || category == "tests" || category == "config";
}

FactDraft marker_note(std::string reason) {
  return unavailable_fact(kName, model::FactKind::Marker, std::move(reason), ".", AbsenceStatus::Unavailable);
}

// The text a fact shows of a line: trimmed of white space, first characters only.
std::string shown(std::string_view line) {
  // Trimming comes before the cut, so deep indentation does not use up the characters kept. The
  // cut is at a character's byte offset, which keeps a multi-byte character whole.
  std::string_view t = text::trim(line);
  t = t.substr(0, text::byte_offset_of_char(t, kTextChars));
  return text::to_utf8_lossy(t);
}

}  // namespace

// Held through a shared pointer, so the copies of a built-in marker that `prepare` hands out share
// one compiled pattern. `regex` may be read only after `once` has been called.
struct CompiledMarker::Lazy {
  std::string_view pattern;
  vintrel_core::parallel::Once once;
  std::optional<vintrel_core::pattern::Regex> regex;  // none if it did not compile
};

// A configured pattern is searched directly and a built-in one through `lazy`; a marker with
// neither matches nothing.
vintrel_core::pattern::Regex::Found CompiledMarker::search(std::string_view line) const {
  if (compiled) return compiled->search(line);
  if (!lazy) return vintrel_core::pattern::Regex::Found::No;
  lazy->once.call([&lazy = *lazy] {
    std::string error;
    // The message is dropped here: a built-in pattern that did not compile would simply find
    // nothing.
    lazy.regex = compile(lazy.pattern, error);
  });
  return lazy->regex ? lazy->regex->search(line) : vintrel_core::pattern::Regex::Found::No;
}

const std::vector<CompiledMarker>& builtin_markers() {
  static const std::vector<CompiledMarker> made = [] {
    std::vector<CompiledMarker> out;
    for (const auto& b : kBuiltins) {
      CompiledMarker m;
      m.label = std::string(b.label);
      m.pattern = std::string(b.pattern);
      m.lazy = std::make_shared<CompiledMarker::Lazy>();
      // The view is of the table's literal, which lives as long as the process, and not of
      // `m.pattern`, whose characters may move when `m` is moved into `out`.
      m.lazy->pattern = b.pattern;
      m.needle = std::string(b.needle);
      out.push_back(std::move(m));
    }
    return out;
  }();
  return made;
}

Markers prepare(const std::vector<MarkerConfig>& configured) {
  Markers out;
  for (const auto& b : builtin_markers()) {
    bool replaced = false;
    for (const auto& c : configured)
      if (c.label && *c.label == b.label) replaced = true;
    if (!replaced) out.markers.push_back(b);
  }
  for (const auto& c : configured) {
    std::string error;
    auto re = compile(c.pattern, error);
    if (!re) {
      out.errors.push_back("invalid markers[].pattern " + c.pattern + ": " + error);
      continue;
    }
    CompiledMarker m;
    m.label = c.label ? *c.label : c.pattern;
    m.pattern = c.pattern;
    m.compiled = std::move(*re);
    // An empty `files` list counts as none, so the category rule applies. The needle stays empty
    // as well, since nothing is known of what a configured pattern must contain, and every line is
    // searched.
    if (c.files && !c.files->empty()) m.files = vintrel_core::glob::Matcher::lenient(*c.files);
    m.severity = c.severity.value_or(SeverityHint::Dangerous);
    out.markers.push_back(std::move(m));
  }
  return out;
}

// The condition is the same as the early return of `scan_file`; the two must change together, or
// files would be scanned without having been read.
std::vector<std::string> paths_to_read(const std::vector<FileChange>& files) {
  std::vector<std::string> paths;
  for (const auto& f : files)
    if (f.status != model::Change::Removed && !f.binary && !f.added_lines.empty()) paths.push_back(f.path);
  return paths;
}

namespace {

// The lines of a text, numbered from 1, without their line ends (nor the carriage returns
// before them).
class Lines {
 public:
  // The first start is 0 even for an empty text, which therefore has one empty line. "ab\ncd"
  // gives the starts 0 and 3; a text ending in a line feed has an empty last line. The body is
  // only viewed and must outlive this object.
  explicit Lines(std::string_view body) : body_(body), starts_(1, 0) {
    for (std::size_t i = body.find('\n'); i != std::string_view::npos; i = body.find('\n', i + 1))
      starts_.push_back(i + 1);
  }
  std::size_t count() const { return starts_.size(); }
  // `n` must be from 1 to `count()`; it is not checked here.
  std::string_view line(std::size_t n) const {
    const std::size_t begin = starts_[n - 1];
    std::size_t end = n < starts_.size() ? starts_[n] - 1 : body_.size();
    while (end > begin && body_[end - 1] == '\r') --end;
    return body_.substr(begin, end - begin);
  }
  // The number of the line that holds the byte at `at`.
  std::size_t line_of(std::size_t at) const {
    return static_cast<std::size_t>(std::upper_bound(starts_.begin(), starts_.end(), at) - starts_.begin());
  }
  // Where the line after line `n` begins (the text's end after the last one).
  std::size_t after(std::size_t n) const { return n < starts_.size() ? starts_[n] : body_.size(); }

 private:
  std::string_view body_;
  std::vector<std::size_t> starts_;
};

// A marker found on an added line, as a piece of the scan tells it.
struct Hit {
  // The pointers and the text view refer to the caller's markers, files, contents or finds, so a
  // hit must not outlive them.
  const CompiledMarker* marker;
  const FileChange* file;
  std::uint32_t line;
  std::string_view text;
  bool shown = false;  // `text` is as the fact shows it already
};

// What one piece of the scan found, in the files' order.
struct Found {
  std::vector<Hit> hits;
  std::map<const CompiledMarker*, std::size_t> gave_up;  // lines a search could not decide
};

// A search that gave up adds to the marker's count and yields no hit; a plain "no" leaves `found`
// untouched.
void tell(const CompiledMarker* m, vintrel_core::pattern::Regex::Found result, Hit hit, Found& found) {
  if (result == vintrel_core::pattern::Regex::Found::GaveUp) ++found.gave_up[m];
  if (result == vintrel_core::pattern::Regex::Found::Yes) found.hits.push_back(hit);
}

void scan_file(const FileChange& f, const Contents& contents, const Classify& classify, const Markers& markers,
               const context::FindsByPath* finds, Found& found) {
  if (f.status == model::Change::Removed || f.binary || f.added_lines.empty()) return;
  auto it = contents.find(f.path);
  const context::TextFinds* found_before = nullptr;  // when the text is not held
  // A path missing from `contents` is treated like one held without a text: both fall back on
  // `finds`, and the file is passed over if that has no entry either.
  if (it == contents.end() || !it->second) {
    if (!finds) return;
    const auto at = finds->find(f.path);
    if (at == finds->end()) return;
    found_before = &at->second;
  }
  static const std::optional<std::string> kNoText;
  const std::string category = classify(f.path, found_before ? kNoText : it->second);
  std::vector<const CompiledMarker*> applicable;
  for (const auto& m : markers.markers) {
    if (m.files ? m.files->matches(f.path) : scanned_category(category)) applicable.push_back(&m);
  }
  if (applicable.empty()) return;
  if (found_before) {
    const auto by_line = [](const context::LineFind& a, std::uint32_t n) { return a.line < n; };
    for (const std::uint32_t n : f.added_lines) {
      // Relies on the order `find_all` sorts by: line first, then marker.
      auto at = std::lower_bound(found_before->begin(), found_before->end(), n, by_line);
      for (const CompiledMarker* m : applicable) {
        // The marker's index in the list, which works because `applicable` points into that very
        // vector.
        const auto search = static_cast<std::uint32_t>(m - markers.markers.data());
        while (at != found_before->end() && at->line == n && at->search < search) ++at;
        if (at == found_before->end() || at->line != n || at->search != search) continue;
        using R = vintrel_core::pattern::Regex::Found;
        tell(m, at->gave_up ? R::GaveUp : R::Yes, {m, &f, n, at->text, true}, found);
      }
    }
    return;
  }
  const Lines lines(*it->second);
  for (const std::uint32_t n : f.added_lines) {
    // An added line number outside the text is skipped, as `line` would index past its starts.
    if (n < 1 || n > lines.count()) continue;
    const std::string_view line = lines.line(n);
    for (const CompiledMarker* m : applicable) {
      // Besides saving a search, this keeps a built-in pattern from being compiled until a line
      // holds its needle.
      if (!m->needle.empty() && line.find(m->needle) == std::string_view::npos) continue;
      tell(m, m->search(line), {m, &f, n, line}, found);
    }
  }
}

}  // namespace

context::TextFinds find_all(std::string_view body, const Markers& markers) {
  context::TextFinds out;
  std::optional<Lines> lines;  // made when a line is searched
  for (std::size_t k = 0; k < markers.markers.size(); ++k) {
    const CompiledMarker& m = markers.markers[k];
    const auto keep = [&](std::size_t n, std::string_view line) {
      const auto result = m.search(line);
      if (result == vintrel_core::pattern::Regex::Found::No) return;
      out.push_back({static_cast<std::uint32_t>(n), static_cast<std::uint32_t>(k),
                     result == vintrel_core::pattern::Regex::Found::GaveUp, shown(line)});
    };
    if (m.needle.empty()) {
      if (!lines) lines.emplace(body);
      for (std::size_t n = 1; n <= lines->count(); ++n) keep(n, lines->line(n));
      continue;
    }
    // Only the lines that hold the needle are searched: each once.
    const auto next = [&](std::size_t from) -> std::size_t {
      if (from >= body.size()) return std::string_view::npos;
      return text::find_bytes(body, m.needle, from);
    };
    for (std::size_t at = next(0); at != std::string_view::npos;) {
      if (!lines) lines.emplace(body);
      const std::size_t n = lines->line_of(at);
      keep(n, lines->line(n));
      at = next(lines->after(n));
    }
  }
  // Finds were gathered marker by marker; `scan_file` needs them by line, then by marker, for its
  // binary search and forward walk.
  std::sort(out.begin(), out.end(), [](const context::LineFind& a, const context::LineFind& b) {
    return a.line != b.line ? a.line < b.line : a.search < b.search;
  });
  return out;
}

std::vector<FactDraft> scan(const std::vector<FileChange>& files, const Contents& contents, const Classify& classify,
                            const Markers& markers, const context::FindsByPath* finds) {
  std::vector<FactDraft> out;
  for (const auto& e : markers.errors) out.push_back(marker_note(e));
  // The files are searched in a few pieces at once; the hits are then taken in the files' order.
  constexpr std::size_t kPieces = 4;
  // Each piece writes to its own slot, so the threads need no lock.
  std::array<Found, kPieces> pieces;
  vintrel_core::parallel::in_pieces(files.size(), 64, kPieces,
                                    [&](std::size_t piece, std::size_t begin, std::size_t end) {
                                      for (std::size_t i = begin; i < end; ++i)
                                        scan_file(files[i], contents, classify, markers, finds, pieces[piece]);
                                    });
  std::size_t listed = 0;
  std::size_t skipped = 0;
  std::map<const CompiledMarker*, std::size_t> gave_up;
  for (const auto& piece : pieces) {
    // Files of several pieces may have made the same marker give up, hence the sum.
    for (const auto& [m, lines] : piece.gave_up) gave_up[m] += lines;
    for (const Hit& hit : piece.hits) {
      // Only hits count towards the cap, not notes. With 305 hits, 300 become facts and the
      // closing note reports 5 more.
      if (listed >= kCap) {
        ++skipped;
        continue;
      }
      const CompiledMarker& m = *hit.marker;
      Value data = Value::object();
      data["marker"] = m.label;
      data["pattern"] = m.pattern;
      data["file"] = hit.file->path;
      data["line"] = hit.line;
      data["text"] = hit.shown ? std::string(hit.text) : shown(hit.text);
      FactDraft fact = builtin_fact(model::FactKind::Marker, m.label, std::nullopt, std::move(data), m.severity,
                                    hit.file->path, kName);
      fact.source.line = hit.line;
      out.push_back(std::move(fact));
      ++listed;
    }
  }
  for (const auto& m : markers.markers) {
    if (auto it = gave_up.find(&m); it != gave_up.end())
      out.push_back(marker_note("marker " + m.label + " gave up on " + std::to_string(it->second) +
                                " line(s): its pattern needs too many steps"));
  }
  // Markers on the added lines that are not known cannot be told apart from none.
  for (const auto& f : files) {
    // Tested for every file, including those the scan passed over.
    if (!f.lines_complete)
      out.push_back(unavailable_fact(kName, model::FactKind::Marker, changes::incomplete_lines(f), f.path,
                                     AbsenceStatus::Unavailable));
  }
  if (skipped > 0)
    out.push_back(
        marker_note(std::to_string(skipped) + " more marker hit(s) not listed (cap " + std::to_string(kCap) + ")"));
  return out;
}

}  // namespace vintrel_facts::collectors::marker

#include "facts/context/context.hpp"
#include "facts/collectors/factories.hpp"

namespace vintrel_facts::collectors {

namespace error = vintrel_core::error;

namespace {

class MarkerCollector : public context::Collector {
 public:
  std::string_view name() const override { return "marker"; }
  bool reads_changed_texts() const override { return true; }
  FactKind kind() const override { return FactKind::Marker; }

  /// The marker facts of the added lines, with `ok` set; fails with git's text when the head
  /// texts cannot be read.
  error::ErrorResult<context::Collected> collect(const context::Context& ctx,
                                                 const std::vector<context::FileChange>& files) const override {
    static const std::vector<marker::MarkerConfig> none;
    // Declared markers come from the trusted configuration and not from `ctx.config`; without one,
    // only the built-ins run.
    const auto& configured = ctx.trusted && ctx.trusted->markers ? *ctx.trusted->markers : none;
    const marker::Markers markers = marker::prepare(configured);
    const auto& contents = ctx.head_contents();
    if (!contents) return error::Error::tool(contents.error());
    // The texts searched as they were read are classified by the generated marks found then.
    if (const auto* finds = ctx.head_finds()) {
      // Needed because the classifier has no text to look at for these files; if the marks cannot
      // be had, the whole collection fails.
      const auto& marked = ctx.marked_generated();
      if (!marked) return error::Error::tool(marked.error());
      return context::Collected{marker::scan(files, *contents, classifier_of(ctx, *marked), markers, finds), true};
    }
    return context::Collected{marker::scan(files, *contents, classifier_of(ctx), markers), true};
  }
};

}  // namespace

CollectorPtr make_marker() { return std::make_unique<MarkerCollector>(); }

}  // namespace vintrel_facts::collectors
