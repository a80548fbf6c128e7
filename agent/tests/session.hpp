// Runs one MCP session of `serve` over pipes: feeds the given input, closes it, and collects
// every line the server wrote, parsed.
#pragma once

#include <unistd.h>

#include <string>
#include <thread>
#include <vector>

#include "agent/mcp/service.hpp"
#include "core/json.hpp"

namespace vintrel_agent::testing {

struct SessionRun {
  vintrel_core::error::Result<void> outcome;
  std::vector<vintrel_core::json::Value> out;  // one per line written; null for a line that did not parse
  std::string raw;
};

// Returns two messages, each ended by a newline, so a test can append its own lines directly.
// `version` goes into the JSON unescaped.
inline std::string initialize_line(const std::string& version = "2025-06-18", int id = 0) {
  return R"({"jsonrpc":"2.0","id":)" + std::to_string(id) + R"(,"method":"initialize","params":{"protocolVersion":")" +
         version + R"(","capabilities":{},"clientInfo":{"name":"test","version":"1"}}})" + "\n" +
         R"({"jsonrpc":"2.0","method":"notifications/initialized"})" + "\n";
}

// serve runs on the calling thread while two helper threads feed and drain the pipes. A pipe holds
// a limited amount, so with one thread a long input or output would block both sides.
inline SessionRun run_session(const mcp::ServerInfo& info, const mcp::ToolTable& tools, const std::string& input,
                              mcp::ServeOptions options = {}) {
  int in[2], out[2];
  if (::pipe(in) != 0 || ::pipe(out) != 0) return {vintrel_core::error::Failure("pipe"), {}, {}};
  std::thread feeder([&] {
    std::string_view rest = input;
    while (!rest.empty()) {
      const ssize_t n = ::write(in[1], rest.data(), rest.size());
      if (n <= 0) break;
      // write may take only part of the buffer, so the loop goes on with what remains.
      rest.remove_prefix(static_cast<std::size_t>(n));
    }
    ::close(in[1]);
  });
  std::string raw;
  std::thread reader([&] {
    char buf[65536];
    ssize_t n;
    while ((n = ::read(out[0], buf, sizeof buf)) > 0) raw.append(buf, static_cast<std::size_t>(n));
  });
  auto outcome = mcp::serve(info, tools, in[0], out[1], options);
  ::close(out[1]);
  // The reader sees end of file only once out[1] is closed, so that close must come before its
  // join.
  feeder.join();
  reader.join();
  ::close(in[0]);
  ::close(out[0]);
  SessionRun r{std::move(outcome), {}, raw};
  std::size_t start = 0;
  while (start < raw.size()) {
    auto lf = raw.find('\n', start);
    // A last line without a newline is kept: lf becomes raw.size(), and start then passes the end
    // and stops the loop.
    if (lf == std::string::npos) lf = raw.size();
    auto v = vintrel_core::json::parse(std::string_view(raw).substr(start, lf - start));
    r.out.push_back(v ? v.value() : vintrel_core::json::Value());
    start = lf + 1;
  }
  return r;
}

}  // namespace vintrel_agent::testing
