// Blueprint closures of Laravel migrations: column statements with their modifiers, and
// commands, into migration steps.
#include <unicode/uchar.h>

#include <algorithm>
#include <string>

#include "core/text.hpp"
#include "facts/collectors/data_schema/lex.hpp"
#include "facts/collectors/data_schema/php.hpp"
#include "facts/collectors/data_schema/re.hpp"

namespace vintrel_facts::collectors::data_schema::php {

namespace text = vintrel_core::text;
using lex::Syntax;

namespace {

// One link of a `->` chain. Its views point into the statement's text, which for loop bodies is a
// temporary copy, so whatever a `Closure` keeps must be copied into strings first.
struct Call {
  std::string_view name;
  std::vector<std::string_view> args;
};

// `type` holds the Blueprint method name, with a length where one was given, and not an SQL type.
// `nullable` is the method's own default, which a `nullable()` modifier can override.
struct Column {
  std::string name;
  std::string type;
  bool nullable = false;
};

// `has_foreign_key` is separate from `principal` because `constrained()` without an argument
// declares a key but names no table.
struct ForeignModifiers {
  std::optional<std::string> principal;
  std::optional<std::string> on_delete;
  bool has_foreign_key = false;
};

// Decides whether a chain is read as a column or as a command. A column method missing from this
// list would go to `command`, which adds nothing for names it does not handle, so the column would
// silently disappear from the result.
constexpr std::string_view kColumnMethods[] = {
    "bigIncrements", "bigInteger", "binary", "boolean", "char", "dateTime", "dateTimeTz", "date", "decimal", "double",
    "enum", "float", "foreignId", "foreignUuid", "foreignUlid", "foreignIdFor", "geometry", "geography", "id",
    "increments", "integer", "ipAddress", "json", "jsonb", "longText", "macAddress", "mediumIncrements",
    "mediumInteger", "mediumText", "morphs", "nullableMorphs", "nullableUuidMorphs", "nullableUlidMorphs",
    "rememberToken", "set", "smallIncrements", "smallInteger", "softDeletes", "softDeletesTz", "string", "text", "time",
    "timeTz", "timestamp", "timestampTz", "timestamps", "timestampsTz", "tinyIncrements", "tinyInteger", "tinyText",
    "unsignedBigInteger", "unsignedInteger", "unsignedMediumInteger", "unsignedSmallInteger", "unsignedTinyInteger",
    "uuid", "uuidMorphs", "ulid", "ulidMorphs", "year",
    // The rest of the column methods of the current Blueprint, and those of its earlier versions
    // that migrations written then still call.
    "numericMorphs", "nullableNumericMorphs", "datetimes", "nullableTimestamps", "softDeletesDatetime", "vector",
    "rawColumn", "integerIncrements", "unsignedDecimal", "unsignedDouble", "unsignedFloat", "point", "multiPoint",
    "lineString", "multiLineString", "polygon", "multiPolygon", "multiPolygonZ", "geometryCollection"};

bool is_column_method(std::string_view n) {
  for (std::string_view m : kColumnMethods)
    if (m == n) return true;
  return false;
}

std::optional<std::string> lit(const Call& c, std::size_t i) {
  if (i >= c.args.size()) return std::nullopt;
  return lex::read_arg(c.args[i], false);
}

std::optional<std::string> value_or_text_at(const Call& c, std::size_t i) {
  if (i >= c.args.size()) return std::nullopt;
  return value_or_text(c.args[i]);
}

Value opt(const std::optional<std::string>& s) { return s ? Value(*s) : Value(); }

Value texts(const std::vector<std::string>& l) {
  Value out = Value::array();
  for (const auto& s : l) out.push_back(s);
  return out;
}

// Returns the offset of the first character that cannot belong to an identifier, or `i` itself
// when there is none to skip. It moves by whole decoded characters, so a name with non-ASCII
// letters is not cut in the middle of a byte sequence.
std::size_t skip_identifier(std::string_view t, std::size_t i) {
  while (i < t.size()) {
    const text::Decoded d = text::decode_at(t, i);
    if (d.cp != '_' && !u_isalnum(static_cast<UChar32>(d.cp))) break;
    i += d.len;
  }
  return i;
}

std::vector<Call> chain(std::string_view piece) {
  std::vector<Call> calls;
  // The piece must begin with `$`, which offset 1 steps over. `$table->string('a')->nullable()`
  // gives the calls `string` and `nullable`, while an assignment such as `$x = 1` has no arrow
  // after the variable and gives none.
  std::size_t i = skip_identifier(piece, 1);
  std::string_view rest = lex::trim_start(piece.substr(i));
  while (rest.starts_with("->")) {
    rest = lex::trim_start(rest.substr(2));
    const std::size_t end = skip_identifier(rest, 0);
    Call c{rest.substr(0, end), {}};
    rest = lex::trim_start(rest.substr(end));
    // A name without brackets is a property access: it is kept without arguments and ends the
    // chain.
    if (!rest.starts_with("(")) {
      calls.push_back(std::move(c));
      break;
    }
    const std::string_view inner = rest.substr(1);
    const std::size_t close = lex::matching_close(inner, '(', ')', Syntax::Php);
    c.args = lex::split_top_level(inner.substr(0, close), ',', Syntax::Php);
    calls.push_back(std::move(c));
    // When the closing bracket is missing, nothing is left to read and the loop ends.
    rest = close < inner.size() ? lex::trim_start(inner.substr(close + 1)) : std::string_view();
  }
  return calls;
}

// Reads the modifiers from index `from` on, with later calls overriding earlier ones. `references`
// only sets the flag, because its argument is the referenced column, which the step does not hold.
ForeignModifiers foreign_modifiers(const std::vector<Call>& calls, std::size_t from) {
  ForeignModifiers f;
  for (std::size_t i = from; i < calls.size(); ++i) {
    const Call& c = calls[i];
    if (c.name == "constrained" || c.name == "on") {
      f.has_foreign_key = true;
      if (auto v = lit(c, 0)) f.principal = std::move(v);
    } else if (c.name == "references") {
      f.has_foreign_key = true;
    } else if (c.name == "onDelete") {
      f.on_delete = lit(c, 0);
      // Brings the argument to the spelling that the shorthand modifiers use, so `onDelete('set
      // null')` and `nullOnDelete()` give the same text.
      if (f.on_delete)
        for (char& ch : *f.on_delete)
          if (ch >= 'a' && ch <= 'z') ch = static_cast<char>(ch - 'a' + 'A');
    } else if (c.name == "cascadeOnDelete") {
      f.on_delete = "CASCADE";
    } else if (c.name == "restrictOnDelete") {
      f.on_delete = "RESTRICT";
    } else if (c.name == "nullOnDelete") {
      f.on_delete = "SET NULL";
    } else if (c.name == "noActionOnDelete") {
      f.on_delete = "NO ACTION";
    }
  }
  return f;
}

Value foreign_key_step(std::string_view table, const std::optional<std::string>& name, std::string_view column,
                       const std::optional<std::string>& principal, const std::optional<std::string>& on_delete) {
  return lex::op_value("AddForeignKey", {{"name", opt(name)},
                                         {"table", std::string(table)},
                                         {"column", std::string(column)},
                                         {"principalTable", opt(principal)},
                                         {"onDelete", opt(on_delete)}});
}

void drop_column_step(std::string_view table, std::string_view name, std::vector<Value>& steps) {
  steps.push_back(lex::op_value("DropColumn", {{"table", std::string(table)}, {"name", std::string(name)}}));
}

// Puts an underscore before each ASCII capital except a leading one: `BlogPost` becomes
// `blog_post`, and `UserID` becomes `user_i_d`.
std::string snake(std::string_view s) {
  std::string out;
  for (std::size_t i = 0; i < s.size(); ++i) {
    const char c = s[i];
    if (c >= 'A' && c <= 'Z') {
      if (i) out += '_';
      out += static_cast<char>(c - 'A' + 'a');
    } else {
      out += c;
    }
  }
  return out;
}

// An unsigned decimal number of 32 bits, an optional "+" first.
bool is_length(std::string_view t) {
  if (t.starts_with("+")) t.remove_prefix(1);
  // Ten digits are enough for 4294967295, the largest 32-bit value, and the cap keeps the sum
  // below from overflowing. A lone "+" is empty by now and is refused.
  if (t.empty() || t.size() > 10) return false;
  unsigned long long v = 0;
  for (const char c : t) {
    if (c < '0' || c > '9') return false;
    v = v * 10 + static_cast<unsigned>(c - '0');
  }
  return v <= 4294967295ULL;
}

// Turns the first call of a chain into the columns it creates. Each path returns at least one
// column, and `column_statement` relies on that when it takes `cols[0]`.
std::vector<Column> columns_of(const Call& first) {
  const std::string_view m = first.name;
  const auto arg = value_or_text_at(first, 0);
  if (m == "id") return {{arg.value_or("id"), "id", false}};
  // A polymorphic relation is a pair of columns: `nullableUuidMorphs('owner')` gives `owner_id` of
  // type `uuid` and `owner_type` of type `string`, both nullable. Without uuid or ulid in the
  // method name, the id is an `unsignedBigInteger`.
  if (m.ends_with("orphs") && (m.find("Morphs") != std::string_view::npos || m == "morphs")) {
    const std::string base = arg.value_or("morph");
    const bool uuid = m.find("uuid") != std::string_view::npos || m.find("Uuid") != std::string_view::npos;
    const bool ulid = m.find("ulid") != std::string_view::npos || m.find("Ulid") != std::string_view::npos;
    const bool n = m.starts_with("nullable");
    return {{base + "_id", uuid ? "uuid" : ulid ? "ulid" : "unsignedBigInteger", n}, {base + "_type", "string", n}};
  }
  if (m == "timestamps" || m == "timestampsTz" || m == "nullableTimestamps")
    return {{"created_at", "timestamp", true}, {"updated_at", "timestamp", true}};
  if (m == "datetimes") return {{"created_at", "dateTime", true}, {"updated_at", "dateTime", true}};
  if (m == "softDeletes" || m == "softDeletesTz") return {{arg.value_or("deleted_at"), "timestamp", true}};
  if (m == "softDeletesDatetime") return {{arg.value_or("deleted_at"), "dateTime", true}};
  if (m == "rawColumn") return {{arg.value_or(""), lit(first, 1).value_or("rawColumn"), false}};
  if (m == "rememberToken") return {{"remember_token", "string", true}};
  if (m == "foreignIdFor") {
    // A literal second argument names the column outright. Otherwise the name comes from the
    // class: `\App\Models\BlogPost::class` matches on `BlogPost`, since a backslash is not a word
    // character, and gives `blog_post_id`.
    if (auto name = lit(first, 1)) return {{*name, "foreignId", false}};
    static const re::Pattern& cls = re::compile(R"((\w+)::class)");
    std::string stem;
    std::vector<std::string_view> g;
    if (!first.args.empty() && re::search(cls, first.args[0], g)) stem = snake(g[1]);
    return {{stem + "_id", "foreignId", false}};
  }
  std::string type(m);
  // Only these three methods carry a size into the type: `string('code', 20)` gives `string(20)`,
  // while `decimal('price', 8, 2)` stays `decimal`. The test for a double colon keeps a class
  // constant such as `Post::MAX` from being taken for a named argument.
  if ((m == "char" || m == "string" || m == "vector") && first.args.size() > 1) {
    // The length may be given by name ("length: 100", "dimensions: 1536").
    std::string_view n = text::trim(first.args[1]);
    if (const std::size_t colon = n.find(':'); colon != std::string_view::npos && colon > 0 &&
                                               skip_identifier(n, 0) == colon && n.substr(colon).find("::") != 0)
      n = text::trim(n.substr(colon + 1));
    // A length written as an expression is still the column's length («(2 ** 16) - 32»); a
    // quoted one is not a length.
    if (is_length(n)) type += "(" + std::string(n) + ")";
    else if (!n.empty() && n.front() != '\'' && n.front() != '"' &&
             n.find_first_of("0123456789") != std::string_view::npos)
      type += "(" + lex::squash_spaces(n) + ")";
  }
  return {{arg.value_or(""), type, false}};
}

// Bounds of one closure's reading: block nesting, statements read, and bytes of loop bodies
// copied with their variable bound.
constexpr int kMaxDepth = 32;
constexpr std::size_t kMaxStatements = 10000;
// This is 4 MiB for the whole closure and not for each loop. Nested loops multiply: 100 values
// inside 100 values would copy the inner body 10,000 times.
constexpr std::size_t kMaxBoundBytes = std::size_t{4} << 20;

// The state that the reading functions share while they walk one closure. `columns` and `primary`
// end up in the output only for a closure that creates a table. `table` and `body` are views, so
// the caller's text must outlive this object.
struct Closure {
  std::string_view table;
  bool create = false;
  std::string_view body;  // the closure's body, which the statements read lie in
  std::vector<std::string> columns;
  std::vector<std::string> primary;
  std::vector<Value> steps;
  std::size_t statements = 0;
  std::size_t bound_bytes = 0;
  // The offset in `body` of the statement each column, key and step was read from (npos for a
  // statement of a loop's body, read from a copy).
  std::vector<std::size_t> column_at, primary_at, step_at;

