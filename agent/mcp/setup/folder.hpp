// The files of the set-up folder: the round waiting for the reviewer (`ask.json`), the answered
// rounds (`ask-<n>.json`), the latest proposal (`proposal.json`) and the desktop app's context
// (`context.json`). A missing file is never an error.
#pragma once

#include <filesystem>
#include <optional>
#include <vector>

#include "agent/mcp/setup/records.hpp"
#include "core/error.hpp"

namespace vintrel_agent::mcp::setup {

namespace fs = std::filesystem;
template <class T>
using Reason = vintrel_core::error::ReasonResult<T>;

/// The most rounds and questions a session asks.
inline constexpr std::size_t kMaxRounds = 4;
inline constexpr std::size_t kMaxQuestions = 12;

/// The round of `ask.json`, or none. Failure: "cannot read {}: {}", "{}: invalid JSON: {}".
Reason<std::optional<Ask>> pending_ask(const fs::path& folder);
/// The answered rounds `ask-1.json` … `ask-4.json`, stopping at the first missing one.
Reason<std::vector<Ask>> settled_asks(const fs::path& folder);
/// The proposal of `proposal.json`, or none.
Reason<std::optional<Proposal>> load_proposal(const fs::path& folder);
/// The context of `context.json`; the default context without the file.
Reason<SetupContext> load_context(const fs::path& folder);

/// Writes `ask.json` / `proposal.json` indented by two spaces, atomically. Failure: "{}: {}"
/// with the path and the write error.
Reason<void> write_ask(const fs::path& folder, const Ask& ask);
Reason<void> write_proposal(const fs::path& folder, const Proposal& proposal);

/// The number after "p-" in a proposal id (an optional "+" allowed), when it fits 32 bits.
std::optional<std::uint32_t> proposal_number(std::string_view id);

}  // namespace vintrel_agent::mcp::setup
