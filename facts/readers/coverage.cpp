#include "facts/readers/coverage.hpp"

#include <charconv>
#include <cmath>
#include <algorithm>
#include <memory>
#include <set>
#include <unordered_set>

#include "core/text.hpp"
#include "facts/readers/xml.hpp"
#include "facts/util.hpp"

namespace vintrel_facts::readers::coverage {

namespace error = vintrel_core::error;

using vintrel_core::model::SeverityHint;
using vintrel_core::text::trim;

namespace {

std::string extension(std::string_view path) {
  const auto slash = path.rfind('/');
  const auto file = slash == std::string_view::npos ? path : path.substr(slash + 1);
  const auto dot = file.rfind('.');
  if (dot == std::string_view::npos || dot + 1 == file.size()) return {};
  return std::string(file.substr(dot));
}

}  // namespace

LineHits& CoverageMap::at(const std::string& key) {
  auto [it, fresh] = index_.try_emplace(key, entries_.size());
  if (fresh) {
    entries_.emplace_back(key, LineHits{});
    note_kind(key);
  }
  return entries_[it->second].second;
}

void CoverageMap::note_kind(std::string_view key) { kinds_.insert(extension(key)); }

const LineHits* CoverageMap::find(std::string_view key) const {
  const auto it = index_.find(std::string(key));
  return it == index_.end() ? nullptr : &entries_[it->second].second;
}

void CoverageMap::merge(LineHits& lines, std::uint32_t line, double hits) {
  auto& v = lines[line];  // a new line starts at 0
  if (hits > v) v = hits;
}

void CoverageMap::merge_kept(LineHits& lines, const std::vector<std::uint32_t>* kept, std::uint32_t line, double hits) {
  const auto is_kept = [kept](std::uint32_t l) { return !kept || std::binary_search(kept->begin(), kept->end(), l); };
  if (!lines.empty()) {
    const std::uint32_t last = lines.rbegin()->first;
    if (line < last && !is_kept(line)) return;
    // The last line stands for the file's length only until a later one comes.
    if (line > last && !is_kept(last)) lines.erase(std::prev(lines.end()));
  }
  merge(lines, line, hits);
}

double hit_count(std::string_view field) {
  auto s = trim(field);
  if (!s.empty() && s.front() == '+' && s.size() > 1 && s[1] != '-' && s[1] != '+') {
    s.remove_prefix(1);
  }
  double v = 0;
  const auto [p, ec] = std::from_chars(s.data(), s.data() + s.size(), v, std::chars_format::general);
  if (s.empty() || ec != std::errc() || p != s.data() + s.size() || !std::isfinite(v)) return 0;
  return v;
}

std::string report_path(std::string_view name, std::string_view root) {
  if (name.empty()) return {};
  std::string out = name.front() == '/' ? util::relative(root, name) : std::string(name);
  for (auto& c : out) {
    if (c == '\\') c = '/';
  }
  if (out.rfind("./", 0) == 0) out.erase(0, 2);
  return out;
}

bool paths_match(std::string_view a, std::string_view b) {
  auto ends_with = [](std::string_view s, std::string_view tail) {
    return s.size() > tail.size() && s.substr(s.size() - tail.size()) == tail && s[s.size() - tail.size() - 1] == '/';
  };
  return a == b || ends_with(a, b) || ends_with(b, a);
}

namespace {

// The last component of a path: two paths that match share it.
std::string_view last_component(std::string_view p) {
  const auto slash = p.rfind('/');
  return slash == std::string_view::npos ? p : p.substr(slash + 1);
}

}  // namespace

// The changed files asked about, by last component, and their kinds.
struct Wanted::Asked {
  std::unordered_map<std::string, std::vector<const FileChange*>> by_name;
  std::set<std::string> kinds;
  std::vector<FileChange> changes;
};

Wanted::Wanted(const std::vector<FileChange>& changes) {
  auto asked = std::make_shared<Asked>();
  for (const auto& f : changes)
    if (f.status != vintrel_core::model::Change::Removed && !f.added_lines.empty()) asked->changes.push_back(f);
  for (const auto& f : asked->changes) {
    asked->by_name[std::string(last_component(f.path))].push_back(&f);
    asked->kinds.insert(extension(f.path));
  }
  asked_ = std::move(asked);
}

std::optional<Wanted::Kept> Wanted::keeps(std::string_view key) const {
  if (!asked_) return Kept{true, {}};
  const auto it = asked_->by_name.find(std::string(last_component(key)));
  if (it == asked_->by_name.end()) return std::nullopt;
  std::optional<Kept> out;
  for (const FileChange* f : it->second) {
    if (!paths_match(key, f->path)) continue;
    if (!out) out.emplace();
    out->lines.insert(out->lines.end(), f->added_lines.begin(), f->added_lines.end());
  }
  if (out) {
    std::sort(out->lines.begin(), out->lines.end());
    out->lines.erase(std::unique(out->lines.begin(), out->lines.end()), out->lines.end());
  }
  return out;
}

bool Wanted::notes_kind_of(std::string_view key) const { return !asked_ || asked_->kinds.count(extension(key)) > 0; }

Wanted wanted_by(const std::vector<FileChange>& changes) { return Wanted(changes); }

const LineHits* lookup(const CoverageMap& merged, std::string_view path, const std::vector<std::string>& tracked) {
  if (const auto* exact = merged.find(path)) return exact;
  const std::pair<std::string, LineHits>* only = nullptr;
  for (const auto& e : merged.entries()) {
    if (!paths_match(e.first, path)) continue;
    if (only) return nullptr;
    only = &e;
  }
  if (!only) return nullptr;
  std::size_t n = 0;
  for (const auto& t : tracked) {
    if (paths_match(t, only->first) && ++n > 1) return nullptr;
  }
  return n == 1 ? &only->second : nullptr;
}

namespace {

// Whether a line of source may hold code a coverage tool instruments: not blank, not a comment,
// not a lone bracket.
bool code_like(std::string_view line) {
  line = trim(line);
  if (line.empty()) return false;
  for (std::string_view opener : {"#", "//", "/*", "*", "--", "<!--", "\"\"\"", "'''"})
    if (line.starts_with(opener)) return false;
  return line.find_first_not_of("{}()[];,") != std::string_view::npos;
}

// Whether a line of a header only declares: blank, a comment, a preprocessor line, a lone
// bracket, or a declaration ended by ";" without a body.
bool declaration_only(std::string_view line) {
  const auto t = trim(line);
  if (!code_like(t)) return true;
  if (t.find('{') != std::string_view::npos && t != "extern \"C\" {") return false;
  return t.ends_with(";") || t.ends_with(",") || t.ends_with("(") || t == "extern \"C\" {";
}

// Whether a line tells a coverage tool to leave lines out of its report: coverage.py's
// "# pragma: no cover", gcov's LCOV_EXCL_LINE and _START (gcovr's GCOVR_ too), istanbul's, c8's,
// v8's and node's "ignore" hints, PHPUnit's @codeCoverageIgnore (and its Start).
bool excludes(std::string_view line) {
  for (std::string_view marker :
       {"LCOV_EXCL_LINE", "LCOV_EXCL_START", "GCOVR_EXCL_LINE", "GCOVR_EXCL_START", "istanbul ignore", "c8 ignore",
        "v8 ignore", "node:coverage ignore", "@codeCoverageIgnore"})
    if (line.find(marker) != std::string_view::npos) return true;
  // coverage.py's default: #\s*(pragma|PRAGMA)[:\s]?\s*(no|NO)\s*(cover|COVER)
  for (auto hash = line.find('#'); hash != std::string_view::npos; hash = line.find('#', hash + 1)) {
    std::string folded;
    for (char c : line.substr(hash + 1)) {
      if (c == ' ' || c == '\t') continue;
      folded += static_cast<char>(c >= 'A' && c <= 'Z' ? c - 'A' + 'a' : c);
      if (folded.size() >= 15) break;
    }
    if (folded.starts_with("pragma:nocover") || folded.starts_with("pragmanocover")) return true;
  }
  return false;
}

bool is_header(std::string_view path) {
  const auto ext = extension(path);
  return ext == ".h" || ext == ".hh" || ext == ".hpp" || ext == ".hxx" || ext == ".h++";
}

// The texts of `lines` of the head copy of `path`, when the context can read it.
std::optional<std::vector<std::string_view>> head_lines(const ReaderContext& ctx, const std::string& path,
                                                        std::optional<std::string>& text) {
  if (!ctx.read_at || !ctx.head_rev) return std::nullopt;
  text = ctx.read_at(*ctx.head_rev, path);
  if (!text) return std::nullopt;
  return util::split(*text, '\n');
}

}  // namespace

std::vector<FactDraft> coverage_facts(const std::vector<Parsed<CoverageMap>>& reports, const ReaderContext& ctx,
                                      const std::vector<ReaderInput>& inputs) {
  CoverageMap merged;
  for (const auto& r : reports) {
    for (const auto& [key, lines] : r.value.entries()) {
      auto& into = merged.at(key);
      for (const auto& [line, hits] : lines) CoverageMap::merge(into, line, hits);
    }
  }
  std::set<std::string> extensions;
  for (const auto& r : reports) extensions.insert(r.value.kinds().begin(), r.value.kinds().end());

  std::vector<FactDraft> out;
  std::uint64_t coverable_sum = 0, covered_sum = 0;
  for (const auto& f : ctx.changes) {
    if (f.status == vintrel_core::model::Change::Removed || f.added_lines.empty()) continue;
    const auto* lines = lookup(merged, f.path, ctx.tracked);
    std::optional<std::string> text;
    std::optional<std::vector<std::string_view>> at_head;
    bool looked = false;
    const auto added_text = [&](std::uint32_t l) -> std::optional<std::string_view> {
      if (!looked) {
        at_head = head_lines(ctx, f.path, text);
        looked = true;
      }
      if (!at_head || l == 0 || l > at_head->size()) return std::nullopt;
      return (*at_head)[l - 1];
    };
    // A header that only gained declarations has nothing to cover.
    const auto declares_only = [&] {
      if (!is_header(f.path)) return false;
      for (auto l : f.added_lines) {
        const auto t = added_text(l);
        if (!t || !declaration_only(*t)) return false;
      }
      return true;
    };
    // Added lines past the last line the report knows of the file, one of them code: the report
    // describes another version of the file, not this one. A file listed with no line at all
    // (every line excluded by its author) has no last line to be past.
    bool lacks_lines = false;
    if (lines && !lines->empty() && !declares_only()) {
      const std::uint32_t last = lines->rbegin()->first;
      bool instrumented = false;
      for (auto l : f.added_lines) instrumented = instrumented || lines->count(l) > 0;
      if (!instrumented) {
        for (auto l : f.added_lines) {
          if (l <= last) continue;
          const auto t = added_text(l);
          if (t && code_like(*t)) {
            lacks_lines = true;
            break;
          }
        }
      }
      // Lines its tool was told to leave out past the last one it lists (a "__main__" block
      // under "# pragma: no cover") are no sign of another version.
      if (lacks_lines && at_head)
        for (std::size_t i = last; i < at_head->size() && lacks_lines; ++i) lacks_lines = !excludes((*at_head)[i]);
      // A line listed past the file's end at head: the report is of a longer version (a report
      // left by a run on another checkout, or on edits not committed). Only a last line past every
      // added one can be.
      if (!lacks_lines && last > *std::max_element(f.added_lines.begin(), f.added_lines.end())) {
        (void)added_text(0);
        const std::size_t count = !text || text->empty() ? 0 : at_head->size() - (text->back() == '\n' ? 1 : 0);
        lacks_lines = at_head && last > count;
      }
    }
    Value data = Value::object();
    if (!lines || lacks_lines) {
      if (!lacks_lines && (ctx.category(f.path) != "code" || !extensions.count(extension(f.path)))) continue;
      if (!lacks_lines && declares_only()) continue;
      data["inReport"] = false;
      data["changedLines"] = static_cast<std::uint64_t>(f.added_lines.size());
      data["coverableChanged"] = nullptr;
      data["coveredChanged"] = nullptr;
      data["uncoveredLines"] = Value::array();
      data["percent"] = nullptr;
      if (lacks_lines) data["reportLacksLines"] = true;
      out.push_back(fact_build::builtin_fact(FactKind::Coverage, f.path, f.status, std::move(data),
                                             SeverityHint::Dangerous, f.path, ctx.collector));
      continue;
    }
    std::uint64_t n = 0;
    Value uncovered = Value::array();
    for (auto l : f.added_lines) {
      const auto it = lines->find(l);
      if (it == lines->end()) continue;
      ++n;
      if (it->second == 0) uncovered.push_back(l);
    }
    const std::uint64_t k = uncovered.size();
    data["inReport"] = true;
    data["changedLines"] = static_cast<std::uint64_t>(f.added_lines.size());
    data["coverableChanged"] = n;
    data["coveredChanged"] = n - k;
    std::optional<std::uint32_t> first, last;
    if (k > 0) {
      first = uncovered.front().get<std::uint32_t>();
      last = uncovered.back().get<std::uint32_t>();
    }
    data["uncoveredLines"] = std::move(uncovered);
    data["percent"] = n > 0 ? decimal(percent(static_cast<double>(n - k), static_cast<double>(n))) : Value();
    auto fact = fact_build::builtin_fact(FactKind::Coverage, f.path, f.status, std::move(data),
                                         k > 0 ? SeverityHint::Dangerous : SeverityHint::Info, f.path, ctx.collector);
    fact.source.line = first;
    fact.source.end_line = last;
    out.push_back(std::move(fact));
    coverable_sum += n;
    covered_sum += n - k;
  }

  Value data = Value::object();
  Value paths = Value::array();
  for (const auto& in : inputs) paths.push_back(in.path);
  data["reports"] = std::move(paths);
  // The reports of the batch that could not be read: the figures below stand without them.
  Value unread = Value::array();
  for (const auto& in : inputs) {
    const bool read = std::any_of(reports.begin(), reports.end(), [&](const auto& r) { return r.input == &in; });
    if (!read) unread.push_back(in.path);
  }
  if (!unread.empty()) data["unreadable"] = std::move(unread);
  data["coverableChanged"] = coverable_sum;
  data["coveredChanged"] = covered_sum;
  data["percent"] = coverable_sum > 0
                        ? decimal(percent(static_cast<double>(covered_sum), static_cast<double>(coverable_sum)))
                        : Value();
  out.push_back(
      fact_build::builtin_fact(FactKind::Coverage, "changed-lines", std::nullopt, std::move(data), SeverityHint::Info,
                               inputs.empty() ? std::string(".") : inputs.front().source_path(), ctx.collector));
  return out;
}

}  // namespace vintrel_facts::readers::coverage

