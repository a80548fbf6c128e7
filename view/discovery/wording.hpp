// Small helpers of the computed steps: changed lines of a file reference, the places pointers
// and file references name, whether the view shows a line, and the French list of file names.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "view/discovery/index.hpp"

namespace vintrel_view::discovery {

/// Lines of type "+" or "-" in the hunks `ref` names (all of them without a `hunks` list).
std::uint64_t changed_lines(const ViewIndex& ix, const dm::FileRef& ref);

/// The first added line (head side), else the first removed line (side base), of `file`.
std::optional<dm::PointerAt> first_change_at(const vm::File& file);

/// Whether the view shows line `line` of `path` on `side` (absent: head).
bool shows_line(const ViewIndex& ix, std::string_view path, std::uint32_t line, std::optional<vm::Side> side);

/// The pointer place of a view location, or none when the view does not show it.
std::optional<dm::PointerAt> pointer_at_of(const ViewIndex& ix, const vm::Loc& loc);

/// The file reference of a view location (with the hunk that holds its line), or none when its
/// path is not a file of the view.
std::optional<dm::FileRef> file_ref_at(const ViewIndex& ix, const vm::Loc& loc);

/// A reference to the whole of `file`.
dm::FileRef file_ref_of(const vm::File& file);

/// The file names of `paths` in backticks: "`a`", "`a` et `b`", "`a`, `b` et `c`".
std::string name_list(const std::vector<std::string>& paths);

/// Appends `text` unless an equal text is in `list`.
void push_distinct(std::vector<std::string>& list, const std::string& text);

/// The part of `path` after its last "/".
std::string_view file_name(std::string_view path);

/// ⌈num/den⌉ + add, at most 20.
std::uint32_t minutes_of(std::uint64_t num, std::uint64_t den, std::uint32_t add);

/// The French word of a criterion status: "rempli", "pas rempli", "rempli en partie", …
std::string_view status_word(vm::CriterionStatus s);

/// "{n} {one}" when n is below `plural_from`, else "{n} {many}".
std::string counted(std::uint64_t n, std::string_view one, std::string_view many, std::uint64_t plural_from = 2);

}  // namespace vintrel_view::discovery
