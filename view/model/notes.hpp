// Remark records of the review document: annotations with their proofs, notes with their
// figures, and question threads with their sources. Each is declared once on the
// typed-records engine.
#pragma once

#include <optional>
#include <string>
#include <variant>
#include <vector>

#include "core/json.hpp"
#include "core/records.hpp"
#include "view/answer/source.hpp"
#include "view/model/common.hpp"

namespace vintrel_view::model {

// ---- Annotations -----------------------------------------------------------------------

/// One piece of evidence behind an annotation.
struct Proof {
  ProvKind k{};
  std::string label;
  std::string text;
  std::optional<std::string> ref;
  bool operator==(const Proof&) const = default;
  static const records::Codec& describe();
};

/// What one line of code means, with proofs at hand.
struct Annotation {
  std::optional<std::string> id;
  Loc at;
  std::string title;
  std::string text;
  std::optional<std::vector<Proof>> proofs;
  std::optional<std::vector<std::string>> behaviors;
  std::optional<std::string> screen;
  Prov prov;
  bool operator==(const Annotation&) const = default;
  static const records::Codec& describe();
};

// ---- Note figures ------------------------------------------------------------------------

/// The constant `kind` of each figure shape.
enum class FigureValuesKind { Values };
const records::EnumDesc& describe(FigureValuesKind);
enum class FigureFlowKind { Flow };
const records::EnumDesc& describe(FigureFlowKind);
enum class FigureFilesKind { Files };
const records::EnumDesc& describe(FigureFilesKind);

/// How a flow step fares.
enum class FlowTone { Ok, Ko, Warn, Neutral };
const records::EnumDesc& describe(FlowTone);

/// A value before and after the change, with the expected one beside it.
struct FigureValues {
  FigureValuesKind kind{};
  std::optional<std::string> label;
  std::optional<std::string> before;
  std::string after;
  std::optional<std::string> expected;
  std::optional<std::string> criterion;
  bool operator==(const FigureValues&) const = default;
  static const records::Codec& describe();
};

/// One pill of a flow.
struct FlowStep {
  std::string label;
  std::optional<std::string> note;
  std::optional<std::string> code;
  std::optional<FlowTone> tone;
  bool operator==(const FlowStep&) const = default;
  static const records::Codec& describe();
};

/// A path through the code drawn as linked pills.
struct FigureFlow {
  FigureFlowKind kind{};
  std::optional<std::string> label;
  std::vector<FlowStep> steps;
  bool operator==(const FigureFlow&) const = default;
  static const records::Codec& describe();
};

/// One named group of files.
struct FileGroup {
  std::string label;
  std::vector<std::string> paths;
  bool operator==(const FileGroup&) const = default;
  static const records::Codec& describe();
};

/// The files a note is about, in named groups.
struct FigureFiles {
  FigureFilesKind kind{};
  std::optional<std::string> label;
  std::vector<FileGroup> groups;
  bool operator==(const FigureFiles&) const = default;
  static const records::Codec& describe();
};

/// Data drawn next to a note: one of three shapes, told apart by their `kind`.
struct Figure {
  std::variant<FigureValues, FigureFlow, FigureFiles> value;
  bool operator==(const Figure&) const = default;
  static const records::Codec& describe();
};

// ---- Notes -----------------------------------------------------------------------------

/// Gravity of a note.
enum class NoteSeverity { High, Medium, Low };
const records::EnumDesc& describe(NoteSeverity);

/// Outcome of a note's verification.
enum class NoteStatus { Proposed, Verified, Rejected };
const records::EnumDesc& describe(NoteStatus);

/// Nature of the risk a note names.
enum class NoteKind {
  Spec,
  Regression,
  Security,
  Data,
  Contract,
  Test,
  Deploy,
  Perf,
  Ux,
  Scope,
  Maintainability,
};
const records::EnumDesc& describe(NoteKind);

/// One judgement remark of a review.
struct Note {
  std::string id;
  std::optional<std::string> key;
  std::optional<std::string> source;
  NoteSeverity severity{};
  std::optional<NoteKind> kind;
  std::optional<std::string> title;
  std::string claim;
  std::optional<std::string> impact;
  std::optional<std::string> proof;
  std::optional<std::string> question;
  NoteStatus status{};
  std::optional<std::string> rejection_reason;
  std::optional<bool> blocking;
  std::optional<Loc> at;
  std::optional<std::vector<Loc>> also_at;
  std::optional<Figure> figure;
  std::optional<std::vector<std::string>> behaviors;
  Prov prov;
  bool operator==(const Note&) const = default;
  static const records::Codec& describe();
};

// ---- Threads ---------------------------------------------------------------------------

/// The state of a thread.
enum class ThreadStatus { Open, Answered, CannotAnswer };
const records::EnumDesc& describe(ThreadStatus);

/// One thing an answer rests on: a plain text, or the typed source of the answer journal.
struct ThreadSource {
  std::variant<std::string, answer::AnswerSource> value;
  bool operator==(const ThreadSource&) const = default;
  static const records::Codec& describe();
};

/// A question asked about a line, with its answer when there is one.
struct Thread {
  std::optional<std::string> id;
  std::string question;
  std::optional<std::string> answer;
  std::optional<ThreadStatus> status;
  std::string by;
  std::optional<Loc> at;
  std::optional<std::string> note;
  std::optional<std::vector<ThreadSource>> sources;
  /// The rich answer document, kept as given.
  std::optional<vintrel_core::json::Value> doc;
  bool operator==(const Thread&) const = default;
  static const records::Codec& describe();
};

}  // namespace vintrel_view::model
