// The filter of the `mcp` log.
#include "agent/logging.hpp"

#include <gtest/gtest.h>

namespace vintrel_agent::logging {
namespace {

// Checks parse_filter together with the Filter it returns: each case gives a directive text,
// whether it can be read, and whether a record of one level and target passes. Text that cannot be
// read yields no filter, and the case is then judged by the default one.
TEST(LogFilter, Directives) {
  struct Case {
    std::string text;
    bool reads;
    Level level;
    std::string target;
    bool enabled;
  };
  const std::string mcp = "vintrel_agent::mcp";
  // A directive for a target overrides the general level and also covers what lies below it:
  // `vintrel_agent::mcp=info` reaches `mcp::setup` but not `mcpx`, which merely starts with the
  // same letters.
  for (const Case& c : std::vector<Case>{
           {"info", true, Level::Info, mcp, true},
           {"info", true, Level::Debug, mcp, false},
           {"warn", true, Level::Info, mcp, false},
           {"WARN", true, Level::Warn, mcp, true},
           {"off", true, Level::Error, mcp, false},
           {"debug", true, Level::Debug, mcp, true},
           {"warn,vintrel_agent::mcp=info", true, Level::Info, mcp, true},
           {"warn,vintrel_agent::mcp=info", true, Level::Info, "vintrel_agent::mcp::setup", true},
           {"warn,vintrel_agent::mcp=info", true, Level::Info, "vintrel_agent::mcpx", false},
           {"info,vintrel_agent::paths=off", true, Level::Warn, "vintrel_agent::paths", false},
           {"loud", false, Level::Info, mcp, true},
           {"", false, Level::Info, mcp, true},
           {"=info", false, Level::Info, mcp, true},
       }) {
    auto f = parse_filter(c.text);
    EXPECT_EQ(f.has_value(), c.reads) << c.text;
    const Filter used = f.value_or(Filter{});  // the fallback: info
    EXPECT_EQ(used.enabled(c.level, c.target), c.enabled) << c.text << " " << c.target;
  }
}

}  // namespace
}  // namespace vintrel_agent::logging
