// Rule cards: one Markdown file with a YAML front matter, a statement and the sections
// "## Never", "## OK" and "## KO". Reading a card never fails: every problem is one message of
// its error list.
#pragma once

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "core/json.hpp"

namespace vintrel_facts::rules {

namespace fs = std::filesystem;

/// One card as read.
struct RuleCard {
  /// The path relative to the checkout root, or as given when the card lies outside it.
  std::string file;
  std::vector<std::string> errors;
  /// The resolved `check.rule` file.
  std::optional<fs::path> rule_file;
  /// The front matter as read, or the default object.
  vintrel_core::json::Value frontmatter;

  std::string id() const;
  std::string kind() const;
  std::string severity() const;
  bool blocking() const;
  std::optional<std::string> pack() const;
  std::string check_type() const;
  /// The string elements of the array under `key`, in order; empty when it is not an array.
  std::vector<std::string> string_list(std::string_view key) const;
};

/// The front matter of a card without a usable one.
vintrel_core::json::Value default_frontmatter();

/// The card at `card_path` (absolute, or relative to the current folder) of the checkout `root`.
RuleCard parse_card(const fs::path& root, const fs::path& card_path);

/// Whether the card's kind is "deterministic", its rule file was found and its check is a tool.
bool is_deterministic_check(const RuleCard& card);

/// One fenced code block of a section.
struct Fenced {
  std::string lang;
  std::string code;
};

/// The text after the front-matter block, or the whole text when it has none.
std::string_view body_of(std::string_view text);

/// The YAML text of the front-matter block; nothing when the text does not begin with one.
std::optional<std::string_view> frontmatter_text(std::string_view text);

/// The "## " sections of a body, in order: (name, content).
std::vector<std::pair<std::string, std::string>> split_sections(std::string_view body);

/// The closed fenced blocks of a section's content, in order.
std::vector<Fenced> fenced_blocks(std::string_view content);

}  // namespace vintrel_facts::rules
