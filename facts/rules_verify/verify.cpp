/*
 * Verifies rule cards one at a time: the citation, the OK and KO examples, and on request a scan
 * of the tracked files. cards_of selects the cards, and verify_cards takes each through
 * check_source, replay and run_check. The steps mostly just add to the errors and warnings of one
 * report, from which the status is settled at the end. Baseline entries and verified ids come only
 * from a card that has no errors and whose scan succeeded, so write_baseline, given both, leaves
 * the old entries of other rules alone. report_json then gives the JSON form of a report.
 */
#include "facts/rules_verify/verify.hpp"

#include <algorithm>
#include <fstream>
#include <iterator>
#include <system_error>

#include "core/config.hpp"
#include "core/path.hpp"
#include "core/text.hpp"
#include "facts/fingerprint.hpp"
#include "facts/rules/active.hpp"
#include "facts/rules/check.hpp"

namespace vintrel_facts::rules_verify {

namespace json = vintrel_core::json;
namespace rules = vintrel_facts::rules;

namespace {

// Cuts at the last dot of the file name: "rules/no-eval.md" gives "no-eval" and "a.b.md" gives
// "a.b". A name whose only dot comes first is kept whole.
std::string stem_of(const std::string& file) {
  const auto slash = file.find_last_of('/');
  const std::string name = slash == std::string::npos ? file : file.substr(slash + 1);
  const auto dot = name.rfind('.');
  if (dot == std::string::npos || dot == 0) return name;
  return name.substr(0, dot);
}

// A missing file and one that is not UTF-8 both give an empty text, so the caller cannot tell
// either from an empty card.
std::string read_card_text(const fs::path& p) {
  std::error_code ec;
  if (!fs::is_regular_file(p, ec)) return {};
  std::ifstream in(p, std::ios::binary);
  std::string s((std::istreambuf_iterator<char>(in)), {});
  return vintrel_core::text::is_utf8(s) ? s : std::string();
}

// The citation of a card: the quote must stand verbatim in the cited file of the repository.
void check_source(const fs::path& root, const json::Value& source, std::vector<std::string>& errors) {
  // A missing key or a value that is not a string reads as empty. An empty quote finds no line
  // below and so ends in the "not found verbatim" error.
  auto str = [&](const char* key) {
    const auto it = source.is_object() ? source.find(key) : source.end();
    return source.is_object() && it != source.end() && it->is_string() ? it->get<std::string>() : std::string();
  };
  const std::string path = str("path");
  const std::string quote = str("quote");
  // Stays unset for a negative number or a value that is not an integer; then only the presence of
  // the quote is checked, not its place.
  std::optional<std::uint64_t> line;
  if (source.is_object()) {
    const auto it = source.find("line");
    if (it != source.end() && it->is_number_unsigned()) line = it->get<std::uint64_t>();
    else if (it != source.end() && it->is_number_integer() && it->get<std::int64_t>() >= 0)
      line = static_cast<std::uint64_t>(it->get<std::int64_t>());
  }
  // Only a file of the repository is read: a citation may not make the check read, nor its
  // messages hint at, a file elsewhere on the machine.
  const fs::path rel(path);
  // An absolute path is refused even if it points into the repository. It is tested on its own
  // because root / rel would then be rel itself, which within could accept.
  if (rel.is_absolute() || !vintrel_core::path::within(root, root / rel)) {
    errors.push_back("source.path " + path + " lies outside the repository");
    return;
  }
  const auto text = vintrel_core::config::read_tree_file(root, path);
  if (!text) {
    errors.push_back("source.path " + path + " does not exist");
    return;
  }
  std::vector<std::uint64_t> lines;
  // An empty quote must not enter the loop: it would match without moving `from`, and the search
  // would never end.
  if (!quote.empty()) {
    std::size_t from = 0;
    std::uint64_t newlines = 0;
    std::size_t counted = 0;
    while (true) {
      const auto at = text->find(quote, from);
      if (at == std::string::npos) break;
      newlines += static_cast<std::uint64_t>(std::count(text->begin() + static_cast<std::ptrdiff_t>(counted),
                                                        text->begin() + static_cast<std::ptrdiff_t>(at), '\n'));
      counted = at;
      lines.push_back(1 + newlines);
      from = at + quote.size();
    }
  }
  if (lines.empty()) {
    errors.push_back("source.quote is not found verbatim in " + path);
    return;
  }
  if (line && std::find(lines.begin(), lines.end(), *line) == lines.end()) {
    std::string joined;
    for (std::size_t i = 0; i < lines.size(); ++i) joined += (i ? ", " : "") + std::to_string(lines[i]);
    errors.push_back("source.quote starts at line " + joined + " of " + path + ", not " + std::to_string(*line));
  }
}

// A pass adds nothing. A skipped replay counts as an error, except for dependency-cruiser, whose
// replay is skipped for every card and so may only warn.
void add_outcome(const RuleCard& card, const ExampleOutcome& o, CardReport& report) {
  if (o.status == CardStatus::Fail) {
    report.errors.push_back(o.detail);
  } else if (o.status == CardStatus::Skipped) {
    if (card.check_type() == "dependency-cruiser") report.warnings.push_back(o.detail);
    else report.errors.push_back("replay not possible: " + o.detail);
  }
}

json::Value outcome_json(const ExampleOutcome& o) {
  json::Value v = json::Value::object();
  v["status"] = std::string(status_name(o.status));
  if (o.matches) v["matches"] = *o.matches;
  v["detail"] = o.detail;
  return v;
}

}  // namespace

std::string_view status_name(CardStatus s) {
  switch (s) {
    case CardStatus::Pass: return "pass";
    case CardStatus::Fail: return "fail";
    case CardStatus::Skipped: return "skipped";
  }
  return "fail";
}

CardsToVerify cards_of(const fs::path& root, const vintrel_core::model::Config& config) {
  CardsToVerify out;
  const std::vector<std::string> off = config.disabled_rules.value_or(std::vector<std::string>{});
  // The cards are first loaded with no rule disabled, since otherwise a disabled card could not be
  // reported. A disabled id that matches no card is not listed.
  auto all = config;
  all.disabled_rules.reset();
  auto cards = rules::active_cards(root, all);
  for (const auto& c : cards) {
    const auto id = c.id();
    if (std::find(off.begin(), off.end(), id) != off.end()) out.disabled.push_back(id);
  }
  out.cards = rules::drop_disabled(std::move(cards), off);
  return out;
}

Verification verify_cards(const fs::path& root, const std::vector<RuleCard>& cards,
                          const std::vector<std::string>& tracked, const vintrel_core::tools::ToolEnv& env, bool scan) {
  Verification out;
  for (const auto& card : cards) {
    CardReport report;
    report.id = card.id();
    report.file = card.file;
    report.kind = card.kind();
    report.errors = card.errors;

    const std::string stem = stem_of(card.file);
    // A name that differs is only a warning; the id, not the file name, keys the baseline entries.
    if (!report.id.empty() && report.id != stem)
      report.warnings.push_back("card file name " + stem + ".md differs from id " + report.id);

    const auto source = card.frontmatter.is_object() ? card.frontmatter.find("source") : card.frontmatter.end();
    if (!card.frontmatter.is_object() || source == card.frontmatter.end()) {
      if (!card.pack())
        report.warnings.push_back("no source: the card does not cite the project document it comes from");
    } else {
      check_source(root, *source, report.errors);
    }

    // Any error gathered so far overrides the status passed in, so a card that would be skipped
    // still fails on a bad citation. The report is moved away here, so nothing may touch it
    // afterwards in the same round.
    auto finish = [&](CardStatus when_clean) {
      report.status = report.errors.empty() ? when_clean : CardStatus::Fail;
      out.reports.push_back(std::move(report));
    };
    if (report.kind != "deterministic") {
      report.warnings.push_back("kind " + report.kind +
                                ": vintrel 2 does not run it (the project's review skill judges)");
      finish(CardStatus::Skipped);
      continue;
    }
    // Tests the card's own errors, not the report's: a wrong citation does not stop the replay and
    // scan, which can then report their findings too.
    if (!card.errors.empty()) {
      finish(CardStatus::Fail);
      continue;
    }
    if (!rules::is_deterministic_check(card)) {
      report.errors.push_back("deterministic card without a runnable check (check.type and check.rule)");
      finish(CardStatus::Fail);
      continue;
    }

    const auto blocks = example_blocks(read_card_text(root / card.file));
    // Both examples are required, so a missing block is a failure and not a skip.
    auto outcome = [&](const std::optional<CodeBlock>& block, bool ko) {
      if (!block)
        return ExampleOutcome{CardStatus::Fail, std::nullopt,
                              std::string("## ") + (ko ? "KO" : "OK") + " has no example block to replay"};
      return replay(card, *block, ko, root, env);
    };
    report.ok = outcome(blocks.ok, false);
    report.ko = outcome(blocks.ko, true);
    add_outcome(card, *report.ok, report);
    add_outcome(card, *report.ko, report);

    if (scan) {
      const auto files = rules::scoped_files(tracked, rules::in_scope(card));
      std::vector<rules::Match> matches;
      bool scanned = true;
      // With no file in scope no tool is started, but the scan still counts as done: violations is
      // 0 and the rule can be verified, which clears its old baseline entries.
      if (!files.empty()) {
        auto ran = rules::run_check(card, files, root, root, env);
        if (!ran) {
          report.errors.push_back("repo scan failed: " + ran.error().text);
          scanned = false;
        } else {
          matches = std::move(ran.value().matches);
          for (const auto& s : ran.value().skipped)
            report.warnings.push_back("repo scan passed over " + s.path + ": " + s.reason);
        }
      }
      if (scanned) {
        // The count covers all matches, while the sample stops at kSampleSize.
        report.violations = matches.size();
        for (std::size_t i = 0; i < matches.size() && i < kSampleSize; ++i)
          report.sample.push_back({matches[i].path, matches[i].line, matches[i].text});
        // Errors from the citation or the replay keep the rule out of the baseline, though its
        // violations are still reported.
        if (report.errors.empty()) {
          std::vector<fingerprint::RuleMatch> keyed;
          for (const auto& m : matches) keyed.push_back({m.path, m.line, m.text});
          const auto prints = fingerprint::fingerprints(report.id, keyed);
          for (std::size_t i = 0; i < matches.size(); ++i) {
            const auto& m = matches[i];
            // prints[i] belongs to matches[i], so both must keep their order. Lines count from 1,
            // so a line of 0 is stored as none. The text is cut by characters, not bytes, so no
            // UTF-8 sequence is split: two characters of "éab" are three bytes.
            out.entries.push_back({report.id, m.path, m.line && *m.line >= 1 ? m.line : std::nullopt, prints[i],
                                   m.text.substr(0, vintrel_core::text::byte_offset_of_char(m.text, kEntryTextChars))});
          }
          // Stands outside the loop over the matches so that a rule without any is recorded as
          // verified too.
          out.verified.push_back(report.id);
        }
      }
    }
    // Violations found in the repository do not fail a card; only its errors do.
    finish(CardStatus::Pass);
  }
  return out;
}

json::Value report_json(const CardReport& r) {
  json::Value v = json::Value::object();
  v["id"] = r.id;
  v["file"] = r.file;
  v["kind"] = r.kind;
  v["status"] = std::string(status_name(r.status));
  v["errors"] = r.errors;
  v["warnings"] = r.warnings;
  if (r.ok) v["ok"] = outcome_json(*r.ok);
  if (r.ko) v["ko"] = outcome_json(*r.ko);
  // A missing key means that no scan was completed, while 0 means that one found nothing.
  if (r.violations) v["violations"] = *r.violations;
  if (!r.sample.empty()) {
    json::Value sample = json::Value::array();
    for (const auto& s : r.sample) {
      json::Value m = json::Value::object();
      m["path"] = s.path;
      if (s.line) m["line"] = *s.line;
      m["text"] = s.text;
      sample.push_back(std::move(m));
    }
    v["sample"] = std::move(sample);
  }
  return v;
}

}  // namespace vintrel_facts::rules_verify
