// Reading of diff texts. Diffs that git itself prints for each kind of change are covered in
// git_test.cpp on temporary repositories; these cases pin the parser's own rules.
#include "core/diff.hpp"

#include <gtest/gtest.h>

#include "core/tests/support/diff_lines.hpp"

using namespace vintrel_core::diff;
using vintrel_test::Lines;
using vintrel_test::none;

// A base side of /dev/null gives the status Added and no old path, and the header's zero-length
// base range still needs a usable start.
TEST(DiffParse, NewFile) {
  const auto files = parse(
      "diff --git a/src/new.txt b/src/new.txt\n"
      "new file mode 100644\n"
      "index 0000000..3b18e51\n"
      "--- /dev/null\n"
      "+++ b/src/new.txt\n"
      "@@ -0,0 +1,3 @@\n"
      "+one\n"
      "+two\n"
      "+three\n");
  ASSERT_EQ(files.size(), 1u);
  const FileDiff& f = files[0];
  EXPECT_EQ(f.path, "src/new.txt");
  EXPECT_EQ(f.old_path, std::nullopt);
  EXPECT_EQ(f.status, DiffStatus::Added);
  ASSERT_EQ(f.hunks.size(), 1u);
  const Hunk& h = f.hunks[0];
  EXPECT_EQ(h.header, "@@ -0,0 +1,3 @@");
  // A side of length 0 names the line before the change, so its start is moved on by one: "-0,0"
  // reads as start 1, and "-5,0" further down as start 6.
  EXPECT_EQ(h.old_start, 1u);
  EXPECT_EQ(h.old_len, 0u);
  EXPECT_EQ(h.new_start, 1u);
  EXPECT_EQ(h.new_len, 3u);
  EXPECT_EQ(h.lines, (Lines{{'+', "one", none, 1}, {'+', "two", none, 2}, {'+', "three", none, 3}}));
  EXPECT_EQ(f.added, 3u);
  EXPECT_EQ(f.removed, 0u);
  EXPECT_EQ(f.added_lines(), (std::vector<std::uint32_t>{1, 2, 3}));
  EXPECT_TRUE(f.removed_lines().empty());
}

// The head side is /dev/null here, so the path comes from the base side. old_path stays empty
// because nothing was renamed.
TEST(DiffParse, DeletedFileTakesItsOldPath) {
  const auto files = parse(
      "diff --git a/gone.txt b/gone.txt\n"
      "deleted file mode 100644\n"
      "index 3b18e51..0000000\n"
      "--- a/gone.txt\n"
      "+++ /dev/null\n"
      "@@ -1,2 +0,0 @@\n"
      "-a\n"
      "-b\n");
  ASSERT_EQ(files.size(), 1u);
  EXPECT_EQ(files[0].path, "gone.txt");
  EXPECT_EQ(files[0].old_path, std::nullopt);
  EXPECT_EQ(files[0].status, DiffStatus::Deleted);
  EXPECT_EQ(files[0].hunks[0].new_start, 1u);
  EXPECT_EQ(files[0].removed_lines(), (std::vector<std::uint32_t>{1, 2}));
}

