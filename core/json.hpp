// The JSON value used everywhere (objects keep insertion order; unsigned, signed and float
// numbers stay apart), the text reader with line and column in its errors, and the writers.
#pragma once

#include <cstddef>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

#include "core/error.hpp"

namespace vintrel_core::json {

using Value = nlohmann::ordered_json;

/// What the reader does when an object repeats a key.
enum class DuplicateKeys {
  LastWins,  // the key keeps its first position and takes the last value
  Reject,    // "duplicate field `{key}`" at the repeated key
};

/// The deepest nesting of arrays and objects that the readers accept (the YAML reader too).
inline constexpr std::size_t kMaxDepth = 127;

/// What the reader does with a "\u" escape of a surrogate that has no partner (JavaScript writes
/// one for a string cut inside a character of two UTF-16 units, and reads it back): read as
/// U+FFFD unless the strict mode is asked for, so that the escape a JavaScript tool or a file of
/// the change holds takes no report, manifest or translation file away whole.
enum class LoneSurrogates {
  Reject,   // "lone leading surrogate in hex escape", "lone trailing surrogate in hex escape"
  Replace,  // read as U+FFFD
};

/// What the reader does with bytes of a string that are not UTF-8 (a file of another system's
/// encoding, or cut inside a character).
enum class InvalidUtf8 {
  Reject,   // "invalid UTF-8 in string"
  Replace,  // each maximal ill-formed part read as U+FFFD, as JavaScript decodes a file
};

struct ParseOptions {
  DuplicateKeys duplicate_keys = DuplicateKeys::LastWins;
  /// Deepest nesting of arrays and objects accepted; opening one more level fails with
  /// "recursion limit exceeded". The reader never recurses, so any limit is safe.
  std::size_t max_depth = kMaxDepth;
  LoneSurrogates lone_surrogates = LoneSurrogates::Replace;
  /// Read as U+FFFD unless the strict mode is asked for, so that a byte of another encoding in a
  /// manifest or a translation file of the change, which the package managers read, takes no
  /// file away whole.
  InvalidUtf8 invalid_utf8 = InvalidUtf8::Replace;
  /// `Cursor::value` only: the most bytes of text one value read whole may take (0: no limit);
  /// a longer one fails with "a value of more than {} bytes" at its start, `too_large` set, and
  /// nothing past the limit is read. What a value builds stays within a few times its text.
  /// `Cursor::next_key` holds a key to the same bound ("a key of more than {} bytes").
  std::size_t max_value_bytes = 0;
  /// `parse` only: the most values (each scalar, array and object) the text may hold (0: no
  /// limit); one more fails with "more than {} values" where it starts, so that what a small
  /// text builds (an empty array takes two bytes of text and some fifty of memory) stays bound.
  std::size_t max_values = 0;
};

/// The pieces of a text read as it goes: the next piece, or an empty one at the end. A piece
/// need only stay valid until the source is called again.
using Source = std::function<std::string_view()>;

/// Reads exactly one JSON document (whitespace may surround it, a byte-order mark may open it).
/// Non-negative integers that fit 64 bits become unsigned, negative ones signed, everything else
/// (fraction, exponent, out of range, "-0") a float. Strings are read as valid UTF-8 (see
/// `ParseOptions`). Failure: a JsonError with the reader's short text ("expected value",
/// "trailing characters", "EOF while parsing a list", ...) and the 1-based line and column where
/// the problem was found.
error::Result<Value, error::JsonError> parse(std::string_view text, const ParseOptions& opts = {});

/// A pull reader over JSON text, for readers that must see every key as written (repeated keys
/// included) or put the text's position into errors of their own. It reads as the caller asks,
/// with the syntax, texts, positions and depth limit of `parse`; the first failure ends it.
///
///   Cursor c(text);
///   VINTREL_TRY(auto kind, c.peek());             // kind of the next value
///   c.begin_object(); while (auto key = c.next_key()) ... c.value() / c.skip() ...
class Cursor {
 public:
  enum class Kind { Null, Boolean, Number, String, Array, Object };

  /// Reads `text`, which must outlive the cursor.
  explicit Cursor(std::string_view text, const ParseOptions& opts = {});
  /// Reads the pieces `source` gives, holding only the part not read yet (and a value being
  /// read whole): a text of any length is read in the room of a few pieces. Errors tell the
  /// line and column in the whole text.
  explicit Cursor(Source source, const ParseOptions& opts = {});
  ~Cursor();
  Cursor(const Cursor&) = delete;
  Cursor& operator=(const Cursor&) = delete;

