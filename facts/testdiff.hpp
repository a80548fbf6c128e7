// The tests of both sides of the changed test files compared: added, removed, modified, moved
// (within a renamed file or to another file) and renamed tests, a rename told by the similarity
// of the two bodies once each test's own name is blanked out. Pure functions.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/tuning.hpp"
#include "facts/changes.hpp"
#include "facts/testparse.hpp"

namespace vintrel_facts::testparse {

enum class TestChangeKind { Added, Removed, Modified, Moved, Renamed };

/// One compared test: `Added` has only `after`, `Removed` only `before`, the others both.
struct TestDiffEntry {
  std::optional<LocatedTest> before;
  std::optional<LocatedTest> after;
  TestChangeKind change = TestChangeKind::Added;
};

/// One changed test file with its texts on base and on head.
struct TestFilePair {
  changes::FileChange file;
  std::optional<std::string> base;
  std::optional<std::string> head;
};

/// A file that a syntax reads and in which it found no test on either side.
struct FileWithoutTests {
  changes::FileChange file;
  std::optional<std::string> framework;
};

struct TestDiff {
  std::vector<TestDiffEntry> entries;
  std::vector<FileWithoutTests> without_tests;
};

/// The tests of `pairs` compared, file by file (on up to `threads` threads), then across files.
TestDiff diff_tests(const std::vector<TestFilePair>& pairs, const std::vector<TestSyntax>& syntaxes,
                    std::size_t threads = 4);

/// The tests of one changed file compared: the file when a syntax reads it and found no test on
/// either side, the tests compared within it, and those left unpaired in it.
struct FileCompared {
  std::optional<FileWithoutTests> without;
  std::vector<TestDiffEntry> entries;
  std::vector<LocatedTest> removed, added;
};

/// The tests of one file of `diff_tests` compared within the file (any thread may), their
/// renames looked for within `most_rename_work` (see `kMostRenameWork`).
FileCompared compare_file(const TestFilePair& pair, const std::vector<TestSyntax>& syntaxes,
                          std::uint64_t most_rename_work = vintrel_core::tuning::kMostRenameWork);

/// `diff_tests` over files compared one by one (`compare_file`) and taken in their order: the
/// tests left unpaired in them are compared across files once all have come.
class TestComparer {
 public:
  /// Takes the next file compared.
  void take(FileCompared file);
  /// What `diff_tests` gives for every file taken, in their order.
  TestDiff finish() &&;

 private:
  TestDiff out_;
  std::vector<LocatedTest> removed_, added_;
};

/// 2 × common tokens / all tokens of `a` and `b` (common: their longest common subsequence, or
/// their multiset intersection past 1500 tokens); 1 for equal texts.
double body_similarity(std::string_view a, std::string_view b);

/// The body of `test` with its own name blanked, for comparing bodies.
std::string without_own_name(const LocatedTest& test);

/// The part of a test name before its own leaf: before the last " > ", else the last "::".
std::optional<std::string> name_prefix(std::string_view name);

}  // namespace vintrel_facts::testparse
