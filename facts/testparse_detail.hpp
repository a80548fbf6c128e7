// What the parsers of test sources share: line numbers, lines, counts.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include <re2/re2.h>

#include "core/parallel.hpp"
#include "facts/code_lex.hpp"
#include "facts/testparse.hpp"

namespace vintrel_facts::testparse::detail {

/// `n` capped at the largest unsigned 32-bit number.
std::uint32_t capped(std::size_t n);
/// The lines of the offsets of one text, its line feeds found once.
class LineIndex {
 public:
  explicit LineIndex(std::string_view text);
  /// The 1-based line of the byte at `offset`.
  std::uint32_t line_of(std::size_t offset) const;

 private:
  std::vector<std::size_t> feeds_;
};
/// The lines of `text`, split at every line feed (a final one leaves an empty last line).
std::vector<std::string_view> split_lines(std::string_view text);
/// The number of non-overlapping matches of `re` in `text`; 0 without a pattern.
std::uint32_t count_matches(const re2::RE2* re, std::string_view text);

class BothForms;

/// One side of a test file: its text, its comments and literals, and the text with them blanked
/// (`code_lex::masked`), which every pattern and bracket reads.
struct Source {
  Source(std::string_view text, code_lex::Language language, const code_lex::Comments& comments);
  Source(const Source&) = delete;
  Source& operator=(const Source&) = delete;
  std::string_view text;
  std::vector<code_lex::Span> spans;
  std::string masked;
  /// The brackets of `masked`, paired.
  code_lex::Brackets brackets;
  /// Whether a line that starts at `offset` starts inside a comment or a literal.
  bool within(std::size_t offset) const { return code_lex::within(spans, offset); }
};

/// The kinds of assertions, as the parsers find them.
enum class Family { Js, Pytest, Go, Generic };

/// The end (exclusive) of the statement that starts at `at` in a masked text, before `limit`:
/// its ";", or its line's end outside brackets (a line that opens with "." goes on with it), or
/// the bracket that closes an enclosing one.
std::size_t statement_end(std::string_view masked, std::size_t at, std::size_t limit);

/// Which of the tests whose extents [first, last] are `extents`, in the order of their starts,
/// are tests of their own: those that start within fewer than `kMostTestsAround` of those kept
/// (the tests nested around them, for extents that nest).
std::vector<bool> own_tests(const std::vector<std::pair<std::size_t, std::size_t>>& extents);

/// A function of the file that a test may call: its name and its text [begin, end].
struct Helper {
  std::string name;
  std::size_t begin = 0;
  std::size_t end = 0;
};

/// Where assertions start in the masked text between two offsets [from, to).
using AssertionsIn = std::function<std::vector<std::size_t>(std::size_t from, std::size_t to)>;

/// Gives each test its assertions: those of its own text, and those of the helpers of its file
/// that it calls, directly or through other helpers, each helper once.
class Checker {
 public:
  Checker(const Source& source, Family family, AssertionsIn find, std::vector<Helper> helpers);
  /// Sets the count and checks of each test, whose text is its extent [first,
  /// last]. A helper defined inside a test is that test's own: no other test reaches it.
  void fill(std::vector<TestCase>& tests, const std::vector<std::pair<std::size_t, std::size_t>>& extents);

 private:
  struct Own {
    std::size_t count = 0;
    std::vector<std::string> checks;
  };
  void fill(TestCase& test, std::size_t from, std::size_t to);
  Own own(std::size_t from, std::size_t to) const;
  std::vector<std::size_t> calls(std::size_t from, std::size_t to) const;

  const Source& source_;
  Family family_;
  AssertionsIn find_;
  std::vector<Helper> helpers_;
  std::unordered_map<std::string, std::vector<std::size_t>> by_name_;
  std::vector<std::optional<Own>> helper_own_;
  std::vector<std::optional<std::vector<std::size_t>>> helper_calls_;
  // The round of `fill` in which each helper was reached, and of `calls` in which each name
  // (by its first helper) was called: each seen once a round.
  std::vector<std::size_t> reached_round_;
  mutable std::vector<std::size_t> name_round_;
  std::size_t fill_round_ = 0;
  mutable std::size_t calls_round_ = 0;
};

/// The form in which the patterns read one text (and the parts of it): the ASCII form for a text
/// of ASCII only; for a text with a few characters beyond ASCII, classes that hold only those
/// besides ASCII, which match there as the Unicode classes do and compile in a fraction of their
/// time; the Unicode classes otherwise.
class TextForm {
 public:
  explicit TextForm(std::string_view text);
  /// The ASCII form, or the Unicode classes whole.
  static TextForm of_classes(bool ascii);

  bool ascii() const { return chars_ && chars_->empty(); }
  /// Whether the text is read with the Unicode classes whole.
  bool whole_classes() const { return !chars_; }

 private:
  friend class BothForms;
  // More characters beyond ASCII than this, and the text is read with the Unicode classes whole.
  static constexpr std::size_t kMostCharsBeyondAscii = 256;

  std::optional<std::u32string> chars_;  // the text's characters beyond ASCII, unless too many
};

/// A pattern compiled in the forms the texts it reads need (see `TextForm`): with only the ASCII
/// members of its Unicode classes, which match the same in a text of ASCII only (most source
/// files) and take far less to compile and to start searching with, at once; for the characters
/// beyond ASCII of the texts that ask, kept for the next text with the same ones (a few sets of
/// them: past those, texts read with the Unicode classes); with its Unicode classes whole when a
/// text first needs them. Safe to share between threads.
class BothForms {
 public:
  explicit BothForms(std::string pattern);
  /// Whether the pattern compiles: a text of ASCII only needs no more.
  bool ok() const { return in_ascii_ != nullptr; }
  /// The expression for a text in `form` (null when that form does not compile).
  const re2::RE2* get(const TextForm& form) const;

 private:
  // So many sets of characters beyond ASCII have forms of their own, at most.
  static constexpr std::size_t kMostOwnForms = 16;

  std::string pattern_;
  std::shared_ptr<const re2::RE2> in_ascii_;
  mutable std::mutex own_mutex_;
  mutable std::vector<std::pair<std::u32string, std::shared_ptr<const re2::RE2>>> own_forms_;
  mutable vintrel_core::parallel::Once unicode_once_;
  mutable std::shared_ptr<const re2::RE2> unicode_;
};

}  // namespace vintrel_facts::testparse::detail
