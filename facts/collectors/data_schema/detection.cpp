// Recognising data files and schema files, down migrations, and the technology labels.
#include <algorithm>
#include <array>
#include <bit>
#include <cstdint>
#include <cstring>
#include <initializer_list>
#include <iterator>
#include <span>
#include <vector>

#include "core/text.hpp"
#include "facts/code_lex.hpp"
#include "facts/collectors/data_schema/cdk.hpp"
#include "facts/collectors/data_schema/cloudformation.hpp"
#include "facts/collectors/data_schema/data_schema.hpp"
#include "facts/collectors/data_schema/graphql.hpp"
#include "facts/collectors/data_schema/migrations.hpp"
#include "facts/collectors/data_schema/prisma.hpp"
#include "facts/collectors/data_schema/protobuf.hpp"
#include "facts/collectors/data_schema/re.hpp"
#include "facts/collectors/data_schema/terraform.hpp"

namespace vintrel_facts::collectors::data_schema {

namespace {

// Tells from paths and text whether a file holds data, a schema or a migration, and which
// technology label and family it gets. Extensions pick a schema reader from a table. Globs
// recognise data files and migration folders, behind a cheap test of the path's names. Migration
// frameworks are found by marker texts, then by folder, and that answer helps rule out plain code
// lying in a migrations folder. The labels come last, from what the parsed schema files and the
// recorded technology uses agree on. The matchers and patterns are function statics, built on
// first use and then shared by later calls.
std::optional<std::vector<models::Model>> graphql_reader(std::string_view text) { return graphql::read_graphql(text); }

std::optional<std::vector<models::Model>> prisma_reader(std::string_view text) { return prisma::parse(text); }

std::optional<std::vector<models::Model>> protobuf_reader(std::string_view text) { return protobuf::parse(text); }

std::optional<std::vector<models::Model>> terraform_reader(std::string_view text) { return terraform::parse(text); }

std::optional<std::vector<models::Model>> cloudformation_reader(std::string_view text) {
  return cloudformation::parse(text);
}

std::optional<std::vector<models::Model>> cdk_reader(std::string_view text) { return cdk::parse(text); }

// One extension, written without its dot, and the kind given for it. Several rows share one
// reader, so a change to a format's kind has to be made in each of its rows.
struct KindRow {
  std::string_view ext;
  SchemaKind kind;
};

const KindRow kKinds[] = {
    {"graphql", {"graphql", graphql_reader, false}},
    {"graphqls", {"graphql", graphql_reader, false}},
    {"gql", {"graphql", graphql_reader, false}},
    {"prisma", {"prisma", prisma_reader, false}},
    {"proto", {"protobuf", protobuf_reader, false}},
    {"tf", {"terraform", terraform_reader, true}},
    {"tofu", {"terraform", terraform_reader, true}},
    {"yml", {"cloudformation", cloudformation_reader, true}},
    {"yaml", {"cloudformation", cloudformation_reader, true}},
    {"ts", {"aws-cdk", cdk_reader, true}},
    {"tsx", {"aws-cdk", cdk_reader, true}},
    {"mts", {"aws-cdk", cdk_reader, true}},
    {"cts", {"aws-cdk", cdk_reader, true}},
    {"js", {"aws-cdk", cdk_reader, true}},
    {"jsx", {"aws-cdk", cdk_reader, true}},
    {"mjs", {"aws-cdk", cdk_reader, true}},
    {"cjs", {"aws-cdk", cdk_reader, true}},
};

// Compares labels exactly, case included. "CockroachDB" and "MongoDB" are not among them, so such
// a Prisma provider never becomes a candidate in `migration_tech`.
bool is_sql_database(std::string_view tech) {
  return tech == "MySQL" || tech == "SQLite" || tech == "Oracle" || tech == "PostgreSQL" || tech == "SQL Server";
}

// The top folder of a path: "api/db/1.sql" gives "api". A path without a slash gives an empty
// view, so files at the root count as one tree of their own.
std::string_view first_component(std::string_view path) {
  const std::size_t slash = path.find('/');
  return slash == std::string_view::npos ? std::string_view() : path.substr(0, slash);
}

}  // namespace

// The extension alone decides: a ".yaml" or ".ts" path gets a kind whatever its text holds.
// Whether the text really has models is left to the reader, whose result is optional.
std::optional<SchemaKind> schema_kind(std::string_view path) {
  const std::string_view ext = vintrel_facts::data_models::extension(path);
  if (ext.empty()) return std::nullopt;
  for (const auto& row : kKinds)
    if (row.ext == ext) return row.kind;
  return std::nullopt;
}

namespace {

// The folders of migrations, as globs: the first of the data files' globs.
constexpr std::string_view kMigrationGlobs[] = {
    "**/{alembic,migrations,Migrations,migration}/**",
    "**/db/migrate/**",
    "**/db/changelog/**",
    "**/evolutions/**/*.sql",
    "**/drizzle/**/*.sql",
};

}  // namespace

namespace {

// The other data files.
constexpr std::string_view kOtherDataGlobs[] = {
    "**/*.{prisma,dbml,cql,esdl,edmx}",
    "**/{schema,structure}.sql",
    "**/db/schema.rb",
    "**/drizzle/schema.ts",
    "**/*.hbm.xml",
    "**/*.{orm,dcm}.{xml,yml,yaml}",
    "**/*.xcdatamodeld/**",
    "**/firestore.indexes.json",
    "**/*.{graphql,graphqls,gql}",
    "**/*.{proto,avsc,avdl,thrift,fbs,capnp}",
};

// Kept apart from the migration globs because `no_migration` must know whether a file in a
// migrations folder is a data file in its own right.
const vintrel_core::glob::Matcher& other_data_files() {
  static const vintrel_core::glob::Matcher m = vintrel_core::glob::Matcher::lenient(kOtherDataGlobs);
  return m;
}

}  // namespace

const vintrel_core::glob::Matcher& data_file_globs() {
  static const vintrel_core::glob::Matcher m = [] {
    // Both lists go into one matcher, so a single match answers for migrations and other data
    // files alike. A glob added to either list is picked up here, but also needs an entry in the
    // names or marks below.
    std::vector<std::string_view> globs(std::begin(kMigrationGlobs), std::end(kMigrationGlobs));
    globs.insert(globs.end(), std::begin(kOtherDataGlobs), std::end(kOtherDataGlobs));
    return vintrel_core::glob::Matcher::lenient(std::span<const std::string_view>(globs));
  }();
  return m;
}

namespace {

// What a path one of the data files' globs matches holds, glob by glob: a folder of one of
// these names (or one whose name ends with ".xcdatamodeld"), or a last name with one of the
// texts that start with a "." at one of its "."s. Most paths hold none of them, and are told
// apart without the globs.
constexpr std::string_view kDataFolderNames[] = {
    "alembic", "migrations", "Migrations", "migration", "migrate", "changelog", "evolutions", "drizzle",
};
// A mark is compared with the start of the text at a dot, so ".graphql" covers ".graphqls" too.
// The closing dot of ".orm." asks for a further extension: "User.orm.xml" has it, "User.orm" does
// not.
constexpr std::string_view kDataNameMarks[] = {
    ".prisma",  ".dbml", ".cql",   ".esdl", ".edmx", ".sql",    ".rb",  ".hbm.xml",      ".orm.",  ".dcm.",
    ".graphql", ".gql",  ".proto", ".avsc", ".avdl", ".thrift", ".fbs", ".indexes.json", ".capnp",
};

// The lengths of those names, as bits.
constexpr std::uint32_t kDataFolderLengths = [] {
  // Bit n is set when some folder name has n characters. The present names have 7, 9 or 10, so
  // bits 7, 9 and 10 are set.
  std::uint32_t bits = 0;
  for (const auto name : kDataFolderNames) bits |= std::uint32_t{1} << name.size();
  return bits;
}();
// Shifting a 32-bit value by 32 or more is undefined, so a longer folder name has to stop the
// build here.
static_assert(std::all_of(std::begin(kDataFolderNames), std::end(kDataFolderNames),
                          [](std::string_view name) { return name.size() < 32; }));

// Names are compared with their case, which is why both "migrations" and "Migrations" are listed.
bool data_folder(std::string_view name) {
  if (name.ends_with(".xcdatamodeld")) return true;
  // The size test must come first, as it keeps the shift in range. The bit test then turns away
  // most lengths without comparing texts: "src" has 3 characters and bit 3 is clear.
  if (name.size() >= 32 || !(kDataFolderLengths >> name.size() & 1)) return false;
  return std::find(std::begin(kDataFolderNames), std::end(kDataFolderNames), name) != std::end(kDataFolderNames);
}

// The marks of the last names by the character after their ".", as bits of their indices.
static_assert(std::size(kDataNameMarks) <= 32);
// For 'g' the entry has bits 10 and 11, the indices of ".graphql" and ".gql". A character that
// starts no mark has 0. The 128 entries are enough because the marks are ASCII.
constexpr auto kNameMarksAfterDot = [] {
  std::array<std::uint32_t, 128> by{};
  for (std::size_t i = 0; i < std::size(kDataNameMarks); ++i)
    by[static_cast<unsigned char>(kDataNameMarks[i][1])] |= std::uint32_t{1} << i;
  return by;
}();

// Needs an ASCII name, since a byte of 0x80 or more would index past the table; `may_be_data_file`
// checks that beforehand. Every dot is tried, not just the last: "order.orm.xml" is found at its
// first dot. The loop condition also keeps a dot at the very end from being read past.
bool data_name(std::string_view name) {
  for (auto dot = name.find('.'); dot != std::string_view::npos && dot + 1 < name.size();
       dot = name.find('.', dot + 1)) {
    // The tail keeps its dot, as the marks do. The character after it selects the few marks worth
    // comparing, and the loop takes them from the lowest bit up, clearing each one tried.
    const std::string_view tail = name.substr(dot);
    // The name is ASCII.
    for (auto marks = kNameMarksAfterDot[static_cast<unsigned char>(tail[1])]; marks != 0; marks &= marks - 1)
      if (tail.starts_with(kDataNameMarks[std::countr_zero(marks)])) return true;
  }
  return false;
}

// Tests eight bytes at once through their high bits, then the rest one by one: 13 bytes take one
// word and five single steps. The copy by `memcpy` allows for text that is not aligned. An empty
// text counts as ASCII.
bool ascii(std::string_view text) {
  std::size_t i = 0;
  for (; i + 8 <= text.size(); i += 8) {
    std::uint64_t word = 0;
    std::memcpy(&word, text.data() + i, 8);
    if (word & 0x8080808080808080u) return false;
  }
  for (; i < text.size(); ++i)
    if (static_cast<unsigned char>(text[i]) >= 0x80) return false;
  return true;
}

// True is just a maybe that the globs settle; false is final, because `is_data_file` then skips
// them. So it may let too much through ("notes.sqlite" passes on ".sql") but must not refuse a
// path that a glob matches.
bool may_be_data_file(std::string_view path) {
  // The globs read a path that is not ASCII otherwise than byte by byte.
  if (!ascii(path)) return true;
  std::size_t start = 0;  // where the path's current name starts
  // Names followed by a slash are tested as folders, and the last one as a file name. In
  // "app/migrations/0001.py", "app" fails on its length and "migrations" ends the search.
  for (auto slash = path.find('/'); slash != std::string_view::npos; slash = path.find('/', start)) {
    if (data_folder(path.substr(start, slash - start))) return true;
    start = slash + 1;
  }
  return data_name(path.substr(start));
}

}  // namespace

// The order matters for cost: the matcher is not even built until a path passes the first test.
bool is_data_file(std::string_view path) { return may_be_data_file(path) && data_file_globs().matches(path); }

// Uses the migration globs alone. Under "evolutions" and "drizzle" they ask for ".sql", so a
// "schema.ts" beside Drizzle's SQL files does not make it a migration.
bool in_migrations_folder(std::string_view path) {
  static const vintrel_core::glob::Matcher m = vintrel_core::glob::Matcher::lenient(kMigrationGlobs);
  return m.matches(path);
}

namespace {

// A framework's migrations: the extensions of its files, what its text holds (any of the
// markers: the shape of a migration of the framework, its class, function or builder) or,
// failing that, the folder its files lie in, and whether a reader reads them.
struct FrameworkRow {
  std::string_view name;
  // An `initializer_list` does not own its elements. The views stay valid here because the rows
  // are static objects initialised in place; a row built in a function and returned would be left
  // with dangling lists.
  std::initializer_list<std::string_view> exts;
  std::initializer_list<std::string_view> markers;
  std::string_view folder;  // a path part ("/priv/repo/migrations/") that alone shows it
  bool read;
};

// Row order decides between frameworks sharing an extension: a ".ts" text with both "QueryRunner"
// and "Knex" is taken as TypeORM. Markers are plain, case-sensitive substrings, so a short or
// common one placed early can claim files from the rows below.
const FrameworkRow kFrameworks[] = {
    {"Django", {"py"}, {"from django.db import migrations", "migrations.Migration"}, {}, false},
    {"Alembic", {"py"}, {"def upgrade"}, {}, true},
    {"Rails", {"rb"}, {"ActiveRecord::Migration"}, "/db/migrate/", false},
    {"Sequel", {"rb"}, {"Sequel.migration"}, {}, false},
    {"Ecto", {"ex", "exs"}, {"Ecto.Migration"}, "/priv/repo/migrations/", false},
    {"TypeORM", {"ts", "js", "mts", "cts", "mjs", "cjs"}, {"MigrationInterface", "QueryRunner"}, {}, false},
    {"Sequelize", {"ts", "js", "mts", "cts", "mjs", "cjs"}, {"queryInterface", "QueryInterface"}, {}, false},
    {"knex", {"ts", "js", "mts", "cts", "mjs", "cjs"}, {"knex.schema", "Knex"}, {}, false},
    {"EF Core", {"cs"}, {"migrationBuilder", "MigrationBuilder", "ModelSnapshot", "BuildTargetModel"}, {}, true},
    {"FluentMigrator", {"cs"}, {"FluentMigrator"}, {}, false},
    {"Laravel", {"php"}, {"Illuminate\\", "Schema::"}, {}, true},
    {"Doctrine", {"php"}, {"Doctrine\\Migrations", "extends AbstractMigration"}, {}, true},
    {"Phinx", {"php"}, {"Phinx\\"}, {}, false},
    {"Yii", {"php"}, {"yii\\db\\Migration"}, {}, false},
    {"goose", {"go"}, {"goose.Add", "github.com/pressly/goose"}, {}, false},
    {"Flyway", {"java", "kt"}, {"BaseJavaMigration"}, {}, false},
    {"Liquibase", {"xml", "yaml", "yml", "json"}, {"databaseChangeLog"}, {}, false},
};

// The code extensions a migration of some framework is written in.
constexpr std::string_view kCodeExts[] = {"py", "rb", "ex",  "exs",  "ts", "js",    "mts", "cts",  "mjs",  "cjs",
                                          "go", "cs", "php", "java", "kt", "scala", "rs",  "dart", "swift"};

}  // namespace

// A ".sql" file is answered from its extension, without looking at the text. For others an empty
// result means that neither a marker nor a folder spoke for a framework.
std::optional<MigrationFramework> migration_framework(std::string_view path, std::string_view text) {
  const std::string_view ext = vintrel_facts::data_models::extension(path);
  if (ext == "sql") return MigrationFramework{"SQL", true};
  // The leading slash lets "db/migrate/1_add.rb" contain "/db/migrate/" even when the folder is at
  // the root.
  const std::string slashed = "/" + std::string(path);
  for (const auto& row : kFrameworks) {
    if (std::find(row.exts.begin(), row.exts.end(), ext) == row.exts.end()) continue;
    for (std::string_view marker : row.markers)
      if (text.find(marker) != std::string_view::npos) return MigrationFramework{row.name, row.read};
  }
  // A second pass, so that a folder never outranks a marker of a later row: a ".rb" file in
  // "db/migrate" holding "Sequel.migration" is Sequel, although the Rails row comes first.
  for (const auto& row : kFrameworks)
    if (!row.folder.empty() && std::find(row.exts.begin(), row.exts.end(), ext) != row.exts.end() &&
        slashed.find(row.folder) != std::string::npos)
      return MigrationFramework{row.name, row.read};
  return std::nullopt;
}

// True when a file lies in a migrations folder but is not a migration, such as a code helper
// beside them. Both sides of a change are examined, and doubt gives false, so the file keeps
// counting as a migration.
bool no_migration(std::string_view path, std::optional<std::string_view> old_path, bool binary, bool docs,
                  std::optional<std::string_view> base_text, std::optional<std::string_view> head_text) {
  const auto code = [](std::string_view p) {
    const std::string_view ext = vintrel_facts::data_models::extension(p);
    return std::find(std::begin(kCodeExts), std::end(kCodeExts), ext) != std::end(kCodeExts);
  };
  // For a renamed file the old text must be judged under its old path, whose extension and folder
  // may differ.
  const std::string_view base_path = old_path ? *old_path : path;
  if (!in_migrations_folder(path) && !in_migrations_folder(base_path)) return false;
  // Comes before the binary and docs test, so a data file such as "schema.prisma" is never ruled
  // out by those flags.
  if (other_data_files().matches(path) || other_data_files().matches(base_path)) return false;
  if (binary || docs) return true;
  // An extension outside the code list on either side ends the search with false: a ".sql" or
  // ".xml" file in the folder is not ruled out.
  if (!code(path) || !code(base_path)) return false;
  // A side without text is skipped, so an added or deleted file is judged by the side it has.
  if (head_text && migration_framework(path, *head_text)) return false;
  if (base_text && migration_framework(base_path, *base_text)) return false;
  return true;
}

bool shows_schema_statements(std::string_view path, std::string_view text) {
  namespace cl = vintrel_facts::code_lex;
  const std::string_view ext = vintrel_facts::data_models::extension(path);
  // Comments, and docstrings in Python, go first so that SQL merely described there does not count
  // as a statement.
  std::string code = cl::without_comments(text, cl::language_of(path));
  if (ext == "py") code = migrations::without_docstrings(std::move(code));
  // The up part only: what the down part does runs when the migration is undone.
  static const re::Pattern& down =
      re::compile(R"((?m)^[ \t]*def\s+downgrade\s*\(|(?:^|\W)function\s+down\s*\(|(?:^|\W)void\s+Down\s*\()");
  // The groups are views into the searched text, so the offset of `g[0]` from the start of `up` is
  // where the down part begins. `code` must stay unchanged from here on, since `up` points into
  // it.
  std::vector<std::string_view> g;
  std::string_view up = code;
  if (re::search(down, up, g)) up = up.substr(0, static_cast<std::size_t>(g[0].data() - up.data()));
  // Ignores case and allows qualifiers between verb and object, repeated if need be: "CREATE
  // UNIQUE INDEX" and "create or replace view" match, "INSERT INTO users" does not.
  static const re::Pattern& statements = re::compile(
      R"((?i)(?:^|\W)(?:create|alter|drop|rename|truncate)\s+(?:(?:or\s+replace|temp|temporary|unique|unlogged|if\s+(?:not\s+)?exists)\s+)*(?:table|index|view|schema|type|sequence|extension|trigger|function|procedure|constraint|column|database)(?:\W|$))");
  // Covers migrations that change the schema through builder calls and contain no SQL, such as
  // `op.add_column` or `$table->string(`. Unlike the statements, these are matched with their
  // case.
  static const re::Pattern& calls = re::compile(
      R"((?:^|\W)op\s*\.\s*(?:add_|drop_|create_|alter_|rename_|execute|bulk_insert|batch_alter_table)|Schema\s*::\s*(?:create|table|drop|dropIfExists|rename|dropColumns)\s*\(|\$table\s*->\s*\w+\s*\(|addSql\s*\(|\$schema\s*->\s*(?:createTable|dropTable|getTable)\s*\(|migrationBuilder\s*\.\s*\w+)");
  return re::search(statements, up, g) || re::search(calls, up, g);
}

// The results are dropped on purpose: an empty path is enough to make `in_migrations_folder` build
// its static matcher before the first real path arrives.
void compile_ahead() {
  // The globs of data files are compiled once a path may be one (`is_data_file`).
  (void)in_migrations_folder("");
  (void)vintrel_facts::data_models::is_own("");
}

// Works on a lowercased copy, so the texts compared below have to be lowercase as well.
bool is_down_migration(std::string_view input) {
  const std::string path = vintrel_core::text::ascii_lower(input);
  const std::size_t slash = path.rfind('/');
  const std::string name = slash == std::string::npos ? path : path.substr(slash + 1);
  // "down" is the shortest name that can match, and the same bound keeps the subtraction of the
  // four characters of ".sql" from wrapping around.
  if (name.size() >= 4) {
    // Dropping ".sql" puts the direction at the end: "0001_init.down.sql" becomes
    // "0001_init.down".
    const std::string stem = name.ends_with(".sql") ? name.substr(0, name.size() - 4) : name;
    if (stem == "down" || stem.ends_with(".down") || stem.ends_with("_down") || stem.ends_with("-down")) return true;
  }
  if (path.find("/down/") != std::string::npos) return true;
  // The naming of Flyway's undo scripts, as in "U2__add_users.sql". The digit after the "u" keeps
  // out names like "users__seed.sql".
  return name.size() >= 2 && name[0] == 'u' && name[1] >= '0' && name[1] <= '9' &&
         name.find("__", 1) != std::string::npos;
}

// The first provider found in a datasource block settles the answer, even when it has no label; a
// datasource without a provider is passed over.
std::optional<std::string> prisma_provider(const schema::SchemaFile& file) {
  for (const auto& m : file.head) {
    if (m.kind != "datasource") continue;
    for (const auto& item : m.items) {
      if (item.name != "provider") continue;
      // The details are compared with their quotes, as the schema file writes them, so a provider
      // given as anything but one of these literals has no label.
      static const std::pair<std::string_view, std::string_view> kLabels[] = {
          {"\"postgresql\"", "PostgreSQL"},  {"\"postgres\"", "PostgreSQL"}, {"\"mysql\"", "MySQL"},
          {"\"sqlite\"", "SQLite"},          {"\"mongodb\"", "MongoDB"},     {"\"sqlserver\"", "SQL Server"},
          {"\"cockroachdb\"", "CockroachDB"}};
      for (const auto& [detail, label] : kLabels)
        if (item.detail == detail) return std::string(label);
      return std::nullopt;
    }
  }
  return std::nullopt;
}

// A Prisma file's own provider comes first. Without one, the other Prisma files may lend theirs.
std::pair<std::string, Family> schema_tech(const schema::SchemaFile& file,
                                           const std::vector<schema::SchemaFile>& changed,
                                           const std::vector<schema::SchemaFile>& related) {
  if (file.format == "prisma") {
    if (auto own = prisma_provider(file)) return {*own, Family::Store};
    std::optional<std::string> label;
    bool differs = false;
    // Providers are gathered over both lists, and one that differs spoils the label: PostgreSQL in
    // one file and MySQL in another give plain "Prisma", not whichever was seen first.
    for (const auto* list : {&changed, &related})
      for (const auto& f : *list) {
        if (f.format != "prisma") continue;
        if (auto p = prisma_provider(f)) {
          if (!label) label = p;
          else if (*label != *p) differs = true;
        }
      }
    if (label && !differs) return {*label, Family::Store};
    return {"Prisma", Family::Store};
  }
  if (file.format == "protobuf") return {"Protobuf", Family::Message};
  if (file.format == "graphql") return {"GraphQL", Family::Api};
  // Every remaining format ends here, which covers the Terraform, CloudFormation and CDK kinds. A
  // new format needs its own line above, or it is labelled DynamoDB.
  return {"DynamoDB", Family::Store};
}

// Tries the folders of the path, then the databases used in the same top folder, and falls back on
// "Base SQL" when those are missing or disagree.
std::pair<std::string, Family> migration_tech(std::string_view path, const uses::Uses& uses,
                                              const std::vector<schema::SchemaFile>& changed) {
  // A folder named after an engine says which one the file is for.
  static const std::pair<std::string_view, std::string_view> kEngineFolders[] = {
      {"clickhouse", "ClickHouse"}, {"mongo", "MongoDB"},    {"mongodb", "MongoDB"},     {"cassandra", "Cassandra"},
      {"sqlite", "SQLite"},         {"mysql", "MySQL"},      {"postgres", "PostgreSQL"}, {"postgresql", "PostgreSQL"},
      {"sqlserver", "SQL Server"},  {"mssql", "SQL Server"}, {"oracle", "Oracle"},
  };
  // Stopping at the last slash leaves the file name out, and guarantees that the search for the
  // next slash succeeds. For "db/mysql/001.sql" it is 8: "db" is tried, then "mysql" gives MySQL.
  // Whole names are compared, and the outermost engine folder wins.
  const std::size_t last = path.rfind('/');
  for (std::size_t start = 0; last != std::string_view::npos && start < last;) {
    std::size_t end = path.find('/', start);
    const std::string folder = vintrel_core::text::ascii_lower(path.substr(start, end - start));
    for (const auto& [name, label] : kEngineFolders)
      if (folder == name) return {std::string(label), Family::Store};
    start = end + 1;
  }
  // Duplicates are kept, since just their agreement matters. Technologies that are not SQL
  // databases are left out, so a MongoDB use in the same tree does not prevent a label.
  std::vector<std::string> candidates;
  const std::string_view top = first_component(path);
  for (const auto& e : uses.entries())
    for (const auto& p : e.places)
      if (p.change != models::Change::Removed && first_component(p.path) == top && is_sql_database(e.tech))
        candidates.emplace_back(e.tech);
  // A Prisma provider speaks for the migrations of its own tree (a schema at the top for all).
  for (const auto& f : changed)
    if (f.format == "prisma" && (first_component(f.path).empty() || first_component(f.path) == top))
      if (auto p = prisma_provider(f); p && is_sql_database(*p)) candidates.push_back(*p);
  // The emptiness test is needed because `all_of` is true for an empty range, and `candidates[0]`
  // would then not exist. Two PostgreSQL entries give PostgreSQL; adding one MySQL entry gives
  // "Base SQL".
  if (!candidates.empty() &&
      std::all_of(candidates.begin(), candidates.end(), [&](const std::string& c) { return c == candidates[0]; }))
    return {candidates[0], Family::Store};
  return {"Base SQL", Family::Store};
}

}  // namespace vintrel_facts::collectors::data_schema
