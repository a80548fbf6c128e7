// The category of a changed file: ordinary code, tests, documentation, generated output, a
// lockfile, configuration, or outside the review scope. Built once from a configuration (which
// can only add globs to the built-in rules) and the optional zones, then shared read-only.
#pragma once

#include <memory>
#include <optional>
#include <set>
#include <span>
#include <string>
#include <vector>
#include <string_view>

#include "core/config.hpp"
#include "core/glob.hpp"
#include "core/model.hpp"

namespace vintrel_core::classify {

/// The categories, in this order.
enum class Category { Code, Tests, Docs, Generated, Lockfile, Config, OffScope };

/// "code", "tests", "docs", "generated", "lockfile", "config", "off-scope".
std::string_view to_string(Category c);

/// The globs of test files under `config` (none: the default configuration): the built-in ones,
/// those of `classify.tests`, then the paths of each `tests.types` entry.
std::vector<std::string> test_globs(const model::Config* config);

/// Its rules are fixed once built; the answers by path are kept, and read without a lock once
/// settled.
class Classifier {
 public:
  /// The classifier of `config` (its `classify` lists, the paths of `tests.types`, `spec.paths`
  /// and the diff-composition `offScope` option) with the zones when given. Never fails: a
  /// glob that does not compile is skipped with a warning.
  Classifier(const model::Config& config, std::optional<config::ZoneResolver> zones);

  /// What of `config` the constructor reads, the rest unset: kept for a classifier built later,
  /// in place of a whole configuration.
  static model::Config settings_of(const model::Config& config);

  /// The built-in rules alone: the default configuration, no zones.
  static const Classifier& builtin();

  /// This classifier's rules with `zones` in place of its own (and nothing classified yet).
  Classifier with_zones(std::optional<config::ZoneResolver> zones) const;

  /// The category of `path`, reading `text` (the file on the side classified) when given: the
  /// first rule that holds among lockfile names and globs, a generated zone, generated globs,
  /// a generated marker in the first 600 characters, a protected zone, off-scope, tests, docs,
  /// configuration; else code.
  Category category(std::string_view path, const std::optional<std::string_view>& text = std::nullopt) const;
  /// The same, given whether that text bears the generated marker (`marked`) rather than the
  /// text itself.
  Category category(std::string_view path, bool marked) const;
  /// Whether `text` bears the generated marker in its first 600 characters.
  static bool marked_generated(std::string_view text);

  /// The category of a changed file at `path` that a change moved or copied from `former`
  /// (none: neither), `marked` as above: that of its former path where it kept the file in
  /// the reviewer's sight (code, tests, docs, configuration) and its path would take it out
  /// (generated, lockfile, off-scope); else that of its path.
  Category category_of_change(std::string_view path, std::optional<std::string_view> former, bool marked) const;
  /// Whether the reviewer reads the changed files of category `c` (code, tests, docs,
  /// configuration) rather than fold or leave them out (generated, lockfile, off-scope).
  static bool in_sight(Category c);

  /// Keeps the paths classified so far where they are read without a lock: called once the
  /// paths most asked for are classified, before the threads that ask start. Paths classified
  /// after it are kept as before.
  void settle() const;
  /// Works out what each of `paths` says of its category (as `category` does without a text)
  /// and keeps it, all of them under one lock: a listing classified on a few threads in pieces
  /// takes the lock once a piece rather than once a path.
  void classify_all(std::span<const std::string> paths) const;
  /// Whether the test globs match `path`.
  bool is_test_path(std::string_view path) const;
  /// The same, the answer kept for a path classified already looked up first: for the changed
  /// files, which the collectors ask of again and again once the listing classified them.
  bool is_classified_test(std::string_view path) const;

 private:
  // What the path alone says: the category of a rule before the generated marker, if one
  // holds, and the category after it.
  struct ByPath {
    std::optional<Category> before_marker;
    Category after_marker = Category::Code;
    bool test = false;  // the test globs match it
  };
  ByPath by_path(std::string_view path) const;
  // The answers kept for `path`, if it was classified already.
  std::optional<ByPath> kept(std::string_view path) const;
  // What the rules say of `path`, without the answers kept.
  ByPath worked_out(std::string_view path) const;
  // The answers by path, worked out once per path (many collectors classify the same files).
  struct Known;
  std::shared_ptr<Known> known_;

  glob::Matcher lockfiles_;
  glob::Matcher off_scope_;
  // The configuration's own globs of these rules, matched beside the built-in ones.
  glob::Matcher tests_;
  glob::Matcher generated_;
  glob::Matcher docs_;
  std::optional<config::ZoneResolver> zones_;
  std::set<std::string, std::less<>> lockfile_names_;
};

}  // namespace vintrel_core::classify
