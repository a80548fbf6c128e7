// The serve functions of the six servers. A serve function writes its start event, builds its
// state and tool table once, then serves standard input and output until the client closes its
// end.
#pragma once

#include <filesystem>
#include <optional>

#include "agent/mcp/discovery.hpp"
#include "agent/mcp/service.hpp"
#include "core/error.hpp"

namespace vintrel_agent::mcp {

namespace fs = std::filesystem;

/// How the serve functions reach the client; tests give pipes.
struct Channel {
  int in_fd = 0;
  int out_fd = 1;
  ServeOptions options;
};

/// The review server.
vintrel_core::error::Result<void> serve_stdio(fs::path run, fs::path base, fs::path head,
                                              std::optional<fs::path> config, bool allow_adhoc,
                                              const Channel& channel = {});

namespace setup {
vintrel_core::error::Result<void> serve_stdio(fs::path dir, fs::path repo, const Channel& channel = {});
ServerInfo get_info();
}  // namespace setup

namespace verify {
vintrel_core::error::Result<void> serve_stdio(fs::path run, fs::path head, const Channel& channel = {});
ServerInfo get_info();
}  // namespace verify

namespace compose {
vintrel_core::error::Result<void> serve_stdio(fs::path run, fs::path base, fs::path head,
                                              std::optional<fs::path> config, bool allow_adhoc,
                                              const Channel& channel = {});
ServerInfo get_info();
}  // namespace compose

namespace discovery {
/// With `Tour` the head worktree is the base worktree.
vintrel_core::error::Result<void> serve_stdio(DiscoveryServerKind kind, fs::path run, fs::path base, fs::path head,
                                              std::optional<fs::path> config, bool allow_adhoc,
                                              const Channel& channel = {});
ServerInfo get_info(DiscoveryServerKind kind);
}  // namespace discovery

}  // namespace vintrel_agent::mcp
