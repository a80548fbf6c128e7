// Globs over "/"-separated paths and `Matcher`, the one compiled form of a list of globs, with
// the literal folder part of a pattern and the syntax check of one glob.
//
// Dialect: case-sensitive; "*" and "?" never match "/"; "**" as a whole component matches any
// number of components (elsewhere it is a plain "*"); a backslash escapes the next character;
// "{a,b}" alternatives (an empty one allowed, no nesting); "[...]" classes with "!" or "^"
// negation and ranges; an unclosed "[" is an error.
#pragma once

#include <cstddef>
#include <initializer_list>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "core/error.hpp"

namespace re2 {
class RE2;
}

namespace vintrel_core::glob {

/// One compiled glob.
class Glob {
 public:
  /// Compiles `pattern`. Failure: the reason alone ("unclosed character class; missing ']'").
  static error::ReasonResult<Glob> compile(std::string_view pattern);
  /// `compile` of a pattern "{root}/**/{rest}" whose root holds no character special in a glob,
  /// from `below`, the compiled "**/{rest}": the pattern matches the paths "{root}/{tail}" whose
  /// tail `below` matches. The globs of a list that differ by their root only share `below`.
  /// Its shape stays `Regex`: it is matched by its root and `below`, its `regex` as `compile`
  /// writes it.
  static Glob under_root(std::string_view pattern, std::string_view root, std::shared_ptr<const Glob> below);

  const std::string& pattern() const { return pattern_; }
  /// The anchored RE2 syntax the glob compiles to.
  std::string regex() const;
  /// Whether the whole of `path` matches (a path that is not UTF-8 is read with each
  /// ill-formed part as one character).
  bool matches(std::string_view path) const;

  /// How a glob is matched. One of plain characters (alternatives of plain characters
  /// allowed) with at most a leading "**/", one "*" in a last name after it, or a trailing
  /// "/**", is matched by comparing texts, without a regular expression: `Exact` (the path),
  /// `AnyDepth` ("**/a/b"), `Name` ("**/a*b"), `Inside` ("**/a/**") and `Under` ("a/**"); so is
  /// `Within` ("a/**/b" or "a/**/b*c": a last name, plain or with one "*", below a folder).
  enum class Shape { Regex, Exact, AnyDepth, Name, Inside, Under, Within };
  Shape shape() const { return shape_; }
  /// Whether the glob reads the last name of a path only ("**/a", "**/a*b"): two paths that end
  /// with the same name both match or both do not.
  bool by_name() const;

 private:
  friend class Matcher;
  bool plain_match(std::string_view path) const;
  // Whether alternative `alternative` of a plain shape matches the whole of `path`, whose last
  // name is `name`.
  bool plain_match(std::string_view path, std::string_view name, std::size_t alternative) const;
  // Whether the whole of `path`, already read as the expressions read paths, matches.
  bool matches_text(std::string_view path) const;

  // One alternative of a plain shape: its text, or for `Name` and `Within` the start and the
  // end of a name (for `Within` also the folder, with its "/", and whether the name has a "*").
  struct Plain {
    std::string text;
    std::string end;
    std::string folder;
    bool starred = false;
  };

 public:
  /// Where a path gives the text of a key: as a whole, as its last name, as the end of that
  /// name from its last "." on, as the start of that name up to its first "." (included), as
  /// the first name of its folders, or as any name of its folders.
  enum class Key { Whole, LastName, NameEnd, NameStart, FirstFolder, AnyFolder };
  /// The keys under which a matcher files the glob: texts that a path it matches must give as
  /// a whole (`Exact`), as its last name (`AnyDepth`, `Within` without "*"), as the end of
  /// that name (`Name` and `Within` with "*" whose end has a "."), as the start of that name
  /// (`Name` whose start has a "."), as the first name of its folders (`Under`, and `Within`
  /// otherwise) or as any name of its folders (`Inside`); none when it must be tried on every
  /// path.
  std::vector<std::pair<Key, std::string>> keys() const;
  /// Whether every path that gives `key` as `where` says matches alternative `alternative`, as
  /// `keys` files it: the key is all it asks ("package.json" of "**/package.json", ".ts" of
  /// "**/*.ts", "a" of "a/**").
  bool key_decides(std::size_t alternative, Key where, std::string_view key) const;

