// The fix hint of every rule a view check reports: one English sentence telling the agent what
// to change. A table of texts that every check reads, and that uses nothing of the checks.
#pragma once

#include <optional>
#include <string_view>

namespace vintrel_view::rules {

/// The fix hint of a rule code (compared byte for byte), or nothing.
std::optional<std::string_view> hint_for(std::string_view rule);

}  // namespace vintrel_view::rules
