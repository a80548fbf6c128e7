// Storage technologies used by the changed code: the uses of both sides of every changed file
// compared (added, removed or unchanged places), accumulated over the change, and one
// "data-schema" fact per technology with its places, changed ones kept first.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "core/model.hpp"
#include "facts/changes.hpp"
#include "facts/collectors/category.hpp"
#include "facts/data_models.hpp"

namespace vintrel_facts::context {
class Context;
}

namespace vintrel_facts::collectors::data_schema::uses {

using vintrel_core::model::Change;
using vintrel_core::model::FactDraft;
using vintrel_facts::data_models::Family;

/// The technologies one side of a changed file uses (its head side when `at_head`), as the
/// context finds them: none without a text, or when the run's classification takes the file for
/// neither code nor configuration.
std::vector<vintrel_facts::data_models::DataUse> side_uses(const Classify& classify, const context::Context& ctx,
                                                           bool at_head, const std::string& path,
                                                           const std::optional<std::string>& text);

/// One place where a technology is used.
struct Place {
  std::string path;
  std::uint32_t line = 0;
  Change change = Change::Unchanged;
};

/// The technologies met so far, in order of first appearance, with their places.
class Uses {
 public:
  struct Entry {
    std::string_view tech;
    Family family;
    std::vector<Place> places;
  };

  /// Adds the uses of one changed file, its base and head texts when present.
  void scan(const Classify& classify, const context::Context& ctx, const changes::FileChange& file,
            const std::optional<std::string>& base, const std::optional<std::string>& head);
  /// One "data-schema" fact per technology, in order.
  std::vector<FactDraft> facts() const;

  const std::vector<Entry>& entries() const { return entries_; }

 private:
  Entry& entry(std::string_view tech, Family family);
  std::vector<Entry> entries_;
};

}  // namespace vintrel_facts::collectors::data_schema::uses
