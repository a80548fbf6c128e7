#include "core/json.hpp"

#include "core/text.hpp"

#include <array>
#include <charconv>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <limits>
#include <new>
#include <unordered_map>
#include <utility>
#include <vector>

namespace vintrel_core::json {

namespace {

// ---------------------------------------------------------------- UTF-8

// ---------------------------------------------------------------- reader

// The bytes a string holds as they are: not the quote, the backslash, a control or a byte of
// a multi-byte character.
constexpr std::array<bool, 256> kPlain = [] {
  std::array<bool, 256> plain{};
  for (int c = 0x20; c < 0x80; ++c) plain[static_cast<std::size_t>(c)] = c != '"' && c != '\\';
  return plain;
}();

// The reader's lexer and value builder. Used whole by `parse`, and piece by piece by `Cursor`.
class Reader {
 public:
  Reader(std::string_view text, const ParseOptions& opts) : s_(text), opts_(opts) {}
  // A text handed over in pieces: only what is not read yet is held, past the piece being read.
  Reader(Source source, const ParseOptions& opts) : opts_(opts), source_(std::move(source)) {}

  // A byte-order mark opening the text, which JSON readers may pass over and the package
  // managers do (a manifest saved by an editor of another system holds one), is passed over.
  void skip_bom() {
    if (p_ == 0 && have(2) && s_.substr(0, 3) == "\xEF\xBB\xBF") p_ = 3;
  }

  error::Result<Value, error::JsonError> run() {
    Value root;
    skip_bom();
    skip_ws();
    if (!parse_value(root)) return std::move(*err_);
    skip_ws();
    if (!eof()) {
      fail("trailing characters", p_);
      return std::move(*err_);
    }
    return root;
  }

  // An array or object being read. Its elements or members wait on the reader's shared
  // stacks from `start` on until it closes: the finished value gets storage of its final size
  // at once, and no container of its own grows while it is read.
  struct Frame {
    bool object;
    std::size_t start;  // first pending element or member of this container
    std::string key;    // pending key of an object
    // Position on the member stack of each key, once an object is large enough for a linear
    // search to hurt.
    std::unordered_map<std::string, std::size_t> index{};
  };
  static constexpr std::size_t kIndexed = 32;

  // The member `key` if the object `f` already holds it.
  Value* find(Frame& f, const std::string& k) {
    const std::size_t n = members_.size() - f.start;
    if (n < kIndexed) {
      for (std::size_t i = f.start; i < members_.size(); ++i)
        if (members_[i].first == k) return &members_[i].second;
      return nullptr;
    }
    if (f.index.empty())
      for (std::size_t i = f.start; i < members_.size(); ++i) f.index.emplace(members_[i].first, i);
    auto it = f.index.find(k);
    return it == f.index.end() ? nullptr : &members_[it->second].second;
  }
  void insert(Frame& f, Value v) {
    if (!f.object) {
      elements_.push_back(std::move(v));
      return;
    }
    if (Value* old = find(f, f.key)) {
      *old = std::move(v);
      return;
    }
    if (!f.index.empty()) f.index.emplace(f.key, members_.size());
    members_.emplace_back(std::move(f.key), std::move(v));
  }
  // The finished array or object of `f`, its pending values taken off the stacks.
  Value take(const Frame& f) {
    if (!f.object) {
      Value out = Value::array();
      auto& items = out.get_ref<Value::array_t&>();
      items.reserve(elements_.size() - f.start);
      for (std::size_t i = f.start; i < elements_.size(); ++i) items.push_back(std::move(elements_[i]));
      elements_.erase(elements_.begin() + static_cast<std::ptrdiff_t>(f.start), elements_.end());
      return out;
    }
    Value out = Value::object();
    auto& kept = out.get_ref<Value::object_t&>();
    kept.reserve(members_.size() - f.start);
    for (std::size_t i = f.start; i < members_.size(); ++i)
      kept.emplace_back(std::move(members_[i].first), std::move(members_[i].second));
    members_.erase(members_.begin() + static_cast<std::ptrdiff_t>(f.start), members_.end());
    return out;
  }

