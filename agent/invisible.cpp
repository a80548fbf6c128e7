/*
 * Finds the first control or invisible character in a text and words the message that refuses it.
 * The public functions share first_of, which scans with one compiled pattern and differs only by
 * the skipped ranges and by whether emoji sequences may pass. Parsed values are walked down to
 * their strings and keys, which go through the same scan.
 */
#include "agent/invisible.hpp"

#include <re2/re2.h>
#include <unicode/uchar.h>

#include <cstdio>

#include "core/config.hpp"
#include "core/pattern.hpp"
#include "core/text.hpp"

namespace vintrel_agent::invisible {

namespace {

// Compiled once, on first use. The class also matches tabs, line feeds and carriage returns, since
// they are control characters; first_of decides which of them pass.
const re2::RE2& invisible_chars() {
  static const std::shared_ptr<const re2::RE2> re = [] {
    auto r = vintrel_core::pattern::compile_re2(
        R"([\p{Cc}\p{Cf}\p{Zl}\p{Zp}\x{E0000}-\x{E007F}\x{FE00}-\x{FE0F}\x{E0100}-\x{E01EF})"
        R"(\x{034F}\x{115F}\x{1160}\x{17B4}\x{17B5}\x{180B}-\x{180F}\x{3164}\x{FFA0}])",
        vintrel_core::pattern::re2_options(), vintrel_core::pattern::Classes::Ascii);
    return r ? *r : nullptr;
  }();
  return *re;
}

enum class Emoji { Refused, Shown };

// The Unicode Emoji property also holds for digits, # and *, so the selector in a keycap such as 1
// followed by U+FE0F counts as following an emoji.
bool is_emoji(char32_t c) { return u_hasBinaryProperty(static_cast<UChar32>(c), UCHAR_EMOJI) != 0; }

// The code point that ends right before byte `at`, if any.
std::optional<char32_t> before(std::string_view text, std::size_t at) {
  if (at == 0) return std::nullopt;
  // Steps back over continuation bytes, four bytes at most, the longest UTF-8 form. The decoded
  // character must end exactly at `at`; otherwise the bytes before it are malformed and there is
  // no answer.
  std::size_t start = at - 1;
  while (start > 0 && at - start < 4 && (static_cast<unsigned char>(text[start]) & 0xC0) == 0x80) --start;
  const auto d = vintrel_core::text::decode_at(text, start);
  if (start + d.len != at || !d.valid) return std::nullopt;
  return d.cp;
}

// Whether the character at `at` (decoded `d`) belongs to an emoji sequence and shows as one.
bool in_emoji_sequence(std::string_view text, std::size_t at, const vintrel_core::text::Decoded& d) {
  const auto prev = before(text, at);
  if (!prev) return false;
  // The selector must directly follow the emoji, so a second selector in a row is refused.
  if (d.cp == 0xFE0E || d.cp == 0xFE0F) return is_emoji(*prev);
  if (d.cp != 0x200D) return false;
  // U+FE0F takes three bytes in UTF-8, hence at - 3. In heart, U+FE0F, joiner, fire, the joiner is
  // at byte 6: the selector ends there, the heart ends at byte 3, and the fire emoji follows at
  // byte 9, so the joiner passes.
  const bool after_emoji = is_emoji(*prev) || (*prev == 0xFE0F && [&] {
                             const auto p = before(text, at - 3);
                             return p && is_emoji(*p);
                           }());
  if (!after_emoji || at + d.len >= text.size()) return false;
  const auto next = vintrel_core::text::decode_at(text, at + d.len);
  return next.valid && is_emoji(next.cp);
}

std::optional<std::string> first_of(std::string_view text,
                                    const std::vector<std::pair<std::size_t, std::size_t>>& skipped, Emoji emoji) {
  // `range` only moves forward, which is why the skipped ranges must be in order.
  auto range = skipped.begin();
  const re2::RE2& re = invisible_chars();
  re2::StringPiece input(text.data(), text.size());
  re2::StringPiece found;
  std::size_t from = 0;
  while (from <= text.size() && re.Match(input, from, text.size(), re2::RE2::UNANCHORED, &found, 1)) {
    const std::size_t at = static_cast<std::size_t>(found.data() - text.data());
    while (range != skipped.end() && range->second <= at) ++range;
    if (range != skipped.end() && range->first <= at) {
      from = range->second;
      continue;
    }
    const char c = text[at];
    const auto d = vintrel_core::text::decode_at(text, at);
    // A carriage return passes only as part of a CR LF pair; alone or at the end of the text it is
    // reported.
    const bool exempt = c == '\t' || c == '\n' || (c == '\r' && at + 1 < text.size() && text[at + 1] == '\n') ||
                        (emoji == Emoji::Shown && in_emoji_sequence(text, at, d));
    if (!exempt) {
      std::size_t line = 1;
      for (std::size_t i = 0; i < at; ++i) line += text[i] == '\n';
      char hex[16];
      std::snprintf(hex, sizeof hex, "%04X", static_cast<unsigned>(d.cp));
      return "line " + std::to_string(line) + " holds the control or invisible character U+" + hex + "; remove it";
    }
    from = at + (found.empty() ? 1 : found.size());
  }
  return std::nullopt;
}

}  // namespace

std::optional<std::string> first_invisible_char(std::string_view text) { return first_of(text, {}, Emoji::Refused); }

std::optional<std::string> first_invisible_char(std::string_view text,
                                                const std::vector<std::pair<std::size_t, std::size_t>>& skipped) {
  return first_of(text, skipped, Emoji::Refused);
}

std::optional<std::string> first_hidden_char(std::string_view text,
                                             const std::vector<std::pair<std::size_t, std::size_t>>& skipped) {
  return first_of(text, skipped, Emoji::Shown);
}

// The line in the message counts within the string that was found, not within the whole document.
// Emoji sequences are not exempt here.
std::optional<std::string> first_invisible_in_value(const vintrel_core::json::Value& v) {
  if (v.is_string()) return first_invisible_char(v.get_ref<const std::string&>());
  if (v.is_array()) {
    for (const auto& e : v)
      if (auto f = first_invisible_in_value(e)) return f;
  } else if (v.is_object()) {
    for (auto it = v.begin(); it != v.end(); ++it) {
      if (auto f = first_invisible_char(it.key())) return f;
      if (auto f = first_invisible_in_value(it.value())) return f;
    }
  }
  return std::nullopt;
}

void check_value_escapes(std::string_view text, std::string_view label, std::vector<std::string>& errors) {
  auto doc = vintrel_core::config::parse_yaml(text, label);
  if (!doc) return;
  if (auto f = first_invisible_in_value(*doc)) errors.push_back(std::string(label) + ": a value with an escape: " + *f);
}

}  // namespace vintrel_agent::invisible
