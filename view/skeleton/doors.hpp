// The computed doors map of the skeleton (entry and exit doors, unit and table subjects, area
// and table boxes) and the entity rows of the routes, API contracts and infrastructure a change
// touches. Pure functions over the diff and the facts; nothing here fails.
#pragma once

#include <cstdint>
#include <map>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "core/json.hpp"
#include "view/skeleton/doors/door.hpp"
#include "view/skeleton/entities.hpp"
#include "view/skeleton/inputs.hpp"

namespace vintrel_view::skeleton {

/// The file name cut at its first ".", without its leading run of digits, "-" and "_" (kept
/// whole when it is only such characters): the name a migration file is known by.
std::string stem_key(std::string_view path);

/// Whether a changed data file is a migration: its path names one ("migration", "migrations"),
/// or it lies in a "migrate" folder (Rails' db/migrate) or in Alembic's alembic/versions; the JSON
/// files of a "meta" folder (Drizzle's journal and schema snapshots) are none.
bool is_migration_path(std::string_view path);

/// The name a migration is known by: `stem_key` of its file, the name of its folder when its
/// framework fixes the file's name (Prisma's «migration.sql», «up.sql» and «down.sql»), or what
/// follows the revision of an Alembic migration in a "versions" folder.
std::string migration_name(std::string_view path);

/// The file name cut at its first "." (the whole name for a dot-file), without a leading
/// "test_" and one trailing test marker, so that a source file and its tests agree.
std::string test_stem(std::string_view path);

/// Whether a changed file is a test file: a test path of the facts, a match of the
/// classifier's test patterns, a test marker in its name, or a test folder.
bool is_test_file(const Inputs& inputs, std::string_view path);

/// The category of a changed path: its diff-composition fact's, else the classifier's.
std::string file_category(const Inputs& inputs, std::string_view path);

/// The test files and the other files, each in input order.
std::pair<std::vector<const FileDiff*>, std::vector<const FileDiff*>> split_tests(
    const Inputs& inputs, const std::vector<const FileDiff*>& files);

}  // namespace vintrel_view::skeleton

namespace vintrel_view::skeleton::doors {

/// The three lists of the doors map.
struct DoorsMap {
  std::vector<Value> subjects;
  std::vector<Value> doors;
  std::vector<Value> boxes;
};

/// The computed subjects, doors and boxes of a change; three empty lists when no entry door
/// was found.
DoorsMap doors_map(const Inputs& inputs);

/// One entry per api-contract fact, in fact order, appended to `entries`: grouped per API,
/// with the fact's message and consumers as note and "breaks" for a breaking change.
void api_items(const FactList& facts, std::vector<entities::Entry>& entries);
/// One entry per infra fact, in fact order, appended to `entries`: grouped per resource type.
void resource_items(const FactList& facts, std::vector<entities::Entry>& entries);
/// One entry per route fact, in fact order, grouped per router and app root; `roots` the
/// distinct `root` texts of their data.
std::vector<entities::Entry> route_items(const FactList& facts, const std::set<std::string>& roots);

/// A place in code: a path, a line and the change as found (null when absent).
struct Place {
  std::string_view path;
  std::uint64_t line = 0;
  Value change;
};

/// A place read from `v`: an object with a text "path" and a non-negative integer "line".
std::optional<Place> read_place(const Value& v);
/// One entity item per place, named "file:line" (the whole path when two places would share
/// that name), with an "at" for a head line the diff shows.
std::vector<model::EntityItem> place_items(const std::vector<Place>& places, const Fact& fact, const DiffIndex& index);

/// "nuxt" → "Nuxt", "next-app" → "Next.js (app)", … ; any other id unchanged.
std::string framework_name(std::string_view router);

}  // namespace vintrel_view::skeleton::doors
