// A private temporary folder of a collector (mode 0700, in the system's temporary folder, links
// of its path resolved), removed with everything in it when its last owner lets it go.
#pragma once

#include <filesystem>
#include <string_view>

#include "core/file.hpp"

namespace vintrel_facts::collectors {

using ScratchFolder = vintrel_core::file::TempFolder;

/// A new scratch folder named `prefix` and six random characters. Failure: "cannot create a
/// temporary folder in {}: {}".
vintrel_core::error::ReasonResult<ScratchFolder> make_scratch(std::string_view prefix);

}  // namespace vintrel_facts::collectors
