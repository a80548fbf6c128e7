#include "facts/providers/commands.hpp"

#include <algorithm>
#include <chrono>
#include <map>
#include <set>
#include <system_error>

#include "core/exec.hpp"
#include "core/glob.hpp"
#include "core/file.hpp"
#include "core/path.hpp"
#include "core/platform.hpp"
#include "core/text.hpp"
#include "core/tree.hpp"
#include "core/tools.hpp"
#include "core/tuning.hpp"
#include "facts/context/context.hpp"
#include "facts/tree_search.hpp"
#include "facts/providers/placeholders.hpp"
#include "facts/readers/contract.hpp"
#include "facts/readers/graphql_schema.hpp"
#include "facts/readers/reader.hpp"
#include "facts/suppressions.hpp"
#include "facts/sandbox.hpp"
#include "facts/settings_chain.hpp"
#include "facts/util.hpp"

namespace vintrel_facts::providers {

namespace {

using readers::ReaderInput;
using readers::Side;
using vintrel_core::model::Change;
namespace graphql_schema = readers::graphql_schema;

constexpr std::string_view kGlobChars = "*?[]{}";

std::string change_word(Change c) {
  switch (c) {
    case Change::Added: return "added";
    case Change::Removed: return "removed";
    case Change::Moved: return "moved";
    default: return "modified";
  }
}

bool any_mentions(const std::vector<std::string>& args, std::string_view name) {
  for (const auto& a : args)
    if (mentions(a, name)) return true;
  return false;
}

// The tracked files of `tracked` that `globs` match.
std::vector<std::string> matching(const std::vector<std::string>& tracked, const std::vector<std::string>& globs) {
  const auto m = vintrel_core::glob::Matcher::lenient(globs);
  std::vector<std::string> out;
  for (const auto& f : tracked)
    if (m.matches(f)) out.push_back(f);
  return out;
}

bool matches_change(const vintrel_core::glob::Matcher& m, const changes::FileChange& f) {
  return m.matches(f.path) || (f.old_path && m.matches(*f.old_path));
}

// The paths of `paths` (relative to `tree`) written no earlier than one second before `start`.
std::vector<std::string> fresh_files(const fs::path& tree, const std::vector<std::string>& paths,
                                     fs::file_time_type start) {
  std::vector<std::string> out;
  for (const auto& p : paths) {
    std::error_code ec;
    const auto t = fs::last_write_time(tree / p, ec);
    if (!ec && t >= start - std::chrono::seconds(1)) out.push_back(p);
  }
  return out;
}

class Phase {
 public:
  explicit Phase(const CommandSetup& s) : s_(s), ctx_(*s.ctx), decl_(s.spec->config), label_(s.label) {}

  CommandResult run();

 private:
  // How one run ended when it did not give a report.
  struct RunEnd {
    ProviderState state;
    std::string message;
    const vintrel_core::tools::ToolSpec* missing = nullptr;
  };

  // The trees of a run for a schema split over files: its texts joined at head and at base,
  // under the path of the run's file and its base path, and the files joined.
  struct Joined {
    fs::path head;
    fs::path base;
    std::string base_file;
    std::vector<std::string> files;
    bool apart = false;  // the run's file compared apart from the other changed files among them
  };

  // Fills the scratch trees; a failure text otherwise.
  std::optional<std::string> make_scratch();
  // The schemas the triggering files of a graphql-inspector provider form.
  void plan_schemas();
  // The trees of the joined schema of `unit` for a run on `file`; a failure text otherwise.
  vintrel_core::error::ReasonResult<Joined> join_schema(const graphql_schema::Unit& unit,
                                                        const changes::FileChange& file);
  // One run of the command on one side: its tree, the file it runs on, its command line and
  // report path expanded, its label, where its writes land and when it started.
  struct Run {
    bool base_side = false;
    fs::path tree;
    std::optional<std::string> file;
    const Joined* joined = nullptr;
    std::vector<std::string> args;
    std::optional<std::string> output;
    std::string first;
    std::string label;
    fs::path written;
    fs::file_time_type start;
    // The trusted files only head holds that cannot be shown absent (reached through a link):
    // shown empty instead.
    std::vector<std::string> shown_empty;
  };
  // The program a command names: its path, or why it was not found and the tool that lacks.
  struct Program {
    std::optional<fs::path> path;
    std::string not_found;
    const vintrel_core::tools::ToolSpec* missing = nullptr;
  };
  // The folders of a run: its scratch folder, the one its writes in a tree land in, or why one
  // could not be made.
  struct Folders {
    std::optional<fs::path> scratch;
    std::optional<fs::path> changes;
    std::optional<std::string> error;
  };

