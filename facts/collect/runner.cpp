#include "facts/collect/runner.hpp"

#include <algorithm>
#include <array>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <exception>
#include <functional>
#include <mutex>
#include <new>
#include <set>
#include <system_error>
#include <thread>
#include <type_traits>
#include <utility>

#include "core/events.hpp"
#include "core/glob.hpp"
#include "core/journal.hpp"
#include "core/log.hpp"
#include "core/parallel.hpp"
#include "core/path.hpp"
#include "core/run.hpp"
#include "core/tools.hpp"
#include "core/tuning.hpp"
#include "facts/context/context.hpp"
#include "facts/collectors/registry.hpp"

namespace vintrel_facts::collect {

using namespace vintrel_facts::context;

namespace fs = std::filesystem;
using fact_build::data_status;
using fact_build::reason_of;
using fact_build::unavailable_fact;
using vintrel_core::json::Value;
using vintrel_core::model::CollectorConfig;

namespace {

// The warning of an event that could not be appended to `journal`.
void warn_unappended(const fs::path& journal, const std::string& why) {
  vintrel_core::log::warn(vintrel_core::log::Module::Collect,
                          "cannot append to " + vintrel_core::path::to_posix(journal) + ": " + why);
}

// The run's journal of events, held open while the collectors run; nothing without a run
// folder. A failed append becomes a warning.
class RunEvents {
 public:
  explicit RunEvents(const std::optional<fs::path>& run_dir) {
    if (run_dir) journal_.emplace(vintrel_core::run::RunPaths(*run_dir).events());
  }

  void append(std::string_view kind, const Value& data) {
    if (journal_) append(std::vector<Value>{vintrel_core::events::event_of(kind, data)});
  }

  // The events in one write.
  void append(const std::vector<Value>& events) {
    if (!journal_ || events.empty()) return;
    if (auto r = journal_->append_all(events); !r.ok()) warn_unappended(journal_->path(), r.error().text());
  }

 private:
  std::optional<vintrel_core::journal::Appender> journal_;
};

// The list of facts that `placed` gives, the drafts of its whole places taken in order from
// `whole` (copied, or moved when `whole` is given to be taken).
template <class Whole>
std::vector<FactDraft> full_list(const std::vector<FactPlace>& placed, Whole&& whole) {
  std::vector<FactDraft> all;
  all.reserve(placed.size());
  auto next_whole = whole.begin();
  for (const auto& p : placed) {
    if (!p.whole) {
      all.emplace_back().kind = p.kind;
    } else if constexpr (std::is_rvalue_reference_v<Whole&&>) {
      all.push_back(std::move(*next_whole++));
    } else {
      all.push_back(*next_whole++);
    }
  }
  return all;
}

constexpr std::string_view kConfigFile = ".review/config.yml";
constexpr std::string_view kNotApplicable =
    "declared not applicable (notApplicable in .review/config.yml or an active profile)";
constexpr std::string_view kDisabled = "disabled in .review/config.yml";
constexpr std::string_view kPanicked = "collector failed: it panicked";
constexpr std::size_t kThreads = vintrel_core::tuning::kCollectorThreads;

// The collectors that take longest: on a large change (the two that give a fact per changed
// file among them), and the one that looks for its tool; then those that read manifests or
// sources beyond the change, which take longest on a small one.
constexpr std::array<std::string_view, 12> kReadMost = {
    "data-schema", "parity",         "marker",       "diff-composition", "zone",       "route",
    "spec-trace",  "rule-violation", "api-contract", "module-graph",     "dependency", "test-change"};

struct Slot {
  // All its drafts, or, when `placed` is not empty, those that hold more than their kind.
  std::vector<FactDraft> facts;
  std::vector<FactPlace> placed;  // empty, or one per fact
  std::vector<CollectorStatus> statuses;
  facts_file::MadeFacts made;  // empty, or one per fact

