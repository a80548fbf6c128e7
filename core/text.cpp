#include "core/text.hpp"

#include <cstdint>
#include <cstring>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif
#if defined(__x86_64__) && (defined(__GNUC__) || defined(__clang__))
#include <immintrin.h>
#define VINTREL_WIDE_FIND 1
#endif

namespace vintrel_core::text {

namespace {

constexpr char32_t kReplacement = 0xFFFD;
constexpr std::string_view kReplacementBytes = "\xEF\xBF\xBD";  // its UTF-8

bool in(unsigned char c, unsigned char lo, unsigned char hi) { return c >= lo && c <= hi; }

// What a byte that is not ASCII begins in well-formed UTF-8: how many bytes follow it (none: it
// begins no sequence), the range of the first of them (the others are 0x80 to 0xBF), and the
// bits of the code point it carries.
struct Lead {
  std::size_t follow = 0;
  unsigned char lo = 0x80, hi = 0xBF;
  char32_t bits = 0;
};
Lead lead_of(unsigned char b0) {
  if (in(b0, 0xC2, 0xDF)) return {1, 0x80, 0xBF, static_cast<char32_t>(b0 & 0x1F)};
  if (in(b0, 0xE0, 0xEF))
    return {2, static_cast<unsigned char>(b0 == 0xE0 ? 0xA0 : 0x80),
            static_cast<unsigned char>(b0 == 0xED ? 0x9F : 0xBF), static_cast<char32_t>(b0 & 0x0F)};
  if (in(b0, 0xF0, 0xF4))
    return {3, static_cast<unsigned char>(b0 == 0xF0 ? 0x90 : 0x80),
            static_cast<unsigned char>(b0 == 0xF4 ? 0x8F : 0xBF), static_cast<char32_t>(b0 & 0x07)};
  return {};
}

}  // namespace

Decoded decode_at(std::string_view s, std::size_t pos) {
  const auto* p = reinterpret_cast<const unsigned char*>(s.data()) + pos;
  const std::size_t avail = s.size() - pos;
  const unsigned char b0 = p[0];
  if (b0 < 0x80) return {b0, 1, true};
  const Lead lead = lead_of(b0);
  if (lead.follow == 0) return {kReplacement, 1, false};
  char32_t cp = lead.bits;
  for (std::size_t i = 1; i <= lead.follow; ++i) {
    if (i >= avail) return {kReplacement, i, false};
    const unsigned char b = p[i];
    if (!in(b, i == 1 ? lead.lo : 0x80, i == 1 ? lead.hi : 0xBF)) return {kReplacement, i, false};
    cp = (cp << 6) | (b & 0x3F);
  }
  return {cp, lead.follow + 1, true};
}

std::size_t valid_up_to(std::string_view s) {
  std::size_t pos = 0;
  while (pos < s.size()) {
    // ASCII is passed over eight bytes at a time, then byte by byte.
    for (std::uint64_t word; pos + 8 <= s.size(); pos += 8) {
      std::memcpy(&word, s.data() + pos, 8);
      if ((word & 0x8080808080808080ull) != 0) break;
    }
    if (pos == s.size()) break;
    if (static_cast<unsigned char>(s[pos]) < 0x80) {
      ++pos;
      continue;
    }
    const auto d = decode_at(s, pos);
    if (!d.valid) return pos;
    pos += d.len;
  }
  return pos;
}

bool is_ascii(std::string_view s) {
  // Eight bytes at a time, the last eight read again where they overlap; a short text byte by
  // byte.
  constexpr std::uint64_t kHigh = 0x8080808080808080ull;
  const std::size_t n = s.size();
  if (n < 8) {
    unsigned char any = 0;
    for (const char c : s) any |= static_cast<unsigned char>(c);
    return any < 0x80;
  }
  std::uint64_t word;
  for (std::size_t pos = 0; pos + 8 <= n; pos += 8) {
    std::memcpy(&word, s.data() + pos, 8);
    if ((word & kHigh) != 0) return false;
  }
  std::memcpy(&word, s.data() + n - 8, 8);
  return (word & kHigh) == 0;
}

bool is_utf8(std::string_view s) { return valid_up_to(s) == s.size(); }

namespace {

#if defined(__SSE2__)
// The places of `at` to `at` + 15 where `p` holds the first byte and, `k` - 1 bytes on, the last.
inline unsigned ends_at(const char* p, std::size_t k, __m128i first, __m128i last) {
  const __m128i a = _mm_loadu_si128(reinterpret_cast<const __m128i*>(p));
  const __m128i b = _mm_loadu_si128(reinterpret_cast<const __m128i*>(p + k - 1));
  return static_cast<unsigned>(_mm_movemask_epi8(_mm_and_si128(_mm_cmpeq_epi8(a, first), _mm_cmpeq_epi8(b, last))));
}
#endif

#if defined(VINTREL_WIDE_FIND)
// `find_bytes` sixty-four places at a time on a processor that has AVX2: the place of the
// needle, or `npos` with `i` moved to the first place not yet looked at.
__attribute__((target("avx2"))) std::size_t find_wide(std::string_view hay, std::string_view needle, std::size_t& i) {
  const std::size_t n = hay.size(), k = needle.size();
  const char* p = hay.data();
  const __m256i first = _mm256_set1_epi8(needle[0]), last = _mm256_set1_epi8(needle[k - 1]);
  for (; i + k - 1 + 64 <= n; i += 64) {
    const __m256i a0 = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(p + i));
    const __m256i b0 = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(p + i + k - 1));
    const __m256i a1 = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(p + i + 32));
    const __m256i b1 = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(p + i + 32 + k - 1));
    const __m256i m0 = _mm256_and_si256(_mm256_cmpeq_epi8(a0, first), _mm256_cmpeq_epi8(b0, last));
    const __m256i m1 = _mm256_and_si256(_mm256_cmpeq_epi8(a1, first), _mm256_cmpeq_epi8(b1, last));
    if (_mm256_testz_si256(_mm256_or_si256(m0, m1), _mm256_or_si256(m0, m1))) continue;
    const std::uint64_t mask = static_cast<std::uint32_t>(_mm256_movemask_epi8(m0)) |
                               static_cast<std::uint64_t>(static_cast<std::uint32_t>(_mm256_movemask_epi8(m1))) << 32;
    for (std::uint64_t m = mask; m != 0; m &= m - 1) {
      const std::size_t at = i + static_cast<std::size_t>(__builtin_ctzll(m));
      if (std::memcmp(p + at + 1, needle.data() + 1, k - 2) == 0) return at;
    }
  }
  return std::string_view::npos;
}