namespace vintrel_facts::readers::lcov {

namespace error = vintrel_core::error;

bool looks_like_lcov(std::string_view text) {
  bool found = false;
  util::each_piece(text, '\n', [&](std::string_view line) {
    found = line.size() >= 3 && (line.substr(0, 3) == "TN:" || line.substr(0, 3) == "SF:");
    return !found;
  });
  return found;
}

namespace {

// An LCOV tracefile read line by line: whether it looks like one, the record left open, and
// what `wanted` keeps of its coverage.
class Tracefile {
 public:
  Tracefile(std::string_view root, const coverage::Wanted& wanted, const coverage::FromFolder& from)
      : root_(root), wanted_(wanted), from_(from) {}

  void line(std::string_view line) {
    if (line.size() < 3) return;
    const auto head = line.substr(0, 3);
    if (head == "TN:" || head == "SF:") found = true;
    if (head == "SF:") {
      open = std::string(vintrel_core::text::trim(line.substr(3)));
      std::string key = coverage::report_path(*open, root_);
      if (from_ && !open->empty() && open->front() != '/' && !key.starts_with("/"))
        if (auto found = from_(key)) key = std::move(*found);
      kept_ = wanted_.keeps(key);
      current_ = kept_ ? &map.at(key) : nullptr;
      if (!kept_ && wanted_.notes_kind_of(key)) map.note_kind(key);
    } else if (head == "TN:") {
      if (!open) open = std::string();
    } else if (head == "DA:") {
      if (!current_) return;
      const auto rest = line.substr(3);
      const auto comma = rest.find(',');
      const auto number = util::line_number(rest.substr(0, comma));
      if (!number) return;
      double hits = 0;
      if (comma != std::string_view::npos) {
        auto count = rest.substr(comma + 1);
        count = count.substr(0, count.find(','));
        hits = coverage::hit_count(count);
      }
      coverage::CoverageMap::merge_kept(*current_, kept_->only(), *number, hits);
    } else if (line.size() >= 13 && line.substr(0, 13) == "end_of_record") {
      open.reset();
      current_ = nullptr;
    }
  }