// A rename without changed lines has no hunks but is still a file of its own. A copy has no status
// of its own here: it is reported as Modified, and its source is found in old_path.
TEST(DiffParse, RenamesAndCopies) {
  const auto files = parse(
      "diff --git a/old.txt b/new.txt\n"
      "similarity index 100%\n"
      "rename from old.txt\n"
      "rename to new.txt\n"
      "diff --git a/a.c b/b.c\n"
      "similarity index 80%\n"
      "rename from a.c\n"
      "rename to b.c\n"
      "index 1111111..2222222 100644\n"
      "--- a/a.c\n"
      "+++ b/b.c\n"
      "@@ -2,3 +2,3 @@ int main()\n"
      " x\n"
      "-y\n"
      "+z\n"
      " w\n"
      "diff --git a/src.txt b/copy.txt\n"
      "similarity index 90%\n"
      "copy from src.txt\n"
      "copy to copy.txt\n");
  ASSERT_EQ(files.size(), 3u);
  EXPECT_EQ(files[0].status, DiffStatus::Renamed);
  EXPECT_EQ(files[0].similarity, 100);
  EXPECT_EQ(files[0].path, "new.txt");
  EXPECT_EQ(files[0].old_path, "old.txt");
  EXPECT_TRUE(files[0].hunks.empty());

  EXPECT_EQ(files[1].status, DiffStatus::Renamed);
  EXPECT_EQ(files[1].old_path, "a.c");
  EXPECT_EQ(files[1].hunks[0].header, "@@ -2,3 +2,3 @@ int main()");
  EXPECT_EQ(files[1].hunks[0].lines,
            (Lines{{' ', "x", 2, 2}, {'-', "y", 3, none}, {'+', "z", none, 3}, {' ', "w", 4, 4}}));

  EXPECT_EQ(files[2].status, DiffStatus::Modified);
  EXPECT_EQ(files[2].path, "copy.txt");
  EXPECT_EQ(files[2].old_path, "src.txt");
}

TEST(DiffParse, HunkHeaders) {
  struct Case {
    std::string header;
    bool reads;
    std::uint32_t old_start, old_len, new_start, new_len;
  };
  // A missing length counts as 1, a plus sign before a number is accepted, and so is a third @ at
  // the end. A header that is not read gives no hunk: a length that is no number, a missing head
  // range, no closing @@, or a number beyond 32 bits. 4294967295 alone would fit, but with length
  // 0 the start moves on by one and overflows.
  const Case cases[] = {
      {"@@ -7 +9 @@", true, 7, 1, 9, 1},
      {"@@ -5,0 +6,2 @@", true, 6, 0, 6, 2},
      {"@@ -+3,2 +4,+1 @@ f()", true, 3, 2, 4, 1},
      {"@@ -1,2 +1,2 @@@", true, 1, 2, 1, 2},
      {"@@ -1,x +1,2 @@", false, 0, 0, 0, 0},
      {"@@ -1,2 @@", false, 0, 0, 0, 0},
      {"@@ -1 +1", false, 0, 0, 0, 0},
      {"@@ -4294967296 +1 @@", false, 0, 0, 0, 0},
      {"@@ -4294967295,0 +1 @@", false, 0, 0, 0, 0},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.header);
    // The same one-line body follows each header, so a header that is not read must also make its
    // body line disappear.
    const auto files = parse("diff --git a/f b/f\n--- a/f\n+++ b/f\n" + c.header + "\n x\n");
    ASSERT_EQ(files.size(), 1u);
    if (!c.reads) {
      EXPECT_TRUE(files[0].hunks.empty());
      continue;
    }
    ASSERT_EQ(files[0].hunks.size(), 1u);
    const Hunk& h = files[0].hunks[0];
    EXPECT_EQ(h.header, c.header);
    EXPECT_EQ(std::make_tuple(h.old_start, h.old_len, h.new_start, h.new_len),
              std::make_tuple(c.old_start, c.old_len, c.new_start, c.new_len));
    // Line numbers count from the two starts and do not depend on the lengths: after "-5,0 +6,2"
    // the context line is numbered 6 and 6, although the base length is 0.
    EXPECT_EQ(h.lines, (Lines{{' ', "x", c.old_start, c.new_start}}));
  }
}

