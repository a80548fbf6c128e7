// Quoting of one word for a shell command line shown to people.
#pragma once

#include <string>
#include <string_view>
#include <vector>

namespace vintrel_cli {

/// The word unchanged when it is not empty and made only of ASCII letters, digits and
/// "-_./:=%@+,"; otherwise between single quotes, each inner quote written '\''.
std::string shell_quote(std::string_view word);

/// The program and its arguments, each quoted, joined by single spaces.
std::string command_line_text(std::string_view program, const std::vector<std::string>& args);

}  // namespace vintrel_cli
