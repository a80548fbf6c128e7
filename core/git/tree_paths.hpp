// What paths name at a revision, found without git walking the trees again for each path: the
// trees on the way are read once per run through the batch reader, and the folder's index
// answers for every folder whose tree its cache names. Asked by id, git only reads the objects.
#pragma once

#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "core/error.hpp"
#include "core/git/index.hpp"

namespace vintrel_core::git::detail {

struct FoundIndex;

/// One answer of the batch reader: the object's id, type, size and, for "contents", its bytes
/// (absent when the object is missing or larger than the limit, or when it was read as text
/// and is binary: `binary` then).
struct ObjectAnswer {
  bool found = false;
  std::string id;
  std::string type;
  std::uint64_t size = 0;
  std::optional<std::string> body;
  bool binary = false;
};

/// The files (every entry but a folder) that only one of two trees holds.
struct FilesApart {
  std::vector<std::string> only_from;
  std::vector<std::string> only_to;
};

class TreePaths {
 public:
  /// An entry of a tree: whether it is a folder, and its id's bytes; with its name.
  struct TreeEntry {
    bool folder = false;
    std::string_view id;
  };
  struct NamedEntry {
    std::string_view name;
    TreeEntry entry;
  };

  /// What a path names: git is to be asked by the path itself (`Ask`), nothing with a text
  /// (`Nothing`: no such entry, a folder, or a path through a file), or the object `id`.
  struct Found {
    enum class What { Ask, Nothing, Object };
    What what = What::Ask;
    std::string id;
  };
  /// The batch reader's answers to `command` ("info" or "contents") for each name, in order.
  using Read = std::function<error::ErrorResult<std::vector<ObjectAnswer>>(std::string_view command,
                                                                           const std::vector<std::string>& names)>;

  /// What each of `paths` names in the tree `root` (in hexadecimal). A path git would read
  /// otherwise than literally (empty, with an empty, "." or ".." part, or a NUL) is left to git.
  /// `index`, when given, answers for the trees its cache names. Fails when `read` does.
  error::ErrorResult<std::vector<Found>> find(const std::string& root, const std::vector<std::string_view>& paths,
                                              const std::shared_ptr<const FoundIndex>& index, const Read& read);

  /// The files that only one of the trees `from` and `to` (in hexadecimal) holds, as
  /// `git diff-tree -r --no-renames` tells them added and deleted: a level of the trees where
  /// they differ read at a time through `read`, in byte order. `index`, when given, tells the
  /// entries of the trees its cache names, which git then does not read; the trees read are
  /// kept for the `find` that follows. Fails when `read` does or a tree does not read.
  error::ErrorResult<FilesApart> apart(const std::string& from, const std::string& to,
                                       const std::shared_ptr<const FoundIndex>& index, const Read& read);

 private:
  // The records of `index` taken when it is another than the last one's (none when its ids are
  // not of `id_bytes` bytes).
  void use_index(const std::shared_ptr<const FoundIndex>& index, std::size_t id_bytes);
  // The trees of a few reads are kept for the next; those of a read of many files go with it.
  void trim();

  // A folder whose tree the index's cache names: its record there, and its entries once looked
  // for (`held` when they are as many as the record covers), with the length of the prefix
  // ("folder/", none for the top) their paths share.
  struct Folder {
    std::size_t record = 0;
    bool checked = false;
    bool held = false;
    std::pair<std::size_t, std::size_t> entries;
    std::size_t prefix = 0;
  };
  // The folder whose tree is `tree` (its id's bytes) when the index holds its entries; none
  // when the cache names no such folder or its entries are not the tree's.
  const Folder* indexed(std::string_view tree);
  // The entries of `folder` (one the index holds) as its tree lists them, from the index and
  // its cache; false when the cache does not tell each subfolder's tree.
  bool indexed_entries(const Folder& folder, std::vector<NamedEntry>& into) const;

  // A tree read: its bytes and, once a path was looked for in it, its entries by name (the
  // first of a name, viewing the bytes: a folder's flag and its id's bytes).
  struct Tree {
    std::string bytes;
    bool named = false;
    std::unordered_map<std::string_view, std::pair<bool, std::string_view>> names;
  };
  // The entry `name` of `tree`, the first of the name among those that read; none otherwise.
  const std::pair<bool, std::string_view>* entry_named(Tree& tree, std::string_view name, std::size_t id_bytes);

  // Ids looked up by their bytes wherever those lie.
  struct IdHash {
    using is_transparent = void;
    std::size_t operator()(std::string_view id) const { return std::hash<std::string_view>()(id); }
  };

  std::mutex mutex_;
  std::unordered_map<std::string, Tree, IdHash, std::equal_to<>> trees_;  // each tree read, by its id's bytes
  std::size_t tree_bytes_ = 0;                                            // theirs, all told
  std::shared_ptr<const FoundIndex> index_;                               // the index the records come from
  std::vector<index::CacheRecord> records_;
  std::vector<Folder> folders_;  // by record
  // The first record that names each tree, by the tree's id's bytes (viewing the records).
  std::unordered_map<std::string_view, std::size_t> by_tree_;
  std::size_t record_of(std::string_view tree) const;
  // The end of each record's subfolders' records, which follow it.
  std::vector<std::size_t> below_end_;
};

}  // namespace vintrel_core::git::detail
