/*
 * Maps each type of the tests report to JSON and writes a finished report to disk. Each
 * `describe()` ties a type's members to their keys, and says which keys must be there and how some
 * are written when empty or absent. One hand-written codec handles a base status that may also be
 * the word "absent". The `to_json` overloads and `write_compact` both go through the records
 * layer, so a key changed in a description changes in both. `write_compact` serialises first,
 * redacts through a JSON value only if needed, and then replaces the file.
 */
#include "facts/test_report/report_json.hpp"

#include "core/file.hpp"
#include "core/records.hpp"

namespace vintrel_facts::test_report {

namespace json = vintrel_core::json;
namespace records = vintrel_core::records;
using json::Value;

namespace {

// The base side's status of a case: its status, or "absent" when the base has no such case.
class BeforeCodec final : public records::Codec {
 public:
  // `out` comes without a type, so the cast holds only while this codec is used for a
  // `BeforeStatus`. The one instance is made in `BeforeStatus::describe()`, which keeps it so.
  records::Outcome read(const Value& v, void* out, const records::Mode& mode) const override {
    auto& before = *static_cast<BeforeStatus*>(out);
    // The string check has to come before `get_ref`, which needs a value that holds a string.
    // "absent" is picked out here because it stands for an empty status and is no case status for
    // the codec below.
    if (v.is_string() && v.get_ref<const std::string&>() == "absent") {
      // Resetting matters when `out` already held a status: without it the old one would remain
      // and be written back in place of "absent".
      before.status.reset();
      return std::nullopt;
    }
    // Everything else, a value that is not a string included, is left to the codec of the optional
    // status, which fills the member directly. Its outcome is returned as it is, so a failure
    // there is a failure here.
    return records::codec_of<std::optional<CaseStatus>>().read(v, &before.status, mode);
  }
  // The inverse of `read`: an empty status gives "absent", which `read` turns back into an empty
  // status, so the value survives a round trip.
  Value write(const void* in) const override {
    const auto& before = *static_cast<const BeforeStatus*>(in);
    return before.status ? to_string(*before.status) : std::string_view("absent");
  }
  // Has to name the extra word beside the statuses, because `read` takes both. Change it together
  // with `read`.
  std::string expecting() const override { return "a case status or \"absent\""; }
};

}  // namespace

// The codec holds no state, so one constant instance serves every caller. Being a static local, it
// is built on the first call, once even with several threads, and the returned reference stays
// valid after the call.
const records::Codec& BeforeStatus::describe() {
  static const BeforeCodec c;
  return c;
}

const records::Codec& PipelineRef::describe() {
  // Built once, on the first call, and shared from then on, as are the records below. Returning a
  // reference to a local would dangle if it were not static.
  static const auto r = records::RecordBuilder<PipelineRef>("PipelineRef")
                            .required("id", &PipelineRef::id)
                            .required("status", &PipelineRef::status)
                            .optional("url", &PipelineRef::url)
                            .optional("commit", &PipelineRef::commit)
                            .build();
  return r;
}

// `cases` is required even beside an `error`, so an entry for a report that failed must still
// carry it.
const records::Codec& ReportRef::describe() {
  static const auto r = records::RecordBuilder<ReportRef>("ReportRef")
                            .required("side", &ReportRef::side)
                            .required("path", &ReportRef::path)
                            .required("runner", &ReportRef::runner)
                            .optional("job", &ReportRef::job)
                            .optional("command", &ReportRef::command)
                            .required("cases", &ReportRef::cases)
                            .optional("error", &ReportRef::error)
                            .build();
  return r;
}

const records::Codec& ReportCapabilities::describe() {
  static const auto r = records::RecordBuilder<ReportCapabilities>("ReportCapabilities")
                            .required("files", &ReportCapabilities::files)
                            .required("lines", &ReportCapabilities::lines)
                            .required("durations", &ReportCapabilities::durations)
                            .required("flaky", &ReportCapabilities::flaky)
                            .required("attachments", &ReportCapabilities::attachments)
                            .required("output", &ReportCapabilities::output)
                            .build();
  return r;
}

// The keys are spelled apart from the members: `not_run` is "notRun" in the file and `duration_ms`
// is "durationMs". Renaming a member leaves the file as it was, while changing a string here
// changes what its readers must look for.
const records::Codec& ReportSummary::describe() {
  static const auto r = records::RecordBuilder<ReportSummary>("ReportSummary")
                            .required("total", &ReportSummary::total)
                            .required("passed", &ReportSummary::passed)
                            .required("failed", &ReportSummary::failed)
                            .required("skipped", &ReportSummary::skipped)
                            .required("flaky", &ReportSummary::flaky)
                            .required("notRun", &ReportSummary::not_run)
                            .required("durationMs", &ReportSummary::duration_ms)
                            .build();
  return r;
}

const records::Codec& RemovedCase::describe() {
  static const auto r = records::RecordBuilder<RemovedCase>("RemovedCase")
                            .required("id", &RemovedCase::id)
                            .required("name", &RemovedCase::name)
                            .required("suite", &RemovedCase::suite)
                            .optional("file", &RemovedCase::file)
                            .required("status", &RemovedCase::status)
                            .build();
  return r;
}

const records::Codec& ReportChanges::describe() {
  static const auto r = records::RecordBuilder<ReportChanges>("ReportChanges")
                            .required("newFailures", &ReportChanges::new_failures)
                            .required("fixed", &ReportChanges::fixed)
                            .required("stillFailing", &ReportChanges::still_failing)
                            .required("flaky", &ReportChanges::flaky)
                            .required("unknown", &ReportChanges::unknown)
                            .required("added", &ReportChanges::added)
                            .required("removed", &ReportChanges::removed)
                            .build();
  return r;
}

// Only `name` and `kind` are required, so an attachment may have a `problem` and neither path nor
// size.
const records::Codec& Attachment::describe() {
  static const auto r = records::RecordBuilder<Attachment>("Attachment")
                            .required("name", &Attachment::name)
                            .optional("path", &Attachment::path)
                            .required("kind", &Attachment::kind)
                            .optional("contentType", &Attachment::content_type)
                            .optional("size", &Attachment::size)
                            .optional("problem", &Attachment::problem)
                            .build();
  return r;
}

// The two assertion counts are optional each on its own, so code that compares them must allow for
// one being there without the other.
const records::Codec& ChangedByMr::describe() {
  static const auto r = records::RecordBuilder<ChangedByMr>("ChangedByMr")
                            .required("fact", &ChangedByMr::fact)
                            .required("change", &ChangedByMr::change)
                            .optional("assertionsBefore", &ChangedByMr::assertions_before)
                            .optional("assertionsAfter", &ChangedByMr::assertions_after)
                            .build();
  return r;
}

// `written` applies to the field named just before it, here `attachments`: an empty list leaves
// the key out of the output, so a reader of the file has to take a missing key as no attachments.
// Putting another field between the two calls would move the rule to that field.
const records::Codec& TestCase::describe() {
  static const auto r = records::RecordBuilder<TestCase>("TestCase")
                            .required("id", &TestCase::id)
                            .required("name", &TestCase::name)
                            .required("suite", &TestCase::suite)
                            .optional("project", &TestCase::project)
                            .optional("parent", &TestCase::parent)
                            .optional("file", &TestCase::file)
                            .optional("line", &TestCase::line)
                            .optional("type", &TestCase::type)
                            .optional("job", &TestCase::job)
                            .required("status", &TestCase::status)
                            .optional("before", &TestCase::before)
                            .optional("durationMs", &TestCase::duration_ms)
                            .optional("message", &TestCase::message)
                            .optional("output", &TestCase::output)
                            .optional("outputLines", &TestCase::output_lines)
                            .required("attachments", &TestCase::attachments)
                            .written(records::Writing::WhenNotEmpty)
                            .optional("needsService", &TestCase::needs_service)
                            .optional("execution", &TestCase::execution)
                            .optional("changedByMr", &TestCase::changed_by_mr)
                            .build();
  return r;
}

const records::Codec& JobBefore::describe() {
  static const auto r = records::RecordBuilder<JobBefore>("JobBefore")
                            .required("status", &JobBefore::status)
                            .optional("durationMs", &JobBefore::duration_ms)
                            .optional("execution", &JobBefore::execution)
                            .build();
  return r;
}

// `listed` is the one field here with its codec given by hand, and the writing rule after it
// belongs to it alone. `reports` and `failed` have no such rule.
const records::Codec& ReportJob::describe() {
  static const auto r = records::RecordBuilder<ReportJob>("ReportJob")
                            .required("id", &ReportJob::id)
                            .required("name", &ReportJob::name)
                            .optional("stage", &ReportJob::stage)
                            .required("status", &ReportJob::status)
                            .optional("durationMs", &ReportJob::duration_ms)
                            .optional("url", &ReportJob::url)
                            .required("listed", &ReportJob::listed, &records::codecs::flag())
                            .written(records::Writing::WhenNotEmpty)
                            .required("reports", &ReportJob::reports)
                            .required("failed", &ReportJob::failed)
                            .optional("error", &ReportJob::error)
                            .optional("execution", &ReportJob::execution)
                            .optional("before", &ReportJob::before)
                            .build();
  return r;
}

const records::Codec& StaleReport::describe() {
  static const auto r = records::RecordBuilder<StaleReport>("StaleReport")
                            .required("commit", &StaleReport::commit)
                            .optional("running", &StaleReport::running)
                            .build();
  return r;
}

const records::Codec& BaseMissing::describe() {
  static const auto r = records::RecordBuilder<BaseMissing>("BaseMissing")
                            .required("reason", &BaseMissing::reason)
                            .optional("detail", &BaseMissing::detail)
                            .build();
  return r;
}

// `after`, `before` and `changes` are written as null when they have no value, so their keys are
// still in the file, unlike the other optional fields, which set no such rule. `base` stays
// required even when `baseMissing` is given.
const records::Codec& TestsReport::describe() {
  static const auto r = records::RecordBuilder<TestsReport>("TestsReport")
                            .required("source", &TestsReport::source)
                            .required("state", &TestsReport::state)
                            .optional("missing", &TestsReport::missing)
                            .required("head", &TestsReport::head)
                            .required("base", &TestsReport::base)
                            .optional("pipeline", &TestsReport::pipeline)
                            .optional("basePipeline", &TestsReport::base_pipeline)
                            .optional("stale", &TestsReport::stale)
                            .optional("baseMissing", &TestsReport::base_missing)
                            .required("jobs", &TestsReport::jobs)
                            .required("reports", &TestsReport::reports)
                            .required("capabilities", &TestsReport::capabilities)
                            .optional("after", &TestsReport::after)
                            .written(records::Writing::NullWhenAbsent)
                            .optional("before", &TestsReport::before)
                            .written(records::Writing::NullWhenAbsent)
                            .optional("changes", &TestsReport::changes)
                            .written(records::Writing::NullWhenAbsent)
                            .required("cases", &TestsReport::cases)
                            .build();
  return r;
}

// None of these overloads redacts anything. A caller that sends the value elsewhere gets the texts
// as they stand in the record; the replacing is done in `write_compact`, on the value returned
// here.
Value to_json(const Attachment& a) { return records::write(a); }
Value to_json(const TestCase& c) { return records::write(c); }
Value to_json(const ReportJob& j) { return records::write(j); }
Value to_json(const TestsReport& r) { return records::write(r); }

vintrel_core::error::ErrorResult<void> write_compact(const std::filesystem::path& path, const TestsReport& report,
                                                     const vintrel_core::redact::Secrets& secrets) {
  std::string text;
  // This direct pass builds no JSON value. Its text is what goes to the file when no secrets are
  // given and the check below finds nothing in it. If any secret is given, that check is skipped
  // and the second pass runs regardless.
  records::write_json(report, text);
  // Failure messages and outputs come from the reports as written by the tests: the record is
  // written again with its texts redacted when it may hold a secret.
  if (!secrets.empty() || vintrel_core::redact::shows_shaped(text)) {
    // Redaction works on the value and not on the serialised text, where escapes would hide a
    // match: a secret `a"b` stands there as `a\"b`. Replacing inside string values also leaves the
    // quotes and escapes of the JSON to the writer.
    Value value = to_json(report);
    vintrel_core::redact::json(value, secrets);
    // Drops the first, unredacted text before the same string takes the redacted one.
    text.clear();
    vintrel_core::json::write_compact(text, value);
  }
  // Added after either pass, so both end alike. Line breaks inside the texts are escaped in JSON,
  // which leaves this as the only one in the file.
  text += '\n';
  // The whole text is ready before the file is touched, and a failure to write goes back to the
  // caller unchanged.
  return vintrel_core::file::write_atomic(path, text);
}

}  // namespace vintrel_facts::test_report
