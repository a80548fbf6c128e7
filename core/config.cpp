#include "core/config.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>
#include <utility>

#include "core/git.hpp"
#include "core/glob.hpp"
#include "core/path.hpp"
#include "core/schema.hpp"
#include "core/text.hpp"
#include "core/yaml.hpp"

namespace vintrel_core::config {
namespace {

// The whole file at `path`: its bytes, nothing when it does not exist, or the system's reason.
struct FileText {
  enum class State { Read, Missing, Failed };
  State state = State::Read;
  std::string text;
  std::string reason;
};

std::string too_large() { return "the file is larger than " + std::to_string(kMaxFileBytes >> 20) + " MiB"; }

// Reads `rel` under `root`: only a regular file of at most `kMaxFileBytes` (a special file could
// block or never end). With `Links::InsideRoot` the file must lie inside the root once links
// are resolved: a link out of the tree (to a secret, a device) is refused.
FileText read_text_file(const fs::path& root, std::string_view rel, Links links) {
  FileText out;
  const fs::path path = root / rel;
  auto failed = [&](std::string reason) {
    out.state = FileText::State::Failed;
    out.reason = std::move(reason);
    return out;
  };
  std::error_code ec;
  if (links == Links::InsideRoot && fs::exists(fs::symlink_status(path, ec)) && !vintrel_core::path::within(root, path))
    return failed("it leads outside " + root.string());
  // Judged before opening, so that no device or pipe is ever opened.
  struct stat before {};
  if (::stat(path.c_str(), &before) == 0 && !S_ISREG(before.st_mode) && !S_ISDIR(before.st_mode))
    return failed("not a regular file");
  int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK | O_NOCTTY);
  if (fd < 0) {
    int err = errno;
    out.state = err == ENOENT ? FileText::State::Missing : FileText::State::Failed;
    out.reason = error::IoError::from_errno(err).text;
    return out;
  }
  struct stat st {};
  int stat_err = ::fstat(fd, &st) != 0 ? errno : 0;
  if (stat_err != 0 || !S_ISREG(st.st_mode)) {
    ::close(fd);
    if (stat_err != 0) return failed(error::IoError::from_errno(stat_err).text);
    if (S_ISDIR(st.st_mode)) return failed(error::IoError::from_errno(EISDIR).text);
    return failed("not a regular file");
  }
  if (static_cast<std::uint64_t>(st.st_size) > kMaxFileBytes) {
    ::close(fd);
    return failed(too_large());
  }
  char buf[65536];
  for (;;) {
    ssize_t n = ::read(fd, buf, sizeof buf);
    if (n < 0) {
      if (errno == EINTR) continue;
      out.state = FileText::State::Failed;
      out.reason = error::IoError::last().text;
      break;
    }
    if (n == 0) break;
    out.text.append(buf, static_cast<std::size_t>(n));
    if (out.text.size() > kMaxFileBytes) {  // it grew while being read
      ::close(fd);
      out.text.clear();
      return failed(too_large());
    }
  }
  ::close(fd);
  if (out.state == FileText::State::Read && !text::is_utf8(out.text)) {
    out.state = FileText::State::Failed;
    out.reason = "stream did not contain valid UTF-8";
  }
  return out;
}

std::string display(const fs::path& p) { return p.string(); }

// Adds one line per glob of `globs` that does not compile.
void check_globs(const std::optional<std::vector<std::string>>& globs, const std::string& list,
                 std::vector<std::string>& lines) {
  if (!globs) return;
  for (const auto& g : *globs)
    if (auto e = glob::glob_error(g)) lines.push_back(list + ": " + g + ": " + *e);
}

std::vector<std::string> invalid_globs(const Config& c) {
  std::vector<std::string> lines;
  if (c.classify) {
    check_globs(c.classify->tests, "classify.tests", lines);
    check_globs(c.classify->generated, "classify.generated", lines);
    check_globs(c.classify->lockfiles, "classify.lockfiles", lines);
    check_globs(c.classify->docs, "classify.docs", lines);
    check_globs(c.classify->off_scope, "classify.offScope", lines);
  }
  check_globs(c.rule_documents, "ruleDocuments", lines);
  check_globs(c.sarif, "sarif", lines);
  check_globs(c.sarif_blocking, "sarifBlocking", lines);
  if (c.tests) {
    check_globs(c.tests->junit, "tests.junit", lines);
    check_globs(c.tests->coverage, "tests.coverage", lines);
  }
  if (c.spec) check_globs(c.spec->paths, "spec.paths", lines);
  if (c.collectors) {
    // std::map orders its names by their bytes.
    for (const auto& [name, decl] : *c.collectors) {
      const std::string prefix = "collectors." + name;
      check_globs(decl.files, prefix + ".files", lines);
      check_globs(decl.trusted, prefix + ".trusted", lines);
      check_globs(decl.screens, prefix + ".screens", lines);
      check_globs(decl.owns, prefix + ".owns", lines);
    }
  }
  return lines;
}

std::string join_indented(const std::vector<std::string>& lines) {
  std::string out;
  for (std::size_t i = 0; i < lines.size(); ++i) {
    if (i > 0) out += "\n  ";
    out += lines[i];
  }
  return out;
}

}  // namespace

