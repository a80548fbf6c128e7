// `collect_facts`: the whole fact collection of one change. Prepares the run folder, builds
// the context, runs the collectors, completes the run record, numbers and validates the facts,
// writes "facts.json" and the run's events, and hands back what the command line prints.
#pragma once

#include <filesystem>
#include <memory>
#include <optional>
#include <vector>

#include "core/error.hpp"
#include "core/git.hpp"
#include "facts/ahead.hpp"
#include "facts/context/collector.hpp"
#include "facts/context/context.hpp"
#include "facts/collect/context_build.hpp"
#include "facts/collect/runner.hpp"
#include "facts/collect/status.hpp"
#include "facts/facts_file.hpp"

namespace vintrel_facts::collect {

using vintrel_facts::facts_file::FactsFile;
using vintrel_facts::facts_file::ForgeLink;
using vintrel_facts::facts_file::RunRecord;

/// What a collection gives the command line.
struct FactsOutcome {
  /// The run record and the facts' records: all of them, or those `CollectOptions::keep_records`
  /// keeps.
  FactsFile file;
  /// The number of facts written, and of each kind (kinds in order of first appearance); null
  /// counts in an outcome made by hand, whose `file` holds every fact.
  std::size_t total = 0;
  vintrel_core::json::Value counts;
  std::vector<CollectorStatus> collectors;          // merged, in registry order
  std::optional<std::filesystem::path> facts_path;  // absent without a run folder
  /// The flush of the run folder after "facts.json" was renamed into it, still running when
  /// the outcome is given: waited for by `durable.wait()` or by the end of the outcome.
  vintrel_core::file::FolderFlush durable;
  std::optional<context::CiReports> ci;  // present when CI reports were fetched
  /// What the run could not use and went on without: the configuration or zones at base, the
  /// configuration at head, each with its error; and a sandbox weaker than it should be (also
  /// in the events, as "sandbox.weakened" with its "reason").
  std::vector<std::string> warnings;
  /// The context and the collectors' output the run was made from, freed with the outcome (or
  /// beside it, by a holder in a hurry).
  std::shared_ptr<const void> spent;
};

/// Compiles the fact schema a collection checks its facts against and readies each collector
/// the filter `only` selects (`Collector::prepare`; each once per process), on a thread of its
/// own while the caller goes on (git works); the value returned waits for that work when it is
/// destroyed. Begun once per process for a filter: a later call (the collection's, after its
/// caller's start began it) starts nothing and returns none.
std::unique_ptr<Ahead<bool>> compile_ahead(const std::optional<std::vector<std::string>>& only);

/// Calls `prepare` of each collector of `all` that `only` selects (all when absent), one after
/// the other.
void prepare_collectors(const std::vector<const context::Collector*>& all,
                        const std::optional<std::vector<std::string>>& only);

/// Collects the facts of `range`. Failure: the run folder, the context, the facts document
/// (JSON or fact schema) or the write of "facts.json"; a failing collector is never one.
vintrel_core::error::ErrorResult<FactsOutcome> collect_facts(const vintrel_core::git::Git& git,
                                                             const vintrel_core::git::GitRange& range,
                                                             const CollectOptions& options);

/// The facts file of `run` and `facts`: the facts numbered in list order.
FactsFile make_facts_file(const RunRecord& run, const std::vector<vintrel_core::model::FactDraft>& facts);
/// The same beside the facts made ahead (`made`, by place), whose records are not kept: made
/// from the drafts as well.
FactsFile make_facts_file(const RunRecord& run, const std::vector<vintrel_core::model::FactDraft>& facts,
                          facts_file::MadeFacts& made);
/// `make_facts_file`, each draft moved into its record: `facts` is left empty.
FactsFile take_facts_file(const RunRecord& run, std::vector<vintrel_core::model::FactDraft>& facts);
/// `take_facts_file` keeping the records of the facts whose kind `keep` takes only (numbered
/// as in the whole list); `facts` is left empty.
FactsFile take_facts_file(const RunRecord& run, std::vector<vintrel_core::model::FactDraft>& facts,
                          bool (*keep)(vintrel_core::model::FactKind));
/// The same of the list that `placed` gives (one place per fact), `whole` holding in order the
/// drafts of the places that hold more than their kind; `whole` is left empty.
FactsFile take_facts_file(const RunRecord& run, std::vector<vintrel_core::model::FactDraft>& whole,
                          const std::vector<FactPlace>& placed, bool (*keep)(vintrel_core::model::FactKind));
/// Whether the summary of a run or its CI tests report read facts of `kind`.
bool read_after_run(vintrel_core::model::FactKind kind);

/// The label of a change on a forge: "MR !511" on GitLab, "PR #12" on GitHub.
std::string forge_label(vintrel_core::forge::ForgeKind kind, std::uint64_t number);

/// The run record's profiles: those `ctx.config` names ("name" or "name@root"), else the
/// detected built-in ones; absent when empty.
std::optional<std::vector<std::string>> run_profiles(const context::Context& ctx);

/// The run record's manual checks: trimmed, empty ones dropped; absent when none is left.
std::optional<std::vector<std::string>> manual_checks(const context::Context& ctx);

/// Replaces every fact that breaks the fact schema by an unavailable fact of its collector
/// that names the violations, and adds the reason to that collector's status. Gives whether
/// a fact was replaced.
bool mend_invalid_facts(std::vector<vintrel_core::model::FactDraft>& facts, const std::vector<std::string>& origins,
                        std::vector<CollectorStatus>& statuses, const RunRecord& run);
/// The same, the facts that `made` holds as valid taken as they are (their drafts may be
/// given up).
bool mend_invalid_facts(std::vector<vintrel_core::model::FactDraft>& facts, const std::vector<std::string>& origins,
                        std::vector<CollectorStatus>& statuses, const RunRecord& run,
                        const facts_file::MadeFacts& made);

}  // namespace vintrel_facts::collect
