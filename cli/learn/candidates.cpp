#include "cli/learn/candidates.hpp"

#include <algorithm>
#include <array>
#include <cstdint>
#include <map>
#include <numeric>
#include <system_error>

#include "core/digest.hpp"
#include "core/file.hpp"
#include "core/review/key.hpp"
#include "core/review/unicode.hpp"
#include "core/text.hpp"

namespace vintrel_cli::learn {

namespace digest = vintrel_core::digest;
namespace file = vintrel_core::file;
namespace json = vintrel_core::json;
namespace review = vintrel_core::review;
namespace text = vintrel_core::text;

bool card_id(std::string_view s) {
  const auto dash = s.find('-');
  if (dash == std::string_view::npos || dash < 2 || dash > 8) return false;
  for (std::size_t i = 0; i < dash; ++i)
    if (s[i] < 'A' || s[i] > 'Z') return false;
  const auto digits = s.size() - dash - 1;
  if (digits < 2 || digits > 3) return false;
  for (std::size_t i = dash + 1; i < s.size(); ++i)
    if (s[i] < '0' || s[i] > '9') return false;
  return true;
}

namespace {

std::optional<std::string> mention(const std::optional<std::string>& claim) {
  if (!claim) return std::nullopt;
  if (auto m = review::rule_ref(*claim)) return std::string(*m);
  return std::nullopt;
}

bool earlier(const Evidence& a, const Evidence& b) {
  if (a.at != b.at) return a.at < b.at;
  if (a.run_dir != b.run_dir) return a.run_dir < b.run_dir;
  return a.finding < b.finding;
}

// What a link between two evidence looks at, worked out once per evidence rather than per pair;
// its words are numbered, each set sorted.
struct Linkable {
  const Evidence* e;
  std::optional<std::string> mention;
  std::vector<std::uint32_t> claim_words;
  std::optional<std::vector<std::uint32_t>> note_words;
};

class Linkables {
 public:
  Linkable of(const Evidence& e) {
    Linkable l{&e, mention(e.claim), {}, std::nullopt};
    if (!l.mention) {
      l.claim_words = numbered(word_set(e.claim.value_or("")));
      if (e.note) l.note_words = numbered(word_set(*e.note));
    }
    return l;
  }

