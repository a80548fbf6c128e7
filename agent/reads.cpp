/*
 * Writes the journal of paths the agent read, reads it back, and works out which changed files the
 * agent neither opened nor cited. `mcp_line` and `record` add lines; `opened` turns the whole
 * journal into a set of paths, and `cited_paths` collects those named in the sections. `unopened`
 * subtracts both sets from the files of the view, and `unopened_blind_spot` wraps what is left as
 * one entry for the reviewer. Nothing is cached between calls. Paths are compared as exact text,
 * and the normal form is applied on the journal's side only.
 */
#include "agent/reads.hpp"

#include <cerrno>
#include <map>

#include "agent/journal.hpp"
#include "agent/logging.hpp"
#include "core/journal.hpp"
#include "core/naming.hpp"
#include "core/text.hpp"

namespace vintrel_agent::reads {

namespace text = vintrel_core::text;

namespace {

// The pointer leads into `v` and is good only while `v` lives unchanged.
const std::string* str_member(const Value& v, const char* key) {
  if (!v.is_object()) return nullptr;
  auto it = v.find(key);
  return it != v.end() && it->is_string() ? &it->get_ref<const std::string&>() : nullptr;
}

// The normal form of every text element of the array `key` of `line`; empty ones skipped.
std::vector<std::string> path_list(const Value& line, const char* key) {
  std::vector<std::string> out;
  if (!line.is_object()) return out;
  auto it = line.find(key);
  if (it == line.end() || !it->is_array()) return out;
  for (const auto& e : *it) {
    if (!e.is_string()) continue;
    std::string p = normalize_base(e.get_ref<const std::string&>());
    if (!p.empty()) out.push_back(std::move(p));
  }
  return out;
}

void collect_paths(const Value& v, std::set<std::string>& out) {
  if (v.is_array()) {
    for (const auto& e : v) collect_paths(e, out);
  } else if (v.is_object()) {
    for (auto it = v.begin(); it != v.end(); ++it) {
      if (it.key() == "path" && it->is_string()) out.insert(it->get<std::string>());
      // The descent goes on below a `path` member as well, so a `path` that holds an object is not
      // collected itself but its inner paths are.
      collect_paths(*it, out);
    }
  }
}

}  // namespace

Value mcp_line(std::string_view tool, const std::vector<std::string>& paths) {
  Value v = Value::object();
  v["at"] = vintrel_core::naming::now_iso();
  v["by"] = "mcp";
  v["tool"] = std::string(tool);
  // Recorded as they are read back: one spelling of each path.
  Value list = Value::array();
  for (const auto& p : paths)
    if (std::string normal = normalize_base(p); !normal.empty()) list.push_back(std::move(normal));
  v["paths"] = std::move(list);
  return v;
}

void record(const fs::path& path, const Value& line) {
  // The caller is not told of a failure; the paths of a lost line simply do not count as opened
  // later.
  if (auto r = journal::append_line(path, line); !r) {
    logging::event(logging::Level::Warn, "vintrel_agent::reads", "cannot record a read in agent-reads.jsonl",
                   {{"error", r.error().text()}});
  }
}

std::optional<Value> parse_json_line(std::string_view line) {
  auto v = vintrel_core::json::parse(line);
  if (!v) return std::nullopt;
  return std::move(v).value();
}

// "./src//a.cpp/" becomes "src/a.cpp". A leading "/" is lost as well, ".." is kept as an ordinary
// part, and "." alone gives an empty text, which the callers here leave out.
std::string normalize_base(std::string_view path) {
  const std::string s = text::to_utf8_lossy(path);
  std::string out;
  std::string_view rest = s;
  while (true) {
    const std::size_t k = rest.find('/');
    const std::string_view part = rest.substr(0, k);
    if (!part.empty() && part != ".") {
      if (!out.empty()) out += '/';
      out.append(part);
    }
    // Tested after the part was added, so the text behind the last "/" is not lost.
    if (k == std::string_view::npos) break;
    rest.remove_prefix(k + 1);
  }
  return out;
}

std::vector<Value> reads_lines(std::string_view rest) {
  std::vector<Value> lines;
  while (!rest.empty()) {
    const std::size_t nl = rest.find('\n');
    std::string_view line = rest.substr(0, nl);
    rest = nl == std::string_view::npos ? std::string_view() : rest.substr(nl + 1);
    if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
    // A line cut short by an interrupted write does not parse and is dropped alone; the lines
    // around it still count.
    if (auto v = parse_json_line(line); v && v->is_object()) lines.push_back(std::move(*v));
  }
  return lines;
}

std::vector<std::string> read_paths(const Value& record) { return path_list(record, "paths"); }

std::optional<std::set<std::string>> opened(const fs::path& run) {
  auto all = vintrel_core::journal::read_journal(run / "agent-reads.jsonl");
  // No journal: nothing was read through the tools, so nothing counts as opened.
  if (!all && all.error().code == ENOENT) return std::set<std::string>{};
  // Any failure other than a missing journal gives nothing rather than an empty set, which would
  // accuse the agent of having opened no file.
  if (!all) return std::nullopt;
  const std::vector<Value> lines = reads_lines(all.value());
  std::set<std::string> out;
  // From the id of a search call to the folder its relative hits start from; no value when the
  // search line names none.
  std::map<std::string, std::optional<std::string>> searches;
  // The first pass gathers every search before the second looks at outputs, so an output line may
  // stand before its search line.
  for (const auto& l : lines) {
    const auto* by = str_member(l, "by");
    if (!by || (*by != "mcp" && *by != "policy")) continue;
    for (auto& p : read_paths(l)) out.insert(std::move(p));
    auto search = l.find("search");
    const auto* call = str_member(l, "toolCallId");
    if (search != l.end() && *search == true && call) {
      const auto* hit_base = str_member(l, "hitBase");
      searches[*call] = hit_base ? std::optional<std::string>(normalize_base(*hit_base)) : std::nullopt;
    }
  }
  for (const auto& l : lines) {
    const auto* by = str_member(l, "by");
    const auto* call = str_member(l, "toolCallId");
    if (!by || *by != "output" || !call) continue;
    auto s = searches.find(*call);
    // An output whose call is not a known search opens nothing.
    if (s == searches.end()) continue;
    for (auto& p : path_list(l, "hits")) out.insert(std::move(p));
    // `hits` are taken as they stand, but `rel` paths mean nothing without their folder and are
    // skipped when it is unknown.
    if (!s->second) continue;
    // With the base "src", "a.cpp" becomes "src/a.cpp"; an empty base, as "." gives, must not put
    // a "/" in front.
    for (auto& p : path_list(l, "rel")) out.insert(s->second->empty() ? p : *s->second + "/" + p);
  }
  return out;
}

std::set<std::string> cited_paths(const std::vector<std::pair<std::string, Value>>& sections) {
  // "files" is left out because it lists the changed files themselves: with it, each of them would
  // count as cited.
  std::set<std::string> out;
  for (const auto& [name, value] : sections)
    if (name != "files") collect_paths(value, out);
  return out;
}

std::vector<std::string> unopened_paths(const Value& document, const std::set<std::string>& seen,
                                        const std::set<std::string>& cited) {
  std::vector<std::string> out;
  if (!document.is_object()) return out;
  auto files = document.find("files");
  if (files == document.end() || !files->is_array()) return out;
  for (const auto& f : *files) {
    const auto* path = str_member(f, "path");
    if (!path) continue;
    if (const auto* st = str_member(f, "status"); st && *st == "outside") continue;
    // Only the boolean true excludes an entry; the text "true" does not.
    if (auto g = f.find("generated"); g != f.end() && *g == true) continue;
    if (!seen.count(*path) && !cited.count(*path)) out.push_back(*path);
  }
  return out;
}

std::optional<std::vector<std::string>> unopened(const fs::path& run, const Value& document,
                                                 const std::vector<std::pair<std::string, Value>>& sections) {
  auto seen = opened(run);
  if (!seen) return std::nullopt;
  return unopened_paths(document, *seen, cited_paths(sections));
}

std::string unopened_reason(const std::vector<std::string>& paths) {
  const std::size_t n = paths.size();
  const std::string head = n == 1 ? std::string("1 fichier modifié que l'agent n'a pas ouvert")
                                  : std::to_string(n) + " fichiers modifiés que l'agent n'a pas ouverts";
  std::string reason = head + " :";
  // Counted in characters, not bytes, so accented letters do not use up the limit twice.
  std::size_t len = text::char_count(reason);
  for (std::size_t i = 0; i < n; ++i) {
    const std::size_t plen = text::char_count(paths[i]);
    const bool more = i + 1 < n;
    if (i == 0) {
      // Counts the space before the path, and two more characters for " …" when other paths
      // follow. With three files the head and " :" take 49 characters, so a first path of up to
      // 148 fits; a longer one leaves the head alone.
      if (len + plen + 1 + (more ? 2 : 0) > 200) return head + ".";
      reason += " " + paths[i];
      len += plen + 1;
    } else {
      // Each path that was accepted with others to follow left two characters free, so adding " …"
      // here stays within 200.
      if (len + plen + 2 + (more ? 2 : 0) > 200) return reason + " …";
      reason += ", " + paths[i];
      len += plen + 2;
    }
  }
  return reason;
}

std::optional<Value> unopened_blind_spot(const fs::path& run, const Value& document,
                                         const std::vector<std::pair<std::string, Value>>& sections) {
  auto paths = unopened(run, document, sections);
  // An unreadable journal and a fully covered change both give no blind spot; call `unopened` to
  // tell them apart.
  if (!paths || paths->empty()) return std::nullopt;
  Value spot = Value::object();
  spot["kind"] = "unopened";
  spot["reason"] = unopened_reason(*paths);
  spot["status"] = "pending";
  Value list = Value::array();
  for (const auto& p : *paths) list.push_back(p);
  // The full list, even when the reason above had to stop early.
  spot["paths"] = std::move(list);
  return spot;
}

}  // namespace vintrel_agent::reads
