// What a proposal silences, told to the reviewer: the rules and collectors it turns off, the
// facts it declares without object, the classification patterns that set most of the project
// aside, and the zones that make most of it green. Only what the current files do not already
// say is told.
#pragma once

#include "agent/mcp/setup/proposal.hpp"
#include "core/model.hpp"

namespace vintrel_agent::mcp::setup {

/// One French warning for each thing the proposed configuration `c` silences that the current
/// one (`before`, none when there is no current file) does not: rules of `disabledRules`, kinds
/// of `notApplicable`, collectors with `enabled: false`, and patterns of `classify.generated`
/// and `classify.offScope` that cover half of the project's files or more (any pattern of
/// wildcards alone when the project's files are not known).
void warn_silenced(const vintrel_core::model::Config& c, const vintrel_core::model::Config* before,
                   const ProposalContext& ctx, ProposalCheck& out);

/// The same for the proposed zones `z` against the current ones: a green zone that covers half
/// of the project's files or more, and a green default.
void warn_silenced(const vintrel_core::model::ZonesFile& z, const vintrel_core::model::ZonesFile* before,
                   const ProposalContext& ctx, ProposalCheck& out);

}  // namespace vintrel_agent::mcp::setup
