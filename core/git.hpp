// The git front end: every access to a repository runs `git` through the command runner in one
// folder, with no prompts, the C locale, unquoted non-ASCII paths, no optional locks and no
// file-system monitor. Revisions that come from outside are never read as options, paths always
// follow "--", and the empty tree is answered without running git. Diffs read the committed
// bytes in one pinned form, whatever the user's or the repository's settings say. Object
// questions go to one long-lived batch process when the front end has one.
#pragma once

#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "core/diff.hpp"
#include "core/error.hpp"

namespace vintrel_core::git {

/// git's empty tree: stands for a side with no files.
inline constexpr std::string_view empty_tree = "4b825dc642cb6eb9a060e54bf8d69288fbee4904";
/// The same tree in a repository of 64-digit ids.
inline constexpr std::string_view empty_tree_sha256 =
    "6ef19b41225c5369f1c104d45d8d85efa9b057b53b14b4b9b939dd74decc5321";

/// Whether `rev` is the empty tree's id, in either form.
inline bool is_empty_tree(std::string_view rev) { return rev == empty_tree || rev == empty_tree_sha256; }
/// The empty tree's id in the form of the repository's id `id`.
inline std::string_view empty_tree_like(std::string_view id) {
  return id.size() == empty_tree_sha256.size() ? empty_tree_sha256 : empty_tree;
}

/// The fewest lines of context with which a patch's changed lines are those `--numstat` counts:
/// without context git drops the end both files share before it compares them, and may then
/// align repeated lines otherwise.
inline constexpr std::uint32_t kCountedContext = 1;

/// A context longer than any file git diffs as text holds lines (past 512 MiB it takes a file for
/// binary): with it a patch gives both sides of each file it shows as text whole, and its
/// changed lines are those `--numstat` counts.
inline constexpr std::uint32_t kWholeFiles = 1u << 30;

/// The largest text the front end reads of one file: 256 MiB.
inline constexpr std::uint64_t kMaxText = 268'435'456;

/// What a diff keeps of each file unless told otherwise: 256 MiB of its lines' texts.
inline constexpr diff::LineCaps kFileCaps{UINT64_MAX, 268'435'456, SIZE_MAX};

/// A resolved change: merge-base (or the empty tree), head commit, base as the caller gave it.
struct GitRange {
  std::string base;
  std::string head;
  std::string base_ref;

  bool operator==(const GitRange&) const = default;
};

/// Whether `name` can only be a revision expression, never a branch name: HEAD, "@" or another
/// "…_HEAD", or a text holding what a branch name cannot ("~", "^", ":", "..", "@{", white
/// space, …).
bool is_revision_expression(std::string_view name);

/// The bytes of a file's start that git looks at to tell a binary file when no attribute says.
inline constexpr std::size_t kBinaryProbe = 8000;
/// Whether a file's bytes read as binary the way git tells one when no attribute says: a NUL
/// byte among the first `kBinaryProbe`.
bool looks_binary(std::string_view bytes);

/// A blob read as text (`Git::text_blobs`): its bytes, byte for byte, none when the id names
/// no blob (or one larger than 256 MiB), when it looks binary (`binary` then) or when it is
/// larger than the reader asked for (`unread` then).
struct BlobText {
  std::optional<std::string> bytes;
  bool binary = false;
  bool unread = false;
};

/// One file of a batch read: the requested path and its text, absent when the revision has no
/// file there.
using FileText = std::pair<std::string, std::optional<std::string>>;

/// What one `Git::diff_stream` run prints, in git's own order: the name-and-status listing or
/// the raw listing, the counts, then the patch. Flags, combined with `|`.
enum class DiffOutput : unsigned { NameStatus = 1, Raw = 2, NumStat = 4, Patch = 8 };

constexpr DiffOutput operator|(DiffOutput a, DiffOutput b) {
  return static_cast<DiffOutput>(static_cast<unsigned>(a) | static_cast<unsigned>(b));
}
constexpr bool has(DiffOutput set, DiffOutput one) {
  return (static_cast<unsigned>(set) & static_cast<unsigned>(one)) != 0;
}

namespace detail {
class ObjectReader;
struct FoundIndex;
}  // namespace detail

/// A `Git::diff_stream` run started ahead of its reading: git lists and diffs while the caller
/// readies the rest, and waits at a full pipe until it is read. Dropping it unread ends the run.
class StartedDiff {
 public:
  StartedDiff();
  ~StartedDiff();
  StartedDiff(StartedDiff&&) noexcept;
  StartedDiff& operator=(StartedDiff&&) noexcept;

