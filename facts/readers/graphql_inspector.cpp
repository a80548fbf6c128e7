/*
 * Turns graphql-inspector's output into api-contract facts. parse_inspector picks the JSON out of
 * the output and reads it into a list of changes, failing as a whole on one malformed element. For
 * each report, facts then fetches the schema texts it can get and hands them to convert, which
 * locates the changes through a SchemaLines built once per text. Those tables hold views into the
 * texts, so a text must outlive its table. Line numbers count from 1, and an element whose type is
 * not found leaves its line unset.
 */
#include "facts/readers/graphql_inspector.hpp"

#include <unordered_map>

#include "core/pattern.hpp"
#include "core/text.hpp"
#include "facts/readers/word.hpp"
#include "facts/util.hpp"

namespace vintrel_facts::readers::graphql_inspector {

namespace error = vintrel_core::error;
namespace pattern = vintrel_core::pattern;
using contract::Change;
using contract::ContractChange;
using contract::SeverityHint;

namespace {

constexpr std::string_view kShape =
    "not a graphql-inspector result: changes need type, message, criticality.level and a string "
    "path";

// One element of a change list; nothing when it lacks what a change needs.
std::optional<InspectorChange> read_change(const Value& e) {
  if (!e.is_object()) return std::nullopt;
  InspectorChange c;
  auto type = vintrel_core::json::string_member(e, "type");
  auto message = vintrel_core::json::string_member(e, "message");
  auto crit = e.find("criticality");
  if (!type || !message || crit == e.end() || !crit->is_object()) return std::nullopt;
  auto level = vintrel_core::json::string_member(*crit, "level");
  if (!level) return std::nullopt;
  c.type = std::move(*type);
  c.message = std::move(*message);
  c.level = std::move(*level);
  // A missing path is allowed, but one that is present and not a string, null included, rejects
  // the element. A null reason, by contrast, reads as no reason.
  if (auto p = e.find("path"); p != e.end()) {
    if (!p->is_string()) return std::nullopt;
    c.path = p->get<std::string>();
  }
  if (auto r = crit->find("reason"); r != crit->end() && !r->is_null()) c.reason = *r;
  return c;
}

// Null when RE2 rejects the pattern; callers test for that and carry on as if nothing matched.
std::shared_ptr<const re2::RE2> compile(const std::string& p) {
  auto r = pattern::compile_re2(p);
  return r ? std::move(r).value() : nullptr;
}

std::optional<std::uint32_t> to_line(std::size_t n) {
  if (n > 4294967295u) return std::nullopt;
  return static_cast<std::uint32_t>(n);
}

// Whether a line, after its leading white space, begins with "}".
bool closes_body(std::string_view line) {
  // Looks at the start of the line alone: "  } # end" closes a body, while "id: ID }" does not.
  static const auto re = compile("^\\s*\\}");
  return re && re2::RE2::PartialMatch(line, *re);
}

// The comparison is exact, so a level in another case or one not listed here comes out as Info.
SeverityHint severity_of(std::string_view level) {
  if (level == "BREAKING") return SeverityHint::Breaking;
  if (level == "DANGEROUS") return SeverityHint::Dangerous;
  if (level == "NON_BREAKING") return SeverityHint::Safe;
  return SeverityHint::Info;
}

}  // namespace

error::ErrorResult<std::vector<InspectorChange>> parse_inspector(std::string_view output) {
  std::optional<std::string_view> json_text;
  for (auto line : util::split(output, '\n')) {
    // The JSON has to sit on the marker's own line, since just the rest of that line is kept and
    // the first marked line ends the search.
    if (line.starts_with(kMarker)) {
      json_text = line.substr(kMarker.size());
      break;
    }
  }
  if (!json_text) {
    // Looked for after the marker, so a marked result wins even if the phrase occurs elsewhere in
    // the output.
    if (output.find("No changes detected") != std::string_view::npos) return std::vector<InspectorChange>{};
    json_text = output;
  }
  auto doc = vintrel_core::json::parse(*json_text);
  if (!doc) {
    return error::Error::tool(
        "graphql-inspector did not print its JSON result (an --onComplete hook printing "
        "@@VINTREL_GRAPHQL_CHANGES@@<json>): " +
        util::take_chars(vintrel_core::text::trim(output), 200));
  }
  // Points into doc, which lives until the function returns, so no element is copied.
  std::vector<const Value*> elements;
  const Value& v = *doc;
  // Three shapes are accepted: a bare array, an object with a changes array, and an object with up
  // to three lists by criticality. In the last, a missing or null list counts as empty, but one of
  // another type is an error.
  if (v.is_array()) {
    for (const auto& e : v) elements.push_back(&e);
  } else if (v.is_object()) {
    if (auto ch = v.find("changes"); ch != v.end() && ch->is_array()) {
      for (const auto& e : *ch) elements.push_back(&e);
    } else {
      for (const char* key : {"breakingChanges", "dangerousChanges", "nonBreakingChanges"}) {
        auto it = v.find(key);
        if (it == v.end() || it->is_null()) continue;
        if (!it->is_array()) return error::Error::tool(std::string(kShape));
        for (const auto& e : *it) elements.push_back(&e);
      }
    }
  } else {
    return error::Error::tool(std::string(kShape));
  }
  std::vector<InspectorChange> out;
  for (const Value* e : elements) {
    auto c = read_change(*e);
    if (!c) return error::Error::tool(std::string(kShape));
    out.push_back(std::move(*c));
  }
  return out;
}

namespace {

// The line of `path` found by a search of the whole text: for names that are not one word.
std::optional<std::uint32_t> element_line_scan(std::string_view text, std::string_view path) {
  // For "Query.user.id" the type is Query and the field is user; later parts are ignored. Without
  // a dot, the whole path is the type.
  const auto dot = path.find('.');
  const std::string type_name(path.substr(0, dot));
  std::optional<std::string> field;
  if (dot != std::string_view::npos) {
    std::string_view rest = path.substr(dot + 1);
    field = std::string(rest.substr(0, rest.find('.')));
  }
  // The name is quoted because those that reach this scan may hold characters with a meaning in a
  // pattern.
  const auto type_re = compile("^\\s*(extend\\s+)?(type|interface|input|enum|union|scalar|directive)\\s+@?" +
                               re2::RE2::QuoteMeta(type_name) + std::string(word::kEnd));
  if (!type_re) return std::nullopt;
  const auto lines = util::split(text, '\n');
  // Zero means not found, which works because stored lines count from 1.
  std::size_t type_line = 0;
  for (std::size_t i = 0; i < lines.size(); ++i) {
    if (re2::RE2::PartialMatch(lines[i], *type_re)) {
      type_line = i + 1;
      break;
    }
  }
  if (type_line == 0) return std::nullopt;
  if (!field) return to_line(type_line);
  const auto field_re = compile("^\\s*" + re2::RE2::QuoteMeta(*field) + std::string(word::kEnd));
  if (!field_re) return to_line(type_line);
  for (std::size_t i = type_line; i < lines.size(); ++i) {
    if (closes_body(lines[i])) break;
    if (re2::RE2::PartialMatch(lines[i], *field_re)) return to_line(i + 1);
  }
  return to_line(type_line);
}

// Letters, combining marks, decimal digits and connector punctuation such as the underscore. A
// name with a dash is not one word and goes to the scan above.
constexpr std::string_view kWord = "[\\p{L}\\p{M}\\p{Nd}\\p{Pc}]+";

bool one_word(std::string_view name) {
  static const auto re = compile(std::string(kWord));
  return re && re2::RE2::FullMatch(name, *re);
}

// A schema text read once for the lines of its elements, as `element_line` finds them: the
// declarations of each type name (a type and the blocks that extend it), and the first line of
// each field in the body that follows each (read when a field of that type is first asked for).
class SchemaLines {
 public:
  explicit SchemaLines(std::string_view text) : text_(text), lines_(util::split(text, '\n')) {
    static const auto decl = compile("^\\s*(?:extend\\s+)?(?:type|interface|input|enum|union|scalar|directive)\\s+@?(" +
                                     std::string(kWord) + ")");
    if (!decl) return;
    re2::StringPiece name;
    for (std::size_t i = 0; i < lines_.size(); ++i)
      if (re2::RE2::PartialMatch(lines_[i], *decl, &name))
        types_[std::string_view(name.data(), name.size())].push_back(i + 1);
  }

