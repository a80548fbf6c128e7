// URI references as schema identifiers use them (RFC 3986): resolution against a base, the
// fragment, the absolute form, percent-decoding of JSON pointer fragments.
#pragma once

#include <string>
#include <string_view>

namespace vintrel_core::schema::detail {

/// `ref` resolved against `base` (dot segments removed, the reference's fragment kept).
std::string resolve_uri(std::string_view base, std::string_view ref);

/// `s` without its fragment ("#..." removed).
std::string strip_fragment(std::string_view s);

/// Whether `s` has a scheme: a letter, then letters, digits, "+", "-" or ".", then ":".
bool absolute_uri(std::string_view s);

}  // namespace vintrel_core::schema::detail
