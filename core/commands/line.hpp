// Repository command lines (a configured test command, for instance) read without a shell into
// leading variable assignments and an argument vector; lines that need a real shell are refused.
// `shell_join` turns an argument vector back into one display line.
#pragma once

#include <string>
#include <string_view>
#include <utility>
#include <variant>
#include <vector>

#include "core/error.hpp"

namespace vintrel_core::commands::line {

/// Why a line was refused.
struct LineError {
  enum class Kind { NeedsShell, UnclosedQuote, Empty, NoProgram };
  Kind kind = Kind::Empty;
  char32_t character = 0;  // the character that needs a shell (`NeedsShell` only)

  static LineError needs_shell(char32_t c) { return {Kind::NeedsShell, c}; }
  static LineError unclosed_quote() { return {Kind::UnclosedQuote, 0}; }
  static LineError empty() { return {Kind::Empty, 0}; }
  static LineError no_program() { return {Kind::NoProgram, 0}; }

  /// The English sentence for this error on `line`.
  static std::string english(const LineError& error, std::string_view line);
  std::string english(std::string_view line) const { return english(*this, line); }

  bool operator==(const LineError&) const = default;
};

/// One word while a line is read: its text and whether it has the form NAME=value.
struct Word {
  std::string text;
  bool assignment = false;

  bool operator==(const Word&) const = default;
};

/// A command line that runs without a shell.
struct CommandLine {
  std::vector<std::pair<std::string, std::string>> env;  // leading assignments, in order
  std::vector<std::string> argv;                         // program and arguments; never empty

  /// The command of `line`, or why it needs a shell or cannot run.
  static error::Result<CommandLine, LineError> read(std::string_view line);
  /// The command of `line`, or the English sentence of its `LineError`.
  static error::ReasonResult<CommandLine> parse(std::string_view line);

  bool operator==(const CommandLine&) const = default;
};

/// The words as one display line: plain words as they are, others between single quotes.
std::string shell_join(const std::vector<std::string>& words);

}  // namespace vintrel_core::commands::line
