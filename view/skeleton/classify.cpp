#include "view/skeleton/classify.hpp"

#include "core/classify.hpp"

namespace vintrel_view::skeleton {

using vintrel_core::classify::Classifier;

namespace {

// A skeleton classifies a handful of paths: the built-in globs are compiled as they need them.
const Classifier& few() {
  static const Classifier c = Classifier::for_few_paths();
  return c;
}

}  // namespace

void prepare_classifier() { (void)few(); }

std::string_view classify_category(std::string_view path) {
  return vintrel_core::classify::to_string(few().category(path));
}

bool matches_test_patterns(std::string_view path) { return few().is_test_path(path); }

}  // namespace vintrel_view::skeleton
