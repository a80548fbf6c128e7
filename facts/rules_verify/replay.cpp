// The replay of a card's OK and KO examples against its check.
#include <array>
#include <cerrno>
#include <cstring>
#include <fstream>
#include <iterator>
#include <system_error>
#include <utility>
#include <variant>

#include "core/config.hpp"
#include "core/text.hpp"
#include "facts/rules/check.hpp"
#include "facts/rules/scratch.hpp"
#include "facts/rules_verify/verify.hpp"

namespace vintrel_facts::rules_verify {

namespace json = vintrel_core::json;
namespace rules = vintrel_facts::rules;

namespace {

// The first section of that name decides, and it must hold exactly one fenced block with a
// language tag. Two blocks under "## OK" count as none, since it would be unclear which one to
// replay, and verify_cards then reports the example as missing.
std::optional<CodeBlock> single_block(const std::vector<std::pair<std::string, std::string>>& sections,
                                      std::string_view name) {
  for (const auto& [n, content] : sections) {
    if (n != name) continue;
    auto blocks = rules::fenced_blocks(content);
    if (blocks.size() != 1 || blocks.front().lang.empty()) return std::nullopt;
    return CodeBlock{std::move(blocks.front().lang), std::move(blocks.front().code)};
  }
  return std::nullopt;
}

// Gives the reason of a failure, or nothing on success. The stream is closed before it is tested,
// because buffered bytes may reach the disk only then; a failed open also shows in that one test.
std::optional<std::string> write_file(const fs::path& p, std::string_view bytes) {
  std::ofstream out(p, std::ios::binary | std::ios::trunc);
  out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
  out.close();
  if (!out) return std::string(std::strerror(errno));
  return std::nullopt;
}

// A skipped outcome carries no match count because no check result exists; a failed one carries 0.
ExampleOutcome skipped(std::string detail) { return {CardStatus::Skipped, std::nullopt, std::move(detail)}; }
ExampleOutcome failed(std::string detail) { return {CardStatus::Fail, 0, std::move(detail)}; }

// The ast-grep rule without its `files` limits, so that it applies to the example file.
std::variant<std::string, ExampleOutcome> unlimited_rule(const RuleCard& card) {
  // The dereference relies on replay having returned already for a card without a rule file.
  std::ifstream in(*card.rule_file, std::ios::binary);
  if (!in) return skipped("cannot read " + card.rule_file->string() + ": " + std::strerror(errno));
  const std::string text((std::istreambuf_iterator<char>(in)), {});
  std::vector<std::string> docs;
  std::string current;
  // Turns the YAML document gathered so far into one line of JSON, which YAML readers accept.
  // Blank parts and null documents add nothing. An empty result means carry on, while an outcome
  // ends the whole replay.
  auto flush = [&]() -> std::optional<ExampleOutcome> {
    if (vintrel_core::text::trim(current).empty()) return std::nullopt;
    auto value = vintrel_core::config::parse_yaml(current, card.file);
    if (!value) return failed("check.rule is not valid YAML: " + value.error().text());
    auto doc = std::move(value).value();
    if (doc.is_object()) doc.erase("files");
    if (!doc.is_null()) docs.push_back(json::to_compact(doc));
    return std::nullopt;
  };
  // Splits the text at lines that are exactly "---", with or without a carriage return. For "a:
  // 1\n---\nb: 2" the lines start at 0, 5 and 9: the second flushes "a: 1", and the third has no
  // newline, so it is appended up to the end at 13 and the loop breaks.
  std::size_t start = 0;
  while (start <= text.size()) {
    auto nl = text.find('\n', start);
    std::string_view line(text.data() + start, (nl == std::string::npos ? text.size() : nl) - start);
    if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
    if (line == "---") {
      if (auto bad = flush()) return *bad;
      current.clear();
    } else {
      current.append(text, start, (nl == std::string::npos ? text.size() : nl + 1) - start);
    }
    if (nl == std::string::npos) break;
    start = nl + 1;
  }
  // The last document has no separator after it, so it is flushed here.
  if (auto bad = flush()) return *bad;
  std::string out;
  for (std::size_t i = 0; i < docs.size(); ++i) out += (i ? "\n---\n" : "") + docs[i];
  return out + "\n";
}

}  // namespace

ExampleBlocks example_blocks(std::string_view card_text) {
  const auto sections = rules::split_sections(rules::body_of(card_text));
  return {single_block(sections, "OK"), single_block(sections, "KO")};
}

// Maps a language tag in any ASCII case to the extension of the example file, so "TypeScript" and
// "ts" both give "ts". An unknown tag gives nothing, which replay reports as a failure. The array
// size must equal the number of rows: a larger one would add empty pairs.
std::optional<std::string> extension(std::string_view tag) {
  static const std::array<std::pair<std::string_view, std::string_view>, 39> table = {{
      {"ts", "ts"},        {"typescript", "ts"},   {"tsx", "tsx"},     {"js", "js"},     {"javascript", "js"},
      {"mjs", "mjs"},      {"cjs", "cjs"},         {"jsx", "jsx"},     {"py", "py"},     {"python", "py"},
      {"go", "go"},        {"yml", "yml"},         {"yaml", "yml"},    {"json", "json"}, {"rs", "rs"},
      {"rust", "rs"},      {"kt", "kt"},           {"kotlin", "kt"},   {"java", "java"}, {"rb", "rb"},
      {"ruby", "rb"},      {"sh", "sh"},           {"bash", "sh"},     {"css", "css"},   {"html", "html"},
      {"c", "c"},          {"cpp", "cpp"},         {"cs", "cs"},       {"c#", "cs"},     {"csharp", "cs"},
      {"php", "php"},      {"swift", "swift"},     {"scala", "scala"}, {"tf", "tf"},     {"hcl", "tf"},
      {"terraform", "tf"}, {"graphql", "graphql"}, {"vue", "vue"},     {"lua", "lua"},
  }};
  const std::string lower = vintrel_core::text::ascii_lower(tag);
  if (lower.empty()) return std::nullopt;
  for (const auto& [t, e] : table)
    if (t == lower) return std::string(e);
  return std::nullopt;
}

// Runs the check on one example in a folder of its own. Skipped means that the check could not be
// run, Fail that the example or the rule is at fault, and add_outcome relies on that difference.
ExampleOutcome replay(const RuleCard& card, const CodeBlock& block, bool is_ko, const fs::path& root,
                      const vintrel_core::tools::ToolEnv& env) {
  if (card.check_type() == "dependency-cruiser")
    return skipped("dependency-cruiser checks import graphs; a single example block cannot be replayed");
  if (!card.rule_file) return skipped("no check file");
  const auto ext = extension(block.lang);
  if (!ext) return failed("no file extension known for language tag \"" + block.lang + "\"");
  // The folder holds the example and the rewritten rule, so it must stay in scope until run_check
  // has returned.
  auto made = rules::TempFolder::make("vintrel-replay-");
  if (!made) return skipped("cannot create a temporary folder: " + made.error());
  const auto folder = std::move(made).value();
  const std::string example = "example." + *ext;
  if (auto why = write_file(folder.path() / example, block.code + "\n"))
    return skipped("cannot write the example: " + *why);

  // Works on a copy so that the caller's card keeps pointing at its own rule file. Only an
  // ast-grep card gets a rewritten rule; a `files` limit written for repository paths could leave
  // "example.ts" unchecked, and a good KO block would look uncaught.
  RuleCard run = card;
  if (card.check_type() == "ast-grep") {
    auto rule = unlimited_rule(card);
    if (auto* bad = std::get_if<ExampleOutcome>(&rule)) return *bad;
    const fs::path rule_path = folder.path() / "rule.yml";
    if (auto why = write_file(rule_path, std::get<std::string>(rule))) return skipped("cannot write the rule: " + *why);
    run.rule_file = rule_path;
  }
  // The example is named relative to the temporary folder, which is the working folder of the run,
  // while root is still passed as the repository.
  auto ran = rules::run_check(run, {example}, folder.path(), root, env);
  if (!ran) return skipped(ran.error().text);
  const std::uint64_t n = ran.value().matches.size();
  // The same count is read in opposite ways: 3 matches pass a KO block and fail an OK block, and 0
  // matches do the reverse.
  if (is_ko) {
    if (n >= 1) return {CardStatus::Pass, n, "KO block caught (" + std::to_string(n) + ")"};
    return failed("KO block is not caught by the check");
  }
  if (n >= 1) return {CardStatus::Fail, n, "OK block triggers the check " + std::to_string(n) + " time(s)"};
  return {CardStatus::Pass, 0, "OK block is clean"};
}

}  // namespace vintrel_facts::rules_verify
