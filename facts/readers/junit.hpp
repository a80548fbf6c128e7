// JUnit XML reports: their test cases in one pass over the common dialects (nested suites,
// failure or error elements, reruns, host names, attachments), and the "test-result" facts of
// a batch, one per test type of the configuration.
#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <unordered_set>
#include <utility>
#include <vector>

#include "core/glob.hpp"
#include "facts/readers/input.hpp"

namespace vintrel_facts::readers::junit {

enum class CaseStatus { Passed, Failed, Skipped };

/// "passed", "failed", "skipped".
std::string_view to_string(CaseStatus s);

/// One test case, reruns of the same identity merged.
struct JunitCase {
  std::string id;  // "{file or classname}::{name}", then " [{rank}]" and " [{host}]" where they tell it apart
  std::string name;
  std::string classname;
  std::optional<std::string> file;
  std::optional<std::string> message;
  std::string details;
  bool flaky = false;
  CaseStatus status = CaseStatus::Passed;
  std::int64_t duration_ms = 0;
  std::optional<std::uint32_t> line;
  bool timed = false;
  std::string output;
  std::vector<std::string> attachments;
  std::optional<std::string> hostname;
  /// Its rank among the suites holding tests of its identity, from 2 ("{} [2]" in `id`); 0 in
  /// the first, or where one suite holds it alone.
  std::uint32_t rank = 0;
  /// Set on the bare, untimed passed cases of a suite that lists more cases than it counts,
  /// when more of them are bare than the count left out (jest-junit writes a to-do test as a
  /// bare case with no time, and a quick test may be timed 0 too): the suite's rank among the
  /// report's suites and how many cases it left out. `settle_unlisted` tells them apart.
  struct Unlisted {
    std::uint32_t suite = 0;
    std::uint32_t left_out = 0;
    bool operator==(const Unlisted&) const = default;
  };
  std::optional<Unlisted> unlisted;
  /// The failures a suite counts and no case of it holds (a package that did not build), as one
  /// failed case named by that suite; its `id` is empty when the suite has no name.
  bool outside = false;
  /// Not a case: how many tests a suite counts and does not list (mocha-junit-reporter's pending
  /// tests, libtest's ignored ones), skipped, with the suite's file; 0 on every case.
  std::uint64_t uncounted = 0;

