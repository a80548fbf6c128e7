// The cards a checkout applies (its own and those of its packs, less the retired ones), the
// accepted violations of its baseline, and the scope of a card.
#pragma once

#include <filesystem>
#include <string>
#include <vector>

#include "core/glob.hpp"
#include "core/model.hpp"
#include "facts/rules/card.hpp"

namespace vintrel_facts::rules {

/// Whether a pack name is one folder name of the form "^[a-z0-9-]+$".
bool valid_pack_name(std::string_view name);

/// The active cards of the checkout `root`: `.review/rules`, then each pack's folder under
/// `.review/packs`, names in byte order, cards listed by `disabledRules` dropped. Never fails.
std::vector<RuleCard> active_cards(const fs::path& root, const vintrel_core::model::Config& config);

/// The fingerprints of `.review/baseline.json`, in file order; empty when it is missing or unusable.
std::vector<std::string> load_baseline(const fs::path& root);

/// The scope of a card: its `paths` and its `exclude`.
struct Scope {
  vintrel_core::glob::Matcher include;
  vintrel_core::glob::Matcher exclude;
};

Scope in_scope(const RuleCard& card);

/// The paths, in order, that the scope includes and does not exclude.
std::vector<std::string> scoped_files(const std::vector<std::string>& paths, const Scope& scope);

/// The cards whose id none of `disabled` names, in order.
std::vector<RuleCard> drop_disabled(std::vector<RuleCard> cards, const std::vector<std::string>& disabled);

}  // namespace vintrel_facts::rules
