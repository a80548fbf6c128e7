// Temporary git repositories for tests: a fresh repository in its own folder (removed at the
// end), files written byte for byte, commits with fixed identities and dates, and plain git
// commands. git runs through the command runner, isolated from the user's and the system's
// configuration. Any failure throws, so a broken fixture fails the test that built it.
#pragma once

#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <map>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

#include "core/exec.hpp"
#include "core/tree.hpp"

namespace vintrel_test {

namespace detail {

// A suite run from a git hook or `git rebase --exec` inherits GIT_DIR and its kin (the variables
// `git rev-parse --local-env-vars` names): every repository a test makes would then be the
// caller's, its test identity written into the caller's configuration. They go at the start of
// each test program; a test that names another repository sets them itself.
inline const bool kCallersRepositoryLeft = [] {
  for (const char* name :
       {"GIT_ALTERNATE_OBJECT_DIRECTORIES", "GIT_CONFIG", "GIT_CONFIG_PARAMETERS", "GIT_CONFIG_COUNT",
        "GIT_OBJECT_DIRECTORY", "GIT_DIR", "GIT_WORK_TREE", "GIT_IMPLICIT_WORK_TREE", "GIT_GRAFT_FILE",
        "GIT_INDEX_FILE", "GIT_NO_REPLACE_OBJECTS", "GIT_REPLACE_REF_BASE", "GIT_PREFIX", "GIT_INTERNAL_SUPER_PREFIX",
        "GIT_SHALLOW_FILE", "GIT_COMMON_DIR"})
    ::unsetenv(name);
  return true;
}();

}  // namespace detail

/// Whether a script written by `TempDir::script` may be run.
enum class ScriptMode { Executable, Plain };

/// Writes `bytes` to `p` byte for byte, creating its folders.
inline void write_file(const std::filesystem::path& p, std::string_view bytes) {
  std::filesystem::create_directories(p.parent_path());
  std::ofstream out(p, std::ios::binary | std::ios::trunc);
  out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
}

/// The bytes of `p`; empty when it cannot be read.
inline std::string read_file(const std::filesystem::path& p) {
  std::ifstream in(p, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), {});
}

/// A folder under the temporary folder (or under `base`), removed with everything below it at
/// the end.
class TempDir {
 public:
  explicit TempDir(std::string_view prefix = "vintrel-test-")
      : TempDir(prefix, std::filesystem::temp_directory_path()) {}
  TempDir(std::string_view prefix, const std::filesystem::path& base) {
    std::string tmpl = (base / (std::string(prefix) + "XXXXXX")).string();
    if (!::mkdtemp(tmpl.data())) throw std::runtime_error("mkdtemp failed for " + tmpl);
    path_ = tmpl;
  }
  // A folder its owner may not open (an overlay's work folder as an ordinary user makes one)
  // is opened to it first, so nothing is left behind.
  ~TempDir() { (void)vintrel_core::tree::remove(path_); }
  TempDir(const TempDir&) = delete;
  TempDir& operator=(const TempDir&) = delete;

  const std::filesystem::path& path() const { return path_; }
  std::filesystem::path operator/(std::string_view rel) const { return path_ / rel; }

  /// Writes a small shell script with `body` at the relative `rel` and returns its path.
  /// A process of its own writes it: a child another thread starts while this process holds
  /// the file open for writing keeps it open until that child's exec, and running the script
  /// then fails with "Text file busy".
  std::filesystem::path script(const std::string& rel, const std::string& body = "echo ran",
                               ScriptMode mode = ScriptMode::Executable) const {
    const auto p = path_ / rel;
    std::filesystem::create_directories(p.parent_path());
    vintrel_core::exec::ExecOptions o;
    o.cwd = path_;
    o.stdin = "#!/bin/sh\n" + body + "\n";
    const auto written = vintrel_core::exec::spawn_wait("/bin/sh", {"-c", "cat > \"$0\"", p.string()}, o);
    if (written.error || written.code != 0)
      throw std::runtime_error("cannot write " + p.string() + ": " + (written.error ? *written.error : written.stderr));
    std::filesystem::permissions(
        p, mode == ScriptMode::Executable ? std::filesystem::perms(0755) : std::filesystem::perms(0644));
    return p;
  }

 private:
  std::filesystem::path path_;
};

/// A git repository in a temporary folder, on branch main, with a test identity.
class TempRepo {
 public:
  TempRepo() : dir_("vintrel-repo-") {
    // Code under test runs git with this process's environment: keep it from the user's and the
    // system's configuration as well.
    ::setenv("GIT_CONFIG_NOSYSTEM", "1", 1);
    ::setenv("GIT_CONFIG_GLOBAL", "/dev/null", 1);
    git({"init", "-q", "-b", "main"});
    git({"config", "user.name", "Test Author"});
    git({"config", "user.email", "author@example.com"});
    git({"config", "core.autocrlf", "false"});
    git({"config", "commit.gpgsign", "false"});
    // No packing behind the test's back: a detached auto gc would write into the folder
    // while it is removed.
    git({"config", "gc.auto", "0"});
    git({"config", "maintenance.auto", "false"});
  }

