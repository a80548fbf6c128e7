// The forge kinds a change can live on, as the configuration names them.
#pragma once

#include "core/records.hpp"

namespace vintrel_core::forge {

/// Written "github" and "gitlab".
enum class ForgeKind { Github, Gitlab };
const records::EnumDesc& describe(ForgeKind);

}  // namespace vintrel_core::forge
