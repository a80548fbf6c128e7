// The answer model: one block of an agent's answer (sixteen kinds tagged by `kind`), the member
// records and vocabularies the blocks hold, their reading from a JSON value or from JSON text
// with the exact texts of their faults, and the writer that gives `kind` first, then the members
// in declaration order with absent ones left out.
//
// Reading is strict: a key a record does not know is refused, null for an optional member is
// its absence, a vocabulary value is a name or a one-key object whose value is null or `{}`, and
// the first fault ends the whole block. Reading fixes shape and types only: counts, lengths and
// references are judged later by the answer checks.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "core/error.hpp"
#include "core/json.hpp"
#include "core/records.hpp"

namespace vintrel_view::answer {

namespace records = vintrel_core::records;
using records::Value;

/// The reading rules of every answer record: unknown keys refused, null named "null", extra
/// array elements "… elements in sequence", "with 1 element" for one member.
const records::Mode& mode();
/// Reads an answer record (object or array form) or vocabulary value by those rules:
/// `Family::read<AnswerPoint>(v)`; the first fault's text. Records are written by
/// `records::write` and `records::write_json`.
using Family = records::Family<mode>;

// ---- Vocabularies ------------------------------------------------------------------------

enum class AnswerTone { Ok, Ko, Warn, Info, Neutral };
enum class AnswerMark { Ok, Ko, Warn, Todo, Ask };
enum class AnswerCalloutTone { Decide, Warn, Info };
enum class AnswerNodeKind { Module, Data, External, Ui };
enum class AnswerEdgeStyle { Call, Data, Removed, New };
enum class AnswerChange { Added, Removed, Modified };
enum class AnswerSceneTone { Ok, Ko, Warn, Neutral };
enum class AnswerProvKind { Exec, Calc, Ai };
/// Which version of the code a block shows; "head" when a block does not say.
enum class AnswerSide { Base, Head };
enum class AnswerScreenSide { Expected, Got };
enum class AnswerCriterionOrigin { File, MrDescription, Ticket };

const records::EnumDesc& describe(AnswerTone);
const records::EnumDesc& describe(AnswerMark);
const records::EnumDesc& describe(AnswerCalloutTone);
const records::EnumDesc& describe(AnswerNodeKind);
const records::EnumDesc& describe(AnswerEdgeStyle);
const records::EnumDesc& describe(AnswerChange);
const records::EnumDesc& describe(AnswerSceneTone);
const records::EnumDesc& describe(AnswerProvKind);
const records::EnumDesc& describe(AnswerSide);
const records::EnumDesc& describe(AnswerScreenSide);
const records::EnumDesc& describe(AnswerCriterionOrigin);

/// The value of vocabulary E whose name is exactly `name`; else "unknown variant `…`, expected …".
template <class E>
records::ReadResult<E> value_named(std::string_view name) {
  return Family::read<E>(Value(std::string(name)));
}

// ---- Member records ----------------------------------------------------------------------

/// One fact of a `points` block.
struct AnswerPoint {
  std::string text;
  std::optional<AnswerMark> mark;
  bool operator==(const AnswerPoint&) const = default;
  static const records::Codec& describe();
};

/// One place to look, in a `refs` block.
struct AnswerRefItem {
  std::string ref;
  std::optional<std::string> why;
  bool operator==(const AnswerRefItem&) const = default;
  static const records::Codec& describe();
};

/// One word of the project, in a `terms` block.
struct AnswerTerm {
  std::string term;
  std::string def;
  std::optional<std::string> at;  // `path:line`
  bool operator==(const AnswerTerm&) const = default;
  static const records::Codec& describe();
};

/// One note on one line of an `annotated` block.
struct AnswerNote {
  std::uint32_t line = 0;
  std::string text;
  AnswerTone tone = AnswerTone::Ok;
  bool operator==(const AnswerNote&) const = default;
  static const records::Codec& describe();
};

/// One line of a file, as the system read it.
struct AnswerSnapLine {
  std::uint32_t n = 0;
  std::string code;
  bool operator==(const AnswerSnapLine&) const = default;
  static const records::Codec& describe();
};

/// One row of a diff: marker `t`, old and new line numbers, text.
struct AnswerSnapRow {
  std::string t;
  std::optional<std::uint32_t> o;
  std::optional<std::uint32_t> n;
  std::string code;
  bool operator==(const AnswerSnapRow&) const = default;
  static const records::Codec& describe();
};

/// The copy of the code a code-bearing block showed when it was recorded.
struct AnswerSnapshot {
  std::optional<std::string> lang;
  std::optional<std::vector<AnswerSnapLine>> lines;
  std::optional<std::vector<AnswerSnapRow>> rows;
  bool operator==(const AnswerSnapshot&) const = default;
  static const records::Codec& describe();
};

/// One step of a `flow` block.
struct AnswerStep {
  std::string label;
  std::optional<std::string> detail;
  std::optional<AnswerTone> tone;
  std::optional<std::string> ref;
  bool operator==(const AnswerStep&) const = default;
  static const records::Codec& describe();
};

/// A value drawn in a `values` block.
struct AnswerValue {
  std::string label;
  std::optional<AnswerTone> tone;
  bool operator==(const AnswerValue&) const = default;
  static const records::Codec& describe();
};

/// The value the specification expects, beside the value after the change.
struct AnswerExpected {
  std::string label;
  std::optional<AnswerTone> tone;
  std::optional<std::string> criterion;
  bool operator==(const AnswerExpected&) const = default;
  static const records::Codec& describe();
};

/// What proves the values of a `values` block.
struct AnswerProv {
  AnswerProvKind k = AnswerProvKind::Exec;
  std::optional<std::string> ref;
  bool operator==(const AnswerProv&) const = default;
  static const records::Codec& describe();
};

/// One cell of a `compare` block.
struct AnswerCell {
  std::string text;
  std::optional<AnswerTone> tone;
  bool operator==(const AnswerCell&) const = default;
  static const records::Codec& describe();
};

/// One row of a `compare` block.
struct AnswerRow {
  std::string label;
  std::vector<AnswerCell> cells;
  bool operator==(const AnswerRow&) const = default;
  static const records::Codec& describe();
};

/// One node of a `graph` block.
struct AnswerNode {
  std::string id;
  std::string label;
  AnswerNodeKind kind = AnswerNodeKind::Module;
  std::optional<AnswerTone> tone;
  std::optional<AnswerChange> change;
  std::optional<std::string> ref;
  bool operator==(const AnswerNode&) const = default;
  static const records::Codec& describe();
};

/// One edge of a `graph` block.
struct AnswerEdge {
  std::string from;
  std::string to;
  std::optional<std::string> label;
  AnswerEdgeStyle style = AnswerEdgeStyle::Call;
  bool operator==(const AnswerEdge&) const = default;
  static const records::Codec& describe();
};

/// One actor of a `scene` block.
struct AnswerLane {
  std::string id;
  std::string label;
  std::optional<AnswerSceneTone> tone;
  bool operator==(const AnswerLane&) const = default;
  static const records::Codec& describe();
};

/// What one actor of a scene does at one moment.
struct AnswerEvent {
  std::string lane;
  std::uint32_t col = 0;
  std::string text;
  std::optional<std::string> detail;
  std::optional<AnswerSceneTone> tone;
  bool operator==(const AnswerEvent&) const = default;
  static const records::Codec& describe();
};

/// Where a criterion is written.
struct AnswerCriterionSource {
  AnswerCriterionOrigin kind = AnswerCriterionOrigin::File;
  std::optional<std::string> path;
  std::optional<std::uint32_t> line;
  std::optional<std::string> key;
  std::optional<std::string> url;
  bool operator==(const AnswerCriterionSource&) const = default;
  static const records::Codec& describe();
};

/// What the specification promises, with the criterion that says so.
struct AnswerPromise {
  std::string text;
  std::optional<std::string> criterion;
  std::optional<std::string> label;
  std::optional<AnswerCriterionSource> source;
  bool operator==(const AnswerPromise&) const = default;
  static const records::Codec& describe();
};

/// What the code gives after the change.
struct AnswerGot {
  std::string text;
  bool operator==(const AnswerGot&) const = default;
  static const records::Codec& describe();
};

/// The expected and the obtained raw payloads of an API.
struct AnswerResponse {
  std::string expected;
  std::string got;
  bool operator==(const AnswerResponse&) const = default;
  static const records::Codec& describe();
};

/// The input field shown on the frames of a screen sketch.
struct AnswerScreenField {
  std::string label;
  std::string value;
  bool operator==(const AnswerScreenField&) const = default;
  static const records::Codec& describe();
};

/// One frame of a screen sketch.
struct AnswerScreenState {
  std::string message;
  std::optional<std::string> detail;
  std::optional<std::string> action;
  bool operator==(const AnswerScreenState&) const = default;
  static const records::Codec& describe();
};

/// What a person sees, as promised and as obtained.
struct AnswerScreen {
  std::optional<std::string> capture;
  std::string title;
  std::optional<AnswerScreenField> field;
  AnswerScreenState expected;
  AnswerScreenState got;
  std::optional<std::vector<AnswerScreenSide>> assumed;
  bool operator==(const AnswerScreen&) const = default;
  static const records::Codec& describe();
};

/// The attempts of a `likelihood` block, the last one breaking.
struct AnswerTries {
  std::uint32_t count = 0;
  std::string label;
  bool operator==(const AnswerTries&) const = default;
  static const records::Codec& describe();
};

// ---- Block kinds ---------------------------------------------------------------------------

struct AnswerBlockText {
  std::string text;
  bool operator==(const AnswerBlockText&) const = default;
  static const records::Codec& describe();
};

struct AnswerBlockPoints {
  std::vector<AnswerPoint> items;
  bool operator==(const AnswerBlockPoints&) const = default;
  static const records::Codec& describe();
};

struct AnswerBlockCallout {
  AnswerCalloutTone tone = AnswerCalloutTone::Decide;
  std::optional<std::string> title;
  std::string text;
  bool operator==(const AnswerBlockCallout&) const = default;
  static const records::Codec& describe();
};

struct AnswerBlockCode {
  std::string path;
  AnswerSide side = AnswerSide::Head;
  std::uint32_t from = 0;
  std::uint32_t to = 0;
  std::optional<std::vector<std::uint32_t>> focus;
  std::optional<std::string> caption;
  std::optional<AnswerSnapshot> snapshot;
  bool operator==(const AnswerBlockCode&) const = default;
  static const records::Codec& describe();
};

struct AnswerBlockDiff {
  std::string path;
  std::uint32_t from = 0;
  std::uint32_t to = 0;
  std::optional<std::string> caption;
  std::optional<AnswerSnapshot> snapshot;
  bool operator==(const AnswerBlockDiff&) const = default;
  static const records::Codec& describe();
};

struct AnswerBlockAnnotated {
  std::string path;
  AnswerSide side = AnswerSide::Head;
  std::uint32_t from = 0;
  std::uint32_t to = 0;
  std::vector<AnswerNote> notes;
  std::optional<std::string> caption;
  std::optional<AnswerSnapshot> snapshot;
  bool operator==(const AnswerBlockAnnotated&) const = default;
  static const records::Codec& describe();
};

struct AnswerBlockFlow {
  std::vector<AnswerStep> steps;
  std::optional<std::string> caption;
  bool operator==(const AnswerBlockFlow&) const = default;
  static const records::Codec& describe();
};

struct AnswerBlockValues {
  std::optional<AnswerValue> before;
  AnswerValue after;
  std::optional<AnswerExpected> expected;
  std::optional<std::string> context;
  std::optional<AnswerProv> prov;
  std::optional<std::string> caption;
  bool operator==(const AnswerBlockValues&) const = default;
  static const records::Codec& describe();
};

struct AnswerBlockCompare {
  std::vector<std::string> columns;
  std::vector<AnswerRow> rows;
  std::optional<std::string> caption;
  bool operator==(const AnswerBlockCompare&) const = default;
  static const records::Codec& describe();
};

struct AnswerBlockGraph {
  std::vector<AnswerNode> nodes;
  std::vector<AnswerEdge> edges;
  std::optional<std::string> caption;
  bool operator==(const AnswerBlockGraph&) const = default;
  static const records::Codec& describe();
};

struct AnswerBlockRefs {
  std::vector<AnswerRefItem> items;
  bool operator==(const AnswerBlockRefs&) const = default;
  static const records::Codec& describe();
};

struct AnswerBlockSuggestion {
  std::string path;
  std::uint32_t from = 0;
  std::uint32_t to = 0;
  std::vector<std::string> replacement;
  std::optional<std::string> caption;
  std::optional<AnswerSnapshot> snapshot;
  bool operator==(const AnswerBlockSuggestion&) const = default;
  static const records::Codec& describe();
};

struct AnswerBlockScene {
  std::vector<AnswerLane> lanes;
  std::vector<std::string> columns;
  std::vector<AnswerEvent> events;
  std::optional<std::string> outcome;
  std::optional<std::string> caption;
  bool operator==(const AnswerBlockScene&) const = default;
  static const records::Codec& describe();
};

struct AnswerBlockExpected {
  std::optional<std::string> behavior;
  std::optional<AnswerPromise> expected;
  std::optional<AnswerGot> got;
  std::optional<AnswerResponse> response;
  std::optional<AnswerScreen> screen;
  std::optional<std::string> caption;
  bool operator==(const AnswerBlockExpected&) const = default;
  static const records::Codec& describe();
};

struct AnswerBlockLikelihood {
  std::string needs;
  std::optional<std::vector<std::string>> guards;
  std::optional<std::string> where;
  std::uint32_t level = 0;
  std::vector<std::string> scale;
  std::optional<AnswerTries> tries;
  std::optional<std::string> caption;
  bool operator==(const AnswerBlockLikelihood&) const = default;
  static const records::Codec& describe();
};

struct AnswerBlockTerms {
  std::vector<AnswerTerm> items;
  bool operator==(const AnswerBlockTerms&) const = default;
  static const records::Codec& describe();
};

/// The sixteen kinds, in declaration order (the order of the kind list in errors).
enum class AnswerKind {
  Text,
  Points,
  Callout,
  Code,
  Diff,
  Annotated,
  Flow,
  Values,
  Compare,
  Graph,
  Refs,
  Suggestion,
  Scene,
  Expected,
  Likelihood,
  Terms,
};
/// The `kind` names: "text", "points", … "terms".
const records::EnumDesc& describe(AnswerKind);

using AnswerBlockVariant = std::variant<AnswerBlockText, AnswerBlockPoints, AnswerBlockCallout, AnswerBlockCode,
                                        AnswerBlockDiff, AnswerBlockAnnotated, AnswerBlockFlow, AnswerBlockValues,
                                        AnswerBlockCompare, AnswerBlockGraph, AnswerBlockRefs, AnswerBlockSuggestion,
                                        AnswerBlockScene, AnswerBlockExpected, AnswerBlockLikelihood, AnswerBlockTerms>;

/// One block of an answer or of a discovery step: exactly one kind.
struct AnswerBlock {
  AnswerBlockVariant value;
  AnswerKind kind() const { return static_cast<AnswerKind>(value.index()); }
  template <class V>
  const V* get() const {
    return std::get_if<V>(&value);
  }
  bool operator==(const AnswerBlock&) const = default;
  /// Tidies the block in place before it is checked: texts trimmed, optional texts that end up
  /// empty removed (and the empty `assumed` and `guards` lists), code paths by `lexical_path`.
  /// No element is removed from a list; nothing is reported.
  void normalize();
  /// Reads and writes blocks (as members of larger records too), always by the answer rules.
  static const records::Codec& describe();
};

/// The lexical normal form of a path named in an answer: trimmed; an absolute path is kept as it
/// is; otherwise its empty and "." parts are dropped (".." parts stay, for the checks to refuse).
std::string lexical_path(std::string_view path);

// ---- Reading -------------------------------------------------------------------------------

/// Reads one block from a JSON value: an object whose `kind` (anywhere among its keys) names the
/// kind, or an array whose first element is the kind. Fault texts carry no position.
records::ReadResult<AnswerBlock> read_block(const Value& v);
/// As above, from a value given up by the caller (its texts and lists are moved).
records::ReadResult<AnswerBlock> read_block(Value&& v);

/// Reads the next value of `c` as one block, every repeated key seen: a fault of the kind (or a
/// repeated `kind`) is placed at the kind, a missing kind and every fault of the members after
/// the block. The cursor's depth limit applies ("recursion limit exceeded").
vintrel_core::error::Result<AnswerBlock, vintrel_core::error::JsonError> read_block(vintrel_core::json::Cursor& c);
/// Reads the next value of `c` as a list of blocks; the first fault ends the list.
vintrel_core::error::Result<std::vector<AnswerBlock>, vintrel_core::error::JsonError> read_blocks(
    vintrel_core::json::Cursor& c);
/// Reads `text`, which must hold one block and nothing else.
vintrel_core::error::Result<AnswerBlock, vintrel_core::error::JsonError> parse_block(std::string_view text);

/// An element of a `blocks` array that did not read.
struct BlockFault {
  std::size_t index = 0;
  std::string path;     // "/blocks/{index}"
  std::string message;  // "not a valid block: {fault}"
};
/// The elements of a `blocks` array that read, in order, and one fault per element that did not.
struct BlockList {
  std::vector<AnswerBlock> blocks;
  std::vector<BlockFault> faults;
};
/// Reads every element of `elements` (a JSON array; anything else is one fault at "/blocks").
BlockList read_block_elements(const Value& elements);

// ---- Writing -------------------------------------------------------------------------------

/// The block as a JSON value: `kind` first, then the members present in declaration order.
Value write_block(const AnswerBlock& b);
/// The blocks as a JSON array of `write_block` objects, in order.
Value write_blocks(const std::vector<AnswerBlock>& blocks);
/// Appends the block's compact text (the compact writing of `write_block`).
void write_block_compact(const AnswerBlock& b, std::string& out);
/// Appends the block's indented text, `step` spaces per level, its lines after the first indented
/// `depth` levels so that it nests at its place in an enclosing document.
void write_block_pretty(const AnswerBlock& b, std::string& out, std::size_t step = 2, std::size_t depth = 0);

}  // namespace vintrel_view::answer