  const std::filesystem::path& root() const { return dir_.path(); }

  /// The options git runs with here: no user or system configuration, fixed dates.
  vintrel_core::exec::ExecOptions options() const {
    vintrel_core::exec::ExecOptions o;
    o.cwd = root();
    o.timeout = std::chrono::seconds(120);
    o = vintrel_core::exec::with_env(std::move(o), {{"GIT_CONFIG_NOSYSTEM", "1"},
                                                    {"GIT_CONFIG_GLOBAL", "/dev/null"},
                                                    {"GIT_TERMINAL_PROMPT", "0"},
                                                    {"LC_ALL", "C"},
                                                    {"GIT_AUTHOR_DATE", date_},
                                                    {"GIT_COMMITTER_DATE", date_}});
    return o;
  }

  /// git's standard output for `args` run in the repository; throws when git fails.
  std::string git(const std::vector<std::string>& args, std::optional<std::string> input = {}) {
    auto o = options();
    o.stdin = std::move(input);
    const auto r = vintrel_core::exec::spawn_wait("git", args, o);
    if (r.error || r.code != 0) {
      std::string cmd = "git";
      for (const auto& a : args) cmd += " " + a;
      throw std::runtime_error(cmd + " failed: " + (r.error ? *r.error : r.stderr));
    }
    return r.stdout;
  }

  /// Writes `bytes` to the repository-relative `rel`, creating its folders.
  void write(const std::string& rel, std::string_view bytes) {
    const auto p = root() / rel;
    std::filesystem::create_directories(p.parent_path());
    std::ofstream out(p, std::ios::binary | std::ios::trunc);
    out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
    if (!out) throw std::runtime_error("cannot write " + p.string());
  }

  /// Sets or clears the executable bits of `rel`.
  void set_executable(const std::string& rel, bool on) {
    const auto p = root() / rel;
    if (::chmod(p.c_str(), on ? 0755 : 0644) != 0) throw std::runtime_error("cannot chmod " + p.string());
  }

  /// Removes `rel` from the working tree.
  void remove(const std::string& rel) { std::filesystem::remove_all(root() / rel); }

  /// Stages everything and commits it; returns the new commit id. Each commit is one minute
  /// after the previous one, from 2024-01-02T03:04:05Z.
  std::string commit(const std::string& message) {
    git({"add", "-A"});
    git({"commit", "-q", "--allow-empty", "--no-verify", "-m", message});
    tick();
    return head();
  }

  /// Commits, on top of HEAD, its tree with `files` (path to bytes) added, each path's components
  /// taken as they are: names git itself never checks out ("..", ".git") are made with
  /// `git mktree`. HEAD moves to the new commit; the working tree is left as it was. Returns the
  /// commit id.
  std::string commit_tree(const std::string& message, const std::map<std::string, std::string>& files) {
    struct Folder {
      std::map<std::string, std::string> blobs;  // name to "<mode> <type> <id>"
      std::map<std::string, Folder> folders;
    };
    Folder top;
    const auto place = [&top](const std::string& path, const std::string& blob) {
      Folder* at = &top;
      std::size_t from = 0;
      for (auto slash = path.find('/'); slash != std::string::npos; slash = path.find('/', from)) {
        at = &at->folders[path.substr(from, slash - from)];
        from = slash + 1;
      }
      at->blobs[path.substr(from)] = blob;
    };
    const std::string listed = git({"ls-tree", "-r", "-z", "HEAD"});
    for (std::size_t at = 0; at < listed.size();) {
      const auto end = listed.find('\0', at);
      const std::string line = listed.substr(at, end - at);
      at = end + 1;
      const auto tab = line.find('\t');
      place(line.substr(tab + 1), line.substr(0, tab));
    }
    for (const auto& [path, bytes] : files)
      place(path, "100644 blob " + trimmed(git({"hash-object", "-w", "--stdin"}, bytes)));
    std::function<std::string(const Folder&)> tree_of = [&](const Folder& f) {
      std::string input;
      for (const auto& [name, id] : f.blobs) input += id + "\t" + name + '\0';
      for (const auto& [name, sub] : f.folders) input += "040000 tree " + tree_of(sub) + "\t" + name + '\0';
      return trimmed(git({"mktree", "-z"}, input));
    };
    const std::string commit = trimmed(git({"commit-tree", "-p", "HEAD", "-m", message, tree_of(top)}));
    git({"update-ref", "HEAD", commit});
    tick();
    return commit;
  }

  /// The commit id of HEAD.
  std::string head() { return trimmed(git({"rev-parse", "HEAD"})); }

  /// The commit time the next commit gets, in seconds since the epoch.
  long long next_time() const { return time_; }

  static std::string trimmed(std::string s) {
    while (!s.empty() && (s.back() == '\n' || s.back() == '\r' || s.back() == ' ')) s.pop_back();
    return s;
  }

 private:
  void tick() {
    time_ += 60;
    date_ = "@" + std::to_string(time_) + " +0000";
  }

  TempDir dir_;
  long long time_ = 1704164645;  // 2024-01-02T03:04:05Z
  std::string date_ = "@1704164645 +0000";
};

}  // namespace vintrel_test
