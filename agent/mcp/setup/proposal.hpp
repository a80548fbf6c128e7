// The check of a proposal of project files: the summary, each file by its kind (configuration,
// zones, review skill), and the reviewer's choice about a review skill. Reads nothing from disk.
#pragma once

#include <filesystem>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "agent/mcp/setup/records.hpp"

namespace vintrel_agent::mcp::setup {

/// What the check compares a proposal with.
struct ProposalContext {
  std::filesystem::path root;              // the project copy
  std::vector<std::string> project_files;  // tracked at HEAD; empty when git failed
  std::vector<std::string> skills;
  std::vector<std::string> stores;
  std::map<std::string, std::string> current;
  std::optional<SetupSkillChoice> choice;
};

struct ProposalCheck {
  std::vector<std::string> errors;
  std::vector<std::string> warnings;
};

inline constexpr std::string_view kConfigPath = ".review/config.yml";
inline constexpr std::string_view kZonesPath = ".review/zones.yml";
/// The skill the system adds to a project itself.
inline constexpr std::string_view kOutputSkill = "vintrel-output";

/// The kind of a proposed path: a set-up file or not.
struct FileKind {
  enum class Kind { Config, Zones, Skill };
  Kind kind = Kind::Config;
  std::string slug;  // for a skill
  static std::optional<FileKind> of(std::string_view path);
};

/// The front matter and the body of a text that opens with a `---` line, or none.
std::optional<std::pair<std::string_view, std::string_view>> split_front_matter(std::string_view text);

/// The slugs of the proposed skill files, in order, without "vintrel-output".
std::vector<std::string> proposed_skill_slugs(const std::vector<ProposedFile>& files);

/// The current text of `.review/config.yml`, when the context has one.
const std::string* current_config(const ProposalContext& ctx);

ProposalCheck validate_proposal(const std::vector<std::string>& summary, const std::vector<ProposedFile>& files,
                                const ProposalContext& ctx);

}  // namespace vintrel_agent::mcp::setup
