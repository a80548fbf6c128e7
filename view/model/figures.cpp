/*
 * Builds the descriptions that map the figure records and enums to document keys and names. Each
 * describe() creates its description in a function-local static on the first call, which C++ makes
 * thread-safe and which avoids any dependence on initialisation order between source files.
 * Callers get a reference that stays valid until static destruction. Plain members are declared
 * required, std::optional members optional, and members with two nested optionals go through
 * optional_keeps_null; a member whose type changes must change its declaration as well. The quoted
 * keys are the document format, so renaming a C++ member leaves them alone.
 */
#include "view/model/figures.hpp"

namespace vintrel_view::model {

namespace {
// Shortens the builder's name for the declarations below. The record type is still given
// explicitly, and the member pointers that follow must belong to it.
template <class R>
using B = records::RecordBuilder<R>;
}  // namespace

// ---- Behaviours ------------------------------------------------------------------------

const records::Codec& Vary::describe() {
  static const auto d = B<Vary>("Vary").required("dim", &Vary::dim).required("val", &Vary::val).build();
  return d;
}

// With label as the one required key, code, given, door and vary can each be missing on their own.
// Test each optional before reading it; a present door says nothing about vary.
const records::Codec& Input::describe() {
  static const auto d = B<Input>("Input")
                            .required("label", &Input::label)
                            .optional("code", &Input::code)
                            .optional("given", &Input::given)
                            .optional("door", &Input::door)
                            .optional("vary", &Input::vary)
                            .build();
  return d;
}

// The criterion and out are both required, so an expectation cannot be declared with a criterion
// alone. When no expectation exists, the whole Expected is left unset in Behavior instead.
const records::Codec& Expected::describe() {
  static const auto d = B<Expected>("Expected")
                            .required("criterion", &Expected::criterion)
                            .required("out", &Expected::out)
                            .optional("to", &Expected::to)
                            .build();
  return d;
}

const records::Codec& DoorEffect::describe() {
  static const auto d =
      B<DoorEffect>("DoorEffect").required("to", &DoorEffect::to).required("text", &DoorEffect::text).build();
  return d;
}

const records::Codec& Effect::describe() {
  // No field says which alternative is held, so the shape of the value has to: a bare string is
  // the first one, a record with to and text is the DoorEffect. A further alternative must differ
  // in shape from both. Taking the variant type from the member with decltype keeps the list of
  // alternatives in one place, the struct.
  static const records::UntaggedUnion<Effect, decltype(Effect::value)> d("Effect", &Effect::value);
  return d;
}

// The absent flag is an optional bool with three states: unset, false and true. Testing the
// optional itself is true even when it holds false, so read it with value_or(false). The out text
// is required even for a side marked absent.
const records::Codec& Io::describe() {
  static const auto d = B<Io>("Io")
                            .required("out", &Io::out)
                            .optional("effects", &Io::effects)
                            .optional("absent", &Io::absent)
                            .optional("to", &Io::to)
                            .build();
  return d;
}

// Both base and head are required here, so a side that does not exist is still written as an Io,
// with its absent flag, rather than left out. The at key holds a list of Loc, while other records
// use the same key for a single Loc or, in Boundary and Sample, for a number.
const records::Codec& Behavior::describe() {
  static const auto d = B<Behavior>("Behavior")
                            .required("id", &Behavior::id)
                            .required("subject", &Behavior::subject)
                            .optional("actor", &Behavior::actor)
                            .required("input", &Behavior::input)
                            .required("base", &Behavior::base)
                            .required("head", &Behavior::head)
                            .optional("expected", &Behavior::expected)
                            .required("verdict", &Behavior::verdict)
                            .optional("why", &Behavior::why)
                            .optional("explain", &Behavior::explain)
                            .optional("at", &Behavior::at)
                            .optional("screen", &Behavior::screen)
                            .required("prov", &Behavior::prov)
                            .optional("variant", &Behavior::variant)
                            .optional("inside", &Behavior::inside)
                            .build();
  return d;
}

// ---- Axes ------------------------------------------------------------------------------

const records::EnumDesc& describe(Tone) {
  // Names follow the order of the enumerators, from Ok at 0 to Absent at 4. A default-built
  // Segment therefore has the tone "ok" until code sets another.
  static const records::EnumDesc d{"Tone", {"ok", "ko", "warn", "neutral", "absent"}};
  return d;
}

// Both ends of the range are written out, so a segment does not depend on its neighbours for its
// extent. No rule between from and to is stated here.
const records::Codec& Segment::describe() {
  static const auto d = B<Segment>("Segment")
                            .required("from", &Segment::from)
                            .required("to", &Segment::to)
                            .required("label", &Segment::label)
                            .required("tone", &Segment::tone)
                            .build();
  return d;
}

// The base and head rows are required but may be empty lists; spec may be missing altogether,
// which differs from a spec row with no segments.
const records::Codec& Bands::describe() {
  static const auto d = B<Bands>("Bands")
                            .optional("spec", &Bands::spec)
                            .required("base", &Bands::base)
                            .required("head", &Bands::head)
                            .build();
  return d;
}

const records::Codec& Boundary::describe() {
  static const auto d = B<Boundary>("Boundary")
                            .required("at", &Boundary::at)
                            .required("label", &Boundary::label)
                            .required("verdict", &Boundary::verdict)
                            .build();
  return d;
}

// The behavior is held as text, not as a nested Behavior record, so finding the record it refers
// to is up to the code that reads the axis.
const records::Codec& Sample::describe() {
  static const auto d = B<Sample>("Sample").required("at", &Sample::at).required("behavior", &Sample::behavior).build();
  return d;
}

// The scale's min and max and its bands are required, while steps, boundaries and samples are
// additions that drawing code must be ready to do without.
const records::Codec& Axis::describe() {
  static const auto d = B<Axis>("Axis")
                            .required("id", &Axis::id)
                            .required("label", &Axis::label)
                            .optional("subject", &Axis::subject)
                            .optional("unit", &Axis::unit)
                            .required("min", &Axis::min)
                            .required("max", &Axis::max)
                            .optional("steps", &Axis::steps)
                            .required("bands", &Axis::bands)
                            .optional("boundaries", &Axis::boundaries)
                            .optional("samples", &Axis::samples)
                            .optional("prov", &Axis::prov)
                            .build();
  return d;
}

// ---- Traces ----------------------------------------------------------------------------

const records::Codec& TraceSide::describe() {
  static const auto d =
      B<TraceSide>("TraceSide").optional("in", &TraceSide::in).optional("out", &TraceSide::out).build();
  return d;
}

// Base and head use optional_keeps_null because a missing key and an explicit null mean different
// things. For a null base, step.base.has_value() is true but step.base->has_value() is false; code
// that tests the outer level alone and then reads the side would dereference an empty optional.
const records::Codec& TraceStep::describe() {
  static const auto d = B<TraceStep>("TraceStep")
                            .required("subject", &TraceStep::subject)
                            .optional_keeps_null("base", &TraceStep::base)
                            .optional_keeps_null("head", &TraceStep::head)
                            .optional("diverges", &TraceStep::diverges)
                            .optional("note", &TraceStep::note)
                            .optional("at", &TraceStep::at)
                            .optional("prov", &TraceStep::prov)
                            .build();
  return d;
}

// The steps form a vector, so the order of the path is the order of the list and must be kept when
// steps are copied or filtered.
const records::Codec& Trace::describe() {
  static const auto d = B<Trace>("Trace")
                            .required("id", &Trace::id)
                            .required("behavior", &Trace::behavior)
                            .required("steps", &Trace::steps)
                            .build();
  return d;
}

// ---- Sketches and screens ----------------------------------------------------------------

const records::EnumDesc& describe(SketchRole) {
  // Sixteen names in enumerator order, "bar" at 0 to "overlay" at 15. The enum is scoped, which
  // keeps SketchRole::Input apart from the Input record in the same namespace.
  static const records::EnumDesc d{"SketchRole",
                                   {"bar", "card", "title", "text", "muted", "button", "input", "avatar", "badge",
                                    "image", "divider", "error", "toast", "icon", "toggle", "overlay"}};
  return d;
}

// Here w and h are optional, whereas Sketch and Region require them, so code shared between these
// records must handle an element without them.
const records::Codec& SketchEl::describe() {
  static const auto d = B<SketchEl>("SketchEl")
                            .required("x", &SketchEl::x)
                            .required("y", &SketchEl::y)
                            .optional("w", &SketchEl::w)
                            .optional("h", &SketchEl::h)
                            .required("role", &SketchEl::role)
                            .optional("t", &SketchEl::t)
                            .optional("overflow", &SketchEl::overflow)
                            .optional("a11y", &SketchEl::a11y)
                            .build();
  return d;
}

const records::Codec& Sketch::describe() {
  static const auto d =
      B<Sketch>("Sketch").required("w", &Sketch::w).required("h", &Sketch::h).required("els", &Sketch::els).build();
  return d;
}

// The order differs from Tone: "ko" is 0 here but 1 there, and "ok" is 2 here but 0 there. Convert
// between the two by name or with a switch; a numeric cast would turn Ko into Ok.
const records::EnumDesc& describe(RegionTone) {
  static const records::EnumDesc d{"RegionTone", {"ko", "warn", "ok"}};
  return d;
}

const records::EnumDesc& describe(ScreenOrigin) {
  static const records::EnumDesc d{"ScreenOrigin", {"capture", "mr-description"}};
  return d;
}

// All three keys are optional, and nothing here makes image and sketch exclude each other. A
// reader needs its own order of preference and a case for a side that has none of them.
const records::Codec& ScreenSide::describe() {
  static const auto d = B<ScreenSide>("ScreenSide")
                            .optional("image", &ScreenSide::image)
                            .optional("sketch", &ScreenSide::sketch)
                            .optional("absent", &ScreenSide::absent)
                            .build();
  return d;
}

const records::Codec& Region::describe() {
  static const auto d = B<Region>("Region")
                            .required("x", &Region::x)
                            .required("y", &Region::y)
                            .required("w", &Region::w)
                            .required("h", &Region::h)
                            .optional("tone", &Region::tone)
                            .build();
  return d;
}

const records::Codec& ScreenNote::describe() {
  static const auto d = B<ScreenNote>("ScreenNote")
                            .required("text", &ScreenNote::text)
                            .optional("why", &ScreenNote::why)
                            .required("verdict", &ScreenNote::verdict)
                            .optional("at", &ScreenNote::at)
                            .optional("behavior", &ScreenNote::behavior)
                            .build();
  return d;
}

// The key diffRatio maps to diff_ratio, the one member in these figure records whose name differs
// from its key. Both sides are required, though a ScreenSide can itself be empty. Unset regions or
// notes are distinct from empty lists when two screens are compared.
const records::Codec& Screen::describe() {
  static const auto d = B<Screen>("Screen")
                            .required("id", &Screen::id)
                            .required("title", &Screen::title)
                            .optional("meta", &Screen::meta)
                            .optional("diffRatio", &Screen::diff_ratio)
                            .required("base", &Screen::base)
                            .required("head", &Screen::head)
                            .optional("regions", &Screen::regions)
                            .optional("notes", &Screen::notes)
                            .optional("prov", &Screen::prov)
                            .optional("origin", &Screen::origin)
                            .build();
  return d;
}

// ---- Graphs ----------------------------------------------------------------------------

const records::Codec& GraphNode::describe() {
  // The change is required but the verdict is not, so a node can be marked as changed without
  // being judged. Treat an unset verdict as its own case, not as the first Verdict value.
  static const auto d = B<GraphNode>("GraphNode")
                            .required("id", &GraphNode::id)
                            .required("label", &GraphNode::label)
                            .optional("layer", &GraphNode::layer)
                            .required("change", &GraphNode::change)
                            .optional("sub", &GraphNode::sub)
                            .optional("verdict", &GraphNode::verdict)
                            .optional("subject", &GraphNode::subject)
                            .optional("at", &GraphNode::at)
                            .build();
  return d;
}

// Both ends are plain text, unlike EntityLink, whose ends are records. Like the other optional
// flags, bad may be present and false, so test its value and not just its presence.
const records::Codec& GraphEdge::describe() {
  static const auto d = B<GraphEdge>("GraphEdge")
                            .required("from", &GraphEdge::from)
                            .required("to", &GraphEdge::to)
                            .required("change", &GraphEdge::change)
                            .optional("label", &GraphEdge::label)
                            .optional("bad", &GraphEdge::bad)
                            .build();
  return d;
}

const records::Codec& Graph::describe() {
  static const auto d = B<Graph>("Graph")
                            .required("id", &Graph::id)
                            .required("title", &Graph::title)
                            .optional("layers", &Graph::layers)
                            .required("nodes", &Graph::nodes)
                            .required("edges", &Graph::edges)
                            .optional("prov", &Graph::prov)
                            .build();
  return d;
}

// ---- Entity diffs and links ----------------------------------------------------------------

const records::EnumDesc& describe(EntityDomain) {
  // The value-initialised domain of a default-built EntityDiff is Data, the first name here, so
  // code that creates a diff for another domain must set it.
  static const records::EnumDesc d{
      "EntityDomain",
      {"data", "architecture", "dependencies", "contract", "infra", "permissions", "config", "device", "other"}};
  return d;
}

const records::EnumDesc& describe(EntityKey) {
  static const records::EnumDesc d{"EntityKey", {"primary", "partition", "sort", "foreign", "unique", "index"}};
  return d;
}

const records::EnumDesc& describe(EntityRole) {
  static const records::EnumDesc d{"EntityRole", {"model", "usage", "technical"}};
  return d;
}

// The order of this enum also orders the lanes of the data schema. Moving an enumerator changes
// that layout and needs the same move in this list.
const records::EnumDesc& describe(DataFamily) {
  static const records::EnumDesc d{"DataFamily", {"api", "message", "store", "cache", "device"}};
  return d;
}

// Before and after keep null apart from a missing key. For a value that went from null to "0",
// before is an engaged outer optional with an empty inner one, and after holds "0". In code,
// emplace() without arguments gives null, while assigning std::nullopt gives a missing key; the
// two compare unequal.
const records::Codec& EntityItem::describe() {
  static const auto d = B<EntityItem>("EntityItem")
                            .required("name", &EntityItem::name)
                            .optional_keeps_null("before", &EntityItem::before)
                            .optional_keeps_null("after", &EntityItem::after)
                            .required("change", &EntityItem::change)
                            .optional("key", &EntityItem::key)
                            .optional("note", &EntityItem::note)
                            .optional("verdict", &EntityItem::verdict)
                            .optional("at", &EntityItem::at)
                            .optional("prov", &EntityItem::prov)
                            .build();
  return d;
}

// The group has its own required change beside those of its items, so the two levels are recorded
// separately and code that edits the items must keep the group's change in step.
const records::Codec& EntityGroup::describe() {
  static const auto d = B<EntityGroup>("EntityGroup")
                            .required("id", &EntityGroup::id)
                            .required("label", &EntityGroup::label)
                            .optional("kind", &EntityGroup::kind)
                            .required("change", &EntityGroup::change)
                            .required("items", &EntityGroup::items)
                            .optional("tech", &EntityGroup::tech)
                            .optional("family", &EntityGroup::family)
                            .optional("place", &EntityGroup::place)
                            .optional("role", &EntityGroup::role)
                            .optional("at", &EntityGroup::at)
                            .optional("note", &EntityGroup::note)
                            .optional("verdict", &EntityGroup::verdict)
                            .build();
  return d;
}

// The group is required, and the other two keys widen or narrow the reference. With group "orders"
// alone the end is the whole group; adding item "id" points at one entry in it, and adding diff
// looks for the group in another diff.
const records::Codec& EntityEnd::describe() {
  static const auto d = B<EntityEnd>("EntityEnd")
                            .optional("diff", &EntityEnd::diff)
                            .required("group", &EntityEnd::group)
                            .optional("item", &EntityEnd::item)
                            .build();
  return d;
}

const records::Codec& EntityLink::describe() {
  static const auto d = B<EntityLink>("EntityLink")
                            .required("from", &EntityLink::from)
                            .required("to", &EntityLink::to)
                            .required("change", &EntityLink::change)
                            .optional("label", &EntityLink::label)
                            .build();
  return d;
}

// Links may be unset, while groups must be given, even if as an empty list. Since a link's end can
// name another diff, resolving links needs access to the other diffs as well as this one.
const records::Codec& EntityDiff::describe() {
  static const auto d = B<EntityDiff>("EntityDiff")
                            .required("id", &EntityDiff::id)
                            .required("title", &EntityDiff::title)
                            .required("groups", &EntityDiff::groups)
                            .required("domain", &EntityDiff::domain)
                            .optional("links", &EntityDiff::links)
                            .optional("prov", &EntityDiff::prov)
                            .build();
  return d;
}

}  // namespace vintrel_view::model
