// A step that runs on a thread of its own while its caller goes on, or on the calling thread
// when no thread can be had; its value is waited for when wanted.
#pragma once

#include <optional>
#include <system_error>
#include <thread>
#include <utility>

namespace vintrel_facts::collect {

template <class T>
class Ahead {
 public:
  template <class F>
  explicit Ahead(F work) {
    try {
      thread_ = std::thread([this, work = std::move(work)]() mutable { value_ = work(); });
    } catch (const std::system_error&) {
      value_ = work();
    }
  }
  ~Ahead() {
    if (thread_.joinable()) thread_.join();
  }
  Ahead(const Ahead&) = delete;
  Ahead& operator=(const Ahead&) = delete;

  /// The value, once the step is done. One thread at a time.
  T& get() {
    if (thread_.joinable()) thread_.join();
    return *value_;
  }

 private:
  std::optional<T> value_;
  std::thread thread_;
};

}  // namespace vintrel_facts::collect