 private:
  std::vector<std::uint32_t> numbered(const std::set<std::string>& words) {
    std::vector<std::uint32_t> out;
    out.reserve(words.size());
    for (const auto& w : words) out.push_back(numbers_.try_emplace(w, std::uint32_t(numbers_.size())).first->second);
    std::sort(out.begin(), out.end());
    return out;
  }
  std::map<std::string, std::uint32_t> numbers_;
};

// `similarity` over numbered word sets.
double jaccard(const std::vector<std::uint32_t>& a, const std::vector<std::uint32_t>& b) {
  std::size_t both = 0;
  for (auto i = a.begin(), j = b.begin(); i != a.end() && j != b.end();) {
    if (*i < *j) {
      ++i;
    } else if (*j < *i) {
      ++j;
    } else {
      ++both, ++i, ++j;
    }
  }
  const std::size_t either = a.size() + b.size() - both;
  return either == 0 ? 0.0 : static_cast<double>(both) / static_cast<double>(either);
}

bool linked(const Linkable& a, const Linkable& b) {
  if (a.mention && b.mention) return *a.mention == *b.mention;
  if (a.mention || b.mention) return false;
  if (a.e->source && b.e->source && *a.e->source != *b.e->source) return false;
  if (jaccard(a.claim_words, b.claim_words) >= 0.5) return true;
  if (a.note_words && b.note_words) return jaccard(*a.note_words, *b.note_words) >= 0.6;
  return false;
}

int level(std::string_view s) {
  if (s == "low") return 1;
  if (s == "medium") return 2;
  if (s == "high") return 3;
  return 0;
}

// The extension of a file name as written; nothing without one.
std::optional<std::string> extension_of(std::string_view path) {
  const auto slash = path.rfind('/');
  const std::string_view name = slash == std::string_view::npos ? path : path.substr(slash + 1);
  if (name.empty() || name == "." || name == "..") return std::nullopt;
  const auto dot = name.rfind('.');
  if (dot == std::string_view::npos || dot == 0) return std::nullopt;
  std::string ext(name.substr(dot + 1));
  if (!text::is_utf8(ext)) return std::nullopt;
  return ext;
}

std::string parent_of(std::string_view path) {
  const auto slash = path.rfind('/');
  if (slash == std::string_view::npos) return {};
  std::string_view dir = path.substr(0, slash);
  while (!dir.empty() && dir.back() == '/') dir.remove_suffix(1);
  return std::string(dir);
}

std::string candidate_id(const Evidence& first) {
  const fs::path p(first.run_dir);
  std::vector<std::string> parts;
  for (const auto& c : p) {
    if (c.empty()) continue;
    parts.push_back(c == "/" ? std::string("/") : c.string());
  }
  std::string joined;
  if (!parts.empty()) joined = parts.back();
  if (parts.size() >= 2) joined += "/" + parts[parts.size() - 2];
  return "C-" + digest::sha256_hex(joined + "|" + first.finding).substr(0, 8);
}

std::vector<std::string> taken_ids(const std::vector<fs::path>& runs) {
  std::vector<std::string> out;
  for (const auto& r : runs) {
    auto header = file::read_json(r / "run.json");
    if (!header || !header.value().is_object()) continue;
    const auto it = header.value().find("repo");
    if (it == header.value().end() || !it->is_string()) continue;
    std::error_code ec;
    fs::directory_iterator dir(fs::path(it->get<std::string>()) / ".review" / "rules", ec);
    if (ec) continue;
    for (; dir != fs::directory_iterator(); dir.increment(ec)) {
      if (ec) break;
      const std::string name = text::to_utf8_lossy(dir->path().filename().native());
      if (name.size() > 3 && name.compare(name.size() - 3, 3, ".md") == 0 && card_id(name.substr(0, name.size() - 3)))
        out.push_back(name.substr(0, name.size() - 3));
    }
  }
  return out;
}

Candidate build(CandidateKind kind, std::vector<Evidence> group) {
  Candidate c;
  c.kind = kind;
  const Evidence& first = group.front();
  c.id = candidate_id(first);
  std::optional<std::string> last_note, first_claim;
  for (const auto& e : group) {
    if (e.note) last_note = e.note;
    if (!first_claim && e.claim) first_claim = e.claim;
  }
  if (kind == CandidateKind::Rule)
    c.statement = last_note ? *last_note : first_claim ? *first_claim : "Règle issue de " + first.finding;
  else c.statement = first_claim ? *first_claim : last_note ? *last_note : "Remarque " + first.finding;

  std::optional<std::string> severity;
  for (const auto& e : group) {
    if (!e.severity) continue;
    if (!severity || level(*e.severity) >= level(*severity)) severity = e.severity;
  }
  c.severity = severity && level(*severity) > 0 ? *severity : "medium";

  for (const auto& e : group) {
    if (!e.path) continue;
    const auto ext = extension_of(*e.path);
    const std::string pattern = ext ? "*." + *ext : "*";
    const std::string dir = parent_of(*e.path);
    const std::string glob = dir.empty() ? "**/" + pattern : dir + "/**/" + pattern;
    if (std::find(c.paths.begin(), c.paths.end(), glob) == c.paths.end()) c.paths.push_back(glob);
  }
  if (c.paths.empty()) c.paths.push_back("**/*");
  c.lang = "text";
  for (const auto& e : group)
    if (e.path) {
      c.lang = lang_of(*e.path);
      break;
    }
  for (const auto& e : group)
    if (auto m = mention(e.claim)) {
      c.related_rule = m;
      break;
    }
  std::vector<std::string> dirs;
  for (const auto& e : group) dirs.push_back(e.run_dir);
  std::sort(dirs.begin(), dirs.end());
  c.runs = static_cast<std::uint64_t>(std::unique(dirs.begin(), dirs.end()) - dirs.begin());
  c.evidence = std::move(group);
  return c;
}

}  // namespace

std::set<std::string> word_set(std::string_view text) {
  static const std::set<std::string> stop = {
      "les",  "des", "une",   "est",  "pas",  "que",  "qui",  "dans",  "pour",  "sur",  "avec", "par",
      "aux",  "ces", "son",   "ses",  "mais", "plus", "sans", "cette", "elle",  "ils",  "leur", "fait",
      "être", "été", "comme", "tout", "tous", "the",  "and",  "for",   "not",   "this", "that", "with",
      "from", "are", "was",   "has",  "have", "its",  "into", "when",  "which", "but",  "can",  "should"};
  std::set<std::string> out;
  std::string run;
  std::size_t chars = 0;
  auto flush = [&] {
    if (chars >= 3) {
      auto word = review::unicode::lower(run);
      if (!stop.count(word)) out.insert(std::move(word));
    }
    run.clear();
    chars = 0;
  };
  for (const char32_t cp : review::unicode::decode(text)) {
    if (cp == U'_' || review::unicode::is_alphanumeric(cp)) {
      review::unicode::append(run, cp);
      ++chars;
    } else {
      flush();
    }
  }
  flush();
  return out;
}

double similarity(const std::set<std::string>& a, const std::set<std::string>& b) {
  std::size_t both = 0;
  for (const auto& w : a) both += b.count(w);
  const std::size_t either = a.size() + b.size() - both;
  return either == 0 ? 0.0 : static_cast<double>(both) / static_cast<double>(either);
}

std::string lang_of(std::string_view path) {
  auto ext = extension_of(path);
  if (!ext) return "text";
  *ext = text::ascii_lower(*ext);
  static const std::array<std::pair<std::string_view, std::string_view>, 40> table = {{
      {"c", "c"},     {"h", "c"},       {"cc", "cpp"},      {"cpp", "cpp"},     {"hpp", "cpp"},         {"cs", "cs"},
      {"css", "css"}, {"scss", "css"},  {"go", "go"},       {"gql", "graphql"}, {"graphql", "graphql"}, {"tf", "hcl"},
      {"hcl", "hcl"}, {"htm", "html"},  {"html", "html"},   {"java", "java"},   {"js", "js"},           {"mjs", "js"},
      {"cjs", "js"},  {"json", "json"}, {"jsx", "jsx"},     {"kt", "kt"},       {"kts", "kt"},          {"lua", "lua"},
      {"php", "php"}, {"py", "py"},     {"rb", "rb"},       {"rs", "rs"},       {"scala", "scala"},     {"sh", "sh"},
      {"bash", "sh"}, {"sql", "sql"},   {"swift", "swift"}, {"ts", "ts"},       {"mts", "ts"},          {"cts", "ts"},
      {"tsx", "tsx"}, {"vue", "vue"},   {"yml", "yaml"},    {"yaml", "yaml"},
  }};
  for (const auto& [e, name] : table)
    if (!e.empty() && e == *ext) return std::string(name);
  return "text";
}

std::vector<std::vector<Evidence>> groups(std::vector<Evidence> list) {
  std::stable_sort(list.begin(), list.end(), earlier);
  std::vector<std::size_t> parent(list.size());
  std::iota(parent.begin(), parent.end(), 0);
  auto find = [&](std::size_t x) {
    while (parent[x] != x) x = parent[x] = parent[parent[x]];
    return x;
  };
  Linkables linkables;
  std::vector<Linkable> links;
  links.reserve(list.size());
  for (const auto& e : list) links.push_back(linkables.of(e));
  // A pair already in one group adds nothing to it, whether linked or not.
  for (std::size_t i = 1; i < list.size(); ++i)
    for (std::size_t j = 0; j < i; ++j) {
      const auto a = find(i), b = find(j);
      if (a != b && linked(links[i], links[j])) parent[std::max(a, b)] = std::min(a, b);
    }
  std::vector<std::vector<Evidence>> out;
  std::vector<std::size_t> slot(list.size(), SIZE_MAX);
  for (std::size_t i = 0; i < list.size(); ++i) {
    const auto root = find(i);
    if (slot[root] == SIZE_MAX) {
      slot[root] = out.size();
      out.emplace_back();
    }
    out[slot[root]].push_back(std::move(list[i]));
  }
  return out;
}

std::vector<Candidate> candidates(const std::vector<fs::path>& runs, const EarlierDrafts& drafts) {
  std::vector<Evidence> rules, rest;
  for (const auto& r : runs)
    for (auto& e : run_evidence(r)) (e.decision == "rule" ? rules : rest).push_back(std::move(e));
  std::vector<std::pair<CandidateKind, std::vector<Evidence>>> kept;
  for (auto& g : groups(std::move(rules))) kept.emplace_back(CandidateKind::Rule, std::move(g));
  for (auto& g : groups(std::move(rest))) {
    std::vector<std::string> dirs;
    for (const auto& e : g) dirs.push_back(e.run_dir);
    std::sort(dirs.begin(), dirs.end());
    if (std::unique(dirs.begin(), dirs.end()) - dirs.begin() >= 2)
      kept.emplace_back(CandidateKind::Rejected, std::move(g));
  }
  std::stable_sort(kept.begin(), kept.end(),
                   [](const auto& a, const auto& b) { return earlier(a.second.front(), b.second.front()); });
  auto taken = taken_ids(runs);
  taken.insert(taken.end(), drafts.rule_ids.begin(), drafts.rule_ids.end());
  std::vector<Candidate> out;
  for (auto& [kind, group] : kept) out.push_back(build(kind, std::move(group)));
  for (auto& c : out)
    for (const auto& [candidate, rule_id] : drafts.drafted)
      if (candidate == c.id) c.rule_id = rule_id;
  unsigned n = 1;
  for (auto& c : out) {
    if (!c.rule_id.empty()) continue;
    std::string id;
    do {
      id = "LRN-" + std::string(n < 10 ? "0" : "") + std::to_string(n);
      ++n;
    } while (std::find(taken.begin(), taken.end(), id) != taken.end());
    taken.push_back(id);
    c.rule_id = id;
  }
  return out;
}

json::Value candidate_json(const Candidate& c) {
  json::Value v = json::Value::object();
  v["id"] = c.id;
  v["kind"] = c.kind == CandidateKind::Rule ? "rule" : "rejected";
  v["ruleId"] = c.rule_id;
  v["statement"] = c.statement;
  v["severity"] = c.severity;
  v["paths"] = c.paths;
  v["lang"] = c.lang;
  if (c.related_rule) v["relatedRule"] = *c.related_rule;
  v["runs"] = c.runs;
  json::Value evidence = json::Value::array();
  for (const auto& e : c.evidence) evidence.push_back(evidence_json(e));
  v["evidence"] = std::move(evidence);
  return v;
}

}  // namespace vintrel_cli::learn
