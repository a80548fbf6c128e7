// Pointers: the object form, and the plain-string form "text (path:line[-end][, avant la MR])"
// that older scenarios hold, taken apart when read and always written back as an object.
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "core/text.hpp"
#include "view/discovery/model.hpp"

namespace vintrel_view::discovery::model {

namespace {

namespace text = vintrel_core::text;

constexpr std::string_view kPointerExpecting = "a pointer {text, at?: {path, line?, endLine?, side?}}";
constexpr std::string_view kEnDash = "\xE2\x80\x93";

// `s` without its trailing white space.
std::string_view trim_end(std::string_view s) {
  // trim cuts both ends; adding back the offset of `t` inside `s` restores the leading white
  // space. For "  ab " the offset is 2 and the length 2, so the first four characters are kept.
  const std::string_view t = text::trim(s);
  if (t.empty()) return {};
  return s.substr(0, static_cast<std::size_t>(t.data() - s.data()) + t.size());
}

// Steps by decoded code point, not by byte, so white space outside ASCII is found too.
bool has_white_space(std::string_view s) {
  for (std::size_t i = 0; i < s.size();) {
    const auto d = text::decode_at(s, i);
    if (text::is_white_space(d.cp)) return true;
    i += d.len;
  }
  return false;
}

// An optional "+" and one or more ASCII digits, at most 4294967295.
std::optional<std::uint32_t> line_number(std::string_view s) {
  if (!s.empty() && s.front() == '+') s.remove_prefix(1);
  if (s.empty()) return std::nullopt;
  std::uint64_t v = 0;
  for (char ch : s) {
    if (ch < '0' || ch > '9') return std::nullopt;
    // The limit is checked after each digit, so `v` stays below 2^32 before the next
    // multiplication and the 64-bit sum can't wrap, however long the input.
    v = v * 10 + static_cast<std::uint64_t>(ch - '0');
    if (v > 0xFFFFFFFFull) return std::nullopt;
  }
  return static_cast<std::uint32_t>(v);
}

std::optional<Pointer> take_apart(std::string_view input) {
  const std::string_view s = trim_end(input);
  // The size check also keeps `s.size() - 2` below from wrapping.
  if (s.empty() || s.back() != ')' || s.size() < 2) return std::nullopt;
  // The last opening parenthesis counts, so the text may hold its own: "f(x) (a.cpp:3)" gives the
  // text "f(x)".
  const std::size_t open = s.rfind('(', s.size() - 2);
  if (open == std::string_view::npos) return std::nullopt;
  const std::string_view t = trim_end(s.substr(0, open));
  std::string_view inside = s.substr(open + 1, s.size() - 1 - (open + 1));
  std::optional<Side> side;
  std::string_view loc = inside;
  // Without a comma the side stays absent; any other words after the first comma refuse the whole
  // form.
  if (const std::size_t comma = inside.find(','); comma != std::string_view::npos) {
    if (text::trim(inside.substr(comma + 1)) != "avant la MR") return std::nullopt;
    side = Side::Base;
    loc = inside.substr(0, comma);
  }
  // Splitting at the last colon lets the path contain colons itself.
  const std::size_t colon = loc.rfind(':');
  if (colon == std::string_view::npos || colon == 0) return std::nullopt;
  const std::string_view path = loc.substr(0, colon);
  const std::string_view numbers = loc.substr(colon + 1);
  // Keeps ordinary prose whole: in "Gain (ratio 3:4)" the would-be path "ratio 3" has a space, so
  // nothing is taken apart.
  if (has_white_space(path) || t.empty()) return std::nullopt;
  PointerAt at;
  at.path = std::string(path);
  at.side = side;
  std::size_t dash = numbers.find('-');
  std::size_t dash_len = 1;
  // Either dash may separate the range and the earlier one wins. npos is the largest value, so the
  // comparison also holds when there is no hyphen. The en dash takes three bytes, hence
  // `dash_len`.
  if (const std::size_t en = numbers.find(kEnDash); en != std::string_view::npos && en < dash) {
    dash = en;
    dash_len = kEnDash.size();
  }
  if (dash != std::string_view::npos) {
    const auto first = line_number(numbers.substr(0, dash));
    const auto second = line_number(numbers.substr(dash + dash_len));
    if (!first || !second) return std::nullopt;
    at.line = *first;
    if (*second > *first) at.end_line = *second;
  } else {
    const auto only = line_number(numbers);
    if (!only) return std::nullopt;
    at.line = *only;
  }
  return Pointer{std::string(t), std::move(at)};
}

// The object form, read by its own declaration.
const records::RecordDesc& object_form() {
  static const auto r =
      records::RecordBuilder<Pointer>("Pointer").required("text", &Pointer::text).optional("at", &Pointer::at).build();
  return r;
}

// Adds only the plain-string case; objects, writing and the schema go through object_form, so a
// new Pointer field has to be declared there.
class PointerCodec final : public records::Codec {
 public:
  records::Outcome read(const Value& v, void* out, const records::Mode& mode) const override {
    if (v.is_string()) {
      *static_cast<Pointer*>(out) = Pointer::from_legacy(v.get_ref<const std::string&>());
      return std::nullopt;
    }
    if (v.is_object()) return object_form().read(v, out, mode);
    return records::invalid_type(v, kPointerExpecting, mode);
  }
  records::TextResult read_text(vintrel_core::json::Cursor& c, void* out, const records::Mode& mode) const override {
    using Kind = vintrel_core::json::Cursor::Kind;
    VINTREL_TRY(Kind k, c.peek());
    // An object is read straight from the cursor by its record declaration; every other kind,
    // strings included, goes to the base class reader.
    if (k == Kind::Object) return object_form().read_text(c, out, mode);
    return records::Codec::read_text(c, out, mode);
  }
  Value write(const void* in) const override { return object_form().write(in); }
  void write_compact(const void* in, std::string& out) const override { object_form().write_compact(in, out); }
  std::string expecting() const override { return std::string(kPointerExpecting); }
  Value schema(Value& defs) const override { return object_form().schema(defs); }
};

}  // namespace

Pointer Pointer::from_legacy(std::string_view s) {
  if (auto p = take_apart(s)) return std::move(*p);
  // Keeps the input exactly as given, trailing white space included, since take_apart trims only
  // its own view.
  return Pointer{std::string(s), std::nullopt};
}

const records::Codec& Pointer::describe() {
  static const PointerCodec c;
  return c;
}

}  // namespace vintrel_view::discovery::model
