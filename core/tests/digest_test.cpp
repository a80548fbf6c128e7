#include "core/digest.hpp"

#include <gtest/gtest.h>

namespace digest = vintrel_core::digest;

TEST(Digest, KnownValues) {
  struct Case {
    std::string bytes;
    const char* sha1;
    const char* sha256;
  };
  const Case cases[] = {
      {"", "da39a3ee5e6b4b0d3255bfef95601890afd80709",
       "e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855"},
      {"abc", "a9993e364706816aba3e25717850c26c9cd0d89d",
       "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad"},
      // Bytes after a NUL and bytes above 0x7F count too.
      {std::string("a\0b\xFF", 4), "63fcb4a9187af3e3e3319584f43e809426e0b000",
       "a37cc3026aae4d519e0b19c298fa913b4dccfdf0658cbccbb7deaa0226d5acdb"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(digest::sha1_hex(c.bytes), c.sha1);
    EXPECT_EQ(digest::sha256_hex(c.bytes), c.sha256);
    // Given in pieces of every size, the bytes digest as when given whole.
    for (std::size_t piece = 1; piece <= c.bytes.size() + 1; ++piece) {
      digest::Sha256 d;
      for (std::size_t at = 0; at < c.bytes.size(); at += piece) d.update(std::string_view(c.bytes).substr(at, piece));
      EXPECT_EQ(d.hex(), c.sha256) << "in pieces of " << piece << " bytes";
      digest::Pieces one(digest::Pieces::Kind::Sha1);
      for (std::size_t at = 0; at < c.bytes.size(); at += piece)
        one.update(std::string_view(c.bytes).substr(at, piece));
      EXPECT_EQ(one.hex(), c.sha1) << "SHA-1 in pieces of " << piece << " bytes";
    }
  }
}
