// The migrations view of the data domain: the operations of the change's migrations folded into
// one table group per table (with foreign-key links between them) and one query group per
// technology for the operations that touch no table.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "view/skeleton/data.hpp"

namespace vintrel_view::skeleton::data::migrations {

/// What a row is for its table.
enum class RowKind { Column, Key, Other };

/// One line of a table or query group: a column, an index, a constraint or an operation.
struct Row {
  std::string name;
  std::string label;  // "column", or the operation name without its leading "Drop", lower case
  std::string note;   // at most 200 characters, may be empty
  std::optional<std::string> new_name;
  std::optional<std::string> before;
  std::optional<std::string> after;
  std::optional<std::string> fk;  // "FK → …"
  std::string_view references;    // the table a foreign key points to
  std::optional<std::string_view> fk_name;
  const Fact* fact = nullptr;
  std::string_view change = "modified";
  std::optional<std::string_view> key;  // "primary", "unique" or "index"
  RowKind kind = RowKind::Other;
  bool nullability_only = false;  // `after` is only "null" or "not null": the operation gave no type

  /// `new_name` when present, else `name`.
  const std::string& current() const { return new_name ? *new_name : name; }

  /// The row of one operation; `op_name` is "?" when "op" is absent or blank.
  static Row from_op(const Fact& fact, const Value& op, std::string_view op_name);
  /// The row of one column declared by a whole-table operation.
  static Row column(const Fact& fact, const Value& op, std::string name, std::string_view change,
                    std::optional<std::string> before, std::optional<std::string> after);
  /// The entity item of the row.
  model::EntityItem item() const;
};

/// The kind of an operation name.
RowKind kind_of(std::string_view op_name);
/// "{op_name} · {file name of subject}", trimmed and clipped to 200.
std::string op_note(std::string_view subject, std::string_view op_name);
/// The present parts joined with one space, trimmed and clipped to 200; nothing when both absent.
std::optional<std::string> joined_text(std::optional<std::string_view> first, std::optional<std::string_view> second);

/// One table of the database as the migrations leave it.
struct Table {
  std::vector<Row> rows;
  const Fact* fact = nullptr;  // where the table is first met
  std::string_view name;       // name at first appearance; the group's label
  std::string_view current;    // name after renames
  std::string_view change = "modified";
  bool vanished = false;  // created and dropped by the change

  /// Adds `row`, merged into an earlier row of the same kind and current name when there is one.
  void push(Row row);
  /// The items of the table's group: at most 200 rows (changed first when cut) and an omitted row.
  std::vector<model::EntityItem> items();
};

/// Folds the operations of `facts` (sorted by subject) into table and query groups of `schema`.
void migrations(const std::vector<const Fact*>& facts, const DiffIndex& index, Schema& schema);

}  // namespace vintrel_view::skeleton::data::migrations