std::string revision_label(std::string_view path, std::string_view revision, RevisionCut cut) {
  const std::size_t end = cut == RevisionCut::Characters
                              ? text::byte_offset_of_char(revision, 12)
                              : text::floor_char_boundary(revision, std::min<std::size_t>(12, revision.size()));
  return std::string(path) + "@" + std::string(revision.substr(0, end));
}

error::ErrorResult<json::Value> parse_yaml(std::string_view text, std::string_view label, yaml::RepeatedKeys repeated,
                                           yaml::Schema schema) {
  auto v = yaml::to_json(text, repeated, schema);
  if (!v.ok()) return Error::usage(std::string(label) + ": invalid YAML: " + v.error().message);
  return std::move(v).value();
}

error::ErrorResult<Config> parse_config(std::string_view text, std::string_view label) {
  VINTREL_TRY(json::Value value, parse_yaml(text, label));
  VINTREL_CHECK(schema::assert_valid("config", value, label));
  auto config = model::read<Config>(value);
  if (!config.ok()) return Error::usage(std::string(label) + ": " + config.error().message);
  if (auto lines = invalid_globs(config.value()); !lines.empty())
    return Error::usage(std::string(label) + " has invalid globs:\n  " + join_indented(lines));
  return std::move(config).value();
}

std::optional<std::string> read_tree_file(const fs::path& root, std::string_view rel, Links links) {
  FileText file = read_text_file(root, rel, links);
  if (file.state != FileText::State::Read) return std::nullopt;
  return std::move(file.text);
}

error::ErrorResult<LoadedConfig> load_config(const fs::path& root, Links links) {
  const fs::path path = root / kConfigPath;
  std::string label = display(path);
  FileText file = read_text_file(root, kConfigPath, links);
  switch (file.state) {
    case FileText::State::Missing: return LoadedConfig{Config::make_default(), std::move(label), false};
    case FileText::State::Failed: return Error::usage("cannot read " + label + ": " + file.reason);
    case FileText::State::Read: break;
  }
  VINTREL_TRY(Config config, parse_config(file.text, label));
  return LoadedConfig{std::move(config), std::move(label), true};
}

namespace {

// The text of `path` at `revision`, none when the revision has no such file; a git that cannot
// answer is its failure, never a file that is not there.
error::ErrorResult<std::optional<std::string>> text_at(const git::Git& git, std::string_view revision,
                                                       std::string_view path, const std::string& label) {
  auto read = git.files_at(revision, {std::string(path)});
  if (!read) return Error::tool("cannot read " + label + ": " + read.error().text());
  return std::move(read.value()[0].second);
}

}  // namespace

namespace {

// The configuration at `revision` (as `config_at` reads it), with the text it was read from when
// it holds one that reads without fault.
struct ReadConfig {
  error::ErrorResult<std::optional<Config>> config;
  std::optional<std::string> text;
};

// `before`, when given, is the configuration read at another revision: a text alike makes the
// same configuration, copied rather than parsed again.
ReadConfig read_config_at(const git::Git& git, std::string_view revision, const ReadConfig* before = nullptr) {
  const std::string label = revision_label(kConfigPath, revision);
  auto text = text_at(git, revision, kConfigPath, label);
  if (!text.ok()) return {std::move(text).error(), std::nullopt};
  if (!text.value()) return {std::optional<Config>(), std::nullopt};
  if (before && before->text && *before->text == *text.value()) return {before->config.value(), std::nullopt};
  if (text.value()->size() > kMaxFileBytes) return {Error::usage("cannot read " + label + ": " + too_large()), {}};
  auto config = parse_config(*text.value(), label);
  if (!config.ok()) return {std::move(config).error(), std::nullopt};
  return {std::optional<Config>(std::move(config).value()), std::move(text).value()};
}

}  // namespace

