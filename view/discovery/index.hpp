// What the discovery build and checks share: the index of a view (records by id, files by path,
// the file classifier), the blocking items of a view, the step constructor with its identifier
// rule, the short-list rule of pointers and prompts, unique identifiers, the candidate steps of
// the reading chapter and the merge of file references by path.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <unordered_set>
#include <vector>

#include "view/discovery/model.hpp"
#include "view/model/document.hpp"

namespace vintrel_view::discovery {

namespace vm = vintrel_view::model;
namespace dm = vintrel_view::discovery::model;

namespace index {

/// The lists whose identifiers a step may name, in the order the repair checks them.
enum class Known { Notes, Changes, Behaviors, Criteria, Doors, Evidence, BlindSpots, Matrices };

/// Lookups into one view, which must outlive the index. When two records share a key, the later
/// one in view order is found.
class ViewIndex {
 public:
  explicit ViewIndex(const vm::ViewDocument& view);
  const vm::ViewDocument& view() const { return *view_; }

  const vm::Note* note(std::string_view id) const { return find(notes_, id); }
  const vm::MrChange* change(std::string_view id) const { return find(changes_, id); }
  const vm::Behavior* behavior(std::string_view id) const { return find(behaviors_, id); }
  const vm::Matrix* matrix(std::string_view id) const { return find(matrices_, id); }
  const vm::File* file(std::string_view path) const { return find(files_, path); }
  /// Whether list `list` of the view holds `id` (blind spots: by kind).
  bool knows(Known list, std::string_view id) const;
  /// The category of `path` by the classifier of the default configuration (built-in rules),
  /// with its former path when the view's file of that path was moved.
  std::string_view category(std::string_view path) const;

 private:
  template <class T>
  static const T* find(const std::unordered_map<std::string_view, const T*>& m, std::string_view k) {
    auto it = m.find(k);
    return it == m.end() ? nullptr : it->second;
  }
  const vm::ViewDocument* view_;
  std::unordered_map<std::string_view, const vm::Note*> notes_;
  std::unordered_map<std::string_view, const vm::MrChange*> changes_;
  std::unordered_map<std::string_view, const vm::Behavior*> behaviors_;
  std::unordered_map<std::string_view, const vm::Matrix*> matrices_;
  std::unordered_map<std::string_view, const vm::File*> files_;
  std::unordered_set<std::string_view> criteria_, doors_, evidence_, blind_spots_;
};

/// A blocking item of a view: a high note that is not rejected, or a risky case.
struct BlockingItem {
  enum class Kind { Note, Behavior };
  Kind kind = Kind::Note;
  std::string id;
  /// "note {id}" or "behavior {id}".
  std::string text() const;
};

/// The blocking items: high notes not rejected, in view order, then risky cases in view order.
std::vector<BlockingItem> blocking_items(const vm::ViewDocument& view);

/// Whether a verdict makes a case a blocking item (contrary, breaks, risk).
bool is_risky(vm::Verdict v);

}  // namespace index

using index::ViewIndex;

/// Places a candidate among those of the same effort (lower first).
enum class Rank : std::uint8_t {
  Blocking = 0,
  MediumNote = 1,
  Change = 2,
  Case = 3,
  Matrix = 4,
  CodeFiles = 5,
  Tests = 6,
  OtherNote = 7,
  Spec = 8,
  OtherFiles = 9,
  Deps = 10,
  Checks = 11,
  BlindSpots = 12,
};

/// One candidate step of the reading chapter.
struct Draft {
  dm::DiscoveryStep step;
  Rank rank = Rank::Blocking;
};

/// The first 160 characters of `text`, each kept when it is an ASCII letter, digit, '.', '_',
/// '/' or '-' and replaced by '-' otherwise.
std::string step_id(std::string_view text);

/// The step identifiers given so far in one scenario.
class StepIds {
 public:
  /// `id` when it was not given yet, else `id` shortened and followed by "-2", "-3", … (the first
  /// not given), within 160 characters; the result is given from then on.
  std::string give(const std::string& id);

 private:
  std::unordered_set<std::string> given_;
  // For an id asked again, the number its last answer ended with: every one below is given.
  std::unordered_map<std::string, std::size_t> reached_;
};

/// A computed step: the identifier rule, the kind's chapter, the title trimmed and clipped to
/// 120 characters, the why to 300, minutes 1, effort survol, provenance of the builder.
dm::DiscoveryStep new_step(std::string_view id, dm::StepKind kind, std::string_view title, std::string_view why);

/// The provenance of what the builder computes: `k` calc, `by` "vintrel".
vm::Prov builder_prov();

/// Appends `candidate`, trimmed and clipped to 200 characters, unless it is empty or the list
/// holds three texts already.
void short_list(std::vector<std::string>& list, std::string_view candidate);
/// The same for pointers; the place goes with its text.
void short_list(std::vector<dm::Pointer>& list, std::string_view candidate,
                std::optional<dm::PointerAt> at = std::nullopt);

/// The references merged by path, the first of each path keeping its position.
std::vector<dm::FileRef> merge_file_refs(const std::vector<dm::FileRef>& refs);

/// `text` trimmed and clipped to `max` characters.
std::string trimmed_clip(std::string_view text, std::size_t max);

/// `focus` sorted in the vocabulary's order, repeats removed.
void sort_focus(std::vector<dm::Focus>& focus);

}  // namespace vintrel_view::discovery
