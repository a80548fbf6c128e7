#include "view/skeleton/write.hpp"

#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <map>
#include <set>
#include <string_view>
#include <system_error>

#include "core/classify.hpp"
#include "core/file.hpp"
#include "core/git.hpp"
#include "core/parallel.hpp"
#include "core/path.hpp"
#include "core/run.hpp"
#include "core/text.hpp"
#include "view/executions.hpp"
#include "view/options.hpp"
#include "view/skeleton/files.hpp"
#include "view/skeleton/inputs.hpp"
#include "view/skeleton/skeleton.hpp"
#include "view/validate.hpp"

namespace vintrel_view::skeleton {

namespace fs = std::filesystem;
using vintrel_core::error::Failure;
using vintrel_core::error::IoError;
using vintrel_core::error::Result;
using vintrel_core::json::Value;

namespace {

Result<std::string> read_text(const fs::path& path) {
  auto bytes = vintrel_core::file::read_bytes(path);
  if (!bytes) return Failure(bytes.error()).context("cannot read " + path.string());
  return std::move(bytes).value();
}

Result<Value> read_facts(const fs::path& path) {
  VINTREL_TRY(std::string text, read_text(path));
  auto value = vintrel_core::json::parse(text);
  if (!value) return Failure(value.error()).context(path.string() + " is not JSON");
  return std::move(value).value();
}

std::string short_id(std::string_view id) { return std::string(id.substr(0, 12)); }

// The range facts.json was made for ("<base>..<head>", shortened) when it is not `range`; none
// when it is, or when the file names no range.
std::optional<std::string> other_range(const Value& facts, const vintrel_core::git::GitRange& range) {
  if (!facts.is_object()) return std::nullopt;
  const auto run = facts.find("run");
  if (run == facts.end() || !run->is_object()) return std::nullopt;
  const auto base = run->find("base");
  const auto head = run->find("head");
  if (base == run->end() || head == run->end() || !base->is_string() || !head->is_string()) return std::nullopt;
  const auto& b = base->get_ref<const std::string&>();
  const auto& h = head->get_ref<const std::string&>();
  if (b == range.base && h == range.head) return std::nullopt;
  return short_id(b) + ".." + short_id(h);
}

// The files the facts call moved (their rename search looks further than the view's own diff)
// that this diff lists as a removal and an addition are diffed again as the facts paired them:
// one moved file, its changes shown against its old text, with the facts' counts. The pairs are
// diffed together first; git's search among fewer files can pair them otherwise (two like old
// texts, each new one taking the other), so a pair it did not make is diffed again alone.
vintrel_core::error::ErrorResult<void> follow_fact_moves(const vintrel_core::git::Git& git,
                                                         const vintrel_core::git::GitRange& range, const Value& facts,
                                                         std::vector<vintrel_core::diff::FileDiff>& files) {
  using vintrel_core::diff::DiffStatus;
  std::map<std::string_view, const vintrel_core::diff::FileDiff*, std::less<>> by_path;
  for (const auto& f : files) by_path.emplace(f.path, &f);
  const auto listed_as = [&](std::string_view path, DiffStatus status) {
    const auto it = by_path.find(path);
    return it != by_path.end() && it->second->status == status;
  };
  // The pairs of the facts of the changed files, and the score of each move the move facts give.
  using vintrel_core::model::FactKind;
  const std::vector<Fact> read = skeleton::read_facts(&facts);
  std::map<std::string_view, std::uint64_t, std::less<>> score;
  for (const Fact& f : read)
    if (f.kind == vintrel_core::model::to_string(FactKind::Move))
      if (const auto to = f.text("to"); to)
        if (const auto sim = f.count("similarity")) score.emplace(*to, *sim);
  std::map<std::pair<std::string, std::string>, std::uint32_t> pairs;  // (from, to) -> its threshold
  std::vector<std::string> paths;
  std::uint64_t threshold = 100;
  for (const Fact& f : read) {
    if (f.kind != vintrel_core::model::to_string(FactKind::DiffComposition) || f.change != "moved" || !f.before ||
        !f.after || !f.before->is_string() || !f.after->is_string())
      continue;
    const std::string& from = f.before->get_ref<const std::string&>();
    const std::string& to = f.after->get_ref<const std::string&>();
    if (from == to || !listed_as(from, DiffStatus::Deleted) || !listed_as(to, DiffStatus::Added)) continue;
    const auto known = score.find(to);
    const auto own = known != score.end() ? std::clamp<std::uint64_t>(known->second, 1, 100) : 1;
    if (!pairs.emplace(std::make_pair(from, to), static_cast<std::uint32_t>(own)).second) continue;
    paths.push_back(from);
    paths.push_back(to);
    threshold = std::min<std::uint64_t>(threshold, own);
  }
  if (pairs.empty()) return {};
  std::set<std::string, std::less<>> replaced;
  std::vector<vintrel_core::diff::FileDiff> kept;
  const auto keep = [&](std::vector<vintrel_core::diff::FileDiff>& moved) {
    for (auto& m : moved) {
      if (m.status != DiffStatus::Renamed || !m.old_path || !pairs.count({*m.old_path, m.path})) continue;
      kept.push_back(std::move(m));
      replaced.insert(kept.back().path);
      replaced.insert(*kept.back().old_path);
    }
  };
  VINTREL_TRY(auto moved, git.diff_paths(range, 3, paths, files::kShownCaps, static_cast<std::uint32_t>(threshold)));
  keep(moved);
  for (const auto& [pair, own] : pairs) {
    if (replaced.count(pair.first) || replaced.count(pair.second)) continue;
    VINTREL_TRY(auto alone, git.diff_paths(range, 3, {pair.first, pair.second}, files::kShownCaps, own));
    keep(alone);
  }
  if (kept.empty()) return {};
  std::erase_if(files, [&](const vintrel_core::diff::FileDiff& f) { return replaced.count(f.path) > 0; });
  for (auto& k : kept) files.push_back(std::move(k));
  std::stable_sort(files.begin(), files.end(), [](const auto& a, const auto& b) { return a.path < b.path; });
  return {};
}

}  // namespace

// The sections the build writes of every change, and the two that a changed file adds.
constexpr std::array<std::string_view, 10> kSectionsOfEverySkeleton{
    "format", "run", "title", "brief", "criteria", "files", "domains", "views", "changes", "blindSpots"};

Groundwork::Groundwork() {
  try {
    thread_ = vintrel_core::parallel::Thread([] {
      validate::compile_ahead(kSectionsOfEverySkeleton);
      (void)vintrel_core::classify::Classifier::builtin();
    });
  } catch (const std::system_error&) {
    // Each is made when first needed.
  }
}

Groundwork::~Groundwork() {
  if (thread_.joinable()) thread_.join();
}

Guess::Guess(const vintrel_core::git::Git& early, std::string_view base, std::string_view head)
    : git_(early), base_(base), head_(head) {
  using vintrel_core::git::Git;
  if (Git::hints_may_tell(base, head)) {
    if (vintrel_core::git::is_full_id(base) && vintrel_core::git::is_full_id(head))
      diff_.emplace(git_.start_subject_and_diff(vintrel_core::git::GitRange{base_, head_, base_}, 3));
    return;
  }
  if (!Git::names_may_tell(base, head)) return;
  try {
    resolving_ = vintrel_core::parallel::Thread([this] {
      const auto head_commit = git_.resolve(head_);
      if (!head_commit) return;
      const auto base_commit = git_.resolve(base_);
      const auto parent = git_.resolve(head_commit.value() + "^");
      if (!base_commit || !parent || parent.value() != base_commit.value()) return;
      const std::string name = base_;
      base_ = base_commit.value();
      head_ = head_commit.value();
      diff_.emplace(git_.start_subject_and_diff(vintrel_core::git::GitRange{base_, head_, name}, 3));
    });
  } catch (const std::system_error&) {
    // The diff is asked once the range is settled.
  }
}

Guess::~Guess() {
  if (resolving_.joinable()) resolving_.join();
}

void Guess::told(const vintrel_core::git::Git::RangeHints& hints) {
  using vintrel_core::git::Git;
  if (diff_ || resolving_.joinable() || !Git::hints_may_tell(base_, head_)) return;
  // What the range settles as from the hints alone (`Git::range`): no ref can be the base.
  if (!hints.answered || hints.remote_branch_possible || hints.base_commit.empty() || hints.head_commit.empty()) return;
  const std::string merge_base =
      hints.base_commit == hints.head_commit ? hints.base_commit : hints.merge_base.value_or("");
  if (merge_base.empty()) return;
  const std::string name = base_;
  base_ = merge_base;
  head_ = hints.head_commit;
  diff_.emplace(git_.start_subject_and_diff(vintrel_core::git::GitRange{base_, head_, name}, 3));
}

bool Guess::guessed(const vintrel_core::git::GitRange& range) const {
  return range.base == base_ && range.head == head_;
}

std::optional<vintrel_core::git::StartedDiff> Guess::take_diff(const vintrel_core::git::GitRange& range) {
  if (resolving_.joinable()) resolving_.join();
  std::optional<vintrel_core::git::StartedDiff> out = std::move(diff_);
  diff_.reset();
  if (out && !guessed(range)) {
    out->kill();
    out.reset();
  }
  return out;
}

namespace {

using Range = vintrel_core::git::GitRange;

// The diff of `range` and the subject of its head: from the run started before the range was
// settled when it guessed the range, else from one run asked now (a diff and the subject side by
// side from an empty base). Of each file, only what the files section may show is kept: the rest
// is counted.
struct DiffAndSubject {
  vintrel_core::error::ErrorResult<std::vector<vintrel_core::diff::FileDiff>> files;
  std::optional<std::string> subject;
};
DiffAndSubject diff_and_subject(const vintrel_core::git::Git& git, const Range& range, Guess* guess) {
  auto started = guess ? guess->take_diff(range) : std::nullopt;
  if (!started && vintrel_core::git::Git::subject_with_diff(range)) started = git.start_subject_and_diff(range, 3);
  if (started) {
    auto read = git.subject_and_diff(std::move(*started), files::kShownCaps);
    if (!read) return DiffAndSubject{std::move(read).error(), std::nullopt};
    return DiffAndSubject{std::move(read.value().files), std::move(read.value().subject)};
  }
  std::optional<std::string> subject;
  const auto ask_subject = [&] {
    if (auto s = git.commit_subject(range.head)) subject = std::move(s).value();
  };
  vintrel_core::parallel::Thread asking;
  try {
    asking = vintrel_core::parallel::Thread(ask_subject);
  } catch (const std::system_error&) {
    ask_subject();
  }
  auto files = git.diff(range, 3, files::kShownCaps);
  if (asking.joinable()) asking.join();
  return DiffAndSubject{std::move(files), std::move(subject)};
}

// The facts read of `path`, refused when they are of another range than `range`: one run
// folder holds one range, and facts of another one would be mixed into this review.
Result<Value> facts_of_range(Result<Value> read, const fs::path& path, const WriteRequest& request,
                             const Range& range) {
  VINTREL_TRY(Value facts, std::move(read));
  if (auto other = other_range(facts, range))
    return Failure(path.string() + " holds the facts of " + *other + ", not of " + request.base + ".." + request.head +
                   " (" + short_id(range.base) + ".." + short_id(range.head) +
                   "): run `vintrel facts` with this range, or give another --run-dir");
  return facts;
}

// What the skeleton is built of: the range, the subject, the files diffed (the moves the facts
// found followed), the run's executions and facts.
Result<SkeletonInput> skeleton_input(const WriteRequest& request, const vintrel_core::git::Git& git, const Range& range,
                                     DiffAndSubject read, const std::optional<Value>& facts) {
  const fs::path& run_dir = request.run_dir;
  SkeletonInput input;
  input.repo = vintrel_core::text::to_utf8_lossy(request.root.filename().string());
  input.base = range.base;
  input.head = range.head;
  input.change_label = request.base + ".." + request.head;
  if (read.subject) input.subject = std::move(*read.subject);
  input.files = std::move(read.files).value();
  if (facts)
    if (auto followed = follow_fact_moves(git, range, *facts, input.files); !followed) return Failure(followed.error());
  input.executions = vintrel_view::executions::entries(run_dir);
  input.facts = facts ? &*facts : nullptr;
  // A capture is a regular file that exists inside the run folder (links resolved); a URL or a
  // missing file is not one.
  input.capture_inside_run = [run_dir](std::string_view rel) {
    auto found = vintrel_core::path::inside_tree(run_dir, fs::path(std::string(rel)));
    std::error_code ec;
    return found && fs::is_regular_file(*found, ec);
  };
  return input;
}

// The document built, read back into `out`, and validated with the run's fact
// ids (`opts`) and, when there are some, with none, as the view's repair does, in one reading of
// the entries.
Result<void> read_back_and_validate(Apart built, ValidateOptions opts, Written& out) {
  // The document the view's assembly is given, and that is validated, is its text read back,
  // made piece by piece from the records, which go as they are read; the entries of `files` are
  // kept as their texts, each read back only while it is looked at: no whole tree stands.
  auto read = read_back_apart(std::move(built));
  if (!read) return Failure(read.error()).context("the skeleton built is not JSON");
  out.doc = std::move(read.value().doc);
  auto texts = std::make_shared<const std::vector<std::string>>(std::move(read.value().files));

  auto bad = std::make_shared<std::optional<vintrel_core::error::JsonError>>();
  std::vector<ValidateOptions> sets{opts};
  if (opts.facts) sets.emplace_back();
  auto found = validate::validate_apart(out.doc, read_apart(*texts, bad), sets);
  if (*bad) return Failure(**bad).context("the skeleton built is not JSON");
  out.diagnostics = std::move(found[0]);
  if (found.size() > 1) out.fresh_diagnostics = std::move(found[1]);
  out.fact_ids = std::move(opts.facts);
  out.files = std::move(texts);
  return {};
}

// The skeleton `out` holds written to its path, in the run folder made when missing; the
// flush of the folder that makes the rename durable runs beside the view's assembly.
Result<void> write_skeleton(const fs::path& run_dir, Written& out) {
  std::error_code ec;
  fs::create_directories(run_dir, ec);
  std::error_code not_dir;
  if (ec && !fs::is_directory(run_dir, not_dir))
    return Failure(vintrel_core::error::IoError::from_errno(ec.value())).context("cannot create " + run_dir.string());
  auto w = vintrel_core::file::write_atomic_then_flush_from(
      out.path, [&](const vintrel_core::file::PieceWriter& put) -> vintrel_core::error::Result<void, IoError> {
        std::optional<IoError> failed;
        write_pieces(out.doc, *out.files, [&](std::string_view piece) {
          if (failed) return;
          if (auto r = put(piece); !r) failed = r.error();
        });
        if (failed) return std::move(*failed);
        return put("\n");
      });
  if (!w) return Failure(w.error()).context("cannot write " + out.path.string());
  out.flush = std::move(w).value();
  return {};
}

// A view.json without skeleton.json is the document its rebuilds start from, whoever wrote what
// it holds: a skeleton written beside it would take its place, and nothing would be left of it.
Result<void> no_view_alone(const fs::path& run_dir) {
  struct stat st {};
  if (::lstat((run_dir / "skeleton.json").c_str(), &st) == 0 || errno != ENOENT) return {};
  if (::lstat((run_dir / "view.json").c_str(), &st) != 0) return {};
  return Failure((run_dir / "view.json").string() +
                 " has no skeleton.json beside it: the view is rebuilt from it, and a new skeleton would replace "
                 "what it holds; move view.json out of the run folder to start the view again from a skeleton");
}

}  // namespace

Result<std::variant<Written, Refused>> write(const WriteRequest& request) {
  const fs::path& run_dir = request.run_dir;
  VINTREL_CHECK(no_view_alone(run_dir));
  const vintrel_core::git::Git git(request.root);
  auto range = [&] {
    // Names are resolved through one batch process rather than a git run each; two ids need none.
    using vintrel_core::git::Git;
    const Git settling = Git::hints_may_tell(request.base, request.head) ? git
                         : request.reader                                ? request.reader->in_folder(request.root)
                                                                         : git.with_object_reader();
    return request.hints ? settling.range(request.base, request.head, *request.hints, Git::BaseNamed::ByUser)
                         : settling.range(request.base, request.head, Git::BaseNamed::ByUser);
  }();
  if (!range) return Failure(range.error());
  // The facts are read before the diff is: the text of a large facts.json goes once its tree is
  // made, rather than stand beside the parsed diff. A failing diff is still told first.
  const fs::path facts_path = run_dir / "facts.json";
  std::optional<Result<Value>> facts_read;
  std::error_code ec;
  if (fs::exists(facts_path, ec)) facts_read.emplace(read_facts(facts_path));
  DiffAndSubject read = diff_and_subject(git, range.value(), request.guess);
  if (!read.files) return Failure(read.files.error());
  std::optional<Value> facts;
  if (facts_read) {
    VINTREL_TRY(Value v, facts_of_range(std::move(*facts_read), facts_path, request, range.value()));
    facts = std::move(v);
  }
  VINTREL_TRY(SkeletonInput input, skeleton_input(request, git, range.value(), std::move(read), facts));

  // The entries of `files` are made from the diff, which they consume as they go, each written
  // into its compact text as soon as it is made.
  Apart built = build_apart_texts(input);
  Written out;
  out.path = run_dir / "skeleton.json";
  // What is left of the diff is no longer needed: it is freed beside this thread.
  out.file_count = input.files.size();
  vintrel_core::parallel::release_aside(std::move(input.files));
  // Of the facts, only their ids are needed from here on.
  ValidateOptions opts;
  if (facts) opts.facts = fact_ids(*facts);
  vintrel_core::parallel::release_aside(std::move(facts));
  VINTREL_CHECK(read_back_and_validate(std::move(built), std::move(opts), out));

  // A skeleton with errors is not written.
  Refused refused;
  for (const auto& d : out.diagnostics)
    if (d.severity == diagnostics::Severity::Error) refused.errors.push_back(d);
  if (!refused.errors.empty()) return std::variant<Written, Refused>(std::move(refused));
  VINTREL_CHECK(write_skeleton(run_dir, out));
  return std::variant<Written, Refused>(std::move(out));
}

}  // namespace vintrel_view::skeleton
