// The module graph of one tree (base or head): its modules, the dependencies between them and
// the references its producer could not resolve, read from a "vintrel-graph" document.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/error.hpp"

namespace vintrel_facts::readers::graph {

/// One module: its stable id, and the file or folder it covers when that is not the id.
struct GraphNode {
  std::string id;
  std::optional<std::string> path;
  bool operator==(const GraphNode&) const = default;
};

/// `from` depends on `to`.
struct GraphEdge {
  std::string from;
  std::string to;
  bool operator==(const GraphEdge&) const = default;
};

/// A reference of `from` that names no module, as written.
struct Unresolved {
  std::string from;
  std::string reference;
  bool operator==(const Unresolved&) const = default;
};

/// Nothing ties the lists together: ids may repeat, and edges may name undeclared ids.
struct Graph {
  std::vector<GraphNode> nodes;
  std::vector<GraphEdge> edges;
  std::optional<std::vector<Unresolved>> unresolved;
  bool operator==(const Graph&) const = default;
};

/// A "vintrel-graph" document. Failure: "not JSON: {}", "does not match graph.schema.json: {}".
vintrel_core::error::ErrorResult<Graph> parse_graph(std::string_view text);

}  // namespace vintrel_facts::readers::graph

namespace vintrel_facts::readers::dependency_cruiser {

/// dependency-cruiser's JSON report as a graph: every module it resolved, outside core modules,
/// node_modules, scheme-prefixed names ("node:fs") and paths that leave the tree, with the
/// dependencies between them; the imports it could not resolve, or resolved outside the tree,
/// as unresolved references, as written.
/// Failure: "dependency-cruiser did not print JSON: {first 200 characters}", "not a
/// dependency-cruiser report: no modules array", "modules[{}].source is not a string",
/// "modules[{}].dependencies is not a list", "modules[{}].dependencies[{}].resolved is not a
/// string".
vintrel_core::error::ErrorResult<graph::Graph> parse_cruise(std::string_view text);

}  // namespace vintrel_facts::readers::dependency_cruiser
