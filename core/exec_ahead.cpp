/*
 * Launches a child process on a helper thread so the constructor need not wait; `get` and the
 * destructor wait for that launch first.
 */
#include "core/exec_ahead.hpp"

#include <system_error>
#include <utility>

namespace vintrel_core::exec {

ChildAhead::ChildAhead(std::string program, std::vector<std::string> args, ExecOptions options,
                       ChildInput input)
    : program_(std::move(program)), args_(std::move(args)), options_(std::move(options)),
      input_(input) {
  try {
    thread_ = std::thread([this] { start(); });
  } catch (const std::system_error&) {
    // No thread could be made, so the launch happens here; `wait` then finds nothing to join.
    start();
  }
}

ChildAhead::~ChildAhead() { wait(); }

void ChildAhead::start() { child_.emplace(program_, args_, options_, input_); }

void ChildAhead::wait() {
  std::call_once(waited_, [this] {
    if (thread_.joinable()) thread_.join();
  });
}

Child& ChildAhead::get() {
  wait();
  return *child_;
}

}  // namespace vintrel_core::exec
