#include "core/git/tree_paths.hpp"

#include <algorithm>
#include <set>

#include "core/digest.hpp"
#include "core/git/detail.hpp"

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

// The entry `name` of a tree as git writes it ("<mode> <name>" NUL, then the id's bytes, for
// each): whether it is a folder, and its id's bytes. None when the tree has no such entry or
// does not read.
struct TreeEntry {
  bool folder = false;
  std::string_view id;
};
struct NamedEntry {
  std::string_view name;
  TreeEntry entry;
};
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

std::optional<std::pair<std::size_t, std::size_t>> TreePaths::indexed(std::string_view tree, std::string& folder) {
  const auto f = folders_.find(tree);
  if (f == folders_.end()) return std::nullopt;
  Folder& found = f->second;
  folder = index::record_folder(records_, found.record);
  if (!found.checked) {
    found.checked = true;
    found.entries = index::entries_under(index_->index, folder);
    found.held = found.entries.second - found.entries.first == records_[found.record].covered;
  }
  if (!found.held) return std::nullopt;
  return found.entries;
}

error::ErrorResult<std::vector<TreePaths::Found>> TreePaths::find(const std::string& root,
                                                                  const std::vector<std::string_view>& paths,
                                                                  const std::shared_ptr<const FoundIndex>& index,
                                                                  const Read& read) {
  std::vector<Found> out(paths.size());
  if (std::none_of(paths.begin(), paths.end(), literal) || !is_full_id(root)) return out;
  const std::lock_guard<std::mutex> lock(mutex_);
  const std::size_t id_bytes = root.size() / 2;
  if (index != index_) {
    index_ = index;
    folders_.clear();
    records_.clear();
    if (index && index->index.id_bytes == id_bytes) {
      records_ = index::cache_records(index->index);
      folders_.reserve(records_.size());
      for (std::size_t i = 0; i < records_.size(); ++i)
        if (!records_[i].tree.empty()) folders_.try_emplace(records_[i].tree, Folder{i, false, false, {}});
    }
  }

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
  std::string folder;
  while (!walking.empty()) {
    std::vector<Walk> waiting;
    std::set<std::string, std::less<>> wanted;
    for (auto& w : walking) {
      Found& found = out[w.at];
      while (true) {
        if (const auto under = indexed(w.tree, folder)) {
          // The index holds this tree's files, in order.
          const std::string path = folder.empty() ? std::string(w.rest) : folder + "/" + std::string(w.rest);
          const auto& entries = index_->index.entries;
          const auto first = entries.begin() + static_cast<std::ptrdiff_t>(under->first);
          const auto last = entries.begin() + static_cast<std::ptrdiff_t>(under->second);
          const auto e = std::lower_bound(first, last, path,
                                          [](const index::Entry& x, const std::string& p) { return x.path < p; });
          if (e != last && e->path == path) {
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
  // The trees of a few reads are kept for the next; those of a read of many files go with it.
  constexpr std::size_t kKeptTreeBytes = std::size_t{256} << 10;
  if (tree_bytes_ > kKeptTreeBytes) {
    decltype(trees_)().swap(trees_);
    tree_bytes_ = 0;
  }
  return out;
}

error::ErrorResult<FilesApart> files_apart(const std::string& from, const std::string& to,
                                           const TreePaths::Read& read) {
  FilesApart out;
  if (from == to) return out;
  const std::size_t id_bytes = from.size() / 2;
  // A folder of both trees, or of one (the other's id empty), below `prefix`.
  struct Pair {
    std::string prefix;
    std::string from, to;  // the ids' bytes
  };
  std::vector<Pair> level{Pair{"", bytes_of(from), bytes_of(to)}};
  std::vector<NamedEntry> a, b;
  while (!level.empty()) {
    std::set<std::string> wanted;
    for (const auto& p : level)
      for (const auto* id : {&p.from, &p.to})
        if (!id->empty()) wanted.insert(*id);
    const std::vector<std::string> ids(wanted.begin(), wanted.end());
    std::vector<std::string> names;
    names.reserve(ids.size());
    for (const auto& id : ids) names.push_back(digest::hex(id));
    VINTREL_TRY(auto answers, read("contents", names));
    std::unordered_map<std::string_view, std::string_view> trees;
    for (std::size_t i = 0; i < ids.size(); ++i) {
      if (i >= answers.size() || !answers[i].found || answers[i].type != "tree" || !answers[i].body)
        return Error::tool("git could not read the tree " + names[i]);
      trees.emplace(ids[i], *answers[i].body);
    }
    // The entries of a folder by name (git orders a folder as if its name ended with "/").
    const auto entries = [&](const std::string& id, std::vector<NamedEntry>& into) {
      into.clear();
      if (id.empty()) return true;
      if (!each_entry(trees.at(id), id_bytes, [&into](const NamedEntry& e) {
            into.push_back(e);
            return true;
          }))
        return false;
      std::sort(into.begin(), into.end(), [](const NamedEntry& x, const NamedEntry& y) { return x.name < y.name; });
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
        if (j == b.end() || (i != a.end() && i->name < j->name)) {
          one_side(p.prefix, *i++, true);
        } else if (i == a.end() || j->name < i->name) {
          one_side(p.prefix, *j++, false);
        } else {
          // The same name on both sides: folders are compared where they differ; a folder on
          // one side only is that side's alone, and so is the file of the other.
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
  std::sort(out.only_from.begin(), out.only_from.end());
  std::sort(out.only_to.begin(), out.only_to.end());
  return out;
}

}  // namespace vintrel_core::git::detail
