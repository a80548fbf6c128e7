// The skeleton builder's input and the indexes every section shares: the reading of one fact,
// facts by kind, the lines each changed file shows, per-file answers drawn from the facts, and
// the section lists the steps fill. Plus the small helpers every section uses (clipping, the
// location of a fact in the shown diff, the provenance of a computed value, note ids).
#pragma once

#include <algorithm>
#include <cstdint>
#include <functional>
#include <initializer_list>
#include <map>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <unordered_map>
#include <unordered_set>
#include <vector>

#include "core/diff.hpp"
#include "core/json.hpp"
#include "core/model.hpp"
#include "view/model/common.hpp"
#include "view/model/figures.hpp"

namespace vintrel_view::skeleton {

using Value = vintrel_core::json::Value;
using vintrel_core::diff::FileDiff;
namespace model = vintrel_view::model;

/// Transparent hashing, so that sets and maps keyed by `std::string` answer `string_view`s.
struct TextHash {
  using is_transparent = void;
  std::size_t operator()(std::string_view s) const { return std::hash<std::string_view>{}(s); }
};
using TextSet = std::unordered_set<std::string, TextHash, std::equal_to<>>;
template <class T>
using TextMap = std::unordered_map<std::string, T, TextHash, std::equal_to<>>;
/// A set of line numbers, kept sorted in one array: lines mostly come in increasing order, and
/// a file's lines cost four bytes each.
class LineSet {
 public:
  LineSet() = default;
  LineSet(std::initializer_list<std::uint32_t> lines) {
    for (std::uint32_t l : lines) insert(l);
  }
  void insert(std::uint32_t line) {
    if (lines_.empty() || lines_.back() < line) {
      lines_.push_back(line);
      return;
    }
    auto at = std::lower_bound(lines_.begin(), lines_.end(), line);
    if (at == lines_.end() || *at != line) lines_.insert(at, line);
  }
  std::size_t count(std::uint32_t line) const { return std::binary_search(lines_.begin(), lines_.end(), line) ? 1 : 0; }
  /// The first line of the set from `first` to `last`, when there is one.
  std::optional<std::uint32_t> first_within(std::uint32_t first, std::uint32_t last) const {
    auto at = std::lower_bound(lines_.begin(), lines_.end(), first);
    if (at == lines_.end() || *at > last) return std::nullopt;
    return *at;
  }
  bool empty() const { return lines_.empty(); }
  std::size_t size() const { return lines_.size(); }
  std::vector<std::uint32_t>::const_iterator begin() const { return lines_.begin(); }
  std::vector<std::uint32_t>::const_iterator end() const { return lines_.end(); }

 private:
  std::vector<std::uint32_t> lines_;
};

/// The builder's one argument, borrowed for the call.
struct SkeletonInput {
  std::string repo;
  std::string base;
  std::string head;
  std::string change_label;  // shown before the subject in the title
  std::string subject;
  std::string description;  // source of the criteria
  std::optional<std::string> author;
  std::optional<std::string> branch;
  std::optional<std::string> target;
  std::optional<std::string> forge;
  std::optional<std::string> forge_url;
  std::vector<FileDiff> files;    // in diff order
  std::vector<Value> executions;  // recorded executions, each an object with an `id` ("X-n")
  const Value* facts = nullptr;   // the parsed facts.json, when there is one
  /// Whether a capture path (already relative and without "..") lies inside the run folder;
  /// unset, only that lexical check applies.
  std::function<bool(std::string_view)> capture_inside_run;
};

using vintrel_core::model::FactKind;
/// The kind the skeleton gives a data-schema fact whose data has `use` true, beside the kinds
/// of facts.json (`FactKind`).
inline constexpr std::string_view kDataUse = "data-use";

/// One fact as the skeleton sees it; views into the facts value, which must outlive it.
struct Fact {
  std::string_view id;
  std::string_view kind;     // "data-use" for a data-schema fact whose data has `use` true
  std::string_view subject;  // empty when absent
  std::optional<std::string_view> change;
  const Value* before = nullptr;  // null counts as absent
  const Value* after = nullptr;
  const Value* data = nullptr;  // only an object
  std::string_view tool = "vintrel";
  std::optional<std::string_view> path;   // source.path
  std::optional<std::uint64_t> line;      // source.line
  std::optional<std::uint64_t> end_line;  // source.endLine
  std::optional<std::string_view> severity_hint;

