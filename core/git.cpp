#include "core/git.hpp"

#include <algorithm>
#include <charconv>
#include <chrono>
#include <fstream>
#include <sstream>
#include <system_error>

#include "core/exec.hpp"
#include "core/platform.hpp"
#include "core/text.hpp"

namespace vintrel_core::git {

namespace fs = std::filesystem;
using error::Error;
using error::IoError;

namespace {

constexpr std::uint64_t kMaxOutput = 268'435'456;

std::vector<std::string> with_prefix(const std::vector<std::string>& args) {
  std::vector<std::string> v;
  v.reserve(args.size() + 2);
  v.emplace_back("-c");
  v.emplace_back("core.quotePath=false");
  v.insert(v.end(), args.begin(), args.end());
  return v;
}

std::string_view trim(std::string_view s) {
  const auto ws = [](char c) {
    return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\f' || c == '\v';
  };
  while (!s.empty() && ws(s.front())) s.remove_prefix(1);
  while (!s.empty() && ws(s.back())) s.remove_suffix(1);
  return s;
}

bool is_empty_tree(std::string_view rev) { return rev == empty_tree; }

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

bool same_written(const std::string& a, const std::string& b) {
  return a == b || components(a) == components(b);
}

// Settings of the user's that would change how the patch reads, given back their defaults: an
// empty context line printed as an empty line would read as no line at all.
const std::vector<std::string> kDiffConfig = {"-c", "diff.suppressBlankEmpty=false"};

// The form the parser reads, whatever the user's configuration says about prefixes and
// submodules, then the context count. The committed bytes are compared, never the output of a
// conversion program that the tree's attributes select: that would run a program on the change
// and show other text than the files hold.
void append_diff_form(std::vector<std::string>& args, std::uint32_t context) {
  args.insert(args.end(),
              {"--no-textconv", "--src-prefix=a/", "--dst-prefix=b/", "--submodule=short"});
  args.push_back("-U" + std::to_string(context));
}

// Options of every git command: the folder, no prompts, the C locale, 600 s, 256 MiB per stream.
exec::ExecOptions git_options(const fs::path& folder) {
  exec::ExecOptions o;
  o.cwd = folder;
  o.stdin = std::nullopt;
  o.sandbox = std::nullopt;
  o.timeout = std::chrono::seconds(600);
  o.cancel = nullptr;
  o.max_output = kMaxOutput;
  o.clear_env = false;
  o.process_group = false;
  o = exec::with_env(std::move(o), "GIT_TERMINAL_PROMPT", "0");
  o = exec::with_env(std::move(o), "LC_ALL", "C");
  return o;
}

// git's standard output for `args` after the common prefix, failures named by "git <subcommand>".
error::ErrorResult<std::string> run_git(const fs::path& folder, const std::vector<std::string>& args,
                                        std::string_view subcommand) {
  std::string label = "git " + std::string(subcommand);
  // An argument vector cannot carry a NUL: git would get the argument cut short.
  for (const auto& a : args) {
    if (a.find('\0') != std::string::npos) {
      for (auto& c : label)
        if (c == '\0') c = ' ';
      return Error::tool(label + ": an argument holds a NUL byte");
    }
  }
  auto r = exec::run("git", with_prefix(args), git_options(folder));
  if (r.success()) return std::move(r.stdout);
  return Error::tool(r.failure_reason(label));
}

}  // namespace

error::ErrorResult<std::string> Git::run(const std::vector<std::string>& args) const {
  return run_git(folder_, args, args.empty() ? std::string_view() : std::string_view(args.front()));
}

error::ErrorResult<std::string> Git::resolve(std::string_view ref) const {
  if (is_empty_tree(ref)) return std::string(ref);
  auto out = run({"rev-parse", "--verify", "--quiet", "--end-of-options",
                  std::string(ref) + "^{commit}"});
  if (!out) return Error::usage("unknown git ref: " + std::string(ref));
  return std::string(trim(*out));
}

std::vector<std::string> Git::remotes() const {
  auto out = run({"remote"});
  std::vector<std::string> names;
  if (!out) return names;
  std::string_view s = *out;
  while (!s.empty()) {
    const auto nl = s.find('\n');
    const auto line = trim(s.substr(0, nl));
    if (!line.empty()) names.emplace_back(line);
    if (nl == std::string_view::npos) break;
    s.remove_prefix(nl + 1);
  }
  return names;
}

std::optional<std::string> Git::branch_ref(std::string_view name) const {
  auto names = remotes();
  std::stable_partition(names.begin(), names.end(),
                        [](const std::string& r) { return r == "origin"; });
  std::vector<std::string> candidates;
  candidates.push_back("refs/heads/" + std::string(name));
  for (const auto& r : names) candidates.push_back("refs/remotes/" + r + "/" + std::string(name));
  candidates.emplace_back(name);
  for (auto& c : candidates)
    if (resolve(c)) return std::move(c);
  return std::nullopt;
}

std::optional<std::string> Git::merge_base(std::string_view first,
                                           std::string_view second) const {
  auto out = run({"merge-base", "--end-of-options", std::string(first), std::string(second)});
  if (!out) return std::nullopt;
  return std::string(trim(*out));
}

error::ErrorResult<GitRange> Git::range(std::string_view base, std::string_view head) const {
  VINTREL_TRY(std::string head_id, resolve(head));
  if (is_empty_tree(base)) return GitRange{std::string(base), head_id, std::string(base)};
  const auto ref = branch_ref(base);
  VINTREL_TRY(std::string base_id, resolve(ref ? std::string_view(*ref) : base));
  auto mb = merge_base(base_id, head_id);
  if (!mb)
    return Error::usage("no merge-base between " + std::string(base) + " and " +
                        std::string(head));
  return GitRange{std::move(*mb), std::move(head_id), std::string(base)};
}

std::optional<std::string> Git::default_branch() const {
  constexpr std::string_view prefix = "refs/remotes/origin/";
  if (auto out = run({"symbolic-ref", "--quiet", "refs/remotes/origin/HEAD"})) {
    const auto t = trim(*out);
    if (t.size() >= prefix.size() && t.substr(0, prefix.size()) == prefix)
      return std::string(t.substr(prefix.size()));
  }
  for (const char* name : {"main", "master", "develop"})
    if (branch_ref(name)) return std::string(name);
  return std::nullopt;
}

std::optional<fs::path> Git::common_dir() const {
  auto out = run({"rev-parse", "--git-common-dir"});
  if (!out) return std::nullopt;
  const std::string p(trim(*out));
  if (!p.empty() && p[0] == '/') return fs::path(p);
  return folder_ / p;
}

error::ErrorResult<std::vector<diff::FileDiff>> Git::diff(const GitRange& range,
                                                          std::uint32_t context) const {
  std::vector<std::string> args = kDiffConfig;
  args.insert(args.end(), {"diff", "--no-ext-diff", "--no-color", "-M50%"});
  append_diff_form(args, context);
  args.insert(args.end(), {"--end-of-options", range.base, range.head, "--"});
  VINTREL_TRY(std::string out, run_git(folder_, args, "diff"));
  auto files = diff::parse(out);
  std::stable_sort(files.begin(), files.end(),
                   [](const diff::FileDiff& a, const diff::FileDiff& b) { return a.path < b.path; });
  return files;
}

error::ErrorResult<std::vector<diff::FileDiff>> Git::diff_paths(
    const GitRange& range, std::uint32_t context, const std::vector<std::string>& paths) const {
  std::vector<std::string> args = kDiffConfig;
  args.insert(args.end(), {"--literal-pathspecs", "diff", "--no-ext-diff", "--no-color", "-M50%"});
  append_diff_form(args, context);
  args.insert(args.end(), {"--end-of-options", range.base, range.head, "--"});
  args.insert(args.end(), paths.begin(), paths.end());
  VINTREL_TRY(std::string out, run_git(folder_, args, "--literal-pathspecs"));
  return diff::parse(out);
}

std::optional<std::string> Git::file_at(std::string_view revision, std::string_view path) const {
  if (is_empty_tree(revision)) return std::nullopt;
  auto out = run({"cat-file", "blob", "--end-of-options",
                  std::string(revision) + ":" + std::string(path)});
  if (!out) return std::nullopt;
  return std::move(*out);
}

error::ErrorResult<std::vector<FileText>> Git::files_at(std::string_view revision,
                                                        const std::vector<std::string>& paths) const {
  return detail::files_at(*this, revision, paths, kMaxOutput);
}

namespace detail {

error::ErrorResult<std::vector<FileText>> files_at(const Git& git, std::string_view revision,
                                                   const std::vector<std::string>& paths,
                                                   std::uint64_t max_output) {
  std::vector<FileText> out;
  out.reserve(paths.size());
  if (paths.empty()) return out;
  for (const auto& p : paths) out.emplace_back(p, std::nullopt);
  // Requests are NUL-separated, so a name may hold a newline or end with a carriage return; a
  // NUL cannot be sent and names no file.
  if (is_empty_tree(revision) || revision.find('\0') != std::string_view::npos) return out;

  std::vector<std::size_t> asked;  // index in `paths` of each request, in order
  for (std::size_t i = 0; i < paths.size(); ++i)
    if (paths[i].find('\0') == std::string::npos) asked.push_back(i);

  // One batch reads everything unless its output outgrows the capture limit: the requests from
  // the first object that did not fit on are then asked again in a further batch.
  std::size_t next = 0;
  while (next < asked.size()) {
    std::string input;
    for (std::size_t k = next; k < asked.size(); ++k) {
      input.append(revision);
      input += ':';
      input += paths[asked[k]];
      input += '\0';
    }
    auto opts = git_options(git.folder());
    opts.max_output = max_output;
    opts.stdin = std::move(input);
    auto r = exec::spawn_wait("git", {"cat-file", "--batch", "-z"}, opts);
    if (r.error) return Error::tool("git cat-file --batch failed: " + *r.error);
    if (r.code != 0)
      return Error::tool("git cat-file --batch failed: " +
                         std::string(trim(text::to_utf8_lossy(r.stderr))));

    std::string_view o = r.stdout;
    const bool cut = o.size() > max_output;  // the runner appended its note after the limit
    if (cut) o = o.substr(0, static_cast<std::size_t>(max_output));

    const std::size_t first = next;
    std::size_t p = 0;
    bool resume = false;
    for (; next < asked.size(); ++next) {
      const std::size_t idx = asked[next];
      // git answers an object it cannot find with the request itself and a word; the request
      // may hold newlines, so it is matched whole before any header is read.
      const std::string name = std::string(revision) + ":" + paths[idx];
      bool echoed = false;
      for (const std::string_view word : {" missing\n", " ambiguous\n"}) {
        if (o.size() - p >= name.size() + word.size() && o.compare(p, name.size(), name) == 0 &&
            o.compare(p + name.size(), word.size(), word) == 0) {
          p += name.size() + word.size();
          echoed = true;
          break;
        }
      }
      if (echoed) continue;
      if (cut) {
        // An answer cut off within the echoed request is asked again.
        const std::string_view rest = o.substr(p);
        for (const std::string_view word : {" missing\n", " ambiguous\n"}) {
          if (rest.size() < name.size() + word.size() &&
              (name + std::string(word)).compare(0, rest.size(), rest) == 0)
            resume = true;
        }
        if (resume) break;
      }

      const auto nl = o.find('\n', p);
      if (nl == std::string_view::npos) {
        if (cut) {
          resume = true;
          break;
        }
        continue;  // output ended: the rest has no text
      }
      const std::string_view header = o.substr(p, nl - p);
      std::vector<std::string_view> parts;
      for (std::size_t i = 0;;) {
        const auto sp = header.find(' ', i);
        parts.push_back(header.substr(i, sp == std::string_view::npos ? sp : sp - i));
        if (sp == std::string_view::npos) break;
        i = sp + 1;
      }
      std::optional<std::uint64_t> size;
      if (parts.size() == 3) {
        std::string_view digits = parts[2];
        if (!digits.empty() && digits[0] == '+') digits.remove_prefix(1);
        std::uint64_t v = 0;
        const auto [end, ec] = std::from_chars(digits.data(), digits.data() + digits.size(), v);
        if (!digits.empty() && ec == std::errc() && end == digits.data() + digits.size()) size = v;
      }
      if (!size) {
        p = nl + 1;
        continue;
      }
      const std::size_t body = nl + 1;
      if (cut && *size + 1 > o.size() - body) {
        resume = true;  // this object was cut off: never hand out part of a file
        break;
      }
      const std::size_t len =
          static_cast<std::size_t>(std::min<std::uint64_t>(*size, o.size() - body));
      if (parts[1] == "blob") out[idx].second = text::to_utf8_lossy(o.substr(body, len));
      p = std::min(o.size(), body + len + 1);
    }
    if (!resume) break;
    // An object larger than the limit on its own can never be read: it has no text.
    if (next == first) ++next;
  }
  return out;
}

}  // namespace detail

error::ErrorResult<std::vector<std::string>> Git::ls_files(std::string_view revision) const {
  std::vector<std::string> files;
  if (is_empty_tree(revision)) return files;
  VINTREL_TRY(std::string out, run({"ls-tree", "-r", "--name-only", "-z", "--end-of-options",
                                    std::string(revision)}));
  std::string_view s = out;
  while (!s.empty()) {
    const auto z = s.find('\0');
    const auto piece = s.substr(0, z);
    if (!piece.empty()) files.emplace_back(piece);
    if (z == std::string_view::npos) break;
    s.remove_prefix(z + 1);
  }
  return files;
}

std::optional<std::string> Git::remote_url(std::string_view name) const {
  auto out = run({"remote", "get-url", "--end-of-options", std::string(name)});
  if (!out) return std::nullopt;
  return std::string(trim(*out));
}

error::ErrorResult<std::int64_t> Git::commit_time(std::string_view revision) const {
  VINTREL_TRY(std::string out,
              run({"log", "-1", "--format=%ct", "--end-of-options", std::string(revision), "--"}));
  const auto t = trim(out);
  std::int64_t v = 0;
  const auto [end, ec] = std::from_chars(t.data(), t.data() + t.size(), v);
  if (t.empty() || ec != std::errc() || end != t.data() + t.size())
    return Error::tool("no commit time for " + std::string(revision));
  return v;
}

error::ErrorResult<std::string> Git::commit_subject(std::string_view revision) const {
  VINTREL_TRY(std::string out,
              run({"log", "-1", "--format=%s", "--end-of-options", std::string(revision), "--"}));
  return std::string(trim(out));
}

bool Git::is_worktree_at(std::string_view revision) const {
  auto head = run({"rev-parse", "HEAD"});
  if (!head || trim(*head) != revision) return false;
  const auto r = exec::run("git", {"diff", "--quiet", "HEAD", "--"}, git_options(folder_));
  return r.success();
}

error::ErrorResult<void> Git::worktree_remove(const fs::path& worktree) const {
  // The administrative folder is found first: git's removal deletes the link to it.
  std::optional<fs::path> admin;
  if (const auto common = common_dir()) {
    std::error_code ec;
    fs::directory_iterator it(*common / "worktrees", ec), end;
    for (; !ec && it != end; it.increment(ec)) {
      std::ifstream in(it->path() / "gitdir", std::ios::binary);
      if (!in) continue;
      std::stringstream buf;
      buf << in.rdbuf();
      if (in.bad()) continue;
      const std::string value(trim(buf.str()));
      fs::path gitdir = !value.empty() && value[0] == '/' ? fs::path(value) : it->path() / value;
      const fs::path described = gitdir.parent_path();
      if (value.empty() || described.empty() || described == gitdir) continue;
      if (same_path(described, worktree)) {
        admin = it->path();
        break;
      }
    }
  }

  (void)run({"worktree", "remove", "--force", "--end-of-options",
             text::to_utf8_lossy(worktree.string())});

  std::error_code ec;
  if (fs::symlink_status(worktree, ec).type() != fs::file_type::not_found && !ec) {
    fs::remove_all(worktree, ec);
    if (ec) return io_error(ec);
  }
  if (admin) {
    ec.clear();
    if (fs::symlink_status(*admin, ec).type() != fs::file_type::not_found && !ec) {
      fs::remove_all(*admin, ec);
      if (ec) return io_error(ec);
    }
  }
  return {};
}

bool same_path(const fs::path& a, const fs::path& b) {
  if (same_written(a.string(), b.string())) return true;
  return same_written(platform::real_path_or_same(a).string(),
                      platform::real_path_or_same(b).string());
}

}  // namespace vintrel_core::git