TEST(DiffParse, BodyLinesThatLookLikeHeaders) {
  // Once a hunk has begun, "--- ", "+++ " and the like are content, and the marker of a missing
  // final newline is skipped without moving the numbers.
  const auto files = parse(
      "diff --git a/f.sql b/f.sql\n"
      "--- a/f.sql\n"
      "+++ b/f.sql\n"
      "@@ -1,3 +1,3 @@\n"
      "--- a comment\n"
      "+++ counter\n"
      " rename from x\n"
      "\\ No newline at end of file\n"
      "-Binary files\n"
      "+new file mode\n"
      "\\ No newline at end of file\n"
      "\n"
      "@@ -10,2 +10,2 @@\n"
      " deep\n");
  ASSERT_EQ(files.size(), 1u);
  const FileDiff& f = files[0];
  EXPECT_FALSE(f.binary);
  EXPECT_EQ(f.status, DiffStatus::Modified);
  ASSERT_EQ(f.hunks.size(), 2u);
  // Just the first character of a body line is the marker, so "--- a comment" is a removed "-- a
  // comment". A removed line moves the base number, an added one the head number, and a context
  // line both. The blank line before the next header adds nothing.
  EXPECT_EQ(f.hunks[0].lines, (Lines{{'-', "-- a comment", 1, none},
                                     {'+', "++ counter", none, 1},
                                     {' ', "rename from x", 2, 2},
                                     {'-', "Binary files", 3, none},
                                     {'+', "new file mode", none, 3}}));
  // The header announces two lines and the text ends after one; the hunk keeps what was there.
  EXPECT_EQ(f.hunks[1].lines, (Lines{{' ', "deep", 10, 10}}));
  EXPECT_EQ(f.added, 2u);
  EXPECT_EQ(f.removed, 2u);
}

TEST(DiffParse, BinaryModeAndEmptyInput) {
  EXPECT_TRUE(parse("").empty());
  EXPECT_TRUE(parse("warning: something\nmore noise\n").empty());
  // Text before the first "diff --git" line is skipped. Both the "Binary files" line and "GIT
  // binary patch" mark a file as binary, while a change of mode alone is a plain modification
  // without hunks or old path.
  const auto files = parse(
      "noise before\n"
      "diff --git a/img.png b/img.png\n"
      "index 1111111..2222222 100644\n"
      "Binary files a/img.png and b/img.png differ\n"
      "diff --git a/run.sh b/run.sh\n"
      "old mode 100644\n"
      "new mode 100755\n"
      "diff --git a/p.bin b/p.bin\n"
      "GIT binary patch\n"
      "literal 3\n");
  ASSERT_EQ(files.size(), 3u);
  EXPECT_TRUE(files[0].binary);
  EXPECT_TRUE(files[0].hunks.empty());
  EXPECT_EQ(files[0].path, "img.png");
  EXPECT_FALSE(files[1].binary);
  EXPECT_EQ(files[1].status, DiffStatus::Modified);
  EXPECT_EQ(files[1].old_path, std::nullopt);
  EXPECT_TRUE(files[2].binary);
}

TEST(DiffParse, Similarity) {
  struct Case {
    std::string line;
    std::optional<std::uint8_t> similarity;
  };
  // The value has to fit in eight bits, so 256 gives no similarity, but it is not held to 100 or
  // below by these cases. An unreadable value leaves the field empty and the file is still
  // reported.
  const Case cases[] = {
      {"similarity index 87%", 87},          {"similarity index 100%%", 100},
      {"similarity index +5%", 5},           {"similarity index 256%", std::nullopt},
      {"similarity index x%", std::nullopt}, {"similarity index %", std::nullopt},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.line);
    const auto files = parse("diff --git a/a b/b\n" + c.line + "\nrename from a\nrename to b\n");
    ASSERT_EQ(files.size(), 1u);
    EXPECT_EQ(files[0].similarity, c.similarity);
  }
}

