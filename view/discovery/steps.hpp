// The candidate steps of the reading chapter, kind by kind: notes, changes, cases, matrices, and
// the groups of changed files, evidence and blind spots.
#pragma once

#include <optional>
#include <string>
#include <vector>

#include "view/discovery/build.hpp"

namespace vintrel_view::discovery::build {

/// The cases of a note and of its changes, without repeats, as records of the view.
std::vector<const vm::Behavior*> related_behaviors(const ViewIndex& ix, const vm::Note& note,
                                                   const std::vector<const vm::MrChange*>& changes);

/// The criteria of the view that `first`, the changes and the cases name, without repeats.
std::vector<std::string> related_criteria(const ViewIndex& ix, const std::optional<std::string>& first,
                                          const std::vector<const vm::MrChange*>& changes,
                                          const std::vector<const vm::Behavior*>& cases);

/// The step of one note.
dm::DiscoveryStep note_step(const ViewIndex& ix, const vm::Note& note, const std::vector<const vm::MrChange*>& changes,
                            const std::vector<const vm::Behavior*>& cases);

/// The focus tag of a note kind.
std::optional<dm::Focus> focus_of_note_kind(const std::optional<vm::NoteKind>& kind);

/// The ids of the view's matrices, in view order, with a cell about one of `cases`.
std::vector<std::string> matrices_about(const ViewIndex& ix, const std::vector<std::string>& cases);

/// The step of a change no note took.
dm::DiscoveryStep change_step(const ViewIndex& ix, const vm::MrChange& change);
/// The step of a case no earlier step showed.
dm::DiscoveryStep case_step(const ViewIndex& ix, const vm::Behavior& b);
/// The step of a matrix no note, change or case step refers to.
Draft matrix_step(const ViewIndex& ix, const vm::Matrix& m);

/// The file, tests, spec, dependencies, checks and blind-spots candidates.
std::vector<Draft> group_steps(const ViewIndex& ix);

/// The sorted union of the focus of each file reference's path.
std::vector<dm::Focus> focus_of_refs(const ViewIndex& ix, const dm::StepRefs& refs);
/// The same with `behavior` added.
std::vector<dm::Focus> focus_with_behavior(const ViewIndex& ix, const std::vector<dm::FileRef>& files);

/// The first six of the merged references.
std::vector<dm::FileRef> first_six(std::vector<dm::FileRef> refs);

/// The sum of the changed lines of the step's file references.
std::uint64_t lines_of(const ViewIndex& ix, const dm::StepRefs& refs);

}  // namespace vintrel_view::discovery::build