  bool operator==(const JunitCase&) const = default;
};

/// The cases `parse_junit` could not tell apart as run or to-do settled by the names of the
/// to-do tests of the test sources (`todo_names`, asked once and only when such cases exist): in
/// each suite where exactly as many of them bear such a name as the suite left out, those are
/// skipped; the others stay passed.
void settle_unlisted(std::vector<JunitCase>& cases, const std::function<std::unordered_set<std::string>()>& todo_names);

/// The identity of a case with a file: "{file}::{classname}::{name}", the class name left out
/// when it is empty or repeats the file or the name (tests of two suites in one file differ).
std::string case_id(std::string_view file, std::string_view classname, std::string_view name);

/// The indices 0..n-1 grouped by `id_of`, groups in order of first appearance, indices in order.
std::vector<std::vector<std::size_t>> rerun_groups(std::size_t n,
                                                   const std::function<const std::string&(std::size_t)>& id_of);

/// What one run of a test came to, in rank order: of two runs that are no reruns of each other,
/// the higher stands.
enum class Outcome { Skipped, Passed, Flaky, NotRun, Failed };

/// `c`'s outcome: failed, else flaky when marked so, else passed or skipped.
Outcome outcome_of(const JunitCase& c);

/// One run of a test: what it came to, the report it was read from, and that report's CI job.
struct Run {
  Outcome outcome = Outcome::Passed;
  std::size_t report = 0;
  std::optional<std::string_view> job;
};

/// Which run of a test stands, and whether it is flaky.
struct Settled {
  std::size_t kept = 0;                // the run that stands
  bool flaky = false;                  // it passed after a failed or flaky rerun
  std::optional<std::size_t> failure;  // then, the failed rerun whose texts fill in those `kept` lacks
};

/// The runs of one test, in run order, settled. Runs of one report are reruns as the report lists
/// them: the last stands, flaky when it passed after a failed or flaky one (then the first failure
/// fills in). Runs in reports of one CI job are reruns too: a pass after the failure that stands
/// is flaky, else the worst stands. Between those (other jobs, reports of no known job) the worst
/// stands, the first of equals: a failure elsewhere stays a failure.
Settled settle_runs(const std::vector<Run>& runs);

/// The case that stands for `cases`, the runs `settle_runs` settled as `settled`: the kept one,
/// marked flaky, the failure's message, output and attachments filling in.
JunitCase settled_case(const std::vector<const JunitCase*>& cases, const Settled& settled);

/// Why `input` is not a JUnit report ("root element <{}>, not JUnit's testsuites or
/// testsuite"), or nothing when it is to be parsed (also when it is not well-formed).
std::optional<std::string> skip(const ReaderInput& input);

/// The cases of the report, or the XML reader's error. A root other than a suite gives none.
/// Repeats of a case in its suite are reruns only where the report shows so (rerun elements, or
/// gotestsum's packages); otherwise each is a test, "{} [2]" on. Failures the suites count beyond
/// their cases' come last, as one failed case (`outside`), then the tests each suite counts beyond
/// its cases and their reruns (`uncounted`, at most `xml::kMaxNodes` in all). Several documents
/// one after the other (cargo writes one per test binary) are read in turn.
/// An absolute `file` inside one of `roots` (the repository, the trees the tests ran in) is made
/// relative to it; one outside stays as written.
vintrel_core::error::ErrorResult<std::vector<JunitCase>> parse_junit(std::string_view text,
                                                                     const std::vector<std::string>& roots = {});

/// What one batch of JUnit reports may still read (`tuning::kReportCases` test cases, and
/// `tuning::kReportBytes` of text beyond `tuning::kReportBytesPerCase` a case, all its reports
/// together), each report measured before it is loaded and read whole or left whole.
class Budget {
 public:
  /// Whether the report `path` under `root` fits what is left, then counted as read; the reason
  /// it is left when it does not. A report that cannot be measured fits: its reading tells why.
  std::optional<std::string> take(std::string_view root, std::string_view path);
  /// Adds to the data of each "test-result" fact of `facts`, when a report was left, "cut": the
  /// test cases read ("casesRead"), those left ("casesLeft") and the reports left ("reportsLeft");
  /// a fact that would be info is then dangerous, its cases read being no pass.
  void mark(std::vector<FactDraft>& facts) const;

 private:
  std::uint64_t cases_ = 0;
  std::uint64_t bytes_ = 0;
  std::uint64_t cases_left_ = 0;
  std::vector<std::string> left_;
};

/// The compiled test types: name and matcher, in configuration order.
using CompiledTypes = std::vector<std::pair<std::string, vintrel_core::glob::Matcher>>;

/// `types` compiled leniently (an invalid glob is logged and left out).
CompiledTypes cases_of(const std::vector<vintrel_core::model::TestType>& types);

/// The type of `c` read from `report_path`: the first type matching its file, else its class
/// name, else the report path; "all" without types, "other" when none matches.
std::string runner_of_path(const CompiledTypes& types, const JunitCase& c, std::string_view report_path);

/// The "test-result" facts of a batch, one per type that has cases, sorted by type name. Every
/// case of every report counts; only the runs of one identity in reports of one CI job are
/// settled by `settle_runs`. In a batch of several reports, a failure's message names its report.
std::vector<FactDraft> facts(const std::vector<Parsed<std::vector<JunitCase>>>& reports, const ReaderContext& ctx);
/// The same, the cases given up: each goes once what its fact says of it is taken.
std::vector<FactDraft> facts(std::vector<Parsed<std::vector<JunitCase>>>&& reports, const ReaderContext& ctx);

}  // namespace vintrel_facts::readers::junit
