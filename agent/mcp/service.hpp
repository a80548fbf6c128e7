// The JSON-RPC 2.0 layer of every MCP server: one message (or batch) per line on a pair of
// descriptors, the opening handshake, `ping`, `tools/list` and `tools/call` through a tool table,
// the client's cancellation of a call, refusals of what the servers do not offer, tool work on a
// bounded pool of worker threads, and every answer written whole under one writer lock. It ends
// when its input ends.
#pragma once

#include <chrono>
#include <cstddef>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "core/error.hpp"
#include "core/json.hpp"
#include "core/redact.hpp"

namespace vintrel_agent::mcp {

using vintrel_core::json::Value;

/// A JSON-RPC error answered to one request.
struct RpcError {
  int code = 0;
  std::string message;
};

inline constexpr int kParseError = -32700;
inline constexpr int kInvalidRequest = -32600;
inline constexpr int kMethodNotFound = -32601;
inline constexpr int kInvalidParams = -32602;
inline constexpr int kInternalError = -32603;

/// What one tool's work ended with: the structured result, the refusal sentence for the agent,
/// or a protocol error (a result that could not be written).
struct ToolOutcome {
  std::variant<Value, std::string, RpcError> v;
  static ToolOutcome result(Value v) { return {std::move(v)}; }
  static ToolOutcome refusal(std::string text) { return {std::move(text)}; }
};

/// The work of one call, run on the pool; it may throw (the call then answers "internal error").
using Work = std::function<ToolOutcome()>;
/// The route of a tool: takes the arguments object, answers a protocol error at once or the
/// work to run.
using Route = std::function<std::variant<RpcError, Work>(Value arguments)>;

/// Behaviour hints of a tool; an unset hint is left out.
struct Annotations {
  std::optional<bool> read_only;
  std::optional<bool> destructive;
  std::optional<bool> idempotent;
  std::optional<bool> open_world;
};

/// One tool as `tools/list` publishes it. Schemas are shared, never copied.
struct ToolDef {
  std::string name;
  std::string description;
  std::shared_ptr<const Value> input_schema;
  std::shared_ptr<const Value> output_schema;
  Annotations annotations;

  /// {name, description, inputSchema, outputSchema, annotations}.
  Value to_json() const;
};

/// Whether `name` follows the protocol's tool-name format: 1 to 128 characters from A-Z, a-z,
/// 0-9, "_", "-" and ".", neither first nor last a "-" or a ".".
bool valid_tool_name(std::string_view name);

/// The tools of one server, by name; built once, read-only while serving.
class ToolTable {
 public:
  struct Entry {
    ToolDef def;
    Route route;
  };
  /// Registers a tool; a name already there is replaced. A name outside the tool-name format is
  /// registered all the same, with a warning in the log.
  void add(ToolDef def, Route route);
  /// The entry of exactly `name` (bytes compared), or nothing.
  const Entry* find(std::string_view name) const;
  /// Every definition, sorted by name bytes.
  Value list() const;
  std::size_t size() const { return entries_.size(); }

 private:
  std::map<std::string, Entry, std::less<>> entries_;
};

/// Who the server is: the `initialize` answer's instructions (name, version and capabilities
/// are the same for every server).
struct ServerInfo {
  std::string instructions;
};

/// The protocol versions known, oldest first; the last is the one the servers name.
const std::vector<std::string_view>& protocol_versions();

/// The `initialize` result for a client that asked for `requested`: its version when known,
/// else the newest known that opens with this handshake.
Value initialize_result(const ServerInfo& info, const std::optional<std::string>& requested);

struct ServeOptions {
  /// Longest accepted line, its newline included.
  std::size_t max_line = 16'777'216;
  /// Most messages one batch may hold: a longer batch is refused whole, none of it served.
  std::size_t max_batch = 1000;
  /// Most bytes the results of one batch take together: a result past it is left out, and its
  /// request answered by an error that says so; a call met after that is not run.
  std::size_t max_batch_answers = 16'777'216;
  /// Worker threads running tool work.
  std::size_t workers = 8;
  /// Calls waiting for a worker; the reader stops reading while the queue is full.
  std::size_t queue = 64;
  /// How often a call whose request carries a progress token is told to be still running.
  std::chrono::milliseconds progress_every{1000};
  /// What no tool answer shows, in any spelling: each becomes "***" (the forge tools' tokens,
  /// the credentials of the repository's remote addresses).
  vintrel_core::redact::Secrets secrets;
};

/// Serves one session on `in_fd` and `out_fd` until `in_fd` ends; calls still running then are
/// finished and answered. Failure: the input ended before the handshake was over
/// ("connection closed: initialize request" and the like).
vintrel_core::error::Result<void> serve(const ServerInfo& info, const ToolTable& tools, int in_fd, int out_fd,
                                        const ServeOptions& options = {});

}  // namespace vintrel_agent::mcp
