// The GraphQL schemas a change's files form: which files of each side belong together (they
// refer to each other's types, or the project's graphql-config names them as one schema), the
// comparison units of the changed files, and the texts of a unit joined into one schema a side.
// The api-contract collector and the providers of the "graphql-inspector" format both compare
// these units.
#pragma once

#include <array>
#include <cstddef>
#include <functional>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/glob.hpp"
#include "facts/changes.hpp"
#include "facts/readers/graphql_inspector.hpp"

namespace vintrel_facts::readers::graphql_schema {

/// The changed GraphQL files compared together and the files their comparison reads.
struct SchemaGroup {
  std::vector<std::size_t> changed;  // increasing
  std::vector<std::size_t> files;    // increasing, the changed ones among them
  bool operator==(const SchemaGroup&) const = default;
};

/// The schemas the changed GraphQL files belong to: on each side, a file needs the files that
/// declare a type (or directive) it uses and does not declare itself, the language's own
/// scalars, directives and introspection types aside (of several, those that
/// share most folders with it; of several as near, those in a folder it reads already), and
/// what those need in turn; a changed file's comparison reads
/// what it needs on either side, and changed files one of which reads the other are compared
/// together, as are the changed files of one list of `named` (a schema the configuration names).
/// `texts[i][s]` is the text of file i on side s (empty where the side lacks it), `paths[i]` its
/// path, `changed[i]` whether it changed; gives the groups in the order of their first changed
/// file.
std::vector<SchemaGroup> schema_groups(const std::vector<std::vector<std::string_view>>& texts,
                                       const std::vector<std::string>& paths, const std::vector<bool>& changed,
                                       const std::vector<std::vector<std::size_t>>& named = {});

/// The files graphql-config is read from at the root of a side, in the order it looks for them.
/// Its JavaScript, TypeScript and TOML forms are neither run nor read: only these YAML and JSON
/// texts are.
inline constexpr std::array<std::string_view, 7> kConfigFiles = {
    "graphql.config.json", "graphql.config.yaml", "graphql.config.yml", ".graphqlrc",
    ".graphqlrc.json",     ".graphqlrc.yml",      ".graphqlrc.yaml"};

/// The schemas one graphql-config text names (`name` is its file name, JSON when it ends with
/// ".json", else YAML), each its path globs: its `schema` (a text or a list of texts) and the
/// `schema` of each of its `projects`; a leading "./" is dropped, and URLs, absolute paths,
/// negations and patterns that are no glob are left out. Nothing when the text is not a
/// config.
std::vector<std::vector<std::string>> config_schemas(std::string_view name, std::string_view text);

/// The schemas of the first file of `kConfigFiles` that `texts` (root path to text, none when
/// absent) holds; nothing when none does.
std::vector<std::vector<std::string>> first_config_schemas(
    const std::map<std::string, std::optional<std::string>>& texts);

/// One GraphQL file a changed one's comparison may read: its path at head (at base when
/// removed), its path at base, its texts, and the changed file it is, when it is one.
struct Member {
  std::string path;
  std::string base_path;
  std::optional<std::string> base_text;
  std::optional<std::string> head_text;
  const changes::FileChange* change = nullptr;
};

/// Reads the texts of paths at base and at head, in the order asked; none where a side has no
/// such file.
using ReadSides = std::function<void(
    const std::vector<std::string>& base_paths, const std::vector<std::string>& head_paths,
    std::vector<std::optional<std::string>>& base_texts, std::vector<std::optional<std::string>>& head_texts)>;

/// The GraphQL files of the change's schemas: `changed` (in their order), then the files of
/// each side's list (none: the changed files alone) that `schema` matches, with their texts. A
/// file that changes without being one of `changed` is left out (another comparison has it).
std::vector<Member> members(const std::vector<const changes::FileChange*>& changed,
                            const std::vector<std::string>* head_files, const std::vector<std::string>* base_files,
                            const vintrel_core::glob::Matcher& schema, const ReadSides& read);

/// How the changed files of one group are compared: all together, once (`whole`: one of them
/// is there on both sides, or a removed one and an added one meet in it, a type moved out of the
/// first into the second), or each alone (a file added or removed is a change by itself).
struct Unit {
  SchemaGroup group;
  bool whole = false;
  bool operations = false;  // the one changed file is an operation document: nothing to compare
  /// Whether the comparison reads more than one file: the texts are joined.
  bool joined() const { return group.files.size() > 1; }
};

/// Whether a GraphQL text is an operation document: it defines operations or fragments (a
/// selection set at the top among them) and no type, interface, input, enum, union, scalar,
/// directive or schema, nor extends one.
bool operations_only(std::string_view text);

/// The units of `members`, in the order of their first changed file: `schema_groups` of their
/// texts, the changed files matched by one schema of the configuration at base (by their base
/// paths) or at head (by their head paths) being one.
std::vector<Unit> units(const std::vector<Member>& members, const std::vector<std::vector<std::string>>& base_schemas,
                        const std::vector<std::vector<std::string>>& head_schemas);

/// The units of the changed files `changed` (of one group) compared apart, each alone among
/// them with what it needs, the others read as they stand on each side: one unit per file, in
/// order, that file its one changed file. For changed files that join schemas into one the tool
/// cannot build (a data model written with its own directives, two services' schemas through a
/// common file); only the changes placed on its own file are each one's.
std::vector<Unit> apart(const std::vector<Member>& members, const std::vector<std::size_t>& changed);

/// The texts of `files` on one side (head, else base) joined, each ending with a line feed.
std::string joined(const std::vector<Member>& members, const std::vector<std::size_t>& files, bool head);

/// The files of a unit as the placing of its facts reads them.
std::vector<graphql_inspector::SchemaFile> schema_files(const std::vector<Member>& members,
                                                        const std::vector<std::size_t>& files);

}  // namespace vintrel_facts::readers::graphql_schema
