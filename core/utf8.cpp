#include "core/utf8.hpp"

#include <cstdint>
#include <cstring>

namespace vintrel_core::utf8 {

namespace {

constexpr std::string_view kReplacement = "\xEF\xBF\xBD";

// Length of the well-formed sequence at `i`, or 0 with `bad` set to the length of the maximal
// ill-formed subpart to replace (at least 1).
std::size_t sequence(std::string_view s, std::size_t i, std::size_t& bad) {
  const auto b0 = static_cast<unsigned char>(s[i]);
  if (b0 < 0x80) return 1;
  std::size_t need = 0;
  unsigned char lo = 0x80, hi = 0xBF;
  if (b0 >= 0xC2 && b0 <= 0xDF) {
    need = 1;
  } else if (b0 >= 0xE0 && b0 <= 0xEF) {
    need = 2;
    if (b0 == 0xE0) lo = 0xA0;
    if (b0 == 0xED) hi = 0x9F;
  } else if (b0 >= 0xF0 && b0 <= 0xF4) {
    need = 3;
    if (b0 == 0xF0) lo = 0x90;
    if (b0 == 0xF4) hi = 0x8F;
  } else {
    bad = 1;
    return 0;
  }
  std::size_t k = 1;
  for (; k <= need; ++k) {
    if (i + k >= s.size()) break;
    const auto b = static_cast<unsigned char>(s[i + k]);
    const unsigned char l = k == 1 ? lo : 0x80, h = k == 1 ? hi : 0xBF;
    if (b < l || b > h) break;
  }
  if (k > need) return need + 1;
  bad = k;
  return 0;
}

// Index of the first byte at or after `i` that is not ASCII, eight bytes at a time.
std::size_t skip_ascii(std::string_view s, std::size_t i) {
  while (i + 8 <= s.size()) {
    std::uint64_t w;
    std::memcpy(&w, s.data() + i, 8);
    if (w & 0x8080808080808080ULL) break;
    i += 8;
  }
  while (i < s.size() && static_cast<unsigned char>(s[i]) < 0x80) ++i;
  return i;
}

// Index of the first ill-formed sequence, or the size when there is none.
std::size_t first_invalid(std::string_view bytes) {
  std::size_t i = 0, bad = 0;
  while ((i = skip_ascii(bytes, i)) < bytes.size()) {
    const std::size_t len = sequence(bytes, i, bad);
    if (len == 0) return i;
    i += len;
  }
  return bytes.size();
}

}  // namespace

bool valid(std::string_view bytes) { return first_invalid(bytes) == bytes.size(); }

std::string lossy(std::string_view bytes) {
  std::size_t i = first_invalid(bytes);
  if (i == bytes.size()) return std::string(bytes);
  std::string out;
  out.reserve(bytes.size() + 16);
  out.append(bytes.substr(0, i));
  std::size_t bad = 0;
  while (i < bytes.size()) {
    const std::size_t run = skip_ascii(bytes, i);
    out.append(bytes.substr(i, run - i));
    i = run;
    if (i >= bytes.size()) break;
    const std::size_t len = sequence(bytes, i, bad);
    if (len == 0) {
      out.append(kReplacement);
      i += bad;
    } else {
      out.append(bytes.substr(i, len));
      i += len;
    }
  }
  return out;
}

void repair(std::string& text) {
  if (!valid(text)) text = lossy(text);
}

}  // namespace vintrel_core::utf8
