#include "facts/collectors/data_schema/sql.hpp"

#include <algorithm>
#include <optional>

#include "core/digest.hpp"
#include "core/text.hpp"
#include "facts/collectors/data_schema/lex.hpp"
#include "facts/collectors/data_schema/re.hpp"

namespace vintrel_facts::collectors::data_schema::sql {

namespace text = vintrel_core::text;
using lex::op_value;
using lex::Syntax;
using Groups = std::vector<std::string_view>;

namespace {

bool has(const Groups& g, std::size_t i) { return i < g.size() && g[i].data() != nullptr; }

// What follows the match `g` in `text`: the patterns stop where a rest of the text begins, so
// that groups are found over the short matched part only.
std::string_view rest_of(std::string_view text, const Groups& g) {
  return text.substr(static_cast<std::size_t>(g[0].data() - text.data()) + g[0].size());
}

// The first word of `s`, ending at white space or an opening bracket, in ASCII lower case.
std::string first_word(std::string_view s) {
  std::size_t i = 0;
  while (i < s.size()) {
    const text::Decoded d = text::decode_at(s, i);
    if (text::is_white_space(d.cp) || d.cp == '(') break;
    i += d.len;
  }
  return text::ascii_lower(s.substr(0, i));
}

void parse_structured(std::string_view statement, std::vector<Value>& steps, Syntax sx);

Value string_or_null(std::string_view s) { return s.empty() ? Value() : Value(std::string(s)); }

// The digest that tells two long texts apart beyond their shown part; none for a text shown whole.
Value digest_of(const std::string& squashed, bool clipped) {
  if (!clipped) return Value();
  return vintrel_core::digest::sha1_hex(squashed);
}

// Words of the statement grammar that the patterns read around names: a name equal to one of
// them is a misreading (of a template, a placeholder or an unknown form), never a real name.
// Only the words of optional clauses are listed: a reserved word written quoted is a real name
// ("references", "primary", "index").
bool grammar_word(std::string_view part, bool column) {
  static const std::string_view kWords[] = {"if",   "not",          "exists", "constraint", "column",
                                            "only", "concurrently", "on",     "table",      "using"};
  const std::string l = text::ascii_lower(part);
  const std::size_t n = column ? 5 : std::size(kWords);
  for (std::size_t i = 0; i < n; ++i)
    if (l == kWords[i]) return true;
  return false;
}

// Whether `name` reads as a name: every "."-separated part holds a word character, no part is a
// grammar word, and no template brace is left in it.
bool good_name(std::string_view name, bool column) {
  if (name.empty() || name.find_first_of("{}") != std::string_view::npos) return false;
  std::size_t start = 0;
  while (start <= name.size()) {
    std::size_t dot = name.find('.', start);
    if (dot == std::string_view::npos) dot = name.size();
    const std::string_view part = name.substr(start, dot - start);
    bool word = false;
    for (std::size_t i = 0; i < part.size() && !word;) {
      word = lex::word_at(part, i);
      i += text::decode_at(part, i).len;
    }
    if (!word || grammar_word(part, column)) return false;
    start = dot + 1;
  }
  return true;
}

// Whether every name the steps give (tables, indexes, columns) reads as a name.
bool names_read(const std::vector<Value>& steps, std::size_t from) {
  auto text_ok = [](const Value& step, const char* key, bool column) {
    auto it = step.find(key);
    return it == step.end() || !it->is_string() || good_name(it->get_ref<const std::string&>(), column);
  };
  for (std::size_t i = from; i < steps.size(); ++i) {
    const Value& s = steps[i];
    const std::string op = s.value("op", std::string());
    if (op == "Sql") continue;
    const bool column_op = op.find("Column") != std::string::npos;
    if (!text_ok(s, "table", false) || !text_ok(s, "principalTable", false) || !text_ok(s, "name", column_op) ||
        !text_ok(s, "newName", column_op))
      return false;
    if (auto it = s.find("columns"); it != s.end() && it->is_array())
      for (const Value& c : *it) {
        if (!c.is_string()) continue;
        const std::string& t = c.get_ref<const std::string&>();
        if (!good_name(std::string_view(t).substr(0, t.find(' ')), true)) return false;
      }
  }
  return true;
}

const re::Pattern& col_def() {
  static const re::Pattern& re = re::compile(R"((?s)^({})\s*)");
  return re;
}

Value column_names(const std::vector<std::string_view>& items) {
  Value out = Value::array();
  Groups g;
  for (std::string_view item : items) {
    if (re::search(col_def(), item, g)) out.push_back(clean_ident(g[1]));
    else out.push_back(lex::squash_spaces(item));
  }
  return out;
}

std::string names_joined(const Value& names) {
  std::string out;
  for (const auto& n : names) {
    if (!out.empty()) out += ", ";
    out += n.get<std::string>();
  }
  return out;
}

std::optional<bool> nullable(std::string_view rest) {
  static const re::Pattern& not_null = re::compile(R"((?i)(?:^|\W)(?:not\s+null|primary\s+key)(?:\W|$))");
  static const re::Pattern& null = re::compile(R"((?i)(?:^|\W)null(?:\W|$))");
  Groups g;
  if (re::search(not_null, rest, g)) return false;
  if (re::search(null, rest, g)) return true;
  return std::nullopt;
}

Value on_delete(std::string_view s) {
  static const re::Pattern& re =
      re::compile(R"((?i)on\s+delete\s+(set\s+null|set\s+default|cascade|restrict|no\s+action))");
  Groups g;
  if (!re::search(re, s, g)) return Value();
  std::string out = lex::squash_spaces(g[1]);
  for (char& c : out)
    if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
  return out;
}

void column_reference(std::string_view table, std::string_view column, std::string_view rest,
                      std::vector<Value>& steps) {
  static const re::Pattern& re = re::compile(R"((?i)(?:^|\W)references\s+({}))");
  Groups g;
  if (!re::search(re, rest, g)) return;
  steps.push_back(op_value("AddForeignKey", {{"table", std::string(table)},
                                             {"column", std::string(column)},
                                             {"principalTable", clean_ident(g[1])},
                                             {"onDelete", on_delete(rest)}}));
}

Value bool_or_null(std::optional<bool> b) { return b ? Value(*b) : Value(); }

void extend_structured(std::vector<Value>& steps, std::vector<Value> more) {
  for (auto& s : more)
    if (s["op"] != "Sql") steps.push_back(std::move(s));
}

// Whether an element of CREATE TABLE that starts with "key", "index", "fulltext", "spatial" or
// "period" declares an index or a period rather than a column: «KEY name (a, b)», «FULLTEXT
// (body)», «PERIOD FOR …»; a bracket of numbers is a column type's length.
bool index_element(std::string_view el) {
  static const re::Pattern& index =
      re::compile(R"((?is)^(?:(?:fulltext|spatial)(?:\s+(?:key|index))?|key|index)\s*(?:({})\s*)?\(([^)]*)\))");
  static const re::Pattern& period = re::compile(R"((?is)^period\s+for\s)");
  Groups g;
  if (re::search(period, el, g)) return true;
  if (!re::search(index, el, g)) return false;
  return g[2].find_first_not_of("0123456789, \t\r\n") != std::string_view::npos;
}

// CREATE TABLE: the table step, then the keys and indexes its elements declare.
void create_table(std::string_view stmt, const Groups& g, std::vector<Value>& steps, Syntax sx) {
  const std::string table = clean_ident(g[1]);
  Value columns = Value::array();
  Value primary = Value::array();
  std::vector<Value> extra;
  std::vector<std::string_view> elements;
  if (has(g, 2)) {
    const std::size_t start = static_cast<std::size_t>(g[2].data() - stmt.data()) + 1;
    const std::string_view after = stmt.substr(start);
    elements = lex::split_top_level(after.substr(0, lex::matching_close(after, '(', ')', sx)), ',', sx);
  }
  static const re::Pattern& pk_list = re::compile(R"((?i)(?:^|\W)primary\s+key(?:\W[^(]*)?\()");
  static const re::Pattern& pk_inline = re::compile(R"((?i)(?:^|\W)primary\s+key(?:\W|$))");
  static const std::string_view kConstraints[] = {"key",     "like",    "check",   "index",   "unique",   "period",
                                                  "primary", "foreign", "exclude", "spatial", "fulltext", "constraint"};
  Groups m, def;
  for (std::string_view el : elements) {
    const std::string w = first_word(el);
    const bool is_def = re::search(col_def(), el, def);
    if (w == "primary" || w == "constraint") {
      if (re::search(pk_list, el, m)) {
        const std::string_view after = el.substr(static_cast<std::size_t>(m[0].data() - el.data()) + m[0].size());
        for (const auto& n :
             column_names(lex::split_top_level(after.substr(0, lex::matching_close(after, '(', ')', sx)), ',', sx)))
          primary.push_back(n);
      }
    } else if (is_def && re::search(pk_inline, el, m)) {
      primary.push_back(clean_ident(def[1]));
    }
    const std::string l = text::ascii_lower(el);
    bool constraint = false;
    for (auto c : kConstraints) constraint = constraint || w == c;
    // MySQL's index elements and a period are told from a column of that name («key text»,
    // «index integer», «period varchar(8)») by their form.
    if (constraint && (w == "key" || w == "index" || w == "fulltext" || w == "spatial" || w == "period"))
      constraint = index_element(el);
    if (constraint) {
      if (l.find("primary key") != std::string::npos || w == "check" || l.find(" check") != std::string::npos ||
          w == "exclude" || w == "like")
        continue;
      std::vector<Value> fresh;
      alter_action(table, "ADD " + std::string(el), fresh, sx);
      extend_structured(extra, std::move(fresh));
      continue;
    }
    if (!is_def) continue;
    const std::string name = clean_ident(def[1]);
    const std::string_view rest = rest_of(el, def);
    const std::string type = column_type(rest);
    columns.push_back(type.empty() ? name : name + " " + type);
    column_reference(table, name, rest, extra);
  }
  std::vector<std::pair<std::string, Value>> args = {{"name", table}, {"columns", columns}};
  if (!primary.empty()) args.emplace_back("primaryKey", primary);
  steps.push_back(op_value("CreateTable", std::move(args)));
  for (auto& s : extra) steps.push_back(std::move(s));
}

void alter_column(std::string_view table, std::string_view name, std::string_view sub, std::vector<Value>& steps) {
  static const re::Pattern& set_nn = re::compile(R"((?i)^set\s+not\s+null)");
  static const re::Pattern& drop_nn = re::compile(R"((?i)^drop\s+not\s+null)");
  static const re::Pattern& type =
      re::compile(R"((?is)^(?:set\s+data\s+)?type\s+(.+?)(?:\s+(?:using|collate)(?:\W.*)?)?$)");
  static const re::Pattern& set_drop = re::compile(R"((?i)^(?:set|drop)(?:\W|$))");
  sub = text::trim(sub);
  Value t, n;
  Groups g;
  if (re::search(set_nn, sub, g)) {
    n = false;
  } else if (re::search(drop_nn, sub, g)) {
    n = true;
  } else if (re::search(type, sub, g)) {
    t = lex::squash_spaces(g[1]);
  } else if (re::search(set_drop, sub, g)) {
  } else {
    t = string_or_null(column_type(sub));
    n = bool_or_null(nullable(sub));
  }
  steps.push_back(op_value("AlterColumn",
                           {{"table", std::string(table)}, {"name", std::string(name)}, {"type", t}, {"nullable", n}}));
}

// Whether the group `ws` (white space after a keyword) is not empty, or what follows the
// keyword is not a word character: the word boundary after the keyword.
bool boundary_after(std::string_view action, std::string_view ws) {
  if (!ws.empty()) return true;
  return !lex::word_at(action, static_cast<std::size_t>(ws.data() - action.data()));
}

// The script with its client lines read: a batch separator line ("GO", or "GO n") ends a
// statement as ";" does, and a psql meta-command line ("\\restrict …") is dropped.
std::string client_lines(std::string text) {
  static const re::Pattern& go = re::compile(R"((?i)^[ \t]*go(?:[ \t]+\d+)?[ \t]*\r?$)");
  std::string out;
  out.reserve(text.size());
  std::size_t start = 0;
  while (start <= text.size()) {
    std::size_t nl = text.find('\n', start);
    if (nl == std::string::npos) nl = text.size();
    const std::string_view line(text.data() + start, nl - start);
    const std::string_view lead = lex::trim_start(line);
    Groups g;
    if (lead.starts_with("\\")) {
    } else if (re::search(go, line, g)) {
      out += ';';
    } else {
      out += line;
    }
    if (nl < text.size()) out += '\n';
    start = nl + 1;
  }
  return out;
}

// The end of the template or placeholder that starts at `i` of `t` ("{{ … }}", "${…}", and
// "{name}" of a formatted string); 0 when none starts there.
std::size_t placeholder_end(std::string_view t, std::size_t i) {
  if (t.compare(i, 2, "{{") == 0) {
    const std::size_t close = t.find("}}", i + 2);
    return close == std::string_view::npos ? 0 : close + 2;
  }
  if (t.compare(i, 2, "${") == 0) {
    const std::size_t close = t.find('}', i + 2);
    return close == std::string_view::npos ? 0 : close + 1;
  }
  if (t[i] == '{') {
    std::size_t j = i + 1;
    while (j < t.size() && (lex::word_at(t, j) || t[j] == '.' || t[j] == ' ')) j += text::decode_at(t, j).len;
    return j < t.size() && t[j] == '}' && j > i + 1 ? j + 1 : 0;
  }
  return 0;
}

// The end of the quoted string that opens at `i` of `st` (a "'" or an E'…' prefix) by the
// string rules of `sx`, to the end of `st` when it does not close; 0 when none opens there.
std::size_t string_end(std::string_view st, std::size_t i, Syntax sx) {
  const bool prefixed =
      (st[i] == 'E' || st[i] == 'e') && i + 1 < st.size() && st[i + 1] == '\'' && (i == 0 || !lex::word_at(st, i - 1));
  if (st[i] != '\'' && !prefixed) return 0;
  const bool escapes = prefixed || sx == Syntax::MySql;
  for (std::size_t k = i + (prefixed ? 2 : 1); k < st.size(); ++k) {
    if (escapes && st[k] == '\\') ++k;
    else if (st[k] == '\'') return k + 1;
  }
  return st.size();
}

// A statement read around its templates and placeholders: one that qualifies a name is dropped
// with its "."; those that open the statement (template actions) are dropped. `verbatim` is set
// when one is left where a name or a clause would be read, so that the statement is kept as
// written. Quoted strings and dollar-quoted bodies are left alone.
std::string without_placeholders(std::string_view st, bool& verbatim, Syntax sx) {
  verbatim = false;
  std::string out;
  out.reserve(st.size());
  for (std::size_t i = 0; i < st.size();) {
    const char c = st[i];
    if (const std::size_t end = string_end(st, i, sx)) {
      out.append(st.substr(i, end - i));
      i = end;
      continue;
    }
    if (c == '$') {
      if (const std::size_t end = lex::dollar_quote_end(st, i)) {
        out.append(st.substr(i, end - i));
        i = end;
        continue;
      }
    }
    const std::size_t end = c != '{' && c != '$' ? 0 : placeholder_end(st, i);
    if (!end) {
      out += c;
      ++i;
      continue;
    }
    std::size_t j = end;
    // A quoted template part: «"{{ … }}".name».
    const bool in_quotes = !out.empty() && out.back() == '"' && j < st.size() && st[j] == '"';
    if (in_quotes) ++j;
    while (j < st.size() && (st[j] == ' ' || st[j] == '\t')) ++j;
    if (j < st.size() && st[j] == '.') {
      if (in_quotes) out.pop_back();
      ++j;
      while (j < st.size() && (st[j] == ' ' || st[j] == '\t')) ++j;
      i = j;
      continue;
    }
    if (text::trim(out).empty()) {
      out.clear();
      i = end;
      continue;
    }
    verbatim = true;
    out.append(st.substr(i, end - i));
    i = end;
  }
  return out;
}

// Words that only open or close a block of a routine body, read as no statement of their own.
bool block_word(std::string_view piece) {
  static const re::Pattern& re = re::compile(R"((?i)^(?:begin|end(?:\s+(?:if|loop|case))?|else|exception)$)");
  Groups g;
  return re::search(re, piece, g);
}

// A statement that holds a dollar-quoted body (a function, a procedure, a trigger's function, a
// DO block): one verbatim step whose "sql" is the statement around the body and whose "body" is
// the list of the body's statements, so that an edit anywhere in the body changes the step. The
// body of a DO block runs with the migration: what its statements change of the schema (the
// foreign keys a schema tool writes in "DO $$ BEGIN … EXCEPTION … END $$") follows that step.
bool body_step(std::string_view st, std::vector<Value>& steps, Syntax sx) {
  for (std::size_t i = 0; i < st.size(); ++i) {
    if (const std::size_t end = string_end(st, i, sx)) {
      i = end - 1;
      continue;
    }
    if (st[i] != '$') continue;
    const std::size_t end = lex::dollar_quote_end(st, i);
    if (!end) continue;
    const std::size_t delim_end = st.find('$', i + 1) + 1;
    const std::string_view delim = st.substr(i, delim_end - i);
    const std::size_t inner_end =
        end -
        (end - delim_end >= delim.size() && st.substr(end - delim.size(), delim.size()) == delim ? delim.size() : 0);
    const std::string_view inner = st.substr(delim_end, inner_end - delim_end);
    const std::string header = lex::squash_spaces(std::string(st.substr(0, i)) + std::string(delim) + " … " +
                                                  std::string(delim) + std::string(st.substr(end)));
    Value body = Value::array();
    bool clipped = text::byte_offset_of_char(header, 200) < header.size();
    const std::string stripped = lex::strip_comments(inner, sx);
    static const re::Pattern& do_block = re::compile(R"((?is)^do(?:\s+language\s+\w+)?\s*$)");
    Groups is_do;
    const bool runs_now = re::search(do_block, st.substr(0, i), is_do);
    std::vector<Value> read;  // what the statements of a DO block change of the schema
    for (std::string_view piece : lex::split_top_level(stripped, ';', sx)) {
      static const re::Pattern& begin = re::compile(R"((?i)^begin\s+)");
      Groups g;
      if (re::search(begin, piece, g)) piece = piece.substr(g[0].size());
      std::string squashed = lex::squash_spaces(piece);
      if (squashed.empty() || block_word(squashed)) continue;
      const std::string shown = lex::squash_clip(squashed);
      clipped = clipped || shown.size() < squashed.size();
      body.push_back(shown);
      if (runs_now) {
        std::vector<Value> of_piece;
        parse_statement(piece, of_piece, sx);
        for (auto& step : of_piece)
          if (step.value("op", std::string()) != "Sql") read.push_back(std::move(step));
      }
    }
    steps.push_back(op_value(
        "Sql",
        {{"sql", lex::squash_clip(header)}, {"body", body}, {"digest", digest_of(lex::squash_spaces(st), clipped)}}));
    for (auto& step : read) steps.push_back(std::move(step));
    return true;
  }
  return false;
}

// Whether a statement writes the rows a migration framework keeps of the migrations it ran
// (Rails' "schema_migrations", Alembic's "alembic_version" …): bookkeeping, no change of data.
bool bookkeeping(std::string_view st) {
  static const re::Pattern& re = re::compile(R"((?is)^(?:insert\s+into|update|delete\s+from)\s+({})(?:\s|\(|$))");
  Groups g;
  if (!re::search(re, st, g)) return false;
  std::string table = text::ascii_lower(clean_ident(g[1]));
  if (const std::size_t dot = table.rfind('.'); dot != std::string::npos) table.erase(0, dot + 1);
  static const std::string_view kTables[] = {"schema_migrations",     "ar_internal_metadata",        "alembic_version",
                                             "flyway_schema_history", "django_migrations",           "knex_migrations",
                                             "knex_migrations_lock",  "doctrine_migration_versions", "sequelizemeta",
                                             "goose_db_version",      "__efmigrationshistory"};
  return std::find(std::begin(kTables), std::end(kTables), table) != std::end(kTables);
}

}  // namespace

Value sql_step(std::string_view text) {
  std::string squashed = lex::squash_spaces(text);
  std::string shown = lex::squash_clip(squashed);
  const bool clipped = shown.size() < squashed.size();
  return op_value("Sql", {{"sql", std::move(shown)}, {"digest", digest_of(squashed, clipped)}});
}

std::string clean_ident(std::string_view s) {
  std::string out;
  out.reserve(s.size());
  for (std::size_t i = 0; i < s.size();) {
    const text::Decoded d = text::decode_at(s, i);
    const bool drop = d.cp == '"' || d.cp == '`' || d.cp == '[' || d.cp == ']' || text::is_white_space(d.cp);
    if (!drop) out.append(s.substr(i, d.len));
    i += d.len;
  }
  return out;
}

std::string column_type(std::string_view rest) {
  static const re::Pattern& re = re::compile(
      R"((?i)(?:^|\W)(not\s+null|null|default|primary|references|unique|check|constraint|generated|collate|auto_increment|autoincrement|identity|comment|after|first|on\s+update|using)(?:\W|$))");
  Groups g;
  if (re::search(re, rest, g)) rest = rest.substr(0, static_cast<std::size_t>(g[1].data() - rest.data()));
  return lex::squash_spaces(rest);
}

Syntax sql_syntax(std::string_view tech) {
  if (tech == "PostgreSQL") return Syntax::PgSql;
  if (tech == "MySQL") return Syntax::MySql;
  if (tech == "SQL Server") return Syntax::SqlServer;
  return Syntax::Sql;
}

std::vector<Value> parse_script(std::string_view script, Syntax sx) {
  static const re::Pattern& down =
      re::compile(R"((?mi)^[ \t]*--[ \t]*(?:\+(?:goose|migrate|micrate)[ \t]+down|migrate:down)(?:\W|$))");
  Groups g;
  if (re::search(down, script, g)) script = script.substr(0, static_cast<std::size_t>(g[0].data() - script.data()));
  const std::string stripped = client_lines(lex::strip_comments(script, sx));
  std::vector<Value> steps;
  for (std::string_view st : lex::split_top_level(stripped, ';', sx)) parse_statement(st, steps, sx);
  return steps;
}

void parse_statement(std::string_view st, std::vector<Value>& steps, Syntax sx) {
  static const re::Pattern& ignored =
      re::compile(R"((?i)^(?:begin|commit|start\s+transaction|set|use|pragma|rollback|end)(?:\W|$))");
  st = text::trim(st);
  Groups g;
  if (re::search(ignored, st, g) || bookkeeping(st)) return;
  if (st.find_first_of("{") != std::string_view::npos) {
    // Templates and placeholders: read the statement around them, or keep it as written.
    bool verbatim = false;
    const std::string plain = without_placeholders(st, verbatim, sx);
    if (verbatim) return steps.push_back(sql_step(st));
    if (plain.size() != st.size()) {
      if (text::trim(plain).empty()) return;
      const std::size_t from = steps.size();
      parse_structured(text::trim(plain), steps, sx);
      if (!names_read(steps, from)) {
        steps.resize(from);
        steps.push_back(sql_step(st));
      }
      return;
    }
  }
  const std::size_t from = steps.size();
  parse_structured(st, steps, sx);
  if (!names_read(steps, from)) {
    steps.resize(from);
    steps.push_back(sql_step(st));
  }
}

namespace {

void parse_structured(std::string_view st, std::vector<Value>& steps, Syntax sx) {
  static const re::Pattern& ignored =
      re::compile(R"((?i)^(?:begin|commit|start\s+transaction|set|use|pragma|rollback|end)(?:\W|$))");
  static const re::Pattern& create = re::compile(
      R"((?is)^create\s+(?:(?:global\s+|local\s+)?(?:temp|temporary)\s+|unlogged\s+)?table\s+(?:if\s+not\s+exists\s+)?({})\s*(\()?)");
  static const re::Pattern& alter =
      re::compile(R"((?is)^alter\s+table\s+(?:if\s+exists\s+)?(?:only\s+)?({})\s+(?:with\s+(?:no)?check\s+)?)");
  static const re::Pattern& index = re::compile(
      R"((?is)^create\s+(unique\s+)?(?:(?:non)?clustered\s+)?index\s+(?:concurrently\s+)?(?:if\s+not\s+exists\s+)?(?:({})\s+)?on\s+(?:only\s+)?({})\s*(?:using\s+\w+\s*)?\()");
  static const re::Pattern& drop_index =
      re::compile(R"((?is)^drop\s+index\s+(?:concurrently\s+)?(?:if\s+exists\s+)?({})(?:\s+on\s+({}))?)");
  static const re::Pattern& drop_table =
      re::compile(R"((?is)^drop\s+table\s+(?:if\s+exists\s+)?(.+?)(?:\s+(?:cascade|restrict))?\s*$)");
  static const re::Pattern& rename = re::compile(R"((?is)^rename\s+table\s+({})\s+to\s+({}))");
  Groups g;
  if (re::search(ignored, st, g)) return;
  if (re::search(create, st, g)) return create_table(st, g, steps, sx);
  if (re::search(alter, st, g)) {
    const std::string table = clean_ident(g[1]);
    for (std::string_view action : lex::split_top_level(rest_of(st, g), ',', sx))
      alter_action(table, action, steps, sx);
    return;
  }
  if (re::search(index, st, g)) {
    const std::string_view after = st.substr(g[0].size());
    const auto cols =
        column_names(lex::split_top_level(after.substr(0, lex::matching_close(after, '(', ')', sx)), ',', sx));
    steps.push_back(op_value("CreateIndex", {{"name", has(g, 2) ? Value(clean_ident(g[2])) : Value()},
                                             {"table", clean_ident(g[3])},
                                             {"columns", cols},
                                             {"unique", has(g, 1)}}));
    return;
  }
  if (re::search(drop_index, st, g)) {
    // PostgreSQL drops a list of indexes in one statement («DROP INDEX a, b CASCADE»).
    static const re::Pattern& list = re::compile(R"((?is)^\s*,(.*?)(?:\s+(?:cascade|restrict))?\s*$)");
    Groups more;
    const std::size_t end = static_cast<std::size_t>(g[1].data() - st.data()) + g[1].size();
    steps.push_back(op_value("DropIndex",
                             {{"name", clean_ident(g[1])}, {"table", has(g, 2) ? Value(clean_ident(g[2])) : Value()}}));
    if (!has(g, 2) && re::search(list, st.substr(end), more))
      for (std::string_view piece : lex::split_top_level(more[1], ',', sx))
        steps.push_back(op_value("DropIndex", {{"name", clean_ident(piece)}}));
    return;
  }
  if (re::search(drop_table, st, g)) {
    for (std::string_view piece : lex::split_top_level(g[1], ',', sx))
      steps.push_back(op_value("DropTable", {{"name", clean_ident(piece)}}));
    return;
  }
  if (re::search(rename, st, g)) {
    steps.push_back(op_value("RenameTable", {{"name", clean_ident(g[1])}, {"newName", clean_ident(g[2])}}));
    return;
  }
  if (!body_step(st, steps, sx)) steps.push_back(sql_step(st));
}

}  // namespace

void alter_action(std::string_view table, std::string_view action, std::vector<Value>& steps, Syntax sx) {
  static const re::Pattern& fk = re::compile(
      R"((?is)^add\s+(?:constraint\s+({})\s+)?foreign\s+key\s*(?:{}\s*)?\(([^)]*)\)\s*references\s+({})\s*(?:\([^)]*\))?)");
  static const re::Pattern& unique = re::compile(
      R"((?is)^add\s+(?:constraint\s+({})\s+)?unique(\s*)(?:nulls\s+(?:not\s+)?distinct\s*)?(?:(?:key|index)\s+)?(?:({})\s*)?\(([^)]*)\))");
  static const re::Pattern& add_index =
      re::compile(R"((?is)^add\s+(unique\s+|fulltext\s+|spatial\s+)?(?:index|key)(\s*)(?:({})\s*)?\(([^)]*)\))");
  static const re::Pattern& add_other = re::compile(R"((?i)^add\s+(?:constraint|primary|check|exclude)(?:\W|$))");
  static const re::Pattern& add_column =
      re::compile(R"((?is)^add\s+(?:column\s+)?(?:if\s+not\s+exists\s+)?({})(?:\s|$))");
  static const re::Pattern& drop_fk = re::compile(R"((?i)^drop\s+foreign\s+key\s+({}))");
  static const re::Pattern& drop_index = re::compile(R"((?i)^drop\s+(?:index|key)\s+(?:if\s+exists\s+)?({}))");
  static const re::Pattern& drop_pk = re::compile(R"((?i)^drop\s+primary\s+key)");
  static const re::Pattern& drop_constraint = re::compile(R"((?i)^drop\s+constraint\s+(?:if\s+exists\s+)?({}))");
  static const re::Pattern& drop_column =
      re::compile(R"((?i)^drop\s+(?:column\s+)?(?:if\s+exists\s+)?({})\s*(?:cascade|restrict)?\s*$)");
  static const re::Pattern& alter = re::compile(R"((?is)^alter\s+(?:column\s+)?({})\s+)");
  static const re::Pattern& alter_constraint = re::compile(R"((?is)^alter\s+constraint\s)");
  static const re::Pattern& modify = re::compile(R"((?is)^modify\s+(?:column\s+)?({})\s+)");
  static const re::Pattern& change = re::compile(R"((?is)^change\s+(?:column\s+)?({})\s+({})\s*)");
  static const re::Pattern& rename_index = re::compile(R"((?i)^rename\s+(?:index|key)\s+({})\s+to\s+({}))");
  // MySQL's «RENAME new_name» needs no TO.
  static const re::Pattern& rename_table = re::compile(R"((?i)^rename\s+(?:(?:to|as)\s+)?({})\s*$)");
  static const re::Pattern& rename_column = re::compile(R"((?i)^rename\s+(?:column\s+)?({})\s+to\s+({})\s*$)");
  const std::string t(table);
  action = text::trim(action);
  auto other = [&] { steps.push_back(sql_step("ALTER TABLE " + t + " " + std::string(action))); };
  auto type_null = [&](std::string_view name, std::string_view rest) {
    const std::string type = column_type(rest);
    steps.push_back(op_value("AlterColumn", {{"table", t},
                                             {"name", std::string(name)},
                                             {"type", string_or_null(type)},
                                             {"nullable", bool_or_null(nullable(rest))}}));
  };
  Groups g;
  if (re::search(fk, action, g)) {
    steps.push_back(
        op_value("AddForeignKey", {{"name", has(g, 1) ? Value(clean_ident(g[1])) : Value()},
                                   {"table", t},
                                   {"column", names_joined(column_names(lex::split_top_level(g[2], ',', sx)))},
                                   {"principalTable", clean_ident(g[3])},
                                   {"onDelete", on_delete(rest_of(action, g))}}));
  } else if (re::search(unique, action, g) && boundary_after(action, g[2])) {
    Value name = has(g, 1) ? Value(clean_ident(g[1])) : has(g, 3) ? Value(clean_ident(g[3])) : Value();
    steps.push_back(op_value("CreateIndex", {{"name", name},
                                             {"table", t},
                                             {"columns", column_names(lex::split_top_level(g[4], ',', sx))},
                                             {"unique", true}}));
  } else if (re::search(add_index, action, g) && boundary_after(action, g[2])) {
    const bool u = has(g, 1) && text::ascii_lower(text::trim(g[1])) == "unique";
    steps.push_back(op_value("CreateIndex", {{"name", has(g, 3) ? Value(clean_ident(g[3])) : Value()},
                                             {"table", t},
                                             {"columns", column_names(lex::split_top_level(g[4], ',', sx))},
                                             {"unique", u}}));
  } else if (re::search(add_other, action, g)) {
    other();
  } else if (re::search(add_column, action, g)) {
    const std::string name = clean_ident(g[1]);
    const std::string_view rest = lex::trim_start(rest_of(action, g));
    steps.push_back(op_value("AddColumn", {{"table", t},
                                           {"name", name},
                                           {"type", string_or_null(column_type(rest))},
                                           {"nullable", bool_or_null(nullable(rest))}}));
    column_reference(t, name, rest, steps);
  } else if (re::search(drop_fk, action, g)) {
    steps.push_back(op_value("DropForeignKey", {{"name", clean_ident(g[1])}, {"table", t}}));
  } else if (re::search(drop_index, action, g)) {
    steps.push_back(op_value("DropIndex", {{"name", clean_ident(g[1])}, {"table", t}}));
  } else if (re::search(drop_pk, action, g)) {
    steps.push_back(op_value("DropPrimaryKey", {{"table", t}}));
  } else if (re::search(drop_constraint, action, g)) {
    steps.push_back(op_value("DropConstraint", {{"name", clean_ident(g[1])}, {"table", t}}));
  } else if (re::search(drop_column, action, g)) {
    steps.push_back(op_value("DropColumn", {{"name", clean_ident(g[1])}, {"table", t}}));
  } else if (re::search(alter_constraint, action, g)) {
    other();  // a constraint's deferral, in PostgreSQL
  } else if (re::search(alter, action, g)) {
    alter_column(t, clean_ident(g[1]), rest_of(action, g), steps);
  } else if (re::search(modify, action, g)) {
    type_null(clean_ident(g[1]), rest_of(action, g));
  } else if (re::search(change, action, g)) {
    const std::string from = clean_ident(g[1]), to = clean_ident(g[2]);
    if (from != to) steps.push_back(op_value("RenameColumn", {{"table", t}, {"name", from}, {"newName", to}}));
    type_null(to, rest_of(action, g));
  } else if (re::search(rename_index, action, g)) {
    steps.push_back(
        op_value("RenameIndex", {{"table", t}, {"name", clean_ident(g[1])}, {"newName", clean_ident(g[2])}}));
  } else if (re::search(rename_table, action, g)) {
    steps.push_back(op_value("RenameTable", {{"name", t}, {"newName", clean_ident(g[1])}}));
  } else if (re::search(rename_column, action, g)) {
    steps.push_back(
        op_value("RenameColumn", {{"table", t}, {"name", clean_ident(g[1])}, {"newName", clean_ident(g[2])}}));
  } else {
    other();
  }
}

}  // namespace vintrel_facts::collectors::data_schema::sql