  // Notes that what was read since the last note comes from the statement `piece`.
  void read_from(std::string_view piece) {
    // The address tells a statement of `body` from one in a loop's bound copy, whose offset would
    // mean nothing here.
    const bool inside = piece.data() >= body.data() && piece.data() < body.data() + body.size();
    const std::size_t at = inside ? static_cast<std::size_t>(piece.data() - body.data()) : std::string_view::npos;
    // `resize` fills only the new entries, so earlier offsets stay: two columns noted at 10 and a
    // third read at 40 give 10, 10, 40. That is why this must run after each statement; otherwise
    // the next one would lend its offset to what came before it.
    column_at.resize(columns.size(), at);
    primary_at.resize(primary.size(), at);
    step_at.resize(steps.size(), at);
  }
};

// Reads a chain whose first call makes the columns and whose other calls modify them. `calls` must
// not be empty. The modifiers are gathered before a step is written, because `change()` may come
// last in the chain and still decides what kind of step it is.
void column_statement(const std::vector<Call>& calls, Closure& c) {
  const Call& first = calls[0];
  const auto cols = columns_of(first);
  // Lower-casing lets one test cover both `increments` and names such as `bigIncrements`.
  if (first.name == "id" || text::ascii_lower(first.name).ends_with("increments")) c.primary.push_back(cols[0].name);
  // Unset means that no modifier was given, so the column's own default stands: `timestamps()`
  // stays nullable without a call to `nullable`. `nullable(false)` sets it to false.
  std::optional<bool> nullable;
  struct Index {
    std::optional<std::string> name;
    bool unique;
  };
  std::vector<Index> indexes;
  bool change = false;
  for (std::size_t i = 1; i < calls.size(); ++i) {
    const Call& m = calls[i];
    if (m.name == "primary") c.primary.push_back(cols[0].name);
    else if (m.name == "nullable") nullable = !(m.args.size() > 0 && text::trim(m.args[0]) == "false");
    else if (m.name == "index" || m.name == "unique") indexes.push_back({lit(m, 0), m.name == "unique"});
    else if (m.name == "change") change = true;
  }
  const ForeignModifiers f = foreign_modifiers(calls, 1);
  for (std::size_t k = 0; k < cols.size(); ++k) {
    const Column& col = cols[k];
    const bool n = nullable.value_or(col.nullable);
    const std::string_view op = change ? "AlterColumn" : "AddColumn";
    // In a creating closure the column becomes a text for the CreateTable step, such as `code
    // string(20)`, without its nullability. A changed column, or one added to an existing table,
    // gets a step of its own.
    if (!change && c.create) c.columns.push_back(col.name + " " + col.type);
    else
      c.steps.push_back(lex::op_value(
          op, {{"table", std::string(c.table)}, {"name", col.name}, {"type", col.type}, {"nullable", n}}));
    // Index and key modifiers are applied to the first column only, so that a call making two
    // columns does not write them twice.
    if (k != 0) continue;
    for (const auto& ix : indexes)
      c.steps.push_back(lex::op_value(
          "CreateIndex",
          {{"name", ix.name ? *ix.name : default_index_name(c.table, {col.name}, ix.unique ? "unique" : "index")},
           {"table", std::string(c.table)},
           {"columns", texts({col.name})},
           {"unique", ix.unique}}));
    if (f.has_foreign_key && !change) {
      std::optional<std::string> principal = f.principal;
      // With no table named, one is derived from the column: `user_id` loses its last three
      // characters and gains an "s", giving `users`. A column without the `_id` ending leaves the
      // table unknown.
      if (!principal && col.name.ends_with("_id")) principal = col.name.substr(0, col.name.size() - 3) + "s";
      c.steps.push_back(foreign_key_step(c.table, std::nullopt, col.name, principal, f.on_delete));
    }
  }
}

// The text of a raw expression with a literal text ("DB::raw('name(191)')", the MySQL prefix
// index of Laravel 5 apps), which Laravel writes as it is where a column name goes; none for
// anything else.
std::optional<std::string> raw_expression(std::string_view piece) {
  static const re::Pattern& raw =
      re::compile(R"((?s)^\s*\\?(?:Illuminate\\Support\\Facades\\)?DB\s*::\s*raw\s*\((.*)\)\s*$)");
  std::vector<std::string_view> g;
  // The pattern takes everything up to the last bracket, so for `DB::raw('name(191)')` the group
  // is the quoted text with its inner brackets intact, and reading the literal gives `name(191)`.
  if (!re::search(raw, piece, g)) return std::nullopt;
  return lex::read_arg(g[1], false);
}

// The column names a command's argument lists, as `lex::string_list` reads them, a raw
// expression standing for its text.
std::vector<std::string> command_columns(std::string_view arg) {
  const std::string_view t = text::trim(arg);
  std::string_view inner = t;
  if (t.size() >= 2 && t.front() == '[' && t.back() == ']') {
    inner = t.substr(1, t.size() - 2);
  } else if (t.size() > 6 && t.starts_with("array(") && t.back() == ')') {
    // The 6 is the length of `array(`, and the 7 also counts the closing bracket: `array('a','b')`
    // has 14 characters, which leaves the 7 of `'a','b'`.
    inner = t.substr(6, t.size() - 7);
  } else {
    // An argument that is no list is tried as a raw expression first and only then as a plain
    // string.
    if (auto raw = raw_expression(t)) return {std::move(*raw)};
    return lex::string_list(t, Syntax::Php);
  }
  // Elements are read one at a time so that names and raw expressions can be mixed in their
  // written order. An element that is neither is left out.
  std::vector<std::string> out;
  for (std::string_view piece : lex::split_top_level(inner, ',', Syntax::Php)) {
    if (auto v = lex::read_arg(piece, false)) out.push_back(std::move(*v));
    else if (auto raw = raw_expression(piece)) out.push_back(std::move(*raw));
  }
  return out;
}

// Reads a chain whose first call is not a column method. The name of that call selects the branch,
// and a name without a branch adds nothing.
void command(const std::vector<Call>& calls, Closure& c) {
  const Call& first = calls[0];
  const std::string_view m = first.name;
  const std::string table(c.table);
  // Read on demand, because the first argument is a column list only for some of the commands.
  auto list1 = [&]() { return first.args.empty() ? std::vector<std::string>() : command_columns(first.args[0]); };
  if (m == "primary") {
    // The key belongs to the CreateTable step, so in a closure that alters a table this command
    // adds nothing.
    if (c.create)
      for (auto& n : list1()) c.primary.push_back(std::move(n));
  } else if (m == "foreign") {
    // `foreign('user_id')->references('id')->on('users')` takes its column from the command and
    // its table from `on`. The `has_foreign_key` flag is not needed, as the command itself
    // declares the key, and a table that is not named stays unknown.
    const ForeignModifiers f = foreign_modifiers(calls, 1);
    c.steps.push_back(foreign_key_step(c.table, lit(first, 1), vintrel_core::text::join_from_text(list1(), ", "),
                                       f.principal, f.on_delete));
  } else if (m == "index" || m == "unique" || m == "fullText" || m == "spatialIndex") {
    const auto cols = list1();
    auto name = lit(first, 1);
    c.steps.push_back(
        lex::op_value("CreateIndex", {{"name", name ? *name : default_index_name(c.table, cols, text::ascii_lower(m))},
                                      {"table", table},
                                      {"columns", texts(cols)},
                                      {"unique", m == "unique"}}));
  } else if (m == "dropIndex" || m == "dropUnique" || m == "dropPrimary" || m == "dropForeign" || m == "dropFullText" ||
             m == "dropSpatialIndex") {
    // Cutting the 4 letters of "drop" and lower-casing leaves the kind that the creating commands
    // use: `dropFullText` and `fullText` both give `fulltext`. The default name for dropping an
    // index is thus built from the same kind as the one for creating it.
    const std::string kind = text::ascii_lower(m.substr(4));
    // A literal is the name of the index itself. Otherwise the argument is read as the list of
    // columns from which the default name is built.
    auto name = lit(first, 0);
    const std::string_view op = kind == "foreign"   ? "DropForeignKey"
                                : kind == "primary" ? "DropPrimaryKey"
                                                    : "DropIndex";
    c.steps.push_back(
        lex::op_value(op, {{"name", name ? *name : default_index_name(c.table, list1(), kind)}, {"table", table}}));
  } else if (m == "dropColumn") {
    // Covers both spellings, `dropColumn('a', 'b')` and `dropColumn(['a', 'b'])`, since each
    // argument may itself be a list.
    for (std::string_view a : first.args)
      for (const auto& n : lex::string_list(a, Syntax::Php)) drop_column_step(c.table, n, c.steps);
  } else if (m == "rename") {
    c.steps.push_back(lex::op_value("RenameTable", {{"name", table}, {"newName", opt(value_or_text_at(first, 0))}}));
  } else if (m == "renameColumn") {
    c.steps.push_back(lex::op_value("RenameColumn",
                                    {{"table", table}, {"name", opt(lit(first, 0))}, {"newName", opt(lit(first, 1))}}));
  } else if (m == "dropTimestamps" || m == "dropTimestampsTz") {
    drop_column_step(c.table, "created_at", c.steps);
    drop_column_step(c.table, "updated_at", c.steps);
  } else if (m == "dropSoftDeletes" || m == "dropSoftDeletesTz") {
    // The fallback is the same name that `softDeletes()` gives its column.
    drop_column_step(c.table, lit(first, 0).value_or("deleted_at"), c.steps);
  } else if (m == "dropRememberToken") {
    drop_column_step(c.table, "remember_token", c.steps);
  } else if (m == "dropMorphs" || m == "dropNullableMorphs") {
    const std::string base = lit(first, 0).value_or("");
    drop_column_step(c.table, base + "_type", c.steps);
    drop_column_step(c.table, base + "_id", c.steps);
  } else if (m == "dropConstrainedForeignId") {
    const std::string col = lit(first, 0).value_or("");
    // The key's step comes before the column's, because the constraint depends on the column. Its
    // name is the default one, as the call states only the column.
    c.steps.push_back(
        lex::op_value("DropForeignKey", {{"name", default_index_name(c.table, {col}, "foreign")}, {"table", table}}));
    drop_column_step(c.table, col, c.steps);
  }
}

// Words that open a control structure: an optional condition in brackets, then a block, a single
// statement, or (after ":") the statements up to its closing word.
bool control_word(std::string_view word) {
  // PHP keywords ignore case, hence the lower-casing. Closing words such as `endif` are not in the
  // list, so they are read like a plain call and add nothing.
  const std::string w = text::ascii_lower(word);
  for (std::string_view k : {"if", "elseif", "else", "foreach", "for", "while", "do", "try", "catch", "finally"})
    if (w == k) return true;
  return false;
}

// The text of a PHP single-quoted literal of `value`.
std::string php_literal(std::string_view value) {
  std::string out = "'";
  for (const char ch : value) {
    // These are the two characters that need escaping in a single-quoted string: `it's` becomes
    // `'it\'s'` and reads back as the same value.
    if (ch == '\\' || ch == '\'') out += '\\';
    out += ch;
  }
  return out + "'";
}

// `body` with every use of the variable `$name` replaced by `literal`.
std::string bound_body(std::string_view body, std::string_view name, const std::string& literal) {
  std::string out;
  out.reserve(body.size());
  for (std::size_t i = 0; i < body.size();) {
    // The identifier must end exactly where the name ends. With the name `col`, `$col` is
    // replaced, while `$column` is copied unchanged.
    if (body[i] == '$' && body.substr(i + 1, name.size()) == name &&
        skip_identifier(body, i + 1) == i + 1 + name.size()) {
      out += literal;
      i += 1 + name.size();
    } else {
      out += body[i++];
    }
  }
  return out;
}

// The values a foreach condition walks and the variable that takes them, when the list is made
// of literals ("['a', 'b'] as $column", keys and references allowed); none otherwise.
std::optional<std::pair<std::vector<std::string>, std::string_view>> loop_values(std::string_view condition) {
  static const re::Pattern& loop = re::compile(R"((?s)^(.*)\sas\s+(?:\$\w+\s*=>\s*)?&?\$(\w+)\s*$)");
  std::vector<std::string_view> g;
  // For `['a', 'b'] as $i => $column` the groups are the list and `column`; the key variable is
  // matched but not kept. The returned name is a view into `condition`, so it must not outlive
  // that text.
  if (!re::search(loop, condition, g)) return std::nullopt;
  auto values = lex::string_list(g[1], Syntax::Php);
  // An empty result is reported as none, so the caller treats the loop like any other block and
  // reads its body once with the variable unbound.
  if (values.empty()) return std::nullopt;
  return std::make_pair(std::move(values), g[2]);
}

// Declared ahead because `closures`, `read_piece` and this function call one another. The callers
// in `read_piece` check `depth` against `kMaxDepth` before going deeper, which bounds the
// recursion.
void read_block(std::string_view body, Closure& c, int depth);

// Reads the bodies of the closures written in `piece` that take variables of the closure around
// them ("function (…) use (…) [: type] { … }"); facade calls are read by the facade reader.
void closures(std::string_view piece, Closure& c, int depth) {
  static const re::Pattern& fn = re::compile(R"((?:^|\W)function\s*\()");
  static const re::Pattern& uses = re::compile(R"(^\s*use\s*\()");
  // The facade calls that the facade reader reads; others hand their closure the Blueprint
  // calls («Schema::withoutForeignKeyConstraints(function () use ($table) { … })»).
  static const re::Pattern& facade = re::compile(
      R"(^(?:Schema\s*::\s*(?:connection\s*\([^)]*\)\s*->\s*)?(?:create|table|drop|dropIfExists|rename|dropColumns)\s*\(|DB\s*::))");
  std::vector<std::string_view> f;
  if (re::search(facade, piece, f)) return;
  std::vector<std::string_view> g;
  for (std::size_t from = 0; from < piece.size() && re::search(fn, piece, g, from);) {
    std::size_t at = static_cast<std::size_t>(g[0].data() - piece.data()) + g[0].size();
    // Moves behind the bracket that closes the parameter list. If that bracket is missing, `at`
    // may pass the end of the piece, which is why the calls below clamp it.
    at += lex::matching_close(piece.substr(at), '(', ')', Syntax::Php) + 1;
    const std::size_t brace = piece.find('{', std::min(at, piece.size()));
    if (brace == std::string_view::npos) return;
    // The `use` clause must stand between the parameters and the brace. For a closure without one
    // the search goes on just inside its body, so a nested closure can still be found.
    if (!re::search(uses, piece.substr(std::min(at, piece.size()), brace - std::min(at, brace)), g)) {
      from = brace + 1;
      continue;
    }
    const std::string_view inner = piece.substr(brace + 1);
    const std::size_t close = lex::matching_close(inner, '{', '}', Syntax::Php);
    read_block(inner.substr(0, close), c, depth);
    // Continues behind the body just read; a nested closure was already reached through
    // `read_block` and would otherwise be read twice.
    from = brace + 1 + close;
  }
}

// Reads one piece between top-level ";": a Blueprint call chain, or control structures and
// blocks whose statements are read wherever they stand, then what follows them in the piece.
void read_piece(std::string_view piece, Closure& c, int depth) {
  // Each round either returns or takes something off the front of `piece`. The count is shared by
  // the whole closure, so nested blocks and repeated loop bodies draw on the same limit.
  while (c.statements < kMaxStatements) {
    ++c.statements;
    piece = lex::trim_start(piece);
    if (piece.empty()) return;
    if (piece.starts_with("$")) {
      const auto calls = chain(piece);
      if (calls.empty()) return;
      if (is_column_method(calls[0].name)) column_statement(calls, c);
      else command(calls, c);
      // `piece` still starts at the statement's `$`, so this records the position of the statement
      // itself for whatever the chain has just added.
      c.read_from(piece);
      return;
    }
    if (piece.starts_with("{")) {
      const std::string_view inner = piece.substr(1);
      const std::size_t close = lex::matching_close(inner, '{', '}', Syntax::Php);
      if (depth < kMaxDepth) read_block(inner.substr(0, close), c, depth + 1);
      // A block needs no ";" behind it, so the next statement may stand in the same piece: after
      // `if ($a) { … }` the rest can be an `else` or a new call chain.
      piece = close < inner.size() ? inner.substr(close + 1) : std::string_view();
      continue;
    }
    const std::size_t end = skip_identifier(piece, 0);
    const std::string_view word = piece.substr(0, end);
    // This also catches a piece that starts with no identifier at all, since an empty word is not
    // in the list.
    if (!control_word(word)) {
      // A call that hands the Blueprint calls to a closure of its own («attempt_if($cond,
      // function () use ($table) { … })»): the closures' bodies are read where they stand.
      if (depth < kMaxDepth) closures(piece, c, depth + 1);
      return;
    }
    piece = lex::trim_start(piece.substr(end));
    std::string_view condition;
    if (piece.starts_with("(")) {
      const std::string_view inner = piece.substr(1);
      const std::size_t close = lex::matching_close(inner, '(', ')', Syntax::Php);
      condition = inner.substr(0, close);
      piece = close < inner.size() ? lex::trim_start(inner.substr(close + 1)) : std::string_view();
    }
    // In the form `if (…): … endif` the first statement follows in this piece, while the later
    // ones are pieces of their own and are read in turn by `read_block`.
    if (piece.starts_with(":")) {
      piece.remove_prefix(1);
      continue;
    }
    // Here and at the two checks below, `continue` leaves the body in `piece`, so the next round
    // reads it once like an ordinary block, with the variable unbound.
    if (text::ascii_lower(word) != "foreach" || depth >= kMaxDepth) continue;
    // A loop over literals: its body is read once per value, the variable bound to it.
    const auto loop = loop_values(condition);
    if (!loop) continue;
    // Without braces the body is the single statement that fills the rest of the piece, and
    // `after` stays empty.
    std::string_view loop_body = piece, after;
    if (piece.starts_with("{")) {
      const std::string_view inner = piece.substr(1);
      const std::size_t close = lex::matching_close(inner, '{', '}', Syntax::Php);
      loop_body = inner.substr(0, close);
      after = close < inner.size() ? inner.substr(close + 1) : std::string_view();
    }
    const auto& [values, variable] = *loop;
    // The cost is checked before a copy is made: a body of 200 bytes over 3 values takes 600 bytes
    // from the limit.
    if (c.bound_bytes + loop_body.size() * values.size() > kMaxBoundBytes) continue;
    c.bound_bytes += loop_body.size() * values.size();
    for (const auto& v : values) {
      // For the values `a` and `b`, `$table->string($c)` is read as `string('a')` and then
      // `string('b')`, which gives two columns. The copy lives only for this round, and its
      // statements get no offset because they lie outside `body`.
      const std::string bound = bound_body(loop_body, variable, php_literal(v));
      read_block(bound, c, depth + 1);
    }
    piece = after;
  }
}

void read_block(std::string_view body, Closure& c, int depth) {
  for (std::string_view piece : lex::split_top_level(body, ';', Syntax::Php)) read_piece(piece, c, depth);
}

}  // namespace

// Walks the closure's body, settles what its exclusive branches read, then appends the result to
// `steps`. When a table is created, CreateTable comes first, so that the index and key steps
// behind it refer to a table that exists.
void blueprint_steps(std::string_view table, std::string_view body, bool create, std::vector<Value>& steps) {
  Closure c;
  c.table = table;
  c.create = create;
  c.body = body;
  read_block(body, c, 0);
  // Makes the offset lists as long as the lists they describe, which the indexing below relies on.
  // Anything not yet noted gets no position.
  c.read_from(std::string_view());
  // What exclusive branches read: one branch's when they all read the same; else the steps of
  // each are marked, and the table's columns and keys are those of all, each once.
  std::vector<std::string> alternatives;
  if (const auto branches = exclusive_branches(body); !branches.empty()) {
    // The kind lets columns, keys and steps travel through one list and be sorted back into their
    // own lists afterwards.
    enum Kind { kStep, kColumn, kKey };
    std::vector<ReadItem> items;
    for (std::size_t k = 0; k < c.columns.size(); ++k)
      items.push_back(ReadItem::of(kColumn, c.columns[k], c.column_at[k]));
    for (std::size_t k = 0; k < c.primary.size(); ++k)
      items.push_back(ReadItem::of(kKey, c.primary[k], c.primary_at[k]));
    // The steps are moved out here, so `c.steps` must not be read again until it has been cleared
    // and refilled below.
    for (std::size_t k = 0; k < c.steps.size(); ++k)
      items.push_back(ReadItem::of(kStep, std::move(c.steps[k]), c.step_at[k]));
    settle_alternatives(branches, items);
    c.columns.clear();
    c.primary.clear();
    c.steps.clear();
    for (auto& item : items) {
      if (!item.kept) continue;
      if (item.kind == kStep) {
        mark_alternative(item.value, item.label);
        c.steps.push_back(std::move(item.value));
        continue;
      }
      auto& list = item.kind == kColumn ? c.columns : c.primary;
      const std::string name = item.value.get<std::string>();
      // Only an item with a label is checked for a repeat, so an unlabelled one is added as it is.
      // The label is noted before that check, so a branch is listed among the alternatives even if
      // its column is already there.
      if (!item.label.empty()) {
        if (std::find(alternatives.begin(), alternatives.end(), item.label) == alternatives.end())
          alternatives.push_back(item.label);
        if (std::find(list.begin(), list.end(), name) != list.end()) continue;
      }
      list.push_back(name);
    }
  }
  // For an existing table the column and key lists are dropped at this point, as the added columns
  // already have steps of their own.
  if (create)
    steps.push_back(
        lex::op_value("CreateTable", {{"name", std::string(table)},
                                      {"columns", texts(c.columns)},
                                      {"primaryKey", c.primary.empty() ? Value() : texts(c.primary)},
                                      {"alternatives", alternatives.empty() ? Value() : texts(alternatives)}}));
  for (auto& s : c.steps) steps.push_back(std::move(s));
}

}  // namespace vintrel_facts::collectors::data_schema::php
