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
#include "view/rules.hpp"

namespace vintrel_view::rules::detail {

using Value = js::Value;
using diagnostics::Diagnostic;
using diagnostics::Severity;

/// The referenceable collections, in the order the identity rules visit them.
inline constexpr std::array<std::string_view, 19> kCollections = {
    "criteria",    "changes", "executions", "subjects", "behaviors", "evidence", "notes",
    "metrics",     "axes",    "traces",     "screens",  "matrices",  "graphs",   "entityDiffs",
    "annotations", "threads", "doors",      "boxes",    "views"};

/// The same name with static lifetime, or an empty view when it is no referenceable collection.
std::string_view collection_name(std::string_view name);

using KeySet = std::unordered_set<std::string>;

struct ShownLines {
  KeySet old_side;  // keys of the truthy `o` numbers
  KeySet new_side;  // keys of the truthy `n` numbers
};

/// The top-level members one part of a check read, to tell whether a later document can keep
/// its findings.
struct Reads {
  std::vector<std::string> names;
  void add(std::string_view name) {
    for (const auto& n : names)
      if (n == name) return;
    names.emplace_back(name);
  }
};

struct Context {
  const ValidateOptions& opts;
  std::vector<Diagnostic> out;
  /// Where the accessors below note what the running part reads; nothing when null.
  Reads* reads = nullptr;

  // The indexes, read by the rule groups only through the accessors below.
  std::unordered_map<std::string_view, std::unordered_map<std::string, const Value*>> ids_;
  std::unordered_map<std::string, std::string_view> owner_;
  std::unordered_map<std::string, const Value*> files_;
  KeySet in_doors_, out_doors_;
  KeySet prov_targets_;
  // The lines of each file the hunks show, made the first time a location asks for them.
  mutable std::unordered_map<std::string, ShownLines> shown_;
  std::vector<const Value*> doors_, behaviors_;
  // With the files held apart: where they are read, and the small stand-ins `files_` points to
  // (path, status and truncated of each entry, in order).
  const FilesApart* apart_ = nullptr;
  const std::vector<Value>* stand_ins_ = nullptr;

  Context(const Value& d, const ValidateOptions& o) : opts(o), doc_(d) {}

  void note(std::string_view name) const {
    if (reads) reads->add(name);
  }
  void note_collections() const {
    for (auto n : kCollections) note(n);
  }

  /// The top-level member `name` of the document, or nullptr.
  const Value* section(std::string_view name) const {
    note(name);
    return js::member(&doc_, name);
  }
  /// The top-level member `name` when it is an array, else nullptr.
  const Value* array(std::string_view name) const {
    const Value* v = section(name);
    return v && v->is_array() ? v : nullptr;
  }
  /// The items of `collection` by the key of their id (the last of equal ids).
  const std::unordered_map<std::string, const Value*>& ids(std::string_view collection) const {
    static const std::unordered_map<std::string, const Value*> none;
    note(collection);
    auto it = ids_.find(collection);
    return it == ids_.end() ? none : it->second;
  }
  /// The collection of each id key (the last one listed).
  const std::unordered_map<std::string, std::string_view>& owner() const {
    note_collections();
    return owner_;
  }
  const std::unordered_map<std::string, const Value*>& files() const {
    note("files");
    return files_;
  }
  /// The lines the hunks show of the file whose path has the key `path_key`, or nullptr when
  /// no file has that path.
  const ShownLines* shown(const std::string& path_key) const;
  const KeySet& in_doors() const {
    note("doors");
    return in_doors_;
  }
  const KeySet& out_doors() const {
    note("doors");
    return out_doors_;
  }
  const std::vector<const Value*>& doors() const {
    note("doors");
    return doors_;
  }
  const std::vector<const Value*>& behaviors() const {
    note("behaviors");
    return behaviors_;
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

  /// Whether `v` is an id of `collection`.
  bool is_id(std::string_view collection, const Value* v) const;
  /// Nothing when `v` is an id of `collection`; else an error "{} is not a {} id{}".
  void ref_check(std::string_view rule, std::string path, std::string_view collection, const Value* v,
                 std::string_view suffix = "", Severity s = Severity::Error);
  /// Whether one provenance reference resolves: an id of notes, evidence, metrics or
  /// executions, or a fact id (one of the run's facts when they are known).
  bool prov_target(const Value* v) const;

 private:
  const Value& doc_;
};

/// "^F-[A-Za-z0-9-]+$"
bool is_fact_id(std::string_view s);

/// "{prefix}/{i}"
inline std::string at(std::string_view prefix, std::size_t i) { return std::string(prefix) + "/" + std::to_string(i); }
inline std::string at(std::string_view prefix, std::string_view name) {
  return std::string(prefix) + "/" + std::string(name);
}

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
/// The findings of `files_and_lines` on the entry `f` at index `i`.
void file_lines(Context& c, const Value* f, std::size_t i);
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