error::ErrorResult<std::optional<Config>> config_at(const git::Git& git, std::string_view revision) {
  return read_config_at(git, revision).config;
}

std::pair<error::ErrorResult<std::optional<Config>>, error::ErrorResult<std::optional<Config>>> configs_at(
    const git::Git& git, std::string_view first, std::string_view second) {
  ReadConfig at_first = read_config_at(git, first);
  ReadConfig at_second = read_config_at(git, second, &at_first);
  return {std::move(at_first.config), std::move(at_second.config)};
}

namespace {

// The refs of the branch `head` is on: the local branch it names or HEAD points to and every
// branch whose tip is head's commit, with the same names on every remote and the upstreams of
// the local ones.
// Failure: a git that could not list the branches at head's commit (none is then taken for
// another branch than head's).
error::ErrorResult<std::vector<std::string>> head_branches(const git::Git& git, std::string_view head,
                                                           std::string_view head_commit,
                                                           const std::vector<std::string>& remotes) {
  std::vector<std::string> refs;
  std::optional<std::string> own;
  if (head == "HEAD" || head == "@") {
    if (auto out = git.run({"symbolic-ref", "--quiet", "HEAD"})) own = std::string(text::trim(*out));
  } else if (head.starts_with("refs/heads/")) {
    own = std::string(head);
  } else if (!git::is_revision_expression(head) && !head.empty() && head.front() != '-' &&
             git.resolve("refs/heads/" + std::string(head))) {
    own = "refs/heads/" + std::string(head);
  }
  VINTREL_TRY(const std::string out,
              git.run({"for-each-ref", "--format=%(refname)", "--points-at=" + std::string(head_commit), "refs/heads",
                       "refs/remotes"}));
  std::vector<std::string> at_head;
  std::string_view rest = out;
  while (!rest.empty()) {
    const auto nl = rest.find('\n');
    if (const auto line = text::trim(rest.substr(0, nl)); !line.empty()) at_head.emplace_back(line);
    rest.remove_prefix(nl == std::string_view::npos ? rest.size() : nl + 1);
  }
  // Head's branch, and every local branch at head's commit (a detached head names none), with
  // their names on every remote and their upstreams: a remote's older copy is the change too.
  std::vector<std::string> locals;
  if (own) locals.push_back(*own);
  for (const auto& r : at_head) locals.push_back(r);
  constexpr std::string_view kHeads = "refs/heads/";
  for (const auto& local : locals) {
    if (!local.starts_with(kHeads)) continue;
    const std::string name = local.substr(kHeads.size());
    refs.push_back(local);
    for (const auto& r : remotes) refs.push_back("refs/remotes/" + r + "/" + name);
    if (auto up = git.run({"rev-parse", "--symbolic-full-name", name + "@{upstream}"}))
      if (const auto t = text::trim(*up); !t.empty()) refs.emplace_back(t);
  }
  refs.insert(refs.end(), at_head.begin(), at_head.end());
  return refs;
}

}  // namespace

