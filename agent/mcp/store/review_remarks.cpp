// retain and drop: the reviewer's decision on an agent remark, written at their request.
#include "agent/mcp/store/lookups.hpp"
#include "agent/mcp/store/review.hpp"
#include "core/review/decisions.hpp"
#include "core/review/drafts.hpp"
#include "core/review/key.hpp"
#include "core/text.hpp"

namespace vintrel_agent::mcp::store {

using namespace review;

namespace {

constexpr std::size_t kNoteMax = 500;

// Used by `retain` only when the caller names no label. The match is exact and case-sensitive:
// "high" gives Fix, while "High", a number or a missing severity gives no label at all, which the
// callers must accept.
std::optional<rv::Label> default_label(const Value& note) {
  auto s = note.find("severity");
  if (s == note.end() || !s->is_string()) return std::nullopt;
  const auto& v = s->get_ref<const std::string&>();
  if (v == "high") return rv::Label::Fix;
  if (v == "medium") return rv::Label::Ask;
  if (v == "low") return rv::Label::Sug;
  return std::nullopt;
}

// Accepts only a JSON integer from 0 to 4294967295. For example 12 is returned, while 12.0 (stored
// as a float), "12", -1 and 4294967296 all give nothing, so a bad line number is left out rather
// than altered.
std::optional<std::uint32_t> whole_u32(const Value& at, const char* key) {
  auto it = at.find(key);
  if (it == at.end() || !it->is_number_integer()) return std::nullopt;
  // The library stores signed and unsigned integers as separate kinds, so each is range-checked in
  // its own 64-bit type. The check has to come before the cast: narrowing 4294967296 directly
  // would give 0.
  if (it->is_number_unsigned()) {
    const auto v = it->get<std::uint64_t>();
    if (v > 0xffffffffULL) return std::nullopt;
    return static_cast<std::uint32_t>(v);
  }
  const auto v = it->get<std::int64_t>();
  if (v < 0 || v > 0xffffffffLL) return std::nullopt;
  return static_cast<std::uint32_t>(v);
}

// The retour's place from the remark's `at`.
void place_of(const Value& note, rv::NewDraft& req) {
  // The parts build on each other: a line is read only once a path was found, and an end line only
  // once a line was. So {"line": 12} without a path sets neither. The side is read independently,
  // and any text other than "base" or "head" leaves it as the draft had it.
  auto at = note.find("at");
  if (at == note.end() || !at->is_object()) return;
  if (auto p = at->find("path"); p != at->end() && p->is_string()) req.path = p->get<std::string>();
  if (req.path) req.line = whole_u32(*at, "line");
  if (req.line) req.end_line = whole_u32(*at, "endLine");
  if (auto s = at->find("side"); s != at->end() && s->is_string()) {
    if (*s == "base") req.side = rv::Side::Base;
    else if (*s == "head") req.side = rv::Side::Head;
  }
}

// The switch has no default case, so a compiler can point out an enumerator added later without a
// mapping. The return after it covers a value outside the enumeration.
rv::DropReason reason_of(ReasonArg r) {
  switch (r) {
    case ReasonArg::False: return rv::DropReason::False;
    case ReasonArg::Meant: return rv::DropReason::Meant;
    case ReasonArg::Off: return rv::DropReason::Off;
    case ReasonArg::Before: return rv::DropReason::Before;
  }
  return rv::DropReason::False;
}

}  // namespace

// Each helper answers a variant holding either an ActResult, which ends the call and is returned
// as it is, or the value the next step needs. All the checks, `check_act` included, come before
// `retain_with_draft`, so a refusal there returns before the draft is written.
Outcome<ActResult> RunStore::retain(RetainArgs args) {
  auto turn = check_turn(*this, args.thread_id);
  if (auto* r = std::get_if<ActResult>(&turn)) return std::move(*r);
  const std::string question = std::get<std::string>(turn);
  auto got = remark_to_retain(*this, args.finding);
  if (auto* r = std::get_if<ActResult>(&got)) return std::move(*r);
  RetainedRemark remark = std::get<RetainedRemark>(std::move(got));
  // A label given by the caller wins over the one derived from the remark's severity. The result
  // may still be empty, and the word check, the draft and the act all receive that same value.
  const std::optional<rv::Label> label = args.label ? label_of(args.label) : default_label(remark.note);
  auto word = check_retour_words(args.body, label, remark.title, remark.points);
  if (auto* r = std::get_if<ActResult>(&word)) return std::move(*r);
  rv::NewDraft req;
  req.body = std::get<std::string>(std::move(word));
  req.label = label;
  place_of(remark.note, req);

  rv::AgentAct act = new_act(rv::ActKind::Retain);
  act.finding = remark.finding;
  act.key = remark.key;
  act.title = remark_title(remark.note);
  act.path = req.path;
  act.line = req.line;
  act.label = label;
  // The excerpt, like the path and line above, is copied out of `req` here because `req` is moved
  // into `retain_with_draft` below and must not be read afterwards.
  act.excerpt = rv::excerpt(req.body);
  if (auto refused = check_act(question, act)) return std::move(*refused);

  auto written = retain_with_draft(*this, question, remark, std::move(req));
  if (auto* r = std::get_if<ActResult>(&written)) return std::move(*r);
  const rv::Draft draft = std::get<rv::Draft>(std::move(written));
  // The draft's id exists only once it is written, so the act passes `check_act` without it and
  // gets it just before being concluded.
  act.draft = draft.id;
  return conclude_act(*this, question, std::move(act),
                      remark.finding + " retained, " + label_name(label) + ", retour " + draft.id);
}

// Whether a draft retains the remark is judged twice with the same lambda: early, to refuse before
// the act is prepared, and again while the drafts are held, where the answer counts.
Outcome<ActResult> RunStore::drop_remark(DropArgs args) {
  auto turn = check_turn(*this, args.thread_id);
  if (auto* r = std::get_if<ActResult>(&turn)) return std::move(*r);
  const std::string question = std::get<std::string>(turn);
  auto found = find_remark(*load_view(*this), args.finding);
  if (auto* r = std::get_if<ActResult>(&found)) return std::move(*r);
  const Value note = std::get<Value>(std::move(found));
  const std::string key = rv::note_key(note);
  const vintrel_core::run::RunPaths paths(run_dir);
  // Answers nothing when no draft retains the remark, otherwise the refusal to return. It captures
  // by reference, so `args` and `key` must stay unchanged until the second use below.
  const auto retained = [&](const std::vector<rv::Draft>& drafts) -> std::optional<ActResult> {
    const auto* d = retaining_draft(drafts, args.finding, key);
    if (!d) return std::nullopt;
    // A draft with no recorded creator, or one the reviewer has edited since, counts as the
    // reviewer's. So a draft the agent created and the reviewer then reworded leads to the message
    // that leaves its removal to them, not to the `remove_draft` one.
    const bool theirs = !d->created_by || d->reviewer_edited;
    return refuse(args.finding + " is retained in " + d->id + ": " +
                  (theirs ? std::string("it is the reviewer's own retour: tell them, they remove it in « Ma review »")
                          : "remove_draft " + d->id + " first if the reviewer wants it gone"));
  };
  auto drafts = rv::list_drafts(paths);
  if (!drafts) return refuse(drafts.error().text());
  if (auto refused = retained(*drafts)) return std::move(*refused);
  std::optional<std::string> note_text;
  if (args.note) {
    // A note made only of whitespace is treated as no note: it adds neither an excerpt to the act
    // nor a text to the decision.
    std::string t(vintrel_core::text::trim(*args.note));
    if (!t.empty()) note_text = clip_chars(t, kNoteMax);
  }
  const rv::DropReason reason = reason_of(args.reason);

  rv::AgentAct act = new_drop_act();
  act.finding = args.finding;
  act.key = key;
  act.title = remark_title(note);
  act.reason = reason;
  if (note_text) act.excerpt = rv::excerpt(*note_text);
  if (auto refused = check_act(question, act)) return std::move(*refused);

  rv::NewDecision decision;
  decision.finding = args.finding;
  decision.key = key;
  decision.decision = rv::DecisionKind::Drop;
  decision.reason = reason;
  decision.note = note_text;
  // Judged again under the drafts lock, with the decision written there: a retain at the same
  // time either comes first and refuses the drop, or comes after it.
  std::optional<ActResult> refused;
  // A refusal found here returns success to `with_drafts_held` without adding a decision, and
  // reaches the code below through `refused`. The error path is kept for real failures of the hold
  // or of the write.
  auto decided = rv::with_drafts_held(paths, [&](const std::vector<rv::Draft>& current) -> rv::Result<void> {
    if ((refused = retained(current))) return {};
    if (auto ok = rv::add_decision(run_dir, decision, question); !ok) return std::move(ok).error();
    return {};
  });
  if (!decided) return refuse_journal(*this, decided.error());
  // Must come before `conclude_act`: `decided` is also a success when the drop was refused, and
  // going on would conclude an act whose decision was never added.
  if (refused) return std::move(*refused);
  return conclude_act(*this, question, std::move(act),
                      args.finding + " set aside (" + reason_name(reason) + "), private");
}

}  // namespace vintrel_agent::mcp::store
