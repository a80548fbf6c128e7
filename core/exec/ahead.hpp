// A child started on a thread of its own. Starting a program holds up the thread that starts it
// until the program runs, which takes milliseconds on a busy machine: started this way, several
// starts overlap one another and the caller's own work.
#pragma once

#include <exception>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "core/exec.hpp"
#include "core/parallel.hpp"

namespace vintrel_core::exec {

/// A `Child` whose start runs on a thread of its own (or at once, on the calling thread, when no
/// thread can be had). `get` waits for the start, or makes it when the thread has not begun it
/// yet; any number of threads may call it.
class ChildAhead {
 public:
  ChildAhead(std::string program, std::vector<std::string> args, ExecOptions options, ChildInput input);
  ~ChildAhead();
  ChildAhead(const ChildAhead&) = delete;
  ChildAhead& operator=(const ChildAhead&) = delete;

  /// The started child (what its start threw, if it threw: out of memory, say).
  Child& get();

 private:
  void start();
  void wait();

  // What the start needs, kept until it is done.
  std::string program_;
  std::vector<std::string> args_;
  ExecOptions options_;
  ChildInput input_;
  std::optional<Child> child_;
  std::exception_ptr failure_;  // what the start threw, if it threw
  parallel::Thread thread_;
  vintrel_core::parallel::Once started_;
  vintrel_core::parallel::Once waited_;
};

}  // namespace vintrel_core::exec
