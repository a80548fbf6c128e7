// The collector runner: for each selected collector of the registry, the configuration gate,
// the declared providers, the detection and the collection, with its status; collectors run
// on one scoped thread each (or one after the other), and one collector's failure never
// reaches another. Each collector's start and end go to the run's event journal.
#pragma once

#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "core/json.hpp"
#include "facts/context/collector.hpp"
#include "facts/context/neighbours.hpp"
#include "facts/collect/status.hpp"
#include "facts/consumers/annotate.hpp"
#include "facts/providers/run.hpp"
#include "facts/providers/spec.hpp"
#include "facts/facts_file.hpp"

namespace vintrel_facts::collect {

using providers::ProviderSpec;

/// What the runner needs of the provider layer; tests put fakes here.
struct ProviderHooks {
  /// The providers `config` (null: none) declares for a collector.
  std::function<std::vector<ProviderSpec>(const vintrel_core::model::Config*, std::string_view)> specs =
      providers::provider_specs;
  /// Runs one provider and gives its facts.
  std::function<std::vector<vintrel_core::model::FactDraft>(std::string_view, vintrel_core::model::FactKind,
                                                            const ProviderSpec&, const context::Context&,
                                                            const std::vector<vintrel_core::model::FactDraft>&)>
      run = [](std::string_view collector, vintrel_core::model::FactKind kind, const ProviderSpec& spec,
               const context::Context& ctx, const std::vector<vintrel_core::model::FactDraft>& earlier) {
        return providers::run_provider_facts(collector, kind, spec, ctx, earlier);
      };
  /// Adds consumer information to the gathered facts.
  std::function<void(std::vector<vintrel_core::model::FactDraft>&, const context::Context&)> annotate =
      [](std::vector<vintrel_core::model::FactDraft>& facts, const context::Context& ctx) {
        consumers::annotate(facts, ctx);
      };
  /// When set, makes each fact of a collector that ran beside others into its record as soon
  /// as that collector ends, while the others still run (not the api-contract facts, which
  /// `annotate` adds to later); it may mend the draft first.
  std::function<std::optional<facts_file::MadeFact>(vintrel_core::model::FactDraft&)> make_ahead;
  /// When set, a fact made ahead into a record the schema takes, and of which this says no
  /// later step reads more than the kind, gives up its draft: only the kind stays, and the text
  /// made ahead stands for the rest.
  std::function<bool(const vintrel_core::model::FactDraft&)> drop_made;
  /// Told once, from its thread, when the last collector that reads the changed texts has
  /// ended (`Collector::reads_changed_texts`): the owner of the context lets them go
  /// (`Context::release_texts`) while the others run. None keeps them until the owner does.
  std::function<void()> texts_read;
  /// When set, the facts that hold only their kind are kept as that kind in the output's
  /// `placed`, not as drafts, and the origins by collector (see `RunOutput`).
  bool kinds_apart = false;
};

/// A fact of a run's list: its kind, and whether its draft is in `RunOutput::facts` (else it is
/// the draft of that kind and nothing else).
struct FactPlace {
  vintrel_core::model::FactKind kind{};
  bool whole = true;
};

/// The facts of a run, in registry order, and the merged statuses. When `placed` is not empty
/// (`ProviderHooks::kinds_apart`), it holds one place per fact, `facts` only the drafts that hold
/// more than their kind, and `origin_ends` the origins in place of `origins`.
struct RunOutput {
  std::vector<vintrel_core::model::FactDraft> facts;
  /// The name of the collector that gave each fact, same order as `facts`.
  std::vector<std::string> origins;
  std::vector<CollectorStatus> statuses;
  /// What `ProviderHooks::make_ahead` made of the facts, same order (empty when none was made).
  facts_file::MadeFacts made;
  std::vector<FactPlace> placed;
  /// Each collector that gave facts: the place after its last one, and its name.
  std::vector<std::pair<std::size_t, std::string>> origin_ends;

  /// The number of facts.
  std::size_t size() const { return placed.empty() ? facts.size() : placed.size(); }
  /// The kind of each fact, in order.
  std::vector<vintrel_core::model::FactKind> kinds() const;
  /// Makes `facts` and `origins` the whole lists again; `placed` and `origin_ends` empty.
  void expand();
};

/// Runs the registry's collectors named in `only` (all when absent) over `ctx`. Never fails.
RunOutput run_collectors(const context::Context& ctx, const std::optional<std::vector<std::string>>& only,
                         bool parallel, const std::optional<std::filesystem::path>& run_dir);

/// The same over any list of collectors and provider layer.
RunOutput run_collectors(const std::vector<const context::Collector*>& collectors, const context::Context& ctx,
                         const std::optional<std::vector<std::string>>& only, bool parallel,
                         const std::optional<std::filesystem::path>& run_dir, const ProviderHooks& hooks);

/// Kind name to number of facts, keys in the order each kind first occurs.
vintrel_core::json::Value kind_counts(const std::vector<vintrel_core::model::FactDraft>& facts);
vintrel_core::json::Value kind_counts(const std::vector<vintrel_core::model::FactKind>& kinds);

/// Appends one event to the run's journal; nothing without a run folder; a failure becomes the
/// warning "cannot append to {}: {}".
void append_event(const std::optional<std::filesystem::path>& run_dir, std::string_view kind,
                  const vintrel_core::json::Value& data);

}  // namespace vintrel_facts::collect
