/*
 * Finds DynamoDB tables declared in AWS CDK code by pattern search and bracket matching, without a
 * full parser. Comments are stripped first, then one pass gathers the names under which the
 * DynamoDB module and its table classes are imported. A second pass turns each matching `new` call
 * into a model and remembers the variable it was assigned to, and a third adds the later
 * secondary-index calls to the model of that variable. Helpers split object literals into
 * properties and reduce constant values to plain text, with the squashed source as fallback.
 * Pieces are passed around as views into one text, from whose offsets the line numbers come.
 */
#include "facts/collectors/data_schema/cdk.hpp"

#include <set>

#include "core/text.hpp"
#include "facts/collectors/data_schema/dynamodb.hpp"
#include "facts/collectors/data_schema/lex.hpp"
#include "facts/collectors/data_schema/re.hpp"

namespace vintrel_facts::collectors::data_schema::cdk {

namespace text = vintrel_core::text;
using lex::Syntax;
using models::Key;
using models::Model;
using Groups = std::vector<std::string_view>;

namespace {

constexpr std::size_t kMaxTables = 200;
// Counts each matched index call, also one whose receiver is no recorded table.
constexpr std::size_t kMaxIndexCalls = 200;
constexpr std::size_t kAssignWindow = 4096;

// A table assigned to a variable. `position` is the offset of its `new`, and `model` an index into
// the result, which stays valid while that vector grows, as a pointer would not.
struct Recorded {
  std::string name;
  std::size_t position;
  std::size_t model;
};

// `part` must be a view into `whole`, since the offset is a pointer difference: a copied string or
// an unmatched group gives a meaningless number.
std::size_t pos_in(std::string_view whole, std::string_view part) {
  return static_cast<std::size_t>(part.data() - whole.data());
}

std::string value_text(std::string_view v) {
  if (auto l = literal(v)) return *l;
  return lex::squash_spaces(v);
}

// With a repeated key the first one wins; entries without a key, such as spreads, are passed over.
// The pointer lives only as long as `props`.
const Property* first(const std::vector<Property>& props, std::string_view key) {
  for (const auto& p : props)
    if (p.key && *p.key == key) return &p;
  return nullptr;
}

// The text inside the bracket that `t` opens, to the end when unclosed.
std::string_view inside(std::string_view t, char open, char close) {
  // `t` must not be empty, or substr throws; callers have already checked its first character.
  const std::string_view rest = t.substr(1);
  return rest.substr(0, lex::matching_close(rest, open, close, Syntax::CLike));
}

// The name and definition of one index. For `{ indexName: 'byUser', partitionKey: { name: 'uid',
// type: AttributeType.STRING } }` the name is "byUser" and the only key "uid (STRING)". Anything
// but a filled object literal, such as a variable, keeps its source text under the default name.
std::pair<std::string, std::string> index_item(std::string_view default_name, std::string_view kind,
                                               std::string_view t) {
  const auto props = object_props(t);
  if (!props || props->empty()) return {std::string(default_name), lex::squash_spaces(t)};
  std::vector<std::string> keys;
  // The partition key goes in before the sort key, whatever their order in the source.
  if (const Property* p = first(*props, "partitionKey")) keys.push_back(key_text(p->value));
  if (const Property* s = first(*props, "sortKey")) keys.push_back(key_text(s->value));
  std::optional<std::string> projection;
  if (const Property* p = first(*props, "projectionType")) projection = value_text(p->value);
  const Property* n = first(*props, "indexName");
  return {n ? value_text(n->value) : std::string(default_name), dynamodb::index_definition(kind, keys, projection)};
}

// Holds a view, not a copy: the text must outlive the reader. The line feeds are located once, so
// that each line lookup can reuse them.
class Reader {
 public:
  explicit Reader(std::string_view t) : t_(t), feeds_(dynamodb::line_feeds(t)), ascii_(re::is_ascii(t)) {}

  std::uint32_t line_of(std::string_view part) const { return dynamodb::line_at(feeds_, pos_in(t_, part)); }

  void index_list(Model& m, std::string_view key, std::string_view kind, std::string_view value) const {
    const std::string_view v = text::trim(value);
    // A value that is no array literal, such as a variable, can't be split into indexes and
    // becomes one entity named after the property.
    if (!v.starts_with("[")) {
      m.push_entity(key, lex::squash_spaces(v), line_of(value)).key = Key::Index;
      return;
    }
    for (std::string_view e : lex::split_top_level(inside(v, '[', ']'), ',', Syntax::CLike)) {
      auto [name, def] = index_item(key, kind, e);
      m.push_entity(name, std::move(def), line_of(e)).key = Key::Index;
    }
  }

