#include "facts/collectors/data_schema/php.hpp"

#include "core/text.hpp"
#include "facts/collectors/data_schema/lex.hpp"
#include "facts/collectors/data_schema/re.hpp"
#include "facts/collectors/data_schema/sql.hpp"

namespace vintrel_facts::collectors::data_schema::php {

namespace text = vintrel_core::text;
using lex::Syntax;
using Groups = std::vector<std::string_view>;

namespace {

std::size_t offset(std::string_view whole, std::string_view part) {
  return static_cast<std::size_t>(part.data() - whole.data());
}

// The body of a closure argument: inside its braces, else after its "=>", else empty.
std::string_view closure_body(std::string_view arg) {
  if (const std::size_t brace = arg.find('{'); brace != std::string_view::npos) {
    const std::string_view rest = arg.substr(brace + 1);
    return rest.substr(0, lex::matching_close(rest, '{', '}', Syntax::Php));
  }
  if (const std::size_t arrow = arg.find("=>"); arrow != std::string_view::npos) return arg.substr(arrow + 2);
  return {};
}

// The closure a variable was given before `at` in `body` («$drop = fn (Blueprint $table) => …;»),
// for a facade call handed that variable; empty when none is found.
std::string_view assigned_closure(std::string_view body, std::size_t at, std::string_view arg) {
  arg = text::trim(arg);
  if (arg.size() < 2 || arg[0] != '$') return {};
  static const re::Pattern& p = re::compile(R"(\$(\w+)\s*=\s*(?:static\s+)?(?:function|fn)(?:\W|$))");
  const std::string_view name = arg.substr(1);
  Groups g;
  std::string_view found;
  const std::string_view before = body.substr(0, at);
  for (std::size_t from = 0; from < before.size() && re::search(p, before, g, from);) {
    const std::size_t start = offset(before, g[0]);
    if (g[1] == name) found = before.substr(start);
    from = start + g[0].size();
  }
  if (found.empty()) return {};
  const auto pieces = lex::split_top_level(found, ';', Syntax::Php);
  return pieces.empty() ? std::string_view() : pieces.front();
}

// Levels of Blueprint closures whose own facade calls are read.
constexpr int kMaxClosureDepth = 8;

// The facade calls of an `up` body: the Schema builder's, and the SQL handed to the connection
// (`DB::statement`, `DB::unprepared`, either on a named connection, and `exec` on its PDO). The
// calls a Blueprint closure makes run while it runs, so they come before the closure's own steps,
// which the builder carries out once it has returned.
void laravel_steps(std::string_view body, std::vector<Value>& steps, lex::Syntax sql, int depth = 0) {
  static const re::Pattern& call = re::compile(
      R"(Schema\s*::\s*(?:connection\s*\([^)]*\)\s*->\s*)?(create|table|drop|dropIfExists|rename|dropColumns)\s*\(|DB\s*::\s*(?:connection\s*\([^)]*\)\s*->\s*)?(?:statement|unprepared|getPdo\s*\(\s*\)\s*->\s*exec)\s*\()");
  Groups g;
  const bool ascii = re::is_ascii(body);
  const std::size_t first = steps.size();
  std::vector<std::size_t> read_at;  // the offset of the call each step was read from
  auto mark = [&](std::size_t at) {
    while (first + read_at.size() < steps.size()) read_at.push_back(at);
  };
  for (std::size_t from = 0; from < body.size() && re::search(call, body, g, from, ascii); mark(offset(body, g[0]))) {
    const std::size_t start = offset(body, g[0]) + g[0].size();
    const std::size_t close = start + lex::matching_close(body.substr(start), '(', ')', Syntax::Php);
    const auto args = lex::split_top_level(body.substr(start, close - start), ',', Syntax::Php);
    from = std::min(close + 1, body.size());
    if (!g[1].data()) {
      sql_steps(args.empty() ? std::nullopt : std::optional<std::string_view>(args[0]), steps, sql);
      continue;
    }
    if (args.empty()) continue;
    const std::string table = value_or_text(args[0]);
    const std::string_view method = g[1];
    if (method == "drop" || method == "dropIfExists") {
      steps.push_back(lex::op_value("DropTable", {{"name", table}}));
    } else if (method == "rename") {
      steps.push_back(lex::op_value(
          "RenameTable", {{"name", table}, {"newName", args.size() > 1 ? Value(value_or_text(args[1])) : Value()}}));
    } else if (method == "dropColumns") {
      if (args.size() > 1)
        for (const auto& c : lex::string_list(args[1], Syntax::Php))
          steps.push_back(lex::op_value("DropColumn", {{"table", table}, {"name", c}}));
    } else {
      std::string_view closure = args.size() > 1 ? args[1] : std::string_view();
      if (const auto assigned = assigned_closure(body, offset(body, g[0]), closure); !assigned.empty())
        closure = assigned;
      const std::string_view inner = closure_body(closure);
      if (depth < kMaxClosureDepth) laravel_steps(inner, steps, sql, depth + 1);
      blueprint_steps(table, inner, method == "create", steps);
    }
  }
  // The calls of exclusive branches: one branch's when they all do the same, else each marked.
  const auto branches = exclusive_branches(body);
  if (branches.empty()) return;
  std::vector<ReadItem> items;
  for (std::size_t k = first; k < steps.size(); ++k)
    items.push_back(ReadItem::of(0, std::move(steps[k]), read_at[k - first]));
  settle_alternatives(branches, items);
  steps.resize(first);
  for (auto& item : items) {
    if (!item.kept) continue;
    mark_alternative(item.value, item.label);
    steps.push_back(std::move(item.value));
  }
}

}  // namespace

std::string value_or_text(std::string_view arg) {
  if (auto v = lex::read_arg(arg, false)) return *v;
  return std::string(text::trim(arg));
}

void sql_steps(std::optional<std::string_view> arg, std::vector<Value>& steps, lex::Syntax sql_form) {
  if (!arg) {
    steps.push_back(lex::op_value("Sql", {}));
  } else if (auto sql = lex::read_text_arg(*arg, false)) {
    for (auto& s : sql::parse_script(*sql, sql_form)) steps.push_back(std::move(s));
  } else {
    steps.push_back(sql::sql_step(*arg));
  }
}

std::optional<migrations::Migration> parse_migration(std::string_view input, lex::Syntax sql) {
  static const re::Pattern& up = re::compile(R"((?:^|\W)function\s+up\s*\()");
  const std::string stripped = lex::strip_comments(input, Syntax::Php);
  const std::string_view t = stripped;
  Groups g;
  if (!re::search(up, t, g)) return std::nullopt;
  const std::size_t params = offset(t, g[0]) + g[0].size();
  const std::size_t close = params + lex::matching_close(t.substr(params), '(', ')', Syntax::Php);
  const std::string_view after = close < t.size() ? t.substr(close + 1) : std::string_view();
  const std::size_t brace = after.find('{');
  if (brace == std::string_view::npos) return std::nullopt;
  std::string_view body = after.substr(brace + 1);
  body = body.substr(0, lex::matching_close(body, '{', '}', Syntax::Php));
  std::vector<Value> steps;
  std::string_view framework = "doctrine";
  if (body.find("Schema::") != std::string_view::npos || body.find("Blueprint") != std::string_view::npos ||
      body.find("DB::") != std::string_view::npos) {
    framework = "laravel";
    laravel_steps(body, steps, sql);
  } else {
    steps = doctrine_steps(body, sql);
  }
  if (steps.empty()) return std::nullopt;
  return migrations::Migration{framework, std::move(steps)};
}

std::string default_index_name(std::string_view table, const std::vector<std::string>& columns, std::string_view kind) {
  std::string out(table);
  out += '_';
  for (std::size_t i = 0; i < columns.size(); ++i) {
    if (i) out += '_';
    out += columns[i];
  }
  out += '_';
  out += kind;
  for (char& c : out) {
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    if (c == '-' || c == '.') c = '_';
  }
  return out;
}

}  // namespace vintrel_facts::collectors::data_schema::php
