/*
 * Carries out the two writing tools of the set-up server, `ask` and `propose`, over the records of
 * one folder. Both take the lock, refuse while a round of questions waits, check their arguments,
 * and only then number and write a record. What the agent can correct comes back in the `errors`
 * of the result, while a failure to read or write comes back as the error of the `Outcome`.
 */
#include "agent/mcp/setup/store.hpp"

#include "agent/mcp/setup/folder.hpp"
#include "agent/mcp/setup/proposal.hpp"
#include "agent/mcp/setup/questions.hpp"
#include "core/git.hpp"
#include "core/naming.hpp"
#include "core/parallel.hpp"

namespace vintrel_agent::mcp::setup {

namespace {

const char* kWaiting =
    "your questions are waiting for the reviewer: end your turn now, the answers come as the next message";

}  // namespace

const std::vector<std::string>& SetupStore::tracked_files() {
  // A git failure leaves the list empty, and the failed read is not tried again.
  tracked_once_.call([this] {
    auto files = vintrel_core::git::Git(repo_).ls_files("HEAD");
    if (files) tracked_ = std::move(files).value();
  });
  return tracked_;
}

Outcome<AskResult> SetupStore::ask(AskArgs args) {
  // Held from the pending check to the write, so that two calls cannot both find no round waiting
  // and take the same number.
  std::lock_guard<std::mutex> held(lock_);
  auto pending = pending_ask(folder_);
  if (!pending) return std::move(pending).error();
  AskResult r;
  if (*pending) {
    r.errors = std::vector<std::string>{kWaiting};
    r.next = "End your turn now.";
    return r;
  }
  auto answered = settled_asks(folder_);
  if (!answered) return std::move(answered).error();
  auto errors = validate_questions(*answered, args.questions);
  if (!errors.empty()) {
    r.errors = std::move(errors);
    r.next = "Fix these errors and call ask again, or call propose.";
    return r;
  }
  // Numbers follow the settled rounds: after two of them the new one is `q-3`.
  Ask round{"q-" + std::to_string(answered->size() + 1), std::move(args.questions), vintrel_core::naming::now_iso()};
  if (auto w = write_ask(folder_, round); !w) return std::move(w).error();
  r.accepted = true;
  r.id = round.id;
  r.next = "The reviewer sees your questions. End your turn now: their answers come as your next message.";
  return r;
}

Outcome<ProposeResult> SetupStore::propose(ProposeArgs args) {
  std::lock_guard<std::mutex> held(lock_);
  auto pending = pending_ask(folder_);
  if (!pending) return std::move(pending).error();
  ProposeResult r;
  if (*pending) {
    r.errors = {kWaiting};
    return r;
  }
  auto context = load_context(folder_);
  if (!context) return std::move(context).error();
  ProposalContext ctx{repo_,
                      tracked_files(),
                      std::move(context->skills),
                      std::move(context->stores),
                      std::move(context->current),
                      std::move(context->choice)};
  ProposalCheck check = validate_proposal(args.summary, args.files, ctx);
  // Copied before the errors are tested, so a refused proposal shows its warnings too; the
  // originals move into the stored proposal below.
  r.warnings = check.warnings;
  if (!check.errors.empty()) {
    r.errors = std::move(check.errors);
    return r;
  }
  auto previous = load_proposal(folder_);
  if (!previous) return std::move(previous).error();
  // Numbering goes on from the stored proposal: 3 gives `p-4`. It starts at 1 when there is none
  // or its id yields no number.
  std::uint64_t number = 1;
  if (*previous)
    if (auto n = proposal_number((*previous)->id)) number = std::uint64_t(*n) + 1;
  Proposal p{"p-" + std::to_string(number), std::move(args.summary), std::move(args.files), std::move(check.warnings),
             vintrel_core::naming::now_iso()};
  if (auto w = write_proposal(folder_, p); !w) return std::move(w).error();
  r.accepted = true;
  return r;
}

}  // namespace vintrel_agent::mcp::setup
