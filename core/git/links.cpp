// File texts at a revision with symbolic links followed inside the tree.
#include <map>
#include <set>

#include "core/git.hpp"

namespace vintrel_core::git {

namespace {

constexpr int kMaxLinks = 8;
constexpr std::size_t kMaxTarget = 4096;

// The path `target` names from the folder of `link`, both relative to the tree's top; nothing
// when it is absolute or climbs above the top.
std::optional<std::string> resolve(std::string_view link, std::string_view target) {
  if (target.empty() || target.front() == '/') return std::nullopt;
  std::vector<std::string> parts;
  const auto slash = link.rfind('/');
  std::string joined = slash == std::string_view::npos ? std::string() : std::string(link.substr(0, slash + 1));
  joined.append(target);
  std::size_t at = 0;
  while (at <= joined.size()) {
    std::size_t end = joined.find('/', at);
    if (end == std::string::npos) end = joined.size();
    const std::string part = joined.substr(at, end - at);
    if (part == "..") {
      if (parts.empty()) return std::nullopt;
      parts.pop_back();
    } else if (!part.empty() && part != ".") {
      parts.push_back(part);
    }
    at = end + 1;
  }
  if (parts.empty()) return std::nullopt;
  std::string out;
  for (const auto& p : parts) out += (out.empty() ? "" : "/") + p;
  return out;
}

// Which of `paths` are symbolic links at `revision`: the id of each one's target, by its path
// byte for byte.
error::ErrorResult<std::map<std::string, std::string>> links_among(const Git& git, std::string_view revision,
                                                                   const std::vector<std::string>& paths) {
  std::map<std::string, std::string> out;
  if (paths.empty()) return out;
  std::vector<std::string> args = {"--literal-pathspecs", "ls-tree", "-z", "--full-tree", std::string(revision), "--"};
  args.insert(args.end(), paths.begin(), paths.end());
  VINTREL_TRY(const std::string listing, git.run_raw(args));
  std::size_t at = 0;
  while (at < listing.size()) {
    std::size_t end = listing.find('\0', at);
    if (end == std::string::npos) end = listing.size();
    // "<mode> <type> <id>\t<path>"
    const std::string_view entry(listing.data() + at, end - at);
    const auto tab = entry.find('\t');
    const auto id = entry.rfind(' ', tab);
    if (tab != std::string_view::npos && id != std::string_view::npos && entry.substr(0, 7) == "120000 ")
      out.emplace(std::string(entry.substr(tab + 1)), std::string(entry.substr(id + 1, tab - id - 1)));
    at = end + 1;
  }
  return out;
}

// A text that may be a link's target: one short line.
bool may_be_target(const std::optional<std::string>& text) {
  return text && !text->empty() && text->size() <= kMaxTarget && text->find('\n') == std::string::npos &&
         text->find('\0') == std::string::npos;
}

}  // namespace

error::ErrorResult<std::vector<FileText>> files_at_following_links(const Git& git, std::string_view revision,
                                                                   const std::vector<std::string>& paths) {
  VINTREL_TRY(auto out, git.files_at(revision, paths));
  // Each entry still to resolve: the path it reads now.
  std::map<std::size_t, std::string> pending;
  for (std::size_t i = 0; i < out.size(); ++i)
    if (may_be_target(out[i].second)) pending.emplace(i, out[i].first);
  for (int depth = 0; !pending.empty(); ++depth) {
    std::vector<std::string> asked;
    for (const auto& [i, p] : pending) asked.push_back(p);
    VINTREL_TRY(const auto links, links_among(git, revision, asked));
    // The targets as the links hold them, byte for byte.
    std::vector<std::string> ids;
    for (const auto& [path, id] : links) ids.push_back(id);
    VINTREL_TRY(const auto targets_read, git.blob_bytes(ids));
    std::map<std::string_view, const std::optional<std::string>*> target_of;
    std::size_t n = 0;
    for (const auto& [path, id] : links) target_of.emplace(path, &targets_read[n++]);
    std::map<std::size_t, std::string> next;
    for (const auto& [i, p] : pending) {
      const auto link = target_of.find(p);
      if (link == target_of.end()) continue;
      const auto& held = *link->second;
      auto target = depth < kMaxLinks && held ? resolve(p, *held) : std::nullopt;
      out[i].second.reset();
      if (target) next.emplace(i, std::move(*target));
    }
    if (next.empty()) break;
    std::vector<std::string> targets;
    for (const auto& [i, p] : next) targets.push_back(p);
    VINTREL_TRY(auto texts, git.files_at(revision, targets));
    pending.clear();
    std::size_t k = 0;
    for (auto& [i, p] : next) {
      out[i].second = std::move(texts[k++].second);
      if (may_be_target(out[i].second)) pending.emplace(i, p);
    }
  }
  return out;
}

}  // namespace vintrel_core::git
