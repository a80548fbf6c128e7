/*
 * Takes a project tour from an agent and records it in the run folder, and builds the tool table
 * that agent works with. put_tour assembles a full document from the delivered parts, reads it
 * into the typed model, validates it, then writes the file and the journal event. The agent reads
 * code through a narrowed file tool that is tied to the base side, and finish accepts only once
 * the tour's file exists.
 */
#include "agent/mcp/discovery/tour.hpp"

#include "agent/journal.hpp"
#include "agent/mcp/discovery/organiser.hpp"
#include "agent/mcp/server.hpp"
#include "core/file.hpp"
#include "core/naming.hpp"
#include "view/discovery/model.hpp"
#include "view/discovery/tour.hpp"

namespace vintrel_agent::mcp::discovery {

namespace dm = vintrel_view::discovery::model;
using namespace store;

const records::Codec& PutTourResult::describe() {
  // Built once, on the first call, and returned by reference afterwards.
  static const auto r = records::RecordBuilder<PutTourResult>("PutTourResult")
                            .required("accepted", &PutTourResult::accepted)
                            .required("errors", &PutTourResult::errors)
                            .description("What to fix; nothing was recorded.")
                            .required("nodes", &PutTourResult::nodes)
                            .description("Nodes of the accepted flow.")
                            .build();
  return r;
}

Outcome<PutTourResult> put_tour(const std::filesystem::path& run, PutTourArgs args) {
  // The parts are put together as plain JSON first so that from_value checks their shape in one
  // place, before any tour rule is applied.
  Value doc = Value::object();
  doc["format"] = "vintrel-tour/1";
  doc["repo"] = "";
  doc["commit"] = "";
  // The time and the provenance are set here and are not read from the arguments.
  doc["createdAt"] = vintrel_core::naming::now_iso();
  doc["summary"] = std::move(args.summary);
  doc["audience"] = std::move(args.audience);
  doc["layers"] = std::move(args.layers);
  doc["flow"] = std::move(args.flow);
  doc["modules"] = std::move(args.modules);
  doc["stack"] = std::move(args.stack);
  doc["glossary"] = std::move(args.glossary);
  doc["prov"] = {{"k", "ai"}, {"by", "visite du projet"}};
  auto read = dm::from_value<dm::ProjectTour>(std::move(doc));
  // A reading error is the agent's to fix, so it comes back as a refusal with one message and not
  // as a failure of the call.
  if (!read) return PutTourResult{false, {read.error().message}, 0};
  auto [tour, warnings] = vintrel_view::discovery::tour::validate_tour(std::move(read).value());
  // A single warning is enough to refuse. Nothing has been written at this point, so an earlier
  // accepted tour stays as it was.
  if (!warnings.empty()) {
    std::vector<std::string> errors;
    for (const auto& w : warnings) errors.push_back(w.text());
    return PutTourResult{false, shown(std::move(errors)), 0};
  }
  // Counted on the validated tour, the same object that is written below.
  const std::size_t nodes = tour.flow.nodes.size();
  // Written ahead of the event, so that a journal entry implies the file was written.
  if (auto w = vintrel_core::file::write_json_pretty(run / "tour-agent.json", records::write(tour)); !w) {
    return w.error().text();
  }
  Value data = Value::object();
  data["nodes"] = static_cast<std::uint64_t>(nodes);
  if (auto e = journal::log_event(run, "tour", std::move(data)); !e) return e.error();
  return PutTourResult{true, {}, nodes};
}

// Has its own argument type in place of the review server's, since the agent is not offered a
// choice of side.
ToolDef TourMcp::file_tool_attr() {
  return {"file",
          "Read lines of a file of the project (the target branch, before the MR). Secret-looking paths are "
          "refused.",
          input_schema_of<TourFileArgs>(),
          output_schema_of<FileResult>(),
          {true, std::nullopt, true, std::nullopt}};
}
ToolDef TourMcp::put_tour_tool_attr() {
  return {"put_tour",
          "Deliver the project tour (summary, audience, layers, flow, modules, stack, glossary). It is validated "
          "first; on errors nothing is recorded and you get the list to fix.",
          input_schema_of<PutTourArgs>(),
          output_schema_of<PutTourResult>(),
          {false, false, true, std::nullopt}};
}
ToolDef TourMcp::finish_tool_attr() {
  return {"finish",
          "End your work with a short summary, once put_tour was accepted.",
          input_schema_of<DiscoveryFinishArgs>(),
          output_schema_of<JsonAnswer>(),
          {false, false, true, std::nullopt}};
}

// The store is moved into the member first; `st` then names that member, because the parameter no
// longer holds it.
TourMcp::TourMcp(std::shared_ptr<RunStore> s) : store_(std::move(s)) {
  const auto& st = store_;
  tools_.add(file_tool_attr(), route<TourFileArgs, FileResult, RunStore>(st, [](RunStore& s, TourFileArgs a) {
               FileArgs f;
               // Fixes the side for each read, whatever the agent asks. Only the path and the line
               // range are passed on from its arguments.
               f.side = Side::Base;
               f.path = std::move(a.path);
               f.start = a.start;
               f.end = a.end;
               return s.file(std::move(f));
             }));
  tools_.add(put_tour_tool_attr(), route<PutTourArgs, PutTourResult, RunStore>(st, [](RunStore& s, PutTourArgs a) {
               // Needs just the run folder, unlike put_discovery, which takes the whole store.
               return put_tour(s.run_dir, std::move(a));
             }));
  tools_.add(VintrelMcp::progress_tool_attr(), route<ProgressArgs, Ack, RunStore>(st, [](RunStore& s, ProgressArgs a) {
               return s.progress(std::move(a));
             }));
  add_refusals(tools_, store_->run_dir);
  // With this mode finish looks for tour-agent.json and its hint names put_tour.
  tools_.add(finish_tool_attr(),
             route<DiscoveryFinishArgs, JsonAnswer, RunStore>(st, [](RunStore& s, DiscoveryFinishArgs a) {
               return finish(s.run_dir, DiscoveryMode::Tour, std::move(a));
             }));
}

}  // namespace vintrel_agent::mcp::discovery
