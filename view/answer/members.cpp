/*
 * Describes how the answer's enums and member records are written: the words of each vocabulary,
 * and the keys of each record, required or optional. Each describe builds its description on the
 * first call, in a function-local static, and returns a reference to that one object, which later
 * calls share; the language makes concurrent first calls wait for the one that builds it. The
 * descriptions give the shape only: no code here compares one member with another. mode holds
 * general reading settings, apart from the single descriptions.
 */
#include "view/answer/types.hpp"

namespace vintrel_view::answer {

namespace {
// Shortens the chains below, where a member pointer ties each key to its field. The key is a
// separate string, so renaming a field does not change what is written.
template <class R>
using B = records::RecordBuilder<R>;

// Sets the unit form in one place, so all the vocabularies below share it. Both arguments are
// taken by value and moved on.
records::EnumDesc vocabulary(std::string name, std::vector<std::string> names) {
  return records::EnumDesc{std::move(name), std::move(names), records::EnumDesc::UnitForm::NullOrEmptyObject};
}
}  // namespace

const records::Mode& mode() {
  // The settings are filled in by position, so their order here must follow records::Mode.
  static const records::Mode m{records::UnknownKeys::Refuse, records::NullText::Null,
                               records::ExtraElements::ElementsInSequence, records::TrailingOptionals::MayBeLeftOff,
                               records::LengthNoun::SingularForOne};
  return m;
}

// ---- Vocabularies ------------------------------------------------------------------------

const records::EnumDesc& describe(AnswerTone) {
  // The parameter has no name because only its type counts: it picks the overload, and the whole
  // vocabulary comes back whatever value is passed. No enumerator is named beside its word, so
  // keep the list in step with the enum when either changes.
  static const auto d = vocabulary("AnswerTone", {"ok", "ko", "warn", "info", "neutral"});
  return d;
}
const records::EnumDesc& describe(AnswerMark) {
  static const auto d = vocabulary("AnswerMark", {"ok", "ko", "warn", "todo", "ask"});
  return d;
}
const records::EnumDesc& describe(AnswerCalloutTone) {
  static const auto d = vocabulary("AnswerCalloutTone", {"decide", "warn", "info"});
  return d;
}
const records::EnumDesc& describe(AnswerNodeKind) {
  static const auto d = vocabulary("AnswerNodeKind", {"module", "data", "external", "ui"});
  return d;
}
// An edge says new where AnswerChange says added; removed is the word in both.
const records::EnumDesc& describe(AnswerEdgeStyle) {
  static const auto d = vocabulary("AnswerEdgeStyle", {"call", "data", "removed", "new"});
  return d;
}
const records::EnumDesc& describe(AnswerChange) {
  static const auto d = vocabulary("AnswerChange", {"added", "removed", "modified"});
  return d;
}
// The words of AnswerTone without info.
const records::EnumDesc& describe(AnswerSceneTone) {
  static const auto d = vocabulary("AnswerSceneTone", {"ok", "ko", "warn", "neutral"});
  return d;
}
const records::EnumDesc& describe(AnswerProvKind) {
  static const auto d = vocabulary("AnswerProvKind", {"exec", "calc", "ai"});
  return d;
}
const records::EnumDesc& describe(AnswerSide) {
  static const auto d = vocabulary("AnswerSide", {"base", "head"});
  return d;
}
// The same two words serve as keys in AnswerScreen and AnswerResponse, so a change of wording here
// would part them.
const records::EnumDesc& describe(AnswerScreenSide) {
  static const auto d = vocabulary("AnswerScreenSide", {"expected", "got"});
  return d;
}
// No C++ identifier can contain the hyphen of mr-description, so this word cannot be an
// enumerator's name and has to be spelled out.
const records::EnumDesc& describe(AnswerCriterionOrigin) {
  static const auto d = vocabulary("AnswerCriterionOrigin", {"file", "mr-description", "ticket"});
  return d;
}

// ---- Member records ----------------------------------------------------------------------

const records::Codec& AnswerPoint::describe() {
  static const auto d =
      B<AnswerPoint>("AnswerPoint").required("text", &AnswerPoint::text).optional("mark", &AnswerPoint::mark).build();
  return d;
}

const records::Codec& AnswerRefItem::describe() {
  static const auto d = B<AnswerRefItem>("AnswerRefItem")
                            .required("ref", &AnswerRefItem::ref)
                            .optional("why", &AnswerRefItem::why)
                            .build();
  return d;
}

const records::Codec& AnswerTerm::describe() {
  static const auto d = B<AnswerTerm>("AnswerTerm")
                            .required("term", &AnswerTerm::term)
                            .required("def", &AnswerTerm::def)
                            .optional("at", &AnswerTerm::at)
                            .build();
  return d;
}

// The tone is required here, whereas AnswerStep and AnswerValue, for example, let it be left out.
const records::Codec& AnswerNote::describe() {
  static const auto d = B<AnswerNote>("AnswerNote")
                            .required("line", &AnswerNote::line)
                            .required("text", &AnswerNote::text)
                            .required("tone", &AnswerNote::tone)
                            .build();
  return d;
}

const records::Codec& AnswerSnapLine::describe() {
  static const auto d = B<AnswerSnapLine>("AnswerSnapLine")
                            .required("n", &AnswerSnapLine::n)
                            .required("code", &AnswerSnapLine::code)
                            .build();
  return d;
}

// Both o and n may be missing, and the description does not tie their presence to the value of t.
const records::Codec& AnswerSnapRow::describe() {
  static const auto d = B<AnswerSnapRow>("AnswerSnapRow")
                            .required("t", &AnswerSnapRow::t)
                            .optional("o", &AnswerSnapRow::o)
                            .optional("n", &AnswerSnapRow::n)
                            .required("code", &AnswerSnapRow::code)
                            .build();
  return d;
}

// Every key is optional, so this description alone admits a snapshot with neither lines nor rows,
// and also one with both.
const records::Codec& AnswerSnapshot::describe() {
  static const auto d = B<AnswerSnapshot>("AnswerSnapshot")
                            .optional("lang", &AnswerSnapshot::lang)
                            .optional("lines", &AnswerSnapshot::lines)
                            .optional("rows", &AnswerSnapshot::rows)
                            .build();
  return d;
}

// A label alone makes a complete step; the other three keys are independent of each other.
const records::Codec& AnswerStep::describe() {
  static const auto d = B<AnswerStep>("AnswerStep")
                            .required("label", &AnswerStep::label)
                            .optional("detail", &AnswerStep::detail)
                            .optional("tone", &AnswerStep::tone)
                            .optional("ref", &AnswerStep::ref)
                            .build();
  return d;
}

const records::Codec& AnswerValue::describe() {
  static const auto d =
      B<AnswerValue>("AnswerValue").required("label", &AnswerValue::label).optional("tone", &AnswerValue::tone).build();
  return d;
}

// Has the keys of AnswerValue under the same rules, plus an optional criterion.
const records::Codec& AnswerExpected::describe() {
  static const auto d = B<AnswerExpected>("AnswerExpected")
                            .required("label", &AnswerExpected::label)
                            .optional("tone", &AnswerExpected::tone)
                            .optional("criterion", &AnswerExpected::criterion)
                            .build();
  return d;
}

// Only the two keys the writer emits: the other members of the view's provenance record have
// no place in an answer.
const records::Codec& AnswerProv::describe() {
  static const auto d =
      B<AnswerProv>("AnswerProv").required("k", &AnswerProv::k).optional("ref", &AnswerProv::ref).build();
  return d;
}

// The content key is text here, while AnswerValue, otherwise the same shape, calls it label.
const records::Codec& AnswerCell::describe() {
  static const auto d =
      B<AnswerCell>("AnswerCell").required("text", &AnswerCell::text).optional("tone", &AnswerCell::tone).build();
  return d;
}

// The number of cells is not fixed, so this description does not make rows equally long.
const records::Codec& AnswerRow::describe() {
  static const auto d =
      B<AnswerRow>("AnswerRow").required("label", &AnswerRow::label).required("cells", &AnswerRow::cells).build();
  return d;
}

// The tone and the change are separate keys, so a node may carry both, one or neither.
const records::Codec& AnswerNode::describe() {
  static const auto d = B<AnswerNode>("AnswerNode")
                            .required("id", &AnswerNode::id)
                            .required("label", &AnswerNode::label)
                            .required("kind", &AnswerNode::kind)
                            .optional("tone", &AnswerNode::tone)
                            .optional("change", &AnswerNode::change)
                            .optional("ref", &AnswerNode::ref)
                            .build();
  return d;
}

// The description does not check that from and to name the id of an existing AnswerNode. The
// optional label stands before the required style, so it is not a trailing optional.
const records::Codec& AnswerEdge::describe() {
  static const auto d = B<AnswerEdge>("AnswerEdge")
                            .required("from", &AnswerEdge::from)
                            .required("to", &AnswerEdge::to)
                            .optional("label", &AnswerEdge::label)
                            .required("style", &AnswerEdge::style)
                            .build();
  return d;
}

const records::Codec& AnswerLane::describe() {
  static const auto d = B<AnswerLane>("AnswerLane")
                            .required("id", &AnswerLane::id)
                            .required("label", &AnswerLane::label)
                            .optional("tone", &AnswerLane::tone)
                            .build();
  return d;
}

// Both lane and col are required, so an event has no default place. Whether lane matches the id of
// an AnswerLane is not tested by this description.
const records::Codec& AnswerEvent::describe() {
  static const auto d = B<AnswerEvent>("AnswerEvent")
                            .required("lane", &AnswerEvent::lane)
                            .required("col", &AnswerEvent::col)
                            .required("text", &AnswerEvent::text)
                            .optional("detail", &AnswerEvent::detail)
                            .optional("tone", &AnswerEvent::tone)
                            .build();
  return d;
}

// Only kind is required. The description does not link it to the other keys: a source of kind file
// without a path still has all its required keys.
const records::Codec& AnswerCriterionSource::describe() {
  static const auto d = B<AnswerCriterionSource>("AnswerCriterionSource")
                            .required("kind", &AnswerCriterionSource::kind)
                            .optional("path", &AnswerCriterionSource::path)
                            .optional("line", &AnswerCriterionSource::line)
                            .optional("key", &AnswerCriterionSource::key)
                            .optional("url", &AnswerCriterionSource::url)
                            .build();
  return d;
}

// A promise needs only its text; criterion, label and source may each be missing without the
// others.
const records::Codec& AnswerPromise::describe() {
  static const auto d = B<AnswerPromise>("AnswerPromise")
                            .required("text", &AnswerPromise::text)
                            .optional("criterion", &AnswerPromise::criterion)
                            .optional("label", &AnswerPromise::label)
                            .optional("source", &AnswerPromise::source)
                            .build();
  return d;
}

// The text sits under a key, not as a bare value. A further key would have to be optional for
// answers written without it to stay readable.
const records::Codec& AnswerGot::describe() {
  static const auto d = B<AnswerGot>("AnswerGot").required("text", &AnswerGot::text).build();
  return d;
}

// Both halves are required, so an expected part without a got part is incomplete.
const records::Codec& AnswerResponse::describe() {
  static const auto d = B<AnswerResponse>("AnswerResponse")
                            .required("expected", &AnswerResponse::expected)
                            .required("got", &AnswerResponse::got)
                            .build();
  return d;
}

// Neither key may be left out: a label without its value is not a complete field.
const records::Codec& AnswerScreenField::describe() {
  static const auto d = B<AnswerScreenField>("AnswerScreenField")
                            .required("label", &AnswerScreenField::label)
                            .required("value", &AnswerScreenField::value)
                            .build();
  return d;
}

// The message is the one required key; detail and action can be given separately.
const records::Codec& AnswerScreenState::describe() {
  static const auto d = B<AnswerScreenState>("AnswerScreenState")
                            .required("message", &AnswerScreenState::message)
                            .optional("detail", &AnswerScreenState::detail)
                            .optional("action", &AnswerScreenState::action)
                            .build();
  return d;
}

// Title, expected and got are required, so a screen shows both sides even when capture, field and
// assumed are missing. Two of the optional keys stand before required ones; keep that order when
// adding a key, as mode has a setting for trailing optionals.
const records::Codec& AnswerScreen::describe() {
  static const auto d = B<AnswerScreen>("AnswerScreen")
                            .optional("capture", &AnswerScreen::capture)
                            .required("title", &AnswerScreen::title)
                            .optional("field", &AnswerScreen::field)
                            .required("expected", &AnswerScreen::expected)
                            .required("got", &AnswerScreen::got)
                            .optional("assumed", &AnswerScreen::assumed)
                            .build();
  return d;
}

// The count cannot come without its label, nor the label without the count.
const records::Codec& AnswerTries::describe() {
  static const auto d = B<AnswerTries>("AnswerTries")
                            .required("count", &AnswerTries::count)
                            .required("label", &AnswerTries::label)
                            .build();
  return d;
}

}  // namespace vintrel_view::answer