  /// Ends the run unread without waiting for git: dropping it later finds it ended.
  void kill();

 private:
  friend class Git;
  struct Run;
  std::unique_ptr<Run> run_;
};

/// The repository (or worktree) folder in which every git command runs, and, when asked for,
/// the batch process that answers its object questions. Safe to share between threads.
class Git {
 public:
  explicit Git(std::filesystem::path folder) : folder_(std::move(folder)) {}

  const std::filesystem::path& folder() const { return folder_; }

  /// A copy whose object questions (revision names, files at a revision, the folder's HEAD) go
  /// to one long-lived `git cat-file --batch-command` process, started now (unless this one has
  /// it already) and shared by every copy of the result; it ends with the last copy. Should it
  /// fail, each question runs git on its own again. The filter drivers the working-tree check
  /// turns off are listed once, when the check first needs them.
  Git with_object_reader() const;

  /// A copy that runs in `folder`, a folder of the same working tree (its top, say), sharing
  /// this one's object reader: a reader started early answers the same questions there.
  Git in_folder(std::filesystem::path folder) const;

  /// Closes the batch process of this front end and of its copies (when there is one): it ends
  /// while the caller goes on. Later object questions are answered by git one by one.
  void close_reader() const;
  /// Closes the batch process as `close_reader` does and waits for its end: none is left behind.
  void end_reader() const;

  /// git's standard output for `args`; a `Tool` error naming "git <first arg>" with the reason
  /// when git cannot run or exits with a non-zero status.
  error::ErrorResult<std::string> run(const std::vector<std::string>& args) const;
  /// The same, byte for byte: the names git prints stay as git spells them.
  error::ErrorResult<std::string> run_raw(const std::vector<std::string>& args) const;

  /// The top folder of the working tree this folder lies in, byte for byte as git names it;
  /// git's `Tool` error, or "git rev-parse printed no folder".
  error::ErrorResult<std::filesystem::path> toplevel() const;

  /// The commit id that `ref` names (the empty tree id unchanged); `Usage` error
  /// "unknown git ref: <ref>" otherwise.
  error::ErrorResult<std::string> resolve(std::string_view ref) const;
  /// `resolve` of each of `refs`, in order: those the batch process answers asked of it at once.
  std::vector<error::ErrorResult<std::string>> resolve_each(const std::vector<std::string>& refs) const;

  /// The first of refs/heads/<name>, refs/remotes/<remote>/<name> (origin first) and <name>
  /// itself that resolves; a revision expression (`is_revision_expression`) is tried as written
  /// first instead of as a local branch. Absent when none resolves.
  std::optional<std::string> branch_ref(std::string_view name) const;

  /// When `name` is both a local branch and a tag of different commits, the warning that says
  /// which was taken: the branch for a base (`as_base`, as `range` reads a base), the tag
  /// otherwise (as git reads a revision), each ref peeled to its commit. Absent when the name is
  /// a full id, a revision expression, or names one commit only. Asked of the batch process when
  /// this copy has one.
  std::optional<std::string> ambiguity(std::string_view name, bool as_base) const;
  /// `ambiguity` of each of `names` (a name, and whether it names the base), in order: the refs
  /// of all of them asked of the batch process at once.
  std::vector<std::optional<std::string>> ambiguities(const std::vector<std::pair<std::string, bool>>& names) const;

  /// The merge-base of two commits; absent on any failure.
  std::optional<std::string> merge_base(std::string_view first, std::string_view second) const;

  /// Whether the base of a range is the user's own choice (`--base`) or was chosen for them:
  /// advice never tells the user to do what they did.
  enum class BaseNamed { ByUser, Chosen };

  /// What of the repository's state keeps it from giving a range, and the command that helps:
  /// a clone whose history is cut short, a repository without a commit, a rebase stopped on
  /// the way (with ", or name the base with --base" when the base was `Chosen`); none when it is
  /// in none of them, or when git cannot answer.
  std::optional<std::string> range_advice(BaseNamed named) const;
  /// The part of `range_advice` that a rebase stopped on the way gives; none without one.
  std::optional<std::string> rebase_advice(BaseNamed named) const;

