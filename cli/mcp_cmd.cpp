// `vintrel mcp`: installs the log, checks the folders, chooses one of the six servers and
// serves it on standard input and output until the client closes its end.
#include "cli/mcp_cmd.hpp"

#include <sys/stat.h>

#include <cerrno>

#include "agent/logging.hpp"
#include "agent/mcp/serve.hpp"
#include "cli/handlers.hpp"
#include "core/exec.hpp"
#include "core/run.hpp"
#include "core/forge/cli.hpp"
#include "core/path.hpp"
#include "core/platform.hpp"

namespace vintrel_cli {

namespace fs = std::filesystem;
namespace err = vintrel_core::error;

err::Result<fs::path> require_dir(const std::optional<fs::path>& dir, const std::string& label) {
  if (!dir) return Failure(label + ": missing");
  // A relative folder is resolved from the current one, whose loss is the folder's failure.
  auto real = vintrel_core::platform::real_path(*dir);
  if (!real) {
    return Failure(real.error()).context(label + ": " + vintrel_core::path::to_posix(*dir));
  }
  return std::move(real).value();
}

namespace {

// Creates `dir` and its missing parents (mode 0755 less the mask), once it is known to be the
// reviewer's own.
err::Result<void> create_run_dir(const fs::path& dir) {
  if (auto made = vintrel_core::run::RunPaths(dir).make(); !made) {
    if (made.error().kind() != vintrel_core::error::Error::Kind::Io) return Failure(made.error());
    return Failure(made.error()).context("cannot create " + vintrel_core::path::to_posix(dir));
  }
  return {};
}

}  // namespace

namespace mcp_cmd {

Result<void> run(Mcp args) {
  namespace mcp = vintrel_agent::mcp;
  if (auto r = vintrel_agent::logging::install(vintrel_agent::logging::from_environment()); !r) {
    return std::move(r).error();
  }
  // No answer shows the forge tools' tokens or the remote addresses' credentials, whatever
  // file or record it comes from.
  const auto channel = [](const fs::path& repo) {
    mcp::Channel ch;
    ch.options.secrets = vintrel_core::forge::repo_secrets(repo);
    return ch;
  };
  if (args.setup) {
    VINTREL_TRY(auto dir, require_dir(args.setup, "setup directory"));
    VINTREL_TRY(auto repo, require_dir(args.repo, "copy of the project"));
    const auto ch = channel(repo);
    return mcp::setup::serve_stdio(std::move(dir), std::move(repo), ch);
  }
  if (args.run) VINTREL_CHECK(create_run_dir(*args.run));
  VINTREL_TRY(auto base, require_dir(args.base, "base worktree"));
  VINTREL_TRY(auto run, require_dir(args.run, "run directory"));
  fs::path head;
  if (args.tour) {
    head = base;
  } else {
    VINTREL_TRY(auto h, require_dir(args.head, "head worktree"));
    head = std::move(h);
    // No program of the change's tree is started by its name, whatever tree a command runs in.
    vintrel_core::exec::never_start_by_name_from(head);
  }
  std::optional<fs::path> config;
  if (args.config) {
    VINTREL_TRY(auto c, require_dir(args.config, "configuration folder"));
    config = std::move(c);
  }
  using Kind = mcp::discovery::DiscoveryServerKind;
  const auto ch = channel(head);
  if (args.verify) return mcp::verify::serve_stdio(std::move(run), std::move(head), ch);
  if (args.discovery) {
    return mcp::discovery::serve_stdio(Kind::Organiser, std::move(run), std::move(base), std::move(head),
                                       std::move(config), args.allow_adhoc, ch);
  }
  if (args.tour) {
    return mcp::discovery::serve_stdio(Kind::Tour, std::move(run), std::move(base), std::move(head), std::move(config),
                                       args.allow_adhoc, ch);
  }
  if (args.compose) {
    return mcp::compose::serve_stdio(std::move(run), std::move(base), std::move(head), std::move(config),
                                     args.allow_adhoc, ch);
  }
  return mcp::serve_stdio(std::move(run), std::move(base), std::move(head), std::move(config), args.allow_adhoc, ch);
}

}  // namespace mcp_cmd

}  // namespace vintrel_cli