  /// Whether the text declares the type of `path` (its part before the first ".").
  bool holds(std::string_view path) { return line_of(path.substr(0, path.find('.'))).has_value(); }

  /// Whether the text declares the type of `path` and, for a field, holds the field in the
  /// body of that declaration.
  bool holds_exactly(std::string_view path) {
    const auto dot = path.find('.');
    if (dot == std::string_view::npos) return holds(path);
    const std::string_view type_name = path.substr(0, dot);
    const std::string_view rest = path.substr(dot + 1);
    const std::string_view field = rest.substr(0, rest.find('.'));
    // The field tables hold single words, so for other names the check falls back to whether the
    // type is declared.
    if (!one_word(type_name) || !one_word(field)) return holds(path);
    return field_line(type_name, field).has_value();
  }

  // Uses the tables when the names are single words and the scan otherwise. A known type with an
  // unknown field gives the type's first declaration; an unknown type gives nothing.
  std::optional<std::uint32_t> line_of(std::string_view path) {
    const auto dot = path.find('.');
    const std::string_view type_name = path.substr(0, dot);
    std::optional<std::string_view> field;
    if (dot != std::string_view::npos) {
      const std::string_view rest = path.substr(dot + 1);
      field = rest.substr(0, rest.find('.'));
    }
    if (!one_word(type_name) || (field && !one_word(*field))) return element_line_scan(text_, path);
    const auto type = types_.find(type_name);
    if (type == types_.end()) return std::nullopt;
    const std::size_t type_line = type->second.front();
    if (!field) return to_line(type_line);
    return to_line(field_line(type_name, *field).value_or(type_line));
  }

