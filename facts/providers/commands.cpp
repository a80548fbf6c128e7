#include "facts/providers/commands.hpp"

#include <algorithm>
#include <chrono>
#include <set>
#include <system_error>

#include "core/exec.hpp"
#include "core/glob.hpp"
#include "core/file.hpp"
#include "core/path.hpp"
#include "core/text.hpp"
#include "core/tree.hpp"
#include "core/tools.hpp"
#include "facts/context/context.hpp"
#include "facts/tree_search.hpp"
#include "facts/providers/placeholders.hpp"
#include "facts/readers/contract.hpp"
#include "facts/readers/graphql_schema.hpp"
#include "facts/sandbox.hpp"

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
  };

  // Fills the scratch trees; a failure text otherwise.
  std::optional<std::string> make_scratch();
  // The schemas the triggering files of a graphql-inspector provider form.
  void plan_schemas();
  // The trees of the joined schema of `unit` for a run on `file`; a failure text otherwise.
  vintrel_core::error::ReasonResult<Joined> join_schema(const graphql_schema::Unit& unit,
                                                        const changes::FileChange& file);
  // Runs one unit on one side; a run end when it produced nothing to read.
  std::optional<RunEnd> run_unit(bool base_side, const fs::path& tree, const std::optional<changes::FileChange>& unit,
                                 const Joined* joined = nullptr);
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
    for (const char* side : {"head", "base"}) {
      if (auto f = write_side(ctx_.base, paths, *folder / side)) return f;
    }
  }
  if (trusted) {
    const auto m = vintrel_core::glob::Matcher::lenient(*decl_.trusted);
    for (const auto& c : ctx_.changes) {
      if (!matches_change(m, c)) continue;
      out_.facts.push_back(provider_unavailable(s_.collector, s_.kind,
                                                "provider: " + c.path + " " + change_word(c.status) +
                                                    " by this change: " + label_ +
                                                    " ran with its base copy, the change's applies after merge",
                                                c.path));
    }
  }
  scratch_ = *folder;
  head_tree_ = *folder / "head";
  base_tree_ = *folder / "base";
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
    folder = *scratch_ / ("schema-" + std::to_string(units_run_.size()));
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

