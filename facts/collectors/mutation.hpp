// The mutation collector's test of a Stryker configuration file.
#pragma once

#include <string_view>

namespace vintrel_facts::collectors::mutation {

/// Whether `path` names a Stryker configuration: its last name is "stryker.conf" or
/// "stryker.config", then ".js", ".cjs", ".mjs" or ".json".
bool is_stryker_config(std::string_view path);

}  // namespace vintrel_facts::collectors::mutation
