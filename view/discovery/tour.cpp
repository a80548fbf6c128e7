/*
 * Repairs a project tour piece by piece and returns it with the warnings raised on the way,
 * instead of rejecting it as a whole. Nodes are filtered first, because the ids of those that
 * survive are the set against which the edges and the flow path are then checked. Modules and
 * glossary terms are handled afterwards and depend on neither. A missing summary or missing layers
 * are only reported, since there is nothing to remove.
 */
#include "view/discovery/tour.hpp"

#include <algorithm>
#include <unordered_set>

#include "core/glob.hpp"
#include "core/path.hpp"
#include "core/text.hpp"

namespace vintrel_view::discovery::tour {

namespace {

using validate::Warning;

bool blank(const std::string& s) { return vintrel_core::text::trim(s).empty(); }

// Tour warnings concern no step, so the step id is left empty.
void warn(std::vector<Warning>& w, std::string message) { w.push_back(Warning{std::move(message), std::nullopt}); }

}  // namespace

std::pair<model::ProjectTour, std::vector<Warning>> validate_tour(model::ProjectTour tour) {
  std::vector<Warning> w;
  if (blank(tour.summary)) warn(w, "summary is empty: say in one sentence what the project does and for whom");
  // Blank labels go without a warning and before the count, so five labels of which one is blank
  // are all within the limit.
  std::erase_if(tour.audience, blank);
  if (tour.audience.size() > 4) {
    warn(w, std::to_string(tour.audience.size()) + " audience labels: only the first 4 were kept");
    tour.audience.resize(4);
  }
  if (tour.layers.empty()) warn(w, "no layers: the flow needs at least one column");
  // Layers are numbered from 0: with three of them a node may use 0 to 2. With none, every node is
  // dropped, and with the nodes all edges and path entries.
  const std::size_t layers = tour.layers.size();

  // Every path of the tour names a place inside the repository, as the agents' paths do.
  const std::string outside = " is not a path relative to the repository root, dropped";
  std::unordered_set<std::string> ids;
  std::vector<model::TourNode> nodes;
  for (auto& node : tour.flow.nodes) {
    if (blank(node.id) || blank(node.label)) {
      warn(w, "a node without id or label was dropped");
      continue;
    }
    if (node.layer >= layers) {
      warn(w, "node " + node.id + ": layer " + std::to_string(node.layer) + " does not exist (" +
                  std::to_string(layers) + " layers), node dropped");
      continue;
    }
    if (ids.count(node.id)) {
      warn(w, "node " + node.id + " appears twice: the second was dropped");
      continue;
    }
    // The id is recorded only once the node has passed the checks above, so a node dropped for a
    // bad layer does not block a later valid one with the same id.
    ids.insert(node.id);
    std::vector<std::string> paths;
    for (auto& p : node.paths) {
      // A blank path skips this check and its warning; if the glob check accepts it, it is left
      // out silently below.
      if (!blank(p) && !vintrel_core::path::names_below_root(p)) {
        warn(w, "node " + node.id + ": path " + p + outside);
        continue;
      }
      if (auto e = vintrel_core::glob::glob_error(p)) {
        warn(w, "node " + node.id + ": invalid glob " + p + " (" + *e + "), dropped");
        continue;
      }
      if (!blank(p)) paths.push_back(std::move(p));
    }
    // A node stays even when all its paths were dropped.
    node.paths = std::move(paths);
    nodes.push_back(std::move(node));
  }
  tour.flow.nodes = std::move(nodes);

  std::erase_if(tour.flow.edges, [&](const model::TourEdge& e) {
    if (ids.count(e.from) && ids.count(e.to)) return false;
    warn(w, "edge " + e.from + " \u2192 " + e.to + ": unknown node, edge dropped");
    return true;
  });
  std::erase_if(tour.flow.path, [&](const std::string& id) {
    if (ids.count(id)) return false;
    warn(w, "path: unknown node " + id + ", dropped");
    return true;
  });
  // These modules may lack the very label a warning would name, so one message covers them all.
  // The next check can then rely on the label.
  if (std::erase_if(tour.modules, [](const model::TourModule& m) { return blank(m.path) || blank(m.label); }))
    warn(w, "modules without path or label were dropped");
  std::erase_if(tour.modules, [&](const model::TourModule& m) {
    if (vintrel_core::path::names_below_root(m.path)) return false;
    warn(w, "module " + m.label + ": path " + m.path + outside);
    return true;
  });
  if (std::erase_if(tour.glossary, [](const model::TourTerm& t) { return blank(t.term) || blank(t.text); }))
    warn(w, "glossary terms without term or text were dropped");
  for (auto& t : tour.glossary)
    if (t.at && !vintrel_core::path::names_below_root(t.at->path)) {
      warn(w, "term " + t.term + ": at.path " + t.at->path + outside);
      t.at.reset();
    }
  return {std::move(tour), std::move(w)};
}

}  // namespace vintrel_view::discovery::tour