  // Runs one unit on one side; a run end when it produced nothing to read.
  std::optional<RunEnd> run_unit(bool base_side, const fs::path& tree, const std::optional<changes::FileChange>& unit,
                                 const Joined* joined = nullptr);
  // The run of `unit` on `tree` with its arguments expanded; a run end when one cannot be.
  vintrel_core::error::Result<Run, RunEnd> expand(bool base_side, const fs::path& tree,
                                                  const std::optional<changes::FileChange>& unit, const Joined* joined);
  Program program_of(const std::string& first) const;
  // The folder the run starts in; a run end when the declared one is missing or outside the tree.
  vintrel_core::error::Result<fs::path, RunEnd> working_folder(const Run& run) const;
  Folders folders_of(bool base_side);
  // Makes the folder of the run's report where its writes land.
  void make_report_folder(const Run& run) const;
  vintrel_core::exec::ExecResult execute(const fs::path& program, const Run& run, const fs::path& cwd,
                                         const Folders& folders) const;
  // Adds a report of the run to the inputs, marked with its side, its file and its folder.
  void add_input(const Run& run, ReaderInput in);
  // Takes the run's standard output as its report; a run end when it gives none.
  std::optional<RunEnd> take_stdout(const Run& run, vintrel_core::exec::ExecResult& result);
  // Takes the reports the run wrote; a run end when it wrote none that can be read.
  std::optional<RunEnd> take_reports(const Run& run, const vintrel_core::exec::ExecResult& result);
  // What follows a run that gave no report: the next unit, the next side, or the end.
  enum class After { NextUnit, NextSide, Stop };
  // Finds the changed files the command names, when it names them; a failure text otherwise.
  std::optional<std::string> target_screens();
  // Makes the tree of head the command runs in; a failure text otherwise.
  std::optional<std::string> make_head_tree();
  // Reads the trusted files at base for the runs in head's own tree, and says the changed ones;
  // a failure text otherwise.
  std::optional<std::string> plan_trusted();
  // Has a linter read the comments silencing it that the change writes on its lines inert, where
  // the tree is seen copy-on-write; a failure text otherwise.
  std::optional<std::string> plan_inert();
  // Says each changed file the trusted globs match, or that a trusted file names, and how the
  // command ran with it (`how`).
  void note_trusted_changes(std::string_view how);
  // Adds to `texts` base's copies of the files they name as settings they build on; a failure
  // text otherwise.
  std::optional<std::string> follow_trusted(settings_chain::Texts& texts);
  // Whether head holds the file.
  bool in_head(std::string_view path) const;
  // The tree of a side, the base's made at its first run; none when it cannot be made (said).
  std::optional<fs::path> side_tree(bool base_side);
  // The joined schema a unit runs on (none: the unit alone); no value when it is not run.
  std::optional<const graphql_schema::Unit*> schema_of(const changes::FileChange& unit);
  // Says a file added or removed whole where there is no copy to compare; whether it did.
  bool whole_file_change(const changes::FileChange& unit);
  // Notes the end of a run that gave no report.
  After take_end(bool base_side, const std::optional<changes::FileChange>& unit, const RunEnd& end);
  // Runs one unit, on the schema it is joined in when it is one (`apart`: its file compared
  // apart from the schema's other changed files); what follows.
  After run_one(bool base_side, const fs::path& tree, const std::optional<changes::FileChange>& unit,
                const graphql_schema::Unit* schema, bool apart);
  // Runs the changed files of `schema` one at a time, each with what it needs alone; what follows.
  After run_apart(bool base_side, const fs::path& tree, const graphql_schema::Unit& schema);
  // Whether one of the reports gathered from `from` on is a result graphql-inspector printed.
  bool compared(std::size_t from) const;
  // Runs every unit on one side; false when the provider has ended.
  bool run_side(bool base_side, const std::vector<std::optional<changes::FileChange>>& units);
  // Ends the provider when every run failed, and notes its confinement and its trees.
  void finish();
  std::string run_label(const std::string& first, const std::optional<std::string>& file,
                        const Joined* joined = nullptr) const {
    std::string out = label_ + ".command (" + first + ")" + (file ? " on " + *file : std::string());
    if (joined) out += " (one schema of " + std::to_string(joined->files.size()) + " files)";
    return out;
  }

