/*
 * Splits a command line into words in one pass over its UTF-8 characters, then sorts the words
 * into variables and arguments. Reader does the splitting and marks words of the form NAME=value;
 * CommandLine::read puts the leading ones in env and the rest in argv. A refusal travels as a
 * LineError, which parse turns into a sentence quoting the line. shell_join goes the other way.
 */
#include "core/commands/line.hpp"

#include <unicode/uchar.h>
#include <unicode/utf8.h>

namespace vintrel_core::commands::line {

namespace {

// U8_APPEND sets err when c cannot be encoded, a surrogate for instance, and out then stays as it
// was.
void append_utf8(std::string& out, char32_t c) {
  char buf[4];
  std::int32_t len = 0;
  UBool err = false;
  U8_APPEND(reinterpret_cast<std::uint8_t*>(buf), len, 4, static_cast<UChar32>(c), err);
  if (!err) out.append(buf, static_cast<std::size_t>(len));
}

// ASCII only: _A1 is a name, 1A is not. The empty case must come before s[0] is read.
bool is_name(std::string_view s) {
  if (s.empty()) return false;
  const auto alpha = [](char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); };
  if (!alpha(s[0]) && s[0] != '_') return false;
  for (char c : s)
    if (!alpha(c) && !(c >= '0' && c <= '9') && c != '_') return false;
  return true;
}

// Asked only outside quotes and not after a backslash, so 'a|b' is an ordinary word while a|b is
// refused.
bool needs_shell(char32_t c) {
  switch (c) {
    case U'$':
    case U'&':
    case U'(':
    case U')':
    case U'*':
    case U';':
    case U'<':
    case U'>':
    case U'?':
    case U'`':
    case U'|': return true;
    default: return false;
  }
}

// Reads the line into words; a refusal stops the reading.
struct Reader {
  enum class Quote { None, Single, Double };

  std::vector<Word> words;
  std::string word;
  // Set by a quote or a backslash, so that '' yields an empty word although no character was
  // added.
  bool started = false;
  bool plain = true;

  // With nothing begun this does nothing, so repeated spaces yield no empty words.
  void finish() {
    if (!started && word.empty()) return;
    Word w;
    const auto eq = word.find('=');
    w.assignment = plain && eq != std::string::npos && is_name(std::string_view(word).substr(0, eq));
    w.text = std::move(word);
    words.push_back(std::move(w));
    word.clear();
    started = false;
    plain = true;
  }

  // Called before the quoted or escaped character is added: A="x y" stays an assignment, since its
  // = is already in word, whereas "A=1" and A\=1 become arguments.
  void lose_plain() {
    if (word.find('=') == std::string::npos) plain = false;
  }

  std::optional<LineError> read(std::string_view line) {
    const auto* s = reinterpret_cast<const std::uint8_t*>(line.data());
    const auto n = static_cast<std::int32_t>(line.size());
    std::int32_t i = 0;
    Quote quote = Quote::None;
    // Next character; an ill-formed byte is kept as it is.
    const auto next = [&](char32_t& c, std::string& raw) {
      const std::int32_t start = i;
      UChar32 u;
      U8_NEXT(s, i, n, u);
      raw.assign(line.substr(static_cast<std::size_t>(start), static_cast<std::size_t>(i - start)));
      // U8_NEXT gives a negative value for ill-formed bytes. The replacement character matches
      // none of the tests below, so the original bytes in raw join the word.
      c = u < 0 ? U'\uFFFD' : static_cast<char32_t>(u);
    };
    char32_t c;
    std::string raw;
    while (i < n) {
      next(c, raw);
      if (quote == Quote::Single) {
        if (c == U'\'') quote = Quote::None;
        else word += raw;
        continue;
      }
      if (quote == Quote::Double) {
        if (c == U'"') {
          quote = Quote::None;
        } else if (c == U'\\') {
          // A backslash that ends the line leaves the quote open, and next must not read past the
          // end.
          if (i >= n) return LineError::unclosed_quote();
          next(c, raw);
          word += raw;
        } else {
          word += raw;
        }
        continue;
      }
      if (u_isUWhiteSpace(static_cast<UChar32>(c))) {
        finish();
      } else if (c == U'\'' || c == U'"') {
        quote = c == U'\'' ? Quote::Single : Quote::Double;
        started = true;
        lose_plain();
      } else if (c == U'\\') {
        started = true;
        lose_plain();
        if (i < n) {
          next(c, raw);
          word += raw;
        }
      } else if (needs_shell(c)) {
        return LineError::needs_shell(c);
      } else {
        word += raw;
      }
    }
    if (quote != Quote::None) return LineError::unclosed_quote();
    finish();
    return std::nullopt;
  }
};

// False for the empty word, which shell_join then shows as '' rather than as nothing.
bool plain_word(std::string_view w) {
  if (w.empty()) return false;
  for (char c : w) {
    const bool ok = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') ||
                    std::string_view("-_./=:@,+").find(c) != std::string_view::npos;
    if (!ok) return false;
  }
  return true;
}

}  // namespace

std::string LineError::english(const LineError& error, std::string_view line) {
  const std::string quoted = "\"" + std::string(line) + "\"";
  switch (error.kind) {
    case Kind::NeedsShell: {
      std::string ch;
      append_utf8(ch, error.character);
      return quoted + " needs a shell (" + ch +
             "), and vintrel runs commands without one: put it in a script and run the script";
    }
    case Kind::UnclosedQuote: return quoted + " has an unclosed quote";
    case Kind::Empty: return "empty command";
    case Kind::NoProgram: return quoted + " sets variables but runs no program";
  }
  return "empty command";
}

error::Result<CommandLine, LineError> CommandLine::read(std::string_view line) {
  Reader r;
  if (auto e = r.read(line)) return *e;
  if (r.words.empty()) return LineError::empty();
  CommandLine cl;
  std::size_t k = 0;
  // Stops at the first word that is no assignment: A=1 make B=2 gives env A=1 and argv make, B=2.
  for (; k < r.words.size() && r.words[k].assignment; ++k) {
    const std::string& t = r.words[k].text;
    const auto eq = t.find('=');
    // Splits at the first =, which a word marked as an assignment has, so A=b=c sets A to b=c.
    cl.env.emplace_back(t.substr(0, eq), t.substr(eq + 1));
  }
  for (; k < r.words.size(); ++k) cl.argv.push_back(std::move(r.words[k].text));
  if (cl.argv.empty()) return LineError::no_program();
  return cl;
}

error::ReasonResult<CommandLine> CommandLine::parse(std::string_view line) {
  auto r = read(line);
  if (!r) return LineError::english(r.error(), line);
  return std::move(r).value();
}

std::string shell_join(const std::vector<std::string>& words) {
  std::string out;
  for (std::size_t i = 0; i < words.size(); ++i) {
    if (i) out += ' ';
    const std::string& w = words[i];
    if (plain_word(w)) {
      out += w;
      continue;
    }
    out += '\'';
    for (char c : w) {
      // A single quote cannot stand inside single quotes, so they close, an escaped one follows
      // and they reopen: it's becomes 'it'\''s'.
      if (c == '\'') out += "'\\''";
      else out += c;
    }
    out += '\'';
  }
  return out;
}

}  // namespace vintrel_core::commands::line
