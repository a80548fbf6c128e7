// The consumer search of a run: after the collectors, the identifiers that changed API-contract
// facts name are looked for in each consumer repository of the configuration, and each fact
// records, per consumer, whether and where it is used.
#pragma once

#include <optional>
#include <string>
#include <vector>

#include "core/forge/change.hpp"
#include "core/forge/cli.hpp"
#include "core/model.hpp"
#include "facts/consumers/search.hpp"

namespace vintrel_facts::context {
class Context;
}

namespace vintrel_facts::consumers {

/// The identifiers a fact names: its data "member", else the last word of its subject that is
/// not an HTTP method or a version segment; in its lower- then upper-case-initial forms. None for
/// a name of fewer than two characters.
std::vector<std::string> fact_identifiers(const vintrel_core::model::FactDraft& fact);

/// What one consumer search gives the facts besides their usages.
struct ConsumerSetup {
  vintrel_core::model::Config config = vintrel_core::model::Config::make_default();
  fs::path root;
  std::optional<fs::path> cache_dir;
  std::optional<std::uint64_t> pr;
  /// This repository's forge project; none without a recognised remote.
  std::optional<vintrel_core::forge::ForgeRemote> forge;
  /// The runner of the forge tools for the merge-request lookup (the system's tools when unset).
  vintrel_core::forge::ForgeCliPtr cli;
};

/// Sets `consumers` in the data of every added, removed or modified API-contract fact, after
/// removing stale ones from all of them. Never fails.
void annotate(std::vector<vintrel_core::model::FactDraft>& facts, const ConsumerSetup& setup);

/// The same over a collection context.
void annotate(std::vector<vintrel_core::model::FactDraft>& facts, const context::Context& ctx);

}  // namespace vintrel_facts::consumers
