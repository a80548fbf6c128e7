/*
 * Each of these RunStore methods returns what `not_built` makes of the tool's own name; none reads
 * its arguments or does any work on the run itself.
 */
#include "agent/mcp/store/run_store.hpp"

namespace vintrel_agent::mcp::store {

Outcome<JsonAnswer> RunStore::contract(ContractArgs) const { return not_built("contract"); }
Outcome<PutSectionResult> RunStore::put_section(PutSectionArgs) { return not_built("put_section"); }
Outcome<ValidateResult> RunStore::validate() { return not_built("validate"); }
Outcome<JsonAnswer> RunStore::finish(FinishArgs) { return not_built("finish"); }
Outcome<Accepted> RunStore::answer(AnswerArgs) { return not_built("answer"); }

}  // namespace vintrel_agent::mcp::store
