#include "core/digest.hpp"

// The digests' own functions, rather than the generic interface: that interface brings the
// whole algorithm registry of the library into the command, whose start then relocates and
// copies every page of its tables.
#define OPENSSL_SUPPRESS_DEPRECATED
#include <openssl/sha.h>

namespace vintrel_core::digest {

namespace {

std::string hex(const unsigned char* out, std::size_t len) {
  static constexpr char kHex[] = "0123456789abcdef";
  std::string text;
  text.reserve(2 * len);
  for (std::size_t i = 0; i < len; ++i) {
    text += kHex[out[i] >> 4];
    text += kHex[out[i] & 0xF];
  }
  return text;
}

}  // namespace

std::string sha1_hex(std::string_view bytes) {
  unsigned char out[SHA_DIGEST_LENGTH];
  SHA_CTX c;
  SHA1_Init(&c);
  SHA1_Update(&c, bytes.data(), bytes.size());
  SHA1_Final(out, &c);
  return hex(out, sizeof out);
}

std::string sha256_hex(std::string_view bytes) {
  unsigned char out[SHA256_DIGEST_LENGTH];
  SHA256_CTX c;
  SHA256_Init(&c);
  SHA256_Update(&c, bytes.data(), bytes.size());
  SHA256_Final(out, &c);
  return hex(out, sizeof out);
}

}  // namespace vintrel_core::digest
