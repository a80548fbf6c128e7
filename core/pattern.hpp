// Regular expressions that come from outside (a repository, a configuration, an agent): compiled
// on the linear-time engine under a memory cap, with `\d`, `\s` and `\w` read as Unicode classes;
// and `Regex`, a search pattern whose Unicode word boundaries run on a backtracking engine kept
// within a step and memory limit.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <re2/re2.h>

#include "core/error.hpp"
#include "core/tuning.hpp"

namespace vintrel_core::pattern {

/// How `\d`, `\s`, `\w` and their negations read.
enum class Classes {
  Unicode,  // decimal digits (Nd); White_Space; letters, marks, decimal digits, connector punctuation
  Ascii,    // as RE2 reads them: [0-9], [\t\n\f\r ], [0-9A-Za-z_]
  // The ASCII members of the Unicode classes: in a text of ASCII only, the same matches as
  // `Unicode`, and much faster to compile and to start searching with.
  UnicodeAscii,
};

/// `pattern` (RE2 syntax) with `\d \D \s \S \w \W`, inside and outside brackets, written as the
/// Unicode classes of `Classes::Unicode`; everything else as written. Never fails: a pattern
/// that does not compile stays one that does not compile.
std::string unicode_classes(std::string_view pattern);

/// `pattern` with `\s` and `\S` outside brackets written as `space` and `non_space` (each a
/// whole bracketed class); everything else as written.
std::string with_space_class(std::string_view pattern, std::string_view space, std::string_view non_space);

/// Ways to tell that a text holds no match of `pattern` (RE2 syntax) without running it: each
/// a list of texts of which every match holds at least one (a text that holds none of a list
/// cannot match). Found by reading the pattern's literals that no quantifier makes optional;
/// none when it has none, or is read without case.
std::vector<std::vector<std::string>> literal_choices(std::string_view pattern);
/// The one of them that rules out most texts: its shortest text the longest, then the fewest
/// texts (empty when there is none).
std::vector<std::string> literal_choice(std::string_view pattern);

/// The RE2 options of an outside pattern: UTF-8, errors not logged, memory capped.
re2::RE2::Options re2_options(std::int64_t max_memory = tuning::kPatternMemory);

/// `pattern` compiled on RE2 with `options` (see `re2_options`), its classes read as `classes`
/// says. Failure: RE2's error text, about the pattern as written.
error::ReasonResult<std::shared_ptr<const re2::RE2>> compile_re2(std::string_view pattern,
                                                                 const re2::RE2::Options& options = re2_options(),
                                                                 Classes classes = Classes::Unicode);

/// The characters beyond ASCII of `text`, each once and in order (none for a text of ASCII);
/// nothing when `text` is not UTF-8 or holds more than `most` of them.
std::optional<std::u32string> chars_beyond_ascii(std::string_view text, std::size_t most);

/// `pattern` compiled as `compile_re2` compiles it with Unicode classes, for the texts of UTF-8
/// whose characters beyond ASCII are all among `chars` (as `chars_beyond_ascii` gives them): its
/// classes hold only those characters beyond ASCII, which in such a text matches as the whole
/// classes do and compiles in a fraction of their time. Failure: as `compile_re2`.
error::ReasonResult<std::shared_ptr<const re2::RE2>> compile_re2_within(
    std::string_view pattern, std::u32string_view chars, const re2::RE2::Options& options = re2_options());

/// A search pattern from outside, in RE2 syntax, with Unicode classes and Unicode word
/// boundaries. A pattern with `\b` or `\B` (which RE2 keeps ASCII) runs on PCRE2 in UTF mode,
/// each search bounded in steps and memory; every other pattern runs on RE2 in linear time.
/// Read-only once compiled and safe to share between threads.
class Regex {
 public:
  /// The outcome of one search.
  enum class Found { Yes, No, GaveUp };

  /// Compiles `pattern`. Failure: RE2's error text for the pattern as written.
  static error::ReasonResult<Regex> compile(std::string_view pattern, std::int64_t max_memory = tuning::kPatternMemory);

  /// Whether the pattern matches somewhere in `text` (a text that is not UTF-8 is searched
  /// too); `GaveUp` when the search reached its limit before an answer.
  Found search(std::string_view text) const;

  const std::string& pattern() const;

 private:
  struct Impl;
  std::shared_ptr<const Impl> impl_;
};

}  // namespace vintrel_core::pattern
