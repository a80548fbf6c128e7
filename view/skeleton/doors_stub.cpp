// Stand-ins for the doors map and the data domain until their modules land: no subjects,
// doors, boxes, entries or data models; the path questions give their plainest answers.
#include <algorithm>

#include "view/skeleton/classify.hpp"
#include "view/skeleton/data.hpp"
#include "view/skeleton/doors.hpp"

namespace vintrel_view::skeleton {

namespace {
std::string_view file_name(std::string_view path) {
  auto slash = path.rfind('/');
  return slash == std::string_view::npos ? path : path.substr(slash + 1);
}
std::string_view before_dot(std::string_view name) { return name.substr(0, name.find('.')); }
}  // namespace

std::string stem_key(std::string_view path) { return std::string(before_dot(file_name(path))); }

std::string test_stem(std::string_view path) { return std::string(before_dot(file_name(path))); }

bool is_test_file(const Inputs& in, std::string_view path) {
  return in.test_paths.find(path) != in.test_paths.end() || matches_test_patterns(path);
}

std::string file_category(const Inputs& in, std::string_view path) {
  for (const Fact* f : in.facts.of("diff-composition"))
    if (f->subject == path) {
      if (auto c = f->text("category")) return std::string(*c);
      break;
    }
  return "code";
}

std::pair<std::vector<const FileDiff*>, std::vector<const FileDiff*>> split_tests(
    const Inputs& in, const std::vector<const FileDiff*>& files) {
  std::pair<std::vector<const FileDiff*>, std::vector<const FileDiff*>> out;
  for (const FileDiff* f : files) (is_test_file(in, f->path) ? out.first : out.second).push_back(f);
  return out;
}

}  // namespace vintrel_view::skeleton

namespace vintrel_view::skeleton::doors {
DoorsMap doors_map(const Inputs&) { return {}; }
void api_items(const FactList&, std::vector<entities::Entry>&) {}
void resource_items(const FactList&, std::vector<entities::Entry>&) {}
std::vector<entities::Entry> route_items(const FactList&, const std::set<std::string>&) {
  return {};
}
}  // namespace vintrel_view::skeleton::doors

namespace vintrel_view::skeleton::data {
void entity_diffs(const FactList&, const FactList&, const DiffIndex&, Sections&) {}
}  // namespace vintrel_view::skeleton::data
