// Tool lookup: override variable, tool folders, search path, npx; and running a found tool.
#include "core/tools.hpp"

#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <fstream>
#include <mutex>

#include "core/exec/detail.hpp"
#include "core/platform.hpp"
#include "core/text.hpp"
#include "core/tuning.hpp"

// Finds the external program for a tool and runs it. A lookup tries the override variable, the
// tool folders, the search path and at last npx; the first source that answers wins, and an
// override that names nothing ends the lookup. Apart from the override, a program counts only when
// its folder is absolute and lies outside the repository. Answers from npx are shared by the whole
// process behind a mutex. A found tool carries its repository along, so that the options for its
// run can pass over a node inside it. Failure texts are matched again later to name the missing
// tool, so their wording matters.
extern char** environ;

namespace vintrel_core::tools {
namespace {

namespace fs = std::filesystem;
using error::Failure;

// A row without a version is labelled "unknown", as in "semgrep@unknown"; the version comes from
// the row, the program itself is not asked.
std::string label_of(const ToolSpec& t) {
  return std::string(t.name) + "@" + std::string(t.version ? *t.version : "unknown");
}

// `folder/exe` when the folder may be searched and it is an executable regular file.
std::optional<fs::path> candidate(std::string_view folder, std::string_view exe, const fs::path& repo) {
  // An empty or relative folder would be taken from the current directory, so neither is searched.
  if (folder.empty() || folder.front() != '/') return std::nullopt;
  fs::path c = fs::path(folder) / fs::path(exe);
  // Most folders of a search path do not hold the tool: one look tells, before both paths are
  // resolved to see whether the folder lies in the repository.
  struct stat st;
  if (::stat(c.c_str(), &st) != 0) return std::nullopt;
  // `stat` follows links, so a link to an executable file counts, as the entries of an npm ".bin"
  // folder are. One execute bit of the three is enough.
  if (!S_ISREG(st.st_mode) || (st.st_mode & 0111) == 0) return std::nullopt;
  if (inside(fs::path(folder), repo)) return std::nullopt;
  return c;
}

// The order of the folders decides: the first one that holds a usable `exe` wins, as in a shell.
std::optional<fs::path> search(std::string_view path_list, std::string_view exe, const fs::path& repo) {
  for (const auto folder : platform::search_path_folders(path_list))
    if (auto c = candidate(folder, exe, repo)) return c;
  return std::nullopt;
}

// What npx provisioning answered per packages and repository; kept for the whole process.
struct NpxCache {
  // Guards `answers`. It is held for a lookup or a store, not while npx runs.
  std::mutex mu;
  std::map<std::string, error::Result<fs::path>> answers;
};

NpxCache& npx_cache() {
  static NpxCache* cache = new NpxCache();  // never destroyed: detached callers may outlive main
  return *cache;
}

// Trimming comes first, so that a closing newline does not make the last line empty: "a\nb\n"
// gives "b". Blank text gives an empty string.
std::string last_line(std::string_view text) {
  text = vintrel_core::text::trim(text);
  auto nl = text.rfind('\n');
  std::string_view line = nl == std::string_view::npos ? text : text.substr(nl + 1);
  if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
  return std::string(line);
}

// Has npx fetch the packages and print the PATH it sets up for them, then searches that PATH for
// the tool. Failures are remembered like successes, so a failed provisioning is not tried again in
// this process for the same packages and repository.
error::Result<fs::path> provision(const ToolSpec& tool, const fs::path& npx, const fs::path& repo, const ToolEnv& env) {
  const std::string packages = vintrel_core::text::join(tool.npx_packages, " ");
  // The repository is part of the key because the answer depends on it: folders inside it are
  // refused. A path cannot hold a NUL byte, so the two parts cannot run into each other.
  const std::string key = packages + std::string(1, '\0') + repo.native();
  {
    auto& cache = npx_cache();
    std::lock_guard lock(cache.mu);
    auto it = cache.answers.find(key);
    if (it != cache.answers.end()) return it->second;
  }

  // The lambda gathers every outcome, early failures included, into one value that is stored
  // below. The lock is free meanwhile, so two callers with the same key may both run npx; the
  // later store replaces the earlier.
  auto answer = [&]() -> error::Result<fs::path> {
    std::error_code ec;
    fs::create_directories(env.npx_dir, ec);
    if (ec) return Failure("cannot create " + env.npx_dir.native() + ": " + ec.message());
    // Checked after the folder is created, so that there is an existing path to resolve, links
    // included.
    if (inside(env.npx_dir, repo))
      return Failure("npx work dir " + env.npx_dir.native() + " lies inside the reviewed repo");

    std::vector<std::string> args = {"--yes"};
    for (auto p : tool.npx_packages) {
      args.emplace_back("-p");
      args.emplace_back(p);
    }
    // The packages' programs are on the PATH that npx gives its command, so node has only to print
    // that PATH; the tool itself is not started here.
    args.insert(args.end(), {"node", "-e", "process.stdout.write(process.env.PATH ?? '')"});
    exec::ExecOptions o;
    o.cwd = env.npx_dir;
    o.timeout = tuning::kToolInstallTimeout;
    o.max_output = tuning::kToolOutput;
    o.process_group = true;
    o.clear_env = false;
    // With a search path in `env`, npx and what it starts see that one and not the PATH of this
    // process.
    if (env.search_path) o = exec::with_env(std::move(o), "PATH", *env.search_path);
    exec::ExecResult r = exec::run(npx.native(), args, o);

    const std::string head = "npx -p " + packages + " did not provide " + std::string(tool.exe);
    // A successful run may still print a PATH without the tool; that failure has no detail to add.
    if (r.success()) {
      if (auto found = search(r.stdout, tool.exe, repo)) return *found;
      return Failure(head);
    }
    // The most telling reason is taken: the error of the run itself, else the last line of stderr,
    // else the exit code.
    std::string detail;
    if (r.error) detail = *r.error;
    else if (auto line = last_line(r.stderr); !line.empty()) detail = line;
    else detail = "exit " + (r.code ? std::to_string(*r.code) : std::string("?"));
    return Failure(head + ": " + detail);
  }();

  auto& cache = npx_cache();
  std::lock_guard lock(cache.mu);
  cache.answers.insert_or_assign(key, answer);
  return answer;
}

// The checkout a build folder was configured from, as its CMakeCache.txt names it; nothing
// beside an installed program.
std::optional<fs::path> checkout_of_build(const fs::path& build) {
  // A file that cannot be opened makes the first `getline` fail, so a folder without a cache file
  // gives nothing.
  std::ifstream in(build / "CMakeCache.txt");
  constexpr std::string_view key = "CMAKE_HOME_DIRECTORY:INTERNAL=";
  for (std::string line; std::getline(in, line);) {
    if (!line.starts_with(key)) continue;
    // The rest of the line is the path, so "CMAKE_HOME_DIRECTORY:INTERNAL=/src/app" gives
    // "/src/app". The first line with the key settles the answer, even when its path is relative
    // and nothing is returned.
    fs::path checkout = line.substr(key.size());
    if (checkout.is_absolute()) return checkout;
    return std::nullopt;
  }
  return std::nullopt;
}

// Tells a tool's name from the tail of a longer word. In "my-buf not installed" the needle "buf
// not installed" is found at 3, but "-" stands before it, so it does not count; in "(buf not
// installed" it does.
bool counted_occurrence(std::string_view message, std::string_view needle) {
  std::size_t from = 0;
  while (true) {
    auto at = message.find(needle, from);
    if (at == std::string_view::npos) return false;
    // A needle at the very start has nothing before it; returning here also keeps `at - 1` below
    // from wrapping around.
    if (at == 0) return true;
    // The character that ends at `at` (an ill-formed byte decodes as U+FFFD).
    const std::size_t start = vintrel_core::text::floor_char_boundary(message, at - 1);
    const char32_t before = vintrel_core::text::decode_at(message, start).cp;
    if (vintrel_core::text::is_white_space(before) || before == '(' || before == ':' || before == '`') return true;
    // Moving on by one byte lets a later occurrence count after an earlier one was turned down.
    from = at + 1;
  }
}

// How the tools that are no npm package of ours are installed where this program runs.
#if defined(__APPLE__)
constexpr std::string_view kInstallSemgrep = "brew install semgrep";
constexpr std::string_view kInstallOasdiff = "brew install oasdiff";
constexpr std::string_view kInstallBuf = "brew install bufbuild/buf/buf";
#else
constexpr std::string_view kInstallSemgrep = "pipx install semgrep";
constexpr std::string_view kInstallOasdiff = "go install github.com/oasdiff/oasdiff@latest";
constexpr std::string_view kInstallBuf = "npm install -g @bufbuild/buf";
#endif

}  // namespace

// Built once, on the first call, and never changed, so pointers to its rows stay valid for
// callers. A pinned version stands in a row's packages, install command and version field, and the
// three must be changed together. Rows with no packages are never provisioned through npx.
const std::vector<ToolSpec>& tool_table() {
  static const std::vector<ToolSpec> table = {
      {"ast-grep",
       "ast-grep",
       {"@ast-grep/cli@0.51.3"},
       "v\u00e9rification des fiches de r\u00e8gles ast-grep",
       "npm install -g @ast-grep/cli@0.51.3",
       "0.51.3"},
      {"graphql-inspector",
       "graphql-inspector",
       {"@graphql-inspector/cli@7.0.11", "graphql@16"},
       "d\u00e9tection des changements cassants du contrat GraphQL",
       "npm install -g @graphql-inspector/cli@7.0.11 graphql@16",
       "7.0.11"},
      {"dependency-cruiser",
       "depcruise",
       {"dependency-cruiser@18.9.0", "typescript@5.9.3"},
       "graphe des modules (onglet Architecture)",
       "npm install -g dependency-cruiser@18.9.0 typescript@5.9.3",
       "18.9.0"},
      {"semgrep", "semgrep", {}, "v\u00e9rification des fiches de r\u00e8gles semgrep", kInstallSemgrep, std::nullopt},
      {"oasdiff",
       "oasdiff",
       {},
       "d\u00e9tection des changements cassants du contrat OpenAPI",
       kInstallOasdiff,
       std::nullopt},
      {"buf", "buf", {}, "d\u00e9tection des changements cassants du contrat Protobuf", kInstallBuf, std::nullopt},
  };
  return table;
}

// Folder lists for a program run from its build folder: the ".bin" folders where npm links the
// executables of the checkout's own packages. An installed program has no such checkout and gets
// an empty list.
std::vector<fs::path> checkout_tool_dirs(const fs::path& build) {
  const auto checkout = checkout_of_build(build);
  if (!checkout) return {};
  return {*checkout / "tools" / "node_modules" / ".bin", *checkout / "tools" / "rules" / "node_modules" / ".bin"};
}

// Looks up by the tool's name, which can differ from its executable: "dependency-cruiser" is found
// here, "depcruise" by `find_exe`. Null when no row matches.
const ToolSpec* find_tool(std::string_view name) {
  for (const auto& t : tool_table())
    if (t.name == name) return &t;
  return nullptr;
}

const ToolSpec* find_exe(std::string_view exe) {
  for (const auto& t : tool_table())
    if (t.exe == exe) return &t;
  return nullptr;
}

ToolEnv ToolEnv::default_env() {
  ToolEnv env;
  std::error_code ec;
  // This link exists on Linux; where it cannot be read, no tool folders are added and the lookup
  // starts at the search path.
  fs::path self = fs::read_symlink("/proc/self/exe", ec);
  if (!ec && self.has_parent_path() && self.parent_path() != self) {
    const fs::path dir = self.parent_path();
    env.tool_dirs.push_back(dir / "tools");
    for (auto& folder : checkout_tool_dirs(dir)) env.tool_dirs.push_back(std::move(folder));
  }
  // With PATH unset `search_path` stays empty, and `on_path` then finds nothing.
  if (const char* p = std::getenv("PATH")) env.search_path = p;
  for (char** e = environ; e && *e; ++e) {
    // The entry is cut at its first "=", so a value may hold further ones.
    std::string_view entry(*e);
    auto eq = entry.find('=');
    if (eq == std::string_view::npos || entry.substr(0, 8) != "VINTREL_" || eq < 8) continue;
    env.vars.emplace(std::string(entry.substr(0, eq)), std::string(entry.substr(eq + 1)));
  }
  env.npx_dir = platform::temp_dir() / "vintrel-npx";
  // Fetching packages is opt-in: a caller has to set this before `resolve_tool` may turn to npx.
  env.allow_npx = false;
  return env;
}

// Compares whole path components after resolving both paths, so "/a/bc" is not inside "/a/b"
// although the text begins alike. A folder counts as inside itself.
bool inside(const fs::path& path, const fs::path& folder) {
  const fs::path p = platform::real_path_or_same(path);
  const fs::path f = platform::real_path_or_same(folder);
  auto pi = p.begin();
  for (auto fi = f.begin(); fi != f.end(); ++fi) {
    if (fi->empty() && std::next(fi) == f.end()) break;  // trailing "/" of the folder
    if (pi == p.end() || *pi != *fi) return false;
    ++pi;
  }
  return true;
}

// For example, "ast-grep" gives "VINTREL_TOOL_AST_GREP". Names that differ only in case or
// punctuation share one variable.
std::string env_name(std::string_view tool_name) {
  std::string out = "VINTREL_TOOL_";
  std::size_t i = 0;
  while (i < tool_name.size()) {
    auto c = static_cast<unsigned char>(tool_name[i]);
    if (c < 0x80) {
      if (c >= 'a' && c <= 'z') out.push_back(static_cast<char>(c - 'a' + 'A'));
      else if ((c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9')) out.push_back(static_cast<char>(c));
      else out.push_back('_');
      ++i;
      continue;
    }
    // One "_" per character (an ill-formed sequence counts as one).
    out.push_back('_');
    // `len` is at least 1 even for an ill-formed byte, so the loop moves forward each time.
    i += vintrel_core::text::decode_at(tool_name, i).len;
  }
  return out;
}

// Keeps the order of the folders left. Empty and relative entries are dropped too, since they
// would depend on the current directory. The result is empty when no folder qualifies.
std::string search_path_outside(std::string_view path_list, const fs::path& repo) {
  std::vector<std::string_view> kept;
  for (const auto folder : platform::search_path_folders(path_list))
    if (!folder.empty() && folder.front() == '/' && !inside(fs::path(folder), repo)) kept.push_back(folder);
  return vintrel_core::text::join(kept, ":");
}

std::optional<fs::path> on_path(std::string_view exe, const fs::path& repo, const ToolEnv& env) {
  if (!env.search_path) return std::nullopt;
  return search(*env.search_path, exe, repo);
}

error::Result<ResolvedTool, Unresolved> resolve_tool(const ToolSpec& tool, const fs::path& repo, const ToolEnv& env) {
  const std::string var = env_name(tool.name);
  // An empty value counts as unset. A value that names nothing is a failure and does not fall
  // through to the other sources, so a mistyped override is noticed.
  if (auto it = env.vars.find(var); it != env.vars.end() && !it->second.empty()) {
    struct stat st;
    if (::stat(it->second.c_str(), &st) != 0) return Unresolved{Failure(var + "=" + it->second + " does not exist")};
    return ResolvedTool{it->second, label_of(tool), tool, ToolSource::Env, repo};
  }
  for (const auto& dir : env.tool_dirs)
    if (auto c = candidate(dir.native(), tool.exe, repo))
      return ResolvedTool{*c, label_of(tool), tool, ToolSource::Installed, repo};
  // The label says "@path" and not the row's version, because the program found there may be of
  // another one.
  if (auto c = on_path(tool.exe, repo, env))
    return ResolvedTool{*c, std::string(tool.name) + "@path", tool, ToolSource::Path, repo};

  const std::string exe(tool.exe);
  // `tool` may be a caller's own copy, so the failure points to the table's row, which outlives
  // it; null when the table has no tool of that name.
  const ToolSpec* row = find_tool(tool.name);
  auto missing = [&](std::string reason) { return Unresolved{Failure(std::move(reason)), row}; };
  // `missing_tool` looks for the executable followed by " not found on PATH" or " not installed",
  // so the reasons here must keep these words.
  if (tool.npx_packages.empty()) return missing(exe + " not found on PATH");
  if (!env.allow_npx) return missing(exe + " not installed (npx fallback disabled)");
  if (auto it = env.vars.find("VINTREL_NO_NPX"); it != env.vars.end() && it->second == "1")
    return missing(exe + " not installed and npx disabled (VINTREL_NO_NPX=1)");
  auto npx = on_path("npx", repo, env);
  if (!npx) return missing(exe + " not installed and npx not on PATH");
  auto found = provision(tool, *npx, repo, env);
  if (!found) return Unresolved{std::move(found).error()};
  return ResolvedTool{std::move(found).value(), label_of(tool), tool, ToolSource::Npx, repo};
}

// Of `env` only the writable folders are used; the search path of the run is built from the
// scrubbed environment, not from `env.search_path`.
exec::ExecOptions tool_options(const ResolvedTool& tool, const fs::path& cwd,
                               std::optional<std::chrono::nanoseconds> timeout, const ToolEnv& env,
                               const std::vector<fs::path>& readable) {
  exec::ExecOptions o;
  o.cwd = cwd;
  o.timeout = timeout;
  o.max_output = tuning::kToolOutput;
  o.process_group = true;
  o = exec::ExecOptions::scrub_env(std::move(o));
  // The search path of the run: the tool's own folder (the links beside it lead to its package),
  // the first folder holding node (the interpreter of the npm tools), the system's.
  std::optional<std::string> inherited;
  for (const auto& [name, value] : o.env)
    if (name == "PATH") inherited = value;
  std::vector<std::string> folders;
  // A folder already listed keeps its first place, so the order of the calls below is the order of
  // the search.
  const auto add = [&](std::string folder) {
    if (!folder.empty() && std::find(folders.begin(), folders.end(), folder) == folders.end())
      folders.push_back(std::move(folder));
  };
  if (tool.path.is_absolute() && tool.path.has_parent_path()) add(tool.path.parent_path().native());
  if (inherited) {
    for (const auto folder : platform::search_path_folders(*inherited)) {
      struct stat st;
      const fs::path node = fs::path(folder) / "node";
      if (folder.empty() || folder.front() != '/' || ::stat(node.c_str(), &st) != 0 || !S_ISREG(st.st_mode)) continue;
      // A node of the repository would be the change's, run as the tool's interpreter.
      if (!tool.repo.empty() && inside(fs::path(folder), tool.repo)) continue;
      add(std::string(folder));
      // Only the first usable node folder is taken. With the tool in /opt/t/bin and node in
      // /opt/n/bin the path becomes "/opt/t/bin:/opt/n/bin:/usr/local/bin:/usr/bin:/bin".
      break;
    }
  }
  for (const char* system : {"/usr/local/bin", "/usr/bin", "/bin"}) add(system);
  o = exec::with_env(std::move(o), {{"PATH", vintrel_core::text::join(folders, ":")}, {"TMPDIR", "/tmp"}});
  exec::Sandbox box;
  box.writable = env.writable;
  box.readable = readable;
  // The program and its folder are handed to it (read as their owner would: a tool of a private
  // folder runs too); its package and interpreter are shown as a project command's are.
  if (tool.path.is_absolute() && tool.path.has_parent_path()) box.readable.push_back(tool.path.parent_path());
  // The tool's path may be a link, as in an npm ".bin" folder; the file it leads to has to be
  // readable as well as the link's folder.
  if (auto real = platform::real_path(tool.path)) box.readable.push_back(real.value());
  o.sandbox = std::move(box);
  return o;
}

exec::ExecResult run_tool(const ResolvedTool& tool, const std::vector<std::string>& args, const fs::path& cwd,
                          std::optional<std::chrono::nanoseconds> timeout, const ToolEnv& env,
                          const std::vector<fs::path>& readable) {
  return exec::run(tool.path.native(), args, tool_options(tool, cwd, timeout, env, readable));
}

// Finds the row behind a failure text such as those of `resolve_tool`. When a message names
// several tools, the first in table order is returned, not the first in the text.
const ToolSpec* missing_tool(std::string_view message) {
  // Each tool's words hold one of these: a message with neither names no tool.
  if (message.find(" not installed") == std::string_view::npos &&
      message.find(" not found on PATH") == std::string_view::npos)
    return nullptr;
  for (const auto& t : tool_table()) {
    if (counted_occurrence(message, std::string(t.exe) + " not installed") ||
        counted_occurrence(message, std::string(t.exe) + " not found on PATH"))
      return &t;
  }
  return nullptr;
}

}  // namespace vintrel_core::tools
