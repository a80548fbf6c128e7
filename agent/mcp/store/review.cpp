/*
 * Shares the steps behind the tools that write retours: gate the turn, look up the remark or the
 * discussion, check the words, write, then log the act. A check hands back either a value or a
 * finished refusal that the caller returns as it is, so the checks have to run before the first
 * write. Past that write the rule turns round: conclude_act reports a failure together with what
 * was done, since a repeated call would write twice. Retaining a remark writes both a draft and a
 * decision, and the draft is taken back when the decision fails.
 */
#include "agent/mcp/store/review.hpp"

#include "agent/mcp/store/lookups.hpp"

#include "agent/invisible.hpp"
#include "agent/policy.hpp"
#include "agent/runview.hpp"
#include "core/ids.hpp"
#include "core/naming.hpp"
#include "core/review/decisions.hpp"
#include "core/review/key.hpp"
#include "core/review/run.hpp"
#include "core/review/words.hpp"
#include "core/schema.hpp"
#include "core/text.hpp"
#include "view/parts.hpp"
#include "view/repair.hpp"

namespace vintrel_agent::mcp::store::review {

namespace text = vintrel_core::text;
namespace records = vintrel_core::records;

namespace {

// Compared with text::char_count by both check_body and check_suggestion, the bound itself being
// accepted: 4000 characters pass, 4001 are refused.
constexpr std::size_t kWordMax = 4000;
constexpr std::size_t kTitleMax = 120;
constexpr std::size_t kAuthorMax = 200;
// Glued straight after the `done` phrase in conclude_act, hence the leading full stop: a `done`
// text must not end with one of its own.
constexpr const char* kNothingPublished = ". A draft in « Ma review »: nothing is published.";

const char* act_word(rv::ActKind k) {
  switch (k) {
    case rv::ActKind::Retain: return "retain";
    case rv::ActKind::Drop: return "drop";
    case rv::ActKind::Reply: return "reply";
    case rv::ActKind::Comment: return "comment";
    case rv::ActKind::Edit: return "edit";
    case rv::ActKind::Remove: return "remove";
  }
  return "comment";
}

// An absent value becomes JSON null, so the key stays in the event instead of vanishing from it.
Value opt_text(const std::optional<std::string>& s) { return s ? Value(*s) : Value(); }

// The line that check_act validates: the act's own fields first, then the type and the question
// laid over them. It has to stay in step with what rv::record_act appends, or the check would
// judge another line than the one written.
Value act_line(const std::string& question, const rv::AgentAct& act) {
  Value line = records::write(act);
  line["type"] = "act";
  line["question"] = question;
  return line;
}

}  // namespace

ActResult refuse(std::string error) {
  ActResult r;
  r.error = std::move(error);
  return r;
}

// The form of the id is judged first, then the turn itself, so a malformed id is told apart from a
// question whose turn is not open.
Checked<std::string> check_turn(const RunStore& store, const std::string& thread_id) {
  // Digits beyond a 64-bit number are no question id either.
  if (!vintrel_core::ids::QuestionId::parse(thread_id))
    return refuse("`" + thread_id + "` is not a question id: use the Q-n of the question you are answering");
  if (auto refused = policy::check_turn(store.run_dir, thread_id)) return refuse(std::move(*refused));
  (void)store.own_header();
  // What own_header returned is dropped here: a missing header does not refuse the turn.
  // refuse_journal asks for it again once a journal write has failed for want of it.
  return thread_id;
}

// A NotFound error may come from the missing run header, so the header is asked for first and its
// own message wins. When the header is there, the journal's error stands as it was.
ActResult refuse_journal(const RunStore& store, const rv::ReviewError& error) {
  if (error.kind() == rv::ReviewError::Kind::NotFound)
    if (auto missing = store.own_header()) return refuse(std::move(*missing));
  return refuse(error.text());
}

// An empty result means the act may be written. The act is taken by reference because the clipped
// author has to be the one conclude_act later records, not just the one checked here.
std::optional<ActResult> check_act(const std::string& question, rv::AgentAct& act) {
  if (act.author) act.author = clip_chars(*act.author, kAuthorMax);
  // The draft's own rule, said as the journal says it.
  if (act.line && *act.line == 0) return refuse("lines start at 1");
  // An absent path passes, as for a comment on the whole MR; a path that is present but empty does
  // not.
  if (act.path && act.path->empty()) return refuse("an empty path cannot be recorded: nothing was written");
  // A new draft gets its id on being written, which comes after this check. The copy carries a
  // well-formed id so that the line can be validated, while the caller's act keeps its draft
  // unset.
  rv::AgentAct probe = act;
  if (!probe.draft) probe.draft = "D-1";
  const auto problems = vintrel_core::schema::validate("qa", act_line(question, probe));
  if (problems.empty()) return std::nullopt;
  std::string why;
  for (const auto& p : problems) why += (why.empty() ? "" : "; ") + p.display();
  return refuse("the act cannot be recorded (" + why + "): nothing was written");
}

// The last step of a write tool, to be called once the draft or the decision is on disk. The act
// line goes first and the event second, so a failed act line leaves no event. Failures travel as
// the error text of the Outcome, not as an ActResult.
Outcome<ActResult> conclude_act(RunStore& store, const std::string& question, rv::AgentAct act,
                                const std::string& done) {
  // The retour or the decision is written by now: a failure past it says so, so that the call
  // is not made again for a second one.
  const auto done_anyway = [&done](const std::string& why) {
    return why + " (this is done all the same: " + done + "; do not call again)";
  };
  // A failure of the journal names threads.jsonl itself; a rule of it is said of it here.
  if (auto ok = rv::record_act(store.run_dir, question, act); !ok)
    return done_anyway(ok.error().core() ? ok.error().text() : "threads.jsonl: " + ok.error().text());
  Value data = Value::object();
  data["thread"] = question;
  data["act"] = act_word(act.act);
  data["draft"] = opt_text(act.draft);
  data["finding"] = opt_text(act.finding);
  if (auto logged = store.log_event("review", std::move(data)); !logged) return done_anyway(logged.error());
  ActResult r;
  r.ok = true;
  r.done = done + kNothingPublished;
  r.draft = act.draft;
  // Set for the two kinds that are decisions in themselves. A comment that states a remark also
  // carries a finding, but its act is Comment, so the field stays unset there.
  if ((act.act == rv::ActKind::Retain || act.act == rv::ActKind::Drop)) r.decision = act.finding;
  return r;
}

// The length is measured after trimming, so blanks around a text of 4000 characters do not get it
// refused. Callers must store the returned text, not their argument, for the checks to hold for
// what is written.
Checked<std::string> check_body(std::string_view body) {
  std::string trimmed(text::trim(body));
  const std::size_t n = text::char_count(trimmed);
  if (n > kWordMax)
    return refuse("the text has " + std::to_string(n) + " characters, at most " + std::to_string(kWordMax) +
                  ": say it shorter");
  if (auto hidden = check_shown("body", trimmed)) return std::move(*hidden);
  return trimmed;
}

std::optional<ActResult> check_shown(std::string_view field, std::string_view shown) {
  if (auto hidden = invisible::first_hidden_char(shown))
    return refuse(std::string(field) + ": " + *hidden + "; nothing was written");
  return std::nullopt;
}

// The problems found in the wording are joined into one refusal, such as \"a; b\" for two of them,
// so that they can be corrected in a single new call.
Checked<std::string> check_retour_words(std::string_view body, std::optional<rv::Label> label,
                                        const std::optional<std::string>& title, const std::vector<rv::Point>& points) {
  auto checked = check_body(body);
  if (auto* r = std::get_if<ActResult>(&checked)) return std::move(*r);
  std::string word = std::get<std::string>(std::move(checked));
  const auto problems = rv::retour_word_problems(word, label, title, points);
  if (problems.empty()) return word;
  std::string joined;
  for (const auto& p : problems) joined += (joined.empty() ? "" : "; ") + p;
  return refuse(std::move(joined));
}

// Three outcomes: a refusal, an empty optional for blank code, or the code as given. It is not
// trimmed, because the indentation of its first line belongs to the code. The length is tested
// first, so 5000 spaces are refused rather than read as blank.
Checked<std::optional<std::string>> check_suggestion(const std::string& code) {
  const std::size_t n = text::char_count(code);
  if (n > kWordMax)
    return refuse("the suggestion has " + std::to_string(n) + " characters, at most " + std::to_string(kWordMax) +
                  ": suggest fewer lines");
  if (text::trim(code).empty()) return std::optional<std::string>();
  return std::optional<std::string>(code);
}

std::string clip_chars(std::string_view s, std::size_t n) { return text::clip(s, n); }

// A title that is text wins over the claim even when it is blank: a title of two spaces beside a
// claim gives no title, not the claim.
std::optional<std::string> remark_title(const Value& note) {
  const Value* picked = nullptr;
  if (auto t = note.find("title"); t != note.end() && t->is_string()) picked = &*t;
  else if (auto c = note.find("claim"); c != note.end() && c->is_string()) picked = &*c;
  if (!picked) return std::nullopt;
  std::string t = clip_chars(text::trim(picked->get_ref<const std::string&>()), kTitleMax);
  if (t.empty()) return std::nullopt;
  return t;
}

// Stamps the time when the act is built, which the tools do before they write the draft. The
// caller fills in the other fields.
rv::AgentAct new_act(rv::ActKind kind) {
  rv::AgentAct a;
  a.at = vintrel_core::naming::now_iso();
  a.act = kind;
  return a;
}

rv::AgentAct new_drop_act() { return new_act(rv::ActKind::Drop); }

const char* label_name(std::optional<rv::Label> label) {
  if (!label) return "no label";
  switch (*label) {
    case rv::Label::Fix: return "fix (À corriger)";
    case rv::Label::Ask: return "ask (Question)";
    case rv::Label::Sug: return "sug (Suggestion)";
  }
  return "no label";
}

const char* reason_name(rv::DropReason reason) {
  switch (reason) {
    case rv::DropReason::False: return "false";
    case rv::DropReason::Meant: return "meant";
    case rv::DropReason::Off: return "off";
    case rv::DropReason::Before: return "before";
  }
  return "false";
}

// Absent and None both come out empty. A caller that must tell \"leave it\" from \"clear it\" has
// to look at the argument itself, as edit_draft does.
std::optional<rv::Label> label_of(const std::optional<LabelArg>& arg) {
  if (!arg) return std::nullopt;
  switch (*arg) {
    case LabelArg::Fix: return rv::Label::Fix;
    case LabelArg::Ask: return rv::Label::Ask;
    case LabelArg::Sug: return rv::Label::Sug;
    case LabelArg::None: return std::nullopt;
  }
  return std::nullopt;
}

// The returned pointer aims at the JSON inside the file object but shares ownership of the whole
// file, so the JSON lives as long as the caller holds the pointer. A missing document gives a null
// Value rather than a null pointer, which lets callers dereference without a test.
std::shared_ptr<const Value> load_view(const RunStore& store) {
  auto file = store.run_files().view(store.run_dir);
  if (!file->doc()) return std::make_shared<const Value>();
  return std::shared_ptr<const Value>(file, file->doc());
}

// Returns a copy of the first note with this id. With a null view there are no notes to search, so
// a well-formed id ends in the last refusal.
Checked<Value> find_remark(const Value& view, const std::string& id) {
  if (!rv::is_note_id(id)) return refuse("`" + id + "` is not a remark id (R-n): call review_get");
  if (view.is_object())
    if (auto notes = view.find("notes"); notes != view.end() && notes->is_array())
      for (const auto& n : *notes) {
        // A note that is not an object, or has no text id, is passed over instead of failing the
        // lookup for the others.
        if (!n.is_object()) continue;
        auto nid = n.find("id");
        if (nid == n.end() || !nid->is_string() || nid->get_ref<const std::string&>() != id) continue;
        // The reviewer reads a placeholder in its place: no decision is taken on what they cannot see.
        if (vintrel_view::repair::is_placeholder(n)) {
          const auto r = n.find("reason");
          return refuse(id + " is not shown to the reviewer: the view's checks set it aside (" + r->get<std::string>() +
                        "). Fix the section first (put_section, then validate), then act on " + id);
        }
        return n;
      }
  return refuse(id + " is not a remark of this review: call review_get");
}

namespace {

// Refuses to retain remark `id` when one of `drafts` retains it already.
rv::Result<void> not_retained(const std::vector<rv::Draft>& drafts, const std::string& id,
                              const std::optional<std::string>& key) {
  // The list comes from the caller so that one rule serves twice: on a plain read in
  // remark_to_retain, and on the current drafts under the lock in retain_with_draft.
  if (const auto* d = retaining_draft(drafts, id, key))
    return rv::ReviewError::conflict(id + " is already retained in " + d->id + ": change that retour with edit_draft");
  return {};
}

}  // namespace

// Reads without writing, so the caller may still refuse for other reasons afterwards. The title
// and the points are derived from the note and the view, not from the tool's arguments.
Checked<RetainedRemark> remark_to_retain(const RunStore& store, const std::string& id) {
  // Must stay in scope to the end: `view` refers into it and is used again by remark_parts.
  const auto held_view = load_view(store);
  const Value& view = *held_view;
  auto found = find_remark(view, id);
  if (auto* r = std::get_if<ActResult>(&found)) return std::move(*r);
  RetainedRemark out;
  out.finding = id;
  out.note = std::get<Value>(std::move(found));
  out.key = rv::note_key(out.note);
  auto drafts = rv::list_drafts(vintrel_core::run::RunPaths(store.run_dir));
  if (!drafts) return refuse(drafts.error().text());
  if (auto taken = not_retained(*drafts, id, out.key); !taken) return refuse(taken.error().text());
  auto parts = vintrel_view::parts::remark_parts(out.note, view);
  out.title = std::move(parts.title);
  out.points = std::move(parts.points);
  return out;
}

// The remark's title and points replace those in the request; the body, label and place are kept
// as the caller set them.
Checked<rv::Draft> retain_with_draft(const RunStore& store, const std::string& question, const RetainedRemark& remark,
                                     rv::NewDraft request) {
  const vintrel_core::run::RunPaths paths(store.run_dir);
  request.points = remark.points;
  request.title = remark.title;
  // Ties the draft to the remark by both id and key. remark_cited reads this id back when the
  // retour is later edited or removed.
  rv::Cite cite;
  cite.kind = rv::CiteKind::Remark;
  cite.id = remark.finding;
  cite.key = remark.key;
  if (auto c = remark.note.find("claim"); c != remark.note.end() && c->is_string()) cite.text = c->get<std::string>();
  request.cites = std::move(cite);
  // The decision needs the run header: without it nothing is written, not even the draft.
  if (auto header = rv::RunHeader::load(store.run_dir); !header) return refuse_journal(store, header.error());
  // Judged again under the drafts lock: of calls at once on one remark, one retains it.
  auto draft = rv::add_draft(paths, request, question, [&remark](const std::vector<rv::Draft>& current) {
    return not_retained(current, remark.finding, remark.key);
  });
  if (!draft) return refuse(draft.error().text());
  rv::NewDecision decision;
  decision.finding = remark.finding;
  decision.key = remark.key;
  decision.decision = rv::DecisionKind::Take;
  if (auto ok = rv::add_decision(store.run_dir, decision, question); !ok) {
    // The draft is this call's own write: undone without the turn gate, which may have closed
    // since, so that "nothing was written" holds.
    (void)rv::delete_draft(paths, draft->id, std::nullopt);
    return refuse_journal(store, ok.error());
  }
  return std::move(draft).value();
}

// Keeps three cases apart: an unreadable cache gives a reason, an absent one gives an empty list
// without a reason, and a readable one gives its list. draft_reply words its refusals on that
// difference.
KnownDiscussions known_discussions(const RunStore& store) {
  auto cache = rv::read_cache(store.run_dir);
  if (!cache) return {{}, cache.error().text()};
  if (!cache.value()) return {};
  return {std::move(cache.value()->discussions), std::nullopt};
}

// Drops the reason, for callers that can go on without discussions, such as review_get.
std::vector<rv::Discussion> discussions(const RunStore& store) { return known_discussions(store).list; }

std::optional<std::string> discussion_field(const RunStore& store, const std::string& forge_id) {
  for (const auto& d : discussions(store))
    if (d.id == forge_id) return d.short_id;
  return std::nullopt;
}

}  // namespace vintrel_agent::mcp::store::review
