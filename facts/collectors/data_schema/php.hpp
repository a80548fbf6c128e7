// The PHP migration reader: the `up` method of a Laravel migration (Schema and DB facade calls,
// Blueprint closures) or of a Doctrine migration (addSql, the schema object and its tables).
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/json.hpp"
#include "facts/collectors/data_schema/migrations.hpp"

namespace vintrel_facts::collectors::data_schema::php {

using Value = vintrel_core::json::Value;

/// ("laravel" or "doctrine", steps) of the `up` method; none without `up` or without a step.
/// The SQL handed to the database is read in the SQL form `sql`.
std::optional<migrations::Migration> parse_migration(std::string_view text, lex::Syntax sql = lex::Syntax::Sql);

/// Appends the steps of a raw SQL argument: the SQL reader's for a literal, else one "Sql" step.
void sql_steps(std::optional<std::string_view> arg, std::vector<Value>& steps, lex::Syntax sql = lex::Syntax::Sql);

/// The steps of a Doctrine `up` body (comments removed), in source order.
std::vector<Value> doctrine_steps(std::string_view body, lex::Syntax sql = lex::Syntax::Sql);

/// The trimmed source text of `key`'s value in a PHP options array, if any.
std::optional<std::string> option_value(std::string_view text, std::string_view key);

/// Appends the steps of a Blueprint closure body on `table` (`create`: a `Schema::create`).
void blueprint_steps(std::string_view table, std::string_view body, bool create, std::vector<Value>& steps);

/// One block of an if / elseif / else chain of two branches or more, of which one runs: its
/// bytes [begin, end) inside its braces, the chain it belongs to, and its label («if (…)»,
/// «elseif (…)», «else of if (…)»).
struct Branch {
  std::size_t begin = 0;
  std::size_t end = 0;
  std::size_t chain = 0;
  std::string label;
};

/// The exclusive branches of PHP code (comments and literals skipped), by their offsets.
std::vector<Branch> exclusive_branches(std::string_view code);

/// One thing a reader read from PHP code: what it is (`kind`), its value, the offset of the
/// statement it was read from (npos when unknown), and, once settled, whether it is kept and the
/// labels of the exclusive branches it lies in (empty when it is no alternative).
struct ReadItem {
  int kind = 0;
  Value value;
  std::size_t at = std::string_view::npos;
  bool kept = true;
  std::string label;

  /// An item read of `kind` at the offset `at`, kept, with no label yet.
  static ReadItem of(int kind, Value value, std::size_t at) {
    ReadItem r;
    r.kind = kind;
    r.value = std::move(value);
    r.at = at;
    return r;
  }
};

/// Settles what the branches of each chain read: when every branch of a chain read the same, only
/// the first branch's items are kept, as no alternative of that chain; the others keep the labels
/// of the branches they lie in.
void settle_alternatives(const std::vector<Branch>& branches, std::vector<ReadItem>& items);

/// Marks a step read in the exclusive branches `label`: its "alternative" (an inner one after it).
void mark_alternative(Value& step, const std::string& label);

/// "{table}_{columns joined by _}_{kind}", lowercased, "-" and "." replaced by "_".
std::string default_index_name(std::string_view table, const std::vector<std::string>& columns, std::string_view kind);

/// The value of a PHP literal argument, else its trimmed text.
std::string value_or_text(std::string_view arg);

}  // namespace vintrel_facts::collectors::data_schema::php
