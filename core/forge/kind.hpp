// The forge kinds a change can live on, as the configuration names them.
#pragma once

namespace vintrel_core::records {
struct EnumDesc;
}

namespace vintrel_core::forge {

/// Written "gitlab" and "github", in this order.
enum class ForgeKind { Gitlab, Github };
const records::EnumDesc& describe(ForgeKind);

}  // namespace vintrel_core::forge
