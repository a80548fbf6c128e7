// The consumer search over the history of a real repository, for bench/consumer_sweep.py: reads
// {"repo": folder, "commits": [...], "identifiers": [...], "cache": folder} on stdin, searches the
// identifiers at each commit of the repository, and prints, as one JSON line, what was searched
// and found, and every usage that does not hold: its line is not the file's line at that commit,
// its text is not that line trimmed and clipped, or the identifier is not a whole word there. The
// repository is also named by its file:// address, cloned into the cache and searched at its
// head: that search must find what the search of the head commit in place found, cut where it was.
//
//   vintrel_bench_consumer_sweep  < request.json
#include <chrono>
#include <iostream>
#include <iterator>
#include <set>
#include <string>

#include "core/git.hpp"
#include "core/json.hpp"
#include "core/text.hpp"
#include "facts/consumers/checkout.hpp"
#include "facts/consumers/search.hpp"

namespace fs = std::filesystem;
namespace consumers = vintrel_facts::consumers;
using vintrel_core::json::Value;

namespace {

bool word_char(char c) {
  return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '_' || c == '$';
}

// Whether `id` stands in `line` as a whole word.
bool holds_word(std::string_view line, std::string_view id) {
  for (auto at = line.find(id); at != std::string_view::npos; at = line.find(id, at + 1)) {
    const bool before = at == 0 || !word_char(line[at - 1]);
    const bool after = at + id.size() == line.size() || !word_char(line[at + id.size()]);
    if (before && after) return true;
  }
  return false;
}

// Line `n` (from 1) of `text`, without its line end; none past the last.
std::optional<std::string> line_of(const std::string& text, std::uint64_t n) {
  std::size_t start = 0;
  for (std::uint64_t i = 1; i < n; ++i) {
    const auto nl = text.find('\n', start);
    if (nl == std::string::npos) return std::nullopt;
    start = nl + 1;
  }
  if (start >= text.size() && n > 1) return std::nullopt;
  auto end = text.find('\n', start);
  if (end == std::string::npos) end = text.size();
  std::string line = text.substr(start, end - start);
  if (!line.empty() && line.back() == '\r') line.pop_back();
  return line;
}

std::set<std::string> places(const consumers::IdentifierHits& hits) {
  std::set<std::string> out;
  for (const auto& [id, list] : hits.usages)
    for (const auto& u : list) out.insert(id + " " + u.path + ":" + std::to_string(u.line) + " " + u.text);
  return out;
}

}  // namespace

int main() {
  const std::string input(std::istreambuf_iterator<char>(std::cin), {});
  const auto request = vintrel_core::json::parse(input);
  if (!request) {
    std::cerr << "the request is not JSON\n";
    return 2;
  }
  const fs::path repo = (*request)["repo"].get<std::string>();
  const auto identifiers = (*request)["identifiers"].get<std::vector<std::string>>();
  const vintrel_core::git::Git git(repo);
  Value wrong = Value::array();
  std::uint64_t usages = 0, truncated = 0, commits = 0;
  std::optional<consumers::IdentifierHits> at_head;
  double search_ms = 0;
  for (const auto& commit : (*request)["commits"].get<std::vector<std::string>>()) {
    const consumers::ConsumerRoot root{repo, std::nullopt, consumers::BranchRevision{commit, "sweep"}, nullptr};
    const auto started = std::chrono::steady_clock::now();
    auto hits = consumers::search_identifiers(root, {}, identifiers);
    search_ms += std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - started).count();
    if (!hits) {
      wrong.push_back(Value::array({commit, "", 0, hits.error()}));
      continue;
    }
    ++commits;
    if (hits->truncated) ++truncated;
    if (!at_head) at_head = *hits;
    for (const auto& [id, list] : hits->usages) {
      std::set<std::string> seen;
      for (const auto& u : list) {
        ++usages;
        const auto told = [&](const std::string& why) {
          wrong.push_back(Value::array({commit, u.path, u.line, id + ": " + why}));
        };
        if (!seen.insert(u.path + ":" + std::to_string(u.line)).second) told("the same line twice");
        const auto text = git.file_at(commit, u.path);
        const auto line = text ? line_of(*text, u.line) : std::nullopt;
        if (!line) {
          told("no such line");
          continue;
        }
        const auto decoded = vintrel_core::text::to_utf8_lossy(*line);  // as the search reads it
        const auto trimmed = std::string(vintrel_core::text::trim(decoded));
        if (vintrel_core::text::clip(trimmed, 160, vintrel_core::text::Ellipsis::Beyond) != u.text)
          told("the text is not the line's: " + u.text);
        if (!holds_word(decoded, id)) told("not a whole word there");
      }
    }
  }
  // The same repository as a remote address: cloned, checked out, searched at its head.
  Value clone = Value::object();
  if (at_head) {
    const vintrel_core::model::ConsumerConfig config{"sweep", "file://" + fs::absolute(repo).string(), std::nullopt,
                                                     std::nullopt};
    const auto started = std::chrono::steady_clock::now();
    auto root = consumers::consumer_root(repo, fs::path((*request)["cache"].get<std::string>()), config);
    if (!root) {
      clone["error"] = root.error();
    } else {
      auto hits = consumers::search_identifiers(*root, {}, identifiers);
      clone["ms"] = std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - started).count();
      if (!hits) clone["error"] = hits.error();
      else {
        const auto a = places(*hits), b = places(*at_head);
        clone["agrees"] = a == b;
        // What one found and the other did not, a few of each.
        Value only = Value::array();
        for (const auto& x : a)
          if (!b.count(x) && only.size() < 5) only.push_back("only in the clone: " + x);
        for (const auto& x : b)
          if (!a.count(x) && only.size() < 10) only.push_back("only at the commit: " + x);
        clone["differ"] = only;
      }
    }
  }
  Value out = Value::object();
  out["commits"] = commits;
  out["usages"] = usages;
  out["truncated"] = truncated;
  out["searchMs"] = search_ms;
  out["clone"] = clone;
  out["wrong"] = wrong;
  std::cout << vintrel_core::json::to_compact(out) << "\n";
  return 0;
}
