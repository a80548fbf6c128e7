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

/// A SHA-1 digest of bytes given in pieces: `hex()` after the pieces is `sha1_hex` of their
/// concatenation.
class Sha1 {
 public:
  Sha1();
  ~Sha1();
  Sha1(const Sha1&) = delete;
  Sha1& operator=(const Sha1&) = delete;
  void update(std::string_view bytes);
  /// The digest of the bytes given so far (40 characters); the digest is then spent.
  std::string hex();

 private:
  struct State;
  std::unique_ptr<State> state_;
};

/// A SHA-256 digest of bytes given in pieces: `hex()` after the pieces is `sha256_hex` of
/// their concatenation.
class Sha256 {
 public:
  Sha256();
  ~Sha256();
  Sha256(const Sha256&) = delete;
  Sha256& operator=(const Sha256&) = delete;
  void update(std::string_view bytes);
  /// The digest of the bytes given so far (64 characters); the digest is then spent.
  std::string hex();

 private:
  struct State;
  std::unique_ptr<State> state_;
};

}  // namespace vintrel_core::digest
