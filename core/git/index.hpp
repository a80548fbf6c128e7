// git's index file read without git: its entries with the file state it keeps for each, and the
// tree its cache names for the whole index. Only what such a reader can trust is taken; anything
// else makes it say nothing, and the caller asks git.
#pragma once

#include <sys/stat.h>

#include <array>
#include <cstdint>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace vintrel_core::git::index {

/// The file state git keeps for an entry, each field cut to 32 bits as git keeps it.
struct Stamp {
  std::uint32_t ctime_s = 0;
  std::uint32_t ctime_ns = 0;
  std::uint32_t mtime_s = 0;
  std::uint32_t mtime_ns = 0;
  std::uint32_t ino = 0;
  std::uint32_t mode = 0;
  std::uint32_t uid = 0;
  std::uint32_t gid = 0;
  std::uint32_t size = 0;
};

/// One entry: its path byte for byte, its mode as git writes it (0100644, 0100755, 0120000,
/// 0160000), the id of its contents (its first 20 or 32 bytes, by the index's ids) and the
/// state kept. The path of a parsed entry views the names its index holds (`Index::names`).
struct Entry {
  std::string_view path;
  std::uint32_t mode = 0;
  std::array<unsigned char, 32> id{};
  Stamp stamp;
  bool skip_worktree = false;
};

/// An index every entry of which is a file at stage 0, none only intended to be added, none
/// marked unchanged by hand.
struct Index {
  std::vector<Entry> entries;  // in git's order
  /// The entries' paths one after another, which they view: shared by the copies of the index,
  /// so that an entry's path lives as long as one of them.
  std::shared_ptr<const std::string> names;
  /// The tree the cache names for the whole index, in hexadecimal; absent when the cache says
  /// it is out of date (or the index has none).
  std::optional<std::string> tree;
  /// The bytes of an object id: 20, or 32 for SHA-256.
  std::size_t id_bytes = 20;
  /// The cache's extension as the file holds it (empty when it has none); `cached_trees`
  /// reads it.
  std::string cache;
  /// When the index file was last written (seconds, nanoseconds).
  std::int64_t written_s = 0;
  std::int64_t written_ns = 0;
};

/// The index of `bytes`, whose object ids have `id_bytes` bytes (20, or 32 for SHA-256): its
/// versions 2 to 4, its check sum left unverified as git leaves it. Nothing when it is of
/// another form, cut short, holds a conflict, an entry only intended to be added, one marked
/// unchanged by hand or a folder entry, or an extension git requires readers to understand
/// (a split or sparse index among them).
std::optional<Index> parse(std::string_view bytes, std::size_t id_bytes);

/// The id of an entry's contents in hexadecimal.
std::string entry_id(const Entry& entry, const Index& index);

/// One record of the index's cache of trees, as the file holds it: the folder's own name
/// (empty for the top), the record of the folder it lies in (`kTop` for the top), its tree's id
/// as bytes (empty when the cache says it is out of date) and the count of entries it covers.
struct CacheRecord {
  static constexpr std::size_t kTop = static_cast<std::size_t>(-1);
  std::string_view name;
  std::size_t parent = kTop;
  std::string_view tree;
  std::size_t covered = 0;
};
/// The records of the cache, in its order (each folder before its subfolders), viewing the
/// index's bytes; none of a cache that does not read.
std::vector<CacheRecord> cache_records(const Index& index);
/// The path of the folder of record `at` (empty for the top, no slash at either end).
std::string record_folder(const std::vector<CacheRecord>& records, std::size_t at);

/// A folder whose tree the cache names as up to date: its path, its tree in hexadecimal, and
/// the count of entries it covers.
struct CachedTree {
  std::string folder;
  std::string tree;
  std::size_t covered = 0;
};
/// The folders the cache names an up-to-date tree for, in the cache's order.
std::vector<CachedTree> cached_trees(const Index& index);

/// The entries under `folder` (every entry for the top folder), `[first, second)` in the
/// index's order. When they are as many as a cached tree of that folder covers, they are
/// exactly that tree's files.
std::pair<std::size_t, std::size_t> entries_under(const Index& index, std::string_view folder);

/// The working tree's top folder and its index file, found from `folder` as git finds them
/// when nothing of git's environment changes where it looks, and the repository's settings
/// name no other working tree; nothing otherwise, nor for a repository without an index file.
struct Place {
  std::filesystem::path top;
  std::filesystem::path file;
};
std::optional<Place> find(const std::filesystem::path& folder);

/// The commit HEAD names, as the repository's own files tell it when they tell it plainly (a
/// detached id, or a branch whose ref file or packed line holds it); nothing otherwise. A hint
/// of whether the index may hold a revision's tree, never taken as git's answer.
std::optional<std::string> head_commit(const Place& place);

/// The index at `place.file` read and parsed as `parse` does, with the time it was written.
std::optional<Index> read(const Place& place, std::size_t id_bytes);

/// Whether the state of a file as `lstat` reads it is the one `entry` keeps, in every field git
/// compares (and in both times to the nanosecond).
bool same_state(const Entry& entry, const struct stat& st);

/// Whether `index` was written after the second of the time `entry` keeps for its file: git
/// then takes a file in the state the entry keeps (`same_state`) as unchanged without reading
/// it. A file changed in the second the index was written may have changed again unseen (it is
/// racily clean): git reads it to tell.
bool kept_after(const Entry& entry, const Index& index);

}  // namespace vintrel_core::git::index