  bool fail(std::string message, std::size_t at) {
    // 1-based line; 1-based column of the byte at `at` (at the end: of the last byte), counted
    // from the start of the text, the part of a streamed one already let go included.
    std::size_t line = 1 + dropped_lines_, line_start = dropped_line_start_;
    const std::size_t end = std::min(at, s_.size());
    for (std::size_t i = 0; i < end; ++i) {
      if (s_[i] == '\n') {
        ++line;
        line_start = dropped_ + i + 1;
      }
    }
    std::size_t column = at < s_.size() ? dropped_ + at - line_start + 1 : dropped_ + s_.size() - line_start;
    err_ = error::JsonError{std::move(message), line, column, std::nullopt};
    return false;
  }

  // Whether the byte at `i` is there to read: held, or given by the source as it is asked for
  // more. A value read under a bound in bytes reads nothing past it.
  bool have(std::size_t i) { return (i < s_.size() && i < bound_) || have_more(i); }
  [[gnu::noinline]] bool have_more(std::size_t i) {
    if (i >= bound_) {
      over_ = true;
      return false;
    }
    while (i >= s_.size()) {
      if (!more()) return false;
    }
    return true;
  }
  // Takes the source's next piece after what is held; false once it has none.
  bool more() {
    if (!source_) return false;
    const std::string_view piece = source_();
    if (piece.empty()) {
      source_ = nullptr;
      return false;
    }
    held_.append(piece);
    s_ = held_;
    return true;
  }
  bool streamed() const { return !held_.empty() || source_; }
  // Lets go of the streamed text before `at`, once it is more than a piece: what is read later
  // stands at lower positions, errors still tell the place in the whole text.
  void drop_before(std::size_t at) {
    constexpr std::size_t kKeep = std::size_t{1} << 18;
    if (at < kKeep || held_.empty()) return;
    for (std::size_t i = 0; i < at; ++i) {
      if (held_[i] == '\n') {
        ++dropped_lines_;
        dropped_line_start_ = dropped_ + i + 1;
      }
    }
    held_.erase(0, at);
    s_ = held_;
    dropped_ += at;
    p_ -= at;
    if (bound_ != kNoBound) bound_ -= at;
  }

  void skip_ws() {
    if (!skip_ws_held()) skip_ws_past();
  }
  // White space over what is held, at once; false when it all is (past it, only `have` knows
  // whether more comes).
  bool skip_ws_held() {
    const std::size_t stop = std::min(s_.size(), bound_);
    const char* const data = s_.data();
    std::size_t p = p_;
    while (p < stop) {
      // Indentation goes eight spaces at a time.
      if (stop - p >= 8 && std::memcmp(data + p, "        ", 8) == 0) {
        p += 8;
        continue;
      }
      const char c = data[p];
      if (c != ' ' && c != '\t' && c != '\n' && c != '\r') {
        p_ = p;
        return true;
      }
      ++p;
    }
    p_ = p;
    return false;
  }
  // Whitespace past what was held when it began.
  [[gnu::noinline]] void skip_ws_past() {
    while (have(p_)) {
      const char c = s_[p_];
      if (c == ' ' || c == '\t' || c == '\n' || c == '\r') ++p_;
      else break;
    }
  }
  bool eof() { return !have(p_); }
  char peek() const { return s_[p_]; }

  // Reads one value at p_ (whitespace skipped before it), nested `depth_base` levels deep.
  bool parse_value(Value& root) {
    members_.clear();  // what a failed read before left
    elements_.clear();
    std::vector<Frame> stack;
    for (;;) {
      // Expecting a value.
      Value v;
      if (eof()) return fail(eof_message(stack), p_);
      if (opts_.max_values && ++values_ > opts_.max_values)
        return fail("more than " + std::to_string(opts_.max_values) + " values", p_);
      const char c = peek();
      if (c == '{' || c == '[') {
        if (stack.size() + depth_base >= opts_.max_depth) return fail("recursion limit exceeded", p_);
        const bool object = c == '{';
        ++p_;
        stack.push_back(Frame{object, object ? members_.size() : elements_.size(), {}});
        skip_ws();
        if (eof()) return fail(eof_message(stack), p_);
        if (peek() == (object ? '}' : ']')) {
          ++p_;
          v = take(stack.back());
          stack.pop_back();
        } else if (object) {
          if (!parse_key(stack.back())) return false;
          continue;
        } else {
          continue;
        }
      } else if (!parse_scalar(v)) {
        return false;
      }
      // A complete value `v`: attach it, then close every container that ends here.
      for (;;) {
        if (stack.empty()) {
          root = std::move(v);
          return true;
        }
        Frame& top = stack.back();
        insert(top, std::move(v));
        skip_ws();
        if (eof()) return fail(eof_message(stack), p_);
        const char d = peek();
        if (d == ',') {
          ++p_;
          skip_ws();
          if (!eof() && peek() == (top.object ? '}' : ']')) return fail("trailing comma", p_);
          if (top.object && !parse_key(top)) return false;
          break;  // next value
        }
        if (d == (top.object ? '}' : ']')) {
          ++p_;
          v = take(top);
          stack.pop_back();
          continue;
        }
        return fail(top.object ? "expected `,` or `}`" : "expected `,` or `]`", p_);
      }
    }
  }

