/*
 * Gives annotations, notes with their figures, and question threads the codecs that turn them into
 * data and back. Record codecs pair keys with members, while Figure and ThreadSource go through
 * untagged unions over a variant. One field, a thread's doc, has no fixed shape, so a custom codec
 * keeps it as given after depth_of has bounded its nesting. The descriptors are function-local
 * statics, created on first use and shared by later calls.
 */
#include "view/model/notes.hpp"

namespace vintrel_view::model {

namespace {
// Shortens the builder's name for the record descriptions below; being in the unnamed namespace,
// it stays local to this source.
template <class R>
using B = records::RecordBuilder<R>;

// Deepest nesting of arrays and objects in a nested value, counted without recursion;
// stops counting once `limit` is passed.
std::size_t depth_of(const records::Value& root, std::size_t limit) {
  // v borrows a node of the tree under root, so that tree must not change during the walk. depth
  // counts the arrays and objects enclosing v.
  struct Frame {
    const records::Value* v;
    std::size_t depth;
  };
  // An explicit stack on the heap replaces recursion, so a very deep value cannot exhaust the call
  // stack while it is being measured.
  std::vector<Frame> todo{{&root, 0}};
  std::size_t deepest = 0;
  while (!todo.empty()) {
    // Copied rather than referenced, because pop_back ends the element's life and push_back may
    // move the storage.
    Frame f = todo.back();
    todo.pop_back();
    // Scalars add no level, so a bare number or string gives depth 0, while an empty array gives
    // 1.
    if (!f.v->is_structured()) continue;
    // For [[1]], the outer array gives 1, the inner array 2, and the number is skipped, so the
    // result is 2.
    std::size_t d = f.depth + 1;
    if (d > deepest) deepest = d;
    // A child is visited only after its parent was counted, so deepest grows by one at a time and
    // this exit returns exactly limit + 1. Callers can therefore only learn that the limit was
    // passed, not the true depth.
    if (deepest > limit) return deepest;
    // Children carry their parent's level d, so siblings are measured alike whatever order the
    // stack yields them in.
    for (const auto& child : *f.v) todo.push_back({&child, d});
  }
  return deepest;
}

// Any JSON value, kept as given, but no deeper than the JSON reader accepts.
class NestedValueCodec final : public records::Codec {
 public:
  // Returns an error text on refusal and nullopt on success. out must point to a records::Value,
  // since the cast from void* is unchecked. The mode is ignored.
  records::Outcome read(const records::Value& v, void* out, const records::Mode&) const override {
    // Taken from the default parse options rather than written as a number, so this bound follows
    // the JSON reader's default if that changes.
    const std::size_t limit = vintrel_core::json::ParseOptions{}.max_depth;
    // Checked before the assignment, so a refused value leaves out untouched. Nesting equal to the
    // limit passes; one level more is refused.
    if (depth_of(v, limit) > limit) return std::string("recursion limit exceeded");
    *static_cast<records::Value*>(out) = v;
    return std::nullopt;
  }
  // Same rule as read, but the tree is moved instead of copied, which spares duplicating a large
  // document. After success the caller must not rely on the contents of v.
  records::Outcome read_owned(records::Value& v, void* out, const records::Mode&) const override {
    const std::size_t limit = vintrel_core::json::ParseOptions{}.max_depth;
    // The check must come before the move: on refusal v is still whole and out is unchanged.
    if (depth_of(v, limit) > limit) return std::string("recursion limit exceeded");
    *static_cast<records::Value*>(out) = std::move(v);
    return std::nullopt;
  }
  // Returns a full copy, so the stored value stays as it was. Depth is not checked again here.
  records::Value write(const void* in) const override { return *static_cast<const records::Value*>(in); }
  // Serialises straight from the stored value, without the intermediate copy that write makes.
  void write_compact(const void* in, std::string& out) const override {
    vintrel_core::json::write_compact(out, *static_cast<const records::Value*>(in));
  }
  std::string expecting() const override { return "any value"; }
};
}  // namespace

// ---- Annotations -----------------------------------------------------------------------

const records::Codec& Proof::describe() {
  static const auto d = B<Proof>("Proof")
                            .required("k", &Proof::k)
                            .required("label", &Proof::label)
                            .required("text", &Proof::text)
                            .optional("ref", &Proof::ref)
                            .build();
  return d;
}

const records::Codec& Annotation::describe() {
  static const auto d = B<Annotation>("Annotation")
                            .optional("id", &Annotation::id)
                            .required("at", &Annotation::at)
                            .required("title", &Annotation::title)
                            .required("text", &Annotation::text)
                            .optional("proofs", &Annotation::proofs)
                            .optional("behaviors", &Annotation::behaviors)
                            .optional("screen", &Annotation::screen)
                            .required("prov", &Annotation::prov)
                            .build();
  return d;
}

// ---- Note figures ------------------------------------------------------------------------

const records::EnumDesc& describe(FigureValuesKind) {
  // A list of one word makes the kind a constant. Since the three figure kinds share no word, the
  // kind alone tells the shapes apart.
  static const records::EnumDesc d{"FigureValuesKind", {"values"}};
  return d;
}

const records::EnumDesc& describe(FigureFlowKind) {
  static const records::EnumDesc d{"FigureFlowKind", {"flow"}};
  return d;
}

const records::EnumDesc& describe(FigureFilesKind) {
  static const records::EnumDesc d{"FigureFilesKind", {"files"}};
  return d;
}

const records::EnumDesc& describe(FlowTone) {
  static const records::EnumDesc d{"FlowTone", {"ok", "ko", "warn", "neutral"}};
  return d;
}

const records::Codec& FigureValues::describe() {
  static const auto d = B<FigureValues>("FigureValues")
                            .required("kind", &FigureValues::kind)
                            .optional("label", &FigureValues::label)
                            .optional("before", &FigureValues::before)
                            .required("after", &FigureValues::after)
                            .optional("expected", &FigureValues::expected)
                            .optional("criterion", &FigureValues::criterion)
                            .build();
  return d;
}

const records::Codec& FlowStep::describe() {
  static const auto d = B<FlowStep>("FlowStep")
                            .required("label", &FlowStep::label)
                            .optional("note", &FlowStep::note)
                            .optional("code", &FlowStep::code)
                            .optional("tone", &FlowStep::tone)
                            .build();
  return d;
}

const records::Codec& FigureFlow::describe() {
  static const auto d = B<FigureFlow>("FigureFlow")
                            .required("kind", &FigureFlow::kind)
                            .optional("label", &FigureFlow::label)
                            .required("steps", &FigureFlow::steps)
                            .build();
  return d;
}

const records::Codec& FileGroup::describe() {
  static const auto d =
      B<FileGroup>("FileGroup").required("label", &FileGroup::label).required("paths", &FileGroup::paths).build();
  return d;
}

const records::Codec& FigureFiles::describe() {
  static const auto d = B<FigureFiles>("FigureFiles")
                            .required("kind", &FigureFiles::kind)
                            .optional("label", &FigureFiles::label)
                            .required("groups", &FigureFiles::groups)
                            .build();
  return d;
}

// Each alternative requires its own kind, so an object whose kind is "flow" cannot be read as
// FigureValues, whose only word is "values". A new shape needs a distinct kind word as well as a
// place in the variant.
const records::Codec& Figure::describe() {
  static const records::UntaggedUnion<Figure, decltype(Figure::value)> d("Figure", &Figure::value);
  return d;
}

// ---- Notes -----------------------------------------------------------------------------

const records::EnumDesc& describe(NoteSeverity) {
  static const records::EnumDesc d{"NoteSeverity", {"high", "medium", "low"}};
  return d;
}

const records::EnumDesc& describe(NoteStatus) {
  static const records::EnumDesc d{"NoteStatus", {"proposed", "verified", "rejected"}};
  return d;
}

// Words pair with NoteKind by position, from "spec" for Spec to "maintainability" for
// Maintainability. A kind added in the middle of the enum needs its word at the same place here.
const records::EnumDesc& describe(NoteKind) {
  static const records::EnumDesc d{"NoteKind",
                                   {"spec", "regression", "security", "data", "contract", "test", "deploy", "perf",
                                    "ux", "scope", "maintainability"}};
  return d;
}

// The required keys are the members that are not std::optional: id, severity, claim, status and
// prov. Severity and status are value-initialised to High and Proposed, so an absent key must not
// be allowed to pass for those. "rejectionReason" and "alsoAt" map to the snake_case members.
const records::Codec& Note::describe() {
  static const auto d = B<Note>("Note")
                            .required("id", &Note::id)
                            .optional("key", &Note::key)
                            .optional("source", &Note::source)
                            .required("severity", &Note::severity)
                            .optional("kind", &Note::kind)
                            .optional("title", &Note::title)
                            .required("claim", &Note::claim)
                            .optional("impact", &Note::impact)
                            .optional("proof", &Note::proof)
                            .optional("question", &Note::question)
                            .required("status", &Note::status)
                            .optional("rejectionReason", &Note::rejection_reason)
                            .optional("blocking", &Note::blocking)
                            .optional("at", &Note::at)
                            .optional("alsoAt", &Note::also_at)
                            .optional("figure", &Note::figure)
                            .optional("behaviors", &Note::behaviors)
                            .required("prov", &Note::prov)
                            .build();
  return d;
}

// ---- Threads ---------------------------------------------------------------------------

const records::EnumDesc& describe(ThreadStatus) {
  // CannotAnswer is written with a hyphen, so the words cannot be derived by lowercasing the
  // enumerator names.
  static const records::EnumDesc d{"ThreadStatus", {"open", "answered", "cannot-answer"}};
  return d;
}

// The alternatives are a plain string and an AnswerSource, so one list of sources may mix both
// forms.
const records::Codec& ThreadSource::describe() {
  static const records::UntaggedUnion<ThreadSource, decltype(ThreadSource::value)> d("ThreadSource",
                                                                                     &ThreadSource::value);
  return d;
}

const records::Codec& Thread::describe() {
  // Declared before d because d is given its address. Static locals are destroyed in reverse order
  // of construction, so the codec outlives the record description that points to it.
  static const NestedValueCodec doc;
  // Only question and by are required, so an unanswered thread is valid without an answer or a
  // status. The extra argument on "doc" supplies the depth-checking codec for that field.
  static const auto d = B<Thread>("Thread")
                            .optional("id", &Thread::id)
                            .required("question", &Thread::question)
                            .optional("answer", &Thread::answer)
                            .optional("status", &Thread::status)
                            .required("by", &Thread::by)
                            .optional("at", &Thread::at)
                            .optional("note", &Thread::note)
                            .optional("sources", &Thread::sources)
                            .optional("doc", &Thread::doc, &doc)
                            .build();
  return d;
}

}  // namespace vintrel_view::model
