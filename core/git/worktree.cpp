// Worktrees: the hardened git runs on trees the server does not own (status, restore, clean),
// the check that a linked worktree stands at a revision, and its removal.
#include "core/git/worktree.hpp"

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <fstream>
#include <optional>
#include <system_error>
#include <set>
#include <utility>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include "core/digest.hpp"
#include "core/exec.hpp"
#include "core/file.hpp"
#include "core/git.hpp"
#include "core/git/detail.hpp"
#include "core/git/index.hpp"
#include "core/git/reason.hpp"
#include "core/lifetime.hpp"
#include "core/parallel.hpp"
#include "core/platform.hpp"
#include "core/text.hpp"
#include "core/tree.hpp"
#include "core/tuning.hpp"

namespace vintrel_core::git {

namespace fs = std::filesystem;

namespace {

// The digest that names a blob of `size` bytes as git does with ids of `id_bytes` bytes, its
// header given: the bytes follow.
digest::Pieces blob_digest(std::uint64_t size, std::size_t id_bytes) {
  digest::Pieces digest(id_bytes == 20 ? digest::Pieces::Kind::Sha1 : digest::Pieces::Kind::Sha256);
  digest.update("blob " + std::to_string(size) + std::string(1, '\0'));
  return digest;
}

// The id of the blob of the `size` bytes `fd` reads to its end, in hexadecimal; none when they
// cannot be read or are not that many.
std::optional<std::string> blob_id(int fd, std::uint64_t size, std::size_t id_bytes) {
  auto digest = blob_digest(size, id_bytes);
  char piece[16384];
  std::uint64_t read = 0;
  while (true) {
    const ssize_t n = ::read(fd, piece, sizeof piece);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) return std::nullopt;
    if (n == 0) break;
    read += static_cast<std::uint64_t>(n);
    digest.update(std::string_view(piece, static_cast<std::size_t>(n)));
    // A regular file read short is read to its end.
    if (static_cast<std::size_t>(n) < sizeof piece) break;
  }
  if (read != size) return std::nullopt;
  return digest.hex();
}

// What the file at `path` tells of `entry`.
enum class Seen { Kept, Changed, Gone };

Seen seen_when(int failed_errno) {
  return failed_errno == ENOENT || failed_errno == ENOTDIR ? Seen::Gone : Seen::Changed;
}

// The file of an entry the index may keep racily clean (kept in the second the index was
// written, when git reads the file to tell), at `path` below the open folder `top`: kept when in
// the state the entry keeps and holding the entry's blob byte for byte, a link naming what its
// blob holds, as git reads them. A file whose bytes are not the blob's is taken as changed,
// and left to git: a clean filter may make the blob of them.
Seen racily_kept(const index::Entry& entry, int top, const char* path, std::size_t id_bytes) {
  const std::string_view want(reinterpret_cast<const char*>(entry.id.data()), id_bytes);
  struct stat st {};
  if ((entry.mode & 0170000) == 0120000) {
    if (::fstatat(top, path, &st, AT_SYMLINK_NOFOLLOW) != 0) return seen_when(errno);
    if (!index::same_state(entry, st)) return Seen::Changed;
    const auto size = static_cast<std::size_t>(st.st_size);
    std::string target(size + 1, '\0');
    const ssize_t n = ::readlinkat(top, path, target.data(), target.size());
    if (n < 0 || static_cast<std::size_t>(n) != size) return Seen::Changed;
    target.resize(size);
    auto digest = blob_digest(size, id_bytes);
    digest.update(target);
    return digest.hex() == digest::hex(want) ? Seen::Kept : Seen::Changed;
  }
  // Not held up should the name have turned into a pipe; a link in its place is not followed.
  const int fd = ::openat(top, path, O_RDONLY | O_CLOEXEC | O_NOFOLLOW | O_NONBLOCK);
  if (fd < 0) return seen_when(errno);
  const bool kept = ::fstat(fd, &st) == 0 && index::same_state(entry, st) &&
                    blob_id(fd, static_cast<std::uint64_t>(st.st_size), id_bytes) == digest::hex(want);
  ::close(fd);
  return kept ? Seen::Kept : Seen::Changed;
}

// What the tracked files of `found` tell of the working tree, submodules and the files a
// sparse checkout leaves out not looked at, as git does not: each in the state its index keeps
// for it, a racily clean one holding its blob (`All`); one gone from the tree, which git tells
// as deleted whatever else it finds (`NotAll`); or one in another state, which only its content
// can tell (`Unsure`).
enum class Kept { All, NotAll, Unsure };
Kept files_as_kept(const detail::FoundIndex& found) {
  const auto& entries = found.index.entries;
  // Each file is looked up from the open top folder: its own path alone is walked.
  const file::Fd held(::open(found.place.top.c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC));
  const int top = held.get();
  if (top < 0) return Kept::Unsure;
  // What the file of one entry tells of it, `path` a buffer for its name.
  const auto seen_of = [&](const index::Entry& e, std::string& path) {
    path.assign(e.path);
    if (!index::kept_after(e, found.index)) return racily_kept(e, top, path.c_str(), found.index.id_bytes);
    struct stat st {};
    if (::fstatat(top, path.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0) return seen_when(errno);
    return index::same_state(e, st) ? Seen::Kept : Seen::Changed;
  };
  const auto looked_at = [](const index::Entry& e) { return (e.mode & 0170000) != 0160000 && !e.skip_worktree; };
  // An entry that keeps no state at all (written by a read of a tree, or by a checkout that
  // left its file out) is most often a file the tree lacks: those are looked at first, so that
  // one that differs tells the answer without a look at every other file.
  {
    std::string path;
    for (const auto& e : entries) {
      const index::Stamp& k = e.stamp;
      if (k.ctime_s != 0 || k.mtime_s != 0 || k.ino != 0 || !looked_at(e)) continue;
      if (const Seen seen = seen_of(e, path); seen != Seen::Kept)
        return seen == Seen::Gone ? Kept::NotAll : Kept::Unsure;
    }
  }
  std::atomic<bool> gone{false}, differs{false};
  // Taken a few files at a time: those the index may keep racily clean (each of a fresh
  // clone's) are read, and they may lie together. Many to read take more threads; a few
  // hundred only looked at are not worth a thread's start, and files only looked at take few.
  constexpr std::size_t kFiles = 32;
  const auto racy = std::count_if(entries.begin(), entries.end(),
                                  [&](const index::Entry& e) { return !index::kept_after(e, found.index); });
  const std::size_t threads = racy > 256
                                  ? tuning::kKeptFilesReadThreads
                                  : std::clamp<std::size_t>(entries.size() / 256, 1, tuning::kKeptFilesLookThreads);
  parallel::each_taken((entries.size() + kFiles - 1) / kFiles, threads, [&](std::size_t piece) {
    const std::size_t end = std::min(entries.size(), (piece + 1) * kFiles);
    std::string path;
    for (std::size_t i = piece * kFiles; i < end && !differs.load(std::memory_order_relaxed); ++i) {
      const auto& e = entries[i];
      if (!looked_at(e)) continue;
      const Seen seen = seen_of(e, path);
      if (seen == Seen::Gone) gone = true;
      if (seen != Seen::Kept) differs = true;
    }
  });
  if (!differs) return Kept::All;
  return gone ? Kept::NotAll : Kept::Unsure;
}

}  // namespace

const std::vector<std::string>& hardened_prefix() {
  // Besides what every git run is given: no credential helper and no ssh program either, nor an
  // untracked cache written: nothing the repository's configuration names is started. A link
  // is checked out as a link, whatever the user's settings say of the file system.
  static const std::vector<std::string> prefix = [] {
    std::vector<std::string> all = detail::common_prefix();
    for (const char* extra :
         {"credential.helper=", "core.sshCommand=false", "core.untrackedCache=false", "core.symlinks=true"}) {
      all.emplace_back("-c");
      all.emplace_back(extra);
    }
    return all;
  }();
  return prefix;
}

namespace {

// The options of every hardened run in `folder`: the scrubbed environment with git's own pairs,
// `tuning::kGitTimeout`.
exec::ExecOptions hardened_options(const fs::path& folder) {
  exec::ExecOptions o;
  o.cwd = folder;
  o.timeout = tuning::kGitTimeout;
  // The allow-list holds no GIT_* name: only the pairs set here reach git.
  o.env = detail::common_env();
  const auto named = detail::repository_env(folder);
  o.env.insert(o.env.end(), named.begin(), named.end());
  return exec::ExecOptions::scrub_env(std::move(o));
}

// The filter drivers that the configuration read by git run with `o` names.
exec::ExecBytes listed_filters(const exec::ExecOptions& o) {
  return exec::spawn_wait("git", with_prefix(filter_config_args()), o);
}

}  // namespace

error::ErrorResult<std::string> run_hardened(const fs::path& folder, const std::vector<std::string>& args,
                                             const exec::Sandbox* confined) {
  exec::ExecOptions o = hardened_options(folder);
  // Named by its subcommand: the first word that is not a "-c" setting.
  std::string sub;
  for (std::size_t i = 0; i < args.size(); ++i) {
    if (args[i] == "-c") {
      ++i;
      continue;
    }
    sub = args[i];
    break;
  }
  // The tree's attributes may name filter drivers of the repository's configuration: every one
  // is turned off, so that none runs outside the sandbox. They are listed by git run as the one
  // that would run them, reading the same configuration.
  const auto off = filters_off(listed_filters(o));
  if (!off) {
    if (off.error().empty())
      return error::Error::tool("git " + sub + ": the repository's filter drivers cannot be turned off");
    return error::Error::tool("git " + sub + ": the repository's filter drivers cannot be listed: " + off.error());
  }
  std::vector<std::string> full = hardened_prefix();
  full.insert(full.end(), off->begin(), off->end());
  full.insert(full.end(), args.begin(), args.end());
  if (confined) o.sandbox = *confined;
  exec::ExecResult r = exec::run("git", full, o);
  if (r.success()) return std::move(r.stdout);
  return error::Error::tool(failure_reason(r, "git " + sub));
}

error::ErrorResult<std::vector<std::string>> worktree_status(const fs::path& folder, const exec::Sandbox* confined) {
  auto out =
      run_hardened(folder, {"status", "--porcelain", "--untracked-files=normal", "--ignore-submodules=all"}, confined);
  if (!out) return std::move(out).error();
  std::vector<std::string> lines;
  const std::string& text = *out;
  std::size_t start = 0;
  while (start < text.size()) {
    std::size_t lf = text.find('\n', start);
    if (lf == std::string::npos) lf = text.size();
    std::string line = text.substr(start, lf - start);
    if (!line.empty() && line.back() == '\r') line.pop_back();
    lines.push_back(std::move(line));
    start = lf + 1;
  }
  return lines;
}

error::ErrorResult<void> worktree_restore(const fs::path& folder) {
  auto out = run_hardened(
      folder, {"-c", "core.autocrlf=false", "restore", "--worktree", "--staged", "--no-recurse-submodules", "."});
  if (!out) return std::move(out).error();
  return {};
}

error::ErrorResult<void> worktree_clean(const fs::path& folder) {
  // Twice forced: untracked nested repositories go too.
  auto out = run_hardened(folder, {"clean", "-ffd"});
  if (!out) return std::move(out).error();
  return {};
}
bool Git::is_worktree_at(std::string_view revision) const {
  std::optional<std::string> head;
  if (auto* reader = reader_for("HEAD")) {
    if (auto answers = reader->ask("info", {"HEAD"}); answers && answers.value()[0].found)
      head = std::move(answers.value()[0].id);
  }
  if (!head) {
    auto out = run({"rev-parse", "HEAD"});
    if (out) head = std::string(trim(*out));
  }
  if (!head || *head != revision) return false;

  // An index that holds HEAD's tree, every tracked file in the state it keeps for it: git takes
  // each as unchanged without reading it, and so is the answer here. A tracked file gone from
  // the tree is a change git finds whatever the contents of the others.
  if (const auto found = index_of(revision)) {
    const Kept kept = files_as_kept(*found);
    if (kept == Kept::All) return true;
    if (kept == Kept::NotAll) return false;
  }

  // Comparing files with the index may pass them through the clean filter their attributes
  // name, and the attributes come from the tree under review: every filter driver configured
  // anywhere is turned off for this check. A name that cannot be given back on the command line
  // leaves the answer at no.
  auto off = filters_off(reader_ ? reader_->filter_keys() : run_to_end(folder_, filter_config_args()));
  if (!off) return false;
  std::vector<std::string> args = std::move(*off);
  args.insert(args.end(),
              {"diff", "--quiet", "--no-ext-diff", "--no-textconv", "--ignore-submodules=all", "HEAD", "--"});
  return run_bytes(folder_, args, "diff").ok();
}

error::ErrorResult<std::vector<std::string>> Git::worktree_add(const fs::path& worktree, std::string_view revision,
                                                               Lacking left) const {
  // Blobs the repository lacks would fail the checkout at its end: they are found first, and
  // left out of it when the caller can do without them.
  VINTREL_TRY(auto lacking, detail::lacking_blobs(folder_, revision));
  if (!lacking.empty() && left == Lacking::Refused)
    return error::Error::tool("git worktree: the repository lacks " + std::to_string(lacking.size()) +
                              (lacking.size() == 1 ? " file" : " files") + " of " + std::string(revision) + " (" +
                              lacking.front() + (lacking.size() > 1 ? ", …" : "") + "), which a checkout of it needs");
  // Held before it is made: removed with its administrative folder however this process ends.
  const auto common = common_dir();
  if (common) lifetime::hold_worktree(*common, worktree);
  // The checkout is the reviewed revision's: hardened, so that neither the repository's hooks
  // (post-checkout, reference-transaction) nor the filters its attributes name run.
  std::vector<std::string> add = {"worktree", "add", "--detach", "--quiet"};
  if (!lacking.empty()) add.emplace_back("--no-checkout");
  add.insert(add.end(), {"--end-of-options", worktree.string(), std::string(revision)});
  auto out = run_hardened(folder_, add);
  if (!out) {
    if (common && lifetime::worktree_admin(*common, worktree).empty()) lifetime::let_go_worktree(*common, worktree);
    return std::move(out).error();
  }
  if (lacking.empty()) return lacking;
  if (auto written = detail::check_out_all_but(worktree, lacking); !written) {
    (void)worktree_remove(worktree);
    return std::move(written).error();
  }
  return lacking;
}

error::ErrorResult<void> Git::worktree_remove(const fs::path& worktree) const {
  // The administrative folder is found first: git's removal deletes the link to it.
  std::optional<fs::path> admin;
  const auto common = common_dir();
  if (common)
    if (auto found = lifetime::worktree_admin(*common, worktree); !found.empty()) admin = std::move(found);

  (void)run_hardened(folder_, {"worktree", "remove", "--force", "--force", "--end-of-options", worktree.string()});

  // What git left: the checkout was shaped by the code under review, so it is removed without
  // recursion and without following a link.
  for (const auto& p : admin ? std::vector<fs::path>{worktree, *admin} : std::vector<fs::path>{worktree})
    if (auto gone = tree::remove(p); !gone) return error::IoError{EIO, gone.error()};
  if (common) lifetime::let_go_worktree(*common, worktree);
  return {};
}

}  // namespace vintrel_core::git
