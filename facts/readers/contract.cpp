/*
 * Turns the changes listed in a contract report into fact drafts. The report text becomes
 * ContractChange records, facts resolves each record's path against the tracked files, and
 * change_fact then builds the draft. change_fact uses the path as it stands, so a caller with
 * records from elsewhere must run contract_path first. No state is kept between calls.
 */
#include "facts/readers/contract.hpp"

#include "core/text.hpp"
#include "facts/readers/checked.hpp"
#include "facts/util.hpp"

namespace vintrel_facts::readers::contract {

namespace error = vintrel_core::error;
namespace model = vintrel_core::model;

namespace {

// A whole number from 0 to 2^32-1 written without a decimal point.
std::optional<std::uint32_t> line_of(const Value& v) {
  if (v.is_number_unsigned() && v.get<std::uint64_t>() <= 4294967295u)
    return static_cast<std::uint32_t>(v.get<std::uint64_t>());
  // A number stored as signed fails the test above even when it is not negative, so it gets its
  // own range check before the narrowing cast.
  if (v.is_number_integer() && v.get<std::int64_t>() >= 0 && v.get<std::int64_t>() <= 4294967295)
    return static_cast<std::uint32_t>(v.get<std::int64_t>());
  return std::nullopt;
}

// Both functions below cast between index and Change, so the order here must match the enum's
// values, and a new enumerator needs an entry here and a higher loop bound in change_named.
constexpr const char* kChangeNames[] = {"added", "removed", "modified", "moved", "unchanged"};

std::string change_name(Change c) { return kChangeNames[static_cast<int>(c)]; }

std::optional<Change> change_named(const std::string& s) {
  for (int i = 0; i < 5; ++i)
    if (s == kChangeNames[i]) return static_cast<Change>(i);
  return std::nullopt;
}

// One change of a document that passed the schema; the first fault's text otherwise.
error::ReasonResult<ContractChange> read_change(const Value& o, const std::string& at) {
  if (!o.is_object()) return at + ": expected an object";
  ContractChange c;
  // These checks must come before the o["..."] reads below: indexing a const JSON object with a
  // missing key is undefined.
  for (const char* key : {"surface", "operation", "change", "detail"}) {
    auto it = o.find(key);
    if (it == o.end() || !it->is_string()) return at + "." + key + ": expected a string";
  }
  c.surface = o["surface"].get<std::string>();
  c.operation = o["operation"].get<std::string>();
  c.detail = o["detail"].get<std::string>();
  auto change = change_named(o["change"].get<std::string>());
  if (!change) return at + ".change: unknown change " + o["change"].get<std::string>();
  c.change = *change;
  auto b = o.find("breaking");
  if (b == o.end() || !b->is_boolean()) return at + ".breaking: expected a boolean";
  c.breaking = b->get<bool>();
  // A null path or line counts as absent, while one of the wrong type fails the whole record.
  if (auto p = o.find("path"); p != o.end() && !p->is_null()) {
    if (!p->is_string()) return at + ".path: expected a string";
    c.path = p->get<std::string>();
  }
  if (auto l = o.find("line"); l != o.end() && !l->is_null()) {
    c.line = line_of(*l);
    if (!c.line) return at + ".line: expected an integer from 0 to 4294967295";
  }
  return c;
}

}  // namespace

bool has_slash_suffix(std::string_view path, std::string_view tail) {
  // The strict size test keeps the index from wrapping below zero and makes equal paths fail.
  // "api/schema.graphql" ends with "schema.graphql" after the slash at index 3, while
  // "myschema.graphql" does not match.
  return path.size() > tail.size() && path.ends_with(tail) && path[path.size() - tail.size() - 1] == '/';
}

error::ErrorResult<std::vector<ContractChange>> parse_contract_changes(std::string_view text) {
  VINTREL_TRY(Value doc, checked::document(text, schema::FactsSchema::ContractChanges));
  return checked::list<ContractChange>(doc, "changes", schema::FactsSchema::ContractChanges, read_change);
}

std::vector<FactDraft> facts(const std::vector<Parsed<std::vector<ContractChange>>>& reports,
                             const ReaderContext& ctx) {
  std::vector<FactDraft> out;
  for (const auto& r : reports) {
    // Taken by value because the reports are const and the path is rewritten.
    for (ContractChange c : r.value) {
      c.path = contract_path(c.path, ctx.folder, ctx.tracked);
      out.push_back(change_fact(c, "vintrel-contract"));
    }
  }
  return out;
}

FactDraft change_fact(const ContractChange& c, std::string_view tool) {
  Value rest = c.data.is_object() ? c.data : Value::object();
  std::optional<Value> type;
  if (auto it = rest.find("type"); it != rest.end()) {
    if (!it->is_null()) type = *it;
    // Erased even when null, or the copy loop below would overwrite the type derived from the
    // change.
    rest.erase(it);
  }
  Value data = Value::object();
  data["api"] = c.surface;
  data["schema"] = c.path ? Value(*c.path) : Value();
  data["type"] = type ? *type : Value(vintrel_core::text::upper(change_name(c.change)));
  data["message"] = c.detail;
  // The record's own entries replace api, schema and message of the same name. Since breaking is
  // set afterwards, an entry cannot override it.
  for (auto it = rest.begin(); it != rest.end(); ++it) data[it.key()] = it.value();
  data["breaking"] = c.breaking;

  FactDraft f;
  f.kind = FactKind::ApiContract;
  f.subject = c.operation;
  f.change = c.change;
  f.data = std::move(data);
  f.severity_hint = c.severity ? *c.severity : c.breaking ? SeverityHint::Breaking : SeverityHint::Safe;
  f.source.path = c.path ? *c.path : ".";
  if (c.path && c.line && *c.line > 0) f.source.line = *c.line;
  f.tool = std::string(tool);
  return f;
}

std::optional<std::string> contract_path(const std::optional<std::string>& reported, std::string_view root,
                                         const std::vector<std::string>& head_paths) {
  if (!reported || reported->empty()) return std::nullopt;
  std::string p = reported->front() == '/' ? util::relative(root, *reported) : *reported;
  // Done before the prefix tests, so that ".\api\a.proto" becomes "api/a.proto" and "..\a.proto"
  // is refused.
  for (char& ch : p)
    if (ch == '\\') ch = '/';
  if (p.starts_with("./")) p.erase(0, 2);
  // A file outside the tree the report describes is no repository path: it is not kept, so
  // that a report cannot point a fact anywhere else.
  if (p.starts_with("..") || p.starts_with("/")) return std::nullopt;
  if (p.empty()) return std::nullopt;
  // An exact match wins even if other tracked files end with the same path.
  for (const auto& h : head_paths)
    if (h == p) return p;
  const std::string* found = nullptr;
  for (const auto& h : head_paths) {
    if (!has_slash_suffix(h, p)) continue;
    // A second match makes the suffix ambiguous, so the reported path is kept. "a.proto" becomes
    // "api/a.proto" if that is the sole match, but stays "a.proto" if "web/a.proto" is tracked
    // too.
    if (found) return p;
    found = &h;
  }
  return found ? *found : p;
}

Change change_of(std::string_view name) {
  std::string s = vintrel_core::text::upper(name);
  for (char& ch : s)
    if (ch == '-') ch = '_';
  // The outer underscores let whole words match at either end: "field-removed" becomes
  // "_FIELD_REMOVED_". "new-field" gives Added, but "field-new" gives Modified, as NEW counts only
  // in front.
  s = "_" + s + "_";
  if (s.find("_REMOVED_") != std::string::npos || s.find("_DELETED_") != std::string::npos) return Change::Removed;
  if (s.find("_ADDED_") != std::string::npos || (s.size() >= 5 && s.starts_with("_NEW_"))) return Change::Added;
  return Change::Modified;
}

ContractChange schema_file_change(std::string_view surface, const std::string& path, Change change) {
  ContractChange c;
  c.surface = std::string(surface);
  c.operation = path;
  c.change = change;
  c.breaking = change == Change::Removed;
  c.path = path;
  c.detail = std::string(surface) + " schema file " + change_name(change);
  c.data = Value::object();
  // This type takes precedence over the plain change name in change_fact. Callers should pass only
  // Added or Removed, because any other value is also labelled SCHEMA_FILE_REMOVED.
  c.data["type"] = change == Change::Added ? "SCHEMA_FILE_ADDED" : "SCHEMA_FILE_REMOVED";
  return c;
}

}  // namespace vintrel_facts::readers::contract
