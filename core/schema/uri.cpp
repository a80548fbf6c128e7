/*
 * Resolves a URI reference by splitting it and its base into components, choosing each component
 * from one or the other, and joining the result. Splitting is purely textual and refuses nothing;
 * the characters of a scheme are checked only when a caller asks whether a URI is absolute. No
 * state is kept between calls.
 */
#include "core/schema/uri.hpp"

#include <cctype>
#include <optional>

namespace vintrel_core::schema::detail {

namespace {

struct Uri {
  std::optional<std::string> scheme, authority, query, fragment;
  std::string path;
};

// The order of the cuts matters: a fragment may contain `?`, and a query may contain `:` and `/`,
// so both must be gone before the scheme and the path are looked for.
Uri split_uri(std::string_view s) {
  Uri u;
  const std::size_t hash = s.find('#');
  if (hash != std::string_view::npos) {
    u.fragment = std::string(s.substr(hash + 1));
    s = s.substr(0, hash);
  }
  const std::size_t q = s.find('?');
  if (q != std::string_view::npos) {
    u.query = std::string(s.substr(q + 1));
    s = s.substr(0, q);
  }
  const std::size_t colon = s.find(':');
  const std::size_t slash = s.find('/');
  // A colon after the first slash belongs to the path, as in `a/b:c`, and a leading colon gives no
  // scheme.
  if (colon != std::string_view::npos && colon > 0 && (slash == std::string_view::npos || colon < slash)) {
    u.scheme = std::string(s.substr(0, colon));
    s = s.substr(colon + 1);
  }
  if (s.substr(0, 2) == "//") {
    s = s.substr(2);
    const std::size_t end = s.find('/');
    u.authority = std::string(s.substr(0, end));
    s = end == std::string_view::npos ? std::string_view() : s.substr(end);
  }
  u.path = std::string(s);
  return u;
}

std::string remove_dot_segments(std::string in) {
  std::string out;
  while (!in.empty()) {
    if (in.starts_with("../")) {
      in.erase(0, 3);
    } else if (in.starts_with("./")) {
      in.erase(0, 2);
    } else if (in.starts_with("/./")) {
      // Keeps the second slash, which begins the next segment: `/./x` becomes `/x`.
      in.erase(0, 2);
    } else if (in == "/.") {
      in = "/";
    } else if (in.starts_with("/../") || in == "/..") {
      in = in == "/.." ? "/" : in.substr(3);
      // Drops the last segment written, with its slash. For `/a/b/../c` the output `/a/b` shrinks
      // to `/a` while the input becomes `/c`, giving `/a/c`. When the output is empty, nothing is
      // removed.
      const std::size_t last = out.rfind('/');
      out.erase(last == std::string::npos ? 0 : last);
    } else if (in == "." || in == "..") {
      in.clear();
    } else {
      // Searching from 1 passes over the segment's own leading slash, so `/a/b` yields `/a` and
      // leaves `/b`.
      const std::size_t next = in.find('/', 1);
      out += in.substr(0, next);
      in.erase(0, next == std::string::npos ? in.size() : next);
    }
  }
  return out;
}

std::string join_uri(const Uri& u) {
  std::string s;
  if (u.scheme) s += *u.scheme + ":";
  if (u.authority) s += "//" + *u.authority;
  s += u.path;
  if (u.query) s += "?" + *u.query;
  if (u.fragment) s += "#" + *u.fragment;
  return s;
}

}  // namespace

std::string resolve_uri(std::string_view base, std::string_view ref) {
  const Uri b = split_uri(base);
  const Uri r = split_uri(ref);
  Uri t;
  if (r.scheme) {
    t = r;
    t.path = remove_dot_segments(r.path);
  } else {
    if (r.authority) {
      t.authority = r.authority;
      t.path = remove_dot_segments(r.path);
      t.query = r.query;
    } else {
      if (r.path.empty()) {
        t.path = b.path;
        // An empty query in the reference (`?`) still replaces the base's; only an absent one
        // inherits it.
        t.query = r.query ? r.query : b.query;
      } else {
        if (r.path.front() == '/') {
          t.path = remove_dot_segments(r.path);
        } else {
          std::string merged;
          if (b.authority && b.path.empty()) {
            merged = "/" + r.path;
          } else {
            // The reference replaces what follows the base's last slash: `/b/c` with `d` merges to
            // `/b/d`.
            const std::size_t last = b.path.rfind('/');
            merged = (last == std::string::npos ? "" : b.path.substr(0, last + 1)) + r.path;
          }
          t.path = remove_dot_segments(merged);
        }
        t.query = r.query;
      }
      t.authority = b.authority;
    }
    t.scheme = b.scheme;
  }
  // The base's fragment is never inherited, even for an empty reference.
  t.fragment = r.fragment;
  return join_uri(t);
}

std::string strip_fragment(std::string_view s) { return std::string(s.substr(0, s.find('#'))); }

bool absolute_uri(std::string_view s) {
  const Uri u = split_uri(s);
  if (!u.scheme) return false;
  const std::string& sc = *u.scheme;
  // `split_uri` sets a scheme only when the colon is past position 0, so there is a first
  // character to read.
  if (!std::isalpha(static_cast<unsigned char>(sc[0]))) return false;
  for (char c : sc)
    if (!std::isalnum(static_cast<unsigned char>(c)) && c != '+' && c != '-' && c != '.') return false;
  return true;
}

}  // namespace vintrel_core::schema::detail
