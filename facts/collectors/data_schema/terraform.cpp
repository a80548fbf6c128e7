/*
 * Turns the `aws_dynamodb_table` resources of a Terraform text into models holding name, keys,
 * indexes and settings, each with its line. `parse` strips comments, finds each resource header
 * and hands it to `table`, which cuts the body into entries with `entries` and calls it again on
 * nested blocks. `literal` separates constant values from expressions, which are kept as squashed
 * source text. Everything between works on views into the one stripped string, because lines are
 * computed from pointer distances to its start.
 */
#include "facts/collectors/data_schema/terraform.hpp"

#include <map>

#include "facts/collectors/data_schema/dynamodb.hpp"
#include "facts/collectors/data_schema/lex.hpp"
#include "facts/collectors/data_schema/re.hpp"

namespace vintrel_facts::collectors::data_schema::terraform {

using models::Key;
using models::Model;
using Groups = std::vector<std::string_view>;

namespace {

// Bounds the work on one input: `parse` reads no header past the 200th.
constexpr std::size_t kMaxTables = 200;

std::string_view trim_ws(std::string_view t) {
  while (!t.empty() && (t.front() == ' ' || t.front() == '\t' || t.front() == '\n' || t.front() == '\r' ||
                        t.front() == '\f' || t.front() == '\v'))
    t.remove_prefix(1);
  while (!t.empty() && (t.back() == ' ' || t.back() == '\t' || t.back() == '\n' || t.back() == '\r' ||
                        t.back() == '\f' || t.back() == '\v'))
    t.remove_suffix(1);
  return t;
}

// The offset in `t` of the `close` at depth 0 (`t` follows an opened bracket), double-quoted
// strings skipped; npos when none.
std::size_t closing(std::string_view t, char open, char close) {
  // With braces, `a { b } } c` gives 8: the pair at 2 and 6 cancels out, and the next close is met
  // at depth 0.
  std::size_t depth = 0;
  for (std::size_t i = 0; i < t.size(); ++i) {
    const char c = t[i];
    if (c == '"') {
      // A backslash skips the character after it, so an escaped quote does not end the string. A
      // line feed does end it, so an unclosed quote hides brackets only on its own line.
      for (++i; i < t.size() && t[i] != '"' && t[i] != '\n'; ++i)
        if (t[i] == '\\') ++i;
      continue;
    }
    if (c == open) ++depth;
    else if (c == close) {
      // Tested before the decrement, since `depth` is unsigned and would wrap below 0.
      if (depth == 0) return i;
      --depth;
    }
  }
  return std::string_view::npos;
}

std::string value_text(std::string_view v) {
  if (auto l = literal(v)) return *l;
  return lex::squash_spaces(v);
}

// The earliest match wins, null when there is none. The pointer goes into `es`, so it holds only
// while that vector lives unchanged.
const Entry* first(const std::vector<Entry>& es, std::string_view name, Entry::Kind kind = Entry::Kind::Attribute) {
  for (const auto& e : es)
    if (e.kind == kind && e.name == name) return &e;
  return nullptr;
}

// `g` must come from a match of the header in `t` itself: its start offset is the distance between
// the two data pointers. An unclosed body runs to the end of the text.
std::optional<Model> table(std::string_view t, const std::vector<std::size_t>& feeds, const Groups& g) {
  const std::size_t start = static_cast<std::size_t>(g[0].data() - t.data());
  const std::string_view after = t.substr(start + g[0].size());
  const std::size_t close = closing(after, '{', '}');
  const std::string_view body = close == std::string_view::npos ? after : after.substr(0, close);
  const auto es = entries(body);
  // Collected in a pass of its own, because a key may be written above the `attribute` block that
  // gives its type. A repeated name keeps the last type.
  std::map<std::string, std::string, std::less<>> types;
  for (const auto& e : es) {
    if (e.kind != Entry::Kind::Block || e.name != "attribute") continue;
    const auto inner = entries(e.text);
    const Entry* n = first(inner, "name");
    const Entry* ty = first(inner, "type");
    types[value_text(n ? n->text : "")] = value_text(ty ? ty->text : "");
  }
  // A key without an `attribute` block is still passed on, with no type.
  auto typed = [&](std::string_view v) {
    const std::string name = value_text(v);
    const auto it = types.find(name);
    return dynamodb::typed_key(name, it == types.end() ? std::nullopt : std::optional<std::string>(it->second));
  };
  const Entry* name_attr = first(es, "name");
  // Empty for an expression such as `var.name`; the loop below then records its text as a "name"
  // item.
  const auto name = name_attr ? literal(name_attr->text) : std::nullopt;
  Model m = dynamodb::table_model(name, g[1], dynamodb::line_at(feeds, start));
  // `part` must be a slice of `t`, never a copy such as the result of `value_text`, or the
  // subtraction is meaningless.
  auto line_of = [&](std::string_view part) {
    return dynamodb::line_at(feeds, static_cast<std::size_t>(part.data() - t.data()));
  };
  for (const auto& e : es) {
    const std::uint32_t line = line_of(e.text);
    if (e.kind == Entry::Kind::Attribute) {
      if (e.name == "name") {
        if (!literal(e.text)) m.push_entity("name", lex::squash_spaces(e.text), line);
      } else if (e.name == "hash_key") {
        m.push_entity("hash_key", typed(e.text), line).key = Key::Partition;
      } else if (e.name == "range_key") {
        m.push_entity("range_key", typed(e.text), line).key = Key::Sort;
      } else if (e.name == "billing_mode" || e.name == "deletion_protection_enabled") {
        m.push_entity(e.name, value_text(e.text), line);
      }
      continue;
    }
    const auto inner = entries(e.text);
    // Keeps a missing attribute (nullopt) apart from one that is present, so each caller picks its
    // own fallback.
    auto attr = [&](std::string_view n) -> std::optional<std::string> {
      const Entry* a = first(inner, n);
      if (!a) return std::nullopt;
      return value_text(a->text);
    };
    if (e.name == "ttl") {
      const std::string a = attr("attribute_name").value_or("");
      const Entry* en = first(inner, "enabled");
      // A missing `enabled` counts as on, and `false` yields no item. An expression is kept in the
      // definition: `expires` with `var.on` gives `expires, enabled = var.on`.
      if (!en || en->text == "true") m.push_entity("ttl", a, line);
      else if (en->text != "false") m.push_entity("ttl", a + ", enabled = " + value_text(en->text), line);
    } else if (e.name == "point_in_time_recovery") {
      m.push_entity("point_in_time_recovery", attr("enabled").value_or(""), line);
    } else if (e.name == "dynamic") {
      // Named by its label: one item per generated block kind.
      m.push_entity(e.label.empty() ? "dynamic" : std::string(e.label), attr("for_each").value_or(""), line);
    } else if (e.name == "global_secondary_index" || e.name == "local_secondary_index") {
      // Partition key first, then sort key, whatever their order in the block.
      std::vector<std::string> keys;
      if (const Entry* h = first(inner, "hash_key")) keys.push_back(typed(h->text));
      if (const Entry* r = first(inner, "range_key")) keys.push_back(typed(r->text));
      const std::string def = dynamodb::index_definition(e.name == "global_secondary_index" ? "global" : "local", keys,
                                                         attr("projection_type"));
      // An index without a name goes by its block type.
      m.push_entity(attr("name").value_or(std::string(e.name)), def, line).key = Key::Index;
    }
  }
  return m;
}

}  // namespace

// The constant a value stands for, without quotes: `"users"` gives users, `5` gives 5. Empty text,
// `var.x`, `1.5` and strings with an escape or a `${` or `%{` template give nullopt. The search
// for an inner quote rejects `"a" == "b"`, which also starts and ends with one.
std::optional<std::string> literal(std::string_view v) {
  if (v.empty()) return std::nullopt;
  if (v.size() >= 2 && v.front() == '"' && v.back() == '"') {
    const std::string_view in = v.substr(1, v.size() - 2);
    if (in.find('"') != std::string_view::npos || in.find('\\') != std::string_view::npos ||
        in.find("${") != std::string_view::npos || in.find("%{") != std::string_view::npos)
      return std::nullopt;
    return std::string(in);
  }
  if (v == "true" || v == "false") return std::string(v);
  for (const char c : v)
    if (c < '0' || c > '9') return std::nullopt;
  return std::string(v);
}

// Reads one level only: a nested block becomes a single entry whose text the caller may pass back
// in. Entries hold views into `body`, which must outlive them.
std::vector<Entry> entries(std::string_view body) {
  static const re::Pattern& entry =
      re::compile(R"re(^([A-Za-z_][\w-]*)[ \t]*(?:(=)|(?:"([^"\n]*)"[ \t]*)?(?:"[^"\n]*"[ \t]*)*\{))re");
  std::vector<Entry> out;
  std::string_view rest = lex::trim_start(body);
  Groups g;
  while (!rest.empty()) {
    // An entry's head holds no line feed: its line is all the expression reads.
    const std::size_t nl = rest.find('\n');
    // A line that starts no entry is skipped whole, and reading goes on at the next one.
    if (!re::search(entry, rest.substr(0, nl), g)) {
      if (nl == std::string_view::npos) break;
      rest = lex::trim_start(rest.substr(nl));
      continue;
    }
    std::string_view after = rest.substr(g[0].size());
    // Group 2 is the equals sign, set only for an attribute; a block matches through its opening
    // brace instead.
    if (g[2].data()) {
      while (!after.empty() && (after.front() == ' ' || after.front() == '\t')) after.remove_prefix(1);
      std::size_t extent;
      if (after.starts_with("[") || after.starts_with("{")) {
        const char open = after.front();
        const std::size_t c = closing(after.substr(1), open, open == '[' ? ']' : '}');
        // `c` counts from after the opening bracket, so 2 more covers both brackets: in `["a"]` it
        // is 3 and the extent 5.
        extent = c == std::string_view::npos ? after.size() : c + 2;
      } else {
        // Without a line feed `find` gives npos, and the minimum falls back to the rest of the
        // text.
        extent = std::min(after.find('\n'), after.size());
      }
      out.push_back(Entry{Entry::Kind::Attribute, g[1], trim_ws(after.substr(0, extent))});
      rest = lex::trim_start(after.substr(extent));
    } else {
      const std::size_t c = closing(after, '{', '}');
      // An unclosed block takes all remaining text, and the loop then ends.
      out.push_back(Entry{Entry::Kind::Block, g[1], c == std::string_view::npos ? after : after.substr(0, c),
                          g[3].data() ? g[3] : std::string_view()});
      rest = c == std::string_view::npos ? std::string_view() : lex::trim_start(after.substr(c + 1));
    }
  }
  return out;
}

std::vector<Model> parse(std::string_view input) {
  static const re::Pattern& header =
      re::compile(R"re((?m)^[ \t]*resource\s+"aws_dynamodb_table"\s+"([^"\n]*)"\s*\{)re");
  // A cheap test that spares other inputs the stripping and the expression.
  if (input.find("aws_dynamodb_table") == std::string_view::npos) return {};
  const std::string stripped = lex::strip_comments(input, lex::Syntax::Hcl);
  const std::string_view t = stripped;
  const auto feeds = dynamodb::line_feeds(t);
  std::vector<Model> out;
  Groups g;
  const bool ascii = re::is_ascii(t);
  // Searches the whole of `t` from an offset, not a shortened view, so that the groups stay slices
  // of `t` as `table` needs.
  for (std::size_t from = 0, n = 0; n < kMaxTables && from < t.size() && re::search(header, t, g, from, ascii); ++n) {
    if (auto m = table(t, feeds, g)) out.push_back(std::move(*m));
    // Resumes right after the header, not after the body, so a table with an unclosed brace does
    // not hide the ones that follow.
    from = static_cast<std::size_t>(g[0].data() - t.data()) + g[0].size();
  }
  return dynamodb::finished(std::move(out));
}

}  // namespace vintrel_facts::collectors::data_schema::terraform
