#include "cli/learn/evidence.hpp"

#include <algorithm>
#include <fstream>
#include <map>
#include <system_error>
#include <unordered_map>

#include "core/file.hpp"
#include "core/naming.hpp"
#include "core/path.hpp"
#include "core/review/decisions.hpp"
#include "core/review/key.hpp"
#include "core/review/unicode.hpp"
#include "core/text.hpp"

namespace vintrel_cli::learn {

namespace file = vintrel_core::file;
namespace json = vintrel_core::json;
namespace naming = vintrel_core::naming;
namespace path = vintrel_core::path;
namespace review = vintrel_core::review;
namespace text = vintrel_core::text;

namespace {

json::Value read_or_null(const fs::path& p) {
  auto v = file::read_json(p);
  return v ? std::move(v).value() : json::Value();
}

const json::Value* member(const json::Value& v, const char* key) {
  if (!v.is_object()) return nullptr;
  auto it = v.find(key);
  return it == v.end() ? nullptr : &*it;
}

std::optional<std::string> str(const json::Value& v, const char* key) {
  const auto* m = member(v, key);
  if (m && m->is_string()) return m->get<std::string>();
  return std::nullopt;
}

std::optional<std::string> trimmed(const json::Value& v, const char* key) {
  auto s = str(v, key);
  if (!s) return std::nullopt;
  std::string t(text::trim(*s));
  if (t.empty()) return std::nullopt;
  return t;
}

std::optional<std::string> cleaned(const std::optional<std::string>& s) {
  if (!s) return std::nullopt;
  auto c = review::unicode::squeeze(*s);
  if (c.empty()) return std::nullopt;
  return c;
}

std::optional<std::uint32_t> u32(const json::Value& v, const char* key) {
  const auto* m = member(v, key);
  if (!m || !m->is_number_integer()) return std::nullopt;
  if (m->is_number_unsigned()) {
    const auto n = m->get<std::uint64_t>();
    if (n > UINT32_MAX) return std::nullopt;
    return static_cast<std::uint32_t>(n);
  }
  const auto n = m->get<std::int64_t>();
  if (n < 0 || n > static_cast<std::int64_t>(UINT32_MAX)) return std::nullopt;
  return static_cast<std::uint32_t>(n);
}

std::vector<fs::path> sorted_entries(const fs::path& dir) {
  std::vector<fs::path> out;
  std::error_code ec;
  fs::directory_iterator it(dir, ec);
  if (ec) return out;
  for (; it != fs::directory_iterator(); it.increment(ec)) {
    if (ec) break;
    out.push_back(it->path());
  }
  std::sort(out.begin(), out.end());
  return out;
}

bool same_folder(const fs::path& a, const fs::path& b) {
  std::error_code ea, eb;
  const auto ca = fs::canonical(a, ea);
  const auto cb = fs::canonical(b, eb);
  if (!ea && !eb) return ca == cb;
  return a == b;
}

std::string_view kind_name(review::DecisionKind k) {
  switch (k) {
    case review::DecisionKind::Take: return "take";
    case review::DecisionKind::Drop: return "drop";
    case review::DecisionKind::Rule: return "rule";
    case review::DecisionKind::Reopen: return "reopen";
    case review::DecisionKind::Accept: return "accept";
    case review::DecisionKind::Reject: return "reject";
  }
  return "take";
}

std::string_view reason_name(review::DropReason r) {
  switch (r) {
    case review::DropReason::False: return "false";
    case review::DropReason::Meant: return "meant";
    case review::DropReason::Off: return "off";
    case review::DropReason::Before: return "before";
  }
  return "off";
}

std::string stored_key(const json::Value& note) {
  auto k = str(note, "key");
  if (k && k->size() == 14 && review::is_remark_key(*k)) return *k;
  return review::key_of_note(note);
}

// The code lines the remark cites: from the view's diff, else from the head worktree.
std::vector<std::string> cited_lines(const Evidence& e, const json::Value& view, const json::Value& run) {
  std::vector<std::string> out;
  if (!e.path || !e.line) return out;
  const std::uint32_t first = *e.line;
  std::uint32_t last = first;
  if (e.end_line) {
    const std::uint64_t cap = std::min<std::uint64_t>(std::uint64_t(first) + 11, UINT32_MAX);
    last = static_cast<std::uint32_t>(std::min<std::uint64_t>(std::max(*e.end_line, first), cap));
  }
  const char* number_key = e.side == "base" ? "o" : "n";
  std::map<std::uint32_t, std::string> taken;
  if (const auto* files = member(view, "files"); files && files->is_array()) {
    for (const auto& f : *files) {
      if (str(f, "path") != e.path) continue;
      const auto* hunks = member(f, "hunks");
      if (!hunks || !hunks->is_array()) continue;
      for (const auto& h : *hunks) {
        const auto* lines = member(h, "lines");
        if (!lines || !lines->is_array()) continue;
        for (const auto& l : *lines) {
          const auto n = u32(l, number_key);
          const auto code = str(l, "code");
          if (n && code && *n >= first && *n <= last && !taken.count(*n)) taken.emplace(*n, *code);
        }
      }
    }
  }
  for (auto& [n, code] : taken) out.push_back(std::move(code));
  if (!out.empty() || e.side == "base") return out;
  const auto* worktrees = member(run, "worktrees");
  const auto head = worktrees ? str(*worktrees, "head") : std::nullopt;
  if (!head) return out;
  // The path is plain, but a link of the worktree could still lead elsewhere: only a file that
  // lies inside the worktree once resolved is read.
  const fs::path cited = fs::path(*head) / *e.path;
  if (!path::within(fs::path(*head), cited)) return out;
  std::ifstream in(cited, std::ios::binary);
  if (!in) return out;
  // Read a piece at a time, never held whole: the lines cited are kept, and the whole file is
  // checked to be UTF-8 (what a piece ends inside of is checked with the next).
  const std::uint64_t skip = first == 0 ? 0 : first - 1;
  const std::uint64_t want = std::uint64_t(last) - first + 1;
  std::vector<std::string> lines;
  std::string line, unchecked;
  std::uint64_t index = 0;
  bool open_line = false;
  std::vector<char> piece(1 << 16);
  for (;;) {
    in.read(piece.data(), static_cast<std::streamsize>(piece.size()));
    const auto got = static_cast<std::size_t>(in.gcount());
    if (got == 0) break;
    unchecked.append(piece.data(), got);
    const std::size_t valid = text::valid_up_to(unchecked);
    if (unchecked.size() - valid > 3) return out;
    unchecked.erase(0, valid);
    for (const char c : std::string_view(piece.data(), got)) {
      const bool kept = index >= skip && lines.size() < want;
      if (c == '\n') {
        if (kept) {
          if (!line.empty() && line.back() == '\r') line.pop_back();
          lines.push_back(std::move(line));
          line.clear();
        }
        ++index;
        open_line = false;
      } else {
        if (kept) line += c;
        open_line = true;
      }
    }
  }
  if (in.bad() || !unchecked.empty()) return out;
  if (open_line && index >= skip && lines.size() < want) {
    if (!line.empty() && line.back() == '\r') line.pop_back();
    lines.push_back(std::move(line));
  }
  out = std::move(lines);
  return out;
}

}  // namespace

bool plain_relative(std::string_view t) {
  if (t.empty() || t.front() == '/') return false;
  bool first = true;
  std::size_t start = 0;
  while (start <= t.size()) {
    auto slash = t.find('/', start);
    const auto part = t.substr(start, (slash == std::string_view::npos ? t.size() : slash) - start);
    if (part == "..") return false;
    if (!part.empty()) {
      if (first && part == ".") return false;
      first = false;
    }
    if (slash == std::string_view::npos) break;
    start = slash + 1;
  }
  return !first;
}

json::Value evidence_json(const Evidence& e) {
  json::Value v = json::Value::object();
  v["runDir"] = e.run_dir;
  v["label"] = e.label;
  v["head"] = e.head;
  v["finding"] = e.finding;
  if (e.key) v["key"] = *e.key;
  v["decision"] = e.decision;
  if (e.reason) v["reason"] = *e.reason;
  v["at"] = e.at;
  if (e.note) v["note"] = *e.note;
  if (e.claim) v["claim"] = *e.claim;
  if (e.source) v["source"] = *e.source;
  if (e.severity) v["severity"] = *e.severity;
  if (e.path) v["path"] = *e.path;
  if (e.line) v["line"] = *e.line;
  if (e.end_line) v["endLine"] = *e.end_line;
  v["side"] = e.side;
  if (!e.code.empty()) v["code"] = e.code;
  return v;
}

std::vector<fs::path> runs_in(const fs::path& dir) {
  std::vector<fs::path> out;
  for (const auto& range : sorted_entries(dir)) {
    for (const auto& run : sorted_entries(range)) {
      std::error_code ec;
      if (fs::is_regular_file(run / "run.json", ec)) out.push_back(run);
    }
  }
  return out;
}

std::vector<fs::path> sibling_runs(const fs::path& run_dir) {
  const std::vector<fs::path> alone = {run_dir};
  const auto run = read_or_null(run_dir / "run.json");
  // The folders above the run as the layout has them, however the run folder is spelt: a final
  // "/" or "/." names no folder of its own, and a relative name without two folders above it
  // ("." inside the run) is read from the current folder.
  auto layout = [](fs::path p) {
    p = p.lexically_normal();
    if (p.has_relative_path() && p.filename().empty()) p = p.parent_path();
    return p;
  };
  fs::path where = layout(run_dir);
  if (where.is_relative() && where.parent_path().parent_path().empty()) {
    std::error_code ec;
    if (auto absolute = fs::absolute(run_dir, ec); !ec) where = layout(absolute);
  }
  const fs::path parent = where.parent_path();
  if (parent.empty() || parent == where) return alone;
  const fs::path repo_folder = parent.parent_path();
  if (repo_folder.empty() || repo_folder == parent) return alone;
  const auto key = str(run, "repoKey");
  if (!key) return alone;
  const std::string name = repo_folder.filename().native();
  if (name.empty() || name == "." || name == ".." || !text::is_utf8(name) || name != naming::sanitize(*key))
    return alone;
  auto runs = runs_in(repo_folder);
  for (const auto& r : runs)
    if (same_folder(r, run_dir)) return runs;
  return alone;
}

std::vector<Evidence> run_evidence(const fs::path& run_dir) {
  const auto run = read_or_null(run_dir / "run.json");
  const auto view = read_or_null(run_dir / "view.json");
  static const json::Value no_notes = json::Value::array();
  const auto* notes_member = member(view, "notes");
  const json::Value& notes = notes_member && notes_member->is_array() ? *notes_member : no_notes;
  auto listed = review::list_decisions(run_dir);
  const std::vector<review::Decision> decisions = listed ? std::move(listed).value() : std::vector<review::Decision>{};

  std::string head;
  const auto* view_run = member(view, "run");
  if (auto h = view_run ? str(*view_run, "head") : std::nullopt; h && !h->empty()) head = *h;
  else if (auto rh = str(run, "head")) head = *rh;

  auto lookup = [&](std::string_view finding) -> std::optional<std::string> {
    for (const auto& n : notes)
      if (str(n, "id") == std::optional<std::string>(std::string(finding))) return review::note_key(n);
    return std::nullopt;
  };
  const auto current = review::fold_decisions(decisions, head, lookup);

  std::string label;
  const auto* change = member(run, "change");
  if (auto l = change ? str(*change, "label") : std::nullopt) label = *l;
  else if (!run_dir.parent_path().filename().empty())
    label = text::to_utf8_lossy(run_dir.parent_path().filename().native());
  std::string run_head;
  if (auto h = str(run, "head")) run_head = std::string(text::trim(*h));

  // Each note's key, worked out once: the first note of each key, for the decisions that name one.
  std::unordered_map<std::string, const json::Value*> by_key;
  for (const auto& n : notes) by_key.try_emplace(stored_key(n), &n);

  std::vector<Evidence> out;
  for (const auto& d : current) {
    const bool kept = d.decision == review::DecisionKind::Rule || d.decision == review::DecisionKind::Reject ||
                      (d.decision == review::DecisionKind::Drop && d.reason &&
                       (*d.reason == review::DropReason::False || *d.reason == review::DropReason::Meant));
    if (!kept) continue;
    const json::Value* note = nullptr;
    if (d.key) {
      if (auto it = by_key.find(*d.key); it != by_key.end()) note = it->second;
    } else if (!head.empty() && review::same_head(head, d.head)) {
      for (const auto& n : notes)
        if (str(n, "id") == std::optional<std::string>(d.finding)) {
          note = &n;
          break;
        }
    }
    Evidence e;
    e.run_dir = text::to_utf8_lossy(run_dir.native());
    e.label = label;
    e.head = run_head.empty() ? d.head : run_head;
    e.finding = d.finding;
    if (note)
      if (auto id = str(*note, "id")) e.finding = *id;
    e.key = d.key;
    e.decision = std::string(kind_name(d.decision));
    if (d.reason) e.reason = std::string(reason_name(*d.reason));
    e.at = d.at;
    e.note = cleaned(d.note);
    if (d.claim) e.claim = cleaned(d.claim);
    else if (note) e.claim = cleaned(str(*note, "claim"));
    if (note) {
      e.source = trimmed(*note, "source");
      e.severity = trimmed(*note, "severity");
      if (const auto* at = member(*note, "at")) {
        if (auto p = str(*at, "path")) {
          std::string t(text::trim(*p));
          if (plain_relative(t)) e.path = t;
        }
        e.line = u32(*at, "line");
        e.end_line = u32(*at, "endLine");
        if (auto side = str(*at, "side")) e.side = *side;
      }
    }
    e.code = cited_lines(e, view, run);
    out.push_back(std::move(e));
  }
  return out;
}

}  // namespace vintrel_cli::learn
