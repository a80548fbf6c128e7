// Tables of the migrations view, their foreign-key links, and the query groups of the
// operations that touch no table.
#include <algorithm>
#include <map>
#include <unordered_map>

#include "core/text.hpp"
#include "view/skeleton/data/migrations.hpp"
#include "view/skeleton/json_read.hpp"

namespace vintrel_view::skeleton::data::migrations {

namespace text = vintrel_core::text;

namespace {

/// The text of `key` when it is a string that is not blank.
std::optional<std::string_view> filled(const Value& op, std::string_view key) {
  auto s = read::text(op, key);
  if (!s || text::trim(*s).empty()) return std::nullopt;
  return s;
}

/// A column declaration "name type…" split at its first space.
std::pair<std::string, std::optional<std::string>> split_column(std::string_view decl) {
  auto space = decl.find(' ');
  if (space == std::string_view::npos) return {std::string(decl), std::nullopt};
  return {std::string(decl.substr(0, space)), std::string(decl.substr(space + 1))};
}

std::vector<std::pair<std::string, std::optional<std::string>>> column_list(const Value& op, std::string_view key) {
  std::vector<std::pair<std::string, std::optional<std::string>>> out;
  if (const Value* list = read::array(&op, key)) {
    for (const Value& c : *list) {
      if (c.is_string()) out.push_back(split_column(c.get_ref<const std::string&>()));
    }
  }
  return out;
}

struct Queries {
  const Fact* fact = nullptr;
  std::vector<model::EntityItem> items;
};

void apply(Table& t, const Fact& fact, const Value& op, std::string_view op_name) {
  if ((t.vanished || t.change == "removed") && op_name != "CreateTable") return;
  if (op_name == "CreateTable") {
    if (t.change == "removed") t.rows.clear();
    t.change = "added";
    t.vanished = false;
    if (const Value* list = read::array(&op, "columns")) {
      for (const Value& c : *list) {
        if (!c.is_string()) continue;
        auto [name, type] = split_column(c.get_ref<const std::string&>());
        t.push(Row::column(fact, op, std::move(name), "added", std::nullopt, std::move(type)));
      }
    }
  } else if (op_name == "DropTable") {
    t.rows.clear();
    t.vanished = t.change == "added";
    t.change = "removed";
    t.rows.push_back(Row::from_op(fact, op, op_name));
  } else if (op_name == "RenameTable") {
    if (auto n = read::text(op, "newName")) t.current = *n;
    if (t.change == "added") {
      t.name = t.current;
    } else {
      t.rows.push_back(Row::from_op(fact, op, op_name));
    }
  } else if (op_name == "ChangeTable") {
    auto before = column_list(op, "columnsBefore");
    auto after = column_list(op, "columns");
    for (auto& [name, type] : after) {
      auto it = std::find_if(before.begin(), before.end(), [&name = name](const auto& b) { return b.first == name; });
      std::string_view change = "added";
      std::optional<std::string> old_type;
      if (it != before.end()) {
        change = it->second == type ? "unchanged" : "modified";
        old_type = it->second;
      }
      t.push(Row::column(fact, op, name, change, std::move(old_type), type));
    }
    for (auto& [name, type] : before) {
      bool kept = std::any_of(after.begin(), after.end(), [&name = name](const auto& a) { return a.first == name; });
      if (!kept) t.push(Row::column(fact, op, name, "removed", type, std::nullopt));
    }
  } else if (op_name == "AddForeignKey") {
    Row f = Row::from_op(fact, op, op_name);
    auto column = read::text(op, "column");
    if (column && !t.rows.empty()) {
      auto it = std::find_if(t.rows.begin(), t.rows.end(), [&](const Row& r) {
        return r.change != "removed" && r.kind == RowKind::Column && r.current() == *column;
      });
      if (it != t.rows.end()) {
        it->fk = f.fk;
        it->references = f.references;
        it->fk_name = f.fk_name;
        if (it->change == "unchanged") {
          it->change = "modified";
          it->note = f.note;
        }
        return;
      }
    }
    t.push(std::move(f));
  } else if (op_name == "DropForeignKey") {
    Row d = Row::from_op(fact, op, op_name);
    auto n = read::text(op, "name");
    auto c = read::text(op, "column");
    auto it = std::find_if(t.rows.begin(), t.rows.end(), [&](const Row& r) {
      if (!r.fk) return false;
      bool by_name = n && r.fk_name == *n;
      bool by_column = c && r.kind == RowKind::Column && r.current() == *c;
      return by_name || by_column;
    });
    if (it != t.rows.end() && it->kind == RowKind::Column) {
      it->fk.reset();
      return;
    }
    t.push(std::move(d));
  } else {
    t.push(Row::from_op(fact, op, op_name));
  }
}

}  // namespace

std::vector<model::EntityItem> Table::items() {
  std::vector<model::EntityItem> out;
  std::size_t dropped = 0;
  if (rows.size() > 200) {
    std::stable_partition(rows.begin(), rows.end(), [](const Row& r) { return r.change != "unchanged"; });
    dropped = rows.size() - 200;
    rows.resize(200);
  }
  for (const Row& r : rows) out.push_back(r.item());
  if (dropped) {
    std::string_view change = common_change(out);
    out.push_back(omitted_row(dropped, change, *fact));
  }
  return out;
}

void migrations(const std::vector<const Fact*>& facts, const DiffIndex& index, Schema& schema) {
  static const Value kNoKeys = Value::object();
  std::vector<Table> tables;
  std::map<std::string, Queries> queries;  // by tech, in byte order

  for (const Fact* fact : facts) {
    const Value* ops = read::array(fact->data, "operations");
    if (!ops) continue;
    for (const Value& element : *ops) {
      const Value& op = element.is_object() ? element : kNoKeys;
      std::string_view op_name = filled(op, "op").value_or("?");

      Table* target = nullptr;
      std::optional<std::string_view> table_name = filled(op, "table");
      if (!table_name && op_name.ends_with("Table")) table_name = filled(op, "name");
      if (table_name) {
        // The table standing under the name, before one dropped under it (a rebuild's
        // replacement, renamed to the name of the table it replaces, takes the ops that follow).
        for (bool standing : {true, false}) {
          for (Table& t : tables) {
            if (t.current == *table_name && !t.vanished && (!standing || t.change != "removed")) {
              target = &t;
              break;
            }
          }
          if (target) break;
        }
        if (!target) {
          Table t;
          t.fact = fact;
          t.name = *table_name;
          t.current = *table_name;
          tables.push_back(std::move(t));
          target = &tables.back();
        }
      } else if (auto index_name = filled(op, "name")) {
        for (Table& t : tables) {
          bool holds = std::any_of(t.rows.begin(), t.rows.end(),
                                   [&](const Row& r) { return r.kind == RowKind::Key && r.current() == *index_name; });
          if (holds) {
            target = &t;
            break;
          }
        }
      }

      if (target) {
        apply(*target, *fact, op, op_name);
        continue;
      }
      std::string tech(read::text(fact->data, "tech").value_or("SQL"));
      Queries& q = queries[tech];
      if (!q.fact) q.fact = fact;
      q.items.push_back(Row::from_op(*fact, op, op_name).item());
    }
  }

  std::erase_if(tables, [](const Table& t) { return t.vanished; });
  if (tables.size() > 200) {
    std::stable_partition(tables.begin(), tables.end(), [](const Table& t) { return t.change != "added"; });
    std::size_t cut = tables.size() - 200;
    tables.resize(200);
    schema.notes.emplace_back("Tables",
                              std::to_string(cut) + (cut == 1 ? " table non montrée" : " tables non montrées"));
  }

  // A name may be two tables' (a table dropped and the one a rebuild renames to its name, as
  // SQLite migrations replace a table): a link starts from its own table's group, and leads to
  // the table standing under the name it references where there is one.
  std::vector<std::string> group_of;                 // by table
  std::unordered_map<std::string, std::string> ids;  // table name -> group id
  for (Table& t : tables) {
    model::EntityGroup group = fact_group(*t.fact, t.name, "table", t.change, t.items());
    group.at = file_at(index, t.fact->subject);
    group_of.push_back(schema.push_group("table", t.name, std::move(group)));
  }
  for (bool standing : {false, true}) {
    for (std::size_t i = 0; i < tables.size(); ++i) {
      if ((tables[i].change != "removed") != standing) continue;
      ids[std::string(tables[i].name)] = group_of[i];
      ids[std::string(tables[i].current)] = group_of[i];
    }
  }

  for (std::size_t i = 0; i < tables.size(); ++i) {
    const Table& t = tables[i];
    for (const Row& r : t.rows) {
      if (r.change == "removed" || !r.fk) continue;
      auto to = ids.find(std::string(r.references));
      if (to == ids.end()) continue;
      model::EntityLink link;
      link.from.group = group_of[i];
      link.from.item = clip_first(r.name, "élément", 120);
      link.to.group = to->second;
      link.change = model::ChangeKind::Added;
      schema.links.push_back(std::move(link));
    }
  }

  for (auto& [tech, q] : queries) {
    std::string_view change = common_change(q.items);
    model::EntityGroup group = fact_group(*q.fact, "Requêtes des migrations", "SQL", change, std::move(q.items));
    group.role = model::EntityRole::Usage;
    schema.push_group("queries", tech, std::move(group));
  }
}

}  // namespace vintrel_view::skeleton::data::migrations
