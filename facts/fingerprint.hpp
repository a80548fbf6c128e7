// Fingerprints of rule matches: stable across line moves, distinct for repeated equal matches.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace vintrel_facts::fingerprint {

/// One match of a rule in a file.
struct RuleMatch {
  std::string path;
  std::optional<std::uint32_t> line;
  std::string text;  // the code snippet when the report gives one, else the message
};

/// One 16-character fingerprint per match, in order: the SHA-1 of the rule, the path, the text
/// with white space runs folded, and the number of equal earlier matches of this list.
std::vector<std::string> fingerprints(std::string_view rule_id, const std::vector<RuleMatch>& matches);

}  // namespace vintrel_facts::fingerprint
