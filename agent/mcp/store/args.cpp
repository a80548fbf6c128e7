/*
 * Describes the arguments of the agent's tools, so that one description serves both to read the
 * JSON of a call and to publish its schema. Each `describe` ties field names to members of a
 * struct, or lists the names of an enum, along with the text the agent reads. The small codecs at
 * the top cover what the record builder does not: values passed through unread, and a description
 * added to a record's shared definition. Descriptions are function-local statics, built on the
 * first call and returned by reference, so callers share one object. Limits quoted in the texts
 * are words only: no builder call here sets a bound.
 */
#include "agent/mcp/store/args.hpp"

#include "view/answer/schema.hpp"

namespace vintrel_agent::mcp::store {

// Accepts any JSON value as it is, so there is never a problem to return. `out` has to point to a
// `Value`, since the cast from `void*` checks nothing.
records::Outcome OpenDefinition::read(const Value& v, void* out, const records::Mode&) const {
  *static_cast<Value*>(out) = v;
  return std::nullopt;
}
// Moves the value instead of copying it, which spares a deep copy of a large one. The caller must
// not rely on what `v` holds afterwards.
records::Outcome OpenDefinition::read_owned(Value& v, void* out, const records::Mode&) const {
  *static_cast<Value*>(out) = std::move(v);
  return std::nullopt;
}
Value OpenDefinition::write(const void* in) const { return *static_cast<const Value*>(in); }
// Publishes the definition once under `$defs` and returns a reference to it, so several fields can
// share it. The definition has a description and no `type`, which in JSON Schema lets any value
// through. An entry already present under the same name is kept.
Value OpenDefinition::schema(Value& defs) const {
  if (!defs.contains(name_)) defs[name_] = Value{{"description", description_}};
  return Value{{"$ref", "#/$defs/" + name_}};
}

// Copies the value without looking inside, so a badly formed one is not refused at this step. For
// answer blocks the problems come out later, when `RunStore::answer` has them parsed and can
// report them with the other errors of the answer.
records::Outcome UnreadValue::read(const Value& v, void* out, const records::Mode&) const {
  *static_cast<Value*>(out) = v;
  return std::nullopt;
}
// Same contract as `read`, but the content is taken from `v`, which the caller gives up.
records::Outcome UnreadValue::read_owned(Value& v, void* out, const records::Mode&) const {
  *static_cast<Value*>(out) = std::move(v);
  return std::nullopt;
}
// Gives back a copy of what was read, so reading and then writing leaves the JSON unchanged.
Value UnreadValue::write(const void* in) const { return *static_cast<const Value*>(in); }

// The inner record goes first, because its `schema` call is what puts the definition in `defs` and
// tells its name through the `$ref`.
Value DescribedRecord::schema(Value& defs) const {
  Value ref = record_.schema(defs);
  // Cuts the prefix off the reference: "#/$defs/PointArg" gives "PointArg". This relies on the
  // inner record answering with a reference of that form; a record published inline would have no
  // `$ref` to read.
  const std::string key = ref["$ref"].get<std::string>().substr(std::string("#/$defs/").size());
  // A description already there wins, so calling this again for another field of the same type
  // changes nothing.
  if (!defs[key].contains("description")) defs[key]["description"] = description_;
  return ref;
}

namespace {

// Each block is kept unread here and published as a reference to the answer model's block.
const records::Codec& answer_blocks() {
  // `block` comes before `list`, which is built on it. Elements are stored as plain `Value`,
  // matching the vector that `checked_blocks` hands to the block parser.
  static const UnreadValue block(&vintrel_view::answer::schema::block_ref);
  static const records::detail::ListCodec list{records::CodecRef(block), records::detail::kListOps<Value>};
  return list;
}

// Shared by the tools that act for a question of the reviewer, so that they word it alike. It is a
// global string built at start-up, so the `describe` methods that use it should not be called from
// the initialiser of another global.
const std::string kThreadId = "The question you are answering (Q-n): the reviewer asked for this act in it.";

}  // namespace

// The unnamed parameter only selects the overload: its value is not read, and either side gives
// the same description. Names and their texts are paired by position, so `base` goes with the
// first text and `head` with the second; a new name needs its text at the same place.
const records::EnumDesc& describe(Side) {
  static const records::EnumDesc d{"Side",
                                   {"base", "head"},
                                   records::EnumDesc::UnitForm::Null,
                                   false,
                                   {"The code before the MR.", "The code after the MR."},
                                   "Which version of the code."};
  return d;
}

// The single field is optional, so an empty object is a valid call; it asks for the overview and
// the brief.
const records::Codec& ContractArgs::describe() {
  static const auto r = records::RecordBuilder<ContractArgs>("ContractArgs")
                            .optional("section", &ContractArgs::section)
                            .description(
                                "Top-level section to get the JSON Schema of (e.g. `behaviors`, `doors`). Omit for the "
                                "overview and the full brief.")
                            .build();
  return r;
}

// No field is required, so an empty object asks for facts of every kind. The default of 100 is
// stated in the text but not given to the builder, so an omitted `limit` is not filled in here. To
// page with that default, the second call passes an `offset` of 100 and the third 200.
const records::Codec& FactsArgs::describe() {
  static const auto r =
      records::RecordBuilder<FactsArgs>("FactsArgs")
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

// The defaults quoted for `include_files` and `max_bytes` are text only: both fields are declared
// optional, not defaulted, so the code that serves the call applies them. A change of default has
// to be made there and in the text.
const records::Codec& ViewGetArgs::describe() {
  static const auto r = records::RecordBuilder<ViewGetArgs>("ViewGetArgs")
                            .optional("sections", &ViewGetArgs::sections)
                            .description(
                                "Only these top-level sections (e.g. `criteria`, `files`, `evidence`, `blindSpots`). "
                                "Omit for the whole view.")
                            .optional("include_files", &ViewGetArgs::include_files)
                            .description(
                                "Keep the hunks of `files` (bulky). Default false: files come as summaries {path, "
                                "status, oldPath?, lang?, zone?, added, deleted}.")
                            .optional("max_bytes", &ViewGetArgs::max_bytes, &records::codecs::usize())
                            .description(
                                "Size budget of the answer in bytes (default 60000); trailing array items are dropped "
                                "and counted in `truncated`.")
                            .build();
  return r;
}

// `path` changes what `offset` counts: diff lines of that file when it is set, files of the list
// when it is not. With the default page of 300 files, the second page of the list starts at
// `offset` 300, since counting starts at 0.
const records::Codec& DiffArgs::describe() {
  static const auto r =
      records::RecordBuilder<DiffArgs>("DiffArgs")
          .optional("path", &DiffArgs::path)
          .description("File to get the hunks of. Omit to list the changed files.")
          .optional("offset", &DiffArgs::offset, &records::codecs::usize())
          .description(
              "With `path`: first diff line to return (0-based, from `nextOffset`). Without: first file of the list.")
          .optional("limit", &DiffArgs::limit, &records::codecs::usize())
          .description("Without `path`: files per page (default 300, at most 1000).")
          .build();
  return r;
}

// Lines are counted from 1 and `end` is included, so the default of start + 399 gives 400 lines: 1
// to 400, then 401 to 800 for a `start` of 401. `side` has no default, because the same path may
// differ before and after the MR.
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

// One list takes the three kinds of id together; the letter before the dash tells them apart, so
// no separate field per kind is needed.
const records::Codec& ReviewGetArgs::describe() {
  static const auto r =
      records::RecordBuilder<ReviewGetArgs>("ReviewGetArgs")
          .optional("ids", &ReviewGetArgs::ids)
          .description("Only these remarks (R-n), drafts (D-n) or discussions (T-n). Omit for everything.")
          .build();
  return r;
}

// The content replaces the stored section instead of being merged into it: to add one item, the
// agent has to send the earlier items again with it.
const records::Codec& PutSectionArgs::describe() {
  static const auto r = records::RecordBuilder<PutSectionArgs>("PutSectionArgs")
                            .required("section", &PutSectionArgs::section)
                            .description("Top-level section name, e.g. `behaviors`.")
                            .required("content", &PutSectionArgs::content)
                            .description("The whole section. It replaces the previous version.")
                            .build();
  return r;
}

// Only `thread_id` is required, because the typed form and the plain one share this struct. Which
// fields may go together cannot be told field by field: `answer_form` refuses an `answer` sent
// with a `lead`, blocks or follow-ups, and a call with none of them. The lists default to empty,
// so the checks can test `empty()` without asking whether the field was sent.
const records::Codec& AnswerArgs::describe() {
  static const auto r =
      records::RecordBuilder<AnswerArgs>("AnswerArgs")
          .required("thread_id", &AnswerArgs::thread_id)
          .description("Thread id, `Q-` followed by digits.")
          .optional("lead", &AnswerArgs::lead)
          .description(
              "The answer in ONE sentence of at most 140 characters (200 at most): the answer itself, not\n"
              "its topic. Yes/no questions start with Oui or Non. Inline marks: `code`, **bold** (a key fact,\n"
              "4 words), refs (R-3, X-2, path:line, [[beh:id|label]]) and {{ko:pills}}.")
          .defaulted("blocks", &AnswerArgs::blocks, Value::array(), &answer_blocks())
          .description(
              "0 to 8 blocks in reading order, only what carries the point (most answers need 0 to 2, at\n"
              "most 3 figures). vintrel reads the real lines of code, diff, annotated and suggestion blocks:\n"
              "never copy code into text.")
          .defaulted("followups", &AnswerArgs::followups, Value::array())
          .description("Up to 3 short next questions the reviewer may ask, plain text.")
          .optional("answer", &AnswerArgs::answer)
          .description(
              "Old form, still accepted: the whole answer as plain French text of at most 900 characters, no\n"
              "Markdown. Prefer `lead` and `blocks`; never send both.")
          .defaulted("sources", &AnswerArgs::sources, Value::array())
          .description(
              "What the answer rests on: ids (F-…, R-…, X-…, a criterion or view id), or path:line. Every\n"
              "one must exist.")
          .defaulted("cannot_answer", &AnswerArgs::cannot_answer, false)
          .description(
              "true when the answer cannot be established from the code and the facts (then say why in\n"
              "`lead`; sources may be empty).")
          .build();
  // Some texts above repeat limits that the answer code tests, such as the 900 characters of a
  // plain `answer`; the two have to change together. The limits on `sources`, 20 entries of 1 to
  // 120 characters, are tested there too but are not told to the agent in this description.
  return r;
}

// `done` and `total` are independent here: a call may give one without the other, or neither, when
// the amount of work cannot be counted.
const records::Codec& ProgressArgs::describe() {
  static const auto r = records::RecordBuilder<ProgressArgs>("ProgressArgs")
                            .required("step", &ProgressArgs::step)
                            .description("What you are doing now, one short line.")
                            .optional("done", &ProgressArgs::done)
                            .optional("total", &ProgressArgs::total)
                            .build();
  return r;
}

// `force` defaults to false, so finishing in spite of errors takes an explicit choice in the call.
// `summary` is required in both cases, which leaves a place for the reason.
const records::Codec& FinishArgs::describe() {
  static const auto r = records::RecordBuilder<FinishArgs>("FinishArgs")
                            .required("summary", &FinishArgs::summary)
                            .description("What was reviewed, what could not be done and why.")
                            .defaulted("force", &FinishArgs::force, false)
                            .description("Finish although validate still reports errors; say why in the summary.")
                            .build();
  return r;
}

// `id` and `argv` are both optional, so this description lets through a call with both or with
// neither. Choosing between them, and knowing whether ad-hoc commands are allowed for the run, is
// up to the code that receives the arguments.
const records::Codec& ScenarioArgs::describe() {
  static const auto r =
      records::RecordBuilder<ScenarioArgs>("ScenarioArgs")
          .optional("id", &ScenarioArgs::id)
          .description("Id of a scenario declared in `.review/config.yml` (read before the MR). Preferred.")
          .optional("argv", &ScenarioArgs::argv)
          .description("Ad-hoc argv (no shell), only accepted when the reviewer allowed ad-hoc commands for this run.")
          .optional("label", &ScenarioArgs::label)
          .description("Human name of this run, e.g. `session refresh at 30 min`.")
          .build();
  return r;
}

// `none` is a value of its own and differs from leaving the field out. In `RetainArgs` an omitted
// label is derived from the severity of the remark, and in `EditDraftArgs` it keeps the current
// one, while `none` asks for no label in both.
const records::EnumDesc& describe(LabelArg) {
  static const records::EnumDesc d{
      "LabelArg",
      {"fix", "ask", "sug", "none"},
      records::EnumDesc::UnitForm::Null,
      false,
      {"« À corriger »: the code must change before the merge.", "« Question »: the author is expected to answer.",
       "« Suggestion »: optional, the author decides.", "No label: a plain comment."},
      "The nature of a retour, as the author reads it on the MR."};
  return d;
}

// The name `false` is the text "false", not the JSON boolean: a call sends `"reason": "false"`.
// The texts follow the order of the names, so `before` goes with the fourth.
const records::EnumDesc& describe(ReasonArg) {
  static const records::EnumDesc d{
      "ReasonArg",
      {"false", "meant", "off", "before"},
      records::EnumDesc::UnitForm::Null,
      false,
      {"« Faux »: the remark is wrong about the code.", "« Assumé »: the MR does it on purpose.",
       "« Hors sujet »: right, but not for this MR.", "« Déjà là avant la MR »: the MR did not introduce it."},
      "Why a remark is set aside."};
  return d;
}

// Here too, names and texts are paired by position. The description says what each kind holds but
// not how often it may occur; that each comes once at most is told in the `points` text of
// `DraftCommentArgs`.
const records::EnumDesc& describe(PointKindArg) {
  static const records::EnumDesc d{
      "PointKindArg",
      {"claim", "impact", "expected", "also"},
      records::EnumDesc::UnitForm::Null,
      false,
      {"What is wrong, one sentence (shown as the comment's first paragraph).",
       "« Conséquence »: what it breaks, for whom.", "« Attendu »: what was expected against what the MR gives.",
       "« Voir aussi »: other places, as `path:line`."},
      "What a point of a comment says."};
  return d;
}

// The record is built without a description and wrapped, so that the text lands on the shared
// `PointArg` definition in `$defs` rather than on each field that refers to it.
const records::Codec& PointArg::describe() {
  static const DescribedRecord r(records::RecordBuilder<PointArg>("PointArg")
                                     .required("kind", &PointArg::kind)
                                     .required("text", &PointArg::text)
                                     .build(),
                                 "One point of a comment: one tight sentence.");
  return r;
}

// `description` and `no_published_default` apply to the field declared just before them, so a new
// field must not be put between a field and its calls. `label` is optional because omitting it has
// a meaning: a remark of medium severity becomes `ask`.
const records::Codec& RetainArgs::describe() {
  static const auto r =
      records::RecordBuilder<RetainArgs>("RetainArgs")
          .required("thread_id", &RetainArgs::thread_id)
          .description(kThreadId)
          .required("finding", &RetainArgs::finding)
          .description("The agent remark to retain, R-n as review_get lists it.")
          .optional("label", &RetainArgs::label)
          .description(
              "fix (À corriger), ask (Question), sug (Suggestion), or none. Omit to take the one the\n"
              "remark's severity suggests (high: fix, medium: ask, low: sug). Use exactly the one the\n"
              "reviewer named (« en question » → ask).")
          .no_published_default()
          .required("body", &RetainArgs::body)
          .description(
              "Required: the reviewer's word to the author, in their voice: plain French, one or two\n"
              "sentences, specific to the code, what to do or answer. The label is shown above it and the\n"
              "remark's title, claim, impact, expected and other places go with it on their own: never\n"
              "open with the label, never repeat them.")
          .build();
  return r;
}

// `reason` is required and has no default, so the agent has to name one of the four `ReasonArg`
// values. The free words of the reviewer go in `note`, which may be left out.
const records::Codec& DropArgs::describe() {
  static const auto r =
      records::RecordBuilder<DropArgs>("DropArgs")
          .required("thread_id", &DropArgs::thread_id)
          .description(kThreadId)
          .required("finding", &DropArgs::finding)
          .description("The agent remark to set aside, R-n as review_get lists it.")
          .required("reason", &DropArgs::reason)
          .description(
              "false: the remark is wrong about the code; meant: the MR does it on purpose; off: right,\n"
              "but not for this MR (« hors sujet »); before: it was already there before the MR. Take the\n"
              "one the reviewer said; never guess between false and meant.")
          .optional("note", &DropArgs::note)
          .description("A few words of the reviewer's reason, if they gave one. Private, never published.")
          .build();
  return r;
}

const records::Codec& DraftCommentArgs::describe() {
  // These texts are kept apart because `comment_fields` declares the matching fields and needs
  // their wording. The designated names must follow the member order of `CommentTexts`, or the
  // initialiser does not compile. The object comes before `r`, whose initialiser reads it.
  static const CommentTexts texts{
      .title = "Without remark, when the comment states a finding: its title, a few words.",
      .points =
          "Without remark, when the comment states a finding: claim, impact, expected, also; one each\n"
          "at most, one tight sentence each.",
      .suggestion =
          "The code that should replace the commented lines (line to endLine), raw, without a fence.\n"
          "It becomes a suggestion the author applies in one click when the lines are in the diff.",
      .path = "File of the MR the comment is about. Omit for a general comment on the MR.",
      .line = "First line (on side). Omit for a comment on the whole file.",
      .end_line = "Last line of a range, inclusive.",
      .side = "head (after the MR, the default) or base (a removed line, numbered before the MR).",
      .label = "fix (À corriger), ask (Question), sug (Suggestion) or none (the default).",
  };
  // The builder with the tool's own three fields is handed to `comment_fields`, which adds those
  // of the nested `comment` member and returns a builder to finish. `remark` and the comment's
  // title and points may arrive together: this is not an error of form, and the text says the
  // remark's own are used.
  static const auto r =
      comment_fields<&DraftCommentArgs::comment>(
          records::RecordBuilder<DraftCommentArgs>("DraftCommentArgs")
              .required("thread_id", &DraftCommentArgs::thread_id)
              .description(kThreadId)
              .required("body", &DraftCommentArgs::body)
              .description("Required: the reviewer's word, in their voice: plain French, one or two sentences,\n"
                           "specific, what the author should do or answer. The label is shown above it and the title\n"
                           "and points go with it: never open with the label, never repeat them.")
              .optional("remark", &DraftCommentArgs::remark)
              .description("The agent remark the comment states, R-n as review_get lists it, when there is one: the\n"
                           "comment then carries the remark's title and points as they are (title and points here are\n"
                           "ignored) and the remark is retained (one retour per remark)."),
          texts)
          .build();
  return r;
}

// With only `thread_id` and `discussion` given, `body` reads as empty and `resolve` as false. That
// an empty body needs `resolve` links two fields, which this description does not express except
// in its text, so such a call still reads without error here.
const records::Codec& DraftReplyArgs::describe() {
  static const auto r =
      records::RecordBuilder<DraftReplyArgs>("DraftReplyArgs")
          .required("thread_id", &DraftReplyArgs::thread_id)
          .description(kThreadId)
          .required("discussion", &DraftReplyArgs::discussion)
          .description(
              "The MR discussion to reply in, T-n as review_get lists it (find it by its author, its\n"
              "file and its words).")
          .defaulted("body", &DraftReplyArgs::body, "")
          .description(
              "The reply, in the reviewer's voice, addressed to the people of the discussion: plain\n"
              "French, short, specific. May be empty only with resolve.")
          .defaulted("resolve", &DraftReplyArgs::resolve, false)
          .description("Resolve the discussion when the review is published (only if the reviewer asked).")
          .optional("label", &DraftReplyArgs::label)
          .description("Rarely: fix, ask or sug when the reply asks the author for a change or an answer.")
          .no_published_default()
          .build();
  return r;
}

// The fields to change are optional, not defaulted, because leaving one out means keeping what the
// draft has. A default would erase that difference: `resolve` set to false is a change, while an
// absent `resolve` is not. In the same way an empty `suggestion` removes the code and an absent
// one keeps it.
const records::Codec& EditDraftArgs::describe() {
  static const auto r =
      records::RecordBuilder<EditDraftArgs>("EditDraftArgs")
          .required("thread_id", &EditDraftArgs::thread_id)
          .description(kThreadId)
          .required("draft", &EditDraftArgs::draft)
          .description("The retour to change, D-n as review_get lists it. Published ones cannot change.")
          .optional("body", &EditDraftArgs::body)
          .description(
              "The new word, whole (it replaces the old one). Omit to keep it. The remark's parts (title,\n"
              "points) never change here: never open with the label, never repeat the title or claim.")
          .optional("suggestion", &EditDraftArgs::suggestion)
          .description(
              "New replacement code for the commented lines, raw; an empty string removes it. Omit to\n"
              "keep it.")
          .optional("label", &EditDraftArgs::label)
          .description("A new label (none removes it). Omit to keep it.")
          .no_published_default()
          .optional("resolve", &EditDraftArgs::resolve)
          .description("A reply: resolve its discussion on publication, or not. Omit to keep it.")
          .build();
  return r;
}

// The description sees only the id of the draft, not who created or edited it. The rule on
// ownership is therefore told to the agent in the text, and nothing in this record tests it.
const records::Codec& RemoveDraftArgs::describe() {
  static const auto r =
      records::RecordBuilder<RemoveDraftArgs>("RemoveDraftArgs")
          .required("thread_id", &RemoveDraftArgs::thread_id)
          .description(kThreadId)
          .required("draft", &RemoveDraftArgs::draft)
          .description(
              "The retour to remove, D-n. Only one the agent created that the reviewer never edited;\n"
              "the reviewer's own retours, even rewritten with edit_draft, are theirs to remove.")
          .build();
  return r;
}

}  // namespace vintrel_agent::mcp::store
