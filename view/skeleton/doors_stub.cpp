// Stand-ins for the doors map and the data domain until their modules land: no subjects,
// doors, boxes, entries or data models; the path questions answer from the file name, the
// composition facts and the built-in classification.
#include <algorithm>

#include "view/skeleton/classify.hpp"
#include "view/skeleton/data.hpp"
#include "view/skeleton/doors.hpp"

namespace vintrel_view::skeleton {

namespace {
// A path without a slash comes back whole, and one ending in a slash gives an empty name. The
// result is a view into `path`, so the text behind it must outlive it.
std::string_view file_name(std::string_view path) {
  auto slash = path.rfind('/');
  return slash == std::string_view::npos ? path : path.substr(slash + 1);
}
// Cuts at the first dot, not the last, so "user.test.ts" gives "user" and ".env" gives an empty
// text.
std::string_view before_dot(std::string_view name) { return name.substr(0, name.find('.')); }
}  // namespace

// Drops the leading digits, dashes and underscores of the stem: "db/003_add-users.sql" gives
// "add-users". A stem made of nothing else, such as "2024.sql", is kept whole so that the key does
// not turn out empty.
std::string stem_key(std::string_view path) {
  const std::string_view stem = before_dot(file_name(path));
  std::size_t i = 0;
  while (i < stem.size() && ((stem[i] >= '0' && stem[i] <= '9') || stem[i] == '-' || stem[i] == '_')) ++i;
  return std::string(i == stem.size() ? stem : stem.substr(i));
}

// Strips a leading "test_" and then at most one trailing marker, so "test_cart_spec.rb" gives
// "cart". A marker must be shorter than the stem: "Test.java" keeps "Test".
std::string test_stem(std::string_view path) {
  std::string_view stem = before_dot(file_name(path));
  if (stem.substr(0, 5) == "test_") stem.remove_prefix(5);
  for (std::string_view marker : {"Tests", "Test", "Spec", "_test", "_spec", "-test", "-spec"})
    if (stem.size() > marker.size() && stem.substr(stem.size() - marker.size()) == marker) {
      stem.remove_suffix(marker.size());
      break;
    }
  return std::string(stem);
}

bool is_test_file(const Inputs& in, std::string_view path) {
  return in.test_paths.find(path) != in.test_paths.end() || matches_test_patterns(path);
}

std::string file_category(const Inputs& in, std::string_view path) {
  // The first fact about the path settles the search. If it has no category, the loop still ends
  // and the built-in classification answers.
  for (const Fact* f : in.facts.of("diff-composition"))
    if (f->subject == path) {
      if (auto c = f->text("category")) return std::string(*c);
      break;
    }
  return std::string(classify_category(path));
}

std::pair<std::vector<const FileDiff*>, std::vector<const FileDiff*>> split_tests(
    const Inputs& in, const std::vector<const FileDiff*>& files) {
  // Tests go first and other files second, both in input order. The pointers are those of `files`;
  // no diff is copied.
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
