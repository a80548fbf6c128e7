// `vintrel facts`: checks the options, resolves the range and the run folder, runs the fact
// collection, and prints its summary as text or as one JSON document.
#include <unistd.h>

#include <algorithm>
#include <charconv>
#include <iostream>
#include <system_error>

#include "cli/facts_cmd.hpp"

#include "cli/folders.hpp"
#include "cli/handlers.hpp"
#include "cli/shell_quote.hpp"
#include "core/classify.hpp"
#include "core/config.hpp"
#include "core/git.hpp"
#include "core/parallel.hpp"
#include "core/path.hpp"
#include "core/platform.hpp"
#include "core/profiles/detect.hpp"
#include "core/records.hpp"
#include "core/run.hpp"
#include "core/tuning.hpp"
#include "facts/ahead.hpp"
#include "facts/collect/driver.hpp"
#include "facts/collectors/registry.hpp"
#include "facts/facts_file.hpp"

namespace vintrel_cli::facts_cmd {

namespace fs = std::filesystem;
namespace records = vintrel_core::records;
using vintrel_core::json::Value;
using vintrel_facts::collect::FactsOutcome;

namespace {

// The number of `--pr`: leading "!" and "#" dropped, then digits with one optional "+".
std::optional<std::uint64_t> pr_number(std::string_view text) {
  while (!text.empty() && (text.front() == '!' || text.front() == '#')) text.remove_prefix(1);
  if (!text.empty() && text.front() == '+') text.remove_prefix(1);
  if (text.empty()) return std::nullopt;
  for (char c : text) {
    if (c < '0' || c > '9') return std::nullopt;
  }
  std::uint64_t n = 0;
  const auto [p, ec] = std::from_chars(text.data(), text.data() + text.size(), n);
  if (ec != std::errc() || p != text.data() + text.size()) return std::nullopt;
  return n;
}

// The member `key` of the fact's "data" object; null when either is missing.
Value data_field(const Value& fact, const char* key) {
  const auto data = fact.find("data");
  if (data == fact.end() || !data->is_object()) return nullptr;
  const auto it = data->find(key);
  return it == data->end() ? Value(nullptr) : *it;
}

// One unavailable fact as the summary lists it: its id and four members of its data.
struct Unavailable {
  std::string id;
  Value collector;  // each null when the data lacks it
  Value kind;
  Value reason;
  Value status;

  static const records::Codec& describe() {
    static const records::RecordDesc r = records::RecordBuilder<Unavailable>("Unavailable")
                                             .required("id", &Unavailable::id)
                                             .required("collector", &Unavailable::collector)
                                             .required("kind", &Unavailable::kind)
                                             .required("reason", &Unavailable::reason)
                                             .required("status", &Unavailable::status)
                                             .build();
    return r;
  }
};

// What `facts` prints of a run; its JSON form is the record itself.
struct Summary {
  vintrel_facts::facts_file::RunRecord run;
  std::string facts_path;
  Value counts = Value::object();  // kind: number of facts, kinds in order of first appearance
  std::vector<Unavailable> unavailable;
  bool tests_red = false;
  std::vector<vintrel_facts::collect::CollectorStatus> collectors;

