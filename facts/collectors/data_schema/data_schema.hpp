// The "data-schema" collector: one fact per changed data file (schema definitions read into
// the neutral model and compared, migrations read into the operations the change adds, other
// recognised data files with their line counts) and one per storage technology the changed
// code uses. Its detection, the recognition of schema files and the technology labels.
#pragma once

#include <atomic>
#include <cstdint>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "core/glob.hpp"
#include "facts/context/collector.hpp"
#include "facts/collectors/data_schema/models.hpp"
#include "facts/collectors/data_schema/schema.hpp"
#include "facts/collectors/data_schema/uses.hpp"
#include "facts/data_models.hpp"

namespace vintrel_facts::collectors::data_schema {

using vintrel_facts::data_models::Family;

/// The reader of one side of a schema file; none when the text cannot be read at all.
using SchemaReader = std::optional<std::vector<models::Model>> (*)(std::string_view text);

/// What a schema-definition file is and how to read it.
struct SchemaKind {
  std::string_view format;
  SchemaReader parser = nullptr;  // none while no reader is built for the format
  bool iac = false;
};

/// The kind of `path` by the extension of its last component; none for other files.
std::optional<SchemaKind> schema_kind(std::string_view path);

/// The matcher of the fifteen globs of data files.
const vintrel_core::glob::Matcher& data_file_globs();

/// Whether one of the globs of data files matches `path` (as `data_file_globs` tells it).
bool is_data_file(std::string_view path);

/// Compiles the patterns that the detection tries every changed path with (the globs of data
/// files once a path may be one).
void compile_ahead();

/// Whether an SQL migration file is a down or undo migration (by its lower-cased path).
bool is_down_migration(std::string_view path);

/// The technology label and family of a schema file, given all the schema files read.
std::pair<std::string, Family> schema_tech(const schema::SchemaFile& file,
                                           const std::vector<schema::SchemaFile>& changed,
                                           const std::vector<schema::SchemaFile>& related);

/// The technology label of a migration at `path`: the one SQL database the changed code or the
/// Prisma files name near it, else "Base SQL"; family "store".
std::pair<std::string, Family> migration_tech(std::string_view path, const uses::Uses& uses,
                                              const std::vector<schema::SchemaFile>& changed);

/// What a migration file looks like by its path and text: the framework it shows (empty when
/// none) and whether a reader of this collector reads that framework.
struct MigrationFramework {
  std::string_view name;
  bool read = false;
};

/// The framework of a changed file under a migrations folder whose text is `text`: the one whose
/// migration's shape the text shows (its class, function or builder) or whose folder holds it;
/// "SQL" for an SQL script. None for a file that is no migration of any framework.
std::optional<MigrationFramework> migration_framework(std::string_view path, std::string_view text);

/// Whether a changed file that lies in a migrations folder (at `path` or its previous path), and
/// is no other data file, is none of the migrations there: a binary file, a document (`docs`),
/// or code that is no migration of any framework on either side (the texts given). Such a file
/// gives no fact.
bool no_migration(std::string_view path, std::optional<std::string_view> old_path, bool binary, bool docs,
                  std::optional<std::string_view> base_text, std::optional<std::string_view> head_text);

/// Whether the up part of a framework migration's code (comments and docstrings left out) holds
/// schema statements: SQL that creates, alters, drops, renames or truncates, or the framework's
/// own schema calls.
bool shows_schema_statements(std::string_view path, std::string_view text);

/// Whether `path` lies in a migrations folder (the first five data-file globs).
bool in_migrations_folder(std::string_view path);

/// The Prisma provider label of a file's datasource, if it names a known one.
std::optional<std::string> prisma_provider(const schema::SchemaFile& file);

/// The facts of the change; failure: the text of a failed batch read.
vintrel_core::error::ErrorResult<std::vector<vintrel_core::model::FactDraft>> collect_facts(
    const context::Context& ctx, const std::vector<changes::FileChange>& files);
/// The same, with base texts read before (by path) taken instead of being read again.
vintrel_core::error::ErrorResult<std::vector<vintrel_core::model::FactDraft>> collect_facts(
    const context::Context& ctx, const std::vector<changes::FileChange>& files,
    std::shared_ptr<const std::map<std::string, std::optional<std::string>>> known);

/// Whether `collect_facts` of `files` gives any fact, worked out with the least reading: the
/// paths first, then the head texts, then the base texts (which are kept for the collection of
/// the same context on this thread), the schema files last. Failure: the text of a failed batch
/// read (a change that its paths settle reads nothing). Once `settled` is set (by a search
/// beside it that found a fact will come), it gives true at its next step.
vintrel_core::error::ErrorResult<bool> detect_facts(const context::Context& ctx,
                                                    const std::vector<changes::FileChange>& files,
                                                    const std::atomic<bool>* settled = nullptr);

}  // namespace vintrel_facts::collectors::data_schema
