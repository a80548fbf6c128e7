#include "facts/collectors/module_graph.hpp"

#include <algorithm>
#include <chrono>
#include <set>
#include <string_view>
#include <unordered_map>
#include <unordered_set>

#include "core/file.hpp"
#include "core/path.hpp"
#include "core/text.hpp"
#include "facts/providers/trees.hpp"
#include "facts/readers/graph_facts.hpp"
#include "facts/sandbox.hpp"

namespace vintrel_facts::collectors::module_graph {

namespace error = vintrel_core::error;
namespace model = vintrel_core::model;
namespace tools = vintrel_core::tools;
using vintrel_core::json::Value;

namespace {

constexpr std::string_view kName = "module-graph";

FactDraft note(std::string reason, const tools::ToolSpec* missing = nullptr) {
  return unavailable_fact(kName, model::FactKind::ModuleGraph, std::move(reason), ".", AbsenceStatus::Unavailable,
                          missing);
}

bool has_dotdot(std::string_view folder) {
  std::size_t start = 0;
  while (start <= folder.size()) {
    std::size_t end = folder.find('/', start);
    if (end == std::string_view::npos) end = folder.size();
    if (folder.substr(start, end - start) == "..") return true;
    start = end + 1;
  }
  return false;
}

std::string first_line(std::string_view text) {
  auto nl = text.find('\n');
  std::string_view line = text.substr(0, nl);
  if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
  return std::string(line);
}

// One run of the tool: its output read as a graph, or why there is none.
struct Run {
  error::ReasonResult<Graph> graph;
  bool refused = false;  // the tool ran to its end and exited with a failure
};

// How a side's tree is shown to the tool: seen copy-on-write, where its writes land below
// `changes`, with the texts of `committed` laid over the files it holds otherwise.
struct Shown {
  fs::path changes;
  std::map<std::string, std::optional<std::string>> committed;
};

Run run_graph(const tools::ResolvedTool& tool, const std::vector<std::string>& args, const fs::path& cwd,
              std::string_view label, const GraphReaders& readers, const tools::ToolEnv& env, const Shown* shown) {
  auto options = tools::tool_options(tool, cwd, vintrel_core::tuning::kModuleGraphTimeout, env);
  if (shown && options.sandbox) {
    options.sandbox->copy_on_write(cwd, shown->changes);
    const fs::path over = vintrel_core::exec::Sandbox::Overlay{cwd, shown->changes}.written();
    if (over != cwd)
      if (auto failed = vintrel_facts::sandbox::show_committed(cwd, over, shown->committed)) return {*failed};
  }
  const auto r = vintrel_core::exec::run(tool.path.native(), args, options);
  if (r.error || r.code != 0) return {r.failure_reason(label), !r.error};
  // Nothing printed: its complaint says why, not an empty excerpt.
  if (vintrel_core::text::trim(r.stdout).empty())
    return {"dependency-cruiser did not print JSON: " + r.failure_reason(label)};
  return {readers.parse(r.stdout)};
}

// The project's own module resolution at the top of a side's tree: its tsconfig.json, else its
// jsconfig.json, when that is a file of the tree (a link out of it is not handed on). The tool
// reads it, and what it extends, confined like every input.
std::optional<std::string> resolution_file(const fs::path& tree) {
  for (const char* name : {"tsconfig.json", "jsconfig.json"}) {
    const auto real = vintrel_core::path::inside_tree(tree, name);
    std::error_code ec;
    if (real && fs::is_regular_file(*real, ec)) return std::string(name);
  }
  return std::nullopt;
}

// The graph of one side: the tool run in `tree` over `folders`, then `focus` when given, with the
// side's own resolution file. When the tool refuses that file (an `extends` it cannot find, a
// text it cannot parse), the run again without it, and why in `unused`: the imports through its
// path aliases are then unresolved.
error::ReasonResult<Graph> cruise(const tools::ResolvedTool& tool, const std::vector<std::string>& folders,
                                  const std::optional<std::string>& focus, const fs::path& tree, std::string_view label,
                                  std::string_view side, const GraphReaders& readers, const tools::ToolEnv& env,
                                  std::vector<std::string>& unused, const Shown* shown = nullptr) {
  const auto args = [&](const std::optional<std::string>& config) {
    std::vector<std::string> out = folders;
    out.push_back("--no-config");
    if (config) {
      out.push_back("--ts-config");
      out.push_back(*config);
    }
    for (const char* a : {"--exclude", "node_modules"}) out.push_back(a);
    if (focus) {
      out.push_back("--focus");
      out.push_back(*focus);
    }
    for (const char* a : {"-T", "json"}) out.push_back(a);
    return out;
  };
  const auto config = resolution_file(tree);
  auto run = run_graph(tool, args(config), tree, label, readers, env, shown);
  if (!config || run.graph || !run.refused) return std::move(run.graph);
  auto plain = run_graph(tool, args(std::nullopt), tree, label, readers, env, shown);
  if (plain.graph)
    unused.push_back("the " + *config + " of " + std::string(side) + " could not be used (" + run.graph.error() +
                     "): the imports through its paths are not resolved");
  return std::move(plain.graph);
}

}  // namespace

const GraphReaders& default_readers() {
  namespace readers = vintrel_facts::readers;
  using readers::graph::Graph;
  static const GraphReaders r{[](const std::string& out) -> error::ReasonResult<module_graph::Graph> {
                                auto g = readers::dependency_cruiser::parse_cruise(out);
                                if (!g) return g.error().text();
                                return module_graph::Graph{std::any(std::move(g).value())};
                              },
                              [](const module_graph::Graph& head, const std::vector<FileChange>& changes) {
                                return readers::graph_facts::graph_scope(std::any_cast<const Graph&>(head.value),
                                                                         changes);
                              },
                              [] { return module_graph::Graph{std::any(Graph{})}; },
                              [](const GraphInput& in) {
                                readers::graph_facts::GraphFactsInput g;
                                g.base_unavailable = in.note;
                                g.resolution_unavailable = in.resolution;
                                g.head = std::any_cast<const Graph&>(in.head.value);
                                if (in.base) g.base = std::any_cast<const Graph&>(in.base->value);
                                g.changed = in.changes;
                                g.tracked = in.head_files;
                                g.tool = in.tool;
                                g.all_nodes = false;
                                return readers::graph_facts::graph_facts(g);
                              }};
  return r;
}

namespace {

// Whether dependency-cruiser may read the file at `path` as a module.
bool may_be_module(std::string_view path) {
  const auto dot = path.rfind('.');
  if (dot == std::string_view::npos || path.find('/', dot) != std::string_view::npos) return false;
  const std::string_view ext = path.substr(dot + 1);
  for (const std::string_view e :
       {"js", "cjs", "mjs", "jsx", "ts", "cts", "mts", "tsx", "vue", "svelte", "json", "coffee", "litcoffee", "ls"})
    if (ext == e) return true;
  return false;
}

}  // namespace

WorktreeMaker base_worktrees(const vintrel_core::git::Git& git) {
  return [git](const std::string& revision, const std::string& prefix) -> error::ReasonResult<Worktree> {
    // What the repository lacks (a copy made without its largest files) is left out of the
    // checkout, unless the graph may read it: the base side is then not the revision's.
    auto made = providers::TempWorktree::add(git, revision, prefix, vintrel_core::git::Git::Lacking::LeftOut);
    if (!made) return std::move(made).error();
    const auto& left = (*made)->left_out();
    if (const auto it = std::find_if(left.begin(), left.end(), [](const std::string& p) { return may_be_module(p); });
        it != left.end())
      return "the repository lacks " + std::to_string(left.size()) + (left.size() == 1 ? " file" : " files") +
             " of base, " + *it + " among them, which the graph may read";
    std::shared_ptr<const providers::TempWorktree> owner(std::move(*made));
    return Worktree(owner, &owner->path());
  };
}

namespace {

// The candidate roots (the top, then each profile root once, in order) that hold a package.json
// or a tsconfig.json on disk, up to `most` of them.
std::vector<std::string> roots_found(const fs::path& root, const std::vector<std::string>& profile_roots,
                                     std::size_t most) {
  std::vector<std::string> names{""};
  std::unordered_set<std::string_view> seen{""};
  for (const auto& r : profile_roots)
    if (seen.insert(r).second) names.push_back(r);
  std::vector<std::string> kept;
  for (const auto& n : names) {
    if (kept.size() == most) break;
    // Only folders of the working tree count: nothing outside it is looked at.
    if (!n.empty() && (n.starts_with("/") || !vintrel_core::path::inside_tree(root, n))) continue;
    const fs::path dir = n.empty() ? root : root / n;
    std::error_code ec;
    if (fs::exists(dir / "package.json", ec) || fs::exists(dir / "tsconfig.json", ec)) kept.push_back(n);
  }
  return kept;
}

}  // namespace

std::vector<std::string> candidate_roots(const fs::path& root, const std::vector<std::string>& profile_roots) {
  return roots_found(root, profile_roots, static_cast<std::size_t>(-1));
}

bool any_candidate_root(const fs::path& root, const std::vector<std::string>& profile_roots) {
  return !roots_found(root, profile_roots, 1).empty();
}

bool any_root_listed(const std::vector<std::string>& files, const std::vector<std::string>& profile_roots) {
  std::unordered_set<std::string> wanted;
  for (const char* name : {"package.json", "tsconfig.json"}) {
    wanted.insert(name);
    for (const auto& r : profile_roots)
      if (!r.empty()) wanted.insert(r + "/" + name);
  }
  return std::any_of(files.begin(), files.end(), [&](const std::string& f) { return wanted.contains(f); });
}

std::vector<std::string> scan_folders(const fs::path& root, const std::vector<std::string>& kept,
                                      const Value& options) {
  std::vector<std::string> wanted;
  auto paths = options.is_object() ? options.find("paths") : options.end();
  if (options.is_object() && paths != options.end() && paths->is_array()) {
    for (const auto& item : *paths)
      if (item.is_string()) wanted.push_back(item.get<std::string>());
  } else {
    const std::vector<std::string> roots = kept.empty() ? std::vector<std::string>{""} : kept;
    for (const auto& r : roots) {
      const std::string src = r.empty() ? "src" : r + "/src";
      std::error_code ec;
      if (fs::is_directory(root / src, ec)) wanted.push_back(src);
      else wanted.push_back(r.empty() ? "." : r);
    }
  }
  std::vector<std::string> out;
  for (auto& f : wanted) {
    if (f.starts_with("/") || has_dotdot(f)) continue;
    if (f.empty()) {
      out.push_back(f);
      continue;
    }
    if (!vintrel_core::path::inside_tree(root, f)) continue;
    out.push_back(f.starts_with("-") ? "./" + f : f);
  }
  return out;
}

std::vector<std::string> focus_list(const std::vector<std::string>& scope, const std::vector<FileChange>& changes) {
  std::unordered_map<std::string_view, const FileChange*> by_path;
  for (const auto& c : changes) by_path[c.path] = &c;
  std::vector<std::string> out;
  for (const auto& p : scope) {
    auto it = by_path.find(p);
    const FileChange* change = it == by_path.end() ? nullptr : it->second;
    if (change && change->status == model::Change::Added) continue;
    if (change && change->status == model::Change::Moved && change->old_path) out.push_back(*change->old_path);
    else out.push_back(p);
  }
  for (const auto& c : changes)
    if (c.status == model::Change::Removed) out.push_back(c.path);
  return out;
}

std::string focus_expression(const std::vector<std::string>& focus) {
  static constexpr std::string_view special = ".*+?^${}()|[]\\";
  std::string joined;
  for (std::size_t i = 0; i < focus.size(); ++i) {
    if (i > 0) joined += '|';
    for (char ch : focus[i]) {
      if (special.find(ch) != std::string_view::npos) joined += '\\';
      joined += ch;
    }
  }
  return "^(?:" + joined + ")$";
}

std::vector<FactDraft> collect(const Inputs& in, const GraphReaders& readers, const WorktreeMaker& make_worktree) {
  if (!in.head_checked_out)
    return {
        note("working tree is not checked out at head (dependency-cruiser reads the working "
             "tree)")};
  const auto resolved = tools::resolve_tool(*tools::find_tool("dependency-cruiser"), in.root, in.tools);
  if (!resolved) return {note(resolved.error().message(), resolved.error().missing)};
  const std::vector<std::string> folders =
      scan_folders(in.root, candidate_roots(in.root, in.profile_roots), in.options);
  if (folders.empty()) return {note("no folder to scan inside the repository")};

  // The changed modules are read as committed: the checkout of the working tree may have written
  // them otherwise, as the change's attributes said (in an encoding the tool cannot parse).
  std::optional<vintrel_core::file::TempFolder> scratch;
  std::optional<Shown> shown;
  if (in.committed) {
    std::vector<std::string> modules;
    for (const auto& c : in.changes)
      if (c.status != Change::Removed && !c.binary && may_be_module(c.path)) modules.push_back(c.path);
    if (!in.changes.empty()) {
      std::map<std::string, std::optional<std::string>> committed;
      if (!modules.empty()) {
        auto texts = in.committed(modules);
        if (!texts) return {note("cannot read the changed files at head: " + texts.error())};
        committed = std::move(texts).value();
      }
      auto made = vintrel_core::file::TempFolder::make("vintrel-graph-");
      if (!made) return {note("cannot create a scratch folder: " + made.error())};
      scratch.emplace(std::move(made).value());
      shown = Shown{scratch->path() / "changes", std::move(committed)};
    }
  }
  // A link of the change to no file of the tree (/dev/zero, a file of the machine) is read by the
  // tool as an empty file, and said where it may be a module.
  std::vector<FactDraft> covered;
  if (shown) {
    std::vector<std::string> added;
    for (const auto& c : in.changes)
      if (c.status != Change::Removed) added.push_back(c.path);
    const fs::path over = vintrel_core::exec::Sandbox::Overlay{in.root, shown->changes}.written();
    if (over != in.root) {
      auto links = vintrel_facts::sandbox::cover_links_out(in.root, over, added);
      if (!links) return {note("cannot show the change's links to the tool: " + links.error())};
      for (const auto& path : *links)
        if (may_be_module(path))
          covered.push_back(unavailable_fact(kName, model::FactKind::ModuleGraph,
                                             "dependency-cruiser did not read " + path +
                                                 ": a link to no file of the tree, shown to it as an empty file",
                                             path, AbsenceStatus::Unavailable, nullptr));
    }
  }
  std::vector<std::string> unused;
  auto head = cruise(*resolved, folders, std::nullopt, in.root, "dependency-cruiser", "head", readers, in.tools, unused,
                     shown ? &*shown : nullptr);
  if (!head) return {note(std::move(head).error())};

  const std::vector<std::string> focus = focus_list(readers.scope(*head, in.changes), in.changes);
  std::optional<std::string> missing;
  std::optional<Graph> base;
  if (focus.empty()) {
    base = readers.empty();
  } else {
    auto wt = make_worktree(in.base, "vintrel-base-");
    if (!wt) {
      missing = "cannot create a worktree of base: " + first_line(wt.error());
    } else {
      const fs::path& tree = **wt;
      std::vector<std::string> base_args;
      for (const auto& f : folders) {
        std::error_code ec;
        if (fs::exists(f.empty() ? tree : tree / f, ec)) base_args.push_back(f);
      }
      if (base_args.empty()) {
        base = readers.empty();
      } else {
        auto g = cruise(*resolved, base_args, focus_expression(focus), tree, "dependency-cruiser on base", "base",
                        readers, in.tools, unused);
        if (g) base = std::move(g).value();
        else missing = std::move(g).error();
      }
    }
  }

  const std::vector<std::string> files = in.head_files ? in.head_files() : std::vector<std::string>{};
  GraphInput input;
  input.note = std::move(missing);
  if (!unused.empty()) input.resolution = vintrel_core::text::join(unused, "; ");
  input.head = std::move(head).value();
  input.base = std::move(base);
  input.changes = &in.changes;
  input.head_files = &files;
  input.tool = resolved->label;
  auto facts = readers.facts(input);
  for (auto& f : covered) facts.push_back(std::move(f));
  return facts;
}

}  // namespace vintrel_facts::collectors::module_graph

