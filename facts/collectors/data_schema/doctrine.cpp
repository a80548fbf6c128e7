// Doctrine migrations: addSql calls, the schema object's tables and the methods of the table
// objects, followed through variables and chains in one pass over the `up` body.
#include <map>
#include <string>

#include "core/text.hpp"
#include "facts/collectors/data_schema/lex.hpp"
#include "facts/collectors/data_schema/php.hpp"
#include "facts/collectors/data_schema/re.hpp"

namespace vintrel_facts::collectors::data_schema::php {

namespace text = vintrel_core::text;
using lex::Syntax;
using Groups = std::vector<std::string_view>;

namespace {

Value opt(const std::optional<std::string>& s) { return s ? Value(*s) : Value(); }

std::optional<std::string> lit_at(const std::vector<std::string_view>& args, std::size_t i) {
  if (i >= args.size()) return std::nullopt;
  return lex::read_arg(args[i], false);
}

std::optional<std::string_view> at(const std::vector<std::string_view>& args, std::size_t i) {
  if (i >= args.size()) return std::nullopt;
  return args[i];
}

Value texts(const std::vector<std::string>& l) {
  Value out = Value::array();
  for (const auto& s : l) out.push_back(s);
  return out;
}

std::optional<bool> notnull_false(std::optional<std::string_view> options) {
  if (!options) return std::nullopt;
  const auto v = option_value(*options, "notnull");
  if (!v) return std::nullopt;
  return *v == "false";
}

// A Doctrine type written as a literal, a types-class constant or a `Type::getType(...)` call:
// the literal's value, else the constant's name lowercased.
std::string type_name(std::string_view t) {
  t = text::trim(t);
  if (auto v = lex::read_arg(t, false)) return *v;
  if (const std::size_t open = t.find('('); open != std::string_view::npos && t.ends_with(")"))
    return type_name(t.substr(open + 1, t.size() - open - 2));
  if (const std::size_t colons = t.rfind("::"); colons != std::string_view::npos) t = t.substr(colons + 2);
  return text::ascii_lower(text::trim(t));
}

// The setters chained after `getColumn(...)` at the start of `rest`: each "setX(value)" as the
// member "x" of an "AlterColumn" step ("setType" gives "type", "setNotnull" gives "nullable").
void column_setters(std::string_view rest, std::vector<std::pair<std::string, Value>>& args) {
  rest = lex::trim_start(rest);
  while (rest.starts_with("->")) {
    rest = lex::trim_start(rest.substr(2));
    std::size_t end = 0;
    while (end < rest.size() && lex::word_at(rest, end)) ++end;
    const std::string_view method = rest.substr(0, end);
    rest = lex::trim_start(rest.substr(end));
    if (!rest.starts_with("(")) return;
    const std::string_view inner = rest.substr(1);
    const std::size_t close = lex::matching_close(inner, '(', ')', Syntax::Php);
    const std::string_view arg = text::trim(inner.substr(0, close));
    rest = close < inner.size() ? lex::trim_start(inner.substr(close + 1)) : std::string_view();
    if (!method.starts_with("set") || method.size() < 4) return;
    std::string key(method.substr(3));
    key[0] = static_cast<char>(key[0] >= 'A' && key[0] <= 'Z' ? key[0] - 'A' + 'a' : key[0]);
    Value v;
    if (key == "options") {
      // The options of one call, each as its own member («['length' => 50]»).
      for (const char* option : {"type", "length", "notnull", "default", "precision", "scale", "unsigned", "fixed",
                                 "comment", "autoincrement"}) {
        const auto o = option_value(arg, option);
        if (!o) continue;
        std::string k = option;
        Value ov = lex::read_arg(*o, false).value_or(*o);
        if (k == "type") ov = type_name(*o);
        if (k == "notnull") {
          k = "nullable";
          ov = text::ascii_lower(*o) == "false";
        }
        args.emplace_back(k, std::move(ov));
      }
      continue;
    }
    if (key == "type") {
      v = type_name(arg);
    } else if (key == "notnull") {
      key = "nullable";
      v = text::ascii_lower(arg) == "false";
    } else if (auto lit = lex::read_arg(arg, false)) {
      v = *lit;
    } else {
      v = std::string(arg);
    }
    bool replaced = false;
    for (auto& [k, old] : args)
      if (k == key) {
        old = v;
        replaced = true;
      }
    if (!replaced) args.emplace_back(key, std::move(v));
  }
}

// The table of a schema call: its literal, or the one literal a helper call is given for it
// («$this->getTable('entry')», a name its helper prefixes).
std::optional<std::string> table_arg(const std::vector<std::string_view>& args) {
  if (args.empty()) return std::nullopt;
  if (auto v = lex::read_arg(args[0], false)) return v;
  static const re::Pattern& helper = re::compile(R"(^\$this\s*->\s*\w+\s*\(\s*(['"][^'"]*['"])\s*\)$)");
  Groups g;
  if (re::search(helper, text::trim(args[0]), g)) return lex::read_arg(g[1], false);
  return std::nullopt;
}

}  // namespace

std::optional<std::string> option_value(std::string_view input, std::string_view key) {
  const std::string_view t = text::trim(input);
  std::string_view inner;
  if (t.size() >= 2 && t.front() == '[' && t.back() == ']') inner = t.substr(1, t.size() - 2);
  else if (t.size() > 6 && t.starts_with("array(") && t.back() == ')') inner = t.substr(6, t.size() - 7);
  else return std::nullopt;
  for (std::string_view entry : lex::split_top_level(inner, ',', Syntax::Php)) {
    const std::size_t arrow = entry.find("=>");
    if (arrow == std::string_view::npos) continue;
    const auto k = lex::read_arg(entry.substr(0, arrow), false);
    if (k && *k == key) return std::string(text::trim(entry.substr(arrow + 2)));
  }
  return std::nullopt;
}

std::vector<Value> doctrine_steps(std::string_view body, lex::Syntax sql) {
  static const re::Pattern& calls = re::compile(
      R"(\$this\s*->\s*addSql\s*\(|\$schema\s*->\s*(createTable|getTable|dropTable)\s*\(|->\s*(addColumn|dropColumn|changeColumn|modifyColumn|renameColumn|addIndex|addUniqueIndex|dropIndex|addForeignKeyConstraint|setPrimaryKey|getColumn|renameIndex|removeForeignKey|dropPrimaryKey|addUniqueConstraint|removeUniqueConstraint)\s*\(|\$(\w+)\s*->\s*(set[A-Z]\w*)\s*\()");
  static const re::Pattern& assignment = re::compile(R"(\$(\w+)\s*=$)");
  static const re::Pattern& receiver = re::compile(R"(\$(\w+)$)");
  static const re::Pattern& get_table = re::compile(R"(getTable\(\s*['"]([^'"]+)['"])");
  std::map<std::string, std::string, std::less<>> variables;
  std::map<std::string, std::pair<std::optional<std::string>, std::optional<std::string>>, std::less<>> columns;
  std::map<std::string, std::size_t, std::less<>> created;
  std::optional<std::string> current;
  std::vector<Value> steps;
  Groups g, p;
  const bool ascii = re::is_ascii(body);
  for (std::size_t from = 0; from < body.size() && re::search(calls, body, g, from, ascii);) {
    const std::size_t match = static_cast<std::size_t>(g[0].data() - body.data());
    const std::size_t start = match + g[0].size();
    const std::size_t close = start + lex::matching_close(body.substr(start), '(', ')', Syntax::Php);
    const auto args = lex::split_top_level(body.substr(start, close - start), ',', Syntax::Php);
    from = std::min(close + 1, body.size());
    std::string_view prefix = body.substr(0, match);
    while (!prefix.empty() && text::is_white_space(static_cast<unsigned char>(prefix.back()))) prefix.remove_suffix(1);
    // An assigned or receiving variable starts at the prefix's last "$": only that tail is searched.
    const std::size_t dollar = prefix.rfind('$');
    const std::string_view tail = dollar == std::string_view::npos ? std::string_view() : prefix.substr(dollar);
    if (g[3].data() && (g[4] != "setPrimaryKey" || columns.contains(g[3]))) {
      // A setter on a column kept in a variable («$column->setOptions([...])»).
      const auto it = columns.find(g[3]);
      if (it == columns.end()) continue;
      std::vector<std::pair<std::string, Value>> fields = {{"table", opt(it->second.first)},
                                                           {"name", opt(it->second.second)}};
      const std::size_t before = fields.size();
      column_setters(body.substr(static_cast<std::size_t>(g[3].data() - body.data()) + g[3].size()), fields);
      if (fields.size() > before) steps.push_back(lex::op_value("AlterColumn", std::move(fields)));
      continue;
    }
    if (!g[1].data() && !g[2].data() && !g[3].data()) {
      sql_steps(at(args, 0), steps, sql);
      continue;
    }
    if (g[1].data()) {
      const auto table = table_arg(args);
      if (!table) continue;
      if (g[1] == "dropTable") {
        steps.push_back(lex::op_value("DropTable", {{"name", *table}}));
        continue;
      }
      if (g[1] == "createTable") {
        created[*table] = steps.size();
        steps.push_back(lex::op_value("CreateTable", {{"name", *table}, {"columns", Value::array()}}));
      }
      if (re::search(assignment, tail, p)) variables[std::string(p[1])] = *table;
      current = *table;
      continue;
    }
    std::optional<std::string> table;
    if (g[3].data()) {  // «$table->setPrimaryKey(»: the receiver is in the match
      if (auto it = variables.find(g[3]); it != variables.end()) table = it->second;
    } else if (prefix.ends_with(")")) {
      table = current;
    } else if (re::search(receiver, tail, p)) {
      if (auto it = variables.find(p[1]); it != variables.end()) table = it->second;
    }
    if (table) current = table;
    const std::string_view method = g[3].data() ? g[4] : g[2];
    auto created_step = [&]() -> Value* {
      if (!table) return nullptr;
      const auto it = created.find(*table);
      return it == created.end() ? nullptr : &steps[it->second];
    };
    if (method == "addColumn") {
      const auto name = lit_at(args, 0);
      if (!name) continue;
      std::string type;
      if (const auto a2 = at(args, 1)) {
        if (auto v = lex::read_arg(*a2, false)) {
          type = *v;
        } else {
          std::string_view t = *a2;
          if (const std::size_t colons = t.rfind("::"); colons != std::string_view::npos) t = t.substr(colons + 2);
          type = text::ascii_lower(text::trim(t));
        }
      }
      if (const auto a3 = at(args, 2); a3 && !type.empty())
        if (auto len = option_value(*a3, "length")) type += "(" + *len + ")";
      const bool nullable = notnull_false(at(args, 2)).value_or(false);
      if (Value* ct = created_step()) {
        (*ct)["columns"].push_back(type.empty() ? *name : *name + " " + type);
      } else {
        steps.push_back(lex::op_value("AddColumn", {{"table", opt(table)},
                                                    {"name", *name},
                                                    {"type", type.empty() ? Value() : Value(type)},
                                                    {"nullable", nullable}}));
      }
    } else if (method == "dropColumn") {
      steps.push_back(lex::op_value("DropColumn", {{"table", opt(table)}, {"name", opt(lit_at(args, 0))}}));
    } else if (method == "renameIndex") {
      steps.push_back(lex::op_value(
          "RenameIndex", {{"table", opt(table)}, {"name", opt(lit_at(args, 0))}, {"newName", opt(lit_at(args, 1))}}));
    } else if (method == "removeForeignKey") {
      steps.push_back(lex::op_value("DropForeignKey", {{"name", opt(lit_at(args, 0))}, {"table", opt(table)}}));
    } else if (method == "dropPrimaryKey") {
      steps.push_back(lex::op_value("DropPrimaryKey", {{"table", opt(table)}}));
    } else if (method == "addUniqueConstraint") {
      const auto cols = args.empty() ? std::vector<std::string>() : lex::string_list(args[0], Syntax::Php);
      steps.push_back(lex::op_value(
          "CreateIndex",
          {{"name", opt(lit_at(args, 1))}, {"table", opt(table)}, {"columns", texts(cols)}, {"unique", true}}));
    } else if (method == "removeUniqueConstraint") {
      steps.push_back(lex::op_value("DropIndex", {{"name", opt(lit_at(args, 0))}, {"table", opt(table)}}));
    } else if (method == "getColumn") {
      // «$column = $table->getColumn('x')»: the column is kept under its variable.
      static const re::Pattern& assigned = re::compile(R"(^\$(\w+)\s*=\s*\$\w+$)");
      if (dollar != std::string_view::npos && dollar > 0)
        if (const std::size_t prev = prefix.rfind('$', dollar - 1); prev != std::string_view::npos)
          if (re::search(assigned, prefix.substr(prev), p)) columns[std::string(p[1])] = {table, lit_at(args, 0)};
      std::vector<std::pair<std::string, Value>> fields = {{"table", opt(table)}, {"name", opt(lit_at(args, 0))}};
      const std::size_t before = fields.size();
      column_setters(body.substr(std::min(close + 1, body.size())), fields);
      if (fields.size() > before) steps.push_back(lex::op_value("AlterColumn", std::move(fields)));
    } else if (method == "changeColumn" || method == "modifyColumn") {
      const auto n = notnull_false(at(args, 1));
      std::optional<std::string> type, length;
      if (const auto a2 = at(args, 1)) {
        if (auto t = option_value(*a2, "type")) type = type_name(*t);
        if (auto l = option_value(*a2, "length")) length = lex::read_arg(*l, false).value_or(*l);
      }
      steps.push_back(lex::op_value("AlterColumn", {{"table", opt(table)},
                                                    {"name", opt(lit_at(args, 0))},
                                                    {"type", opt(type)},
                                                    {"nullable", n ? Value(*n) : Value()},
                                                    {"length", opt(length)}}));
    } else if (method == "renameColumn") {
      steps.push_back(lex::op_value(
          "RenameColumn", {{"table", opt(table)}, {"name", opt(lit_at(args, 0))}, {"newName", opt(lit_at(args, 1))}}));
    } else if (method == "addIndex" || method == "addUniqueIndex") {
      const auto cols = args.empty() ? std::vector<std::string>() : lex::string_list(args[0], Syntax::Php);
      steps.push_back(lex::op_value("CreateIndex", {{"name", opt(lit_at(args, 1))},
                                                    {"table", opt(table)},
                                                    {"columns", texts(cols)},
                                                    {"unique", method == "addUniqueIndex"}}));
    } else if (method == "dropIndex") {
      steps.push_back(lex::op_value("DropIndex", {{"name", opt(lit_at(args, 0))}, {"table", opt(table)}}));
    } else if (method == "setPrimaryKey") {
      if (Value* ct = created_step())
        (*ct)["primaryKey"] = texts(args.empty() ? std::vector<std::string>() : lex::string_list(args[0], Syntax::Php));
    } else {  // addForeignKeyConstraint
      std::string column;
      if (const auto a2 = at(args, 1))
        for (const auto& c : lex::string_list(*a2, Syntax::Php)) column += (column.empty() ? "" : ", ") + c;
      std::optional<std::string> principal = lit_at(args, 0);
      if (!principal && !args.empty() && re::search(get_table, args[0], p)) principal = std::string(p[1]);
      std::optional<std::string> on_delete;
      if (const auto a4 = at(args, 3))
        if (auto o = option_value(*a4, "onDelete")) {
          on_delete = lex::read_arg(*o, false);
          if (on_delete)
            for (char& ch : *on_delete)
              if (ch >= 'a' && ch <= 'z') ch = static_cast<char>(ch - 'a' + 'A');
        }
      steps.push_back(lex::op_value("AddForeignKey", {{"name", opt(lit_at(args, 4))},
                                                      {"table", opt(table)},
                                                      {"column", column},
                                                      {"principalTable", opt(principal)},
                                                      {"onDelete", opt(on_delete)}}));
    }
  }
  return steps;
}

}  // namespace vintrel_facts::collectors::data_schema::php