  bool found = false;
  std::optional<std::string> open;
  coverage::CoverageMap map;

 private:
  std::string_view root_;
  const coverage::Wanted& wanted_;
  const coverage::FromFolder& from_;
  std::optional<coverage::Wanted::Kept> kept_;
  coverage::LineHits* current_ = nullptr;
};

}  // namespace

std::optional<std::string> unclosed_record(std::string_view text) {
  const coverage::FromFolder as_written;
  Tracefile t("", coverage::Wanted(std::vector<FileChange>{}), as_written);
  util::each_piece(text, '\n', [&](std::string_view line) {
    t.line(line);
    return true;
  });
  return t.open;
}

error::ErrorResult<bool> looks_like_lcov(const ReaderInput& input) {
  Pieces pieces(input);
  const bool found = !each_line(pieces, [](std::string_view line) {
    return !(line.size() >= 3 && (line.substr(0, 3) == "TN:" || line.substr(0, 3) == "SF:"));
  });
  if (!found && pieces.failure()) return *pieces.failure();
  return found;
}

coverage::CoverageMap parse_lcov(std::string_view text, std::string_view root, const coverage::Wanted& wanted,
                                 const coverage::FromFolder& from) {
  Tracefile t(root, wanted, from);
  util::each_piece(text, '\n', [&](std::string_view line) {
    t.line(line);
    return true;
  });
  return std::move(t.map);
}

error::ErrorResult<coverage::CoverageMap> read_lcov(const ReaderInput& input, std::string_view root,
                                                    const coverage::Wanted& wanted, const coverage::FromFolder& from) {
  Tracefile t(root, wanted, from);
  Pieces pieces(input);
  each_line(pieces, [&](std::string_view line) {
    t.line(line);
    return true;
  });
  if (pieces.failure()) return *pieces.failure();
  if (!t.found) return error::Error::tool("not an lcov report (no TN: or SF: line)");
  if (t.open) {
    return error::Error::tool(
        "truncated: " + (t.open->empty() ? std::string("the last record") : "the record of " + *t.open) +
        " is not closed by end_of_record");
  }
  return std::move(t.map);
}

}  // namespace vintrel_facts::readers::lcov

