// Where the library's warnings go: a process-wide sink that the program installs when it
// logs (only `mcp` does). Without a sink, events are dropped; nothing reaches standard output.
// Each module that warns has one target, the path of its namespace, named in one table.
#pragma once

#include <string_view>

namespace vintrel_core::log {

enum class Level { Error, Warn, Info, Debug, Trace };

/// The modules that warn through the sink.
enum class Module {
  Journal,     // core/journal
  Glob,        // core/glob
  Forge,       // core/forge
  Review,      // core/review
  Exec,        // core/exec
  Readers,     // facts/readers
  Context,     // facts/context
  TestReport,  // facts/test_report
  Consumers,   // facts/consumers
  Collect,     // facts/collect
};

/// The target of the warnings of `module`, the path of its namespace ("vintrel_core::journal",
/// "vintrel_facts::test_report"): what a sink's filter names.
std::string_view target(Module module);

/// Receives one event: its level, its target (the module path) and its message.
using Sink = void (*)(Level level, std::string_view target, std::string_view message);

/// Installs `sink` (nullptr drops events from now on). Safe to call from any thread.
void set_sink(Sink sink);

/// Hands one event to the installed sink, if any.
void emit(Level level, std::string_view target, std::string_view message);

/// Hands one warning of `module` to the installed sink, if any, under the module's target.
inline void warn(Module module, std::string_view message) { emit(Level::Warn, target(module), message); }

}  // namespace vintrel_core::log
