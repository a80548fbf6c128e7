#include "facts/collectors/category.hpp"

namespace vintrel_facts::collectors {

Classify classifier_of(const collect::Context&) {
  return [](std::string_view, const std::optional<std::string>&) { return std::string("code"); };
}

}  // namespace vintrel_facts::collectors