  static std::string eof_message(const std::vector<Frame>& stack) {
    if (stack.empty()) return "EOF while parsing a value";
    return stack.back().object ? "EOF while parsing an object" : "EOF while parsing a list";
  }

  // At the start of an object member: reads `"key" :` and leaves p_ before the value.
  bool parse_key(Frame& f) {
    if (eof()) return fail("EOF while parsing an object", p_);
    if (peek() != '"') return fail("key must be a string", p_);
    const std::size_t key_at = p_;
    std::string key;
    if (!parse_string(key)) return false;
    if (opts_.duplicate_keys == DuplicateKeys::Reject && find(f, key))
      return fail("duplicate field `" + key + "`", key_at);
    f.key = std::move(key);
    skip_ws();
    if (eof()) return fail("EOF while parsing an object", p_);
    if (peek() != ':') return fail("expected `:`", p_);
    ++p_;
    skip_ws();
    return true;
  }

  bool literal(std::string_view word) {
    for (std::size_t i = 0; i < word.size(); ++i) {
      if (!have(p_ + i)) return fail("EOF while parsing a value", s_.size());
      if (s_[p_ + i] != word[i]) return fail("expected ident", p_ + i);
    }
    p_ += word.size();
    return true;
  }

  bool parse_scalar(Value& v) {
    const char c = peek();
    switch (c) {
      case 'n':
        if (!literal("null")) return false;
        v = nullptr;
        return true;
      case 't':
        if (!literal("true")) return false;
        v = true;
        return true;
      case 'f':
        if (!literal("false")) return false;
        v = false;
        return true;
      case '"': {
        std::string str;
        if (!parse_string(str)) return false;
        v = std::move(str);
        return true;
      }
      default:
        if (c == '-' || (c >= '0' && c <= '9')) return parse_number(v);
        return fail("expected value", p_);
    }
  }

  static bool digit(char c) { return c >= '0' && c <= '9'; }

  bool parse_number(Value& v) {
    const std::size_t start = p_;
    const bool negative = peek() == '-';
    if (negative) ++p_;
    if (eof()) return fail("EOF while parsing a value", p_);
    if (!digit(peek())) return fail("invalid number", p_);
    const std::size_t int_start = p_;
    if (peek() == '0') {
      ++p_;
      if (!eof() && digit(peek())) return fail("invalid number", p_);
    } else {
      while (!eof() && digit(peek())) ++p_;
    }
    const std::size_t int_end = p_;
    bool is_float = false;
    if (!eof() && peek() == '.') {
      is_float = true;
      ++p_;
      if (eof()) return fail("EOF while parsing a value", p_);
      if (!digit(peek())) return fail("invalid number", p_);
      while (!eof() && digit(peek())) ++p_;
    }
    long exp_sign = 1;
    bool has_exp = false;
    std::size_t exp_start = 0;
    if (!eof() && (peek() == 'e' || peek() == 'E')) {
      is_float = true;
      has_exp = true;
      ++p_;
      if (!eof() && (peek() == '+' || peek() == '-')) {
        if (peek() == '-') exp_sign = -1;
        ++p_;
      }
      if (eof()) return fail("EOF while parsing a value", p_);
      if (!digit(peek())) return fail("invalid number", p_);
      exp_start = p_;
      while (!eof() && digit(peek())) ++p_;
    }
    const std::string_view text = s_.substr(start, p_ - start);
    if (!is_float) {
      if (!negative) {
        std::uint64_t u = 0;
        auto r = std::from_chars(text.data(), text.data() + text.size(), u);
        if (r.ec == std::errc()) {
          v = u;
          return true;
        }
      } else if (text != "-0") {
        std::int64_t i = 0;
        auto r = std::from_chars(text.data(), text.data() + text.size(), i);
        if (r.ec == std::errc()) {
          v = i;
          return true;
        }
      }
    }
    double d = 0;
    auto r = std::from_chars(text.data(), text.data() + text.size(), d);
    if (r.ec == std::errc::result_out_of_range) {
      // Overflow is refused; underflow reads as zero.
      long magnitude = 0;  // decimal exponent of the leading digit, roughly
      std::size_t i = int_start;
      while (i < int_end && s_[i] == '0') ++i;
      if (i < int_end) {
        magnitude = static_cast<long>(int_end - i);
      } else {
        std::size_t j = int_end + 1;  // after the point
        while (j < s_.size() && s_[j] == '0') ++j, --magnitude;
      }
      if (has_exp) {
        long e = 0;
        for (std::size_t k = exp_start; k < p_ && e < 100000000; ++k) e = e * 10 + (s_[k] - '0');
        magnitude += exp_sign * e;
      }
      if (magnitude > 0) return fail("number out of range", start);
      d = negative ? -0.0 : 0.0;
    } else if (r.ec != std::errc()) {
      return fail("invalid number", start);
    }
    v = d;
    return true;
  }

