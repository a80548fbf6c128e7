/*
 * Turns violations of the embedded view schema into diagnostics with hints, against the whole
 * schema or one part of it. Two readings of that schema are kept: the full document, and an
 * outline whose definitions stay as text until a part needs them. check_part gets the validator of
 * a part and hands it to stage, which puts the caller's prefix before each path. Shared values are
 * built on first use in local statics, and the growing cache of parts has a mutex. An embedded
 * schema that does not parse or compile aborts the process, while an unknown pointer comes back as
 * a diagnostic.
 */
#include "view/schema.hpp"

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <map>
#include <mutex>

#include "core/resources.hpp"

namespace vintrel_view::schema {

namespace json = vintrel_core::json;
namespace core_schema = vintrel_core::schema;
using diagnostics::Diagnostic;
using diagnostics::Severity;

namespace {

// Meant for a broken embedded schema, which no input can repair; faults in checked values are
// returned as diagnostics instead.
[[noreturn]] void die(const char* message) {
  std::fprintf(stderr, "%s\n", message);
  std::abort();
}

// An array such as ["a", "b"] becomes "a, b", without quotes around the texts; a value that is not
// an array is given as compact JSON.
std::string joined_names(const json::Value& names) {
  std::string out;
  if (!names.is_array()) return json::to_compact(names);
  for (const auto& n : names) {
    if (!out.empty()) out += ", ";
    out += n.is_string() ? n.get<std::string>() : json::to_compact(n);
  }
  return out;
}

// Splits after the first slash and drops what stands before it: "/notes/0" gives "notes" and "0".
// A path without a slash gives nothing, while "/" gives one empty segment. Escaped characters stay
// escaped.
std::vector<std::string> segments(std::string_view path) {
  std::vector<std::string> out;
  const std::size_t first = path.find('/');
  if (first == std::string_view::npos) return out;
  std::string_view rest = path.substr(first + 1);
  while (true) {
    const std::size_t slash = rest.find('/');
    out.emplace_back(rest.substr(0, slash));
    if (slash == std::string_view::npos) break;
    rest.remove_prefix(slash + 1);
  }
  return out;
}

}  // namespace

namespace {

// The parsed view schema: the reading of the embedded store, which its validator compiles.
const std::shared_ptr<const json::Value>& shared_view_schema() {
  // The language runs this initializer once even when several threads arrive together, so the
  // document needs no lock of its own.
  static const std::shared_ptr<const json::Value> schema = [] {
    auto doc = core_schema::embedded_store().registry().document(core_schema::schema_uri("view"));
    if (!doc) die("embedded view.schema.json is valid JSON");
    return doc;
  }();
  return schema;
}

}  // namespace

const json::Value& view_schema() { return *shared_view_schema(); }

namespace {

// The view schema read but for the members of its "$defs": each is null in place, its text
// kept to be read when a part first reaches it. A skeleton's checks reach a third of them.
struct Outline {
  std::shared_ptr<const json::Value> doc;
  std::vector<core_schema::Parts::Unread> unread;
};

// Walks the schema text with a cursor instead of parsing it all. Top-level members are read as
// values, but each member of "$defs" is only passed over, and its slice of text is noted with its
// pointer for part to read later.
const Outline& outline() {
  static const Outline o = [] {
    const auto text = vintrel_core::resources::find("schemas/view.schema.json");
    if (!text) die("embedded view.schema.json is valid JSON");
    const auto bad = [] { die("embedded view.schema.json is valid JSON"); };
    json::Cursor c(*text);
    // Members are gathered, then made into objects of the size they need: an object that
    // grows copies the members it holds.
    std::vector<std::pair<std::string, json::Value>> members;
    // Uses members as a stack: the entries from `from` on become one object and are then removed.
    // With 3 outer members read before "$defs", its entries start at 3; folding them brings the
    // size back to 3, and the finished object is pushed as the fourth.
    const auto object_of = [&](std::size_t from) {
      json::Value out = json::Value::object();
      auto& kept = out.get_ref<json::Value::object_t&>();
      kept.reserve(members.size() - from);
      for (std::size_t i = from; i < members.size(); ++i) {
        auto& m = members[i];
        // A repeated name keeps its first position and takes the last value.
        const auto same = std::find_if(kept.begin(), kept.end(), [&](const auto& k) { return k.first == m.first; });
        if (same != kept.end()) same->second = std::move(m.second);
        else kept.emplace_back(std::move(m.first), std::move(m.second));
      }
      members.resize(from);
      return out;
    };
    std::vector<core_schema::Parts::Unread> unread;
    if (!c.begin_object()) bad();
    while (true) {
      auto key = c.next_key();
      if (!key) bad();
      if (!*key) break;
      std::string& k = **key;
      auto kind = c.peek();
      if (!kind) bad();
      // Only a "$defs" that is an object is taken apart; one of another type is read whole, like
      // the other members.
      if (k != "$defs" || *kind != json::Cursor::Kind::Object) {
        auto v = c.value();
        if (!v) bad();
        members.emplace_back(std::move(k), std::move(*v));
        continue;
      }
      const std::size_t first = members.size();
      if (!c.begin_object()) bad();
      while (true) {
        auto name = c.next_key();
        if (!name) bad();
        if (!*name) break;
        // The offsets before and after the pass delimit the definition: from 120 to 180, the slice
        // is 60 characters long.
        const std::size_t start = c.offset();
        // Read, and checked, when a part first reaches it (tests read it all).
        if (!c.pass()) bad();
        const std::string pointer = "/$defs/" + json::pointer_segment(**name);
        // A repeated name: the last text wins, as the reader's would.
        std::erase_if(unread, [&](const auto& u) { return u.pointer == pointer; });
        unread.push_back({pointer, text->substr(start, c.offset() - start)});
        // The null keeps the name present in the outline while its text waits in unread.
        members.emplace_back(std::move(**name), nullptr);
      }
      json::Value defs = object_of(first);
      members.emplace_back(std::move(k), std::move(defs));
    }
    if (!c.finish()) bad();
    return Outline{std::make_shared<const json::Value>(object_of(0)), std::move(unread)};
  }();
  return o;
}

}  // namespace

const json::Value& view_outline() { return *outline().doc; }

const core_schema::Validator& view_validator() {
  static const core_schema::Validator* validator = [] {
    // Called for its check alone: a schema that is not valid JSON ends with the JSON message
    // before the compile step can report its own.
    view_schema();
    const auto* v = core_schema::embedded("view");
    if (!v) die("embedded view.schema.json compiles");
    return v;
  }();
  return *validator;
}

namespace {

// The hint of a violation by its keyword, or nothing.
std::optional<std::string> hint_of(const core_schema::Violation& v) {
  const auto& k = v.keyword;
  const auto& p = v.params;
  if (k == "additionalProperties") return "Remove " + joined_names(p) + ": the schema does not allow it.";
  if (k == "const") return "The only allowed value is " + json::to_compact(p) + ".";
  if (k == "enum") return "Use one of " + json::to_compact(p) + ".";
  if (k == "maxItems") return "At most " + json::to_compact(p) + " items.";
  if (k == "maxLength") return "Write shorter: at most " + json::to_compact(p) + " characters.";
  if (k == "minItems") return "At least " + json::to_compact(p) + " item(s).";
  if (k == "minLength") return "At least " + json::to_compact(p) + " character(s).";
  // A oneOf violation with a non-empty array of params gets no hint at all, and stage then leaves
  // it without one.
  if (k == "oneOf" && (!p.is_array() || p.empty()))
    return "Match exactly one of the allowed shapes (see the property descriptions in the view's schema: "
           "the contract tool, or vintrel contract --schema).";
  if (k == "pattern") {
    const std::string pattern = p.is_string() ? p.get<std::string>() : json::to_compact(p);
    // What the view's own patterns stand for, so that the hint names what to write.
    static const std::pair<const char*, const char*> kMeant[] = {
        {"^R-[0-9]+$", "the id of a note of this view (R-n): put the note in notes first, then cite its id"},
        {"^X-[0-9]+$", "the id of an execution of this run (X-n), as the scenario tool answered it"},
        {"^K-[0-9a-f]{12}$", "a remark key (K- and 12 lower-case hexadecimal digits)"},
        {"^https://", "an https:// address"},
    };
    // The pattern must equal a listed text exactly; one that differs in a single character falls
    // to the general hint below, even if it accepts the same values.
    for (const auto& [pat, meant] : kMeant)
      if (pattern == pat) return "Write " + std::string(meant) + " (pattern " + pattern + ").";
    return "Match the pattern " + pattern + ".";
  }
  if (k == "required") return "Add the required property " + json::to_compact(p) + ".";
  if (k == "type") return "Use the JSON type the schema gives for this property.";
  return std::nullopt;
}

}  // namespace

// Paths are joined as plain text: prefix "/notes/0" and location "/text" give "/notes/0/text". The
// prefix must therefore not end in a slash.
std::vector<Diagnostic> stage(const core_schema::Validator& validator, const json::Value& value,
                              std::string_view prefix) {
  std::vector<Diagnostic> out;
  for (auto& v : validator.violations(value)) {
    std::string path = std::string(prefix) + v.instance_location;
    if (path.empty()) path = "/";
    Diagnostic d = Diagnostic::make("SCHEMA", Severity::Error, path, v.message);
    d.hint = hint_of(v);
    if (v.keyword == "oneOf" && d.hint) {
      // Name the section whose schema describes the shapes, when the path lies in one.
      const auto seg = segments(path);
      // The outline is enough for this lookup, because only the definitions are left unread in it.
      // When the path does not start with a section, the general oneOf hint stays.
      if (!seg.empty() && view_outline()["properties"].contains(seg[0]))
        d.hint = "Match exactly one of the allowed shapes (see the property descriptions in the schema of " + seg[0] +
                 ": the contract tool with section \"" + seg[0] + "\", or vintrel contract --section " + seg[0] +
                 " --schema).";
    }
    out.push_back(std::move(d));
  }
  return out;
}

// The table is needed because the definition cannot be derived from the section name: "axes" has
// "axis", "changes" has "mrChange" and "threads" has "qa". Callers read an empty answer as a
// section that is not a list of defined items, as for "title" or "domains".
std::optional<std::string_view> item_def(std::string_view section) {
  static constexpr std::pair<std::string_view, std::string_view> kDefs[] = {
      {"criteria", "criterion"},
      {"changes", "mrChange"},
      {"subjects", "subject"},
      {"files", "file"},
      {"evidence", "evidence"},
      {"executions", "execution"},
      {"behaviors", "behavior"},
      {"axes", "axis"},
      {"traces", "trace"},
      {"screens", "screen"},
      {"graphs", "graph"},
      {"entityDiffs", "entityDiff"},
      {"matrices", "matrix"},
      {"metrics", "metric"},
      {"blindSpots", "blindSpot"},
      {"views", "view"},
      {"annotations", "annotation"},
      {"notes", "note"},
      {"threads", "qa"},
      {"doors", "door"},
      {"boxes", "box"},
  };
  for (const auto& [s, d] : kDefs)
    if (s == section) return d;
  return std::nullopt;
}

// Shortens a path to its first one, two or four segments: "/brief/text" becomes "/brief",
// "/views/2/title" becomes "/views/2" and "/views/2/blocks/5/text" becomes "/views/2/blocks/5".
std::string unit_of(std::string_view path) {
  const auto seg = segments(path);
  auto join = [&](std::size_t n) {
    std::string out;
    for (std::size_t i = 0; i < n; ++i) out += "/" + seg[i];
    return out;
  };
  if (seg.empty()) return "/";
  // A domain is a unit of its own though item_def does not know the section:
  // "/domains/data/status" becomes "/domains/data".
  if (seg[0] == "domains" && seg.size() >= 2) return join(2);
  if (seg[0] == "views") {
    if (seg.size() == 1) return "/views";
    // Four segments are needed to name a block; "/views/2/blocks" has three and falls back to the
    // view.
    if (seg.size() >= 4 && seg[2] == "blocks") return join(4);
    return join(2);
  }
  if (item_def(seg[0]) && seg.size() >= 2) return join(2);
  return join(1);
}

std::shared_ptr<const core_schema::Validator> part(std::string_view pointer) {
  // Every part is compiled, once, into the form they share, from the schema read in place, each
  // definition read when a part first reaches it.
  static const core_schema::Parts parts(outline().doc, outline().unread);
  static std::mutex mutex;
  static std::map<std::string, std::shared_ptr<const core_schema::Validator>, std::less<>> cache;
  // Held through lookup, compilation and insertion, so threads that ask for the same pointer
  // compile it once and share the result. A first compilation makes callers for other pointers
  // wait too.
  std::lock_guard lock(mutex);
  if (auto it = cache.find(pointer); it != cache.end()) return it->second;
  // A pointer that does not resolve is not cached, so it is looked up again on each call. It must
  // be caught before the compilation, whose failure ends the program.
  if (!parts.holds(pointer)) return nullptr;
  auto compiled = parts.at(pointer);
  if (!compiled.ok()) die("embedded view.schema.json compiles");
  auto shared = std::make_shared<const core_schema::Validator>(std::move(*compiled));
  cache.emplace(std::string(pointer), shared);
  return shared;
}

std::vector<Diagnostic> check_part(std::string_view pointer, const json::Value& value, std::string_view prefix) {
  auto validator = part(pointer);
  if (!validator) {
    // With an empty prefix the finding is placed at "/", as stage does.
    return {Diagnostic::make("SCHEMA", Severity::Error, prefix.empty() ? "/" : std::string(prefix),
                             "no schema at " + std::string(pointer))};
  }
  return stage(*validator, value, prefix);
}

}  // namespace vintrel_view::schema