  std::size_t size() const { return placed.empty() ? facts.size() : placed.size(); }
};

bool kind_only(const FactDraft& f) {
  FactDraft shell;
  shell.kind = f.kind;
  return f == shell;
}

// Keeps of the drafts of `slot` that hold only their kind (those whose texts were made ahead)
// that kind alone: the list of a large change goes as soon as its collector ends.
void compact(Slot& slot) {
  if (!slot.placed.empty()) return;
  const auto shells = static_cast<std::size_t>(std::count_if(slot.facts.begin(), slot.facts.end(), kind_only));
  if (shells == 0) return;
  std::vector<FactDraft> whole;
  whole.reserve(slot.facts.size() - shells);
  slot.placed.reserve(slot.facts.size());
  for (auto& f : slot.facts) {
    const bool keep = !kind_only(f);
    slot.placed.push_back({f.kind, keep});
    if (keep) whole.push_back(std::move(f));
  }
  slot.facts = std::move(whole);
}

MakeAhead make_ahead_of(const ProviderHooks& hooks) { return MakeAhead{&hooks.make_ahead, &hooks.drop_made}; }

// What `hooks` make ahead of the facts of `slot` that its collector did not, on up to eight
// threads.
void make_ahead(Slot& slot, const ProviderHooks& hooks) {
  const MakeAhead ahead = make_ahead_of(hooks);
  if (!ahead) return;
  auto& facts = slot.facts;
  slot.made.resize(facts.size());
  in_pieces(facts.size(), 128, 8, [&](std::size_t, std::size_t begin, std::size_t end) {
    for (std::size_t i = begin; i < end; ++i)
      if (!slot.made[i]) slot.made[i] = ahead(facts[i]);
  });
}

bool is_unavailable(const FactDraft& f) { return f.kind == FactKind::Unavailable; }

std::optional<std::string> provider_of(const ProviderSpec& spec) {
  if (spec.source == kConfigFile) return std::nullopt;
  return spec.source;
}

const CollectorConfig* entry_of(const Config& config, std::string_view name) {
  if (!config.collectors) return nullptr;
  const auto it = config.collectors->find(std::string(name));
  return it == config.collectors->end() ? nullptr : &it->second;
}

// The status of one provider's facts.
CollectorStatus provider_status(std::string_view name, const ProviderSpec& spec, const std::vector<FactDraft>& facts) {
  CollectorStatus s;
  s.name = std::string(name);
  s.provider = provider_of(spec);
  s.facts = facts.size();
  const bool not_applicable = facts.size() == 1 && data_status(facts[0]) == "not-applicable";
  const bool all_unavailable = !facts.empty() && std::all_of(facts.begin(), facts.end(), is_unavailable);
  s.status = not_applicable ? "not-detected" : all_unavailable ? "unavailable" : "ok";
  for (const auto& f : facts) {
    if (is_unavailable(f)) s.reasons.push_back(reason_of(f));
  }
  return s;
}

bool only_not_applicable(const std::vector<FactDraft>& facts) {
  return facts.size() == 1 && data_status(facts[0]) == "not-applicable";
}

// A provider failed: it gave facts, all unavailable, none with a status other than
// "unavailable".
bool provider_failed(const std::vector<FactDraft>& facts) {
  if (facts.empty()) return false;
  for (const auto& f : facts) {
    if (!is_unavailable(f)) return false;
    const auto st = data_status(f);
    if (st && *st != "unavailable") return false;
  }
  return true;
}

// The facts of the collectors before, in order, for the providers that read them: asked for
// only when one runs.
using Earlier = std::function<const std::vector<FactDraft>&()>;

const std::vector<FactDraft>& no_facts() {
  static const std::vector<FactDraft> none;
  return none;
}

class OneRun {
 public:
  OneRun(const Context& ctx, const Collector& c) : ctx_(ctx), c_(c), name_(c.name()) {}

  void unavailable(std::string reason, AbsenceStatus absence, std::string status,
                   std::optional<std::string> provider = std::nullopt) {
    slot.facts.push_back(unavailable_fact(name_, c_.kind(), reason, ".", absence));
    slot.statuses.push_back(CollectorStatus{std::string(name_), std::move(provider), std::move(status), 1, {reason}});
  }

  // The configuration's gate, the providers, the detection, then the collector itself on the
  // files no working provider claims; each step may end the run with what it gave.
  void run(const Earlier& earlier, const ProviderHooks& hooks) {
    const Config* trusted = ctx_.trusted ? &*ctx_.trusted : nullptr;
    const auto gate = gated(trusted);
    if (gate == Gate::Closed) return;
    if (!run_providers(trusted, earlier, hooks)) return;
    const bool enabled = gate == Gate::Enabled;
    const auto found = enabled ? std::optional<bool>(true) : detected();
    if (!found) return;
    if (!*found) {
      untold_undetected();
      return;
    }
    std::vector<FileChange> filtered;
    collect(unclaimed(filtered), hooks);
  }