  /// The kind of the next value, which is not consumed. Failure: "expected value", an EOF text.
  error::Result<Kind, error::JsonError> peek();
  /// Reads the next value whole (a repeated key inside it: the last value wins).
  error::Result<Value, error::JsonError> value();
  /// Consumes the next value without building it (containers are walked, not held).
  error::Result<void, error::JsonError> skip();
  /// Consumes the next value by its brackets and quotes alone, many times quicker than `skip`:
  /// nothing of its text is checked but where it ends, for a caller that reads that text later
  /// (between the offsets before and after) or knows it sound. Failure: EOF before its end.
  error::Result<void, error::JsonError> pass();
  /// Consumes the "[" of the next value. Failure: it is not an array, or too deep.
  error::Result<void, error::JsonError> begin_array();
  /// Whether another element follows in the array just begun (then read it); false once the
  /// closing "]" is consumed. Failure: "expected `,` or `]`", "trailing comma", EOF.
  error::Result<bool, error::JsonError> next_element();
  /// Consumes the "{" of the next value. Failure: it is not an object, or too deep.
  error::Result<void, error::JsonError> begin_object();
  /// The next key of the object just begun, with its ":" consumed (then read its value);
  /// nothing once the closing "}" is consumed. Failure: "key must be a string", "expected `:`",
  /// "expected `,` or `}`", "trailing comma", EOF.
  error::Result<std::optional<std::string>, error::JsonError> next_key();
  /// Succeeds when only whitespace is left. Failure: "trailing characters".
  error::Result<void, error::JsonError> finish();
  /// `message` at the place the reader stands: the line and column of the last byte read.
  error::JsonError error(std::string message) const;
  /// The offset of the first byte not read yet, counted from the start of the whole text: a
  /// value read or skipped lies between the offsets before and after it.
  std::size_t offset() const;

 private:
  struct Impl;
  std::unique_ptr<Impl> impl_;
};

/// Compact text: no whitespace, keys in stored order, strings escaped minimally (", \, \b \t
/// \n \f \r, other controls as \u00xx; everything else as UTF-8, each ill-formed sequence
/// replaced by U+FFFD), floats in their shortest form (1.0, 0.1, 1e16, 1e-6), non-finite floats as null.
std::string to_compact(const Value& v);
/// Appends the compact text of `v` to `out`.
void write_compact(std::string& out, const Value& v);
/// Writes the compact text of `v` in pieces of about `piece` bytes or more, handed in order to
/// `sink`, so that the whole text is never held: the pieces together are `to_compact(v)`.
void write_compact_pieces(const Value& v, std::size_t piece, const std::function<void(std::string_view)>& sink);

/// Text indented with two spaces per level, ": " after keys, "[]"/"{}" for empty containers,
/// no trailing newline; strings and numbers as in the compact form.
std::string to_pretty(const Value& v);
/// Appends the pretty text of `v` to `out`.
void write_pretty(std::string& out, const Value& v);
/// Appends the pretty text of `v` as it reads inside a document that holds it `depth` levels
/// deep: every line after the first indented `depth` levels more.
void write_pretty_at(std::string& out, const Value& v, std::size_t depth);

/// Turns `v` in place into what `parse` reads from its compact text, where that takes no more
/// than a change of number kind (a non-negative signed integer reads back unsigned), so that a
/// document just written need not be read again. False when its text would read back otherwise
/// (a text or key that is not UTF-8, a float that is not finite); `v` is then partly changed.
bool as_read_back(Value& v);

/// The text of the member `key` of the object `o`; nothing when `o` has no such member or it is
/// not a string.
std::optional<std::string> string_member(const Value& o, const char* key);
/// The same, without a copy: the member's text where it lies, or null.
const std::string* string_member_ref(const Value& o, const char* key);

/// `s` as one segment of a JSON Pointer: "~" written "~0" and "/" written "~1".
std::string pointer_segment(std::string_view s);

/// Appends `s` as a quoted JSON string with the compact escapes; ill-formed UTF-8 is first
/// repaired by `text::to_utf8_lossy`.
void write_string(std::string& out, std::string_view s);

/// The text of a float in the writers' form ("1.0", "12.5", "0.00001", "1e16", "-0.0";
/// "null" when not finite).
std::string float_text(double d);

}  // namespace vintrel_core::json
