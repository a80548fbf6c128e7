// Skill files that would make the agent's host run a command: "!" right before a backtick, or
// "!" opening a fenced code block.
#pragma once

#include <string_view>

namespace vintrel_agent::skill {

/// True when `text` holds an inline command marker. Never fails.
bool has_inline_command(std::string_view text);

}  // namespace vintrel_agent::skill