  std::string pattern_;
  std::string regex_;
  // The expression of a glob that is not of a plain shape, compiled when first matched alone
  // (a matcher matches its globs by one set): shared by the copies of the glob.
  struct Program;
  std::shared_ptr<Program> program_;  // none for a plain shape
  const re2::RE2* program() const;
  std::vector<std::string> needs_;  // texts every path the expression matches holds
  Shape shape_ = Shape::Regex;
  std::vector<Plain> plain_;  // any of them matches
  // What a path the glob matches shows in its bytes as they stand (ASCII, which a path that is
  // not UTF-8 keeps in place when read as text): for one of the alternatives, the text the path
  // ends with and the text its last name starts with, either of them empty when not known. None
  // when an alternative shows neither.
  struct Mark {
    std::string end;
    std::string start;
  };
  std::vector<Mark> marks_;  // none of a glob made by `under_root`: its `below` has them
  // Of a pattern made by `under_root`: its root, followed by "/", and what matches below it.
  std::string root_;
  std::shared_ptr<const Glob> below_;
};

/// Whether a matcher was built from no usable pattern.
enum class Empty { No, Yes };

/// A compiled set of globs, read-only after construction and safe to share between threads.
/// An empty matcher matches nothing.
class Matcher {
 public:
  /// A matcher that matches nothing.
  Matcher() = default;

  /// Builds the set from `globs`, in order. Failure: `Usage` "invalid glob set: {}".
  static error::ErrorResult<Matcher> finish(std::vector<Glob> globs, Empty empty);

  /// Compiles every pattern it can; an invalid one is skipped with the warning
  /// "ignoring invalid glob {}: {}". Never fails; with no usable pattern it matches nothing.
  static Matcher lenient(std::span<const std::string> patterns);
  static Matcher lenient(std::span<const std::string_view> patterns);
  static Matcher lenient(std::span<const std::string* const> patterns);
  static Matcher lenient(std::initializer_list<std::string_view> patterns);

  bool empty() const { return empty_ == Empty::Yes || !set_; }
  /// Whether the matcher is not empty and one of its globs matches the whole of `path` (read
  /// as `Glob::matches` reads it).
  bool matches(std::string_view path) const;
  /// The indices (in build order) of the globs that match `path`, ascending.
  std::vector<std::size_t> matching(std::string_view path) const;
  /// The same into `out`, emptied first: its room serves path after path.
  void matching(std::string_view path, std::vector<std::size_t>& out) const;
  /// The globs of the set, in build order.
  std::span<const Glob> globs() const;

 private:
  struct Set;
  std::shared_ptr<const Set> set_;
  Empty empty_ = Empty::Yes;
};

/// The strict build: the first pattern that does not compile fails the whole list with
/// `Usage` "invalid glob {}: {}"; an empty list gives an empty matcher.
error::ErrorResult<Matcher> matcher(std::span<const std::string> patterns);
error::ErrorResult<Matcher> matcher(std::initializer_list<std::string_view> patterns);

/// The strict build of `patterns`, made once per process for each list and shared: the same
/// lists come back for many paths or roots. None when a pattern does not compile.
const Matcher* shared_matcher(std::span<const std::string> patterns);

/// Whether `text` holds a character that is special in a glob ("*", "?", "[", "]", "{", "}").
bool has_wildcard(std::string_view text);

/// Whether `folder` reads in a glob as the folder itself: not empty, with no character special
/// in a glob, no backslash or comma, and no "/" at either end or twice in a row.
bool is_plain_folder(std::string_view folder);

/// The leading folders of a glob pattern that hold no wildcard, joined with "/".
std::string static_prefix(std::string_view pattern);

/// Nothing when `pattern` compiles as a glob; otherwise
/// "error parsing glob '{}': {}" with the pattern and the reason.
std::optional<std::string> glob_error(std::string_view pattern);

}  // namespace vintrel_core::glob
