// Inside the rule engine: the indexes built once per call of `rules::check` and the small tests
// the rule groups share. Not part of the library's interface.
#pragma once

#include <array>
#include <string>
#include <string_view>
#include <unordered_map>
#include <unordered_set>
#include <vector>

#include "view/diagnostics.hpp"
#include "view/js.hpp"
#include "view/options.hpp"

namespace vintrel_view::rules::detail {

using Value = js::Value;
using diagnostics::Diagnostic;
using diagnostics::Severity;

/// The referenceable collections, in the order the identity rules visit them.
inline constexpr std::array<std::string_view, 19> kCollections = {
    "criteria", "changes", "executions", "subjects", "behaviors", "evidence", "notes",
    "metrics",  "axes",    "traces",     "screens",  "matrices",  "graphs",   "entityDiffs",
    "annotations", "threads", "doors", "boxes", "views"};

/// The same name with static lifetime, or an empty view when it is no referenceable collection.
std::string_view collection_name(std::string_view name);

using KeySet = std::unordered_set<std::string>;

struct ShownLines {
  KeySet old_side;  // keys of the truthy `o` numbers
  KeySet new_side;  // keys of the truthy `n` numbers
};

struct Context {
  const Value& doc;
  const ValidateOptions& opts;
  std::vector<Diagnostic> out;

  std::unordered_map<std::string_view, std::unordered_map<std::string, const Value*>> ids;
  std::unordered_map<std::string, std::string_view> owner;
  std::unordered_map<std::string, const Value*> files;
  KeySet in_doors, out_doors;
  KeySet prov_targets;
  // The lines each file's hunks show, by the file's path key, gathered at the first question
  // about that file (`shown_lines`): most files are never asked about.
  std::unordered_map<std::string, ShownLines> shown;
  std::vector<const Value*> doors, behaviors;

  Context(const Value& d, const ValidateOptions& o) : doc(d), opts(o) {}

  /// The top-level member `name` of the document, or nullptr.
  const Value* section(std::string_view name) const { return js::member(&doc, name); }
  /// The top-level member `name` when it is an array, else nullptr.
  const Value* array(std::string_view name) const {
    const Value* v = section(name);
    return v && v->is_array() ? v : nullptr;
  }

  void push(std::string_view rule, Severity s, std::string path, std::string message) {
    out.push_back(Diagnostic::make(rule, s, std::move(path), std::move(message)));
  }
  void error(std::string_view rule, std::string path, std::string message) {
    push(rule, Severity::Error, std::move(path), std::move(message));
  }
  void warn(std::string_view rule, std::string path, std::string message) {
    push(rule, Severity::Warning, std::move(path), std::move(message));
  }

  /// The lines the hunks of `file` show; `key` is its path's key in `files`.
  const ShownLines& shown_lines(const std::string& key, const Value* file);
  /// Whether `v` is an id of `collection`.
  bool is_id(std::string_view collection, const Value* v) const;
  /// Nothing when `v` is an id of `collection`; else an error "{} is not a {} id{}".
  void ref_check(std::string_view rule, std::string path, std::string_view collection, const Value* v,
                 std::string_view suffix = "", Severity s = Severity::Error);
  /// Whether one provenance reference resolves: an id of notes, evidence, metrics or
  /// executions, or a fact id (one of the run's facts when they are known).
  bool prov_target(const Value* v) const;
};

/// "^F-[A-Za-z0-9-]+$"
bool is_fact_id(std::string_view s);

/// "{prefix}/{i}"
inline std::string at(std::string_view prefix, std::size_t i) { return std::string(prefix) + "/" + std::to_string(i); }
inline std::string at(std::string_view prefix, std::string_view name) { return std::string(prefix) + "/" + std::string(name); }

/// Elements of `v` when it is an array (empty otherwise).
inline const std::vector<Value>& elements(const Value* v) {
  static const std::vector<Value> none;
  return v && v->is_array() ? v->get_ref<const Value::array_t&>() : none;
}
inline bool is_text(const Value* v, std::string_view s) {
  return v && v->is_string() && v->get_ref<const std::string&>() == s;
}
inline bool is_object(const Value* v) { return v && v->is_object(); }
inline bool is_array(const Value* v) { return v && v->is_array(); }
inline bool has(const Value* v, std::string_view name) { return js::member(v, name) != nullptr; }
inline const Value* get(const Value* v, std::string_view name) { return js::member(v, name); }

// The rule groups, in the files that hold them.
/// `anchor`: the location anchors an annotation, and R33 is an error. `reviewer`: it is where a
/// reviewer's question points; without a line it is the whole file, and an unshown line warns.
void location_check(Context& c, const Value* loc, const std::string& path, bool anchor, bool reviewer = false);
void files_and_lines(Context& c);
void criterion_source(Context& c, const Value& criterion, std::size_t i);
void subjects(Context& c);
void provenance(Context& c, const Value& object, const Value& prov, const std::string& path);
void claims_without_prov(Context& c);
void criteria(Context& c);
void changes(Context& c);
void behaviors(Context& c);
void doors_map(Context& c);
void axes(Context& c);
void traces(Context& c);
void screens(Context& c);
void matrices(Context& c);
void graphs(Context& c);
void entity_diffs(Context& c);
void evidence(Context& c);
void annotations(Context& c);
void notes(Context& c);
void annotation_proofs(Context& c);
void blind_spots(Context& c);
void threads(Context& c);
void doors_and_boxes(Context& c);
void views(Context& c);
void domains(Context& c);
void note_figures(Context& c);
void brief_risks(Context& c);
void lint(Context& c);

}  // namespace vintrel_view::rules::detail