 private:
  // The line of `field` in the first body of a declaration of `type_name` that holds it (a field
  // of a block that extends the type lies in that block).
  std::optional<std::size_t> field_line(std::string_view type_name, std::string_view field) {
    const auto type = types_.find(type_name);
    if (type == types_.end()) return std::nullopt;
    // Declarations are tried in text order, so a field that an extend block adds gets its line
    // there.
    for (const std::size_t line : type->second) {
      const auto& body = fields_of(line);
      if (const auto at = body.find(field); at != body.end()) return at->second;
    }
    return std::nullopt;
  }

  const std::unordered_map<std::string_view, std::size_t>& fields_of(std::size_t type_line) {
    // The entry is made before the body is read, so a second call for the same declaration finds
    // it and returns at once. References to it stay valid as the map grows, because unordered_map
    // does not move its elements.
    auto [it, made] = fields_.try_emplace(type_line);
    if (!made) return it->second;
    static const auto lead = compile("^\\s*(" + std::string(kWord) + ")");
    if (!lead) return it->second;
    re2::StringPiece name;
    for (std::size_t i = type_line; i < lines_.size(); ++i) {
      if (closes_body(lines_[i])) break;
      // emplace ignores a name already present, so a repeated name keeps its first line.
      if (re2::RE2::PartialMatch(lines_[i], *lead, &name))
        it->second.emplace(std::string_view(name.data(), name.size()), i + 1);
    }
    return it->second;
  }

