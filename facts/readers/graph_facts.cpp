/*
 * Builds module-graph facts by indexing a head graph and, when there is one, a base graph, then
 * comparing their edges module by module. Base ids that match the old path of a moved file are
 * rewritten to the new path first, so a move compares as one module. Changed files are mapped to
 * the modules that own them, and those modules, together with the ones whose edges changed, become
 * facts. Snapshot reports are split by side and merged into one graph per side before taking the
 * same route.
 */
#include "facts/readers/graph_facts.hpp"

#include <algorithm>
#include <deque>
#include <unordered_map>
#include <unordered_set>

#include "facts/util.hpp"

namespace vintrel_facts::readers::graph_facts {

using vintrel_core::model::Change;
using vintrel_core::model::SeverityHint;

namespace {

// Texts in insertion order, each once, with constant-time lookups.
struct OrderedSet {
  std::vector<std::string> items;
  std::unordered_set<std::string> seen;
  bool insert(const std::string& s) {
    if (!seen.insert(s).second) return false;
    items.push_back(s);
    return true;
  }
  bool contains(const std::string& s) const { return seen.count(s) != 0; }
};

using Rename = std::function<std::string(const std::string&)>;

// A graph as lookup tables, its ids and paths renamed before they are stored. Edges may name ids
// that no node declares: those appear in the adjacency maps but not in nodes, so callers check
// nodes where it matters.
struct Index {
  OrderedSet nodes;
  std::vector<std::string> path_order;                 // ids in first-declaration order
  std::unordered_map<std::string, std::string> paths;  // the last declaration's path
  std::unordered_map<std::string, OrderedSet> dependencies;
  std::unordered_map<std::string, OrderedSet> dependents;
  std::vector<std::pair<std::string, std::string>> owners;  // (owner path, id), longest first

  Index(const Graph& g, const Rename& rename) {
    for (const auto& n : g.nodes) {
      const std::string id = rename(n.id);
      nodes.insert(id);
      const std::string path = n.path ? rename(*n.path) : id;
      // Tested before the assignment below creates the entry, so a repeated id is listed once
      // while its path is overwritten.
      if (!paths.count(id)) path_order.push_back(id);
      paths[id] = path;
    }
    for (const auto& e : g.edges) {
      const std::string from = rename(e.from), to = rename(e.to);
      // Compared after renaming, so an edge between a file's old and new id vanishes instead of
      // making the module depend on itself.
      if (from == to) continue;
      dependencies[from].insert(to);
      dependents[to].insert(from);
    }
    for (const auto& id : path_order) {
      std::string owner = paths[id];
      // An empty owner matches any file. Both "." and "/" reduce to it, while "src/" becomes
      // "src".
      if (owner == ".") owner.clear();
      while (!owner.empty() && owner.back() == '/') owner.pop_back();
      owners.emplace_back(std::move(owner), id);
    }
    // Longest first makes the first match in owner_of the most specific: src/a/b.cpp goes to src/a
    // before src, and an empty owner comes last. Between equal paths the first declared id wins.
    std::stable_sort(owners.begin(), owners.end(),
                     [](const auto& a, const auto& b) { return a.first.size() > b.first.size(); });
  }

  // Returns a pointer into owners, valid while this Index lives, or null when no module covers the
  // file. The slash test keeps src/ab.cpp out of a module at src/a.
  const std::string* owner_of(const std::string& file) const {
    for (const auto& [owner, id] : owners) {
      if (owner.empty() || owner == file ||
          (file.size() > owner.size() && file.starts_with(owner) && file[owner.size()] == '/'))
        return &id;
    }
    return nullptr;
  }

