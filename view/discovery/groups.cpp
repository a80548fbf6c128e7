// The steps about changed files (batched by folder), tests, specification documents,
// dependencies, checks and blind spots, with the kind and the focus tags of a path.
#include <algorithm>
#include <array>
#include <map>
#include <unordered_map>

#include "core/text.hpp"
#include "view/discovery/steps.hpp"
#include "view/discovery/wording.hpp"

namespace vintrel_view::discovery::build {

namespace {

// Compares the bare file name, case included: `package.json` matches, `Package.json` does not. The
// suffix tests catch names that cannot be listed one by one, such as `Cargo.lock`. A
// `requirements-dev.txt` passes because only its start and its end are looked at.
bool is_manifest(std::string_view name) {
  static constexpr std::array<std::string_view, 16> kNames = {
      "package.json", "composer.json",    "Package.swift", "Cargo.toml",     "go.mod",  "pyproject.toml",
      "setup.py",     "Pipfile",          "Gemfile",       "Podfile",        "pom.xml", "mix.exs",
      "build.gradle", "build.gradle.kts", "pubspec.yaml",  "packages.config"};
  if (std::find(kNames.begin(), kNames.end(), name) != kNames.end()) return true;
  if (name.ends_with(".lock") || name.ends_with(".lock.hcl") || name.ends_with(".csproj")) return true;
  return name.starts_with("requirements") && name.ends_with(".txt");
}

// A file marked truncated counts even when it lists no hunk, so it still gets into a group in
// `group_steps`. A missing hunk list and an empty one are treated alike.
bool has_hunks(const vm::File& f) { return (f.hunks && !f.hunks->empty()) || f.truncated; }

std::vector<std::string> paths_of(const std::vector<const vm::File*>& files) {
  std::vector<std::string> out;
  for (const auto* f : files) out.push_back(f->path);
  return out;
}

// "`name` : C ligne(s) changée(s)" for each file, placed at its first change.
void line_pointers(const ViewIndex& ix, dm::DiscoveryStep& s, const std::vector<const vm::File*>& files) {
  for (const auto* f : files) {
    const std::uint64_t c = changed_lines(ix, file_ref_of(*f));
    // `short_list` keeps three pointers at most, so with five files the last two are counted and
    // then dropped.
    short_list(s.pointers,
               "`" + std::string(file_name(f->path)) + "` : " + counted(c, "ligne changée", "lignes changées"),
               first_change_at(*f));
  }
}

// Makes one step out of a batch from a single folder. The batch must hold at least one file, since
// `batch[0]` gives the step its id and its prompt. The why is taken from the first file that has
// one; when none does, a count of hunks and changed lines stands in.
Draft file_step(const ViewIndex& ix, const std::vector<const vm::File*>& batch, Rank rank) {
  const std::string list = name_list(paths_of(batch));
  std::optional<std::string> why;
  for (const auto* f : batch)
    if (f->why) {
      why = *f->why;
      break;
    }
  dm::StepRefs refs;
  std::uint64_t hunks = 0;
  for (const auto* f : batch) {
    refs.files.push_back(file_ref_of(*f));
    if (f->hunks) hunks += f->hunks->size();
  }
  // Counted while `refs` still holds the files: it is moved into the step further down.
  const std::uint64_t lines = lines_of(ix, refs);
  if (!why)
    why =
        counted(hunks, "extrait", "extraits") + ", " + counted(lines, "ligne changée", "lignes changées") + " à lire.";
  // The first path tells apart the batches cut from one folder; `new_step` then passes the id
  // through `step_id`.
  auto s = new_step("file-" + batch[0]->path, dm::StepKind::File,
                    (batch.size() == 1 ? "Le fichier " : "Les fichiers ") + list, *why);
  s.refs = std::move(refs);
  // Lists the reasons that the single why above cannot carry. Unlike in `line_pointers`, a file
  // whose first change has no place is left out instead of being listed without one.
  for (const auto* f : batch)
    if (f->why)
      if (auto at = first_change_at(*f))
        short_list(s.pointers, "`" + std::string(file_name(f->path)) + "` : " + *f->why, std::move(at));
  short_list(s.prompts, "Que fait `" + std::string(file_name(batch[0]->path)) + "` dans le projet ?");
  s.minutes = minutes_of(lines, 20, 1);
  // Reads `s.refs`, so it has to follow the move of `refs` into the step; before it, the list of
  // files would be empty.
  s.focus = focus_of_refs(ix, s.refs);
  return Draft{std::move(s), rank};
}

// Groups the files by exact parent folder, four to a batch at most, the batches in the order of
// their first file. Five files of `src/a` followed by one of `src/b` give batches of four, one and
// one. A subfolder counts as another folder: `src/x.cpp` and `src/a/y.cpp` are not batched
// together.
void folder_batches(const ViewIndex& ix, const std::vector<const vm::File*>& files, Rank rank,
                    std::vector<Draft>& out) {
  struct Batch {
    std::string_view folder;
    std::vector<const vm::File*> files;
  };
  std::vector<Batch> batches;
  // A folder's batches fill in order, so only its last one can have room.
  std::unordered_map<std::string_view, std::size_t> last;
  for (const auto* f : files) {
    const std::size_t slash = f->path.rfind('/');
    // A path without a slash gets the empty folder, so files at the root are batched with each
    // other. The view points into `f->path`, which must stay alive as long as `last` and `batches`
    // use it.
    const std::string_view folder =
        slash == std::string::npos ? std::string_view() : std::string_view(f->path).substr(0, slash);
    auto it = last.find(folder);
    // At four files the batch is full: the fifth of the folder falls through, opens a new batch
    // and takes over the folder's entry in `last`.
    if (it != last.end() && batches[it->second].files.size() < 4) {
      batches[it->second].files.push_back(f);
      continue;
    }
    // Noted before the push, while the size still equals the position the new batch is about to
    // take.
    last[folder] = batches.size();
    batches.push_back({folder, {f}});
  }
  for (const auto& b : batches) out.push_back(file_step(ix, b.files, rank));
}

}  // namespace

// The first rule that matches wins, so their order decides. `tests/package.json` is Deps because
// manifests are looked at before folders, and a file under `tests` that the classifier calls docs
// is Docs.
GroupKind file_kind(const ViewIndex& ix, const vm::File& file) {
  const std::string_view name = file_name(file.path);
  const std::string_view category = ix.category(file.path);
  if (category == "lockfile" || is_manifest(name)) return GroupKind::Deps;
  std::vector<std::string_view> pieces;
  std::string_view rest = file.path;
  // Cuts the path at each slash and skips empty pieces, so `a//b` gives `a` and `b`. The last
  // piece is the file name itself, and the loops below test it like a folder.
  while (!rest.empty()) {
    const std::size_t slash = rest.find('/');
    const std::string_view piece = rest.substr(0, slash);
    if (!piece.empty()) pieces.push_back(piece);
    // Needed to end the loop: `npos + 1` wraps to 0, which would remove nothing and read the same
    // piece again.
    if (slash == std::string_view::npos) break;
    rest.remove_prefix(slash + 1);
  }
  for (auto p : pieces) {
    // The whole piece must match, whatever its case: `Tests` does, `contests` does not.
    const std::string l = vintrel_core::text::ascii_lower(p);
    if (l == "test" || l == "tests" || l == "spec" || l == "e2e" || l == "__tests__" || l == ".maestro")
      return category == "docs" ? GroupKind::Docs : GroupKind::Tests;
  }
  if (category == "tests") return GroupKind::Tests;
  if (category == "docs") return GroupKind::Docs;
  // Here only the end of the piece is compared, and case counts: everything under `Shop.Tests` is
  // Tests, while `shop.tests` does not match.
  for (auto p : pieces)
    if (p.ends_with(".Tests") || p.ends_with(".Test")) return GroupKind::Tests;
  // Placed after the rules on tests and docs, so an Outside file found in a test folder is still
  // Tests.
  if (file.status == vm::FileStatus::Outside) return GroupKind::Other;
  // A file that does not say whether it is generated is taken as not generated.
  if (file.generated.value_or(false) || category != "code") return GroupKind::Other;
  return GroupKind::Code;
}

// Looks for plain substrings in the whole lowered path, and several tags can apply:
// `src/cache/session_store.cpp` gets Security for `session`, then Performance for `cache`. The
// Tests tag also needs the view to hold the file, since `file_kind` works on its record. The tags
// come in the order of the tests below; `focus_of_refs` and `focus_with_behavior` put them in the
// vocabulary's order.
std::vector<dm::Focus> focus_of_path(const ViewIndex& ix, std::string_view path) {
  std::vector<dm::Focus> out;
  if (const auto* f = ix.file(path); f && file_kind(ix, *f) == GroupKind::Tests) out.push_back(dm::Focus::Tests);
  const std::string l = vintrel_core::text::ascii_lower(path);
  auto any = [&](std::initializer_list<std::string_view> words) {
    for (auto w : words)
      if (l.find(w) != std::string::npos) return true;
    return false;
  };
  auto add = [&](dm::Focus f) {
    if (std::find(out.begin(), out.end(), f) == out.end()) out.push_back(f);
  };
  if (any({"migration", "/db/", ".sql", "schema.prisma", "repository", "dbcontext", "/entities/", "/models/"}))
    add(dm::Focus::Data);
  if (any({"auth", "session", "token", "secret", "crypto", "password", "iam", "policy", "permission", "kms", "keychain",
           "bastion", "security"}))
    add(dm::Focus::Security);
  if (any({"graphql", "openapi", "swagger", "/api/", "controller", ".proto", "routes", "endpoint"}))
    add(dm::Focus::Api);
  if (any({"perf", "bench", "cache"})) add(dm::Focus::Performance);
  return out;
}

// Two files often bring the same tag; the repeats are gathered first and removed at the end by
// `sort_focus`.
std::vector<dm::Focus> focus_of_refs(const ViewIndex& ix, const dm::StepRefs& refs) {
  std::vector<dm::Focus> out;
  for (const auto& f : refs.files)
    for (auto t : focus_of_path(ix, f.path)) out.push_back(t);
  sort_focus(out);
  return out;
}

// Starts from Behavior, so the result is not empty even when no path brings a tag.
std::vector<dm::Focus> focus_with_behavior(const ViewIndex& ix, const std::vector<dm::FileRef>& files) {
  std::vector<dm::Focus> out{dm::Focus::Behavior};
  for (const auto& f : files)
    for (auto t : focus_of_path(ix, f.path)) out.push_back(t);
  sort_focus(out);
  return out;
}

// Sorts the files into groups by kind, then turns each group into candidates: batches of steps for
// Code and Other, a single step for Tests, Docs and Deps. Checks and blind spots come from the
// view's own lists. The groups hold pointers into `view.files`, which must not change meanwhile.
// Each block asks `count` first because `groups[...]` would create an empty entry.
std::vector<Draft> group_steps(const ViewIndex& ix) {
  const vm::ViewDocument& view = ix.view();
  std::map<GroupKind, std::vector<const vm::File*>> groups;
  for (const auto& f : view.files) {
    const GroupKind k = file_kind(ix, f);
    // Dependency files enter even without hunks, so that a changed lockfile with no extract is
    // still named; a file of another kind with nothing to read gets no step here.
    if (k == GroupKind::Deps || has_hunks(f)) groups[k].push_back(&f);
  }
  std::vector<Draft> out;
  if (groups.count(GroupKind::Code)) folder_batches(ix, groups[GroupKind::Code], Rank::CodeFiles, out);

  if (groups.count(GroupKind::Tests)) {
    const auto& files = groups[GroupKind::Tests];
    const std::string n = std::to_string(files.size());
    auto s = new_step("tests", dm::StepKind::Tests, "Les tests de la MR",
                      n + (files.size() == 1 ? " fichier de test" : " fichiers de test") +
                          " dans la MR : ce qu'ils vérifient, et ce qu'ils ne vérifient plus.");
    for (const auto* f : files) s.refs.files.push_back(file_ref_of(*f));
    // Evidence of these four kinds is attached whatever its status; the checks step below names it
    // again with the rest.
    if (view.evidence)
      for (const auto& e : *view.evidence)
        if (e.kind == vm::EvidenceKind::UnitTests || e.kind == vm::EvidenceKind::E2e ||
            e.kind == vm::EvidenceKind::Coverage || e.kind == vm::EvidenceKind::Mutation)
          s.refs.evidence.push_back(e.id);
    line_pointers(ix, s, files);
    short_list(s.prompts, "Quels cas ces tests ne couvrent-ils pas ?");
    // The minutes come from the lines behind `s.refs`, so the files must have been added by now.
    s.minutes = minutes_of(lines_of(ix, s.refs), 25, 2);
    s.focus = {dm::Focus::Tests};
    out.push_back(Draft{std::move(s), Rank::Tests});
  }

  if (groups.count(GroupKind::Docs)) {
    const auto& files = groups[GroupKind::Docs];
    auto s = new_step("spec", dm::StepKind::Spec, "La spec et la doc",
                      "La MR modifie " + name_list(paths_of(files)) + " : ce qui change dans ce qui est écrit.");
    for (const auto* f : files) s.refs.files.push_back(file_ref_of(*f));
    // A criterion is attached when its source is a place in one of these documents. A source of
    // another type makes `get_if` return null, and the criterion is left out.
    if (view.criteria)
      for (const auto& c : *view.criteria)
        if (c.source)
          if (const auto* loc = std::get_if<vm::Loc>(&c.source->value))
            if (std::any_of(files.begin(), files.end(), [&](const vm::File* f) { return f->path == loc->path; }))
              s.refs.criteria.push_back(c.id);
    short_list(s.prompts, "Qu'est-ce que la MR change dans la spec ?");
    s.minutes = minutes_of(lines_of(ix, s.refs), 30, 1);
    s.focus = {dm::Focus::Behavior};
    out.push_back(Draft{std::move(s), Rank::Spec});
  }

  // The same batching as for code, but at a later rank.
  if (groups.count(GroupKind::Other)) folder_batches(ix, groups[GroupKind::Other], Rank::OtherFiles, out);

  if (groups.count(GroupKind::Deps)) {
    const auto& files = groups[GroupKind::Deps];
    auto s = new_step("deps", dm::StepKind::Deps, "Les dépendances, résumées",
                      "Manifestes et lockfiles : " + name_list(paths_of(files)) + ".");
    for (const auto* f : files) s.refs.files.push_back(file_ref_of(*f));
    if (view.evidence)
      for (const auto& e : *view.evidence)
        if (e.kind == vm::EvidenceKind::Dependency) s.refs.evidence.push_back(e.id);
    // The refs name every dependency file, the pointers only those with hunks: a file with no
    // change to show would otherwise take one of the three places.
    std::vector<const vm::File*> shown;
    for (const auto* f : files)
      if (has_hunks(*f)) shown.push_back(f);
    line_pointers(ix, s, shown);
    short_list(s.prompts, "À quoi servent les dépendances ajoutées ?");
    s.minutes = minutes_of(lines_of(ix, s.refs), 60, 1);
    out.push_back(Draft{std::move(s), Rank::Deps});
  }

  if (view.evidence && !view.evidence->empty()) {
    // Evidence with a status other than these three enters no count, though the next loop still
    // puts its id in the refs.
    std::size_t fail = 0, warn = 0, pass = 0;
    for (const auto& e : *view.evidence) {
      if (e.status == vm::EvidenceStatus::Fail) ++fail;
      if (e.status == vm::EvidenceStatus::Warn) ++warn;
      if (e.status == vm::EvidenceStatus::Pass) ++pass;
    }
    auto s = new_step("checks", dm::StepKind::Checks, "Les checks",
                      std::to_string(fail) + " en échec, " + std::to_string(warn) + " à surveiller, " +
                          counted(pass, "passé", "passés") + " : ce qui a tourné et ce qui n'a pas tourné.");
    // Kept apart from the pointers so that the prompt names the first failure in view order.
    const vm::Evidence* first_fail = nullptr;
    for (const auto& e : *view.evidence) {
      s.refs.evidence.push_back(e.id);
      if (e.status != vm::EvidenceStatus::Fail) continue;
      if (!first_fail) first_fail = &e;
      short_list(s.pointers, "En échec : " + e.title);
    }
    // Clipping the title to 80 characters leaves room for the rest of the question within the 200
    // that `short_list` allows.
    if (first_fail) short_list(s.prompts, "Pourquoi « " + trimmed_clip(first_fail->title, 80) + " » échoue-t-il ?");
    s.minutes = 2;
    s.focus = {dm::Focus::Tests};
    out.push_back(Draft{std::move(s), Rank::Checks});
  }

  if (view.blind_spots && !view.blind_spots->empty()) {
    const auto& spots = *view.blind_spots;
    const std::string n = std::to_string(spots.size());
    auto s = new_step("blind-spots", dm::StepKind::BlindSpots, "Ce que vintrel n'a pas pu vérifier",
                      n + (spots.size() == 1 ? " angle mort" : " angles morts") + " : à garder en tête en relisant.");
    // Several spots may share a kind. The refs name them by kind, as `ViewIndex::knows` does,
    // while each reason is offered as a pointer of its own until three are held.
    for (const auto& b : spots) {
      push_distinct(s.refs.blind_spots, b.kind);
      short_list(s.pointers, b.kind + " : " + b.reason);
    }
    // Reading `spots[0]` relies on the test above that the list is not empty.
    short_list(s.prompts, "Comment vérifier « " + trimmed_clip(spots[0].kind, 80) + " » à la main ?");
    s.minutes = 1;
    out.push_back(Draft{std::move(s), Rank::BlindSpots});
  }
  return out;
}

}  // namespace vintrel_view::discovery::build