  /// The range base..head: head resolved, base resolved (tried as a branch first) and replaced
  /// by the merge-base; an empty-tree base stays. Fails with the `Usage` error "unknown git ref:
  /// …" or "no merge-base between <base> and <head>", followed by the advice that fits (a base
  /// name the clone lacks: the fetch that brings it; else `range_advice`), or with git's `Tool`
  /// error when git cannot answer.
  error::ErrorResult<GitRange> range(std::string_view base, std::string_view head, BaseNamed named) const;

  /// What one git run tells of two ids (`is_hex_id`: full or abbreviated) before the range between them is resolved:
  /// the top folder of the working tree (as `toplevel` gives it), their merge-base (as
  /// `merge_base` gives it), the commits they name, and whether a ref exists that a branch
  /// named `base` could be (only then is more read). Of two other names (`names_may_tell`), the
  /// same run tells the top folder and their merge-base as git reads them, and, of a base that
  /// is no revision expression, whether a branch of a remote could bear its name, the rest
  /// unknown; without a base, the top folder and the branch origin's HEAD points to. When that run fails,
  /// or of any other names, the top folder is asked for alone.
  struct RangeHints {
    error::ErrorResult<std::filesystem::path> top;
    bool answered = false;  // whether that run told the rest
    std::optional<std::string> merge_base;
    bool remote_branch_possible = true;  // a ref that the base could name exists
    std::string base_commit;             // the commits the two ids name
    std::string head_commit;
    /// Asked without a base: the branch origin's HEAD points to, as `default_branch` takes it,
    /// when that run could tell it (absent when origin's HEAD is missing, dangling or no symbolic
    /// ref: `default_branch` then asks).
    std::optional<std::string> origin_head;
  };
  RangeHints range_hints(std::string_view base, std::string_view head) const;
  /// Whether `range_hints` of these two names may tell more than the top folder.
  static bool hints_may_tell(std::string_view base, std::string_view head);
  /// Whether `range_hints` of these two names, not both ids, may tell their merge-base as
  /// git reads them beside the top folder: names that cannot be taken for an option, nor joined
  /// into another expression.
  static bool names_may_tell(std::string_view base, std::string_view head);

  /// `range` of the two names `hints` were asked for, running git for nothing they tell.
  error::ErrorResult<GitRange> range(std::string_view base, std::string_view head, const RangeHints& hints,
                                     BaseNamed named) const;

  /// The branch origin's HEAD points to, else the first of main, master, develop that exists.
  std::optional<std::string> default_branch() const;

  /// The repository's common folder (the main .git of a worktree); absent on any failure.
  std::optional<std::filesystem::path> common_dir() const;

  /// The packs of objects a promisor remote gave the repository (a partial clone's), by file
  /// name in sorted order, found from the folder's files without git; empty for another.
  std::vector<std::string> promisor_packs() const;
  /// When git fetched objects from a promisor remote since `before` (the repository's
  /// `promisor_packs` then): what tells the user, who would not know otherwise that reading a
  /// partial clone used its remote. Absent when it did not.
  std::optional<std::string> fetched_since(const std::vector<std::string>& before) const;

  /// The changed files of the range with `context` lines of context, sorted by path bytes, each
  /// once (a change of type is one modified file, as git lists it). Paths are as
  /// `text::name_text` gives them (a name that is not UTF-8 stays distinct); the texts of hunks
  /// are UTF-8, invalid sequences replaced. Every file is read whatever the size of the others;
  /// of each, the lines `caps` allows are kept and the others counted in `cut_lines`.
  error::ErrorResult<std::vector<diff::FileDiff>> diff(const GitRange& range, std::uint32_t context,
                                                       const diff::LineCaps& caps = kFileCaps) const;

  /// `diff` of the range with `context` lines of context, its git run started now and read by the
  /// `diff` that takes it: git diffs while the caller settles what comes first.
  StartedDiff start_diff(const GitRange& range, std::uint32_t context) const;
  /// `diff` of a run that `start_diff(range, context)` started, read now; its failures as `diff`'s.
  error::ErrorResult<std::vector<diff::FileDiff>> diff(StartedDiff started,
                                                       const diff::LineCaps& caps = kFileCaps) const;

