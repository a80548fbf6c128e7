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
std::optional<migrations::Migration> parse_migration(std::string_view text);

/// Appends the steps of a raw SQL argument: the SQL reader's for a literal, else one "Sql" step.
void sql_steps(std::optional<std::string_view> arg, std::vector<Value>& steps);

/// The steps of a Doctrine `up` body (comments removed), in source order.
std::vector<Value> doctrine_steps(std::string_view body);

/// The trimmed source text of `key`'s value in a PHP options array, if any.
std::optional<std::string> option_value(std::string_view text, std::string_view key);

/// Appends the steps of a Blueprint closure body on `table` (`create`: a `Schema::create`).
void blueprint_steps(std::string_view table, std::string_view body, bool create, std::vector<Value>& steps);

/// "{table}_{columns joined by _}_{kind}", lowercased, "-" and "." replaced by "_".
std::string default_index_name(std::string_view table, const std::vector<std::string>& columns, std::string_view kind);

/// The value of a PHP literal argument, else its trimmed text.
std::string value_or_text(std::string_view arg);

}  // namespace vintrel_facts::collectors::data_schema::php
