/*
 * Builds the tool table through which the organiser's agent works on one run. Each entry pairs a
 * description, with schemas derived from the argument and result types, with a handler that
 * receives the shared store. The reading tools and progress forward to the store's own methods,
 * while put_discovery and finish go to the free functions that record the delivery.
 */
#include "agent/mcp/discovery/server.hpp"

#include "agent/mcp/discovery/organiser.hpp"
#include "agent/mcp/server.hpp"
#include "agent/mcp/tool.hpp"

namespace vintrel_agent::mcp::discovery {

using namespace store;

namespace {
// Shared by the three reading tools described in this class; kDelivery marks the two that write to
// the run.
const Annotations kReading{true, std::nullopt, true, std::nullopt};
const Annotations kDelivery{false, false, true, std::nullopt};
}  // namespace

// The schema types named here must match those given to route in the constructor, or clients would
// be told of a form the handler does not use. The same holds for the other descriptions.
ToolDef DiscoveryMcp::view_get_tool_attr() {
  return {"view_get",
          "The review's view (view.json): notes, changes, behaviors, criteria, files, evidence, blind spots, "
          "matrices. Every reference of the path points into it. Files come without hunks unless include_files; "
          "`sections` picks top-level keys.",
          input_schema_of<ViewGetArgs>(), output_schema_of<JsonAnswer>(), kReading};
}
ToolDef DiscoveryMcp::facts_tool_attr() {
  return {"facts", "Computed facts of this run (F-… ids), filtered by kind, path or ids, paginated.",
          input_schema_of<FactsArgs>(), output_schema_of<FactsResult>(), kReading};
}
ToolDef DiscoveryMcp::diff_tool_attr() {
  return {"diff",
          "The MR diff: without path, the changed files; with path, that file's hunks (hunk index = position in "
          "the list, the index refs.files[].hunks uses).",
          input_schema_of<DiffArgs>(), output_schema_of<JsonAnswer>(), kReading};
}
ToolDef DiscoveryMcp::put_discovery_tool_attr() {
  return {"put_discovery",
          "Deliver the whole VU Rozadoriz path (every chapter). It is validated against view.json first; on errors "
          "nothing is recorded and you get the list to fix. An accepted path comes with warnings: what would read "
          "better.",
          input_schema_of<PutDiscoveryArgs>(), output_schema_of<PutDiscoveryResult>(), kDelivery};
}
ToolDef DiscoveryMcp::finish_tool_attr() {
  return {"finish", "End your work with a short summary, once put_discovery was accepted.",
          input_schema_of<DiscoveryFinishArgs>(), output_schema_of<JsonAnswer>(), kDelivery};
}

DiscoveryMcp::DiscoveryMcp(std::shared_ptr<RunStore> s) : store_(std::move(s)) {
  // The parameter `s` has been moved from by now, so the routes take the store from the member.
  const auto& st = store_;
  tools_.add(view_get_tool_attr(), route<ViewGetArgs, JsonAnswer, RunStore>(
                                       st, [](RunStore& s, ViewGetArgs a) { return s.view_get(std::move(a)); }));
  tools_.add(facts_tool_attr(), route<FactsArgs, FactsResult, RunStore>(
                                    st, [](RunStore& s, FactsArgs a) { return s.facts(std::move(a)); }));
  tools_.add(diff_tool_attr(),
             route<DiffArgs, JsonAnswer, RunStore>(st, [](RunStore& s, DiffArgs a) { return s.diff(std::move(a)); }));
  // The description comes from the review server, so file has the same name and schema in both;
  // progress below is shared in the same way.
  tools_.add(VintrelMcp::file_tool_attr(),
             route<FileArgs, FileResult, RunStore>(st, [](RunStore& s, FileArgs a) { return s.file(std::move(a)); }));
  // The handlers capture nothing: the store reaches them as an argument, and this one hands it
  // whole to put_discovery, which needs it for the source checks.
  tools_.add(put_discovery_tool_attr(),
             route<PutDiscoveryArgs, PutDiscoveryResult, RunStore>(
                 st, [](RunStore& s, PutDiscoveryArgs a) { return put_discovery(s, std::move(a)); }));
  tools_.add(VintrelMcp::progress_tool_attr(), route<ProgressArgs, Ack, RunStore>(st, [](RunStore& s, ProgressArgs a) {
               return s.progress(std::move(a));
             }));
  add_refusals(tools_, store_->run_dir);
  // The mode is fixed here, so finish looks for discovery-agent.json and its hint names
  // put_discovery.
  tools_.add(finish_tool_attr(),
             route<DiscoveryFinishArgs, JsonAnswer, RunStore>(st, [](RunStore& s, DiscoveryFinishArgs a) {
               return finish(s.run_dir, DiscoveryMode::Organiser, std::move(a));
             }));
}

}  // namespace vintrel_agent::mcp::discovery
