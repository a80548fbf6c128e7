/*
 * Builds the tool table of the composing session: each tool pairs a definition, with its name,
 * description and schemas, with a handler that runs on the shared run store. Conversations and
 * proposals go to this namespace's own functions, which need just the run directory, while
 * review_get, diff and file are answered by the store itself.
 */
#include "agent/mcp/compose/server.hpp"

#include "agent/mcp/compose/conversations.hpp"
#include "agent/mcp/compose/propose.hpp"
#include "agent/mcp/server.hpp"
#include "agent/mcp/tool.hpp"

namespace vintrel_agent::mcp::compose {

using namespace store;

namespace {
// Shared by the three definitions here that only read; propose_retours gives its own values, since
// it appends to the ledger.
const Annotations kReading{true, std::nullopt, true, std::nullopt};
}  // namespace

// The schemas are derived from the same argument and result types that the constructor gives to
// route. Changing a type in one place calls for the other, or the published schema no longer
// matches what the handler takes.
ToolDef ComposeMcp::conversations_tool_attr() {
  return {"conversations",
          "The reviewer's private conversations about this MR: each question (Q-n, its file and line), the "
          "answer's words, and what it already did in « Ma review » (acts). A raise quotes these words exactly.",
          input_schema_of<ConversationsArgs>(), output_schema_of<JsonAnswer>(), kReading};
}
ToolDef ComposeMcp::review_get_tool_attr() {
  return {"review_get",
          "« Ma review »: the remarks (R-n) with the reviewer's decision, their retours (D-n: word, title, points, "
          "code, place, version) and the MR's discussions (T-n). `ids` picks some.",
          input_schema_of<ReviewGetArgs>(), output_schema_of<JsonAnswer>(), kReading};
}
ToolDef ComposeMcp::diff_tool_attr() {
  return {"diff",
          "The MR diff: without path, the changed files; with path, that file's hunks (the lines a comment may sit "
          "on).",
          input_schema_of<DiffArgs>(), output_schema_of<JsonAnswer>(), kReading};
}
// The description asks for one proposal per call, but the arguments hold a list and propose goes
// through all of it, which is why its errors carry an index.
ToolDef ComposeMcp::propose_retours_tool_attr() {
  return {"propose_retours",
          "Propose a retour to the reviewer, one per call, as soon as it is ready: raise (a point of a "
          "conversation no retour says yet, with its exact quote) or rewrite (a retour's word said cleanly, for "
          "the version you read). Each is checked; a refused one comes back with what to fix, the others are "
          "recorded and shown to the reviewer at once. Nothing is written in « Ma review »: the reviewer accepts "
          "or dismisses each.",
          input_schema_of<ProposeArgs>(),
          output_schema_of<ProposeResult>(),
          {false, false, false, std::nullopt}};
}

ComposeMcp::ComposeMcp(std::shared_ptr<RunStore> s) : store_(std::move(s)) {
  // The handlers take the member, not the parameter s, which has already been moved from at this
  // point.
  const auto& st = store_;
  tools_.add(conversations_tool_attr(),
             route<ConversationsArgs, JsonAnswer, RunStore>(
                 st, [](RunStore& s, ConversationsArgs a) { return conversations(s.run_dir, a); }));
  // « Ma review » as the review server shows it, with each unpublished retour's version.
  tools_.add(review_get_tool_attr(), route<ReviewGetArgs, JsonAnswer, RunStore>(st, [](RunStore& s, ReviewGetArgs a) {
               return s.review_get(std::move(a), true);
             }));
  tools_.add(diff_tool_attr(),
             route<DiffArgs, JsonAnswer, RunStore>(st, [](RunStore& s, DiffArgs a) { return s.diff(std::move(a)); }));
  // The definition of file is borrowed from VintrelMcp, so a change to its text or schemas there
  // shows here too. Its handler must keep to the same FileArgs and FileResult.
  tools_.add(VintrelMcp::file_tool_attr(),
             route<FileArgs, FileResult, RunStore>(st, [](RunStore& s, FileArgs a) { return s.file(std::move(a)); }));
  tools_.add(propose_retours_tool_attr(),
             route<ProposeArgs, ProposeResult, RunStore>(
                 st, [](RunStore& s, ProposeArgs a) { return propose(s.run_dir, std::move(a)); }));
  // Takes the run directory from the member for the same reason as above: the parameter no longer
  // holds the store.
  add_refusals(tools_, store_->run_dir);
}

}  // namespace vintrel_agent::mcp::compose
