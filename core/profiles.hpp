// The technology profiles that a configuration names, merged into it. This build has no
// profiles yet: the merge hands the configuration back as it was read.
#pragma once

#include <string_view>

#include "core/error.hpp"
#include "core/model.hpp"

namespace vintrel_core::git {
class Git;
}

namespace vintrel_core::profiles {

/// `config` with the technology profiles it names applied, the repository's own profiles read
/// through `git` at `revision`. Result: the configuration unchanged here (no profile is
/// applied yet). Failure: none yet; the loading error of a named profile once there are some.
error::ErrorResult<model::Config> with_profiles(model::Config config, const git::Git& git,
                                                std::string_view revision);

}  // namespace vintrel_core::profiles
