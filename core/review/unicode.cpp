/*
 * Decodes UTF-8 into code points, lower-cases and classifies them, and collapses white space, so
 * that the wording checks can compare texts in one form. Decoding, encoding and counting are left
 * to core/text, while case mapping and character classes come from ICU. The string form of lower
 * runs the one-character form over the decoded text and joins the results.
 */
#include "core/review/unicode.hpp"

#include <unicode/uchar.h>
#include <unicode/unistr.h>
#include <unicode/locid.h>

#include "core/text.hpp"

namespace vintrel_core::review::unicode {

std::u32string decode(std::string_view s) { return text::decode(s); }

void append(std::string& out, char32_t cp) { text::append_utf8(out, cp); }

std::u32string lower(char32_t cp) {
  if (cp < 0x80) return std::u32string(1, (cp >= 'A' && cp <= 'Z') ? cp + 32 : cp);
  icu::UnicodeString u(static_cast<UChar32>(cp));
  // The root locale keeps the result independent of the machine's language: 'I' gives 'i' even
  // under a Turkish setting.
  u.toLower(icu::Locale::getRoot());
  std::u32string out;
  for (int32_t i = 0; i < u.length();) {
    const UChar32 c = u.char32At(i);
    out += static_cast<char32_t>(c);
    // ICU strings are UTF-16: a character above U+FFFF fills two units, and the index must pass
    // both.
    i += U16_LENGTH(c);
  }
  return out;
}

std::string lower(std::string_view s) {
  std::string out;
  out.reserve(s.size());
  for (char32_t cp : decode(s))
    for (char32_t l : lower(cp)) append(out, l);
  return out;
}

bool is_alphanumeric(char32_t cp) {
  const auto c = static_cast<UChar32>(cp);
  if (u_hasBinaryProperty(c, UCHAR_ALPHABETIC)) return true;
  const auto t = u_charType(c);
  return t == U_DECIMAL_DIGIT_NUMBER || t == U_LETTER_NUMBER || t == U_OTHER_NUMBER;
}

bool is_mark(char32_t cp) {
  const auto t = u_charType(static_cast<UChar32>(cp));
  return t == U_NON_SPACING_MARK || t == U_COMBINING_SPACING_MARK || t == U_ENCLOSING_MARK;
}

bool is_white_space(char32_t cp) { return text::is_white_space(cp); }

std::string squeeze(std::string_view s) {
  std::string out;
  if (text::is_utf8(s)) {
    // Each word is copied as it stands: a well-formed text decodes to the same bytes.
    out.reserve(s.size());
    std::size_t word = std::string_view::npos;  // where the word being read starts
    const auto end_word = [&](std::size_t at) {
      if (word == std::string_view::npos) return;
      // The space goes in before a word that follows another, so none is left at either end: "  a
      // b " gives "a b".
      if (!out.empty()) out += ' ';
      out.append(s.substr(word, at - word));
      word = std::string_view::npos;
    };
    for (std::size_t i = 0; i < s.size();) {
      const auto b = static_cast<unsigned char>(s[i]);
      char32_t cp = b;
      std::size_t len = 1;
      if (b >= 0x80) {
        const auto d = text::decode_at(s, i);
        cp = d.cp;
        len = d.len;
      }
      if (is_white_space(cp)) {
        end_word(i);
      } else if (word == std::string_view::npos) {
        word = i;
      }
      i += len;
    }
    end_word(s.size());
    return out;
  }
  // Ill-formed input cannot be copied in slices: its bad bytes become U+FFFD, so words are rebuilt
  // from the decoded characters.
  std::string word;
  for (char32_t cp : decode(s)) {
    if (is_white_space(cp)) {
      if (!word.empty()) {
        if (!out.empty()) out += ' ';
        out += word;
        word.clear();
      }
    } else {
      append(word, cp);
    }
  }
  if (!word.empty()) {
    if (!out.empty()) out += ' ';
    out += word;
  }
  return out;
}

std::size_t length(std::string_view s) { return text::char_count(s); }

std::string prefix(std::string_view s, std::size_t n) {
  return std::string(s.substr(0, text::byte_offset_of_char(s, n)));
}

}  // namespace vintrel_core::review::unicode
