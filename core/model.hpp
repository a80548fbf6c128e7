// The records of the review configuration (`.review/config.yml`, `.review/zones.yml`) and of
// facts, declared once on the typed-records engine. Configuration readers skip unknown keys,
// read null as unset and fill in no defaults: each user of a field applies its effective value.
// The fact records stay in core beside the configuration: the view library reads facts too.
#pragma once

#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <variant>
#include <vector>

#include "core/forge/kind.hpp"
#include "core/json.hpp"
#include "core/records.hpp"

namespace vintrel_core::model {

using forge::ForgeKind;
using json::Value;

/// Reading rules of every configuration and fact record: unknown keys are skipped.
const records::Mode& reading_mode();

/// Reads a T from `v` under `reading_mode()`: the record, or the reader's message.
template <class T>
records::ReadResult<T> read(const Value& v) {
  return records::read<T>(v, reading_mode());
}

// ---- Enumerations shared by facts and the configuration ----------------------------------

/// The nineteen collector kinds, then "unavailable".
enum class FactKind {
  DiffComposition,
  Move,
  Zone,
  ModuleGraph,
  ApiContract,
  Infra,
  DataSchema,
  Dependency,
  TestResult,
  TestChange,
  Coverage,
  Mutation,
  SpecTrace,
  RuleViolation,
  Visual,
  Metric,
  Parity,
  Marker,
  Route,
  Unavailable
};
const records::EnumDesc& describe(FactKind);
/// "diff-composition", "move", … "unavailable".
const std::string& to_string(FactKind);

/// "added", "removed", "modified", "moved", "unchanged".
enum class Change { Added, Removed, Modified, Moved, Unchanged };
const records::EnumDesc& describe(Change);

/// "breaking", "dangerous", "safe", "info".
enum class SeverityHint { Breaking, Dangerous, Safe, Info };
const records::EnumDesc& describe(SeverityHint);

/// The report formats a provider may declare.
enum class Format {
  Junit,
  Lcov,
  Cobertura,
  Sarif,
  VintrelFacts,
  VintrelGraph,
  VintrelContract,
  DependencyCruiser,
  GraphqlInspector,
  Buf,
  Oasdiff,
  Cyclonedx,
  Stryker,
  VisualManifest,
  VintrelMetrics,
  PublicMembers
};
const records::EnumDesc& describe(Format);
/// "junit", "lcov", … "public-members".
const std::string& to_string(Format);

// ---- Facts ---------------------------------------------------------------------------------

/// Where a fact was observed.
struct Source {
  std::string path;
  std::optional<std::uint32_t> line;
  std::optional<std::uint32_t> end_line;  // "endLine"

  bool operator==(const Source&) const = default;
  static const records::Codec& describe();
};

/// A member that keeps an explicit null (an engaged empty inner value) apart from an absent key.
/// Assign an enumerator, or std::nullopt for absent; an std::optional<T> would give null when empty.
template <class T>
using Nullable = std::optional<std::optional<T>>;

/// Who wrote the reason of an `unavailable` fact: the collector (or a report reader) itself, or
/// the provider layer on a provider that gave no evidence.
enum class ReasonOrigin : std::uint8_t { Collector = 0, Provider = 1 };

/// One fact as a collector or report reader makes it, before it has an identifier.
struct FactDraft {
  FactKind kind{};
  std::string subject;
  Nullable<Change> change;
  std::optional<Value> before;  // set to JSON null in memory, it is written as null
  std::optional<Value> after;
  std::optional<Value> data;
  Nullable<SeverityHint> severity_hint;  // "severityHint"
  Source source;
  std::string tool;
  /// Carried beside the reason in memory; never written, so a draft read back has the default.
  ReasonOrigin reason_origin = ReasonOrigin::Collector;

