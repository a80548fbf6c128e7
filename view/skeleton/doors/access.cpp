#include "view/skeleton/doors/access.hpp"

#include "view/skeleton/classify.hpp"

namespace vintrel_view::skeleton::doors::access {

const std::vector<const Fact*>& facts_of(const Inputs& in, FactKind kind) { return in.facts.of(kind); }

std::vector<const FileDiff*> files_of(const Inputs& in) {
  std::vector<const FileDiff*> out;
  out.reserve(in.files.size());
  for (const FileDiff& f : in.files) out.push_back(&f);
  return out;
}

std::string classifier_category(const Inputs& in, std::string_view path) {
  return std::string(classify_category(path, in.lookups.former_of(path)));
}
bool classifier_test(const Inputs&, std::string_view path) { return matches_test_patterns(path); }

bool is_generated(const Inputs& in, std::string_view path) {
  return in.lookups.generated.find(path) != in.lookups.generated.end();
}

bool in_test_paths(const Inputs& in, std::string_view path) { return in.test_paths.find(path) != in.test_paths.end(); }

}  // namespace vintrel_view::skeleton::doors::access
