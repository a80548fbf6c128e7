// The Alembic part of the migration reading: the `upgrade` function's body, its batch blocks
// and their aliases, and the operation calls handed in source order to the operation reader.
#include <map>
#include <set>
#include <string>

#include "core/text.hpp"
#include "facts/code_lex.hpp"
#include "facts/collectors/data_schema/alembic.hpp"
#include "facts/collectors/data_schema/migrations.hpp"
#include "facts/collectors/data_schema/re.hpp"

namespace vintrel_facts::collectors::data_schema::migrations {

namespace text = vintrel_core::text;
using lex::Syntax;
using Groups = std::vector<std::string_view>;

namespace {

// The body of `upgrade`: from the line after its signature to the next line as little indented
// as the `def` (blank lines aside), or the end.
std::string_view body_after(std::string_view t, const Groups& g);

std::optional<std::string_view> upgrade_body(std::string_view t) {
  static const re::Pattern& upgrade = re::compile(R"((?m)^([ \t]*)def\s+upgrade\s*\()");
  Groups g;
  if (!re::search(upgrade, t, g)) return std::nullopt;
  return body_after(t, g);
}

// The body of the function whose "def … (" the match `g` is (group 1 its indentation).
std::string_view body_after(std::string_view t, const Groups& g) {
  const std::size_t indent = g[1].size();
  const std::size_t open_end = static_cast<std::size_t>(g[0].data() - t.data()) + g[0].size();
  const std::size_t close = open_end + lex::matching_close(t.substr(open_end), '(', ')', Syntax::Python);
  const std::size_t nl = t.find('\n', close);
  if (nl == std::string_view::npos) return std::string_view();
  const std::size_t start = nl + 1;
  std::size_t line = start;
  while (line < t.size()) {
    std::size_t end = t.find('\n', line);
    if (end == std::string_view::npos) end = t.size();
    const std::string_view l = t.substr(line, end - line);
    const std::string_view trimmed = text::trim(l);
    if (!trimmed.empty() && static_cast<std::size_t>(trimmed.data() - l.data()) <= indent) break;
    line = end + 1;
  }
  return t.substr(start, std::min(line, t.size()) - start);
}

bool python_space(char c) { return c == ' ' || c == '\t' || c == '\r' || c == '\f'; }

}  // namespace

std::string without_docstrings(std::string text) {
  namespace cl = vintrel_facts::code_lex;
  const auto spans = cl::spans(text, cl::Language::Python, cl::comments_of(cl::Language::Python));
  long depth = 0;
  char last = '\n';      // the last code byte that is not a space: a line feed at a line's start
  char line_end = '\n';  // the last such byte before that line feed
  std::size_t pos = 0;
  std::vector<std::pair<std::size_t, std::size_t>> bare;
  for (const auto& span : spans) {
    if (span.kind != cl::SpanKind::Literal || span.begin < pos) continue;
    for (; pos < span.begin; ++pos) {
      const char c = text[pos];
      if (c == '(' || c == '[' || c == '{') ++depth;
      else if (c == ')' || c == ']' || c == '}') --depth;
      if (c == '\n') line_end = last;
      if (!python_space(c)) last = c;
    }
    // A string that stands alone as a statement, on lines of its own: a docstring.
    if (last == '\n' && depth <= 0 && line_end != '\\') {
      std::size_t k = span.end;
      while (k < text.size() && python_space(text[k])) ++k;
      if (k >= text.size() || text[k] == '\n' || text[k] == ';') bare.emplace_back(span.begin, span.end);
    }
    pos = span.end;
    last = '"';
  }
  for (const auto& [from, to] : bare)
    for (std::size_t k = from; k < to && k < text.size(); ++k)
      if (text[k] != '\n') text[k] = ' ';
  return text;
}

std::optional<Migration> read_alembic(std::string_view input, const AlembicOps& hooks, lex::Syntax sql) {
  if (!hooks.arg || !hooks.ops) return std::nullopt;
  // Operations of `op` and of batch aliases; the SQL run on the migration's connection, through
  // `op.get_bind()` or a name bound to it.
  static const re::Pattern& call = re::compile(
      R"(with\s+op\.batch_alter_table\s*\(|(?:^|\W)(\w+)\s*\.\s*(add_column|drop_column|create_table|drop_table|create_index|drop_index|create_foreign_key|drop_constraint|alter_column|rename_table|execute|exec_driver_sql|create_unique_constraint|create_primary_key|create_check_constraint|create_exclude_constraint|bulk_insert)\s*\(|(?:^|\W)op\s*\.\s*get_bind\s*\(\s*\)\s*\.\s*(execute|exec_driver_sql)\s*\()");
  static const re::Pattern& alias = re::compile(R"(^\s*as\s+(\w+))");
  static const re::Pattern& bind = re::compile(R"((?m)^[ \t]*(\w+)\s*=\s*op\s*\.\s*get_bind\s*\(\s*\)[ \t]*$)");
  const std::string stripped = without_docstrings(lex::strip_comments(input, Syntax::Python));
  const auto upgrade = upgrade_body(stripped);
  if (!upgrade) return std::nullopt;
  // The module's own functions: those that upgrade calls as statements are read too, after its
  // body («if postgres: setup_trigrams()»), each once.
  static const re::Pattern& def = re::compile(R"((?m)^()def\s+(\w+)\s*\()");
  static const re::Pattern& statement_call = re::compile(R"((?m)^[ \t]+(\w+)\s*\()");
  std::map<std::string, std::string_view, std::less<>> functions;
  Groups g, a;
  for (std::size_t from = 0; from < stripped.size() && re::search(def, stripped, g, from);) {
    if (g[2] != "upgrade" && g[2] != "downgrade") functions.emplace(std::string(g[2]), body_after(stripped, g));
    from = static_cast<std::size_t>(g[0].data() - stripped.data()) + g[0].size();
  }
  std::vector<std::string_view> bodies = {*upgrade};
  std::set<std::string, std::less<>> read;
  for (std::size_t i = 0; i < bodies.size() && bodies.size() < 64; ++i)
    for (std::size_t from = 0; from < bodies[i].size() && re::search(statement_call, bodies[i], g, from);) {
      from = static_cast<std::size_t>(g[0].data() - bodies[i].data()) + g[0].size();
      const auto it = functions.find(g[1]);
      if (it != functions.end() && read.insert(it->first).second) bodies.push_back(it->second);
    }
  std::set<std::string, std::less<>> connections;
  for (const std::string_view part : bodies)
    for (std::size_t from = 0; from < part.size() && re::search(bind, part, g, from);) {
      connections.emplace(g[1]);
      from = static_cast<std::size_t>(g[0].data() - part.data()) + g[0].size();
    }
  std::map<std::string, std::string, std::less<>> aliases;
  std::vector<Value> steps;
  for (const std::string_view part : bodies) {
    const std::string_view* body = &part;
    const bool ascii = re::is_ascii(*body);
    for (std::size_t from = 0; from < body->size() && re::search(call, *body, g, from, ascii);) {
      const std::size_t args_start = static_cast<std::size_t>(g[0].data() - body->data()) + g[0].size();
      const std::size_t close = args_start + lex::matching_close(body->substr(args_start), '(', ')', Syntax::Python);
      std::vector<lex::Arg> args;
      for (std::string_view piece :
           lex::split_top_level(body->substr(args_start, close - args_start), ',', Syntax::Python))
        args.push_back(hooks.arg(piece));
      from = std::min(close + 1, body->size());
      if (g.size() > 3 && g[3].data()) {
        hooks.ops("execute", args, std::nullopt, steps, sql);
        continue;
      }
      if (!g[1].data()) {
        std::optional<std::string> table;
        for (const auto& arg : args)
          if (arg.keyword && *arg.keyword == "table_name") table = lex::read_arg(arg.value, true);
        if (!table)
          for (const auto& arg : args)
            if (!arg.keyword) {
              table = lex::read_arg(arg.value, true);
              break;
            }
        if (table && re::search(alias, body->substr(from), a, 0, ascii)) aliases[std::string(a[1])] = *table;
        continue;
      }
      const bool runs_sql = g[2] == "execute" || g[2] == "exec_driver_sql";
      if (runs_sql && connections.contains(g[1])) {
        hooks.ops("execute", args, std::nullopt, steps, sql);
        continue;
      }
      if (g[2] == "exec_driver_sql") continue;
      std::optional<std::string> batch;
      if (auto it = aliases.find(g[1]); it != aliases.end()) batch = it->second;
      else if (g[1] != "op") continue;
      hooks.ops(g[2], args, batch, steps, sql);
    }
  }
  if (steps.empty()) return std::nullopt;
  return Migration{"alembic", std::move(steps)};
}

const AlembicOps& alembic_ops() {
  static const AlembicOps ops{lex::call_arg, alembic::parse_ops};
  return ops;
}

}  // namespace vintrel_facts::collectors::data_schema::migrations