error::ErrorResult<std::optional<std::string>> base_branch_at_head(const git::Git& git, const Config& at_head,
                                                                   std::string_view head, std::string_view head_commit,
                                                                   const std::optional<std::string>& default_branch) {
  if (!at_head.base_branch) return std::optional<std::string>();
  const std::string& name = *at_head.base_branch;
  const auto refused = [&](std::string_view why) {
    return Error::usage("baseBranch " + name + " of " + std::string(kConfigPath) + " at head " + std::string(why) +
                        ": a change does not choose the base it is judged from; name the base with --base");
  };
  if (name.empty() || name.front() == '-' || name.front() == '/' || name.back() == '/' ||
      git::is_revision_expression(name) || git::is_empty_tree(name))
    return refused("is a revision, not a branch name");
  // The branch itself, never what git would read the name as otherwise (a tag, a commit id).
  // A git that could not answer tells nothing of the name: the run ends with git's cause.
  VINTREL_TRY(const std::vector<std::string> remotes, git.remotes_told());
  std::vector<std::string> candidates{"refs/heads/" + name};
  for (const auto& r : remotes) candidates.push_back("refs/remotes/" + r + "/" + name);
  candidates.push_back("refs/remotes/" + name);
  std::optional<std::string> ref;
  for (auto& c : candidates) {
    auto at = git.resolve(c);
    if (at) {
      ref = std::move(c);
      break;
    }
    if (at.error().kind() == Error::Kind::Tool) return std::move(at).error();
  }
  if (!ref)
    return refused(git::is_full_id(name) ? "is a commit id, not a branch name" : "names no branch of the repository");
  VINTREL_TRY(const std::vector<std::string> own_branches, head_branches(git, head, head_commit, remotes));
  for (const auto& own : own_branches)
    if (own == *ref) return refused("is the branch head is on");
  // A branch made at one of the change's own commits would hide those before it: where the
  // branch forks from head at a commit the default branch lacks, it is taken only when the
  // default branch's own configuration names it too.
  if (default_branch) {
    const auto to = git.resolve(*default_branch);
    const auto fork = to ? git.merge_base(*ref, head_commit) : std::nullopt;
    if (fork && git.merge_base(*fork, to.value()) != fork) {
      auto at_default = config_at(git, to.value());
      if (!at_default.ok() && at_default.error().kind() == Error::Kind::Tool) return std::move(at_default).error();
      const bool named = at_default.ok() && at_default.value() && at_default.value()->base_branch == name;
      if (!named) return refused("forks from head at a commit the default branch " + *default_branch + " lacks");
    }
  }
  return std::optional<std::string>(std::move(*ref));
}

json::Value collector_options(const Config& config, std::string_view name) {
  if (config.collectors) {
    auto it = config.collectors->find(std::string(name));
    if (it != config.collectors->end() && it->second.options) return *it->second.options;
  }
  return json::Value::object();
}

error::ErrorResult<ZonesFile> parse_zones(std::string_view text, std::string_view label) {
  VINTREL_TRY(json::Value value, parse_yaml(text, label));
  VINTREL_CHECK(schema::assert_valid("zones", value, label));
  auto zones = model::read<ZonesFile>(value);
  if (!zones.ok()) return Error::usage(std::string(label) + ": " + zones.error().message);
  auto resolver = ZoneResolver::create(zones.value());
  if (!resolver.ok()) return Error::usage(std::string(label) + ": " + resolver.error().text());
  return std::move(zones).value();
}

error::ErrorResult<LoadedZones> load_zones(const fs::path& root, Links links) {
  const fs::path path = root / kZonesPath;
  std::string label = display(path);
  FileText file = read_text_file(root, kZonesPath, links);
  switch (file.state) {
    case FileText::State::Missing: return LoadedZones{ZonesFile::empty(), std::move(label), false};
    case FileText::State::Failed: return Error::usage("cannot read " + label + ": " + file.reason);
    case FileText::State::Read: break;
  }
  VINTREL_TRY(ZonesFile zones, parse_zones(file.text, label));
  return LoadedZones{std::move(zones), std::move(label), true};
}

error::ErrorResult<LoadedZones> load_zones_at(const git::Git& git, std::string_view revision) {
  std::string label = revision_label(kZonesPath, revision, RevisionCut::Characters);
  VINTREL_TRY(std::optional<std::string> text, text_at(git, revision, kZonesPath, label));
  if (!text) return LoadedZones{ZonesFile::empty(), std::move(label), false};
  if (text->size() > kMaxFileBytes) return Error::usage("cannot read " + label + ": " + too_large());
  VINTREL_TRY(ZonesFile zones, parse_zones(*text, label));
  return LoadedZones{std::move(zones), std::move(label), true};
}

error::ErrorResult<ZoneResolver> ZoneResolver::create(const ZonesFile& zones) {
  ZoneResolver r;
  r.entries_.reserve(zones.zones.size());
  for (const auto& e : zones.zones) {
    VINTREL_TRY(glob::Matcher m, glob::matcher(e.paths));
    r.entries_.push_back(Entry{e.zone, e.reason, std::move(m)});
  }
  r.default_ = zones.default_zone.value_or(ZoneName::Orange);
  return r;
}

ZoneMatch ZoneResolver::resolve(std::string_view path) const {
  for (std::size_t i = 0; i < entries_.size(); ++i)
    if (entries_[i].matcher.matches(path)) return ZoneMatch{entries_[i].zone, entries_[i].reason, i};
  return ZoneMatch{default_, "default zone", std::nullopt};
}

}  // namespace vintrel_core::config