namespace vintrel_facts::readers::cobertura {

namespace error = vintrel_core::error;

namespace {

// A Cobertura report read without its tree: the texts of its first <sources>'s <source>
// elements, and of its first <packages>, each <package>'s first <classes> (or the classes right
// in the package), each <class>'s first <lines>, every <line> kept as `wanted` says. Of several
// sources, a class's file is under the one that holds a file of its name tracked at head
// (coverage.py names each file from the one of its sources that holds it); when none does, under
// the first where `wanted` keeps it, else the first; when several do, the report cannot tell which
// file it covers, and its lines go (coverage.py keeps one of two such files). The classes met
// before the sources are known are read again once they are, when one is not empty.
class Report final : public xml::Handler {
 public:
  Report(std::string_view root, const coverage::Wanted& wanted, std::optional<std::vector<std::string>> sources,
         const std::unordered_set<std::string_view>& tracked, const coverage::FromFolder& from)
      : root_(root),
        wanted_(wanted),
        tracked_(tracked),
        from_(from),
        known_(sources.has_value()),
        sources_(sources.value_or(std::vector<std::string>{})) {}

  void start(std::string_view name, const std::vector<Attribute>& attributes, std::size_t depth) override {
    const auto local = xml::local_name(name);
    path_.resize(depth - 1);
    path_.push_back(Place::Other);
    Place& here = path_.back();
    const Place parent = depth >= 2 ? path_[depth - 2] : Place::Document;
    switch (parent) {
      case Place::Document:
        covered = local == "coverage";
        if (covered) here = Place::Root;
        break;
      case Place::Root:
        if (local == "sources" && !seen_sources_) {
          seen_sources_ = true;
          here = Place::Sources;
        } else if (local == "packages" && !seen_packages_) {
          seen_packages_ = true;
          here = Place::Packages;
        } else if (local == "project") {
          project = true;
        }
        break;
      case Place::Sources:
        if (local == "source" && !known_ && sources_.size() < kMostSources) {
          here = Place::Source;
          text_.clear();
        }
        break;
      case Place::Packages:
        if (local == "package") {
          here = Place::Package;
          seen_classes_ = false;
        }
        break;
      case Place::Package:
        if (local == "classes" && !seen_classes_) {
          seen_classes_ = true;
          here = Place::Classes;
          break;
        }
        // The cobertura reporter of node's test runner writes each class right in its package.
        [[fallthrough]];
      case Place::Classes:
        if (local == "class") {
          here = Place::Class;
          seen_lines_ = false;
          begin_class(Handler::attr(attributes, "filename"));
        }
        break;
      case Place::Class:
        if (local == "lines" && !seen_lines_) {
          seen_lines_ = true;
          here = Place::Lines;
        }
        break;
      case Place::Lines:
        if (local == "line" && lines_) {
          const std::string* number = Handler::attr(attributes, "number");
          const auto n = number ? util::line_number(*number) : std::nullopt;
          if (!n) break;
          const std::string* hits = Handler::attr(attributes, "hits");
          coverage::CoverageMap::merge_kept(*lines_, kept_->only(), *n,
                                            coverage::hit_count(hits ? std::string_view(*hits) : std::string_view()));
        }
        break;
      default: break;
    }
    // Text below the source, at any depth, is its text.
    if (depth >= 2 && (parent == Place::Source || parent == Place::InSource)) here = Place::InSource;
  }

