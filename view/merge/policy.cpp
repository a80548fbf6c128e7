/*
 * Static tables decide, by section name, how agent sections are merged into a view. `policy` scans
 * one table for a section's merge policy and the spec of its items, `references_of` scans a second
 * for the paths that hold ids, and `id_sections` hands back a plain list. Specs nest through their
 * children: graphs lead to nodes and edges, entityDiffs to groups and then to items. All of this
 * is constexpr data with static storage, so the pointers and spans handed out stay valid for the
 * whole program.
 */
#include "view/merge/policy.hpp"

#include <array>

namespace vintrel_view::merge {

namespace {

using SV = std::string_view;

constexpr SV kId[] = {"id"};
constexpr SV kPath[] = {"path"};
constexpr SV kKind[] = {"kind"};
constexpr SV kName[] = {"name"};
constexpr SV kFromTo[] = {"from", "to"};

constexpr SV kCriteriaSet[] = {"status", "statusText", "behaviors", "prov"};
// Each Down list is a subset of the Set list it is paired with, so a downgrading key is also a
// settable one; `prov` is settable here without being downgrading. Rename or drop a key in both
// lists together.
constexpr SV kCriteriaDown[] = {"status", "statusText", "behaviors"};
constexpr SV kSubjectsSet[] = {"label", "layer"};
constexpr SV kFilesSet[] = {"why"};
constexpr SV kBehaviorsSet[] = {"expected", "why", "explain", "actor"};
constexpr SV kBehaviorsDown[] = {"expected"};
constexpr SV kScreensSet[] = {"notes", "meta"};
constexpr SV kScreensDown[] = {"notes"};
constexpr SV kGraphsSet[] = {"layers"};
constexpr SV kBlindSet[] = {"relates"};
constexpr SV kDoorsSet[] = {"label", "hint"};
constexpr SV kNodesSet[] = {"layer", "verdict", "sub"};
constexpr SV kNodesDown[] = {"verdict"};
constexpr SV kEdgesSet[] = {"bad", "label"};
constexpr SV kEdgesDown[] = {"bad"};
constexpr SV kNoteVerdict[] = {"note", "verdict"};

// The initializers are positional: identity, settable, downgrading, children. An empty `{}` must
// keep its place, or a later list would land in the wrong field. Inner specs come before the child
// lists that take their address, and those before the outer specs.
constexpr AnnotationSpec kNodes{kId, kNodesSet, kNodesDown, {}};
// Edges are identified by the pair of `from` and `to`, not by an id.
constexpr AnnotationSpec kEdges{kFromTo, kEdgesSet, kEdgesDown, {}};
constexpr ChildSpec kGraphChildren[] = {{"nodes", &kNodes}, {"edges", &kEdges}};
constexpr AnnotationSpec kGroupItems{kName, kNoteVerdict, kNoteVerdict, {}};
constexpr ChildSpec kGroupChildren[] = {{"items", &kGroupItems}};
// Groups take the same two settable keys as their items, but only for the items are those keys
// downgrading too.
constexpr AnnotationSpec kGroups{kId, kNoteVerdict, {}, kGroupChildren};
constexpr ChildSpec kDiffChildren[] = {{"groups", &kGroups}};

constexpr AnnotationSpec kCriteria{kId, kCriteriaSet, kCriteriaDown, {}};
constexpr AnnotationSpec kSubjects{kId, kSubjectsSet, {}, {}};
constexpr AnnotationSpec kFiles{kPath, kFilesSet, {}, {}};
constexpr AnnotationSpec kBehaviors{kId, kBehaviorsSet, kBehaviorsDown, {}};
constexpr AnnotationSpec kScreens{kId, kScreensSet, kScreensDown, {}};
constexpr AnnotationSpec kGraphs{kId, kGraphsSet, {}, kGraphChildren};
// Nothing can be set on an entity diff itself; its spec serves to identify the diff by id and lead
// on to its groups.
constexpr AnnotationSpec kEntityDiffs{kId, {}, {}, kDiffChildren};
constexpr AnnotationSpec kBlindSpots{kKind, kBlindSet, {}, {}};
constexpr AnnotationSpec kDoors{kId, kDoorsSet, {}, {}};

struct Row {
  SV name;
  SectionPolicy policy;
};

// One row per section, with the same names as the keys in `ViewDocument::describe`. A section
// added there without a row here gets `nullopt` from `policy`, just like an unknown name. Rows
// that give only a policy leave `spec` null, and that includes the Shared sections evidence, notes
// and domains, so Shared does not imply a spec.
constexpr Row kTable[] = {
    {"$schema", {MergePolicy::ReadOnly}},
    {"format", {MergePolicy::ReadOnly}},
    {"run", {MergePolicy::ReadOnly}},
    {"title", {MergePolicy::AgentWritten}},
    {"nature", {MergePolicy::ReadOnly}},
    {"brief", {MergePolicy::AgentWritten}},
    {"criteria", {MergePolicy::Shared, &kCriteria}},
    {"changes", {MergePolicy::AgentWritten}},
    {"subjects", {MergePolicy::Shared, &kSubjects}},
    {"files", {MergePolicy::AnnotateOnly, &kFiles}},
    {"evidence", {MergePolicy::Shared}},
    {"executions", {MergePolicy::ReadOnly}},
    {"behaviors", {MergePolicy::Shared, &kBehaviors}},
    {"axes", {MergePolicy::AgentWritten}},
    {"traces", {MergePolicy::AgentWritten}},
    {"screens", {MergePolicy::Shared, &kScreens}},
    {"graphs", {MergePolicy::AnnotateOnly, &kGraphs}},
    {"entityDiffs", {MergePolicy::Shared, &kEntityDiffs}},
    {"matrices", {MergePolicy::AgentWritten}},
    {"metrics", {MergePolicy::ReadOnly}},
    {"blindSpots", {MergePolicy::AnnotateOnly, &kBlindSpots}},
    {"views", {MergePolicy::AgentWritten}},
    {"annotations", {MergePolicy::AgentWritten}},
    {"notes", {MergePolicy::Shared}},
    {"threads", {MergePolicy::ReadOnly}},
    {"domains", {MergePolicy::Shared}},
    {"doors", {MergePolicy::Shared, &kDoors}},
    {"boxes", {MergePolicy::AgentWritten}},
};

// With `samples[].behavior`, an axis holding samples [{behavior: "a"}, {behavior: "b"}] yields the
// behavior ids "a" and "b". A path that ends in `[]`, such as `behaviors[]`, means the array
// elements are the ids themselves.
constexpr Reference kAxes[] = {{"subject", "subjects"}, {"samples[].behavior", "behaviors"}};
constexpr Reference kNotes[] = {{"behaviors[]", "behaviors"}};
constexpr Reference kDoorsRefs[] = {{"subject", "subjects"}};
constexpr Reference kBoxes[] = {{"subjects[]", "subjects"}};
constexpr Reference kViews[] = {{"blocks[].subjects[]", "subjects"}};
constexpr Reference kTraces[] = {{"behavior", "behaviors"}, {"steps[].subject", "subjects"}};
constexpr Reference kGraphsRefs[] = {{"nodes[].subject", "subjects"}};
constexpr Reference kChanges[] = {{"criteria[]", "criteria"}, {"behaviors[]", "behaviors"}};
constexpr Reference kScreensRefs[] = {{"notes[].behavior", "behaviors"}};
constexpr Reference kCriteriaRefs[] = {{"behaviors[]", "behaviors"}};
constexpr Reference kMatrices[] = {{"cells[].behavior", "behaviors"}};
constexpr Reference kEvidence[] = {{"items[].behavior", "behaviors"}, {"items[].screen", "screens"}};
// `inside[]` points back into behaviors, so a changed behavior id can also affect other items of
// the same section.
constexpr Reference kBehaviorsRefs[] = {
    {"subject", "subjects"},        {"input.door", "doors"},
    {"base.to", "doors"},           {"head.to", "doors"},
    {"expected.to", "doors"},       {"base.effects[].to", "doors"},
    {"head.effects[].to", "doors"}, {"expected.criterion", "criteria"},
    {"screen", "screens"},          {"inside[]", "behaviors"},
};
constexpr Reference kAnnotations[] = {{"behaviors[]", "behaviors"}, {"screen", "screens"}};
constexpr Reference kEntityDiffsRefs[] = {{"links[].from.diff", "entityDiffs"}, {"links[].to.diff", "entityDiffs"}};

struct RefRow {
  SV name;
  std::span<const Reference> refs;
};

// Only sections with references have a row. Every target named in these lists also appears in
// `kIdSections`; keep that true when adding a path.
constexpr RefRow kRefs[] = {
    {"axes", kAxes},
    {"notes", kNotes},
    {"doors", kDoorsRefs},
    {"boxes", kBoxes},
    {"views", kViews},
    {"traces", kTraces},
    {"graphs", kGraphsRefs},
    {"changes", kChanges},
    {"screens", kScreensRefs},
    {"criteria", kCriteriaRefs},
    {"matrices", kMatrices},
    {"evidence", kEvidence},
    {"behaviors", kBehaviorsRefs},
    {"annotations", kAnnotations},
    {"entityDiffs", kEntityDiffsRefs},
};

// Files and blindSpots are left out: their items are identified by path and kind instead of an id.
constexpr SV kIdSections[] = {"criteria", "changes",  "executions", "subjects",    "behaviors",
                              "evidence", "notes",    "metrics",    "axes",        "traces",
                              "screens",  "matrices", "graphs",     "entityDiffs", "annotations",
                              "threads",  "doors",    "boxes",      "views"};

}  // namespace

// No value means the name is no section, which differs from a section that is ReadOnly. The result
// is a copy, but its `spec` still points into the static tables.
std::optional<SectionPolicy> policy(std::string_view name) {
  for (const auto& r : kTable)
    if (r.name.size() == name.size() && r.name == name) return r.policy;
  return std::nullopt;
}

// An unknown name and a section without references both give an empty span, so this cannot be used
// to test whether a section exists.
std::span<const Reference> references_of(std::string_view section) {
  for (const auto& r : kRefs)
    if (r.name == section) return r.refs;
  return {};
}

std::span<const std::string_view> id_sections() { return kIdSections; }

}  // namespace vintrel_view::merge
