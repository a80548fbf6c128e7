/*
 * Gives each tool result the codec that writes it as JSON and generates its schema. Records with
 * fixed fields are declared through `RecordBuilder`, which ties a published name to a member; the
 * free JSON answer has a codec written by hand. Lists of view problems and of missing sections are
 * held as raw JSON values, so their fields name a list codec explicitly. Each `describe()` builds
 * its codec on the first call and returns the same object from then on. In a builder chain, a
 * description and `no_published_default` belong to the field named just before them, so a new
 * field must not be put in between.
 */
#include "agent/mcp/store/results.hpp"

namespace vintrel_agent::mcp::store {

namespace {

// Written by hand because the answer has no fixed fields to declare. Reading, the expected-type
// text and the schema must keep agreeing that the value is an object.
class JsonAnswerCodec final : public records::Codec {
 public:
  // `out` must point to a `JsonAnswer`, as the cast checks nothing. Input that is not an object
  // returns an error and leaves the target as it was; an empty optional means success.
  records::Outcome read(const Value& v, void* out, const records::Mode& mode) const override {
    if (!v.is_object()) return records::invalid_type(v, "a map", mode);
    static_cast<JsonAnswer*>(out)->value = v;
    return std::nullopt;
  }
  // Writes the value without testing that it is an object. The promise of the schema therefore
  // rests on whoever fills `value`; `JsonAnswer::from_value` ensures it.
  Value write(const void* in) const override { return static_cast<const JsonAnswer*>(in)->value; }
  std::string expecting() const override { return "a map"; }
  Value schema(Value&) const override { return Value{{"type", "object"}}; }
};

// Shared by the results that list problems, so they all publish the same `ViewError` item. `item`
// has to be declared before `list`, which is made from it, and both are static because the
// returned reference outlives the call.
const records::Codec& view_errors() {
  static const OpenDefinition item("ViewError", "One problem found in the view, with its place and a hint.");
  static const records::detail::ListCodec list{records::CodecRef(item), records::detail::kListOps<Value>};
  return list;
}

// Same construction as `view_errors`, kept apart so that the items are published under their own
// name and description.
const records::Codec& missing_sections() {
  static const OpenDefinition item("MissingSection", "Recommended content this review still lacks.");
  static const records::detail::ListCodec list{records::CodecRef(item), records::detail::kListOps<Value>};
  return list;
}

// Published in the schema, so the agent reads it: the wording and line breaks are part of the
// tool's interface.
const char* kWarningsPut =
    "Accepted anyway, but worth fixing: remapped ids, claims shown as ai, unused doors, misquoted\n"
    "code, and the readability lint of the text (R145, R150-R159: titles, length, the choice of notes)...";
// Used by both `PutSectionResult` and `Accepted`; an edit changes the schemas of both.
const char* kAccepted = "false: nothing was written; fix the errors and call again.";

}  // namespace

// The object {"a": 1} is kept as it is, 3 becomes {"value": 3}, and a list or null is wrapped the
// same way, so the result is an object for any input.
JsonAnswer JsonAnswer::from_value(Value v) {
  JsonAnswer a;
  if (v.is_object()) a.value = std::move(v);
  else a.value = Value{{"value", std::move(v)}};
  return a;
}

// One instance can serve every caller, as the codec has no state of its own.
const records::Codec& JsonAnswer::describe() {
  static const JsonAnswerCodec c;
  return c;
}

// Published names can differ from the members, as `totalLines` does from `total_lines`. Renaming
// the member is an internal matter; changing the string changes what the agent receives.
const records::Codec& FileResult::describe() {
  static const auto r = records::RecordBuilder<FileResult>("FileResult")
                            .required("side", &FileResult::side)
                            .required("path", &FileResult::path)
                            .required("start", &FileResult::start)
                            .required("end", &FileResult::end)
                            .required("totalLines", &FileResult::total_lines)
                            .required("content", &FileResult::content)
                            .description("The lines, each prefixed with its number: `  12| code`.")
                            .build();
  return r;
}

// The three counts name the `usize` codec explicitly, while the other fields leave the choice to
// the builder.
const records::Codec& FactsResult::describe() {
  static const auto r =
      records::RecordBuilder<FactsResult>("FactsResult")
          .required("total", &FactsResult::total, &records::codecs::usize())
          .required("offset", &FactsResult::offset, &records::codecs::usize())
          .required("facts", &FactsResult::facts)
          .optional("nextOffset", &FactsResult::next_offset, &records::codecs::usize())
          .no_published_default()
          .optional("note", &FactsResult::note)
          .no_published_default()
          .optional("executions", &FactsResult::executions)
          .description(
              "Executions recorded in this run (X-n), to cite with prov.k exec; a scenario whose answer you "
              "did not get is here.")
          .no_published_default()
          .build();
  return r;
}

// `errors` and `warnings` are required here, so a valid view still reports both lists, empty if
// need be. The advice in `missingRecommended` has its own item type because it does not count as
// an error.
const records::Codec& ValidateResult::describe() {
  static const auto r =
      records::RecordBuilder<ValidateResult>("ValidateResult")
          .required("valid", &ValidateResult::valid)
          .required("errors", &ValidateResult::errors, &view_errors())
          .required("warnings", &ValidateResult::warnings, &view_errors())
          .optional("notes", &ValidateResult::notes)
          .description("About the run itself (no skeleton yet...).")
          .no_published_default()
          .required("written", &ValidateResult::written)
          .description("Sections already written with put_section.")
          .required("notWritten", &ValidateResult::not_written)
          .description("Agent sections not written yet.")
          .optional("missingRecommended", &ValidateResult::missing_recommended, &missing_sections())
          .description(
              "What every review should deliver and this one lacks: grave findings no note tells, then\n"
              "sections (brief, changes, criteria statuses, notes). Not errors, finish warns about them.")
          .no_published_default()
          .build();
  return r;
}

// `warnings` and `items` are optional, matching `refused` and `accepted` in the store, which leave
// them unset when there is nothing to report or the section is not a list.
const records::Codec& PutSectionResult::describe() {
  static const auto r = records::RecordBuilder<PutSectionResult>("PutSectionResult")
                            .required("accepted", &PutSectionResult::accepted)
                            .description(kAccepted)
                            .required("errors", &PutSectionResult::errors, &view_errors())
                            .optional("warnings", &PutSectionResult::warnings, &view_errors())
                            .description(kWarningsPut)
                            .no_published_default()
                            .required("section", &PutSectionResult::section)
                            .optional("items", &PutSectionResult::items, &records::codecs::usize())
                            .no_published_default()
                            .build();
  return r;
}

// Shares its first two fields with `PutSectionResult` but describes its warnings in its own words,
// since other rules apply to an answer than to a section.
const records::Codec& Accepted::describe() {
  static const auto r =
      records::RecordBuilder<Accepted>("Accepted")
          .required("accepted", &Accepted::accepted)
          .description(kAccepted)
          .required("errors", &Accepted::errors, &view_errors())
          .optional("warnings", &Accepted::warnings, &view_errors())
          .description(
              "Accepted anyway, but worth fixing next time (R165-R172): a plain answer instead of a lead and\n"
              "blocks, a long lead, too many figures, a caption that only names the file...")
          .no_published_default()
          .build();
  return r;
}

const records::Codec& Ack::describe() {
  static const auto r = records::RecordBuilder<Ack>("Ack").required("ok", &Ack::ok).build();
  return r;
}

// Only `ok` is required: a success can fill `done` and the id of what it touched, a failure
// `error`. The builder does not enforce this pairing, so the code that fills the record has to
// keep it.
const records::Codec& ActResult::describe() {
  static const auto r =
      records::RecordBuilder<ActResult>("ActResult")
          .required("ok", &ActResult::ok)
          .description("false: nothing was written; read `error`, then fix the call or tell the reviewer.")
          .optional("done", &ActResult::done)
          .no_published_default()
          .description("What was done, in one line: say it in your answer.")
          .optional("draft", &ActResult::draft)
          .no_published_default()
          .description("The retour written, changed or removed (D-n).")
          .optional("decision", &ActResult::decision)
          .no_published_default()
          .description("The remark decided on (R-n).")
          .optional("error", &ActResult::error)
          .no_published_default()
          .build();
  return r;
}

}  // namespace vintrel_agent::mcp::store