  void end(std::size_t depth) override {
    if (path_.size() >= depth && path_[depth - 1] == Place::Source && !known_) {
      sources_.emplace_back(vintrel_core::text::trim(text_));
      text_.clear();
    }
    if (path_.size() >= depth && path_[depth - 1] == Place::Sources && !known_) {
      known_ = true;
      std::string().swap(text_);
    }
    if (path_.size() >= depth && path_[depth - 1] == Place::Class) lines_ = nullptr;
    path_.resize(depth - 1);
  }

  void text(std::string_view part, std::size_t depth) override {
    if (known_ || path_.size() < depth) return;
    const Place here = path_[depth - 1];
    if ((here == Place::Source || here == Place::InSource) && text_.size() < kMostSource) text_.append(part);
  }

  bool covered = false;
  // A <project> under the root: Clover's layout, whose <coverage> holds no <packages>.
  bool project = false;
  bool packages() const { return seen_packages_; }
  coverage::CoverageMap map;
  // Whether classes were read before the sources were known: the sources then known.
  bool early = false;
  const std::vector<std::string>& sources() const { return sources_; }

 private:
  enum class Place { Document, Root, Sources, Source, InSource, Packages, Package, Classes, Class, Lines, Other };
  static constexpr std::size_t kMostSource = std::size_t{1} << 16;
  static constexpr std::size_t kMostSources = 256;

