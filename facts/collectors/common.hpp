// What collectors share: the ranking of statuses, the search of report files by glob, and the
// values a detection hands to its collection; with the fact builders they share with the
// readers (`facts/fact_build`), named here as collectors name them.
#pragma once

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/error.hpp"
#include "core/json.hpp"
#include "core/model.hpp"
#include "facts/collect/status.hpp"
#include "facts/fact_build/fact_build.hpp"

namespace vintrel_facts::collect {
class Context;
}

namespace vintrel_facts::collectors {

using vintrel_core::model::Change;
using vintrel_core::model::FactDraft;
using vintrel_core::model::FactKind;
using vintrel_core::model::SeverityHint;

using fact_build::AbsenceStatus;
using fact_build::builtin_fact;
using fact_build::data_status;
using fact_build::json_of;
using fact_build::reason_of;
using fact_build::to_string;
using fact_build::unavailable_fact;
using fact_build::unavailable_fact_of;

/// The status text of the first best-ranked status; "ok" for an empty list.
std::string best_status(const std::vector<collect::CollectorStatus>& statuses);

/// The files under `root` that the patterns name or match, relative to `root`, in byte order,
/// each once. Links are not followed; ".git" and "node_modules" are not entered. Never fails.
std::vector<std::string> walk_globs(const std::filesystem::path& root,
                                    const std::vector<std::string>& patterns);

/// The same, with `root_files` (as `tree_files(root)` lists them) taken for the patterns looked
/// for from the root itself instead of walking it again; none walks.
std::vector<std::string> walk_globs(const std::filesystem::path& root, const std::vector<std::string>& patterns,
                                    const std::vector<std::string>* root_files);

/// Every file `walk_globs` finds under `root` for a pattern with no leading folder, relative to
/// `root`, in no set order. Never fails.
std::vector<std::string> tree_files(const std::filesystem::path& root);

/// Whether one of `patterns` is looked for from the root itself (a wildcard pattern with no
/// leading folder).
bool walks_root(const std::vector<std::string>& patterns);

/// What tells one run of the collectors from another: its context, folder and range.
struct RunKey {
  const collect::Context* ctx = nullptr;
  std::string folder, base, head;
  static RunKey of(const collect::Context& ctx);
  bool operator==(const RunKey&) const = default;
};

/// A value a collector's detection works out and its collection takes, kept on the detecting
/// thread (the runner detects and collects a collector on one thread). `Tag` keeps the values
/// of different collectors apart.
template <class T, class Tag>
class KeptForRun {
 public:
  static void keep(const collect::Context& ctx, T value) { slot() = Slot{RunKey::of(ctx), std::move(value)}; }
  /// The value kept on this thread for this run; nothing otherwise. Nothing stays kept after.
  static std::optional<T> take(const collect::Context& ctx) {
    Slot s = std::move(slot());
    slot() = Slot{};
    if (s.value && s.key == RunKey::of(ctx)) return std::move(s.value);
    return std::nullopt;
  }

 private:
  struct Slot {
    RunKey key;
    std::optional<T> value;
  };
  static Slot& slot() {
    thread_local Slot s;
    return s;
  }
};

}  // namespace vintrel_facts::collectors
