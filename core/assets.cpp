/*
 * Gathers the embedded profile pack files on the first call and returns that same list on later
 * ones.
 */
#include "core/assets.hpp"

#include "core/resources.hpp"
#include "core/text.hpp"

namespace vintrel_core::assets {

const std::vector<std::pair<std::string, std::string_view>>& profile_pack_files() {
  static const auto files = [] {
    constexpr std::string_view prefix = "profiles/";
    std::vector<std::pair<std::string, std::string_view>> out;
    for (const auto& path : resources::list(prefix)) {  // sorted
      const auto text = resources::find(path);
      if (!text || !text::is_utf8(*text)) continue;
      // The prefix is cut off: profiles/a/b.yml is listed as a/b.yml.
      out.emplace_back(path.substr(prefix.size()), *text);
    }
    return out;
  }();
  return files;
}

}  // namespace vintrel_core::assets