  std::string_view text_;
  std::vector<std::string_view> lines_;
  std::unordered_map<std::string_view, std::vector<std::size_t>> types_;
  std::unordered_map<std::size_t, std::unordered_map<std::string_view, std::size_t>> fields_;
};

}  // namespace

std::optional<std::uint32_t> element_line(std::string_view text, std::string_view path) {
  return SchemaLines(text).line_of(path);
}

namespace {

// The contract change of one reported change, placed at `path` and lines.
ContractChange change_at(const InspectorChange& ic, Change kind, const std::optional<std::string>& path,
                         std::optional<std::uint32_t> head_line, std::optional<std::uint32_t> base_line) {
  // A change without a path is named by its message. The line field takes the head line alone; the
  // base line goes into data, as an empty Value when there is none.
  ContractChange c;
  c.surface = "graphql";
  c.operation = ic.path ? *ic.path : ic.message;
  c.change = kind;
  c.breaking = ic.level == "BREAKING";
  c.severity = severity_of(ic.level);
  c.path = path;
  c.line = head_line;
  c.detail = ic.message;
  c.data = Value::object();
  c.data["type"] = ic.type;
  c.data["reason"] = ic.reason ? *ic.reason : Value();
  c.data["baseLine"] = base_line ? Value(*base_line) : Value();
  return c;
}

}  // namespace

std::vector<ContractChange> convert(const std::vector<SchemaFile>& files, const std::string& fallback,
                                    const std::vector<InspectorChange>& changes) {
  // Each text is read once for all the changes (a large diff has thousands).
  std::vector<std::optional<SchemaLines>> head_lines(files.size()), base_lines(files.size());
  // A side without a text keeps an empty slot, so both vectors stay indexed like files.
  for (std::size_t i = 0; i < files.size(); ++i) {
    if (files[i].head_text) head_lines[i].emplace(*files[i].head_text);
    if (files[i].base_text) base_lines[i].emplace(*files[i].base_text);
  }
  // The first file whose text on that side holds the element of `path` (a type declared in
  // several files holds a field in one of them), else the first that declares its type.
  const auto holder = [&files](std::vector<std::optional<SchemaLines>>& side,
                               std::string_view path) -> std::optional<std::size_t> {
    // Remembers the first file declaring the type, in case none holds the field. If Query is
    // declared in the first file and extended with b in the second, Query.b goes to the second.
    std::optional<std::size_t> declares;
    for (std::size_t i = 0; i < files.size(); ++i) {
      if (!side[i]) continue;
      if (files.size() > 1 && side[i]->holds_exactly(path)) return i;
      if (!declares && side[i]->holds(path)) declares = i;
    }
    return declares;
  };
  std::vector<ContractChange> out;
  for (const auto& ic : changes) {
    const Change kind = contract::change_of(ic.type);
    std::optional<std::uint32_t> head_line, base_line;
    std::optional<std::size_t> at;
    if (ic.path) {
      // An added element is looked up in head alone and a removed one in base alone. Other kinds
      // are looked up on both sides, and the file found in head wins for the path.
      const auto in_head = kind != Change::Removed ? holder(head_lines, *ic.path) : std::nullopt;
      const auto in_base = kind != Change::Added ? holder(base_lines, *ic.path) : std::nullopt;
      if (in_head) head_line = head_lines[*in_head]->line_of(*ic.path);
      if (in_base) base_line = base_lines[*in_base]->line_of(*ic.path);
      at = in_head ? in_head : in_base;
    }
    out.push_back(change_at(ic, kind, at ? files[*at].path : fallback, head_line, base_line));
  }
  return out;
}

std::vector<ContractChange> convert(const std::optional<std::string>& schema_path,
                                    const std::optional<std::string>& base_text,
                                    const std::optional<std::string>& head_text,
                                    const std::vector<InspectorChange>& changes) {
  // The schema path doubles as the fallback, so a change lands on this file even when its element
  // is not found.
  if (schema_path) return convert({SchemaFile{*schema_path, base_text, head_text}}, *schema_path, changes);
  std::vector<ContractChange> out;
  // Without a schema path there is nothing to search: changes keep their content but get no path
  // and no lines.
  for (const auto& ic : changes) out.push_back(change_at(ic, contract::change_of(ic.type), std::nullopt, {}, {}));
  return out;
}

std::vector<FactDraft> facts(const std::vector<Parsed<std::vector<InspectorChange>>>& reports,
                             const ReaderContext& ctx) {
  std::vector<FactDraft> out;
  for (const auto& r : reports) {
    std::optional<std::string> schema;
    if (r.input && r.input->file) schema = contract::contract_path(*r.input->file, ctx.folder, ctx.tracked);
    if (r.input && r.input->file && !r.input->schema_files.empty()) {
      // A schema split over files: each change lies on the file that holds its type.
      std::vector<SchemaFile> files;
      for (const auto& p : r.input->schema_files) {
        // A file that the change renamed is read from base under its old path.
        std::string base_path = p;
        for (const auto& f : ctx.changes)
          if (f.path == p && f.old_path) base_path = *f.old_path;
        SchemaFile file{p, std::nullopt, std::nullopt};
        // A text is left unset when the revision or the reader is absent, and lookups then pass
        // over that side of the file.
        if (ctx.head_rev && ctx.read_at) file.head_text = ctx.read_at(*ctx.head_rev, p);
        if (ctx.base_rev && ctx.read_at) file.base_text = ctx.read_at(*ctx.base_rev, base_path);
        files.push_back(std::move(file));
      }
      const std::string& own = schema ? *schema : *r.input->file;
      // With schema_apart set, changes placed on other schema files are dropped. Those found in no
      // file fall back to own and are kept.
      for (auto& c : convert(files, own, r.value))
        if (!r.input->schema_apart || c.path == own) out.push_back(contract::change_fact(c, "graphql-inspector"));
      continue;
    }
    std::optional<std::string> head_text, base_text;
    if (schema) {
      // Without a head revision or a reader for it, the file on disk serves as head. If that read
      // fails, the changes are still reported, but without head lines.
      if (!ctx.head_rev || !ctx.read_at) {
        // Read from the tree the report was made in, never outside it.
        auto disk = ReaderInput::read(ctx.folder, *schema);
        if (disk) head_text = std::move(disk).value().text;
      } else {
        head_text = ctx.read_at(*ctx.head_rev, *schema);
      }
      std::string base_path = *schema;
      for (const auto& f : ctx.changes)
        if (f.path == *schema && f.old_path) base_path = *f.old_path;
      if (ctx.base_rev && ctx.read_at) base_text = ctx.read_at(*ctx.base_rev, base_path);
    }
    for (auto& c : convert(schema, base_text, head_text, r.value))
      out.push_back(contract::change_fact(c, "graphql-inspector"));
  }
  return out;
}

}  // namespace vintrel_facts::readers::graphql_inspector
