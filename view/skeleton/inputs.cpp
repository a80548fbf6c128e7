/*
 * Reads the facts JSON into Fact records, indexes them by kind and subject, and answers whether a
 * place in a file is visible in the shown diff. Facts keep pointers into the JSON value, and
 * KindIndex keeps pointers into the vector of facts, so the value must outlive the facts, and the
 * vector must outlive the index without being resized. Entries or members of the wrong type are
 * treated as missing rather than raising an error. The remaining functions are the small shared
 * builders of clipped texts, locations, provenance and note ids.
 */
#include "view/skeleton/inputs.hpp"

#include <algorithm>

#include "core/text.hpp"

namespace vintrel_view::skeleton {

namespace text = vintrel_core::text;

// A key that holds JSON null still gives a pointer, to a null value; callers have to test the type
// and not just the pointer.
const Value* Fact::get(std::string_view key) const {
  if (!data) return nullptr;
  auto it = data->find(key);
  return it == data->end() ? nullptr : &*it;
}

// The view points into the JSON string itself and is valid only as long as that value.
std::optional<std::string_view> Fact::text(std::string_view key) const {
  const Value* v = get(key);
  if (!v || !v->is_string()) return std::nullopt;
  return std::string_view(v->get_ref<const std::string&>());
}

// Only a JSON true counts; the text "true" or the number 1 is false, the same as a missing key.
bool Fact::flag(std::string_view key) const {
  const Value* v = get(key);
  return v && v->is_boolean() && v->get<bool>();
}

// Negative numbers and floats give nothing, even a float with a whole value such as 3.0.
std::optional<std::uint64_t> Fact::count(std::string_view key) const {
  const Value* v = get(key);
  if (!v || !v->is_number_unsigned()) return std::nullopt;
  return v->get<std::uint64_t>();
}

std::optional<std::string_view> disabled_state(const Fact& f) {
  auto s = f.text("stateAfter");
  // The spellings are compared exactly, so any other state, or none, means the test is not
  // disabled.
  if (!s || !(*s == "skipped" || *s == "skip" || *s == "only" || *s == "todo" || *s == "xfail")) return std::nullopt;
  // A test disabled so on base already was not disabled by the change.
  if (f.text("stateBefore") == s) return std::nullopt;
  return s;
}

// Each fact is filed three ways: in the full list, under its kind, and under its subject within
// the kind. Input order is kept in all of them, which callers rely on when they take the first
// match or number the facts.
KindIndex::KindIndex(const std::vector<Fact>& facts) {
  all_.reserve(facts.size());
  for (const Fact& f : facts) {
    all_.push_back(&f);
    auto it = by_kind_.find(f.kind);
    // Looking up before inserting means that a key string is built only for the first fact of a
    // kind; subjects below work the same way.
    if (it == by_kind_.end()) it = by_kind_.emplace(std::string(f.kind), Kind{}).first;
    it->second.facts.push_back(&f);
    auto s = it->second.by_subject.find(f.subject);
    if (s == it->second.by_subject.end()) s = it->second.by_subject.emplace(std::string(f.subject), FactList{}).first;
    s->second.push_back(&f);
  }
}

const FactList& KindIndex::of(std::string_view kind) const {
  // A shared empty list lets the function return a reference for an unknown kind too, so callers
  // can loop without a test.
  static const FactList none;
  auto it = by_kind_.find(kind);
  return it == by_kind_.end() ? none : it->second.facts;
}

const FactList& KindIndex::of(std::string_view kind, std::string_view subject) const {
  static const FactList none;
  auto it = by_kind_.find(kind);
  if (it == by_kind_.end()) return none;
  auto s = it->second.by_subject.find(subject);
  return s == it->second.by_subject.end() ? none : s->second;
}

namespace {
bool holds(const TextMap<LineSet>& m, std::string_view path, std::uint32_t line) {
  auto it = m.find(path);
  return it != m.end() && it->second.count(line) > 0;
}

std::optional<std::string_view> text_member(const Value& obj, std::string_view key) {
  auto it = obj.find(key);
  if (it == obj.end() || !it->is_string()) return std::nullopt;
  return std::string_view(it->get_ref<const std::string&>());
}

// Accepts either a bare array of facts or an object with the array under "facts"; anything else
// counts as no facts.
const Value* entries_of(const Value* facts) {
  if (!facts) return nullptr;
  if (facts->is_array()) return facts;
  if (facts->is_object()) {
    auto it = facts->find("facts");
    if (it != facts->end() && it->is_array()) return &*it;
  }
  return nullptr;
}

std::optional<Fact> read_fact(const Value& e) {
  if (!e.is_object()) return std::nullopt;
  auto id = text_member(e, "id");
  auto kind = text_member(e, "kind");
  // The id and the kind are the only required members. The others are left unset when missing or
  // of the wrong type.
  if (!id || !kind) return std::nullopt;
  Fact f;
  f.id = *id;
  f.kind = *kind;
  if (auto s = text_member(e, "subject")) f.subject = *s;
  f.change = text_member(e, "change");
  // JSON null is read as absent, so "before": null and no "before" at all both give a null
  // pointer.
  auto present = [&](std::string_view key) -> const Value* {
    auto it = e.find(key);
    return it == e.end() || it->is_null() ? nullptr : &*it;
  };
  f.before = present("before");
  f.after = present("after");
  // Keeping only objects lets Fact::get search the data by key without testing its type.
  if (const Value* d = present("data"); d && d->is_object()) f.data = d;
  if (auto t = text_member(e, "tool")) f.tool = *t;
  if (const Value* src = present("source"); src && src->is_object()) {
    f.path = text_member(*src, "path");
    auto l = src->find("line");
    if (l != src->end() && l->is_number_unsigned()) f.line = l->get<std::uint64_t>();
    auto e = src->find("endLine");
    if (e != src->end() && e->is_number_unsigned()) f.end_line = e->get<std::uint64_t>();
  }
  f.severity_hint = text_member(e, "severityHint");
  // A schema fact flagged "use" is filed under its own kind, so a search for DataSchema does not
  // return it. This has to come after the data is set, because flag reads it.
  if (f.kind == vintrel_core::model::to_string(FactKind::DataSchema) && f.flag("use")) f.kind = kDataUse;
  return f;
}
}  // namespace

bool DiffIndex::shows_head(std::string_view path, std::uint32_t line) const { return holds(head_lines, path, line); }

bool DiffIndex::shows_base(std::string_view path, std::uint32_t line) const { return holds(base_lines, path, line); }

std::optional<std::string_view> DiffIndex::status_of(std::string_view path) const {
  auto it = status.find(path);
  if (it == status.end()) return std::nullopt;
  return std::string_view(it->second);
}

std::optional<std::string_view> FactLookups::former_of(std::string_view path) const {
  if (formers.empty()) return std::nullopt;
  auto it = formers.find(path);
  if (it == formers.end()) return std::nullopt;
  return std::string_view(it->second);
}

// Entries that are not facts are skipped, so the result may be shorter than the input; the order
// is kept.
std::vector<Fact> read_facts(const Value* facts) {
  std::vector<Fact> out;
  const Value* entries = entries_of(facts);
  if (!entries) return out;
  out.reserve(entries->size());
  for (const Value& e : *entries)
    if (auto f = read_fact(e)) out.push_back(*f);
  return out;
}

// Trimming first keeps surrounding blanks from using up the n characters.
std::string clip(std::string_view s, std::size_t n) { return text::clip(text::trim(s), n); }

std::string clip_first(std::string_view first, std::string_view second, std::size_t n) {
  std::string c = clip(first, n);
  // The second text is used when the first is empty once trimmed, not only when it is empty as
  // given.
  return c.empty() ? clip(second, n) : c;
}

std::optional<model::Loc> changed_at(const DiffIndex& index, std::optional<std::string_view> path,
                                     std::optional<std::uint64_t> line) {
  if (!path || !line || *line == 0 || *line > UINT32_MAX) return std::nullopt;
  auto status = index.status_of(*path);
  // A removed file has no head side to point to, and a path without a status is not part of the
  // change.
  if (!status || *status == "removed") return std::nullopt;
  if (!index.shows_head(*path, static_cast<std::uint32_t>(*line))) return std::nullopt;
  model::Loc loc;
  loc.path = std::string(*path);
  loc.line = static_cast<std::uint32_t>(*line);
  return loc;
}

std::optional<model::Loc> test_at(const DiffIndex& index, const Fact& fact) {
  // The file named in the data wins over the path of the fact's source.
  std::optional<std::string_view> path = fact.text("file");
  if (!path) path = fact.path;
  // A fact without a change also takes this branch and is searched on the head side.
  if (fact.change != "removed") {
    if (auto loc = changed_at(index, path, fact.line)) return loc;
    // A test whose first line is not shown is found by a shown line of its own.
    if (!path || !fact.line || !fact.end_line || *fact.end_line < *fact.line || *fact.line > UINT32_MAX)
      return std::nullopt;
    const auto lines = index.head_lines.find(*path);
    if (lines == index.head_lines.end()) return std::nullopt;
    const auto last = static_cast<std::uint32_t>(std::min<std::uint64_t>(*fact.end_line, UINT32_MAX));
    const auto shown = lines->second.first_within(static_cast<std::uint32_t>(*fact.line), last);
    return shown ? changed_at(index, path, *shown) : std::nullopt;
  }
  // A removed test exists only on base, so its line comes from "baseLine" and not from the fact's
  // source.
  const auto line = fact.count("baseLine");
  if (!path || !line || *line == 0 || *line > UINT32_MAX) return std::nullopt;
  std::string_view head_path = *path;
  // The fact may name the file by its old path, while the index is keyed by the new one. The
  // rename map is asked only if the path as given is not a changed file.
  if (!index.status_of(head_path))
    if (auto it = index.renamed_from.find(head_path); it != index.renamed_from.end()) head_path = it->second;
  // Base lines are stored under the head path, hence the translated name here and in the location
  // returned.
  if (!index.shows_base(head_path, static_cast<std::uint32_t>(*line))) return std::nullopt;
  model::Loc loc;
  loc.path = std::string(head_path);
  loc.line = static_cast<std::uint32_t>(*line);
  loc.side = model::Side::Base;
  return loc;
}

std::optional<Value> changed_loc(const DiffIndex& index, std::optional<std::string_view> path,
                                 std::optional<std::uint64_t> line) {
  auto loc = changed_at(index, path, line);
  if (!loc) return std::nullopt;
  return vintrel_core::records::take(*loc);
}

model::Prov calc_prov(const Fact& fact) {
  model::Prov p;
  p.k = model::ProvKind::Calc;
  p.by = clip(fact.tool, 80);
  p.ref = std::string(fact.id);
  return p;
}

model::Prov calc_prov(std::string by, const std::vector<std::string>& ids) {
  model::Prov p;
  p.k = model::ProvKind::Calc;
  p.by = std::move(by);
  // The first id becomes ref and up to 20 more become refs: 25 ids give ids[0] as ref, ids[1] to
  // ids[20] as refs, and the last 4 are dropped. One id leaves refs unset, and an empty list
  // leaves both unset.
  if (!ids.empty()) p.ref = ids.front();
  if (ids.size() >= 2)
    p.refs.emplace(ids.begin() + 1, ids.begin() + static_cast<std::ptrdiff_t>(std::min<std::size_t>(ids.size(), 21)));
  return p;
}

std::string next_note_id(const Value& notes) {
  // The id comes from the current length, so three notes give "R-4". A note has to be appended
  // before the next id is asked for, or both get the same one.
  return "R-" + std::to_string((notes.is_array() ? notes.size() : 0) + 1);
}

}  // namespace vintrel_view::skeleton
