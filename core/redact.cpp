#include "core/redact.hpp"

#include <algorithm>
#include <cstdint>
#include <optional>
#include <utility>

#include "core/text.hpp"

namespace vintrel_core::redact {

namespace {

constexpr std::size_t kMinSecret = 4;
constexpr std::size_t kMinEncoded = 12;

// The base64 characters of `bytes` (no padding); the last ones take zero bits past the end.
std::string base64(std::string_view bytes, std::string_view alphabet) {
  std::string out;
  out.reserve((bytes.size() + 2) / 3 * 4);
  std::uint32_t acc = 0;
  int bits = 0;
  for (const char ch : bytes) {
    acc = (acc << 8) | static_cast<unsigned char>(ch);
    bits += 8;
    while (bits >= 6) {
      bits -= 6;
      out += alphabet[(acc >> bits) & 63];
    }
  }
  if (bits > 0) out += alphabet[(acc << (6 - bits)) & 63];
  return out;
}

// The base64 characters that only the bytes of `secret` decide, when it starts `lead` bytes
// into the encoded text.
std::string encoded_inside(std::string_view secret, std::size_t lead, std::string_view alphabet) {
  const std::string all = base64(std::string(lead, '\0') + std::string(secret), alphabet);
  const std::size_t first = (8 * lead + 5) / 6;
  const std::size_t end = 8 * (lead + secret.size()) / 6;
  return end > first ? all.substr(first, end - first) : std::string();
}

std::optional<std::uint32_t> hex4(std::string_view s, std::size_t at) {
  if (at + 4 > s.size()) return std::nullopt;
  std::uint32_t v = 0;
  for (std::size_t i = at; i < at + 4; ++i) {
    const int d = text::hex_value(s[i]);
    if (d < 0) return std::nullopt;
    v = v * 16 + static_cast<std::uint32_t>(d);
  }
  return v;
}

// The text as it reads decoded, with where each decoded byte comes from in the raw text. The
// decoded bytes are held whole, their places in the raw text only where an escape or a line
// break passed over moves them: a long text costs about its own size once more.
class Decoded {
 public:
  std::string bytes;

  /// `n` decoded bytes `c` stand for the raw text [from, to).
  void escape(const char* c, std::size_t n, std::size_t from, std::size_t to) {
    marks_.push_back({bytes.size(), n, from, to});
    bytes.append(c, n);
    marks_.push_back({bytes.size(), 0, to, to});
  }
  /// A byte as written, next to the one before it in the raw text.
  void literal(char c) { bytes += c; }
  /// The literal bytes from here on start at `at` in the raw text.
  void resume(std::size_t at) { marks_.push_back({bytes.size(), 0, at, at}); }

  /// The raw text of decoded byte `k`: [from, to).
  std::pair<std::size_t, std::size_t> raw(std::size_t k) const {
    auto it = std::upper_bound(marks_.begin(), marks_.end(), k, [](std::size_t v, const Mark& m) { return v < m.at; });
    const Mark& m = *(it - 1);
    if (m.len > 0) return {m.from, m.to};
    const std::size_t r = m.from + (k - m.at);
    return {r, r + 1};
  }

