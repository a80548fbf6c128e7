// What the six tools that write « Ma review » share: the turn gate, the act record that ends
// each of them, the checks of a retour's word and of suggested code, and the lookups of the
// remark, the retained remark and the discussions they act on.
#pragma once

#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "agent/mcp/store/run_store.hpp"
#include "core/review/discussions.hpp"
#include "core/review/drafts.hpp"
#include "core/review/threads.hpp"

namespace vintrel_agent::mcp::store::review {

namespace rv = vintrel_core::review;

/// A value or the refusal that ends the tool with `ok` false and nothing written.
template <class T>
using Checked = std::variant<T, ActResult>;

ActResult refuse(std::string error);

/// The question id (a copy of `thread_id`) or the gate's refusal. An open turn makes sure the
/// run has its header (`RunStore::own_header`).
Checked<std::string> check_turn(const RunStore& store, const std::string& thread_id);

/// The refusal of a journal's error; for a run without its header, what is missing and the
/// command that makes it.
ActResult refuse_journal(const RunStore& store, const rv::ReviewError& error);

/// Checks the act line as `conclude_act` will write it (the new draft's id not known yet), so
/// that a write is refused before anything is written. Clips `author` to what the line allows.
std::optional<ActResult> check_act(const std::string& question, rv::AgentAct& act);

/// Appends the act to threads.jsonl and the event "review", and builds the success.
/// Failure: "threads.jsonl: {}" or the event's text; the journal write before it stays.
Outcome<ActResult> conclude_act(RunStore& store, const std::string& question, rv::AgentAct act,
                                const std::string& done);

/// `text` trimmed; refused when too long or when it holds a control or invisible character.
Checked<std::string> check_body(std::string_view text);
/// The refusal of a text the reviewer may publish (`field` names it) that holds a control or
/// invisible character: "{field}: line {} holds … remove it; nothing was written".
std::optional<ActResult> check_shown(std::string_view field, std::string_view text);
Checked<std::string> check_retour_words(std::string_view text, std::optional<rv::Label> label,
                                        const std::optional<std::string>& title, const std::vector<rv::Point>& points);
Checked<std::optional<std::string>> check_suggestion(const std::string& text);

std::string clip_chars(std::string_view text, std::size_t n);
std::optional<std::string> remark_title(const Value& note);
rv::AgentAct new_act(rv::ActKind kind);
rv::AgentAct new_drop_act();

/// "no label", "fix (À corriger)", "ask (Question)", "sug (Suggestion)".
const char* label_name(std::optional<rv::Label> label);
const char* reason_name(rv::DropReason reason);
/// The label an argument asks for; "none" and absent give none.
std::optional<rv::Label> label_of(const std::optional<LabelArg>& arg);

/// view.json of the run as JSON (null when absent, unreadable or not JSON), as the store's run
/// files hold it.
std::shared_ptr<const Value> load_view(const RunStore& store);
Checked<Value> find_remark(const Value& view, const std::string& id);

struct RetainedRemark {
  std::string finding;
  std::string key;
  std::optional<std::string> title;
  std::vector<rv::Point> points;
  Value note;
};
Checked<RetainedRemark> remark_to_retain(const RunStore& store, const std::string& id);
/// Writes the draft, then the decision take; a refused decision undoes the draft.
Checked<rv::Draft> retain_with_draft(const RunStore& store, const std::string& question, const RetainedRemark& remark,
                                     rv::NewDraft request);

/// The discussions of discussions.json, in file order, or why the file cannot be read.
struct KnownDiscussions {
  std::vector<rv::Discussion> list;
  std::optional<std::string> unreadable;
};
KnownDiscussions known_discussions(const RunStore& store);
/// The discussions of discussions.json, in file order; none when it cannot be read.
std::vector<rv::Discussion> discussions(const RunStore& store);
/// The T-n of the known discussion whose forge id is `forge_id`.
std::optional<std::string> discussion_field(const RunStore& store, const std::string& forge_id);

}  // namespace vintrel_agent::mcp::store::review
