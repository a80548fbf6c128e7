#include "core/redact.hpp"

#include <algorithm>
#include <cstdint>
#include <optional>
#include <utility>

#include "core/text.hpp"
#include "core/url.hpp"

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

using Spans = std::vector<std::pair<std::size_t, std::size_t>>;

bool word_char(char c) {
  return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '_';
}

// The end of the run of `chars` from `at`.
template <class Pred>
std::size_t run_end(std::string_view s, std::size_t at, Pred chars) {
  while (at < s.size() && chars(s[at])) ++at;
  return at;
}

bool alnum(char c) { return word_char(c) && c != '_'; }
bool gitlab_char(char c) { return word_char(c) || c == '-' || c == '.'; }
bool token68(char c) { return alnum(c) || c == '-' || c == '.' || c == '_' || c == '~' || c == '+' || c == '/'; }

// GitLab's token prefixes.
constexpr std::string_view kGitlabPrefixes[] = {"glpat-", "gloas-", "gldt-",  "glrt-",    "glcbt-",
                                                "glptt-", "glft-",  "glimt-", "glagent-", "glsoat-"};
// The shortest bodies of the tokens found in free text: GitHub's are 36 characters, the
// fine-grained ones longer, GitLab's 20 at least.
constexpr std::size_t kGithubBody = 36;
constexpr std::size_t kGithubPatBody = 22;
constexpr std::size_t kGitlabBody = 20;
constexpr std::size_t kBearerBody = 20;

// The end of the forge token that starts at `at`, or `at` when none does.
std::size_t token_end(std::string_view s, std::size_t at) {
  const std::string_view rest = s.substr(at);
  if (rest.starts_with("github_pat_")) {
    const auto end = run_end(s, at + 11, word_char);
    return end - (at + 11) >= kGithubPatBody ? end : at;
  }
  if (rest.size() > 4 && rest.starts_with("gh") && std::string_view("pousr").find(rest[2]) != std::string_view::npos &&
      rest[3] == '_') {
    const auto end = run_end(s, at + 4, alnum);
    return end - (at + 4) >= kGithubBody ? end : at;
  }
  for (const auto prefix : kGitlabPrefixes) {
    if (!rest.starts_with(prefix)) continue;
    auto end = run_end(s, at + prefix.size(), gitlab_char);
    while (end > at + prefix.size() && (s[end - 1] == '.' || s[end - 1] == '-')) --end;
    return end - (at + prefix.size()) >= kGitlabBody ? end : at;
  }
  return at;
}

// Where `s` shows a secret by its shape: the credentials of an address, a forge token, the
// credential after "Bearer".
Spans shaped(std::string_view s) {
  Spans out;
  // Addresses: the user information of "scheme://authority".
  for (auto sep = s.find("://"); sep != std::string_view::npos; sep = s.find("://", sep + 3)) {
    std::size_t begin = sep;
    while (begin > 0 && (alnum(s[begin - 1]) || s[begin - 1] == '+' || s[begin - 1] == '.' || s[begin - 1] == '-'))
      --begin;
    if (begin == sep) continue;
    const std::size_t end = run_end(s, sep + 3, [](char c) {
      return static_cast<unsigned char>(c) > ' ' && std::string_view("/?#\"'<>`\\").find(c) == std::string_view::npos;
    });
    const auto parts = url::split(s.substr(begin, end - begin));
    if (!parts.userinfo) continue;
    const auto offset = [&](std::string_view part) { return static_cast<std::size_t>(part.data() - s.data()); };
    if (const auto password = parts.password(); password && !password->empty())
      out.emplace_back(offset(*password), offset(*password) + password->size());
    else if (const auto user = parts.user(); user && !user->empty() && token_like(text::percent_decode(*user)))
      out.emplace_back(offset(*user), offset(*user) + user->size());
  }
  // Tokens and bearer credentials, each starting a word: only their first letters are looked at.
  const auto starts_word = [&](std::size_t i) { return i == 0 || !(word_char(s[i - 1]) || s[i - 1] == '-'); };
  std::size_t past = 0;  // the end of the last token taken: what follows it is looked at
  for (auto at = s.find('g'); at != std::string_view::npos; at = s.find('g', std::max(at + 1, past))) {
    if (at < past || !starts_word(at)) continue;
    if (const auto end = token_end(s, at); end > at) {
      out.emplace_back(at, end);
      past = end;
    }
  }
  for (const char first : {'B', 'b'}) {
    for (auto at = s.find(first); at != std::string_view::npos; at = s.find(first, at + 1)) {
      if (s.size() - at <= 7 || !starts_word(at) || text::ascii_lower(s.substr(at, 6)) != "bearer" ||
          (s[at + 6] != ' ' && s[at + 6] != '\t'))
        continue;
      const auto from = run_end(s, at + 6, [](char b) { return b == ' ' || b == '\t'; });
      auto end = run_end(s, from, token68);
      if (end - from < kBearerBody) continue;
      end = run_end(s, end, [](char e) { return e == '='; });
      out.emplace_back(from, end);
      at = end - 1;
    }
  }
  return out;
}

