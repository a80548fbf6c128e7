/*
 * Decides whether a string has the form that a named format asks for. check picks a predicate by
 * name, and the larger formats are built from smaller ones: date-time from date and time, email
 * from host name and IP address, a URI from its authority, path, query and fragment. The
 * predicates keep no state between calls and accept a string only when all of it fits. They scan
 * the characters by hand, except for regex, which is left to RE2.
 */
#include "core/schema/format.hpp"

#include <re2/re2.h>

#include <cstdint>
#include <string>

namespace vintrel_core::schema::format {

namespace {

// These tests compare ASCII ranges directly, so they do not depend on the locale, and a negative
// char is simply refused.
bool is_digit(char c) { return c >= '0' && c <= '9'; }
bool is_alpha(char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); }
bool is_hex(char c) { return is_digit(c) || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F'); }

// Reads exactly `n` ASCII digits at s[i].
bool digits(std::string_view s, std::size_t i, std::size_t n, int& out) {
  // The length is checked before any character is read. Callers ask for at most 4 digits, so `out`
  // cannot overflow; after a failure its value means nothing.
  if (i + n > s.size()) return false;
  out = 0;
  for (std::size_t k = 0; k < n; ++k) {
    if (!is_digit(s[i + k])) return false;
    out = out * 10 + (s[i + k] - '0');
  }
  return true;
}

// `month` must already be 1 to 12, as it indexes the table. 2000 is a leap year through the 400
// rule, while 1900 is not.
int days_in_month(int year, int month) {
  static constexpr int days[] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
  if (month == 2) {
    const bool leap = (year % 4 == 0 && year % 100 != 0) || year % 400 == 0;
    return leap ? 29 : 28;
  }
  return days[month - 1];
}

// --- IP addresses

bool is_ipv4(std::string_view s) {
  int parts = 0;
  std::size_t i = 0;
  for (;;) {
    std::size_t start = i;
    // Reading stops after four digits, which is enough to see that a part is too long and keeps
    // `value` at 9999 or less.
    int value = 0;
    while (i < s.size() && is_digit(s[i]) && i - start < 4) value = value * 10 + (s[i++] - '0');
    const std::size_t len = i - start;
    if (len == 0 || len > 3 || value > 255) return false;
    // A leading zero is refused, since some readers take "010" as octal; "0" alone is fine.
    if (len > 1 && s[start] == '0') return false;
    ++parts;
    if (i == s.size()) break;
    // A dot after the fourth part fails here. One after an earlier part must be followed by
    // digits, or the next pass finds an empty part.
    if (s[i] != '.' || parts == 4) return false;
    ++i;
  }
  return parts == 4;
}

bool is_ipv6(std::string_view s) {
  if (s.empty()) return false;
  // Counts the 16-bit groups written out; `compressed` records that "::" stands for the others.
  int groups = 0;
  bool compressed = false;
  std::size_t i = 0;
  // A leading "::" is taken here because the loop expects a group first. "::" alone is a whole
  // address, while a single leading colon is an error.
  if (s.substr(0, 2) == "::") {
    compressed = true;
    i = 2;
    if (i == s.size()) return true;
  } else if (s[0] == ':') {
    return false;
  }
  for (;;) {
    // One group: hex digits, or a trailing IPv4 part.
    std::size_t start = i;
    while (i < s.size() && is_hex(s[i])) ++i;
    if (i < s.size() && s[i] == '.') {
      // The hex scan has already run over the first IPv4 digits, so the check goes back to
      // `start`. It takes all that remains, so this form can only come last; its 32 bits count as
      // two groups.
      if (!is_ipv4(s.substr(start))) return false;
      groups += 2;
      break;
    }
    const std::size_t len = i - start;
    if (len == 0 || len > 4) return false;
    ++groups;
    if (i == s.size()) break;
    if (s[i] != ':') return false;
    ++i;
    if (i < s.size() && s[i] == ':') {
      // A second "::" would leave the length of each gap undecided.
      if (compressed) return false;
      compressed = true;
      ++i;
      if (i == s.size()) break;
    } else if (i == s.size()) {
      return false;  // a single trailing colon
    }
  }
  return compressed ? groups < 8 : groups == 8;
}

// --- URIs (RFC 3986)

bool unreserved(char c) { return is_alpha(c) || is_digit(c) || c == '-' || c == '.' || c == '_' || c == '~'; }
bool sub_delim(char c) {
  switch (c) {
    case '!':
    case '$':
    case '&':
    case '\'':
    case '(':
    case ')':
    case '*':
    case '+':
    case ',':
    case ';':
    case '=': return true;
    default: return false;
  }
}

// Whether every character of `s` is allowed by `ok` or is a valid percent-escape.
template <class Ok>
bool chars_ok(std::string_view s, Ok ok) {
  for (std::size_t i = 0; i < s.size(); ++i) {
    if (s[i] == '%') {
      // Both hex digits must exist before they are read: "%41" passes and "%4" fails. The loop's
      // own step then skips the third character.
      if (i + 2 >= s.size()) return false;
      if (!is_hex(s[i + 1]) || !is_hex(s[i + 2])) return false;
      i += 2;
    } else if (!ok(s[i])) {
      return false;
    }
  }
  return true;
}

// '/', '?', '#', '[' and ']' are left out; the path and query checks add back the ones they allow.
bool pchar(char c) { return unreserved(c) || sub_delim(c) || c == ':' || c == '@'; }

bool valid_authority(std::string_view a) {
  std::string_view host = a;
  // The split is at the last '@'. An earlier one lands in the user part, whose test does not allow
  // '@', so two of them fail.
  const std::size_t at = a.rfind('@');
  if (at != std::string_view::npos) {
    if (!chars_ok(a.substr(0, at), [](char c) { return unreserved(c) || sub_delim(c) || c == ':'; })) return false;
    host = a.substr(at + 1);
  }
  std::string_view port;
  // Brackets mark an IP literal, whose own colons must not be taken for the port separator.
  if (!host.empty() && host[0] == '[') {
    const std::size_t close = host.find(']');
    if (close == std::string_view::npos) return false;
    const std::string_view literal = host.substr(1, close - 1);
    std::string_view rest = host.substr(close + 1);
    if (!rest.empty()) {
      if (rest[0] != ':') return false;
      port = rest.substr(1);
    }
    // The form for future address versions, such as "v1.x": at least one hex digit between 'v' and
    // the dot, and something after the dot.
    if (!literal.empty() && (literal[0] == 'v' || literal[0] == 'V')) {
      const std::size_t dot = literal.find('.');
      if (dot == std::string_view::npos || dot < 2 || dot + 1 == literal.size()) return false;
      for (std::size_t i = 1; i < dot; ++i)
        if (!is_hex(literal[i])) return false;
      for (char c : literal.substr(dot + 1))
        if (!(unreserved(c) || sub_delim(c) || c == ':')) return false;
    } else if (!is_ipv6(literal)) {
      return false;
    }
  } else {
    // Without brackets the last colon starts the port. Any earlier colon stays in the host, whose
    // test refuses it.
    const std::size_t colon = host.rfind(':');
    if (colon != std::string_view::npos) {
      port = host.substr(colon + 1);
      host = host.substr(0, colon);
    }
    if (!chars_ok(host, [](char c) { return unreserved(c) || sub_delim(c); })) return false;
  }
  // The port may be empty, so "host:" passes.
  for (char c : port)
    if (!is_digit(c)) return false;
  return true;
}

bool valid_path(std::string_view p) {
  return chars_ok(p, [](char c) { return pchar(c) || c == '/'; });
}

bool valid_query(std::string_view q) {
  return chars_ok(q, [](char c) { return pchar(c) || c == '/' || c == '?'; });
}

// `absolute`: a scheme is required; else a relative reference is allowed.
bool valid_uri(std::string_view s, bool absolute) {
  std::string_view rest = s;
  // The fragment is cut off first because it may itself contain '?': in "a#b?c" there is no query.
  // It allows the same characters as a query, so valid_query serves both.
  const std::size_t hash = rest.find('#');
  if (hash != std::string_view::npos) {
    if (!valid_query(rest.substr(hash + 1))) return false;
    rest = rest.substr(0, hash);
  }
  const std::size_t q = rest.find('?');
  if (q != std::string_view::npos) {
    if (!valid_query(rest.substr(q + 1))) return false;
    rest = rest.substr(0, q);
  }
  // Scheme: letters first, up to a ':' met before any '/'.
  const std::size_t colon = rest.find(':');
  const std::size_t slash = rest.find('/');
  // A colon after the first slash belongs to the path: "a/b:c" has no scheme, while "a:b" has
  // scheme "a".
  bool has_scheme = colon != std::string_view::npos && (slash == std::string_view::npos || colon < slash);
  if (has_scheme) {
    const std::string_view scheme = rest.substr(0, colon);
    bool ok = !scheme.empty() && is_alpha(scheme[0]);
    for (char c : scheme)
      if (!(is_alpha(c) || is_digit(c) || c == '+' || c == '-' || c == '.')) ok = false;
    if (!ok) return false;  // a first segment with ':' is not a valid relative path either
    rest = rest.substr(colon + 1);
  } else if (absolute) {
    return false;
  }
  // Only "//" introduces an authority, which runs to the next slash or the end. In "mailto:a@b"
  // everything after the scheme is path.
  if (rest.substr(0, 2) == "//") {
    rest = rest.substr(2);
    const std::size_t end = rest.find('/');
    const std::string_view authority = rest.substr(0, end);
    if (!valid_authority(authority)) return false;
    rest = end == std::string_view::npos ? std::string_view() : rest.substr(end);
  }
  // An empty path passes, so the empty string is a valid relative reference, though not a valid
  // URI.
  return valid_path(rest);
}

// RFC 6570: literals and "{" [operator] varspec *("," varspec) "}".
bool is_uri_template(std::string_view s) {
  std::size_t i = 0;
  const auto pct = [&](std::size_t at) { return at + 2 < s.size() && is_hex(s[at + 1]) && is_hex(s[at + 2]); };
  while (i < s.size()) {
    // The unsigned cast keeps bytes above 0x7F from looking like control characters; they pass as
    // literals.
    const unsigned char c = static_cast<unsigned char>(s[i]);
    if (c == '}') return false;
    if (c != '{') {
      if (c <= 0x20 || c == 0x7F || std::string_view("\"<>\\^`|").find(static_cast<char>(c)) != std::string_view::npos)
        return false;
      if (c == '%') {
        if (!pct(i)) return false;
        i += 3;
        continue;
      }
      ++i;
      continue;
    }
    ++i;
    // The operator is optional, and at most one is taken; a second one fails as the start of a
    // name.
    if (i < s.size() && std::string_view("+#./;?&=,!@|").find(s[i]) != std::string_view::npos) ++i;
    for (;;) {
      // varname: varchar *(["."] varchar)
      std::size_t start = i;
      // Starting as true makes a leading dot fail. A doubled dot stops the scan with the flag
      // still set, and so does a trailing one; both are refused after the loop.
      bool last_dot = true;
      while (i < s.size()) {
        if (is_alpha(s[i]) || is_digit(s[i]) || s[i] == '_') {
          ++i;
          last_dot = false;
        } else if (s[i] == '%' && pct(i)) {
          i += 3;
          last_dot = false;
        } else if (s[i] == '.' && !last_dot) {
          ++i;
          last_dot = true;
        } else {
          break;
        }
      }
      if (i == start || last_dot) return false;
      if (i < s.size() && s[i] == ':') {
        ++i;
        std::size_t d = i;
        while (i < s.size() && is_digit(s[i])) ++i;
        // A prefix length is 1 to 9999: one to four digits without a leading zero, as in
        // "{var:3}".
        if (i == d || i - d > 4 || s[d] == '0') return false;
      } else if (i < s.size() && s[i] == '*') {
        ++i;
      }
      // An expression that is never closed ends here. After this point only a comma, for another
      // variable, or '}' is accepted.
      if (i >= s.size()) return false;
      if (s[i] == ',') {
        ++i;
        continue;
      }
      if (s[i] != '}') return false;
      ++i;
      break;
    }
  }
  return true;
}

// --- other formats

bool is_duration(std::string_view s) {
  if (s.size() < 2 || s[0] != 'P') return false;
  std::size_t i = 1;
  // Reads one "<digits><unit>" element; the unit must be one of `units` after position `from`.
  auto element = [&](std::string_view units, std::size_t& from, bool& any) {
    // True with `from` unmoved means that nothing was read; the callers compare `from` before and
    // after and treat that as an error.
    if (i >= s.size() || !is_digit(s[i])) return true;  // no element here
    std::size_t j = i;
    while (j < s.size() && is_digit(s[j])) ++j;
    if (j == s.size()) return false;
    // The search starts after the last unit used, which enforces both order and no repeats. After
    // 'M' in "P1M1Y" only 'D' is left, so 'Y' fails.
    const std::size_t u = units.find(s[j], from);
    if (u == std::string_view::npos) return false;
    from = u + 1;
    any = true;
    i = j + 1;
    return true;
  };
  // Weeks stand alone.
  if (s.back() == 'W') {
    // Everything between 'P' and 'W' must be digits, and there must be at least one: "P3W" passes
    // and "PW" fails.
    for (std::size_t k = 1; k + 1 < s.size(); ++k)
      if (!is_digit(s[k])) return false;
    return s.size() > 2;
  }
  bool any_date = false, any_time = false;
  std::string_view date_units = "YMD";
  std::size_t from = 0;
  std::string last_date;
  while (i < s.size() && s[i] != 'T') {
    const std::size_t before = from;
    if (!element(date_units, from, any_date)) return false;
    if (before == from) return false;  // not an element
    last_date += date_units[from - 1];
  }
  // Y and D need M between them.
  if (last_date.find('Y') != std::string::npos && last_date.find('D') != std::string::npos &&
      last_date.find('M') == std::string::npos)
    return false;
  if (i < s.size()) {  // 'T'
    ++i;
    std::string_view time_units = "HMS";
    std::size_t tfrom = 0;
    std::string seen;
    while (i < s.size()) {
      const std::size_t before = tfrom;
      if (!element(time_units, tfrom, any_time)) return false;
      if (before == tfrom) return false;
      seen += time_units[tfrom - 1];
    }
    // A 'T' must be followed by some time element, so "PT" and "P1DT" fail.
    if (!any_time) return false;
    // As with the date units, hours and seconds need minutes between them: "PT1H30S" fails and
    // "PT1H0M30S" passes.
    if (seen.find('H') != std::string::npos && seen.find('S') != std::string::npos &&
        seen.find('M') == std::string::npos)
      return false;
  }
  return any_date || any_time;
}

bool is_hostname(std::string_view s) {
  if (s.empty() || s.size() > 253) return false;
  std::size_t start = 0;
  for (;;) {
    const std::size_t dot = s.find('.', start);
    const std::string_view label = s.substr(start, dot == std::string_view::npos ? dot : dot - start);
    // Empty labels cover a leading dot, a doubled dot and a trailing dot, so "example.com." is
    // refused.
    if (label.empty() || label.size() > 63) return false;
    if (label.front() == '-' || label.back() == '-') return false;
    for (char c : label)
      if (!(is_alpha(c) || is_digit(c) || c == '-')) return false;
    // "--" in the third and fourth place is reserved for A-labels ("xn--").
    if (label.size() >= 4 && label[2] == '-' && label[3] == '-') {
      // Setting bit 0x20 folds ASCII capitals to lower case, so "XN--" is accepted too. What
      // follows the prefix is not decoded.
      if ((label[0] | 0x20) != 'x' || (label[1] | 0x20) != 'n') return false;
    }
    if (dot == std::string_view::npos) return true;
    start = dot + 1;
  }
}

bool is_email(std::string_view s) {
  // The last '@' separates the two parts, since a quoted local part may contain one, as in
  // "\"a@b\"@example.com". Neither part may be empty.
  const std::size_t at = s.rfind('@');
  if (at == std::string_view::npos || at == 0 || at + 1 == s.size()) return false;
  const std::string_view local = s.substr(0, at);
  const std::string_view domain = s.substr(at + 1);
  if (local.front() == '"') {
    if (local.size() < 2 || local.back() != '"') return false;
    for (std::size_t i = 1; i + 1 < local.size(); ++i) {
      const char c = local[i];
      if (c == '\\') {
        ++i;
        continue;
      }
      if (c == '"' || static_cast<unsigned char>(c) < 0x20 || static_cast<unsigned char>(c) >= 0x7F) return false;
    }
  } else {
    // In an unquoted local part dots only separate: none at either end and no two together.
    if (local.front() == '.' || local.back() == '.') return false;
    if (local.find("..") != std::string_view::npos) return false;
    for (char c : local) {
      if (is_alpha(c) || is_digit(c)) continue;
      if (std::string_view("!#$%&'*+-/=?^_`{|}~.").find(c) == std::string_view::npos) return false;
    }
  }
  if (domain.front() == '[') {
    if (domain.back() != ']') return false;
    // The domain starts with '[' and ends with ']', so it has at least two characters and the
    // subtraction cannot wrap. "[]" leaves an empty literal, which is_ipv4 refuses.
    const std::string_view lit = domain.substr(1, domain.size() - 2);
    if (lit.substr(0, 5) == "IPv6:") return is_ipv6(lit.substr(5));
    return is_ipv4(lit);
  }
  return is_hostname(domain);
}

// Only the 8-4-4-4-12 shape is checked, in either letter case; the version and variant digits may
// be any hex digit.
bool is_uuid(std::string_view s) {
  if (s.size() != 36) return false;
  for (std::size_t i = 0; i < s.size(); ++i) {
    if (i == 8 || i == 13 || i == 18 || i == 23) {
      if (s[i] != '-') return false;
    } else if (!is_hex(s[i])) {
      return false;
    }
  }
  return true;
}

bool is_json_pointer(std::string_view s) {
  if (s.empty()) return true;
  if (s[0] != '/') return false;
  for (std::size_t i = 0; i < s.size(); ++i) {
    // '~' is an escape character and must be followed by 0 or 1: "/a~1b" passes, while "/a~" and
    // "/a~2" fail.
    if (s[i] == '~' && (i + 1 >= s.size() || (s[i + 1] != '0' && s[i + 1] != '1'))) return false;
  }
  return true;
}

bool is_relative_json_pointer(std::string_view s) {
  std::size_t i = 0;
  while (i < s.size() && is_digit(s[i])) ++i;
  if (i == 0) return false;
  // The leading count has no extra zeros: "0" and "10/a" pass, "01" does not. What follows is "#"
  // or a JSON pointer, which may be empty.
  if (i > 1 && s[0] == '0') return false;
  const std::string_view rest = s.substr(i);
  return rest == "#" || is_json_pointer(rest);
}

bool is_regex(std::string_view s) {
  RE2::Options o;
  // RE2 logs a pattern it cannot parse by default; here a bad pattern is an ordinary answer.
  o.set_log_errors(false);
  RE2 re(s, o);
  return re.ok();
}

}  // namespace

bool is_date(std::string_view s) {
  int y, m, d;
  if (s.size() != 10 || s[4] != '-' || s[7] != '-') return false;
  if (!digits(s, 0, 4, y) || !digits(s, 5, 2, m) || !digits(s, 8, 2, d)) return false;
  // The month range is tested before days_in_month is called, which keeps its table index valid.
  return m >= 1 && m <= 12 && d >= 1 && d <= days_in_month(y, m);
}

bool is_time(std::string_view s) {
  int h, mi, sec;
  // "hh:mm:ss" takes 8 characters and an offset at least one more, so a time without an offset is
  // never accepted.
  if (s.size() < 9 || s[2] != ':' || s[5] != ':') return false;
  if (!digits(s, 0, 2, h) || !digits(s, 3, 2, mi) || !digits(s, 6, 2, sec)) return false;
  // Second 60 is let through for now; whether it can be a leap second depends on the offset read
  // below.
  if (h > 23 || mi > 59 || sec > 60) return false;
  std::size_t i = 8;
  if (i < s.size() && s[i] == '.') {
    ++i;
    const std::size_t start = i;
    while (i < s.size() && is_digit(s[i])) ++i;
    // A decimal point needs at least one digit after it, but there may be any number of them.
    if (i == start) return false;
  }
  if (i >= s.size()) return false;
  int off_minutes = 0;
  if (s[i] == 'Z' || s[i] == 'z') {
    if (i + 1 != s.size()) return false;
  } else if (s[i] == '+' || s[i] == '-') {
    int oh, om;
    // The offset must be exactly "+hh:mm" or "-hh:mm" and end the string, which also makes reading
    // s[i + 3] valid.
    if (s.size() != i + 6 || s[i + 3] != ':') return false;
    if (!digits(s, i + 1, 2, oh) || !digits(s, i + 4, 2, om)) return false;
    if (oh > 23 || om > 59) return false;
    off_minutes = (oh * 60 + om) * (s[i] == '+' ? 1 : -1);
  } else {
    return false;
  }
  if (sec == 60) {
    // A leap second exists only at 23:59:60 UTC.
    int utc = (h * 60 + mi - off_minutes) % 1440;
    if (utc < 0) utc += 1440;
    if (utc != 23 * 60 + 59) return false;
  }
  return true;
}

bool is_date_time(std::string_view s) {
  // This guarantees that s[10] exists. With nothing after the 'T', is_time gets an empty string
  // and refuses it.
  if (s.size() < 11) return false;
  if (s[10] != 'T' && s[10] != 't') return false;
  return is_date(s.substr(0, 10)) && is_time(s.substr(11));
}

bool is_uri(std::string_view s) { return valid_uri(s, true); }
bool is_uri_reference(std::string_view s) { return valid_uri(s, false); }

// Names are matched exactly, including case. An unknown name gives nullopt rather than false, so
// the caller can tell "not checked" from "does not fit".
std::optional<bool> check(std::string_view name, std::string_view v) {
  if (name == "date-time") return is_date_time(v);
  if (name == "date") return is_date(v);
  if (name == "time") return is_time(v);
  if (name == "duration") return is_duration(v);
  if (name == "email") return is_email(v);
  if (name == "hostname") return is_hostname(v);
  if (name == "ipv4") return is_ipv4(v);
  if (name == "ipv6") return is_ipv6(v);
  if (name == "uri") return is_uri(v);
  if (name == "uri-reference") return is_uri_reference(v);
  if (name == "uri-template") return is_uri_template(v);
  if (name == "uuid") return is_uuid(v);
  if (name == "json-pointer") return is_json_pointer(v);
  if (name == "relative-json-pointer") return is_relative_json_pointer(v);
  if (name == "regex") return is_regex(v);
  return std::nullopt;
}

}  // namespace vintrel_core::schema::format
