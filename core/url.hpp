// Remote addresses split into their parts, the user information (the credentials a URL may
// carry) apart: the one reader of "scheme://user:password@host:port/path?query#fragment" and of
// the short form "user@host:path".
#pragma once

#include <optional>
#include <string_view>

namespace vintrel_core::url {

/// How an address is written.
enum class Form {
  Url,    ///< "scheme://authority/path?query#fragment"
  Scp,    ///< "[user@]host:path", where no "/" comes before the ":"
  Local,  ///< anything else: a folder ("/srv/repo", "../repo")
};

/// The parts of an address, views into the text given to `split`.
struct Parts {
  Form form = Form::Local;
  std::string_view scheme;  ///< "https", "ssh", "file"; empty unless `Url`
  /// What comes before the "@" of the authority ("user:password", "token"), when there is one.
  std::optional<std::string_view> userinfo;
  std::string_view host;            ///< as written: "[::1]" keeps its brackets; may be empty
  std::string_view port;            ///< empty when none is written
  std::string_view path;            ///< `Url`: from the "/" after the authority; `Scp`: after the ":"
  std::string_view rest;            ///< `Url`: the query and fragment, from "?" or "#"; else empty
  std::string_view after_userinfo;  ///< the text from the host on, to the end

  /// The user name: `userinfo` up to its first ":" (all of it without one).
  std::optional<std::string_view> user() const;
  /// The password: `userinfo` after its first ":", when it has one (it may be empty).
  std::optional<std::string_view> password() const;
};

/// The parts of `address`. The authority of a URL ends at the first "/", "?" or "#"; its user
/// information runs to the last "@" in it. In the short form the user information runs to the
/// first "@" when a ":" follows it; a password there ("user:pw@host:path") is read as one.
Parts split(std::string_view address);

}  // namespace vintrel_core::url
