// The computed changes of a merge request: at most twelve lines of « Ce que fait la MR » read
// from the contract, schema, route, test and dependency facts, then from the changed files
// (code areas, configuration, documentation).
#pragma once

#include <optional>
#include <string>
#include <vector>

#include "view/skeleton/inputs.hpp"

namespace vintrel_view::skeleton::changes {

/// One candidate change before numbering.
struct Draft {
  std::string text;
  std::string by;
  std::vector<std::string> refs;
  std::optional<model::Loc> at;
  std::vector<std::string> paths;  // the changed files it speaks of
};

/// The change values, at most 12, in candidate order. Never fails.
Value computed_changes(const Inputs& in);

/// The first three texts joined by ", ", then " et {} autre(s)" for the others.
std::string list_text(const std::vector<std::string>& items);

/// {path, line} of the first added line, else {path, line, side "base"} of the first removed
/// line (not for an added file); none otherwise.
std::optional<model::Loc> first_change_at(const FileDiff& file);
/// The same location as a JSON value.
std::optional<Value> first_change_loc(const FileDiff& file);

/// The candidates of the changed files themselves, leaving out `covered`: the code areas, the
/// rest, the configuration, the documentation.
std::vector<Draft> code_areas(const Inputs& in, const TextSet& covered);

/// "Modifie {label} : names (+a −d)" for the files; none for an empty list.
std::optional<Draft> files_change(const Inputs& in, const std::vector<const FileDiff*>& files, std::string_view label);

}  // namespace vintrel_view::skeleton::changes
