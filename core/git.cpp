#include "core/git.hpp"

#include <dirent.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <charconv>
#include <chrono>
#include <fstream>
#include <mutex>
#include <sstream>
#include <system_error>
#include <unordered_map>

#include "core/exec.hpp"
#include "core/file.hpp"
#include "core/git/detail.hpp"
#include "core/git/reason.hpp"
#include "core/platform.hpp"
#include "core/text.hpp"
#include "core/tuning.hpp"

namespace vintrel_core::git {

namespace fs = std::filesystem;
using error::Error;
using error::IoError;

namespace detail {

const std::vector<std::string>& common_prefix() {
  static const std::vector<std::string> prefix = [] {
    std::vector<std::string> all = {"--no-pager"};
    for (const char* setting :
         {"core.quotePath=false", "core.fsmonitor=false", "core.hooksPath=/dev/null", "core.pager=cat",
          "protocol.ext.allow=never", "submodule.recurse=false", "advice.graftFileDeprecated=false",
          "diff.default.binary=auto", "core.useReplaceRefs=false"}) {
      all.emplace_back("-c");
      all.emplace_back(setting);
    }
    return all;
  }();
  return prefix;
}

const exec::EnvPairs& common_env() {
  static const exec::EnvPairs env = {{"GIT_TERMINAL_PROMPT", "0"},
                                     {"LC_ALL", "C"},
                                     {"GIT_OPTIONAL_LOCKS", "0"},
                                     {"GIT_NO_REPLACE_OBJECTS", "1"},
                                     {"GIT_GRAFT_FILE", "/dev/null"}};
  return env;
}

std::vector<std::string> with_prefix(const std::vector<std::string>& args) {
  const auto& prefix = common_prefix();
  std::vector<std::string> v;
  v.reserve(args.size() + prefix.size());
  v.insert(v.end(), prefix.begin(), prefix.end());
  v.insert(v.end(), args.begin(), args.end());
  return v;
}

std::string_view trim(std::string_view s) {
  const auto ws = [](char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\f' || c == '\v'; };
  while (!s.empty() && ws(s.front())) s.remove_prefix(1);
  while (!s.empty() && ws(s.back())) s.remove_suffix(1);
  return s;
}

Error io_error(const std::error_code& ec) { return IoError::from_errno(ec.value()); }

// Path components as text: doubled and trailing slashes vanish, "." is dropped past the start.
std::vector<std::string> components(const std::string& p) {
  std::vector<std::string> out;
  if (!p.empty() && p[0] == '/') out.emplace_back("/");
  std::size_t i = 0;
  while (i < p.size()) {
    const auto j = std::min(p.find('/', i), p.size());
    std::string piece = p.substr(i, j - i);
    if (!piece.empty() && !(piece == "." && !out.empty())) out.push_back(std::move(piece));
    i = j + 1;
  }
  return out;
}

bool same_written(const std::string& a, const std::string& b) { return a == b || components(a) == components(b); }

// Settings of the user's that would change how the patch reads, given back their defaults: an
// empty context line printed as an empty line would read as no line at all; files past a size
// would read as binary; an attributes file of the user's would tell which files are; a pattern
// of the user's for the driver of the files no attribute names would head the hunks: git's own
// heading is a line that begins with a letter, "_" or "$", which this pattern gives alike.
const std::vector<std::string> kDiffConfig = {
    "-c", "diff.suppressBlankEmpty=false", "-c", "core.bigFileThreshold=512m",
    "-c", "core.attributesFile=/dev/null", "-c", "diff.default.xfuncname=^[[:alpha:]_$].*"};

// Renames are looked for among this many removed and added files (git's own default is 1000):
// past it git skips the search and says so on its standard error.
constexpr std::string_view kRenameLimit = "-l10000";

// The form the parser reads, whatever the user's configuration says about prefixes, colours, the
// order of the files and submodules, then the context count. The committed bytes are compared,
// never the output of a conversion program that the tree's attributes select: that would run a
// program on the change and show other text than the files hold. The submodule settings of
// .gitmodules are not read either: a gitlink is shown as the commit it names, and a change cannot
// make its own diff fail.
// A listing without a patch gets no context count: "-U" would make git compute and print the
// patch as well.
// The lines are compared as git does by default, whatever algorithm, heuristic or inter-hunk
// context the user's settings choose.
void append_diff_form(std::vector<std::string>& args, std::optional<std::uint32_t> context) {
  args.insert(args.end(), {"--no-ext-diff", "--no-color", "--no-textconv", "--no-relative", "--src-prefix=a/",
                           "--dst-prefix=b/", "--submodule=short", "--ignore-submodules=none", "--diff-algorithm=myers",
                           "--indent-heuristic", "--inter-hunk-context=0", "-O/dev/null"});
  if (context) args.push_back("-U" + std::to_string(*context));
}

// The variables of the caller's environment that would make git read another repository,
// working tree, index or object store than the folder's own, or print other than its defaults
// (GIT_DIFF_OPTS takes precedence over -U; the pathspec ones change which paths given match;
// GIT_ATTR_SOURCE reads the attributes of another tree): git's children never get them, so
// that the folder alone tells which repository is read, and the arguments what is printed.
const std::vector<std::string_view> kNotInherited = {"GIT_DIFF_OPTS",
                                                     "GIT_ICASE_PATHSPECS",
                                                     "GIT_GLOB_PATHSPECS",
                                                     "GIT_NOGLOB_PATHSPECS",
                                                     "GIT_LITERAL_PATHSPECS",
                                                     "GIT_ATTR_SOURCE",
                                                     "GIT_DIR",
                                                     "GIT_WORK_TREE",
                                                     "GIT_INDEX_FILE",
                                                     "GIT_OBJECT_DIRECTORY",
                                                     "GIT_COMMON_DIR",
                                                     "GIT_ALTERNATE_OBJECT_DIRECTORIES",
                                                     "GIT_NAMESPACE",
                                                     "GIT_PREFIX",
                                                     "GIT_SHALLOW_FILE",
                                                     "GIT_GRAFT_FILE",
                                                     "GIT_REPLACE_REF_BASE",
                                                     "GIT_NO_REPLACE_OBJECTS",
                                                     "GIT_CEILING_DIRECTORIES",
                                                     "GIT_DISCOVERY_ACROSS_FILESYSTEM",
                                                     "GIT_QUARANTINE_PATH",
                                                     "GIT_IMPLICIT_WORK_TREE",
                                                     "GIT_INTERNAL_SUPER_PREFIX"};

// Options of every git command: the folder, the caller's environment without what redirects
// git, then the environment of every git run, `tuning::kGitTimeout`, `tuning::kGitOutput` per
// stream.
exec::ExecOptions git_options(const fs::path& folder) {
  exec::ExecOptions o;
  o.cwd = folder;
  o.stdin = std::nullopt;
  o.sandbox = std::nullopt;
  o.timeout = tuning::kGitTimeout;
  o.cancel = nullptr;
  o.max_output = tuning::kGitOutput;
  o.process_group = false;
  o = exec::without_env(std::move(o), kNotInherited);
  return exec::with_env(exec::with_env(std::move(o), common_env()), repository_env(folder));
}

namespace {

// The working trees whose repository git named outside them, learned from git in this process.
struct Named {
  std::mutex mutex;
  std::vector<NamedRepository> trees;
  std::atomic<bool> any{false};
};
Named& named() {
  static Named n;
  return n;
}

// The repository folder found from `folder` by its files alone (see `repository_folder`).
std::optional<fs::path> found_by_files(const fs::path& folder);

}  // namespace

void learn_repository(const fs::path& top, const fs::path& git_dir) {
  if (top.empty() || git_dir.empty()) return;
  if (const auto found = found_by_files(top); found && same_path(*found, git_dir)) return;
  auto& n = named();
  std::lock_guard<std::mutex> lock(n.mutex);
  for (auto& t : n.trees)
    if (t.top == top) {
      t.git_dir = git_dir;
      return;
    }
  n.trees.push_back({top, git_dir});
  n.any = true;
}

std::optional<NamedRepository> named_repository(const fs::path& folder) {
  auto& n = named();
  if (!n.any) return std::nullopt;
  std::vector<NamedRepository> trees;
  {
    std::lock_guard<std::mutex> lock(n.mutex);
    trees = n.trees;
  }
  std::error_code ec;
  fs::path at = fs::absolute(folder, ec);
  if (ec) return std::nullopt;
  at = at.lexically_normal();
  for (int depth = 0; depth < 4096; ++depth) {
    for (const auto& t : trees)
      if (same_written(at.string(), t.top.string())) return t;
    // A repository of its own on the way is git's answer there.
    if (fs::exists(fs::symlink_status(at / ".git", ec))) return std::nullopt;
    if (!at.has_relative_path()) return std::nullopt;
    at = at.parent_path();
  }
  return std::nullopt;
}

std::optional<fs::path> repository_folder(const fs::path& folder) {
  if (auto named_there = named_repository(folder)) return std::move(named_there->git_dir);
  return found_by_files(folder);
}

namespace {

std::optional<fs::path> found_by_files(const fs::path& folder) {
  std::error_code ec;
  const auto is_repository = [&](const fs::path& p) {
    return fs::is_regular_file(p / "HEAD", ec) &&
           (fs::is_directory(p / "objects", ec) || fs::exists(p / "commondir", ec));
  };
  fs::path at = fs::absolute(folder, ec);
  if (ec) return std::nullopt;
  for (int depth = 0; depth < 4096; ++depth) {
    const fs::path dot = at / ".git";
    const auto status = fs::symlink_status(dot, ec);
    if (status.type() == fs::file_type::directory)
      return is_repository(dot) ? std::optional<fs::path>(dot) : std::nullopt;
    if (status.type() == fs::file_type::regular) {
      // "gitdir: <folder>", the folder taken from the file's own.
      std::ifstream in(dot, std::ios::binary);
      std::string line;
      if (!std::getline(in, line)) return std::nullopt;
      constexpr std::string_view kTag = "gitdir: ";
      if (line.rfind(kTag, 0) != 0) return std::nullopt;
      while (!line.empty() && (line.back() == '\r' || line.back() == '\n')) line.pop_back();
      fs::path named(line.substr(kTag.size()));
      if (named.is_relative()) named = at / named;
      return is_repository(named) ? std::optional<fs::path>(named) : std::nullopt;
    }
    if (status.type() != fs::file_type::not_found) return std::nullopt;
    if (is_repository(at)) return at;
    if (!at.has_relative_path()) return std::nullopt;
    at = at.parent_path();
  }
  return std::nullopt;
}

}  // namespace

namespace {

// The common folder of the repository folder `git_dir` (a linked worktree's names the main one).
fs::path common_of(const fs::path& git_dir) {
  std::ifstream in(git_dir / "commondir", std::ios::binary);
  std::string line;
  if (!in || !std::getline(in, line)) return git_dir;
  while (!line.empty() && (line.back() == '\r' || line.back() == '\n')) line.pop_back();
  if (line.empty()) return git_dir;
  const fs::path named(line);
  return named.is_absolute() ? named : git_dir / named;
}

// `value` written as a quoted value of a settings file.
std::string setting_value(std::string_view value) {
  std::string out = "\"";
  for (const char c : value) {
    if (c == '\n') {
      out += "\\n";
    } else if (c == '\t') {
      out += "\\t";
    } else {
      if (c == '"' || c == '\\') out += '\\';
      out += c;
    }
  }
  return out + "\"";
}

// The settings file of a folder of the front end's own for the repository whose common folder
// is `common`: a bare repository of the same format (its id form and extensions), with the
// remote that gives the blobs of a partial clone; nothing else of the repository's settings.
// None when git cannot read the repository's settings.
std::optional<std::string> own_settings(const fs::path& common) {
  const auto listed = run_to_end(common, {"config", "--file", (common / "config").string(), "-z", "--list"});
  std::vector<std::pair<std::string, std::string>> kept;
  std::string version = "0";
  std::vector<std::string> promisors;  // the remotes that give a partial clone's missing objects
  if (!listed.error && listed.code == 0) {
    for (const auto& entry : split_nul(listed.stdout)) {
      const auto nl = entry.find('\n');
      std::string key = entry.substr(0, nl), value = nl == std::string::npos ? "true" : entry.substr(nl + 1);
      if (key == "core.repositoryformatversion") version = value;
      if (key == "extensions.partialclone") promisors.push_back(value);
      if (key.rfind("remote.", 0) == 0 && key.ends_with(".promisor") && value == "true")
        promisors.push_back(key.substr(7, key.size() - 7 - 9));
      if (key.rfind("extensions.", 0) == 0 || key.rfind("remote.", 0) == 0) kept.emplace_back(key, value);
    }
  } else if (fs::exists(common / "config")) {
    return std::nullopt;
  }
  std::string out = "[core]\n\trepositoryformatversion = " + setting_value(version) + "\n\tbare = true\n";
  for (const auto& [key, value] : kept) {
    const auto first = key.find('.'), last = key.rfind('.');
    const std::string section = key.substr(0, first);
    const std::string sub = last > first ? key.substr(first + 1, last - first - 1) : std::string();
    // Of the remotes, only those a partial clone fetches its missing objects from.
    if (section == "remote" && std::find(promisors.begin(), promisors.end(), sub) == promisors.end()) continue;
    out += "[" + section + (sub.empty() ? "" : " " + setting_value(sub)) + "]\n\t" + key.substr(last + 1) + " = " +
           setting_value(value) + "\n";
  }
  return out;
}

// `own_settings` of `common`, asked of git once for each state of the repository's settings
// file (its size and time).
std::optional<std::string> own_settings_once(const fs::path& common) {
  struct Kept {
    std::uintmax_t size = 0;
    fs::file_time_type time;
    std::optional<std::string> settings;
  };
  static std::mutex mutex;
  static std::unordered_map<std::string, Kept> kept;
  std::error_code ec;
  const fs::path file = common / "config";
  const auto size = fs::file_size(file, ec);
  const auto time = ec ? fs::file_time_type() : fs::last_write_time(file, ec);
  if (ec) return own_settings(common);
  {
    std::lock_guard<std::mutex> lock(mutex);
    if (const auto it = kept.find(common.string());
        it != kept.end() && it->second.size == size && it->second.time == time)
      return it->second.settings;
  }
  auto settings = own_settings(common);
  std::lock_guard<std::mutex> lock(mutex);
  kept[common.string()] = Kept{size, time, settings};
  return settings;
}

// Makes in `own` a git folder of the front end's own through which the commits of the
// repository whose common folder is `common` are read: its objects borrowed
// (`GIT_OBJECT_DIRECTORY`), and none of its attributes, hooks, index, refs or other settings.
// False, `own` left empty, when it cannot be made.
bool own_git_folder(const fs::path& common, std::optional<file::TempFolder>& own) {
  auto settings = own_settings_once(common);
  if (!settings) return false;
  auto made = file::TempFolder::make("vintrel-git-");
  if (!made) return false;
  own.emplace(std::move(made).value());
  const fs::path& at = own->path();
  std::error_code ec;
  fs::create_directory(at / "refs", ec);
  if (!ec) fs::create_directory(at / "objects", ec);
  bool written = !ec;
  for (const auto& [name, text] : {std::pair<const char*, std::string>{"HEAD", "ref: refs/heads/none\n"},
                                   std::pair<const char*, std::string>{"config", *settings}}) {
    if (!written) break;
    std::ofstream out(at / name, std::ios::binary | std::ios::trunc);
    out << text;
    out.close();
    written = static_cast<bool>(out);
  }
  if (!written) own.reset();
  return written;
}

}  // namespace

exec::ExecOptions committed_options(const fs::path& folder, std::vector<std::string>& args,
                                    std::optional<file::TempFolder>& own) {
  const auto repository = repository_folder(folder);
  if (!repository) return git_options(folder);
  // The repository's own attributes file would tell git which files are binary and how hunks are
  // headed: git then reads the commits through a folder of the front end's own.
  const fs::path common = common_of(*repository);
  std::error_code ec;
  if (fs::file_size(common / "info" / "attributes", ec) > 0 && !ec) {
    if (own_git_folder(common, own)) {
      args.insert(args.begin(), "--git-dir=" + own->path().string());
      auto o = git_options(own->path());
      o = exec::with_env(std::move(o), "GIT_OBJECT_DIRECTORY", (common / "objects").string());
      return exec::with_env(std::move(o), "GIT_ATTR_NOSYSTEM", "1");
    }
  }
  args.insert(args.begin(), "--git-dir=" + repository->string());
  auto o = exec::with_env(git_options(*repository), "GIT_ATTR_NOSYSTEM", "1");
  // diff-tree reads the index, and the attributes files it holds: those of the tree checked
  // out, the change's own when head is (a `-diff` there showed its code as a binary file). git
  // is given an index that is not there: no file has an empty name, and none is made for it.
  return exec::with_env(std::move(o), "GIT_INDEX_FILE", "");
}

exec::EnvPairs repository_env(const fs::path& folder) {
  const auto named_there = named_repository(folder);
  if (!named_there) return {};
  return {{"GIT_DIR", named_there->git_dir.string()}, {"GIT_WORK_TREE", named_there->top.string()}};
}

bool answered(const exec::ExecBytes& r) { return !r.error && r.code.has_value(); }

std::string label_of(std::string_view subcommand) {
  std::string label = "git " + std::string(subcommand);
  for (auto& c : label)
    if (c == '\0') c = ' ';
  return label;
}

bool holds_nul(const std::vector<std::string>& args) {
  for (const auto& a : args)
    if (a.find('\0') != std::string::npos) return true;
  return false;
}

// Runs git with `args` after the common prefix to its end, read on the calling thread: its
// outcome with the raw standard output, cut past the capture limit as the runner cuts it.
exec::ExecBytes run_to_end(const fs::path& folder, const std::vector<std::string>& args) {
  exec::Child child("git", with_prefix(args), git_options(folder), exec::ChildInput::Null);
  std::string out;
  bool cut = false;
  child.exchange({}, [&](std::string_view piece) {
    const std::uint64_t room = tuning::kGitOutput - std::min<std::uint64_t>(tuning::kGitOutput, out.size());
    const std::size_t take = static_cast<std::size_t>(std::min<std::uint64_t>(room, piece.size()));
    cut = cut || take < piece.size();
    out.append(piece.substr(0, take));
    return true;
  });
  auto end = child.finish();
  if (cut) out += "\n\u2026 [output cut at " + std::to_string(tuning::kGitOutput) + " bytes]\n";
  end.stdout = std::move(out);
  return end;
}

// git's raw standard output for `args` after the common prefix, failures named by
// "git <subcommand>".
error::ErrorResult<std::string> run_bytes(const fs::path& folder, const std::vector<std::string>& args,
                                          std::string_view subcommand) {
  // An argument vector cannot carry a NUL: git would get the argument cut short.
  if (holds_nul(args)) return Error::tool(label_of(subcommand) + ": an argument holds a NUL byte");
  auto b = run_to_end(folder, args);
  if (!b.error && b.code == 0) return std::move(b.stdout);
  return Error::tool(failure_reason(b, label_of(subcommand)));
}

// The same as text, invalid UTF-8 replaced.
error::ErrorResult<std::string> run_git(const fs::path& folder, const std::vector<std::string>& args,
                                        std::string_view subcommand) {
  VINTREL_TRY(std::string out, run_bytes(folder, args, subcommand));
  if (!text::is_utf8(out)) out = text::to_utf8_lossy(out);
  return out;
}

// Reads the output of git started as `child` to `sink` piece by piece as it comes; `sink`
// returning false ends git early (no failure then). Failures are named by "git <subcommand>".
error::ErrorResult<void> read_git(exec::Child& child, std::string_view subcommand,
                                  const std::function<bool(std::string_view)>& sink, std::string* notices = nullptr) {
  bool stopped = false;
  const auto how = child.exchange({}, [&](std::string_view piece) {
    if (sink(piece)) return true;
    stopped = true;
    return false;
  });
  auto end = child.finish(stopped);
  if (stopped) return {};
  if (how != exec::Exchange::Failed && !end.error && end.code == 0) {
    if (notices) *notices = text::to_utf8_lossy(end.stderr);
    return {};
  }
  if (!end.error) end.error = child.error();
  end.stdout.clear();
  return Error::tool(failure_reason(end, label_of(subcommand)));
}

// Runs git with `args` after the common prefix, its standard output going to `sink` as
// `read_git` gives it.
error::ErrorResult<void> stream_git(const fs::path& folder, const std::vector<std::string>& args,
                                    std::string_view subcommand, const std::function<bool(std::string_view)>& sink,
                                    std::string* notices = nullptr) {
  if (holds_nul(args)) return Error::tool(label_of(subcommand) + ": an argument holds a NUL byte");
  exec::Child child("git", with_prefix(args), git_options(folder), exec::ChildInput::Null);
  return read_git(child, subcommand, sink, notices);
}

error::ErrorResult<void> stream_committed(const fs::path& folder, std::vector<std::string> args,
                                          std::string_view subcommand,
                                          const std::function<bool(std::string_view)>& sink,
                                          std::string* notices = nullptr) {
  if (holds_nul(args)) return Error::tool(label_of(subcommand) + ": an argument holds a NUL byte");
  std::optional<file::TempFolder> own;
  const auto options = committed_options(folder, args, own);
  exec::Child child("git", with_prefix(args), options, exec::ChildInput::Null);
  return read_git(child, subcommand, sink, notices);
}

std::vector<std::string> split_nul(std::string_view s) {
  std::vector<std::string> out;
  while (!s.empty()) {
    const auto z = s.find('\0');
    const auto piece = s.substr(0, z);
    if (!piece.empty()) out.emplace_back(piece);
    if (z == std::string_view::npos) break;
    s.remove_prefix(z + 1);
  }
  return out;
}

std::vector<std::string> filter_config_args() { return {"config", "-z", "--name-only", "--get-regexp", "^filter\\."}; }

error::ReasonResult<std::vector<std::string>> filters_off(const exec::ExecBytes& listed) {
  // Status 1 says that no key matched.
  if (listed.error || !listed.code || (*listed.code != 0 && *listed.code != 1))
    return failure_reason(listed, "git config");
  std::vector<std::string> drivers;
  for (const auto& key : split_nul(listed.stdout)) {
    const auto first = key.find('.');
    const auto last = key.rfind('.');
    if (first == std::string::npos || last <= first) continue;
    std::string name = key.substr(first + 1, last - first - 1);
    if (std::find(drivers.begin(), drivers.end(), name) == drivers.end()) drivers.push_back(std::move(name));
  }
  std::vector<std::string> args;
  for (const auto& d : drivers) {
    if (d.find('=') != std::string::npos) return std::string();
    for (const char* setting : {".clean=", ".smudge=", ".process=", ".required=false"}) {
      args.emplace_back("-c");
      args.push_back("filter." + d + setting);
    }
  }
  return args;
}

}  // namespace detail

using namespace detail;  // the helpers above

namespace {

// The text of a `contents` answer, when it is a file.
std::optional<std::string> blob_text(detail::ObjectReader::Answer& a) {
  if (!a.found || a.type != "blob" || !a.body) return std::nullopt;
  if (!text::is_utf8(*a.body)) *a.body = text::to_utf8_lossy(*a.body);
  return std::move(*a.body);
}

}  // namespace

Git Git::with_object_reader() const {
  Git g(folder_);
  g.reader_ = reader_ ? reader_
                      : std::make_shared<detail::ObjectReader>(folder_, tuning::kGitOutput,
                                                               detail::ObjectReader::Filters::NotListed);
  return g;
}

Git Git::in_folder(fs::path folder) const {
  Git g(std::move(folder));
  g.reader_ = reader_;
  return g;
}

void Git::close_reader() const {
  if (reader_) reader_->close();
}

void Git::end_reader() const {
  if (reader_) reader_->end();
}

detail::ObjectReader* Git::reader_for(std::string_view name) const {
  if (!reader_ || reader_->broken()) return nullptr;
  // git reads a path that starts with "./" or "../" from the folder it runs in.
  if (reader_->folder() != folder_) {
    const auto colon = name.find(':');
    if (colon != std::string_view::npos) {
      const auto path = name.substr(colon + 1);
      if (path.substr(0, 2) == "./" || path.substr(0, 3) == "../") return nullptr;
    }
  }
  return reader_.get();
}

namespace {

// Whether the index may hold the tree of `revision`: it is HEAD, or the commit HEAD names as
// far as the repository's files tell. The index is read, and git asked, only then.
bool may_hold(detail::ObjectReader& reader, std::string_view revision) {
  if (revision == "HEAD") return true;
  const auto head = reader.index_head();
  return head && *head == revision;
}

}  // namespace

std::shared_ptr<const detail::FoundIndex> Git::index_of(std::string_view revision) const {
  auto* reader = reader_for(revision);
  if (!reader) return nullptr;
  if (!may_hold(*reader, revision)) return nullptr;
  // Read while the reader starts: its first answer comes later.
  auto found = reader->found_index(20);
  if (!found || !found->index.tree) return nullptr;
  const auto tree = tree_of(revision);
  if (!tree) return nullptr;
  if (tree->size() != 40) {
    found = reader->found_index(tree->size() / 2);
    if (!found) return nullptr;
  }
  return found->index.tree == *tree ? found : nullptr;
}

std::optional<Git::IndexedTree> Git::indexed_tree(std::string_view revision) const {
  if (!reader_ || !may_hold(*reader_, revision)) return std::nullopt;
  const auto found = reader_->found_index(20);
  if (!found || !found->index.tree) return std::nullopt;
  IndexedTree out{*found->index.tree, {}, found};
  out.paths.reserve(found->index.entries.size());
  for (const auto& e : found->index.entries) out.paths.emplace_back(e.path);
  return out;
}

std::optional<std::string> Git::index_commit() const {
  if (!reader_) return std::nullopt;
  return reader_->index_head();
}

std::optional<std::string> Git::tree_of(std::string_view revision) const {
  const std::string name = std::string(revision) + "^{tree}";
  if (auto* reader = reader_for(name)) {
    auto tree = reader->tree_of(revision);
    if (!tree) return std::nullopt;
    return std::move(tree).value();
  }
  auto out = run({"rev-parse", "--verify", "--quiet", "--end-of-options", name});
  if (!out) return std::nullopt;
  return std::string(trim(*out));
}

error::ErrorResult<std::string> Git::run(const std::vector<std::string>& args) const {
  return run_git(folder_, args, args.empty() ? std::string_view() : std::string_view(args.front()));
}

error::ErrorResult<std::string> Git::run_raw(const std::vector<std::string>& args) const {
  return run_bytes(folder_, args, args.empty() ? std::string_view() : std::string_view(args.front()));
}

namespace {

// The top folder of `git rev-parse --absolute-git-dir --show-toplevel`'s answer `told` (the
// repository's folder, then the top, each on a line), the repository learned for it; none when
// the answer does not read so.
// The ref whose target is origin's default branch.
constexpr std::string_view kOriginHead = "refs/remotes/origin/HEAD";

// The branch of origin that rev-parse named origin's HEAD by ("refs/remotes/origin/<branch>");
// none for another ref, or for origin's HEAD itself (a ref that is no symbolic one), which
// `default_branch` reads.
std::optional<std::string> origin_branch(std::string_view ref) {
  constexpr std::string_view prefix = "refs/remotes/origin/";
  if (ref.size() <= prefix.size() || ref.substr(0, prefix.size()) != prefix || ref == kOriginHead) return std::nullopt;
  return std::string(ref.substr(prefix.size()));
}

// The lines rev-parse printed before the folders (whose lines start with "/"), `told` left at
// the first folder.
std::vector<std::string_view> lines_before_folders(std::string_view& told) {
  std::vector<std::string_view> lines;
  while (!told.empty() && told.front() != '/') {
    const auto nl = told.find('\n');
    if (nl == std::string_view::npos) break;
    lines.push_back(told.substr(0, nl));
    told.remove_prefix(nl + 1);
  }
  return lines;
}

std::optional<fs::path> top_told(std::string_view told) {
  // Only git's line end goes: a folder name may itself end with white space.
  if (told.empty() || told.back() != '\n') return std::nullopt;
  told.remove_suffix(1);
  const auto nl = told.find('\n');
  if (nl == std::string_view::npos || nl == 0 || nl + 1 == told.size()) return std::nullopt;
  fs::path top(std::string(told.substr(nl + 1)));
  learn_repository(top, fs::path(std::string(told.substr(0, nl))));
  return top;
}

}  // namespace

error::ErrorResult<fs::path> Git::toplevel() const {
  VINTREL_TRY(std::string out, run_bytes(folder_, {"rev-parse", "--absolute-git-dir", "--show-toplevel"}, "rev-parse"));
  auto top = top_told(out);
  if (!top) return Error::tool("git rev-parse printed no folder");
  return std::move(*top);
}

error::ErrorResult<std::string> Git::resolve(std::string_view ref) const {
  return std::move(resolve_each({std::string(ref)}).front());
}

std::vector<error::ErrorResult<std::string>> Git::resolve_each(const std::vector<std::string>& refs) const {
  std::vector<std::optional<error::ErrorResult<std::string>>> told(refs.size());
  // The names the batch process answers, all asked at once.
  std::vector<std::string> names;
  std::vector<std::size_t> asked;
  detail::ObjectReader* reader = nullptr;
  for (std::size_t i = 0; i < refs.size(); ++i) {
    if (is_empty_tree(refs[i])) {
      told[i].emplace(refs[i]);
      continue;
    }
    std::string name = refs[i] + "^{commit}";
    auto* r = reader_for(name);
    if (!r) continue;
    reader = r;
    names.push_back(std::move(name));
    asked.push_back(i);
  }
  if (reader && !names.empty())
    if (auto answers = reader->ask("info", names)) {
      for (std::size_t k = 0; k < asked.size(); ++k) {
        auto& a = answers.value()[k];
        if (!a.found || a.type != "commit") told[asked[k]].emplace(Error::usage("unknown git ref: " + refs[asked[k]]));
        else told[asked[k]].emplace(std::move(a.id));
      }
    }
  std::vector<error::ErrorResult<std::string>> out;
  out.reserve(refs.size());
  for (std::size_t i = 0; i < refs.size(); ++i) {
    if (told[i]) {
      out.push_back(std::move(*told[i]));
      continue;
    }
    // git that ran to its end and refused the name (status 1) says it names no commit; a git
    // that could not start, did not end by itself, or died (128: a pack it could not map with
    // the memory it was allowed, a broken object) said nothing of it.
    const std::string name = refs[i] + "^{commit}";
    if (holds_nul({name})) {
      out.push_back(Error::usage("unknown git ref: " + refs[i]));
      continue;
    }
    const auto r = run_to_end(folder_, {"rev-parse", "--verify", "--quiet", "--end-of-options", name});
    if (!answered(r) || (r.code != 0 && r.code != 1)) out.push_back(Error::tool(failure_reason(r, "git rev-parse")));
    else if (r.code != 0) out.push_back(Error::usage("unknown git ref: " + refs[i]));
    else out.push_back(std::string(trim(text::to_utf8_lossy(r.stdout))));
  }
  return out;
}

namespace {

// The names of `git remote`'s output: one a line, trimmed, empty lines dropped.
std::vector<std::string> remote_names(std::string_view s) {
  std::vector<std::string> names;
  while (!s.empty()) {
    const auto nl = s.find('\n');
    const auto line = trim(s.substr(0, nl));
    if (!line.empty()) names.emplace_back(line);
    if (nl == std::string_view::npos) break;
    s.remove_prefix(nl + 1);
  }
  return names;
}

}  // namespace

error::ErrorResult<std::vector<std::string>> Git::index_files() const {
  VINTREL_TRY(std::string out, run_bytes(folder_, {"ls-files", "-z"}, "ls-files"));
  return split_nul(out);
}

bool is_revision_expression(std::string_view name) {
  if (name == "HEAD" || name == "@" || (name.size() > 5 && name.ends_with("_HEAD"))) return true;
  if (name.find("..") != std::string_view::npos || name.find("@{") != std::string_view::npos) return true;
  for (const char c : name)
    if (c == '~' || c == '^' || c == ':' || c == '?' || c == '*' || c == '[' || c == '\\' ||
        static_cast<unsigned char>(c) <= ' ' || c == 0x7f)
      return true;
  return false;
}

std::vector<std::string> Git::remotes() const {
  auto out = remotes_told();
  return out ? std::move(out).value() : std::vector<std::string>{};
}

error::ErrorResult<std::vector<std::string>> Git::remotes_told() const {
  const auto r = run_to_end(folder_, {"remote"});
  if (!answered(r)) return Error::tool(failure_reason(r, "git remote"));
  return r.code == 0 ? remote_names(text::to_utf8_lossy(r.stdout)) : std::vector<std::string>{};
}

std::optional<std::string> Git::branch_ref(std::string_view name) const {
  auto found = branch_ref_with(name, [this]() -> error::ErrorResult<std::vector<std::string>> { return remotes(); });
  return found ? std::move(found).value() : std::nullopt;
}

error::ErrorResult<std::optional<std::string>> Git::branch_ref_with(
    std::string_view name, const std::function<error::ErrorResult<std::vector<std::string>>()>& listed) const {
  // Whether `candidate` resolves; git's failure to answer is no answer.
  const auto resolves = [this](const std::string& candidate) -> error::ErrorResult<bool> {
    auto id = resolve(candidate);
    if (id) return true;
    if (id.error().kind() == Error::Kind::Usage) return false;
    return std::move(id).error();
  };
  if (is_revision_expression(name)) {
    // HEAD~1 is the local parent even where origin/HEAD~1 exists too.
    VINTREL_TRY(const bool own, resolves(std::string(name)));
    if (own) return std::optional<std::string>(std::string(name));
  } else {
    // A local branch needs no list of remotes.
    std::string local = "refs/heads/" + std::string(name);
    VINTREL_TRY(const bool there, resolves(local));
    if (there) return std::optional<std::string>(std::move(local));
  }
  VINTREL_TRY(auto names, listed());
  std::stable_partition(names.begin(), names.end(), [](const std::string& r) { return r == "origin"; });
  std::vector<std::string> candidates;
  for (const auto& r : names) candidates.push_back("refs/remotes/" + r + "/" + std::string(name));
  candidates.emplace_back(name);
  for (auto& c : candidates) {
    VINTREL_TRY(const bool there, resolves(c));
    if (there) return std::optional<std::string>(std::move(c));
  }
  return std::optional<std::string>();
}

std::optional<std::string> Git::ambiguity(std::string_view name, bool as_base) const {
  return std::move(ambiguities({{std::string(name), as_base}}).front());
}

std::vector<std::optional<std::string>> Git::ambiguities(const std::vector<std::pair<std::string, bool>>& names) const {
  std::vector<std::optional<std::string>> out(names.size());
  // The branch and the tag of each name that may be both, all asked of the batch process at once
  // when there is one.
  std::vector<std::string> refs;
  std::vector<std::size_t> asked;
  for (std::size_t i = 0; i < names.size(); ++i) {
    const std::string_view name = names[i].first;
    if (name.empty() || is_full_id(name) || is_empty_tree(name) || is_revision_expression(name) || name.front() == '-')
      continue;
    refs.push_back("refs/heads/" + names[i].first);
    refs.push_back("refs/tags/" + names[i].first);
    asked.push_back(i);
  }
  if (refs.empty()) return out;
  const auto commits = resolve_each(refs);
  for (std::size_t k = 0; k < asked.size(); ++k) {
    const auto& [n, as_base] = names[asked[k]];
    const auto& branch_commit = commits[2 * k];
    const auto& tag_commit = commits[2 * k + 1];
    if (!branch_commit || !tag_commit || *branch_commit == *tag_commit) continue;
    const std::string& branch = refs[2 * k];
    const std::string& tag = refs[2 * k + 1];
    out[asked[k]] = n + " is both the branch " + branch + " (" + branch_commit->substr(0, 12) + ") and the tag " + tag +
                    " (" + tag_commit->substr(0, 12) + "); " + (as_base ? "the branch " + branch : "the tag " + tag) +
                    " was taken";
  }
  return out;
}

std::optional<std::string> Git::merge_base(std::string_view first, std::string_view second) const {
  auto found = merge_base_of(first, second);
  return found ? std::move(found).value() : std::nullopt;
}

error::ErrorResult<std::optional<std::string>> Git::merge_base_of(std::string_view first,
                                                                  std::string_view second) const {
  const std::vector<std::string> args = {"merge-base", "--end-of-options", std::string(first), std::string(second)};
  if (holds_nul(args)) return std::optional<std::string>();
  const auto r = run_to_end(folder_, args);
  if (!answered(r)) return Error::tool(failure_reason(r, "git merge-base"));
  if (r.code != 0) return std::optional<std::string>();
  return std::optional<std::string>(std::string(trim(text::to_utf8_lossy(r.stdout))));
}

namespace {

// What a git run that must answer tells: its output when it ended with one of `answers` (the
// statuses that are answers: 0, and 1 for "none" where git says so), none when git could not
// run or failed otherwise.
struct Told {
  std::int32_t code = 0;
  std::string out;
};
std::optional<Told> told(const fs::path& folder, const std::vector<std::string>& args, bool one_answers) {
  const auto r = run_to_end(folder, args);
  if (r.error || !r.code || (*r.code != 0 && !(one_answers && *r.code == 1))) return std::nullopt;
  return Told{*r.code, r.stdout};
}

// ", or name the base with --base" when the base was not the user's own choice.
std::string or_name_the_base(Git::BaseNamed named) {
  return named == Git::BaseNamed::Chosen ? ", or name the base with --base" : "";
}

}  // namespace

std::optional<std::string> Git::range_advice(BaseNamed named) const {
  // A git that cannot answer tells nothing of the repository's state.
  const auto shallow = told(folder_, {"rev-parse", "--is-shallow-repository"}, false);
  if (!shallow) return std::nullopt;
  if (trim(shallow->out) == "true")
    return "the repository is a shallow clone, its history cut short: fetch more of it (git fetch --deepen=100, "
           "or git fetch --unshallow)" +
           or_name_the_base(named);
  const auto head = told(folder_, {"rev-parse", "--verify", "--quiet", "HEAD^{commit}"}, true);
  if (!head) return std::nullopt;
  if (head->code != 0) {
    const auto branch = told(folder_, {"symbolic-ref", "--quiet", "--short", "HEAD"}, true);
    const auto all = told(folder_, {"rev-parse", "--all"}, false);
    if (!branch || !all) return std::nullopt;
    const std::string name(trim(branch->out));
    if (trim(all->out).empty()) return "the repository has no commit yet: commit the change first (git commit)";
    if (!name.empty())
      return "HEAD names the branch " + name + ", which has no commit yet: commit the change on it first";
  }
  return rebase_advice(named);
}

std::optional<std::string> Git::rebase_advice(BaseNamed named) const {
  if (const auto repository = repository_folder(folder_)) {
    std::error_code ec;
    if (fs::is_directory(*repository / "rebase-merge", ec) || fs::is_directory(*repository / "rebase-apply", ec))
      return "a rebase is in progress, HEAD at the commit it stopped on: finish it (git rebase --continue, or git "
             "rebase --abort)" +
             or_name_the_base(named);
  }
  return std::nullopt;
}

std::optional<std::string> Git::missing_base_advice(std::string_view base, BaseNamed named) const {
  // An id, or an expression of other names, may lie beyond a history cut short: that is the
  // state's to say.
  if (is_revision_expression(base) || base.empty() || base.front() == '-' ||
      (base.size() >= 7 && base.find_first_not_of("0123456789abcdef") == std::string_view::npos))
    return std::nullopt;
  const auto listed = told(folder_, {"remote"}, false);
  if (!listed) return std::nullopt;
  auto names = remote_names(listed->out);
  if (names.empty()) return std::nullopt;
  std::stable_partition(names.begin(), names.end(), [](const std::string& r) { return r == "origin"; });
  const std::string b(base);
  return "there is no " + b + " in this clone: fetch it if " + names[0] + " has it (git fetch " + names[0] + " " + b +
         ")" + or_name_the_base(named);
}

error::ErrorResult<GitRange> Git::range(std::string_view base, std::string_view head, BaseNamed named) const {
  return range(base, head, RangeHints{Error::tool("not asked"), false, std::nullopt, true, {}, {}, std::nullopt},
               named);
}

error::ErrorResult<GitRange> Git::range(std::string_view base, std::string_view head, const RangeHints& hints,
                                        BaseNamed named) const {
  Unsettled why = Unsettled::Head;
  auto settled = settle_range(base, head, hints, why);
  if (settled || settled.error().kind() != Error::Kind::Usage) return settled;
  std::optional<std::string> advice;
  if (why == Unsettled::Base) advice = missing_base_advice(base, named);
  if (!advice) advice = range_advice(named);
  if (!advice) return settled;
  return Error::usage(settled.error().text() + ": " + *advice);
}

bool Git::hints_may_tell(std::string_view base, std::string_view head) {
  return is_hex_id(base) && is_hex_id(head) && !is_empty_tree(base);
}

Git::RangeHints Git::range_hints(std::string_view base, std::string_view head) const {
  RangeHints hints{Error::tool("not asked"), false, std::nullopt, true, {}, {}, std::nullopt};
  // Ids, full or abbreviated, cannot be taken for options. The ids of head and base come first, then the
  // merge-bases ("^<id>", git's first one first), the refs named "<anything>/<base><anything>"
  // (among them ".../<base>" and ".../<base>/HEAD": what a branch of that name, local or remote,
  // resolves through; one pattern, as git matches each ref against each), the commits of base
  // and head, then the repository's folder and the top folder.
  std::optional<std::string> out;
  if (hints_may_tell(base, head)) {
    const std::string b(base), h(head);
    auto told = run_bytes(folder_,
                          {"rev-parse", b + "..." + h, "--glob=refs/*/" + b + "*", b + "^{commit}", h + "^{commit}",
                           "--absolute-git-dir", "--show-toplevel"},
                          "rev-parse");
    if (told) out = std::move(told).value();
  }
  if (out) {
    std::string_view rest = *out;
    std::vector<std::string> plain;
    std::optional<std::string> first_base;
    for (const auto line : lines_before_folders(rest)) {
      if (!line.empty() && line.front() == '^') {
        if (!first_base) first_base = std::string(line.substr(1));
      } else {
        plain.emplace_back(line);
      }
    }
    auto top = plain.size() >= 4 ? top_told(rest) : std::nullopt;
    if (top) {
      hints.top = std::move(*top);
      hints.answered = true;
      hints.merge_base = std::move(first_base);
      hints.remote_branch_possible = plain.size() != 4;  // beyond the two ids and their commits
      hints.base_commit = plain[plain.size() - 2];
      hints.head_commit = plain.back();
      return hints;
    }
  }
  if (base.empty()) {
    // No base: the run tells the folders, then the ref origin's HEAD resolves through, when it
    // resolves (else it ends with status 1, the folders told).
    const auto r = run_to_end(folder_, {"rev-parse", "--absolute-git-dir", "--show-toplevel", "--symbolic-full-name",
                                        "--verify", "--quiet", std::string(kOriginHead)});
    if (answered(r) && (r.code == 0 || r.code == 1)) {
      const std::string_view told = r.stdout;
      const auto first = told.find('\n');
      const auto second = first == std::string_view::npos ? first : told.find('\n', first + 1);
      if (second != std::string_view::npos) {
        if (auto top = top_told(told.substr(0, second + 1))) {
          hints.top = std::move(*top);
          if (r.code == 0) hints.origin_head = origin_branch(trim(told.substr(second + 1)));
          return hints;
        }
      }
    }
  }
  if (names_may_tell(base, head)) {
    // Two names: the same run tells the merge-base of the two as git reads them, the range
    // taking it only where it reads the base alike. The two ids, then the merge-bases, then the
    // folders; a name that does not resolve fails the run, and the top folder is asked alone.
    // Of a base that is no expression, the refs "refs/remotes/<anything>/<base>" come before the
    // folders: with none, no remote's branch can be what it names, and its remotes are not listed.
    const std::string b(base), h(head);
    const bool plain_name = !is_revision_expression(base);
    std::vector<std::string> args{"rev-parse", b + "..." + h};
    if (plain_name) args.push_back("--glob=refs/remotes/*/" + b);
    args.insert(args.end(), {"--absolute-git-dir", "--show-toplevel"});
    if (auto told = run_bytes(folder_, args, "rev-parse")) {
      std::string_view rest = *told;
      const auto lines = lines_before_folders(rest);
      if (auto top = top_told(rest)) {
        hints.top = std::move(*top);
        std::size_t ids = 0;
        for (const auto line : lines) ids += line.empty() || line.front() != '^' ? 1 : 0;
        if (ids >= 2 && is_full_id(lines[0]) && is_full_id(lines[1])) {
          if (lines.size() >= 3 && lines[2].size() > 1 && lines[2].front() == '^' && is_full_id(lines[2].substr(1)))
            hints.merge_base = std::string(lines[2].substr(1));
          if (plain_name) hints.remote_branch_possible = ids > 2;  // beyond the two ids
        }
        return hints;
      }
    }
  }
  hints.top = toplevel();
  return hints;
}

bool Git::names_may_tell(std::string_view base, std::string_view head) {
  // Neither can be taken for an option nor joined into another expression than "base...head".
  const auto plain = [](std::string_view n) {
    return !n.empty() && n.front() != '-' && n.find("..") == std::string_view::npos &&
           n.find_first_of(std::string_view(":\0 \t\n\r", 6)) == std::string_view::npos;
  };
  return !hints_may_tell(base, head) && plain(base) && plain(head) && !is_empty_tree(base);
}

error::ErrorResult<GitRange> Git::settle_range(std::string_view base, std::string_view head, const RangeHints& hints,
                                               Unsettled& why) const {
  // What the hints do not tell: the merge-base of the two names as git reads them is asked for
  // at once, while the names are resolved, and used only if it turns out to be the answer; the
  // list of remotes only once no local branch and no expression is the base (most names are a
  // local branch), while that merge-base is still computed.
  const bool known = hints.answered;
  const auto no_merge_base = [&] {
    why = Unsettled::NoMergeBase;
    return Error::usage("no merge-base between " + std::string(base) + " and " + std::string(head));
  };
  // No ref can be taken for the base: the two commits and their merge-base are all there is.
  if (known && !hints.remote_branch_possible && !hints.head_commit.empty() && !hints.base_commit.empty()) {
    std::optional<std::string> mb;
    if (hints.base_commit == hints.head_commit) {
      mb = hints.base_commit;
    } else if (hints.merge_base && !hints.merge_base->empty()) {
      mb = hints.merge_base;
    } else {
      VINTREL_TRY(mb, merge_base_of(hints.base_commit, hints.head_commit));
    }
    if (!mb) return no_merge_base();
    return GitRange{std::move(*mb), hints.head_commit, std::string(base)};
  }
  std::optional<Started> guessed;
  if (!known && !hints.merge_base && !is_empty_tree(base) && !holds_nul({std::string(base), std::string(head)}))
    guessed.emplace(folder_,
                    std::vector<std::string>{"merge-base", "--end-of-options", std::string(base), std::string(head)});
  why = Unsettled::Head;
  VINTREL_TRY(std::string head_id, resolve(head));
  // The empty tree is named as the repository names its objects: git knows only that one.
  if (is_empty_tree(base)) return GitRange{std::string(empty_tree_like(head_id)), head_id, std::string(base)};
  why = Unsettled::Base;
  // A revision expression that resolves is its own answer (HEAD~1 is the local parent), asked
  // once; a name, or an expression that does not resolve, may be a branch of a remote.
  std::optional<std::string> own;
  if (is_revision_expression(base)) {
    auto id = resolve(base);
    if (id) own = std::move(id).value();
    else if (id.error().kind() != Error::Kind::Usage) return std::move(id).error();
  }
  std::optional<std::string> ref;
  if (own) {
    ref = std::string(base);
  } else {
    VINTREL_TRY(ref, branch_ref_with(base, [&]() -> error::ErrorResult<std::vector<std::string>> {
                  if (!hints.remote_branch_possible) return std::vector<std::string>{};
                  return remotes_told();
                }));
  }
  std::string base_id;
  if (own) {
    base_id = *own;
  } else {
    VINTREL_TRY(std::string id, resolve(ref ? std::string_view(*ref) : base));
    base_id = std::move(id);
  }
  std::optional<std::string> mb;
  std::optional<std::string> guess;
  if (known || hints.merge_base) {
    guess = hints.merge_base;
  } else if (guessed && guessed->output()) {
    guess = std::string(trim(*guessed->output()));
  }
  if (base_id == head_id) {
    mb = base_id;  // a commit is its own merge-base
  } else if (guess && !guess->empty() && (own || resolve(base).value_or("") == base_id)) {
    mb = std::move(guess);
  } else {
    VINTREL_TRY(mb, merge_base_of(base_id, head_id));
  }
  if (!mb) return no_merge_base();
  return GitRange{std::move(*mb), std::move(head_id), std::string(base)};
}

std::optional<std::string> Git::default_branch() const {
  constexpr std::string_view prefix = "refs/remotes/origin/";
  if (auto out = run({"symbolic-ref", "--quiet", std::string(kOriginHead)})) {
    const auto t = trim(*out);
    if (t.size() >= prefix.size() && t.substr(0, prefix.size()) == prefix) return std::string(t.substr(prefix.size()));
  }
  for (const char* name : {"main", "master", "develop"})
    if (branch_ref(name)) return std::string(name);
  return std::nullopt;
}

std::optional<fs::path> Git::common_dir() const {
  auto out = run_bytes(folder_, {"rev-parse", "--git-common-dir"}, "rev-parse");
  if (!out) return std::nullopt;
  std::string p = std::move(*out);
  if (!p.empty() && p.back() == '\n') p.pop_back();
  if (!p.empty() && p[0] == '/') return fs::path(p);
  return folder_ / p;
}

std::vector<std::string> Git::promisor_packs() const {
  std::vector<std::string> packs;
  const auto repository = repository_folder(folder_);
  if (!repository) return packs;
  // The names of the folder as its listing gives them, none made into a path: "<pack>.promisor",
  // a name that is no more than the extension being none.
  constexpr std::string_view kPromisor = ".promisor";
  DIR* listing = ::opendir((common_of(*repository) / "objects" / "pack").c_str());
  if (!listing) return packs;
  while (const dirent* e = ::readdir(listing)) {
    const std::string_view name(e->d_name);
    if (name.size() > kPromisor.size() && name.ends_with(kPromisor)) packs.emplace_back(name);
  }
  ::closedir(listing);
  std::sort(packs.begin(), packs.end());
  return packs;
}

std::optional<std::string> Git::fetched_since(const std::vector<std::string>& before) const {
  const auto now = promisor_packs();
  std::size_t added = 0;
  for (const auto& pack : now)
    if (!std::binary_search(before.begin(), before.end(), pack)) ++added;
  if (added == 0) return std::nullopt;
  return "git fetched objects this partial clone lacked from its promisor remote (" + std::to_string(added) +
         (added == 1 ? " pack" : " packs") + " added to its objects)";
}

namespace {

// The lines of git's output for `args` (without their line feeds), each kept to its first
// `longest` bytes, given to `on_line` as they come.
// What reads one git run's standard output to the sink it is given, as `read_git` does.
using GitOutput = std::function<error::ErrorResult<void>(const std::function<bool(std::string_view)>&)>;

error::ErrorResult<void> patch_lines(const GitOutput& output, std::size_t longest,
                                     const std::function<void(std::string_view)>& on_line) {
  std::string carry;
  const auto line = [&] {
    on_line(carry);
    carry.clear();
  };
  VINTREL_CHECK(output([&](std::string_view piece) {
    for (auto nl = piece.find('\n'); nl != std::string_view::npos; nl = piece.find('\n')) {
      if (carry.size() < longest) carry.append(piece.substr(0, std::min(nl, longest - carry.size())));
      line();
      piece.remove_prefix(nl + 1);
    }
    if (carry.size() < longest) carry.append(piece.substr(0, longest - carry.size()));
    return true;
  }));
  line();
  return {};
}

error::ErrorResult<void> patch_lines(const fs::path& folder, const std::vector<std::string>& args,
                                     std::string_view subcommand, std::size_t longest,
                                     const std::function<void(std::string_view)>& on_line) {
  return patch_lines([&](const auto& sink) { return stream_committed(folder, args, subcommand, sink); }, longest,
                     on_line);
}

// The file diffs of git's patch output for `args`, read as bytes as it comes (a large patch is
// not held beside the files made of it), each file kept as `caps` says, failures named by
// "git <subcommand>": each path as `text::name_text` gives it, so that names which are not UTF-8
// stay apart, and the other texts as valid UTF-8. No file is lost to another's size: every file
// is read, its counts exact, and a file past a cap tells how many of its lines were left out.
// A file whose type changes (a file that becomes a link, say) is one file, modified, as git's
// listing gives it, though the patch shows it removed then added.
error::ErrorResult<std::vector<diff::FileDiff>> named_diff(const GitOutput& output, const diff::LineCaps& caps) {
  std::vector<diff::FileDiff> files;
  diff::Reader reader(
      diff::PathForm::Bytes,
      [&files](diff::ReadFile&& f) {
        if (!files.empty() && f.diff.status == diff::DiffStatus::Added &&
            files.back().status == diff::DiffStatus::Deleted && files.back().path == f.diff.path) {
          diff::FileDiff& was = files.back();
          was.status = diff::DiffStatus::Modified;
          was.binary = was.binary || f.diff.binary;
          was.added += f.diff.added;
          was.removed += f.diff.removed;
          if (was.cut_lines == 0) {
            for (auto& h : f.diff.hunks) was.hunks.push_back(std::move(h));
            was.cut_lines = f.diff.cut_lines;
          } else {
            for (const auto& h : f.diff.hunks) was.cut_lines += h.lines.size();
            was.cut_lines += f.diff.cut_lines;
          }
          return;
        }
        files.push_back(std::move(f.diff));
      },
      caps);
  bool utf8 = true;  // the whole output so far
  // Only a line's start tells what it is: past what is kept of a text, a long line is kept in
  // part, long enough for any header.
  const std::size_t longest =
      caps.line_bytes >= SIZE_MAX - 1 ? SIZE_MAX : std::max<std::size_t>(caps.line_bytes, 65536) + 1;
  VINTREL_CHECK(patch_lines(output, longest, [&](std::string_view line) {
    utf8 = utf8 && text::is_utf8(line);
    reader.line(line);
  }));
  reader.finish();
  const auto fix = [](std::string& s) {
    if (!text::is_utf8(s)) s = text::to_utf8_lossy(s);
  };
  for (auto& f : files) {
    if (!text::is_name_text(f.path)) f.path = text::name_text(f.path);
    if (f.old_path && !text::is_name_text(*f.old_path)) f.old_path = text::name_text(*f.old_path);
    if (utf8) continue;
    for (auto& h : f.hunks) {
      fix(h.header);
      for (auto& l : h.lines) fix(l.code);
    }
  }
  return files;
}

error::ErrorResult<std::vector<diff::FileDiff>> named_diff(const fs::path& folder, const std::vector<std::string>& args,
                                                           std::string_view subcommand, const diff::LineCaps& caps) {
  return named_diff([&](const auto& sink) { return stream_committed(folder, args, subcommand, sink); }, caps);
}

// The arguments of `diff`.
std::vector<std::string> range_diff_args(const GitRange& range, std::uint32_t context) {
  std::vector<std::string> args = kDiffConfig;
  args.insert(args.end(), {"diff", "-M50%", std::string(kRenameLimit)});
  append_diff_form(args, context);
  args.insert(args.end(), {"--end-of-options", range.base, range.head, "--"});
  return args;
}

void sort_by_path(std::vector<diff::FileDiff>& files) {
  std::stable_sort(files.begin(), files.end(),
                   [](const diff::FileDiff& a, const diff::FileDiff& b) { return a.path < b.path; });
}

}  // namespace

error::ErrorResult<std::vector<diff::FileDiff>> Git::diff(const GitRange& range, std::uint32_t context,
                                                          const diff::LineCaps& caps) const {
  VINTREL_TRY(auto files, named_diff(folder_, range_diff_args(range, context), "diff", caps));
  sort_by_path(files);
  return files;
}

namespace {

// The arguments of `diff_paths` and `diff_paths_each`.
std::vector<std::string> paths_args(const GitRange& range, std::uint32_t context, const std::vector<std::string>& paths,
                                    std::uint32_t threshold = 50) {
  std::vector<std::string> args = kDiffConfig;
  args.insert(args.end(),
              {"--literal-pathspecs", "diff", "-M" + std::to_string(threshold) + "%", std::string(kRenameLimit)});
  append_diff_form(args, context);
  args.insert(args.end(), {"--end-of-options", range.base, range.head, "--"});
  args.insert(args.end(), paths.begin(), paths.end());
  return args;
}

// A file's header as `diff` names it: paths as `text::name_text` gives them, no hunks.
diff::FileDiff named_header(const diff::FileDiff& f) {
  diff::FileDiff h;
  h.path = text::is_name_text(f.path) ? f.path : text::name_text(f.path);
  if (f.old_path) h.old_path = text::is_name_text(*f.old_path) ? *f.old_path : text::name_text(*f.old_path);
  h.status = f.status;
  h.similarity = f.similarity;
  h.binary = f.binary;
  h.added = f.added;
  h.removed = f.removed;
  h.cut_lines = f.cut_lines;
  return h;
}

}  // namespace

error::ErrorResult<void> Git::diff_paths_each(const GitRange& range, std::uint32_t context,
                                              const std::vector<std::string>& paths, const DiffSink& sink) const {
  // The header of the file being read, named once for all its hunks.
  std::optional<diff::FileDiff> header;
  const diff::FileDiff* seen = nullptr;
  const auto named = [&](const diff::FileDiff& f) -> const diff::FileDiff& {
    if (seen != &f || !header) {
      header = named_header(f);
      seen = &f;
    }
    return *header;
  };
  diff::LineSink lines;
  lines.hunk = [&](const diff::FileDiff& f, const diff::Hunk& h) {
    diff::Hunk copy = h;
    if (!text::is_utf8(copy.header)) copy.header = text::to_utf8_lossy(copy.header);
    sink.hunk(named(f), copy);
  };
  lines.line = [&](const diff::FileDiff& f, diff::DiffLine&& l) {
    if (!text::is_utf8(l.code)) l.code = text::to_utf8_lossy(l.code);
    sink.line(named(f), std::move(l));
  };
  diff::Reader reader(
      diff::PathForm::Bytes,
      [&](diff::ReadFile&& f) {
        header.reset();
        seen = nullptr;
        sink.file(named_header(f.diff));
      },
      std::move(lines));
  VINTREL_CHECK(patch_lines(folder_, paths_args(range, context, paths), "diff", SIZE_MAX,
                            [&](std::string_view line) { reader.line(line); }));
  reader.finish();
  return {};
}

error::ErrorResult<std::vector<diff::FileDiff>> Git::diff_paths(const GitRange& range, std::uint32_t context,
                                                                const std::vector<std::string>& paths,
                                                                const diff::LineCaps& caps,
                                                                std::uint32_t threshold) const {
  return named_diff(folder_, paths_args(range, context, paths, threshold), "diff", caps);
}

namespace {

// The arguments of one `diff_stream` run.
std::vector<std::string> diff_stream_args(std::string_view base, std::string_view head, std::uint32_t threshold,
                                          std::uint32_t context, DiffOutput outputs) {
  std::vector<std::string> args = kDiffConfig;
  args.emplace_back("diff");
  if (has(outputs, DiffOutput::NameStatus)) args.emplace_back("--name-status");
  if (has(outputs, DiffOutput::Raw)) args.insert(args.end(), {"--raw", "--no-abbrev"});
  if (has(outputs, DiffOutput::NumStat)) args.emplace_back("--numstat");
  if (has(outputs, DiffOutput::Patch)) args.emplace_back("--patch");
  args.emplace_back("-z");
  args.push_back("-M" + std::to_string(threshold) + "%");
  args.emplace_back(kRenameLimit);
  append_diff_form(args, context);
  args.insert(args.end(), {"--end-of-options", std::string(base), std::string(head), "--"});
  return args;
}

}  // namespace

struct StartedDiff::Run {
  std::optional<file::TempFolder> own;  // the git folder it reads through, when it needs one
  std::optional<exec::Child> child;     // absent when an argument holds a NUL
};

StartedDiff::StartedDiff() = default;
StartedDiff::~StartedDiff() = default;
StartedDiff::StartedDiff(StartedDiff&&) noexcept = default;
StartedDiff& StartedDiff::operator=(StartedDiff&&) noexcept = default;

void StartedDiff::kill() {
  if (run_ && run_->child) run_->child->kill();
}

error::ErrorResult<void> Git::diff_stream(std::string_view base, std::string_view head, std::uint32_t threshold,
                                          std::uint32_t context, DiffOutput outputs,
                                          const std::function<bool(std::string_view)>& sink) const {
  return stream_committed(folder_, diff_stream_args(base, head, threshold, context, outputs), "diff", sink, nullptr);
}

error::ErrorResult<std::string> Git::unchanged_content_counts(std::string_view base, std::string_view head,
                                                              const std::vector<std::string>& paths) const {
  std::vector<std::string> args = kDiffConfig;
  // Only renames of the very same blob are looked for: git pairs them by their ids, reads no
  // other file, and reads each blob once to tell whether it is binary; so are the modified
  // files named, whose content is the same (git reads it to tell the same).
  args.insert(args.end(), {"--literal-pathspecs", "diff", "--numstat", "-z", "-M100%", "--diff-filter=RM"});
  append_diff_form(args, std::nullopt);
  args.insert(args.end(), {"--end-of-options", std::string(base), std::string(head), "--"});
  if (paths.size() <= tuning::kMostGitPathsNamed) args.insert(args.end(), paths.begin(), paths.end());
  std::string out;
  VINTREL_CHECK(stream_committed(
      folder_, std::move(args), "diff",
      [&](std::string_view piece) {
        if (out.size() + piece.size() > tuning::kGitOutput) return false;
        out.append(piece);
        return true;
      },
      nullptr));
  return out;
}

bool Git::renames_skipped(std::string_view notices) {
  return notices.find("rename detection was skipped") != std::string_view::npos;
}

StartedDiff Git::start_diff(std::string_view base, std::string_view head, std::uint32_t threshold,
                            std::uint32_t context, DiffOutput outputs) const {
  return start_run(diff_stream_args(base, head, threshold, context, outputs));
}

StartedDiff Git::start_diff(const GitRange& range, std::uint32_t context) const {
  return start_run(range_diff_args(range, context));
}

StartedDiff Git::start_run(std::vector<std::string> args) const {
  StartedDiff started;
  started.run_ = std::make_unique<StartedDiff::Run>();
  if (!holds_nul(args)) {
    const auto options = committed_options(folder_, args, started.run_->own);
    started.run_->child.emplace("git", with_prefix(args), options, exec::ChildInput::Null);
  }
  return started;
}

error::ErrorResult<std::vector<diff::FileDiff>> Git::diff(StartedDiff started, const diff::LineCaps& caps) const {
  if (!started.run_ || !started.run_->child) return Error::tool(label_of("diff") + ": an argument holds a NUL byte");
  exec::Child& child = *started.run_->child;
  VINTREL_TRY(auto files, named_diff([&](const auto& sink) { return read_git(child, "diff", sink); }, caps));
  sort_by_path(files);
  return files;
}

bool Git::subject_with_diff(const GitRange& range) {
  return is_full_id(range.base) && is_full_id(range.head) && !is_empty_tree(range.base);
}

StartedDiff Git::start_subject_and_diff(const GitRange& range, std::uint32_t context) const {
  // git reads "head base" and diffs head against base as if base were its parent, after the
  // subject: the diff `range_diff_args` asks for, by the same options.
  std::vector<std::string> args = kDiffConfig;
  args.insert(args.end(), {"diff-tree", "--stdin", "--always", "-r", "-p", "--no-show-signature", "--no-notes",
                           "--encoding=UTF-8", "--format=%s", "-M50%", std::string(kRenameLimit)});
  append_diff_form(args, context);
  StartedDiff started;
  started.run_ = std::make_unique<StartedDiff::Run>();
  if (!subject_with_diff(range)) return started;
  const auto options = committed_options(folder_, args, started.run_->own);
  exec::Child& child = started.run_->child.emplace("git", with_prefix(args), options, exec::ChildInput::Pipe);
  // The line fits an empty pipe whole; the input then ends, and git with it. A line not written
  // whole ends the run, whose reading then fails: git never answers another question.
  bool written = false;
  if (const int in = child.duplicate_input(); in >= 0) {
    written = file::write_all(in, range.head + " " + range.base + "\n").ok();
    ::close(in);
  }
  if (!written) child.kill();
  child.end_input();
  return started;
}

error::ErrorResult<Git::SubjectAndDiff> Git::subject_and_diff(StartedDiff started, const diff::LineCaps& caps) const {
  if (!started.run_ || !started.run_->child) return Error::tool(label_of("diff-tree") + ": not two commits to diff");
  exec::Child& child = *started.run_->child;
  SubjectAndDiff out;
  // The subject's line comes first, then a blank line when a diff follows.
  enum class At { Subject, Blank, Diff } at = At::Subject;
  VINTREL_TRY(out.files, named_diff(
                             [&](const auto& sink) {
                               return read_git(child, "diff-tree", [&](std::string_view piece) {
                                 if (at == At::Subject) {
                                   const auto nl = piece.find('\n');
                                   out.subject.append(piece.substr(0, nl));
                                   if (nl == std::string_view::npos) return true;
                                   piece.remove_prefix(nl + 1);
                                   at = At::Blank;
                                 }
                                 if (at == At::Blank) {
                                   if (piece.empty()) return true;
                                   if (piece.front() == '\n') piece.remove_prefix(1);
                                   at = At::Diff;
                                 }
                                 return piece.empty() || sink(piece);
                               });
                             },
                             caps));
  out.subject = std::string(trim(out.subject));
  sort_by_path(out.files);
  return out;
}

error::ErrorResult<void> Git::read_diff(StartedDiff started, const std::function<bool(std::string_view)>& sink,
                                        std::string* notices) const {
  if (!started.run_ || !started.run_->child) return Error::tool(label_of("diff") + ": an argument holds a NUL byte");
  return read_git(*started.run_->child, "diff", sink, notices);
}

namespace {

// What git answers to "contents revision:path" for each ask, through `reader`: asked by id where
// a commit's trees tell what the path names, by the path otherwise, each object once.
using RevisionPath = std::pair<std::string_view, std::string_view>;
error::ErrorResult<std::vector<detail::ObjectReader::Answer>> contents_at(detail::ObjectReader& reader,
                                                                          const std::vector<RevisionPath>& asks) {
  using Found = detail::TreePaths::Found;
  std::vector<Found> found(asks.size());
  const auto read = [&reader](std::string_view command, const std::vector<std::string>& names) {
    return reader.ask(command, names);
  };
  const auto index = reader.index_if_read();
  std::vector<std::string_view> revisions;  // in the order first asked
  std::unordered_map<std::string_view, std::vector<std::size_t>> asked;
  for (std::size_t i = 0; i < asks.size(); ++i) {
    auto& of = asked[asks[i].first];
    if (of.empty()) revisions.push_back(asks[i].first);
    of.push_back(i);
  }
  for (const auto revision : revisions) {
    // A commit's id names one tree for good; another name is left to git, as it reads it.
    if (!is_full_id(revision)) continue;
    VINTREL_TRY(const auto root, reader.tree_of(revision));
    if (!root) continue;  // git names no tree: it is asked by the paths
    const auto& of = asked[revision];
    std::vector<std::string_view> paths;
    paths.reserve(of.size());
    for (const auto i : of) paths.push_back(asks[i].second);
    VINTREL_TRY(auto got, reader.tree_paths().find(*root, paths, index, read));
    for (std::size_t k = 0; k < of.size(); ++k) found[of[k]] = std::move(got[k]);
  }
  constexpr std::size_t kNone = static_cast<std::size_t>(-1);
  std::vector<std::string> names;
  std::vector<std::size_t> name_of(asks.size(), kNone);
  std::unordered_map<std::string_view, std::size_t> by_id;
  for (std::size_t i = 0; i < asks.size(); ++i) {
    if (found[i].what == Found::What::Nothing) continue;
    if (found[i].what == Found::What::Object) {
      const auto [it, fresh] = by_id.try_emplace(found[i].id, names.size());
      if (fresh) names.push_back(found[i].id);
      name_of[i] = it->second;
    } else {
      name_of[i] = names.size();
      names.push_back(std::string(asks[i].first) + ":" + std::string(asks[i].second));
    }
  }
  std::vector<detail::ObjectReader::Answer> out(asks.size());
  if (names.empty()) return out;
  VINTREL_TRY(auto answers, reader.ask("contents", names));
  // An answer goes whole to the last that asked for it, copied to the others.
  std::vector<std::size_t> last(names.size(), kNone);
  for (std::size_t i = 0; i < asks.size(); ++i)
    if (name_of[i] != kNone) last[name_of[i]] = i;
  for (std::size_t i = 0; i < asks.size(); ++i) {
    const std::size_t n = name_of[i];
    if (n == kNone) continue;
    if (last[n] == i) {
      out[i] = std::move(answers[n]);
    } else {
      out[i] = answers[n];
    }
  }
  return out;
}

}  // namespace

std::optional<std::string> Git::file_at(std::string_view revision, std::string_view path) const {
  if (is_empty_tree(revision)) return std::nullopt;
  const std::string name = std::string(revision) + ":" + std::string(path);
  if (auto* reader = reader_for(name)) {
    if (auto answers = contents_at(*reader, {RevisionPath(revision, path)})) return blob_text(answers.value()[0]);
  }
  auto out = run({"cat-file", "blob", "--end-of-options", name});
  if (!out) return std::nullopt;
  return std::move(*out);
}

namespace {

// The texts of `paths` at `revision` through `reader`.
error::ErrorResult<std::vector<FileText>> read_files(detail::ObjectReader& reader, std::string_view revision,
                                                     const std::vector<std::string>& paths) {
  std::vector<FileText> out;
  out.reserve(paths.size());
  for (const auto& p : paths) out.emplace_back(p, std::nullopt);
  // A NUL cannot be sent and names no file.
  if (paths.empty() || is_empty_tree(revision) || revision.find('\0') != std::string_view::npos) return out;
  std::vector<RevisionPath> asks;
  asks.reserve(paths.size());
  for (const auto& p : paths) asks.emplace_back(revision, p);
  VINTREL_TRY(auto answers, contents_at(reader, asks));
  for (std::size_t i = 0; i < paths.size(); ++i) out[i].second = blob_text(answers[i]);
  return out;
}

}  // namespace

error::ErrorResult<std::vector<FileText>> Git::files_at(std::string_view revision,
                                                        const std::vector<std::string>& paths) const {
  bool usable = !paths.empty() && !is_empty_tree(revision);
  for (const auto& p : paths) {
    usable = usable && reader_for(std::string(revision) + ":" + p) != nullptr;
    if (!usable) break;
  }
  if (usable) {
    if (auto read = read_files(*reader_, revision, paths)) return read;
  }
  return detail::files_at(*this, revision, paths, tuning::kGitOutput);
}

error::ErrorResult<std::vector<std::vector<FileText>>> Git::files_at_each(
    const std::vector<RevisionPaths>& asks) const {
  std::vector<std::vector<FileText>> out(asks.size());
  std::vector<RevisionPath> names;
  std::vector<std::pair<std::size_t, std::size_t>> asked;  // (ask, path) of each name
  bool usable = true;
  for (std::size_t i = 0; i < asks.size(); ++i) {
    const auto& [revision, paths] = asks[i];
    out[i].reserve(paths.size());
    for (const auto& p : paths) out[i].emplace_back(p, std::nullopt);
    // A NUL cannot be sent and names no file.
    if (is_empty_tree(revision) || revision.find('\0') != std::string::npos) continue;
    for (std::size_t k = 0; k < paths.size(); ++k) {
      names.emplace_back(revision, paths[k]);
      asked.emplace_back(i, k);
      usable = usable && reader_for(revision + ":" + paths[k]) != nullptr;
    }
  }
  if (names.empty()) return out;
  if (usable) {
    if (auto answers = contents_at(*reader_, names)) {
      for (std::size_t n = 0; n < names.size(); ++n)
        out[asked[n].first][asked[n].second].second = blob_text(answers.value()[n]);
      return out;
    }
  }
  // Each revision on its own otherwise.
  for (std::size_t i = 0; i < asks.size(); ++i) {
    VINTREL_TRY(out[i], files_at(asks[i].revision, asks[i].paths));
  }
  return out;
}

error::ErrorResult<std::vector<std::optional<std::string>>> Git::blobs(const std::vector<std::string>& ids) const {
  VINTREL_TRY(auto out, blob_bytes(ids));
  for (auto& text : out)
    if (text && !text::is_utf8(*text)) *text = text::to_utf8_lossy(*text);
  return out;
}

namespace {

// The answers to `command` ("contents" or "info") of `ids`, by the front end's batch process
// when it has one that answers, by one of their own otherwise.
error::ErrorResult<std::vector<detail::ObjectReader::Answer>> blob_answers(detail::ObjectReader* reader,
                                                                           const fs::path& folder,
                                                                           const std::vector<std::string>& ids,
                                                                           bool as_text,
                                                                           std::string_view command = "contents") {
  std::optional<error::ErrorResult<std::vector<detail::ObjectReader::Answer>>> answers;
  if (reader) answers = reader->ask(command, ids, as_text);
  if (!answers || !answers->ok()) {
    detail::ObjectReader own(folder, tuning::kGitOutput, detail::ObjectReader::Filters::NotListed);
    answers = own.ask(command, ids, as_text);
  }
  return std::move(*answers);
}

bool is_blob(const detail::ObjectReader::Answer& a) { return a.found && a.type == "blob"; }

}  // namespace

bool looks_binary(std::string_view bytes) { return bytes.substr(0, kBinaryProbe).find('\0') != std::string_view::npos; }

error::ErrorResult<std::vector<std::optional<std::string>>> Git::blob_bytes(const std::vector<std::string>& ids) const {
  std::vector<std::optional<std::string>> out(ids.size());
  if (ids.empty()) return out;
  VINTREL_TRY(auto answers, blob_answers(reader_for({}), folder_, ids, false));
  for (std::size_t i = 0; i < ids.size(); ++i) {
    auto& a = answers[i];
    if (is_blob(a) && a.body) out[i] = std::move(*a.body);
  }
  return out;
}

error::ErrorResult<std::vector<BlobText>> Git::text_blobs(const std::vector<std::string>& ids,
                                                          std::optional<std::uint64_t> largest) const {
  std::vector<BlobText> out(ids.size());
  if (ids.empty()) return out;
  // The blobs read: all, or those of at most `largest` bytes.
  std::vector<std::size_t> read;
  std::vector<std::string> asked;
  if (largest) {
    VINTREL_TRY(auto sizes, blob_answers(reader_for({}), folder_, ids, false, "info"));
    for (std::size_t i = 0; i < ids.size(); ++i) {
      if (!is_blob(sizes[i])) continue;
      if (sizes[i].size > *largest) {
        out[i].unread = true;
        continue;
      }
      read.push_back(i);
      asked.push_back(ids[i]);
    }
  } else {
    for (std::size_t i = 0; i < ids.size(); ++i) read.push_back(i);
    asked = ids;
  }
  if (asked.empty()) return out;
  VINTREL_TRY(auto answers, blob_answers(reader_for({}), folder_, asked, true));
  for (std::size_t k = 0; k < read.size(); ++k) {
    auto& a = answers[k];
    if (!is_blob(a)) continue;
    BlobText& b = out[read[k]];
    b.binary = a.binary;
    if (a.body) b.bytes = std::move(*a.body);
  }
  return out;
}

namespace detail {

error::ErrorResult<std::vector<FileText>> files_at(const Git& git, std::string_view revision,
                                                   const std::vector<std::string>& paths, std::uint64_t max_output) {
  if (paths.empty() || is_empty_tree(revision) || revision.find('\0') != std::string_view::npos) {
    std::vector<FileText> out;
    for (const auto& p : paths) out.emplace_back(p, std::nullopt);
    return out;
  }
  ObjectReader reader(git.folder(), max_output, ObjectReader::Filters::NotListed);
  return read_files(reader, revision, paths);
}

}  // namespace detail

error::ErrorResult<std::vector<std::string>> Git::ls_files(std::string_view revision) const {
  std::vector<std::string> out;
  VINTREL_CHECK(ls_files(revision, [&out](std::vector<std::string>& names) {
    if (out.empty()) {
      out = std::move(names);
    } else {
      out.insert(out.end(), std::make_move_iterator(names.begin()), std::make_move_iterator(names.end()));
    }
  }));
  return out;
}

error::ErrorResult<Git::PathsApart> Git::paths_apart(std::string_view from, std::string_view to) const {
  // The batch process reads the two trees where they differ, with no git run of its own; git
  // compares them where it cannot.
  if (auto* reader = reader_for(from); reader && reader_for(to)) {
    const auto from_tree = tree_of(from), to_tree = tree_of(to);
    if (from_tree && to_tree && from_tree->size() == to_tree->size()) {
      const auto read = [reader](std::string_view command, const std::vector<std::string>& names) {
        return reader->ask(command, names);
      };
      // The index tells the folders of its tree when it holds `from`'s (it is read for it then).
      const auto index = may_hold(*reader, from) ? reader->found_index(from_tree->size() / 2) : reader->index_if_read();
      if (auto apart = reader->tree_paths().apart(*from_tree, *to_tree, index, read))
        return PathsApart{std::move(apart->only_from), std::move(apart->only_to)};
    }
  }
  VINTREL_TRY(const std::string told,
              run_bytes(folder_,
                        {"diff-tree", "-r", "-z", "--name-status", "--no-renames", "--ignore-submodules=none",
                         "--end-of-options", std::string(from), std::string(to)},
                        "diff-tree"));
  // Each file: its status letter, then its path, each ended by a NUL.
  PathsApart out;
  std::string_view rest = told;
  while (!rest.empty()) {
    const auto end = rest.find('\0', 2);
    if (rest.size() < 3 || rest[1] != '\0' || end == std::string_view::npos || end == 2)
      return Error::tool("git diff-tree printed a listing that cannot be read");
    const std::string_view path = rest.substr(2, end - 2);
    if (rest[0] == 'A') {
      out.only_to.emplace_back(path);
    } else if (rest[0] == 'D') {
      out.only_from.emplace_back(path);
    } else if (rest[0] != 'M' && rest[0] != 'T') {
      return Error::tool("git diff-tree printed a listing that cannot be read");
    }
    rest.remove_prefix(end + 1);
  }
  // In git's order whatever order a configuration asks of its comparisons.
  std::sort(out.only_from.begin(), out.only_from.end());
  std::sort(out.only_to.begin(), out.only_to.end());
  return out;
}

error::ErrorResult<void> Git::ls_files(std::string_view revision,
                                       const std::function<void(std::vector<std::string>&)>& on_names) const {
  if (is_empty_tree(revision)) return {};
  // The index lists the same names when its cache says it holds the revision's tree.
  if (const auto found = index_of(revision)) {
    std::vector<std::string> names;
    names.reserve(found->index.entries.size());
    for (const auto& e : found->index.entries) names.emplace_back(e.path);
    if (!names.empty()) on_names(names);
    return {};
  }
  // The names of each piece go on at once; a name cut by the end of a piece waits for the next.
  std::string partial;
  std::uint64_t read = 0;
  bool too_long = false;
  std::vector<std::string> names;
  const auto sink = [&](std::string_view piece) {
    read += piece.size();
    if (read > tuning::kGitOutput) {
      too_long = true;
      return false;
    }
    for (auto z = piece.find('\0'); z != std::string_view::npos; z = piece.find('\0')) {
      if (!partial.empty()) {
        partial.append(piece.substr(0, z));
        names.push_back(std::move(partial));
        partial.clear();
      } else if (z > 0) {
        names.emplace_back(piece.substr(0, z));
      }
      piece.remove_prefix(z + 1);
    }
    partial.append(piece);
    if (!names.empty()) on_names(names);
    names.clear();
    return true;
  };
  VINTREL_CHECK(stream_git(
      folder_, {"ls-tree", "-r", "--full-tree", "--name-only", "-z", "--end-of-options", std::string(revision)},
      "ls-tree", sink));
  if (too_long)
    return Error::tool("git ls-tree: the listing of " + std::string(revision) + " passes " +
                       std::to_string(tuning::kGitOutput) + " bytes");
  if (!partial.empty()) {
    names.push_back(std::move(partial));
    on_names(names);
  }
  return {};
}

std::optional<std::string> Git::remote_url(std::string_view name) const {
  auto out = run({"remote", "get-url", "--end-of-options", std::string(name)});
  if (!out) return std::nullopt;
  return std::string(trim(*out));
}

error::ErrorResult<std::int64_t> Git::checked_out_time(std::string_view revision) const {
  VINTREL_TRY(const std::int64_t committed, commit_time(revision));
  // "HEAD@{<seconds>}", NUL, the commit HEAD moved to.
  const auto out =
      run({"log", "-g", "-1", "--no-show-signature", "--no-notes", "--date=unix", "--format=%gd%x00%H", "HEAD", "--"});
  if (!out) return committed;
  const std::string_view line = trim(*out);
  const auto nul = line.find('\0');
  if (nul == std::string_view::npos || line.substr(nul + 1) != revision) return committed;
  std::string_view selector = line.substr(0, nul);
  constexpr std::string_view kOpen = "HEAD@{";
  if (!selector.starts_with(kOpen) || !selector.ends_with('}')) return committed;
  selector = selector.substr(kOpen.size(), selector.size() - kOpen.size() - 1);
  std::int64_t moved = 0;
  const auto [end, ec] = std::from_chars(selector.data(), selector.data() + selector.size(), moved);
  if (selector.empty() || ec != std::errc() || end != selector.data() + selector.size()) return committed;
  return std::max(committed, moved);
}

error::ErrorResult<std::int64_t> Git::commit_time(std::string_view revision) const {
  VINTREL_TRY(std::string out, run({"log", "-1", "--no-show-signature", "--no-notes", "--format=%ct",
                                    "--end-of-options", std::string(revision), "--"}));
  const auto t = trim(out);
  std::int64_t v = 0;
  const auto [end, ec] = std::from_chars(t.data(), t.data() + t.size(), v);
  if (t.empty() || ec != std::errc() || end != t.data() + t.size())
    return Error::tool("no commit time for " + std::string(revision));
  return v;
}

error::ErrorResult<std::string> Git::commit_subject(std::string_view revision) const {
  // Neither a signature's check nor notes are printed, and the subject stays in UTF-8.
  VINTREL_TRY(std::string out, run({"log", "-1", "--no-show-signature", "--no-notes", "--encoding=UTF-8", "--format=%s",
                                    "--end-of-options", std::string(revision), "--"}));
  return std::string(trim(out));
}

namespace {

bool lower_hex(std::string_view name) {
  return std::all_of(name.begin(), name.end(), [](char c) { return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f'); });
}

}  // namespace

bool is_full_id(std::string_view name) { return (name.size() == 40 || name.size() == 64) && lower_hex(name); }

bool is_hex_id(std::string_view name) { return name.size() >= 4 && name.size() <= 64 && lower_hex(name); }

bool same_path(const fs::path& a, const fs::path& b) {
  if (same_written(a.string(), b.string())) return true;
  return same_written(platform::real_path_or_same(a).string(), platform::real_path_or_same(b).string());
}

}  // namespace vintrel_core::git
