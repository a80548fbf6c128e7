// JSON text out: strings escaped (invalid UTF-8 repaired), numbers in their shortest exact form,
// compact and pretty layouts.
#include <charconv>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <functional>
#include <limits>
#include <string>
#include <vector>

#include "core/json.hpp"
#include "core/text.hpp"

namespace vintrel_core::json {

namespace {

void write_integer(std::string& out, const Value& v) {
  char buf[32];
  std::to_chars_result r;
  if (const auto* u = v.get_ptr<const Value::number_unsigned_t*>()) {
    r = std::to_chars(buf, buf + sizeof buf, *u);
  } else {
    r = std::to_chars(buf, buf + sizeof buf, *v.get_ptr<const Value::number_integer_t*>());
  }
  out.append(buf, r.ptr);
}

void write_scalar(std::string& out, const Value& v) {
  switch (v.type()) {
    case Value::value_t::null: out += std::string_view("null"); break;
    case Value::value_t::boolean:
      out += *v.get_ptr<const Value::boolean_t*>() ? std::string_view("true") : std::string_view("false");
      break;
    case Value::value_t::number_integer:
    case Value::value_t::number_unsigned: write_integer(out, v); break;
    case Value::value_t::number_float: out += float_text(v.get<double>()); break;
    case Value::value_t::string: write_string(out, v.get_ref<const std::string&>()); break;
    default: out += "null"; break;  // binary and discarded values: never produced by the reader
  }
}

// Writes `v` without recursion, so that a value built deep in code cannot exhaust the stack.
// With `sink`, what is written is handed to it whenever `out` holds `piece` bytes or more, and
// `out` emptied.
void write_value(std::string& out, const Value& root, int indent, std::size_t base_depth = 0,
                 const std::function<void(std::string_view)>* sink = nullptr, std::size_t piece = 0) {
  // A container being written: its members (an object's) or its elements, by index into the
  // vector that holds them, and how far the writing is.
  struct Frame {
    const Value::object_t* members;  // null: an array
    const Value::array_t* elements;
    std::size_t at;
    std::size_t size;
  };
  // A line feed and the indent of `depth`, in one growth for the depths of most documents.
  static constexpr std::string_view kBreak = "\n                                                                ";
  const auto newline = [&](std::size_t depth) {
    const std::size_t spaces = (base_depth + depth) * static_cast<std::size_t>(indent);
    if (spaces < kBreak.size()) {
      out.append(kBreak.data(), spaces + 1);
    } else {
      out += '\n';
      out.append(spaces, ' ');
    }
  };
  std::vector<Frame> stack;
  stack.reserve(8);  // deeper than most documents nest
  const Value* next = &root;
  for (;;) {
    if (next) {
      const Value& v = *next;
      next = nullptr;
      if (v.is_object()) {
        const auto& members = v.get_ref<const Value::object_t&>();
        if (members.empty()) {
          out += "{}";
        } else {
          out += '{';
          stack.push_back(Frame{&members, nullptr, 0, members.size()});
        }
      } else if (v.is_array()) {
        const auto& elements = v.get_ref<const Value::array_t&>();
        if (elements.empty()) {
          out += "[]";
        } else {
          out += '[';
          stack.push_back(Frame{nullptr, &elements, 0, elements.size()});
        }
      } else {
        write_scalar(out, v);
      }
    }
    if (stack.empty()) return;
    if (sink && !out.empty() && out.size() >= piece) {
      (*sink)(out);
      out.clear();
    }
    Frame& f = stack.back();
    if (f.at == f.size) {
      const bool object = f.members != nullptr;
      stack.pop_back();
      if (indent > 0) newline(stack.size());
      out += object ? '}' : ']';
      continue;
    }
    if (f.at != 0) out += ',';
    const std::size_t at = f.at++;
    if (indent > 0) newline(stack.size());
    if (f.members) {
      const auto& member = f.members->begin()[static_cast<std::ptrdiff_t>(at)];
      write_string(out, member.first);
      out += indent > 0 ? std::string_view(": ") : std::string_view(":");
      next = &member.second;
    } else {
      next = &(*f.elements)[at];
    }
  }
}

}  // namespace

bool as_read_back(Value& root) {
  std::vector<Value*> stack{&root};
  while (!stack.empty()) {
    Value& v = *stack.back();
    stack.pop_back();
    switch (v.type()) {
      case Value::value_t::object:
        for (auto it = v.begin(); it != v.end(); ++it) {
          if (!text::is_utf8(it.key())) return false;
          stack.push_back(&it.value());
        }
        break;
      case Value::value_t::array:
        for (Value& e : v) stack.push_back(&e);
        break;
      case Value::value_t::number_integer:
        if (const auto n = v.get<std::int64_t>(); n >= 0) v = static_cast<std::uint64_t>(n);
        break;
      case Value::value_t::number_float:
        if (!std::isfinite(v.get<double>())) return false;
        break;
      case Value::value_t::string:
        if (!text::is_utf8(v.get_ref<const std::string&>())) return false;
        break;
      case Value::value_t::null:
      case Value::value_t::boolean:
      case Value::value_t::number_unsigned: break;
      default: return false;  // binary and discarded values read back as null
    }
  }
  return true;
}

namespace {

// Whether `s` is ASCII with no control character, quote or backslash: eight bytes at a time,
// a byte's high bit set where it is one of those.
bool plain_ascii(std::string_view s) {
  constexpr std::uint64_t kOnes = 0x0101010101010101ULL, kHigh = 0x8080808080808080ULL;
  std::size_t i = 0;
  std::uint64_t found = 0;
  for (; i + 8 <= s.size(); i += 8) {
    std::uint64_t x;
    std::memcpy(&x, s.data() + i, 8);
    const std::uint64_t quote = x ^ (kOnes * '"'), slash = x ^ (kOnes * '\\');
    // A byte's high bit in each term: below 0x20, a quote, a backslash, past 0x7f. The
    // borrows run only out of bytes already found, so a byte is never found by its neighbour.
    found |= ((x - kOnes * 0x20) & ~x) | ((quote - kOnes) & ~quote) | ((slash - kOnes) & ~slash) | x;
  }
  if ((found & kHigh) != 0) return false;
  for (; i < s.size(); ++i) {
    const auto c = static_cast<unsigned char>(s[i]);
    if (c < 0x20 || c >= 0x80 || c == '"' || c == '\\') return false;
  }
  return true;
}

}  // namespace

void write_string(std::string& out, std::string_view raw) {
  static constexpr char hex[] = "0123456789abcdef";
  // Most strings are ASCII with nothing to escape: copied whole, without a second look.
  if (plain_ascii(raw)) {
    // The quotes and the bytes between them in one growth.
    const std::size_t at = out.size();
    out.append(raw.size() + 2, '"');
    if (!raw.empty()) std::memcpy(out.data() + at + 1, raw.data(), raw.size());
    return;
  }
  std::string repaired;
  std::string_view s = raw;
  if (!text::is_utf8(raw)) {
    repaired = text::to_utf8_lossy(raw);
    s = repaired;
  }
  out += '"';
  // Runs of bytes that need no escape are copied whole.
  std::size_t copied = 0;
  for (std::size_t i = 0; i < s.size(); ++i) {
    const unsigned char c = static_cast<unsigned char>(s[i]);
    if (c >= 0x20 && c != '"' && c != '\\') continue;
    out.append(s.data() + copied, i - copied);
    copied = i + 1;
    switch (c) {
      case '"': out += "\\\""; break;
      case '\\': out += "\\\\"; break;
      case '\b': out += "\\b"; break;
      case '\t': out += "\\t"; break;
      case '\n': out += "\\n"; break;
      case '\f': out += "\\f"; break;
      case '\r': out += "\\r"; break;
      default:
        out += "\\u00";
        out += hex[c >> 4];
        out += hex[c & 0xF];
    }
  }
  out.append(s.data() + copied, s.size() - copied);
  out += '"';
}

std::string float_text(double d) {
  if (!std::isfinite(d)) return "null";
  if (d == 0) return std::signbit(d) ? "-0.0" : "0.0";
  char buf[64];
  auto r = std::to_chars(buf, buf + sizeof buf, d, std::chars_format::scientific);
  std::string_view sci(buf, static_cast<std::size_t>(r.ptr - buf));  // "-1.25e+02"
  std::string out;
  if (sci.front() == '-') {
    out += '-';
    sci.remove_prefix(1);
  }
  const std::size_t e_at = sci.find('e');
  std::string digits;
  for (char c : sci.substr(0, e_at))
    if (c != '.') digits += c;
  int exp10 = 0;
  std::string_view etext = sci.substr(e_at + 1);
  if (!etext.empty() && etext.front() == '+') etext.remove_prefix(1);
  std::from_chars(etext.data(), etext.data() + etext.size(), exp10);
  const int k = exp10 + 1;  // value = 0.digits * 10^k
  const int m = static_cast<int>(digits.size());
  if (k >= 1 && k <= 16) {
    if (m <= k) {
      out += digits;
      out.append(static_cast<std::size_t>(k - m), '0');
      out += ".0";
    } else {
      out += digits.substr(0, static_cast<std::size_t>(k));
      out += '.';
      out += digits.substr(static_cast<std::size_t>(k));
    }
  } else if (k >= -4 && k <= 0) {
    out += "0.";
    out.append(static_cast<std::size_t>(-k), '0');
    out += digits;
  } else {
    out += digits[0];
    if (m > 1) {
      out += '.';
      out += digits.substr(1);
    }
    out += 'e';
    out += std::to_string(k - 1);
  }
  return out;
}

void write_compact(std::string& out, const Value& v) { write_value(out, v, 0); }

void write_pretty(std::string& out, const Value& v) { write_value(out, v, 2); }

void write_compact_pieces(const Value& v, std::size_t piece, const std::function<void(std::string_view)>& sink) {
  std::string out;
  out.reserve(piece + 4096);
  write_value(out, v, 0, 0, &sink, piece);
  if (!out.empty()) sink(out);
}

std::string to_compact(const Value& v) {
  std::string out;
  write_compact(out, v);
  return out;
}

std::string to_pretty(const Value& v) {
  std::string out;
  write_pretty(out, v);
  return out;
}

std::string pointer_segment(std::string_view s) {
  std::string out;
  for (char c : s) {
    if (c == '~') out += "~0";
    else if (c == '/') out += "~1";
    else out += c;
  }
  return out;
}

void write_pretty_at(std::string& out, const Value& v, std::size_t depth) {
  // A text past a piece is measured first, then written into the room it takes: grown by
  // doubling, a large one would be held twice while it is copied.
  constexpr std::size_t kPiece = std::size_t{1} << 20;
  // Written into the room the caller reserved, when it gave an empty text.
  std::string first;
  if (out.empty()) first.swap(out);
  std::size_t measured = 0;
  const std::function<void(std::string_view)> measure = [&](std::string_view piece) { measured += piece.size(); };
  write_value(first, v, 2, depth, &measure, kPiece);
  if (measured == 0) {
    if (out.empty()) out.swap(first);
    else out += first;
    return;
  }
  const std::size_t size = measured + first.size();
  std::string().swap(first);
  out.reserve(out.size() + size);
  write_value(out, v, 2, depth);
}

}  // namespace vintrel_core::json