  Slot slot;

 private:
  enum class Gate { Open, Enabled, Closed };

  // The configuration's gate: a collector enabled by it runs undetected; one declared not
  // applicable or disabled gives its one fact (then Closed).
  Gate gated(const Config* trusted) {
    if (!trusted) return Gate::Open;
    const auto* entry = entry_of(*trusted, name_);
    const auto& na = trusted->not_applicable;
    if (entry && entry->enabled == true) return Gate::Enabled;
    if (na && std::find(na->begin(), na->end(), c_.kind()) != na->end()) {
      unavailable(std::string(kNotApplicable), AbsenceStatus::NotApplicable, "not-detected");
      return Gate::Closed;
    }
    if (entry && entry->enabled == false) {
      unavailable(std::string(kDisabled), AbsenceStatus::Unavailable, "disabled");
      return Gate::Closed;
    }
    return Gate::Open;
  }

  // Runs the providers of the collector and keeps their facts and statuses; false when the run
  // ends with them (they replace the collector, or were declared where they cannot run).
  bool run_providers(const Config* trusted, const Earlier& earlier, const ProviderHooks& hooks) {
    const auto mode = c_.provider_mode();
    if (mode == ProviderMode::SelfManaged) return true;
    if (trusted) specs_ = hooks.specs(trusted, name_);
    if (specs_.empty() && !trusted && !ctx_.profiles_detected) {
      const auto declared = hooks.specs(&ctx_.config, name_);
      for (const auto& spec : declared) {
        const std::string what = spec.source == kConfigFile ? "collectors." + std::string(name_)
                                                            : spec.source + " providers." + std::string(name_);
        unavailable(what +
                        " not run: no valid .review/config.yml at base, providers are read "
                        "from base (it applies after merge)",
                    AbsenceStatus::Unavailable, "unavailable", provider_of(spec));
      }
      // Told, never obeyed: a provider the change declares for a collector does not stand in
      // for the collector's own run (a configuration added by head would end its zone and
      // composition facts).
      if (!declared.empty()) reported_working_ = true;
    }
    for (const auto& spec : specs_) results_.push_back(hooks.run(name_, c_.kind(), spec, ctx_, earlier()));
    for (std::size_t i = 0; i < specs_.size(); ++i) {
      slot.statuses.push_back(provider_status(name_, specs_[i], results_[i]));
    }
    const bool all_na = !results_.empty() && std::all_of(results_.begin(), results_.end(), only_not_applicable);
    if (all_na) {
      if (mode == ProviderMode::Replace) {
        slot.facts.push_back(results_[0][0]);
      } else {
        held_back_ = results_[0][0];
      }
    } else {
      for (const auto& r : results_) {
        if (only_not_applicable(r)) continue;
        slot.facts.insert(slot.facts.end(), r.begin(), r.end());
      }
    }
    return !(mode == ProviderMode::Replace && !specs_.empty());
  }

  // Whether the collector finds its input, or the judging configuration's `files` of its entry
  // match a file of head; none when the detection failed (its fact then given).
  std::optional<bool> detected() {
    auto d = c_.detect(ctx_);
    if (!d) {
      unavailable("detect failed: " + d.error().text(), AbsenceStatus::Unavailable, "unavailable");
      return std::nullopt;
    }
    if (d.value()) return true;
    const auto* entry = entry_of(ctx_.judged(), name_);
    if (entry && entry->files && !entry->files->empty() && !entry->format) {
      const auto m = vintrel_core::glob::Matcher::lenient(*entry->files);
      for (const auto& f : ctx_.head_files())
        if (m.matches(f)) return true;
    }
    return false;
  }

  // The fact of a collector not detected, unless its providers told the run already.
  void untold_undetected() {
    if (reported_working_) return;
    if (!specs_.empty()) {
      if (held_back_) slot.facts.push_back(std::move(*held_back_));
      return;
    }
    unavailable("not detected: " + c_.undetected_reason_in(ctx_), c_.undetected_status(ctx_), "not-detected");
  }

