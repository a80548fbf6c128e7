/*
 * Builds a shell line in which each word passes through shell_quote, so the joining spaces remain
 * the only unquoted ones.
 */
#include "cli/shell_quote.hpp"

#include <algorithm>

namespace vintrel_cli {

std::string shell_quote(std::string_view word) {
  const auto safe = [](char c) {
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') ||
           std::string_view("-_./:=%@+,").find(c) != std::string_view::npos;
  };
  // all_of is true on an empty range; without the first test an empty argument would vanish from
  // the line instead of becoming ''.
  if (!word.empty() && std::all_of(word.begin(), word.end(), safe)) return std::string(word);
  std::string out = "'";
  for (const char c : word) {
    if (c == '\'') out += "'\\''";
    else out += c;
  }
  return out + "'";
}

std::string command_line_text(std::string_view program, const std::vector<std::string>& args) {
  std::string out = shell_quote(program);
  for (const auto& a : args) out += " " + shell_quote(a);
  return out;
}

}  // namespace vintrel_cli
