/*
 * Pins how a command line is split into leading variable assignments and program words, and which
 * lines are refused, mostly because they would need a shell. The CommandLineRead tests feed text
 * to CommandLine::read and compare either the parsed fields or the error. The ShellJoin tests go
 * the other way, from words to a line, and the last one reads that line back. The tests share no
 * state and can run in any order.
 */
#include "core/commands/line.hpp"

#include <gtest/gtest.h>

using namespace vintrel_core::commands::line;

namespace {

using Env = std::vector<std::pair<std::string, std::string>>;
using Argv = std::vector<std::string>;

}  // namespace

// An assignment counts only before the program word and with a plain name: `A=1 run B=2` sets A
// and leaves `B=2` as an argument, while quoting or escaping part of the name, as in `F\OO=1`,
// makes it a word. The split is at the first equals sign, so `_A9=x=y` gives the value `x=y`.
TEST(CommandLineRead, Accepted) {
  struct Case {
    std::string line;
    Env env;
    Argv argv;
  };
  const Case cases[] = {
      {"FOO=1 BAR=\"a b\" npm test", {{"FOO", "1"}, {"BAR", "a b"}}, {"npm", "test"}},
      {"npm test FOO=1", {}, {"npm", "test", "FOO=1"}},
      {"\"FOO\"=1 x", {}, {"FOO=1", "x"}},
      {"F\\OO=1 x", {}, {"FOO=1", "x"}},
      {"_A9=x=y B= run", {{"_A9", "x=y"}, {"B", ""}}, {"run"}},
      {"9A=1 run", {}, {"9A=1", "run"}},
      {"A=1 run B=2", {{"A", "1"}}, {"run", "B=2"}},
      {"cmd ''", {}, {"cmd", ""}},
      {"cmd \"\" x", {}, {"cmd", "", "x"}},
      {"a\\ b c", {}, {"a b", "c"}},
      {"echo 'it''s' \"q\\\"d\" \"\\$\"", {}, {"echo", "its", "q\"d", "$"}},
      {"ls # ~ [a] {b}", {}, {"ls", "#", "~", "[a]", "{b}"}},
      {"  make\t-j4\u00a0all  ", {}, {"make", "-j4", "all"}},  // no-break space separates
      {"tail\\", {}, {"tail"}},
      {"caf\xC3\xA9 'x y'", {}, {"caf\xC3\xA9", "x y"}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.line);
    const auto r = CommandLine::read(c.line);
    // Must be an ASSERT, since the lines below dereference the result.
    ASSERT_TRUE(r.ok()) << LineError::english(r.error(), c.line);
    EXPECT_EQ(r->env, c.env);
    EXPECT_EQ(r->argv, c.argv);
  }
}

TEST(CommandLineRead, Refused) {
  struct Case {
    std::string line;
    LineError error;
    std::string english;
  };
  // Follows the offending character in the message, so `f(x)` yields `((`: the opening bracket of
  // the text, then the character itself.
  const std::string tail = "), and vintrel runs commands without one: put it in a script and run the script";
  const Case cases[] = {
      {"npm test | tee log", LineError::needs_shell(U'|'), "\"npm test | tee log\" needs a shell (|" + tail},
      {"echo $HOME", LineError::needs_shell(U'$'), "\"echo $HOME\" needs a shell ($" + tail},
      {"rm *.o", LineError::needs_shell(U'*'), "\"rm *.o\" needs a shell (*" + tail},
      {"a; b", LineError::needs_shell(U';'), "\"a; b\" needs a shell (;" + tail},
      {"echo `x`", LineError::needs_shell(U'`'), "\"echo `x`\" needs a shell (`" + tail},
      {"a && b", LineError::needs_shell(U'&'), "\"a && b\" needs a shell (&" + tail},
      {"f(x)", LineError::needs_shell(U'('), "\"f(x)\" needs a shell ((" + tail},
      {"ls ?", LineError::needs_shell(U'?'), "\"ls ?\" needs a shell (?" + tail},
      {"a > b", LineError::needs_shell(U'>'), "\"a > b\" needs a shell (>" + tail},
      {"echo \"unclosed", LineError::unclosed_quote(), "\"echo \"unclosed\" has an unclosed quote"},
      {"echo 'x", LineError::unclosed_quote(), "\"echo 'x\" has an unclosed quote"},
      {"echo \"x\\", LineError::unclosed_quote(), "\"echo \"x\\\" has an unclosed quote"},
      {"   ", LineError::empty(), "empty command"},
      {"", LineError::empty(), "empty command"},
      {"FOO=1", LineError::no_program(), "\"FOO=1\" sets variables but runs no program"},
      {"A=1 B=2 ", LineError::no_program(), "\"A=1 B=2 \" sets variables but runs no program"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.line);
    const auto r = CommandLine::read(c.line);
    ASSERT_FALSE(r.ok());
    EXPECT_EQ(r.error(), c.error);
    EXPECT_EQ(r.error().english(c.line), c.english);
    // parse hands back the error as finished text, which has to match what read's error renders
    // for the same line.
    const auto p = CommandLine::parse(c.line);
    ASSERT_FALSE(p.ok());
    EXPECT_EQ(p.error(), c.english);
  }
}

// Single quotes, double quotes and a backslash each switch the refusal off. `$x` stays as typed;
// nothing is expanded.
TEST(CommandLineRead, QuotedShellCharactersAreLiteral) {
  const auto r = CommandLine::read("grep -E 'a|b' \"$x\" \\*");
  ASSERT_TRUE(r.ok());
  EXPECT_EQ(r->argv, (Argv{"grep", "-E", "a|b", "$x", "*"}));
}

// An apostrophe closes the quotes, is escaped, and reopens them: `ab'c` becomes `'ab'\''c'`. An
// empty word needs `''` or it would vanish.
TEST(ShellJoin, QuotesWhatIsNotPlain) {
  struct Case {
    Argv words;
    std::string line;
  };
  const Case cases[] = {
      {{"npm", "run", "test:unit"}, "npm run test:unit"},
      {{"echo", "hello world"}, "echo 'hello world'"},
      {{"ab'c"}, "'ab'\\''c'"},
      {{"x", ""}, "x ''"},
      {{"a-_./=:@,+Z9"}, "a-_./=:@,+Z9"},
      {{"$HOME", "caf\xC3\xA9"}, "'$HOME' 'caf\xC3\xA9'"},
      {{}, ""},
  };
  for (const auto& c : cases) EXPECT_EQ(shell_join(c.words), c.line);
}

// Holds for a first word that is not shaped like an assignment, because shell_join leaves `=`
// unquoted.
TEST(ShellJoin, ReadsBackToTheSameWords) {
  const Argv words = {"run", "it's", "a b", "", "x|y", "$Z", "back\\slash"};
  const auto r = CommandLine::read(shell_join(words));
  ASSERT_TRUE(r.ok());
  EXPECT_EQ(r->argv, words);
}
