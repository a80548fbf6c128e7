#include "facts/util.hpp"

#include <unicode/uchar.h>

#include <array>
#include <charconv>
#include <cstdint>
#include <vector>

#include "core/text.hpp"

namespace vintrel_facts::util {

namespace {

using vintrel_core::text::decode_at;

struct Key {
  std::uint32_t cls = 0;
  std::uint32_t value = 0;
  auto operator<=>(const Key&) const = default;
};

constexpr std::string_view kPunctuation = " _-,;:!?.'\"()[]{}@*/\\&#%`^+<=>|~$";

// Keys of the ASCII characters, computed once.
const std::array<Key, 128>& ascii_keys() {
  static const std::array<Key, 128> table = [] {
    std::array<Key, 128> t{};
    for (std::uint32_t c = 0; c < 128; ++c) {
      const auto pos = kPunctuation.find(static_cast<char>(c));
      if (pos != std::string_view::npos) {
        t[c] = {0, static_cast<std::uint32_t>(pos)};
      } else if (c >= '0' && c <= '9') {
        t[c] = {1, c};
      } else if (c >= 'A' && c <= 'Z') {
        t[c] = {2, c + 32};
      } else if (c >= 'a' && c <= 'z') {
        t[c] = {2, c};
      } else {
        t[c] = {3, c};
      }
    }
    return t;
  }();
  return table;
}

Key collation_key(char32_t c) {
  if (c < 128) return ascii_keys()[c];
  if (u_hasBinaryProperty(static_cast<UChar32>(c), UCHAR_ALPHABETIC)) {
    std::uint32_t v = c;
    if (c >= 0xC0 && c <= 0xDE && c != 0xD7) {
      v = c + 32;
    } else if (c >= 0x100) {
      v = static_cast<std::uint32_t>(u_tolower(static_cast<UChar32>(c)));
    }
    return {2, v};
  }
  return {3, static_cast<std::uint32_t>(c)};
}

bool is_upper(char32_t c) {
  if (c < 128) return c >= 'A' && c <= 'Z';
  if (c >= 0xC0 && c <= 0x1F3FF) {
    return u_hasBinaryProperty(static_cast<UChar32>(c), UCHAR_UPPERCASE);
  }
  return false;
}

// Steps through a text one character at a time.
struct Cursor {
  std::string_view s;
  std::size_t pos = 0;
  bool done() const { return pos >= s.size(); }
  char32_t next() {
    const unsigned char b = static_cast<unsigned char>(s[pos]);
    if (b < 0x80) {
      ++pos;
      return b;
    }
    const auto d = decode_at(s, pos);
    pos += d.len;
    return d.cp;
  }
};

}  // namespace

std::strong_ordering locale_cmp(std::string_view a, std::string_view b) {
  if (a == b) return std::strong_ordering::equal;
  {
    Cursor x{a}, y{b};
    while (!x.done() && !y.done()) {
      const Key kx = collation_key(x.next());
      const Key ky = collation_key(y.next());
      if (kx != ky) return kx < ky ? std::strong_ordering::less : std::strong_ordering::greater;
    }
    if (!x.done()) return std::strong_ordering::greater;
    if (!y.done()) return std::strong_ordering::less;
  }
  {
    Cursor x{a}, y{b};
    while (!x.done() && !y.done()) {
      const bool ux = is_upper(x.next());
      const bool uy = is_upper(y.next());
      if (ux != uy) return ux ? std::strong_ordering::greater : std::strong_ordering::less;
    }
  }
  return a.compare(b) < 0 ? std::strong_ordering::less : std::strong_ordering::greater;
}

void append_locale_key(std::string_view s, std::string& out) {
  // The collation key of each character in four bytes (its class above 0, then its value), a 0,
  // the case of each character in a byte, a 0, then the bytes: the three comparisons of
  // `locale_cmp`, one after the other.
  for (Cursor c{s}; !c.done();) {
    const Key k = collation_key(c.next());
    out += static_cast<char>(k.cls + 1);
    out += static_cast<char>((k.value >> 16) & 0xFF);
    out += static_cast<char>((k.value >> 8) & 0xFF);
    out += static_cast<char>(k.value & 0xFF);
  }
  out += '\0';
  for (Cursor c{s}; !c.done();) out += static_cast<char>(is_upper(c.next()) ? 1 : 0);
  out += '\0';
  out.append(s);
}

std::string take_chars(std::string_view s, std::size_t n) {
  return std::string(s.substr(0, vintrel_core::text::byte_offset_of_char(s, n)));
}

std::vector<std::string_view> split(std::string_view s, char sep) {
  std::vector<std::string_view> parts;
  each_piece(s, sep, [&](std::string_view piece) {
    parts.push_back(piece);
    return true;
  });
  return parts;
}

void each_piece(std::string_view s, char sep, const std::function<bool(std::string_view)>& on) {
  std::size_t i = 0;
  while (true) {
    const auto at = s.find(sep, i);
    if (at == std::string_view::npos) {
      on(s.substr(i));
      return;
    }
    if (!on(s.substr(i, at - i))) return;
    i = at + 1;
  }
}

std::string normalize(std::string_view path) {
  if (path.empty()) return ".";
  const bool absolute = path.front() == '/';
  const bool trailing = path.back() == '/';
  std::vector<std::string_view> stack;
  std::size_t i = 0;
  while (i <= path.size()) {
    const auto slash = path.find('/', i);
    const auto end = slash == std::string_view::npos ? path.size() : slash;
    const auto piece = path.substr(i, end - i);
    i = end + 1;
    if (piece.empty() || piece == ".") continue;
    if (piece == "..") {
      if (!stack.empty() && stack.back() != "..") {
        stack.pop_back();
      } else if (!absolute) {
        stack.push_back(piece);
      }
      continue;
    }
    stack.push_back(piece);
  }
  std::string out;
  for (std::size_t k = 0; k < stack.size(); ++k) {
    if (k) out += '/';
    out += stack[k];
  }
  if (!absolute) {
    if (out.empty()) return trailing ? "./" : ".";
    if (trailing) out += '/';
    return out;
  }
  if (!out.empty() && trailing) out += '/';
  return "/" + out;
}

std::string join(std::string_view folder, std::string_view rel) {
  if (folder.empty() && rel.empty()) return ".";
  if (folder.empty()) return normalize(rel);
  if (rel.empty()) return normalize(folder);
  std::string joined(folder);
  joined += '/';
  joined += rel;
  return normalize(joined);
}

std::string resolve(std::string_view base, std::string_view path) {
  std::string out;
  if (!path.empty() && path.front() == '/') {
    out = normalize(path);
  } else {
    std::string joined(base);
    joined += '/';
    joined += path;
    out = normalize(joined);
  }
  while (!out.empty() && out.back() == '/') out.pop_back();
  if (out.empty()) return "/";
  return out;
}

std::string relative(std::string_view from, std::string_view to) {
  const std::string a = resolve("/", from);
  const std::string b = resolve("/", to);
  if (a == b) return "";
  const auto pa = split(a, '/');
  const auto pb = split(b, '/');
  std::size_t common = 0;
  while (common < pa.size() && common < pb.size() && pa[common] == pb[common]) ++common;
  std::string out;
  auto add = [&](std::string_view piece) {
    if (!out.empty()) out += '/';
    out += piece;
  };
  for (std::size_t k = common; k < pa.size(); ++k) add("..");
  for (std::size_t k = common; k < pb.size(); ++k) add(pb[k]);
  return out;
}

std::string dirname(std::string_view path) {
  const bool absolute = !path.empty() && path.front() == '/';
  std::string_view s = path;
  while (!s.empty() && s.back() == '/') s.remove_suffix(1);
  if (s.empty()) return absolute ? "/" : ".";
  const auto slash = s.rfind('/');
  if (slash == std::string_view::npos) return ".";
  std::string_view head = s.substr(0, slash);
  while (!head.empty() && head.back() == '/') head.remove_suffix(1);
  if (head.empty()) return "/";
  return std::string(head);
}

std::optional<std::uint32_t> line_number(std::string_view field) {
  auto s = vintrel_core::text::trim(field);
  if (!s.empty() && s.front() == '+') s.remove_prefix(1);
  if (s.empty()) return std::nullopt;
  for (char c : s) {
    if (c < '0' || c > '9') return std::nullopt;
  }
  std::uint32_t v = 0;
  const auto [p, ec] = std::from_chars(s.data(), s.data() + s.size(), v);
  if (ec != std::errc() || p != s.data() + s.size()) return std::nullopt;
  return v;
}

}  // namespace vintrel_facts::util
