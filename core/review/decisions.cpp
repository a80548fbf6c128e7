/*
 * Records what was decided about remarks in a journal that is only appended to, and replays it
 * into the decisions that still hold. `add_decision` validates a request, completes it from the
 * run's header and view, and writes one line. Reading runs through `list_decisions`, which decodes
 * the lines, `fold_decisions`, which keeps the latest per remark, and `current_decisions`, which
 * matches the result with the remarks of the view. A remark key carries a decision from one head
 * to another; without a key, a decision counts only on the head it was made for.
 */
#include "core/review/decisions.hpp"

#include <unordered_map>

#include "core/journal.hpp"
#include "core/naming.hpp"
#include "core/review/drafts.hpp"
#include "core/review/journal.hpp"
#include "core/review/key.hpp"
#include "core/run.hpp"
#include "core/schema.hpp"
#include "core/text.hpp"

namespace vintrel_core::review {

using records::RecordBuilder;

// The texts stand in the order of the enumerators, so a new kind takes the same place in both
// lists.
const records::EnumDesc& describe(DecisionKind) {
  static const records::EnumDesc d{"DecisionKind", {"take", "drop", "rule", "reopen", "accept", "reject"}};
  return d;
}

const records::Codec& Decision::describe() {
  static const auto r = RecordBuilder<Decision>("Decision")
                            .required("at", &Decision::at)
                            .required("head", &Decision::head)
                            .optional("pr", &Decision::pr)
                            .written(records::Writing::NullWhenAbsent)
                            .needs_element()
                            .required("finding", &Decision::finding)
                            .optional("key", &Decision::key)
                            .needs_element()
                            .required("decision", &Decision::decision)
                            .optional("reason", &Decision::reason)
                            .optional("note", &Decision::note)
                            .optional("claim", &Decision::claim)
                            .optional("by", &Decision::by)
                            .optional("thread", &Decision::thread)
                            .build();
  return r;
}

// The prefix test runs both ways so that a short hash matches the full one whichever side it is
// on: "a1b2c3d" and "a1b2c3d4e5" are the same head. Empty heads are refused first because every
// string starts with the empty one, and an unknown head would otherwise match any commit.
bool same_head(std::string_view a, std::string_view b) {
  if (a.empty() || b.empty()) return false;
  return a.starts_with(b) || b.starts_with(a);
}

// The line is appended as the last step, after the question, the request, the header and the
// schema have been checked, so a refused request leaves the journal as it was.
Result<Decision> add_decision(const fs::path& run, const NewDecision& req, const std::optional<std::string>& question) {
  auto q = check_question(question, run::RunPaths(run));
  if (!q) return std::move(q).error();
  if (!is_note_id(req.finding)) return ReviewError::invalid("`" + req.finding + "` is not a remark id (R-<n>)");
  if (req.decision == DecisionKind::Drop && !req.reason)
    return ReviewError::invalid("drop needs a reason: false, meant, off or before");
  if (req.decision != DecisionKind::Drop && req.reason) return ReviewError::invalid("only drop takes a reason");
  if (req.key && !is_remark_key(*req.key))
    return ReviewError::invalid("`" + *req.key + "` is not a remark key (K- and 12 hex digits)");
  auto header = RunHeader::load(run);
  if (!header) return std::move(header).error();
  Decision d;
  d.key = req.key;
  // The view only adds to the decision: when it cannot be read or does not hold the remark, the
  // key and claim stay as they are and the decision is still recorded. A key given in the request
  // wins over the one computed from the view.
  if (auto view = read_view(run); view && view->is_object()) {
    auto notes = view->find("notes");
    if (notes != view->end() && notes->is_array()) {
      for (const auto& n : *notes) {
        if (!n.is_object()) continue;
        auto id = n.find("id");
        if (id == n.end() || !id->is_string() || id->get_ref<const std::string&>() != req.finding) continue;
        if (!d.key) d.key = note_key(n);
        if (auto c = n.find("claim"); c != n.end() && c->is_string()) d.claim = c->get<std::string>();
        break;
      }
    }
  }
  d.at = naming::now_iso();
  // A note made only of white space is stored as no note.
  if (req.note) {
    auto t = std::string(text::trim(*req.note));
    if (!t.empty()) d.note = std::move(t);
  }
  d.pr = header->number;
  d.head = header->head;
  d.finding = req.finding;
  d.decision = req.decision;
  d.reason = req.reason;
  // A question means the agent decided, so author and thread are set together; for the reviewer
  // both stay absent.
  if (*q) {
    d.by = Author::Agent;
    d.thread = **q;
  }
  const json::Value line = records::write(d);
  if (auto ok = schema::assert_valid("decision", line, "decision"); !ok) return ReviewError::invalid(ok.error().text());
  if (auto ok = append_private(run / "decisions.jsonl", line); !ok) return std::move(ok).error();
  return d;
}

Result<std::vector<Decision>> list_decisions(const fs::path& run) {
  auto lines = read_lines(run / "decisions.jsonl");
  if (!lines) return std::move(lines).error();
  std::vector<Decision> out;
  for (auto& l : *lines) {
    // Tells a line that is not JSON, passed over here without a word, from one that is JSON but no
    // decision, which gets a warning with its line number.
    const bool parsed = !l.error;
    auto d = records::read<Decision>(std::move(l.value), journal_mode());
    if (d) out.push_back(std::move(d).value());
    else if (parsed) warn_skipped(run / "decisions.jsonl", l.line, "a decision", d.error().message);
  }
  return out;
}

// The map points into `all`, so `all` must stay unchanged until the copies are made at the end.
std::vector<Decision> fold_decisions(const std::vector<Decision>& all, std::string_view head,
                                     const std::function<std::optional<std::string>(std::string_view)>& key_of) {
  std::unordered_map<std::string, const Decision*> latest;
  std::vector<std::string> order;
  for (const auto& d : all) {
    std::string group;
    // Picks the name under which lines replace each other. A decision with a key groups by it; one
    // without, made on the current head, borrows the key its remark has now and so joins the keyed
    // lines. On another head "R-3" may name another remark, so it becomes "R-3@" plus that head
    // and stays apart.
    if (d.key) group = *d.key;
    else if (same_head(d.head, head)) group = key_of(d.finding).value_or(d.finding);
    else group = d.finding + "@" + d.head;
    auto [it, fresh] = latest.try_emplace(group, &d);
    if (fresh) order.push_back(group);
    else it->second = &d;
  }
  std::vector<Decision> out;
  for (const auto& g : order) {
    const Decision* d = latest[g];
    // Reopened remarks are left out only after the fold: the reopen line must first replace the
    // earlier decision, or that decision would hold again.
    if (d->decision != DecisionKind::Reopen) out.push_back(*d);
  }
  return out;
}

// Only an unreadable journal is a failure here. Without a readable view there are no remarks to
// match, and the result is empty.
Result<std::vector<HeldDecision>> current_decisions(const fs::path& run) {
  auto view = read_view(run);
  std::string fallback;
  if (auto h = RunHeader::load(run)) fallback = h->head;
  std::string head = fallback;
  std::vector<std::pair<std::string, std::string>> remarks;  // id, key
  if (view && view->is_object()) {
    // The head named in the view comes before the one in the run's header, since the remark ids
    // collected below belong to the view.
    if (auto r = view->find("run"); r != view->end() && r->is_object()) {
      if (auto h = r->find("head"); h != r->end() && h->is_string() && !h->get_ref<const std::string&>().empty())
        head = h->get<std::string>();
    }
    if (auto notes = view->find("notes"); notes != view->end() && notes->is_array()) {
      for (const auto& n : *notes) {
        if (!n.is_object()) continue;
        auto id = n.find("id");
        if (id == n.end() || !id->is_string()) continue;
        remarks.emplace_back(id->get<std::string>(), note_key(n));
      }
    }
  }
  auto all = list_decisions(run);
  if (!all) return std::move(all).error();
  auto key_of = [&](std::string_view finding) -> std::optional<std::string> {
    for (const auto& [id, key] : remarks)
      if (id == finding) return key;
    return std::nullopt;
  };
  std::vector<HeldDecision> out;
  for (auto& d : fold_decisions(*all, head, key_of)) {
    if (!d.key && !same_head(d.head, head)) continue;
    const std::pair<std::string, std::string>* match = nullptr;
    for (const auto& r : remarks) {
      // A keyed decision follows its remark even when the id has changed: one made on R-3 is
      // returned under R-5 if R-5 now has that key. Without a key the id decides, which the head
      // test above makes sound.
      if (d.key ? r.second == *d.key : r.first == d.finding) {
        match = &r;
        break;
      }
    }
    if (!match) continue;
    HeldDecision h;
    h.id = match->first;
    h.key = d.key ? d.key : std::optional<std::string>(match->second);
    h.decision = d.decision == DecisionKind::Accept   ? DecisionKind::Take
                 : d.decision == DecisionKind::Reject ? DecisionKind::Drop
                                                      : d.decision;
    h.reason = d.reason;
    h.note = d.note;
    h.by = d.by;
    h.at = d.at;
    // The record keeps the kind as written, accept or reject included. It is moved last because
    // the fields above are copied from it.
    h.record = std::move(d);
    out.push_back(std::move(h));
  }
  return out;
}

}  // namespace vintrel_core::review
