// The rule-violation collector: the harness and CI-job edits, the violations of the
// deterministic rule cards of base on the files the change touches, and the SARIF reports and
// providers' facts, `sarifBlocking` applied and the baseline of base subtracted.
#include <functional>
#include <map>
#include <set>
#include <string>
#include <string_view>

#include <re2/re2.h>

#include "core/file.hpp"
#include "core/pattern.hpp"
#include "core/reasons.hpp"
#include "facts/context/context.hpp"
#include "facts/collectors/common.hpp"
#include "facts/collectors/factories.hpp"
#include "facts/collectors/harness.hpp"
#include "facts/collectors/reports.hpp"
#include "facts/providers/outcome.hpp"
#include "facts/providers/run.hpp"
#include "facts/providers/spec.hpp"
#include "facts/fingerprint.hpp"
#include "facts/rules/active.hpp"
#include "facts/rules/card.hpp"
#include "facts/rules/check.hpp"
#include "facts/suppressions.hpp"
#include "facts/rules/scratch.hpp"
#include "facts/tree_search.hpp"
#include "facts/util.hpp"
#include "core/text.hpp"

namespace vintrel_facts::collectors {

namespace error = vintrel_core::error;
namespace fs = std::filesystem;
namespace model = vintrel_core::model;
using vintrel_core::json::Value;

namespace {

// Passed with kKind to the report readers, the provider runs and the notes, so whatever they
// produce is filed under this one collector; apply_blocking, on_change and the baseline step then
// select facts by kKind.
constexpr std::string_view kName = "rule-violation";
constexpr FactKind kKind = FactKind::RuleViolation;

// Turns something that could not be checked into a fact rather than an error, so the rest of the
// collection goes on. The path "." stands for no particular file; `missing` carries the tool whose
// absence caused it, when that is the cause.
FactDraft note(std::string reason, std::string path = ".", const vintrel_core::tools::ToolSpec* missing = nullptr) {
  return unavailable_fact(kName, kKind, std::move(reason), std::move(path), AbsenceStatus::Unavailable, missing);
}

// Writes the texts of `paths` at `revision` below `folder`, through the one writer of names from
// the repository; a path that is not made of plain names is neither read nor written, and goes
// into `refused` with its reason. Failure: the read error, or the first path not written.
// `shape`, when given, gives the text written from a path and its text.
std::optional<std::string> write_side(
    const context::Context& ctx, std::string_view revision, const std::vector<std::string>& paths,
    const fs::path& folder, std::vector<std::pair<std::string, std::string>>& refused,
    const std::function<std::string(const std::string&, const std::string&)>& shape = nullptr) {
  // Split first, so that a refused name never reaches files_at or the disk. `refused` is filled
  // even when the function later returns a failure.
  std::vector<std::string> plain;
  for (const auto& path : paths) {
    if (auto why = vintrel_core::file::refused_name(path)) refused.emplace_back(path, std::move(*why));
    else plain.push_back(path);
  }
  // An empty return value means success throughout this function, so having nothing to write
  // counts as success.
  if (plain.empty()) return std::nullopt;
  auto texts = ctx.files_at(revision, plain);
  if (!texts) return texts.error();
  for (const auto& path : plain) {
    auto it = texts.value().find(path);
    // A path that has no text at this revision is skipped silently; it is neither a failure nor an
    // entry in `refused`.
    if (it == texts.value().end() || !it->second) continue;
    const std::string text = shape ? shape(path, *it->second) : *it->second;
    // The first failed write ends the loop. Files written before it stay in `folder`, so callers
    // treat the whole side as unusable and return the error.
    if (auto w = vintrel_core::file::write_below(folder, path, text); !w) return w.error().text(path);
  }
  return std::nullopt;
}

// The `sarifBlocking` patterns as anchored expressions; those that do not compile are dropped.
std::vector<std::shared_ptr<const re2::RE2>> blocking_patterns(const model::Config& config) {
  // An unset list gives no patterns, and apply_blocking then marks nothing as blocking.
  std::vector<std::shared_ptr<const re2::RE2>> out;
  if (!config.sarif_blocking) return out;
  for (const auto& pattern : *config.sarif_blocking) {
    // Only * and ? are wildcards and everything else is literal: "js/no-*" becomes "^js/no-.*$",
    // and "a.b?" becomes "^a\.b.$". Since * turns into ".*", it also runs across slashes, unlike
    // in many path globs.
    std::string re = "^";
    for (char c : pattern) {
      if (c == '*') re += ".*";
      else if (c == '?') re += ".";
      else {
        if (std::string_view(".+^${}()|[]\\").find(c) != std::string_view::npos) re += '\\';
        re += c;
      }
    }
    re += "$";
    auto compiled = vintrel_core::pattern::compile_re2(re);
    if (compiled) out.push_back(std::move(compiled).value());
  }
  return out;
}

// Makes the configuration the only judge of what blocks among report and provider facts: a
// "blocking" value they brought along is overwritten. Card facts do not pass through here, as
// their cards decide that themselves.
void apply_blocking(std::vector<FactDraft>& facts, const model::Config& config) {
  const auto patterns = blocking_patterns(config);
  for (auto& f : facts) {
    if (f.kind != kKind) continue;
    // Data that is absent or not an object is replaced by an empty object, because the "blocking"
    // key is written into it below.
    if (!f.data || !f.data->is_object()) f.data = Value::object();
    const Value* rule = f.data->contains("rule") ? &(*f.data)["rule"] : nullptr;
    // The patterns are matched against the rule named in the data; a fact without a textual "rule"
    // is matched by its subject instead.
    const std::string text = rule && rule->is_string() ? rule->get<std::string>() : f.subject;
    bool blocking = false;
    for (const auto& re : patterns)
      if (re2::RE2::FullMatch(text, *re)) blocking = true;
    (*f.data)["blocking"] = blocking;
    // A match raises the hint to Breaking. Without one, Breaking is lowered to Dangerous, while
    // any other hint is left as it came.
    if (blocking) f.severity_hint = model::SeverityHint::Breaking;
    else if (f.severity_hint == model::SeverityHint::Breaking) f.severity_hint = model::SeverityHint::Dangerous;
  }
}

// The SARIF reports of the working tree or of CI; the number of sources read.
std::size_t read_sarif(const context::Context& ctx, const model::Config& config, std::vector<FactDraft>& own,
                       std::vector<FactDraft>& second) {
  // Precondition: `config.sarif` is set. collect_rules calls this only when it is set and not
  // empty.
  const auto& globs = *config.sarif;
  // When the context has CI reports they are used alone, and the working tree is not searched.
  // However many reports were read, they count as one source.
  if (ctx.ci_reports()) {
    auto request = reports::ci_request(kName, kKind, globs, "SARIF report", model::Format::Sarif);
    request.repo_folder = true;
    auto read = reports::read_ci_reports(ctx, request);
    for (auto& f : read.facts) second.push_back(std::move(f));
    return read.reports > 0 ? 1 : 0;
  }
  // Without a test run the reports are looked for in the repository folder itself.
  const fs::path root = ctx.git.folder();
  // After a test run, the reports it wrote, found where its writes in the tree landed.
  const auto local = reports::find_local(ctx, globs, ctx.test_output().value_or(root), ctx.run_tests);
  const fs::path& from = local.from;
  const auto& untracked = local.untracked;
  // A tracked report yields a fact of its own and is not read for results; only the untracked ones
  // go on to the reader.
  for (const auto& path : local.tracked) own.push_back(reports::tracked_report(kName, kKind, path));
  if (untracked.empty()) {
    own.push_back(note(vintrel_core::reasons::reason(vintrel_core::reasons::ReasonCode::NoSarifReport,
                                                     vintrel_core::text::join_from_text(globs, ", "))));
    return 0;
  }
  // Reports in the working tree describe what is checked out, so they say nothing about head when
  // something else is checked out.
  if (!ctx.head_checked_out) {
    own.push_back(reports::not_at_head(kName, kKind));
    return 0;
  }
  // If the commit time cannot be determined, the age test below is skipped and reports are
  // accepted whatever their age.
  auto commit_time = ctx.git.checked_out_time(ctx.head);
  std::vector<readers::ReaderInput> inputs;
  for (const auto& path : untracked) {
    // After a test run, a report that was there before it is not the run's.
    if (local.earlier.count(path)) {
      own.push_back(note(vintrel_core::reasons::stale_before_run(path), path));
      continue;
    }
    // A report older than the checked-out commit cannot describe its code, so it becomes a note
    // instead of input.
    if (commit_time && tree_search::older_than(from / path, commit_time.value())) {
      own.push_back(note(vintrel_core::reasons::stale_reports(path), path));
      continue;
    }
    // One unreadable report costs only itself: it is named in a note and the others are still
    // read.
    auto input = readers::load(model::Format::Sarif, from.string(), path);
    if (!input) {
      own.push_back(note("cannot read " + path + ": " + input.error().text(), path));
      continue;
    }
    inputs.push_back(std::move(input).value());
  }
  if (inputs.empty()) return 0;
  auto rctx = reports::reader_ctx(ctx, root, kName, kKind);
  rctx.config = config;
  auto read = readers::read_reports(inputs, rctx, model::Format::Sarif);
  for (auto& f : read.facts) second.push_back(std::move(f));
  // Counts as a source unless there are as many errors as inputs: three inputs with two errors
  // give 1, three inputs with three errors give 0.
  return read.errors.size() < inputs.size() ? 1 : 0;
}

// Whether a provider's fact lies on a line the change adds (or on a changed file, lineless).
bool on_change(const FactDraft& f, const std::vector<context::FileChange>& changes) {
  // Removed and binary files never match, so a fact on one of them is dropped by read_providers.
  for (const auto& c : changes) {
    if (c.status == Change::Removed || c.binary || c.path != f.source.path) continue;
    if (!f.source.line) return true;
    const std::uint32_t line = *f.source.line;
    const std::uint32_t end = f.source.end_line && *f.source.end_line > line ? *f.source.end_line : line;
    for (auto l : c.added_lines)
      if (l >= line && l <= end) return true;
  }
  return false;
}

// Returns how many providers ran without a failure note. A provider that reports no violations
// still counts, since having checked and found nothing is a result.
std::size_t read_providers(const context::Context& ctx, const model::Config& config, std::vector<FactDraft>& second) {
  std::size_t read = 0;
  for (const auto& spec : providers::provider_specs(&config, kName)) {
    auto facts = providers::run_provider_facts(kName, kKind, spec, ctx, {});
    bool failed = false;
    for (auto& f : facts) {
      // Tested before the filter below, so that a provider's failure is registered even if its
      // note is then dropped for not lying on the change.
      if (providers::is_provider_note(f)) failed = true;
      if (f.kind == kKind && !on_change(f, ctx.changes)) continue;
      second.push_back(std::move(f));
    }
    if (!failed) ++read;
  }
  return read;
}

// Builds the fact for one match of a card. A match off the changed lines is kept and told apart by
// "onChangedLine", whereas provider facts off the change are dropped.
FactDraft card_fact(const rules::RuleCard& card, const std::string& rule, const rules::Match& m,
                    const std::string& fingerprint, const std::string& tool,
                    const std::vector<context::FileChange>& changes) {
  bool on_line = false;
  if (m.line && *m.line != 0)
    for (const auto& c : changes)
      if (c.path == m.path)
        for (auto l : c.added_lines)
          if (l == *m.line) on_line = true;
  const bool blocking = card.kind() == "deterministic" && card.blocking();
  Value data = Value::object();
  data["rule"] = rule;
  data["card"] = card.file;
  data["pack"] = card.pack() ? Value(*card.pack()) : Value(nullptr);
  data["severity"] = card.severity();
  data["blocking"] = blocking;
  data["message"] = m.message;
  // Only the text stored in the fact is cut to 500 characters; the fingerprint was computed by the
  // caller from the uncut match text.
  data["text"] = util::take_chars(m.text, 500);
  data["fingerprint"] = fingerprint;
  data["onChangedLine"] = on_line;
  FactDraft f;
  f.kind = kKind;
  f.subject = rule;
  f.severity_hint = blocking ? model::SeverityHint::Breaking : model::SeverityHint::Dangerous;
  f.source.path = m.path;
  if (m.line && *m.line != 0) {
    f.source.line = *m.line;
    // An end line before the start is left out rather than stored as a reversed range.
    if (m.end_line && *m.end_line >= *m.line) f.source.end_line = *m.end_line;
  }
  f.tool = tool;
  f.data = std::move(data);
  return f;
}

// Gathers in a fixed order: configuration, cards and baseline from base, reports and providers,
// card checks on head, then the subtraction of the baseline. An error is returned only where a
// whole side or the configuration is unusable; a single card or report that fails becomes a note.
error::ErrorResult<context::Collected> collect_rules(const context::Context& ctx) {
  context::Collected out;
  out.ok = true;  // replaced below by whether something was checked
  std::vector<FactDraft>& facts = out.facts;
  auto harness = harness::harness_fact(ctx.changes);
  if (ctx.config_error) return error::Error::tool(*ctx.config_error);
  if (harness) facts.push_back(std::move(*harness));
  // Declared outside the condition because `config` may refer to it for the rest of the function.
  std::optional<model::Config> by_default;
  if (!ctx.trusted) by_default = model::Config::make_default();
  const model::Config& config = ctx.trusted ? *ctx.trusted : *by_default;

  // Taken from base, so a change cannot loosen the cards or extend the baseline it is judged by.
  // ".review/runs/" is left out: ".review/rules/a.md" is taken, ".review/runs/1/a.json" is not.
  std::vector<std::string> harness_files;
  if (const auto& at_base = ctx.base_files())
    for (const auto& p : *at_base)
      if (p.rfind(".review/", 0) == 0 && p.rfind(".review/runs/", 0) != 0) harness_files.push_back(p);
  // The cards and the baseline are read from the files of .review/ at base, written out for the
  // checks: a base without any has neither, and nothing is written.
  std::optional<vintrel_core::file::TempFolder> base_dir;
  // Both stay empty when base has no such files: no card is checked and nothing is subtracted.
  std::vector<rules::RuleCard> cards;
  std::set<std::string> baseline;
  if (!harness_files.empty()) {
    auto made = rules::TempFolder::make("vintrel-base-harness-");
    if (!made) return error::Error::tool(made.error());
    base_dir.emplace(std::move(made).value());
    std::vector<std::pair<std::string, std::string>> refused;
    if (auto failed = write_side(ctx, ctx.base, harness_files, base_dir->path(), refused))
      return error::Error::tool(*failed);
    for (auto& [path, why] : refused) facts.push_back(note(std::move(why), path));
    for (auto& card : rules::active_cards(base_dir->path(), config))
      if (card.kind() == "deterministic") cards.push_back(std::move(card));
    const auto listed = rules::load_baseline(base_dir->path());
    baseline.insert(listed.begin(), listed.end());
  }
  if (auto ci_job = harness::ci_job_fact(ctx.changes, config.tests, ctx.git, ctx.base, ctx.head))
    facts.push_back(std::move(*ci_job));

  // `second` holds report and provider facts apart from `facts`, because only they go through
  // apply_blocking and have their fingerprints compared with the baseline at the end.
  std::size_t sources = 0;
  std::vector<FactDraft> second;
  if (config.sarif && !config.sarif->empty()) sources += read_sarif(ctx, config, facts, second);
  sources += read_providers(ctx, config, second);
  apply_blocking(second, config);

  // Counts the cards whose check completed, with or without matches; it decides `ok` together with
  // `sources`.
  std::size_t run = 0;
  if (cards.empty()) {
    facts.push_back(note("no deterministic rule card in .review/ at base"));
  } else {
    // Removed files have no text at head and binary ones are not checked, so neither is written
    // out.
    std::vector<std::string> head_paths;
    for (const auto& c : ctx.changes)
      if (c.status != Change::Removed && !c.binary) head_paths.push_back(c.path);
    // The head side is written out only when a card is to check it.
    auto head_dir = rules::TempFolder::make("vintrel-head-");
    if (!head_dir) return error::Error::tool(head_dir.error());
    // The suppression comments the change adds are no verdict of the cards: they are written
    // inert (every one of a file whose added lines are not all known).
    std::map<std::string_view, const context::FileChange*> change_of;
    // The keys are views into the paths of `ctx.changes`, which must stay unchanged while the map
    // is in use.
    for (const auto& c : ctx.changes) change_of.emplace(c.path, &c);
    const auto inert = [&change_of](const std::string& path, const std::string& text) {
      const auto it = change_of.find(path);
      const context::FileChange* c = it == change_of.end() ? nullptr : it->second;
      // A null pointer makes every suppression comment inert. It is passed when the added lines
      // are incomplete, since an added comment could not then be told from an older one.
      return suppressions::without_suppressions(text, c && c->lines_complete ? &c->added_lines : nullptr);
    };
    std::vector<std::pair<std::string, std::string>> refused;
    if (auto failed = write_side(ctx, ctx.head, head_paths, head_dir.value().path(), refused, inert))
      return error::Error::tool(*failed);
    // A path refused is named in a fact of its own and checked by no card.
    std::set<std::string> left_out;
    for (auto& [path, why] : refused) {
      left_out.insert(path);
      facts.push_back(note(std::move(why), path));
    }
    // Without this, cards would be handed names that have no file in the written folder.
    std::erase_if(head_paths, [&left_out](const std::string& p) { return left_out.count(p) != 0; });
    for (const auto& card : cards) {
      const std::string rule = card.id().empty() ? card.file : card.id();
      const auto files = rules::scoped_files(head_paths, rules::in_scope(card));
      // A card with no changed file in its scope is passed over without a note and does not count
      // as run.
      if (files.empty()) continue;
      std::optional<std::string> reason;
      const vintrel_core::tools::ToolSpec* missing = nullptr;
      fs::path folder = head_dir.value().path();
      // The first obstacle found becomes the reason, and a set reason skips the check: errors in
      // the card, then a missing check, then a working tree that is not at head.
      if (!card.errors.empty()) {
        reason = "not checked: " + vintrel_core::text::join_from_text(card.errors, "; ");
      } else if (!rules::is_deterministic_check(card)) {
        reason = "not checked: no check file";
      } else if (card.check_type() == "dependency-cruiser") {
        // This check type runs on the repository folder instead of the written copy, which holds
        // only the changed files; hence the demand that head be checked out.
        if (!ctx.head_checked_out) reason = "dependency-cruiser needs the working tree at head";
        folder = ctx.git.folder();
      }
      if (!reason) {
        const rules::BaseTexts at_base = [&ctx](const std::vector<std::string>& names) {
          return ctx.files_at(ctx.base, names);
        };
        settings_chain::Sides sides;
        // A path counts as known if either side has it, so files the change removes and files it
        // adds are both found. The list of base may be absent and is then left out.
        sides.known = [&ctx](std::string_view p) {
          const auto* base_files = ctx.base_files();
          const auto& head_files = ctx.head_files();
          return (base_files && std::find(base_files->begin(), base_files->end(), p) != base_files->end()) ||
                 std::find(head_files.begin(), head_files.end(), p) != head_files.end();
        };
        // The set merges both sides, so a file present in base and head is listed once, and the
        // result is sorted.
        sides.below = [&ctx](std::string_view folder) {
          std::set<std::string> out;
          for (const auto* files : {ctx.base_files(), &ctx.head_files()})
            if (files)
              for (const auto& f : *files)
                if (f.starts_with(folder)) out.insert(f);
          return std::vector<std::string>(out.begin(), out.end());
        };
        const rules::BaseTexts at_head = [&ctx](const std::vector<std::string>& names) {
          return ctx.files_at(ctx.head, names);
        };
        auto checked = rules::run_check(card, files, folder, ctx.git.folder(), ctx.tools, at_base, sides, at_head);
        if (!checked) {
          reason = checked.error().text;
          missing = checked.error().missing;
        } else {
          ++run;
          // A tool may report on files beyond those it was given; only matches on the card's own
          // changed files are kept.
          const std::set<std::string> scoped(files.begin(), files.end());
          std::vector<rules::Match> kept;
          for (auto& m : checked.value().matches)
            if (scoped.count(m.path)) kept.push_back(std::move(m));
          // All kept matches are fingerprinted in one call, and prints[i] belongs to kept[i]. The
          // baseline is therefore applied afterwards, by index, and not by removing matches
          // beforehand.
          std::vector<fingerprint::RuleMatch> keyed;
          for (const auto& m : kept) keyed.push_back({m.path, m.line, m.text});
          const auto prints = fingerprint::fingerprints(rule, keyed);
          for (std::size_t i = 0; i < kept.size(); ++i)
            if (!baseline.count(prints[i]))
              facts.push_back(card_fact(card, rule, kept[i], prints[i], checked.value().label, ctx.changes));
          // A file the tool passed over is not known to keep the card: it is named, with why.
          for (const auto& s : checked.value().skipped)
            facts.push_back(note("rule " + rule + " (" + card.file + "): " + s.path +
                                     " not checked: " + checked.value().label + " passed it over (" + s.reason + ")",
                                 s.path));
        }
      }
      // Placed on the card's file rather than a changed one, since the whole card went unchecked.
      if (reason) facts.push_back(note("rule " + rule + " (" + card.file + "): " + *reason, card.file, missing));
    }
  }
  // A fact is subtracted only if its data holds a textual fingerprint that the baseline lists;
  // without one it is always kept.
  for (auto& f : second) {
    if (f.kind == kKind && f.data && f.data->is_object() && f.data->contains("fingerprint") &&
        (*f.data)["fingerprint"].is_string() && baseline.count((*f.data)["fingerprint"].get<std::string>()))
      continue;
    facts.push_back(std::move(f));
  }
  // False when no card check completed and no report or provider was read, so an empty result is
  // not mistaken for a change without violations. One completed card is enough for true, even if
  // other cards failed.
  out.ok = run + sources > 0 ? std::optional<bool>(true) : std::optional<bool>(false);
  return out;
}

// Holds no state; everything comes from the context. It is SelfManaged because read_providers runs
// the providers itself, filtering their facts to the change and applying the blocking patterns and
// the baseline.
class RuleViolation final : public context::Collector {
 public:
  std::string_view name() const override { return kName; }
  FactKind kind() const override { return kKind; }
  context::ProviderMode provider_mode() const override { return context::ProviderMode::SelfManaged; }
  // Needed because read_sarif looks for reports where the test run wrote them.
  bool reads_test_output() const override { return true; }
  error::ErrorResult<context::Collected> collect(const context::Context& ctx,
                                                 const std::vector<context::FileChange>&) const override {
    // The list of changes passed in is not used; collect_rules works from `ctx.changes`.
    return collect_rules(ctx);
  }
};

}  // namespace

CollectorPtr make_rule_violation() { return std::make_unique<RuleViolation>(); }

}  // namespace vintrel_facts::collectors