#include "core/config.hpp"
#include "core/tuning.hpp"
#include "facts/context/context.hpp"
#include "facts/collectors/factories.hpp"

namespace vintrel_facts::collectors::module_graph {

std::vector<std::string> profile_roots(const context::Context& ctx) {
  std::vector<std::string> roots;
  // Head's roots, then those of the judging configuration head's leave out: a change that drops
  // a root from its own configuration does not take that subtree out of the graph.
  for (const vintrel_core::model::Config* c : {&ctx.config, &ctx.judged()})
    if (c->profiles)
      for (const auto& p : *c->profiles)
        if (p.root() && std::find(roots.begin(), roots.end(), *p.root()) == roots.end()) roots.push_back(*p.root());
  return roots;
}

}  // namespace vintrel_facts::collectors::module_graph

namespace vintrel_facts::collectors {

namespace error = vintrel_core::error;

namespace {

class ModuleGraph : public context::Collector {
 public:
  std::string_view name() const override { return "module-graph"; }
  FactKind kind() const override { return FactKind::ModuleGraph; }
  std::string_view undetected_reason() const override { return module_graph::kUndetected; }

  /// Whether the repository root or an active profile's root holds a package.json or a
  /// tsconfig.json on disk, or held one at base (a change that removes them does not take its
  /// own graph away).
  error::ErrorResult<bool> detect(const context::Context& ctx) const override {
    const auto roots = module_graph::profile_roots(ctx);
    if (module_graph::any_candidate_root(ctx.git.folder(), roots)) return true;
    const auto& at_base = ctx.base_files();
    return at_base && module_graph::any_root_listed(*at_base, roots);
  }

  /// The graph facts, or one `unavailable` fact. Never fails.
  error::ErrorResult<context::Collected> collect(const context::Context& ctx,
                                                 const std::vector<context::FileChange>& files) const override {
    module_graph::Inputs in;
    in.root = ctx.git.folder();
    in.base = ctx.base;
    in.head = ctx.head;
    in.head_checked_out = ctx.head_checked_out;
    in.profile_roots = module_graph::profile_roots(ctx);
    if (ctx.trusted) in.options = vintrel_core::config::collector_options(*ctx.trusted, name());
    in.tools = ctx.tools;
    in.changes = files;
    in.head_files = [&ctx] { return ctx.head_files(); };
    in.committed = [&ctx](const std::vector<std::string>& names) { return ctx.files_at(ctx.head, names); };
    return context::Collected{
        module_graph::collect(in, module_graph::default_readers(), module_graph::base_worktrees(ctx.git)),
        std::nullopt};
  }
};

}  // namespace

CollectorPtr make_module_graph() { return std::make_unique<ModuleGraph>(); }

}  // namespace vintrel_facts::collectors
