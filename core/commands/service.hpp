// Recognises, in the output of a failed command, that a database or another network service
// was not reachable, and names it.
#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace vintrel_core::commands::service {

/// The name of the service that `output` shows missing ("PostgreSQL", "Redis", … or "une base"
/// when the port is unknown); none when the output shows no refused or unresolved connection.
std::optional<std::string> needs_service(std::string_view output);

}  // namespace vintrel_core::commands::service
