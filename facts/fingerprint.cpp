#include "facts/fingerprint.hpp"

#include <openssl/evp.h>

#include <unordered_map>

#include "core/text.hpp"

namespace vintrel_facts::fingerprint {

namespace {

// Runs of White_Space become one space; none left at either end.
std::string fold_space(std::string_view s) {
  std::string out;
  bool pending = false;
  std::size_t pos = 0;
  while (pos < s.size()) {
    const auto d = vintrel_core::text::decode_at(s, pos);
    if (vintrel_core::text::is_white_space(d.cp)) {
      pending = !out.empty();
    } else {
      if (pending) out += ' ';
      pending = false;
      out.append(s.substr(pos, d.len));
    }
    pos += d.len;
  }
  return out;
}

std::string sha1_hex16(std::string_view bytes) {
  unsigned char md[EVP_MAX_MD_SIZE];
  unsigned int len = 0;
  EVP_Digest(bytes.data(), bytes.size(), md, &len, EVP_sha1(), nullptr);
  static constexpr char hex[] = "0123456789abcdef";
  std::string out;
  for (unsigned int i = 0; i < len && out.size() < 16; ++i) {
    out += hex[md[i] >> 4];
    out += hex[md[i] & 15];
  }
  return out.substr(0, 16);
}

}  // namespace

std::vector<std::string> fingerprints(std::string_view rule_id, const std::vector<RuleMatch>& matches) {
  std::unordered_map<std::string, std::size_t> seen;
  std::vector<std::string> out;
  out.reserve(matches.size());
  for (const auto& m : matches) {
    std::string key = std::string(rule_id) + "\n" + m.path + "\n" + fold_space(m.text);
    const std::size_t n = seen[key]++;
    out.push_back(sha1_hex16(key + "\n" + std::to_string(n)));
  }
  return out;
}

}  // namespace vintrel_facts::fingerprint
