// The string formats the validator asserts: date-time, date, time, duration, email, hostname,
// ipv4, ipv6, uri, uri-reference, uri-template, uuid, json-pointer, relative-json-pointer, regex.
#pragma once

#include <optional>
#include <string_view>

namespace vintrel_core::schema::format {

/// Whether `value` is a valid instance of the format `name`; nothing when the format is not
/// one this module knows (an unknown format is never a violation).
std::optional<bool> check(std::string_view name, std::string_view value);

bool is_date_time(std::string_view s);  // RFC 3339 date-time, leap seconds at 23:59:60 UTC
bool is_date(std::string_view s);
bool is_time(std::string_view s);  // with its offset
bool is_uri(std::string_view s);   // absolute URI (RFC 3986), ASCII only
bool is_uri_reference(std::string_view s);

}  // namespace vintrel_core::schema::format