  int hex_digit(char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
  }

  // Reads four hex digits after "\u".
  bool hex4(std::uint32_t& out) {
    out = 0;
    for (int k = 0; k < 4; ++k) {
      if (eof()) return fail("EOF while parsing a string", p_);
      const int h = hex_digit(peek());
      if (h < 0) return fail("invalid escape", p_);
      out = out * 16 + static_cast<std::uint32_t>(h);
      ++p_;
    }
    return true;
  }

  // Reads a string at p_ into `out`; with `passing`, only checks it, holding nothing of it.
  bool parse_string(std::string& out, bool passing = false) {
    ++p_;  // opening quote
    for (;;) {
      if (passing) {
        out.clear();
        drop_before(p_);
      }
      // Copy a run of plain bytes at once.
      std::size_t run = p_;
      const std::size_t stop = std::min(s_.size(), bound_);
      while (run < stop && kPlain[static_cast<unsigned char>(s_[run])]) ++run;
      if (!passing) out.append(s_.data() + p_, run - p_);
      p_ = run;
      if (p_ >= s_.size() || p_ >= bound_) {
        if (eof()) return fail("EOF while parsing a string", p_);
        continue;  // more of the text came in
      }
      const unsigned char c = static_cast<unsigned char>(peek());
      if (c == '"') {
        ++p_;
        return true;
      }
      if (c < 0x20) return fail("control character (\\u0000-\\u001F) found while parsing a string", p_);
      if (c >= 0x80) {
        have(p_ + 3);  // a character of up to four bytes, as far as the text goes
        const text::Decoded d = text::decode_at(s_.substr(0, std::min(s_.size(), bound_)), p_);
        if (!d.valid) {
          if (opts_.invalid_utf8 == InvalidUtf8::Reject) return fail("invalid UTF-8 in string", p_);
          out += "\xEF\xBF\xBD";
          p_ += std::max<std::size_t>(d.len, 1);
          continue;
        }
        out.append(s_.data() + p_, d.len);
        p_ += d.len;
        continue;
      }
      // Escape.
      ++p_;
      if (eof()) return fail("EOF while parsing a string", p_);
      const char e = peek();
      ++p_;
      switch (e) {
        case '"': out += '"'; break;
        case '\\': out += '\\'; break;
        case '/': out += '/'; break;
        case 'b': out += '\b'; break;
        case 'f': out += '\f'; break;
        case 'n': out += '\n'; break;
        case 'r': out += '\r'; break;
        case 't': out += '\t'; break;
        case 'u': {
          const std::size_t esc_at = p_ - 2;
          std::uint32_t cp;
          if (!hex4(cp)) return false;
          const bool replace = opts_.lone_surrogates == LoneSurrogates::Replace;
          if (cp >= 0xDC00 && cp <= 0xDFFF) {
            if (!replace) return fail("lone trailing surrogate in hex escape", esc_at);
            cp = 0xFFFD;
          } else if (cp >= 0xD800 && cp <= 0xDBFF) {
            if (!have(p_ + 1) || s_[p_] != '\\' || s_[p_ + 1] != 'u') {
              if (!replace) return fail("lone leading surrogate in hex escape", esc_at);
              text::append_utf8(out, 0xFFFD);
              break;
            }
            p_ += 2;
            std::uint32_t lo;
            if (!hex4(lo)) return false;
            if (lo < 0xDC00 || lo > 0xDFFF) {
              if (!replace) return fail("lone leading surrogate in hex escape", esc_at);
              // The second escape is read again on its own.
              p_ -= 6;
              text::append_utf8(out, 0xFFFD);
              break;
            }
            cp = 0x10000 + ((cp - 0xD800) << 10) + (lo - 0xDC00);
          }
          text::append_utf8(out, cp);
          break;
        }
        default: return fail("invalid escape", p_ - 1);
      }
    }
  }

