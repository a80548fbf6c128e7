// The tests of one test file, found in its text: JavaScript and TypeScript describe/it calls,
// pytest functions and classes, Go test functions, and, for every other language, a parser
// driven by a configured `TestSyntax`. Each test has a name, a whitespace-collapsed body, its
// lines, an assertion count and a mark (skipped, to-do, focused or none). Pure functions.
#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <unordered_set>
#include <vector>

#include "core/model.hpp"
#include "facts/code_lex.hpp"

namespace vintrel_facts::testparse {

using vintrel_core::model::TestSyntax;

/// `Xfail`: the test runs, its failure expected.
enum class TestMark { None, Skip, Todo, Only, Xfail };

struct TestCase {
  std::string name;
  std::string body;
  std::string framework;
  std::uint32_t line = 0;
  std::uint32_t end_line = 0;
  std::uint32_t assertions = 0;
  TestMark mark = TestMark::None;
  /// Each assertion as it checks, whitespace collapsed, without its message (a Go failure call
  /// reads as its callee), those of the helpers the test calls included.
  std::vector<std::string> checks;
};

/// A test of an index: `name` is its unique key in the index.
struct LocatedTest : TestCase {
  std::string path;
};

/// The tests of one file in the order found, each under a unique name ("{}#{}" from 2 for a
/// name met again).
class TestIndex {
 public:
  void add(LocatedTest test);
  const std::vector<LocatedTest>& tests() const { return tests_; }
  const LocatedTest* find(std::string_view key) const;
  bool empty() const { return tests_.empty(); }

 private:
  std::vector<LocatedTest> tests_;
  std::unordered_map<std::string, std::size_t> keys_;
  std::unordered_map<std::string, std::size_t> next_suffix_;  // the first "#n" not yet tried for a name
};

/// The tests of `text`, the content of `path`, by the parser the path chooses.
std::vector<TestCase> parse_tests(std::string_view path, std::string_view text,
                                  const std::vector<TestSyntax>& syntaxes);

/// The generic parser alone, the literals of `language` skipped.
std::vector<TestCase> parse_by_syntax(std::string_view text, const TestSyntax& syntax,
                                      code_lex::Language language = code_lex::Language::Other);

/// Compiles the patterns `parse_by_syntax` reads in `syntax`, each once per process, in the form
/// texts of ASCII only need (`ascii`) or with their Unicode classes whole (as the texts of
/// `needs_unicode_forms` need them), several at a time: a parse that comes after finds them
/// compiled, or waits for the one being compiled.
void compile_patterns(const TestSyntax& syntax, bool ascii);
/// The same for the patterns of the built-in parsers (JavaScript, pytest, Go).
void compile_builtin_patterns(bool ascii);

/// The index of the tests of `text` (none, or empty: an empty index).
TestIndex index_tests(std::string_view path, const std::optional<std::string>& text,
                      const std::vector<TestSyntax>& syntaxes);

/// The names jest gives the to-do tests (`it.todo`, `test.todo`) of the JavaScript and
/// TypeScript test files among `paths` (a path naming "test" or "spec") whose text, read through
/// `read`, holds ".todo": the titles of the describe blocks around the test and its own, joined
/// by spaces.
std::unordered_set<std::string> todo_names(const std::vector<std::string>& paths,
                                           const std::function<std::optional<std::string>(const std::string&)>& read);

/// Whether a built-in parser reads `path` (JavaScript/TypeScript, ".py", ".go").
bool has_builtin_parser(std::string_view path);

/// Whether the patterns read `text` with their Unicode classes whole: it is not UTF-8, or holds
/// too many characters beyond ASCII to read it with classes of its own.
bool needs_unicode_forms(std::string_view text);

/// The first syntax whose non-empty `files` globs match `path`; none for a built-in path.
std::optional<TestSyntax> syntax_for(std::string_view path, const std::vector<TestSyntax>& syntaxes);

/// The words of `text` joined by single spaces.
std::string collapse_whitespace(std::string_view text);

/// The offset of the bracket that closes the one at `open` in JavaScript source, skipping its
/// comments and literals; the offset of the last byte when none does (0 for an empty text).
std::size_t closing_bracket(std::string_view text, std::size_t open);

}  // namespace vintrel_facts::testparse
