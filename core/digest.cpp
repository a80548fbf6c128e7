#include "core/digest.hpp"

#include <openssl/evp.h>

namespace vintrel_core::digest {

namespace {

std::string hex_digest(std::string_view bytes, const EVP_MD* md) {
  unsigned char out[EVP_MAX_MD_SIZE];
  unsigned int len = 0;
  EVP_Digest(bytes.data(), bytes.size(), out, &len, md, nullptr);
  static constexpr char kHex[] = "0123456789abcdef";
  std::string text;
  text.reserve(2 * len);
  for (unsigned int i = 0; i < len; ++i) {
    text += kHex[out[i] >> 4];
    text += kHex[out[i] & 0xF];
  }
  return text;
}

}  // namespace

std::string sha1_hex(std::string_view bytes) { return hex_digest(bytes, EVP_sha1()); }

std::string sha256_hex(std::string_view bytes) { return hex_digest(bytes, EVP_sha256()); }

}  // namespace vintrel_core::digest
