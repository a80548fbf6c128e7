/*
 * Searches the whole text for the inline mark first, then walks it line by line for a fence whose
 * first character after fence marks and blanks is an exclamation mark.
 */
#include "agent/skill.hpp"

#include "core/text.hpp"

namespace vintrel_agent::skill {

bool has_inline_command(std::string_view text) {
  if (text.find("!`") != std::string_view::npos) return true;
  std::string_view rest = text;
  while (true) {
    const auto lf = rest.find('\n');
    std::string_view line = rest.substr(0, lf);
    if (lf != std::string_view::npos && !line.empty() && line.back() == '\r') line.remove_suffix(1);
    // Leading white space, then block-quote markers mixed with spaces.
    std::size_t i = 0;
    while (i < line.size()) {
      const auto d = vintrel_core::text::decode_at(line, i);
      if (!vintrel_core::text::is_white_space(d.cp)) break;
      i += d.len;
    }
    while (i < line.size() && (line[i] == '>' || line[i] == ' ')) ++i;
    const std::string_view body = line.substr(i);
    if (body.size() >= 3 && (body.substr(0, 3) == "```" || body.substr(0, 3) == "~~~")) {
      // Longer fences are skipped too: in "> ```` !ls" j passes the fourth backtick and the space,
      // then stops on the mark.
      std::size_t j = 3;
      while (j < body.size() && (body[j] == ' ' || body[j] == '\t' || body[j] == '`' || body[j] == '~')) ++j;
      if (j < body.size() && body[j] == '!') return true;
    }
    // A final line feed leaves one empty line, which ends the loop here.
    if (lf == std::string_view::npos) break;
    rest.remove_prefix(lf + 1);
  }
  return false;
}

}  // namespace vintrel_agent::skill
