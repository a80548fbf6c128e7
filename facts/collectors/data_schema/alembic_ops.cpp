/*
 * Turns one Alembic migration call, given as an operation name and its split arguments, into the
 * steps that describe its effect on the schema. `parse_ops` is the way in: it puts a batch table
 * among the arguments, so that batch and plain calls can be read by the same positions, then picks
 * a branch by the operation name. The branches look arguments up with `arg` and read them as
 * literals; one that cannot be read may leave an empty field rather than stop the reading. Columns
 * and foreign keys nested in an argument go through `parse_column` and `parse_foreign_key`. Steps
 * are appended in the order they take effect.
 */
#include "facts/collectors/data_schema/alembic.hpp"

#include "core/text.hpp"
#include "facts/collectors/data_schema/re.hpp"
#include "facts/collectors/data_schema/sql.hpp"

namespace vintrel_facts::collectors::data_schema::alembic {

namespace text = vintrel_core::text;
using lex::Syntax;
using Groups = std::vector<std::string_view>;

namespace {

// A missing string becomes a default-built Value rather than an empty string, so a name that the
// migration did not give stays distinct from one given as ''.
Value opt(const std::optional<std::string>& s) { return s ? Value(*s) : Value(); }

// Passes an absent argument through as none, so that it can be wrapped straight around `arg`.
std::optional<std::string> lit(std::optional<std::string_view> t) {
  if (!t) return std::nullopt;
  return lex::read_arg(*t, true);
}

Value texts(const std::vector<std::string>& list) {
  Value out = Value::array();
  for (const auto& s : list) out.push_back(s);
  return out;
}

// The arguments of the construct matched by `p` at the start of `t`; none when it does not match.
std::optional<std::vector<lex::Arg>> construct_args(const re::Pattern& p, std::string_view t) {
  Groups g;
  if (!re::search(p, t, g)) return std::nullopt;
  // The patterns passed in are anchored at the start and end with the opening bracket, so the
  // length of the match is the offset of the first argument. Callers trim the text first, since a
  // leading space would defeat the anchor.
  const std::size_t start = g[0].size();
  // The closing position is relative to the text behind the opening bracket, hence the added
  // `start`. For `Index('ix', 'a')` the match is 6 characters long and the arguments are cut from
  // there.
  const std::size_t close = start + lex::matching_close(t.substr(start), '(', ')', Syntax::Python);
  return lex::call_args(t.substr(start, close - start), Syntax::Python);
}

bool matches(const re::Pattern& p, std::string_view t) {
  Groups g;
  return re::search(p, t, g);
}

// Arguments that cannot be read as literals are left out without a placeholder, so an index into
// the result is not an argument position.
std::vector<std::string> positional_literals(const std::vector<lex::Arg>& args) {
  std::vector<std::string> out;
  for (const auto& a : args)
    if (!a.keyword)
      if (auto v = lex::read_arg(a.value, true)) out.push_back(std::move(*v));
  return out;
}

// Compares the source text itself, so a variable or an expression counts as false, just as a
// missing argument does.
bool is_true(std::optional<std::string_view> t) { return t && *t == "True"; }

// Requiring the bracket right after the name keeps `ForeignKeyConstraint(` from matching.
const re::Pattern& fk_pattern() {
  static const re::Pattern& p = re::compile(R"(^(?:\w+\.)*ForeignKey\s*\()");
  return p;
}

// One pass sorts the arguments into column texts, primary key names and follow-up steps.
// CreateTable needs the first two complete, so it is pushed after the loop, and the follow-up
// steps come behind it because they refer to the new table. A table name that is not a literal
// yields no step at all.
void create_table(const std::vector<lex::Arg>& args, std::vector<Value>& steps) {
  static const re::Pattern& fkc = re::compile(R"(^(?:\w+\.)*ForeignKeyConstraint\s*\()");
  static const re::Pattern& pkc = re::compile(R"(^(?:\w+\.)*PrimaryKeyConstraint\s*\()");
  static const re::Pattern& uq = re::compile(R"(^(?:\w+\.)*UniqueConstraint\s*\()");
  static const re::Pattern& ix = re::compile(R"(^(?:\w+\.)*Index\s*\()");
  const auto table = lit(arg(args, 0, "table_name"));
  if (!table) return;
  std::vector<std::string> columns, primary;
  std::vector<Value> following;
  bool first = true;
  for (const auto& a : args) {
    // The first argument is taken to be the table name read above and is skipped whatever its
    // form.
    if (first) {
      first = false;
      continue;
    }
    if (a.keyword) continue;
    const std::string_view v = text::trim(a.value);
    if (auto c = parse_column(v)) {
      // A column is kept as one text: `Column('id', sa.Integer())` gives `id Integer()`, and
      // without a type just `id`.
      columns.push_back(c->type ? c->name + " " + *c->type : c->name);
      if (c->primary_key) primary.push_back(c->name);
      for (const auto& fk : c->foreign_keys)
        following.push_back(foreign_key_step(*table, std::nullopt, c->name, fk.target, fk.on_delete));
    } else if (auto fa = construct_args(fkc, v)) {
      // A composite key stays one step: local columns `a` and `b` are joined as `a, b`. The first
      // remote column is enough, because only its table goes into the step.
      const auto locals = lex::string_list(arg(*fa, 0, "columns").value_or(""), Syntax::Python);
      const auto remotes = lex::string_list(arg(*fa, 1, "refcolumns").value_or(""), Syntax::Python);
      following.push_back(foreign_key_step(*table, lit(arg(*fa, std::nullopt, "name")),
                                           vintrel_core::text::join_from_text(locals, ", "),
                                           remotes.empty() ? std::string() : remotes.front(), on_delete(*fa)));
    } else if (auto pa = construct_args(pkc, v)) {
      for (auto& s : positional_literals(*pa)) primary.push_back(std::move(s));
    } else if (auto ua = construct_args(uq, v)) {
      following.push_back(lex::op_value("CreateIndex", {{"name", opt(lit(arg(*ua, std::nullopt, "name")))},
                                                        {"table", *table},
                                                        {"columns", texts(positional_literals(*ua))},
                                                        {"unique", true}}));
    } else if (auto ia = construct_args(ix, v)) {
      // The first literal is the index name and the others are its columns: `Index('ix_ab', 'a',
      // 'b')` gives `ix_ab` over `a` and `b`.
      auto l = positional_literals(*ia);
      std::optional<std::string> name;
      if (!l.empty()) {
        name = l.front();
        l.erase(l.begin());
      }
      following.push_back(lex::op_value(
          "CreateIndex", {{"name", opt(name)}, {"table", *table}, {"columns", texts(l)}, {"unique", false}}));
    }
  }
  steps.push_back(lex::op_value(
      "CreateTable",
      {{"name", *table}, {"columns", texts(columns)}, {"primaryKey", primary.empty() ? Value() : texts(primary)}}));
  for (auto& s : following) steps.push_back(std::move(s));
}

void alter_column(const std::vector<lex::Arg>& args, const std::optional<std::string>& table,
                  std::vector<Value>& steps) {
  const auto column = lit(arg(args, 1, "column_name"));
  const auto type_text = arg(args, std::nullopt, "type_");
  const auto nullable_text = arg(args, std::nullopt, "nullable");
  const Value type = type_text ? Value(column_type(*type_text)) : Value();
  // An absent `nullable` stays an empty Value, so that a call which does not mention it is not
  // read as setting it to false.
  const Value nullable = nullable_text ? Value(*nullable_text == "True") : Value();
  const auto new_name = lit(arg(args, std::nullopt, "new_column_name"));
  // The rename goes first and the alteration then uses the new name: renaming `a` to `b` with a
  // new type gives RenameColumn from `a` to `b`, then AlterColumn on `b`. A rename that states
  // neither type nor nullability ends there.
  if (new_name) {
    steps.push_back(
        lex::op_value("RenameColumn", {{"table", opt(table)}, {"name", opt(column)}, {"newName", *new_name}}));
    if (!type_text && !nullable_text) return;
  }
  steps.push_back(lex::op_value(
      "AlterColumn",
      {{"table", opt(table)}, {"name", opt(new_name ? new_name : column)}, {"type", type}, {"nullable", nullable}}));
}

}  // namespace

std::optional<std::string_view> arg(const std::vector<lex::Arg>& args, std::optional<std::size_t> position,
                                    std::string_view keyword) {
  for (const auto& a : args)
    if (a.keyword && *a.keyword == keyword) return std::string_view(a.value);
  if (!position) return std::nullopt;
  std::size_t n = 0;
  // `n` advances only on arguments without a keyword, because the test short-circuits; position 1
  // is therefore the second unnamed argument. The returned view refers to the argument's value, so
  // it must not outlive `args`.
  for (const auto& a : args)
    if (!a.keyword && n++ == *position) return std::string_view(a.value);
  return std::nullopt;
}

std::optional<std::string> on_delete(const std::vector<lex::Arg>& args) {
  auto v = lit(arg(args, std::nullopt, "ondelete"));
  // Upper case gives one spelling for the same action, so 'set null' and 'SET NULL' both become
  // `SET NULL`. Only ASCII letters change.
  if (v)
    for (char& c : *v)
      if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
  return v;
}

std::string column_type(std::string_view input) {
  static const re::Pattern& qualifier = re::compile(R"(^(?:\w+\.)+)");
  std::string_view t = text::trim(input);
  Groups g;
  // Only the qualifier at the very start goes: `postgresql.ARRAY(sa.Text())` becomes
  // `ARRAY(sa.Text())`.
  if (re::search(qualifier, t, g)) t.remove_prefix(g[0].size());
  return lex::squash_clip(t);
}

Value foreign_key_step(std::string_view table, const std::optional<std::string>& name, std::string_view column,
                       std::string_view target, const std::optional<std::string>& on_delete_text) {
  // The last dot parts the table from the column, so a schema stays with its table:
  // `public.users.id` gives `public.users`. A target without a dot is taken whole.
  const std::size_t dot = target.rfind('.');
  const std::string_view principal = dot == std::string_view::npos ? target : target.substr(0, dot);
  return lex::op_value("AddForeignKey", {{"name", opt(name)},
                                         {"table", std::string(table)},
                                         {"column", std::string(column)},
                                         {"principalTable", std::string(principal)},
                                         {"onDelete", opt(on_delete_text)}});
}

std::optional<ForeignKeyDef> parse_foreign_key(std::string_view t) {
  const auto args = construct_args(fk_pattern(), text::trim(t));
  if (!args) return std::nullopt;
  auto target = lit(arg(*args, 0, "column"));
  if (!target) return std::nullopt;
  return ForeignKeyDef{std::move(*target), on_delete(*args)};
}

std::optional<ColumnDef> parse_column(std::string_view input) {
  static const re::Pattern& column = re::compile(R"(^(?:\w+\.)*Column\s*\()");
  // Constructs that can stand right after the name when the type is left out. The ending asks for
  // the whole word, so a type named `IndexedText` would still count as a type.
  static const re::Pattern& extra = re::compile(
      R"(^(?:\w+\.)*(?:ForeignKey|Identity|Sequence|Computed|CheckConstraint|UniqueConstraint|PrimaryKeyConstraint|Index|FetchedValue)(?:\W|$))");
  const auto args = construct_args(column, text::trim(input));
  if (!args) return std::nullopt;
  std::vector<std::string_view> p;
  for (const auto& a : *args)
    if (!a.keyword) p.push_back(a.value);
  if (p.empty()) return std::nullopt;
  auto name = lex::read_arg(p[0], true);
  if (!name) return std::nullopt;
  ColumnDef c;
  c.name = std::move(*name);
  // In `Column('user_id', sa.ForeignKey('users.id'))` the second argument is no type, so the type
  // stays absent and the key is picked up by the loop below.
  if (p.size() > 1 && !matches(extra, p[1])) c.type = column_type(p[1]);
  for (std::string_view v : p)
    if (matches(fk_pattern(), v))
      if (auto fk = parse_foreign_key(v)) c.foreign_keys.push_back(std::move(*fk));
  c.primary_key = is_true(arg(*args, std::nullopt, "primary_key"));
  const auto nullable = arg(*args, std::nullopt, "nullable");
  // Without an explicit `nullable`, a column is nullable unless it is a primary key, which is also
  // SQLAlchemy's default. This needs `primary_key` to be set first.
  c.nullable = nullable ? *nullable == "True" : !c.primary_key;
  return c;
}

void parse_ops(std::string_view op, const std::vector<lex::Arg>& input, const std::optional<std::string>& batch,
               std::vector<Value>& steps, lex::Syntax sql_form) {
  std::vector<lex::Arg> args = input;
  // Batch calls leave the table out, so it is put back as a quoted literal. The three column
  // operations take it first, the others behind their first unnamed argument: `create_index('ix',
  // ['a'])` on batch `t` is read as `create_index('ix', 't', ['a'])`.
  if (batch) {
    lex::Arg table{std::nullopt, "'" + *batch + "'"};
    std::size_t at = 0;
    if (op != "add_column" && op != "drop_column" && op != "alter_column") {
      std::size_t leading = 0;
      while (leading < args.size() && !args[leading].keyword) ++leading;
      at = std::min<std::size_t>(1, leading);
    }
    args.insert(args.begin() + static_cast<std::ptrdiff_t>(at), std::move(table));
  }
  const auto t = lit(arg(args, 0, "table_name"));
  if (op == "execute") {
    // Without an argument a bare Sql step is written. Readable text is parsed into the steps of
    // its statements, and anything else goes to `sql_step` as source text.
    const auto a = arg(args, 0, "sqltext");
    if (!a) {
      steps.push_back(lex::op_value("Sql", {}));
    } else if (auto sql = lex::read_text_arg(*a, true)) {
      for (auto& s : sql::parse_script(*sql, sql_form)) steps.push_back(std::move(s));
    } else {
      steps.push_back(sql::sql_step(*a));
    }
  } else if (op == "add_column") {
    const std::string table = t.value_or("");
    const auto c = parse_column(arg(args, 1, "column").value_or(""));
    // A column that cannot be read gives no step, while an unreadable table name only leaves the
    // table blank.
    if (!c) return;
    steps.push_back(lex::op_value(
        "AddColumn", {{"table", table}, {"name", c->name}, {"type", opt(c->type)}, {"nullable", c->nullable}}));
    for (const auto& fk : c->foreign_keys)
      steps.push_back(foreign_key_step(table, std::nullopt, c->name, fk.target, fk.on_delete));
  } else if (op == "drop_table") {
    steps.push_back(lex::op_value("DropTable", {{"name", opt(t)}}));
  } else if (op == "drop_index") {
    steps.push_back(lex::op_value("DropIndex", {{"name", opt(lit(arg(args, 0, "index_name")))},
                                                {"table", opt(lit(arg(args, 1, "table_name")))}}));
  } else if (op == "drop_column") {
    steps.push_back(lex::op_value("DropColumn", {{"table", opt(t)}, {"name", opt(lit(arg(args, 1, "column_name")))}}));
  } else if (op == "create_table") {
    create_table(args, steps);
  } else if (op == "rename_table") {
    steps.push_back(lex::op_value("RenameTable", {{"name", opt(lit(arg(args, 0, "old_table_name")))},
                                                  {"newName", opt(lit(arg(args, 1, "new_table_name")))}}));
  } else if (op == "create_index") {
    steps.push_back(lex::op_value(
        "CreateIndex", {{"name", opt(lit(arg(args, 0, "index_name")))},
                        {"table", opt(lit(arg(args, 1, "table_name")))},
                        {"columns", texts(lex::string_list(arg(args, 2, "columns").value_or(""), Syntax::Python))},
                        {"unique", is_true(arg(args, std::nullopt, "unique"))}}));
  } else if (op == "alter_column") {
    alter_column(args, t, steps);
  } else if (op == "drop_constraint") {
    const auto kind = lit(arg(args, 2, "type_"));
    // The general name stands when the kind is missing or is another one, such as `check`; an
    // empty optional simply compares unequal to each string.
    std::string_view name = "DropConstraint";
    if (kind == "primary") name = "DropPrimaryKey";
    else if (kind == "foreignkey") name = "DropForeignKey";
    else if (kind == "unique") name = "DropUniqueConstraint";
    steps.push_back(lex::op_value(
        name, {{"name", opt(lit(arg(args, 0, "constraint_name")))}, {"table", opt(lit(arg(args, 1, "table_name")))}}));
  } else if (op == "create_foreign_key") {
    // The call lists the source table, the referent table and then the local columns, so the
    // column comes from position 3 and the principal table from 2. `foreign_key_step` does not fit
    // here, as it expects a target in the form `table.column`.
    steps.push_back(
        lex::op_value("AddForeignKey",
                      {{"name", opt(lit(arg(args, 0, "constraint_name")))},
                       {"table", opt(lit(arg(args, 1, "source_table")))},
                       {"column", vintrel_core::text::join_from_text(
                                      lex::string_list(arg(args, 3, "local_cols").value_or(""), Syntax::Python), ", ")},
                       {"principalTable", opt(lit(arg(args, 2, "referent_table")))},
                       {"onDelete", opt(on_delete(args))}}));
  } else if (op == "create_unique_constraint") {
    steps.push_back(lex::op_value(
        "CreateIndex", {{"name", opt(lit(arg(args, 0, "constraint_name")))},
                        {"table", opt(lit(arg(args, 1, "table_name")))},
                        {"columns", texts(lex::string_list(arg(args, 2, "columns").value_or(""), Syntax::Python))},
                        {"unique", true}}));
  } else {
    // An operation without a branch of its own is still recorded, as an Sql step with its name and
    // the first table-like literal: `create_table_comment('users', 'x')` gives
    // `op.create_table_comment users`. The trim removes the space left over when no literal is
    // found.
    std::string target;
    if (const auto kw = arg(args, std::nullopt, "table_name")) {
      target = lex::read_arg(*kw, true).value_or("");
    } else if (auto first = lit(arg(args, 0, ""))) {
      target = *first;
    } else if (auto second = lit(arg(args, 1, ""))) {
      target = *second;
    }
    steps.push_back(lex::op_value("Sql", {{"sql", std::string(text::trim("op." + std::string(op) + " " + target))}}));
  }
}

}  // namespace vintrel_facts::collectors::data_schema::alembic