TEST(DiffParse, Paths) {
  struct Case {
    std::string text;
    std::string path;
    std::optional<std::string> old_path;
  };
  // old_path is set when the two sides differ and empty when they agree. For "a/x b/bin b/x
  // b/bin", cutting at the first " b/" would give "x" and "bin b/x b/bin", so equal halves are
  // tried for. "a/x b/y b/z" has no equal halves and is cut at the first " b/", into "x" and "y
  // b/z". When no line names a path, the file is still returned with an empty one.
  const Case cases[] = {
      // a space in the name: git ends the header paths with a tab
      {"diff --git a/my file.txt b/my file.txt\n--- a/my file.txt\t\n+++ b/my file.txt\t\n", "my file.txt",
       std::nullopt},
      // quoted names with octal escapes for bytes that are not ASCII
      {"diff --git \"a/caf\\303\\251.txt\" \"b/caf\\303\\251.txt\"\n"
       "--- \"a/caf\\303\\251.txt\"\n+++ \"b/caf\\303\\251.txt\"\n",
       "caf\xC3\xA9.txt", std::nullopt},
      // only the diff --git line: both sides quoted
      {"diff --git \"a/tab\\there\" \"b/tab\\there\"\nold mode 100644\nnew mode 100755\n", "tab\there", std::nullopt},
      // only the head side quoted
      {"diff --git \"a/q\\\"x\" b/plain\nrename from q\"x\nrename to plain\n", "plain", "q\"x"},
      // a base path that differs from the head path is kept for a modification
      {"diff --git a/x b/y\n--- a/x\n+++ b/y\n", "y", "x"},
      // a folder named "x b": the same path twice is split in the middle
      {"diff --git a/x b/bin b/x b/bin\nindex 1111111..2222222 100644\n"
       "Binary files a/x b/bin and b/x b/bin differ\n",
       "x b/bin", std::nullopt},
      {"diff --git a/x b/y b/z\nold mode 100644\nnew mode 100755\n", "y b/z", "x"},
      // no " b/" on the line: the header lines fill the paths in
      {"diff --git weird\n--- a/k\n+++ b/k\n", "k", std::nullopt},
      {"diff --git weird\nold mode 100644\n", "", std::nullopt},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text);
    const auto files = parse(c.text);
    ASSERT_EQ(files.size(), 1u);
    EXPECT_EQ(files[0].path, c.path);
    EXPECT_EQ(files[0].old_path, c.old_path);
  }
}

// Lines end at the line feed alone, so a change of line endings stays visible as a difference in
// the text.
TEST(DiffParse, CarriageReturnsStayInTheCode) {
  const auto files = parse("diff --git a/w.txt b/w.txt\n--- a/w.txt\n+++ b/w.txt\n@@ -1 +1 @@\n-old\r\n+new\r\n");
  ASSERT_EQ(files.size(), 1u);
  EXPECT_EQ(files[0].hunks[0].lines, (Lines{{'-', "old\r", 1, none}, {'+', "new\r", none, 1}}));
}

TEST(DiffUnquote, Escapes) {
  struct Case {
    std::string in;
    std::string out;
  };
  // Text is unquoted when it has a quote at both ends, which takes at least two characters. An
  // octal escape takes up to three characters: \101 is 65, the letter A, and the B after it is
  // plain text. If those characters are not octal, as in \1x2, or the value exceeds a byte, as
  // with \400 (256), the result is a question mark. A lone digit before the closing quote stays as
  // it is, and a lone backslash there is dropped.
  const Case cases[] = {
      {"plain", "plain"},
      {"\"", "\""},
      {"\"only open", "\"only open"},
      {"\"\"", ""},
      {"\"caf\\303\\251\"", "caf\xC3\xA9"},
      {"\"a\\tb\\nc\"", "a\tb\nc"},
      {"\"q\\\"b\\\\s\"", "q\"b\\s"},
      {"\"cr\\r bel\\a\"", "cr\r bel\a"},
      {"\"\\1x2z\"", "?z"},
      {"\"\\377\"", "\xEF\xBF\xBD"},  // byte 255 alone is not UTF-8: replaced
      {"\"\\400\"", "?"},
      {"\"\\18\"", "?"},
      {"\"\\12\"", "\n"},
      {"\"x\\5\"", "x5"},
      {"\"end\\\"", "end"},
      {"\"\\1\xC3\"", std::string("\0", 1)},
      {"\"\\101BC\"", "ABC"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.in);
    EXPECT_EQ(unquote(c.in), c.out);
  }
}