  static constexpr std::size_t kNoBound = static_cast<std::size_t>(-1);

  std::string_view s_;
  ParseOptions opts_;
  std::size_t p_ = 0;
  std::size_t depth_base = 0;
  std::optional<error::JsonError> err_;
  // A streamed text: its source, the part held, and what was let go before it.
  Source source_;
  std::string held_;
  std::size_t dropped_ = 0, dropped_lines_ = 0, dropped_line_start_ = 0;
  // The position a value read under a bound may not reach, and whether one went past it.
  std::size_t bound_ = kNoBound;
  bool over_ = false;
  // The values begun so far (`ParseOptions::max_values`).
  std::size_t values_ = 0;
  // Pending members and elements of the open containers, innermost last.
  std::vector<std::pair<std::string, Value>> members_;
  std::vector<Value> elements_;
};

}  // namespace

// ---------------------------------------------------------------- Cursor

struct Cursor::Impl {
  Impl(std::string_view text, const ParseOptions& opts) : r(text, opts) { r.skip_bom(); }
  Impl(Source source, const ParseOptions& opts) : r(std::move(source), opts) { r.skip_bom(); }
  Reader r;
  struct Open {
    bool object;
    bool first = true;
  };
  std::vector<Open> open;
  std::size_t last = 0;  // one past the last byte read

