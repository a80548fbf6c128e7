/*
 * Finds DynamoDB tables in a YAML CloudFormation template by working on lines and their
 * indentation, without building a full YAML tree. The text is first cut to numbered lines without
 * blanks and comments; a line giving the table type then leads back to its resource's header and
 * forward through the resource's body. That body becomes a flat map from dotted paths, such as
 * Properties.KeySchema.0.AttributeName, to values, and the model is built by looking paths up in
 * it. List positions are numbers in these paths, so lists are walked from 0 until a lookup finds
 * nothing.
 */
#include "facts/collectors/data_schema/cloudformation.hpp"

#include <unicode/uchar.h>

#include <algorithm>

#include "core/text.hpp"
#include "facts/collectors/data_schema/dynamodb.hpp"
#include "facts/collectors/data_schema/lex.hpp"

namespace vintrel_facts::collectors::data_schema::cloudformation {

namespace text = vintrel_core::text;
using models::Key;
using models::Model;
using Types = std::map<std::string, std::string, std::less<>>;

namespace {

// Bounds on the work for one text. What lies beyond them is left out without an error, so an
// oversized template yields fewer or partial models.
constexpr std::size_t kMaxTypeLines = 200;
constexpr std::size_t kMaxResourceLines = 5000;
constexpr std::size_t kMaxParents = 24;
constexpr std::size_t kMaxElements = 100;

// A key or list item still open above the current line; its column decides when a later line
// closes it.
struct Parent {
  std::string name;
  std::size_t column = 0;
  bool item = false;
};

std::size_t indent(std::string_view l) {
  std::size_t i = 0;
  while (i < l.size() && l[i] == ' ') ++i;
  return i;
}

// Strips one matching pair of quotes; escapes inside stay as written, and a lone quote character
// comes back unchanged.
std::string_view unquote(std::string_view t) {
  if (t.size() >= 2 && (t.front() == '"' || t.front() == '\'') && t.back() == t.front())
    return t.substr(1, t.size() - 2);
  return t;
}

std::string join_path(const std::vector<Parent>& parents) {
  std::string out;
  for (const auto& p : parents) {
    if (!out.empty()) out += '.';
    out += p.name;
  }
  return out;
}

std::string sub(std::string_view a, std::string_view b) { return std::string(a) + "." + std::string(b); }

// Keeps a stack of open parents and stores each value under their joined names. The stack starts
// empty at the line after the header, so paths are relative to the resource: Type and
// DeletionPolicy have no prefix.
Resource flatten(const std::vector<Line>& lines, std::size_t from, std::size_t type_indent) {
  Resource r;
  std::vector<Parent> open;
  std::map<std::string, std::size_t> counters;
  for (std::size_t i = from, n = 0; i < lines.size() && n < kMaxResourceLines; ++i, ++n) {
    const Line& line = lines[i];
    std::size_t c = indent(line.text);
    // A line left of the Type line belongs to the next resource or section.
    if (c < type_indent) break;
    std::string_view v = text::trim(line.text);
    while (v == "-" || v.starts_with("- ")) {
      if (open.size() > kMaxParents - 1) break;
      // YAML lets a dash stand in the same column as the key that owns the list, so at an equal
      // column only a previous item is closed, not the key.
      while (!open.empty() && (open.back().column > c || (open.back().column == c && open.back().item)))
        open.pop_back();
      const std::string path = join_path(open);
      // The counter is kept per list path and outlives the closed items: the second dash under
      // Properties.KeySchema opens Properties.KeySchema.1.
      open.push_back(Parent{std::to_string(counters[path]++), c, true});
      std::size_t drop = 1;
      while (drop < v.size() && (v[drop] == ' ' || v[drop] == '\t')) ++drop;
      v.remove_prefix(drop);
      // The text after the dash counts at its real column: in "- AttributeName: pk" with the dash
      // at 6 the key is at 8, so a KeyType at 8 on the next line closes AttributeName but stays in
      // the item.
      c += drop;
    }
    const std::string path = join_path(open);
    if (store_flow(r, path, v, line.number)) continue;
    const auto kv = key_value(v);
    if (!kv) continue;
    while (!open.empty() && open.back().column >= c) open.pop_back();
    if (open.size() > kMaxParents - 1) continue;
    open.push_back(Parent{kv->first, c, false});
    // A key without a value only opens a level; it is found later through its children.
    if (!kv->second.empty()) {
      const std::string p = join_path(open);
      if (!store_flow(r, p, kv->second, line.number)) store_scalar(r, p, kv->second, line.number);
    }
  }
  return r;
}

Model table(const Resource& r, const std::string& logical_id, std::uint32_t line) {
  Types types;
  for (std::size_t n = 0; n < kMaxElements; ++n) {
    const std::string b = sub("Properties.AttributeDefinitions", std::to_string(n));
    if (!r.get(b)) break;
    const auto name = r.get(b + ".AttributeName");
    const auto type = r.get(b + ".AttributeType");
    if (name && type) types[name->text] = type->text;
  }
  const auto t = r.get("Properties.TableName");
  // Only a literal name is handed over as the table's name; an expression such as "!Ref Name" is
  // recorded below as an entity instead.
  Model m =
      dynamodb::table_model(t && t->literal ? std::optional<std::string>(t->text) : std::nullopt, logical_id, line);
  for (const auto& k : r.keys("Properties.KeySchema", types))
    m.push_entity(k.range ? "RANGE" : "HASH", k.text, k.line).key = k.range ? Key::Sort : Key::Partition;
  if (t && !t->literal) m.push_entity("TableName", t->text, t->line);
  const std::pair<std::string_view, std::string_view> settings[] = {
      {"BillingMode", "Properties.BillingMode"},
      {"TimeToLiveSpecification", "Properties.TimeToLiveSpecification.AttributeName"},
      {"DeletionProtectionEnabled", "Properties.DeletionProtectionEnabled"},
      {"PointInTimeRecoveryEnabled", "Properties.PointInTimeRecoverySpecification.PointInTimeRecoveryEnabled"},
      {"DeletionPolicy", "DeletionPolicy"}};
  for (const auto& [name, path] : settings)
    if (const auto v = r.get(path)) m.push_entity(name, v->text, v->line);
  for (const auto& [section, kind] : {std::pair<std::string_view, std::string_view>{"GlobalSecondaryIndexes", "global"},
                                      {"LocalSecondaryIndexes", "local"}}) {
    const std::string s = sub("Properties", section);
    for (std::size_t n = 0; n < kMaxElements; ++n) {
      const std::string b = sub(s, std::to_string(n));
      if (!r.get(b)) break;
      const auto name = r.get(b + ".IndexName");
      std::vector<std::string> keys;
      for (auto& k : r.keys(b + ".KeySchema", types)) keys.push_back(std::move(k.text));
      const auto projection = r.get(b + ".Projection.ProjectionType");
      // An index without a name takes its section's name and the line of the resource header.
      m.push_entity(name ? name->text : std::string(section),
                    dynamodb::index_definition(
                        kind, keys, projection ? std::optional<std::string>(projection->text) : std::nullopt),
                    name ? name->line : line)
          .key = Key::Index;
    }
  }
  return m;
}

}  // namespace

// A path with no value of its own answers with its first child in map order, marked as not
// literal: TableName holding a nested "Ref: Name" gives the text "Ref: Name". This also lets
// callers test whether a list element exists.
std::optional<ResourceValue> Resource::get(std::string_view path) const {
  if (const auto it = values.find(path); it != values.end()) return it->second;
  const std::string prefix = std::string(path) + ".";
  const auto it = values.lower_bound(prefix);
  if (it == values.end() || !std::string_view(it->first).starts_with(prefix)) return std::nullopt;
  return ResourceValue{it->first.substr(prefix.size()) + ": " + it->second.text, it->second.line, false};
}

std::vector<KeyEntry> Resource::keys(std::string_view path, const Types& types) const {
  std::vector<KeyEntry> out;
  for (std::size_t n = 0; n < kMaxElements; ++n) {
    const std::string e = sub(path, std::to_string(n));
    if (!get(e)) break;
    const auto name = get(e + ".AttributeName");
    if (!name) continue;
    const auto type = types.find(name->text);
    const auto kind = get(e + ".KeyType");
    out.push_back(KeyEntry{
        dynamodb::typed_key(name->text, type == types.end() ? std::nullopt : std::optional<std::string>(type->second)),
        name->line, kind && kind->text == "RANGE"});
  }
  // Partition keys go before sort keys whatever their order in the template; entries of the same
  // kind keep theirs.
  std::stable_sort(out.begin(), out.end(), [](const KeyEntry& a, const KeyEntry& b) { return !a.range && b.range; });
  return out;
}

std::vector<Line> significant_lines(std::string_view t) {
  std::vector<Line> out;
  std::uint32_t number = 0;
  for (std::size_t start = 0; start <= t.size();) {
    std::size_t nl = t.find('\n', start);
    if (nl == std::string_view::npos) nl = t.size();
    std::string_view l = t.substr(start, nl - start);
    start = nl + 1;
    // Skipped lines are counted too, so numbers match the source text, starting at 1.
    ++number;
    if (!l.empty() && l.back() == '\r') l.remove_suffix(1);
    const std::string_view trimmed = text::trim(l);
    if (trimmed.empty() || trimmed.front() == '#') continue;
    // The cut is made on the untrimmed line because the leading spaces are needed for nesting. A #
    // with no space before it stays part of the value.
    if (const std::size_t hash = l.find(" #"); hash != std::string_view::npos) l = l.substr(0, hash);
    while (!l.empty() && text::is_white_space(static_cast<unsigned char>(l.back()))) l.remove_suffix(1);
    out.push_back(Line{number, l});
    if (nl == t.size()) break;
  }
  return out;
}

// Splits at the first colon followed by a space, so "Type: AWS::DynamoDB::Table" keeps its double
// colons in the value. The value keeps its quotes.
std::optional<std::pair<std::string, std::string>> key_value(std::string_view t) {
  std::string_view key, value;
  if (const std::size_t sep = t.find(": "); sep != std::string_view::npos) {
    key = t.substr(0, sep);
    value = t.substr(sep + 2);
  } else if (t.ends_with(":")) {
    key = t.substr(0, t.size() - 1);
  } else {
    return std::nullopt;
  }
  key = unquote(text::trim(key));
  if (key.empty()) return std::nullopt;
  // Colons are allowed for keys like Fn::GetAtt. A dot is refused, which keeps a key from being
  // mistaken for two levels of a path.
  for (std::size_t i = 0; i < key.size();) {
    const text::Decoded d = text::decode_at(key, i);
    if (d.cp != '-' && d.cp != ':' && d.cp != '_' && !u_isalnum(static_cast<UChar32>(d.cp)) &&
        !u_hasBinaryProperty(static_cast<UChar32>(d.cp), UCHAR_ALPHABETIC))
      return std::nullopt;
    i += d.len;
  }
  return std::pair{std::string(key), std::string(text::trim(value))};
}

void store_scalar(Resource& r, const std::string& path, std::string_view value, std::uint32_t line) {
  // The first value stored for a path wins over later duplicates.
  if (r.values.count(path)) return;
  const std::string_view v = text::trim(value);
  // Tags, flow collections, aliases, block scalars and texts with "${" are not literal. The first
  // character is tested before unquoting, so a quoted "*" still counts as literal.
  const bool plain = !v.empty() && std::string_view("[{!&*>|").find(v.front()) == std::string_view::npos &&
                     v.find("${") == std::string_view::npos;
  r.values[path] =
      plain ? ResourceValue{std::string(unquote(v)), line, true} : ResourceValue{lex::squash_spaces(v), line, false};
}

// At path Properties.KeySchema.0, "{AttributeName: pk, KeyType: HASH}" stores two values, one
// below each key. True means the text was a flow mapping, even an empty one, and the caller must
// not store it again as a scalar.
bool store_flow(Resource& r, const std::string& path, std::string_view v, std::uint32_t line) {
  if (v.size() < 2 || v.front() != '{' || v.back() != '}') return false;
  const std::string_view inner = v.substr(1, v.size() - 2);
  for (std::size_t start = 0; start <= inner.size();) {
    std::size_t comma = inner.find(',', start);
    if (comma == std::string_view::npos) comma = inner.size();
    if (const auto kv = key_value(text::trim(inner.substr(start, comma - start))))
      store_scalar(r, path.empty() ? kv->first : path + "." + kv->first, kv->second, line);
    start = comma + 1;
  }
  return true;
}

std::vector<Model> parse(std::string_view input) {
  if (input.find("AWS::DynamoDB::Table") == std::string_view::npos) return {};
  const auto lines = significant_lines(input);
  std::vector<Model> out;
  std::size_t taken = 0;
  for (std::size_t i = 0; i < lines.size() && taken < kMaxTypeLines; ++i) {
    const auto kv = key_value(text::trim(lines[i].text));
    if (!kv || kv->first != "Type" || unquote(kv->second) != "AWS::DynamoDB::Table") continue;
    ++taken;
    const std::size_t ind = indent(lines[i].text);
    std::optional<std::size_t> header;
    // The nearest earlier line with less indentation is the header, so attributes written before
    // Type are passed over and still included in the body.
    for (std::size_t j = i; j-- > 0;)
      if (indent(lines[j].text) < ind) {
        header = j;
        break;
      }
    if (!header) continue;
    const auto h = key_value(text::trim(lines[*header].text));
    // The header must be a bare key, since its name becomes the logical id.
    if (!h || !h->second.empty()) continue;
    const Resource r = flatten(lines, *header + 1, ind);
    out.push_back(table(r, h->first, lines[*header].number));
  }
  return dynamodb::finished(std::move(out));
}

}  // namespace vintrel_facts::collectors::data_schema::cloudformation