// Whether an escape of `s` may stand for a character of a shaped secret: "%" and two hexadecimal
// digits, "\u" (a JSON escape of any character), "\/".
bool escapes_shape(std::string_view s) {
  for (auto at = s.find('%'); at != std::string_view::npos; at = s.find('%', at + 1))
    if (at + 2 < s.size() && text::hex_value(s[at + 1]) >= 0 && text::hex_value(s[at + 2]) >= 0) return true;
  for (auto at = s.find('\\'); at != std::string_view::npos; at = s.find('\\', at + 2))
    if (at + 1 < s.size() && (s[at + 1] == 'u' || s[at + 1] == '/')) return true;
  return false;
}

// `text` with each of `spans` (overlapping ones joined) replaced by the mask.
std::string masked(std::string_view text, Spans spans) {
  std::sort(spans.begin(), spans.end());
  std::string result;
  result.reserve(text.size());
  std::size_t done = 0;
  for (std::size_t k = 0; k < spans.size();) {
    auto [begin, end] = spans[k];
    for (++k; k < spans.size() && spans[k].first < end; ++k) end = std::max(end, spans[k].second);
    if (begin < done) begin = done;
    result.append(text.substr(done, begin - done));
    result.append(MASK);
    done = std::max(done, end);
  }
  result.append(text.substr(done));
  return result;
}

// `raw` redacted, or none when it holds no secret in any spelling.
std::optional<std::string> redacted(std::string_view raw, const Secrets& secrets) {
  if (raw.empty()) return std::nullopt;
  std::optional<std::string> out;
  // As written.
  for (const auto& n : secrets.needles()) {
    const std::string_view now = out ? std::string_view(*out) : raw;
    auto at = now.find(n);
    if (at == std::string_view::npos) continue;
    if (!out) out.emplace(raw);
    for (; at != std::string::npos; at = out->find(n, at + MASK.size())) out->replace(at, n.size(), MASK);
  }
  // By shape; a shaped secret already masked is left as it is.
  {
    const std::string_view now = out ? std::string_view(*out) : raw;
    if (auto spans = shaped(now); !spans.empty())
      if (auto shown = masked(now, std::move(spans)); shown != now) out = std::move(shown);
  }
  const std::string_view now = out ? std::string_view(*out) : raw;
  const bool escaped = escapes_shape(now);
  if (!escaped && (secrets.empty() || now.find_first_of("%\\\r\n") == std::string_view::npos)) return out;
  // As decoded: each spelling found there is replaced where its raw text stands.
  const Decoded d = decode(now);
  Spans spans;
  for (const auto& n : secrets.needles())
    for (auto at = d.bytes.find(n); at != std::string::npos; at = d.bytes.find(n, at + 1))
      spans.emplace_back(d.raw(at).first, d.raw(at + n.size() - 1).second);
  // A shape only where an escape hides it: the lines a break joins are no one token.
  if (escaped)
    for (const auto& [begin, end] : shaped(d.bytes)) spans.emplace_back(d.raw(begin).first, d.raw(end - 1).second);
  if (spans.empty()) return out;
  auto shown = masked(now, std::move(spans));
  if (shown == now) return out;
  return shown;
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
  bool changed = false;
  std::vector<json::Value*> todo;
  todo.reserve(16);  // the members of most facts at once
  todo.push_back(&value);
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
      for (auto it = v->begin(); it != v->end(); ++it)
        if (redacted(it.key(), secrets)) keys = true;
      if (keys) {
        // The object is made again, in its order, under the redacted keys.
        json::Value fresh = json::Value::object();
        for (auto& [k, e] : v->items()) fresh[text(k, secrets)] = std::move(e);
        *v = std::move(fresh);
        changed = true;
      }
      for (auto& e : *v) todo.push_back(&e);
    }
  }
  return changed;
}

}  // namespace vintrel_core::redact

namespace vintrel_core::redact {

bool shows_shaped(std::string_view text) { return !shaped(text).empty(); }

bool token_like(std::string_view user) {
  for (const auto prefix : kGitlabPrefixes)
    if (user.starts_with(prefix)) return true;
  if (user.starts_with("github_pat_")) return true;
  if (user.size() > 4 && user.starts_with("gh") && user[2] >= 'a' && user[2] <= 'z' && user[3] == '_') return true;
  return user.size() == 40 && user.find_first_not_of("0123456789abcdef") == std::string_view::npos;
}

std::vector<std::string> url_credentials(std::string_view address) {
  const auto parts = url::split(address);
  if (!parts.userinfo) return {};
  // A tool may echo the credential as written in the URL or decoded: both are secret.
  const auto both = [](std::string_view written) {
    std::vector<std::string> out{std::string(written)};
    if (auto decoded = text::percent_decode(written); decoded != written) out.push_back(std::move(decoded));
    return out;
  };
  if (const auto password = parts.password(); password && !password->empty()) return both(*password);
  if (token_like(text::percent_decode(*parts.user()))) return both(*parts.user());
  return {};
}

}  // namespace vintrel_core::redact
