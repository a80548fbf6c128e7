/*
 * Finds the rule cards a checkout applies, reads the fingerprints of its baseline and filters
 * paths by a card's scope. `active_cards` builds a list of folders from the configuration or the
 * lock file, has `parse_card` read the Markdown files in them and drops the disabled ids.
 * `in_scope` turns a card's pattern lists into matchers, which `scoped_files` then applies to
 * paths. Nothing is cached between calls, and missing or malformed JSON counts as no entries.
 */
#include "facts/rules/active.hpp"

#include <algorithm>
#include <fstream>
#include <iterator>
#include <system_error>

#include "core/json.hpp"
#include "core/text.hpp"

namespace vintrel_facts::rules {

namespace json = vintrel_core::json;

namespace {

// A missing file, one that is not regular and one that does not parse all give nothing, so callers
// cannot tell them apart. The type is checked first so that a folder or a pipe is not opened.
std::optional<json::Value> read_json_file(const fs::path& p) {
  std::error_code ec;
  if (!fs::is_regular_file(p, ec)) return std::nullopt;
  std::ifstream in(p, std::ios::binary);
  const std::string s((std::istreambuf_iterator<char>(in)), {});
  auto v = json::parse(s);
  if (!v) return std::nullopt;
  return std::move(v).value();
}

bool disabled(const RuleCard& card, const std::vector<std::string>& ids) {
  return std::find(ids.begin(), ids.end(), card.id()) != ids.end();
}

std::vector<std::string> pack_names(const fs::path& root, const vintrel_core::model::Config& config) {
  // A configured list wins even when it is empty: the lock file is then not read and no pack
  // applies.
  if (config.packs) return *config.packs;
  std::vector<std::string> names;
  const auto lock = read_json_file(root / ".review" / "packs.lock");
  if (!lock || !lock->is_object()) return names;
  for (auto it = lock->begin(); it != lock->end(); ++it) names.push_back(it.key());
  return names;
}

}  // namespace

bool valid_pack_name(std::string_view name) {
  if (name.empty()) return false;
  // No dot or slash passes, so "..", "a/b" and "My-Pack" are all refused.
  return std::all_of(name.begin(), name.end(),
                     [](char c) { return (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '-'; });
}

std::vector<RuleCard> active_cards(const fs::path& root, const vintrel_core::model::Config& config) {
  std::vector<fs::path> folders = {root / ".review" / "rules"};
  // A pack name becomes a folder name: one that could climb out of `.review/packs` is ignored.
  for (const auto& name : pack_names(root, config))
    if (valid_pack_name(name)) folders.push_back(root / ".review" / "packs" / name);
  const std::vector<std::string> none;
  const auto& off = config.disabled_rules ? *config.disabled_rules : none;

  std::vector<RuleCard> cards;
  for (const auto& folder : folders) {
    std::error_code ec;
    fs::directory_iterator it(folder, ec);
    if (ec) continue;
    std::vector<std::string> names;
    for (; it != fs::directory_iterator(); it.increment(ec)) {
      if (ec) break;
      names.push_back(vintrel_core::text::to_utf8_lossy(it->path().filename().native()));
    }
    // Directory order is unspecified. Sorting inside each folder makes the result repeatable and
    // keeps the checkout's own cards ahead of those of the packs.
    std::sort(names.begin(), names.end());
    for (const auto& name : names) {
      // Case counts here: "a.MD" is skipped, while "readme.md" is read as a card.
      if (name.size() < 3 || name.compare(name.size() - 3, 3, ".md") != 0 || name == "README.md") continue;
      auto card = parse_card(root, folder / name);
      if (!disabled(card, off)) cards.push_back(std::move(card));
    }
  }
  return cards;
}

std::vector<std::string> load_baseline(const fs::path& root) {
  std::vector<std::string> out;
  const auto doc = read_json_file(root / ".review" / "baseline.json");
  if (!doc || !doc->is_object()) return out;
  const auto entries = doc->find("entries");
  if (entries == doc->end() || !entries->is_array()) return out;
  for (const auto& e : *entries) {
    if (!e.is_object()) continue;
    const auto f = e.find("fingerprint");
    if (f != e.end() && f->is_string()) out.push_back(f->get<std::string>());
  }
  return out;
}

Scope in_scope(const RuleCard& card) {
  const auto paths = card.string_list("paths");
  const auto exclude = card.string_list("exclude");
  return {vintrel_core::glob::Matcher::lenient(std::span<const std::string>(paths)),
          vintrel_core::glob::Matcher::lenient(std::span<const std::string>(exclude))};
}

std::vector<std::string> scoped_files(const std::vector<std::string>& paths, const Scope& scope) {
  std::vector<std::string> out;
  // An empty include matcher selects no path, while an empty exclude matcher removes none.
  if (scope.include.empty()) return out;
  for (const auto& p : paths)
    if (scope.include.matches(p) && (scope.exclude.empty() || !scope.exclude.matches(p))) out.push_back(p);
  return out;
}

std::vector<RuleCard> drop_disabled(std::vector<RuleCard> cards, const std::vector<std::string>& ids) {
  std::vector<RuleCard> out;
  for (auto& c : cards)
    if (!disabled(c, ids)) out.push_back(std::move(c));
  return out;
}

}  // namespace vintrel_facts::rules