bool has_avx2() {
  static const bool held = __builtin_cpu_supports("avx2");
  return held;
}
#endif

}  // namespace

std::size_t find_bytes(std::string_view hay, std::string_view needle, std::size_t from) {
  const std::size_t n = hay.size(), k = needle.size();
  if (from > n || k > n - from) return std::string_view::npos;
  if (k == 0) return from;
  std::size_t i = from;
#if defined(VINTREL_WIDE_FIND)
  if (k > 1 && has_avx2())
    if (const std::size_t at = find_wide(hay, needle, i); at != std::string_view::npos) return at;
#endif
#if defined(__SSE2__)
  // Thirty-two places at a time: those whose first and last bytes are the needle's are compared
  // whole.
  if (k > 1) {
    const char* p = hay.data();
    while (i + k - 1 + 32 <= n) {
      const __m128i first = _mm_set1_epi8(needle[0]), last = _mm_set1_epi8(needle[k - 1]);
      unsigned lo = 0, hi = 0;
      for (; i + k - 1 + 32 <= n; i += 32) {
        lo = ends_at(p + i, k, first, last);
        hi = ends_at(p + i + 16, k, first, last);
        if ((lo | hi) != 0) break;
      }
      if ((lo | hi) == 0) break;
      for (std::uint32_t mask = lo | (hi << 16); mask != 0; mask &= mask - 1) {
        const std::size_t at = i + static_cast<std::size_t>(__builtin_ctz(mask));
        if (std::memcmp(p + at + 1, needle.data() + 1, k - 2) == 0) return at;
      }
      i += 32;
    }
  }
#endif
  return hay.find(needle, i);
}