  // `line` is passed in because `id` and `props_text` are empty views when the call has too few
  // arguments, and those have no position in the text.
  Model model(std::string_view id, std::string_view props_text, std::uint32_t line) const {
    const auto props = object_props(props_text);
    const std::string construct_id = value_text(id);
    if (!props) {
      Model m = dynamodb::table_model(std::nullopt, construct_id, line);
      if (!text::trim(props_text).empty()) m.push_entity("props", lex::squash_spaces(props_text), line);
      return m;
    }
    std::optional<std::string> name;
    // A computed name such as `${stage}-users` in backquotes is no literal: the table then gets no
    // name here, and the expression is kept as a "tableName" entity below.
    if (const Property* p = first(*props, "tableName")) name = literal(p->value);
    Model m = dynamodb::table_model(name, construct_id, line);
    for (const auto& p : *props) {
      const std::uint32_t l = line_of(p.value);
      // A spread such as `...shared` has no key; its text becomes the entity's name, so the model
      // still shows that more properties come in.
      if (!p.key) {
        m.push_entity(lex::squash_spaces(p.value), std::string(), l);
        continue;
      }
      // A key that matches none of the cases below adds nothing to the model.
      const std::string& k = *p.key;
      if (k == "partitionKey") {
        m.push_entity(k, key_text(p.value), l).key = Key::Partition;
      } else if (k == "sortKey") {
        m.push_entity(k, key_text(p.value), l).key = Key::Sort;
      } else if (k == "tableName") {
        if (!literal(p.value)) m.push_entity(k, lex::squash_spaces(p.value), l);
      } else if (k == "billing" || k == "billingMode" || k == "removalPolicy" || k == "deletionProtection" ||
                 k == "timeToLiveAttribute" || k == "pointInTimeRecovery") {
        m.push_entity(k, value_text(p.value), l);
      } else if (k == "pointInTimeRecoverySpecification") {
        const auto inner = object_props(p.value);
        const Property* e = inner ? first(*inner, "pointInTimeRecoveryEnabled") : nullptr;
        if (e) m.push_entity("pointInTimeRecoveryEnabled", value_text(e->value), line_of(e->value));
        else m.push_entity(k, lex::squash_spaces(p.value), l);
      } else if (k == "globalSecondaryIndexes") {
        index_list(m, k, "global", p.value);
      } else if (k == "localSecondaryIndexes") {
        index_list(m, k, "local", p.value);
      }
    }
    return m;
  }

