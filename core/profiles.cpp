#include "core/profiles.hpp"

#include <utility>

namespace vintrel_core::profiles {

error::ErrorResult<model::Config> with_profiles(model::Config config, const git::Git&,
                                                std::string_view) {
  return config;
}

}  // namespace vintrel_core::profiles
