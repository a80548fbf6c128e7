// What one provider run gives back and how it becomes facts: the facts read or one
// `unavailable` fact saying why there are none; the split of report files tracked in the
// repository (never taken as evidence) from those produced for the run; and the ownership test
// of a module-graph declaration.
#pragma once

#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "core/model.hpp"
#include "core/tools.hpp"

namespace vintrel_facts::providers {

using vintrel_core::model::CollectorConfig;
using vintrel_core::model::FactDraft;
using vintrel_core::model::FactKind;

enum class ProviderState {
  Ran = 0,             // reports were read
  NotApplicable = 1,   // no changed file triggers the provider
  RanWithMessage = 2,  // read, but a reader reported a problem or a command printed nothing
  TimedOut = 3,        // a command run hit its time limit
  Failed = 4,          // no report could be produced
  Pending = 5,         // the CI report is not there yet
};

struct ProviderOutcome {
  std::vector<FactDraft> facts;
  std::optional<std::string> message;
  std::optional<std::string> pending;
  ProviderState state = ProviderState::Ran;
  /// The tool whose absence `message` tells, or null.
  const vintrel_core::tools::ToolSpec* missing = nullptr;
  /// What a command run that ended said before it did (the change's copy of a file the
  /// declaration trusts was not used), told whatever the state.
  std::vector<FactDraft> notes;
};

/// An outcome that ends a provider with `state` and `message` (telling that `missing` is missing,
/// when given) and no facts.
ProviderOutcome ended(ProviderState state, std::string message, const vintrel_core::tools::ToolSpec* missing = nullptr);

/// The facts a collector contributes for `outcome`: its facts, or one unavailable fact whose
/// reason is "provider: {message}" (status by state), then its notes and a pending note. Never
/// fails.
std::vector<FactDraft> provider_facts(std::string_view collector, FactKind kind, const ProviderOutcome& outcome);

/// `paths` (bytes, as found on disk) split into those `tracked` (names as `text::name_text` gives
/// them, as git lists them) does not hold and those it does, each in input order: the first as
/// found, to be read, the second as `tracked` names them, to be told.
std::pair<std::vector<std::string>, std::vector<std::string>> split_committed(const std::vector<std::string>& paths,
                                                                              const std::vector<std::string>& tracked);

/// Which repository paths a graph node owns, per the declaration's `owns` and `foreignRoots`;
/// none when it declares neither (every file is then its own).
using Ownership = std::function<bool(std::string_view path)>;
std::optional<Ownership> ownership(const CollectorConfig& config);

/// The unavailable fact of a provider: subject `subject`, reason as given, marked as the
/// provider layer's (`is_provider_note`).
FactDraft provider_unavailable(std::string_view collector, FactKind kind, std::string reason, std::string subject,
                               std::string_view status = "unavailable",
                               const vintrel_core::tools::ToolSpec* missing = nullptr);

/// Whether `fact` is an unavailable fact made by `provider_unavailable`: the provider layer's
/// note on a run that gave no evidence, whatever its reason reads.
bool is_provider_note(const FactDraft& fact);

}  // namespace vintrel_facts::providers
