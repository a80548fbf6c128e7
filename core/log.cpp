#include "core/log.hpp"

#include <atomic>

namespace vintrel_core::log {

namespace {
std::atomic<Sink> g_sink{nullptr};
}  // namespace

void set_sink(Sink sink) { g_sink.store(sink, std::memory_order_release); }

void emit(Level level, std::string_view target, std::string_view message) {
  if (Sink s = g_sink.load(std::memory_order_acquire)) s(level, target, message);
}

}  // namespace vintrel_core::log
