/*
 * Builds the text that names runs: a UTC timestamp, a cleaned path component and a repository key.
 * Both key functions pair a readable name, passed through `sanitize`, with a shortened hash of the
 * resolved root, so two roots ending in the same folder name still get different keys. No state is
 * kept between calls.
 */
#include "core/naming.hpp"

#include <chrono>
#include <cstdio>
#include <ctime>

#include "core/digest.hpp"
#include "core/platform.hpp"
#include "core/text.hpp"

namespace vintrel_core::naming {

namespace fs = std::filesystem;

std::string now_iso() {
  const auto now = std::chrono::system_clock::now();
  const auto since = now.time_since_epoch();
  // The cast truncates toward zero, so -1.5 s gives -1 s and -500 ms; the branch below turns that
  // into -2 s and 500 ms.
  auto secs = std::chrono::duration_cast<std::chrono::seconds>(since);
  auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(since - secs).count();
  if (ms < 0) {  // before 1970: keep the fraction positive
    secs -= std::chrono::seconds(1);
    ms += 1000;
  }
  const std::time_t t = static_cast<std::time_t>(secs.count());
  std::tm tm{};
  ::gmtime_r(&t, &tm);
  char buf[96];
  std::snprintf(buf, sizeof buf, "%04d-%02d-%02dT%02d:%02d:%02d.%03dZ", tm.tm_year + 1900, tm.tm_mon + 1, tm.tm_mday,
                tm.tm_hour, tm.tm_min, tm.tm_sec, static_cast<int>(ms));
  return buf;
}

std::string sanitize(std::string_view in) {
  std::string out;
  for (std::size_t pos = 0; pos < in.size();) {
    const auto d = text::decode_at(in, pos);
    pos += d.len;
    const char32_t c = d.cp;
    const bool keep = d.valid && c < 0x80 &&
                      ((c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '-' ||
                       c == '.' || c == '_');
    if (keep) out += static_cast<char>(c);
    else if (out.empty() || out.back() != '-') out += '-';
  }
  const std::size_t b = out.find_first_not_of("-.");
  if (b == std::string::npos) return "_";
  const std::size_t e = out.find_last_not_of("-.");
  out = out.substr(b, e - b + 1);
  if (out.size() > 100) out.resize(100);  // ASCII only: bytes are characters
  return out.empty() ? "_" : out;
}

namespace {
// The last component of `path`, trailing separators aside ("a/b/" ends in "b").
fs::path last_component(const fs::path& path) {
  // `filename()` is empty after a trailing separator, hence the stripping; a lone "/" stays and
  // yields an empty name.
  std::string s = path.native();
  while (s.size() > 1 && s.back() == '/') s.pop_back();
  return fs::path(s).filename();
}
}  // namespace

std::string repo_key(const fs::path& root) {
  const fs::path path = platform::real_path_or_same(root);
  const fs::path last = last_component(path);
  // For the root "/" the name stays empty and `sanitize` makes it "_", giving "local-_-" and the
  // digits.
  const bool plain = !last.empty() && last != "." && last != ".." && last != "/";
  const std::string name = plain ? text::to_utf8_lossy(last.native()) : std::string();
  return "local-" + sanitize(name) + "-" + digest::sha256_hex(text::to_utf8_lossy(path.native())).substr(0, 12);
}

std::string repo_key(const std::optional<std::string>& name, const fs::path& root) {
  if (!name) return repo_key(root);
  const fs::path path = platform::real_path_or_same(root);
  return sanitize(*name) + "-" + digest::sha256_hex(text::to_utf8_lossy(path.native())).substr(0, 8);
}

}  // namespace vintrel_core::naming
