// The typed form of a whole "vintrel-view/1" document: its 28 sections, read from a parsed JSON
// value and written back as a JSON value or as the compact text the view digest hashes.
#pragma once

#include "view/model/common.hpp"
#include "view/model/checks.hpp"
#include "view/model/evidence.hpp"
#include "view/model/figures.hpp"
#include "view/model/files.hpp"
#include "view/model/notes.hpp"
#include "view/model/review.hpp"
#include "view/model/run.hpp"
#include "view/model/views.hpp"

namespace vintrel_view::model {

/// The format tag; its one spelling is "vintrel-view/1".
enum class Format { VintrelView1 };
const records::EnumDesc& describe(Format);

/// A whole view: every section typed, optional ones absent when missing or null.
struct ViewDocument {
  std::optional<std::string> schema;  // "$schema"
  Format format = Format::VintrelView1;
  Run run;
  std::string title;
  std::optional<Nature> nature;
  Brief brief;
  std::optional<std::vector<Criterion>> criteria;
  std::optional<std::vector<MrChange>> changes;
  std::optional<std::vector<Subject>> subjects;
  std::vector<File> files;
  std::optional<std::vector<Evidence>> evidence;
  std::optional<std::vector<Execution>> executions;
  std::optional<std::vector<Behavior>> behaviors;
  std::optional<std::vector<Axis>> axes;
  std::optional<std::vector<Trace>> traces;
  std::optional<std::vector<Screen>> screens;
  std::optional<std::vector<Graph>> graphs;
  std::optional<std::vector<EntityDiff>> entity_diffs;
  std::optional<std::vector<Matrix>> matrices;
  std::optional<std::vector<Metric>> metrics;
  std::optional<std::vector<BlindSpot>> blind_spots;
  std::vector<View> views;
  std::optional<std::vector<Annotation>> annotations;
  std::optional<std::vector<Note>> notes;
  std::optional<std::vector<Thread>> threads;
  Domains domains;
  std::optional<std::vector<Door>> doors;
  std::optional<std::vector<SubjectBox>> boxes;

  bool operator==(const ViewDocument&) const = default;

  /// Reads a whole document (object or array form). Failure: the first fault's text, with no
  /// location; nothing of the document is kept.
  static records::ReadResult<ViewDocument> from_value(Value v);
  /// As `from_value`, reading `v` in place: its texts and lists are moved out, and what is left
  /// of it stays the caller's to drop.
  static records::ReadResult<ViewDocument> read_from(Value& v);
  /// The document as a JSON object, sections in declaration order, absent ones left out.
  Value serialize() const;
  /// Appends the document's compact JSON text to `buf`.
  void write_json(std::string& buf) const;
  /// Hands the same text to `sink` in pieces, in order, its long lists written on several threads.
  void write_json_pieces(const std::function<void(std::string_view)>& sink) const;

  static const records::Codec& describe();
};

}  // namespace vintrel_view::model
