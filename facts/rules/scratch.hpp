// A private temporary folder of the rule checks, removed with everything in it when it goes.
#pragma once

#include <filesystem>
#include <string>
#include <string_view>

#include "core/file.hpp"

namespace vintrel_facts::rules {

using TempFolder = vintrel_core::file::TempFolder;

}  // namespace vintrel_facts::rules
