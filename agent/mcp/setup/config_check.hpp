// The checks of a proposed `.review/config.yml` beyond its schema: keys nothing reads, keys that
// carry commands (which an agent may not change), the review skill it names, the declared
// scenarios, the test settings, the patterns, and the globs that match no project file.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "agent/mcp/setup/proposal.hpp"

namespace vintrel_agent::mcp::setup {

/// `review.skill` of a configuration text, trimmed; none when the text is no configuration or
/// names no skill.
std::optional<std::string> named_skill(std::string_view config_text);

/// "existing ones: {}" or "none exists yet".
std::string existing_skills_text(const std::vector<std::string>& skills);

/// Whether a relative path leaves the root: absolute, with a ":" or a ".." component.
bool escapes_root(std::string_view path);

/// One French warning per pattern that matches no project file (none without project files).
void warn_unmatched_patterns(std::string_view label, std::string_view sub_label,
                             const std::vector<std::string>& patterns, const std::vector<std::string>& project_files,
                             std::vector<std::string>& warnings);

void check_config(std::string_view text, const std::vector<ProposedFile>& files, const ProposalContext& ctx,
                  ProposalCheck& out);

}  // namespace vintrel_agent::mcp::setup
