/*
 * Declares the review server's tools and ties them to the state they work on. A tool has a static
 * definition (name, text for the model, JSON Schemas, behaviour hints) and a route registered by
 * the constructor; both must name the same argument and result types. The service finds the entry
 * by name, lets its route take the arguments, and runs the resulting work on a pool thread, so
 * calls can overlap on the one run store. The refusals tool needs a folder alone, so that a server
 * without this store can offer it too.
 */
#include "agent/mcp/server.hpp"

#include <utility>

#include "agent/mcp/tool.hpp"

namespace vintrel_agent::mcp {

namespace err = vintrel_core::error;
using namespace store;

namespace {

// Reaches the client as `instructions` in the `initialize` result. The tool names in it are plain
// text that no compiler checks against the definitions below: renaming a tool means editing this
// too. The pieces are joined as written, so each one but the last must end with a space.
constexpr const char* kInstructions =
    "Deliver every review result through these tools; write no file outside the skill scratch "
    "folder. When a tool call is refused, call refusals to learn why. Order: contract, view_get, "
    "facts, diff/file, scenario, put_section for each section, validate, finish. retain, drop, "
    "draft_reply, draft_comment, edit_draft and remove_draft write « Ma review », the reviewer's "
    "drafts: only inside a reviewer's question that asks for it, never during the review. Nothing "
    "publishes: the reviewer does, after reading.";

// An empty hint is left out of the tool's JSON, and the client then assumes the protocol's
// default. The destructive hint can stay empty here, since it has a meaning only for a tool that
// is not read-only.
Annotations reading() { return {true, std::nullopt, true, std::nullopt}; }
// The destructive hint is stated as false, not left empty: in MCP an absent one counts as true,
// and a client could then treat a plain draft as a deletion. `idempotent` says whether repeating a
// call with the same arguments changes nothing more.
Annotations writing(bool idempotent) { return {false, false, idempotent, std::nullopt}; }

// `A` selects the input schema and `R` the output schema. The route registered for the tool must
// use the same pair, else `tools/list` would announce one shape while the handler takes or returns
// another.
template <class A, class R>
ToolDef def(std::string name, std::string description, Annotations a) {
  return {std::move(name), std::move(description), input_schema_of<A>(), output_schema_of<R>(), a};
}

// The counterpart for a tool that takes nothing: only `R` is a type parameter, and the input
// schema is the fixed one for no arguments. It goes with `route_without_args`, whose handler
// receives the state alone.
template <class R>
ToolDef def_without_args(std::string name, std::string description, Annotations a) {
  return {std::move(name), std::move(description), no_arguments_schema(), output_schema_of<R>(), a};
}

}  // namespace

ToolDef VintrelMcp::contract_tool_attr() {
  return def<ContractArgs, JsonAnswer>("contract",
                                       "Read the view contract (vintrel-view/1): rules, writable sections, the brief; "
                                       "with `section`, that section's JSON Schema. Call first.",
                                       reading());
}
ToolDef VintrelMcp::facts_tool_attr() {
  return def<FactsArgs, FactsResult>(
      "facts",
      "Computed facts of this run (F-… ids you may cite with prov.k calc), filtered by kind, path or ids, paginated.",
      reading());
}
ToolDef VintrelMcp::view_get_tool_attr() {
  return def<ViewGetArgs, JsonAnswer>(
      "view_get",
      "The current view vintrel built (skeleton + your sections): criteria ids, files, evidence, blind spots... Reuse "
      "its ids. Files come without hunks unless include_files; `sections` picks top-level keys; big arrays are cut "
      "(see `truncated`).",
      reading());
}
// The text promises member names (t, code, o, n, nextOffset) that the model relies on to page and
// to cite lines. They are not derived from a type here, so a change in what the store's `diff`
// returns has to be carried into this text by hand.
ToolDef VintrelMcp::diff_tool_attr() {
  return def<DiffArgs, JsonAnswer>("diff",
                                   "The MR diff: without path, the changed files (paged: offset, limit, nextOffset); "
                                   "with path, that file's hunks (lines with t, code, o = line before the MR, n = line "
                                   "after), a long diff in pages: call again with offset = nextOffset.",
                                   reading());
}
ToolDef VintrelMcp::file_tool_attr() {
  return def<FileArgs, FileResult>(
      "file",
      "Read lines of a file before the MR (side base) or after it (side head). Secret-looking paths are refused.",
      reading());
}
// Spelled out because neither helper fits: it is the one tool here that sets the open-world hint,
// as it runs the project's own code. It is not idempotent either: a second run is a new execution.
ToolDef VintrelMcp::scenario_tool_attr() {
  return def<ScenarioArgs, ScenarioResult>(
      "scenario",
      "Run a scenario declared by the project on the code before AND after the MR, with a timeout. Returns an "
      "execution id X-n: the only way to write prov.k exec.",
      {false, false, false, true});
}
// Idempotent because a call carries the whole section: sending the same content twice leaves the
// same section. A change to partial or appending writes would make this hint false.
ToolDef VintrelMcp::put_section_tool_attr() {
  return def<PutSectionArgs, PutSectionResult>(
      "put_section",
      "Write one top-level section of the view (the whole section). It is validated first; on errors nothing is "
      "written and you get {path, message, hint} to fix.",
      writing(true));
}
// Announced as read-only, so a client may call it freely between two `put_section` calls; the
// store's `validate` must therefore write nothing to the view.
ToolDef VintrelMcp::validate_tool_attr() {
  return def_without_args<ValidateResult>(
      "validate", "Validate the whole view (computed skeleton + your sections) and list sections not written yet.",
      reading());
}
ToolDef VintrelMcp::answer_tool_attr() {
  return def<AnswerArgs, Accepted>(
      "answer",
      "Answer a reviewer question (thread Q-n): a one-sentence lead, then the blocks that carry the point (text, "
      "points, callout, code, diff, annotated, flow, values, compare, graph, refs, suggestion), the sources it rests "
      "on, up to 3 follow-up questions. vintrel reads the real lines of code blocks from a path and a range; a refused "
      "call writes nothing: fix the errors and call again.",
      writing(false));
}
ToolDef VintrelMcp::review_get_tool_attr() {
  return def<ReviewGetArgs, JsonAnswer>(
      "review_get",
      "Read « Ma review », the reviewer's own work on this MR: the agent remarks (R-n, with severity, title, claim, "
      "place, and the decision taken: take or drop with its reason), the reviewer's retours (D-n, in full: word, "
      "title, points, suggestion, place, label fix/ask/sug, the remark it cites, the discussion it replies to, by "
      "agent when you wrote it, published or not), and the MR's human discussions (T-n: place, resolved, messages with "
      "their author). Call it before acting on « Ma review », to pick the right R-n, D-n or T-n. When the retours are "
      "many, retoursNotShown names those left out: call it again with their ids.",
      reading());
}
// Not idempotent, like the other draft tools: a client must not take a repeated call for a
// harmless retry.
ToolDef VintrelMcp::retain_tool_attr() {
  return def<RetainArgs, ActResult>(
      "retain",
      "Only when the reviewer asks you to, in the question you answer: retain an agent remark in « Ma review » (« "
      "Retiens R-2 », « garde-la en question »). Writes the decision take and a draft retour for the author on the "
      "remark's line, citing it, with the label the reviewer named (fix À corriger, ask Question, sug Suggestion; "
      "omitted: the remark's severity decides). The retour carries the remark's title, claim, impact, expected and "
      "other places on its own; body (required): only the reviewer's word to the author, plain French, one or two "
      "sentences, specific, what to do or answer, never opening with the label (« À corriger », « Question »…) and "
      "never repeating the parts. A draft: nothing is published.",
      writing(false));
}
ToolDef VintrelMcp::drop_tool_attr() {
  return def<DropArgs, ActResult>(
      "drop",
      "Only when the reviewer asks you to, in the question you answer: set an agent remark aside (« Écarte R-3, hors "
      "sujet »), with the reason they gave: false (the remark is wrong), meant (the MR does it on purpose), off "
      "(right, but not for this MR), before (already there before the MR). Private: it never goes to the MR. Refused "
      "while the remark is retained.",
      writing(false));
}
ToolDef VintrelMcp::draft_reply_tool_attr() {
  return def<DraftReplyArgs, ActResult>(
      "draft_reply",
      "Only when the reviewer asks you to, in the question you answer: draft a reply in a human discussion of the MR "
      "(T-n from review_get; find it by its author, file and words: « réponds à s.aubry »), and resolve it on "
      "publication when they ask (« et résous le fil »). Write what the reviewer wants said, in their voice, to the "
      "people of the discussion. A draft: nothing is sent before the reviewer publishes.",
      writing(false));
}
// Cancelling this call, as any other, only drops its answer: the service still runs the work to
// its end, so the draft may exist although the client heard nothing. `review_get` shows what was
// really written.
ToolDef VintrelMcp::draft_comment_tool_attr() {
  return def<DraftCommentArgs, ActResult>(
      "draft_comment",
      "Only when the reviewer asks you to, in the question you answer: draft a new comment for the author, on a line "
      "or range of a file of the MR (path, line, end_line, side), on a whole file (path only), or on the MR (neither), "
      "with a label if they named one. body (required): the reviewer's word, one or two sentences, never opening with "
      "the label and never repeating the title or claim. When the comment states an agent remark, give remark (R-n): "
      "the comment carries the remark's title and points as they are and retains it, so write only the word (and a "
      "suggestion). Otherwise title and points (claim, impact, expected, also) when it states a finding. suggestion: "
      "the replacement code for the lines, raw. To keep a remark on its own line, retain is simpler; to answer a "
      "discussion, draft_reply. A draft: nothing is published.",
      writing(false));
}
ToolDef VintrelMcp::edit_draft_tool_attr() {
  return def<EditDraftArgs, ActResult>(
      "edit_draft",
      "Only when the reviewer asks you to, in the question you answer: rewrite one of their unpublished retours (D-n): "
      "its word (body), its suggested code, its label, or whether a reply resolves its discussion. The remark's parts "
      "(title, points) never change, and the word never opens with the label nor repeats them. Keep their meaning; "
      "change only what they asked. The text before is kept, so the reviewer can undo it.",
      writing(false));
}
// The only definition that declares itself destructive, since it takes away something already
// written; the `writing` helper would announce the opposite.
ToolDef VintrelMcp::remove_draft_tool_attr() {
  return def<RemoveDraftArgs, ActResult>("remove_draft",
                                         "Only when the reviewer asks you to, in the question you answer: remove an "
                                         "unpublished retour you wrote (D-n, by agent in review_get). The reviewer's "
                                         "own retours are theirs to remove: tell them instead. They can bring it back.",
                                         {false, true, false, std::nullopt});
}
// Public and static so that any server can register the same definition without a VintrelMcp
// object; `add_refusals` pairs it with its route.
ToolDef VintrelMcp::refusals_tool_attr() {
  return def_without_args<JsonAnswer>(
      "refusals",
      "Why your last tool calls were refused (a refusal only reads \"User refused permission to run tool\"): tool, "
      "input, reason and how to rephrase. Newest last.",
      reading());
}
// A message the model chooses to send. It is separate from the `notifications/progress` messages,
// which the service sends by itself while a call that carried a progress token is under way.
ToolDef VintrelMcp::progress_tool_attr() {
  return def<ProgressArgs, Ack>("progress", "Tell the reviewer what you are doing now (shown live).", writing(false));
}
// Declared idempotent: `finish` in the store has to accept the same summary twice without a
// further effect.
ToolDef VintrelMcp::finish_tool_attr() {
  return def<FinishArgs, JsonAnswer>("finish",
                                     "End the review with a summary. Refused while validate reports errors, unless "
                                     "force is true (say why in the summary).",
                                     writing(true));
}

// Takes the folder by value: the entry keeps its own path and depends on no object of the caller.
void add_refusals(ToolTable& table, fs::path folder) {
  // A route works on state held by a shared pointer, the run store for the other tools. Here the
  // path itself is that state, const because the handler only reads from it.
  auto dir = std::make_shared<const fs::path>(std::move(folder));
  table.add(VintrelMcp::refusals_tool_attr(),
            route_without_args<JsonAnswer, const fs::path>(
                dir, [](const fs::path& d) -> Outcome<JsonAnswer> { return refusals(d); }));
}

// `store` must not be null: its `run_dir` is read below. The order of the `add` calls does not
// show to the client, as the table lists by name in byte order: `answer`, added ninth, comes
// first. Adding a name twice replaces the earlier entry without an error.
VintrelMcp::VintrelMcp(std::shared_ptr<RunStore> s) : store_(std::move(s)) {
  // The parameter `s` was moved from in the initializer and is empty by now, so the routes are
  // built from the member. The `s` inside each lambda is that lambda's own RunStore reference.
  const auto& st = store_;
  // The pattern of the entries below: arguments the route refuses are answered with a protocol
  // error before any work is queued. What the work returns or throws becomes the answer in the
  // service, which first redacts the configured secrets, so these handlers neither catch nor
  // redact.
  tools_.add(contract_tool_attr(), route<ContractArgs, JsonAnswer, RunStore>(
                                       st, [](RunStore& s, ContractArgs a) { return s.contract(std::move(a)); }));
  tools_.add(facts_tool_attr(), route<FactsArgs, FactsResult, RunStore>(
                                    st, [](RunStore& s, FactsArgs a) { return s.facts(std::move(a)); }));
  tools_.add(view_get_tool_attr(), route<ViewGetArgs, JsonAnswer, RunStore>(
                                       st, [](RunStore& s, ViewGetArgs a) { return s.view_get(std::move(a)); }));
  tools_.add(diff_tool_attr(),
             route<DiffArgs, JsonAnswer, RunStore>(st, [](RunStore& s, DiffArgs a) { return s.diff(std::move(a)); }));
  tools_.add(file_tool_attr(),
             route<FileArgs, FileResult, RunStore>(st, [](RunStore& s, FileArgs a) { return s.file(std::move(a)); }));
  tools_.add(scenario_tool_attr(), route<ScenarioArgs, ScenarioResult, RunStore>(
                                       st, [](RunStore& s, ScenarioArgs a) { return s.scenario(std::move(a)); }));
  tools_.add(put_section_tool_attr(),
             route<PutSectionArgs, PutSectionResult, RunStore>(
                 st, [](RunStore& s, PutSectionArgs a) { return s.put_section(std::move(a)); }));
  tools_.add(validate_tool_attr(),
             route_without_args<ValidateResult, RunStore>(st, [](RunStore& s) { return s.validate(); }));
  tools_.add(answer_tool_attr(), route<AnswerArgs, Accepted, RunStore>(
                                     st, [](RunStore& s, AnswerArgs a) { return s.answer(std::move(a)); }));
  // The `false` is fixed by this server: it is not taken from the client's arguments.
  tools_.add(review_get_tool_attr(), route<ReviewGetArgs, JsonAnswer, RunStore>(st, [](RunStore& s, ReviewGetArgs a) {
               return s.review_get(std::move(a), false);
             }));
  tools_.add(retain_tool_attr(), route<RetainArgs, ActResult, RunStore>(
                                     st, [](RunStore& s, RetainArgs a) { return s.retain(std::move(a)); }));
  // The tool is called `drop`, the store's method `drop_remark`: a search for the tool name alone
  // does not lead to the code that does the work.
  tools_.add(drop_tool_attr(), route<DropArgs, ActResult, RunStore>(
                                   st, [](RunStore& s, DropArgs a) { return s.drop_remark(std::move(a)); }));
  tools_.add(draft_reply_tool_attr(), route<DraftReplyArgs, ActResult, RunStore>(st, [](RunStore& s, DraftReplyArgs a) {
               return s.draft_reply(std::move(a));
             }));
  tools_.add(draft_comment_tool_attr(),
             route<DraftCommentArgs, ActResult, RunStore>(
                 st, [](RunStore& s, DraftCommentArgs a) { return s.draft_comment(std::move(a)); }));
  tools_.add(edit_draft_tool_attr(), route<EditDraftArgs, ActResult, RunStore>(
                                         st, [](RunStore& s, EditDraftArgs a) { return s.edit_draft(std::move(a)); }));
  tools_.add(remove_draft_tool_attr(),
             route<RemoveDraftArgs, ActResult, RunStore>(
                 st, [](RunStore& s, RemoveDraftArgs a) { return s.remove_draft(std::move(a)); }));
  // The path is copied now; a later change of the store's `run_dir` would not reach this tool.
  add_refusals(tools_, store_->run_dir);
  tools_.add(progress_tool_attr(), route<ProgressArgs, Ack, RunStore>(
                                       st, [](RunStore& s, ProgressArgs a) { return s.progress(std::move(a)); }));
  tools_.add(finish_tool_attr(), route<FinishArgs, JsonAnswer, RunStore>(
                                     st, [](RunStore& s, FinishArgs a) { return s.finish(std::move(a)); }));
}

// Gives the instructions alone: the server's name, version and capabilities are added by
// `initialize_result`. The session keeps a reference to this value, so the caller must keep it
// alive until `serve` returns.
ServerInfo VintrelMcp::get_info() { return {kInstructions}; }

}  // namespace vintrel_agent::mcp
