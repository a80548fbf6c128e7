// Secrets kept out of every text that vintrel stores or shows: the known ones (forge tokens, the
// credentials of remote addresses), and those a text shows by their shape (the credentials an
// address carries, the forges' tokens, a bearer credential). A known secret is found as written,
// in its base64 forms, and in the text as it reads once decoded: JSON escapes ("\u0070") and URL
// escapes ("%70") stand for what they encode, and a line break, with the blanks that start the
// next line, splits nothing. A shaped one is found as written and with its escapes decoded.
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
  /// No known value to hide (what a text shows by its shape is hidden all the same).
  bool empty() const { return needles_.empty(); }
  /// Each secret, then its base64 forms (standard and URL alphabets, at each of the three byte
  /// alignments; those of 12 characters or more), longest first.
  const std::vector<std::string>& needles() const { return needles_; }

 private:
  std::vector<std::string> needles_;
};

/// `text` with every spelling of each secret, and every secret its shape shows, replaced by
/// "***": the password of an address ("https://user:***@host"), its user name when that is a
/// token ("https://***@host"), a GitHub or GitLab token wherever it stands ("ghp_…", "github_pat_…",
/// "glpat-…"), the credential after "Bearer".
std::string text(std::string_view text, const Secrets& secrets);

/// Every string of `value`, object keys included, redacted as `text` does; whether anything
/// changed. The walk is iterative: a deep document costs no stack.
bool json(json::Value& value, const Secrets& secrets);

/// Whether `text` shows, as written, a secret by its shape (a cheap test before a redaction).
bool shows_shaped(std::string_view text);

/// Whether a user name of an address is a forge token rather than an account: the forges'
/// token prefixes, or the 40 hexadecimal digits of an old GitHub token.
bool token_like(std::string_view user);

/// The credentials a remote URL carries in its user information: the password, or, without
/// one, a user name that is itself a forge token ("https://ghp_…@github.com/o/r"); a
/// percent-encoded credential is given as written and decoded.
std::vector<std::string> url_credentials(std::string_view url);

}  // namespace vintrel_core::redact
