// Known secrets (forge tokens, the credentials of remote addresses) kept out of every text that
// vintrel stores or shows. A secret is found as written, in its base64 forms, and in the text as
// it reads once decoded: JSON escapes ("\u0070") and URL escapes ("%70") stand for what they
// encode, and a line break, with the blanks that start the next line, splits nothing.
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "core/json.hpp"

namespace vintrel_core::redact {

/// What a secret is replaced by.
inline constexpr std::string_view MASK = "***";

/// The secrets to hide and the spellings they are searched in, worked out once.
class Secrets {
 public:
  Secrets() = default;
  /// Values shorter than four bytes are no tokens and are left out: replacing them would garble
  /// the text.
  explicit Secrets(std::vector<std::string> values);
  bool empty() const { return needles_.empty(); }
  /// Each secret, then its base64 forms (standard and URL alphabets, at each of the three byte
  /// alignments; those of 12 characters or more), longest first.
  const std::vector<std::string>& needles() const { return needles_; }

 private:
  std::vector<std::string> needles_;
};

/// `text` with every spelling of each secret replaced by "***".
std::string text(std::string_view text, const Secrets& secrets);

/// Every string of `value`, object keys included, redacted as `text` does; whether anything
/// changed. The walk is iterative: a deep document costs no stack.
bool json(json::Value& value, const Secrets& secrets);

}  // namespace vintrel_core::redact
