// Figure records of the review document: behaviours, axes, traces, screens and sketches,
// graphs, entity diffs and their links. Each is declared once on the typed-records engine.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <variant>
#include <vector>

#include "core/records.hpp"
#include "view/model/common.hpp"

namespace vintrel_view::model {

// ---- Behaviours ------------------------------------------------------------------------

/// The dimension of an entry door that one case explores, and its value there.
struct Vary {
  std::string dim;
  std::string val;
  bool operator==(const Vary&) const = default;
  static const records::Codec& describe();
};

/// The input given to a subject.
struct Input {
  std::string label;
  std::optional<std::string> code;
  std::optional<std::string> given;
  std::optional<std::string> door;
  std::optional<Vary> vary;
  bool operator==(const Input&) const = default;
  static const records::Codec& describe();
};

/// What a criterion expects of an input.
struct Expected {
  std::string criterion;
  std::string out;
  std::optional<std::string> to;
  bool operator==(const Expected&) const = default;
  static const records::Codec& describe();
};

/// A side effect that leaves through an exit door.
struct DoorEffect {
  std::string to;
  std::string text;
  bool operator==(const DoorEffect&) const = default;
  static const records::Codec& describe();
};

/// A side effect: plain words, or words with their exit door.
struct Effect {
  std::variant<std::string, DoorEffect> value;
  bool operator==(const Effect&) const = default;
  static const records::Codec& describe();
};

/// One side (base or head) of a behaviour.
struct Io {
  std::string out;
  std::optional<std::vector<Effect>> effects;
  std::optional<bool> absent;
  std::optional<std::string> to;
  bool operator==(const Io&) const = default;
  static const records::Codec& describe();
};

/// One input, its output before and after the change, the expectation and a verdict.
struct Behavior {
  std::string id;
  std::string subject;
  std::optional<std::string> actor;
  Input input;
  Io base;
  Io head;
  std::optional<Expected> expected;
  Verdict verdict{};
  std::optional<std::string> why;
  std::optional<std::string> explain;
  std::optional<std::vector<Loc>> at;
  std::optional<std::string> screen;
  Prov prov;
  std::optional<std::string> variant;
  std::optional<std::vector<std::string>> inside;
  bool operator==(const Behavior&) const = default;
  static const records::Codec& describe();
};

// ---- Axes ------------------------------------------------------------------------------

/// The colour of an axis band.
enum class Tone { Ok, Ko, Warn, Neutral, Absent };
const records::EnumDesc& describe(Tone);

/// One band of a row: a range of the scale and what happens in it.
struct Segment {
  records::Number from;
  records::Number to;
  std::string label;
  Tone tone{};
  bool operator==(const Segment&) const = default;
  static const records::Codec& describe();
};

/// The rows of an axis.
struct Bands {
  std::optional<std::vector<Segment>> spec;
  std::vector<Segment> base;
  std::vector<Segment> head;
  bool operator==(const Bands&) const = default;
  static const records::Codec& describe();
};

/// A notable cut point on the scale.
struct Boundary {
  records::Number at;
  std::string label;
  Verdict verdict{};
  bool operator==(const Boundary&) const = default;
  static const records::Codec& describe();
};

/// A behaviour placed on the scale.
struct Sample {
  records::Number at;
  std::string behavior;
  bool operator==(const Sample&) const = default;
  static const records::Codec& describe();
};

/// The domain of one input drawn as a scale with rows of bands.
struct Axis {
  std::string id;
  std::string label;
  std::optional<std::string> subject;
  std::optional<std::string> unit;
  records::Number min;
  records::Number max;
  std::optional<std::vector<std::string>> steps;
  Bands bands;
  std::optional<std::vector<Boundary>> boundaries;
  std::optional<std::vector<Sample>> samples;
  std::optional<Prov> prov;
  bool operator==(const Axis&) const = default;
  static const records::Codec& describe();
};

// ---- Traces ----------------------------------------------------------------------------

/// What one side of a trace step receives and produces.
struct TraceSide {
  std::optional<std::string> in;
  std::optional<std::string> out;
  bool operator==(const TraceSide&) const = default;
  static const records::Codec& describe();
};

/// A side slot: absent (outer empty), null (inner empty) or a side.
using SideSlot = std::optional<std::optional<TraceSide>>;

/// One subject on the path of a trace.
struct TraceStep {
  std::string subject;
  SideSlot base;
  SideSlot head;
  std::optional<bool> diverges;
  std::optional<std::string> note;
  std::optional<Loc> at;
  std::optional<Prov> prov;
  bool operator==(const TraceStep&) const = default;
  static const records::Codec& describe();
};

/// The path of one behaviour's input through subjects.
struct Trace {
  std::string id;
  std::string behavior;
  std::vector<TraceStep> steps;
  bool operator==(const Trace&) const = default;
  static const records::Codec& describe();
};

// ---- Sketches and screens ----------------------------------------------------------------

/// What a wireframe element is; the renderer picks its drawing.
enum class SketchRole {
  Bar,
  Card,
  Title,
  Text,
  Muted,
  Button,
  Input,
  Avatar,
  Badge,
  Image,
  Divider,
  Error,
  Toast,
  Icon,
  Toggle,
  Overlay,
};
const records::EnumDesc& describe(SketchRole);

/// One wireframe element.
struct SketchEl {
  records::Number x;
  records::Number y;
  std::optional<records::Number> w;
  std::optional<records::Number> h;
  SketchRole role{};
  std::optional<std::string> t;
  std::optional<bool> overflow;
  std::optional<std::string> a11y;
  bool operator==(const SketchEl&) const = default;
  static const records::Codec& describe();
};

/// A wireframe drawn from roles.
struct Sketch {
  records::Number w;
  records::Number h;
  std::vector<SketchEl> els;
  bool operator==(const Sketch&) const = default;
  static const records::Codec& describe();
};

/// How the change in a screen region is judged.
enum class RegionTone { Ko, Warn, Ok };
const records::EnumDesc& describe(RegionTone);

/// Where the images of a screen come from.
enum class ScreenOrigin { Capture, MrDescription };
const records::EnumDesc& describe(ScreenOrigin);

/// One side of a screen: an image, a sketch, or nothing.
struct ScreenSide {
  std::optional<std::string> image;
  std::optional<Sketch> sketch;
  std::optional<bool> absent;
  bool operator==(const ScreenSide&) const = default;
  static const records::Codec& describe();
};

/// An area of a screen that changes.
struct Region {
  records::Number x;
  records::Number y;
  records::Number w;
  records::Number h;
  std::optional<RegionTone> tone;
  bool operator==(const Region&) const = default;
  static const records::Codec& describe();
};

/// What changes on a screen, one note per change.
struct ScreenNote {
  std::string text;
  std::optional<std::string> why;
  Verdict verdict{};
  std::optional<Loc> at;
  std::optional<std::string> behavior;
  bool operator==(const ScreenNote&) const = default;
  static const records::Codec& describe();
};

/// A screen before and after the change.
struct Screen {
  std::string id;
  std::string title;
  std::optional<std::string> meta;
  std::optional<records::Number> diff_ratio;
  ScreenSide base;
  ScreenSide head;
  std::optional<std::vector<Region>> regions;
  std::optional<std::vector<ScreenNote>> notes;
  std::optional<Prov> prov;
  std::optional<ScreenOrigin> origin;
  bool operator==(const Screen&) const = default;
  static const records::Codec& describe();
};

// ---- Graphs ----------------------------------------------------------------------------

/// A module, component or resource of a graph.
struct GraphNode {
  std::string id;
  std::string label;
  std::optional<std::string> layer;
  ChangeKind change{};
  std::optional<std::string> sub;
  std::optional<Verdict> verdict;
  std::optional<std::string> subject;
  std::optional<Loc> at;
  bool operator==(const GraphNode&) const = default;
  static const records::Codec& describe();
};

/// A dependency between two nodes of a graph.
struct GraphEdge {
  std::string from;
  std::string to;
  ChangeKind change{};
  std::optional<std::string> label;
  std::optional<bool> bad;
  bool operator==(const GraphEdge&) const = default;
  static const records::Codec& describe();
};

/// Nodes and edges, base and head superimposed.
struct Graph {
  std::string id;
  std::string title;
  std::optional<std::vector<std::string>> layers;
  std::vector<GraphNode> nodes;
  std::vector<GraphEdge> edges;
  std::optional<Prov> prov;
  bool operator==(const Graph&) const = default;
  static const records::Codec& describe();
};

// ---- Entity diffs and links ----------------------------------------------------------------

/// Which tab draws an entity diff.
enum class EntityDomain { Data, Architecture, Dependencies, Contract, Infra, Permissions, Config, Device, Other };
const records::EnumDesc& describe(EntityDomain);

/// An item's part in its model's keys.
enum class EntityKey { Primary, Partition, Sort, Foreign, Unique, Index };
const records::EnumDesc& describe(EntityKey);

/// A data model, the places of use of an unread technology, or plumbing.
enum class EntityRole { Model, Usage, Technical };
const records::EnumDesc& describe(EntityRole);

/// What a technology does; orders the lanes of the data schema.
enum class DataFamily { Api, Message, Store, Cache, Device };
const records::EnumDesc& describe(DataFamily);

/// A text that may be absent (outer empty), null (inner empty) or given.
using NullableText = std::optional<std::optional<std::string>>;

/// A field, column, property, operation or permission, before and after.
struct EntityItem {
  std::string name;
  NullableText before;
  NullableText after;
  ChangeKind change{};
  std::optional<EntityKey> key;
  std::optional<std::string> note;
  std::optional<Verdict> verdict;
  std::optional<Loc> at;
  std::optional<Prov> prov;
  bool operator==(const EntityItem&) const = default;
  static const records::Codec& describe();
};

/// One object compared before and after the change.
struct EntityGroup {
  std::string id;
  std::string label;
  std::optional<std::string> kind;
  ChangeKind change{};
  std::vector<EntityItem> items;
  std::optional<std::string> tech;
  std::optional<DataFamily> family;
  std::optional<std::string> place;
  std::optional<EntityRole> role;
  std::optional<Loc> at;
  std::optional<std::string> note;
  std::optional<Verdict> verdict;
  bool operator==(const EntityGroup&) const = default;
  static const records::Codec& describe();
};

/// One end of an entity link: a group, maybe one of its items, maybe in another diff.
struct EntityEnd {
  std::optional<std::string> diff;
  std::string group;
  std::optional<std::string> item;
  bool operator==(const EntityEnd&) const = default;
  static const records::Codec& describe();
};

/// A line drawn between two objects of entity diffs.
struct EntityLink {
  EntityEnd from;
  EntityEnd to;
  ChangeKind change{};
  std::optional<std::string> label;
  bool operator==(const EntityLink&) const = default;
  static const records::Codec& describe();
};

/// The structured before and after of any kind of object.
struct EntityDiff {
  std::string id;
  std::string title;
  std::vector<EntityGroup> groups;
  EntityDomain domain{};
  std::optional<std::vector<EntityLink>> links;
  std::optional<Prov> prov;
  bool operator==(const EntityDiff&) const = default;
  static const records::Codec& describe();
};

}  // namespace vintrel_view::model
