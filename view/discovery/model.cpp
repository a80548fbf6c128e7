/*
 * Ties the enums and records of a reading scenario and of a project tour to their JSON form. Each
 * `describe` builds its table on the first call, keeps it in a static and returns a reference to
 * it, so a table is built once and stays valid. An enum's table lists the written names; a
 * record's table pairs each JSON key with a member and says whether it is required, optional or
 * given a default. `Discovery` and `ProjectTour` are the outer records. The logic outside the
 * tables is small: the chapter of a step kind, the emptiness and nested printing of refs, a fresh
 * progress and the text of a fault.
 */
#include "view/discovery/model.hpp"

namespace vintrel_view::discovery::model {

// A `Mode` with its default settings, static so that the reference returned outlives the call.
const records::Mode& mode() {
  static const records::Mode m{};
  return m;
}

// The parameter has no name because only its type matters: it selects the overload. The one name
// listed is the format's tag, version included, so a scenario in another version would need a name
// of its own here.
const records::EnumDesc& describe(DiscoveryFormat) {
  static const records::EnumDesc d{"DiscoveryFormat", {"vintrel-discovery/1"}};
  return d;
}
// The names stand without their enumerators, so position alone links the two: a level added to the
// enum has to take the same place in this list. `new_step` starts every step at Survol.
const records::EnumDesc& describe(Effort) {
  static const records::EnumDesc d{"Effort", {"survol", "essentiel", "approfondi", "exhaustif"}};
  return d;
}
// `sort_focus` sorts by enumerator, so this order is also the one in which a step's tags are
// written, as long as the enum follows it. A file tagged Performance and Security is thus written
// with `security` first.
const records::EnumDesc& describe(Focus) {
  static const records::EnumDesc d{"Focus", {"behavior", "security", "data", "tests", "performance", "api"}};
  return d;
}
const records::EnumDesc& describe(Explain) {
  static const records::EnumDesc d{"Explain", {"brief", "detailed"}};
  return d;
}
// The chapters a step can belong to; `chapter_of` chooses among them from the step's kind alone.
const records::EnumDesc& describe(ChapterId) {
  static const records::EnumDesc d{"ChapterId", {"project", "context", "reading", "wrapup"}};
  return d;
}
// The order counts twice: it links each name to its enumerator, and `chapter_of` compares kinds by
// their rank. The four project kinds have to come first, then the four context kinds. A new
// project kind placed after ProjectWhere would land in the context chapter.
const records::EnumDesc& describe(StepKind) {
  static const records::EnumDesc d{"StepKind",
                                   {"project-summary",
                                    "project-modules",
                                    "project-glossary",
                                    "project-where",
                                    "context-asked",
                                    "context-changes",
                                    "context-plan",
                                    "context-recap",
                                    "note",
                                    "change",
                                    "behavior",
                                    "file",
                                    "notes-group",
                                    "tests",
                                    "spec",
                                    "deps",
                                    "checks",
                                    "blind-spots",
                                    "matrix",
                                    "wrapup"}};
  return d;
}
// The tour has a tag of its own, so its format can change version without touching that of the
// scenario.
const records::EnumDesc& describe(TourFormat) {
  static const records::EnumDesc d{"TourFormat", {"vintrel-tour/1"}};
  return d;
}

// Works on ranges of the enum's order: ProjectGlossary stops at the first test, ContextPlan at the
// second. The first test must stay ahead of the second, which the project kinds would pass as
// well. What is left, from Note to Matrix, is Reading, and so is any kind later added among those.
ChapterId chapter_of(StepKind k) {
  if (k <= StepKind::ProjectWhere) return ChapterId::Project;
  if (k <= StepKind::ContextRecap) return ChapterId::Context;
  if (k == StepKind::Wrapup) return ChapterId::Wrapup;
  return ChapterId::Reading;
}

// True only when all nine lists are empty. A list added to `StepRefs` has to be added here too, or
// refs that hold nothing else would pass for empty.
bool StepRefs::empty() const {
  return notes.empty() && changes.empty() && behaviors.empty() && criteria.empty() && files.empty() && doors.empty() &&
         evidence.empty() && blind_spots.empty() && matrices.empty();
}

// Adds the `refs` key to an object that is being printed by hand at `depth`. The comma belongs to
// the field before, so the first field goes without. The refs are printed apart, as if at the
// outer level, then shifted: at depth 2 the indent is four spaces, and a line that came with two
// of its own ends up with six.
void StepRefs::write_json_field(std::string& out, bool first, std::size_t depth) const {
  const std::string indent(2 * depth, ' ');
  out += first ? "\n" : ",\n";
  out += indent + "\"refs\": ";
  const std::string text = to_pretty(*this);
  for (char c : text) {
    out += c;
    // JSON escapes a line break inside a string, so the breaks met here are those of the layout,
    // and the indent cannot slip into a value.
    if (c == '\n') out += indent;
  }
}

// Only the path is required. A missing `hunks` is not the same as an empty list: `merge_file_refs`
// lets the missing one win over any list of hunks.
const records::Codec& FileRef::describe() {
  static const auto r = records::RecordBuilder<FileRef>("FileRef")
                            .required("path", &FileRef::path)
                            .optional("hunks", &FileRef::hunks)
                            .optional("line", &FileRef::line)
                            .optional("endLine", &FileRef::end_line)
                            .optional("side", &FileRef::side)
                            .build();
  return r;
}

const records::Codec& StepRefs::describe() {
  using W = records::Writing;
  // A list missing from the input reads as empty, and an empty list is not written, so refs to a
  // single note hold the key `notes` and no other. Each `written` applies to the field declared
  // just before it, so the two lines of a pair must stay together.
  static const auto r = records::RecordBuilder<StepRefs>("StepRefs")
                            .defaulted("notes", &StepRefs::notes, Value::array())
                            .written(W::WhenNotEmpty)
                            .defaulted("changes", &StepRefs::changes, Value::array())
                            .written(W::WhenNotEmpty)
                            .defaulted("behaviors", &StepRefs::behaviors, Value::array())
                            .written(W::WhenNotEmpty)
                            .defaulted("criteria", &StepRefs::criteria, Value::array())
                            .written(W::WhenNotEmpty)
                            .defaulted("files", &StepRefs::files, Value::array())
                            .written(W::WhenNotEmpty)
                            .defaulted("doors", &StepRefs::doors, Value::array())
                            .written(W::WhenNotEmpty)
                            .defaulted("evidence", &StepRefs::evidence, Value::array())
                            .written(W::WhenNotEmpty)
                            .defaulted("blindSpots", &StepRefs::blind_spots, Value::array())
                            .written(W::WhenNotEmpty)
                            .defaulted("matrices", &StepRefs::matrices, Value::array())
                            .written(W::WhenNotEmpty)
                            .build();
  return r;
}

// A place for a pointer: the keys of `FileRef` without the hunks. With the path alone it still
// points to the file as a whole.
const records::Codec& PointerAt::describe() {
  static const auto r = records::RecordBuilder<PointerAt>("PointerAt")
                            .required("path", &PointerAt::path)
                            .optional("line", &PointerAt::line)
                            .optional("endLine", &PointerAt::end_line)
                            .optional("side", &PointerAt::side)
                            .build();
  return r;
}

const records::Codec& DiscoveryStep::describe() {
  using W = records::Writing;
  // `refs` is required although its own lists may all be left out, so a step that names nothing
  // still carries the key. `pointers` and `prompts` must be present too, while `blocks` and
  // `focus` default to empty and are then not written. `text` and `brief` are optional separately;
  // `lint` is what warns about a text without a brief.
  static const auto r = records::RecordBuilder<DiscoveryStep>("DiscoveryStep")
                            .required("id", &DiscoveryStep::id)
                            .required("chapter", &DiscoveryStep::chapter)
                            .required("kind", &DiscoveryStep::kind)
                            .required("title", &DiscoveryStep::title)
                            .required("why", &DiscoveryStep::why)
                            .optional("text", &DiscoveryStep::text)
                            .optional("brief", &DiscoveryStep::brief)
                            .defaulted("blocks", &DiscoveryStep::blocks, Value::array())
                            .written(W::WhenNotEmpty)
                            .required("refs", &DiscoveryStep::refs)
                            .required("pointers", &DiscoveryStep::pointers)
                            .required("prompts", &DiscoveryStep::prompts)
                            .required("minutes", &DiscoveryStep::minutes)
                            .required("effort", &DiscoveryStep::effort)
                            .optional("blocking", &DiscoveryStep::blocking)
                            .defaulted("focus", &DiscoveryStep::focus, Value::array())
                            .written(W::WhenNotEmpty)
                            .required("prov", &DiscoveryStep::prov)
                            .build();
  return r;
}

// The chapter has its own id, and each of its steps repeats the chapter it belongs to, which
// `new_step` derives from the kind. Code that moves a step to another chapter has to keep the two
// in agreement.
const records::Codec& DiscoveryChapter::describe() {
  static const auto r = records::RecordBuilder<DiscoveryChapter>("DiscoveryChapter")
                            .required("id", &DiscoveryChapter::id)
                            .required("title", &DiscoveryChapter::title)
                            .required("steps", &DiscoveryChapter::steps)
                            .build();
  return r;
}

// None of these options has a default, so a scenario always states the choices it was made with.
// `effort` and `focus` use the same enums as the steps.
const records::Codec& DiscoveryOptions::describe() {
  static const auto r = records::RecordBuilder<DiscoveryOptions>("DiscoveryOptions")
                            .required("knowsProject", &DiscoveryOptions::knows_project)
                            .required("knowsContext", &DiscoveryOptions::knows_context)
                            .required("effort", &DiscoveryOptions::effort)
                            .required("focus", &DiscoveryOptions::focus)
                            .required("explain", &DiscoveryOptions::explain)
                            .build();
  return r;
}

// Names a tour by three keys that `ProjectTour` also carries, so that a scenario can refer to a
// tour without holding its content.
const records::Codec& TourRef::describe() {
  static const auto r = records::RecordBuilder<TourRef>("TourRef")
                            .required("repo", &TourRef::repo)
                            .required("commit", &TourRef::commit)
                            .required("createdAt", &TourRef::created_at)
                            .build();
  return r;
}

// The starting state of a reading: the caller supplies the time, and every other member keeps its
// default. `current` is optional, so it starts without a step.
DiscoveryProgress DiscoveryProgress::make(std::string updated_at) {
  DiscoveryProgress p;
  p.updated_at = std::move(updated_at);
  return p;
}

const records::Codec& DiscoveryProgress::describe() {
  // `current` is written as null when there is no step, so its key is still present in a fresh
  // progress. The two calls after it refine that one field and must stay right behind it.
  static const auto r = records::RecordBuilder<DiscoveryProgress>("DiscoveryProgress")
                            .optional("current", &DiscoveryProgress::current)
                            .written(records::Writing::NullWhenAbsent)
                            .needs_element()
                            .required("seen", &DiscoveryProgress::seen)
                            .required("read", &DiscoveryProgress::read)
                            .required("added", &DiscoveryProgress::added)
                            .required("updatedAt", &DiscoveryProgress::updated_at)
                            .build();
  return r;
}

// The outer record of a scenario. `tour` is its one optional key, so a scenario can be read
// without a project tour. The chapters hold the steps, while the progress is kept beside them, so
// that advancing in the reading leaves the steps untouched.
const records::Codec& Discovery::describe() {
  static const auto r = records::RecordBuilder<Discovery>("Discovery")
                            .required("format", &Discovery::format)
                            .required("createdAt", &Discovery::created_at)
                            .required("options", &Discovery::options)
                            .required("viewDigest", &Discovery::view_digest)
                            .optional("tour", &Discovery::tour)
                            .required("chapters", &Discovery::chapters)
                            .required("progress", &Discovery::progress)
                            .required("organiser", &Discovery::organiser)
                            .build();
  return r;
}

// ---- The project tour ----------------------------------------------------------------------

const records::Codec& TourNode::describe() {
  // `sub` is the one key that may be missing; a node always states its layer and its paths, even
  // when there is little to put in them.
  static const auto r = records::RecordBuilder<TourNode>("TourNode")
                            .required("id", &TourNode::id)
                            .required("label", &TourNode::label)
                            .optional("sub", &TourNode::sub)
                            .required("layer", &TourNode::layer)
                            .required("paths", &TourNode::paths)
                            .build();
  return r;
}

// An edge may go without a label but not without either of its ends.
const records::Codec& TourEdge::describe() {
  static const auto r = records::RecordBuilder<TourEdge>("TourEdge")
                            .required("from", &TourEdge::from)
                            .required("to", &TourEdge::to)
                            .optional("label", &TourEdge::label)
                            .build();
  return r;
}

// The three keys are required, so a flow with nothing to show still spells them out.
const records::Codec& TourFlow::describe() {
  static const auto r = records::RecordBuilder<TourFlow>("TourFlow")
                            .required("nodes", &TourFlow::nodes)
                            .required("edges", &TourFlow::edges)
                            .required("path", &TourFlow::path)
                            .build();
  return r;
}

const records::Codec& TourModule::describe() {
  static const auto r = records::RecordBuilder<TourModule>("TourModule")
                            .required("path", &TourModule::path)
                            .required("label", &TourModule::label)
                            .required("text", &TourModule::text)
                            .build();
  return r;
}

// A lighter place than `PointerAt`: a path and perhaps a line, with neither end nor side.
const records::Codec& TermAt::describe() {
  static const auto r =
      records::RecordBuilder<TermAt>("TermAt").required("path", &TermAt::path).optional("line", &TermAt::line).build();
  return r;
}

// `at` may be missing, so a term can be explained without pointing to a place in the project.
const records::Codec& TourTerm::describe() {
  static const auto r = records::RecordBuilder<TourTerm>("TourTerm")
                            .required("term", &TourTerm::term)
                            .required("text", &TourTerm::text)
                            .optional("at", &TourTerm::at)
                            .build();
  return r;
}

// The outer record of a tour, with no optional key at this level: what may be left out sits
// deeper, in nodes, edges and terms. `repo`, `commit` and `createdAt` are the keys that `TourRef`
// repeats; renaming one here calls for the same change there.
const records::Codec& ProjectTour::describe() {
  static const auto r = records::RecordBuilder<ProjectTour>("ProjectTour")
                            .required("format", &ProjectTour::format)
                            .required("repo", &ProjectTour::repo)
                            .required("commit", &ProjectTour::commit)
                            .required("createdAt", &ProjectTour::created_at)
                            .required("summary", &ProjectTour::summary)
                            .required("audience", &ProjectTour::audience)
                            .required("layers", &ProjectTour::layers)
                            .required("flow", &ProjectTour::flow)
                            .required("modules", &ProjectTour::modules)
                            .required("stack", &ProjectTour::stack)
                            .required("glossary", &ProjectTour::glossary)
                            .required("prov", &ProjectTour::prov)
                            .build();
  return r;
}

// Wraps the JSON fault in the general `Error` and lets that type word it, so this model holds no
// wording of its own for faults.
std::string fault_text(const vintrel_core::error::JsonError& e) { return vintrel_core::error::Error(e).text(); }

}  // namespace vintrel_view::discovery::model