int hex_value(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

namespace {

// Decodes into `out`; false at the first "%" without two hexadecimal digits when `strict`.
bool percent_decode_into(std::string_view s, bool strict, std::string& out) {
  out.reserve(s.size());
  for (std::size_t i = 0; i < s.size(); ++i) {
    const int hi = s[i] == '%' && i + 2 < s.size() ? hex_value(s[i + 1]) : -1;
    const int lo = hi >= 0 ? hex_value(s[i + 2]) : -1;
    if (lo < 0) {
      if (s[i] == '%' && strict) return false;
      out += s[i];
      continue;
    }
    out += static_cast<char>(hi * 16 + lo);
    i += 2;
  }
  return true;
}

}  // namespace

std::string percent_decode(std::string_view s) {
  std::string out;
  percent_decode_into(s, false, out);
  return out;
}

std::optional<std::string> percent_decode_strict(std::string_view s) {
  std::string out;
  if (!percent_decode_into(s, true, out)) return std::nullopt;
  return out;
}

void append_utf8(std::string& out, char32_t cp) {
  if ((cp >= 0xD800 && cp <= 0xDFFF) || cp > 0x10FFFF) cp = kReplacement;
  if (cp < 0x80) {
    out += static_cast<char>(cp);
  } else if (cp < 0x800) {
    out += static_cast<char>(0xC0 | (cp >> 6));
    out += static_cast<char>(0x80 | (cp & 0x3F));
  } else if (cp < 0x10000) {
    out += static_cast<char>(0xE0 | (cp >> 12));
    out += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
    out += static_cast<char>(0x80 | (cp & 0x3F));
  } else {
    out += static_cast<char>(0xF0 | (cp >> 18));
    out += static_cast<char>(0x80 | ((cp >> 12) & 0x3F));
    out += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
    out += static_cast<char>(0x80 | (cp & 0x3F));
  }
}

std::string to_utf8_lossy(std::string_view s) {
  std::size_t good = valid_up_to(s);
  if (good == s.size()) return std::string(s);
  std::string out;
  out.reserve(s.size() + 8);
  // Each valid run goes over at once, each ill-formed sequence becomes one replacement.
  for (std::size_t pos = 0;;) {
    out.append(s.substr(pos, good));
    pos += good;
    if (pos == s.size()) break;
    out.append(kReplacementBytes);
    pos += decode_at(s, pos).len;
    good = valid_up_to(s.substr(pos));
  }
  return out;
}

std::u32string decode(std::string_view s) {
  std::u32string out;
  out.reserve(s.size());
  for (std::size_t pos = 0; pos < s.size();) {
    const auto d = decode_at(s, pos);
    out += d.cp;
    pos += d.len;
  }
  return out;
}

std::size_t char_count(std::string_view s) {
  std::size_t n = 0;
  for (std::size_t pos = 0; pos < s.size(); ++n) pos += decode_at(s, pos).len;
  return n;
}

std::size_t byte_offset_of_char(std::string_view s, std::size_t n) {
  // Every character takes a byte at least: a text of at most `n` bytes is read whole.
  if (s.size() <= n) return s.size();
  std::size_t pos = 0;
  for (std::size_t i = 0; i < n && pos < s.size(); ++i) {
    // An ASCII character is its byte; only the others are decoded.
    pos += static_cast<unsigned char>(s[pos]) < 0x80 ? 1 : decode_at(s, pos).len;
  }
  return pos;
}

std::size_t floor_char_boundary(std::string_view s, std::size_t pos) {
  if (pos >= s.size()) return s.size();
  // Walk whole units from a safe start: at most three continuation bytes precede `pos`.
  std::size_t start = pos >= 3 ? pos - 3 : 0;
  while (start > 0 && (static_cast<unsigned char>(s[start]) & 0xC0) == 0x80) --start;
  std::size_t at = start;
  while (at < pos) {
    const std::size_t next = at + decode_at(s, at).len;
    if (next > pos) return at;
    at = next;
  }
  return at;
}

std::string clip(std::string_view s, std::size_t max, Ellipsis mode) {
  const std::size_t count = char_count(s);
  if (count <= max) return std::string(s);
  std::size_t keep = max;
  if (mode == Ellipsis::Within) keep = max == 0 ? 0 : max - 1;
  std::string out(s.substr(0, byte_offset_of_char(s, keep)));
  out += "\xE2\x80\xA6";
  return out;
}

bool is_white_space(char32_t cp) {
  switch (cp) {
    case 0x09:
    case 0x0A:
    case 0x0B:
    case 0x0C:
    case 0x0D:
    case 0x20:
    case 0x85:
    case 0xA0:
    case 0x1680:
    case 0x2028:
    case 0x2029:
    case 0x202F:
    case 0x205F:
    case 0x3000: return true;
    default: return cp >= 0x2000 && cp <= 0x200A;
  }
}

std::string_view trim(std::string_view s) {
  std::size_t begin = 0;
  while (begin < s.size()) {
    const auto d = decode_at(s, begin);
    if (!d.valid || !is_white_space(d.cp)) break;
    begin += d.len;
  }
  // White space at the end is passed over from the back while it is ASCII (no such byte is part
  // of another character); before any other byte the characters are read forward from `begin`,
  // where they start.
  std::size_t end = s.size();
  while (end > begin && static_cast<unsigned char>(s[end - 1]) < 0x80 &&
         is_white_space(static_cast<unsigned char>(s[end - 1])))
    --end;
  if (end > begin && static_cast<unsigned char>(s[end - 1]) >= 0x80) {
    const std::string_view head = s.substr(0, end);
    end = begin;
    for (std::size_t pos = begin; pos < head.size();) {
      const auto d = decode_at(head, pos);
      pos += d.len;
      if (!d.valid || !is_white_space(d.cp)) end = pos;
    }
  }
  return s.substr(begin, end - begin);
}

// ---- Names as text

namespace {

int hex_digit(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  return -1;
}

}  // namespace

bool is_name_text(std::string_view bytes) {
  // ASCII, as most names are, holds no U+FFFD.
  return is_ascii(bytes) || (is_utf8(bytes) && bytes.find(kReplacementBytes) == std::string_view::npos);
}

std::string name_text(std::string_view bytes) {
  if (is_name_text(bytes)) return std::string(bytes);
  static constexpr char kHex[] = "0123456789abcdef";
  std::string out;
  out.reserve(bytes.size() + 8);
  std::size_t i = 0;
  while (i < bytes.size()) {
    const std::string_view rest = bytes.substr(i);
    const std::size_t good = valid_up_to(rest);
    std::string_view run = rest.substr(0, good);
    for (auto at = run.find(kReplacementBytes); at != std::string_view::npos; at = run.find(kReplacementBytes)) {
      out.append(run.substr(0, at));
      out.append(kReplacementBytes);
      out.append("00");
      run.remove_prefix(at + kReplacementBytes.size());
    }
    out.append(run);
    i += good;
    if (i < bytes.size()) {
      const auto b = static_cast<unsigned char>(bytes[i]);
      out.append(kReplacementBytes);
      out.push_back(kHex[b >> 4]);
      out.push_back(kHex[b & 15]);
      ++i;
    }
  }
  return out;
}

std::string name_bytes(std::string_view text) {
  if (text.find(kReplacementBytes) == std::string_view::npos) return std::string(text);
  std::string out;
  out.reserve(text.size());
  std::size_t i = 0;
  while (i < text.size()) {
    const auto at = text.find(kReplacementBytes, i);
    if (at == std::string_view::npos) {
      out.append(text.substr(i));
      break;
    }
    out.append(text.substr(i, at - i));
    i = at + kReplacementBytes.size();
    const int hi = i + 1 < text.size() ? hex_digit(text[i]) : -1;
    const int lo = hi >= 0 ? hex_digit(text[i + 1]) : -1;
    if (lo < 0) {
      out.append(kReplacementBytes);
      continue;
    }
    if (hi == 0 && lo == 0) {
      out.append(kReplacementBytes);
    } else {
      out.push_back(static_cast<char>(hi * 16 + lo));
    }
    i += 2;
  }
  return out;
}

std::string ascii_lower(std::string_view s) {
  std::string out(s);
  for (char& c : out) c = ascii_lower(c);
  return out;
}

std::vector<std::string> identifier_words(std::string_view s) {
  const auto upper = [](char c) { return c >= 'A' && c <= 'Z'; };
  const auto small = [](char c) {
    return (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || static_cast<unsigned char>(c) >= 0x80;
  };
  std::vector<std::string> out;
  std::string word;
  for (std::size_t i = 0; i < s.size(); ++i) {
    const char c = s[i];
    if (!upper(c) && !small(c)) {
      if (!word.empty()) out.push_back(std::move(word));
      word.clear();
      continue;
    }
    if (upper(c) && !word.empty() && (small(s[i - 1]) || (i + 1 < s.size() && s[i + 1] >= 'a' && s[i + 1] <= 'z'))) {
      out.push_back(std::move(word));
      word.clear();
    }
    word += ascii_lower(c);
  }
  if (!word.empty()) out.push_back(std::move(word));
  return out;
}

namespace {

// `prefix` and the two lower-case hexadecimal digits of `c`.
void append_escape(std::string& out, const char* prefix, unsigned char c) {
  static constexpr char kHex[] = "0123456789abcdef";
  out += prefix;
  out += kHex[c >> 4];
  out += kHex[c & 0xf];
}

// The characters that set or end a direction of text (Unicode's Bidi_Control): a terminal or an
// editor shows what follows one in another order than it is read.
bool bidi_control(char32_t cp) {
  return cp == 0x061C || cp == 0x200E || cp == 0x200F || (cp >= 0x202A && cp <= 0x202E) ||
         (cp >= 0x2066 && cp <= 0x2069);
}

}  // namespace

void Visible::escape(unsigned char c, std::string& out) const {
  append_escape(out, form_ == Form::Json ? "\\u00" : "\\x", c);
}

void Visible::drop_held(std::string& out) {
  for (std::size_t i = 0; i < held_count_; ++i) {
    if (form_ == Form::Json) out += static_cast<char>(held_[i]);
    else escape(held_[i], out);
  }
  held_count_ = 0;
}

void Visible::add(std::string_view piece, std::string& out) {
  const auto* p = reinterpret_cast<const unsigned char*>(piece.data());
  const std::size_t size = piece.size();
  const bool json = form_ == Form::Json;
  const bool newline_passes = form_ != Form::Line;
  for (std::size_t i = 0; i < size;) {
    const unsigned char c = p[i];
    if (held_count_ > 0) {
      const unsigned char lo = held_count_ == 1 ? low_ : 0x80, hi = held_count_ == 1 ? high_ : 0xBF;
      if (!in(c, lo, hi)) {
        drop_held(out);  // the byte is seen again on its own
        continue;
      }
      ++i;
      if (held_count_ + 1 < need_) {
        held_[held_count_++] = c;
        continue;
      }
      if (need_ == 2 && held_[0] == 0xC2 && c <= 0x9F) {
        append_escape(out, "\\u00", c);  // C1, as its character
      } else if (const char32_t cp = need_ == 2   ? ((held_[0] & 0x1Fu) << 6) | (c & 0x3Fu)
                                     : need_ == 3 ? ((held_[0] & 0x0Fu) << 12) | ((held_[1] & 0x3Fu) << 6) | (c & 0x3Fu)
                                                  : 0;
                 bidi_control(cp)) {
        // A bidirectional control reorders what is shown after it: shown as its character.
        append_escape(out, "\\u", static_cast<unsigned char>(cp >> 8));
        append_escape(out, "", static_cast<unsigned char>(cp & 0xFF));
      } else {
        out.append(reinterpret_cast<const char*>(held_), held_count_);
        out += static_cast<char>(c);
      }
      held_count_ = 0;
      continue;
    }
    // A run of printable ASCII, tabs and the newlines that pass goes out whole.
    std::size_t end = i;
    while (end < size && ((p[end] >= 0x20 && p[end] < 0x7f) || (newline_passes && p[end] == '\n') || p[end] == '\t' ||
                          (json && p[end] == '\r')))
      ++end;
    if (end > i) {
      out.append(piece.data() + i, end - i);
      i = end;
      continue;
    }
    ++i;
    if (c < 0x80) {
      escape(c, out);  // C0 or DEL
    } else if (const Lead lead = lead_of(c); lead.follow > 0) {
      held_[0] = c;
      held_count_ = 1;
      need_ = lead.follow + 1;
      low_ = lead.lo;
      high_ = lead.hi;
    } else if (json) {
      out += static_cast<char>(c);
    } else {
      escape(c, out);  // no sequence starts with it
    }
  }
}

void Visible::finish(std::string& out) { drop_held(out); }

std::string visible(std::string_view text, Visible::Form form) {
  std::string out;
  out.reserve(text.size());
  Visible shown(form);
  shown.add(text, out);
  shown.finish(out);
  return out;
}

}  // namespace vintrel_core::text
