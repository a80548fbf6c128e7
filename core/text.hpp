// Text helpers shared by every module: UTF-8 decoding with replacement, counts in Unicode
// scalar values, cuts that never split a character, `clip`, White_Space trimming and case
// mapping.
#pragma once

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace vintrel_core::text {

/// One decoded unit of a byte text: a scalar value and its length in bytes. An invalid
/// sequence decodes as U+FFFD covering its maximal ill-formed part (at least one byte).
struct Decoded {
  char32_t cp = 0;
  std::size_t len = 0;
  bool valid = true;
};

/// The unit that starts at byte `pos` of `s` (`pos` < size).
Decoded decode_at(std::string_view s, std::size_t pos);

/// Whether `s` is well-formed UTF-8 (no surrogates, no overlong forms, at most U+10FFFF).
bool is_utf8(std::string_view s);
/// The value of the hexadecimal digit `c` (either case), or -1 when it is none.
int hex_value(char c);
/// `s` with each "%XX" (two hexadecimal digits) replaced by its byte; a "%" that two
/// hexadecimal digits do not follow is kept as it is.
std::string percent_decode(std::string_view s);
/// The same, or nothing when a "%" is not followed by two hexadecimal digits.
std::optional<std::string> percent_decode_strict(std::string_view s);
/// Whether every byte of `s` is ASCII.
bool is_ascii(std::string_view s);
/// Where `needle` first occurs in `hay` at or after `from` (`npos` when nowhere): the answer
/// of `hay.find(needle, from)`, found many bytes at a time.
std::size_t find_bytes(std::string_view hay, std::string_view needle, std::size_t from = 0);
/// The length of the longest well-formed UTF-8 prefix of `s`.
std::size_t valid_up_to(std::string_view s);
/// `s` with every ill-formed sequence replaced by U+FFFD.
std::string to_utf8_lossy(std::string_view s);
/// `s` decoded to scalar values, ill-formed sequences as U+FFFD.
std::u32string decode(std::string_view s);
/// Appends the UTF-8 form of `cp` (a surrogate or a value past U+10FFFF becomes U+FFFD).
void append_utf8(std::string& out, char32_t cp);

/// The number of Unicode scalar values of `s` (an ill-formed sequence counts as one).
std::size_t char_count(std::string_view s);
/// The byte offset of the first `n` characters of `s` (the whole size when it has fewer).
std::size_t byte_offset_of_char(std::string_view s, std::size_t n);
/// The greatest offset <= `pos` that does not fall inside a UTF-8 sequence of `s`.
std::size_t floor_char_boundary(std::string_view s, std::size_t pos);

/// How `clip` places its "…".
enum class Ellipsis {
  Within,  // the result has at most `max` characters, "…" included
  Beyond,  // `max` characters are kept and "…" follows them
};

/// `s` unchanged when it has at most `max` characters; otherwise its first `max - 1`
/// (`Within`; none when `max` is 0) or `max` (`Beyond`) characters followed by "…".
std::string clip(std::string_view s, std::size_t max, Ellipsis mode = Ellipsis::Within);

/// A name (a file path, a folder) as text that tells distinct names apart: the name itself when
/// it is well-formed UTF-8 holding no U+FFFD; otherwise each byte outside a well-formed
/// sequence becomes U+FFFD followed by its two lower-case hexadecimal digits ("x\xFF.txt" gives
/// "x\uFFFDff.txt"), and a U+FFFD of the name itself becomes U+FFFD "00".
std::string name_text(std::string_view bytes);

/// Whether `name_text(bytes)` is `bytes` itself.
bool is_name_text(std::string_view bytes);

/// The name that `name_text` turned into `text`: U+FFFD with two hexadecimal digits becomes
/// that byte ("00": U+FFFD itself); any other text is given back unchanged.
std::string name_bytes(std::string_view text);

/// Whether `cp` has the Unicode White_Space property.
bool is_white_space(char32_t cp);
/// `s` without leading and trailing White_Space characters.
std::string_view trim(std::string_view s);

/// `c` with A to Z lowered; every other byte as it is.
constexpr char ascii_lower(char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; }
/// `s` with A to Z lowered, byte by byte, whatever the locale; every other byte as it is.
std::string ascii_lower(std::string_view s);
/// The words of an identifier or a name, A to Z lowered: runs of ASCII letters and digits and of
/// non-ASCII bytes, split where a capital follows a small letter or a digit ("parsesDates") and
/// before the last of several capitals that a small letter follows ("XCTAssert": "xct",
/// "assert"); "parses_dates" and "parses-dates" give the same words.
std::vector<std::string> identifier_words(std::string_view s);
/// `s` by Unicode's full case mapping in the root locale (no language's rules), as UTF-8;
/// ill-formed sequences become U+FFFD ("\u00c9MILE" gives "\u00e9mile", "stra\u00dfe" in upper
/// case "STRASSE").
std::string lower(std::string_view s);
std::string upper(std::string_view s);
/// `s` in Unicode's canonical composition (NFC): "e" followed by U+0301 gives "\u00e9", as
/// most editors write it. Bytes outside a well-formed UTF-8 sequence are kept as they are.
std::string composed(std::string_view s);

/// The texts of `items` in order, `sep` between each two of them (empty items included);
/// empty for no items.
template <class Items>
std::string join(const Items& items, std::string_view sep) {
  std::string out;
  bool first = true;
  for (const auto& item : items) {
    if (!first) out += sep;
    out += item;
    first = false;
  }
  return out;
}

/// As `join`, but the empty items before the first non-empty one are left out (they give no
/// separator): {"", "a", "", "b"} gives "a, , b".
template <class Items>
std::string join_from_text(const Items& items, std::string_view sep) {
  std::string out;
  for (const auto& item : items) {
    if (!out.empty()) out += sep;
    out += item;
  }
  return out;
}

/// Text bound for a terminal made to show, never to command: each control character other than
/// newline and tab (C0, DEL, and C1 written as UTF-8) becomes its escape ("\x1b", "\x7f",
/// "\u009b"), and so does each byte outside a well-formed UTF-8 sequence ("\x9b", "\xff": a
/// terminal of single bytes reads 0x80 to 0x9F as C1 controls), and each bidirectional control
/// ("\u202e", "\u2066": it makes what follows it shown in another order than it is read);
/// everything else is passed as it is. It takes the text in pieces: a character split between
/// two pieces is still seen.
///
/// The `Line` form is for a text shown within one line of a printout (a name, a reason): a
/// newline becomes "\x0a" too, so that the text cannot seem to end its line and begin another.
/// The `Json` form is for JSON text, whose writer escapes C0 in strings but writes DEL and C1 as
/// they are: DEL, C1 and any C0 but newline, tab and carriage return become "\u00" and two hex
/// digits, a bidirectional control "\u" and four, which read back as the same characters; other
/// bytes are passed as they are.
class Visible {
 public:
  enum class Form { Text, Line, Json };
  explicit Visible(Form form = Form::Text) : form_(form) {}
  /// Appends the shown form of `piece` to `out`; the first bytes of a UTF-8 sequence that the
  /// piece ends inside are held back for the next piece or `finish`.
  void add(std::string_view piece, std::string& out);
  /// Appends what is held back.
  void finish(std::string& out);

 private:
  void escape(unsigned char c, std::string& out) const;
  void drop_held(std::string& out);
  Form form_;
  unsigned char held_[3] = {};  // the first bytes of a sequence not yet whole
  std::size_t held_count_ = 0;
  std::size_t need_ = 0;   // the length of that sequence
  unsigned char low_ = 0;  // the range of its second byte
  unsigned char high_ = 0;
};

/// `text` as `Visible` shows it in `form`, whole.
std::string visible(std::string_view text, Visible::Form form = Visible::Form::Text);

}  // namespace vintrel_core::text
