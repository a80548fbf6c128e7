#include "facts/providers/run.hpp"

#include <system_error>

#include "core/glob.hpp"
#include "core/path.hpp"
#include "core/reasons.hpp"
#include "facts/context/context.hpp"
#include "facts/tree_search.hpp"
#include "facts/providers/commands.hpp"
#include "facts/providers/trees.hpp"
#include "facts/readers/junit.hpp"

namespace vintrel_facts::providers {

namespace {

using readers::ReaderInput;
using readers::Side;
using vintrel_core::classify::Category;
using vintrel_core::model::Change;
using vintrel_core::model::TriggerCategory;

constexpr std::string_view kGlobChars = "*?[]{}";

std::optional<TriggerCategory> trigger_of(Category c) {
  switch (c) {
    case Category::Generated: return TriggerCategory::Generated;
    case Category::OffScope: return TriggerCategory::OffScope;
    case Category::Lockfile: return TriggerCategory::Lockfile;
    default: return std::nullopt;
  }
}

std::string base_path(const changes::FileChange& f) { return f.old_path ? *f.old_path : f.path; }

// The gathered reports of a provider, read into its outcome.
ProviderOutcome read_into(std::vector<ReaderInput> inputs, std::vector<FactDraft> facts, const ProviderReading& reading,
                          const ReportReader& reader, Format format,
                          std::optional<std::string> pending = std::nullopt) {
  // Test reports left in their files are read within the bounds of one batch, as the tests'
  // own are: one past them is left, and said.
  readers::junit::Budget budget;
  std::vector<std::string> left;
  if (format == Format::Junit) {
    std::erase_if(inputs, [&](const ReaderInput& in) {
      if (!in.from) return false;
      auto why = budget.take(*in.from, in.path);
      if (why) left.push_back(std::move(*why));
      return why.has_value();
    });
  }
  auto read = reader(inputs, reading, format);
  ProviderOutcome o;
  o.facts = std::move(facts);
  o.facts.insert(o.facts.end(), read.facts.begin(), read.facts.end());
  budget.mark(o.facts);
  read.errors.insert(read.errors.begin(), left.begin(), left.end());
  if (!read.errors.empty()) o.message = read.errors.front();
  o.pending = std::move(pending);
  o.state = read.errors.empty() ? ProviderState::Ran : ProviderState::RanWithMessage;
  return o;
}

}  // namespace

readers::ReadResult read_with_readers(const std::vector<ReaderInput>& inputs, const ProviderReading& reading,
                                      Format format) {
  return readers::read_reports(inputs, reading.ctx, format);
}

std::vector<std::string> literal_names(const std::vector<std::string>& files) {
  std::vector<std::string> out;
  for (const auto& g : files) {
    const auto slash = g.rfind('/');
    std::string last = slash == std::string::npos ? g : g.substr(slash + 1);
    if (last.find_first_of(kGlobChars) == std::string::npos) out.push_back(std::move(last));
  }
  return out;
}

std::pair<std::vector<changes::FileChange>, std::vector<changes::FileChange>> triggers(
    const std::vector<changes::FileChange>& matched, const CollectorConfig& config,
    const vintrel_core::classify::Classifier& classifier, const std::set<std::string, std::less<>>& marked) {
  const auto names = config.files ? literal_names(*config.files) : std::vector<std::string>{};
  std::pair<std::vector<changes::FileChange>, std::vector<changes::FileChange>> out;
  for (const auto& f : matched) {
    const auto cat = trigger_of(classifier.category_of_change(f.path, f.old_path, marked.contains(f.path)));
    bool fires = !cat;
    if (!fires && config.trigger_on) {
      for (const auto t : *config.trigger_on) fires = fires || t == *cat;
    }
    if (!fires) {
      const auto slash = f.path.rfind('/');
      const std::string name = slash == std::string::npos ? f.path : f.path.substr(slash + 1);
      for (const auto& n : names) fires = fires || n == name;
    }
    (fires ? out.first : out.second).push_back(f);
  }
  return out;
}

std::vector<std::string> reports_on_disk(const fs::path& root, const std::string& pattern) {
  // A path names a report as a glob matches one: a regular file, never a link.
  return tree_search::walk_globs(root, {pattern});
}

std::vector<std::string> ci_report_files(const vintrel_core::forge::CiReports& reports, std::string_view output) {
  if (!reports.root) return {};
  while (output.starts_with("./")) output.remove_prefix(2);
  const std::string rest(output);
  return tree_search::walk_globs(*reports.root, {"*/" + rest, "*/*/" + rest});
}

namespace {

// The changed files that fire the provider (all of them when it names no files); its
// not-applicable outcome when none does, saying which ones its trigger left out.
vintrel_core::error::Result<std::vector<changes::FileChange>, ProviderOutcome> triggering_changes(
    const CollectorConfig& decl, const context::Context& ctx, const std::string& label) {
  if (!decl.files || decl.files->empty()) return std::vector<changes::FileChange>{};
  const auto m = vintrel_core::glob::Matcher::lenient(*decl.files);
  std::vector<changes::FileChange> matched;
  for (const auto& c : ctx.changes)
    if (m.matches(c.path) || (c.old_path && m.matches(*c.old_path))) matched.push_back(c);
  // Generated by their marker as the run classifies them: marked on both sides (a file whose
  // marker the change removed, its code then its own, is no longer passed over).
  std::set<std::string, std::less<>> marked;
  if (!matched.empty()) {
    if (const auto& found = ctx.marked_generated(); found) marked = found.value();
  }
  auto [fire, ignored] = triggers(matched, decl, ctx.file_classifier(), marked);
  if (!fire.empty()) return std::move(fire);
  std::string suffix;
  if (!ignored.empty()) {
    std::string firsts;
    for (std::size_t i = 0; i < ignored.size() && i < 3; ++i) {
      if (i) firsts += ", ";
      firsts += ignored[i].path;
    }
    if (ignored.size() > 3) firsts += ", ...";
    suffix = " (" + std::to_string(ignored.size()) + " generated, off-scope or lockfile change(s) ignored: " + firsts +
             "; " + label + ".triggerOn opts them in)";
  }
  return ended(ProviderState::NotApplicable, "no changed file matches " + label + ".files" + suffix);
}

// What the provider's reports are read with: the run's repository, change and configuration.
ProviderReading reading_of(std::string_view collector, FactKind kind, const CollectorConfig& decl,
                           const context::Context& ctx) {
  ProviderReading reading;
  reading.ctx.folder = ctx.git.folder().string();
  reading.ctx.collector = std::string(collector);
  reading.ctx.kind = kind;
  reading.ctx.config = ctx.judged();
  // The metric gate of the configuration at base judges every metrics document.
  if (ctx.trusted) reading.ctx.metrics = ctx.trusted->metrics;
  reading.ctx.changes = ctx.changes;
  reading.ctx.tracked = ctx.head_files();
  reading.ctx.base_rev = ctx.base;
  reading.ctx.head_rev = ctx.head;
  // The run folder, as the collectors' readers have it: a visual provider's screens are copied there.
  if (ctx.run_dir) reading.ctx.run_dir = ctx.run_dir->string();
  reading.ctx.read_at = ctx.read_at();
  reading.ctx.classify = [&ctx](std::string_view p) {
    return std::string(vintrel_core::classify::to_string(ctx.change_category(p)));
  };
  reading.owns = ownership(decl);
  return reading;
}

// The reports `paths` under `root`, opened (read as they are parsed); the failure of the first
// that cannot be.
vintrel_core::error::Result<std::vector<ReaderInput>, ProviderOutcome> loaded(const fs::path& root,
                                                                              const std::vector<std::string>& paths) {
  std::vector<ReaderInput> inputs;
  for (const auto& p : paths) {
    auto in = ReaderInput::open(root.string(), p);
    if (!in) return ended(ProviderState::Failed, "cannot read " + p + ": " + in.error().text());
    inputs.push_back(std::move(*in));
  }
  return inputs;
}

// The report CI made for head, read in place of the command's (which is not run).
ProviderOutcome from_ci(const vintrel_core::forge::CiReports& ci, const std::string& label, const CollectorConfig& decl,
                        Format format, ProviderReading& reading, const ReportReader& reader) {
  const auto files = ci_report_files(ci, *decl.output);
  if (files.empty()) {
    const auto missing = ci.missing_report(label + ".output " + *decl.output);
    return ended(missing.status == "pending" ? ProviderState::Pending : ProviderState::Failed, missing.text);
  }
  auto inputs = loaded(*ci.root, files);
  if (!inputs) return std::move(inputs).error();
  auto pending = ci.partial_report(label + ".output report", inputs->size());
  if (one_tree(format)) reading.ctx.missing_base = "reports from CI describe head only";
  return read_into(std::move(*inputs), {}, reading, reader, format, std::move(pending));
}

// The reports left on disk, when untracked and written after the head commit of a tree at head.
ProviderOutcome from_disk(const std::string& label, const CollectorConfig& decl, const context::Context& ctx,
                          Format format, ProviderReading& reading, const ReportReader& reader) {
  const fs::path root = ctx.git.folder();
  const auto found = reports_on_disk(root, *decl.output);
  const auto [untracked, tracked] = split_committed(found, ctx.head_files());
  if (untracked.empty() && !tracked.empty()) {
    return ended(ProviderState::Failed, "ignored " + tracked.front() +
                                            ": the report is tracked in the repository at head; reports must come "
                                            "from CI or a command");
  }
  if (untracked.empty()) {
    return ended(ProviderState::Failed, "no report matches " + label + ".output " + *decl.output);
  }
  // A report left on disk describes head only when the tree is at head and it was written
  // after the head commit.
  if (!ctx.head_checked_out) return ended(ProviderState::Failed, vintrel_core::reasons::stale_checkout());
  if (auto commit_time = ctx.git.checked_out_time(ctx.head)) {
    std::string stale;
    for (const auto& p : untracked) {
      if (!tree_search::older_than(root / p, *commit_time)) continue;
      if (!stale.empty()) stale += ", ";
      stale += p;
    }
    if (!stale.empty()) return ended(ProviderState::Failed, vintrel_core::reasons::stale_reports(stale));
  }
  auto inputs = loaded(root, untracked);
  if (!inputs) return std::move(inputs).error();
  if (one_tree(format)) reading.ctx.missing_base = "reports on disk describe head only";
  return read_into(std::move(*inputs), {}, reading, reader, format);
}

// The texts of `paths` at `revision` as reports of `side`; none when git cannot give them.
vintrel_core::error::ErrorResult<std::vector<ReaderInput>> texts_at(const context::Context& ctx,
                                                                    const std::string& revision,
                                                                    const std::vector<std::string>& paths,
                                                                    std::optional<Side> side) {
  auto texts = ctx.git.files_at(revision, paths);
  if (!texts) return std::move(texts).error();
  std::vector<ReaderInput> inputs;
  for (auto& [path, text] : *texts) {
    if (!text) continue;
    ReaderInput in;
    in.path = path;
    in.text = std::move(*text);
    in.side = side;
    inputs.push_back(std::move(in));
  }
  return inputs;
}

// The triggering files themselves as the reports, at head (and at base for a format that
// compares two trees or lists public members).
ProviderOutcome from_files(const std::vector<changes::FileChange>& triggering, const std::string& label,
                           const context::Context& ctx, Format format, ProviderReading& reading,
                           const ReportReader& reader) {
  std::vector<std::string> head_paths;
  for (const auto& f : triggering)
    if (f.status != Change::Removed) head_paths.push_back(f.path);
  std::vector<ReaderInput> inputs;
  const bool members = format == Format::PublicMembers;
  if (head_paths.empty() && !(members && !triggering.empty())) {
    return ended(ProviderState::Failed, label + " has a format but no command, output or files");
  }
  if (!head_paths.empty()) {
    auto at_head = texts_at(ctx, ctx.head, head_paths, std::nullopt);
    if (!at_head) return ended(ProviderState::Failed, at_head.error().text());
    inputs = std::move(*at_head);
  }
  if (one_tree(format) || members) {
    std::vector<std::string> base_paths;
    for (const auto& f : triggering) {
      if (f.status == Change::Added) continue;
      if (f.status == Change::Removed && !members) continue;
      base_paths.push_back(base_path(f));
    }
    if (!base_paths.empty()) {
      if (auto at_base = texts_at(ctx, ctx.base, base_paths, Side::Base))
        for (auto& in : *at_base) inputs.push_back(std::move(in));
    }
  }
  return read_into(std::move(inputs), {}, reading, reader, format);
}

}  // namespace

ProviderOutcome run_provider(std::string_view collector, FactKind kind, const ProviderSpec& spec,
                             const context::Context& ctx, const std::vector<FactDraft>& earlier,
                             const ReportReader& reader) {
  const std::string label = provider_label(spec, collector);
  const CollectorConfig& decl = spec.config;
  const Format format = spec.format;
  Trees trees(ctx.git);

  auto triggering = triggering_changes(decl, ctx, label);
  if (!triggering) return std::move(triggering).error();
  ProviderReading reading = reading_of(collector, kind, decl, ctx);

  const bool has_command = decl.command && !decl.command->empty();
  if (const auto& ci = ctx.ci_reports(); decl.output && ci) return from_ci(*ci, label, decl, format, reading, reader);
  if (!has_command && decl.output) return from_disk(label, decl, ctx, format, reading, reader);
  if (!has_command) return from_files(*triggering, label, ctx, format, reading, reader);

  // An empty range holds nothing of head's to judge: no command of any configuration runs on it.
  if (ctx.base == ctx.head)
    return ended(ProviderState::NotApplicable,
                 "the range is empty (base and head are one commit): " + label + ".command is not run");
  CommandSetup setup;
  setup.collector = collector;
  setup.kind = kind;
  setup.spec = &spec;
  setup.label = label;
  setup.ctx = &ctx;
  setup.earlier = &earlier;
  setup.triggering = std::move(*triggering);
  setup.trees = &trees;
  CommandResult run = run_commands(setup);
  if (run.ended) {
    // Which trusted files the run did not take as the change has them is said whatever its end.
    ProviderOutcome out = std::move(*run.ended);
    out.notes = std::move(run.notes);
    return out;
  }
  reading.ctx.missing_base = run.side_remark;
  reading.ctx.missing_base_tool = run.side_missing;
  reading.ctx.trees = std::move(run.trees);
  reading.ctx.cwd = std::move(run.cwd);
  reading.ctx.inert = std::move(run.inert);
  reading.targeting_note = run.targeting_note;
  reading.targeted = run.targeted;
  return read_into(std::move(run.inputs), std::move(run.facts), reading, reader, format);
}

std::vector<FactDraft> run_provider_facts(std::string_view collector, FactKind kind, const ProviderSpec& spec,
                                          const context::Context& ctx, const std::vector<FactDraft>& earlier,
                                          const ReportReader& reader) {
  return provider_facts(collector, kind, run_provider(collector, kind, spec, ctx, earlier, reader));
}

}  // namespace vintrel_facts::providers
