/*
 * Checks proposed retours and appends the acceptable ones to the ledger, giving back the recorded
 * ids and the problems of the others. Threads, drafts and the view are read first without the
 * lock; the ledger and the session are read once it is held, then each proposal is checked against
 * everything gathered and recorded before the next one is looked at. A refused proposal costs only
 * itself, while a failed read, lock or append ends the whole call.
 */
#include "agent/mcp/compose/propose.hpp"

#include <utility>

#include "agent/mcp/compose/checks.hpp"
#include "core/review/run.hpp"
#include "core/review/unicode.hpp"
#include "core/review/words.hpp"
#include "core/run.hpp"
#include "core/text.hpp"

namespace vintrel_agent::mcp::compose {

namespace review = vintrel_core::review;
namespace text = vintrel_core::text;

const records::Codec& ProposeResult::describe() {
  static const auto r =
      records::RecordBuilder<ProposeResult>("ProposeResult")
          .required("recorded", &ProposeResult::recorded)
          .description("The proposals recorded (P-n), in the order given; the reviewer sees them now.")
          .required("errors", &ProposeResult::errors)
          .description(
              "What to fix, `proposals[i]: …`. Those were not recorded: send them again once fixed, and\n"
              "only them.")
          .build();
  return r;
}

// Folding makes texts comparable whatever their case and spacing: "Null  Check" and "null check"
// give the same string.
std::string fold_words(std::string_view s) { return review::squeeze(review::unicode::lower(s)); }

// Length is measured on the trimmed text, in characters rather than bytes, so an accented letter
// doesn't count double. Exactly 200 passes, 201 is refused, and blanks alone count as empty.
std::optional<std::string> one_sentence(std::string_view name, std::string_view s) {
  const std::size_t n = text::char_count(text::trim(s));
  if (n == 0) return std::string(name) + " is empty: one sentence for the reviewer";
  if (n > 200) return std::string(name) + " has " + std::to_string(n) + " characters, at most 200: one short sentence";
  return std::nullopt;
}

vintrel_core::error::ReasonResult<Session> session_options(const std::filesystem::path& run) {
  auto compose = review::read_compose(run);
  if (!compose) return compose.error().text();
  const auto& c = compose.value();
  // A run without a session record and one whose session is in another state than Running get the
  // same text, which tells the caller to stop rather than retry.
  if (!c || c->state != review::ComposeState::Running) {
    return std::string(
        "no ✨IA session runs on this review (it ended, or the reviewer cancelled it): propose nothing more, end "
        "your turn");
  }
  return Session{c->round, c->options};
}

namespace {

// Under "proposals.lock": the ledger and the session read, each proposal checked then recorded
// at once, so that a later one of the same call sees it.
Outcome<ProposeResult> propose_locked(Gathered g, const std::optional<Value>& view, const ProposeArgs& args) {
  // Held until the function returns, so the ledger read below stays current for the checks and
  // through every append of the loop.
  auto lock = review::lock_proposals(g.run);
  if (!lock) return lock.error().text();
  auto proposals = review::list_proposals(g.run);
  if (!proposals) return proposals.error().text();
  // Read after the lock is taken, so the round given to each record comes from a session seen
  // running at that point, not from an earlier read.
  auto session = session_options(g.run);
  if (!session) return session.error();
  g.session = session.value();
  // Without a view, titles and remarks stay empty and the checks run on the rest; a missing view
  // is not an error here.
  if (view) {
    g.titles = review::NoteTitles::of(*view);
    g.remarks = remark_list(*view);
  }
  review::Ledger ledger{std::move(proposals).value(), g.run};

  ProposeResult result;
  for (std::size_t i = 0; i < args.proposals.size(); ++i) {
    const auto& p = args.proposals[i].proposal;
    Checked checked = std::holds_alternative<RaiseArg>(p) ? check_raise(g, ledger.proposals, std::get<RaiseArg>(p))
                                                          : check_rewrite(g, ledger.proposals, std::get<RewriteArg>(p));
    if (auto* problems = std::get_if<std::vector<std::string>>(&checked)) {
      // The index is the proposal's place in the call, counted from 0 and including the recorded
      // ones: if the second of three is refused for two reasons, both lines start with
      // "proposals[1]: ".
      for (const auto& e : *problems) result.errors.push_back("proposals[" + std::to_string(i) + "]: " + e);
      continue;
    }
    auto recorded = ledger.record(g.session.round, std::move(std::get<review::Proposed>(checked)));
    if (!recorded) return recorded.error().text();
    result.recorded.push_back(recorded.value().id);
  }
  return result;
}

}  // namespace

Outcome<ProposeResult> propose(const std::filesystem::path& run, ProposeArgs args) {
  const auto view = review::read_view(run);
  auto threads = review::list_threads(run);
  if (!threads) return threads.error().text();
  auto drafts = review::list_drafts(vintrel_core::run::RunPaths(run));
  if (!drafts) return drafts.error().text();
  // Filled by position, so the order must follow the fields of Gathered; the last three, titles,
  // remarks and session, start empty and are set under the lock.
  Gathered g{run, std::move(threads).value(), std::move(drafts).value(), {}, {}, {}};
  return propose_locked(std::move(g), view, args);
}

}  // namespace vintrel_agent::mcp::compose
