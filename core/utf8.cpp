#include "core/utf8.hpp"

#include "core/text.hpp"

// The decoder itself lives in core/text; these are its names for bytes from outside.
namespace vintrel_core::utf8 {

bool valid(std::string_view bytes) { return text::is_utf8(bytes); }

std::string lossy(std::string_view bytes) { return text::to_utf8_lossy(bytes); }

void repair(std::string& text) {
  if (!valid(text)) text = lossy(text);
}

namespace {

constexpr std::string_view kReplacement = "\xEF\xBF\xBD";

int hex_digit(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  return -1;
}

}  // namespace

std::string name_text(std::string_view bytes) {
  if (valid(bytes) && bytes.find(kReplacement) == std::string_view::npos) return std::string(bytes);
  static constexpr char kHex[] = "0123456789abcdef";
  std::string out;
  out.reserve(bytes.size() + 8);
  std::size_t i = 0;
  while (i < bytes.size()) {
    const std::string_view rest = bytes.substr(i);
    const std::size_t good = text::valid_up_to(rest);
    std::string_view run = rest.substr(0, good);
    for (auto at = run.find(kReplacement); at != std::string_view::npos; at = run.find(kReplacement)) {
      out.append(run.substr(0, at));
      out.append(kReplacement);
      out.append("00");
      run.remove_prefix(at + kReplacement.size());
    }
    out.append(run);
    i += good;
    if (i < bytes.size()) {
      const auto b = static_cast<unsigned char>(bytes[i]);
      out.append(kReplacement);
      out.push_back(kHex[b >> 4]);
      out.push_back(kHex[b & 15]);
      ++i;
    }
  }
  return out;
}

std::string name_bytes(std::string_view text) {
  if (text.find(kReplacement) == std::string_view::npos) return std::string(text);
  std::string out;
  out.reserve(text.size());
  std::size_t i = 0;
  while (i < text.size()) {
    const auto at = text.find(kReplacement, i);
    if (at == std::string_view::npos) {
      out.append(text.substr(i));
      break;
    }
    out.append(text.substr(i, at - i));
    i = at + kReplacement.size();
    const int hi = i + 1 < text.size() ? hex_digit(text[i]) : -1;
    const int lo = hi >= 0 ? hex_digit(text[i + 1]) : -1;
    if (lo < 0) {
      out.append(kReplacement);
      continue;
    }
    if (hi == 0 && lo == 0) {
      out.append(kReplacement);
    } else {
      out.push_back(static_cast<char>(hi * 16 + lo));
    }
    i += 2;
  }
  return out;
}

}  // namespace vintrel_core::utf8