  std::vector<Model> run() const {
    // The import form fills group 1 and the require form group 2; the other group stays unmatched,
    // which the null test on its data detects.
    static const re::Pattern& module_import = re::compile(
        R"re((?:import\s+(?:\*\s*as\s+)?([\w$]+)\s+from\s*|(?:const|let|var)\s+([\w$]+)\s*=\s*require\(\s*)["'](?:aws-cdk-lib|@aws-cdk)/aws-dynamodb["'])re");
    // Covers both `aws_dynamodb as ddb` and the destructuring form `aws_dynamodb: ddb`.
    static const re::Pattern& alias_import = re::compile(R"((?:^|\W)aws_dynamodb\s*(?:as\s+|:\s*)([\w$]+))");
    static const re::Pattern& named_import =
        re::compile(R"re(\{([^}{]*)\}\s*(?:from\s*|=\s*require\(\s*)["'](?:aws-cdk-lib|@aws-cdk)/aws-dynamodb["'])re");
    // Group 1 is `new` itself, as the match may begin one character earlier. Group 2 is the last
    // qualifier: in `new cdk.aws_dynamodb.Table(` it is "aws_dynamodb", and group 3 is "Table".
    static const re::Pattern& new_call = re::compile(R"((?:^|\W)(new)\s+(?:[\w$]+\.)*?(?:([\w$]+)\.)?([\w$]+)\s*\()");
    // Allows a type between name and sign: `const users: ddb.Table = ` gives "users", and so does
    // `this.users = `.
    static const re::Pattern& assigned = re::compile(R"(([\w$]+)\s*(?::\s*[\w$.]+\s*)?=\s*$)");
    static const re::Pattern& index_call = re::compile(R"(([\w$]+)\s*[!?]?\.add(Global|Local)SecondaryIndex\s*\()");
    // These two qualifiers count even without an import, whereas a bare class name counts only
    // once a named import has put it in `classes`.
    std::set<std::string, std::less<>> namespaces{"dynamodb", "aws_dynamodb"};
    std::set<std::string, std::less<>> classes;
    Groups g;
    for (std::size_t from = 0; from < t_.size() && re::search(module_import, t_, g, from, ascii_);) {
      namespaces.emplace(g[1].data() ? g[1] : g[2]);
      from = pos_in(t_, g[0]) + std::max<std::size_t>(1, g[0].size());
    }
    for (std::size_t from = 0; from < t_.size() && re::search(alias_import, t_, g, from, ascii_);) {
      namespaces.emplace(g[1]);
      from = pos_in(t_, g[0]) + std::max<std::size_t>(1, g[0].size());
    }
    for (std::size_t from = 0; from < t_.size() && re::search(named_import, t_, g, from, ascii_);) {
      std::string_view list = g[1];
      for (std::size_t start = 0; start <= list.size();) {
        std::size_t comma = list.find(',', start);
        if (comma == std::string_view::npos) comma = list.size();
        std::vector<std::string_view> words;
        const std::string_view piece = list.substr(start, comma - start);
        // Splitting at blanks and colons makes `Table as T` and `Table: T` both yield "Table" and
        // "T". The last word is the local name; without a rename it is the class name itself.
        for (std::size_t i = 0; i < piece.size();) {
          const std::size_t w = piece.find_first_not_of(" \t\r\n:", i);
          if (w == std::string_view::npos) break;
          const std::size_t e = std::min(piece.find_first_of(" \t\r\n:", w), piece.size());
          words.push_back(piece.substr(w, e - w));
          i = e;
        }
        if (!words.empty() && (words.front() == "Table" || words.front() == "TableV2")) classes.emplace(words.back());
        start = comma + 1;
      }
      from = pos_in(t_, g[0]) + std::max<std::size_t>(1, g[0].size());
    }
    std::vector<Model> out;
    std::vector<Recorded> recorded;
    for (std::size_t from = 0; from < t_.size() && re::search(new_call, t_, g, from, ascii_);) {
      const std::size_t start = pos_in(t_, g[1]);
      const std::size_t open_end = pos_in(t_, g[0]) + g[0].size();
      // The search resumes just inside the bracket, not after the call, so a table created within
      // another call's arguments is found too.
      from = open_end;
      const bool table =
          g[2].data() ? namespaces.count(g[2]) && (g[3] == "Table" || g[3] == "TableV2") : classes.count(g[3]) > 0;
      if (!table) continue;
      if (out.size() >= kMaxTables) break;
      const std::size_t line_start = t_.rfind('\n', start == 0 ? 0 : start - 1);
      std::size_t ls = line_start == std::string_view::npos || start == 0 ? 0 : line_start + 1;
      // The assigned name stands just before `new`: a long line is searched in its last stretch.
      ls = std::max(ls, start > kAssignWindow ? start - kAssignWindow : 0);
      Groups a;
      // Must run before the push_back below: `out.size()` is at this point the index the new model
      // will get. A table without an assigned name still gets a model, but no index call can reach
      // it.
      if (re::search(assigned, t_.substr(ls, start - ls), a))
        recorded.push_back({std::string(a[1]), start, out.size()});
      const std::string_view rest = t_.substr(open_end);
      const auto args =
          lex::split_top_level(rest.substr(0, lex::matching_close(rest, '(', ')', Syntax::CLike)), ',', Syntax::CLike);
      // CDK constructors take scope, id and props, hence the arguments 1 and 2.
      out.push_back(model(args.size() > 1 ? args[1] : std::string_view(),
                          args.size() > 2 ? args[2] : std::string_view(), dynamodb::line_at(feeds_, start)));
    }
    std::size_t calls = 0;
    for (std::size_t from = 0;
         from < t_.size() && calls < kMaxIndexCalls && re::search(index_call, t_, g, from, ascii_); ++calls) {
      const std::size_t start = pos_in(t_, g[0]);
      const std::size_t open_end = start + g[0].size();
      from = open_end;
      const Recorded* target = nullptr;
      // Searched backwards, so the nearest earlier assignment wins. With `table` assigned at
      // offsets 100 and 900, a call at 500 belongs to the first and one at 1200 to the second.
      for (std::size_t i = recorded.size(); i-- > 0;)
        if (recorded[i].name == g[1] && recorded[i].position < start) {
          target = &recorded[i];
          break;
        }
      if (!target) continue;
      const bool global = g[2] == "Global";
      const std::string_view rest = t_.substr(open_end);
      auto [name, def] =
          index_item(global ? "addGlobalSecondaryIndex" : "addLocalSecondaryIndex", global ? "global" : "local",
                     rest.substr(0, lex::matching_close(rest, '(', ')', Syntax::CLike)));
      out[target->model].push_entity(name, std::move(def), dynamodb::line_at(feeds_, start)).key = Key::Index;
    }
    return out;
  }

