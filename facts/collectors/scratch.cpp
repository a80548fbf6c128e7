/*
 * Creates a collector's scratch folder and, when that fails, returns a message naming the system's
 * temporary folder and the underlying reason.
 */
#include "facts/collectors/scratch.hpp"

#include <string>

#include "core/platform.hpp"

namespace vintrel_facts::collectors {

vintrel_core::error::ReasonResult<ScratchFolder> make_scratch(std::string_view prefix) {
  auto made = ScratchFolder::make(prefix);
  if (!made)
    return "cannot create a temporary folder in " + vintrel_core::platform::temp_dir().string() + ": " + made.error();
  return made;
}

}  // namespace vintrel_facts::collectors
