#include "facts/collect/start.hpp"

#include <functional>
#include <mutex>
#include <system_error>
#include <utility>

#include "core/classify.hpp"
#include "core/config.hpp"
#include "core/git.hpp"
#include "core/parallel.hpp"
#include "core/path.hpp"
#include "core/platform.hpp"
#include "core/profiles/detect.hpp"
#include "core/run.hpp"
#include "core/tuning.hpp"
#include "facts/ahead.hpp"
#include "facts/collect/git_work.hpp"
#include "facts/context/tree_walk.hpp"
#include "facts/collectors/registry.hpp"

namespace vintrel_facts::collect {

using namespace vintrel_facts::context;

namespace fs = std::filesystem;
namespace git = vintrel_core::git;
using vintrel_core::error::Failure;
using vintrel_core::error::Result;

namespace {

using Work = std::shared_ptr<const GitWork>;

// The git work of commits given by their full ids, which are most often the range itself (a
// forge gives the base of a merge request as its merge-base): started at once (git lists and
// diffs whole trees from any folder of the working tree), taken only if the range turns out to
// have these two commits. With it, the check of the working tree when a collector asks for it
// first (git answers it alike from any folder).
void start_given(const git::Git& early, const FactsRequest& request, CollectOptions& options) {
  if (!request.base || !git::is_full_id(*request.base) || !git::is_full_id(request.head)) return;
  options.started = std::make_shared<const GitWork>(early, *request.base, request.head);
  if (collectors::asks_worktree_first(early.folder(), request.options.only.value_or(std::vector<std::string>{})))
    options.worktree_check.emplace(CollectOptions::WorktreeCheck{
        request.head,
        std::make_shared<Ahead<bool>>([early, head = request.head] { return early.is_worktree_at(head); })});
}

// Whichever comes first starts the git work: the guess of `parent_work`, or the range once it
// is settled (the batch process's first answer is often slower than git's settling run).
class FirstStart {
 public:
  // Whether the caller is the first to ask.
  bool take() {
    const std::lock_guard lock(mutex_);
    return !std::exchange(taken_, true);
  }