  // The files to collect from: those no working provider's `files` claim (`filtered` holds them
  // when some are claimed). A file its trigger passes over (generated, off-scope, a lockfile) is
  // not the provider's: it never ran on it.
  const std::vector<FileChange>& unclaimed(std::vector<FileChange>& filtered) const {
    std::set<std::string, std::less<>> claimed;
    std::optional<std::set<std::string, std::less<>>> marked;
    for (std::size_t i = 0; i < specs_.size(); ++i) {
      const auto& files = specs_[i].config.files;
      if (provider_failed(results_[i]) || !files || files->empty()) continue;
      const auto m = vintrel_core::glob::Matcher::lenient(*files);
      std::vector<FileChange> matched;
      for (const auto& fc : ctx_.changes)
        if (m.matches(fc.path) || (fc.old_path && m.matches(*fc.old_path))) matched.push_back(fc);
      if (matched.empty()) continue;
      if (!marked) {
        marked.emplace();
        if (const auto& found = ctx_.marked_generated(); found) *marked = found.value();
      }
      for (const auto& fc : providers::triggers(matched, specs_[i].config, ctx_.file_classifier(), *marked).first)
        claimed.insert(fc.path);
    }
    if (claimed.empty()) return ctx_.changes;
    for (const auto& fc : ctx_.changes)
      if (!claimed.contains(fc.path)) filtered.push_back(fc);
    return filtered;
  }

  // Runs the collector on `files` and adds what it gives after the providers' facts, with its
  // status.
  void collect(const std::vector<FileChange>& files, const ProviderHooks& hooks) {
    Collected collected;
    if (auto r = c_.collect_made(ctx_, files, make_ahead_of(hooks)); r.ok()) {
      collected = std::move(r).value();
    } else {
      collected.facts.push_back(
          unavailable_fact(name_, c_.kind(), "collector failed: " + r.error().text(), ".", AbsenceStatus::Unavailable));
    }
    if (!slot.facts.empty()) drop_told_tools(collected);
    auto status = status_of(collected);
    keep(std::move(collected));
    slot.statuses.push_back(std::move(status));
  }

  // A tool missing for a file is told once: by its provider when both miss it.
  void drop_told_tools(Collected& collected) const {
    std::vector<FactDraft> kept;
    facts_file::MadeFacts kept_made;
    for (std::size_t i = 0; i < collected.facts.size(); ++i) {
      auto& f = collected.facts[i];
      const auto tool = is_unavailable(f) ? fact_build::missing_tool_of(f) : nullptr;
      const bool told = tool && std::any_of(slot.facts.begin(), slot.facts.end(), [&](const FactDraft& p) {
                          return is_unavailable(p) && p.subject == f.subject && fact_build::missing_tool_of(p) == tool;
                        });
      if (told) continue;
      kept.push_back(std::move(f));
      if (!collected.made.empty()) kept_made.push_back(std::move(collected.made[i]));
    }
    collected.facts = std::move(kept);
    collected.made = std::move(kept_made);
  }

  // The collector's status as its facts tell it.
  CollectorStatus status_of(const Collected& collected) const {
    CollectorStatus s{std::string(name_), std::nullopt, "ok", collected.facts.size(), {}};
    std::size_t u = 0;
    bool all_na = true;
    for (const auto& f : collected.facts) {
      if (!is_unavailable(f)) continue;
      ++u;
      s.reasons.push_back(reason_of(f));
      if (data_status(f) != "not-applicable") all_na = false;
    }
    const std::size_t n = collected.facts.size();
    if (u > 0 && (collected.ok == false || (!collected.ok && u == n))) {
      s.status = all_na ? "not-detected" : "unavailable";
    }
    return s;
  }

  // Adds the collector's facts (and what was made of them) after those of the slot.
  void keep(Collected&& collected) {
    if (!collected.made.empty()) {
      slot.made.resize(slot.facts.size());
      slot.made.insert(slot.made.end(), std::make_move_iterator(collected.made.begin()),
                       std::make_move_iterator(collected.made.end()));
    } else if (!slot.made.empty()) {
      slot.made.resize(slot.facts.size() + collected.facts.size());
    }
    if (slot.facts.empty()) {
      slot.facts = std::move(collected.facts);  // no second list of a large change's drafts
    } else {
      slot.facts.insert(slot.facts.end(), std::make_move_iterator(collected.facts.begin()),
                        std::make_move_iterator(collected.facts.end()));
    }
  }