  const CommandSetup& s_;
  const context::Context& ctx_;
  const CollectorConfig& decl_;
  std::string label_;
  CommandResult out_;
  std::vector<std::string> args_;
  std::vector<std::string> screens_;
  std::optional<fs::path> scratch_;
  fs::path head_tree_;
  std::optional<fs::path> base_tree_;
  std::optional<fs::path> profile_folder_;
  // The trusted files of a command run in head's tree: their texts at base, shown in place of
  // head's through the copy-on-write view, and those only head holds, shown empty.
  bool trusted_shown_ = false;
  std::map<std::string, std::optional<std::string>> trusted_at_base_;
  // The changed files the command is run for, as committed at head (as a linter reads them).
  std::map<std::string, std::optional<std::string>> committed_;
  bool committed_shown_ = false;
  std::vector<std::string> trusted_head_only_;
  std::set<std::string> trusted_named_;
  bool needs_base_ = false;
  sandbox::Confinement plan_;
  std::vector<RunEnd> run_ends_;
  std::size_t run_count_ = 0;
  std::set<std::pair<int, std::string>> gathered_;
  // The schemas of a graphql-inspector provider: its files, their units, the unit of each
  // triggering file (by its path) and the units already run.
  std::vector<graphql_schema::Member> schema_members_;
  std::vector<graphql_schema::Unit> schema_units_;
  std::map<std::string, std::size_t> unit_of_;
  std::set<std::size_t> units_run_;
  std::size_t schemas_joined_ = 0;
};

std::optional<std::string> Phase::make_scratch() {
  auto folder = s_.trees->folder("vintrel-scratch-");
  if (!folder) return folder.error();
  std::error_code ec;
  for (const char* side : {"head", "base"}) {
    fs::create_directories(*folder / side, ec);
    if (ec) return ec.message();
  }
  const auto& files = *decl_.files;
  const auto write_side = [&](std::string_view rev, const std::vector<std::string>& paths,
                              const fs::path& into) -> std::optional<std::string> {
    if (paths.empty()) return std::nullopt;
    // A name that is not plain is refused before anything is read or written.
    for (const auto& p : paths)
      if (auto why = vintrel_core::file::refused_name(p)) return why;
    auto texts = ctx_.files_at(rev, paths);
    if (!texts) return texts.error();
    return write_files(into, *texts);
  };
  if (auto f = write_side(ctx_.head, matching(ctx_.head_files(), files), *folder / "head")) return f;
  const auto& base_files = ctx_.base_files();
  const std::vector<std::string> at_base = base_files ? *base_files : std::vector<std::string>{};
  if (auto f = write_side(ctx_.base, matching(at_base, files), *folder / "base")) return f;
  const bool trusted = decl_.trusted && !decl_.trusted->empty();
  if (trusted && !at_base.empty()) {
    const auto paths = matching(at_base, *decl_.trusted);
    for (const auto& p : paths)
      if (auto why = vintrel_core::file::refused_name(p)) return why;
    settings_chain::Texts texts;
    if (!paths.empty()) {
      auto read = ctx_.files_at(ctx_.base, paths);
      if (!read) return read.error();
      texts = std::move(read).value();
    }
    // With what they name as the settings they build on, base's too (one base lacks, empty).
    if (auto why = follow_trusted(texts)) return why;
    for (const char* side : {"head", "base"}) {
      if (auto f = write_files(*folder / side, texts)) return f;
      for (const auto& [p, text] : texts)
        if (!text && fs::exists(fs::symlink_status(*folder / side / p, ec)))
          if (auto w = vintrel_core::file::write_below(*folder / side, p, std::string()); !w) return w.error().text(p);
    }
  }
  if (trusted) note_trusted_changes("ran with its base copy, the change's applies after merge");
  scratch_ = *folder;
  head_tree_ = *folder / "head";
  base_tree_ = *folder / "base";
  return std::nullopt;
}

void Phase::note_trusted_changes(std::string_view how) {
  const auto m = vintrel_core::glob::Matcher::lenient(*decl_.trusted);
  for (const auto& c : ctx_.changes) {
    if (!matches_change(m, c) && !trusted_named_.contains(c.path) &&
        !(c.old_path && trusted_named_.contains(*c.old_path)))
      continue;
    out_.facts.push_back(provider_unavailable(
        s_.collector, s_.kind,
        "provider: " + c.path + " " + change_word(c.status) + " by this change: " + label_ + " " + std::string(how),
        c.path));
    out_.notes.push_back(out_.facts.back());
  }
}

bool Phase::in_head(std::string_view path) const {
  const auto& files = ctx_.head_files();
  return std::find(files.begin(), files.end(), path) != files.end();
}

std::optional<std::string> Phase::follow_trusted(settings_chain::Texts& texts) {
  // Both sides' files, sorted once: a chain asks after every package it names, and a committed
  // node_modules holds thousands of files.
  std::set<std::string_view> files(ctx_.head_files().begin(), ctx_.head_files().end());
  if (const auto* base_files = ctx_.base_files()) files.insert(base_files->begin(), base_files->end());
  settings_chain::Sides sides;
  sides.known = [&](std::string_view p) { return files.contains(p); };
  sides.below = [&](std::string_view folder) {
    std::vector<std::string> out;
    for (auto it = files.lower_bound(folder); it != files.end() && it->starts_with(folder); ++it) out.emplace_back(*it);
    return out;
  };
  std::set<std::string> given;
  for (const auto& [p, _] : texts) given.insert(p);
  const settings_chain::Reader read =
      [&](const std::vector<std::string>& names) -> vintrel_core::error::ReasonResult<settings_chain::Texts> {
    for (const auto& n : names)
      if (auto why = vintrel_core::file::refused_name(n)) return *why;
    return ctx_.files_at(ctx_.base, names);
  };
  // A link names the file it leads to: that one is trusted too, and the link's text is what it
  // leads to.
  std::set<std::string> looked;
  while (true) {
    std::vector<std::string> fresh;
    for (const auto& [p, text] : texts)
      if (text && looked.insert(p).second) fresh.push_back(p);
    if (fresh.empty()) break;
    auto through = ctx_.files_at_following_links(ctx_.base, fresh);
    if (!through) return through.error();
    bool added = false;
    for (const auto& p : fresh) {
      const auto it = through.value().find(p);
      if (it == through.value().end() || it->second == texts[p]) continue;
      if (texts[p]->starts_with('/')) {
        texts[p] = it->second;
        continue;
      }
      const std::string target = util::join(util::dirname(p), *texts[p]);
      texts[p] = it->second;
      if (vintrel_core::path::form_of(target) == vintrel_core::path::Form::Relative && !texts.contains(target)) {
        if (auto why = vintrel_core::file::refused_name(target)) return *why;
        texts.emplace(target, it->second);
        added = true;
      }
    }
    if (auto followed = settings_chain::follow(texts, read, sides); !followed) return followed.error();
    if (!added &&
        std::all_of(texts.begin(), texts.end(), [&](const auto& e) { return !e.second || looked.contains(e.first); }))
      break;
  }
  for (const auto& [p, _] : texts)
    if (!given.contains(p)) trusted_named_.insert(p);
  return std::nullopt;
}

std::optional<std::string> Phase::plan_trusted() {
  // A tool reads its settings from the tree it runs in (a linter's, a checker's): the change
  // would set how it is judged. Where the tree is seen copy-on-write, base's copies are shown in
  // place of head's and the files only head holds are shown empty; elsewhere the command sees
  // the change's, and is said to.
  trusted_shown_ = plan_.written(head_tree_, "changes") != head_tree_;
  if (!trusted_shown_) {
    note_trusted_changes("ran with the change's copy: no copy-on-write view of the tree shows base's in its place");
    return std::nullopt;
  }
  const auto& base_files = ctx_.base_files();
  const auto paths = matching(base_files ? *base_files : std::vector<std::string>{}, *decl_.trusted);
  for (const auto& p : paths)
    if (auto why = vintrel_core::file::refused_name(p)) return why;
  // Head's tree already shows what the change left alone as base has it (its modes and links
  // too): only the files it changed are laid over, and of the others only those that may name
  // more (a settings file, a module) are read.
  std::set<std::string, std::less<>> changed;
  for (const auto& c : ctx_.changes) {
    changed.insert(c.path);
    if (c.old_path) changed.insert(*c.old_path);
  }
  std::vector<std::string> read;
  for (const auto& p : paths)
    if (changed.contains(p) || settings_chain::may_name_others(p)) read.push_back(p);
  if (!read.empty()) {
    auto texts = ctx_.files_at(ctx_.base, read);
    if (!texts) return texts.error();
    trusted_at_base_ = std::move(texts).value();
  }
  // What those name as the settings they build on (an extended config, an imported module) is
  // base's too.
  if (auto why = follow_trusted(trusted_at_base_)) return why;
  const std::set<std::string, std::less<>> at_base(paths.begin(), paths.end());
  for (auto& p : matching(ctx_.head_files(), *decl_.trusted))
    if (!at_base.contains(p) && !trusted_at_base_.contains(p)) trusted_head_only_.push_back(std::move(p));
  for (const auto& [p, text] : trusted_at_base_)
    if (!text && in_head(p)) trusted_head_only_.push_back(p);
  std::erase_if(trusted_at_base_, [&](const auto& entry) { return !changed.contains(entry.first); });
  // What judges reads the changed files it is run for as committed: the checkout of head's tree
  // may have written them otherwise, as the change's attributes said (in another encoding its
  // parser cannot read).
  std::vector<std::string> triggering;
  for (const auto& f : s_.triggering)
    if (f.status != Change::Removed && !f.binary) triggering.push_back(f.path);
  if (!triggering.empty()) {
    auto texts = ctx_.files_at(ctx_.head, triggering);
    if (!texts) return texts.error();
    committed_ = std::move(texts).value();
  }
  note_trusted_changes("ran with its base copy, the change's applies after merge");
  return std::nullopt;
}

std::optional<std::string> Phase::plan_inert() {
  // A linter leaves out of its report what a comment in the code silences (ruff's "# noqa",
  // golangci-lint's "//nolint"): one the change writes beside its own violation is its verdict on
  // itself. The linter reads those of the lines it adds inert, the violations they silenced are
  // told; those base held stay in force.
  // Mutation testing leaves out of its score the mutants such a comment covers (Stryker's
  // "// Stryker disable all").
  if ((s_.kind != FactKind::RuleViolation && s_.kind != FactKind::Mutation) || scratch_ ||
      plan_.written(head_tree_, "changes") == head_tree_)
    return std::nullopt;
  const auto whose = s_.kind == FactKind::Mutation ? suppressions::Whose::Mutants : suppressions::Whose::Linters;
  // Besides the files it runs for, the build settings the change writes beside them (an MSBuild
  // file's `<NoWarn>`): the linter is run by the build they set.
  std::vector<const changes::FileChange*> files;
  for (const auto& f : s_.triggering) files.push_back(&f);
  for (const auto& f : ctx_.changes)
    if (whose == suppressions::Whose::Linters && suppressions::sets_a_build(f.path) &&
        std::none_of(s_.triggering.begin(), s_.triggering.end(), [&](const auto& t) { return t.path == f.path; }))
      files.push_back(&f);
  std::vector<std::string> missing;
  for (const auto* f : files)
    if (f->status != Change::Removed && !f->binary && f->lines_complete && !f->added_lines.empty() &&
        !committed_.contains(f->path))
      missing.push_back(f->path);
  if (!missing.empty()) {
    auto texts = ctx_.files_at(ctx_.head, missing);
    if (!texts) return texts.error();
    committed_.merge(texts.value());
  }
  for (const auto* f : files) {
    if (f->status == Change::Removed || f->binary || !f->lines_complete) continue;
    const auto it = committed_.find(f->path);
    if (it == committed_.end() || !it->second) continue;
    std::vector<suppressions::Inert> lines;
    std::string inert = suppressions::without_suppressions(*it->second, &f->added_lines, whose, &lines, f->path);
    if (lines.empty()) continue;
    it->second = std::move(inert);
    out_.inert[f->path] = std::move(lines);
  }
  committed_shown_ = !out_.inert.empty();
  return std::nullopt;
}

void Phase::plan_schemas() {
  std::vector<const changes::FileChange*> changed;
  for (const auto& f : s_.triggering) changed.push_back(&f);
  const auto m = vintrel_core::glob::Matcher::lenient(*decl_.files);
  schema_members_ = graphql_schema::members(
      changed, &ctx_.head_files(), ctx_.base_files(), m,
      [this](const std::vector<std::string>& base_paths, const std::vector<std::string>& head_paths,
             std::vector<std::optional<std::string>>& base_texts, std::vector<std::optional<std::string>>& head_texts) {
        base_texts.assign(base_paths.size(), std::nullopt);
        head_texts.assign(head_paths.size(), std::nullopt);
        auto read = ctx_.files_at_each({{ctx_.base, base_paths}, {ctx_.head, head_paths}});
        if (!read || read->size() != 2) return;
        for (std::size_t k = 0; k < base_paths.size(); ++k)
          if (auto it = (*read)[0].find(base_paths[k]); it != (*read)[0].end()) base_texts[k] = it->second;
        for (std::size_t k = 0; k < head_paths.size(); ++k)
          if (auto it = (*read)[1].find(head_paths[k]); it != (*read)[1].end()) head_texts[k] = it->second;
      });
  const std::vector<std::string> names(graphql_schema::kConfigFiles.begin(), graphql_schema::kConfigFiles.end());
  const auto config_at = [&](const std::string& rev) -> std::vector<std::vector<std::string>> {
    auto texts = ctx_.files_at(rev, names);
    return texts ? graphql_schema::first_config_schemas(*texts) : std::vector<std::vector<std::string>>{};
  };
  schema_units_ = graphql_schema::units(schema_members_, config_at(ctx_.base), config_at(ctx_.head));
  for (std::size_t u = 0; u < schema_units_.size(); ++u)
    for (const std::size_t i : schema_units_[u].group.changed) unit_of_.emplace(schema_members_[i].path, u);
}

vintrel_core::error::ReasonResult<Phase::Joined> Phase::join_schema(const graphql_schema::Unit& unit,
                                                                    const changes::FileChange& file) {
  // In scratch mode the joined schema is written beside the copies, in the scratch folder;
  // otherwise in a folder of the run's own.
  fs::path folder;
  if (scratch_) {
    folder = *scratch_ / ("schema-" + std::to_string(schemas_joined_++));
  } else {
    auto made = s_.trees->folder("vintrel-scratch-");
    if (!made) return made.error();
    folder = *made;
  }
  Joined j;
  j.head = folder / "head";
  j.base = folder / "base";
  j.base_file = file.old_path ? *file.old_path : file.path;
  for (const auto& name : {file.path, j.base_file})
    if (auto why = vintrel_core::file::refused_name(name)) return *why;
  std::error_code ec;
  for (const auto& side : {j.head, j.base}) {
    fs::create_directories(side, ec);
    if (ec) return ec.message();
  }
  if (auto f = write_files(j.head, {{file.path, graphql_schema::joined(schema_members_, unit.group.files, true)}}))
    return *f;
  if (auto f = write_files(j.base, {{j.base_file, graphql_schema::joined(schema_members_, unit.group.files, false)}}))
    return *f;
  for (const std::size_t i : unit.group.files) j.files.push_back(schema_members_[i].path);
  return j;
}

vintrel_core::error::Result<Phase::Run, Phase::RunEnd> Phase::expand(bool base_side, const fs::path& tree,
                                                                     const std::optional<changes::FileChange>& unit,
                                                                     const Joined* joined) {
  Run run;
  run.base_side = base_side;
  run.tree = tree;
  run.file = unit ? std::optional<std::string>(unit->path) : std::nullopt;
  run.joined = joined;
  ArgumentValues values;
  values.base_tree = &base_tree_;
  values.base_revision = ctx_.base;
  values.head_tree = head_tree_;
  values.tree = tree;
  values.file = run.file;
  if (unit) values.base_file = unit->old_path ? *unit->old_path : unit->path;
  // A schema split over files is compared in the trees that hold it joined.
  std::optional<fs::path> joined_base;
  if (joined) {
    joined_base = joined->base;
    values.base_tree = &joined_base;
    values.head_tree = joined->head;
    values.tree = joined->head;
  }
  values.screens = screens_;
  values.config = &decl_;
  values.profile_folder = &profile_folder_;
  values.trees = s_.trees;

  for (const auto& a : args_) {
    if (a == "{screens-of-changed}") {
      run.args.insert(run.args.end(), screens_.begin(), screens_.end());
      continue;
    }
    auto e = expand_argument(a, values);
    if (!e) return RunEnd{ProviderState::Failed, e.error().message};
    run.args.push_back(std::move(*e));
  }
  if (decl_.output) {
    auto e = expand_argument(*decl_.output, values);
    if (!e) return RunEnd{ProviderState::Failed, e.error().message};
    run.output = std::move(*e);
  }
  run.first = run.args.empty() ? std::string() : run.args.front();
  run.label = run_label(run.first, run.file, joined);
  return run;
}

Phase::Program Phase::program_of(const std::string& first) const {
  Program p;
  const fs::path root = ctx_.git.folder();
  if (const auto* tool = vintrel_core::tools::find_tool(first)) {
    auto r = vintrel_core::tools::resolve_tool(*tool, root, ctx_.tools);
    if (r) {
      p.path = r->path;
    } else {
      p.not_found = r.error().one_line();
      p.missing = r.error().missing;
    }
  } else if (first.find('/') != std::string::npos) {
    p.path = fs::path(first);
  } else if (auto found = vintrel_core::tools::on_path(first, root, ctx_.tools)) {
    p.path = *found;
  } else {
    p.not_found = first + " not found on PATH";
    p.missing = vintrel_core::tools::find_exe(first);
  }
  return p;
}

vintrel_core::error::Result<fs::path, Phase::RunEnd> Phase::working_folder(const Run& run) const {
  if (scratch_) return *scratch_;
  if (!decl_.cwd) return run.tree;
  auto inside = vintrel_core::path::inside_tree(run.tree, *decl_.cwd);
  if (!inside || !fs::is_directory(*inside)) {
    return RunEnd{ProviderState::Failed,
                  run.label + ": cwd " + *decl_.cwd + " is missing or resolves outside the tree"};
  }
  return *inside;
}

Phase::Folders Phase::folders_of(bool base_side) {
  Folders f;
  const auto& run_scratch = ctx_.scratch();
  if (!run_scratch) {
    f.error = run_scratch.error();
  } else {
    auto made = scratch_under(*run_scratch, base_side ? "base" : "head");
    if (!made) f.error = made.error();
    else f.scratch = *made;
  }
  // A tree of the change (the reviewer's own among them) is seen copy-on-write: what the command
  // writes there lands in a folder of the run's, where its report is read, and the tree is never
  // written. The copies of the scratch mode are the run's own and written in place.
  // The folder is the provider run's: its reports and the files they name are read until the
  // run ends, then it goes with the run's other folders.
  if (f.scratch && !scratch_) {
    auto made = s_.trees->folder("vintrel-changes-");
    if (made) {
      f.changes = *made;
    } else {
      f.error = made.error();
      f.scratch.reset();
    }
  }
  return f;
}

void Phase::make_report_folder(const Run& run) const {
  const std::string& output = *run.output;
  fs::path out_path = (!output.empty() && output[0] == '/') ? fs::path(output) : run.tree / output;
  const fs::path folder = out_path.parent_path();
  const std::string rel = folder.lexically_relative(run.tree).generic_string();
  if (!rel.empty() && rel != "." && rel.rfind("..", 0) != 0 && rel[0] != '/' &&
      rel.find_first_of(kGlobChars) == std::string::npos && vintrel_core::path::within(run.tree, folder)) {
    std::error_code ec;
    fs::create_directories(run.written / rel, ec);
  }
}

vintrel_core::exec::ExecResult Phase::execute(const fs::path& program, const Run& run, const fs::path& cwd,
                                              const Folders& folders) const {
  vintrel_core::exec::ExecOptions o;
  o.cwd = cwd;
  o.timeout = std::chrono::seconds(decl_.timeout.value_or(vintrel_core::tuning::kProviderTimeoutSeconds));
  o.process_group = true;
  // A report it prints is held while it is read: for a format read whole, no more than such a
  // report may take, one byte past it telling that it takes more.
  const Format format = s_.spec->format;
  if (!readers::read_in_pieces(format) && format != Format::Junit)
    o.max_output = vintrel_core::tuning::kWholeReportBytes + 1;
  o = vintrel_core::exec::ExecOptions::scrub_env(std::move(o));
  // No folder of the repository on the search path: a node or sh of the change there would run
  // in place of the system's (npx is a node script).
  std::optional<std::string> search;
  for (const auto& [name, value] : o.env)
    if (name == "PATH") search = value;
  if (search)
    o = vintrel_core::exec::with_env(std::move(o), "PATH",
                                     vintrel_core::tools::search_path_outside(*search, ctx_.git.folder()));
  // The other tree of the change and the profile's files, which the arguments may name.
  std::vector<fs::path> readable;
  if (!scratch_) {
    if (head_tree_ != run.tree && any_mentions(args_, "head")) readable.push_back(head_tree_);
    if (base_tree_ && *base_tree_ != run.tree && needs_base_) readable.push_back(*base_tree_);
  }
  if (profile_folder_) readable.push_back(*profile_folder_);
  if (run.joined && !scratch_) readable.push_back(run.joined->head.parent_path());
  // What the reviewer keeps beside the code stays theirs; the trusted files base lacks that are
  // not shown absent are shown empty.
  std::vector<fs::path> hidden = ctx_.secrets_beside();
  for (const auto& p : run.shown_empty) hidden.push_back(run.tree / p);
  o = plan_.apply(std::move(o), scratch_ ? *scratch_ : run.tree, *folders.scratch, readable, folders.changes, hidden);
  return vintrel_core::exec::run(program.string(), std::vector<std::string>(run.args.begin() + 1, run.args.end()), o);
}

void Phase::add_input(const Run& run, ReaderInput in) {
  in.side = one_tree(s_.spec->format) ? std::optional<Side>(run.base_side ? Side::Base : Side::Head) : std::nullopt;
  in.file = run.file;
  if (run.joined) {
    in.schema_files = run.joined->files;
    in.schema_apart = run.joined->apart;
  }
  in.folder = run.written == run.tree ? std::nullopt : std::optional<std::string>(run.written.string());
  out_.inputs.push_back(std::move(in));
}

std::optional<Phase::RunEnd> Phase::take_stdout(const Run& run, vintrel_core::exec::ExecResult& result) {
  const Format format = s_.spec->format;
  ReaderInput in;
  in.path = "<stdout of " + run.first + (run.file ? " " + *run.file : std::string()) + ">";
  const bool blank = vintrel_core::text::trim(result.stdout).empty();
  if (!blank) {
    in.text = std::move(result.stdout);
    add_input(run, std::move(in));
    return std::nullopt;
  }
  if ((format == Format::Buf || format == Format::Oasdiff) && result.code == 0) {
    add_input(run, std::move(in));
    return std::nullopt;
  }
  if (result.code == 0) return RunEnd{ProviderState::RanWithMessage, run.label + " printed nothing"};
  return RunEnd{ProviderState::Failed, result.failure_reason(run.label)};
}

std::optional<Phase::RunEnd> Phase::take_reports(const Run& run, const vintrel_core::exec::ExecResult& result) {
  const fs::path& tree = run.tree;
  std::string pattern = *run.output;
  if (!pattern.empty() && pattern[0] == '/') {
    pattern = fs::path(pattern).lexically_normal().lexically_relative(tree.lexically_normal()).generic_string();
  }
  const auto found = tree_search::walk_globs(run.written, {pattern});
  std::vector<std::string> tracked_side;
  if (run.base_side) {
    if (const auto& b = ctx_.base_files()) tracked_side = *b;
  } else {
    tracked_side = ctx_.head_files();
  }
  // In scratch mode nothing under the copies is tracked there.
  const auto [untracked, tracked] =
      scratch_ ? std::make_pair(found, std::vector<std::string>{}) : split_committed(found, tracked_side);
  // A confined command's writes land apart from the tree: the reports tracked there are looked
  // for in the tree itself.
  std::vector<std::string> tracked_seen = tracked;
  if (tracked_seen.empty() && run.written != tree && !scratch_)
    tracked_seen = split_committed(tree_search::walk_globs(tree, {pattern}), tracked_side).second;
  const auto kept = fresh_files(run.written, untracked, run.start);
  std::optional<std::string> read_failure;
  for (const auto& p : kept) {
    // A tree shared by the runs may still hold an earlier run's report; each copy-on-write view
    // holds only its own run's.
    if (run.written == tree && !gathered_.insert({run.base_side ? 1 : 0, p}).second) continue;
    auto in = ReaderInput::open(run.written.string(), p);
    if (!in) {
      read_failure = "cannot read " + p + ": " + in.error().text();
      continue;
    }
    add_input(run, std::move(*in));
  }
  if (read_failure) return RunEnd{ProviderState::Failed, *read_failure};
  if (kept.empty()) {
    std::string msg = result.failure_reason(run.label) + "; no file matching " + *run.output + " written";
    if (!tracked_seen.empty()) {
      msg += " (ignored " + tracked_seen.front() +
             ": the report is tracked in the repository at head; reports must come from CI or a "
             "command)";
    }
    return RunEnd{ProviderState::Failed, msg};
  }
  return std::nullopt;
}

std::optional<Phase::RunEnd> Phase::run_unit(bool base_side, const fs::path& tree,
                                             const std::optional<changes::FileChange>& unit, const Joined* joined) {
  auto expanded = expand(base_side, tree, unit, joined);
  if (!expanded) return std::move(expanded).error();
  Run& run = *expanded;
  const Program program = program_of(run.first);
  run.start = fs::file_time_type::clock::now();
  ++run_count_;
  const auto cwd = working_folder(run);
  if (!cwd) return cwd.error();
  // The folder its tools may write their paths from, as the tree's files are named.
  if (decl_.cwd && !scratch_) {
    if (auto tree_root = vintrel_core::platform::real_path(run.tree))
      if (auto rel = vintrel_core::path::below(*tree_root, *cwd)) out_.cwd = rel->generic_string();
  }
  if (!program.path) return RunEnd{ProviderState::Failed, run.label + ": " + program.not_found, program.missing};

  const Folders folders = folders_of(base_side);
  run.written = folders.changes ? plan_.written(tree, *folders.changes) : tree;
  vintrel_core::exec::ExecResult result;
  if (folders.error) {
    result.error = folders.error;
  } else {
    // The report's folder is made where the command's writes land.
    if (run.output) make_report_folder(run);
    // The changed files as committed, then base's trusted files, are laid where the command's
    // writes land, over head's; the trusted files base lacks are the change's alone and are not
    // there (a tool finding one by its name would read it before base's beside it).
    if (!base_side && (trusted_shown_ || committed_shown_) && run.written != tree) {
      if (auto failed = sandbox::show_committed(tree, run.written, committed_)) result.error = *failed;
      if (!result.error)
        if (auto failed = write_files(run.written, trusted_at_base_)) result.error = *failed;
      if (!result.error) {
        auto left = sandbox::show_absent(tree, run.written, trusted_head_only_);
        if (left) run.shown_empty = std::move(left).value();
        else result.error = left.error();
      }
    } else if (!base_side && trusted_shown_) {
      run.shown_empty = trusted_head_only_;
    }
    if (!result.error) result = execute(*program.path, run, *cwd, folders);
  }
  if (result.error) {
    const bool timed_out = result.ending == vintrel_core::exec::Ending::TimedOut;
    return RunEnd{timed_out ? ProviderState::TimedOut : ProviderState::Failed, result.failure_reason(run.label)};
  }
  return run.output ? take_reports(run, result) : take_stdout(run, result);
}

std::optional<std::string> Phase::target_screens() {
  if (!any_mentions(args_, "screens-of-changed")) return std::nullopt;
  auto sc = screens_of_changed(decl_, ctx_, *s_.earlier, label_);
  if (!sc) return sc.error().message;
  screens_ = sc->screens;
  out_.targeting_note = sc->note;
  out_.targeted = sc->targeted;
  return std::nullopt;
}

std::optional<std::string> Phase::make_head_tree() {
  if (decl_.scratch == true && decl_.files && !decl_.files->empty()) return make_scratch();
  if (ctx_.head_checked_out) {
    head_tree_ = ctx_.git.folder();
    return std::nullopt;
  }
  auto made = s_.trees->worktree_at(ctx_.head);
  if (!made) return "cannot create a worktree of head: " + first_line(made.error());
  head_tree_ = *made;
  return std::nullopt;
}

std::optional<fs::path> Phase::side_tree(bool base_side) {
  if (!base_side) return head_tree_;
  if (!base_tree_) {
    auto made = s_.trees->worktree_at(ctx_.base);
    if (!made) {
      out_.side_remark = "cannot create a worktree of base: " + first_line(made.error());
      return std::nullopt;
    }
    base_tree_ = *made;
  }
  return *base_tree_;
}

std::optional<const graphql_schema::Unit*> Phase::schema_of(const changes::FileChange& unit) {
  const auto it = unit_of_.find(unit.path);
  if (it == unit_of_.end()) return nullptr;
  // An operation document is no schema: there is nothing to compare.
  if (schema_units_[it->second].operations) return std::nullopt;
  if (!schema_units_[it->second].whole) return nullptr;
  if (units_run_.contains(it->second)) return std::nullopt;
  const graphql_schema::Unit* schema = &schema_units_[it->second];
  units_run_.insert(it->second);
  return schema->joined() ? schema : nullptr;
}

bool Phase::whole_file_change(const changes::FileChange& unit) {
  if (!(unit.status == Change::Removed || (unit.status == Change::Added && needs_base_))) return false;
  const Format format = s_.spec->format;
  const bool removed = unit.status == Change::Removed;
  if (format == Format::VintrelContract || format == Format::Oasdiff || format == Format::GraphqlInspector) {
    // A contract schema added or removed as a whole is itself the change.
    const char* word = format == Format::VintrelContract ? "contract"
                       : format == Format::Oasdiff       ? "openapi"
                                                         : "graphql";
    const char* tool = format == Format::VintrelContract ? "vintrel-contract"
                       : format == Format::Oasdiff       ? "oasdiff"
                                                         : "graphql-inspector";
    out_.facts.push_back(readers::contract::change_fact(
        readers::contract::schema_file_change(word, unit.path, removed ? Change::Removed : Change::Added), tool));
    return true;
  }
  out_.facts.push_back(provider_unavailable(s_.collector, s_.kind,
                                            "provider: " + label_ + " not run on " + unit.path + ": " +
                                                (removed ? "removed" : "added") + " by this change, no " +
                                                (removed ? "head" : "base") + " copy to diff",
                                            unit.path));
  return true;
}

Phase::After Phase::take_end(bool base_side, const std::optional<changes::FileChange>& unit, const RunEnd& end) {
  if (base_side) {
    out_.side_remark = "on base: " + end.message;
    out_.side_missing = end.missing;
    return After::NextSide;
  }
  if (unit) {
    run_ends_.push_back(end);
    out_.facts.push_back(provider_unavailable(s_.collector, s_.kind, "provider: " + end.message, unit->path,
                                              "unavailable", end.missing));
    return After::NextUnit;
  }
  out_.ended = ended(end.state, end.message, end.missing);
  return After::Stop;
}

bool Phase::compared(std::size_t from) const {
  for (std::size_t i = from; i < out_.inputs.size(); ++i) {
    const auto& in = out_.inputs[i];
    const auto text = in.from ? in.whole() : vintrel_core::error::ErrorResult<std::string>(in.text);
    if (text && readers::graphql_inspector::parse_inspector(*text)) return true;
  }
  return false;
}

Phase::After Phase::run_one(bool base_side, const fs::path& tree, const std::optional<changes::FileChange>& unit,
                            const graphql_schema::Unit* schema, bool apart) {
  std::optional<Joined> joined;
  if (schema) {
    auto made = join_schema(*schema, *unit);
    if (!made) {
      out_.ended = ended(ProviderState::Failed, made.error());
      return After::Stop;
    }
    joined = std::move(*made);
    joined->apart = apart;
  }
  if (!schema && unit && whole_file_change(*unit)) return After::NextUnit;
  const std::size_t gathered = out_.inputs.size(), counted = run_count_;
  const auto end = run_unit(base_side, tree, unit, joined ? &*joined : nullptr);
  // Changed files that join schemas into one the tool cannot build (a data model written with
  // its own directives, two services' schemas through a common file) are compared apart; their
  // runs stand for this one.
  if (schema && !apart && schema->group.changed.size() > 1 && (end || !compared(gathered))) {
    out_.inputs.resize(gathered);
    run_count_ = counted;
    return run_apart(base_side, tree, *schema);
  }
  return end ? take_end(base_side, unit, *end) : After::NextUnit;
}

Phase::After Phase::run_apart(bool base_side, const fs::path& tree, const graphql_schema::Unit& schema) {
  for (const auto& u : graphql_schema::apart(schema_members_, schema.group.changed)) {
    if (u.operations) continue;
    const std::optional<changes::FileChange> unit(*schema_members_[u.group.changed.front()].change);
    const After after = run_one(base_side, tree, unit, u.whole && u.joined() ? &u : nullptr, true);
    if (after != After::NextUnit) return after;
  }
  return After::NextUnit;
}

bool Phase::run_side(bool base_side, const std::vector<std::optional<changes::FileChange>>& units) {
  const auto tree = side_tree(base_side);
  if (!tree) return true;
  for (const auto& unit : units) {
    const graphql_schema::Unit* schema = nullptr;
    if (unit) {
      const auto of = schema_of(*unit);
      if (!of) continue;
      schema = *of;
    }
    const After after = run_one(base_side, *tree, unit, schema, false);
    if (after == After::NextSide) break;
    if (after == After::Stop) return false;
  }
  return true;
}

void Phase::finish() {
  if (run_count_ > 0 && run_count_ == run_ends_.size() && run_count_ == out_.facts.size()) {
    out_.ended = ended(ProviderState::Failed, run_ends_.front().message, run_ends_.front().missing);
    return;
  }
  if (run_count_ > 0) {
    if (auto note = plan_.note(label_ + ".command")) {
      out_.facts.push_back(provider_unavailable(s_.collector, s_.kind, "provider: " + *note, "."));
    }
  }
  if (head_tree_ != ctx_.git.folder()) out_.trees.push_back(head_tree_.string());
  if (base_tree_) out_.trees.push_back(base_tree_->string());
}

CommandResult Phase::run() {
  args_ = *decl_.command;
  if (auto failed = target_screens()) {
    out_.ended = ended(ProviderState::Failed, *failed);
    return std::move(out_);
  }
  if (auto failed = make_head_tree()) {
    out_.ended = ended(ProviderState::Failed, *failed);
    return std::move(out_);
  }
  const bool per_file = any_mentions(args_, "file") || any_mentions(args_, "basefile");
  if (per_file && s_.triggering.empty()) {
    out_.ended = ended(ProviderState::Failed, "{file} in " + label_ + ".command needs " + label_ + ".files");
    return std::move(out_);
  }
  needs_base_ = any_mentions(args_, "base") || any_mentions(args_, "basefile");
  plan_ = sandbox::Confinement::plan(decl_.sandbox, decl_.network, label_);
  if (!scratch_ && decl_.trusted && !decl_.trusted->empty())
    if (auto failed = plan_trusted()) {
      out_.ended = ended(ProviderState::Failed, *failed);
      return std::move(out_);
    }
  if (auto failed = plan_inert()) {
    out_.ended = ended(ProviderState::Failed, *failed);
    return std::move(out_);
  }

  std::vector<std::optional<changes::FileChange>> units;
  if (per_file) {
    for (const auto& f : s_.triggering) units.emplace_back(f);
  } else {
    units.emplace_back(std::nullopt);
  }
  const Format format = s_.spec->format;
  // The files of a GraphQL schema split over files are compared together, once.
  if (per_file && format == Format::GraphqlInspector) plan_schemas();
  std::vector<bool> sides = {false};
  if (one_tree(format)) sides.push_back(true);
  for (const bool base_side : sides)
    if (!run_side(base_side, units)) return std::move(out_);
  finish();
  return std::move(out_);
}

}  // namespace

CommandResult run_commands(const CommandSetup& setup) { return Phase(setup).run(); }

}  // namespace vintrel_facts::providers
