// The rule engine: the indexes of one call, the identity rules and the walk over the whole
// document that carries the location and provenance rules, then every group in its order. The
// walk of each member and each group is one part whose findings a later check keeps while the
// members it read stay the same.
#include "view/rules.hpp"
#include "view/rules/context.hpp"

#include <bit>
#include <cstdint>
#include <optional>
#include <span>

namespace vintrel_view::rules {

namespace detail {

// Returns the matching entry of kCollections rather than the argument, so a diagnostic that stores
// the result does not depend on the lifetime of the caller's text. An unknown name gives an empty
// view.
std::string_view collection_name(std::string_view name) {
  for (auto c : kCollections)
    if (c == name) return c;
  return {};
}

// Accepts "F-" followed by at least one ASCII letter, digit or hyphen: "F-a1" passes, "F-" fails
// on its length and "F-a_b" fails at the underscore.
bool is_fact_id(std::string_view s) {
  if (s.size() < 3 || s[0] != 'F' || s[1] != '-') return false;
  for (char ch : s.substr(2))
    if (!((ch >= 'A' && ch <= 'Z') || (ch >= 'a' && ch <= 'z') || (ch >= '0' && ch <= '9') || ch == '-')) return false;
  return true;
}

bool Context::is_id(std::string_view collection, const Value* v) const {
  if (!v) return false;
  const auto& set = ids(collection);
  return set.count(js::key(v)) > 0;
}

// Adds nothing when the id resolves. An absent value counts as unresolved, so callers with an
// optional member must test for its presence first, as views() does with has().
void Context::ref_check(std::string_view rule, std::string path, std::string_view collection, const Value* v,
                        std::string_view suffix, Severity s) {
  if (is_id(collection, v)) return;
  Diagnostic d =
      Diagnostic::make(rule, s, std::move(path),
                       js::stringify(v) + " is not a " + std::string(collection) + " id" + std::string(suffix));
  d.collection = collection_name(collection);
  out.push_back(std::move(d));
}

const ShownLines* Context::shown(const std::string& path_key) const {
  // Noted before the cache is consulted. Otherwise a part answered from `shown_` would not record
  // that it depends on the files, and a recheck could keep its findings after the files had
  // changed.
  note("files");
  if (auto it = shown_.find(path_key); it != shown_.end()) return &it->second;
  // The last file of a path stands for it, as in the files index.
  auto file = files_.find(path_key);
  if (file == files_.end()) return nullptr;
  // A file held apart is read again for its lines.
  const Value* entry = file->second;
  Value read;
  // An entry pointer that lies inside `stand_ins_` belongs to a file held apart, and its offset
  // there is the file's index. That entry has no hunks, so the full one is read into `read`, which
  // must live until the loops below are done.
  if (apart_ && stand_ins_ && !stand_ins_->empty() && entry >= stand_ins_->data() &&
      entry < stand_ins_->data() + stand_ins_->size()) {
    read = apart_->entry(static_cast<std::size_t>(entry - stand_ins_->data()));
    entry = &read;
  }
  ShownLines lines;
  for (const auto& h : elements(get(entry, "hunks"))) {
    if (!h.is_object()) continue;
    for (const auto& l : elements(get(&h, "lines"))) {
      if (!l.is_object()) continue;
      const Value* o = get(&l, "o");
      const Value* n = get(&l, "n");
      // A line is entered on each side for which it has a number: one with only "n" appears in
      // `new_side` alone, and one with both appears in both sets.
      if (js::truthy(o)) lines.old_side.insert(js::key(o));
      if (js::truthy(n)) lines.new_side.insert(js::key(n));
    }
  }
  return &shown_.emplace(path_key, std::move(lines)).first->second;
}

bool Context::prov_target(const Value* v) const {
  // `prov_targets_` was built from these four collections before any part began recording, so the
  // dependency is noted here by hand. Without it, a kept part would miss that a cited note had
  // been removed.
  for (auto name : {"notes", "evidence", "metrics", "executions"}) note(name);
  if (prov_targets_.count(js::key(v))) return true;
  const std::string shown = js::display(v);
  // A well-formed fact id is accepted on its form alone when no fact list is given. With a list it
  // must also be in it, so "F-12" passes without facts and fails against a list that lacks it.
  return is_fact_id(shown) && (!opts.facts || opts.facts->count(shown) > 0);
}

namespace {

// Fills `ids_` and `owner_`, which prepare() and the id lookups rely on, so it runs before them.
// The maps hold pointers into the document, which must therefore outlive the context.
void identity(Context& c) {
  for (auto name : kCollections) {
    // Creates the entry even when the collection is absent, so each known collection has an id
    // map, possibly an empty one.
    auto& set = c.ids_[name];
    const Value* list = c.array(name);
    if (!list) continue;
    for (std::size_t i = 0; i < list->size(); ++i) {
      const Value& item = (*list)[i];
      const Value* id = get(&item, "id");
      if (!id) continue;
      const std::string k = js::key(id);
      const std::string path = at("/" + std::string(name), i);
      if (set.count(k)) c.error("R01", path, "duplicate id " + js::display(id) + " in " + std::string(name));
      // The last item with an id wins, both here and in `owner_`. If "x" is in three collections,
      // the second finding names the first collection and the third names the second. A repeat
      // within one collection gives R01 but no further R02, since the owner is by then that same
      // collection.
      set[k] = &item;
      auto owner = c.owner_.find(k);
      if (owner != c.owner_.end() && owner->second != name)
        c.error("R02", path,
                "id " + js::display(id) + " also used in " + std::string(owner->second) +
                    " (ids must be unique across collections)");
      c.owner_[k] = name;
    }
  }
}

void file_paths(Context& c) {
  const Value* files = c.array("files");
  if (!files) return;
  for (std::size_t i = 0; i < files->size(); ++i) {
    const Value* f = &(*files)[i];
    const Value* path = get(f, "path");
    const std::string k = js::key(path);
    if (c.files_.count(k)) c.error("R01", at("/files", i), "duplicate path " + js::display(path));
    // A later entry replaces an earlier one with the same path, after the duplicate is reported.
    // check_apart() builds the same index in its own loop, so a change here must be made there as
    // well.
    c.files_[k] = f;
  }
}

void prepare(Context& c) {
  for (const auto& d : elements(c.section("doors"))) {
    // Entries that are no object are kept too, so that a position in `doors_` equals the index in
    // the document; doors_and_boxes() builds its paths from that position.
    c.doors_.push_back(&d);
    if (!d.is_object()) continue;
    const Value* side = get(&d, "side");
    const std::string k = js::key(get(&d, "id"));
    if (is_text(side, "in")) c.in_doors_.insert(k);
    else if (is_text(side, "out")) c.out_doors_.insert(k);
  }
  for (const auto& b : elements(c.section("behaviors"))) c.behaviors_.push_back(&b);
  // Needs `ids_` filled by identity(). The four names must match those noted in prov_target() and
  // those read in unresolved_refs().
  for (auto name : {"notes", "evidence", "metrics", "executions"})
    for (const auto& [k, v] : c.ids_[name]) c.prov_targets_.insert(k);
}

// "^/(annotations|threads)/[0-9]+$"
bool is_anchor(std::string_view p) {
  // True for an element directly below one of the two lists: "/threads/3" matches, while
  // "/threads/" has no digits and "/threads/3/notes" has a slash after them.
  for (std::string_view head : {"/annotations/", "/threads/"}) {
    if (!p.starts_with(head)) continue;
    auto rest = p.substr(head.size());
    return !rest.empty() && rest.find_first_not_of("0123456789") == std::string_view::npos;
  }
  return false;
}

// Depth-first walk over one shared path buffer. Each level appends its step and cuts the buffer
// back to its own length afterwards, so `path` is unchanged when a call returns. Scalars are
// skipped because locations and provenance are only looked for on objects.
void walk(Context& c, const Value& v, std::string& path) {
  if (v.is_array()) {
    const std::size_t len = path.size();
    for (std::size_t i = 0; i < v.size(); ++i) {
      if (!v[i].is_structured()) continue;
      path += '/';
      path += std::to_string(i);
      walk(c, v[i], path);
      path.resize(len);
    }
    return;
  }
  if (!v.is_object()) return;
  if (const Value* a = get(&v, "at"); a && (a->is_object() || a->is_array())) {
    if (a->is_array()) {
      // In a list each entry that is not null is checked, whatever its type. A single object is
      // checked only if its path is a string.
      for (std::size_t j = 0; j < a->size(); ++j)
        if (!(*a)[j].is_null()) location_check(c, &(*a)[j], path + "/at/" + std::to_string(j), false);
    } else if (const Value* p = get(a, "path"); p && p->is_string()) {
      // The two flags depend on where the owner sits, not on its content: the first is set for a
      // direct element of annotations or threads, the second for threads alone.
      const bool anchor = is_anchor(path);
      location_check(c, a, path + "/at", anchor, anchor && path.starts_with("/threads/"));
    }
  }
  if (const Value* also = get(&v, "alsoAt"); also && also->is_array()) {
    for (std::size_t j = 0; j < also->size(); ++j) {
      const Value* e = &(*also)[j];
      const Value* p = get(e, "path");
      if (p && p->is_string()) location_check(c, e, path + "/alsoAt/" + std::to_string(j), false);
    }
  }
  if (const Value* prov = get(&v, "prov"); prov && prov->is_object()) provenance(c, v, *prov, path);
  const std::size_t len = path.size();
  // The members "at", "alsoAt" and "prov" are walked like others, so locations nested inside them
  // are found as well.
  for (const auto& [name, member] : v.items()) {
    if (!member.is_structured()) continue;  // nothing to check below a scalar
    path += '/';
    // The name is escaped because it becomes one step of a slash-separated path; a slash inside a
    // member name would otherwise read as two steps.
    path += js::escape(name);
    walk(c, member, path);
    path.resize(len);
  }
}

// The locations and provenance on the document object itself.
void own_locations(Context& c, const Value& doc, std::string& path) {
  if (const Value* a = get(&doc, "at"); a && (a->is_object() || a->is_array())) {
    if (a->is_array()) {
      for (std::size_t j = 0; j < a->size(); ++j)
        if (!(*a)[j].is_null()) location_check(c, &(*a)[j], "/at/" + std::to_string(j), false);
    } else if (const Value* p = get(a, "path"); p && p->is_string()) {
      location_check(c, a, "/at", false);
    }
  }
  if (const Value* also = get(&doc, "alsoAt"); also && also->is_array()) {
    for (std::size_t j = 0; j < also->size(); ++j) {
      const Value* e = &(*also)[j];
      const Value* p = get(e, "path");
      if (p && p->is_string()) location_check(c, e, "/alsoAt/" + std::to_string(j), false);
    }
  }
  if (const Value* prov = get(&doc, "prov"); prov && prov->is_object()) provenance(c, doc, *prov, path);
}

// Whether the walk can find anything below `v`: an object of it has a location or a provenance.
bool walked(const Value& v) {
  if (v.is_array()) {
    for (const auto& e : v.get_ref<const Value::array_t&>())
      if (e.is_structured() && walked(e)) return true;
    return false;
  }
  if (!v.is_object()) return false;
  for (const auto& [name, member] : v.items()) {
    if (name == "at" || name == "alsoAt" || name == "prov") return true;
    if (member.is_structured() && walked(member)) return true;
  }
  return false;
}

// What `files_` needs of an entry: its path, status and truncated mark.
Value stand_in(const Value& entry) {
  if (!entry.is_object()) return entry;
  Value out = Value::object();
  for (const char* name : {"path", "status", "truncated"})
    if (auto it = entry.find(name); it != entry.end()) out[name] = *it;
  return out;
}

}  // namespace

}  // namespace detail

// Stricter than ==, since a wrong yes would keep outdated findings while a wrong no only repeats
// work. The stored type is compared first, so the integer 1 and the float 1.0 differ.
bool identical(const detail::Value& a, const detail::Value& b) {
  if (a.type() != b.type()) return false;
  switch (a.type()) {
    case detail::Value::value_t::array: {
      const auto& x = a.get_ref<const detail::Value::array_t&>();
      const auto& y = b.get_ref<const detail::Value::array_t&>();
      if (x.size() != y.size()) return false;
      for (std::size_t i = 0; i < x.size(); ++i)
        if (!identical(x[i], y[i])) return false;
      return true;
    }
    case detail::Value::value_t::object: {
      if (a.size() != b.size()) return false;
      // Both objects are stepped through in parallel and the keys compared at each position. The
      // size test above ensures that `j` does not run past its end.
      auto i = a.begin();
      auto j = b.begin();
      for (; i != a.end(); ++i, ++j)
        if (i.key() != j.key() || !identical(*i, *j)) return false;
      return true;
    }
    case detail::Value::value_t::number_float:
      // -0.0 and 0.0 are written differently.
      return std::bit_cast<std::uint64_t>(a.get<double>()) == std::bit_cast<std::uint64_t>(b.get<double>());
    default: return a == b;
  }
}

// Returns copies of the references of one claim that resolve to nothing, "ref" first and then
// "refs" in their order, with repeats kept. It fills only `prov_targets_` of a fresh context,
// which is all that prov_target() consults besides the options.
std::vector<vintrel_core::json::Value> unresolved_refs(const vintrel_core::json::Value& doc,
                                                       const ValidateOptions& opts,
                                                       const vintrel_core::json::Value& prov) {
  using namespace detail;
  std::vector<vintrel_core::json::Value> out;
  if (!prov.is_object()) return out;
  std::vector<const Value*> refs;
  if (const Value* r = get(&prov, "ref"); js::truthy(r)) refs.push_back(r);
  for (const auto& r : elements(get(&prov, "refs")))
    if (js::truthy(&r)) refs.push_back(&r);
  // A claim that cites nothing has nothing to resolve: the targets are not gathered.
  if (refs.empty()) return out;
  Context c(doc, opts);
  for (auto name : {"notes", "evidence", "metrics", "executions"})
    for (const auto& item : elements(c.array(name)))
      if (const Value* id = get(&item, "id")) c.prov_targets_.insert(js::key(id));
  for (const Value* r : refs)
    if (js::truthy(r) && !c.prov_target(r)) out.push_back(*r);
  return out;
}

namespace {

using Group = void (*)(detail::Context&);

// The rule groups after the walk, in their order.
constexpr Group kGroups[] = {detail::claims_without_prov,
                             detail::files_and_lines,
                             detail::criteria,
                             detail::changes,
                             detail::subjects,
                             detail::behaviors,
                             detail::doors_map,
                             detail::axes,
                             detail::traces,
                             detail::screens,
                             detail::matrices,
                             detail::graphs,
                             detail::entity_diffs,
                             detail::evidence,
                             detail::annotations,
                             detail::notes,
                             detail::annotation_proofs,
                             detail::blind_spots,
                             detail::threads,
                             detail::doors_and_boxes,
                             detail::views,
                             detail::domains,
                             detail::note_figures,
                             detail::brief_risks,
                             detail::lint};

// Findings depend on the options as well as on the document: prov_target() decides by `facts`. A
// kept check made under other options is therefore dropped whole.
bool same_options(const ValidateOptions& a, const ValidateOptions& b) {
  return a.strict == b.strict && a.facts == b.facts;
}

// Which top-level members differ between the document a kept check was made of and this one,
// each compared once.
class Changes {
 public:
  // Results in `compared` are taken as they are and not computed again, so they must come from the
  // same two documents. Both documents are held by reference and must outlive this object.
  Changes(const detail::Value& before, const detail::Value& now, const std::unordered_map<std::string, bool>* compared)
      : before_(before), now_(now) {
    if (compared) memo_ = *compared;
  }
  bool changed(const std::string& name) {
    if (auto it = memo_.find(name); it != memo_.end()) return it->second;
    const detail::Value* a = js::member(&before_, name);
    const detail::Value* b = js::member(&now_, name);
    // Absent on both sides counts as unchanged, present on one side only as changed; otherwise the
    // two values are compared in depth.
    const bool differs = (a == nullptr) != (b == nullptr) || (a && !identical(*a, *b));
    memo_.emplace(name, differs);
    return differs;
  }
  // A part with no recorded reads never counts as changed. Correct reuse thus rests on each rule
  // noting the members it looks at.
  bool any(const KeptPart& part) {
    for (const auto& n : part.reads)
      if (changed(n)) return true;
    return false;
  }

