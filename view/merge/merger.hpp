// The merge's working state, shared by the files that implement it: the pointer helpers, the
// records of renumbered and touched items, and the merger class whose steps are split by concern
// (sections and domains in merge.cpp, items and annotations in merge_items.cpp, provenance and
// references in merge_references.cpp).
#pragma once

#include <algorithm>
#include <cstdint>
#include <functional>
#include <map>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <unordered_map>
#include <unordered_set>
#include <vector>

#include "core/json.hpp"
#include "core/text.hpp"
#include "view/assemble.hpp"
#include "view/merge/merge.hpp"
#include "view/merge/policy.hpp"
#include "view/repair.hpp"

namespace vintrel_view::merge::internal {

using repair::escape_segment;
using vintrel_core::text::trim;

inline constexpr std::string_view kReserved[] = {"F-", "X-", "Q-", "MR-", "d-calc-", "bx-calc-", "s-calc-"};

std::optional<std::uint64_t> note_number(std::string_view id);

const std::string* str_member(const Value& v, const char* key);

using vintrel_core::text::join;

bool contains_sv(std::span<const std::string_view> xs, std::string_view x);

std::vector<std::string> split(std::string_view p);

std::string join_ptr(const std::vector<std::string>& segs, std::size_t n);

Value* at(Value& doc, const std::vector<std::string>& segs, std::size_t n);

Value* at(Value& doc, std::string_view ptr);

// Every string reached from `item` along a reference path, as pointers to the values.
void walk_path(Value& v, std::string_view path, std::vector<Value*>& out);

struct Remap {
  std::string section, old_id, new_id;
  std::size_t position;
};

struct Touched {
  std::string pointer;
  std::optional<std::size_t> position;
};

// One computed item the agent annotated: the "annotated" step (its path follows the item when
// items move), the agent's pointer, and each field set with the computed value it replaced.
struct Annotation {
  struct Field {
    std::string key;
    Value value;
    std::optional<Value> before;
    bool reverted = false;
  };
  std::size_t step;
  std::string from;
  std::vector<Field> fields;
  // The fields whose writing downgraded the claim, the "downgraded" step and the claim's prov before.
  std::vector<std::string> downgrading;
  std::optional<std::size_t> downgrade_step;
  std::optional<Value> prov_before;
};

struct Record {
  int kind;  // 0 agent downgrade record, 1 downgrade, 2 blocking
  std::string pointer;
  std::string reason;
};

class Merger {
 public:
  Merger(const Value& input, const assemble::MergeContext& ctx);
  /// A merger of no section, working on `input` itself.
  Merger(Value&& input, const assemble::MergeContext& ctx);

  void run(const std::vector<assemble::Section>& sections);

  Value doc_;
  std::vector<MergeStep> steps_;

 private:
  const Value& input_;
  const assemble::MergeContext& ctx_;
  std::unordered_set<std::string> taken_;
  std::uint64_t max_note_ = 0;
  std::unordered_map<std::string, std::uint64_t> suffix_;
  std::unordered_set<std::string> execs_, evidence_, metrics_;
  std::vector<Remap> remaps_;
  // The ids the items of each agent section took in this merge, by the section's position.
  std::unordered_map<std::size_t, std::unordered_set<std::string>> own_ids_;
  std::vector<Touched> touched_;
  std::vector<Annotation> annotations_;
  std::string current_;

  void collect();
  void collect_ids(const char* section, std::unordered_set<std::string>& out);

  void take(const std::string& id);

  void step(MergeAction a, std::string path, std::optional<std::string> from, std::string detail,
            StepCause cause = StepCause::Other);
  void reject(std::string from, std::string detail, StepCause cause = StepCause::Other);

  void section(const std::string& name, const Value& value, std::size_t p);

  // --- domains ---------------------------------------------------------------------------
  static bool is_data_diff(const Value& d);
  std::size_t data_diffs() const;
  bool input_data_computed_changed() const;
  bool any_data_diff() const;

  void domains(const Value& value);

  // --- title and brief -----------------------------------------------------------------
  void title(const Value& value);

  void brief(const Value& value, std::size_t p);

  // --- views ---------------------------------------------------------------------------
  void views(const Value& value, std::size_t p);

  // --- replacing computed items --------------------------------------------------------
  void replace_computed(const std::string& name);

  void shift_steps(const std::string& section, const std::vector<std::size_t>& removed);

  // --- items ---------------------------------------------------------------------------
  void item(const std::string& name, const SectionPolicy& pol, const Value& v, const std::string& f, std::size_t p);

  static bool matches(const AnnotationSpec& spec, const Value& computed, const Value& agent);

  std::string allocate_id(const std::string& section, const std::optional<std::string>& id);

  void add_item(const std::string& s, const Value& src, const std::string& f, std::size_t p);

  void shift_up(const std::string& section, std::size_t pos);

  // --- annotating ----------------------------------------------------------------------
  void annotate_item(const std::string& section, const AnnotationSpec& spec, const std::string& P, const Value& v,
                     const std::string& f);

  // A note on a group, or an item of a group, of a contract diff where vintrel wrote one:
  // refused, or skipped when equal. True when the note is not to be set.
  bool contract_note_blocked(const std::string& P, const Value& val, const std::string& fk);

  // --- provenance ----------------------------------------------------------------------
  void prov_records(Value& v, const std::string& ptr, std::vector<Record>& recs);

  void emit_records(const std::vector<Record>& recs);

  void provenance_walk(Value& v, const std::string& ptr);

  Value checked_prov(Value prov, std::string ptr);

  // Downgrades the claim holding P; when `a` is given, records there the step and the former prov.
  void downgrade_written_by_agent(const std::string& P, const std::vector<std::string>& keys, Annotation* a = nullptr);

  // --- references ----------------------------------------------------------------------
  void rewrite_references();
  void recheck_claims(const std::vector<std::string>& claims);

  // --- quoted code -------------------------------------------------------------------
  void check_quoted_code();
  // Without file texts, the misquotes of the view an earlier assembly wrote stay.
  void keep_earlier_misquotes();

  // --- data domain ---------------------------------------------------------------------
  void answer_data_domain();

  // --- what the merged view refuses --------------------------------------------------
  // Validates the merged view: an agent's field on a computed item that fails a rule goes back
  // to vintrel's value, and references a downgraded claim cannot resolve leave it, each with a
  // "rejected" step, so that repair never has to replace the computed item or the claim.
  void settle();
  bool revert_annotations(const std::vector<const diagnostics::Diagnostic*>& errors);
  /// Without `errors`, a downgraded claim's dangling references are found by the rule itself
  /// rather than read from a validation of the whole view.
  bool drop_dangling_refs(const std::vector<const diagnostics::Diagnostic*>* errors, const ValidateOptions& opts);
};

}  // namespace vintrel_view::merge::internal
