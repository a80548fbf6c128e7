// `rules verify`: each card's own consistency, the replay of its OK/KO examples against its
// check, the scan of the tracked files in its scope, and the baseline of accepted violations.
#pragma once

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/error.hpp"
#include "core/json.hpp"
#include "core/model.hpp"
#include "core/tools.hpp"
#include "facts/rules/card.hpp"

namespace vintrel_facts::rules_verify {

namespace fs = std::filesystem;
using vintrel_facts::rules::RuleCard;

enum class CardStatus { Pass, Fail, Skipped };
std::string_view status_name(CardStatus s);

struct CodeBlock {
  std::string lang;
  std::string code;
};

struct ExampleOutcome {
  CardStatus status = CardStatus::Pass;
  std::optional<std::uint64_t> matches;
  std::string detail;
};

struct SampleMatch {
  std::string path;
  std::optional<std::uint32_t> line;
  std::string text;
};

struct CardReport {
  std::string id;
  std::string file;
  std::string kind;
  CardStatus status = CardStatus::Pass;
  std::vector<std::string> errors;
  std::vector<std::string> warnings;
  std::optional<ExampleOutcome> ok;
  std::optional<ExampleOutcome> ko;
  std::optional<std::uint64_t> violations;
  std::vector<SampleMatch> sample;
};

/// One accepted violation of `.review/baseline.json`.
struct BaselineEntry {
  std::string rule;
  std::string path;
  std::optional<std::uint32_t> line;
  std::string fingerprint;
  std::string text;
};

struct Verification {
  std::vector<CardReport> reports;
  std::vector<BaselineEntry> entries;
  /// The cards whose violations were all collected: their old baseline entries are replaced.
  std::vector<std::string> verified;
};

/// The most violations a report lists, and the most characters of a baseline entry's text.
inline constexpr std::size_t kSampleSize = 20;
inline constexpr std::size_t kEntryTextChars = 200;

/// The active cards to verify, and the ids left out by `disabledRules`.
struct CardsToVerify {
  std::vector<RuleCard> cards;
  std::vector<std::string> disabled;
};
CardsToVerify cards_of(const fs::path& root, const vintrel_core::model::Config& config);

/// Verifies `cards` in order. Never fails.
Verification verify_cards(const fs::path& root, const std::vector<RuleCard>& cards,
                          const std::vector<std::string>& tracked, const vintrel_core::tools::ToolEnv& env, bool scan);

/// The single tagged block of "## OK" and of "## KO" of a card's text.
struct ExampleBlocks {
  std::optional<CodeBlock> ok;
  std::optional<CodeBlock> ko;
};
ExampleBlocks example_blocks(std::string_view card_text);

/// Runs the card's check on one example written in a temporary folder.
ExampleOutcome replay(const RuleCard& card, const CodeBlock& block, bool is_ko, const fs::path& root,
                      const vintrel_core::tools::ToolEnv& env);

/// The file extension of an example in language `tag`, or nothing.
std::optional<std::string> extension(std::string_view tag);

/// The JSON form of a report, members in the fixed order.
vintrel_core::json::Value report_json(const CardReport& report);

/// Rewrites `.review/baseline.json` of `root`: the old entries of every rule not verified, then
/// the new entries, sorted. Returns the file's path.
vintrel_core::error::ErrorResult<fs::path> write_baseline(const fs::path& root,
                                                          const std::vector<std::string>& verified,
                                                          const std::vector<BaselineEntry>& entries);

}  // namespace vintrel_facts::rules_verify