  /// The subject line of head's commit, as `commit_subject` gives it, and the `diff` of the range.
  struct SubjectAndDiff {
    std::string subject;
    std::vector<diff::FileDiff> files;
  };
  /// Whether one git run can give both of `range`: two full ids, base a commit (not the empty tree).
  static bool subject_with_diff(const GitRange& range);
  /// `start_diff(range, context)` for a range `subject_with_diff` takes, whose one git run reads
  /// head's subject first.
  StartedDiff start_subject_and_diff(const GitRange& range, std::uint32_t context) const;
  /// The subject and `diff` of a run that `start_subject_and_diff` started, read now; its failures
  /// as `diff`'s.
  error::ErrorResult<SubjectAndDiff> subject_and_diff(StartedDiff started,
                                                      const diff::LineCaps& caps = kFileCaps) const;

  /// The changed files of the range among `paths` (names as git knows them, taken literally), in
  /// git's order, renames found at `threshold` percent; their paths and texts as `diff` gives them.
  error::ErrorResult<std::vector<diff::FileDiff>> diff_paths(const GitRange& range, std::uint32_t context,
                                                             const std::vector<std::string>& paths,
                                                             const diff::LineCaps& caps = kFileCaps,
                                                             std::uint32_t threshold = 50) const;

  /// Where `diff_paths_each` sends a file's hunks as they begin, their lines, then the file
  /// itself once read (its counts, no hunks); paths and texts as `diff` gives them.
  struct DiffSink {
    std::function<void(const diff::FileDiff&, const diff::Hunk&)> hunk;
    std::function<void(const diff::FileDiff&, diff::DiffLine&&)> line;
    std::function<void(const diff::FileDiff&)> file;
  };
  /// `diff_paths` read as it comes, no line kept: what git prints goes to `sink`.
  error::ErrorResult<void> diff_paths_each(const GitRange& range, std::uint32_t context,
                                           const std::vector<std::string>& paths, const DiffSink& sink) const;

  /// Runs one `git diff` from `base` to `head` in the pinned diff form, with renames found at
  /// `threshold` percent (among up to 10,000 removed and added files), `context` lines of
  /// context and NUL-separated names, printing `outputs` (the raw listing with whole ids) of
  /// every changed file; its standard output goes to `sink` piece by piece as it comes, never held whole. `sink`
  /// returning false ends git early (no failure then). Fails with the `Tool` error of "git diff" when git cannot run or
  /// fails.
  error::ErrorResult<void> diff_stream(std::string_view base, std::string_view head, std::uint32_t threshold,
                                       std::uint32_t context, DiffOutput outputs,
                                       const std::function<bool(std::string_view)>& sink) const;
  /// The same run, started now and read later by `read_diff`.
  StartedDiff start_diff(std::string_view base, std::string_view head, std::uint32_t threshold, std::uint32_t context,
                         DiffOutput outputs) const;
  /// Reads a run `start_diff` started, as `diff_stream` reads its own; `notices`, when given,
  /// gets what git printed on its standard error when it ended well (its warnings).
  error::ErrorResult<void> read_diff(StartedDiff started, const std::function<bool(std::string_view)>& sink,
                                     std::string* notices = nullptr) const;

  /// git's counts (`--numstat -z`) from `base` to `head` of the files renamed without a change
  /// (the renames of the same blob; each record is its counts, then its path at base and its
  /// path at head) and of the modified files among `paths` (a change of mode alone, say; each
  /// record its counts and its path), read in the pinned diff form: of those of `paths` (names
  /// as git knows them, taken literally; both sides of each rename) when they are few enough
  /// (`tuning::kMostGitPathsNamed`), else of all. Fails with the `Tool` error of "git diff".
  error::ErrorResult<std::string> unchanged_content_counts(std::string_view base, std::string_view head,
                                                           const std::vector<std::string>& paths) const;

  /// Whether git's standard error `notices` says it skipped the search of renames (too many
  /// files for its rename limit).
  static bool renames_skipped(std::string_view notices);

  /// The text of `path` at `revision`; absent for the empty tree and on any failure.
  std::optional<std::string> file_at(std::string_view revision, std::string_view path) const;

