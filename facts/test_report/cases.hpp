// The test cases of one side of a change (its head or its base reports): every JUnit report
// read, its runner recognised, its cases given stable ids, repository files, lines, messages,
// output and attachments, and the cases of all reports merged by id.
#pragma once

#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <unordered_set>
#include <vector>

#include "facts/readers/junit.hpp"
#include "facts/test_report/files.hpp"

namespace vintrel_facts::test_report {

enum class ReportSide { Base, Head };
enum class CaseStatus { Passed, Failed, Skipped, Flaky, NotRun };

/// "base", "head".
std::string_view to_string(ReportSide side);
/// "passed", "failed", "skipped", "flaky", "notRun".
std::string_view to_string(CaseStatus status);
const vintrel_core::records::EnumDesc& describe(ReportSide);
const vintrel_core::records::EnumDesc& describe(CaseStatus);

/// One report file handed to the build, its text already read.
struct ReportInput {
  std::string content;               // the report's text, when `error` is absent
  std::optional<std::string> error;  // why it could not be read
  bool left = false;                 // not read: its batch of reports could not hold it (`error` says so)
  std::filesystem::path folder;      // where the report and its companion files lie
  std::string label;                 // run-folder-relative prefix of `folder`
  std::string path;                  // relative to `folder`, "/"-separated
  std::vector<std::string> roots;    // checkout roots file attributes may start with
  std::optional<std::string> job;
  std::optional<std::string> command;
  std::optional<std::string> execution;
  ReportSide side = ReportSide::Head;

  /// "{label}/{path}".
  std::string report_path() const;
};

/// The test change that touches a case.
struct ChangedByMr {
  std::string fact;
  std::string change;
  std::optional<std::uint64_t> assertions_before;
  std::optional<std::uint64_t> assertions_after;
  bool operator==(const ChangedByMr&) const = default;
  static const vintrel_core::records::Codec& describe();
};

/// The status of a case on the base side: a status, or no counterpart there.
struct BeforeStatus {
  std::optional<CaseStatus> status;  // none: "absent"
  bool operator==(const BeforeStatus&) const = default;
  /// Written as the status's text, or "absent".
  static const vintrel_core::records::Codec& describe();
};

struct TestCase {
  std::string id;
  std::string name;
  std::string suite;
  std::optional<std::string> project;
  std::optional<std::string> parent;
  std::optional<std::string> file;
  std::optional<std::uint32_t> line;
  std::optional<std::string> type;
  std::optional<std::string> job;
  CaseStatus status = CaseStatus::Passed;
  std::optional<BeforeStatus> before;
  std::optional<std::uint64_t> duration_ms;
  std::optional<std::string> message;
  std::optional<std::vector<std::string>> output;
  std::optional<std::uint64_t> output_lines;
  std::vector<Attachment> attachments;
  std::optional<std::string> needs_service;
  std::optional<std::string> execution;
  std::optional<ChangedByMr> changed_by_mr;
  bool operator==(const TestCase&) const = default;
  static const vintrel_core::records::Codec& describe();
};

struct ReportRef {
  ReportSide side = ReportSide::Head;
  std::string path;
  std::string runner;
  std::optional<std::string> job;
  std::optional<std::string> command;
  std::uint64_t cases = 0;
  std::optional<std::string> error;
  bool operator==(const ReportRef&) const = default;
  static const vintrel_core::records::Codec& describe();
};

struct ReportCapabilities {
  bool files = false;
  bool lines = false;
  bool durations = false;
  bool flaky = false;
  bool attachments = false;
  bool output = false;
  bool operator==(const ReportCapabilities&) const = default;
  static const vintrel_core::records::Codec& describe();
};

/// Cases by id, in the order each id first appeared.
class CaseMap {
 public:
  /// Adds `c`: a new id is appended; the runs of a known one are settled by
  /// `readers::junit::settle_runs` in the place of the first. Two runs are reruns only when of one
  /// job: a report already holds one case per identity.
  void merge(TestCase c);
  const TestCase* find(std::string_view id) const;
  const std::vector<TestCase>& cases() const { return cases_; }
  std::vector<TestCase>& cases() { return cases_; }

 private:
  std::vector<TestCase> cases_;
  std::unordered_map<std::size_t, std::vector<TestCase>> runs_;  // every run of the ids read more than once
  std::unordered_map<std::string, std::size_t> index_;
};

struct SideCases {
  CaseMap cases;
  std::vector<ReportRef> reports;
  std::uint64_t parsed = 0;
  std::uint64_t left = 0;  // reports left unread past the bounds of their batch
  ReportCapabilities capabilities;
};

/// The test type of a JUnit case read from a report path.
using Classifier = std::function<std::string(const readers::junit::JunitCase&, std::string_view)>;
using RepoFiles = std::unordered_set<std::string>;

/// The names of the to-do tests of a side's test sources (`testparse::todo_names`), asked only
/// when a report cannot tell its to-do tests from quick ones; empty: never asked.
using TodoNames = std::function<std::unordered_set<std::string>()>;

/// The cases of one side's reports, merged by id, with one report entry per input; the cases a
/// report cannot tell apart as run or to-do are settled by `todo_names`.
SideCases collect_side(const std::vector<ReportInput>& inputs, const RepoFiles& files, const Classifier& classifier,
                       bool services, const TodoNames& todo_names = {});

/// The leaf of a test title: after the last " › ", before " with data set ".
std::string_view leaf_title(std::string_view name);
/// Whether `text` says more about a failure than its test's title or a bare "failed".
bool is_informative(std::string_view leaf, std::string_view text);
/// The repository file `path` names: itself, or the single file ending with "/{path}".
std::optional<std::string> resolve_case_file(const RepoFiles& files, std::string_view path);
/// Whether a class name is a source file's path.
bool looks_like_source(std::string_view text);
/// The first line number after "{file name}:" in `text`.
std::optional<std::uint32_t> line_in_output(std::string_view text, std::string_view file);
/// Each root with "/" separators and a final "/".
std::vector<std::string> root_prefixes(const std::vector<std::string>& roots);
/// The checkout folder of absolute file attributes, found through the repository files.
std::optional<std::string> detect_root(const std::vector<readers::junit::JunitCase>& cases,
                                       const std::vector<std::string>& known, const RepoFiles& files);

struct CaseOutput {
  std::optional<std::vector<std::string>> lines;
  std::optional<std::uint64_t> count;
};
/// The first 400 lines of a details text, each clipped, and its number of lines.
CaseOutput case_output(std::string_view text);
/// The message shown for a failed case.
std::optional<std::string> case_message(const readers::junit::JunitCase& c);

}  // namespace vintrel_facts::test_report