 private:
  std::string_view t_;
  std::vector<std::size_t> feeds_;
  bool ascii_;
};

}  // namespace

// Nullopt means the text is no object literal, which callers treat differently from one without
// properties. The values are views into `input`, which must outlive them.
std::optional<std::vector<Property>> object_props(std::string_view input) {
  // With (?s) the value may span lines, as nested objects often do.
  static const re::Pattern& prop = re::compile(R"re((?s)^["']?([\w$]+)["']?\s*:\s*(.+)$)re");
  const std::string_view t = text::trim(input);
  if (t.empty() || t.front() != '{') return std::nullopt;
  std::vector<Property> out;
  Groups g;
  for (std::string_view piece : lex::split_top_level(inside(t, '{', '}'), ',', Syntax::CLike)) {
    if (re::search(prop, piece, g)) {
      out.push_back(Property{std::string(g[1]), g[2]});
      continue;
    }
    // Shorthand such as `{ partitionKey }` names key and value at once; other pieces stay whole,
    // without a key.
    bool word = !piece.empty();
    for (const char c : piece)
      if (!((c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '_')) word = false;
    out.push_back(word ? Property{std::string(piece), piece} : Property{std::nullopt, piece});
  }
  return out;
}

// The plain text of a constant, or nullopt when the value is not known from the source alone.
std::optional<std::string> literal(std::string_view input) {
  static const re::Pattern& member =
      re::compile(R"(^(?:[\w$]+\.)*(?:AttributeType|BillingMode|RemovalPolicy|ProjectionType)\.([A-Z_]+)$)");
  static const re::Pattern& billing = re::compile(R"(^(?:[\w$]+\.)*Billing\.(onDemand|provisioned)\s*\()");
  const std::string_view v = text::trim(input);
  if (v.empty()) return std::nullopt;
  if (v.size() >= 2 && (v.front() == '"' || v.front() == '\'' || v.front() == '`') && v.back() == v.front()) {
    const std::string_view in = v.substr(1, v.size() - 2);
    // A further quote of the same kind means an expression: `'a' + 'b'` also starts and ends with
    // one. Escapes are not decoded, so a backslash rules the string out as well.
    if (in.find(v.front()) == std::string_view::npos && in.find('\\') == std::string_view::npos &&
        !(v.front() == '`' && in.find("${") != std::string_view::npos))
      return std::string(in);
  }
  if (v == "true" || v == "false") return std::string(v);
  // Relies on the empty check above, as an empty text would pass this test too.
  if (v.find_first_not_of("0123456789") == std::string_view::npos) return std::string(v);
  Groups g;
  // `dynamodb.BillingMode.PAY_PER_REQUEST` gives "PAY_PER_REQUEST", and
  // `Billing.provisioned({...})` just "provisioned", without its arguments.
  if (re::search(member, v, g) || re::search(billing, v, g)) return std::string(g[1]);
  return std::nullopt;
}

// `{ name: 'pk', type: AttributeType.STRING }` becomes "pk (STRING)"; without a name the squashed
// source is returned.
std::string key_text(std::string_view value) {
  if (const auto props = object_props(value))
    if (const Property* n = first(*props, "name")) {
      std::string out = value_text(n->value);
      if (const Property* t = first(*props, "type")) out += " (" + value_text(t->value) + ")";
      return out;
    }
  return lex::squash_spaces(value);
}

std::vector<Model> parse(std::string_view input) {
  // A cheap way out for texts that never mention the service, before any stripping or pattern
  // search.
  if (input.find("dynamodb") == std::string_view::npos) return {};
  // Needs a named local, since the reader's views point into it until run() returns.
  const std::string stripped = lex::strip_comments(input, Syntax::CLike);
  return dynamodb::finished(Reader(stripped).run());
}

}  // namespace vintrel_facts::collectors::data_schema::cdk
