#include "agent/mcp/store/scenario.hpp"

#include "agent/mcp/store/pages.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <mutex>
#include <system_error>
#include <thread>
#include <utility>

#include "agent/journal.hpp"
#include "agent/logging.hpp"
#include "agent/mcp/store/run_store.hpp"
#include "agent/paths.hpp"
#include "agent/project.hpp"
#include "core/commands/record.hpp"
#include "core/digest.hpp"
#include "core/git.hpp"
#include "core/git/worktree.hpp"
#include "core/file.hpp"
#include "core/ids.hpp"
#include "core/naming.hpp"
#include "core/path.hpp"
#include "core/run.hpp"
#include "core/secret_paths.hpp"
#include "core/text.hpp"
#include "core/tree.hpp"
#include "core/tuning.hpp"

namespace vintrel_agent::mcp::store {

namespace fs = std::filesystem;
namespace exec = vintrel_core::exec;
namespace git = vintrel_core::git;
namespace record = vintrel_core::commands::record;
namespace text = vintrel_core::text;
using vintrel_core::error::ReasonResult;

namespace {

// The most characters of a run's label: a name, shown in lists and kept in every event.
constexpr std::size_t kMaxLabel = 200;

std::string shown(const fs::path& p) { return text::to_utf8_lossy(p.native()); }

std::string error_text(const vintrel_core::error::Error& e) {
  const auto* io = e.io();
  return io ? io->text : e.text();
}

// The declared scenarios, and where they were read, for the messages.
struct Declared {
  project::ProjectConfig config;
  std::string where;
};

ReasonResult<Declared> declared(const RunStore& store) {
  if (store.config) {
    auto config = project::ProjectConfig::load(*store.config);
    if (!config) return config.error();
    return Declared{std::move(config).value(), "in " + shown(*store.config / ".review/config.yml")};
  }
  // The base worktree's file as it stands: the code before the change, as the reviewer has it.
  auto config = project::ProjectConfig::load(store.base);
  if (!config) return config.error();
  return Declared{std::move(config).value(), "in .review/config.yml"};
}

using vintrel_core::text::join;

// ---- One side ----------------------------------------------------------------------------------

// What one side gave: its result as recorded, as answered, and digests of the whole outputs.
struct SideOutcome {
  SideResult recorded;
  SideResult answered;
  std::string stdout_digest;
  std::string stderr_digest;
};

// What a run left in a tree that was clean before it (`before`, its status then), counted from
// its status after the run (as the confined command saw it, when `view` is given): untracked
// files as removed, the others as restored. A tree dirty or unknown before is skipped and not
// looked at again. `counted` is false when nothing was counted: skipped, or no status.
struct Left {
  Cleanup cleanup;
  bool counted = false;
};
Left left_by_run(const fs::path& tree, const ReasonResult<std::vector<std::string>>& before,
                 const exec::Sandbox* view) {
  Left l;
  Cleanup& c = l.cleanup;
  if (!before) {
    c.skipped = true;
    c.error = before.error();
  } else if (!before->empty()) {
    c.skipped = true;
  } else if (auto after = git::worktree_status(tree, view); !after) {
    c.error = error_text(after.error());
  } else {
    for (const auto& line : *after) (line.rfind("??", 0) == 0 ? c.removed : c.restored) += 1;
    l.counted = true;
  }
  return l;
}

// Puts a tree a command wrote back (unconfined, or confined where the system shows no tree
// copy-on-write): tracked files restored, untracked ones removed, when it was clean before the
// run (`before`, its status then).
Cleanup restore(const fs::path& tree, const ReasonResult<std::vector<std::string>>& before) {
  Left l = left_by_run(tree, before, nullptr);
  Cleanup& c = l.cleanup;
  if (!l.counted) return c;
  std::vector<std::string> errors;
  if (c.restored > 0)
    if (auto r = git::worktree_restore(tree); !r) errors.push_back(error_text(r.error()));
  if (c.removed > 0)
    if (auto r = git::worktree_clean(tree); !r) errors.push_back(error_text(r.error()));
  // What the two could not undo is named, never counted as undone.
  if (c.restored > 0 || c.removed > 0) {
    if (auto left = git::worktree_status(tree); !left) errors.push_back(error_text(left.error()));
    else if (!left->empty()) errors.push_back("left in the worktree: " + join(*left, ", "));
  }
  if (!errors.empty()) c.error = join(errors, "; ");
  return c;
}

// A tree a command writes in place, clean before it ran, noted in the run folder while the command
// runs (the note locked as long as it is noted, and touched every `kInPlaceNoteBeat`): a server
// that ends before putting the tree back (killed) leaves the note, whose time tells when it
// stopped writing, and the next run puts the tree back unless someone wrote in it since. Nothing
// is noted where the note cannot be made.
class PendingRestore {
 public:
  PendingRestore(const fs::path& note, const fs::path& tree) : note_(note) {
    auto head = git::run_hardened(tree, {"rev-parse", "HEAD"});
    if (!head) return;
    fd_ = ::open(note.c_str(), O_RDWR | O_CREAT | O_NOFOLLOW | O_CLOEXEC, 0600);
    if (fd_ < 0) return;
    Value v = Value::object();
    v["tree"] = shown(tree);
    v["head"] = std::string(text::trim(*head));
    const std::string bytes = vintrel_core::json::to_compact(v);
    if (!vintrel_core::file::lock_fd(fd_, vintrel_core::file::LockKind::Exclusive) || ::ftruncate(fd_, 0) != 0 ||
        !vintrel_core::file::write_all(fd_, bytes)) {
      forget();
      return;
    }
    try {
      beat_ = std::thread([this] { beat(); });
    } catch (const std::system_error&) {
      // Without its touches the note still tells when the run began: only what was written
      // before that is then taken for the run's.
    }
  }
  ~PendingRestore() {
    stop_beat();
    if (fd_ >= 0) ::close(fd_);
  }
  PendingRestore(const PendingRestore&) = delete;
  PendingRestore& operator=(const PendingRestore&) = delete;
  /// The tree is put back: the note goes.
  void forget() {
    stop_beat();
    if (fd_ < 0) return;
    ::unlink(note_.c_str());
    ::close(fd_);
    fd_ = -1;
  }

