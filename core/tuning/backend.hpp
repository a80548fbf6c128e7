// What each backend of `core/tuning` gives: the C library's heap and the start of a thread.
#pragma once

namespace vintrel_core::tuning::detail {

/// Has the C library's heaps give back what is freed at once from now on, and what is free now.
void c_heap_at_once();

/// Starts a detached thread that runs `run(arg)` on a stack of `kThreadStack`, where the system
/// places it. Returns 0, or the system's error number.
int start_plain(void* (*run)(void*), void* arg);

}  // namespace vintrel_core::tuning::detail