  bool operator==(const FactDraft&) const = default;
  static const records::Codec& describe();
};

/// A fact as `facts.json` holds it: its identifier, then the fields of the draft.
struct FactRecord {
  std::string id;
  FactKind kind{};
  std::string subject;
  Nullable<Change> change;
  std::optional<Value> before;
  std::optional<Value> after;
  std::optional<Value> data;
  Nullable<SeverityHint> severity_hint;
  Source source;
  std::string tool;

  /// The record of `draft` under the identifier `id`.
  static FactRecord from(FactDraft draft, std::string id);
  /// The draft part of the record.
  FactDraft draft() const;

  bool operator==(const FactRecord&) const = default;
  static const records::Codec& describe();
};

/// "F-{kind}-{number}".
std::string fact_id(FactKind kind, std::uint32_t number);

/// The identifiers of `drafts`, same order; the facts of each kind numbered 1, 2, 3 … in list order.
std::vector<std::string> fact_ids(const std::vector<FactDraft>& drafts);

/// The records of `drafts` under the identifiers `fact_ids` gives them.
std::vector<FactRecord> assign_fact_ids(std::vector<FactDraft> drafts);

// ---- Test configuration ----------------------------------------------------------------------

/// "local" or "ci".
enum class TestsSource { Local, Ci };
const records::EnumDesc& describe(TestsSource);

/// One named kind of tests with its path globs.
struct TestType {
  std::string name;
  std::vector<std::string> paths;
  bool operator==(const TestType&) const = default;
  static const records::Codec& describe();
};

/// The `tests` section of the configuration.
struct TestsConfig {
  std::optional<std::string> command;
  std::optional<TestsSource> source;
  std::optional<std::vector<std::string>> ci_jobs;  // "ciJobs"
  std::optional<std::vector<std::string>> junit;
  std::optional<std::vector<std::string>> coverage;
  std::optional<std::vector<TestType>> types;
  std::optional<bool> network;
  std::optional<bool> sandbox;
  bool operator==(const TestsConfig&) const = default;
  static const records::Codec& describe();
};

/// One test command to run, its working folder and where it was declared.
struct TestCommand {
  std::string command;
  std::optional<std::string> cwd;
  std::string from;
  bool operator==(const TestCommand&) const = default;
  static const records::Codec& describe();
};

/// How the tests of one framework are written, for the pattern-based test parser.
struct TestSyntax {
  std::string framework;
  std::optional<std::vector<std::string>> files;
  std::vector<std::string> test_markers;  // "testMarkers"
  std::optional<std::vector<std::string>> assertions;
  std::optional<std::vector<std::string>> skip;
  std::optional<std::vector<std::string>> line_comment;   // "lineComment"
  std::optional<std::vector<std::string>> block_comment;  // "blockComment"
  bool operator==(const TestSyntax&) const = default;
  static const records::Codec& describe();
};

// ---- Providers and collectors ------------------------------------------------------------------

/// "generated", "off-scope", "lockfile".
enum class TriggerCategory { Generated, OffScope, Lockfile };
const records::EnumDesc& describe(TriggerCategory);

/// A collector's settings (`collectors.<name>`) or a profile's provider (`providers.<kind>`).
/// Keys it does not know are kept in `extra`, in their order, and written after the known ones.
struct CollectorConfig {
  std::optional<bool> enabled;
  std::optional<Value> options;  // a JSON object
  std::optional<std::vector<std::string>> files;
  std::optional<std::vector<std::string>> command;
  std::optional<Format> format;
  std::optional<std::string> output;
  std::optional<std::uint64_t> timeout;
  std::optional<std::string> cwd;
  std::optional<bool> scratch;
  std::optional<std::vector<std::string>> trusted;
  std::optional<std::vector<std::string>> screens;
  std::optional<std::map<std::string, std::string>> profile_files;  // "profileFiles"
  std::optional<std::vector<std::string>> owns;
  std::optional<std::vector<std::string>> foreign_roots;   // "foreignRoots"
  std::optional<std::vector<TriggerCategory>> trigger_on;  // "triggerOn"
  std::optional<bool> network;
  std::optional<bool> sandbox;
  Value extra = Value(Value::value_t::object);  // empty (cheaper to compile than Value::object())

