// The schema files of one collection indexed as one schema: every model diff of every file,
// references resolved by name (scoped, preferring the same file, then nearby folders), the
// unchanged models around the changed ones, and the model part of a changed file's fact.
// A `Schema` points into the `SchemaFile`s it was built from, which must outlive it.
#pragma once

#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <tuple>
#include <utility>
#include <vector>

#include "core/json.hpp"
#include "facts/collectors/data_schema/models.hpp"

namespace vintrel_facts::collectors::data_schema::schema {

using models::Model;
using models::ModelDiff;
using Value = vintrel_core::json::Value;

/// One schema-definition file read on both sides.
struct SchemaFile {
  std::string path;
  std::vector<Model> head;
  std::optional<std::vector<Model>> base;  // absent: read on head only, base equals head
  std::string_view format;
  bool iac = false;
};

/// Moves the base declarations of a model that left exactly one file for exactly one other
/// into the base of the file where it is at head.
void carry_moved_models(std::vector<SchemaFile>& files);

/// How many leading "/"-separated components two folders share ("" and "" share 1).
std::uint32_t shared_dirs(std::string_view a, std::string_view b);

/// The text before the last "/" of `path`, empty without one.
std::string_view dir_of(std::string_view path);

/// A model diff placed in the schema.
struct Node {
  ModelDiff diff;
  std::string path;
  std::string_view format;
  bool iac = false;
};

enum class Side { Base, Head };

/// The unchanged models shown with one changed file.
struct Neighbours {
  std::vector<std::size_t> nodes;
  std::uint64_t omitted = 0;
};

/// The model entries of a changed file's fact, and whether the change is risky.
struct FileData {
  Value data;  // "format", "models", "truncated"?, "neighbours"?, "neighboursOmitted"?
  bool risk = false;
};

class Schema {
 public:
  /// Appends and indexes the nodes of `files`.
  void add_files(const std::vector<SchemaFile>& files);
  /// The neighbours of every changed file, by path (40 places for all files together).
  std::map<std::string, Neighbours> neighbours() const;
  /// The model entries of the changed file `path`; none when it has no changed model.
  std::optional<FileData> file_data(std::string_view path, const Neighbours* neighbours) const;

  const std::vector<Node>& nodes() const { return nodes_; }
  /// The model object of node `n`.
  Value json(std::size_t n) const;
  /// The node that reference `r` of node `n` names on `side`, if any.
  std::optional<std::size_t> resolve(std::size_t n, std::string_view r, Side side) const;
  std::vector<std::size_t> resolve_all(const std::vector<std::string>& names, std::size_t n, Side side) const;

 private:
  bool exists(std::size_t i, Side side) const;
  std::optional<std::size_t> resolve_in_file(const std::vector<std::size_t>& idx, std::size_t n, Side side) const;
  std::optional<std::size_t> resolve_nearest(const std::vector<std::size_t>& idx, std::size_t n, Side side,
                                             const std::string& c) const;
  std::uint8_t item_rank(const models::ItemDiff& d, std::size_t n) const;
  Value item_json(const models::ItemDiff& d, std::size_t n) const;
  Value refs_json(const std::vector<std::string>& before, const std::vector<std::string>& after, std::size_t n) const;

  std::vector<Node> nodes_;
  std::map<std::string, std::pair<std::size_t, std::size_t>, std::less<>> files_;
  std::map<std::pair<std::string, std::string>, std::vector<std::size_t>> names_;
  mutable std::map<std::tuple<std::string, std::string, std::string, Side>, std::optional<std::size_t>> cache_;
};

/// The shown form of an item detail, at most 200 characters, from its `skip`-th character.
std::string excerpt(std::string_view text, std::size_t skip);

}  // namespace vintrel_facts::collectors::data_schema::schema
