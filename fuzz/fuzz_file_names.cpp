// The change's file names as the route and parity collectors read them: the input's lines are
// the tracked files of one side (the first byte picks the router the package manifests name).
// Routers are found from the manifests, routes from the files of their folders, translation
// groups from the languages the names hold; every route and group must be made of the files
// given, a route of files inside its folder, and no file may sit in two groups.
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <map>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include "facts/collectors/parity.hpp"
#include "facts/collectors/parity_enum.hpp"
#include "facts/collectors/parity_keys.hpp"
#include "facts/collectors/route.hpp"
#include "facts/collectors/route_model.hpp"
#include "fuzz/support.hpp"

namespace route = vintrel_facts::collectors::route;
namespace parity = vintrel_facts::collectors::parity;

namespace {

void expect(bool ok, const char* what) { vintrel_fuzz::expect(ok, "file name reader", what); }

constexpr std::string_view kManifests[] = {
    R"({"dependencies":{"expo-router":"3.0.0"}})", R"({"dependencies":{"next":"14.0.0"}})",
    R"({"devDependencies":{"nuxt":"3.0.0"}})", R"({"devDependencies":{"@sveltejs/kit":"2.0.0"}})", "not json"};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size == 0) return 0;
  const std::string_view text(reinterpret_cast<const char*>(data) + 1, size - 1);
  std::set<std::string> unique;
  std::size_t pos = 0;
  while (pos < text.size()) {
    auto nl = text.find('\n', pos);
    if (nl == std::string_view::npos) nl = text.size();
    if (nl > pos) unique.emplace(text.substr(pos, nl - pos));
    pos = nl + 1;
  }
  const std::vector<std::string> files(unique.begin(), unique.end());

  std::map<std::string, std::optional<std::string>> manifests;
  for (const auto& m : route::package_manifests(files)) {
    expect(unique.count(m) == 1, "a package manifest is a file given");
    manifests[m] = std::string(kManifests[data[0] % std::size(kManifests)]);
  }
  const auto routers = route::routers_in(files, &manifests);
  const auto routes = route::routes_at(files, routers);
  for (const auto& [key, entry] : routes) {
    expect(!entry.files.empty(), "a route is defined by some file");
    for (const auto& f : entry.files) {
      expect(unique.count(f) == 1, "a route's file is a file given");
      expect(key.folder.empty() || f.starts_with(key.folder + "/"), "a route's file lies in its route folder");
    }
    (void)route::param_names(key.pattern);
  }

  vintrel_core::model::ParityConfig entry;
  entry.name = "texts";
  entry.files = {"**/*.json", "**/*.yml", "**/*.xlf"};
  std::set<std::string> grouped;
  for (const auto& g : parity::config_groups(entry, files)) {
    expect(g.files.size() >= 2, "a group holds two files at least");
    for (const auto& f : g.files) {
      expect(unique.count(f) == 1, "a group's file is a file given");
      expect(grouped.insert(f).second, "no file is in two groups");
    }
  }
  for (const auto& f : files) {
    (void)parity::locale_template(f);
    (void)parity::enum_stem(f);
  }
  return 0;
}