  void begin_class(const std::string* filename) {
    if (!known_) early = true;
    const std::string name = filename ? *filename : std::string();
    const auto key_under = [&](const std::string& source) {
      const bool alone = (!name.empty() && name.front() == '/') || source.empty();
      const std::string path = alone ? name : source + "/" + name;
      std::string key = coverage::report_path(path, root_);
      if (from_ && !path.empty() && path.front() != '/' && !key.starts_with("/"))
        if (auto found = from_(key)) key = std::move(*found);
      return key;
    };
    std::vector<std::string> keys;
    if (known_)
      for (const auto& source : sources_) keys.push_back(key_under(source));
    if (keys.empty()) keys.push_back(key_under(std::string()));
    auto pick = keys.begin();
    bool ambiguous = false;
    if (keys.size() > 1) {
      const auto at_head = [&](const auto& k) { return tracked_.count(k) > 0; };
      pick = std::find_if(keys.begin(), keys.end(), at_head);
      ambiguous = pick != keys.end() && std::find_if(std::next(pick), keys.end(), at_head) != keys.end();
      if (pick == keys.end())
        pick = std::find_if(keys.begin(), keys.end(), [&](const auto& k) { return wanted_.keeps(k).has_value(); });
      if (pick == keys.end()) pick = keys.begin();
    }
    std::string key = std::move(*pick);
    kept_ = ambiguous ? std::nullopt : wanted_.keeps(key);
    lines_ = kept_ ? &map.at(key) : nullptr;
    if (!kept_ && wanted_.notes_kind_of(key)) map.note_kind(key);
  }

