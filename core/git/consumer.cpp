#include "core/git/consumer.hpp"

#include "core/git/detail.hpp"
#include "core/text.hpp"

namespace vintrel_core::git {

namespace fs = std::filesystem;

namespace {

constexpr std::uint64_t kErrorKept = 4096;

exec::ExecOptions consumer_options(const fs::path& folder) {
  exec::ExecOptions o;
  o.cwd = folder;
  o.process_group = true;
  // The allow-list holds no GIT_* name: only the pairs set here reach git. Besides those of
  // every git run: no LFS download, no credential manager's window.
  o.env = detail::common_env();
  o.env.insert(o.env.end(), {{"GIT_LFS_SKIP_SMUDGE", "1"}, {"GCM_INTERACTIVE", "never"}});
  return exec::ExecOptions::scrub_env(std::move(o));
}

std::vector<std::string> hardened(const std::vector<std::string>& args) {
  std::vector<std::string> full = consumer_hardening();
  full.insert(full.end(), args.begin(), args.end());
  return full;
}

}  // namespace

const std::vector<std::string>& consumer_hardening() {
  // Besides what every git run is given: the file transport only when the user asked for it.
  static const std::vector<std::string> prefix = [] {
    std::vector<std::string> all = detail::common_prefix();
    all.insert(all.end(), {"-c", "protocol.file.allow=user"});
    return all;
  }();
  return prefix;
}

exec::ExecResult run_consumer_git(const std::vector<std::string>& args, const fs::path& folder, std::uint32_t seconds) {
  auto o = consumer_options(folder);
  o.timeout = std::chrono::seconds(seconds);
  // The consumer's attributes may name filter drivers of the user's settings: a checkout would
  // run them on its files. Every one is turned off, as listed by git run as the one that would
  // run them.
  const auto listed = exec::spawn_wait("git", hardened(detail::filter_config_args()), o);
  const auto off = detail::filters_off(listed);
  if (!off) {
    exec::ExecResult refused;
    refused.error = off.error().empty() ? "a filter driver of the git settings cannot be turned off"
                                        : "the filter drivers of the git settings cannot be listed: " + off.error();
    return refused;
  }
  std::vector<std::string> full = *off;
  full.insert(full.end(), args.begin(), args.end());
  return exec::run("git", hardened(full), o);
}

GitRun bounded_git(const std::vector<std::string>& args, const fs::path& folder, std::chrono::milliseconds timeout,
                   std::uint64_t limit) {
  auto o = consumer_options(folder);
  o.timeout = timeout;
  o.max_output = kErrorKept;  // what the child keeps of the error output
  GitRun run;
  exec::Child child("git", hardened(args), o, exec::ChildInput::Null);
  if (child.error()) {
    run.error = "cannot start git: " + *child.error();
    return run;
  }
  const auto how = child.exchange({}, [&](std::string_view piece) {
    const std::uint64_t room = limit - run.output.size();
    if (piece.size() > room) {
      run.output.append(piece.substr(0, static_cast<std::size_t>(room)));
      run.output_truncated = true;
      return false;
    }
    run.output.append(piece);
    return true;
  });
  std::optional<std::string> exchange_error;
  if (how == exec::Exchange::Failed) exchange_error = child.error();
  auto end = child.finish(run.output_truncated);
  run.error_output = text::to_utf8_lossy(end.stderr.substr(0, kErrorKept));
  if (exchange_error) {
    run.error = exchange_error;
  } else if (end.error && !run.output_truncated) {
    run.error = end.error;
  }
  if (!run.error && !run.output_truncated) run.status = end.code;
  return run;
}

std::vector<std::string> grep_arguments(const std::vector<std::string>& words,
                                        const std::optional<std::string>& revision, bool no_index,
                                        const std::vector<std::string>& path_globs) {
  std::vector<std::string> a = {"grep"};
  if (no_index) a.push_back("--no-index");
  // The fields the reading expects whatever the user's settings add: no column, no colour.
  for (const char* f : {"-n", "-w", "-F", "-I", "-z", "--full-name", "--no-textconv", "--no-column", "--color=never"})
    a.push_back(f);
  for (const auto& w : words) {
    a.push_back("-e");
    a.push_back(w);
  }
  // A commit id as rev-parse printed it (this git's grep takes no --end-of-options).
  if (revision) a.push_back(*revision);
  a.push_back("--");
  for (const auto& g : path_globs) a.push_back(":(glob)" + g);
  return a;
}

std::vector<std::string> shallow_clone_arguments(const std::string& repo, const fs::path& into) {
  return {"clone",   "--depth", "1",  "--filter=blob:none", "--no-checkout", "--no-recurse-submodules", "--template=",
          "--quiet", "--",      repo, into.string()};
}

}  // namespace vintrel_core::git
