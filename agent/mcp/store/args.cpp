#include "agent/mcp/store/args.hpp"

namespace vintrel_agent::mcp::store {

records::Outcome OpenDefinition::read(const Value& v, void* out, const records::Mode&) const {
  *static_cast<Value*>(out) = v;
  return std::nullopt;
}
records::Outcome OpenDefinition::read_owned(Value& v, void* out, const records::Mode&) const {
  *static_cast<Value*>(out) = std::move(v);
  return std::nullopt;
}
Value OpenDefinition::write(const void* in) const { return *static_cast<const Value*>(in); }
Value OpenDefinition::schema(Value& defs) const {
  if (!defs.contains(name_)) defs[name_] = Value{{"description", description_}};
  return Value{{"$ref", "#/$defs/" + name_}};
}

namespace {

const records::Codec& answer_blocks() {
  static const OpenDefinition block("AnswerBlock", "One block of an answer, tagged by `kind`.");
  static const records::ListCodec<Value> list{records::CodecRef(block)};
  return list;
}

const std::string kThreadId =
    "The question you are answering (Q-n): the reviewer asked for this act in it.";

template <class R>
records::RecordDesc thread_record(const char* name) {
  return records::RecordBuilder<R>(name)
      .required("thread_id", &R::thread_id)
      .description(kThreadId)
      .build();
}

}  // namespace

const records::EnumDesc& describe(Side) {
  static const records::EnumDesc d{"Side",
                                   {"base", "head"},
                                   records::EnumDesc::UnitForm::Null,
                                   false,
                                   {"The code before the MR.", "The code after the MR."},
                                   "Which version of the code."};
  return d;
}

const records::Codec& ContractArgs::describe() {
  static const auto r = records::RecordBuilder<ContractArgs>("ContractArgs")
      .optional("section", &ContractArgs::section)
      .description("Top-level section to get the JSON Schema of (e.g. `behaviors`, `doors`). Omit for the overview and the full brief.")
      .build();
  return r;
}

const records::Codec& FactsArgs::describe() {
  static const auto r = records::RecordBuilder<FactsArgs>("FactsArgs")
      .optional("kind", &FactsArgs::kind)
      .description("Only facts of this kind (e.g. `test-result`, `coverage`, `diff-composition`).")
      .optional("path", &FactsArgs::path)
      .description("Only facts about this file or directory (matched on `subject` and `source.path`).")
      .optional("ids", &FactsArgs::ids)
      .description("Only these fact ids.")
      .optional("offset", &FactsArgs::offset, &records::codecs::usize())
      .description("Skip this many matching facts (pagination).")
      .optional("limit", &FactsArgs::limit, &records::codecs::usize())
      .description("Return at most this many facts (default 100).")
      .build();
  return r;
}

const records::Codec& ViewGetArgs::describe() {
  static const auto r = records::RecordBuilder<ViewGetArgs>("ViewGetArgs")
      .optional("sections", &ViewGetArgs::sections)
      .description("Only these top-level sections (e.g. `criteria`, `files`, `evidence`, `blindSpots`). Omit for the whole view.")
      .optional("include_files", &ViewGetArgs::include_files)
      .description("Keep the hunks of `files` (bulky). Default false: files come as summaries {path, status, oldPath?, lang?, zone?, added, deleted}.")
      .optional("max_bytes", &ViewGetArgs::max_bytes, &records::codecs::usize())
      .description("Size budget of the answer in bytes (default 60000); trailing array items are dropped and counted in `truncated`.")
      .build();
  return r;
}

const records::Codec& DiffArgs::describe() {
  static const auto r = records::RecordBuilder<DiffArgs>("DiffArgs")
      .optional("path", &DiffArgs::path)
      .description("File to get the hunks of. Omit to list the changed files.")
      .optional("offset", &DiffArgs::offset, &records::codecs::usize())
      .description("With `path`: first diff line to return (0-based, from `nextOffset`). Without: first file of the list.")
      .optional("limit", &DiffArgs::limit, &records::codecs::usize())
      .description("Without `path`: files per page (default 300, at most 1000).")
      .build();
  return r;
}

const records::Codec& FileArgs::describe() {
  static const auto r = records::RecordBuilder<FileArgs>("FileArgs")
      .required("side", &FileArgs::side)
      .description("`base` (before the MR) or `head` (after the MR).")
      .required("path", &FileArgs::path)
      .description("Path relative to the repository root.")
      .optional("start", &FileArgs::start)
      .description("First line, 1-based (default 1).")
      .optional("end", &FileArgs::end)
      .description("Last line, inclusive (default start + 399, at most 2000 lines).")
      .build();
  return r;
}

const records::Codec& ReviewGetArgs::describe() {
  static const auto r = records::RecordBuilder<ReviewGetArgs>("ReviewGetArgs")
      .optional("ids", &ReviewGetArgs::ids)
      .description("Only these remarks (R-n), drafts (D-n) or discussions (T-n). Omit for everything.")
      .build();
  return r;
}

const records::Codec& PutSectionArgs::describe() {
  static const auto r = records::RecordBuilder<PutSectionArgs>("PutSectionArgs")
      .required("section", &PutSectionArgs::section)
      .description("Top-level section name, e.g. `behaviors`.")
      .required("content", &PutSectionArgs::content)
      .description("The whole section. It replaces the previous version.")
      .build();
  return r;
}

const records::Codec& AnswerArgs::describe() {
  static const auto r = records::RecordBuilder<AnswerArgs>("AnswerArgs")
      .required("thread_id", &AnswerArgs::thread_id)
      .description("Thread id, `Q-` followed by digits.")
      .optional("lead", &AnswerArgs::lead)
      .description("The answer in ONE sentence of at most 140 characters (200 at most): the answer itself, not\n"
                   "its topic. Yes/no questions start with Oui or Non. Inline marks: `code`, **bold** (a key fact,\n"
                   "4 words), refs (R-3, X-2, path:line, [[beh:id|label]]) and {{ko:pills}}.")
      .defaulted("blocks", &AnswerArgs::blocks, Value::array(), &answer_blocks())
      .description("0 to 8 blocks in reading order, only what carries the point (most answers need 0 to 2, at\n"
                   "most 3 figures). vintrel reads the real lines of code, diff, annotated and suggestion blocks:\n"
                   "never copy code into text.")
      .defaulted("followups", &AnswerArgs::followups, Value::array())
      .description("Up to 3 short next questions the reviewer may ask, plain text.")
      .optional("answer", &AnswerArgs::answer)
      .description("Old form, still accepted: the whole answer as plain French text of at most 900 characters, no\n"
                   "Markdown. Prefer `lead` and `blocks`; never send both.")
      .defaulted("sources", &AnswerArgs::sources, Value::array())
      .description("What the answer rests on: ids (F-…, R-…, X-…, a criterion or view id), or path:line. Every\n"
                   "one must exist.")
      .defaulted("cannot_answer", &AnswerArgs::cannot_answer, false)
      .description("true when the answer cannot be established from the code and the facts (then say why in\n"
                   "`lead`; sources may be empty).")
      .build();
  return r;
}

const records::Codec& ProgressArgs::describe() {
  static const auto r = records::RecordBuilder<ProgressArgs>("ProgressArgs")
      .required("step", &ProgressArgs::step)
      .description("What you are doing now, one short line.")
      .optional("done", &ProgressArgs::done)
      .optional("total", &ProgressArgs::total)
      .build();
  return r;
}

const records::Codec& FinishArgs::describe() {
  static const auto r = records::RecordBuilder<FinishArgs>("FinishArgs")
      .required("summary", &FinishArgs::summary)
      .description("What was reviewed, what could not be done and why.")
      .defaulted("force", &FinishArgs::force, false)
      .description("Finish although validate still reports errors; say why in the summary.")
      .build();
  return r;
}

const records::Codec& ScenarioArgs::describe() {
  static const auto r = records::RecordBuilder<ScenarioArgs>("ScenarioArgs")
      .optional("id", &ScenarioArgs::id)
      .description("Id of a scenario declared in `.review/config.yml` (read before the MR). Preferred.")
      .optional("argv", &ScenarioArgs::argv)
      .description("Ad-hoc argv (no shell), only accepted when the reviewer allowed ad-hoc commands for this run.")
      .optional("label", &ScenarioArgs::label)
      .description("Human name of this run, e.g. `session refresh at 30 min`.")
      .build();
  return r;
}

const records::Codec& RetainArgs::describe() {
  static const auto r = thread_record<RetainArgs>("RetainArgs");
  return r;
}
const records::Codec& DropArgs::describe() {
  static const auto r = thread_record<DropArgs>("DropArgs");
  return r;
}
const records::Codec& DraftReplyArgs::describe() {
  static const auto r = thread_record<DraftReplyArgs>("DraftReplyArgs");
  return r;
}
const records::Codec& DraftCommentArgs::describe() {
  static const auto r = thread_record<DraftCommentArgs>("DraftCommentArgs");
  return r;
}
const records::Codec& EditDraftArgs::describe() {
  static const auto r = thread_record<EditDraftArgs>("EditDraftArgs");
  return r;
}
const records::Codec& RemoveDraftArgs::describe() {
  static const auto r = thread_record<RemoveDraftArgs>("RemoveDraftArgs");
  return r;
}

}  // namespace vintrel_agent::mcp::store