  const Context& ctx_;
  const Collector& c_;
  std::string_view name_;
  // What the providers gave: their specs and facts, whether a fact told that they could not
  // run, and the one not-applicable fact held back for a collector that runs alongside them.
  std::vector<ProviderSpec> specs_;
  std::vector<std::vector<FactDraft>> results_;
  bool reported_working_ = false;
  std::optional<FactDraft> held_back_;
};

using Clock = std::chrono::steady_clock;

// The "collector.start" event of `c`.
Value start_event(const Collector& c) {
  Value start = Value::object();
  start["collector"] = std::string(c.name());
  return vintrel_core::events::event_of("collector.start", start);
}

// How the events of one collector's run are told: its start, unless it was told already
// (`started`: then), in one append after `before` (what an earlier collector of the thread left
// to tell); its end, unless `later` takes it, to be told with what the thread appends next.
struct Telling {
  std::optional<Clock::time_point> started;
  std::vector<Value> before;
  std::vector<Value>* later = nullptr;
};

// Runs one collector with its events; an exception escapes to the caller.
Slot run_one(RunEvents& events, const Context& ctx, const Collector& c, const Earlier& earlier,
             const ProviderHooks& hooks, Telling telling = {}) {
  if (!telling.started) telling.before.push_back(start_event(c));
  events.append(telling.before);
  const auto t0 = telling.started.value_or(Clock::now());
  OneRun one(ctx, c);
  one.run(earlier, hooks);
  const auto merged = merge_statuses(one.slot.statuses);
  const auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - t0).count();
  Value done = Value::object();
  done["collector"] = std::string(c.name());
  done["status"] = best_status(merged);
  done["facts"] = one.slot.facts.size();
  done["counts"] = kind_counts(one.slot.facts);
  done["durationMs"] = static_cast<std::uint64_t>(ms < 0 ? 0 : ms);
  if (telling.later) {
    telling.later->push_back(vintrel_core::events::event_of("collector.done", done));
  } else {
    events.append("collector.done", done);
  }
  return std::move(one.slot);
}

// The slot of a collector that failed abruptly: one unavailable fact and no status.
Slot panicked(const Collector& c) {
  Slot s;
  s.facts.push_back(unavailable_fact(c.name(), c.kind(), std::string(kPanicked), ".", AbsenceStatus::Unavailable));
  return s;
}

Slot run_contained(RunEvents& events, const Context& ctx, const Collector& c, const Earlier& earlier,
                   const ProviderHooks& hooks, Telling telling = {}) {
  try {
    return run_one(events, ctx, c, earlier, hooks, std::move(telling));
  } catch (const std::bad_alloc&) {
    // Memory refused is the run's failure, not a fact of its own: the facts would depend on it.
    throw;
  } catch (...) {
    return panicked(c);
  }
}

}  // namespace

namespace {

template <class List, class KindOf>
Value counts_of(const List& list, KindOf kind_of) {
  Value counts = Value::object();
  for (const auto& f : list) {
    const std::string& k = vintrel_core::model::to_string(kind_of(f));
    auto it = counts.find(k);
    if (it == counts.end()) {
      counts[k] = std::uint64_t{1};
    } else {
      *it = it->get<std::uint64_t>() + 1;
    }
  }
  return counts;
}

}  // namespace

Value kind_counts(const std::vector<FactDraft>& facts) {
  return counts_of(facts, [](const FactDraft& f) { return f.kind; });
}

Value kind_counts(const std::vector<FactKind>& kinds) {
  return counts_of(kinds, [](FactKind k) { return k; });
}

std::vector<FactKind> RunOutput::kinds() const {
  std::vector<FactKind> out;
  out.reserve(size());
  if (placed.empty()) {
    for (const auto& f : facts) out.push_back(f.kind);
  } else {
    for (const auto& p : placed) out.push_back(p.kind);
  }
  return out;
}

void RunOutput::expand() {
  if (placed.empty()) return;
  auto all = full_list(placed, std::move(facts));
  std::vector<std::string> names;
  names.reserve(placed.size());
  for (const auto& [end, name] : origin_ends) names.resize(end, name);
  facts = std::move(all);
  origins = std::move(names);
  std::vector<FactPlace>().swap(placed);
  origin_ends.clear();
}

