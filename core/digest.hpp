// Message digests of byte strings as lower-case hexadecimal text (OpenSSL's libcrypto).
#pragma once

#include <memory>
#include <string>
#include <string_view>

namespace vintrel_core::digest {

/// `bytes` in lower-case hexadecimal, two characters a byte (a digest or an object id kept as
/// bytes).
std::string hex(std::string_view bytes);

/// The SHA-1 digest of `bytes` (40 characters).
std::string sha1_hex(std::string_view bytes);

/// The SHA-256 digest of `bytes` (64 characters).
std::string sha256_hex(std::string_view bytes);

/// A digest of bytes given in pieces: `hex()` after the pieces is `sha1_hex` (`Kind::Sha1`) or
/// `sha256_hex` (`Kind::Sha256`) of their concatenation.
class Pieces {
 public:
  enum class Kind { Sha1, Sha256 };
  explicit Pieces(Kind kind);
  ~Pieces();
  Pieces(Pieces&&) noexcept;
  Pieces(const Pieces&) = delete;
  Pieces& operator=(const Pieces&) = delete;
  void update(std::string_view bytes);
  /// The digest of the bytes given so far (40 or 64 characters); the digest is then spent.
  std::string hex();

 private:
  struct State;
  std::unique_ptr<State> state_;
};

/// The SHA-256 digest of bytes given in pieces.
class Sha256 : public Pieces {
 public:
  Sha256() : Pieces(Kind::Sha256) {}
};

}  // namespace vintrel_core::digest