namespace {

// The files a reader hands on for `text`, fed line by line.
std::vector<ReadFile> read_lines(std::string_view text, Keep keep, PathForm form,
                                 std::uint64_t max_numbers = UINT64_MAX) {
  std::vector<ReadFile> files;
  // The callback writes into files by reference, so files has to be declared before the reader and
  // outlive it.
  Reader reader(
      keep, form, [&](ReadFile&& f) { files.push_back(std::move(f)); }, max_numbers);
  std::size_t pos = 0;
  while (pos < text.size()) {
    const auto nl = text.find('\n', pos);
    reader.line(text.substr(pos, nl - pos));
    // Without a final line feed nl is npos: substr then stops at the end of the text, but npos + 1
    // would wrap to 0 and start the loop over.
    pos = nl == std::string_view::npos ? text.size() : nl + 1;
  }
  // The last file has no following header to end it, so finish() must come before files is
  // returned.
  reader.finish();
  return files;
}

const char* const kTwoFiles =
    "diff --git \"a/x\\377.txt\" \"b/x\\377.txt\"\n"
    "index 1111111..2222222 100644\n"
    "--- \"a/x\\377.txt\"\n"
    "+++ \"b/x\\377.txt\"\n"
    "@@ -1,0 +2,2 @@\n"
    "+one\n"
    "+two\n"
    "@@ -5 +6 @@\n"
    "-old\n"
    "+new\n"
    "diff --git a/y.txt b/y.txt\n"
    "index 3333333..4444444 100644\n"
    "--- a/y.txt\n"
    "+++ b/y.txt\n"
    "@@ -0,0 +1,3 @@\n"
    "+a\n"
    "+b\n"
    "+c\n";

}  // namespace

// The line numbers alone, as the changed files of a run read them: the same numbers and counts
// as the lines kept whole, quoted paths to the bytes they stand for.
TEST(DiffReader, NumbersAndBytePaths) {
  const auto numbers = read_lines(kTwoFiles, Keep::Numbers, PathForm::Bytes);
  const auto lines = read_lines(kTwoFiles, Keep::Lines, PathForm::Text);
  ASSERT_EQ(numbers.size(), 2u);
  ASSERT_EQ(lines.size(), 2u);
  EXPECT_EQ(numbers[0].diff.path, "x\xFF.txt");
  EXPECT_EQ(lines[0].diff.path, "x\xEF\xBF\xBD.txt");
  EXPECT_EQ(lines[0].diff, parse(kTwoFiles)[0]);
  for (std::size_t i = 0; i < 2; ++i) {
    SCOPED_TRACE(i);
    EXPECT_TRUE(numbers[i].diff.hunks.size() == lines[i].diff.hunks.size());
    // With Keep::Numbers the hunks remain but hold no lines; the numbers are in the ReadFile's own
    // vectors.
    for (const auto& h : numbers[i].diff.hunks) EXPECT_TRUE(h.lines.empty());
    EXPECT_EQ(numbers[i].added_lines, lines[i].diff.added_lines());
    EXPECT_EQ(numbers[i].removed_lines, lines[i].diff.removed_lines());
    EXPECT_EQ(numbers[i].diff.added, lines[i].diff.added);
    EXPECT_EQ(numbers[i].diff.removed, lines[i].diff.removed);
    EXPECT_TRUE(numbers[i].complete);
  }
  EXPECT_EQ(numbers[0].added_lines, (std::vector<std::uint32_t>{2, 3, 6}));
  EXPECT_EQ(numbers[0].removed_lines, (std::vector<std::uint32_t>{5}));
}

// Past the cap the numbers stop being kept, the counts stay exact, and each file that lost a
// number says so.
TEST(DiffReader, CapOnKeptNumbers) {
  struct Case {
    std::uint64_t cap;
    std::vector<std::uint32_t> first, second;
    bool first_complete, second_complete;
  };
  const Case cases[] = {
      {100, {2, 3, 6}, {1, 2, 3}, true, true}, {7, {2, 3, 6}, {1, 2, 3}, true, true}, {5, {2, 3, 6}, {1}, true, false},
      {4, {2, 3, 6}, {}, true, false},         {2, {2, 3}, {}, false, false},         {0, {}, {}, false, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.cap);
    const auto files = read_lines(kTwoFiles, Keep::Numbers, PathForm::Bytes, c.cap);
    ASSERT_EQ(files.size(), 2u);
    EXPECT_EQ(files[0].added_lines, c.first);
    EXPECT_EQ(files[1].added_lines, c.second);
    EXPECT_EQ(files[0].complete, c.first_complete);
    EXPECT_EQ(files[1].complete, c.second_complete);
    EXPECT_EQ(files[0].diff.added, 3u);
    EXPECT_EQ(files[0].diff.removed, 1u);
    EXPECT_EQ(files[1].diff.added, 3u);
  }
}

