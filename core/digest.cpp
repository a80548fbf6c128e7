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
std::string hex_digest(std::string_view bytes, int (*init)(Context*), int (*update)(Context*, const void*, std::size_t),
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

struct Pieces::State {
  Kind kind;
  SHA_CTX sha1;
  SHA256_CTX sha256;
};

Pieces::Pieces(Kind kind) : state_(std::make_unique<State>()) {
  state_->kind = kind;
  if (kind == Kind::Sha1) {
    SHA1_Init(&state_->sha1);
  } else {
    SHA256_Init(&state_->sha256);
  }
}

Pieces::~Pieces() = default;
Pieces::Pieces(Pieces&&) noexcept = default;

void Pieces::update(std::string_view bytes) {
  if (state_->kind == Kind::Sha1) {
    SHA1_Update(&state_->sha1, bytes.data(), bytes.size());
  } else {
    SHA256_Update(&state_->sha256, bytes.data(), bytes.size());
  }
}

std::string Pieces::hex() {
  unsigned char out[SHA256_DIGEST_LENGTH];
  if (state_->kind == Kind::Sha1) {
    SHA1_Final(out, &state_->sha1);
    return hex_of(out, SHA_DIGEST_LENGTH);
  }
  SHA256_Final(out, &state_->sha256);
  return hex_of(out, SHA256_DIGEST_LENGTH);
}

}  // namespace vintrel_core::digest