  static const records::Codec& describe() {
    static const records::RecordDesc r = records::RecordBuilder<Summary>("FactsSummary")
                                             .required("run", &Summary::run)
                                             .required("factsPath", &Summary::facts_path)
                                             .required("counts", &Summary::counts)
                                             .required("unavailable", &Summary::unavailable)
                                             .required("testsRed", &Summary::tests_red)
                                             .required("collectors", &Summary::collectors)
                                             .build();
    return r;
  }
};

Summary summarise(const FactsOutcome& out) {
  Summary s;
  s.run = out.file.run;
  s.collectors = out.collectors;
  if (!out.counts.is_null()) s.counts = out.counts;
  for (const auto& f : out.file.facts) {
    const std::string kind = f.value("kind", std::string());
    if (out.counts.is_null()) {
      auto it = s.counts.find(kind);
      if (it == s.counts.end()) {
        s.counts[kind] = std::uint64_t{1};
      } else {
        *it = it->get<std::uint64_t>() + 1;
      }
    }
    if (kind == "unavailable") {
      s.unavailable.push_back({f.value("id", std::string()), data_field(f, "collector"),
                               data_field(f, "kind"), data_field(f, "reason"),
                               data_field(f, "status")});
    }
    if (!s.tests_red && kind == "test-result") {
      const Value failed = data_field(f, "failed");
      if (failed.is_number() && failed.get<double>() > 0) s.tests_red = true;
    }
  }
  if (out.facts_path) s.facts_path = vintrel_core::path::to_posix(*out.facts_path);
  return s;
}

std::string short_sha(const std::string& sha) { return sha.substr(0, 8); }

std::string text_of(const Value& v, std::string fallback) {
  return v.is_string() ? v.get<std::string>() : std::move(fallback);
}

}  // namespace

std::string render_text(const FactsOutcome& out) {
  const Summary s = summarise(out);
  const std::size_t total = out.counts.is_null() ? out.file.facts.size() : out.total;
  std::string text = std::to_string(total) + " facts for " +
                     short_sha(out.file.run.base) + ".." + short_sha(out.file.run.head) + " -> " +
                     s.facts_path + "\n  ";
  bool first = true;
  for (const auto& [kind, n] : s.counts.items()) {
    if (!first) text += ", ";
    first = false;
    text += kind + ": " + std::to_string(n.get<std::uint64_t>());
  }
  text += "\n";
  for (const auto& u : s.unavailable) {
    text += "  " + text_of(u.status, "unavailable") + " " + text_of(u.kind, "") + ": " +
            text_of(u.reason, "") + "\n";
  }
  if (out.ci) {
    const auto& ci = *out.ci;
    const std::string pipeline = ci.pipeline ? "pipeline " + std::to_string(ci.pipeline->id) + " (" +
                                                   ci.pipeline->status + ")"
                                             : std::string("no pipeline");
    text += "  CI: " + pipeline + ", " + std::to_string(ci.files) + " file(s) from " +
            std::to_string(ci.jobs.size()) + " job(s)" + (ci.running ? ", still running" : "") + "\n";
  }
  if (s.tests_red) text += "  tests are red\n";
  return text;
}

Value render_json(const FactsOutcome& out) {
  Value v = records::write(summarise(out));
  if (out.ci) v["ci"] = out.ci->serialize();
  return v;
}

Result<void> run(Facts args) {
  // The heaps of the run's threads grow by 32 MiB at a time rather than by the allocation: each
  // growth changes the protection of pages, which holds every thread of the process a moment.
  // A change of many files, whose stages free what the next no longer reads, has them give back
  // what they free instead (the release of the command's allocator).
  vintrel_core::tuning::grow_in_large_steps();
  // The built-in profiles are read and their globs compiled while git starts and answers (the
  // listing of head waits for them first), then the built-in rules of the classifiers.
  vintrel_facts::Ahead<bool> profiles_ready([] {
    (void)vintrel_core::profiles::builtin_profile_globs();
    (void)vintrel_core::classify::Classifier::builtin();
    return true;
  });
  // 3-6. Repository, head, base and the range. Their git runs start before the options are
  // checked (git takes longest to start; they only read), and their failures are told after
  // those of the options, as before. One batch process answers the object questions of the
  // whole run. git answers them alike from any folder of the working tree: the range is resolved
  // there while git finds the top folder, whose failure is told first.
  const vintrel_core::git::Git given(args.repo);
  const std::string head_ref = args.head.value_or("HEAD");
  // One git run finds the top folder and, for full ids, what settles the range without more:
  // the collection waits for it first, so it starts first.
  vintrel_facts::Ahead<vintrel_core::git::Git::RangeHints> found(
      [&] { return given.range_hints(args.base.value_or(""), head_ref); });
  const auto early = given.with_object_reader();
  // However the run ends, the batch process is waited for: none is left behind. What it read
  // (the index, the trees) is left to the end of the process rather than taken apart.
  struct EndReader {
    const vintrel_core::git::Git& git;
    ~EndReader() {
      git.end_reader();
      vintrel_core::platform::leave_to_exit(git);
    }
  } end_reader{early};
  // Commits given by their full ids are most often the range itself (a forge gives the base of
  // a merge request as the merge-base): the run's git work starts at once (git lists and diffs
  // whole trees from any folder of the working tree), and the collection takes it only if the
  // range turns out to have these two commits. It starts first: the collection waits for it
  // longer than for the range.
  std::shared_ptr<const vintrel_facts::collect::GitWork> started;
  std::optional<vintrel_facts::collect::CollectOptions::WorktreeCheck> worktree_check;
  if (args.base && vintrel_core::git::is_full_id(*args.base) && vintrel_core::git::is_full_id(head_ref)) {
    started = std::make_shared<const vintrel_facts::collect::GitWork>(early, *args.base, head_ref);
    // So is the check of the working tree, when a collector asks for it first (git answers it
    // alike from any folder of the working tree).
    if (vintrel_facts::collectors::asks_worktree_first(early.folder(), args.only))
      worktree_check.emplace(vintrel_facts::collect::CollectOptions::WorktreeCheck{
          head_ref, std::make_shared<vintrel_facts::Ahead<bool>>([early, head_ref] { return early.is_worktree_at(head_ref); })});
  }
  // A base named otherwise (HEAD~1, a branch) that is head's parent is the range's base too:
  // the git work starts once the batch process has told the commits, before git has told their
  // merge-base, and is taken on the same terms.
  std::optional<vintrel_facts::Ahead<std::shared_ptr<const vintrel_facts::collect::GitWork>>> guessed;
  if (!started && args.base && !vintrel_core::git::is_empty_tree(*args.base))
    guessed.emplace([&early, base = *args.base, head_ref]() -> std::shared_ptr<const vintrel_facts::collect::GitWork> {
      const auto head_commit = early.resolve(head_ref);
      if (!head_commit) return nullptr;
      const auto base_commit = early.resolve(base);
      const auto parent = early.resolve(head_commit.value() + "^");
      if (!base_commit || !parent || parent.value() != base_commit.value()) return nullptr;
      return std::make_shared<const vintrel_facts::collect::GitWork>(early, base_commit.value(), head_commit.value());
    });
  // 1. Collector names.
  const auto names = vintrel_facts::collectors::names();
  std::string unknown;
  for (const auto& o : args.only) {
    if (std::find(names.begin(), names.end(), o) != names.end()) continue;
    if (!unknown.empty()) unknown += ", ";
    unknown += o;
  }
  bool any_unknown = false;
  for (const auto& o : args.only) {
    if (std::find(names.begin(), names.end(), o) == names.end()) any_unknown = true;
  }
  if (any_unknown) return Failure("unknown collector(s): " + unknown);

  // 2. The merge-request number.
  std::optional<std::uint64_t> pr;
  if (args.pr) {
    pr = pr_number(*args.pr);
    if (!pr) return Failure("--pr must be a number (511, !511 or #511), got " + *args.pr);
  }

  std::optional<std::vector<std::string>> only;
  if (!args.only.empty()) only = args.only;
  vintrel_facts::Ahead<bool> compiled([&only] {
    vintrel_facts::collect::compile_ahead(only);
    return true;
  });

  std::string base_ref;
  std::optional<Result<vintrel_core::git::GitRange>> range;
  std::optional<vintrel_facts::collect::CollectOptions::HeadConfig> head_config;
  if (args.base) {
    base_ref = *args.base;
  } else if (auto head_commit = early.resolve(head_ref); !head_commit) {
    range = Failure(head_commit.error());
  } else {
    auto at_head = vintrel_core::config::config_at(early, head_commit.value());
    if (at_head.ok() && at_head.value() && at_head.value()->base_branch) {
      base_ref = *at_head.value()->base_branch;
    } else {
      base_ref = early.default_branch().value_or("main");
    }
    // Read once: the collection takes it as its working configuration.
    head_config.emplace(vintrel_facts::collect::CollectOptions::HeadConfig{head_commit.value(), std::move(at_head)});
  }
  if (!range) {
    // Names other than full ids have git run tell only the top folder: the range is resolved
    // while it is found.
    auto resolved = args.base && vintrel_core::git::Git::hints_may_tell(*args.base, head_ref)
                        ? early.range(base_ref, head_ref, found.get())
                        : early.range(base_ref, head_ref);
    range = resolved ? Result<vintrel_core::git::GitRange>(std::move(resolved).value())
                     : Result<vintrel_core::git::GitRange>(Failure(resolved.error()));
  }
  auto& hints = found.get();
  VINTREL_TRY(const fs::path root, repo_root(fs::path(args.repo), std::move(hints.top)));
  const vintrel_core::git::Git git = early.in_folder(root);
  if (!*range) return std::move(*range).error();
  // A name that is a branch and a tag of other commits: say which one the range reads.
  if (auto w = git.ambiguity(base_ref, true)) std::cerr << "vintrel facts: warning: " << *w << '\n';
  if (auto w = git.ambiguity(head_ref, false)) std::cerr << "vintrel facts: warning: " << *w << '\n';
  if (range->value().base == range->value().head) {
    // Facts of an empty range speak of no change: say so rather than let the count pass for a review.
    std::cerr << "vintrel facts: warning: the range " << base_ref << ".." << head_ref << " is empty: " << head_ref
              << " has no commit that " << base_ref << " lacks" << (args.base ? "" : "; name the base with --base")
              << '\n';
  }
  // A run that runs no tests looks for their reports in the working tree only when its judging
  // configuration names them there. Where a configuration may (one in the working tree, or one
  // given), the tree is listed while the context is built, which takes the listing only if the
  // run looks there; elsewhere the context lists it once it knows, and most runs never do.
  std::shared_ptr<const vintrel_facts::collect::TreeWalk> walk;
  std::error_code no_config;
  if (!args.run_tests &&
      (args.local_config || fs::exists(git.folder() / vintrel_core::config::kConfigPath, no_config))) {
    try {
      walk = std::make_shared<const vintrel_facts::collect::TreeWalk>(git.folder());
    } catch (const std::system_error&) {
      // The context lists it when it needs it.
    }
  }

  // 7-8. Run folder and options.
  vintrel_facts::collect::CollectOptions options;
  options.pr = pr;
  options.only = only;
  options.run_tests = args.run_tests;
  options.parallel = !args.sequential;
  // The summary reads the counts and a few kinds of facts only.
  options.keep_records = false;
  if (args.tests_source == "ci") {
    options.tests_source = vintrel_core::model::TestsSource::Ci;
  } else if (args.tests_source == "local") {
    options.tests_source = vintrel_core::model::TestsSource::Local;
  }
  options.run_dir = args.run_dir ? *args.run_dir
                                 : default_run_dir(root, base_ref, head_ref, range->value().head);
  options.cache_dir = app_data_dir() / "cache";
  options.local_config = args.local_config;
  options.head_config = std::move(head_config);
  if (guessed)
    if (auto& work = guessed->get(); work && work->base() == range->value().base && work->head() == range->value().head)
      started = std::move(work);
  options.started = std::move(started);
  options.worktree_check = std::move(worktree_check);
  options.tree_walk = std::move(walk);

  // 9. Collection, in a run folder that can be made (else it is named, with why).
  const std::string run_folder = vintrel_core::path::to_posix(*options.run_dir);
  if (auto made = vintrel_core::run::RunPaths(*options.run_dir).ensure(); !made)
    return Failure(made.error()).context("cannot create the run folder " + run_folder);
  auto out = vintrel_facts::collect::collect_facts(git, range->value(), options);
  // No object question follows: the batch process ends while the summary is made.
  early.close_reader();
  // What cannot be written is the run folder's.
  if (!out && out.error().kind() == vintrel_core::error::Error::Kind::Io)
    return Failure(out.error()).context("cannot write the run folder " + run_folder);
  if (!out) return Failure(out.error());

  // A configuration that does not load is not used: say so rather than run as if the
  // repository had none.
  for (const auto& w : out.value().warnings) std::cerr << "vintrel facts: warning: " << w << '\n';
  std::cerr << std::flush;

  // 10-11. Summary.
  if (args.json) {
    std::cout << vintrel_core::json::to_pretty(render_json(out.value())) << '\n' << std::flush;
  } else {
    std::cout << render_text(out.value()) << std::flush;
  }
  // Where the run went, and what reads it next, for a person at a terminal (standard output
  // stays the summary alone; a script reads the folder there).
  if (::isatty(STDERR_FILENO) == 1)
    std::cerr << "vintrel facts: run folder " << vintrel_core::path::to_posix(*options.run_dir)
            << "\nvintrel facts: next: "
            << command_line_text("vintrel", {"view", "skeleton", "--repo", vintrel_core::path::to_posix(root), "--base",
                                             base_ref, "--head", head_ref, "--run-dir",
                                             vintrel_core::path::to_posix(*options.run_dir)})
            << '\n'
            << std::flush;
  // What the run holds is freed beside this thread while the run folder is flushed: facts.json
  // is there for good once this returns.
  auto durable = std::move(out.value().durable);
  const bool many = vintrel_core::tuning::large(out.value().total);
  vintrel_core::parallel::release_aside(std::move(out).value());
  vintrel_core::parallel::release_aside(std::move(options));
  // The threads of a large run end meanwhile, each giving back its heap beside the flush rather
  // than all at the end of the process. Those of a small run are left to the end: a thread's end
  // tears its heap down page by page (a few hundred page faults in all, for memory the end of
  // the process drops at once).
  if (many) vintrel_core::parallel::end_waiting_threads();
  durable.wait();
  return {};
}

}  // namespace vintrel_cli::facts_cmd
