// The SQL reader: the DDL of a migration script (PostgreSQL, MySQL and MariaDB, SQLite, SQL
// Server) as an ordered list of migration steps in the vocabulary the EF Core reader shares.
// A statement it does not know becomes a "Sql" step holding its text; transaction and setting
// statements are dropped; the script stops at a down-section marker. Never fails.
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "core/json.hpp"
#include "facts/collectors/data_schema/lex.hpp"

namespace vintrel_facts::collectors::data_schema::sql {

using Value = vintrel_core::json::Value;

/// The SQL form of a script written for the database of the technology label `tech`
/// ("PostgreSQL", "MySQL", "SQL Server"); the standard form for any other.
lex::Syntax sql_syntax(std::string_view tech);

/// The steps of the whole script, in statement order; its strings and comments end where the
/// database of `syntax` ends them.
std::vector<Value> parse_script(std::string_view text, lex::Syntax syntax = lex::Syntax::Sql);

/// Appends the steps of one trimmed statement.
void parse_statement(std::string_view statement, std::vector<Value>& steps, lex::Syntax syntax = lex::Syntax::Sql);

/// Appends the steps of one ALTER TABLE action on `table` (a cleaned name).
void alter_action(std::string_view table, std::string_view action, std::vector<Value>& steps,
                  lex::Syntax syntax = lex::Syntax::Sql);

/// An identifier without its quotes, brackets and white space («[dbo].[Users]»: dbo.Users).
std::string clean_ident(std::string_view text);

/// A step that keeps a statement as written: "Sql" with its text, white space squashed, cut to
/// 200 characters, and "digest" telling longer texts apart beyond the cut.
Value sql_step(std::string_view text);

/// The type part of a column definition's rest, words joined by single spaces.
std::string column_type(std::string_view rest);

}  // namespace vintrel_facts::collectors::data_schema::sql
