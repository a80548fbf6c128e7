/*
 * Turns migration files into lists of JSON steps and compares two such lists. The path's ending
 * selects a reader; for C# the text loses its comments, is narrowed to the Up method and is walked
 * call by call, each call becoming one object whose "op" is the method name. Schema arguments are
 * folded into the table names on the way. The comparison cancels steps that are equal on both
 * sides, then pairs what remains by table or column, so that an edited declaration reads as a
 * change and not as a drop followed by an add.
 */
#include "facts/collectors/data_schema/migrations.hpp"

#include <map>
#include <set>
#include <string>
#include <unordered_map>

#include <unicode/uchar.h>

#include "core/text.hpp"
#include "facts/code_lex.hpp"
#include "facts/collectors/data_schema/re.hpp"
#include "facts/collectors/data_schema/sql.hpp"

namespace vintrel_facts::collectors::data_schema::migrations {

namespace text = vintrel_core::text;
using Groups = std::vector<std::string_view>;

namespace {

// Tests a code point rather than a byte, so that a method name with letters outside ASCII is read
// to its end.
bool name_char(char32_t cp) { return cp == '_' || u_isalnum(static_cast<UChar32>(cp)); }

// The offset of the ")" closing a call whose arguments start at `from`, string and character
// literals skipped; the end of `t` when none does.
std::size_t call_end(std::string_view t, std::size_t from) {
  int depth = 0;
  for (std::size_t i = from; i < t.size(); ++i) {
    const char c = t[i];
    if (c == '"' || c == '@' || c == '$') {
      // The result is 0 when no literal starts here, as with "@" before an identifier; the
      // character is then handled like any other. Otherwise the index goes to the literal's last
      // character, because the loop adds one.
      if (const std::size_t end = lex::cs_literal_end(t, i)) {
        i = end - 1;
        continue;
      }
    }
    if (c == '\'' && i + 2 < t.size()) {  // a character literal: 'x' or '\x'
      const std::size_t close = t[i + 1] == '\\' ? t.find('\'', i + 3) : i + 2;
      if (close != std::string_view::npos && close < t.size() && t[close] == '\'' && close - i <= 8) {
        i = close;
        continue;
      }
    }
    if (c == '(') {
      ++depth;
    } else if (c == ')') {
      if (depth == 0) return i;
      --depth;
    }
  }
  return t.size();
}

// The first argument of an argument text: up to its first comma outside literals and brackets.
std::string_view first_argument(std::string_view args) {
  int depth = 0;
  for (std::size_t i = 0; i < args.size(); ++i) {
    const char c = args[i];
    if (c == '"' || c == '@' || c == '$') {
      if (const std::size_t end = lex::cs_literal_end(args, i)) {
        i = end - 1;
        continue;
      }
    }
    // Commas within a nested call, an index or an initializer belong to the first argument, so
    // only one at depth 0 or below ends it: «F(a, b), true» gives «F(a, b)».
    if (c == '(' || c == '[' || c == '{') ++depth;
    else if (c == ')' || c == ']' || c == '}') --depth;
    else if (c == ',' && depth <= 0) return text::trim(args.substr(0, i));
  }
  return text::trim(args);
}

// `name` qualified by the schema argument `schema` of `step` when that is a text.
void qualify(Value& step, std::string_view key, const Value& schema) {
  auto it = step.find(std::string(key));
  // A missing key, a value that is not text, or a schema that is null or empty leaves the step as
  // it is. With schema "sales", "Orders" becomes "sales.Orders".
  if (it == step.end() || !it->is_string() || !schema.is_string() || schema.get_ref<const std::string&>().empty())
    return;
  *it = schema.get<std::string>() + "." + it->get<std::string>();
}

std::string_view strip_angles(std::string_view s) {
  s = text::trim(s);
  while (!s.empty() && s.front() == '<') s.remove_prefix(1);
  while (!s.empty() && s.back() == '>') s.remove_suffix(1);
  return text::trim(s);
}

// Builds the step of one call from its method name, type argument and argument text. Arguments are
// found by name, so positional ones are not picked up outside "Sql", and a value in none of the
// forms the pattern lists is left out of the step.
Value ef_step(std::string_view name, std::string_view generic, std::string_view args) {
  static const re::Pattern& named = re::compile(
      R"re((?:^|\W)(name|table|type|nullable|unique|principalTable|onDelete|newName|column|columns|schema|newSchema|principalSchema)\s*:\s*("(?:[^"\\]|\\.)*"|true|false|ReferentialAction\.\w+|new\s*(?:\w+\s*)?\[\]\s*\{[^}]*\}|\[[^\]]*\]))re");
  static const re::Pattern& column = re::compile(R"((\w+)\s*=\s*table\.Column<([^>]+)>\()");
  static const re::Pattern& store_type = re::compile(R"re(^\s*(?:[\s\S]*?\W)?type\s*:\s*"((?:[^"\\]|\\.)*)")re");
  static const re::Pattern& primary =
      re::compile(R"re(table\.PrimaryKey\(\s*"[^"]*"\s*,\s*\w+\s*=>\s*(?:new\s*\{([^}]*)\}|\w+\.(\w+)))re");
  Value step = Value::object();
  step["op"] = std::string(name);
  Groups g;
  if (name == "Sql") {
    // Only the first argument is the SQL; others may follow it. When it is not a constant string,
    // its source text is handed on as written.
    const std::string_view first = first_argument(args);
    if (first.empty()) return step;
    if (const auto sql = lex::read_cs_arg(first)) return sql::sql_step(*sql);
    return sql::sql_step(first);
  }
  // Arguments are searched only before the column lambda; otherwise a "type" or "nullable" of some
  // column would be taken for the table's own. Without a lambda the cut is npos and the scope is
  // the whole text.
  const std::size_t cut = args.find("columns: table =>");
  const std::string_view scope = args.substr(0, cut);
  const bool scope_ascii = re::is_ascii(scope);
  for (std::size_t from = 0; from <= scope.size() && re::search(named, scope, g, from, scope_ascii);) {
    const std::string key(g[1]);
    // The first value found for a key is kept; later ones are ignored.
    if (!step.contains(key)) step[key] = ef_value(g[2]);
    // The match is a slice of `scope`, so the pointer difference is its offset; the next search
    // starts right after it.
    const std::size_t end = static_cast<std::size_t>(g[0].data() - scope.data()) + g[0].size();
    if (end == from) break;
    from = end;
  }
  // A type argument, as in «AddColumn<string>(», only fills in for a missing "type"; an explicit
  // store type has priority.
  if (!generic.empty() && !step.contains("type")) step["type"] = std::string(generic);
  // Names keep their schema, as the SQL reader's do; a move to another schema keeps the name. A
  // renamed table without "newSchema" goes to the default schema, as EF Core runs it (a migration
  // that renames within a schema names it again in "newSchema").
  const Value schema = step.contains("schema") ? step["schema"] : Value();
  Value new_schema = step.contains("newSchema") ? step["newSchema"] : Value();
  if (name == "RenameTable" && schema.is_string() && new_schema.is_null() &&
      scope.find("newSchema") == std::string_view::npos)
    new_schema = std::string();
  const Value principal_schema = step.contains("principalSchema") ? step["principalSchema"] : Value();
  // The schemas were copied out above and go into the names below, so they do not stay in the step
  // as arguments of their own.
  step.erase("schema");
  step.erase("newSchema");
  step.erase("principalSchema");
  const bool table_op = name.ends_with("Table") || name == "EnsureSchema" || name == "DropSchema";
  // A move to another schema may give no new name. The old one must be copied before the
  // qualifying below, or it would already carry the old schema: "Orders" moved from "sales" to
  // "hr" gives name "sales.Orders" and newName "hr.Orders".
  if (name == "RenameTable" && new_schema.is_string() && !step.contains("newName") && step.contains("name"))
    step["newName"] = step["name"];
  // For the two schema operations "name" is the schema itself and takes no prefix.
  if (name != "EnsureSchema" && name != "DropSchema") {
    qualify(step, table_op ? "name" : "table", schema);
    // Three cases for a rename: a readable "newSchema" is the prefix; the empty text set above
    // means no prefix; a "newSchema" that is written but not readable leaves null, and the old
    // schema is used. Operations other than RenameTable pass null, so their "newName" stays bare.
    qualify(step, "newName", name == "RenameTable" ? (new_schema.is_string() ? new_schema : schema) : Value());
    qualify(step, "principalTable", principal_schema);
  }
  if (name == "CreateTable") {
    Value cols = Value::array();
    const bool args_ascii = re::is_ascii(args);
    for (std::size_t from = 0; from <= args.size() && re::search(column, args, g, from, args_ascii);) {
      // A column's store type, when given, says more than its CLR type ("vector(384)").
      std::string text = std::string(g[1]) + " " + std::string(g[2]);
      // The search moves to just after the "(" of the column call, where call_end has to start,
      // and later to its closing bracket, so the column's own arguments are not searched for
      // further columns. «Id = table.Column<int>(type: "bigint")» gives "Id bigint"; without the
      // type it gives "Id int".
      from = static_cast<std::size_t>(g[0].data() - args.data()) + g[0].size();
      const std::size_t close = call_end(args, from);
      Groups t;
      if (re::search(store_type, args.substr(from, close - from), t))
        text = std::string(g[1]) + " " + std::string(t[1]);
      cols.push_back(std::move(text));
      from = close;
    }
    step["columns"] = cols;
    if (re::search(primary, args, g)) {
      // A group that took no part in the match has a null pointer, which tells the two forms
      // apart: «x => new { x.A, x.B }» fills the first group and gives ["A", "B"], «x => x.Id»
      // fills the second and gives ["Id"].
      const std::string_view members = g[1].data() ? g[1] : g[2];
      Value keys = Value::array();
      std::size_t start = 0;
      while (start <= members.size()) {
        std::size_t comma = members.find(',', start);
        if (comma == std::string_view::npos) comma = members.size();
        std::string_view piece = members.substr(start, comma - start);
        if (const std::size_t dot = piece.rfind('.'); dot != std::string_view::npos) piece = piece.substr(dot + 1);
        keys.push_back(std::string(text::trim(piece)));
        start = comma + 1;
      }
      step["primaryKey"] = keys;
    }
  }
  return step;
}

std::optional<Migration> some(std::string_view format, std::vector<Value> steps) {
  // Keeps the rule that a Migration holds at least one step.
  if (steps.empty()) return std::nullopt;
  return Migration{format, std::move(steps)};
}

}  // namespace

// The forms are tried in order: quoted text, referential action, array, and last a boolean, where
// whatever is not "true" counts as false. ef_step's pattern lets only "true" and "false" get that
// far.
Value ef_value(std::string_view a) {
  if (a.size() >= 2 && a.front() == '"' && a.back() == '"') return std::string(a.substr(1, a.size() - 2));
  constexpr std::string_view kAction = "ReferentialAction.";
  if (a.size() > kAction.size() && a.starts_with(kAction)) return std::string(a.substr(kAction.size()));
  // An array: «new[] { … }», or a collection expression «[ … ]».
  const bool collection = a.size() >= 2 && a.front() == '[' && a.back() == ']';
  if ((a.size() >= 3 && a.starts_with("new")) || collection) {
    Value out = Value::array();
    const std::size_t open = collection ? 0 : a.find('{');
    const std::size_t close = collection ? a.size() - 1 : a.rfind('}');
    if (open == std::string_view::npos || close == std::string_view::npos || close < open) return out;
    const std::string_view inner = a.substr(open + 1, close - open - 1);
    std::size_t start = 0;
    while (start <= inner.size()) {
      std::size_t comma = inner.find(',', start);
      if (comma == std::string_view::npos) comma = inner.size();
      std::string_view piece = text::trim(inner.substr(start, comma - start));
      while (!piece.empty() && piece.front() == '"') piece.remove_prefix(1);
      while (!piece.empty() && piece.back() == '"') piece.remove_suffix(1);
      // Empty pieces are dropped, so a trailing comma adds no entry: «new[] { "A", "B", }» gives
      // ["A", "B"].
      if (!piece.empty()) out.push_back(std::string(piece));
      start = comma + 1;
    }
    return out;
  }
  return a == "true";
}

std::optional<Migration> read_ef_core(std::string_view input) {
  // Calls written in comments are not run.
  const std::string code = code_lex::without_comments(input, code_lex::Language::CSharp);
  const std::string_view t = code;
  const std::size_t up = t.find("void Up(");
  if (up == std::string_view::npos) return std::nullopt;
  std::string_view region = t.substr(up);
  // The steps of Down undo the migration and must not be read as part of it.
  if (const std::size_t down = region.find("void Down("); down != std::string_view::npos)
    region = region.substr(0, down);
  constexpr std::string_view kBuilder = "migrationBuilder.";
  std::vector<Value> steps;
  std::size_t pos = 0;
  while ((pos = region.find(kBuilder, pos)) != std::string_view::npos) {
    const std::size_t name_start = pos + kBuilder.size();
    std::size_t name_end = name_start;
    while (name_end < region.size()) {
      const text::Decoded d = text::decode_at(region, name_end);
      if (!name_char(d.cp)) break;
      name_end += d.len;
    }
    // What lies between the name and the bracket is the type argument, if there is one:
    // «AddColumn<string>(» has the name "AddColumn" and the type "string".
    const std::size_t open = region.find('(', name_start);
    if (open == std::string_view::npos) break;
    const std::string_view generic =
        open > name_end ? strip_angles(region.substr(name_end, open - name_end)) : std::string_view();
    const std::size_t close = call_end(region, open + 1);
    const std::string_view args = region.substr(open + 1, close - open - 1);
    steps.push_back(ef_step(region.substr(name_start, name_end - name_start), generic, args));
    // Goes on after the whole call, so nothing within its arguments starts another step. For an
    // unclosed call this is the end of the region, which ends the loop.
    pos = close;
  }
  return some("ef-core", std::move(steps));
}

std::optional<Migration> read_migration(std::string_view path, std::string_view t, lex::Syntax sql) {
  if (path.size() >= 3) {
    if (path.ends_with(".cs")) return read_ef_core(t);
    for (std::string_view ending : {".php", ".py"}) {
      if (ending == ".php" && path.size() <= 3) continue;
      if (path.ends_with(ending)) {
        // When no reader is plugged in the result is none; a PHP or Python file does not fall
        // through to the SQL reader.
        const FrameworkReader reader = framework_reader(ending);
        return reader ? reader(t, sql) : std::nullopt;
      }
    }
  }
  return some("sql", sql::parse_script(t, sql));
}

std::vector<Value> diff_steps(const std::vector<Value>& base, const std::vector<Value>& head) {
  // Multiset difference on the compact text of each step, in the first list's order.
  // Each step's text is made once.
  std::vector<std::string> base_texts, head_texts;
  for (const auto& s : base) base_texts.push_back(s.dump());
  for (const auto& s : head) head_texts.push_back(s.dump());
  auto minus = [](const std::vector<Value>& a, const std::vector<std::string>& a_texts,
                  const std::vector<std::string>& b_texts) {
    // Counts how often each text occurs on the other side, and each match uses up one occurrence,
    // so repeats count. Base [A, A, B] against head [A, C] leaves [A, B] removed and [C] added.
    // The keys are views into the text lists, and the results point into `base` and `head`, so
    // neither may change while they are in use.
    std::unordered_map<std::string_view, std::size_t> counts;
    for (const auto& t : b_texts) ++counts[t];
    std::vector<const Value*> out;
    for (std::size_t i = 0; i < a.size(); ++i) {
      auto it = counts.find(a_texts[i]);
      if (it != counts.end() && it->second > 0) --it->second;
      else out.push_back(&a[i]);
    }
    return out;
  };
  const auto removed = minus(base, base_texts, head_texts);
  const auto added = minus(head, head_texts, base_texts);
  auto member = [](const Value& step, const char* key) {
    auto it = step.find(key);
    return it == step.end() ? Value() : *it;
  };
  auto table_name = [](const Value& step) -> const std::string* {
    auto it = step.find("name");
    if (it == step.end() || !it->is_string() || step.value("op", Value()) != "CreateTable") return nullptr;
    return it->get_ptr<const std::string*>();
  };
  std::map<std::string, const Value*> created;
  for (const Value* s : removed)
    if (const std::string* n = table_name(*s)) created[*n] = s;
  // A column added again with another definition is a change of that column, not a drop.
  auto column_key = [](const Value& step) -> std::optional<std::string> {
    if (step.value("op", Value()) != "AddColumn") return std::nullopt;
    const Value t = step.value("table", Value()), n = step.value("name", Value());
    if (!n.is_string()) return std::nullopt;
    // The separator keeps table and column apart: without it, "ab" with "c" and "a" with "bc"
    // would share a key.
    return (t.is_string() ? t.get<std::string>() : std::string()) + '\x1f' + n.get<std::string>();
  };
  // Holds the removed AddColumn steps by column, in base order; the loop below takes them from the
  // front, so each is paired with at most one added step.
  std::map<std::string, std::vector<const Value*>> added_columns;
  for (const Value* s : removed)
    if (auto k = column_key(*s)) added_columns[*k].push_back(s);
  std::set<const Value*> changed_columns;
  std::set<std::string> recreated;
  std::vector<Value> kept;
  for (const Value* s : added) {
    if (auto k = column_key(*s)) {
      auto& before = added_columns[*k];
      if (!before.empty()) {
        const Value* b = before.front();
        before.erase(before.begin());
        // Remembered by address, so that the last loop writes no DropColumn for this step.
        changed_columns.insert(b);
        Value changed = *s;
        changed["op"] = "AlterColumn";
        // "before" keeps only the old definition, since table and name are the same on both sides.
        // A column whose type goes from "int" to "bigint" becomes an AlterColumn with "bigint" and
        // a "before" holding "int".
        Value was = *b;
        for (const char* key : {"op", "table", "name"}) was.erase(key);
        changed["before"] = std::move(was);
        kept.push_back(std::move(changed));
        continue;
      }
    }
    const std::string* n = table_name(*s);
    auto it = n ? created.find(*n) : created.end();
    if (it == created.end()) {
      kept.push_back(*s);
      continue;
    }
    // Noted before the comparison, so that a table declared again gets no DropTable even when its
    // columns and key are unchanged and no ChangeTable is written.
    recreated.insert(*n);
    const Value& before = *it->second;
    if (member(*s, "columns") == member(before, "columns") && member(*s, "primaryKey") == member(before, "primaryKey"))
      continue;
    Value changed = *s;
    changed["op"] = "ChangeTable";
    changed["columnsBefore"] = member(before, "columns");
    kept.push_back(std::move(changed));
  }
  // Removed steps with an operation not in the first column have no inverse here and add nothing
  // to the result.
  static const std::pair<std::string_view, std::string_view> kInverse[] = {
      {"AddColumn", "DropColumn"},
      {"AddForeignKey", "DropForeignKey"},
      {"CreateTable", "DropTable"},
      {"CreateIndex", "DropIndex"},
  };
  // What the head still creates is not dropped by the edit: a column, index or foreign key that
  // one of its steps still adds (the removed step was another form of it, a branch for one
  // database, a repeat).
  auto identity = [&](const Value& step) -> std::optional<std::string> {
    const Value op = member(step, "op");
    if (!op.is_string()) return std::nullopt;
    const std::string o = op.get<std::string>();
    if (o != "AddColumn" && o != "CreateIndex" && o != "AddForeignKey") return std::nullopt;
    auto text = [&](const char* key) {
      const Value v = member(step, key);
      return v.is_string() ? v.get<std::string>() : std::string();
    };
    if (o == "AddColumn") return o + '\x1f' + text("table") + '\x1f' + text("name");
    // An index without a name has no identity, so its removal is always written as a drop.
    if (o == "CreateIndex" && !text("name").empty()) return o + '\x1f' + text("table") + '\x1f' + text("name");
    if (o == "AddForeignKey") return o + '\x1f' + text("table") + '\x1f' + text("name") + '\x1f' + text("column");
    return std::nullopt;
  };
  // Built from the whole head, not just the added steps, because a step that cancelled out still
  // creates its object. An index created twice in the base and once in the head leaves one removed
  // step, which must not become a DropIndex.
  std::set<std::string> still_created;
  for (const Value& s : head)
    if (auto k = identity(s)) still_created.insert(*k);
  std::vector<Value> out;
  for (const Value* s : removed) {
    const Value op = member(*s, "op");
    if (!op.is_string() || changed_columns.contains(s)) continue;
    if (auto k = identity(*s); k && still_created.contains(*k)) continue;
    for (const auto& [from, to] : kInverse) {
      if (op.get<std::string>() != from) continue;
      if (const std::string* n = table_name(*s); n && recreated.contains(*n)) break;
      // The inverse keeps the arguments of the removed step; only "op" changes.
      Value inv = *s;
      inv["op"] = std::string(to);
      out.push_back(std::move(inv));
      break;
    }
  }
  for (auto& s : kept) out.push_back(std::move(s));
  return out;
}

}  // namespace vintrel_facts::collectors::data_schema::migrations
