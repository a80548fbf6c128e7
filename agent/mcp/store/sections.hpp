// What section writing and validation share: the section names an agent writes or is expected
// to write, and the view of the run merged from its base document and the agent's sections.
#pragma once

#include <string>
#include <utility>
#include <vector>

#include "agent/mcp/store/run_store.hpp"
#include "view/merge/step.hpp"

namespace vintrel_agent::mcp::store {

/// The view schema's properties an agent may write, in schema order.
const std::vector<std::string>& writable_section_names();

/// The sections an agent is expected to write (those of the merge kinds of `notes` and
/// `title`), in schema order.
const std::vector<std::string>& expected_section_names();

/// The merged view of the run without the section `skip` (none when empty).
struct MergedView {
  Value document;
  std::vector<vintrel_view::merge::MergeStep> steps;
  std::vector<std::string> written;
  /// The base rests on no skeleton nor view of the folder.
  bool empty_base = false;
};
Outcome<MergedView> merged_view(const RunStore& store, const std::string& skip, const KnownIds& known);

/// One "MERGE" error per rejected step.
std::vector<Value> rejected_errors(const std::vector<vintrel_view::merge::MergeStep>& steps);

/// The checks of an `entityDiffs` section: where each named item is written in the code.
std::vector<Value> check_entity_diffs(const RunStore& store, const Value& content, const Value& view);

}  // namespace vintrel_agent::mcp::store