void append_event(const std::optional<fs::path>& run_dir, std::string_view kind, const Value& data) {
  if (!run_dir) return;
  const vintrel_core::run::RunPaths paths(*run_dir);
  if (auto r = paths.append_event(kind, data); !r.ok()) warn_unappended(paths.events(), r.error().text());
}

RunOutput run_collectors(const Context& ctx, const std::optional<std::vector<std::string>>& only, bool parallel,
                         const std::optional<fs::path>& run_dir) {
  return run_collectors(collectors::registry(), ctx, only, parallel, run_dir, ProviderHooks{});
}

namespace {

// The collectors of `all` that `only` names (all of them without it), in registry order.
std::vector<const Collector*> selected_of(const std::vector<const Collector*>& all,
                                          const std::optional<std::vector<std::string>>& only) {
  std::vector<const Collector*> selected;
  for (const auto* c : all) {
    if (!only || std::find(only->begin(), only->end(), c->name()) != only->end()) {
      selected.push_back(c);
    }
  }
  return selected;
}

// The collectors of `selected` that a few threads take, in the order they take them: those that
// take longest (reading whole texts or every file of the tree, looking for a tool) go first,
// longest first, so that none of them starts last; the others follow in registry order. Those
// that read the earlier facts, or the output of the tests a run runs, are left for after.
std::vector<std::size_t> parallel_order(const std::vector<const Collector*>& selected, const Context& ctx) {
  std::vector<std::size_t> order;
  const bool tests_run = ctx.run_tests && std::any_of(selected.begin(), selected.end(),
                                                      [](const Collector* c) { return c->name() == "test-result"; });
  for (std::size_t i = 0; i < selected.size(); ++i) {
    if (selected[i]->needs_earlier_facts()) continue;
    if (tests_run && selected[i]->reads_test_output()) continue;  // after the test run
    order.push_back(i);
  }
  const auto rank = [&](std::size_t i) {
    return static_cast<std::size_t>(std::find(kReadMost.begin(), kReadMost.end(), selected[i]->name()) -
                                    kReadMost.begin());
  };
  std::stable_sort(order.begin(), order.end(), [&](std::size_t a, std::size_t b) { return rank(a) < rank(b); });
  // Those that wait for the texts to go come after every collector that reads them: no
  // thread waits for one that nobody has taken.
  const auto reader = [&](std::size_t i) { return selected[i]->reads_changed_texts(); };
  const auto last_reader = std::find_if(order.rbegin(), order.rend(), reader);
  if (last_reader != order.rend())
    std::stable_partition(order.begin(), last_reader.base(),
                          [&](std::size_t i) { return reader(i) || !selected[i]->fact_per_file(); });
  return order;
}

// Runs the collectors of `order` (see `parallel_order`) into their slots on a few threads, this
// one among them: most finish at once, and starting a thread costs more than many of them take.
// `ended` is told of each once it has ended.
void run_parallel(const std::vector<const Collector*>& selected, const std::vector<std::size_t>& order,
                  std::vector<std::optional<Slot>>& slots, RunEvents& events, const Context& ctx,
                  const ProviderHooks& hooks, const std::function<void(const Collector&)>& ended) {
  const auto reader = [&](std::size_t i) { return selected[i]->reads_changed_texts(); };
  // The first (longest) collector is this thread's: it starts at once, not when a helper
  // has woken up.
  std::atomic<std::size_t> next{order.empty() ? std::size_t{0} : std::size_t{1}};
  // Of a change collected for its memory, a collector that gives a fact per file and reads no
  // text waits for those taken here that read them to end.
  const bool wait_for_texts = vintrel_core::tuning::large(ctx.changes.size());
  std::atomic<std::size_t> readers_here{static_cast<std::size_t>(std::count_if(order.begin(), order.end(), reader))};
  std::mutex texts_mutex;
  std::condition_variable texts_read;
  const auto waits = [&](const Collector& c) {
    return wait_for_texts && !c.reads_changed_texts() && c.fact_per_file();
  };
  // The first collector of each thread is told started in one append, before any thread takes
  // it: the threads do not wait for one another's start events. One that waits for the texts
  // to go tells its start once it may begin.
  std::vector<char> told_ahead(order.size(), 0);
  std::vector<Value> starts;
  for (std::size_t k = 0; k < std::min(kThreads, order.size()); ++k) {
    if (waits(*selected[order[k]])) continue;
    starts.push_back(start_event(*selected[order[k]]));
    told_ahead[k] = 1;
  }
  events.append(starts);
  const auto told_at = Clock::now();
  // The end of a thread's collector is told with the start of its next one, or when the thread
  // has no more (`left`).
  const auto run_at = [&](std::size_t k, std::vector<Value>& left) {
    const std::size_t i = order[k];
    const Collector& c = *selected[i];
    if (waits(c)) {
      events.append(std::exchange(left, {}));
      std::unique_lock lock(texts_mutex);
      texts_read.wait(lock, [&] { return readers_here.load() == 0; });
    }
    Telling telling{told_ahead[k] ? std::optional<Clock::time_point>(told_at) : std::nullopt, std::exchange(left, {}),
                    &left};
    slots[i] = run_contained(events, ctx, c, no_facts, hooks, std::move(telling));
    ended(c);
    if (c.reads_changed_texts() && readers_here.fetch_sub(1) == 1) {
      { const std::lock_guard lock(texts_mutex); }
      texts_read.notify_all();
    }
    make_ahead(*slots[i], hooks);
    compact(*slots[i]);
  };
  const auto work_on = [&](std::vector<Value>& left) {
    for (std::size_t k = next++; k < order.size(); k = next++) run_at(k, left);
    events.append(left);
  };
  // This thread starts one helper, so that its start costs one wake-up, and each helper, once
  // it has taken a collector, the next one while collectors are left: no thread is woken for
  // collectors the others took while it was started (most end at once).
  const std::size_t helpers = std::min(kThreads, order.size()) - (order.empty() ? 0 : 1);
  std::vector<vintrel_core::parallel::Thread> others(helpers);
  std::atomic<std::size_t> started{0};
  const std::function<void()> helper = [&] {
    std::vector<Value> left;
    const std::size_t k = next++;
    // Each helper starts at most one, before it works: once it has ended, the one it started,
    // if any, is in its place.
    if (k < order.size() && next.load() < order.size()) {
      const std::size_t t = started.fetch_add(1);
      if (t < helpers) {
        try {
          others[t] = vintrel_core::parallel::Thread(helper);
        } catch (const std::system_error&) {
          // Fewer threads: the others take the rest.
        }
      }
    }
    if (k < order.size()) run_at(k, left);
    work_on(left);
  };
  if (helpers > 0) {
    // Its place is taken before it starts: it takes the next one itself.
    const std::size_t first = started.fetch_add(1);
    try {
      others[first] = vintrel_core::parallel::Thread(helper);
    } catch (const std::system_error&) {
      // This thread takes them all.
    }
  }
  std::vector<Value> left;
  if (!order.empty()) run_at(0, left);
  work_on(left);
  // Each helper was started by the one before it, before that one's work: joined in turn, each
  // is known to be started, or never to be, by the time its turn comes.
  for (auto& t : others)
    if (t.joinable()) t.join();
}

// The facts of the slots moved into one output in registry order, a slot at a time: each slot's
// room goes once it is moved.
class Gathering {
 public:
  Gathering(std::vector<std::optional<Slot>>& slots, const std::vector<const Collector*>& selected, bool apart)
      : slots_(slots), selected_(selected), apart_(apart) {
    std::size_t total_whole = 0;
    for (const auto& slot : slots_)
      if (slot) {
        total_ += slot->size();
        total_whole += slot->facts.size();
      }
    if (apart_) {
      out.placed.reserve(total_);
      out.facts.reserve(total_whole);
    } else {
      out.facts.reserve(total_);
      out.origins.reserve(total_);
    }
  }

