/*
 * Turns a SkeletonInput (run data, file diffs, facts, executions) into the starting JSON document
 * of a merge request, then writes that document out or reads it back. One steps::Context is filled
 * first, the steps then work on it in a fixed order, and their results are moved into the
 * document's members. The three build functions differ in where the file entries go: inside the
 * document, apart as records, or apart as JSON texts. In the apart forms the document keeps an
 * empty `files` list, and the functions that write or digest it put the entries back at that place
 * in the text.
 */
#include "view/skeleton/skeleton.hpp"

#include <re2/re2.h>

#include "core/digest.hpp"
#include "core/text.hpp"
#include "view/skeleton/changes.hpp"
#include "view/skeleton/classify.hpp"
#include "view/skeleton/doors.hpp"
#include "view/skeleton/files.hpp"
#include "view/skeleton/keys.hpp"
#include "view/skeleton/order.hpp"
#include "view/skeleton/steps.hpp"

namespace vintrel_view::skeleton {

namespace text = vintrel_core::text;
namespace model = vintrel_view::model;
namespace records = vintrel_core::records;

namespace steps {

namespace {
// An absent value and one of blanks both give the empty string, so callers need a single test for
// "nothing given".
std::string trimmed(const std::optional<std::string>& s) { return s ? std::string(text::trim(*s)) : std::string(); }

bool is_web_url(std::string_view url) {
  const std::string scheme = text::ascii_lower(url.substr(0, 8));
  return scheme == "https://" || scheme.starts_with("http://");
}
}  // namespace

// Blank optional fields stay unset instead of becoming empty strings. The forge exists only when
// its label is not blank, so an address without a label is dropped.
Value run_header(const SkeletonInput& in) {
  model::Run run;
  run.repo = clip_first(in.repo, "dépôt", 200);
  run.base = in.base;
  run.head = in.head;
  if (auto b = trimmed(in.branch); !b.empty()) run.branch = b;
  if (auto t = trimmed(in.target); !t.empty()) run.target = t;
  if (auto a = trimmed(in.author); !a.empty()) run.author = a;
  if (!trimmed(in.forge).empty()) {
    model::Forge& forge = run.forge.emplace();
    forge.label = *in.forge;
    // Only a web address becomes a link.
    if (!trimmed(in.forge_url).empty() && is_web_url(text::trim(*in.forge_url))) forge.url = *in.forge_url;
  }
  return order::run().take(&run);
}

// With both parts the title is "label · subject"; with one, that part alone. When both are blank
// `t` is empty and the fallback is there for clip_first.
std::string title(const SkeletonInput& in) {
  const std::string s(text::trim(in.subject));
  const std::string l(text::trim(in.change_label));
  std::string t;
  if (!s.empty() && !l.empty()) t = l + " · " + s;
  else if (!s.empty()) t = s;
  else t = l;
  // The cut is made at a byte offset computed from a character count, so a multi-byte character is
  // not split. An empty head gives "MR".
  std::string fallback =
      in.head.empty() ? std::string("MR") : std::string(in.head.substr(0, text::byte_offset_of_char(in.head, 12)));
  return clip_first(t, fallback, 160);
}

// Reads `c.test_paths`, which document() must have filled before this call; otherwise just the
// path patterns would count test files.
Value brief(const Context& c) {
  const auto& files = c.in.files;
  std::uint64_t added = 0, removed = 0, tests = 0;
  for (const auto& f : files) {
    added += f.added;
    removed += f.removed;
    if (c.test_paths.find(f.path) != c.test_paths.end() || matches_test_patterns(f.path)) ++tests;
  }
  // With the run's facts, the totals are theirs when each file's fact counts its lines: a file
  // renamed below the view's own rename threshold is counted once, as the facts count it, not as
  // a removal and an addition.
  const FactList& dc = c.facts.of(FactKind::DiffComposition);
  // All or nothing: one fact without "added" or "deleted" clears `counted`, and the sums over the
  // files stand. With three facts of which two have counts, the partial fact sums are thrown away,
  // so the two sources are never mixed. No facts at all also leaves the file sums.
  std::uint64_t fact_added = 0, fact_removed = 0;
  bool counted = !dc.empty();
  for (const auto* f : dc) {
    const auto a = f->count("added"), d = f->count("deleted");
    if (!a || !d) counted = false;
    fact_added += a.value_or(0);
    fact_removed += d.value_or(0);
  }
  if (counted) added = fact_added, removed = fact_removed;
  std::string t = std::to_string(files.size()) + (files.size() <= 1 ? " fichier touché" : " fichiers touchés") +
                  " par la MR, +" + std::to_string(added) + " \u2212" + std::to_string(removed) + " lignes";
  // Reached only above zero, so `== 1` is enough for the singular here, while the file total also
  // needs it for 0, as French does.
  if (tests > 0) t += ", dont " + std::to_string(tests) + (tests == 1 ? " fichier de tests" : " fichiers de tests");
  t += ". Le résumé de l'intention sera rédigé par l'agent de review.";
  model::Brief b;
  b.text = clip(t, 900);
  b.prov.k = model::ProvKind::Calc;
  b.prov.by = "git diff";
  if (!dc.empty()) b.prov.ref = std::string(dc.front()->id);
  return records::take(b);
}

// Gives nothing when neither profiles nor tags were found, and document() then leaves the `nature`
// member out. A missing or wrongly typed level on the way to run.profiles just means no profiles.
std::optional<Value> nature(const Context& c) {
  std::vector<std::string> profiles;
  const Value* facts = c.in.facts;
  if (facts && facts->is_object()) {
    auto run = facts->find("run");
    if (run != facts->end() && run->is_object()) {
      auto p = run->find("profiles");
      if (p != run->end() && p->is_array())
        for (const Value& e : *p) {
          // The first ten are named; the others are not clipped for nothing.
          if (profiles.size() == 10) break;
          // Entries that are not strings, or are empty once clipped, do not use up one of the ten
          // places.
          if (!e.is_string()) continue;
          std::string s = clip(e.get_ref<const std::string&>(), 40);
          if (s.empty()) continue;
          profiles.push_back(std::move(s));
        }
    }
  }
  std::vector<std::string> tags;
  auto has_category = [&](std::string_view cat) {
    for (const Fact* f : c.facts.of(FactKind::DiffComposition))
      if (f->text("category") == cat) return true;
    return false;
  };
  if (has_category("tests")) tags.push_back("tests");
  if (has_category("config")) tags.push_back("config");
  if (has_category("docs")) tags.push_back("docs");
  if (!c.facts.of(FactKind::DataSchema).empty()) tags.push_back("données");
  if (!c.facts.of(FactKind::ApiContract).empty()) tags.push_back("api");
  if (!c.facts.of(FactKind::Infra).empty()) tags.push_back("infra");
  if (!c.facts.of(FactKind::Dependency).empty()) tags.push_back("dépendances");
  // One visual fact settles it; the file extensions are looked at only without one, up to the
  // first match.
  bool front = !c.facts.of(FactKind::Visual).empty();
  if (!front)
    for (const auto& f : c.in.files) {
      // The last dot of the whole path counts: "a/b.test.tsx" gives "tsx", while "a.b/c" gives
      // "b/c", which matches nothing. The comparison is case-sensitive.
      auto dot = f.path.rfind('.');
      if (dot == std::string::npos) continue;
      std::string_view ext = std::string_view(f.path).substr(dot + 1);
      if (ext == "svelte" || ext == "scss" || ext == "html" || ext == "tsx" || ext == "jsx" || ext == "vue" ||
          ext == "css") {
        front = true;
        break;
      }
    }
  if (front) tags.push_back("front");
  if (profiles.empty() && tags.empty()) return std::nullopt;
  model::Nature n;
  if (!profiles.empty()) n.profiles = std::move(profiles);
  if (!tags.empty()) n.tags = std::move(tags);
  return records::take(n);
}

}  // namespace steps

namespace {

// Ticket keys of the subject, then of the upper-cased branch, in first-occurrence order.
std::vector<std::string> ticket_keys(const SkeletonInput& in) {
  // A key is a capital, at least one more capital or digit, a hyphen and digits: "AB-12" matches,
  // "A-1" does not. Being static, the pattern is compiled once.
  static const re2::RE2 re("\\b([A-Z][A-Z0-9]+-[0-9]+)\\b");
  std::vector<std::string> keys;
  TextSet seen;
  // `seen` is shared by both scans, so a key found in subject and branch is listed once, at its
  // place in the subject. Each match moves `input` forward, which ends the loop.
  auto scan = [&](std::string_view s) {
    re2::StringPiece input(s.data(), s.size());
    std::string key;
    while (re2::RE2::FindAndConsume(&input, re, &key))
      if (seen.insert(key).second) keys.push_back(key);
  };
  scan(in.subject);
  if (in.branch) {
    std::string upper = *in.branch;
    // Branch names are often lower case: "feature/ab-12-fix" becomes "FEATURE/AB-12-FIX" and
    // yields "AB-12". Only ASCII letters change, so the bytes of accented characters stay intact.
    for (char& ch : upper)
      if (ch >= 'a' && ch <= 'z') ch = static_cast<char>(ch - 'a' + 'A');
    scan(upper);
  }
  return keys;
}

// Must run before document() moves `s.screens` away, because the screens block is added only when
// that list has entries. The blind spots block is there in every case.
Value overview_view(const Sections& s) {
  model::View view;
  view.id = "apercu";
  view.slot = model::Slot::Overview;
  model::Block& bs = view.blocks.emplace_back();
  bs.kind = model::BlockKind::BlindSpots;
  bs.why = "Ce que vintrel n'a pas pu établir pour cette MR.";
  if (!s.screens.empty()) {
    model::Block& sc = view.blocks.emplace_back();
    sc.kind = model::BlockKind::Screens;
    sc.title = "Écrans avant et après la MR";
    sc.why =
        "Captures faites pendant la review d'abord ; les images jointes à la description de la "
        "MR, secondaires, viennent en dernier.";
  }
  Value views = Value::array();
  views.push_back(order::view().take(&view));
  return views;
}

// An empty list leaves its member out of the document altogether, rather than writing `[]`.
void put_list(Value& doc, const char* key, Value list) {
  if (!list.empty()) doc[key] = std::move(list);
}

void put_list(Value& doc, const char* key, std::vector<Value> list) {
  if (list.empty()) return;
  Value arr = Value::array();
  for (Value& v : list) arr.push_back(std::move(v));
  doc[key] = std::move(arr);
}

// The document of `in`; with `given` (the caller's own `in.files`), its `files` entries are
// made as records into `records`, consuming the diff, and `files` is left an empty list.
Value document(const SkeletonInput& in, std::vector<FileDiff>* given, std::vector<model::File>* records,
               std::vector<std::string>* texts = nullptr) {
  // The order matters: the index is built from the stored facts, the lookups from the index, and
  // the line plan from the lookups. The same `shown` plan then serves the diff index, the cut
  // files and the entries, which keeps them in agreement.
  steps::Context c(in);
  c.fact_store = read_facts(in.facts);
  c.facts = KindIndex(c.fact_store);
  c.lookups = files::lookups(c.facts, in.files);
  const std::vector<std::size_t> shown = files::line_plan(in.files, c.lookups);
  c.diff_index = files::diff_index(in.files, shown);
  const std::vector<files::CutFile> cut = files::cut_by_reading(in.files, c.lookups, shown);

  Value run = steps::run_header(in);
  std::string title = steps::title(in);
  // Has to come before steps::brief, which counts test files with these paths.
  for (const Fact* f : c.facts.of(FactKind::DiffComposition))
    if (f->text("category") == "tests") c.test_paths.emplace(f->subject);
  Value brief = steps::brief(c);

  // The steps that read the diff's lines come before the entries, which may consume them.
  const Inputs inputs{in.files, c.facts, c.lookups, c.diff_index, c.test_paths};
  Value changes = changes::computed_changes(inputs);
  doors::DoorsMap doors = doors::doors_map(inputs);
  Value files = Value::array();
  // `given` is the very list `in.files` refers to, so these calls change the input. steps::nature
  // still reads the paths of that list at the end, so they must survive the taking.
  if (given && texts) *texts = files::take_texts(*given, c.lookups, shown);
  else if (given) *records = files::take_records(*given, c.lookups, shown);
  else files = files::entries(in.files, c.lookups, shown);

  // Executions that are not objects, or have no string id, add no id here, though they are still
  // copied into the document below.
  for (const Value& e : in.executions)
    if (e.is_object())
      if (auto id = e.find("id"); id != e.end() && id->is_string()) c.execution_ids.insert(id->get<std::string>());
  c.ticket_keys = ticket_keys(in);

  steps::test_evidence(c);
  steps::coverage_evidence(c);
  steps::mutation_evidence(c);
  steps::violation_evidence(c);
  steps::markers(c);
  steps::parity(c);
  steps::metrics(c);
  steps::screens(c);
  steps::structure(c);
  steps::module_graph(c);
  steps::unavailable_blind_spots(c);
  steps::cut_diff_blind_spot(c, cut);
  steps::manual_checks(c);
  steps::harness_notes(c);
  steps::closing_blind_spots(c);
  steps::domains(c);

  Value doc = Value::object();
  // Room for every member: a growth of the object would copy the members written so far whole.
  doc.get_ref<Value::object_t&>().reserve(32);
  doc["format"] = records::spelling(model::Format::VintrelView1);
  doc["run"] = std::move(run);
  doc["title"] = std::move(title);
  doc["brief"] = std::move(brief);
  doc["criteria"] = steps::criteria(in.description);
  doc["files"] = std::move(files);
  // From here on the results are moved out of the context, so a step that reads or adds to them
  // has to run above this point.
  model::Domains domains{std::move(c.architecture), std::move(c.data)};
  doc["domains"] = records::take(domains);
  doc["views"] = overview_view(c.s);
  put_list(doc, "changes", std::move(changes));
  put_list(doc, "subjects", std::move(doors.subjects));
  put_list(doc, "doors", std::move(doors.doors));
  put_list(doc, "boxes", std::move(doors.boxes));
  put_list(doc, "evidence", std::move(c.s.evidence));
  put_list(doc, "metrics", std::move(c.s.metrics));
  std::vector<Value> entity_diffs;
  entity_diffs.reserve(c.s.entityDiffs.size());
  for (DrawnDiff& d : c.s.entityDiffs) entity_diffs.push_back(entities::written(d));
  put_list(doc, "entityDiffs", std::move(entity_diffs));
  put_list(doc, "graphs", std::move(c.s.graphs));
  put_list(doc, "notes", std::move(c.s.notes));
  put_list(doc, "blindSpots", std::move(c.s.blindSpots));
  put_list(doc, "screens", std::move(c.s.screens));
  if (!in.executions.empty()) {
    Value ex = Value::array();
    for (const Value& e : in.executions) ex.push_back(e);
    doc["executions"] = std::move(ex);
  }
  // Works this late because it reads the facts and the input, none of which were moved into the
  // document.
  if (auto n = steps::nature(c)) doc["nature"] = std::move(*n);
  assign_note_keys(doc);
  return doc;
}

}  // namespace

Value build(const SkeletonInput& in) { return document(in, nullptr, nullptr); }

// Consumes `in.files`: the entries come back in `out.files` as records, and the caller should not
// count on the diffs afterwards.
Apart build_apart(SkeletonInput& in) {
  Apart out;
  out.doc = document(in, &in.files, &out.files);
  return out;
}

// Fills `out.texts` and leaves `out.files` empty, since document() prefers texts when it is given
// both.
Apart build_apart_texts(SkeletonInput& in) {
  Apart out;
  out.doc = document(in, &in.files, &out.files, &out.texts);
  return out;
}

// Gives one whole document again: read_back_apart does the digest and leaves `files` empty, then
// each entry's text is parsed and appended in order. The first parse error ends it.
ReadBack read_back(Apart apart, vintrel_core::digest::Sha256* digest) {
  auto read = read_back_apart(std::move(apart), digest);
  if (!read) return read.error();
  TextApart held = std::move(read).value();
  if (!held.doc.is_object() || !held.doc.contains("files")) return std::move(held.doc);
  auto& list = held.doc["files"].get_ref<Value::array_t&>();
  list.reserve(held.files.size());
  for (auto& text : held.files) {
    auto v = vintrel_core::json::parse(text);
    if (!v) return v;
    // Swapping with an empty string releases the memory at once, where clear() could keep it, so
    // the texts shrink away as the parsed entries grow.
    std::string().swap(text);
    list.push_back(std::move(v).value());
  }
  return std::move(held.doc);
}

// Feeds the digest the compact text of the whole document, entries included, without ever holding
// that text in one string. For members a, files (x, y) and b it receives `{"a":`, a's value,
// `,"files":[`, x, `,`, y, `]`, `,"b":`, b's value, `}`. The parsed members go to `out.doc` and
// the entries stay as texts in `out.files`.
ReadBackApart read_back_apart(Apart apart, vintrel_core::digest::Sha256* digest) {
  namespace json = vintrel_core::json;
  const auto digested = [&](std::string_view text) {
    if (digest) digest->update(text);
  };
  TextApart out;
  if (!apart.doc.is_object()) {
    const std::string text = json::to_compact(apart.doc);
    digested(text);
    auto v = json::parse(text);
    if (!v) return v.error();
    out.doc = std::move(v).value();
    return out;
  }
  auto& members = apart.doc.get_ref<Value::object_t&>();
  out.doc = Value::object();
  out.doc.get_ref<Value::object_t&>().reserve(members.size());
  std::string piece;
  // Holds the punctuation and key still owed to the digest: "{" before the first member, ","
  // before the later ones.
  std::string head = "{";
  for (auto& [key, value] : members) {
    json::write_string(head, key);
    head += ':';
    if (key != "files") {
      piece.clear();
      json::write_compact(piece, value);
      // Frees the member as soon as its text exists, so the old value and its parsed copy are not
      // held together.
      Value().swap(value);
      digested(head);
      digested(piece);
      auto v = json::parse(piece);
      if (!v) return v.error();
      out.doc[key] = std::move(v).value();
    } else {
      head += '[';
      // Ready texts take precedence and are moved out unchanged; otherwise the texts are made from
      // the records below.
      if (!apart.texts.empty()) {
        for (std::size_t i = 0; i < apart.texts.size(); ++i) {
          digested(i ? std::string_view(",") : std::string_view(head));
          digested(apart.texts[i]);
        }
        out.files = std::move(apart.texts);
        digested("]");
        out.doc[key] = Value::array();
        head = ",";
        continue;
      }
      out.files.reserve(apart.files.size());
      for (std::size_t i = 0; i < apart.files.size(); ++i) {
        std::string text;
        order::file().write_compact(&apart.files[i], text);
        // The entry's record is freed as soon as its text is made.
        apart.files[i] = model::File();
        digested(i ? std::string_view(",") : std::string_view(head));
        digested(text);
        out.files.push_back(std::move(text));
      }
      // The loop sends `head` with its first entry, so without entries the key and "[" are still
      // unsent.
      if (apart.files.empty()) digested(head);
      digested("]");
      out.doc[key] = Value::array();
    }
    head = ",";
  }
  // Without members `head` was never sent, so the opening brace has to be supplied here too.
  digested(members.empty() ? "{}" : "}");
  return out;
}

// Gives the sink the document in pieces of about 64 KiB. A piece can be larger, as the size is
// checked only after a whole member or entry was added. The sink must copy what it wants to keep,
// because the buffer is reused after each call.
void write_pieces(const Value& doc, const std::vector<std::string>& files,
                  const std::function<void(std::string_view)>& sink) {
  namespace json = vintrel_core::json;
  constexpr std::size_t kPiece = std::size_t{1} << 16;
  if (!doc.is_object()) {
    json::write_compact_pieces(doc, kPiece, sink);
    return;
  }
  // When the document does not hold its files apart, its own `files` member is written like the
  // others and the `files` argument is ignored.
  const bool apart = rules::holds_files_apart(doc);
  std::string buf;
  auto flush = [&](bool all) {
    if (buf.size() >= kPiece || (all && !buf.empty())) {
      sink(buf);
      buf.clear();
    }
  };
  buf += '{';
  bool first = true;
  for (const auto& [key, value] : doc.get_ref<const Value::object_t&>()) {
    if (!first) buf += ',';
    first = false;
    json::write_string(buf, key);
    buf += ':';
    if (apart && key == "files") {
      buf += '[';
      for (std::size_t i = 0; i < files.size(); ++i) {
        if (i) buf += ',';
        buf += files[i];
        flush(false);
      }
      buf += ']';
    } else {
      json::write_compact(buf, value);
    }
    flush(false);
  }
  buf += '}';
  flush(true);
}

// Appends to `out` without clearing it and leaves `apart` untouched. The entries come from
// `apart.files` alone, so this fits the result of build_apart, not that of build_apart_texts.
void write_compact(const Apart& apart, std::string& out) {
  const auto* members = apart.doc.is_object() ? &apart.doc.get_ref<const Value::object_t&>() : nullptr;
  if (!members) {
    vintrel_core::json::write_compact(out, apart.doc);
    return;
  }
  out += '{';
  bool first = true;
  for (const auto& [key, value] : *members) {
    if (!first) out += ',';
    first = false;
    vintrel_core::json::write_string(out, key);
    out += ':';
    if (key != "files") {
      vintrel_core::json::write_compact(out, value);
      continue;
    }
    out += '[';
    for (std::size_t i = 0; i < apart.files.size(); ++i) {
      if (i) out += ',';
      order::file().write_compact(&apart.files[i], out);
    }
    out += ']';
  }
  out += '}';
}

}  // namespace vintrel_view::skeleton
