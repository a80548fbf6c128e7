// The records of a reading scenario ("vintrel-discovery/1") and of a project tour
// ("vintrel-tour/1"): chapters, steps, step references, pointers, the tour's flow, modules and
// glossary. Each reads from a JSON value or from JSON text (object or array form, unknown and
// repeated keys refused, the first fault's exact text; from text with its line and column) and is
// written in the two-space pretty form, keys in declaration order.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/error.hpp"
#include "core/records.hpp"
#include "view/answer/types.hpp"
#include "view/model/common.hpp"

namespace vintrel_view::discovery::model {

namespace records = vintrel_core::records;
using records::Value;
using vintrel_view::model::Prov;
using vintrel_view::model::Side;

/// The reading rules of every record here: unknown keys refused, null named "null".
const records::Mode& mode();

// ---- Vocabularies --------------------------------------------------------------------------

enum class DiscoveryFormat { V1 };
/// In increasing depth: a step marked `survol` shows at every effort.
enum class Effort { Survol, Essentiel, Approfondi, Exhaustif };
enum class Focus { Behavior, Security, Data, Tests, Performance, Api };
enum class Explain { Brief, Detailed };
enum class ChapterId { Project, Context, Reading, Wrapup };
enum class StepKind {
  ProjectSummary,
  ProjectModules,
  ProjectGlossary,
  ProjectWhere,
  ContextAsked,
  ContextChanges,
  ContextPlan,
  ContextRecap,
  Note,
  Change,
  Behavior,
  File,
  NotesGroup,
  Tests,
  Spec,
  Deps,
  Checks,
  BlindSpots,
  Matrix,
  Wrapup,
};
enum class TourFormat { V1 };

const records::EnumDesc& describe(DiscoveryFormat);
const records::EnumDesc& describe(Effort);
const records::EnumDesc& describe(Focus);
const records::EnumDesc& describe(Explain);
const records::EnumDesc& describe(ChapterId);
const records::EnumDesc& describe(StepKind);
const records::EnumDesc& describe(TourFormat);

/// The chapter a step of kind `k` belongs to.
ChapterId chapter_of(StepKind k);

// ---- Step references and pointers ------------------------------------------------------------

/// One file of the view, optionally narrowed to some hunks and to lines on one side.
struct FileRef {
  std::string path;
  std::optional<std::vector<std::uint32_t>> hunks;  // absent: every hunk
  std::optional<std::uint32_t> line;
  std::optional<std::uint32_t> end_line;
  std::optional<Side> side;
  bool operator==(const FileRef&) const = default;
  static const records::Codec& describe();
};

/// The records of the view a step is about, one list per section.
struct StepRefs {
  std::vector<std::string> notes;
  std::vector<std::string> changes;
  std::vector<std::string> behaviors;
  std::vector<std::string> criteria;
  std::vector<FileRef> files;
  std::vector<std::string> doors;
  std::vector<std::string> evidence;
  std::vector<std::string> blind_spots;  // by kind
  std::vector<std::string> matrices;
  /// All nine lists empty.
  bool empty() const;
  /// Writes the member "refs" of a step object being written in the pretty form at nesting
  /// `depth` (the step's members are indented `depth` levels): ",\n" unless it is the first
  /// member (then "\n"), the indentation, "\"refs\": " and this record's pretty text.
  void write_json_field(std::string& out, bool first, std::size_t depth) const;
  bool operator==(const StepRefs&) const = default;
  static const records::Codec& describe();
};

/// The place a pointer names: a file of the view, a line or a range, a side.
struct PointerAt {
  std::string path;
  std::optional<std::uint32_t> line;
  std::optional<std::uint32_t> end_line;
  std::optional<Side> side;
  bool operator==(const PointerAt&) const = default;
  static const records::Codec& describe();
};

/// A short text for the reader, optionally tied to a place.
struct Pointer {
  std::string text;
  std::optional<PointerAt> at;
  bool operator==(const Pointer&) const = default;
  /// Takes a plain-string pointer apart: "text (path:line[-end][, avant la MR])". Never fails:
  /// another text becomes the pointer's whole text, with no place.
  static Pointer from_legacy(std::string_view s);
  static const records::Codec& describe();
};

// ---- Chapters and steps --------------------------------------------------------------------

struct DiscoveryStep {
  std::string id;
  ChapterId chapter = ChapterId::Reading;
  StepKind kind = StepKind::Note;
  std::string title;
  std::string why;
  std::optional<std::string> text;
  std::optional<std::string> brief;
  std::vector<answer::AnswerBlock> blocks;
  StepRefs refs;
  std::vector<Pointer> pointers;
  std::vector<std::string> prompts;
  std::uint32_t minutes = 1;
  Effort effort = Effort::Survol;
  std::optional<bool> blocking;
  std::vector<Focus> focus;
  Prov prov;
  bool operator==(const DiscoveryStep&) const = default;
  static const records::Codec& describe();
};

struct DiscoveryChapter {
  ChapterId id = ChapterId::Reading;
  std::string title;
  std::vector<DiscoveryStep> steps;
  bool operator==(const DiscoveryChapter&) const = default;
  static const records::Codec& describe();
};

// ---- The scenario --------------------------------------------------------------------------

struct DiscoveryOptions {
  bool knows_project = false;
  bool knows_context = false;
  Effort effort = Effort::Essentiel;
  std::vector<Focus> focus;
  Explain explain = Explain::Brief;
  bool operator==(const DiscoveryOptions&) const = default;
  static const records::Codec& describe();
};

/// The project tour behind the project chapter.
struct TourRef {
  std::string repo;
  std::string commit;
  std::string created_at;
  bool operator==(const TourRef&) const = default;
  static const records::Codec& describe();
};

struct DiscoveryProgress {
  std::optional<std::string> current;
  std::vector<std::string> seen;
  std::vector<std::string> read;
  std::vector<std::string> added;
  std::string updated_at;
  bool operator==(const DiscoveryProgress&) const = default;
  /// No current step, nothing seen, read or added, updated at `updated_at`.
  static DiscoveryProgress make(std::string updated_at);
  static const records::Codec& describe();
};

struct Discovery {
  DiscoveryFormat format = DiscoveryFormat::V1;
  std::string created_at;
  DiscoveryOptions options;
  std::string view_digest;
  std::optional<TourRef> tour;
  std::vector<DiscoveryChapter> chapters;
  DiscoveryProgress progress;
  Prov organiser;
  bool operator==(const Discovery&) const = default;
  static const records::Codec& describe();
};

// ---- The project tour ----------------------------------------------------------------------

struct TourNode {
  std::string id;
  std::string label;
  std::optional<std::string> sub;
  std::uint32_t layer = 0;
  std::vector<std::string> paths;
  bool operator==(const TourNode&) const = default;
  static const records::Codec& describe();
};

struct TourEdge {
  std::string from;
  std::string to;
  std::optional<std::string> label;
  bool operator==(const TourEdge&) const = default;
  static const records::Codec& describe();
};

struct TourFlow {
  std::vector<TourNode> nodes;
  std::vector<TourEdge> edges;
  std::vector<std::string> path;
  bool operator==(const TourFlow&) const = default;
  static const records::Codec& describe();
};

struct TourModule {
  std::string path;
  std::string label;
  std::string text;
  bool operator==(const TourModule&) const = default;
  static const records::Codec& describe();
};

struct TermAt {
  std::string path;
  std::optional<std::uint32_t> line;
  bool operator==(const TermAt&) const = default;
  static const records::Codec& describe();
};

struct TourTerm {
  std::string term;
  std::string text;
  std::optional<TermAt> at;
  bool operator==(const TourTerm&) const = default;
  static const records::Codec& describe();
};

struct ProjectTour {
  TourFormat format = TourFormat::V1;
  std::string repo;
  std::string commit;
  std::string created_at;
  std::string summary;
  std::vector<std::string> audience;
  std::vector<std::string> layers;
  TourFlow flow;
  std::vector<TourModule> modules;
  std::vector<std::string> stack;
  std::vector<TourTerm> glossary;
  Prov prov;
  bool operator==(const ProjectTour&) const = default;
  static const records::Codec& describe();
};

// ---- Reading and writing -------------------------------------------------------------------

/// Reads a record from a JSON value. Failure: the first fault's text, with no position.
template <class T>
records::ReadResult<T> from_value(Value v) {
  return records::read<T>(std::move(v), mode());
}

/// Reads a record from JSON text (only whitespace after it). Failure: the first fault's text with
/// its line and column.
template <class T>
vintrel_core::error::Result<T, vintrel_core::error::JsonError> from_text(std::string_view text) {
  return records::read_text<T>(text, mode());
}

/// The pretty text of a record: two spaces per level, no final newline.
template <class T>
std::string to_pretty(const T& t) {
  return vintrel_core::json::to_pretty(records::write(t));
}

/// The text of a reading fault from JSON text: "{message} at line {l} column {c}".
std::string fault_text(const vintrel_core::error::JsonError& e);

}  // namespace vintrel_view::discovery::model