  /// The member `key` of `data`, when `data` has it (nullptr otherwise).
  const Value* get(std::string_view key) const;
  /// The text member `key` of `data`, when it is a text.
  std::optional<std::string_view> text(std::string_view key) const;
  /// Whether the member `key` of `data` is the boolean true.
  bool flag(std::string_view key) const;
  /// The member `key` of `data` when it is a non-negative integer.
  std::optional<std::uint64_t> count(std::string_view key) const;
};
using FactList = std::vector<const Fact*>;

/// The `stateAfter` of a test-change fact when it says the test is disabled: "skipped", "skip",
/// "only", "todo" or "xfail", and its `stateBefore` is not the same.
std::optional<std::string_view> disabled_state(const Fact& f);

/// Facts by kind, each list in facts.json order.
class KindIndex {
 public:
  KindIndex() = default;
  explicit KindIndex(const std::vector<Fact>& facts);
  /// The facts of `kind` (an empty list for a kind without facts).
  const FactList& of(std::string_view kind) const;
  const FactList& of(FactKind kind) const { return of(vintrel_core::model::to_string(kind)); }
  /// The facts of `kind` whose subject is `subject`, in facts.json order.
  const FactList& of(std::string_view kind, std::string_view subject) const;
  const FactList& of(FactKind kind, std::string_view subject) const {
    return of(vintrel_core::model::to_string(kind), subject);
  }
  /// Every fact, in facts.json order.
  const FactList& all() const { return all_; }

 private:
  struct Kind {
    FactList facts;
    TextMap<FactList> by_subject;
  };
  std::map<std::string, Kind, std::less<>> by_kind_;
  FactList all_;
};

/// Per changed file (keyed by its head path), the lines its written hunks show and its status.
/// Built on the hunks as the `files` section writes them, so that a location found here is
/// always on a shown line.
struct DiffIndex {
  TextMap<LineSet> head_lines;        // added and context lines
  TextMap<LineSet> base_lines;        // removed and context lines
  TextMap<std::string> status;        // "added", "removed", "modified" or "renamed"
  TextMap<std::string> renamed_from;  // old path -> head path, of each renamed file

  bool shows_head(std::string_view path, std::uint32_t line) const;
  bool shows_base(std::string_view path, std::uint32_t line) const;
  /// The status word of `path`, when it is a changed file.
  std::optional<std::string_view> status_of(std::string_view path) const;
};

/// Per-file answers drawn from the facts, built once.
struct FactLookups {
  TextSet generated;             // diff-composition subjects of category generated or lockfile
  TextMap<std::string> zones;    // subject -> zone word
  TextMap<LineSet> uncovered;    // subject -> uncovered lines (coverage facts in a report)
  TextSet fully_coverable;       // coverage subjects whose changed lines are all coverable
  TextMap<std::string> formers;  // changed file's path -> its former path, of a move or a copy

  /// The former path of the changed file at `path`, when the change moved or copied it.
  std::optional<std::string_view> former_of(std::string_view path) const;
};

/// What the computed changes and the doors map receive, all borrowed.
namespace changes {
struct Inputs {
  const std::vector<FileDiff>& files;
  const KindIndex& facts;
  const FactLookups& lookups;
  const DiffIndex& diff_index;
  const TextSet& test_paths;
};
}  // namespace changes
using changes::Inputs;

/// An entity diff as a step draws it, and the key order its groups are written in.
struct DrawnDiff {
  model::EntityDiff diff;
  bool data_groups = false;                           // the data domain's group order
  std::unordered_set<std::string> tech_after_role{};  // ids of data groups with the technology last
};

/// The seven section lists the steps fill (the entity diffs typed, the others JSON arrays) and
/// the assembly writes.
struct Sections {
  Value evidence = Value::array();
  Value metrics = Value::array();
  std::vector<DrawnDiff> entityDiffs;
  Value graphs = Value::array();
  Value blindSpots = Value::array();
  Value notes = Value::array();
  Value screens = Value::array();
};

/// The facts of the facts.json value (a bare array, or an object's `facts` array), in order;
/// entries that are not objects or lack a text `id` or `kind` are skipped. Never fails.
std::vector<Fact> read_facts(const Value* facts);

/// `text` trimmed of White_Space and cut to at most `n` characters, the last "…" when cut.
std::string clip(std::string_view text, std::size_t n);
/// `first` clipped to `n` when that is not empty, else `second` clipped to `n`.
std::string clip_first(std::string_view first, std::string_view second, std::size_t n);

/// {path, line} when `path` is a changed file not removed and `line` (not 0) is one of the
/// head lines its hunks show; nothing otherwise.
std::optional<model::Loc> changed_at(const DiffIndex& index, std::optional<std::string_view> path,
                                     std::optional<std::uint64_t> line);
/// Where the test of a test-change fact stands in the shown diff: its head line (`changed_at` of
/// its data `file`, else its path, at its line; when that line is not shown, the first shown line
/// up to its `endLine`), or, for a test gone from head, its data `baseLine` on the base side of
/// its file (named by its head path); nothing when no such line is shown.
std::optional<model::Loc> test_at(const DiffIndex& index, const Fact& fact);
/// The same location as a JSON value.
std::optional<Value> changed_loc(const DiffIndex& index, std::optional<std::string_view> path,
                                 std::optional<std::uint64_t> line);

/// The provenance of a value computed from `fact`: {k "calc", by its tool (80), ref its id}.
model::Prov calc_prov(const Fact& fact);
/// {k "calc", by `by`, ref the first of `ids`, refs the next ones (at most 20) when there are}.
model::Prov calc_prov(std::string by, const std::vector<std::string>& ids);

/// "R-" and one more than the number of notes already in `notes`.
std::string next_note_id(const Value& notes);

}  // namespace vintrel_view::skeleton
