// The built-in profile packs: the files of profiles/ embedded into the program, as a read-only
// tree of folder-relative paths and texts.
#pragma once

#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace vintrel_core::assets {

/// Every embedded file of the profile packs, as (path below the packs, text), in byte order of
/// the paths; a file that is not UTF-8 is left out.
const std::vector<std::pair<std::string, std::string_view>>& profile_pack_files();

}  // namespace vintrel_core::assets
