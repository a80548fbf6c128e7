// Message digests of byte strings as lower-case hexadecimal text (OpenSSL's libcrypto).
#pragma once

#include <string>
#include <string_view>

namespace vintrel_core::digest {

/// The SHA-1 digest of `bytes` (40 characters).
std::string sha1_hex(std::string_view bytes);

/// The SHA-256 digest of `bytes` (64 characters).
std::string sha256_hex(std::string_view bytes);

}  // namespace vintrel_core::digest