  error::JsonError take_error() { return std::move(*r.err_); }
  error::JsonError at(std::string message, std::size_t pos) {
    r.fail(std::move(message), pos);
    return take_error();
  }
  // Between values: a streamed text read so far goes, but for the byte an error may point at.
  void consumed() {
    last = r.p_;
    if (last > 1 && r.streamed()) {
      const std::size_t before = r.p_;
      r.drop_before(last - 1);
      last -= before - r.p_;
    }
  }
  // White space between values. Of a streamed text, a long run of it goes as it is passed
  // over (an error then points at its end), so that no run of it is held whole.
  void skip_ws() {
    constexpr std::size_t kLongRun = std::size_t{1} << 18;
    while (!r.skip_ws_held()) {
      if (!r.source_) return;
      if (r.p_ - last >= kLongRun) consumed();
      if (!r.more()) return;
    }
  }
  std::string eof_text() const {
    if (open.empty()) return "EOF while parsing a value";
    return open.back().object ? "EOF while parsing an object" : "EOF while parsing a list";
  }
  // Positions the reader at the next value; its first byte.
  error::Result<char, error::JsonError> next() {
    skip_ws();
    if (r.eof()) return at(eof_text(), r.p_);
    return r.peek();
  }
  error::Result<void, error::JsonError> begin(char bracket, const char* not_it) {
    auto c = next();
    if (!c.ok()) return std::move(c).error();
    if (*c != bracket) return at(not_it, r.p_);
    if (open.size() >= r.opts_.max_depth) return at("recursion limit exceeded", r.p_);
    ++r.p_;
    consumed();
    open.push_back(Open{bracket == '{'});
    return {};
  }
  // Steps over "," between members; false when the container closes here.
  error::Result<bool, error::JsonError> step(bool object) {
    const char close = object ? '}' : ']';
    skip_ws();
    if (r.eof()) return at(eof_text(), r.p_);
    Open& o = open.back();
    if (r.peek() == close) {
      ++r.p_;
      consumed();
      open.pop_back();
      return false;
    }
    if (o.first) {
      o.first = false;
      return true;
    }
    if (r.peek() != ',') return at(object ? "expected `,` or `}`" : "expected `,` or `]`", r.p_);
    ++r.p_;
    consumed();
    skip_ws();
    if (r.eof()) return at(eof_text(), r.p_);
    if (r.peek() == close) return at("trailing comma", r.p_);
    return true;
  }
};

Cursor::Cursor(std::string_view text, const ParseOptions& opts) : impl_(std::make_unique<Impl>(text, opts)) {}
Cursor::Cursor(Source source, const ParseOptions& opts) : impl_(std::make_unique<Impl>(std::move(source), opts)) {}
Cursor::~Cursor() = default;

error::Result<Cursor::Kind, error::JsonError> Cursor::peek() {
  auto c = impl_->next();
  if (!c.ok()) return std::move(c).error();
  switch (*c) {
    case 'n': return Kind::Null;
    case 't':
    case 'f': return Kind::Boolean;
    case '"': return Kind::String;
    case '[': return Kind::Array;
    case '{': return Kind::Object;
    default:
      if (*c == '-' || (*c >= '0' && *c <= '9')) return Kind::Number;
      return impl_->at("expected value", impl_->r.p_);
  }
}

error::Result<Value, error::JsonError> Cursor::value() {
  auto c = impl_->next();
  if (!c.ok()) return std::move(c).error();
  Value v;
  Reader& r = impl_->r;
  r.depth_base = impl_->open.size();
  const std::size_t start = r.p_;
  const std::size_t most = r.opts_.max_value_bytes;
  if (most != 0) r.bound_ = start + most;
  const bool read = r.parse_value(v);
  r.bound_ = Reader::kNoBound;
  // Looking one byte past a value that ends at the bound is no reason to refuse it.
  const bool over = r.over_ && (!read || r.p_ - start > most);
  r.over_ = false;
  if (over) {
    r.err_.reset();
    error::JsonError e = impl_->at("a value of more than " + std::to_string(most) + " bytes", start);
    e.too_large = true;
    return e;
  }
  if (!read) return impl_->take_error();
  impl_->consumed();
  return v;
}

error::Result<void, error::JsonError> Cursor::skip() {
  // Containers are walked with a stack, never built: a skipped part of a large document costs
  // no memory.
  std::vector<bool> open;  // true: an object
  while (true) {
    auto kind = peek();
    if (!kind.ok()) return std::move(kind).error();
    if (*kind == Kind::Array || *kind == Kind::Object) {
      const bool object = *kind == Kind::Object;
      auto begun = object ? begin_object() : begin_array();
      if (!begun.ok()) return std::move(begun).error();
      open.push_back(object);
    } else if (*kind == Kind::String) {
      // A text passed over is checked, never held: a long one costs nothing.
      std::string none;
      if (!impl_->r.parse_string(none, true)) return impl_->take_error();
      impl_->consumed();
    } else {
      auto v = value();
      if (!v.ok()) return std::move(v).error();
    }
    // Climb out of every container that is done; stop before the next value to pass over.
    while (!open.empty()) {
      if (open.back()) {
        auto key = next_key();
        if (!key.ok()) return std::move(key).error();
        if (*key) break;
      } else {
        auto more = next_element();
        if (!more.ok()) return std::move(more).error();
        if (*more) break;
      }
      open.pop_back();
    }
    if (open.empty()) return {};
  }
}

error::Result<void, error::JsonError> Cursor::pass() {
  Reader& r = impl_->r;
  if (r.streamed()) return skip();
  auto c = impl_->next();
  if (!c.ok()) return std::move(c).error();
  // What each byte is to the passing: nothing, a quote, an opening or a closing bracket, or
  // what ends a number or a word.
  static constexpr std::array<unsigned char, 256> kRole = [] {
    std::array<unsigned char, 256> role{};
    role['"'] = 1;
    role['{'] = role['['] = 2;
    role['}'] = role[']'] = 3;
    role[','] = role[' '] = role['\t'] = role['\n'] = role['\r'] = 4;
    return role;
  }();
  const std::string_view s = r.s_;
  const char* const data = s.data();
  const std::size_t n = s.size();
  std::size_t i = r.p_;
  std::size_t depth = 0;
  const auto done = [&](std::size_t end) -> error::Result<void, error::JsonError> {
    r.p_ = end;
    impl_->consumed();
    return {};
  };
  // A word or a number alone: up to what ends it.
  if (kRole[static_cast<unsigned char>(data[i])] == 0) {
    while (i < n && kRole[static_cast<unsigned char>(data[i])] == 0) ++i;
    return done(i);
  }
  if (kRole[static_cast<unsigned char>(data[i])] >= 3) return impl_->at("expected value", i);
  while (i < n) {
    const unsigned char role = kRole[static_cast<unsigned char>(data[i])];
    if (role == 0 || role == 4) {
      ++i;
      // Indentation goes eight spaces at a time.
      while (n - i >= 8 && std::memcmp(data + i, "        ", 8) == 0) i += 8;
    } else if (role == 1) {
      // To the closing quote: the first one after an even run of backslashes.
      std::size_t from = i + 1;
      for (;;) {
        const void* q = from < n ? std::memchr(data + from, '"', n - from) : nullptr;
        if (!q) return impl_->at(impl_->eof_text(), n);
        const std::size_t at = static_cast<std::size_t>(static_cast<const char*>(q) - data);
        std::size_t slashes = 0;
        while (at - slashes > i + 1 && data[at - slashes - 1] == '\\') ++slashes;
        from = at + 1;
        if (slashes % 2 == 0) break;
      }
      i = from;
      if (depth == 0) return done(i);
    } else if (role == 2) {
      ++depth;
      ++i;
    } else {
      if (depth == 0) return impl_->at("expected value", i);
      ++i;
      if (--depth == 0) return done(i);
    }
  }
  return impl_->at(impl_->eof_text(), n);
}

error::Result<void, error::JsonError> Cursor::begin_array() { return impl_->begin('[', "expected `[`"); }

error::Result<void, error::JsonError> Cursor::begin_object() { return impl_->begin('{', "expected `{`"); }

error::Result<bool, error::JsonError> Cursor::next_element() {
  if (impl_->open.empty() || impl_->open.back().object) return impl_->at("not in an array", impl_->last);
  return impl_->step(false);
}

error::Result<std::optional<std::string>, error::JsonError> Cursor::next_key() {
  if (impl_->open.empty() || !impl_->open.back().object) return impl_->at("not in an object", impl_->last);
  auto more = impl_->step(true);
  if (!more.ok()) return std::move(more).error();
  if (!*more) return std::optional<std::string>();
  Reader& r = impl_->r;
  if (r.peek() != '"') return impl_->at("key must be a string", r.p_);
  // A key is bound as a value read whole is.
  std::string key;
  const std::size_t start = r.p_;
  const std::size_t most = r.opts_.max_value_bytes;
  if (most != 0) r.bound_ = start + most;
  const bool read = r.parse_string(key);
  r.bound_ = Reader::kNoBound;
  const bool over = r.over_ && !read;
  r.over_ = false;
  if (over) {
    r.err_.reset();
    error::JsonError e = impl_->at("a key of more than " + std::to_string(most) + " bytes", start);
    e.too_large = true;
    return e;
  }
  if (!read) return impl_->take_error();
  impl_->consumed();
  impl_->skip_ws();
  if (r.eof()) return impl_->at("EOF while parsing an object", r.p_);
  if (r.peek() != ':') return impl_->at("expected `:`", r.p_);
  ++r.p_;
  impl_->consumed();
  return std::optional<std::string>(std::move(key));
}

error::Result<void, error::JsonError> Cursor::finish() {
  impl_->skip_ws();
  if (!impl_->r.eof()) return impl_->at("trailing characters", impl_->r.p_);
  return {};
}

error::JsonError Cursor::error(std::string message) const {
  const std::size_t last = impl_->last;
  impl_->r.fail(std::move(message), last == 0 ? 0 : last - 1);
  return impl_->take_error();
}

std::size_t Cursor::offset() const { return impl_->r.dropped_ + impl_->r.p_; }

error::Result<Value, error::JsonError> parse(std::string_view text, const ParseOptions& opts) {
  try {
    return Reader(text, opts).run();
  } catch (const std::bad_alloc&) {
    // Memory refused says nothing of the text: the caller's run fails, the text is not called bad.
    throw;
  } catch (const std::exception& e) {
    return error::JsonError{e.what(), 0, 0, std::nullopt};
  }
}

std::optional<std::string> string_member(const Value& o, const char* key) {
  if (const std::string* s = string_member_ref(o, key)) return *s;
  return std::nullopt;
}

const std::string* string_member_ref(const Value& o, const char* key) {
  if (!o.is_object()) return nullptr;
  const auto it = o.find(key);
  return it != o.end() && it->is_string() ? &it->get_ref<const std::string&>() : nullptr;
}

}  // namespace vintrel_core::json
