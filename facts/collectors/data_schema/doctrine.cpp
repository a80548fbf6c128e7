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

// The type of a column `addColumn(name, type, options)` adds: the literal, else the
// types-class constant's name lowercased, with the length its options give; empty without one.
std::string added_column_type(const std::vector<std::string_view>& args) {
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
  return type;
}

// The step of `addForeignKeyConstraint(principal, columns, principal columns, options, name)`:
// the principal table as a literal or the table a `getTable` call names, its delete rule in
// capitals.
Value foreign_key_step(const std::vector<std::string_view>& args, const std::optional<std::string>& table) {
  static const re::Pattern& get_table = re::compile(R"(getTable\(\s*['"]([^'"]+)['"])");
  std::string column;
  if (const auto a2 = at(args, 1))
    for (const auto& c : lex::string_list(*a2, Syntax::Php)) column += (column.empty() ? "" : ", ") + c;
  std::optional<std::string> principal = lit_at(args, 0);
  Groups p;
  if (!principal && !args.empty() && re::search(get_table, args[0], p)) principal = std::string(p[1]);
  std::optional<std::string> on_delete;
  if (const auto a4 = at(args, 3))
    if (auto o = option_value(*a4, "onDelete")) {
      on_delete = lex::read_arg(*o, false);
      if (on_delete)
        for (char& ch : *on_delete)
          if (ch >= 'a' && ch <= 'z') ch = static_cast<char>(ch - 'a' + 'A');
    }
  return lex::op_value("AddForeignKey", {{"name", opt(lit_at(args, 4))},
                                         {"table", opt(table)},
                                         {"column", column},
                                         {"principalTable", opt(principal)},
                                         {"onDelete", opt(on_delete)}});
}

// The step of a method of a table object that holds no state of the reading: every one but
// `addColumn`, `getColumn` and `setPrimaryKey`.
Value table_step(std::string_view method, const std::vector<std::string_view>& args,
                 const std::optional<std::string>& table) {
  const auto columns = [&args] {
    return texts(args.empty() ? std::vector<std::string>() : lex::string_list(args[0], Syntax::Php));
  };
  if (method == "dropColumn")
    return lex::op_value("DropColumn", {{"table", opt(table)}, {"name", opt(lit_at(args, 0))}});
  if (method == "renameIndex")
    return lex::op_value("RenameIndex",
                         {{"table", opt(table)}, {"name", opt(lit_at(args, 0))}, {"newName", opt(lit_at(args, 1))}});
  if (method == "removeForeignKey")
    return lex::op_value("DropForeignKey", {{"name", opt(lit_at(args, 0))}, {"table", opt(table)}});
  if (method == "dropPrimaryKey") return lex::op_value("DropPrimaryKey", {{"table", opt(table)}});
  if (method == "addIndex" || method == "addUniqueIndex" || method == "addUniqueConstraint")
    return lex::op_value("CreateIndex", {{"name", opt(lit_at(args, 1))},
                                         {"table", opt(table)},
                                         {"columns", columns()},
                                         {"unique", method != "addIndex"}});
  if (method == "dropIndex" || method == "removeUniqueConstraint")
    return lex::op_value("DropIndex", {{"name", opt(lit_at(args, 0))}, {"table", opt(table)}});
  if (method == "changeColumn" || method == "modifyColumn") {
    const auto n = notnull_false(at(args, 1));
    std::optional<std::string> type, length;
    if (const auto a2 = at(args, 1)) {
      if (auto t = option_value(*a2, "type")) type = type_name(*t);
      if (auto l = option_value(*a2, "length")) length = lex::read_arg(*l, false).value_or(*l);
    }
    return lex::op_value("AlterColumn", {{"table", opt(table)},
                                         {"name", opt(lit_at(args, 0))},
                                         {"type", opt(type)},
                                         {"nullable", n ? Value(*n) : Value()},
                                         {"length", opt(length)}});
  }
  if (method == "renameColumn")
    return lex::op_value("RenameColumn",
                         {{"table", opt(table)}, {"name", opt(lit_at(args, 0))}, {"newName", opt(lit_at(args, 1))}});
  return foreign_key_step(args, table);  // addForeignKeyConstraint
}

// One call of an `up` body: what it matched (an `addSql`, a method of the schema object, a
// method of a table object, or a setter on a variable), its arguments, where it closes, and the
// text before it.
struct Call {
  std::string_view schema_method;  // createTable, getTable or dropTable
  std::string_view table_method;   // addColumn, dropColumn…
  std::string_view variable;       // «$column» of «$column->setX(», with
  std::string_view setter;         // setX
  std::vector<std::string_view> args;
  std::size_t close = 0;    // its closing parenthesis
  std::string_view prefix;  // the body before it, without its trailing white space
  std::size_t dollar = 0;   // the prefix's last "$"
  std::string_view tail;    // the prefix from that "$": where an assigned or receiving variable is
};

Call call_at(std::string_view body, const Groups& g) {
  Call c{g[1], g[2], g[3], g[4], {}, 0, {}, 0, {}};
  const std::size_t match = static_cast<std::size_t>(g[0].data() - body.data());
  const std::size_t start = match + g[0].size();
  c.close = start + lex::matching_close(body.substr(start), '(', ')', Syntax::Php);
  c.args = lex::split_top_level(body.substr(start, c.close - start), ',', Syntax::Php);
  c.prefix = body.substr(0, match);
  while (!c.prefix.empty() && text::is_white_space(static_cast<unsigned char>(c.prefix.back())))
    c.prefix.remove_suffix(1);
  // An assigned or receiving variable starts at the prefix's last "$": only that tail is searched.
  c.dollar = c.prefix.rfind('$');
  c.tail = c.dollar == std::string_view::npos ? std::string_view() : c.prefix.substr(c.dollar);
  return c;
}

// The steps of one `up` body, taken call by call, with what the calls before left: the tables
// and the columns kept in variables, the tables created (by their step) and the table the last
// call was on.
class DoctrineReader {
 public:
  DoctrineReader(std::string_view body, lex::Syntax sql) : body_(body), sql_(sql) {}

  void take(const Call& c) {
    if (c.variable.data() && (c.setter != "setPrimaryKey" || columns_.contains(c.variable))) {
      column_variable_setters(c);
      return;
    }
    if (!c.schema_method.data() && !c.table_method.data() && !c.variable.data()) {
      sql_steps(at(c.args, 0), steps_, sql_);
      return;
    }
    if (c.schema_method.data()) {
      schema_call(c);
      return;
    }
    // A method of the migration itself («$this->renameIndex('entry', …)», a helper of its own)
    // is no table method.
    if (c.table_method.data() && c.tail == "$this") return;
    const std::optional<std::string> table = receiver_table(c);
    if (table) current_ = table;
    table_call(c, c.variable.data() ? c.setter : c.table_method, table);
  }

  std::vector<Value> steps() && { return std::move(steps_); }

 private:
  // A setter on a column kept in a variable («$column->setOptions([...])»).
  void column_variable_setters(const Call& c) {
    const auto it = columns_.find(c.variable);
    if (it == columns_.end()) return;
    std::vector<std::pair<std::string, Value>> fields = {{"table", opt(it->second.first)},
                                                         {"name", opt(it->second.second)}};
    const std::size_t before = fields.size();
    column_setters(body_.substr(static_cast<std::size_t>(c.variable.data() - body_.data()) + c.variable.size()),
                   fields);
    if (fields.size() > before) steps_.push_back(lex::op_value("AlterColumn", std::move(fields)));
  }

  // A method of the schema object: a table dropped, created or taken, and kept under the
  // variable it is assigned to.
  void schema_call(const Call& c) {
    static const re::Pattern& assignment = re::compile(R"(\$(\w+)\s*=$)");
    const auto table = table_arg(c.args);
    if (!table) return;
    if (c.schema_method == "dropTable") {
      steps_.push_back(lex::op_value("DropTable", {{"name", *table}}));
      return;
    }
    if (c.schema_method == "createTable") {
      created_[*table] = steps_.size();
      steps_.push_back(lex::op_value("CreateTable", {{"name", *table}, {"columns", Value::array()}}));
    }
    Groups p;
    if (re::search(assignment, c.tail, p)) variables_[std::string(p[1])] = *table;
    current_ = *table;
  }

  // The table a table method is called on: the one of its receiving variable, else the last
  // call's when chained on a call.
  std::optional<std::string> receiver_table(const Call& c) const {
    static const re::Pattern& receiver = re::compile(R"(\$(\w+)$)");
    Groups p;
    if (c.variable.data()) {  // «$table->setPrimaryKey(»: the receiver is in the match
      if (auto it = variables_.find(c.variable); it != variables_.end()) return it->second;
    } else if (c.prefix.ends_with(")")) {
      return current_;
    } else if (re::search(receiver, c.tail, p)) {
      if (auto it = variables_.find(p[1]); it != variables_.end()) return it->second;
    }
    return std::nullopt;
  }

  // The step of the table `table` created in this body, if it was.
  Value* created_step(const std::optional<std::string>& table) {
    if (!table) return nullptr;
    const auto it = created_.find(*table);
    return it == created_.end() ? nullptr : &steps_[it->second];
  }

  void table_call(const Call& c, std::string_view method, const std::optional<std::string>& table) {
    if (method == "addColumn") {
      add_column(c.args, table);
    } else if (method == "getColumn") {
      get_column(c, table);
    } else if (method == "setPrimaryKey") {
      if (Value* ct = created_step(table))
        (*ct)["primaryKey"] =
            texts(c.args.empty() ? std::vector<std::string>() : lex::string_list(c.args[0], Syntax::Php));
    } else {
      steps_.push_back(table_step(method, c.args, table));
    }
  }

  // A column added: to the columns of a table created in this body, else as a step of its own.
  void add_column(const std::vector<std::string_view>& args, const std::optional<std::string>& table) {
    const auto name = lit_at(args, 0);
    if (!name) return;
    const std::string type = added_column_type(args);
    const bool nullable = notnull_false(at(args, 2)).value_or(false);
    if (Value* ct = created_step(table)) {
      (*ct)["columns"].push_back(type.empty() ? *name : *name + " " + type);
    } else {
      steps_.push_back(lex::op_value("AddColumn", {{"table", opt(table)},
                                                   {"name", *name},
                                                   {"type", type.empty() ? Value() : Value(type)},
                                                   {"nullable", nullable}}));
    }
  }

  // «$column = $table->getColumn('x')»: the column is kept under its variable; the setters
  // chained after the call change it.
  void get_column(const Call& c, const std::optional<std::string>& table) {
    static const re::Pattern& assigned = re::compile(R"(^\$(\w+)\s*=\s*\$\w+$)");
    Groups p;
    if (c.dollar != std::string_view::npos && c.dollar > 0)
      if (const std::size_t prev = c.prefix.rfind('$', c.dollar - 1); prev != std::string_view::npos)
        if (re::search(assigned, c.prefix.substr(prev), p)) columns_[std::string(p[1])] = {table, lit_at(c.args, 0)};
    std::vector<std::pair<std::string, Value>> fields = {{"table", opt(table)}, {"name", opt(lit_at(c.args, 0))}};
    const std::size_t before = fields.size();
    column_setters(body_.substr(std::min(c.close + 1, body_.size())), fields);
    if (fields.size() > before) steps_.push_back(lex::op_value("AlterColumn", std::move(fields)));
  }

  std::string_view body_;
  lex::Syntax sql_;
  std::map<std::string, std::string, std::less<>> variables_;
  std::map<std::string, std::pair<std::optional<std::string>, std::optional<std::string>>, std::less<>> columns_;
  std::map<std::string, std::size_t, std::less<>> created_;
  std::optional<std::string> current_;
  std::vector<Value> steps_;
};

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
  DoctrineReader reader(body, sql);
  Groups g;
  const bool ascii = re::is_ascii(body);
  for (std::size_t from = 0; from < body.size() && re::search(calls, body, g, from, ascii);) {
    const Call call = call_at(body, g);
    from = std::min(call.close + 1, body.size());
    reader.take(call);
  }
  return std::move(reader).steps();
}

}  // namespace vintrel_facts::collectors::data_schema::php