  // Moves the facts of the slots up to `end` (each filled) into `out`.
  void to(std::size_t end) {
    for (; gathered_ < end; ++gathered_) one(*slots_[gathered_], selected_[gathered_]->name());
  }

  RunOutput out;

 private:
  void one(Slot& slot, std::string_view name) {
    // The facts of the collectors that read the earlier ones come after `total_`: the lists
    // grow by what they need, not twice over.
    const std::size_t placed = apart_ ? out.placed.size() : out.facts.size();
    const std::size_t needed = placed + slot.size();
    if (apart_) {
      if (needed > out.placed.capacity()) out.placed.reserve(needed + needed / 16);
      const std::size_t whole = out.facts.size() + slot.facts.size();
      if (whole > out.facts.capacity()) out.facts.reserve(whole + whole / 16);
    } else if (needed > out.facts.capacity()) {
      out.facts.reserve(needed + needed / 16);
      out.origins.reserve(needed + needed / 16);
    }
    if (!slot.made.empty()) {
      out.made.reserve(std::max(total_, needed + (needed > total_ ? needed / 16 : 0)));
      out.made.resize(placed);
      for (auto& m : slot.made) out.made.push_back(std::move(m));
    }
    if (apart_) {
      // Each fact keeps its place; only the drafts that hold more than their kind are kept.
      if (slot.placed.empty()) {
        for (const auto& f : slot.facts) out.placed.push_back({f.kind, true});
      } else {
        out.placed.insert(out.placed.end(), slot.placed.begin(), slot.placed.end());
      }
      for (auto& f : slot.facts) out.facts.push_back(std::move(f));
      if (out.placed.size() > placed) out.origin_ends.emplace_back(out.placed.size(), name);
    } else if (slot.placed.empty()) {
      for (auto& f : slot.facts) out.facts.push_back(std::move(f));
    } else {
      auto next_whole = slot.facts.begin();
      for (const auto& p : slot.placed) {
        if (p.whole) {
          out.facts.push_back(std::move(*next_whole++));
        } else {
          out.facts.emplace_back().kind = p.kind;
        }
      }
    }
    if (!apart_) out.origins.resize(out.facts.size(), std::string(name));
    // Their room goes too: the moved-from drafts of a large change fill megabytes.
    std::vector<FactDraft>().swap(slot.facts);
    std::vector<FactPlace>().swap(slot.placed);
    facts_file::MadeFacts().swap(slot.made);
  }