  std::string_view root_;
  const coverage::Wanted& wanted_;
  const std::unordered_set<std::string_view>& tracked_;
  const coverage::FromFolder& from_;
  bool known_;
  std::vector<std::string> sources_;
  std::string text_;
  std::vector<Place> path_;
  bool seen_sources_ = false, seen_packages_ = false, seen_classes_ = false, seen_lines_ = false;
  std::optional<coverage::Wanted::Kept> kept_;
  coverage::LineHits* lines_ = nullptr;
};

error::ErrorResult<coverage::CoverageMap> read(const ReaderInput& input, std::string_view root,
                                               const coverage::Wanted& wanted, const std::vector<std::string>* tracked,
                                               const coverage::FromFolder& from) {
  std::unordered_set<std::string_view> at_head;
  if (tracked) at_head.insert(tracked->begin(), tracked->end());
  std::optional<std::vector<std::string>> sources;
  for (;;) {
    Report report(root, wanted, sources, at_head, from);
    Pieces pieces(input);
    auto read = xml::stream([&pieces] { return pieces.next(); }, report);
    if (pieces.failure()) return *pieces.failure();
    if (!read) return std::move(read).error();
    if (!report.covered) return error::Error::tool("not a Cobertura report (no <coverage> root)");
    // Read as Cobertura, a Clover report (PHPUnit's --coverage-clover, istanbul's clover) covers no
    // file, and the files it measured would read as having nothing to cover.
    if (report.project && !report.packages())
      return error::Error::tool("not a Cobertura report (a Clover report: its <coverage> holds <project>)");
    const auto& found = report.sources();
    if (!sources && report.early && std::any_of(found.begin(), found.end(), [](const auto& s) { return !s.empty(); })) {
      sources = found;
      continue;
    }
    return std::move(report.map);
  }
}

}  // namespace

error::ErrorResult<coverage::CoverageMap> parse_cobertura(std::string_view text, std::string_view root,
                                                          const coverage::Wanted& wanted,
                                                          const std::vector<std::string>* tracked,
                                                          const coverage::FromFolder& from) {
  ReaderInput in;
  in.text = std::string(text);
  return read(in, root, wanted, tracked, from);
}

error::ErrorResult<coverage::CoverageMap> parse_cobertura(const ReaderInput& input, std::string_view root,
                                                          const coverage::Wanted& wanted,
                                                          const std::vector<std::string>* tracked,
                                                          const coverage::FromFolder& from) {
  return read(input, root, wanted, tracked, from);
}

}  // namespace vintrel_facts::readers::cobertura
