// Module-graph facts: one fact per module a change touches, with its dependencies, the modules
// it impacts, the edges it gained or lost against base, and the references its producer could
// not resolve. Pure computations over the graphs and the changed files.
#pragma once

#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "facts/readers/graph.hpp"
#include "facts/readers/input.hpp"

namespace vintrel_facts::readers::graph_facts {

using graph::Graph;

/// The ownership test of a provider: a changed file it answers no for marks no module.
using Owns = std::function<bool(std::string_view path)>;

/// What `graph_facts` compares.
struct GraphFactsInput {
  std::optional<std::string> base_unavailable;        // why there is no base graph; in every fact
  std::optional<std::string> resolution_unavailable;  // why a side was read without its resolution file; idem
  Graph head;
  const std::vector<FileChange>* changed = nullptr;
  const std::vector<std::string>* tracked = nullptr;  // files tracked at head
  std::string tool;
  std::optional<Graph> base;
  Owns owns;               // empty: every file counts
  bool all_nodes = false;  // candidates: every head module, else the change's scope
};

/// The modules in scope of the change: those owning a changed file and every module that
/// depends on one of them, directly or not; sorted by bytes.
std::vector<std::string> graph_scope(const Graph& graph, const std::vector<FileChange>& changed, const Owns& owns = {});

/// The module-graph facts of a comparison, sorted by subject bytes.
std::vector<FactDraft> graph_facts(const GraphFactsInput& in);

/// The facts of graph reports a provider printed on head and on base (a report without a side
/// counts as head); the reports of each side are merged, first declarations winning.
std::vector<FactDraft> snapshot_graph_facts(const std::vector<Parsed<Graph>>& reports, const ReaderContext& ctx,
                                            std::string_view tool);

}  // namespace vintrel_facts::readers::graph_facts