  std::vector<std::optional<Slot>>& slots_;
  const std::vector<const Collector*>& selected_;
  const bool apart_;
  std::size_t total_ = 0;
  std::size_t gathered_ = 0;
};

}  // namespace

RunOutput run_collectors(const std::vector<const Collector*>& all, const Context& ctx,
                         const std::optional<std::vector<std::string>>& only, bool parallel,
                         const std::optional<fs::path>& run_dir, const ProviderHooks& hooks) {
  const auto selected = selected_of(all, only);
  std::vector<std::optional<Slot>> slots(selected.size());
  // The texts of the changed files go once the last collector that reads them has ended, before
  // the facts of the others are all made.
  std::atomic<std::size_t> text_readers{static_cast<std::size_t>(
      std::count_if(selected.begin(), selected.end(), [](const Collector* c) { return c->reads_changed_texts(); }))};
  const std::function<void(const Collector&)> ended = [&](const Collector& c) {
    if (c.reads_changed_texts() && text_readers.fetch_sub(1) == 1 && hooks.texts_read) hooks.texts_read();
  };
  RunEvents events(run_dir);
  // Their results keep registry order.
  if (parallel) run_parallel(selected, parallel_order(selected, ctx), slots, events, ctx, hooks, ended);

  // The facts in registry order, moved out of the slots up to the next collector that reads
  // the earlier ones, which runs then.
  Gathering gathering(slots, selected, hooks.kinds_apart);
  RunOutput& out = gathering.out;
  for (std::size_t i = 0; i < selected.size(); ++i) {
    if (slots[i]) continue;
    gathering.to(i);
    // Kinds kept apart come back as their drafts for the providers that read the earlier facts.
    std::optional<std::vector<FactDraft>> whole_list;
    const Earlier earlier = [&]() -> const std::vector<FactDraft>& {
      if (out.placed.empty()) return out.facts;
      if (!whole_list) whole_list = full_list(out.placed, out.facts);
      return *whole_list;
    };
    slots[i] = run_contained(events, ctx, *selected[i], earlier, hooks);
    ended(*selected[i]);
    compact(*slots[i]);
  }
  gathering.to(selected.size());

  std::vector<CollectorStatus> statuses;
  for (const auto& slot : slots) statuses.insert(statuses.end(), slot->statuses.begin(), slot->statuses.end());
  if (!only || std::find(only->begin(), only->end(), "api-contract") != only->end()) {
    // Consumer information only adds to facts; their order and origins stay.
    hooks.annotate(out.facts, ctx);
  }
  out.statuses = merge_statuses(statuses);
  return std::move(out);
}

}  // namespace vintrel_facts::collect
