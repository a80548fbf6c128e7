/*
 * Hashes a key of rule, path and folded text together with a running count of that key, so list
 * order matters only among equal keys and the line number never enters.
 */
#include "facts/fingerprint.hpp"

#include <unordered_map>

#include "core/digest.hpp"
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
      // Waits for the next visible character: leading and trailing runs are never written, and "
      // a \t b " gives "a b".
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

}  // namespace

std::vector<std::string> fingerprints(std::string_view rule_id, const std::vector<RuleMatch>& matches) {
  std::unordered_map<std::string, std::size_t> seen;
  std::vector<std::string> out;
  out.reserve(matches.size());
  for (const auto& m : matches) {
    std::string key = std::string(rule_id) + "\n" + m.path + "\n" + fold_space(m.text);
    // Post-increment numbers equal keys 0, 1, 2; matches differing only in spacing share one
    // count.
    const std::size_t n = seen[key]++;
    // Keeps 64 of the 160 bits; changing the key's layout changes the fingerprints.
    out.push_back(vintrel_core::digest::sha1_hex(key + "\n" + std::to_string(n)).substr(0, 16));
  }
  return out;
}

}  // namespace vintrel_facts::fingerprint