  /// The texts of the blobs `ids` in request order, read by one batch process; an id that names
  /// no blob (or one larger than 256 MiB) has no text. Fails as `files_at` does.
  error::ErrorResult<std::vector<std::optional<std::string>>> blobs(const std::vector<std::string>& ids) const;
  /// The same, byte for byte as git keeps them: ill-formed UTF-8 stays as it is.
  error::ErrorResult<std::vector<std::optional<std::string>>> blob_bytes(const std::vector<std::string>& ids) const;
  /// The same read as text: a blob that looks binary is skipped as it comes, past its first
  /// bytes, and never held; with `largest`, a blob of more bytes is not read at all (git is
  /// asked for the sizes first). Fails as `blobs` does.
  error::ErrorResult<std::vector<BlobText>> text_blobs(const std::vector<std::string>& ids,
                                                       std::optional<std::uint64_t> largest = std::nullopt) const;

  /// The texts of `paths` at `revision` in request order, read by one batch process; a path the
  /// revision lacks (or that is not a file) has no text. Fails with
  /// "git cat-file --batch failed: …" when the batch reader cannot run.
  error::ErrorResult<std::vector<FileText>> files_at(std::string_view revision,
                                                     const std::vector<std::string>& paths) const;

  /// `files_at` of several revisions, each with its paths, in one batch read: the texts of each
  /// one's paths, in the order asked. Fails as `files_at` does.
  struct RevisionPaths {
    std::string revision;
    std::vector<std::string> paths;
  };
  error::ErrorResult<std::vector<std::vector<FileText>>> files_at_each(const std::vector<RevisionPaths>& asks) const;

  /// The paths tracked at `revision`, in git's order, byte for byte; empty for the empty tree.
  /// Fails with the `Tool` error of "git ls-tree" when git fails or the listing passes 256 MiB.
  error::ErrorResult<std::vector<std::string>> ls_files(std::string_view revision) const;
  /// The same paths given to `on_names` a few at a time as git prints them, in its order (the
  /// callee may move them out).
  error::ErrorResult<void> ls_files(std::string_view revision,
                                    const std::function<void(std::vector<std::string>&)>& on_names) const;

  /// What the folder's index holds, read without git, when it may be the tree of `revision`
  /// (HEAD, as far as the repository's files tell): the tree its cache names for the whole
  /// index and that tree's paths, in git's order, byte for byte. None when the index cannot be
  /// read so, its cache is out of date, HEAD is another commit, or this front end has no object
  /// reader. Whether it is `revision`'s tree, `tree_of` tells; `ls_files` of it lists these paths.
  /// The paths are those of the index read, which the listing keeps.
  struct IndexedTree {
    std::string tree;
    std::vector<std::string_view> paths;
    std::shared_ptr<const void> read;  // what `paths` views
  };
  std::optional<IndexedTree> indexed_tree(std::string_view revision) const;
  /// The commit HEAD names as far as the repository's files tell, read without git: the one
  /// whose tree the index most often holds. None without an object reader or when the files do
  /// not tell.
  std::optional<std::string> index_commit() const;

  /// The id of the tree of `revision`; none when git knows no such tree.
  std::optional<std::string> tree_of(std::string_view revision) const;

  /// The paths that only one of two trees (or commits) holds, as git's comparison of them tells
  /// without looking into the folders both share: `only_from` of `from`, `only_to` of `to`, each
  /// in git's order, byte for byte. A path of both (a file whose text, mode or type changes) is
  /// in neither. Fails with the `Tool` error of "git diff-tree", or when git's answer cannot be
  /// read.
  struct PathsApart {
    std::vector<std::string> only_from;
    std::vector<std::string> only_to;
  };
  error::ErrorResult<PathsApart> paths_apart(std::string_view from, std::string_view to) const;

  /// The paths of this folder's index (`git ls-files`), in git's order, byte for byte; git's
  /// error otherwise.
  error::ErrorResult<std::vector<std::string>> index_files() const;

  /// The remote names; empty on any failure.
  std::vector<std::string> remotes() const;
  /// The remote names; git's error when it cannot list them.
  error::ErrorResult<std::vector<std::string>> remotes_told() const;

  /// The URL of a remote; absent on any failure.
  std::optional<std::string> remote_url(std::string_view name) const;

  /// The commit time of `revision` in seconds since the epoch; git's error, or `Tool` error
  /// "no commit time for <revision>" when the output is not a number.
  error::ErrorResult<std::int64_t> commit_time(std::string_view revision) const;
  /// From when the working tree may hold what `revision` (a full commit id, checked out) makes:
  /// its commit time, or later the time this repository's log of HEAD gives its last move when
  /// that move was to `revision` (a commit's time is its author's to write; the log's is the
  /// clock of the machine that checked it out). Failure: that of `commit_time`.
  error::ErrorResult<std::int64_t> checked_out_time(std::string_view revision) const;