  bool operator==(const CollectorConfig&) const = default;
  static const records::Codec& describe();
};

/// A provider declared by an active profile: where it was declared, and the declaration.
struct ProfileProvider {
  std::string from;
  CollectorConfig config;

  bool operator==(const ProfileProvider&) const = default;
  static const records::Codec& describe();
};

// ---- Review-side sections ----------------------------------------------------------------------

/// How the project's own review is run.
struct ReviewConfig {
  std::optional<std::string> skill;
  std::optional<std::string> agent;
  bool operator==(const ReviewConfig&) const = default;
  static const records::Codec& describe();
};

/// "json-keys", "yaml-keys", "regex".
enum class ParityExtract { JsonKeys, YamlKeys, Regex };
const records::EnumDesc& describe(ParityExtract);

/// A group of sibling files that must hold the same keys.
struct ParityConfig {
  std::string name;
  std::vector<std::string> files;
  ParityExtract extract{};
  std::optional<std::string> pattern;
  bool operator==(const ParityConfig&) const = default;
  static const records::Codec& describe();
};

/// A marker looked for on the lines the change adds.
struct MarkerConfig {
  std::string pattern;
  std::optional<std::string> label;
  std::optional<SeverityHint> severity;
  std::optional<std::vector<std::string>> files;
  bool operator==(const MarkerConfig&) const = default;
  static const records::Codec& describe();
};

/// Where the repository keeps its requirement documents and how their acceptance criteria are named.
struct SpecConfig {
  std::optional<std::vector<std::string>> paths;
  std::optional<std::string> criterion_pattern;  // "criterionPattern"
  std::optional<std::string> manual_pattern;     // "manualPattern"
  bool operator==(const SpecConfig&) const = default;
  static const records::Codec& describe();
};

/// Left from the first version of the format; nothing acts on it.
struct BudgetConfig {
  std::optional<bool> skip_judgment_when_all_green;  // "skipJudgmentWhenAllGreen"
  std::optional<std::uint64_t> max_angles;           // "maxAngles"
  bool operator==(const BudgetConfig&) const = default;
  static const records::Codec& describe();
};

/// The visual threshold.
struct VisualConfig {
  std::optional<double> threshold;
  bool operator==(const VisualConfig&) const = default;
  static const records::Codec& describe();
};

/// "lower", "higher".
enum class Better { Lower, Higher };
const records::EnumDesc& describe(Better);

/// A metric's threshold, direction and blocking flag.
struct MetricConfig {
  std::optional<double> threshold;
  std::optional<Better> better;
  std::optional<bool> blocking;
  bool operator==(const MetricConfig&) const = default;
  static const records::Codec& describe();
};

/// A repository that consumes this one's contracts.
struct ConsumerConfig {
  std::string name;
  std::string repo;
  std::optional<std::vector<std::string>> paths;
  std::optional<std::string> mr;
  bool operator==(const ConsumerConfig&) const = default;
  static const records::Codec& describe();
};

/// "direct", "queue".
enum class AnswerMode { Direct, Queue };
const records::EnumDesc& describe(AnswerMode);

/// Left from the first version of the format; nothing acts on it.
struct ServeConfig {
  std::optional<std::uint16_t> port;
  std::optional<AnswerMode> answer_mode;  // "answerMode"
  bool operator==(const ServeConfig&) const = default;
  static const records::Codec& describe();
};

/// Globs added to the built-in classification of changed files.
struct ClassifyConfig {
  std::optional<std::vector<std::string>> tests;
  std::optional<std::vector<std::string>> generated;
  std::optional<std::vector<std::string>> lockfiles;
  std::optional<std::vector<std::string>> docs;
  std::optional<std::vector<std::string>> off_scope;  // "offScope"
  bool operator==(const ClassifyConfig&) const = default;
  static const records::Codec& describe();
};

// ---- The configuration -----------------------------------------------------------------------

/// A profile applied to a subtree.
struct ProfileEntry {
  std::string name;
  std::optional<std::string> root;
  bool operator==(const ProfileEntry&) const = default;
  static const records::Codec& describe();
};

/// One item of `profiles`: a profile name (`Name`), or a name with a subtree (`Entry`).
struct ProfileRef {
  std::variant<std::string, ProfileEntry> value;

