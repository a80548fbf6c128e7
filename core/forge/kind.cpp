#include "core/forge/kind.hpp"

#include "core/records.hpp"

namespace vintrel_core::forge {

const records::EnumDesc& describe(ForgeKind) {
  static const records::EnumDesc d{"ForgeKind", {"gitlab", "github"}};
  return d;
}

}  // namespace vintrel_core::forge
