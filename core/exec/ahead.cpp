#include "core/exec/ahead.hpp"
#include "core/parallel.hpp"

#include <exception>
#include <system_error>
#include <utility>

namespace vintrel_core::exec {

ChildAhead::ChildAhead(std::string program, std::vector<std::string> args, ExecOptions options, ChildInput input)
    : program_(std::move(program)), args_(std::move(args)), options_(std::move(options)), input_(input) {
  try {
    thread_ = parallel::Thread([this] { start(); });
  } catch (const std::system_error&) {
    start();
  }
}

ChildAhead::~ChildAhead() { wait(); }

void ChildAhead::start() {
  started_.call([this] {
    try {
      child_.emplace(program_, args_, options_, input_);
    } catch (...) {
      failure_ = std::current_exception();  // given to the caller that waits for the child
    }
  });
}

void ChildAhead::wait() {
  // A thread that has not begun yet on a busy machine would only add its own delay: the start
  // is made here then, and the thread finds it done.
  start();
  waited_.call([this] {
    if (thread_.joinable()) thread_.join();
  });
}

Child& ChildAhead::get() {
  wait();
  if (failure_) std::rethrow_exception(failure_);
  return *child_;
}

}  // namespace vintrel_core::exec
