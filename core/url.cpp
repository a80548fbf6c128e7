#include "core/url.hpp"

#include <algorithm>

namespace vintrel_core::url {

namespace {

bool scheme_char(char c) {
  return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '+' || c == '-' || c == '.';
}

// Where the host that starts `s` ends: past the "]" of a bracketed one, else at the first ":";
// npos when a bracket is not closed.
std::size_t host_end(std::string_view s, std::size_t from) {
  if (from < s.size() && s[from] == '[') {
    const auto close = s.find(']', from);
    return close == std::string_view::npos ? close : close + 1;
  }
  return std::min(s.find(':', from), s.size());
}

// The host and port of `hostport` ("host", "host:22", "[::1]:22") into `p`.
void host_and_port(std::string_view hostport, Parts& p) {
  const auto end = host_end(hostport, 0);
  if (end == std::string_view::npos) {
    p.host = hostport;
    return;
  }
  p.host = hostport.substr(0, end);
  if (end < hostport.size() && hostport[end] == ':') p.port = hostport.substr(end + 1);
}

// The short form "[user@]host:path" when the host runs from `from` to a ":" with no "/" before.
bool scp_host(std::string_view s, std::size_t from, Parts& p) {
  const auto end = host_end(s, from);
  if (end == std::string_view::npos || end == from || end >= s.size() || s[end] != ':') return false;
  if (s.substr(from, end - from).find('/') != std::string_view::npos) return false;
  p.form = Form::Scp;
  p.host = s.substr(from, end - from);
  p.path = s.substr(end + 1);
  p.after_userinfo = s.substr(from);
  return true;
}

}  // namespace

std::optional<std::string_view> Parts::user() const {
  if (!userinfo) return std::nullopt;
  return userinfo->substr(0, userinfo->find(':'));
}

std::optional<std::string_view> Parts::password() const {
  if (!userinfo) return std::nullopt;
  const auto colon = userinfo->find(':');
  if (colon == std::string_view::npos) return std::nullopt;
  return userinfo->substr(colon + 1);
}

Parts split(std::string_view address) {
  Parts p;
  const auto sep = address.find("://");
  if (sep != std::string_view::npos && sep > 0 &&
      std::all_of(address.begin(), address.begin() + static_cast<std::ptrdiff_t>(sep), scheme_char)) {
    p.form = Form::Url;
    p.scheme = address.substr(0, sep);
    const std::size_t start = sep + 3;
    const std::size_t end = std::min(address.find_first_of("/?#", start), address.size());
    auto authority = address.substr(start, end - start);
    std::size_t host_start = start;
    if (const auto at = authority.rfind('@'); at != std::string_view::npos) {
      p.userinfo = authority.substr(0, at);
      authority.remove_prefix(at + 1);
      host_start = start + at + 1;
    }
    host_and_port(authority, p);
    const std::size_t path_end = std::min(address.find_first_of("?#", end), address.size());
    p.path = address.substr(end, path_end - end);
    p.rest = address.substr(path_end);
    p.after_userinfo = address.substr(host_start);
    return p;
  }
  // The short form: user information up to the first "@" when a host and its ":" follow.
  if (const auto at = address.find('@');
      at != std::string_view::npos && at > 0 && address.substr(0, at).find('/') == std::string_view::npos) {
    Parts scp;
    if (scp_host(address, at + 1, scp)) {
      scp.userinfo = address.substr(0, at);
      return scp;
    }
  }
  if (scp_host(address, 0, p)) return p;
  p.form = Form::Local;
  p.path = address;
  p.after_userinfo = address;
  return p;
}

}  // namespace vintrel_core::url
