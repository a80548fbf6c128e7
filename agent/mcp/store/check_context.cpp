/*
 * Gathers what an answer may cite into one context, then tests the inline references of the
 * answer's texts against it. Loading fills sets of ids and a list of changed files from the view,
 * or takes the files from the worktrees' diff when there is no view, and then adds what the run
 * folder records. The reference check looks ids up in those sets and, for line references, asks
 * the context for the file's lines, which are kept per side and path. The context holds a plain
 * pointer to the store, so the store has to outlive it.
 */
#include "agent/mcp/store/check_context.hpp"

#include <algorithm>

#include "agent/mcp/store/lookups.hpp"
#include "agent/mcp/store/pages.hpp"
#include "core/git.hpp"
#include "core/journal.hpp"
#include "core/path.hpp"
#include "core/secret_paths.hpp"
#include "core/text.hpp"
#include "view/answer/check.hpp"
#include "view/answer/inline.hpp"

namespace vintrel_agent::mcp::store {

namespace ans = vintrel_view::answer;
namespace il = vintrel_view::answer::inline_text;

namespace {

// The pointer leads into `v` itself, so it is good only while `v` lives unchanged. A non-object, a
// missing key and a value that is not a string all give null.
const std::string* str_member(const Value& v, const char* key) {
  if (!v.is_object()) return nullptr;
  auto it = v.find(key);
  return it != v.end() && it->is_string() ? &it->get_ref<const std::string&>() : nullptr;
}

// Null stands for a missing section as well as for one that is not an array, so callers need a
// single test before they loop.
const Value* section(const Value& view, const char* name) {
  if (!view.is_object()) return nullptr;
  auto it = view.find(name);
  return it != view.end() && it->is_array() ? &*it : nullptr;
}

// Adds to what `into` already holds, which lets several sections share one set; an id found twice
// is kept once.
void add_ids(std::set<std::string>& into, const Value& view, const char* name) {
  for (auto& id : item_ids(section(view, name))) into.insert(std::move(id));
}

const char* side_name(Side s) { return s == Side::Base ? "base" : "head"; }

// Where `rel` leads inside `tree` once every link is followed, relative to the tree; nothing
// when it leads nowhere or out of the tree.
std::optional<std::string> followed_path(const fs::path& tree, const std::string& rel) {
  std::error_code ec;
  // The root is made canonical before the path is followed below it; a tree that cannot be
  // resolved gives nothing.
  const fs::path root = fs::canonical(tree, ec);
  if (ec) return std::nullopt;
  const auto led = vintrel_core::path::lead_below(root, rel);
  // An empty relative path would be the tree itself, which names no file, so it counts as leading
  // nowhere.
  if (led.lead != vintrel_core::path::Lead::Inside || led.rel.empty()) return std::nullopt;
  return led.rel.generic_string();
}

Value r162(const std::string& path, std::string message, std::string hint) {
  return view_error("R162", path, std::move(message), std::move(hint));
}

}  // namespace

std::set<std::string> read_threads(const RunStore& store) {
  std::set<std::string> out;
  auto lines = vintrel_core::journal::read_jsonl(store.run_dir / "threads.jsonl");
  if (!lines) return out;
  for (const auto& l : lines.value()) {
    const auto* type = str_member(l.value, "type");
    const auto* id = str_member(l.value, "id");
    // Both members must be strings: a question line without an id is passed over, as is a line of
    // another type.
    if (type && *type == "question" && id) out.insert(*id);
  }
  return out;
}

Outcome<CheckContext> CheckContext::load(RunStore& store, const std::string& question) {
  CheckContext ctx;
  ctx.store = &store;
  auto cached = store.cached_view();
  if (!cached) return cached.error();
  // Success with a null pointer means the store has no cached view; view.json is then read
  // directly.
  if (cached.value()) {
    // The aliasing constructor points at the document inside the cached view while sharing
    // ownership of the whole, so nothing is copied and the document stays alive as long as the
    // context.
    ctx.view = std::shared_ptr<const Value>(cached.value(), &cached.value()->document());
  } else {
    auto read = runview::read_json(store.run_dir / "view.json");
    if (!read) return "view.json: " + read.error().message();
    // A read that succeeds without a value leaves `view` null, which is no failure: the worktrees'
    // diff then supplies the files.
    if (read.value()) ctx.view = std::make_shared<const Value>(std::move(*read.value()));
  }
  if (ctx.view) {
    const Value& v = *ctx.view;
    add_ids(ctx.notes, v, "notes");
    add_ids(ctx.behaviors, v, "behaviors");
    add_ids(ctx.criteria, v, "criteria");
    add_ids(ctx.changes, v, "changes");
    add_ids(ctx.subjects, v, "subjects");
    add_ids(ctx.evidence, v, "evidence");
    add_ids(ctx.executions, v, "executions");
    // `view_ids` merges the ids of many sections into one set, so it tells that an id exists in
    // the view but not in which section.
    for (const char* s : {"executions", "metrics", "axes", "traces", "screens", "matrices", "graphs", "entityDiffs",
                          "annotations", "threads", "doors", "boxes", "views"})
      add_ids(ctx.view_ids, v, s);
    if (const Value* graphs = section(v, "graphs"))
      for (const auto& g : *graphs) {
        const auto* gid = str_member(g, "id");
        if (!g.is_object()) continue;
        // Node ids are stored with their graph's id in front, so node `n2` of graph `g1` becomes
        // `g1/n2` and equal node ids in two graphs stay apart. This is the form a node reference
        // is compared with.
        for (auto& node : item_ids(section(g, "nodes"))) ctx.graph_nodes.insert((gid ? *gid : "") + "/" + node);
      }
    if (const Value* files = section(v, "files"))
      for (const auto& f : *files) {
        const auto* p = str_member(f, "path");
        const auto* st = str_member(f, "status");
        // Files with status "outside" are left out, so `has_file` refuses them; a file without a
        // status is kept.
        if (p && !(st && *st == "outside")) ctx.files.push_back(*p);
      }
  } else if (auto diffs = store.worktree_diff()) {
    // Without a view only the file list is filled here. A failed diff leaves it empty and does not
    // make the load fail.
    for (const auto& d : diffs.value()) ctx.files.push_back(d.path);
  }
  // Recorded executions join those of the view, so an id known to either source may be cited.
  for (const auto& x : store.recorded_executions().executions) ctx.executions.insert(x);
  if (auto facts = store.run_files().facts(store.run_dir); facts->doc())
    ctx.facts.insert(facts->ids.begin(), facts->ids.end());
  ctx.questions = read_threads(store);
  // The question passed in counts as known even when threads.jsonl does not list it or cannot be
  // read.
  ctx.questions.insert(question);
  // discovery.json is optional: if it is missing or unreadable, `steps` stays empty and the load
  // still succeeds.
  if (auto d = runview::read_json(store.run_dir / "discovery.json"); d && d.value())
    add_ids(ctx.steps, *d.value(), "steps");
  return ctx;
}

bool CheckContext::has_file(const std::string& path) const {
  // The comparison is exact, case included; `resolve_path` is where a looser match is tried.
  return std::find(files.begin(), files.end(), path) != files.end();
}

const Outcome<std::vector<std::string>>& CheckContext::lines(Side side, const std::string& path) {
  auto key = std::make_pair(side, path);
  // Refusals are cached like lines, so a path that failed once gives the same text for the life of
  // the context. The returned reference survives later calls because inserting into a std::map
  // does not move its entries.
  if (auto it = line_cache_.find(key); it != line_cache_.end()) return it->second;
  Outcome<std::vector<std::string>> got = std::vector<std::string>{};
  // The file tool's refusals first (absolute, "..", NUL, secret-looking, outside the tree,
  // not a file, too large, binary); then the text of the commit checked out on that side, so
  // that what is quoted is the committed code, whatever the worktree holds now.
  // A link is quoted as the file it leads to, as the file tool shows it.
  auto checked = store->read_checked(side, path);
  if (!checked) {
    got = checked.error();
  } else {
    const vintrel_core::git::Git git(store->worktree(side));
    const auto followed = followed_path(store->worktree(side), path);
    // When the link cannot be followed inside the worktree, the path is looked up in the commit as
    // it was given.
    auto committed = git.file_at("HEAD", followed ? *followed : path);
    if (!committed) {
      got = "`" + path + "` does not exist on this side";
    } else if (vintrel_core::git::looks_binary(*committed)) {
      got = path + " is a binary file";
    } else {
      std::vector<std::string> out;
      for (auto l : text_lines(*committed)) out.emplace_back(l);
      got = std::move(out);
    }
  }
  return line_cache_.emplace(std::move(key), std::move(got)).first->second;
}

// Tries the cheapest and strictest reading first: the exact path, then a single match that ignores
// ASCII case, then the file a link leads to. When none applies, the tidied path comes back
// unchanged, and it is up to the caller to find out that it names nothing.
std::string CheckContext::resolve_path(Side side, const std::string& cited) const {
  const std::string lexical = ans::lexical_path(cited);
  if (vintrel_core::path::form_of(lexical) != vintrel_core::path::Form::Relative) return lexical;
  if (has_file(lexical)) return lexical;
  const std::string folded = vintrel_core::text::ascii_lower(lexical);
  const std::string* only = nullptr;
  int matches = 0;
  for (const auto& c : files)
    if (vintrel_core::text::ascii_lower(c) == folded) {
      only = &c;
      ++matches;
    }
  // Only a unique match is taken. With just `src/a.cpp` listed, `Src/A.cpp` resolves to it; with
  // `SRC/a.cpp` listed too there are two matches, and no choice is made between them.
  if (matches == 1) return *only;
  // A link stands for the file it leads to, unless that file is refused: the refusal then names
  // the link the agent cited, never what it hides.
  auto followed = followed_path(store->worktree(side), lexical);
  if (!followed || vintrel_core::secret_paths::is_secret_path(*followed)) return lexical;
  return *followed;
}

// Errors are appended and earlier ones kept. The context is not const because checking a line
// reference may fill its line cache. Each reference adds at most one error, placed at the path of
// the field it stands in.
void check_inline_refs(CheckContext& ctx, const std::string& lead, const std::vector<ans::AnswerBlock>& blocks,
                       std::vector<Value>& errors) {
  constexpr const char* kViewHint = "use an id of the view (view_get lists them), or drop the reference";
  for (const auto& field : ans::check::fields(lead, blocks)) {
    const auto parsed = il::parse(field.text);
    for (const auto& span : parsed.spans) {
      // Spans of other kinds give null here and are skipped.
      const auto* ref = std::get_if<il::InlineRef>(&span);
      if (!ref) continue;
      const std::string& id = ref->id;
      // For ids that come from the view or discovery: the message ends in "of this review" and the
      // hint is shared. `known` below leaves both the full wording and the hint to the caller.
      auto in_view = [&](const std::set<std::string>& set, const char* what) {
        if (!set.count(id))
          errors.push_back(r162(field.path, "`" + id + "` is not " + what + " of this review", kViewHint));
      };
      auto known = [&](const std::set<std::string>& set, const char* what, const char* hint) {
        if (!set.count(id)) errors.push_back(r162(field.path, "`" + id + "` is not " + std::string(what), hint));
      };
      switch (ref->kind) {
        case il::RefKind::Beh: in_view(ctx.behaviors, "a behavior"); break;
        case il::RefKind::Crit: in_view(ctx.criteria, "a criterion"); break;
        case il::RefKind::Chg: in_view(ctx.changes, "a change"); break;
        case il::RefKind::Subj: in_view(ctx.subjects, "a subject"); break;
        case il::RefKind::Evi: in_view(ctx.evidence, "an evidence"); break;
        case il::RefKind::Node: in_view(ctx.graph_nodes, "a graph node (graphId/nodeId)"); break;
        case il::RefKind::Dstep: in_view(ctx.steps, "a discovery step"); break;
        case il::RefKind::Rnote:
          known(ctx.notes, "a note of this review",
                "cite a note id from view_get `notes` (R-n), or drop the reference");
          break;
        case il::RefKind::File:
          // The path must equal a listed one exactly; `resolve_path` is not applied to inline
          // references.
          if (!ctx.has_file(id))
            errors.push_back(r162(field.path, "`" + id + "` is not a file of the MR",
                                  "use a path of the changed files (the diff tool lists them)"));
          break;
        case il::RefKind::Q: known(ctx.questions, "a thread of this run", "Q-n is a question of this review"); break;
        case il::RefKind::Exec:
          known(ctx.executions, "an execution of this run",
                "X-n ids come from the scenario tool; run it first or drop the reference");
          break;
        case il::RefKind::Fact:
          // In prose an unknown F-… is plain text; a reference field holds a reference.
          if (field.kind != ans::check::FieldKind::Ref && !ctx.facts.count(id)) break;
          // An unknown id gets this far only in a reference field, where it is an error; a known
          // one passes in either kind of field.
          known(ctx.facts, "a fact of this run", "F- ids come from the facts tool");
          break;
        case il::RefKind::Tab: break;
        case il::RefKind::Line: {
          // The tests below run in a fixed order, each leaving the case on failure: the target
          // must exist before it is dereferenced, and the file is read only once its path is
          // listed and its range is well formed.
          const auto target = ref->line();
          if (!target) {
            errors.push_back(r162(field.path, "`" + id + "` is not a line reference",
                                  "path:line, path:from-to or [[line:path:from-to@base]]"));
            break;
          }
          if (!ctx.has_file(target->path)) {
            errors.push_back(r162(field.path, "`" + target->path + "` is not a file of the MR",
                                  "reference the changed files; for another file use `code`"));
            break;
          }
          // A range of one line is fine, as 7 to 7; 0 to 3 and 5 to 3 are both refused.
          if (target->from < 1 || target->from > target->to) {
            errors.push_back(
                r162(field.path, "`" + id + "`: lines are numbered from 1 and from <= to", "fix the range"));
            break;
          }
          const Side side = target->base ? Side::Base : Side::Head;
          // Several references to one file on one side share a single read through the cache.
          const auto& got = ctx.lines(side, target->path);
          if (!got) {
            errors.push_back(r162(field.path, got.error(),
                                  std::string("the file has no such lines on ") + side_name(side) +
                                      "; add @base for the code before the MR"));
            break;
          }
          // Testing the end is enough, since `from` is already known not to exceed it. In a file
          // of 10 lines, 8 to 10 passes and 8 to 11 is an error.
          if (target->to > got.value().size())
            errors.push_back(r162(field.path,
                                  "`" + id + "`: " + target->path + " has " + std::to_string(got.value().size()) +
                                      " lines on " + side_name(side),
                                  "reference lines inside the file (read it with the `file` tool first)"));
          break;
        }
      }
    }
  }
}

}  // namespace vintrel_agent::mcp::store