 private:
  void beat() {
    std::unique_lock lock(mutex_);
    while (!cv_.wait_for(lock, vintrel_core::tuning::kInPlaceNoteBeat, [this] { return stopping_; }))
      (void)::futimens(fd_, nullptr);
  }
  void stop_beat() {
    {
      const std::lock_guard lock(mutex_);
      stopping_ = true;
    }
    cv_.notify_all();
    if (beat_.joinable()) beat_.join();
  }

  fs::path note_;
  int fd_ = -1;
  std::mutex mutex_;
  std::condition_variable cv_;
  bool stopping_ = false;
  std::thread beat_;
};

// The first entry of the tree at `folder` (its `.git` aside, the folder itself as ".") changed
// later than `since` and the slack a killed run's last writes may take: someone else's, changed
// once the run had ended; none when there is none, and "." when the tree cannot be read (nothing
// is put back then). The time of a change is its status change, which no one sets back, where
// it is later than its modification: a file moved or copied in with its times kept is as new as
// its move, and a file removed from the top folder changes that folder.
std::optional<std::string> written_after(const fs::path& folder, const struct timespec& since) {
  const auto slack = std::chrono::duration_cast<std::chrono::nanoseconds>(vintrel_core::tuning::kInPlaceNoteSlack);
  const __int128 bound = static_cast<__int128>(since.tv_sec) * 1000000000 + since.tv_nsec + slack.count();
  const auto later = [bound](const struct stat& st) {
    const auto ns = [](const struct timespec& t) { return static_cast<__int128>(t.tv_sec) * 1000000000 + t.tv_nsec; };
    return std::max(ns(st.st_mtim), ns(st.st_ctim)) > bound;
  };
  std::optional<std::string> found;
  const auto walked = vintrel_core::tree::walk(folder, [&](const vintrel_core::tree::Entry& e) {
    if (found) return false;
    if (e.depth == 1 && e.name == ".git") return false;
    if (later(*e.status)) found = std::string(e.path);
    return !found;
  });
  struct stat top {};
  if (!walked || (!found && (::stat(folder.c_str(), &top) != 0 || later(top)))) return std::string(".");
  return found;
}

// The lock a run of a side holds from before it looks at its tree to its tree put back.
fs::path side_lock(const fs::path& run, std::string_view side) {
  return run / "scratch" / (std::string(side) + ".lock");
}

// The note of a side's tree written in place.
fs::path restore_note(const fs::path& run, std::string_view side) {
  return run / "scratch" / (std::string(side) + ".restore");
}

// Puts back the tree that a run which ended before it could (its note left, held by no one)
// found clean: tracked files restored, untracked ones removed, while the tree is still at the
// commit it was at then; the note goes either way. Nothing when there is no such note.
void restore_interrupted(const fs::path& note) {
  const int fd = ::open(note.c_str(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC);
  if (fd < 0) return;
  if (!vintrel_core::file::try_lock_fd(fd)) {
    ::close(fd);
    return;
  }
  struct stat touched {};
  const bool timed = ::fstat(fd, &touched) == 0;
  auto noted = vintrel_core::file::read_json(note);
  const Value* tree = noted && noted->is_object() ? &(*noted)["tree"] : nullptr;
  const Value* head = noted && noted->is_object() ? &(*noted)["head"] : nullptr;
  if (timed && tree && head && tree->is_string() && head->is_string()) {
    const fs::path folder = text::name_bytes(tree->get<std::string>());
    auto now = git::run_hardened(folder, {"rev-parse", "HEAD"});
    if (now && text::trim(*now) == head->get<std::string>()) {
      // What the reviewer (or anyone) wrote there once the run had ended is theirs: such a tree
      // is left as it is, and said.
      if (const auto later = written_after(folder, touched.st_mtim)) {
        logging::event(logging::Level::Warn, "vintrel_agent::mcp::store",
                       "the worktree an interrupted scenario wrote in is not put back: it was written since",
                       {{"worktree", shown(folder)}, {"written", *later}});
      } else {
        (void)git::worktree_restore(folder);
        (void)git::worktree_clean(folder);
      }
    }
  }
  if (noted) ::unlink(note.c_str());
  ::close(fd);
}

// What a confined command changed in the tree it saw copy-on-write, told by git's status of
// that view (confined as the command was), then thrown away with the view: the tree itself was
// never written. A tree that was dirty before the run is reported as skipped, as it is never
// touched either way.
Cleanup discard(const fs::path& tree, const ReasonResult<std::vector<std::string>>& before, const exec::Sandbox& view,
                const fs::path& changes) {
  Cleanup c = left_by_run(tree, before, &view).cleanup;
  if (auto gone = vintrel_core::tree::remove(changes); !gone)
    c.error = (c.error ? *c.error + "; " : std::string()) + gone.error();
  return c;
}

// What the worktree `tree` holds beside the files of its commit that looks like a secret (its
// untracked and ignored `.env`, keys, credentials), as the review server refuses to show them.
std::vector<fs::path> kept_beside(const fs::path& tree) {
  std::vector<std::string> tracked;
  if (auto listed = git::run_hardened(tree, {"ls-files", "-z"})) {
    std::string_view rest = *listed;
    while (!rest.empty()) {
      const auto nul = rest.find('\0');
      tracked.emplace_back(rest.substr(0, nul));
      if (nul == std::string_view::npos) break;
      rest.remove_prefix(nul + 1);
    }
  }
  return vintrel_core::secret_paths::kept_beside(tree, tracked);
}

// The folder the command runs in, or the side's error when `cwd` leads out of the tree. `cwd` is
// judged on the name it stands for, its links followed inside the tree only: a way out gets
// the same answer whether its target exists or not. A folder missing inside the tree is used
// as joined, and the run fails to start there.
ReasonResult<fs::path> working_folder(const fs::path& tree, const std::optional<std::string>& cwd) {
  if (!cwd) return tree;
  const std::string name = text::name_bytes(*cwd);
  const fs::path joined = tree / name;
  std::error_code ec;
  const fs::path root = fs::canonical(tree, ec);
  if (ec) return joined;
  const vintrel_core::path::Led led = vintrel_core::path::lead_below(root, name);
  if (led.lead == vintrel_core::path::Lead::Outside) return "cwd `" + *cwd + "` resolves outside the worktree: not run";
  if (led.lead == vintrel_core::path::Lead::Inside) return root / led.rel;
  return joined;
}

ReasonResult<void> make_folder(const fs::path& dir) {
  std::error_code ec;
  fs::create_directories(dir, ec);
  if (ec) return shown(dir) + ": " + ec.message();
  return {};
}

ReasonResult<SideOutcome> run_side(const RunStore& store, const ScenarioPlan& plan, const std::string& id,
                                   std::string_view side, const fs::path& tree, std::uint64_t timeout) {
  // Another server on this run (another agent) runs this side in the same tree: this run starts
  // once that one has put the tree back, never beside it.
  auto one_at_a_time = vintrel_core::file::LockFile::take(side_lock(store.run_dir, side));
  if (!one_at_a_time) return one_at_a_time.error().text;
  // What an interrupted run of this side left in a tree is put back before this one looks at it.
  restore_interrupted(restore_note(store.run_dir, side));
  std::optional<PendingRestore> pending;
  ReasonResult<std::vector<std::string>> before = [&]() -> ReasonResult<std::vector<std::string>> {
    auto s = git::worktree_status(tree);
    if (!s) return error_text(s.error());
    return std::move(s).value();
  }();

  std::string whole_out, whole_err;
  SideResult result;
  std::optional<exec::Sandbox> view;  // how the command saw the tree, when confined
  bool discarded = false;
  const fs::path scratch = store.run_dir / "scratch" / std::string(side);
  auto folder = working_folder(tree, plan.cwd);
  // The side's scratch is made anew for each run, this user's alone: what a run or another user
  // left there (a `.git` file leading elsewhere, open modes) is gone before the command starts.
  ReasonResult<void> scratch_made =
      vintrel_core::file::private_folder(scratch.parent_path(), vintrel_core::file::Held::Kept);
  if (scratch_made) scratch_made = vintrel_core::file::private_folder(scratch, vintrel_core::file::Held::Dropped);
  if (scratch_made) scratch_made = make_folder(scratch / "tmp");
  if (!folder) {
    result = SideResult::not_run();
    result.error = folder.error();
  } else if (!scratch_made) {
    result = SideResult::not_run();
    result.error = scratch_made.error();
  } else {
    std::string program = plan.argv.front();
    if (program.find('/') != std::string::npos && program.front() != '/') program = (*folder / program).string();
    const std::vector<std::string> rest(plan.argv.begin() + 1, plan.argv.end());

    exec::ExecOptions o;
    o.cwd = *folder;
    o.timeout = std::chrono::seconds(timeout);
    o.process_group = true;
    // What the change's code prints is read up to the bound kept of it; the rest is drained.
    o.max_output = vintrel_core::tuning::kKeptOutput;
    o = exec::ExecOptions::scrub_env(std::move(o));
    o = exec::with_env(std::move(o), scenario_env(store.run_dir, side, paths::search_path()));
    std::optional<vintrel_core::file::TempFolder> changes;
    if (plan.sandbox.enabled) {
      exec::Sandbox sb;
      sb.network = plan.sandbox.network;
      // The run folder holds the reviewer's gates: never writable, even from inside a tree.
      sb.read_only = {store.run_dir};
      // What the reviewer keeps beside the code stays theirs.
      sb.hidden = kept_beside(tree);
      // The worktree is seen copy-on-write: the command's writes land in a folder of the call's.
      auto made = vintrel_core::file::TempFolder::make("vintrel-scenario-");
      if (made) {
        changes.emplace(std::move(made).value());
        sb.writable = {scratch};
        sb.copy_on_write(tree, changes->path());
      } else {
        result = SideResult::not_run();
        result.error = "cannot create a temporary folder: " + made.error();
      }
      view = sb;
      o.sandbox = std::move(sb);
    }
    // A tree written in place is noted until it is put back.
    if (!result.error && (!changes || view->overlays.empty()) && before && before->empty())
      pending.emplace(restore_note(store.run_dir, side), tree);
    if (!result.error) {
      exec::ExecResult r = exec::run(program, rest, o);
      result.exit_code = r.code ? *r.code : -1;
      result.duration_ms = r.duration_ms;
      result.error = std::move(r.error);
      whole_out = std::move(r.stdout);
      whole_err = std::move(r.stderr);
    }
    // Where the system showed the worktree copy-on-write there is nothing to put back.
    if (changes && !view->overlays.empty()) {
      result.cleanup = discard(tree, before, *view, changes->path());
      discarded = true;
    }
  }
  if (!discarded) result.cleanup = restore(tree, before);
  // A tree that could not be put back stays noted, for the next run.
  if (pending && result.cleanup && !result.cleanup->error) pending->forget();

  SideOutcome out;
  out.stdout_digest = vintrel_core::digest::sha256_hex(whole_out);
  out.stderr_digest = vintrel_core::digest::sha256_hex(whole_err);
  // The answer is cut from the whole output, so that its mark gives the real length.
  out.answered = result;
  out.answered.stdout = whole_out;
  out.answered.stderr = whole_err;
  out.answered = clip_side(std::move(out.answered));

  const vintrel_core::run::RunPaths paths(store.run_dir);
  for (auto [stream, whole, kept] :
       {std::tuple{"stdout", &whole_out, &result.stdout}, std::tuple{"stderr", &whole_err, &result.stderr}}) {
    auto k = record::keep_output(paths, id, side, stream, *whole);
    if (!k) return shown(record::output_log(paths, id, side, stream)) + ": " + error_text(k.error());
    if (k->truncated) result.truncated = true;
    *kept = std::move(k->text);
  }
  out.answered.truncated = out.answered.truncated || result.truncated;
  out.recorded = std::move(result);
  return out;
}

ReasonResult<ScenarioResult> run_locked(const RunStore& store, const ScenarioPlan& plan) {
  const std::uint64_t timeout =
      std::clamp<std::uint64_t>(plan.timeout_sec, 1, vintrel_core::tuning::kScenarioMostSeconds);
  const vintrel_core::run::RunPaths paths(store.run_dir);
  if (auto r = make_folder(paths.executions()); !r) return r.error();
  // The reservation stays locked until the record is written: a server that finds it empty and
  // unlocked marks the run interrupted.
  auto claimed = paths.hold_execution();
  if (!claimed) return shown(paths.executions()) + ": " + error_text(claimed.error());
  const vintrel_core::run::RunPaths::HeldClaim claim = std::move(claimed).value();
  const std::string id = claim.id();
  const std::uint64_t n = vintrel_core::ids::ExecId::parse(id).value_or(0);
  const std::string started_at = vintrel_core::naming::now_iso();

  auto base = run_side(store, plan, id, "base", store.base, timeout);
  if (!base) return base.error();
  auto head = run_side(store, plan, id, "head", store.head, timeout);
  if (!head) return head.error();

  Value rec = Value::object();
  rec["id"] = id;
  rec["label"] = plan.label;
  rec["scenario"] = plan.scenario ? Value(*plan.scenario) : Value();
  rec["argv"] = plan.argv;
  rec["command"] = command_line(plan.argv);
  rec["cwd"] = plan.cwd ? Value(*plan.cwd) : Value();
  rec["side"] = "both";
  rec["sandbox"] = records::write(plan.sandbox);
  rec["startedAt"] = started_at;
  rec["base"] = records::write(base->recorded);
  rec["head"] = records::write(head->recorded);
  if (auto w = record::write_record(paths, id, rec); !w)
    return shown(paths.execution(id)) + ": " + error_text(w.error());

  Value data = Value::object();
  data["id"] = id;
  data["n"] = n;
  data["label"] = plan.label;
  data["scenario"] = rec["scenario"];
  data["baseExit"] = base->recorded.exit_code;
  data["headExit"] = head->recorded.exit_code;
  data["sandboxed"] = plan.sandbox.enabled;
  if (auto e = journal::log_event(store.run_dir, "scenario", std::move(data)); !e) return e.error();

  // A side whose program or interpreter was not found, or cannot be run, here (the shells'
  // statuses 127 and 126) failed for its environment: that tells nothing of the change.
  std::vector<std::string> stuck;
  for (const auto& [name, side] : {std::pair{"base", &base->recorded}, std::pair{"head", &head->recorded}})
    if (side->exit_code == 127 || side->exit_code == 126)
      stuck.push_back(std::string(name) + " (exit " + std::to_string(side->exit_code) + ")");
  if (!stuck.empty())
    return id + " is recorded, but its " + join(stuck, " and ") +
           " side failed for its environment: the program or its interpreter was not found there or cannot be "
           "run; it shows no difference between base and head: do not cite it, make the program reachable on the "
           "search path and run the scenario again";

  ScenarioResult out;
  out.id = id;
  out.label = plan.label;
  out.argv = plan.argv;
  // The outputs as read are compared, not the cuts kept of them (past `kKeptOutput` a stream
  // is read no further on either side).
  out.same = base->recorded.exit_code == head->recorded.exit_code && base->stdout_digest == head->stdout_digest &&
             base->stderr_digest == head->stderr_digest;
  out.base = std::move(base->answered);
  out.head = std::move(head->answered);
  out.sandbox = plan.sandbox;
  out.record = shown(paths.execution(id));
  return out;
}

}  // namespace

ReasonResult<ScenarioPlan> choose_scenario(const RunStore& store, const ScenarioArgs& args,
                                           const RunSettings& settings) {
  ScenarioPlan plan;
  const std::uint64_t setting = settings.scenario_timeout_sec.value_or(vintrel_core::tuning::kScenarioSeconds);
  if (args.label)
    if (const std::size_t n = text::char_count(*args.label); n > kMaxLabel)
      return "the label has " + std::to_string(n) + " characters, at most " + std::to_string(kMaxLabel) +
             ": name the run in a few words; nothing was run";
  if (args.id) {
    auto config = declared(store);
    if (!config) return config.error();
    const auto& list = config->config.scenarios;
    if (list.empty()) return "unknown scenario `" + *args.id + "`: the project declares no scenarios " + config->where;
    auto it = std::find_if(list.begin(), list.end(), [&](const auto& s) { return s.id == *args.id; });
    if (it == list.end()) {
      std::vector<std::string> ids;
      for (const auto& s : list) ids.push_back(s.id);
      return "unknown scenario `" + *args.id + "`; declared: " + join(ids, ", ");
    }
    plan.label = args.label ? *args.label : text::clip(it->label ? *it->label : "scenario " + *args.id, kMaxLabel);
    plan.argv = it->run;
    plan.scenario = *args.id;
    plan.cwd = it->cwd;
    plan.timeout_sec = it->timeout_sec.value_or(setting);
    plan.sandbox = SandboxInfo::plan(it->sandbox, it->network);
    // The repository declares the scenario, the change brings its code: run unconfined, with
    // the network, only when the reviewer allowed it for this run.
    if (!plan.sandbox.enabled && !settings.allow_unconfined_scenarios)
      return "scenario `" + *args.id + "` would run unconfined, with the network (" + plan.sandbox.reason.value_or("") +
             "); the reviewer has not allowed unconfined scenarios for this run (allowUnconfinedScenarios: true in "
             "its settings.json): write the claim with prov.k ai";
    return plan;
  }
  if (!args.argv) return std::string("give a scenario id (or an argv when ad-hoc commands are allowed)");
  if (!store.allow_adhoc && !settings.allow_adhoc_scenarios)
    return std::string(
        "ad-hoc commands are not allowed for this run: use a scenario id declared in "
        ".review/config.yml, or write the claim with prov.k ai");
  plan.label = args.label ? *args.label : text::clip("command " + join(*args.argv, " "), kMaxLabel);
  plan.argv = *args.argv;
  plan.timeout_sec = setting;
  plan.sandbox = SandboxInfo::plan(std::nullopt, std::nullopt);
  return plan;
}

void restore_interrupted_trees(const fs::path& run) {
  for (const char* side : {"base", "head"}) {
    // A side that another server on this run runs now is that run's to put back: the note seen
    // may be the one it has just let go, while its next run writes in the tree.
    const int lock = ::open(side_lock(run, side).c_str(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC);
    if (lock >= 0 && !vintrel_core::file::try_lock_fd(lock)) {
      ::close(lock);
      continue;
    }
    restore_interrupted(restore_note(run, side));
    if (lock >= 0) ::close(lock);
  }
}

exec::EnvPairs scenario_env(const fs::path& run, std::string_view side, const std::string& search_path) {
  const std::string scratch = shown(run / "scratch" / std::string(side));
  const std::string tmp = scratch + "/tmp";
  const std::string cache = scratch + "/cache";
  exec::EnvPairs env = {
      {"PATH", search_path},
      {"VINTREL_SIDE", std::string(side)},
      {"VINTREL_RUN_DIR", shown(run)},
      {"VINTREL_SCRATCH", scratch},
      {"CI", "1"},
      {"npm_config_update_notifier", "false"},
      {"YARN_ENABLE_TELEMETRY", "0"},
      {"DOTNET_CLI_TELEMETRY_OPTOUT", "1"},
      {"DOTNET_NOLOGO", "1"},
      {"DOTNET_SKIP_FIRST_TIME_EXPERIENCE", "1"},
      {"TMPDIR", tmp},
      {"TMP", tmp},
      {"TEMP", tmp},
      {"XDG_CACHE_HOME", cache},
      {"npm_config_cache", cache + "/npm"},
      {"npm_config_store_dir", cache + "/pnpm"},
      {"YARN_CACHE_FOLDER", cache + "/yarn"},
      {"YARN_GLOBAL_FOLDER", cache + "/yarn-global"},
      {"COMPOSER_CACHE_DIR", cache + "/composer"},
      {"PIP_CACHE_DIR", cache + "/pip"},
      {"DOTNET_CLI_HOME", scratch + "/dotnet-home"},
      {"NUGET_PACKAGES", cache + "/nuget/packages"},
      {"NUGET_HTTP_CACHE_PATH", cache + "/nuget/http"},
      {"NUGET_PLUGINS_CACHE_PATH", cache + "/nuget/plugins"},
  };
  if (const char* home = std::getenv("HOME"); home && *home) {
    const fs::path fallback = fs::path(home) / ".nuget" / "packages";
    std::error_code ec;
    if (fs::is_directory(fallback, ec)) env.emplace_back("NUGET_FALLBACK_PACKAGES", shown(fallback));
  }
  return env;
}

ReasonResult<ScenarioResult> run_scenario(RunStore& store, const ScenarioPlan& plan) {
  if (plan.argv.empty() || text::trim(plan.argv.front()).empty()) return std::string("empty command");
  if (plan.cwd) {
    // Judged on the name it stands for once its U+FFFD escapes are decoded.
    const std::string name = text::name_bytes(*plan.cwd);
    if (auto problem = relative_path(name, *plan.cwd)) return *problem;
  }
  try {
    // A run that leaves by an unexpected failure poisons the lock: later runs are refused.
    auto held = store.exec_lock.acquire();
    if (!held) return std::string("execution lock poisoned");
    return run_locked(store, plan);
  } catch (const std::exception& e) {
    return std::string("scenario failed: ") + e.what();
  }
}

Outcome<ScenarioResult> RunStore::scenario(ScenarioArgs args) {
  const RunSettings settings = RunSettings::read(run_dir);
  auto plan = choose_scenario(*this, args, settings);
  if (!plan) return plan.error();
  // The execution record is a file the view is assembled from.
  invalidate_view();
  auto out = run_scenario(*this, *plan);
  invalidate_view();
  return out;
}

}  // namespace vintrel_agent::mcp::store