  std::vector<std::string> sorted(const std::unordered_map<std::string, OrderedSet>& adj, const std::string& id) const {
    auto it = adj.find(id);
    if (it == adj.end()) return {};
    std::vector<std::string> out = it->second.items;
    std::sort(out.begin(), out.end());
    return out;
  }
  std::vector<std::string> deps_of(const std::string& id) const { return sorted(dependencies, id); }
  std::vector<std::string> dependents_of(const std::string& id) const { return sorted(dependents, id); }
};

std::string same(const std::string& s) { return s; }

// The modules owning changed files, in the order the files first reach them.
struct ChangedMap {
  std::vector<std::string> order;
  std::unordered_map<std::string, Change> change;
  bool contains(const std::string& id) const { return change.count(id) != 0; }
};

ChangedMap changed_nodes(const Index& idx, const std::vector<FileChange>& changed, const Owns& owns) {
  ChangedMap out;
  for (const auto& f : changed) {
    if (owns && !owns(f.path)) continue;
    const std::string* owner = idx.owner_of(f.path);
    if (!owner) continue;
    // A file passes on its own status when it is the module's very path. For a folder module,
    // adding pkg/x.cpp merely modifies pkg.
    const Change c = idx.paths.at(*owner) == f.path ? f.status : Change::Modified;
    auto it = out.change.find(*owner);
    if (it == out.change.end()) {
      out.order.push_back(*owner);
      out.change.emplace(*owner, c);
    } else if (it->second == Change::Modified) {
      it->second = c;
    }
  }
  return out;
}

std::vector<std::string> scope_of(const Index& idx, const ChangedMap& changed) {
  std::deque<std::string> queue(changed.order.begin(), changed.order.end());
  OrderedSet visited;
  while (!queue.empty()) {
    std::string id = std::move(queue.front());
    queue.pop_front();
    // Skipping visited ids ends the walk on cycles. Ids known from edges alone are dropped, and
    // nothing is reached through them.
    if (visited.contains(id) || !idx.nodes.contains(id)) continue;
    for (auto& d : idx.dependents_of(id)) queue.push_back(std::move(d));
    visited.insert(id);
  }
  std::vector<std::string> out = visited.items;
  std::sort(out.begin(), out.end());
  return out;
}

// Walks breadth-first from the neighbours of start. With a -> b -> a, the result for a is just b,
// since start is left out even when a cycle leads back to it. Unlike scope_of, this keeps ids that
// no node declares.
std::vector<std::string> reach(const std::string& start,
                               const std::function<std::vector<std::string>(const std::string&)>& next) {
  auto first = next(start);
  std::deque<std::string> queue(first.begin(), first.end());
  OrderedSet seen;
  while (!queue.empty()) {
    std::string id = std::move(queue.front());
    queue.pop_front();
    if (id == start || seen.contains(id)) continue;
    for (auto& n : next(id)) queue.push_back(std::move(n));
    seen.insert(id);
  }
  std::vector<std::string> out = seen.items;
  std::sort(out.begin(), out.end());
  return out;
}

struct EdgeOut {
  std::string to;
  std::optional<std::string> change;
};

// With head {b, c} and base {a, b} this gives a removed, b unchanged and c added. Without a base
// the change stays unset, which is not the same as unchanged.
std::vector<EdgeOut> edge_changes(const std::string& id, const Index& head, const Index* base) {
  std::vector<EdgeOut> out;
  // An id that head does not declare counts as having no edges there, so all base edges of a
  // removed module come out as removed.
  const std::vector<std::string> h = head.nodes.contains(id) ? head.deps_of(id) : std::vector<std::string>{};
  if (!base) {
    for (const auto& t : h) out.push_back({t, std::nullopt});
  } else {
    const std::vector<std::string> b = base->deps_of(id);
    const std::unordered_set<std::string> hs(h.begin(), h.end()), bs(b.begin(), b.end());
    for (const auto& t : h) out.push_back({t, bs.count(t) ? "unchanged" : "added"});
    for (const auto& t : b)
      if (!hs.count(t)) out.push_back({t, std::string("removed")});
  }
  std::stable_sort(out.begin(), out.end(),
                   [](const EdgeOut& a, const EdgeOut& b) { return util::locale_less(a.to, b.to); });
  return out;
}

Value texts(const std::vector<std::string>& v) {
  Value a = Value::array();
  for (const auto& s : v) a.push_back(s);
  return a;
}

}  // namespace

std::vector<std::string> graph_scope(const Graph& graph, const std::vector<FileChange>& changed, const Owns& owns) {
  const Index idx(graph, same);
  return scope_of(idx, changed_nodes(idx, changed, owns));
}

std::vector<FactDraft> graph_facts(const GraphFactsInput& in) {
  static const std::vector<FileChange> no_changes;
  static const std::vector<std::string> no_files;
  const auto& changed = in.changed ? *in.changed : no_changes;
  const auto& tracked = in.tracked ? *in.tracked : no_files;

  // For a file moved from a.ts to b.ts, base node a.ts is indexed as b.ts, and its edges line up
  // with those of b.ts in head.
  std::unordered_map<std::string, std::string> moves;
  for (const auto& f : changed)
    if (f.old_path) moves[*f.old_path] = f.path;
  const Rename through_moves = [&moves](const std::string& s) {
    auto it = moves.find(s);
    return it == moves.end() ? s : it->second;
  };

  const Index head(in.head, same);
  std::optional<Index> base_idx;
  if (in.base) base_idx.emplace(*in.base, through_moves);
  const Index* base = base_idx ? &*base_idx : nullptr;

  const ChangedMap changed_map = changed_nodes(head, changed, in.owns);
  const std::vector<std::string> scope = scope_of(head, changed_map);
  // Modules that lost a file and are gone from head, which is why their owner is looked up in
  // base. The set's order does not matter, as the list is sorted below.
  std::unordered_set<std::string> removed;
  if (base) {
    for (const auto& f : changed) {
      if (f.status != Change::Removed) continue;
      if (in.owns && !in.owns(f.path)) continue;
      const std::string* owner = base->owner_of(f.path);
      if (owner && !head.nodes.contains(*owner) && base->nodes.contains(*owner)) removed.insert(*owner);
    }
  }
  std::unordered_map<std::string, std::vector<std::string>> unresolved;
  if (in.head.unresolved)
    for (const auto& u : *in.head.unresolved) unresolved[u.from].push_back(u.reference);

  const std::vector<std::string>& candidates = in.all_nodes ? head.nodes.items : scope;
  OrderedSet kept;
  for (const auto& c : candidates) {
    bool keep = changed_map.contains(c);
    // The edge test needs a module that base declares too; otherwise each edge of a module unknown
    // to base would count as added and keep it.
    if (!keep && base && base->nodes.contains(c)) {
      for (const auto& e : edge_changes(c, head, base)) keep = keep || (e.change && *e.change != "unchanged");
    }
    if (keep) kept.insert(c);
  }
  for (const auto& r : removed) kept.insert(r);
  std::vector<std::string> modules = kept.items;
  std::sort(modules.begin(), modules.end());
  const std::unordered_set<std::string> fact_modules(modules.begin(), modules.end());
  const std::unordered_set<std::string> tracked_set(tracked.begin(), tracked.end());

  std::vector<FactDraft> out;
  for (const auto& n : modules) {
    const bool in_head = head.nodes.contains(n);
    Change change = Change::Removed;
    if (in_head) {
      auto it = changed_map.change.find(n);
      change = it == changed_map.change.end() ? Change::Unchanged : it->second;
      // A folder module gets Modified from changed_nodes even when all its files are new; its
      // absence from base shows that the module itself was added.
      if (change == Change::Modified && base && !base->nodes.contains(n)) change = Change::Added;
    }
    std::string path = n;
    if (in_head) path = head.paths.at(n);
    else if (base && base->paths.count(n)) path = base->paths.at(n);

    Value data = Value::object();
    data["changed"] = changed_map.contains(n) || !in_head;
    data["dependencies"] = texts(in_head ? head.deps_of(n) : std::vector<std::string>{});
    data["dependents"] = texts(in_head ? head.dependents_of(n) : std::vector<std::string>{});
    std::vector<std::string> impacted, changed_deps;
    if (in_head) {
      impacted = reach(n, [&head](const std::string& id) { return head.dependents_of(id); });
      // Follows dependencies to any depth, then keeps those that get a fact of their own.
      for (auto& d : reach(n, [&head](const std::string& id) { return head.deps_of(id); }))
        if (fact_modules.count(d)) changed_deps.push_back(std::move(d));
    }
    data["impacted"] = texts(impacted);
    data["changedDependencies"] = texts(changed_deps);
    Value edges = Value::array();
    for (const auto& e : edge_changes(n, head, base)) {
      Value o = Value::object();
      o["from"] = n;
      o["to"] = e.to;
      o["change"] = e.change ? Value(*e.change) : Value();
      edges.push_back(std::move(o));
    }
    data["edges"] = std::move(edges);
    if (path != n) data["path"] = path;
    if (in_head) {
      auto u = unresolved.find(n);
      if (u != unresolved.end() && !u->second.empty()) data["unresolved"] = texts(u->second);
    }
    if (in.base_unavailable && !in.base_unavailable->empty()) data["baseUnavailable"] = *in.base_unavailable;
    if (in.resolution_unavailable) data["resolutionUnavailable"] = *in.resolution_unavailable;

    FactDraft f;
    f.kind = FactKind::ModuleGraph;
    f.subject = n;
    f.change = change;
    f.severity_hint = SeverityHint::Info;
    // The id serves as source when it is itself a tracked file, and for a removed module;
    // otherwise the declared path is used.
    f.source.path = (path == n || tracked_set.count(n) || !in_head) ? n : path;
    f.tool = in.tool;
    f.data = std::move(data);
    out.push_back(std::move(f));
  }
  return out;
}

namespace {

// Keeps one node per id, so the path an Index later takes for it comes from the first graph that
// declares it.
Graph merge_graphs(const std::vector<const Graph*>& graphs) {
  Graph out;
  std::unordered_set<std::string> ids;
  std::unordered_set<std::string> edges;
  for (const Graph* g : graphs) {
    for (const auto& n : g->nodes)
      if (ids.insert(n.id).second) out.nodes.push_back(n);
    for (const auto& e : g->edges) {
      // The NUL separator keeps apart pairs that would otherwise join to the same text, such as ab
      // + c and a + bc.
      std::string key = e.from;
      key.push_back('\0');
      key += e.to;
      if (edges.insert(key).second) out.edges.push_back(e);
    }
    if (g->unresolved) {
      // Created on demand, so the merged list stays unset when no graph has one. Duplicate entries
      // are kept.
      if (!out.unresolved) out.unresolved.emplace();
      out.unresolved->insert(out.unresolved->end(), g->unresolved->begin(), g->unresolved->end());
    }
  }
  return out;
}

}  // namespace

std::vector<FactDraft> snapshot_graph_facts(const std::vector<Parsed<Graph>>& reports, const ReaderContext& ctx,
                                            std::string_view tool) {
  std::vector<const Graph*> heads, bases;
  for (const auto& r : reports) {
    const bool on_base = r.input && r.input->side == Side::Base;
    (on_base ? bases : heads).push_back(&r.value);
  }
  if (heads.empty()) return {};
  GraphFactsInput in;
  if (bases.empty()) in.base_unavailable = ctx.missing_base ? *ctx.missing_base : "no base graph was produced";
  in.head = merge_graphs(heads);
  if (!bases.empty()) in.base = merge_graphs(bases);
  in.changed = &ctx.changes;
  in.tracked = &ctx.tracked;
  in.tool = std::string(tool);
  in.owns = ctx.owns;
  // Makes every head module a candidate, so one whose edges changed is reported even when no
  // changed file leads to it.
  in.all_nodes = true;
  return graph_facts(in);
}

}  // namespace vintrel_facts::readers::graph_facts
