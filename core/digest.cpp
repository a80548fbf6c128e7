#include "core/digest.hpp"

// The digests' own functions, rather than the generic interface: that interface brings the
// whole algorithm registry of the library into the command, whose start then relocates and
// copies every page of its tables.
#define OPENSSL_SUPPRESS_DEPRECATED
#include <openssl/sha.h>

namespace vintrel_core::digest {

namespace {

std::string hex_of(const unsigned char* out, std::size_t size) {
  static constexpr char kHex[] = "0123456789abcdef";
  std::string text;
  text.reserve(2 * size);
  for (std::size_t i = 0; i < size; ++i) {
    text += kHex[out[i] >> 4];
    text += kHex[out[i] & 0xF];
  }
  return text;
}

// The digest of `bytes` by one of the library's hash functions, in lowercase hexadecimal.
template <class Context, std::size_t Size>
std::string hex_digest(std::string_view bytes, int (*init)(Context*),
                       int (*update)(Context*, const void*, std::size_t),
                       int (*final)(unsigned char*, Context*)) {
  unsigned char out[Size];
  Context c;
  init(&c);
  update(&c, bytes.data(), bytes.size());
  final(out, &c);
  return hex_of(out, Size);
}

}  // namespace

std::string hex(std::string_view bytes) {
  return hex_of(reinterpret_cast<const unsigned char*>(bytes.data()), bytes.size());
}

std::string sha1_hex(std::string_view bytes) {
  return hex_digest<SHA_CTX, SHA_DIGEST_LENGTH>(bytes, SHA1_Init, SHA1_Update, SHA1_Final);
}

std::string sha256_hex(std::string_view bytes) {
  return hex_digest<SHA256_CTX, SHA256_DIGEST_LENGTH>(bytes, SHA256_Init, SHA256_Update, SHA256_Final);
}

struct Sha1::State {
  SHA_CTX c;
};

Sha1::Sha1() : state_(std::make_unique<State>()) { SHA1_Init(&state_->c); }

Sha1::~Sha1() = default;

void Sha1::update(std::string_view bytes) { SHA1_Update(&state_->c, bytes.data(), bytes.size()); }

std::string Sha1::hex() {
  unsigned char out[SHA_DIGEST_LENGTH];
  SHA1_Final(out, &state_->c);
  return hex_of(out, SHA_DIGEST_LENGTH);
}

struct Sha256::State {
  SHA256_CTX c;
};

Sha256::Sha256() : state_(std::make_unique<State>()) { SHA256_Init(&state_->c); }

Sha256::~Sha256() = default;

void Sha256::update(std::string_view bytes) { SHA256_Update(&state_->c, bytes.data(), bytes.size()); }

std::string Sha256::hex() {
  unsigned char out[SHA256_DIGEST_LENGTH];
  SHA256_Final(out, &state_->c);
  return hex_of(out, SHA256_DIGEST_LENGTH);
}

}  // namespace vintrel_core::digest
