// The pinned analysis tools that `scripts/setup` installs into tools/ of the source tree
// (graphql-inspector, buf, dependency-cruiser), for the tests that run them for real.
#pragma once

#include <filesystem>
#include <optional>
#include <string>

namespace vintrel_test {

/// The installed executable `exe` of the tools folder, or nothing when it is not installed.
inline std::optional<std::filesystem::path> analysis_tool(const std::string& exe) {
  // The folder of the packages as it really lies (a checkout may link it from another one): a
  // confined tool sees its package there.
  std::error_code ec;
  const std::filesystem::path modules =
      std::filesystem::canonical(std::filesystem::path(VINTREL_SOURCE_DIR) / "tools" / "node_modules", ec);
  if (ec) return std::nullopt;
  const std::filesystem::path p = modules / ".bin" / exe;
  if (!std::filesystem::exists(p, ec)) return std::nullopt;
  return p;
}

}  // namespace vintrel_test

/// Skips the test when the tools folder lacks `exe`.
#define VINTREL_NEED_TOOL(var, exe)                                                \
  const auto var##_found = vintrel_test::analysis_tool(exe);                       \
  if (!var##_found)                                                                \
    GTEST_SKIP() << exe                                                            \
                 << " is not installed in tools/node_modules (scripts/setup runs " \
                    "npm ci there when npm is present)";                           \
  const std::filesystem::path var = *var##_found
