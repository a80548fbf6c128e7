// The Alembic operation reader: the steps of one `op.` (or batch) call and the SQLAlchemy
// constructs in its arguments (columns, foreign keys, table constraints and indexes).
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/json.hpp"
#include "facts/collectors/data_schema/lex.hpp"

namespace vintrel_facts::collectors::data_schema::alembic {

using Value = vintrel_core::json::Value;

struct ForeignKeyDef {
  std::string target;
  std::optional<std::string> on_delete;
};

struct ColumnDef {
  std::string name;
  std::optional<std::string> type;
  std::vector<ForeignKeyDef> foreign_keys;
  bool nullable = true;
  bool primary_key = false;
};

/// The value text of the first argument with `keyword`, else of the positional argument at
/// `position` (none: keyword only).
std::optional<std::string_view> arg(const std::vector<lex::Arg>& args, std::optional<std::size_t> position,
                                    std::string_view keyword);

/// Appends the steps of the operation `op` with `args`, on the batch table `batch` if any.
void parse_ops(std::string_view op, const std::vector<lex::Arg>& args, const std::optional<std::string>& batch,
               std::vector<Value>& steps, lex::Syntax sql = lex::Syntax::Sql);

std::optional<ColumnDef> parse_column(std::string_view text);
std::optional<ForeignKeyDef> parse_foreign_key(std::string_view text);
/// The upper-cased literal of the keyword argument "ondelete".
std::optional<std::string> on_delete(const std::vector<lex::Arg>& args);
/// A type expression without its leading qualifier, squashed and clipped.
std::string column_type(std::string_view text);
Value foreign_key_step(std::string_view table, const std::optional<std::string>& name, std::string_view column,
                       std::string_view target, const std::optional<std::string>& on_delete);

}  // namespace vintrel_facts::collectors::data_schema::alembic