// The texts of each file are its own, whatever the files before it held: a large one (handed
// on as it grew), a file of no hunk after it, small ones after a side past the cap, and the
// note of a last line without its line feed.
TEST(DiffReader, TextsAreEachFilesOwn) {
  std::string large_base, large_head;
  std::string text =
      "diff --git a/big.txt b/big.txt\n"
      "--- a/big.txt\n"
      "+++ b/big.txt\n"
      "@@ -1,3000 +1,3000 @@\n";
  for (int i = 0; i < 3000; ++i) {
    const std::string line = "line " + std::to_string(i) + " of a text long enough";
    text += (i == 7 ? "-" : " ") + line + "\n";
    large_base += line + "\n";
    if (i == 7) {
      text += "+changed\n";
      large_head += "changed\n";
    } else {
      large_head += line + "\n";
    }
  }
  text +=
      "diff --git a/logo.png b/logo.png\n"
      "Binary files a/logo.png and b/logo.png differ\n"
      "diff --git a/cut.txt b/cut.txt\n"
      "--- a/cut.txt\n"
      "+++ b/cut.txt\n"
      "@@ -1,2 +1 @@\n"
      "-" +
      std::string(210'000, 'x') +
      "\n"
      " kept\n"
      "diff --git a/last.txt b/last.txt\n"
      "--- a/last.txt\n"
      "+++ b/last.txt\n"
      "@@ -1 +1 @@\n"
      "-old\n"
      "\\ No newline at end of file\n"
      "+new\n";
  std::vector<ReadFile> files;
  // The last argument caps the text of one side, not of the whole file: the removed line of
  // 210,000 characters in cut.txt costs the base text, and the head text is kept.
  Reader reader(
      Keep::Texts, PathForm::Bytes, [&](ReadFile&& f) { files.push_back(std::move(f)); }, UINT64_MAX, 200'000);
  std::size_t pos = 0;
  while (pos < text.size()) {
    const auto nl = text.find('\n', pos);
    reader.line(std::string_view(text).substr(pos, nl - pos));
    pos = nl + 1;
  }
  reader.finish();
  ASSERT_EQ(files.size(), 4u);
  // Comparing inside EXPECT_TRUE keeps a failure from printing both large texts.
  EXPECT_TRUE(files[0].old_text == large_base) << "the large base text is not the file's";
  EXPECT_TRUE(files[0].new_text == large_head) << "the large head text is not the file's";
  EXPECT_EQ(files[0].removed_lines, (std::vector<std::uint32_t>{8}));
  EXPECT_EQ(files[0].added_lines, (std::vector<std::uint32_t>{8}));
  EXPECT_FALSE(files[1].old_text) << "a file of no hunk has no text";
  EXPECT_FALSE(files[1].new_text) << "a file of no hunk has no text";
  EXPECT_TRUE(files[1].added_lines.empty() && files[1].removed_lines.empty());
  EXPECT_FALSE(files[2].old_text) << "a side past the cap has no text";
  EXPECT_EQ(files[2].new_text, std::optional<std::string>("kept\n"));
  // Losing the text does not lose the number: the oversized line is still listed as removed.
  EXPECT_EQ(files[2].removed_lines, (std::vector<std::uint32_t>{1}));
  EXPECT_TRUE(files[2].added_lines.empty()) << "the numbers of a file are its own";
  // The note follows the removed line, so it takes the line feed from the base text and leaves the
  // head text with its own.
  EXPECT_EQ(files[3].old_text, std::optional<std::string>("old"));
  EXPECT_EQ(files[3].new_text, std::optional<std::string>("new\n"));
}
