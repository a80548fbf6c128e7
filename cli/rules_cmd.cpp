// `vintrel rules verify`: the repository's own check of its rule cards, read from the working
// tree, with the optional rewrite of `.review/baseline.json`.
#include <iostream>
#include <system_error>

#include "cli/folders.hpp"
#include "cli/handlers.hpp"
#include "core/config.hpp"
#include "core/git.hpp"
#include "core/json.hpp"
#include "core/profiles.hpp"
#include "core/text.hpp"
#include "facts/rules/card.hpp"
#include "facts/rules_verify/verify.hpp"

namespace vintrel_cli::rules_cmd {

namespace fs = std::filesystem;
namespace json = vintrel_core::json;
namespace rv = vintrel_facts::rules_verify;

namespace {

// Narrows the git index to entries that are regular files on disk. The index can still name a file
// deleted from the working tree, and a submodule's entry is a folder; both are dropped here.
Result<std::vector<std::string>> tracked_files(const fs::path& root) {
  auto listed = vintrel_core::git::Git(root).index_files();
  if (!listed) return Failure(listed.error());
  std::vector<std::string> out;
  for (auto& entry : listed.value()) {
    // With the error code overload a path that cannot be examined gives false and is skipped,
    // where the plain overload could throw.
    std::error_code ec;
    if (fs::is_regular_file(root / entry, ec)) out.push_back(std::move(entry));
  }
  return out;
}

// Labels are padded to four characters so that the ids after them start in the same column. A
// status outside the enum falls through the switch and reads as a failure.
std::string_view card_label(rv::CardStatus s) {
  switch (s) {
    case rv::CardStatus::Pass: return "ok  ";
    case rv::CardStatus::Fail: return "FAIL";
    case rv::CardStatus::Skipped: return "skip";
  }
  return "FAIL";
}

std::string_view example_label(rv::CardStatus s) {
  switch (s) {
    case rv::CardStatus::Pass: return "pass";
    case rv::CardStatus::Fail: return "FAIL";
    case rv::CardStatus::Skipped: return "skipped";
  }
  return "FAIL";
}

// Result of a baseline rewrite. It travels as an optional, whose absence means that no rewrite was
// asked for.
struct Written {
  fs::path path;
  std::size_t entries = 0;
};

std::string render_text(const rv::Verification& v, const std::vector<std::string>& disabled,
                        const std::optional<Written>& baseline) {
  if (v.reports.empty()) return "no rule card found\n";
  std::size_t pass = 0, fail = 0;
  for (const auto& r : v.reports) {
    pass += r.status == rv::CardStatus::Pass;
    fail += r.status == rv::CardStatus::Fail;
  }
  std::string out = std::to_string(v.reports.size()) + " card(s): " + std::to_string(pass) + " pass, " +
                    std::to_string(fail) + " fail";
  // What is neither pass nor fail was skipped, so the count is a remainder: 6 reports with 4
  // passes and 1 failure leave "1 not run".
  if (const auto other = v.reports.size() - pass - fail; other > 0)
    out += ", " + std::to_string(other) + " not run (not deterministic)";
  if (baseline) out += "; baseline " + std::to_string(baseline->entries) + " entr(ies) -> " + baseline->path.string();
  out += '\n';
  // A card's name, id and errors come from the repository: each stays on its line.
  const auto line = [](const std::string& t) {
    return vintrel_core::text::visible(t, vintrel_core::text::Visible::Form::Line);
  };
  for (const auto& r : v.reports) {
    out += "  " + std::string(card_label(r.status)) + " " + line(r.id.empty() ? r.file : r.id);
    // The KO result is shown only beside an OK result; when the KO example has none, a dash takes
    // its place.
    if (r.ok)
      out += " (OK " + std::string(example_label(r.ok->status)) + ", KO " +
             (r.ko ? std::string(example_label(r.ko->status)) : std::string("-")) + ")";
    // An absent count and a count of zero both print nothing.
    if (r.violations && *r.violations > 0) out += ", " + std::to_string(*r.violations) + " existing violation(s)";
    out += '\n';
    for (const auto& e : r.errors) out += "       " + line(e) + "\n";
  }
  if (!disabled.empty()) {
    out += "  disabled (disabledRules): ";
    for (std::size_t i = 0; i < disabled.size(); ++i) out += (i ? ", " : "") + disabled[i];
    out += '\n';
  }
  return out;
}

// `valid` turns false on one failed card. A skipped card leaves it true, which matches the exit
// status chosen by verify.
json::Value render_json(const rv::Verification& v, const std::vector<std::string>& disabled,
                        const std::optional<Written>& baseline) {
  bool valid = true;
  json::Value cards = json::Value::array();
  for (const auto& r : v.reports) {
    valid = valid && r.status != rv::CardStatus::Fail;
    cards.push_back(rv::report_json(r));
  }
  json::Value doc = json::Value::object();
  doc["valid"] = valid;
  doc["cards"] = std::move(cards);
  doc["disabled"] = disabled;
  // Keeps the field an array for readers of the JSON, even if the list was converted to null.
  if (doc["disabled"].is_null()) doc["disabled"] = json::Value::array();
  if (baseline) {
    doc["baselinePath"] = baseline->path.string();
    doc["baselineEntries"] = baseline->entries;
  }
  return doc;
}

}  // namespace

// Loads the configuration and its profiles, picks the cards, verifies them, then rewrites the
// baseline if asked and prints. Errors up to the baseline step return before anything is printed.
Result<Ending> verify(rules::Verify args) {
  VINTREL_TRY(const fs::path root, repo_root(args.repo));
  auto loaded = vintrel_core::config::load_config(root);
  if (!loaded) return Failure(loaded.error());
  VINTREL_TRY(auto tracked, tracked_files(root));
  // The tracked list is passed without a move because verify_cards needs it again below.
  vintrel_core::profiles::DirSource source(root, vintrel_core::profiles::LazyFiles::filled(tracked));
  auto config = vintrel_core::profiles::with_profiles(loaded.value().config, source);
  if (!config) return Failure(config.error()).context("profiles of " + root.string());

  std::vector<vintrel_facts::rules::RuleCard> cards;
  std::vector<std::string> disabled;
  // Cards named by the user bypass the configuration's selection, so `disabled` stays empty on
  // this path.
  if (!args.cards.empty()) {
    for (const auto& typed : args.cards) {
      // A relative card is resolved from the current folder, whose loss is the card's failure.
      std::error_code ec;
      // canonical needs an existing path and resolves links, so a mistyped card stops the command
      // here, before any card is verified.
      const fs::path real = fs::canonical(typed, ec);
      if (ec) return Failure(ec.message()).context("no card at " + typed.string());
      cards.push_back(vintrel_facts::rules::parse_card(root, real));
    }
  } else {
    auto chosen = rv::cards_of(root, config.value());
    cards = std::move(chosen.cards);
    disabled = std::move(chosen.disabled);
  }

  const auto verification =
      rv::verify_cards(root, cards, tracked, vintrel_core::tools::ToolEnv::default_env(), !args.no_scan);
  std::optional<Written> baseline;
  // The rewrite does not depend on the cards' statuses: it runs even when one failed. It comes
  // before the output because both renderings report its path and entry count.
  if (args.baseline) {
    auto written = rv::write_baseline(root, verification.verified, verification.entries);
    if (!written) return Failure(written.error()).context("cannot write .review/baseline.json");
    baseline = Written{written.value(), verification.entries.size()};
  }

  if (args.json) {
    std::cout << json::to_pretty(render_json(verification, disabled, baseline)) << '\n';
  } else {
    std::cout << render_text(verification, disabled, baseline);
  }
  std::cout << std::flush;
  for (const auto& r : verification.reports)
    if (r.status == rv::CardStatus::Fail) return Ending::StatusOne;
  return Ending::Success;
}

}  // namespace vintrel_cli::rules_cmd
