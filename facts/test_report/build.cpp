/*
 * Turns the collected test reports of head and base into one result: cases, summaries, changes
 * between the sides and counts per job. `build` collects each side, decides whether the base can
 * be compared, sorts each head case by its status before and after, then looks for base cases that
 * are gone. Nested cases are folded into their parents for counts and change lists, while the case
 * list keeps them all. Summaries and changes are given only for sides whose reports were all read.
 */
#include "facts/test_report/build.hpp"

#include <algorithm>
#include <cstdint>
#include <limits>
#include <unordered_set>

namespace vintrel_facts::test_report {

namespace {

// A case whose parent is not on this side counts as top level, so that its result is not lost from
// the totals.
bool top_level(const TestCase& c, const CaseMap& side) { return !c.parent || side.find(*c.parent) == nullptr; }

// The key of a report for the removed-case rule: its job, else its command.
std::optional<std::string> key_of(const ReportRef& r) { return r.job ? r.job : r.command; }

// The first record that fits wins. The "/" makes a change to "TestA" cover "TestA/empty" but not
// "TestAB".
std::optional<ChangedByMr> changed_by(const TestCase& c, const std::vector<TestChangeRecord>& records) {
  if (!c.file) return std::nullopt;
  const auto leaf = leaf_title(c.name);
  for (const auto& r : records) {
    if (r.file != *c.file) continue;
    const bool named = r.name == c.name || r.name == leaf || c.name.starts_with(r.name + "/");
    if (named) return ChangedByMr{r.fact, r.change, r.assertions_before, r.assertions_after};
  }
  return std::nullopt;
}

}  // namespace

// `to_string` uses the enumerator's value as an index into these spellings, so their order must
// follow that of the enumerators; the same holds for the other enums below.
const vintrel_core::records::EnumDesc& describe(ReportSource) {
  static const vintrel_core::records::EnumDesc d{"ReportSource", {"ci", "local"}};
  return d;
}

std::string_view to_string(ReportSource v) { return describe(v).spellings[static_cast<std::size_t>(v)]; }

const vintrel_core::records::EnumDesc& describe(ReportState) {
  static const vintrel_core::records::EnumDesc d{"ReportState", {"running", "noReport", "ready"}};
  return d;
}

std::string_view to_string(ReportState v) { return describe(v).spellings[static_cast<std::size_t>(v)]; }

const vintrel_core::records::EnumDesc& describe(MissingReason) {
  static const vintrel_core::records::EnumDesc d{
      "MissingReason", {"noPipeline", "running", "expired", "noReport", "unreadable", "notRun"}};
  return d;
}

std::string_view to_string(MissingReason v) { return describe(v).spellings[static_cast<std::size_t>(v)]; }

const vintrel_core::records::EnumDesc& describe(JobStatus) {
  static const vintrel_core::records::EnumDesc d{
      "JobStatus", {"passed", "failed", "running", "waiting", "skipped", "cancelled", "manual", "absent"}};
  return d;
}

std::string_view to_string(JobStatus v) { return describe(v).spellings[static_cast<std::size_t>(v)]; }

namespace {

// Two values at or below this cap add up to at most 2^64 - 2, so the unsigned sum in `summarize`
// cannot wrap before it is capped again.
constexpr std::uint64_t kDurationCap = std::numeric_limits<std::int64_t>::max();

}  // namespace

ReportSummary summarize(const CaseMap& side) {
  ReportSummary s;
  for (const auto& c : side.cases()) {
    if (!top_level(c, side)) continue;
    ++s.total;
    switch (c.status) {
      case CaseStatus::Passed: ++s.passed; break;
      case CaseStatus::Failed: ++s.failed; break;
      case CaseStatus::Skipped: ++s.skipped; break;
      case CaseStatus::Flaky: ++s.flaky; break;
      case CaseStatus::NotRun: ++s.not_run; break;
    }
    // Each duration is capped at the largest signed 64-bit number: so is their sum.
    if (c.duration_ms)
      s.duration_ms =
          std::min<std::uint64_t>(s.duration_ms + std::min<std::uint64_t>(*c.duration_ms, kDurationCap), kDurationCap);
  }
  return s;
}

void drop_children(std::vector<std::string>& ids, const CaseMap& side) {
  // Copied before anything is erased, so a whole branch folds into its top: of A, its child B and
  // B's child C, all listed, only A stays. A child whose parent is not listed stays too.
  const std::unordered_set<std::string> listed(ids.begin(), ids.end());
  std::erase_if(ids, [&](const std::string& id) {
    const auto* c = side.find(id);
    return c && c->parent && listed.contains(*c->parent);
  });
}

TestsReport build(BuildInput in) {
  TestsReport out;
  out.source = in.source;
  out.state = in.state;
  out.missing = std::move(in.missing);
  out.head = std::move(in.head);
  out.base = std::move(in.base);
  out.pipeline = std::move(in.pipeline);
  out.base_pipeline = std::move(in.base_pipeline);
  out.stale = std::move(in.stale);
  out.jobs = std::move(in.jobs);

  auto head = collect_side(in.head_inputs, in.files, in.classifier, in.services, in.head_todo_names);
  std::optional<SideCases> base;
  std::optional<BaseMissing> note;
  // The base side holds either the inputs to read or the reason there are none.
  if (auto* inputs = std::get_if<std::vector<ReportInput>>(&in.base_side)) {
    if (inputs->empty()) {
      note = BaseMissing{MissingReason::NoReport, std::nullopt};
    } else {
      base = collect_side(*inputs, in.files, in.classifier, in.services, in.base_todo_names);
      // A side of which reports were left is not compared: what was left may hold any case.
      if (base->parsed == 0 || base->left > 0) {
        std::optional<std::string> detail;
        for (const auto& r : base->reports) {
          if (r.error) {
            detail = r.error;
            break;
          }
        }
        // `base` stays set here, so its reports, with their errors, still reach the result even
        // though it is not compared.
        note = BaseMissing{MissingReason::Unreadable, std::move(detail)};
      }
    }
  } else {
    note = std::get<BaseMissing>(in.base_side);
  }
  const bool head_parsed = head.parsed > 0;
  // Why the base is missing is told only when head has results that could have been compared with
  // it.
  if (head_parsed) out.base_missing = note;
  out.capabilities = head_parsed ? head.capabilities : base ? base->capabilities : ReportCapabilities{};
  const bool compared = base && base->parsed > 0 && base->left == 0;

  ReportChanges ch;
  for (const auto& hc : head.cases.cases()) {
    TestCase c = hc;
    if (compared) {
      const auto* bc = base->cases.find(c.id);
      // A `before` with no status inside means the base lacks the case; no `before` at all means
      // the sides were not compared.
      c.before = BeforeStatus{bc ? std::optional<CaseStatus>(bc->status) : std::nullopt};
      const auto after = c.status;
      if (!bc) {
        ch.added.push_back(c.id);
        // A new case that fails is in both lists, `added` and `new_failures`.
        if (after == CaseStatus::Failed) ch.new_failures.push_back(c.id);
      } else {
        const auto before = bc->status;
        if (before == CaseStatus::Failed && (after == CaseStatus::Passed || after == CaseStatus::Flaky)) {
          ch.fixed.push_back(c.id);
        } else if (before == CaseStatus::Failed && after == CaseStatus::Failed) {
          ch.still_failing.push_back(c.id);
        } else if (before == CaseStatus::NotRun && after == CaseStatus::Failed) {
          // The base never ran this case, so whether the failure is new cannot be told.
          ch.unknown.push_back(c.id);
        } else if (after == CaseStatus::Failed) {
          // What is left here passed, was skipped or was flaky in the base.
          ch.new_failures.push_back(c.id);
        }
      }
      // Independent of the lists above: a case that went from failed to flaky is both in `fixed`
      // and here.
      if (after == CaseStatus::Flaky) ch.flaky.push_back(c.id);
    }
    if (!in.test_changes.empty()) c.changed_by_mr = changed_by(c, in.test_changes);
    out.cases.push_back(std::move(c));
  }

  if (compared) {
    std::vector<std::optional<std::string>> keys;
    for (const auto& r : head.reports) {
      if (!r.error) keys.push_back(key_of(r));
    }
    std::vector<const TestCase*> removed;
    for (const auto& bc : base->cases.cases()) {
      if (head.cases.find(bc.id)) continue;
      // A base case counts as removed only if head has a readable report with the same key. If job
      // "unit" left no such report in head, its cases are merely absent, not removed.
      if (std::find(keys.begin(), keys.end(), bc.job) == keys.end()) continue;
      removed.push_back(&bc);
    }
    // All ids are gathered first, so the outcome does not depend on whether a parent comes before
    // its child.
    std::unordered_set<std::string> removed_ids;
    for (const auto* c : removed) removed_ids.insert(c->id);
    for (const auto* c : removed) {
      // Only the topmost removed case is told. The test against its own id keeps a case that names
      // itself as parent from vanishing.
      if (c->parent && *c->parent != c->id && removed_ids.contains(*c->parent)) continue;
      ch.removed.push_back(RemovedCase{c->id, c->name, c->suite, c->file, c->status});
    }
  }
  for (auto* list : {&ch.new_failures, &ch.fixed, &ch.still_failing, &ch.flaky, &ch.unknown, &ch.added}) {
    drop_children(*list, head.cases);
  }

  // No count claims a pass of a side whose reports were not all read.
  const bool whole_head = head_parsed && head.left == 0;
  if (whole_head) out.after = summarize(head.cases);
  if (compared) out.before = summarize(base->cases);
  // With head reports left unread, a case missing from head might be in one of them, so the lists
  // gathered above are dropped.
  if (whole_head && compared) out.changes = std::move(ch);

  for (auto& job : out.jobs) {
    // A report's key may be the job's id or its name; an empty key matches no job.
    const auto matches = [&](const std::optional<std::string>& v) { return v && (*v == job.id || *v == job.name); };
    job.reports = 0;
    for (const auto& r : head.reports) {
      if (!r.error && matches(key_of(r))) ++job.reports;
    }
    job.failed = 0;
    for (const auto& c : head.cases.cases()) {
      // Nested failures are not counted beside their parent: a failed test with three failed
      // subtests adds one.
      if (c.status == CaseStatus::Failed && top_level(c, head.cases) && matches(c.job)) ++job.failed;
    }
  }

  // Moved only now, since the job counts above still read these reports. Head's come first, then
  // the base's.
  out.reports = std::move(head.reports);
  if (base) {
    for (auto& r : base->reports) out.reports.push_back(std::move(r));
  }
  return out;
}

}  // namespace vintrel_facts::test_report
