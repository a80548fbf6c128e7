/*
 * Validates a view document in two stages, schema findings first and rule findings after them, and
 * joins both into one list. The schema stage can be split into one part for the document's own
 * keywords and one for each member the schema names, which lets a later check reuse the parts of
 * unchanged members and lets the `files` entries be checked one at a time. When the schema cannot
 * be split this way, shell() returns null and the callers fall back to checking the whole
 * document. The order of parts is shared between schema_parts and validate_apart, so both must
 * walk the schema's properties alike.
 */
#include "view/validate.hpp"

#include "core/error.hpp"
#include "view/rules.hpp"
#include "view/schema.hpp"

namespace vintrel_view::validate {

namespace json = vintrel_core::json;
using diagnostics::Diagnostic;
using diagnostics::Severity;

std::vector<Diagnostic> validate(const json::Value& doc, const ValidateOptions& opts) {
  return validate(doc, opts, nullptr);
}

namespace {

// The view schema checks an object by its own keywords (type, required, additionalProperties)
// and by one subschema per member: the document's own keywords are checked by the schema with
// every member's subschema made true, each member by its subschema alone.
const vintrel_core::schema::Validator* shell() {
  // Built once, on the first call, and thread-safe as a function-local static. A nullopt result is
  // kept too, so a schema that cannot be split is not tried again.
  static const std::optional<vintrel_core::schema::Validator> compiled =
      []() -> std::optional<vintrel_core::schema::Validator> {
    const json::Value& root = schema::view_outline();
    json::Value doc = json::Value::object();
    for (auto it = root.begin(); it != root.end(); ++it) {
      const std::string& k = it.key();
      if (k == "$schema" || k == "type" || k == "required" || k == "additionalProperties") {
        doc[k] = it.value();
      } else if (k == "properties") {
        json::Value props = json::Value::object();
        // The names must stay although their subschemas become true: with additionalProperties
        // false, dropping them would make every known member count as an extra one.
        for (auto p = it.value().begin(); p != it.value().end(); ++p) props[p.key()] = true;
        doc[k] = std::move(props);
      } else if (k != "$id" && k != "title" && k != "description" && k != "$defs") {
        return std::nullopt;  // a keyword over the whole document: checked whole
      }
    }
    // A subschema here would judge the values of members outside `properties`, and the split has
    // no part for those.
    if (doc.contains("additionalProperties") && !doc["additionalProperties"].is_boolean()) return std::nullopt;
    auto c = vintrel_core::schema::compile(doc);
    if (!c.ok()) return std::nullopt;
    return std::move(*c);
  }();
  return compiled ? &*compiled : nullptr;
}

}  // namespace

std::vector<std::vector<Diagnostic>> schema_parts(const json::Value& doc, const rules::KeptCheck* near,
                                                  std::unordered_map<std::string, bool>* compared) {
  const auto* own = shell();
  // One undivided part, so callers that index by member must first know that shell() is set and
  // the document is an object.
  if (!own || !doc.is_object()) return {schema::stage(schema::view_validator(), doc, "")};
  const json::Value& props = schema::view_outline()["properties"];
  // Part 0 is the document's own keywords and part i is the i-th property, so three properties
  // give four parts.
  const std::size_t parts = props.size() + 1;
  // The size test guards the indexing below: findings kept from an undivided check hold a single
  // part and cannot be matched to members.
  const bool reuse = near && near->schema && near->schema->size() == parts && near->doc.is_object();
  std::vector<std::vector<Diagnostic>> out;
  out.reserve(parts);
  out.push_back(schema::stage(*own, doc, ""));
  std::size_t i = 1;
  for (auto p = props.begin(); p != props.end(); ++p, ++i) {
    const auto it = doc.find(p.key());
    if (it == doc.end()) {
      // An absent member still takes an empty slot, which keeps later parts at their index. If it
      // was required, part 0 reports it.
      out.emplace_back();
      continue;
    }
    if (reuse) {
      const auto was = near->doc.find(p.key());
      const bool same = was != near->doc.end() && rules::identical(*was, *it);
      // Recorded only for members present in `doc` while reuse is on; a name missing from the map
      // was not compared, which differs from being unchanged.
      if (compared) (*compared)[p.key()] = !same;
      if (same) {
        out.push_back((*near->schema)[i]);
        continue;
      }
    }
    out.push_back(schema::check_part("/properties/" + p.key(), *it, "/" + p.key()));
  }
  return out;
}

void compile_ahead(std::span<const std::string_view> sections) {
  (void)shell();
  for (const std::string_view name : sections) {
    const std::string pointer = "/properties/" + std::string(name);
    if (!schema::part(pointer)) continue;
    // validate_apart checks entries through the items pointer, a separate validator from that of
    // the list itself.
    if (name == "files") (void)schema::part(pointer + "/items");
  }
}

std::vector<Diagnostic> validate(const json::Value& doc, const ValidateOptions& opts, const rules::KeptCheck* near) {
  std::vector<Diagnostic> out;
  std::unordered_map<std::string, bool> compared;
  if (near && near->schema) {
    for (auto& part : schema_parts(doc, near, &compared))
      out.insert(out.end(), std::make_move_iterator(part.begin()), std::make_move_iterator(part.end()));
  } else {
    out = schema::stage(schema::view_validator(), doc, "");
  }
  // A `near` without schema parts still allows the rules to be rechecked; `compared` is then
  // empty. Otherwise it hands over the comparisons already made by schema_parts.
  auto found = near ? rules::recheck(doc, near->doc, near->kept, opts, nullptr, &compared) : rules::check(doc, opts);
  out.insert(out.end(), std::make_move_iterator(found.begin()), std::make_move_iterator(found.end()));
  return out;
}

std::vector<std::vector<Diagnostic>> validate_apart(const json::Value& doc, const rules::FilesApart& files,
                                                    std::span<const ValidateOptions> opts) {
  std::vector<std::vector<Diagnostic>> out;
  if (!shell() || !rules::holds_files_apart(doc)) {
    // The entries have no place to stand apart: the document is validated with them in place.
    if (!doc.is_object()) {
      for (const auto& o : opts) out.push_back(validate(doc, o));
      return out;
    }
    // Copied because the entries are put into the document itself and the caller's is const.
    json::Value whole = doc;
    rules::put_in_place(whole, files);
    for (const auto& o : opts) out.push_back(validate(whole, o));
    return out;
  }
  // The schema findings of each entry as its rules are checked, in the entries' order.
  std::vector<Diagnostic> entries;
  // The callback runs while the rules read the entries, so `entries` is complete only once
  // check_apart returns. The index gives each finding its path, such as /files/2 for the third
  // entry.
  auto found = rules::check_apart(doc, files, opts, [&](std::size_t i, const json::Value& e) {
    auto d = schema::check_part("/properties/files/items", e, "/files/" + std::to_string(i));
    entries.insert(entries.end(), std::make_move_iterator(d.begin()), std::make_move_iterator(d.end()));
  });
  // The schema stage by part, the entries' findings after those of the (empty) list.
  const json::Value& props = schema::view_outline()["properties"];
  std::vector<Diagnostic> stage;
  std::size_t i = 0;
  auto p = props.begin();
  for (auto& part : schema_parts(doc, nullptr)) {
    stage.insert(stage.end(), std::make_move_iterator(part.begin()), std::make_move_iterator(part.end()));
    // Part 0 belongs to no property, so `p` starts moving at part 1 and stays matched to the part
    // in hand. If `files` were the second property, its entries' findings would follow part 2.
    if (i > 0 && p != props.end()) {
      if (p.key() == "files") stage.insert(stage.end(), entries.begin(), entries.end());
      ++p;
    }
    ++i;
  }
  for (auto& f : found) {
    // Schema findings do not depend on the options, so each result starts from a copy of the same
    // stage.
    std::vector<Diagnostic> one = stage;
    one.insert(one.end(), std::make_move_iterator(f.begin()), std::make_move_iterator(f.end()));
    out.push_back(std::move(one));
  }
  return out;
}

std::vector<Diagnostic> validate_apart(const json::Value& doc, const rules::FilesApart& files,
                                       const ValidateOptions& opts) {
  // front() is valid because the span holds exactly one set of options, giving one result.
  return std::move(validate_apart(doc, files, std::span<const ValidateOptions>(&opts, 1)).front());
}

Checked validate_str(std::string_view text, const ValidateOptions& opts) {
  auto parsed = json::parse(text);
  if (!parsed.ok()) {
    const auto& e = parsed.error();
    std::string reason = e.message + " at line " + std::to_string(e.line) + " column " + std::to_string(e.column);
    return {std::nullopt, {Diagnostic::make("SCHEMA", Severity::Error, "/", "not JSON: " + reason)}};
  }
  Checked out;
  // Validation must come before the move below, which empties the parsed value.
  out.diagnostics = validate(*parsed, opts);
  out.document = std::move(*parsed);
  return out;
}

}  // namespace vintrel_view::validate
