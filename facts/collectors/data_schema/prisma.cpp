/*
 * Reads a schema line by line: parse strips the comments, finds each block header and turns the
 * lines up to the closing brace into the items of one Model. Entries whose brackets stay open are
 * first joined into one logical line. Keys written on a field are set at once, while those named
 * by a block attribute or a relation are filled in by resolve_keys once the whole block is read,
 * since they refer to fields on other lines.
 */
#include "facts/collectors/data_schema/prisma.hpp"

#include <unicode/uchar.h>

#include <map>
#include <string>

#include "core/text.hpp"
#include "facts/collectors/data_schema/lex.hpp"
#include "facts/collectors/data_schema/re.hpp"

namespace vintrel_facts::collectors::data_schema::prisma {

namespace text = vintrel_core::text;
using models::Key;
using models::Model;
using Groups = std::vector<std::string_view>;

namespace {

// Returns a view of a literal, not of the argument: Model::kind is only a view, and the text
// `parse` matches in is a local string that is gone once it returns.
std::string_view kind_text(std::string_view keyword) {
  for (std::string_view k : {"model", "view", "enum", "type", "datasource"})
    if (k == keyword) return k;
  return "model";
}

// +1 per "(" or "[", -1 per ")" or "]", outside double-quoted strings.
long balance(std::string_view line) {
  // The quote state starts anew with each call. `@default("(")` sums to 0, because the quoted
  // bracket is not counted.
  long sum = 0;
  bool quoted = false;
  for (std::size_t i = 0; i < line.size(); ++i) {
    const char c = line[i];
    if (quoted) {
      // Steps over the escaped character, so an escaped quote does not end the string.
      if (c == '\\') ++i;
      else if (c == '"') quoted = false;
    } else if (c == '"') {
      quoted = true;
    } else if (c == '(' || c == '[') {
      ++sum;
    } else if (c == ')' || c == ']') {
      --sum;
    }
  }
  return sum;
}

bool matches(const re::Pattern& p, std::string_view t, Groups& g) { return re::search(p, t, g); }

// The leading run of Unicode letters, digits and "_".
std::string_view leading_name(std::string_view t) {
  // `Post[]` and `Post?` both give `Post`; text that starts with another character, such as "@",
  // gives an empty view.
  std::size_t i = 0;
  while (i < t.size()) {
    const text::Decoded d = text::decode_at(t, i);
    if (d.cp != '_' && !u_isalnum(static_cast<UChar32>(d.cp))) break;
    i += d.len;
  }
  return t.substr(0, i);
}

std::vector<std::string_view> names_in(std::string_view list) {
  std::vector<std::string_view> out;
  std::size_t start = 0;
  // The `<=` also yields the piece after the last comma: "a, b" gives two names, and an empty list
  // gives one empty name.
  while (start <= list.size()) {
    std::size_t comma = list.find(',', start);
    if (comma == std::string_view::npos) comma = list.size();
    out.push_back(text::trim(list.substr(start, comma - start)));
    start = comma + 1;
  }
  return out;
}

const re::Pattern& relation_fields() {
  // Text before `fields:` must end in a non-word character: `@relation("Author", fields:
  // [authorId], references: [id])` captures `authorId`, while a relation without `fields` does not
  // match.
  static const re::Pattern& p = re::compile(R"(@relation\((?:[^)]*\W)?fields:\s*\[([^\]]*)\])");
  return p;
}

void resolve_keys(Model& m) {
  static const re::Pattern& model_id = re::compile(R"(^@@id\s*\(\s*(?:fields:\s*)?\[([^\]]*)\])");
  const re::Pattern& relation = relation_fields();
  std::map<std::string, Key, std::less<>> keys;
  Groups g;
  // A block attribute holds its text as the item's name, a relation sits in a field's detail.
  // Assigning Primary overwrites and emplacing Foreign does not, so a field in both `@@id([postId,
  // tagId])` and `fields: [postId]` ends up Primary in either order.
  for (const auto& item : m.items) {
    if (matches(model_id, item.name, g))
      for (std::string_view n : names_in(g[1])) keys[std::string(n)] = Key::Primary;
    if (matches(relation, item.detail, g))
      for (std::string_view n : names_in(g[1])) keys.emplace(std::string(n), Key::Foreign);
  }
  // A key written on the field itself stays as it is.
  for (auto& item : m.items)
    if (!item.key)
      if (auto it = keys.find(item.name); it != keys.end()) item.key = it->second;
}

}  // namespace

std::vector<Model> parse(std::string_view input) {
  static const re::Pattern& block = re::compile(R"(^\s*(model|view|enum|type|datasource)\s+(\w+)\s*\{)");
  static const re::Pattern& map = re::compile(R"re(^@@map\(\s*(?:name:\s*)?"\s*([^"\s][^"]*)")re");
  static const re::Pattern& id = re::compile(R"(@id(?:\W|$))");
  static const re::Pattern& unique = re::compile(R"(@unique(?:\W|$))");
  const re::Pattern& relation = relation_fields();
  const std::string stripped = lex::strip_comments(input, lex::Syntax::CLike);
  std::vector<std::string_view> lines;
  for (std::size_t start = 0; start <= stripped.size();) {
    std::size_t nl = stripped.find('\n', start);
    if (nl == std::string::npos) nl = stripped.size();
    std::string_view l(stripped.data() + start, nl - start);
    if (!l.empty() && l.back() == '\r') l.remove_suffix(1);
    lines.push_back(l);
    start = nl + 1;
  }
  std::vector<Model> out;
  Groups g;
  for (std::size_t i = 0; i < lines.size(); ++i) {
    if (!matches(block, lines[i], g)) continue;
    Model m;
    m.name = std::string(g[2]);
    m.kind = kind_text(g[1]);
    m.line = static_cast<std::uint32_t>(i + 1);
    const bool datasource = m.kind == "datasource";
    std::size_t j = i + 1;
    for (; j < lines.size(); ++j) {
      const std::string_view first = text::trim(lines[j]);
      if (first.starts_with("}")) break;
      if (first.empty()) continue;
      // Taken before `j` moves on, so a joined entry reports its first line.
      const auto line = static_cast<std::uint32_t>(j + 1);
      std::string logical(first);
      // `@@index([` sums to 2, `a, b` adds 0 and `])` adds -2, so the three lines become
      // `@@index([ a, b ])`. The end of the text also stops the joining.
      for (long sum = balance(first); sum > 0 && j + 1 < lines.size();) {
        const std::string_view next = text::trim(lines[++j]);
        logical += ' ';
        logical += next;
        sum += balance(next);
      }
      if (logical.size() >= 2 && logical.starts_with("@@")) {
        // The last @@map of a block wins; the attribute is also kept as an item without a key.
        if (matches(map, logical, g)) m.place = std::string(g[1]);
        const std::string_view after = std::string_view(logical).substr(2);
        std::optional<Key> key;
        if (after.starts_with("id")) key = Key::Primary;
        else if (after.starts_with("unique")) key = Key::Unique;
        else if (after.starts_with("index")) key = Key::Index;
        // With the whole attribute as name and no detail, an edited attribute compares as one item
        // removed and one added, not as one modified.
        m.push_entity(lex::squash_spaces(logical), std::string(), line).key = key;
        continue;
      }
      std::size_t cut = 0;
      // A setting's name also ends at its "=" ("provider=...").
      while (cut < logical.size() && !text::is_white_space(text::decode_at(logical, cut).cp) &&
             !(datasource && logical[cut] == '='))
        cut += text::decode_at(logical, cut).len;
      const std::string name = logical.substr(0, cut);
      // Keeps the "=" that ended a setting's name, else drops the one white space character after
      // the name.
      std::string_view rest = cut >= logical.size() ? std::string_view()
                              : logical[cut] == '='
                                  ? std::string_view(logical).substr(cut)
                                  : std::string_view(logical).substr(cut + text::decode_at(logical, cut).len);
      if (datasource) {
        // Other settings, such as `url`, leave no item.
        if (name != "provider" && name != "schemas" && name != "extensions" && name != "relationMode") continue;
        // The formatter aligns the "=" of a block's settings: white space may stand before it.
        rest = lex::trim_start(rest);
        while (!rest.empty() && rest.front() == '=') rest.remove_prefix(1);
        m.push_entity(name, lex::squash_spaces(lex::trim_start(rest)), line);
        continue;
      }
      std::string detail = lex::squash_spaces(rest);
      std::optional<Key> key;
      // The first match decides: a field with both `@id` and `@unique` is Primary.
      if (matches(id, detail, g)) key = Key::Primary;
      else if (matches(unique, detail, g)) key = Key::Unique;
      else if (matches(relation, detail, g)) key = Key::Foreign;
      // Read before `detail` is moved away. An enum value without further text gives an empty
      // name, which push_distinct ignores.
      const std::string ref(leading_name(detail));
      auto& item = m.push_entity(name, std::move(detail), line);
      item.key = key;
      models::push_distinct(item.refs, ref);
    }
    resolve_keys(m);
    out.push_back(std::move(m));
    // `j` is at the closing line, or past the end for an unclosed block; the loop's increment then
    // moves on.
    i = j;
  }
  return out;
}

}  // namespace vintrel_facts::collectors::data_schema::prisma
