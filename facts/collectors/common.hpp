// What collectors share: the values a detection hands to its collection; with the search of
// report files (`facts/tree_search`) and the fact builders they share with the readers
// (`facts/fact_build`), named here as collectors name them.
#pragma once

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/error.hpp"
#include "core/json.hpp"
#include "core/model.hpp"
#include "facts/fact_build/fact_build.hpp"
#include "facts/tree_search.hpp"

namespace vintrel_facts::context {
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

using tree_search::tree_files;
using tree_search::walk_globs;
using tree_search::walks_root;

/// What tells one run of the collectors from another: its context, folder and range.
struct RunKey {
  const context::Context* ctx = nullptr;
  std::string folder, base, head;
  static RunKey of(const context::Context& ctx);
  bool operator==(const RunKey&) const = default;
};

/// A value a collector's detection works out and its collection takes, kept on the detecting
/// thread (the runner detects and collects a collector on one thread). `Tag` keeps the values
/// of different collectors apart.
template <class T, class Tag>
class KeptForRun {
 public:
  static void keep(const context::Context& ctx, T value) { slot() = Slot{RunKey::of(ctx), std::move(value)}; }
  /// The value kept on this thread for this run; nothing otherwise. Nothing stays kept after.
  static std::optional<T> take(const context::Context& ctx) {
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
