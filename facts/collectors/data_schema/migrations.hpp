// Migration files as steps: the dispatch that picks a file's reader from its path (EF Core for
// C#, the framework readers for PHP and Python, SQL otherwise), the EF Core reader of the Up
// method's "migrationBuilder." calls, and the reconciliation of a file's base and head steps
// into the operations the change introduces.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/json.hpp"
#include "facts/collectors/data_schema/lex.hpp"

namespace vintrel_facts::collectors::data_schema::migrations {

using Value = vintrel_core::json::Value;

/// One side of one migration file: its format label and its steps (never empty).
struct Migration {
  std::string_view format;
  std::vector<Value> steps;
};

/// The migration of `text` (one side's content) by the path's ending; none without a step. The
/// SQL it holds or hands to its database is read in the SQL form `sql`.
std::optional<Migration> read_migration(std::string_view path, std::string_view text,
                                        lex::Syntax sql = lex::Syntax::Sql);

/// The steps of the Up method of an EF Core migration, its comments left out; none when it has
/// no Up method or step.
std::optional<Migration> read_ef_core(std::string_view text);

/// The value of one named argument of a "migrationBuilder." call.
Value ef_value(std::string_view arg);

/// The operations `head` introduces over `base`: inverses of the removed steps, then the added
/// ones, a re-declared table shown once as "ChangeTable" with "columnsBefore".
std::vector<Value> diff_steps(const std::vector<Value>& base, const std::vector<Value>& head);

/// What the Alembic operation reader plugs into the Alembic reading: the splitter of one argument
/// piece, and the steps of one operation call (name, arguments, batch table or none, the SQL form
/// of the SQL it runs).
struct AlembicOps {
  lex::Arg (*arg)(std::string_view piece) = nullptr;
  void (*ops)(std::string_view op, const std::vector<lex::Arg>& args, const std::optional<std::string>& batch,
              std::vector<Value>& steps, lex::Syntax sql) = nullptr;
};

/// The steps of the `upgrade` function of an Alembic migration: every `op.` call, every call on
/// a batch alias and every `execute` on the migration's connection (`op.get_bind()`), in source
/// order, read by `ops`; comments and docstrings are not read. None without `upgrade`, without a
/// step, or while `ops` is not plugged in.
std::optional<Migration> read_alembic(std::string_view text, const AlembicOps& ops, lex::Syntax sql = lex::Syntax::Sql);

/// `text`, Python code, with every string that stands alone as a statement (a docstring) made
/// spaces, its line feeds kept.
std::string without_docstrings(std::string text);

/// The Alembic operation reader in force (empty until the framework readers plug it in).
const AlembicOps& alembic_ops();

/// A reader of framework migrations for one path ending, plugged in by the framework readers;
/// `sql` is the SQL form of the SQL the migration runs.
using FrameworkReader = std::optional<Migration> (*)(std::string_view text, lex::Syntax sql);

/// The framework reader of `ending` (".php", ".py"); none while no reader is built for it.
FrameworkReader framework_reader(std::string_view ending);

}  // namespace vintrel_facts::collectors::data_schema::migrations
