#include "facts/readers/coverage.hpp"

#include <charconv>
#include <cmath>
#include <algorithm>
#include <memory>
#include <set>

#include "core/text.hpp"
#include "facts/readers/xml.hpp"
#include "facts/util.hpp"

namespace vintrel_facts::readers::coverage {

namespace error = vintrel_core::error;

using vintrel_core::model::SeverityHint;
using vintrel_core::text::trim;

LineHits& CoverageMap::at(const std::string& key) {
  auto [it, fresh] = index_.try_emplace(key, entries_.size());
  if (fresh) entries_.emplace_back(key, LineHits{});
  return entries_[it->second].second;
}

const LineHits* CoverageMap::find(std::string_view key) const {
  const auto it = index_.find(std::string(key));
  return it == index_.end() ? nullptr : &entries_[it->second].second;
}

void CoverageMap::merge(LineHits& lines, std::uint32_t line, double hits) {
  auto& v = lines[line];  // a new line starts at 0
  if (hits > v) v = hits;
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

Wanted wanted_by(const std::vector<FileChange>& changes) {
  // By last component: two paths that match share it.
  const auto last = [](std::string_view p) {
    const auto slash = p.rfind('/');
    return slash == std::string_view::npos ? p : p.substr(slash + 1);
  };
  auto asked = std::make_shared<std::unordered_map<std::string, std::vector<std::string>>>();
  for (const auto& f : changes)
    if (f.status != vintrel_core::model::Change::Removed && !f.added_lines.empty())
      (*asked)[std::string(last(f.path))].push_back(f.path);
  return [asked, last](std::string_view key) {
    const auto it = asked->find(std::string(last(key)));
    if (it == asked->end()) return false;
    for (const auto& p : it->second)
      if (paths_match(key, p)) return true;
    return false;
  };
}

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

std::string extension(std::string_view path) {
  const auto slash = path.rfind('/');
  const auto file = slash == std::string_view::npos ? path : path.substr(slash + 1);
  const auto dot = file.rfind('.');
  if (dot == std::string_view::npos || dot + 1 == file.size()) return {};
  return std::string(file.substr(dot));
}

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
  for (const auto& e : merged.entries()) extensions.insert(extension(e.first));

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
    // describes another version of the file, not this one.
    bool lacks_lines = false;
    if (lines && !declares_only()) {
      const std::uint32_t last = lines->empty() ? 0 : lines->rbegin()->first;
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

std::optional<std::string> unclosed_record(std::string_view text) {
  std::optional<std::string> open;
  util::each_piece(text, '\n', [&](std::string_view line) {
    if (line.size() < 3) return true;
    if (line.substr(0, 3) == "SF:") open = std::string(vintrel_core::text::trim(line.substr(3)));
    else if (line.substr(0, 3) == "TN:" && !open) open = std::string();
    else if (line.size() >= 13 && line.substr(0, 13) == "end_of_record") open.reset();
    return true;
  });
  return open;
}

coverage::CoverageMap parse_lcov(std::string_view text, std::string_view root, const coverage::Wanted& wanted) {
  coverage::CoverageMap map;
  coverage::LineHits* current = nullptr;
  util::each_piece(text, '\n', [&](std::string_view line) {
    if (line.size() < 3) return true;
    if (line.substr(0, 3) == "SF:") {
      const std::string key = coverage::report_path(vintrel_core::text::trim(line.substr(3)), root);
      current = &map.at(key);
      if (wanted && !wanted(key)) current = nullptr;
    } else if (line.substr(0, 3) == "DA:") {
      if (!current) return true;
      const auto rest = line.substr(3);
      const auto comma = rest.find(',');
      const auto number = util::line_number(rest.substr(0, comma));
      if (!number) return true;
      double hits = 0;
      if (comma != std::string_view::npos) {
        auto count = rest.substr(comma + 1);
        count = count.substr(0, count.find(','));
        hits = coverage::hit_count(count);
      }
      coverage::CoverageMap::merge(*current, *number, hits);
    } else if (line.size() >= 13 && line.substr(0, 13) == "end_of_record") {
      current = nullptr;
    }
    return true;
  });
  return map;
}

}  // namespace vintrel_facts::readers::lcov

namespace vintrel_facts::readers::cobertura {

namespace error = vintrel_core::error;

error::ErrorResult<coverage::CoverageMap> parse_cobertura(std::string_view text, std::string_view root,
                                                          const coverage::Wanted& wanted) {
  VINTREL_TRY(auto doc, xml::parse_xml(text));
  const auto top = doc.root();
  if (!xml::is(top, "coverage")) {
    return error::Error::tool("not a Cobertura report (no <coverage> root)");
  }
  std::string source;
  if (auto s = xml::child(xml::child(top, "sources"), "source")) {
    source = std::string(vintrel_core::text::trim(xml::text_of(s)));
  }
  coverage::CoverageMap map;
  const auto packages = xml::child(top, "packages");
  for (auto pkg = packages.first_child(); pkg; pkg = pkg.next_sibling()) {
    if (!xml::is(pkg, "package")) continue;
    const auto classes = xml::child(pkg, "classes");
    for (auto cls = classes.first_child(); cls; cls = cls.next_sibling()) {
      if (!xml::is(cls, "class")) continue;
      const std::string name = xml::attr(cls, "filename").value();
      const std::string path = (!name.empty() && name.front() == '/') || source.empty() ? name : source + "/" + name;
      const std::string key = coverage::report_path(path, root);
      auto& lines = map.at(key);
      if (wanted && !wanted(key)) continue;
      const auto lines_el = xml::child(cls, "lines");
      for (auto l = lines_el.first_child(); l; l = l.next_sibling()) {
        if (!xml::is(l, "line")) continue;
        const auto number = xml::attr(l, "number");
        if (!number) continue;
        const auto n = util::line_number(number.value());
        if (!n) continue;
        coverage::CoverageMap::merge(lines, *n, coverage::hit_count(xml::attr(l, "hits").value()));
      }
    }
  }
  return map;
}

}  // namespace vintrel_facts::readers::cobertura