std::optional<Phase::RunEnd> Phase::run_unit(bool base_side, const fs::path& tree,
                                             const std::optional<changes::FileChange>& unit, const Joined* joined) {
  const Format format = s_.spec->format;
  const std::optional<std::string> file = unit ? std::optional<std::string>(unit->path) : std::nullopt;
  ArgumentValues values;
  values.base_tree = &base_tree_;
  values.base_revision = ctx_.base;
  values.head_tree = head_tree_;
  values.tree = tree;
  values.file = file;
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

  std::vector<std::string> expanded;
  for (const auto& a : args_) {
    if (a == "{screens-of-changed}") {
      expanded.insert(expanded.end(), screens_.begin(), screens_.end());
      continue;
    }
    auto e = expand_argument(a, values);
    if (!e) return RunEnd{ProviderState::Failed, e.error().message};
    expanded.push_back(std::move(*e));
  }
  std::optional<std::string> output;
  if (decl_.output) {
    auto e = expand_argument(*decl_.output, values);
    if (!e) return RunEnd{ProviderState::Failed, e.error().message};
    output = std::move(*e);
  }
  const std::string first = expanded.empty() ? std::string() : expanded.front();
  const std::string rl = run_label(first, file, joined);

  // The program.
  std::optional<fs::path> program;
  std::string not_found;
  const vintrel_core::tools::ToolSpec* missing = nullptr;
  const fs::path root = ctx_.git.folder();
  if (const auto* tool = vintrel_core::tools::find_tool(first)) {
    auto r = vintrel_core::tools::resolve_tool(*tool, root, ctx_.tools);
    if (r) {
      program = r->path;
    } else {
      not_found = r.error().one_line();
      missing = r.error().missing;
    }
  } else if (first.find('/') != std::string::npos) {
    program = fs::path(first);
  } else if (auto p = vintrel_core::tools::on_path(first, root, ctx_.tools)) {
    program = *p;
  } else {
    not_found = first + " not found on PATH";
    missing = vintrel_core::tools::find_exe(first);
  }

  const auto start = fs::file_time_type::clock::now();
  ++run_count_;

  fs::path cwd = tree;
  if (scratch_) {
    cwd = *scratch_;
  } else if (decl_.cwd) {
    auto inside = vintrel_core::path::inside_tree(tree, *decl_.cwd);
    if (!inside || !fs::is_directory(*inside)) {
      return RunEnd{ProviderState::Failed, rl + ": cwd " + *decl_.cwd + " is missing or resolves outside the tree"};
    }
    cwd = *inside;
  }
  if (!program) return RunEnd{ProviderState::Failed, rl + ": " + not_found, missing};

  vintrel_core::exec::ExecResult result;
  const auto& run_scratch = ctx_.scratch();
  std::optional<fs::path> side_scratch;
  if (!run_scratch) {
    result.error = run_scratch.error();
  } else {
    auto made = scratch_under(*run_scratch, base_side ? "base" : "head");
    if (!made) result.error = made.error();
    else side_scratch = *made;
  }
  // A tree of the change (the reviewer's own among them) is seen copy-on-write: what the command
  // writes there lands in a folder of the run's, where its report is read, and the tree is never
  // written. The copies of the scratch mode are the run's own and written in place.
  // The folder is the provider run's: its reports and the files they name are read until the
  // run ends, then it goes with the run's other folders.
  std::optional<fs::path> changes;
  if (side_scratch && !scratch_) {
    auto made = s_.trees->folder("vintrel-changes-");
    if (made) {
      changes = *made;
    } else {
      result.error = made.error();
      side_scratch.reset();
    }
  }
  const fs::path written = changes ? plan_.written(tree, *changes) : tree;
  const std::optional<std::string> own_folder =
      written == tree ? std::nullopt : std::optional<std::string>(written.string());

  if (program && output && side_scratch) {
    // The report's folder is made where the command's writes land.
    fs::path out_path = (!output->empty() && (*output)[0] == '/') ? fs::path(*output) : tree / *output;
    const fs::path folder = out_path.parent_path();
    const std::string rel = folder.lexically_relative(tree).generic_string();
    if (!rel.empty() && rel != "." && rel.rfind("..", 0) != 0 && rel[0] != '/' &&
        rel.find_first_of(kGlobChars) == std::string::npos && vintrel_core::path::within(tree, folder)) {
      std::error_code ec;
      fs::create_directories(written / rel, ec);
    }
  }

  if (side_scratch) {
    vintrel_core::exec::ExecOptions o;
    o.cwd = cwd;
    o.timeout = std::chrono::seconds(decl_.timeout.value_or(120));
    o.process_group = true;
    o = vintrel_core::exec::ExecOptions::scrub_env(std::move(o));
    // The other tree of the change and the profile's files, which the arguments may name.
    std::vector<fs::path> readable;
    if (!scratch_) {
      if (head_tree_ != tree && any_mentions(args_, "head")) readable.push_back(head_tree_);
      if (base_tree_ && *base_tree_ != tree && needs_base_) readable.push_back(*base_tree_);
    }
    if (profile_folder_) readable.push_back(*profile_folder_);
    if (joined && !scratch_) readable.push_back(joined->head.parent_path());
    // What the reviewer keeps beside the code stays theirs.
    o = plan_.apply(std::move(o), scratch_ ? *scratch_ : tree, *side_scratch, readable, changes, ctx_.secrets_beside());
    result =
        vintrel_core::exec::run(program->string(), std::vector<std::string>(expanded.begin() + 1, expanded.end()), o);
  }

  const std::optional<Side> side =
      one_tree(format) ? std::optional<Side>(base_side ? Side::Base : Side::Head) : std::nullopt;
  const auto add_input = [&](std::string path, std::string text) {
    ReaderInput in;
    in.path = std::move(path);
    in.text = std::move(text);
    in.side = side;
    in.file = file;
    if (joined) in.schema_files = joined->files;
    in.folder = own_folder;
    out_.inputs.push_back(std::move(in));
  };
  if (result.error) {
    const bool timed_out = result.ending == vintrel_core::exec::Ending::TimedOut;
    return RunEnd{timed_out ? ProviderState::TimedOut : ProviderState::Failed, result.failure_reason(rl)};
  }
  if (!output) {
    const std::string name = "<stdout of " + first + (file ? " " + *file : std::string()) + ">";
    const bool blank = vintrel_core::text::trim(result.stdout).empty();
    if (!blank) {
      add_input(name, std::move(result.stdout));
      return std::nullopt;
    }
    if ((format == Format::Buf || format == Format::Oasdiff) && result.code == 0) {
      add_input(name, "");
      return std::nullopt;
    }
    if (result.code == 0) return RunEnd{ProviderState::RanWithMessage, rl + " printed nothing"};
    return RunEnd{ProviderState::Failed, result.failure_reason(rl)};
  }

  std::string pattern = *output;
  if (!pattern.empty() && pattern[0] == '/') {
    pattern = fs::path(pattern).lexically_normal().lexically_relative(tree.lexically_normal()).generic_string();
  }
  const auto found = tree_search::walk_globs(written, {pattern});
  std::vector<std::string> tracked_side;
  if (base_side) {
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
  if (tracked_seen.empty() && written != tree && !scratch_)
    tracked_seen = split_committed(tree_search::walk_globs(tree, {pattern}), tracked_side).second;
  const auto kept = fresh_files(written, untracked, start);
  std::optional<std::string> read_failure;
  for (const auto& p : kept) {
    // A tree shared by the runs may still hold an earlier run's report; each copy-on-write view
    // holds only its own run's.
    if (written == tree && !gathered_.insert({base_side ? 1 : 0, p}).second) continue;
    auto in = ReaderInput::read(written.string(), p);
    if (!in) {
      read_failure = "cannot read " + p + ": " + in.error().text();
      continue;
    }
    in->side = side;
    in->file = file;
    if (joined) in->schema_files = joined->files;
    in->folder = own_folder;
    out_.inputs.push_back(std::move(*in));
  }
  if (read_failure) return RunEnd{ProviderState::Failed, *read_failure};
  if (kept.empty()) {
    std::string msg = result.failure_reason(rl) + "; no file matching " + *output + " written";
    if (!tracked_seen.empty()) {
      msg += " (ignored " + tracked_seen.front() +
             ": the report is tracked in the repository at head; reports must come from CI or a "
             "command)";
    }
    return RunEnd{ProviderState::Failed, msg};
  }
  return std::nullopt;
}

CommandResult Phase::run() {
  args_ = *decl_.command;
  if (any_mentions(args_, "screens-of-changed")) {
    auto sc = screens_of_changed(decl_, ctx_, *s_.earlier, label_);
    if (!sc) {
      out_.ended = ended(ProviderState::Failed, sc.error().message);
      return std::move(out_);
    }
    screens_ = sc->screens;
    out_.targeting_note = sc->note;
    out_.targeted = sc->targeted;
  }

  if (decl_.scratch == true && decl_.files && !decl_.files->empty()) {
    if (auto failed = make_scratch()) {
      out_.ended = ended(ProviderState::Failed, *failed);
      return std::move(out_);
    }
  } else if (ctx_.head_checked_out) {
    head_tree_ = ctx_.git.folder();
  } else {
    auto made = s_.trees->worktree_at(ctx_.head);
    if (!made) {
      out_.ended = ended(ProviderState::Failed, "cannot create a worktree of head: " + first_line(made.error()));
      return std::move(out_);
    }
    head_tree_ = *made;
  }

  const bool per_file = any_mentions(args_, "file") || any_mentions(args_, "basefile");
  if (per_file && s_.triggering.empty()) {
    out_.ended = ended(ProviderState::Failed, "{file} in " + label_ + ".command needs " + label_ + ".files");
    return std::move(out_);
  }
  needs_base_ = any_mentions(args_, "base") || any_mentions(args_, "basefile");
  plan_ = sandbox::Confinement::plan(decl_.sandbox, decl_.network, label_);

  std::vector<std::optional<changes::FileChange>> units;
  if (per_file) {
    for (const auto& f : s_.triggering) units.emplace_back(f);
  } else {
    units.emplace_back(std::nullopt);
  }
  const Format format = s_.spec->format;
  const bool contract =
      format == Format::VintrelContract || format == Format::Oasdiff || format == Format::GraphqlInspector;
  // The files of a GraphQL schema split over files are compared together, once.
  if (per_file && format == Format::GraphqlInspector) plan_schemas();
  std::vector<bool> sides = {false};
  if (one_tree(format)) sides.push_back(true);
  for (const bool base_side : sides) {
    fs::path tree = head_tree_;
    if (base_side) {
      if (!base_tree_) {
        auto made = s_.trees->worktree_at(ctx_.base);
        if (!made) {
          out_.side_remark = "cannot create a worktree of base: " + first_line(made.error());
          continue;
        }
        base_tree_ = *made;
      }
      tree = *base_tree_;
    }
    for (const auto& unit : units) {
      const graphql_schema::Unit* schema = nullptr;
      if (unit) {
        const auto it = unit_of_.find(unit->path);
        // An operation document is no schema: there is nothing to compare.
        if (it != unit_of_.end() && schema_units_[it->second].operations) continue;
        if (it != unit_of_.end() && schema_units_[it->second].whole) {
          if (units_run_.contains(it->second)) continue;
          schema = &schema_units_[it->second];
          if (!schema->joined()) schema = nullptr;
          units_run_.insert(it->second);
        }
      }
      std::optional<Joined> joined;
      if (schema) {
        auto made = join_schema(*schema, *unit);
        if (!made) {
          out_.ended = ended(ProviderState::Failed, made.error());
          return std::move(out_);
        }
        joined = std::move(*made);
      }
      if (!schema && unit && (unit->status == Change::Removed || (unit->status == Change::Added && needs_base_))) {
        const bool removed = unit->status == Change::Removed;
        if (contract) {
          // A contract schema added or removed as a whole is itself the change.
          const char* word = format == Format::VintrelContract ? "contract"
                             : format == Format::Oasdiff       ? "openapi"
                                                               : "graphql";
          const char* tool = format == Format::VintrelContract ? "vintrel-contract"
                             : format == Format::Oasdiff       ? "oasdiff"
                                                               : "graphql-inspector";
          out_.facts.push_back(readers::contract::change_fact(
              readers::contract::schema_file_change(word, unit->path, removed ? Change::Removed : Change::Added),
              tool));
          continue;
        }
        out_.facts.push_back(provider_unavailable(s_.collector, s_.kind,
                                                  "provider: " + label_ + " not run on " + unit->path + ": " +
                                                      (removed ? "removed" : "added") + " by this change, no " +
                                                      (removed ? "head" : "base") + " copy to diff",
                                                  unit->path));
        continue;
      }
      const auto end = run_unit(base_side, tree, unit, joined ? &*joined : nullptr);
      if (!end) continue;
      if (base_side) {
        out_.side_remark = "on base: " + end->message;
        out_.side_missing = end->missing;
        break;
      }
      if (unit) {
        run_ends_.push_back(*end);
        out_.facts.push_back(provider_unavailable(s_.collector, s_.kind, "provider: " + end->message, unit->path,
                                                  "unavailable", end->missing));
        continue;
      }
      out_.ended = ended(end->state, end->message, end->missing);
      return std::move(out_);
    }
  }

  if (run_count_ > 0 && run_count_ == run_ends_.size() && run_count_ == out_.facts.size()) {
    out_.ended = ended(ProviderState::Failed, run_ends_.front().message, run_ends_.front().missing);
    return std::move(out_);
  }
  if (run_count_ > 0) {
    if (auto note = plan_.note(label_ + ".command")) {
      out_.facts.push_back(provider_unavailable(s_.collector, s_.kind, "provider: " + *note, "."));
    }
  }
  if (head_tree_ != ctx_.git.folder()) out_.trees.push_back(head_tree_.string());
  if (base_tree_) out_.trees.push_back(base_tree_->string());
  return std::move(out_);
}

}  // namespace

CommandResult run_commands(const CommandSetup& setup) { return Phase(setup).run(); }

}  // namespace vintrel_facts::providers
