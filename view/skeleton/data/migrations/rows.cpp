// Rows of the migrations view: made from one operation or one declared column, merged as the
// operations of a change follow one another, and written as entity items.

#include <algorithm>

#include "core/text.hpp"
#include "view/skeleton/data/migrations.hpp"
#include "view/skeleton/json_read.hpp"
#include "view/skeleton/order.hpp"

namespace vintrel_view::skeleton::data::migrations {

namespace text = vintrel_core::text;

namespace {

std::optional<std::string> owned(std::optional<std::string_view> s) {
  if (!s) return std::nullopt;
  return std::string(*s);
}

}  // namespace

RowKind kind_of(std::string_view op) {
  if (op == "AddColumn" || op == "DropColumn" || op == "AlterColumn" || op == "RenameColumn") {
    return RowKind::Column;
  }
  if (op.find("Index") != std::string_view::npos || op.find("Constraint") != std::string_view::npos ||
      op.find("ForeignKey") != std::string_view::npos) {
    return RowKind::Key;
  }
  return RowKind::Other;
}

std::string op_note(std::string_view subject, std::string_view op_name) {
  std::string_view file = subject.substr(subject.rfind('/') + 1);  // npos + 1 == 0
  std::string note = std::string(op_name) + " · " + std::string(file);
  return text::clip(text::trim(note), 200);
}

std::optional<std::string> joined_text(std::optional<std::string_view> first, std::optional<std::string_view> second) {
  if (!first && !second) return std::nullopt;
  std::string s;
  if (first) s += *first;
  if (second) {
    if (first) s += " ";
    s += *second;
  }
  return text::clip(text::trim(s), 200);
}

Row Row::from_op(const Fact& fact, const Value& op, std::string_view op_name) {
  Row row;
  row.fact = &fact;
  row.kind = kind_of(op_name);

  std::string columns;
  if (const Value* list = read::array(&op, "columns")) {
    for (const Value& c : *list) {
      if (!c.is_string()) continue;
      if (!columns.empty()) columns += ", ";
      columns += c.get_ref<const std::string&>();
    }
  }
  auto name = read::text(op, "name");
  auto column = read::text(op, "column");
  if (name && !op_name.ends_with("Table")) {
    row.name = *name;
  } else if (column) {
    row.name = *column;
  } else if (row.kind != RowKind::Other && !columns.empty()) {
    row.name = columns;
  } else {
    row.name = op_name;
  }

  std::optional<std::string> nullability;
  if (const Value* nullable = read::member(op, "nullable"); nullable && nullable->is_boolean()) {
    nullability = nullable->get<bool>() ? "null" : "not null";
  }
  std::optional<std::string> type;
  if (auto t = read::text(op, "type")) {
    type = std::string(*t);
    if (nullability) *type += " " + *nullability;
  }
  // A column made nullable or not without its type (the usual backfill, then NOT NULL): the
  // nullability alone is what changes.
  const auto after_type = [&]() {
    if (type || !nullability) return type;
    row.nullability_only = true;
    return nullability;
  };

  if (op_name == "AddColumn") {
    row.change = "added";
    row.after = after_type();
  } else if (op_name.starts_with("Drop")) {
    row.change = "removed";
    row.before = type;
  } else if (op_name == "AlterColumn") {
    row.change = "modified";
    row.after = after_type();
  } else if (op_name == "RenameTable") {
    row.change = "modified";
    row.before = owned(name);
    row.after = owned(read::text(op, "newName"));
  } else if (op_name == "CreateIndex") {
    bool unique = read::is_true(&op, "unique");
    row.change = "added";
    row.after = std::string(unique ? "index unique" : "index") + " (" + columns + ")";
    row.key = unique ? "unique" : "index";
  } else if (op_name == "AddForeignKey") {
    row.change = "added";
    row.references = read::text(op, "principalTable").value_or("");
    row.fk_name = name;
    std::string fk = "FK → " + std::string(row.references);
    if (auto on_delete = read::text(op, "onDelete")) fk += ", on delete " + std::string(*on_delete);
    row.fk = std::move(fk);
  } else {
    row.change = "modified";
  }

  if (op_name.starts_with("Rename") && row.kind != RowKind::Other) {
    row.new_name = owned(read::text(op, "newName"));
  }

  std::string_view rest = op_name;
  while (rest.starts_with("Drop")) rest.remove_prefix(4);
  row.label = text::lower(rest);

  auto sql = read::text(op, "sql");
  if (op_name == "Sql" && sql) {
    row.note = text::clip(text::trim(*sql), 200);
  } else {
    row.note = op_note(fact.subject, op_name);
  }
  return row;
}

Row Row::column(const Fact& fact, const Value& op, std::string name, std::string_view change,
                std::optional<std::string> before, std::optional<std::string> after) {
  Row row;
  row.fact = &fact;
  row.kind = RowKind::Column;
  row.label = "column";
  row.change = change;
  row.before = std::move(before);
  row.after = std::move(after);
  if (const Value* pk = read::array(&op, "primaryKey")) {
    for (const Value& k : *pk) {
      if (k.is_string() && k.get_ref<const std::string&>() == name) row.key = "primary";
    }
  }
  if (change != "unchanged") {
    row.note = op_note(fact.subject, read::text(op, "op").value_or("?"));
  }
  row.name = std::move(name);
  return row;
}

void Table::push(Row n) {
  if (n.kind == RowKind::Other || rows.empty()) {
    rows.push_back(std::move(n));
    return;
  }
  auto it =
      std::find_if(rows.begin(), rows.end(), [&](const Row& e) { return e.kind == n.kind && e.current() == n.name; });
  if (it == rows.end()) {
    rows.push_back(std::move(n));
    return;
  }
  Row& e = *it;
  if (e.change == "added") {
    if (n.change == "removed") {
      rows.erase(it);  // added and dropped by the same change: no row at all
      return;
    }
    if (n.new_name) e.name = *n.new_name;
  } else {
    e.change = n.change == "removed" ? "removed" : "modified";
    if (n.new_name) e.new_name = n.new_name;
    if (n.change == "removed") e.new_name.reset();
    if (!e.before) e.before = n.before;
    e.label = std::move(n.label);
    e.note = std::move(n.note);
  }
  if (e.change == "removed") {
    e.after.reset();
    e.fk.reset();
  } else {
    if (n.after && n.nullability_only && e.after && !e.nullability_only) {
      // The type stays; only its nullability is the new one.
      std::string_view kept = *e.after;
      for (std::string_view suffix : {" not null", " null"}) {
        if (kept.ends_with(suffix)) {
          kept.remove_suffix(suffix.size());
          break;
        }
      }
      e.after = std::string(kept) + " " + *n.after;
    } else if (n.after) {
      e.after = n.after;
      e.nullability_only = n.nullability_only;
    }
    if (n.key) e.key = n.key;
  }
}

model::EntityItem Row::item() const {
  std::optional<std::string_view> first;
  if (new_name) first = name;
  std::optional<std::string_view> second;
  if (before) {
    second = *before;
  } else if (change == "removed") {
    second = label;
  }
  std::optional<std::string> before_text = joined_text(first, second);

  std::optional<std::string> tail;
  if (after) tail = *after;
  if (fk) tail = tail ? *tail + " · " + *fk : *fk;
  std::optional<std::string_view> new_part;
  if (new_name) new_part = *new_name;
  std::optional<std::string> after_text =
      joined_text(new_part, tail ? std::optional<std::string_view>(*tail) : std::nullopt);

  model::EntityItem out = entities::entity_item(name, change, std::move(before_text), std::move(after_text), *fact);
  if (!note.empty()) out.note = note;
  if (key) {
    out.key = order::spelled(*key, model::EntityKey::Index);
  } else if (fk) {
    out.key = model::EntityKey::Foreign;
  }
  return out;
}

}  // namespace vintrel_view::skeleton::data::migrations