 private:
  std::mutex mutex_;
  bool taken_ = false;
};

// The git work of a base named otherwise (HEAD~1, a branch) that is head's parent, and so the
// range's base too: started once the batch process has told the commits, before git has told
// their merge-base, unless the settled range started it first. None otherwise.
Work parent_work(const git::Git& early, const std::string& base, const std::string& head, FirstStart& first) {
  // The three in one question of the batch process; the work is taken only if the range settles
  // on the same two commits.
  const auto told = early.resolve_each({head, base, head + "^"});
  const auto& head_commit = told[0];
  const auto& base_commit = told[1];
  const auto& parent = told[2];
  if (!head_commit || !base_commit || !parent || parent.value() != base_commit.value()) return nullptr;
  if (!first.take()) return nullptr;
  return std::make_shared<const GitWork>(early, base_commit.value(), head_commit.value());
}

// The base of a run that names none: the branch the configuration at head names, else the
// default branch, else "main"; with the ref the range reads (for a branch of head's
// configuration, that branch and nothing git might take its name for). The configuration read
// goes to the collection, which takes it as its working one. Failure: head that does not
// resolve, a base head's configuration may not name (`base_branch_at_head`).
struct Chosen {
  std::string name;
  std::string ref;
};
Result<Chosen> chosen_base(const git::Git& early, const std::string& head, CollectOptions& options,
                           const std::function<std::optional<std::string>()>& origin_head) {
  auto head_commit = early.resolve(head);
  if (!head_commit) {
    // Why head names no commit (none yet, a branch without one), as a range would tell it.
    const auto& refused = head_commit.error();
    if (refused.kind() == vintrel_core::error::Error::Kind::Usage)
      if (const auto advice = early.range_advice(git::Git::BaseNamed::Chosen))
        return Failure(vintrel_core::error::Error::usage(refused.text() + ": " + *advice));
    return Failure(refused);
  }
  auto at_head = vintrel_core::config::config_at(early, head_commit.value());
  // A git that could not read it tells no base: none is guessed.
  if (!at_head.ok() && at_head.error().kind() == vintrel_core::error::Error::Kind::Tool)
    return Failure(at_head.error());
  // The branch origin's HEAD points to, as the first git run told it, else as git is asked now.
  std::optional<std::optional<std::string>> told;
  const auto default_branch = [&]() -> const std::optional<std::string>& {
    if (!told) {
      told = origin_head();
      if (!*told) told = early.default_branch();
    }
    return *told;
  };
  std::optional<Chosen> chosen;
  if (at_head.ok() && at_head.value() && at_head.value()->base_branch) {
    auto named =
        vintrel_core::config::base_branch_at_head(early, *at_head.value(), head, head_commit.value(), default_branch());
    if (!named) return Failure(named.error());
    if (named.value()) chosen = Chosen{*at_head.value()->base_branch, std::move(*named.value())};
  }
  if (!chosen) {
    std::string name = default_branch().value_or("main");
    chosen = Chosen{name, name};
  }
  options.head_config.emplace(CollectOptions::HeadConfig{head_commit.value(), std::move(at_head)});
  return std::move(*chosen);
}

// A run that runs no tests looks for their reports in the working tree only when its judging
// configuration names them there. Where a configuration may (one in the working tree, or one
// given), or where the profiles detected at head do (base most often has the same files, and
// then the same profiles), the tree is listed while the context is built, which takes the
// listing only if the run looks there; elsewhere the context lists it once it knows, and most
// runs never do.
std::shared_ptr<const TreeWalk> walk_if_configured(const fs::path& root, const CollectOptions& options) {
  std::error_code no_config;
  if (options.run_tests) return nullptr;
  // Head's profiles are asked on the listing's thread, once detected.
  std::function<bool()> wanted;
  if (!options.local_config && !fs::exists(root / vintrel_core::config::kConfigPath, no_config)) {
    if (!options.started) return nullptr;
    wanted = [work = options.started] { return work->head_walks_for_reports(); };
  }
  try {
    return std::make_shared<const TreeWalk>(root, std::move(wanted));
  } catch (const std::system_error&) {
    return nullptr;  // the context lists it when it needs it
  }
}

// The warnings of names that are a branch and a tag of other commits (which one the range
// reads), each name with whether it names the base, asked of git at once beside the settling of
// the range; none when the run tells no warning.
using Ambiguity = std::optional<Ahead<std::vector<std::optional<std::string>>>>;
void ask_ambiguity(Ambiguity& out, const FactsRequest& request, const git::Git& git,
                   std::vector<std::pair<std::string, bool>> names) {
  if (request.warn) out.emplace([&git, names = std::move(names)] { return git.ambiguities(names); });
}

// The warnings of a settled range: the names that are a branch and a tag of other commits
// (base first: that of a base chosen, then those asked at the start, base before head), a range
// without a commit (its facts speak of no change).
void warn_of_range(const git::Git& git, const FactsRequest& request, const std::string& base_ref,
                   const git::GitRange& range, Ambiguity& base_ambiguity, Ambiguity& start_ambiguity) {
  if (!request.warn) return;
  for (Ambiguity* a : {&base_ambiguity, &start_ambiguity})
    if (*a)
      for (const auto& warning : a->value().get())
        if (warning) request.warn(*warning);
  if (range.base == range.head) {
    const auto rebase = git.rebase_advice(request.base ? git::Git::BaseNamed::ByUser : git::Git::BaseNamed::Chosen);
    request.warn("the range " + base_ref + ".." + request.head + " is empty: " + request.head + " has no commit that " +
                 base_ref + " lacks" +
                 (rebase         ? "; " + *rebase
                  : request.base ? ""
                                 : "; name the base with --base"));
  }
}

}  // namespace

Result<FactsRun> collect_facts(FactsRequest request) {
  // The heaps of the run's threads grow in large steps rather than by the allocation.
  vintrel_core::tuning::grow_in_large_steps();
  // The built-in profiles are read and their globs compiled while git starts and answers (the
  // listing of head waits for them first), then the built-in rules of the classifiers.
  Ahead<bool> profiles_ready([] {
    (void)vintrel_core::profiles::builtin_profile_globs();
    (void)vintrel_core::classify::Classifier::builtin();
    return true;
  });
  CollectOptions& options = request.options;
  const std::string& head_ref = request.head;
  const git::Git given(request.repo);
  // Reading a partial clone may fetch what it lacks: the run says so at its end.
  const auto promised = given.promisor_packs();
  // One git run finds the top folder and, for full ids, what settles the range without more (of
  // two names, their merge-base): the collection waits for it first, so it starts first. One
  // batch process answers the object questions of the whole run; git answers them alike from
  // any folder of the working tree, so the range is resolved there while git finds the top
  // folder.
  Ahead<git::Git::RangeHints> found([&] { return given.range_hints(request.base.value_or(""), head_ref); });
  const auto early = given.with_object_reader();
  // However the run ends, the batch process is waited for: none is left behind. What it read
  // (the index, the trees) is left to the end of the process rather than taken apart.
  struct EndReader {
    const git::Git& git;
    ~EndReader() {
      git.end_reader();
      vintrel_core::platform::leave_to_exit(git);
    }
  } end_reader{early};
  // Whether the names are a branch and a tag of other commits is asked of the batch process
  // while the range settles, the base given and the head in one question.
  Ambiguity start_ambiguity, base_ambiguity;
  std::vector<std::pair<std::string, bool>> named;
  if (request.base) named.emplace_back(*request.base, true);
  named.emplace_back(head_ref, false);
  ask_ambiguity(start_ambiguity, request, early, std::move(named));
  start_given(early, request, options);
  FirstStart first;
  std::optional<Ahead<Work>> guessed;
  if (!options.started && request.base && !git::is_empty_tree(*request.base))
    guessed.emplace(
        [&early, base = *request.base, head_ref, &first] { return parent_work(early, base, head_ref, first); });
  const auto compiled = compile_ahead(options.only);

  // The base, then the range; the failure of the top folder is told before either's.
  Result<Chosen> chosen = request.base
                              ? Result<Chosen>(Chosen{*request.base, *request.base})
                              : chosen_base(early, head_ref, options, [&found] { return found.get().origin_head; });
  if (!request.base && chosen) ask_ambiguity(base_ambiguity, request, early, {{chosen.value().name, true}});
  std::optional<vintrel_core::error::ErrorResult<git::GitRange>> range;
  if (chosen) {
    const auto named = request.base ? git::Git::BaseNamed::ByUser : git::Git::BaseNamed::Chosen;
    // The hints were asked of the base given; of a base chosen, they tell only the top folder.
    range.emplace(request.base ? early.range(chosen.value().ref, head_ref, found.get(), named)
                               : early.range(chosen.value().ref, head_ref, named));
  }
  Result<std::string> base_ref = chosen ? Result<std::string>(chosen.value().name) : Failure(chosen.error());
  VINTREL_TRY(const fs::path root, request.root_of(request.repo, std::move(found.get().top)));
  const git::Git git = early.in_folder(root);
  if (!base_ref) return std::move(base_ref).error();
  if (!*range) return Failure(range->error());
  const git::GitRange settled = std::move(*range).value();
  // The git work starts before the warnings, which wait for the batch process's answers.
  if (guessed) {
    if (first.take()) {
      options.started = std::make_shared<const GitWork>(early, settled.base, settled.head);
    } else if (auto& work = guessed->get(); work && work->base() == settled.base && work->head() == settled.head) {
      options.started = std::move(work);
    }
  }
  warn_of_range(git, request, base_ref.value(), settled, base_ambiguity, start_ambiguity);
  options.tree_walk = walk_if_configured(git.folder(), options);
  if (!options.run_dir) options.run_dir = request.run_dir_of(root, base_ref.value(), head_ref, settled.head);

  // The collection, in a run folder that can be made (else it is named, with why).
  const std::string run_folder = vintrel_core::path::to_posix(*options.run_dir);
  if (auto made = vintrel_core::run::RunPaths(*options.run_dir).ensure(); !made)
    return Failure(made.error()).context("cannot create the run folder " + run_folder);
  auto out = collect_facts(git, settled, options);
  // No object question follows: the batch process ends while the caller makes its summary.
  early.close_reader();
  // What cannot be written is the run folder's.
  if (!out && out.error().kind() == vintrel_core::error::Error::Kind::Io)
    return Failure(out.error()).context("cannot write the run folder " + run_folder);
  if (!out) return Failure(out.error());
  if (auto fetched = git.fetched_since(promised)) out.value().warnings.push_back(std::move(*fetched));
  FactsRun run{std::move(out).value(), root, std::move(base_ref).value(), head_ref, *options.run_dir};
  // What the start held (the git work, the listing of the working tree) is freed beside the
  // caller, which goes on with the summary.
  vintrel_core::parallel::release_aside(std::move(options));
  return run;
}

}  // namespace vintrel_facts::collect
