// Which repository paths look like credentials; the predicate lives in core so that the view's
// answer checks share it.
#pragma once

#include "core/secret_paths.hpp"

namespace vintrel_agent::secrets {

using vintrel_core::secret_paths::is_secret_path;

}  // namespace vintrel_agent::secrets
