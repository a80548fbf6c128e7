// The interface of a fact collector: its name and fact kind, whether it applies to a
// repository (and what to report when it does not), its collection, and how the runner
// combines it with declared providers and schedules it. Collectors hold no state.
#pragma once

#include <functional>
#include <optional>
#include <string_view>
#include <vector>

#include "core/model.hpp"
#include "facts/changes.hpp"
#include "facts/fact_build/fact_build.hpp"
#include "facts/facts_file.hpp"

namespace vintrel_facts::context {

class Context;
using changes::FileChange;
using fact_build::AbsenceStatus;
using vintrel_core::model::FactDraft;
using vintrel_core::model::FactKind;

/// What a collection gives: its facts, and when to derive the status from its unavailable
/// facts (true: never; false: as soon as one is unavailable; absent: when all are); with what
/// was made ahead of the facts as they were made (empty, or one per fact).
struct Collected {
  std::vector<FactDraft> facts;
  std::optional<bool> ok;
  facts_file::MadeFacts made{};
};

/// Makes facts into their texts as soon as they are made, so that the drafts of a large change
/// do not all stand at once: what `make` gives of a draft stands for it, and the draft keeps
/// only its kind when `drop` says so; `make` may mend the draft before (its secrets hidden).
/// Empty: nothing is made ahead.
struct MakeAhead {
  const std::function<std::optional<facts_file::MadeFact>(FactDraft&)>* make = nullptr;
  const std::function<bool(const FactDraft&)>* drop = nullptr;
  explicit operator bool() const { return make && *make; }
  /// What `make` gives of `draft` (none: it is made with the file); the api-contract facts,
  /// which the consumers add to later, are not made ahead.
  std::optional<facts_file::MadeFact> operator()(FactDraft& draft) const;
};

/// How declared providers combine with the built-in collection.
enum class ProviderMode {
  Replace = 0,      // providers, when declared, replace the built-in collection
  SelfManaged = 1,  // the collector reads its providers itself
  Alongside = 2,    // providers run, and the built-in collection runs too
};

/// One fact collector. Operations may be called from any thread, on a shared `Context`.
class Collector {
 public:
  virtual ~Collector() = default;

  /// The collector's name, a constant text.
  virtual std::string_view name() const = 0;
  /// The kind of the facts it produces.
  virtual FactKind kind() const = 0;
  /// Why it does not apply to a repository.
  virtual std::string_view undetected_reason() const { return "always detected"; }
  /// Why it does not apply to this repository: `undetected_reason`, or a fuller reason when the
  /// context tells what else it found there.
  virtual std::string undetected_reason_in(const Context&) const { return std::string(undetected_reason()); }
  /// Whether it applies to this repository and change; an error text for the reader.
  virtual vintrel_core::error::ErrorResult<bool> detect(const Context&) const { return true; }
  /// What the "not detected" fact stands for.
  virtual AbsenceStatus undetected_status(const Context&) const { return AbsenceStatus::NotApplicable; }
  /// The facts about `files`; an error text for the reader.
  virtual vintrel_core::error::ErrorResult<Collected> collect(const Context& ctx,
                                                              const std::vector<FileChange>& files) const = 0;
  /// `collect`, each fact made ahead by `ahead` as soon as it is made (`Collected::made`): the
  /// collectors of a fact per changed file do; the others leave it to the runner.
  virtual vintrel_core::error::ErrorResult<Collected> collect_made(const Context& ctx,
                                                                   const std::vector<FileChange>& files,
                                                                   const MakeAhead& ahead) const {
    (void)ahead;
    return collect(ctx, files);
  }
  virtual ProviderMode provider_mode() const { return ProviderMode::Replace; }
  /// Whether it runs after the others and its providers read their facts.
  virtual bool needs_earlier_facts() const { return false; }
  /// Whether it reads reports a test run may write (coverage, SARIF): with `--run-tests` it runs
  /// after the others, the test run among them, so that it reads that run's reports.
  virtual bool reads_test_output() const { return false; }
  /// Whether it reads the texts of the changed files the context holds (`head_contents`,
  /// `base_contents`, `data_uses`): they are dropped once every collector that does has ended.
  virtual bool reads_changed_texts() const { return false; }
  /// Whether it gives about a fact per changed file without reading their texts: beside other
  /// collectors, it starts once those texts are dropped, so that its facts do not stand beside
  /// them.
  virtual bool fact_per_file() const { return false; }
  /// Readies what its collections share in the process (its built-in patterns compiled), while
  /// git works ahead of a run; nothing by default. Idempotent, safe beside any other call.
  virtual void prepare() const {}
  /// What readies its collection of this change, worked out from the context as built so far
  /// (its configurations and classifier settled) and the listing of the changed files, to run
  /// on another thread while git computes the patch; none by default (nothing to ready).
  virtual std::function<void()> prepare_change(const Context&, const std::vector<changes::ListedBlob>&) const {
    return nullptr;
  }
  /// Starts, through `Context::read_ahead`, what its run will read, once the files of both
  /// sides are settled, while the rest of the context is built; nothing by default.
  virtual void read_ahead(const Context&) const {}
};

}  // namespace vintrel_facts::context
