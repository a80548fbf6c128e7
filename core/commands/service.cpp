/*
 * Lowercases the output and tries the phrases of kSigns first, as each points to a product by
 * itself. Failing those, a phrase of kUnreachable must be present before port_service looks for a
 * port near a connection word and maps it through kPorts. The compiled pattern is shared by all
 * calls.
 */
#include "core/commands/service.hpp"
#include "core/text.hpp"

#define PCRE2_CODE_UNIT_WIDTH 8
#include <pcre2.h>

#include <array>
#include <cstdint>
#include <utility>

namespace vintrel_core::commands::service {

namespace {

// Searched in lowercased text, so an entry with a capital would never match. Table order decides
// between two signs, not their place in the output.
constexpr std::array<std::pair<std::string_view, std::string_view>, 15> kSigns = {{
    {"can't connect to mysql server", "MySQL"},
    {"can't connect to local mysql server", "MySQL"},
    {"mysqli_sql_exception", "MySQL"},
    {"sqlstate[hy000] [2002]", "MySQL"},
    {"sqlstate[hy000] [2006]", "MySQL"},
    {"could not connect to server", "PostgreSQL"},
    {"sqlstate[08006]", "PostgreSQL"},
    {"connection to server at", "PostgreSQL"},
    {"is the server running on that host", "PostgreSQL"},
    {"redis connection", "Redis"},
    {"redisexception", "Redis"},
    {"mongonetworkerror", "MongoDB"},
    {"mongoserverselectionerror", "MongoDB"},
    {"elasticsearch\\common\\exceptions\\nonodesavailableexception", "Elasticsearch"},
    {"no alive nodes", "Elasticsearch"},
}};

constexpr std::array<std::string_view, 9> kUnreachable = {
    "econnrefused",
    "connection refused",
    "php_network_getaddresses",
    "getaddrinfo enotfound",
    "getaddrinfo eai_again",
    "could not translate host name",
    "name or service not known",
    "temporary failure in name resolution",
    "no such host is known",
};

constexpr std::array<std::pair<std::uint16_t, std::string_view>, 9> kPorts = {{
    {3306, "MySQL"},
    {5432, "PostgreSQL"},
    {6379, "Redis"},
    {27017, "MongoDB"},
    {9200, "Elasticsearch"},
    {5672, "RabbitMQ"},
    {11211, "Memcached"},
    {1433, "SQL Server"},
    {1521, "Oracle"},
}};

// The port pattern, compiled once.
pcre2_code* port_pattern() {
  static pcre2_code* const code = [] {
    static constexpr char kPattern[] =
        R"((?i)(?:econnrefused|connection refused|connect to|port)\D{0,40}?(?:[\w.-]+:)?(\d{2,5})\b)";
    int err = 0;
    PCRE2_SIZE off = 0;
    // Command output may hold broken UTF-8, which PCRE2_MATCH_INVALID_UTF lets the search pass
    // over instead of failing. With PCRE2_UCP, \d also accepts non-ASCII digits, which read_port
    // then refuses.
    return pcre2_compile(reinterpret_cast<PCRE2_SPTR>(kPattern), PCRE2_ZERO_TERMINATED,
                         PCRE2_UTF | PCRE2_UCP | PCRE2_MATCH_INVALID_UTF, &err, &off, nullptr);
  }();
  return code;
}

std::optional<std::uint16_t> read_port(std::string_view digits) {
  std::uint32_t v = 0;
  for (char c : digits) {
    if (c < '0' || c > '9') return std::nullopt;  // a digit of another script
    v = v * 10 + static_cast<std::uint32_t>(c - '0');
    // Checked after each digit, so v never exceeds 655359 and cannot wrap; "99999" ends here.
    if (v > 65535) return std::nullopt;
  }
  return static_cast<std::uint16_t>(v);
}

std::optional<std::string> port_service(std::string_view output) {
  pcre2_code* code = port_pattern();
  if (!code) return std::nullopt;
  pcre2_match_data* md = pcre2_match_data_create_from_pattern(code, nullptr);
  if (!md) return std::nullopt;
  const auto* subject = reinterpret_cast<PCRE2_SPTR>(output.data());
  PCRE2_SIZE start = 0;
  std::optional<std::string> found;
  while (start <= output.size()) {
    const int rc = pcre2_match(code, subject, output.size(), start, 0, md, nullptr);
    // A negative rc is no match or an error; 2 means the port group was captured, so ov[2] and
    // ov[3] are set.
    if (rc < 2) break;
    const PCRE2_SIZE* ov = pcre2_get_ovector_pointer(md);
    // A port out of range or absent from kPorts does not end the search: a later match may still
    // name a service.
    if (const auto port = read_port(output.substr(ov[2], ov[3] - ov[2]))) {
      for (const auto& [p, name] : kPorts) {
        if (p == *port) {
          found = std::string(name);
          break;
        }
      }
      if (found) break;
    }
    // Matches are at least the keyword long, so the search always moves on.
    start = ov[1] > ov[0] ? ov[1] : ov[0] + 1;
  }
  pcre2_match_data_free(md);
  return found;
}

}  // namespace

std::optional<std::string> needs_service(std::string_view output) {
  const std::string low = text::lower(output);
  for (const auto& [sign, name] : kSigns)
    if (low.find(sign) != std::string::npos) return std::string(name);
  bool unreachable = false;
  for (const auto sign : kUnreachable)
    if (low.find(sign) != std::string::npos) unreachable = true;
  if (!unreachable) return std::nullopt;
  // Gets the original text, as the pattern ignores case itself.
  if (auto name = port_service(output)) return name;
  return std::string("une base");
}

}  // namespace vintrel_core::commands::service