  /// The subject line of `revision`; git's error otherwise.
  error::ErrorResult<std::string> commit_subject(std::string_view revision) const;

  /// Whether this folder's HEAD is `revision` exactly and its tracked files have no change.
  /// Nothing is written and no repository program runs: no filter driver (every configured one
  /// is turned off for the check, which answers no when one cannot be), no file-system
  /// monitor, no look into submodules. With an object reader, an index that holds HEAD's tree
  /// and keeps each file's state as the file has it answers yes without running git.
  bool is_worktree_at(std::string_view revision) const;

  /// What a worktree of a revision does with the files whose blobs the repository lacks (a copy
  /// made without its largest files, say): refused whole, or left out of the checkout.
  enum class Lacking { Refused, LeftOut };
  /// Adds a detached worktree of `revision` at `worktree` (a folder that must not exist yet):
  /// the paths of the files left out of it (`Lacking::LeftOut`), which the repository lacks;
  /// none of a whole repository. git's `Tool` error otherwise, known before the checkout when
  /// the repository lacks a tree of the revision, or a file of it that is not to be left out.
  error::ErrorResult<std::vector<std::string>> worktree_add(const std::filesystem::path& worktree,
                                                            std::string_view revision, Lacking lacking) const;

  /// Removes the worktree at `worktree` of this repository: git's own removal (its failure
  /// ignored), then the folder and its administrative folder when they are left; fails with an
  /// `Io` error only when deleting them fails.
  error::ErrorResult<void> worktree_remove(const std::filesystem::path& worktree) const;

 private:
  // A diff run of `args` (after the common prefix) started in the pinned form of committed objects.
  StartedDiff start_run(std::vector<std::string> args) const;
  // The branch ref of `name` with the remotes `remote_names` gives when a local branch fails;
  // git's error when git cannot answer.
  error::ErrorResult<std::optional<std::string>> branch_ref_with(
      std::string_view name, const std::function<error::ErrorResult<std::vector<std::string>>()>& remote_names) const;
  // The merge-base of two commits, none when they have none; git's error when git cannot answer.
  error::ErrorResult<std::optional<std::string>> merge_base_of(std::string_view first, std::string_view second) const;
  // Which name a range could not be settled on.
  enum class Unsettled { Head, Base, NoMergeBase };
  // `range` without the advice of its failures, `why` set when it fails with a `Usage` error.
  error::ErrorResult<GitRange> settle_range(std::string_view base, std::string_view head, const RangeHints& hints,
                                            Unsettled& why) const;
  // The advice of a base that names nothing in the repository: the fetch that brings it from its
  // first remote (origin first), when it is a name a remote may have.
  std::optional<std::string> missing_base_advice(std::string_view base, BaseNamed named) const;
  // The object reader, when it may answer for `name` (a revision, or "revision:path").
  detail::ObjectReader* reader_for(std::string_view name) const;
  // The folder's index, when the tree its cache names is the tree of `revision`: its entries
  // are then exactly that tree's files, in the same order. None otherwise, or without a reader.
  std::shared_ptr<const detail::FoundIndex> index_of(std::string_view revision) const;

  std::filesystem::path folder_;
  std::shared_ptr<detail::ObjectReader> reader_;
};

/// `Git::files_at`, a symbolic link read as the file it names, as a working tree shows it: its
/// target taken from the link's folder, within the same tree, up to 8 links deep. A link that
/// leaves the tree, or names no file, has no text.
error::ErrorResult<std::vector<FileText>> files_at_following_links(const Git& git, std::string_view revision,
                                                                   const std::vector<std::string>& paths);

/// Whether `name` is a full object id as git writes it: 40 (or 64) lowercase hex digits.
bool is_full_id(std::string_view name);
/// Whether `name` is written as an object id, full or abbreviated: 4 to 64 lowercase hex digits.
bool is_hex_id(std::string_view name);

/// Whether two paths name the same folder: equal texts, equal components (doubled or trailing
/// slashes ignored), or the same once symbolic links are resolved.
bool same_path(const std::filesystem::path& a, const std::filesystem::path& b);

}  // namespace vintrel_core::git
