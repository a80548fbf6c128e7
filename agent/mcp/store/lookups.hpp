// Small lookups over documents of the run that the reviewer-facing tools share: decisions by
// remark, summaries of the forge discussions and of the reviewer's retours, the retour that
// retains a remark, and the pieces of the reference checker (changed paths, ids, hunk lines,
// line ranges, the lines of a checked file). None writes anything.
#pragma once

#include <cstdint>
#include <map>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "agent/mcp/store/run_store.hpp"
#include "core/review/decisions.hpp"
#include "core/review/discussions.hpp"
#include "core/review/draft.hpp"

namespace vintrel_agent::mcp::store {

/// Remark id → {decision, reason?, by?}; a later decision replaces an earlier one.
std::map<std::string, Value> decision_map(const std::vector<vintrel_core::review::HeldDecision>& held);

/// {id, resolved, resolvable, path?, line?, notes} per discussion, those of `wanted` only.
std::vector<Value> discussion_summaries(const std::vector<vintrel_core::review::Discussion>& discussions,
                                        const std::optional<std::vector<std::string>>& wanted);

/// The remarks of the view as they are numbered now: remark key → R-n.
using RemarkIds = std::map<std::string, std::string>;
RemarkIds remark_ids(const Value& view);

/// The id a retour's citation names today: a remark cited with its key is the remark of `today`
/// that has that key (remarks are numbered again with each view), none when no remark has it
/// now; any other citation its id as written.
std::optional<std::string> cited_id(const vintrel_core::review::Cite& cite, const RemarkIds& today);

/// One retour as the agent reads it, those of `wanted` only; `short_ids` maps a forge
/// discussion id to its T-n; `cites` is `cited_id` of its citation.
std::vector<Value> retour_summaries(const std::vector<vintrel_core::review::Draft>& retours,
                                    const std::optional<std::vector<std::string>>& wanted,
                                    const std::map<std::string, std::string>& short_ids, const RemarkIds& today,
                                    bool versions);

/// The first unpublished retour citing the remark (by key when the citation has one, else by
/// id); nothing when none does.
const vintrel_core::review::Draft* retaining_draft(const std::vector<vintrel_core::review::Draft>& retours,
                                                   std::string_view remark, const std::optional<std::string>& key);

/// "base" or "head", as a text or as an object of that single key with a null value.
Outcome<Side> read_side(const Value& v);

/// The paths of the view's files whose status is not "outside".
std::set<std::string> changed_paths(const Value& files);

/// The text ids of the objects of an optional array, in order.
std::vector<std::string> item_ids(const Value* array);

struct HunkLine {
  std::string kind;
  std::optional<std::uint64_t> old_number;
  std::optional<std::uint64_t> new_number;
  std::optional<std::string> code;
};
/// One element of a view hunk's `lines`; nothing when its `t` is not a text.
std::optional<HunkLine> parse_hunk_line(const Value& line);
std::vector<HunkLine> hunk_lines(const Value* lines);
/// The after-change numbers of the lines that are not removed lines.
std::vector<std::uint64_t> new_line_numbers(const std::vector<HunkLine>& lines);

/// The first `limit` ranges, each "{first}-{last}".
std::vector<std::string> range_texts(const std::vector<std::pair<std::uint64_t, std::uint64_t>>& ranges,
                                     std::size_t limit);
/// The lines from `first` to `last` (1-based, inclusive) with their numbers.
std::vector<std::pair<std::uint64_t, std::string>> range_lines(const std::vector<std::string>& lines,
                                                               std::uint64_t first, std::uint64_t last);

/// The lines of checked files, each (side, path) read once per check: the lines (split at each
/// newline, no empty last piece, carriage returns kept) or the refusal text of the file.
class FileLines {
 public:
  explicit FileLines(const RunStore& store) : store_(store) {}
  const Outcome<std::vector<std::string>>& lines(Side side, const std::string& path);

 private:
  const RunStore& store_;
  std::map<std::pair<Side, std::string>, Outcome<std::vector<std::string>>> cache_;
};

/// A problem of the reference checker.
Value view_error(std::string_view rule, std::string path, std::string message, std::string hint);

}  // namespace vintrel_agent::mcp::store