  /// The profile's name in either form.
  const std::string& name() const;
  /// The subtree of an `Entry`, when it gives one.
  const std::optional<std::string>& root() const;

  bool operator==(const ProfileRef&) const = default;
  static const records::Codec& describe();
};

/// The model of `.review/config.yml`: thirty keys, in this order. Only `version` and `vintrel`
/// are required; `test_commands`, `test_syntax` and `profile_providers` are filled only by the
/// profile merge. Maps are held sorted by the bytes of their keys.
struct Config {
  std::uint32_t version = 1;
  std::string vintrel;
  std::optional<std::vector<std::string>> disabled_rules;  // "disabledRules"
  std::optional<std::string> base_branch;                  // "baseBranch"
  std::optional<std::vector<ProfileRef>> profiles;
  std::optional<ForgeKind> forge;
  std::optional<std::vector<FactKind>> not_applicable;  // "notApplicable"
  std::optional<std::map<std::string, CollectorConfig>> collectors;
  std::optional<std::vector<TestCommand>> test_commands;  // "testCommands"
  std::optional<std::vector<TestSyntax>> test_syntax;     // "testSyntax"
  std::optional<std::map<std::string, std::vector<ProfileProvider>>> profile_providers;
  std::optional<ClassifyConfig> classify;
  std::optional<std::vector<std::string>> rule_documents;  // "ruleDocuments"
  std::optional<std::vector<std::string>> sarif;
  std::optional<std::vector<std::string>> sarif_blocking;  // "sarifBlocking"
  std::optional<TestsConfig> tests;
  std::optional<SpecConfig> spec;
  std::optional<std::vector<std::string>> angles;
  std::optional<std::vector<std::string>> packs;
  std::optional<BudgetConfig> budget;
  std::optional<VisualConfig> visual;
  std::optional<std::map<std::string, MetricConfig>> metrics;
  std::optional<std::vector<ConsumerConfig>> consumers;
  std::optional<std::vector<std::string>> manual_checks;  // "manualChecks"
  std::optional<ServeConfig> serve;
  std::optional<std::vector<ParityConfig>> parity;
  std::optional<std::vector<MarkerConfig>> markers;
  std::optional<ReviewConfig> review;
  std::optional<std::vector<Value>> scenarios;  // entries kept as the file gave them
  std::optional<std::vector<Value>> commands;

  /// Version 1, `vintrel` the program's own version, every other field unset: the
  /// configuration of a folder without `.review/config.yml`.
  static Config make_default();

  bool operator==(const Config&) const = default;
  static const records::Codec& describe();
};

// ---- Zones -------------------------------------------------------------------------------------

/// "red", "orange", "green", "protected", "generated".
enum class ZoneName { Red, Orange, Green, Protected, Generated };
const records::EnumDesc& describe(ZoneName);
const std::string& to_string(ZoneName);

/// One entry of `.review/zones.yml`.
struct ZoneEntry {
  ZoneName zone{};
  std::vector<std::string> paths;
  std::string reason;
  bool operator==(const ZoneEntry&) const = default;
  static const records::Codec& describe();
};

/// The whole `.review/zones.yml`.
struct ZonesFile {
  std::uint32_t version = 1;
  std::vector<ZoneEntry> zones;
  std::optional<ZoneName> default_zone;  // "default"

  /// No entries, version 1, default orange: stands for an absent file.
  static ZonesFile empty();

  bool operator==(const ZonesFile&) const = default;
  static const records::Codec& describe();
};

}  // namespace vintrel_core::model