 private:
  const detail::Value& before_;
  const detail::Value& now_;
  std::unordered_map<std::string, bool> memo_;
};

// One part of the check: its findings kept when `kept` stands and nothing it read changed, else
// run again with what it reads noted.
template <class Run>
void part(detail::Context& c, const KeptPart* kept, Changes* changes, std::vector<KeptPart>* keep, std::string member,
          Run run) {
  if (kept && changes && !changes->any(*kept)) {
    // The findings are copied in at the place where a run would have added them, so the order of
    // the result is the same. The part is also passed on to `keep`, so that the next recheck again
    // has a full set.
    c.out.insert(c.out.end(), kept->found.begin(), kept->found.end());
    if (keep) keep->push_back(*kept);
    return;
  }
  detail::Reads reads;
  // A walk receives its member directly and not through the context, so that read is entered by
  // hand. The groups pass an empty name and rely on what they note.
  if (!member.empty()) reads.add(member);
  // Remembers where this part's findings begin, since `out` already holds those of earlier parts.
  // With 7 findings before and 9 after the run, the part keeps the last 2.
  const std::size_t from = c.out.size();
  c.reads = keep ? &reads : nullptr;
  run();
  // `reads` is a local of this call, so the context must not go on pointing to it after the
  // return.
  c.reads = nullptr;
  if (!keep) return;
  KeptPart p;
  p.member = std::move(member);
  p.reads = std::move(reads.names);
  p.found.assign(c.out.begin() + static_cast<std::ptrdiff_t>(from), c.out.end());
  keep->push_back(std::move(p));
}

std::vector<diagnostics::Diagnostic> run(const vintrel_core::json::Value& doc, const ValidateOptions& opts,
                                         const vintrel_core::json::Value* before, const Kept* kept, Kept* keep,
                                         const std::unordered_map<std::string, bool>* compared = nullptr) {
  using namespace detail;
  Context c(doc, opts);
  // These three steps run on each check, even a recheck: the parts need their indexes, and their
  // own duplicate findings are not among those kept.
  identity(c);
  file_paths(c);
  prepare(c);
  // A document that is no object is walked whole, and nothing of its check is kept.
  if (!doc.is_object()) {
    keep = nullptr;
    kept = nullptr;
  }
  // Reuse needs a valid kept check, the object it was made of and equal options. If one of these
  // fails, the check runs in full and gives the same kind of result, only with more work.
  if (kept && (!before || !before->is_object() || !kept->valid || !same_options(kept->opts, opts))) kept = nullptr;
  std::optional<Changes> changes;
  if (kept) changes.emplace(*before, doc, compared);
  // Built apart and moved into `keep` at the very end, because `keep` may be the same object as
  // `kept`, whose parts are still read until then.
  Kept next;
  if (keep) {
    next.opts = opts;
    next.valid = true;
  }
  std::string path;
  if (!doc.is_object()) {
    walk(c, doc, path);
  } else {
    // What lies on the document itself, then each member; the walk of a member reads that member.
    own_locations(c, doc, path);
    std::unordered_map<std::string_view, const KeptPart*> walked;
    if (kept)
      for (const auto& w : kept->walks) walked.emplace(w.member, &w);
    // Parts are matched by member name, not position. A new member has no kept walk and is run, a
    // removed one drops out, and the findings follow the order of this document.
    for (const auto& item : doc.items()) {
      const std::string& name = item.key();
      const Value& member = item.value();
      if (!member.is_structured()) continue;
      auto it = walked.find(name);
      part(c, it == walked.end() ? nullptr : it->second, changes ? &*changes : nullptr, keep ? &next.walks : nullptr,
           name, [&] {
             // Set afresh for each member, so the walk does not depend on what the previous one
             // left in the buffer.
             path = "/" + js::escape(name);
             walk(c, member, path);
           });
    }
  }
  for (std::size_t g = 0; g < std::size(kGroups); ++g) {
    // Kept groups are matched by their index in kGroups, so a Kept is only meaningful for the same
    // list in the same order.
    const KeptPart* was = kept && g < kept->groups.size() ? &kept->groups[g] : nullptr;
    part(c, was, changes ? &*changes : nullptr, keep ? &next.groups : nullptr, "", [&] { kGroups[g](c); });
  }
  if (keep) *keep = std::move(next);
  // The explicit move is needed because a member of a local variable is not moved on return by
  // itself; without it the whole list would be copied.
  return std::move(c.out);
}

}  // namespace

std::vector<diagnostics::Diagnostic> check(const vintrel_core::json::Value& doc, const ValidateOptions& opts) {
  return run(doc, opts, nullptr, nullptr, nullptr);
}

std::vector<diagnostics::Diagnostic> check(const vintrel_core::json::Value& doc, const ValidateOptions& opts,
                                           Kept& keep) {
  return run(doc, opts, nullptr, nullptr, &keep);
}

// `before` must be the document that `kept` was made of, because only the differences between it
// and `doc` decide what runs again. Passing null for `keep` gives the findings without recording a
// new kept check.
std::vector<diagnostics::Diagnostic> recheck(const vintrel_core::json::Value& doc,
                                             const vintrel_core::json::Value& before, const Kept& kept,
                                             const ValidateOptions& opts, Kept* keep,
                                             const std::unordered_map<std::string, bool>* compared) {
  return run(doc, opts, &before, &kept, keep, compared);
}

// An empty "files" array is the sign that the entries are held elsewhere. An absent member or a
// list with entries gives false, and check_apart() then puts the entries in place first.
bool holds_files_apart(const vintrel_core::json::Value& doc) {
  if (!doc.is_object()) return false;
  const auto it = doc.find("files");
  return it != doc.end() && it->is_array() && it->empty();
}

// Replaces whatever "files" held with the entries in index order. `each`, if given, sees an entry
// before it is moved into the list. For a document that is no object, nothing is read and `each`
// is not called.
void put_in_place(vintrel_core::json::Value& doc, const FilesApart& files,
                  const std::function<void(std::size_t, const vintrel_core::json::Value&)>& each) {
  if (!doc.is_object()) return;
  vintrel_core::json::Value list = vintrel_core::json::Value::array();
  list.get_ref<vintrel_core::json::Value::array_t&>().reserve(files.size);
  for (std::size_t i = 0; i < files.size; ++i) {
    vintrel_core::json::Value e = files.entry(i);
    if (each) each(i, e);
    list.push_back(std::move(e));
  }
  doc["files"] = std::move(list);
}

FilesApart read_apart(const std::vector<std::string>& files,
                      std::shared_ptr<std::optional<vintrel_core::error::JsonError>> bad) {
  // The callback holds `files` by reference, so the vector must outlive the returned object and
  // keep its size; `bad` is shared and may be read after the call.
  return {files.size(), [&files, bad](std::size_t i) {
            auto v = vintrel_core::json::parse(files[i]);
            if (v) return std::move(v).value();
            // Only the first failure is recorded. An entry that does not parse becomes null rather
            // than being left out, so the entries after it keep their indexes.
            if (bad && !*bad) *bad = v.error();
            return vintrel_core::json::Value();
          }};
}

// Aims at the findings and order of check() on the whole document, but holds the file entries one
// at a time instead of all together. Each set of options has its own context and its own list in
// the result, in the order of `opts`.
std::vector<std::vector<diagnostics::Diagnostic>> check_apart(
    const vintrel_core::json::Value& doc, const FilesApart& files, std::span<const ValidateOptions> opts,
    const std::function<void(std::size_t, const vintrel_core::json::Value&)>& each) {
  using namespace detail;
  std::vector<std::vector<Diagnostic>> out;
  if (!holds_files_apart(doc)) {
    // Nowhere to stand for the entries: the document is checked with them in place.
    if (!doc.is_object()) {
      for (const auto& o : opts) out.push_back(check(doc, o));
      return out;
    }
    // The document is const, so the entries go into a copy.
    Value whole = doc;
    put_in_place(whole, files, each);
    for (const auto& o : opts) out.push_back(check(whole, o));
    return out;
  }
  // One check per set of options, the entries read once for all.
  std::vector<Context> cs;
  cs.reserve(opts.size());
  for (const auto& o : opts) cs.emplace_back(doc, o);
  for (auto& c : cs) identity(c);
  // The index of the paths, as `file_paths` makes it; the findings of each entry's lines wait
  // for their group, and the entries that hold something to walk are noted.
  std::vector<Value> stand_ins;
  // The reserve is required, not just faster: `files_` stores pointers to these elements and
  // shown() derives an index from them, so the vector must not reallocate while it grows.
  stand_ins.reserve(files.size);
  std::vector<std::vector<Diagnostic>> lines(cs.size());
  std::vector<std::size_t> to_walk;
  for (auto& c : cs) {
    c.apart_ = &files;
    c.stand_ins_ = &stand_ins;
  }
  for (std::size_t i = 0; i < files.size; ++i) {
    const Value e = files.entry(i);
    if (each) each(i, e);
    const Value* path = get(&e, "path");
    const std::string k = js::key(path);
    stand_ins.push_back(stand_in(e));
    for (std::size_t n = 0; n < cs.size(); ++n) {
      Context& c = cs[n];
      if (c.files_.count(k)) c.error("R01", at("/files", i), "duplicate path " + js::display(path));
      c.files_[k] = &stand_ins.back();
      // Swapping the lists makes file_lines() write to `lines[n]` instead of `out`; the second
      // swap restores both. The R01 above is added before the swap because path duplicates come
      // ahead of the walk, while line findings belong to a later group.
      std::swap(c.out, lines[n]);
      file_lines(c, &e, i);
      std::swap(c.out, lines[n]);
    }
    // Only the index is stored, and the entry is read again for the walk. Keeping the values here
    // would bring most of the list back into memory.
    if (e.is_structured() && walked(e)) to_walk.push_back(i);
  }
  for (auto& c : cs) prepare(c);
  std::string path;
  // `path` is still empty here, as own_locations() needs.
  for (auto& c : cs) own_locations(c, doc, path);
  for (const auto& item : doc.items()) {
    const std::string& name = item.key();
    const Value& member = item.value();
    if (!member.is_structured()) continue;
    if (name == "files") {
      // The walk takes place where "files" comes among the members, so its findings land in
      // document order. Each entry is read once and walked for all contexts before the next is
      // read.
      for (std::size_t i : to_walk) {
        const Value e = files.entry(i);
        for (auto& c : cs) {
          path = "/files/" + std::to_string(i);
          walk(c, e, path);
        }
      }
      continue;
    }
    for (auto& c : cs) {
      path = "/" + js::escape(name);
      walk(c, member, path);
    }
  }
  for (std::size_t n = 0; n < cs.size(); ++n) {
    Context& c = cs[n];
    for (Group g : kGroups) {
      // The group would find no entries in the document's empty list, so the findings gathered
      // while reading take its place at the same position in the order.
      if (g == detail::files_and_lines)
        c.out.insert(c.out.end(), std::make_move_iterator(lines[n].begin()), std::make_move_iterator(lines[n].end()));
      else g(c);
    }
    out.push_back(std::move(c.out));
  }
  return out;
}

std::vector<diagnostics::Diagnostic> check_apart(
    const vintrel_core::json::Value& doc, const FilesApart& files, const ValidateOptions& opts,
    const std::function<void(std::size_t, const vintrel_core::json::Value&)>& each) {
  // The span covers just `opts`, so the result holds exactly one list and front() is valid.
  return std::move(check_apart(doc, files, std::span<const ValidateOptions>(&opts, 1), each).front());
}

}  // namespace vintrel_view::rules
