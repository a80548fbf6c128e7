// The error of the facts library: a message for the reader, or an operating-system I/O error.
#pragma once

#include <string>
#include <utility>
#include <variant>

#include "core/error.hpp"

namespace vintrel_facts::error {

class Error {
 public:
  /// An error that is only a message.
  static Error message(std::string text) { return Error(std::move(text)); }
  /// An error of the operating system.
  static Error io(vintrel_core::error::IoError e) { return Error(std::move(e)); }

  /// The message, or the I/O error's own text.
  std::string text() const {
    if (const auto* m = std::get_if<std::string>(&v_)) return *m;
    return std::get<vintrel_core::error::IoError>(v_).text;
  }

 private:
  explicit Error(std::string m) : v_(std::move(m)) {}
  explicit Error(vintrel_core::error::IoError e) : v_(std::move(e)) {}
  std::variant<std::string, vintrel_core::error::IoError> v_;
};

template <class T>
using Result = vintrel_core::error::Result<T, Error>;

}  // namespace vintrel_facts::error
