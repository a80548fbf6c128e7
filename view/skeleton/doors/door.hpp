// The candidate door of the doors map and the small text operations every candidate maker
// shares: slugs and unique ids, short lists, change phrases, unit names, provenance, and the
// one way a candidate enters the candidate list (push-or-merge).
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_set>
#include <vector>

#include "view/skeleton/inputs.hpp"

namespace vintrel_view::skeleton::doors {

using Value = vintrel_core::json::Value;

/// One candidate door: an entry ("in") or exit ("out") of the change.
struct Door {
  std::string key;                   // never empty; the JSON id is made from it
  std::string label;                 // French
  std::string kind;                  // French technical kind
  std::string by;                    // producing tool, trimmed and clipped to 80
  std::vector<std::string> refs;     // fact ids, gathering order, repeats allowed
  std::optional<std::string> hint;   // one line of context
  std::optional<std::string> path;   // changed file the door belongs to
  std::optional<std::string> table;  // table the door belongs to
  std::string_view side = "in";      // "in" or "out"
  std::uint32_t weight = 0;          // larger is more important
};

/// Ids already given out by one doors-map call.
using IdSet = std::unordered_set<std::string>;

/// Lower-case ASCII letters and digits, every other run of characters one "-"; no leading or
/// trailing "-", at most 44 characters; "x" when nothing is left.
std::string slug(std::string_view text);

/// `prefix` + `slug(text)`, or that followed by "-2", "-3", … when taken; the result is added
/// to `used`.
std::string unique_id(IdSet& used, std::string_view prefix, std::string_view text);

/// The first three items joined with ", ", followed by "…" when there are more.
std::string join3(const std::vector<std::string>& items);
std::string join3(const std::vector<std::string_view>& items);

/// `items` without repeats, first occurrences kept in order.
std::vector<std::string> dedup_keep_first(const std::vector<std::string>& items);
std::vector<std::string_view> dedup_keep_first(const std::vector<std::string_view>& items);

/// "{noun} ajoutée|retirée|modifiée par la MR" after the fact's change.
std::string change_phrase(std::optional<std::string_view> change, std::string_view noun);

/// The part after the last "/" when there is one, else the part before the first ".".
std::string short_name(std::string_view text);

/// The name of a unit's file: its stem, or "parent/stem" for stems such as index, main, mod;
/// a dot-file (no stem) is named by its whole file name.
std::string unit_name(std::string_view path);

/// {"k": "calc", "by", "ref"?, "refs"?} over the de-duplicated refs (at most 21 named).
model::Prov door_prov(std::string_view by, const std::vector<std::string>& refs);
/// The same provenance as a JSON value.
Value prov_of(std::string_view by, const std::vector<std::string>& refs);

/// The out candidate "{name}-response" resting on one fact.
Door response_door(std::string_view name, std::string_view label, std::string_view kind, const Fact& fact,
                   std::uint32_t weight);

/// Merges `door` into the first candidate of the same side and key (larger weight, refs
/// appended, path taken when missing), or appends it.
void push_or_merge(std::vector<Door>& candidates, Door door);

/// Candidates sorted by side ("in" first), then weight (larger first), stable; then at most
/// 8 of each side kept.
std::vector<Door> order_and_cut(std::vector<Door> candidates);

}  // namespace vintrel_view::skeleton::doors
