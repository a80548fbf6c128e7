/*
 * Builds the descriptions that tie the evidence records and enums to their document keys and
 * names. Enums are reached by overload, records through a static describe(); both build a
 * function-local static on the first call and return a reference to that same object afterwards.
 * EvidenceItem nests in Evidence and ExecutionSide in Execution, so an inner record's keys are
 * part of the outer one's format.
 */
#include "view/model/evidence.hpp"

namespace vintrel_view::model {

// The unnamed argument picks the overload and its value is ignored. The names stand without their
// enumerators, so position is the link: "lint" at index 12 stands for Lint, also 12. An enumerator
// inserted midway needs its name at the same place, or the later kinds shift.
const records::EnumDesc& describe(EvidenceKind) {
  static const records::EnumDesc d{
      "EvidenceKind", {"review",      "unit-tests",   "e2e",     "scenario",    "coverage",        "contract",
                       "data-schema", "architecture", "secrets", "mutation",    "visual",          "metric",
                       "lint",        "build",        "plan",    "other",       "accessibility",   "performance",
                       "dependency",  "policy-sim",   "cost",    "data-sample", "migration-replay"}};
  return d;
}
// A default-built Evidence already holds Pass, index 0 here, so code that fills one must set the
// status itself.
const records::EnumDesc& describe(EvidenceStatus) {
  static const records::EnumDesc d{"EvidenceStatus",
                                   {"pass", "fail", "warn", "info", "running", "skipped", "unavailable"}};
  return d;
}
const records::EnumDesc& describe(ItemSeverity) {
  static const records::EnumDesc d{"ItemSeverity", {"high", "medium", "low", "info"}};
  return d;
}
const records::EnumDesc& describe(ExecSide) {
  static const records::EnumDesc d{"ExecSide", {"base", "head", "both"}};
  return d;
}

const records::Codec& EvidenceItem::describe() {
  static const auto r = records::RecordBuilder<EvidenceItem>("EvidenceItem")
                            .required("text", &EvidenceItem::text)
                            .optional("severity", &EvidenceItem::severity)
                            .optional("at", &EvidenceItem::at)
                            .optional("behavior", &EvidenceItem::behavior)
                            .optional("screen", &EvidenceItem::screen)
                            .build();
  return r;
}

// An unset items and an empty list are two states, and the defaulted operator== tells them apart.
const records::Codec& Evidence::describe() {
  static const auto r = records::RecordBuilder<Evidence>("Evidence")
                            .required("id", &Evidence::id)
                            .required("kind", &Evidence::kind)
                            .required("title", &Evidence::title)
                            .optional("tool", &Evidence::tool)
                            .required("status", &Evidence::status)
                            .optional("summary", &Evidence::summary)
                            .optional("items", &Evidence::items)
                            .required("prov", &Evidence::prov)
                            .optional("duration", &Evidence::duration)
                            .build();
  return r;
}

// The keys differ from the member names here: exitCode maps to exit_code, durationMs to
// duration_ms. The name stdout is a macro in <cstdio>, so the member is called stdout_text.
const records::Codec& ExecutionSide::describe() {
  static const auto r = records::RecordBuilder<ExecutionSide>("ExecutionSide")
                            .required("exitCode", &ExecutionSide::exit_code)
                            .required("stdout", &ExecutionSide::stdout_text)
                            .required("durationMs", &ExecutionSide::duration_ms)
                            .build();
  return r;
}

// The side is stated apart from the two optional results, so test base and head before reading
// them, whatever side says.
const records::Codec& Execution::describe() {
  static const auto r = records::RecordBuilder<Execution>("Execution")
                            .required("id", &Execution::id)
                            .required("label", &Execution::label)
                            .required("command", &Execution::command)
                            .required("side", &Execution::side)
                            .optional("base", &Execution::base)
                            .optional("head", &Execution::head)
                            .build();
  return r;
}

}  // namespace vintrel_view::model
