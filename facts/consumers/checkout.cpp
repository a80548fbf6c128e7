/*
 * Turns a consumer's configured address into a folder to search and the revision it stands at. The
 * form of the address decides: a local folder is used in place, while a remote repository is
 * cloned, or an earlier clone reused, under a lock. Small git questions go through `query`, which
 * makes failure and empty output the same "none", so that candidates can be tried in turn. A clone
 * counts as complete only through its marker file, which is deleted first and written last.
 */
#include "facts/consumers/checkout.hpp"

#include <cctype>
#include <chrono>
#include <fstream>
#include <sstream>
#include <system_error>

#include "core/digest.hpp"
#include "core/file.hpp"
#include "core/git/consumer.hpp"
#include "core/git/reason.hpp"
#include "core/json.hpp"
#include "core/log.hpp"
#include "core/naming.hpp"
#include "core/text.hpp"
#include "core/tree.hpp"
#include "core/url.hpp"

namespace vintrel_facts::consumers {

namespace {

using vintrel_core::git::run_consumer_git;

constexpr std::uint32_t kQuery = 30;
constexpr std::uint32_t kFetch = 120;

// The trimmed output of a successful, non-empty query.
std::optional<std::string> query(const std::vector<std::string>& args, const fs::path& folder) {
  auto r = run_consumer_git(args, folder, kQuery);
  if (!r.success()) return std::nullopt;
  std::string out(vintrel_core::text::trim(r.stdout));
  if (out.empty()) return std::nullopt;
  return out;
}

void replace_all(std::string& s, const std::string& from, const std::string& to) {
  // An empty `from` is found at every position, and with an empty `to` the loop would never end.
  if (from.empty()) return;
  // The search goes on behind the inserted text, so a `to` that contains `from` is not replaced
  // again.
  for (std::size_t at = s.find(from); at != std::string::npos; at = s.find(from, at + to.size())) {
    s.replace(at, from.size(), to);
  }
}

// The address of origin, else of the first remote listed; none without one.
std::optional<std::string> remote_address(const fs::path& folder) {
  std::optional<std::string> remote = query({"remote", "get-url", "origin"}, folder);
  if (!remote) {
    if (auto names = query({"remote"}, folder)) {
      std::istringstream lines(*names);
      std::string name;
      while (std::getline(lines, name)) {
        name = std::string(vintrel_core::text::trim(name));
        if (name.empty()) continue;
        // Only the first name listed is tried; if it has no address, the result is none. The "--"
        // keeps a name with a leading dash from being read as an option.
        remote = query({"remote", "get-url", "--", name}, folder);
        break;
      }
    }
  }
  return remote;
}

// Whether `folder` is laid out as a repository's own git folder (a bare repository): a HEAD
// file beside its objects and refs folders.
bool bare_layout(const fs::path& folder) {
  std::error_code ec;
  return fs::is_regular_file(folder / "HEAD", ec) && fs::is_directory(folder / "objects", ec) &&
         fs::is_directory(folder / "refs", ec);
}

vintrel_core::error::ReasonResult<ConsumerRoot> local_root(const fs::path& root,
                                                           const vintrel_core::model::ConsumerConfig& c) {
  const fs::path folder = fs::path(c.repo).is_absolute() ? fs::path(c.repo) : root / c.repo;
  std::error_code ec;
  if (!fs::is_directory(folder, ec)) return c.repo + ": no such folder";
  // The link itself is looked at, not its target, and any kind of entry counts: in a linked
  // worktree or a submodule `.git` is a file.
  if (fs::symlink_status(folder / ".git", ec).type() == fs::file_type::not_found) {
    // A bare repository holds objects, not files: it is searched at its HEAD, never as files.
    // A folder only laid out like one, inside another repository, is plain files.
    const auto git_dir =
        bare_layout(folder) ? query({"rev-parse", "--git-dir"}, folder) : std::optional<std::string>("");
    // Git answers "." only when the folder is itself the git folder; the empty string stands for a
    // folder without the bare layout. If the query fails, `git_dir` is unset and the HEAD lookup
    // below decides, so the folder is not taken for plain files.
    if (git_dir && *git_dir != ".") return ConsumerRoot{folder, std::nullopt, WorkingFiles{}, nullptr};
    auto commit = query({"rev-parse", "--verify", "--quiet", "--end-of-options", "HEAD^{commit}"}, folder);
    if (!commit) return c.repo + ": no default branch and no commit to read";
    return ConsumerRoot{folder, remote_address(folder), BranchRevision{*commit, "HEAD"}, nullptr};
  }
  // In order of preference: the default branch recorded for origin, then the usual names, each at
  // origin before the local one, then HEAD. The first that resolves wins, so a local "main" comes
  // before "origin/master".
  std::vector<std::string> candidates;
  if (auto head = query({"symbolic-ref", "--quiet", "refs/remotes/origin/HEAD"}, folder)) {
    candidates.push_back(*head);
  }
  for (const char* b : {"main", "master", "develop"}) {
    candidates.push_back(std::string("refs/remotes/origin/") + b);
    candidates.push_back(std::string("refs/heads/") + b);
  }
  candidates.push_back("HEAD");
  std::optional<BranchRevision> rev;
  for (const auto& cand : candidates) {
    if (cand.empty()) continue;
    // `^{commit}` follows an annotated tag to its commit and makes a name that leads to no commit
    // fail.
    auto commit = query({"rev-parse", "--verify", "--quiet", "--end-of-options", cand + "^{commit}"}, folder);
    if (!commit) continue;
    std::string label = cand;
    // 13 and 11 are the lengths of the two prefixes: "refs/remotes/origin/main" becomes
    // "origin/main", "refs/heads/main" becomes "main".
    if (label.rfind("refs/remotes/", 0) == 0) label = label.substr(13);
    else if (label.rfind("refs/heads/", 0) == 0) label = label.substr(11);
    rev = BranchRevision{*commit, label};
    break;
  }
  if (!rev) return c.repo + ": no default branch and no commit to read";
  return ConsumerRoot{folder, remote_address(folder), *rev, nullptr};
}

// The message of a failed clone step; the partial clone is removed.
std::string clone_failure(const fs::path& clone, const vintrel_core::exec::ExecResult& r, const std::string& context,
                          const vintrel_core::model::ConsumerConfig& c, const std::string& masked) {
  (void)vintrel_core::tree::remove(clone);
  std::string msg = vintrel_core::git::failure_reason(r, context);
  // Git may repeat the address in its error, so the configured text is swapped for the masked one
  // before the message leaves.
  replace_all(msg, c.repo, masked);
  return msg;
}

// The marker's modification time is the age of the clone, and its content must be the full digest,
// since the folder name carries only the first 12 characters of it. Any doubt gives false, which
// costs a new clone.
bool reusable(const fs::path& clone, const fs::path& marker, const std::string& digest) {
  std::error_code ec;
  const auto when = fs::last_write_time(marker, ec);
  if (ec) return false;
  const auto now = fs::file_time_type::clock::now();
  // A marker dated ahead of the clock would have a negative age and pass the limit below for too
  // long.
  if (when > now) return false;
  const auto age = std::chrono::duration_cast<std::chrono::seconds>(now - when).count();
  // The age is in whole seconds: at 3599 the clone is reused, at 3600 it is made again.
  if (age > kCacheSeconds - 1) return false;
  if (!fs::is_directory(clone / ".git", ec)) return false;
  std::ifstream in(marker, std::ios::binary);
  std::stringstream buf;
  buf << in.rdbuf();
  return in && buf.str() == digest;
}

vintrel_core::error::ReasonResult<ConsumerRoot> remote_root(const std::optional<fs::path>& cache_dir,
                                                            const vintrel_core::model::ConsumerConfig& c) {
  // The clone lies inside this folder when there is no cache, so each ConsumerRoot returned from
  // here must carry `temp` along.
  std::shared_ptr<providers::TempFolder> temp;
  fs::path base;
  if (cache_dir) {
    base = *cache_dir;
  } else {
    auto made = providers::make_temp_folder("vintrel-consumers-");
    if (!made) return made.error();
    temp = std::move(*made);
    base = temp->path();
  }
  const fs::path cache = base / "consumers";
  const std::string masked = mask_credentials(c.repo);
  // Address and paths both go into the digest, so changing either leads to a different clone.
  // Missing paths and an empty list give the same key.
  vintrel_core::json::Value key = vintrel_core::json::Value::object();
  key["repo"] = c.repo;
  key["paths"] = c.paths ? vintrel_core::json::Value(*c.paths) : vintrel_core::json::Value::array();
  const std::string digest = vintrel_core::digest::sha256_hex(key.dump());
  // The name comes from the configuration: made into one plain path component first.
  const std::string stem = vintrel_core::naming::sanitize(c.name) + "-" + digest.substr(0, 12);
  const fs::path clone = cache / stem;
  const fs::path marker = cache / (stem + ".cloned");

  std::error_code ec;
  fs::create_directories(cache, ec);
  if (ec) return "cannot create " + cache.string() + ": " + ec.message();
  // Another run may be filling the same entry: one at a time, across processes.
  auto lock = vintrel_core::file::LockFile::take(cache / (stem + ".lock"));
  // `lock` stays in scope until the return, so that the reuse check, the clone and the marker are
  // one step for other runs.
  if (!lock) return "cannot lock " + (cache / (stem + ".lock")).string();

  if (reusable(clone, marker, digest)) {
    // A clone whose HEAD cannot be read is not reused, even with a fresh marker; it falls through
    // to a new clone.
    if (auto commit = head_commit(clone)) return ConsumerRoot{clone, c.repo, HeadRevision{*commit}, temp};
  }
  (void)vintrel_core::tree::remove(clone);
  // The marker goes before the clone starts: a run that is interrupted then leaves a folder
  // without one, which `reusable` refuses.
  fs::remove(marker, ec);

  auto r = run_consumer_git(vintrel_core::git::shallow_clone_arguments(c.repo, clone), cache, kFetch);
  if (!r.success()) return clone_failure(clone, r, "git clone " + masked, c, masked);
  // The paths are set before the checkout below, so that it writes only the files they select.
  // With `--no-cone` git reads them as ignore-style patterns, not just as folders.
  if (c.paths && !c.paths->empty()) {
    std::vector<std::string> args = {"sparse-checkout", "set", "--no-cone", "--"};
    args.insert(args.end(), c.paths->begin(), c.paths->end());
    r = run_consumer_git(args, clone, kFetch);
    if (!r.success()) return clone_failure(clone, r, "git sparse-checkout in " + c.name, c, masked);
  }
  r = run_consumer_git({"checkout", "--quiet"}, clone, kFetch);
  if (!r.success()) return clone_failure(clone, r, "git checkout in " + c.name, c, masked);
  const auto commit = head_commit(clone);
  // No marker exists yet at this point, so the next run deletes this folder and clones again.
  if (!commit) return c.name + ": the clone has no HEAD";
  {
    std::ofstream out(marker, std::ios::binary | std::ios::trunc);
    out << digest;
    // Closing flushes the buffer, so the test below also sees a late write error. A lost marker
    // only means a new clone next time, hence a warning and not a failure.
    out.close();
    if (!out) vintrel_core::log::warn(vintrel_core::log::Module::Consumers, "cannot write " + marker.string());
  }
  return ConsumerRoot{clone, c.repo, HeadRevision{*commit}, temp};
}

}  // namespace

bool is_remote(std::string_view repo) {
  // "(?i)^[a-z][a-z0-9+.-]*://"
  if (!repo.empty() && std::isalpha(static_cast<unsigned char>(repo[0]))) {
    std::size_t i = 1;
    while (i < repo.size() &&
           (std::isalnum(static_cast<unsigned char>(repo[i])) || repo[i] == '+' || repo[i] == '.' || repo[i] == '-')) {
      ++i;
    }
    if (repo.substr(i, 3) == "://") return true;
  }
  // "^[^@/\s]+@[^:/\s]+:"
  const auto space = [](char ch) { return std::isspace(static_cast<unsigned char>(ch)) != 0; };
  std::size_t i = 0;
  while (i < repo.size() && repo[i] != '@' && repo[i] != '/' && !space(repo[i])) ++i;
  if (i == 0 || i >= repo.size() || repo[i] != '@') return false;
  std::size_t j = i + 1;
  while (j < repo.size() && repo[j] != ':' && repo[j] != '/' && !space(repo[j])) ++j;
  // The host must not be empty, and the colon must come before any slash or space.
  return j > i + 1 && j < repo.size() && repo[j] == ':';
}

std::string mask_credentials(const std::string& repo) {
  const auto parts = vintrel_core::url::split(repo);
  if (parts.form == vintrel_core::url::Form::Url && parts.userinfo)
    return std::string(parts.scheme) + "://***@" + std::string(parts.after_userinfo);
  // The short form names an account before "@": only a password there is masked.
  if (parts.form == vintrel_core::url::Form::Scp && parts.password()) return "***@" + std::string(parts.after_userinfo);
  return repo;
}

std::optional<std::string> head_commit(const fs::path& folder) { return query({"rev-parse", "HEAD"}, folder); }

std::string revision_text(const ConsumerRevision& revision) {
  if (const auto* b = std::get_if<BranchRevision>(&revision)) return b->label + "@" + b->commit.substr(0, 8);
  if (const auto* h = std::get_if<HeadRevision>(&revision)) return "HEAD@" + h->commit.substr(0, 8);
  return "working files";
}

vintrel_core::error::ReasonResult<ConsumerRoot> consumer_root(const fs::path& root,
                                                              const std::optional<fs::path>& cache_dir,
                                                              const vintrel_core::model::ConsumerConfig& consumer) {
  if (is_remote(consumer.repo)) return remote_root(cache_dir, consumer);
  return local_root(root, consumer);
}

}  // namespace vintrel_facts::consumers