 private:
  struct Mark {
    std::size_t at;   // the first decoded byte it covers
    std::size_t len;  // 0: a run of literal bytes from raw `from` on; else the bytes of one escape
    std::size_t from, to;
  };
  std::vector<Mark> marks_{{0, 0, 0, 0}};
};

bool is_blank(char c) { return c == ' ' || c == '\t'; }

Decoded decode(std::string_view raw) {
  Decoded d;
  d.bytes.reserve(raw.size());
  std::size_t i = 0;
  // A line break splits nothing: it and the blanks that start the next line are passed over.
  const auto line_break = [&](std::size_t next) {
    i = next;
    while (i < raw.size() && is_blank(raw[i])) ++i;
    d.resume(i);
  };
  while (i < raw.size()) {
    const char c = raw[i];
    if (c == '\n' || c == '\r') {
      line_break(i + 1);
      continue;
    }
    if (c == '%' && i + 2 < raw.size() && text::hex_value(raw[i + 1]) >= 0 && text::hex_value(raw[i + 2]) >= 0) {
      const char b = static_cast<char>(text::hex_value(raw[i + 1]) * 16 + text::hex_value(raw[i + 2]));
      d.escape(&b, 1, i, i + 3);
      i += 3;
      continue;
    }
    if (c == '\\' && i + 1 < raw.size()) {
      const char e = raw[i + 1];
      if (e == 'u') {
        if (auto cp = hex4(raw, i + 2)) {
          std::uint32_t code = *cp;
          std::size_t len = 6;
          if (code >= 0xD800 && code <= 0xDBFF && i + 12 <= raw.size() && raw[i + 6] == '\\' && raw[i + 7] == 'u') {
            if (auto low = hex4(raw, i + 8); low && *low >= 0xDC00 && *low <= 0xDFFF) {
              code = 0x10000 + ((code - 0xD800) << 10) + (*low - 0xDC00);
              len = 12;
            }
          }
          if (code == '\n' || code == '\r') {
            line_break(i + len);
            continue;
          }
          std::string utf8;
          text::append_utf8(utf8, static_cast<char32_t>(code));
          d.escape(utf8.data(), utf8.size(), i, i + len);
          i += len;
          continue;
        }
      } else if (e == 'n' || e == 'r') {
        line_break(i + 2);
        continue;
      } else if (e == '"' || e == '\\' || e == '/' || e == 'b' || e == 'f' || e == 't') {
        const char out = e == 'b' ? '\b' : e == 'f' ? '\f' : e == 't' ? '\t' : e;
        d.escape(&out, 1, i, i + 2);
        i += 2;
        continue;
      }
    }
    d.literal(c);
    ++i;
  }
  return d;
}

// `raw` redacted, or none when it holds no secret in any spelling.
std::optional<std::string> redacted(std::string_view raw, const Secrets& secrets) {
  if (secrets.empty() || raw.empty()) return std::nullopt;
  std::optional<std::string> out;
  // As written.
  for (const auto& n : secrets.needles()) {
    const std::string_view now = out ? std::string_view(*out) : raw;
    auto at = now.find(n);
    if (at == std::string_view::npos) continue;
    if (!out) out.emplace(raw);
    for (; at != std::string::npos; at = out->find(n, at + MASK.size())) out->replace(at, n.size(), MASK);
  }
  const std::string_view now = out ? std::string_view(*out) : raw;
  if (now.find_first_of("%\\\r\n") == std::string_view::npos) return out;
  // As decoded: each spelling found there is replaced where its raw text stands.
  const Decoded d = decode(now);
  std::vector<std::pair<std::size_t, std::size_t>> spans;
  for (const auto& n : secrets.needles())
    for (auto at = d.bytes.find(n); at != std::string::npos; at = d.bytes.find(n, at + 1))
      spans.emplace_back(d.raw(at).first, d.raw(at + n.size() - 1).second);
  if (spans.empty()) return out;
  std::sort(spans.begin(), spans.end());
  std::string result;
  result.reserve(now.size());
  std::size_t done = 0;
  for (std::size_t k = 0; k < spans.size();) {
    auto [begin, end] = spans[k];
    for (++k; k < spans.size() && spans[k].first < end; ++k) end = std::max(end, spans[k].second);
    result.append(now.substr(done, begin - done));
    result.append(MASK);
    done = end;
  }
  result.append(now.substr(done));
  return result;
}

}  // namespace

Secrets::Secrets(std::vector<std::string> values) {
  static constexpr std::string_view kStandard = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
  static constexpr std::string_view kUrl = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789-_";
  for (const auto& v : values) {
    if (v.size() < kMinSecret) continue;
    needles_.push_back(v);
    for (std::size_t lead = 0; lead < 3; ++lead)
      for (const auto alphabet : {kStandard, kUrl})
        if (auto e = encoded_inside(v, lead, alphabet); e.size() >= kMinEncoded) needles_.push_back(std::move(e));
  }
  std::sort(needles_.begin(), needles_.end(), [](const std::string& a, const std::string& b) {
    return a.size() != b.size() ? a.size() > b.size() : a < b;
  });
  needles_.erase(std::unique(needles_.begin(), needles_.end()), needles_.end());
}

std::string text(std::string_view text, const Secrets& secrets) {
  auto out = redacted(text, secrets);
  return out ? std::move(*out) : std::string(text);
}

bool json(json::Value& value, const Secrets& secrets) {
  if (secrets.empty()) return false;
  bool changed = false;
  std::vector<json::Value*> todo{&value};
  while (!todo.empty()) {
    json::Value* v = todo.back();
    todo.pop_back();
    if (v->is_string()) {
      if (auto r = redacted(v->get_ref<const std::string&>(), secrets)) {
        *v = std::move(*r);
        changed = true;
      }
    } else if (v->is_array()) {
      for (auto& e : *v) todo.push_back(&e);
    } else if (v->is_object()) {
      bool keys = false;
      for (const auto& [k, _] : v->items())
        if (redacted(k, secrets)) keys = true;
      if (keys) {
        // The object is made again, in its order, under the redacted keys.
        json::Value fresh = json::Value::object();
        for (auto& [k, e] : v->items()) fresh[text(k, secrets)] = std::move(e);
        *v = std::move(fresh);
        changed = true;
      }
      for (auto& [_, e] : v->items()) todo.push_back(&e);
    }
  }
  return changed;
}

}  // namespace vintrel_core::redact
