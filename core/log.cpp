/*
 * Holds the one sink of the process in an atomic pointer, so that warnings may be emitted while
 * another thread replaces it.
 */
#include "core/log.hpp"

#include <atomic>

namespace vintrel_core::log {

namespace {
std::atomic<Sink> g_sink{nullptr};
}  // namespace

std::string_view target(Module module) {
  switch (module) {
    case Module::Journal: return "vintrel_core::journal";
    case Module::Glob: return "vintrel_core::glob";
    case Module::Forge: return "vintrel_core::forge";
    case Module::Review: return "vintrel_core::review";
    case Module::Exec: return "vintrel_core::exec";
    case Module::Readers: return "vintrel_facts::readers";
    case Module::Context: return "vintrel_facts::context";
    case Module::TestReport: return "vintrel_facts::test_report";
    case Module::Consumers: return "vintrel_facts::consumers";
    case Module::Collect: return "vintrel_facts::collect";
  }
  // Reached only by a value that is no enumerator, such as a cast integer.
  return "vintrel";
}

void set_sink(Sink sink) { g_sink.store(sink, std::memory_order_release); }

void emit(Level level, std::string_view target, std::string_view message) {
  // One load serves both the test and the call: a sink cleared in between is still called once.
  if (Sink s = g_sink.load(std::memory_order_acquire)) s(level, target, message);
}

}  // namespace vintrel_core::log
