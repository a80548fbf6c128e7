/*
 * Puts two questions to the built-in classifier, the category of a change and whether a path is a
 * test, and keeps no state itself.
 */
#include "view/skeleton/classify.hpp"

#include "core/classify.hpp"

namespace vintrel_view::skeleton {

using vintrel_core::classify::Classifier;

std::string_view classify_category(std::string_view path, std::optional<std::string_view> former) {
  return vintrel_core::classify::to_string(Classifier::builtin().category_of_change(path, former, false));
}

bool matches_test_patterns(std::string_view path) { return Classifier::builtin().is_test_path(path); }

}  // namespace vintrel_view::skeleton
