/*
 * Builds the view of a run from the files in its folder and writes it back. `base_document`
 * prepares the skeleton with the blind spots, executions and threads; `assemble_parts` merges the
 * agent's sections into it, with the fact ids and the quoted code read from git; `rebuild_parts`
 * does this under a lock, then writes "view.json" and a log line. What the caller already has in
 * memory comes in as `Held` and replaces reads from disk. `file_diff` and `write_file_diff` give
 * the diff of one file of the view.
 */
#include "agent/runview.hpp"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <map>
#include <optional>
#include <system_error>
#include <unordered_set>
#include <variant>

#include "agent/journal.hpp"
#include "agent/reads.hpp"
#include "core/commands/record.hpp"
#include "core/file.hpp"
#include "core/git.hpp"
#include "core/journal.hpp"
#include "core/path.hpp"
#include "core/secret_paths.hpp"
#include "core/text.hpp"
#include "view/executions.hpp"
#include "view/merge/merge.hpp"
#include "view/quotes.hpp"
#include "view/schema.hpp"
#include "view/skeleton/files.hpp"
#include "view/skeleton/skeleton.hpp"

namespace vintrel_agent::runview {

namespace {

using vintrel_core::text::clip;
using vintrel_core::text::trim;

Result<void> write_compact(const fs::path& path, const Value& v, const std::string& label) {
  auto r = vintrel_core::file::write_json_compact(path, v);
  if (!r) return Failure(label + ": " + r.error().text());
  return {};
}

// Returns a pointer into `v`, so the value must outlive it and stay unchanged.
const std::string* str_member(const Value& v, const char* key) {
  if (!v.is_object()) return nullptr;
  auto it = v.find(key);
  return it != v.end() && it->is_string() ? &it->get_ref<const std::string&>() : nullptr;
}

const Value* pointer(const Value& v, const char* p) {
  // A malformed pointer text makes the JSON library throw; the caller gets null, as for a member
  // that is absent.
  try {
    const auto ptr = Value::json_pointer(p);
    return v.contains(ptr) ? &v.at(ptr) : nullptr;
  } catch (...) {
    return nullptr;
  }
}

void append_blind_spot(Value& doc, Value spot) {
  // A missing or wrongly typed list is replaced by an empty one, so the append below cannot fail
  // on its type.
  if (!doc.contains("blindSpots") || !doc["blindSpots"].is_array()) doc["blindSpots"] = Value::array();
  doc["blindSpots"].push_back(std::move(spot));
}

// The cause of a run outside the sandbox, from the code its record gives, else (a record written
// before the code was) from the reason noted.
std::string sandbox_cause(const std::optional<std::string>& code, const std::optional<std::string>& reason) {
  using vintrel_core::commands::record::Unconfined;
  // A code that is known decides alone. An unknown one falls through to the words of the reason,
  // and with neither the general sentence is given.
  if (code) {
    if (const auto known = vintrel_core::commands::record::unconfined_named(*code)) {
      switch (*known) {
        case Unconfined::Declared: return "sandbox: false dans .review/config.yml";
        case Unconfined::BubblewrapAbsent: return "bubblewrap absent";
        case Unconfined::UserNamespacesRefused: return "espaces de noms utilisateur désactivés";
        case Unconfined::Unavailable: return "pas de sandbox sur ce système";
      }
    }
  }
  if (!reason) return "pas de sandbox sur ce système";
  if (reason->find("sandbox: false") != std::string::npos) return "sandbox: false dans .review/config.yml";
  if (reason->find("bubblewrap absent") != std::string::npos) return "bubblewrap absent";
  if (reason->find("espaces de noms utilisateur désactivés") != std::string::npos)
    return "espaces de noms utilisateur désactivés";
  return "pas de sandbox sur ce système";
}

}  // namespace

// Three outcomes: a value, an empty optional when the file is absent, and a failure when it is
// there but cannot be read or parsed. Callers rely on the difference, because absent is normal for
// most files of a run.
Result<std::optional<Value>> read_json(const fs::path& path) {
  auto text = vintrel_core::file::read_bytes(path);
  if (!text) {
    const int err = text.error().code;
    // Missing when opened: absent, even if another writer renames it in place just after.
    if (err == ENOENT || err == ENOTDIR) return std::optional<Value>();
    std::error_code ec;
    // Another error may hide a file that has gone in the meantime. It counts as absent only when
    // the check itself worked; if existence cannot be told, the read error stands.
    if (!fs::exists(path, ec) && !ec) return std::optional<Value>();
    return Failure("cannot read " + path.string() + ": " + text.error().text);
  }
  auto v = vintrel_core::json::parse(*text);
  if (!v) return Failure(path.string() + ": invalid JSON: " + vintrel_core::error::Error(v.error()).text());
  return std::optional<Value>(std::move(v).value());
}

Result<std::optional<Value>> load_skeleton(const fs::path& run) {
  auto s = read_json(run / "skeleton.json");
  if (!s) return Failure("skeleton.json: " + s.error().message());
  // Only an absent skeleton gives way to "view.json"; a broken one is reported, so that a merged
  // view does not silently take its place.
  if (s.value()) return std::move(s).value();
  auto v = read_json(run / "view.json");
  if (!v) return Failure("view.json: " + v.error().message());
  return std::move(v).value();
}

bool agent_finished(const fs::path& run) {
  auto a = read_json(run / "agent.json");
  // An unreadable or absent record means not finished, so the steps kept for a finished agent are
  // put off rather than run too early.
  if (!a || !a.value()) return false;
  const auto* st = str_member(*a.value(), "status");
  return st && *st == "done";
}

std::vector<Value> executions(const fs::path& run) { return vintrel_view::executions::entries(run); }

std::vector<Value> threads(const fs::path& run, const std::unordered_set<std::string>& paths) {
  std::vector<Value> out;
  auto text = vintrel_core::journal::read_journal(run / "threads.jsonl");
  // An unreadable journal gives no threads and no error; the view is then built without them.
  if (!text) return out;
  // Ids in the order of their first question. The map below sorts by id, so it cannot give that
  // order back.
  std::vector<std::string> order;
  std::map<std::string, Value> questions, answers;
  std::string_view all = text.value();
  while (!all.empty()) {
    const std::size_t nl = all.find('\n');
    std::string_view line = all.substr(0, nl);
    all = nl == std::string_view::npos ? std::string_view() : all.substr(nl + 1);
    if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
    // A line that is not UTF-8 (torn inside a character by a killed writer, or broken by hand)
    // does not parse: it is skipped alone, never taking the other questions with it.
    auto v = vintrel_core::json::parse(line);
    if (!v) continue;
    const Value& rec = v.value();
    const auto* type = str_member(rec, "type");
    if (!type) continue;
    if (*type == "question") {
      if (const auto* id = str_member(rec, "id")) {
        // A question written again keeps its first place but takes the content of the latest
        // record.
        if (!questions.count(*id)) order.push_back(*id);
        questions[*id] = rec;
      }
    } else if (*type == "answer") {
      // Also the latest one wins. Answers are matched after the whole journal is read, so their
      // place relative to the question does not matter.
      if (const auto* q = str_member(rec, "question")) answers[*q] = rec;
    }
  }
  for (const auto& id : order) {
    const Value& q = questions[id];
    const auto* qt = str_member(q, "text");
    // A question without text is left out together with its answer.
    if (!qt || trim(*qt).empty()) continue;
    Value t = Value::object();
    t["id"] = id;
    t["by"] = "reviewer";
    t["question"] = clip(trim(*qt), 500);
    t["status"] = "open";
    if (const auto* at = str_member(q, "at")) {
      std::string_view day = *at;
      // Cuts an ISO time to its date, ten bytes, but only if that does not split a character; any
      // other text is left to the clip below.
      if (day.size() >= 10 && vintrel_core::text::floor_char_boundary(day, 10) == 10) day = day.substr(0, 10);
      t["note"] = clip(trim(day), 20);
    }
    if (q.contains("context") && q["context"].is_object()) {
      const Value& c = q["context"];
      const auto* path = str_member(c, "path");
      // A question about a file that is not in the view is kept but gets no anchor, so `at` never
      // names an unlisted file.
      if (path && paths.count(*path)) {
        Value a = Value::object();
        a["path"] = *path;
        const Value* line = c.contains("line") ? &c["line"] : nullptr;
        // A line that is zero, negative or not an integer leaves the anchor on the file alone,
        // without end line or side.
        if (line && line->is_number_integer() && line->get<std::int64_t>() > 0) {
          const std::int64_t l = line->get<std::int64_t>();
          a["line"] = l;
          if (c.contains("endLine") && c["endLine"].is_number_integer() && c["endLine"].get<std::int64_t>() > l)
            a["endLine"] = c["endLine"];
          if (const auto* side = str_member(c, "side"); side && *side == "base") a["side"] = "base";
        }
        t["at"] = std::move(a);
      }
    }
    if (auto ai = answers.find(id); ai != answers.end()) {
      const Value& ans = ai->second;
      const auto* st = str_member(ans, "status");
      std::optional<std::string> status;
      // Any other status leaves `status` empty, and the thread stays open without an answer.
      if (st && *st == "answered") status = "answered";
      else if (st && (*st == "cannot-answer" || *st == "error")) status = "cannot-answer";
      if (status) {
        const auto* at = str_member(ans, "text");
        std::string text = at ? std::string(trim(*at)) : std::string();
        // A refusal without text gets a stock sentence, whereas an "answered" record without text
        // fails the next test and leaves the question open.
        if (text.empty() && *status == "cannot-answer") text = "Pas de réponse établie.";
        if (!text.empty()) {
          t["answer"] = clip(text, 900);
          Value sources = Value::array();
          if (ans.contains("sources") && ans["sources"].is_array())
            for (const auto& s : ans["sources"])
              if (s.is_object() && !s.empty() && sources.size() < 20) sources.push_back(s);
          // The list is never left empty: with no usable source, the question's own id stands in.
          if (sources.empty()) sources.push_back(id);
          t["sources"] = std::move(sources);
          t["status"] = *status;
          const auto* fmt = str_member(ans, "format");
          // The structured answer is added only when its format, lead and blocks all have the
          // right type. The plain text set above is there in either case, so a reader that ignores
          // `doc` loses nothing.
          if (fmt && *fmt == "answer/2" && str_member(ans, "lead") && ans.contains("blocks") &&
              ans["blocks"].is_array()) {
            Value doc = Value::object();
            doc["format"] = ans["format"];
            doc["lead"] = ans["lead"];
            doc["blocks"] = ans["blocks"];
            if (ans.contains("followups") && ans["followups"].is_array() && !ans["followups"].empty())
              doc["followups"] = ans["followups"];
            if (ans.contains("meta") && ans["meta"].is_object()) doc["meta"] = ans["meta"];
            t["doc"] = std::move(doc);
          }
        }
      }
    }
    out.push_back(std::move(t));
  }
  return out;
}

// The bool of the result tells whether a skeleton or view was found; when false, the document is
// an empty one built here. A `skeleton` passed in is used instead of the files on disk. `changed`
// may be null.
Result<std::pair<Value, bool>> base_document(const fs::path& run, std::optional<Value> skeleton, bool* changed) {
  // Whether the document read is changed below.
  bool touched = false;
  // Its destructor reports `touched` on every way out, the early failures included. It holds a
  // reference, so `touched` must be declared before it.
  struct Tell {
    bool& touched;
    bool* changed;
    ~Tell() {
      if (changed) *changed = touched;
    }
  } tell{touched, changed};
  auto sk = skeleton ? Result<std::optional<Value>>(std::move(skeleton)) : load_skeleton(run);
  if (!sk) return Failure(sk.error());
  Value doc;
  bool flag = false;
  // JSON that is not an object counts as no skeleton, exactly like a missing file.
  if (sk.value() && sk.value()->is_object()) {
    doc = std::move(*sk.value());
    flag = true;
  } else {
    doc = vintrel_view::skeleton::build(vintrel_view::skeleton::SkeletonInput{});
  }
  if (agent_finished(run) && doc.contains("blindSpots") && doc["blindSpots"].is_array()) {
    // Set even if no entry turns out to be dropped. That errs on the careful side: the caller then
    // does not reuse the diagnostics of the untouched skeleton.
    touched = true;
    Value& bs = doc["blindSpots"];
    Value kept = Value::array();
    for (const auto& b : bs) {
      const auto* k = str_member(b, "kind");
      const auto* s = str_member(b, "status");
      // Only the agent's own pending entry goes, since it is outdated once the agent is done.
      // Other kinds, and agent entries with another status, stay.
      if (!(k && *k == "agent" && s && *s == "pending")) kept.push_back(b);
    }
    if (kept.empty()) {
      // The last member takes the place the blind spots had.
      Value swapped = Value::object();
      // The name must be known before the second loop, which needs it on reaching the blind spots.
      // The members a, blindSpots, b, c are written as a, c, b.
      std::string last;
      for (auto it = doc.begin(); it != doc.end(); ++it) last = it.key();
      // The sections are moved over, never copied: each is taken once.
      for (auto it = doc.begin(); it != doc.end(); ++it) {
        // Already moved into the gap, so it must not be taken again: its value here is only a
        // moved-from remainder.
        if (it.key() == last && last != "blindSpots") continue;
        if (it.key() == "blindSpots") {
          if (last != "blindSpots") swapped[last] = std::move(doc[last]);
          continue;
        }
        swapped[it.key()] = std::move(it.value());
      }
      doc = std::move(swapped);
    } else {
      bs = std::move(kept);
    }
  }
  // Executions that ran outside the sandbox.
  std::vector<std::uint64_t> outside;
  std::optional<std::string> reason;
  std::optional<std::string> code;
  bool noted = false;
  for (const auto& [n, v] : vintrel_view::executions::records(run)) {
    const Value* off = pointer(v, "/sandbox/enabled");
    // Only an explicit false counts; a record that does not say whether the sandbox was on is not
    // reported.
    if (!off || *off != false) continue;
    outside.push_back(n);
    // The first record with a text for its reason supplies both reason and code, so the two never
    // come from different runs. The later ones only add their number.
    if (noted) continue;
    if (const Value* r = pointer(v, "/sandbox/reason"); r && r->is_string()) {
      reason = r->get<std::string>();
      if (const Value* c = pointer(v, "/sandbox/cause"); c && c->is_string()) code = c->get<std::string>();
      noted = true;
    }
  }
  if (!outside.empty()) {
    touched = true;
    // Sorted as numbers, so X-2 comes before X-10.
    std::sort(outside.begin(), outside.end());
    std::string list;
    // Names at most eight runs: with ten, the list ends after the eighth and " …" is added.
    for (std::size_t i = 0; i < outside.size() && i < 8; ++i)
      list += (i ? ", " : "") + ("X-" + std::to_string(outside[i]));
    if (outside.size() > 8) list += " …";
    Value spot = Value::object();
    spot["kind"] = "sandbox";
    spot["reason"] = clip(list + " : code de la MR exécuté hors sandbox (" + sandbox_cause(code, reason) +
                              "). Il a pu écrire hors du worktree et utiliser le réseau.",
                          200);
    spot["status"] = "unavailable";
    append_blind_spot(doc, std::move(spot));
  }
  if (auto list = executions(run); !list.empty()) {
    touched = true;
    Value all = doc.contains("executions") && doc["executions"].is_array() ? doc["executions"] : Value::array();
    // An entry already in the document wins over one from the folder with the same id, so building
    // on an older view adds no duplicates.
    std::unordered_set<std::string> ids;
    for (const auto& e : all)
      if (const auto* id = str_member(e, "id")) ids.insert(*id);
    for (auto& e : list)
      if (!ids.count(e["id"].get<std::string>())) all.push_back(std::move(e));
    doc["executions"] = std::move(all);
  }
  std::unordered_set<std::string> paths;
  if (doc.contains("files") && doc["files"].is_array())
    for (const auto& f : doc["files"])
      if (const auto* p = str_member(f, "path")) paths.insert(*p);
  if (auto ts = threads(run, paths); !ts.empty()) {
    touched = true;
    // Replaces the member as a whole: the journal is the complete source. With no thread in it,
    // whatever the document had stays.
    doc["threads"] = Value(ts);
  }
  return std::make_pair(std::move(doc), flag);
}

Result<std::vector<Section>> sections(const fs::path& run) {
  std::vector<Section> out;
  const fs::path folder = run / "sections";
  // The folder is listed once: a section whose file it does not hold is not tried. A folder
  // that is not there holds none; one that cannot be listed has each of its files tried.
  std::optional<std::unordered_set<std::string>> held;
  if (DIR* d = ::opendir(folder.c_str())) {
    held.emplace();
    // `readdir` returns null both at the end and on failure; only an errno cleared beforehand
    // tells the two apart.
    errno = 0;
    while (const dirent* e = ::readdir(d)) held->insert(e->d_name);
    // A half-read listing would hide sections that exist, so it is thrown away and each file is
    // tried instead.
    if (errno != 0) held.reset();
    ::closedir(d);
  } else if (errno == ENOENT || errno == ENOTDIR) {
    return out;
  }
  const auto& props = vintrel_view::schema::view_outline()["properties"];
  // The schema, not the folder, gives the names and their order. Files with any other name are
  // ignored, and the result does not depend on how the folder lists them.
  for (auto it = props.begin(); it != props.end(); ++it) {
    std::string name = it.key() + ".json";
    if (held && !held->contains(name)) continue;
    const fs::path p = folder / name;
    auto v = read_json(p);
    if (!v) return Failure(v.error());  // its text names the file already
    // A file that vanished after the listing is skipped, but one that cannot be read or parsed has
    // failed the whole call above.
    if (v.value()) out.emplace_back(it.key(), std::move(*v.value()));
  }
  return out;
}

Result<std::optional<std::vector<Value>>> facts(const fs::path& run) {
  auto v = read_json(run / "facts.json");
  if (!v) return Failure("facts.json: " + v.error().message());
  if (!v.value()) return std::optional<std::vector<Value>>();
  const Value& f = *v.value();
  std::vector<Value> out;
  // Accepts a bare array or an object with a `facts` array. Any other shape gives an empty list,
  // which is not the same as the empty optional for a missing file.
  if (f.is_array()) out.assign(f.begin(), f.end());
  else if (f.is_object() && f.contains("facts") && f["facts"].is_array())
    out.assign(f["facts"].begin(), f["facts"].end());
  return std::optional<std::vector<Value>>(std::move(out));
}

std::optional<std::unordered_set<std::string>> fact_ids(const fs::path& run) {
  auto v = read_json(run / "facts.json");
  // Unlike `facts`, this makes no difference between an absent and a broken file: both mean that
  // the ids are unknown.
  if (!v || !v.value()) return std::nullopt;
  return vintrel_view::fact_ids(*v.value());
}

std::vector<FingerprintEntry> fingerprint(const fs::path& run) {
  std::vector<FingerprintEntry> out;
  auto add = [&](const std::string& name) -> bool {
    struct stat st {};
    // A file that is not there gets no entry, so its appearing or going changes the fingerprint
    // too.
    if (::stat((run / name).c_str(), &st) != 0) return false;
    std::uint64_t ns = 0;
    // A time before 1970 is recorded as 0, since the conversion to unsigned would turn it into a
    // huge number. Otherwise 2 seconds and 5 nanoseconds give 2000000005.
    if (st.st_mtim.tv_sec >= 0)
      ns = static_cast<std::uint64_t>(st.st_mtim.tv_sec) * 1000000000ull +
           static_cast<std::uint64_t>(st.st_mtim.tv_nsec);
    out.push_back({name, ns, static_cast<std::uint64_t>(st.st_size)});
    return true;
  };
  const bool skeleton = add("skeleton.json");
  for (const char* n : {"facts.json", "threads.jsonl"}) add(n);
  // Once the agent has finished, its reads decide the unopened-files blind spot.
  if (add("agent.json")) add("agent-reads.jsonl");
  // Counted only when it serves as the base in place of the skeleton. Otherwise it is the result
  // of a rebuild, and each rebuild would change the fingerprint of its own input.
  if (!skeleton) add("view.json");
  for (const char* dir : {"sections", "executions"}) {
    std::error_code ec;
    // A missing folder sets `ec`, so the loop does not run and the folder adds nothing.
    fs::directory_iterator it(run / dir, ec), end;
    for (; !ec && it != end; it.increment(ec)) {
      const std::string name = vintrel_core::text::to_utf8_lossy(it->path().filename().string());
      if (name.size() >= 5 && name.compare(name.size() - 5, 5, ".json") == 0) add(std::string(dir) + "/" + name);
    }
  }
  // Folders are listed in no fixed order; without the sort, two equal states could compare as
  // different.
  std::sort(out.begin(), out.end());
  return out;
}

// Gives the text at base and head of the files quoted in the sections. An empty result has several
// meanings: nothing is quoted, the check could not be made at all (`unchecked` says why), or no
// single file gave a text (`unread` says why for each).
std::optional<vintrel_view::quotes::FileTable> code_files(const fs::path& run, const Value& doc,
                                                          const std::vector<Section>& secs,
                                                          const std::vector<fs::path>& repositories,
                                                          std::string* unchecked, std::vector<UnreadFile>* unread) {
  const auto wanted = vintrel_view::quotes::wanted_files(secs);
  if (wanted.empty()) return std::nullopt;
  // Notes why the whole check is off and returns the empty result, so a caller can write `return
  // why(...)`.
  auto why = [&](std::string text) {
    if (unchecked) *unchecked = std::move(text);
    return std::nullopt;
  };
  const Value* base = pointer(doc, "/run/base");
  const Value* head = pointer(doc, "/run/head");
  if (!base || !base->is_string() || !head || !head->is_string())
    return why("the view names no base or head commit to read them at");
  // The folders run.json names, then those the caller was given (a review server's worktrees).
  std::vector<fs::path> folders;
  auto header = read_json(run / "run.json");
  if (header && header.value())
    for (const char* p : {"/repo", "/worktrees/head", "/worktrees/base"}) {
      const Value* folder = pointer(*header.value(), p);
      if (folder && folder->is_string()) folders.emplace_back(folder->get<std::string>());
    }
  folders.insert(folders.end(), repositories.begin(), repositories.end());
  std::optional<vintrel_core::git::Git> git;
  // The first folder that exists and lies in a repository is used, so the order above is an order
  // of preference. Going to its top level matters because the view's paths start there.
  for (const auto& folder : folders) {
    std::error_code ec;
    if (!fs::is_directory(folder, ec)) continue;
    auto top = vintrel_core::git::Git(folder).toplevel();
    if (!top) continue;
    git.emplace(std::move(top).value());
    break;
  }
  if (!git)
    return why(folders.empty() ? "the run has no run.json naming its repository, and no worktree was given"
                               : "no repository could be opened in the folders of run.json or the given worktrees");
  std::map<std::string, std::string> not_read;  // path of the view → why
  struct Entry {
    std::string path;            // as the view writes it
    std::string name, old_name;  // the names git holds
    bool has_base, has_head;
  };
  std::vector<Entry> entries;
  std::unordered_set<std::string> listed;
  if (doc.contains("files") && doc["files"].is_array())
    for (const auto& f : doc["files"]) {
      const auto* p = str_member(f, "path");
      // Files that no section quotes are never read from git.
      if (!p || !wanted.count(*p)) continue;
      listed.insert(*p);
      // For a renamed file the base text is found under the old name and the head text under the
      // new one. An added file has no base side and a removed file no head side, so neither is
      // asked for.
      const auto* old = str_member(f, "oldPath");
      const auto* st = str_member(f, "status");
      // The view spells names as the diff does; git is given the names they stand for.
      Entry e{*p, vintrel_core::text::name_bytes(*p), vintrel_core::text::name_bytes(old ? *old : *p),
              !(st && *st == "added"), !(st && *st == "removed")};
      // Only plain paths of the change are read through git; secret-looking files never are.
      if (!readable_path(e.name) || !readable_path(e.old_name)) {
        not_read[e.path] = "this path is not read from the repository";
        continue;
      }
      entries.push_back(std::move(e));
    }
  for (const auto& p : wanted)
    if (!listed.count(p)) not_read[p] = "it is not a file of this view";
  std::vector<std::string> base_paths, head_paths;
  for (const auto& e : entries) {
    if (e.has_base) base_paths.push_back(e.old_name);
    if (e.has_head) head_paths.push_back(e.name);
  }
  // A list per name, because two entries may share one old name and each needs its own text;
  // `take` hands them out from the front.
  std::unordered_map<std::string, std::vector<std::optional<std::string>>> base_texts, head_texts;
  auto read_side = [&](const std::string& rev, const std::vector<std::string>& paths, auto& into) {
    // A change that only adds files has nothing to read at the base; this counts as success
    // without a call to git.
    if (paths.empty()) return true;
    // A link is read as the file it names, as the file tool shows it.
    auto texts = vintrel_core::git::files_at_following_links(*git, rev, paths);
    if (!texts) return false;
    for (auto& [p, t] : texts.value()) into[p].push_back(std::move(t));
    return true;
  };
  if (!read_side(base->get<std::string>(), base_paths, base_texts) ||
      !read_side(head->get<std::string>(), head_paths, head_texts))
    return why("git could not read the files at the run's commits");
  auto take = [](auto& table, const std::string& p) -> std::optional<std::string> {
    auto it = table.find(p);
    if (it == table.end() || it->second.empty()) return std::nullopt;
    auto t = std::move(it->second.front());
    it->second.erase(it->second.begin());
    return t;
  };
  vintrel_view::quotes::FileTable out;
  for (const auto& e : entries) {
    vintrel_view::quotes::Versions v;
    if (e.has_base) v.base = take(base_texts, e.old_name);
    if (e.has_head) v.head = take(head_texts, e.name);
    // A file git and the tools call binary has no text to find code in: its quotes stand.
    const auto binary = [](const std::optional<std::string>& t) { return t && vintrel_core::git::looks_binary(*t); };
    if (binary(v.base) || binary(v.head)) {
      not_read[e.path] = "it is a binary file";
      // Another entry with the same path may have stored a text already, and the binary verdict
      // overrides it.
      out.erase(e.path);
    } else if (v.base || v.head) {
      out[e.path] = std::move(v);
      // In the other direction, a text that was found clears the note an earlier entry with the
      // same path left.
      not_read.erase(e.path);
    } else {
      not_read[e.path] = "it is at neither commit of the view";
    }
  }
  if (unread)
    for (auto& [path, why] : not_read) unread->push_back({path, std::move(why)});
  // `unchecked` stays untouched here, so the caller does not mistake this for a check that could
  // not be made.
  if (out.empty()) return std::nullopt;
  return out;
}

Result<std::optional<Parts>> assemble_parts(const fs::path& run, bool give_up, Held held) {
  // Both pointers lead into the parameter `held`, and at most one is set; with neither, everything
  // is read from the run folder.
  auto* written = std::get_if<vintrel_view::skeleton::Written>(&held);
  Kept* kept = std::get_if<Kept>(&held);
  // Entries held apart stay apart only when nothing of the folder the assembly reads (sections,
  // the agent's reads, threads) asks for them; otherwise they are put in place first.
  std::shared_ptr<const std::vector<std::string>> apart = written ? written->files : nullptr;
  // Keeps the sections read for the test below, so that they are not read a second time further
  // down.
  std::optional<Result<std::vector<Section>>> listed;
  if (apart) {
    std::error_code ec;
    const auto& secs = listed.emplace(sections(run));
    const bool plain =
        give_up && secs && secs.value().empty() && !agent_finished(run) && !fs::exists(run / "threads.jsonl", ec);
    // Apart is kept only if nothing will look at the entries: no sections, no finished agent, no
    // threads, and a caller that does not want the merged document. Otherwise they are put back
    // first, since the steps below expect to find them in `files`.
    if (!plain || !vintrel_view::rules::holds_files_apart(written->doc)) {
      vintrel_view::rules::put_in_place(written->doc, vintrel_view::skeleton::read_apart(*apart));
      apart = nullptr;
    }
  }
  // Stays true for a base held by the caller, about which nothing is known here; `base_document`
  // overwrites it in the other case.
  bool changed = true;
  // The base document read here, or a copy of the held one that the blind spot below changes.
  Value doc;
  const Value* from = nullptr;
  if (kept) {
    // The held base was built without a skeleton, so there is no view to assemble.
    if (!kept->base->second) return std::optional<Parts>();
    from = &kept->base->first;
  } else {
    // Moves the document out of `written`; from here on only its other members may be used.
    auto base = base_document(run, written ? std::optional<Value>(std::move(written->doc)) : std::nullopt, &changed);
    if (!base) return Failure(base.error());
    if (!base.value().second) return std::optional<Parts>();
    doc = std::move(base.value().first);
    from = &doc;
  }
  auto secs = listed ? std::move(*listed) : sections(run);
  if (!secs) return Failure(secs.error());
  // Once the agent has finished, the changed files it neither opened nor cited.
  if (agent_finished(run))
    if (auto spot = reads::unopened_blind_spot(run, *from, secs.value())) {
      // The base held by the caller must not be altered, so it is copied just before the first
      // change, and only if there is one.
      if (from != &doc) doc = *from;
      from = &doc;
      append_blind_spot(doc, std::move(*spot));
      changed = true;
    }
  Parts parts;
  for (const auto& [name, value] : secs.value()) parts.sections.push_back(name);
  vintrel_view::assemble::MergeContext ctx;
  // Ids held in memory are moved rather than read again; only without them is "facts.json" opened.
  ctx.facts = written ? std::move(written->fact_ids) : kept ? std::move(kept->fact_ids) : fact_ids(run);
  std::string unchecked;
  std::vector<UnreadFile> unread;
  ctx.code =
      code_files(run, *from, secs.value(), kept ? kept->repositories : std::vector<fs::path>{}, &unchecked, &unread);
  // Quoted code that cannot be read now keeps what the last check of it found.
  std::optional<Value> earlier;
  // Needs both conditions: without a reason, either nothing was quoted or the files were looked at
  // one by one, and the old verdicts are not wanted.
  if (!ctx.code && !unchecked.empty()) {
    parts.assembled.quotes_unchecked = std::move(unchecked);
    // Reads the view of the previous rebuild, which `rebuild_parts` overwrites only after this
    // function returns. `ctx` gets a pointer to it, so `earlier` has to live until the merge is
    // done.
    if (auto v = read_json(run / "view.json"); v && v.value()) earlier = std::move(*v.value());
    if (earlier) ctx.earlier = &*earlier;
  }
  // The validation of the skeleton just written stands for the merged view's when the merge
  // leaves that skeleton as it was.
  if (written && !changed && secs.value().empty()) ctx.base_diagnostics = &written->diagnostics;
  if (kept) ctx.near = kept->near.get();
  static const vintrel_view::merge::AssemblyServices services;
  const auto* members = kept && kept->merged_members ? &*kept->merged_members : nullptr;
  // The base read or held here is the merge's own; a base the caller keeps is merged as a copy.
  bool stayed = false;
  // Three ways to merge: with the file entries apart, with a base of our own that may be used up,
  // or with a base of the caller that has to stay intact. After the first two, `doc` must not be
  // read again.
  auto a = apart ? vintrel_view::assemble::assemble_apart(
                       std::move(doc), vintrel_view::skeleton::read_apart(*apart), ctx, services,
                       written->fresh_diagnostics ? &*written->fresh_diagnostics : nullptr, stayed)
           : from == &doc
               ? vintrel_view::assemble::assemble_owned(std::move(doc), secs.value(), ctx, !give_up, services, members)
               : vintrel_view::assemble::assemble_with(*from, secs.value(), ctx, !give_up, services, members);
  Assembled& out = parts.assembled;
  // When set, the view lacks its file entries, and whoever writes it has to put them in from this
  // list, as `rebuild_parts` does.
  if (stayed) out.files_apart = apart;
  out.steps = std::move(a.steps);
  out.diagnostics = std::move(a.diagnostics);
  out.merged = std::move(a.merged);
  out.quotes_unread = std::move(unread);
  const Value& report = a.outcome.report;
  out.outcome.view = std::move(a.outcome.view);
  out.outcome.diagnostics = out.diagnostics;
  // A report without the member counts as not renderable, so a doubtful view does not replace the
  // one on disk.
  out.outcome.renderable = report.value("renderable", false);
  for (const char* k : {"replaced", "downgraded"}) {
    auto& list = std::string(k) == "replaced" ? out.outcome.replaced : out.outcome.downgraded;
    if (report.contains(k))
      for (const auto& r : report[k]) list.push_back({r.value("path", ""), r.value("reason", "")});
  }
  return std::optional<Parts>(std::move(parts));
}

Result<std::optional<Assembled>> rebuild(const fs::path& run, std::string_view cause, Held held) {
  // Asks for no merged document, which lets the assembly give up its inputs instead of copying
  // them.
  auto parts = rebuild_parts(run, cause, false, std::move(held));
  if (!parts) return Failure(parts.error());
  if (!parts.value()) return std::optional<Assembled>();
  return std::optional<Assembled>(std::move(parts.value()->assembled));
}

// Gives an empty result, with no file written, when there is nothing to rebuild. The lock is held
// until the return, so the reads, the merge and both writes belong together.
Result<std::optional<Parts>> rebuild_parts(const fs::path& run, std::string_view cause, bool keep_merged, Held held) {
  // A run folder that is not there has nothing to rebuild, and is not made by the lock.
  if (std::error_code ec; !fs::is_directory(run, ec)) return std::optional<Parts>();
  // Nor is a run without skeleton and view: nothing is written there, not even the lock.
  if (std::error_code ec; !fs::exists(run / "skeleton.json", ec) && !fs::exists(run / "view.json", ec))
    return std::optional<Parts>();
  // Without the lock, two rebuilds at once could each write a view that lacks the other's section.
  auto lock = vintrel_core::file::LockFile::take(run / "view.lock");
  if (!lock) return Failure("cannot lock " + (run / "view.lock").string() + ": " + lock.error().text);
  struct stat st {};
  // A run with only "view.json" gets it copied as its skeleton first. The write below replaces
  // that view with the merged one, and without the copy the next rebuild would merge the sections
  // into a result that already holds them.
  if (::stat((run / "skeleton.json").c_str(), &st) != 0) {
    auto v = read_json(run / "view.json");
    if (!v) return Failure("view.json: " + v.error().message());
    if (v.value())
      if (auto r = write_compact(run / "skeleton.json", *v.value(), "skeleton.json"); !r) return Failure(r.error());
  }
  auto parts = assemble_parts(run, !keep_merged, std::move(held));
  if (!parts) return Failure(parts.error());
  if (!parts.value()) return std::optional<Parts>();
  Assembled& a = parts.value()->assembled;
  // Entries held apart are streamed into the file between the pieces of the view. When the view is
  // not renderable neither branch runs: the earlier "view.json" stays, but the attempt is still
  // logged below.
  if (a.outcome.renderable && a.files_apart) {
    auto r = vintrel_core::file::write_atomic_from(run / "view.json", [&](const auto& put) {
      vintrel_view::skeleton::write_pieces(a.outcome.view, *a.files_apart, put);
      put("\n");
    });
    if (!r) return Failure("view.json: " + r.error().text());
  } else if (a.outcome.renderable) {
    if (auto r = write_compact(run / "view.json", a.outcome.view, "view.json"); !r) return Failure(r.error());
  }
  using vintrel_view::diagnostics::Severity;
  Value data = Value::object();
  data["cause"] = std::string(cause);
  data["renderable"] = a.outcome.renderable;
  data["errors"] = vintrel_view::diagnostics::count(a.diagnostics, Severity::Error);
  data["warnings"] = vintrel_view::diagnostics::count(a.diagnostics, Severity::Warning);
  put_logged_changes(a, data);
  // A failure to log is returned as a failure of the rebuild, although "view.json" may have been
  // replaced by then.
  if (auto r = vintrel_core::journal::append_private_within(run / "view.log.jsonl",
                                                            journal::event("view", std::move(data)), kViewLogBytes);
      !r)
    return Failure("view.log.jsonl: " + r.error().text());
  return parts;
}

void put_logged_changes(const Assembled& a, Value& into) {
  Value replaced = Value::array(), downgraded = Value::array(), steps = Value::array();
  Value cut = Value::object();
  // Keeps the first entries up to the limit and notes in `cut` how many were left out, so a
  // shortened list can be recognised.
  const auto keep = [&](const auto& list, Value& kept, const char* name) {
    for (std::size_t i = 0; i < list.size() && i < kLoggedChanges; ++i) kept.push_back(list[i].to_json());
    if (list.size() > kLoggedChanges) cut[name] = static_cast<std::uint64_t>(list.size() - kLoggedChanges);
  };
  keep(a.outcome.replaced, replaced, "replaced");
  keep(a.outcome.downgraded, downgraded, "downgraded");
  // The steps that changed what the agent wrote come first; the items added as written fill
  // what room is left, in their order.
  std::size_t changed = 0;
  for (const auto& s : a.steps) changed += s.action != vintrel_view::merge::MergeAction::Added;
  // With a limit of 3, two changed steps and five added ones, one added step fits; three are
  // logged and `cut` says 4. The comparison comes first because the unsigned subtraction would
  // wrap when there are more changes than room.
  std::size_t added_room = kLoggedChanges > changed ? kLoggedChanges - changed : 0, changed_room = kLoggedChanges;
  // One pass with two counters keeps the original order of the steps; two separate passes would
  // put all changes in front.
  for (const auto& s : a.steps) {
    std::size_t& room = s.action == vintrel_view::merge::MergeAction::Added ? added_room : changed_room;
    if (room == 0) continue;
    --room;
    steps.push_back(s.to_json());
  }
  if (a.steps.size() > steps.size()) cut["steps"] = static_cast<std::uint64_t>(a.steps.size() - steps.size());
  into["replaced"] = std::move(replaced);
  into["downgraded"] = std::move(downgraded);
  Value merge = Value::object();
  merge["steps"] = std::move(steps);
  into["merge"] = std::move(merge);
  // Present only when something was left out.
  if (!cut.empty()) into["cut"] = std::move(cut);
}

// The same members as `put_logged_changes`, but complete, without a limit and without `cut`.
void put_changes(const Assembled& a, Value& into) {
  Value replaced = Value::array(), downgraded = Value::array(), steps = Value::array();
  for (const auto& r : a.outcome.replaced) replaced.push_back(r.to_json());
  for (const auto& r : a.outcome.downgraded) downgraded.push_back(r.to_json());
  for (const auto& s : a.steps) steps.push_back(s.to_json());
  into["replaced"] = std::move(replaced);
  into["downgraded"] = std::move(downgraded);
  Value merge = Value::object();
  merge["steps"] = std::move(steps);
  into["merge"] = std::move(merge);
}

std::size_t downgrades(const Assembled& a) {
  // Adds two separate sources: the sections downgraded in the outcome and the single merge steps
  // that were.
  return a.outcome.downgraded.size() +
         static_cast<std::size_t>(std::count_if(a.steps.begin(), a.steps.end(), [](const auto& s) {
           return s.action == vintrel_view::merge::MergeAction::Downgraded;
         }));
}

// `code_files` and `file_ask` put this question to the name git knows, after `name_bytes`, because
// the view's spelling of it may differ.
bool readable_path(std::string_view path) {
  // Any byte a file name may hold is read (git is given the name as an argument, never through
  // a shell); only a NUL, which no name holds, is not.
  return vintrel_core::path::form_of(path) == vintrel_core::path::Form::Relative &&
         !vintrel_core::secret_paths::is_secret_path(path);
}

Result<Value> file_diff(const fs::path& repo, const fs::path& run, const std::string& path) {
  auto sk = load_skeleton(run);
  if (!sk) return Failure(sk.error());
  if (!sk.value()) return Failure("skeleton.json is missing for this run");
  // The result of reading the facts is handed on unopened: a broken "facts.json" matters only once
  // a diff was found, not for a file outside the change.
  return file_diff(repo, *sk.value(), read_json(run / "facts.json"), path);
}

namespace {

// What the diff of one file of a view is read from: the repository, the range, the names git
// knows the file by, and the view's entry of it.
struct FileAsk {
  vintrel_core::git::Git git;
  vintrel_core::git::GitRange range;
  std::vector<std::string> paths;
  // Leads into the document given to `file_ask`, which must outlive the request.
  const Value* file = nullptr;
};

// The file of the view `doc` at `path` and how to read its diff; the view's entry alone when
// it lies outside the change.
Result<std::variant<FileAsk, const Value*>> file_ask(const fs::path& repo, const Value& doc, const std::string& path) {
  const Value* file = nullptr;
  if (doc.is_object() && doc.contains("files") && doc["files"].is_array())
    for (const auto& f : doc["files"])
      if (const auto* p = str_member(f, "path"); p && *p == path) {
        file = &f;
        break;
      }
  if (!file) return Failure(path + " is not a file of this view");
  // Answered before the commits are looked at, so an entry outside the change works even in a view
  // that names none.
  if (const auto* st = str_member(*file, "status"); st && *st == "outside") return file;
  const Value* base = pointer(doc, "/run/base");
  if (!base || !base->is_string()) return Failure("the view names no base commit");
  const Value* head = pointer(doc, "/run/head");
  if (!head || !head->is_string()) return Failure("the view names no head commit");
  std::vector<std::string> paths{path};
  // Both names go to git, so that the old side of a renamed file is part of the diff.
  if (const auto* old = str_member(*file, "oldPath")) paths.push_back(*old);
  // The view spells names as the diff does; git is given the names it knows, judged as such.
  for (auto& p : paths) {
    p = vintrel_core::text::name_bytes(p);
    // One unreadable name, old or new, refuses the file; a renamed secret-looking file cannot be
    // shown through its new name.
    if (!readable_path(p)) return Failure(path + ": this path is not read from the repository");
  }
  const vintrel_core::git::Git probe(repo);
  auto top = probe.toplevel();
  if (!top) return Failure("not a git repository: " + repo.string());
  const vintrel_core::git::Git git(std::move(top).value());
  vintrel_core::git::GitRange range{base->get<std::string>(), head->get<std::string>(), base->get<std::string>()};
  return FileAsk{git, std::move(range), std::move(paths), file};
}

}  // namespace

// Writes the diff piece by piece instead of building it in memory. If git fails midway, `out` may
// already hold a part of the text, so a caller must check the result before using what was
// written.
Result<void> write_file_diff(const fs::path& repo, const fs::path& run, const std::string& path, std::ostream& out) {
  auto sk = load_skeleton(run);
  if (!sk) return Failure(sk.error());
  if (!sk.value()) return Failure("skeleton.json is missing for this run");
  VINTREL_TRY(auto asked, file_ask(repo, *sk.value(), path));
  if (auto* outside = std::get_if<const Value*>(&asked)) {
    out << vintrel_core::json::to_compact(**outside) << "\n";
    return {};
  }
  const auto facts_v = read_json(run / "facts.json");
  // Checked before the first piece goes out, so a broken "facts.json" leaves `out` empty.
  if (!facts_v) return Failure("facts.json: " + facts_v.error().message());
  const Value* facts_ptr = facts_v.value() ? &*facts_v.value() : nullptr;
  auto& ask = std::get<FileAsk>(asked);
  const auto* status = str_member(*ask.file, "status");
  vintrel_view::skeleton::files::FullFileText text(facts_ptr, status ? *status : std::string(),
                                                   [&out](std::string_view piece) { out << piece; });
  // Only the sections of the file asked for are written (the diff also holds its old path's).
  vintrel_core::git::Git::DiffSink sink;
  sink.hunk = [&](const vintrel_core::diff::FileDiff& f, const vintrel_core::diff::Hunk& h) {
    if (f.path == path) text.hunk(f, h);
  };
  sink.line = [&](const vintrel_core::diff::FileDiff& f, vintrel_core::diff::DiffLine&& l) {
    if (f.path == path) text.line(f, l);
  };
  sink.file = [&](const vintrel_core::diff::FileDiff& f) {
    if (f.path == path) text.file(f);
  };
  auto read = ask.git.diff_paths_each(ask.range, 3, ask.paths, sink);
  if (!read) return Failure(read.error().text());
  // Reached only when the whole diff was read, and so it means that no section for this path came
  // by.
  if (!text.end()) return Failure(path + " is not in the diff of " + ask.range.base + ".." + ask.range.head);
  out << "\n";
  return {};
}

// The in-memory form: `doc` is the caller's view and need not be on disk. An entry outside the
// change is returned as it stands; otherwise the diff comes back as one value.
Result<Value> file_diff(const fs::path& repo, const Value& doc, const Result<std::optional<Value>>& facts_v,
                        const std::string& path, vintrel_view::skeleton::files::LineCode code) {
  VINTREL_TRY(auto asked, file_ask(repo, doc, path));
  if (auto* outside = std::get_if<const Value*>(&asked)) return **outside;
  auto& ask = std::get<FileAsk>(asked);
  const auto& git = ask.git;
  const auto& range = ask.range;
  auto diffs = git.diff_paths(range, 3, ask.paths);
  if (!diffs) return Failure(diffs.error().text());
  // Points into `diffs`, which therefore has to stay alive until the return.
  const vintrel_core::diff::FileDiff* found = nullptr;
  for (const auto& d : diffs.value())
    if (d.path == path) {
      found = &d;
      break;
    }
  if (!found) return Failure(path + " is not in the diff of " + range.base + ".." + range.head);
  // Tested last, so a path that is unknown or not in the diff gets its own message even when the
  // facts are unreadable too.
  if (!facts_v) return Failure("facts.json: " + facts_v.error().message());
  const Value* facts_ptr = facts_v.value() ? &*facts_v.value() : nullptr;
  return vintrel_view::skeleton::files::full_file(*found, facts_ptr, code);
}

}  // namespace vintrel_agent::runview
