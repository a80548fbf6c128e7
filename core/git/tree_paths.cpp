#include "core/git/tree_paths.hpp"

#include <algorithm>
#include <set>

#include "core/digest.hpp"
#include "core/git/detail.hpp"
#include "core/tuning.hpp"

namespace vintrel_core::git::detail {

using error::Error;

namespace {

// Whether git reads `path` after "revision:" literally, part by part.
bool literal(std::string_view path) {
  if (path.empty() || path.find('\0') != std::string_view::npos) return false;
  std::size_t at = 0;
  while (true) {
    const auto slash = path.find('/', at);
    const std::string_view part = path.substr(at, slash == std::string_view::npos ? slash : slash - at);
    if (part.empty() || part == "." || part == "..") return false;
    if (slash == std::string_view::npos) return true;
    at = slash + 1;
  }
}

// The bytes of an id written in hexadecimal.
std::string bytes_of(std::string_view hex_id) {
  const auto digit = [](char c) { return c <= '9' ? c - '0' : c - 'a' + 10; };
  std::string out(hex_id.size() / 2, '\0');
  for (std::size_t i = 0; i < out.size(); ++i)
    out[i] = static_cast<char>((digit(hex_id[2 * i]) << 4) | digit(hex_id[2 * i + 1]));
  return out;
}

constexpr std::size_t kNoRecord = static_cast<std::size_t>(-1);

using NamedEntry = TreePaths::NamedEntry;
using TreeEntry = TreePaths::TreeEntry;

// Git's order of a tree's entries: by name, a folder's read as if it ended with "/".
bool git_order(const NamedEntry& x, const NamedEntry& y) {
  const std::size_t n = std::min(x.name.size(), y.name.size());
  if (const int c = x.name.substr(0, n).compare(y.name.substr(0, n)); c != 0) return c < 0;
  const auto next = [n](const NamedEntry& e) {
    return e.name.size() > n ? static_cast<unsigned char>(e.name[n]) : e.entry.folder ? '/' : '\0';
  };
  return next(x) < next(y);
}

// Each entry of `tree` in its order, until `on` says to stop; false when the tree does not read.
template <typename On>
bool each_entry(std::string_view tree, std::size_t id_bytes, On on) {
  while (!tree.empty()) {
    const auto space = tree.find(' ');
    const auto nul = space == std::string_view::npos ? space : tree.find('\0', space);
    if (nul == std::string_view::npos || tree.size() < nul + 1 + id_bytes) return false;
    if (!on(NamedEntry{tree.substr(space + 1, nul - space - 1),
                       TreeEntry{tree.substr(0, space) == "40000", tree.substr(nul + 1, id_bytes)}}))
      return true;
    tree.remove_prefix(nul + 1 + id_bytes);
  }
  return true;
}

}  // namespace

const std::pair<bool, std::string_view>* TreePaths::entry_named(Tree& tree, std::string_view name,
                                                                std::size_t id_bytes) {
  // The paths of a read mostly share their first folders: each tree is gone through once.
  if (!tree.named) {
    tree.named = true;
    each_entry(tree.bytes, id_bytes, [&tree](const NamedEntry& e) {
      tree.names.try_emplace(e.name, e.entry.folder, e.entry.id);
      return true;
    });
    // What its entries take beside its bytes counts with them (a node and a bucket each).
    using Node = std::pair<const std::string_view, std::pair<bool, std::string_view>>;
    tree_bytes_ += tree.names.size() * (sizeof(Node) + 3 * sizeof(void*));
  }
  const auto it = tree.names.find(name);
  return it == tree.names.end() ? nullptr : &it->second;
}

std::size_t TreePaths::record_of(std::string_view tree) const {
  const auto it = by_tree_.find(tree);
  return it == by_tree_.end() ? kNoRecord : it->second;
}

void TreePaths::use_index(const std::shared_ptr<const FoundIndex>& index, std::size_t id_bytes) {
  if (index == index_) return;
  index_ = index;
  folders_.clear();
  records_.clear();
  by_tree_.clear();
  below_end_.clear();
  if (index && index->index.id_bytes == id_bytes) {
    records_ = index::cache_records(index->index);
    const std::size_t n = records_.size();
    folders_.assign(n, Folder{});
    below_end_.resize(n);
    by_tree_.reserve(n);
    for (std::size_t i = 0; i < n; ++i) {
      folders_[i].record = i;
      below_end_[i] = i + 1;
      // The first record of a tree is the one found.
      if (!records_[i].tree.empty()) by_tree_.try_emplace(records_[i].tree, i);
    }
    // A folder's records come before those of its subfolders, which come together.
    for (std::size_t i = n; i-- > 0;)
      if (records_[i].parent != index::CacheRecord::kTop)
        below_end_[records_[i].parent] = std::max(below_end_[records_[i].parent], below_end_[i]);
  }
}

void TreePaths::trim() {
  if (tree_bytes_ > tuning::kKeptTreeBytes) {
    decltype(trees_)().swap(trees_);
    tree_bytes_ = 0;
  }
}

const TreePaths::Folder* TreePaths::indexed(std::string_view tree) {
  const std::size_t record = record_of(tree);
  if (record == kNoRecord) return nullptr;
  Folder& found = folders_[record];
  if (!found.checked) {
    // Its path is made once, when first met.
    found.checked = true;
    const std::string folder = index::record_folder(records_, found.record);
    found.entries = index::entries_under(index_->index, folder);
    found.held = found.entries.second - found.entries.first == records_[found.record].covered;
    found.prefix = folder.empty() ? 0 : folder.size() + 1;
  }
  return found.held ? &found : nullptr;
}

error::ErrorResult<std::vector<TreePaths::Found>> TreePaths::find(const std::string& root,
                                                                  const std::vector<std::string_view>& paths,
                                                                  const std::shared_ptr<const FoundIndex>& index,
                                                                  const Read& read) {
  std::vector<Found> out(paths.size());
  if (std::none_of(paths.begin(), paths.end(), literal) || !is_full_id(root)) return out;
  const std::lock_guard<std::mutex> lock(mutex_);
  const std::size_t id_bytes = root.size() / 2;
  // An index whose cache names the root's tree for all its entries holds every path's answer:
  // each is looked for among its entries, none of its folders' records read.
  if (index && index->index.id_bytes == id_bytes && index->index.tree == root) {
    const auto& entries = index->index.entries;
    for (std::size_t i = 0; i < paths.size(); ++i) {
      if (!literal(paths[i])) continue;
      const auto e = std::lower_bound(entries.begin(), entries.end(), paths[i],
                                      [](const index::Entry& x, std::string_view p) { return x.path < p; });
      if (e != entries.end() && e->path == paths[i]) {
        out[i] = Found{Found::What::Object, index::entry_id(*e, index->index)};
      } else {
        out[i].what = Found::What::Nothing;
      }
    }
    return out;
  }
  // Another root is read from git; the index's records answer for the trees below it, taken
  // once a path goes down to one.
  bool records = false;

  // Each path walks down from the root, a level of trees read at a time.
  struct Walk {
    std::size_t at;
    std::string_view rest;
    std::string_view tree;  // the id's bytes, in `top` or in a tree read (kept until the end)
  };
  std::vector<Walk> walking;
  const std::string top = bytes_of(root);
  for (std::size_t i = 0; i < paths.size(); ++i)
    if (literal(paths[i])) walking.push_back(Walk{i, paths[i], top});
  while (!walking.empty()) {
    std::vector<Walk> waiting;
    std::set<std::string, std::less<>> wanted;
    for (auto& w : walking) {
      Found& found = out[w.at];
      while (true) {
        if (w.tree != top && !records) {
          use_index(index, id_bytes);
          records = true;
        }
        if (const Folder* under = w.tree == top ? nullptr : indexed(w.tree)) {
          // The index holds this tree's files, in order, each path beginning with the folder's.
          const auto& entries = index_->index.entries;
          const auto first = entries.begin() + static_cast<std::ptrdiff_t>(under->entries.first);
          const auto last = entries.begin() + static_cast<std::ptrdiff_t>(under->entries.second);
          const std::size_t prefix = under->prefix;
          const auto e = std::lower_bound(first, last, w.rest, [prefix](const index::Entry& x, std::string_view rest) {
            return x.path.substr(prefix) < rest;
          });
          if (e != last && e->path.substr(prefix) == w.rest) {
            found = Found{Found::What::Object, index::entry_id(*e, index_->index)};
          } else {
            found.what = Found::What::Nothing;
          }
          break;
        }
        const auto t = trees_.find(w.tree);
        if (t == trees_.end()) {
          wanted.emplace(w.tree);
          waiting.push_back(std::move(w));
          break;
        }
        const auto slash = w.rest.find('/');
        const auto* entry = entry_named(t->second, w.rest.substr(0, slash), id_bytes);
        if (!entry || (slash == std::string_view::npos) == entry->first) {
          // No such entry, a folder where a file was asked for, or a file on the way.
          found.what = Found::What::Nothing;
          break;
        }
        if (slash == std::string_view::npos) {
          found = Found{Found::What::Object, digest::hex(entry->second)};
          break;
        }
        w.tree = entry->second;
        w.rest.remove_prefix(slash + 1);
      }
    }
    if (wanted.empty()) break;
    const std::vector<std::string> ids(wanted.begin(), wanted.end());
    std::vector<std::string> names;
    names.reserve(ids.size());
    for (const auto& id : ids) names.push_back(digest::hex(id));
    VINTREL_TRY(auto answers, read("contents", names));
    std::set<std::string_view> unread;
    for (std::size_t i = 0; i < ids.size(); ++i) {
      auto& a = answers[i];
      if (a.found && a.type == "tree" && a.body) {
        tree_bytes_ += ids[i].size() + a.body->size();
        trees_.emplace(ids[i], Tree{std::move(*a.body), false, {}});
      } else {
        unread.insert(ids[i]);
      }
    }
    // A tree that could not be read leaves its paths to git.
    std::erase_if(waiting, [&unread](const Walk& w) { return unread.count(w.tree) != 0; });
    walking = std::move(waiting);
  }
  trim();
  return out;
}

bool TreePaths::indexed_entries(const Folder& folder, std::vector<NamedEntry>& into) const {
  // Its files and subfolders in the index's order, which is git's order of a tree: a
  // subfolder's files lie together there, behind its name and a slash.
  const auto& entries = index_->index.entries;
  // Its subfolders' records: the first follows it, each next one the records below the last.
  std::vector<std::size_t> subfolders;
  for (std::size_t r = folder.record + 1; r < below_end_[folder.record]; r = below_end_[r]) subfolders.push_back(r);
  const std::size_t id_bytes = index_->index.id_bytes;
  for (std::size_t i = folder.entries.first; i < folder.entries.second;) {
    const auto& e = entries[i];
    const std::string_view rest = e.path.substr(folder.prefix);
    const auto slash = rest.find('/');
    if (slash == std::string_view::npos) {
      into.push_back(
          NamedEntry{rest, TreeEntry{false, std::string_view(reinterpret_cast<const char*>(e.id.data()), id_bytes)}});
      ++i;
      continue;
    }
    const std::string_view name = rest.substr(0, slash);
    const auto sub =
        std::find_if(subfolders.begin(), subfolders.end(), [&](std::size_t r) { return records_[r].name == name; });
    // A subfolder the cache names no tree for is read from git.
    if (sub == subfolders.end() || records_[*sub].tree.empty()) return false;
    into.push_back(NamedEntry{name, TreeEntry{true, records_[*sub].tree}});
    i += records_[*sub].covered;
    if (i > folder.entries.second) return false;
  }
  return true;
}

error::ErrorResult<FilesApart> TreePaths::apart(const std::string& from, const std::string& to,
                                                const std::shared_ptr<const FoundIndex>& index, const Read& read) {
  FilesApart out;
  if (from == to) return out;
  const std::lock_guard<std::mutex> lock(mutex_);
  const std::size_t id_bytes = from.size() / 2;
  use_index(index, id_bytes);
  // A folder of both trees, or of one (the other's id empty), below `prefix`.
  struct Pair {
    std::string prefix;
    std::string from, to;  // the ids' bytes
  };
  std::vector<Pair> level{Pair{"", bytes_of(from), bytes_of(to)}};
  std::vector<NamedEntry> a, b;
  while (!level.empty()) {
    // The trees of the level that neither the index nor an earlier read tells.
    std::unordered_map<std::string_view, std::vector<NamedEntry>> told;
    std::set<std::string> wanted;
    for (const auto& p : level)
      for (const auto* id : {&p.from, &p.to}) {
        if (id->empty() || told.count(*id) != 0 || trees_.find(*id) != trees_.end()) continue;
        if (const Folder* held = indexed(*id)) {
          std::vector<NamedEntry> listed;
          if (indexed_entries(*held, listed)) {
            told.emplace(*id, std::move(listed));
            continue;
          }
        }
        wanted.insert(*id);
      }
    if (!wanted.empty()) {
      const std::vector<std::string> ids(wanted.begin(), wanted.end());
      std::vector<std::string> names;
      names.reserve(ids.size());
      for (const auto& id : ids) names.push_back(digest::hex(id));
      VINTREL_TRY(auto answers, read("contents", names));
      for (std::size_t i = 0; i < ids.size(); ++i) {
        if (i >= answers.size() || !answers[i].found || answers[i].type != "tree" || !answers[i].body)
          return Error::tool("git could not read the tree " + names[i]);
        tree_bytes_ += ids[i].size() + answers[i].body->size();
        trees_.emplace(ids[i], Tree{std::move(*answers[i].body), false, {}});
      }
    }
    // The entries of a folder in git's order.
    const auto entries = [&](const std::string& id, std::vector<NamedEntry>& into) {
      into.clear();
      if (id.empty()) return true;
      if (const auto t = told.find(id); t != told.end()) {
        into = t->second;
      } else {
        const auto read_tree = trees_.find(id);
        if (read_tree == trees_.end() || !each_entry(read_tree->second.bytes, id_bytes, [&into](const NamedEntry& e) {
              into.push_back(e);
              return true;
            }))
          return false;
      }
      // Trees and the index list them so; a tree that does not is put in order.
      if (!std::is_sorted(into.begin(), into.end(), git_order)) std::sort(into.begin(), into.end(), git_order);
      return true;
    };
    std::vector<Pair> next;
    // An entry of one side alone: its file, or every file of its folder.
    const auto one_side = [&](const std::string& prefix, const NamedEntry& e, bool from_side) {
      const std::string path = prefix + std::string(e.name);
      if (e.entry.folder) {
        next.push_back(Pair{path + "/", from_side ? std::string(e.entry.id) : std::string(),
                            from_side ? std::string() : std::string(e.entry.id)});
      } else {
        (from_side ? out.only_from : out.only_to).push_back(path);
      }
    };
    for (const auto& p : level) {
      if (!entries(p.from, a) || !entries(p.to, b))
        return Error::tool("git gave a tree that cannot be read below \"" + p.prefix + "\"");
      auto i = a.begin(), j = b.begin();
      while (i != a.end() || j != b.end()) {
        if (j == b.end() || (i != a.end() && git_order(*i, *j))) {
          one_side(p.prefix, *i++, true);
        } else if (i == a.end() || git_order(*j, *i)) {
          one_side(p.prefix, *j++, false);
        } else {
          // The same name on both sides: folders are compared where they differ. (A folder on
          // one side and a file on the other come apart in git's order, each its side's alone.)
          if (i->entry.folder && j->entry.folder) {
            if (i->entry.id != j->entry.id)
              next.push_back(
                  Pair{p.prefix + std::string(i->name) + "/", std::string(i->entry.id), std::string(j->entry.id)});
          } else if (i->entry.folder != j->entry.folder) {
            one_side(p.prefix, *i, true);
            one_side(p.prefix, *j, false);
          }
          ++i;
          ++j;
        }
      }
    }
    level = std::move(next);
  }
  trim();
  std::sort(out.only_from.begin(), out.only_from.end());
  std::sort(out.only_to.begin(), out.only_to.end());
  return out;
}

}  // namespace vintrel_core::git::detail
