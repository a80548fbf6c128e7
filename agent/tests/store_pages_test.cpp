// The pure helpers of the read tools: hunk pages, path arguments, file summaries, the facts'
// path filter and the whole-word search.
#include "agent/mcp/store/pages.hpp"

#include <gtest/gtest.h>

#include "core/json.hpp"
#include "core/tests/support/json_values.hpp"

namespace vintrel_agent::mcp::store {
namespace {

using vintrel_test::keys_of;
using vintrel_test::parse_json;

// The lines are single digits, not objects, so each costs two bytes with its comma. Even 5000 of
// them take about 10,000 bytes, which lets a test reach the line limit long before the byte limit.
Value hunk_of(std::size_t n, const std::string& header = "@@ -1 +1 @@", std::size_t first = 0) {
  Value lines = Value::array();
  for (std::size_t i = 0; i < n; ++i) lines.push_back((first + i) % 10);
  return Value{{"header", header}, {"lines", std::move(lines)}};
}

// `source` is set first, so the key lists checked below show both what page_hunks adds and that it
// adds after the keys already there.
Value page(Value hunks, std::uint64_t offset) {
  Value a = Value::object();
  a["source"] = "view.json";
  page_hunks(a, std::move(hunks), offset);
  return a;
}

// The two pages must join without a gap or an overlap: 4000 lines from offset 0, then the
// remaining 1000 from offset 4000. `totalLines` counts the whole diff and not the page.
TEST(PageHunks, LongDiffsComeInPagesOfAtMost4000Lines) {
  const Value first = page(Value::array({hunk_of(5000)}), 0);
  EXPECT_EQ(keys_of(first), (std::vector<std::string>{"source", "hunks", "totalLines", "nextOffset", "truncated"}));
  EXPECT_EQ(first["hunks"][0]["lines"].size(), 4000u);
  EXPECT_EQ(first["totalLines"], 5000);
  EXPECT_EQ(first["nextOffset"], 4000);
  EXPECT_EQ(first["truncated"],
            "diff cut after 4000 of 5000 lines; call diff again with offset 4000, or read the file tool");
  const Value second = page(Value::array({hunk_of(5000)}), 4000);
  // The header is repeated when a page starts in the middle of a hunk.
  EXPECT_EQ(second["hunks"][0]["header"], "@@ -1 +1 @@");
  EXPECT_EQ(second["hunks"][0]["lines"].size(), 1000u);
  EXPECT_EQ(second["offset"], 4000);
  EXPECT_FALSE(second.contains("nextOffset"));
  EXPECT_FALSE(second.contains("truncated"));
  // Exactly 4000 lines fit whole.
  EXPECT_FALSE(page(Value::array({hunk_of(4000)}), 0).contains("truncated"));
}

TEST(PageHunks, ByteBudgetOffsetsAndMalformedHunks) {
  struct Case {
    const char* name;
    Value hunks;
    std::uint64_t offset;
    std::size_t hunks_given;
    std::uint64_t total;
    std::optional<std::uint64_t> next;
  };
  // Lines of exactly 149 bytes of compact JSON under a 20-byte header: 399 fit in 60,000 bytes.
  Value wide = Value::object();
  wide["header"] = std::string(20, 'h');
  Value lines = Value::array();
  // The probe measures the JSON around an empty `code`, 19 bytes, so the padding comes to 130
  // characters and the line to 149. With its comma a line costs 150: 399 lines and the header make
  // 59,870 bytes, and one more line would make 60,020.
  const std::string probe = vintrel_core::json::to_compact(Value{{"t", "+"}, {"code", ""}});
  for (int i = 0; i < 500; ++i) lines.push_back(Value{{"t", "+"}, {"code", std::string(149 - probe.size(), 'x')}});
  wide["lines"] = lines;
  ASSERT_EQ(vintrel_core::json::to_compact(wide["lines"][0]).size(), 149u);
  // The first line alone is over the byte budget. It is still given, on a page of its own, because
  // a page without lines would leave the caller at the same offset for ever.
  Value huge_line = Value::array({Value{{"header", "@@"},
                                        {"lines", Value::array({Value{{"t", "+"}, {"code", std::string(70000, 'y')}},
                                                                Value{{"t", "+"}, {"code", "z"}}})}}});
  // In the malformed row only the last entry has an array under `lines`, so it alone is given and
  // counted, even without a header. The others are passed over without an error.
  const std::vector<Case> cases = {
      {"empty", Value::array(), 0, 0, 0, std::nullopt},
      {"399 wide lines", Value::array({wide}), 0, 1, 500, 399},
      {"offset beyond the end", Value::array({hunk_of(3)}), 10, 0, 3, std::nullopt},
      {"offset inside the second hunk", Value::array({hunk_of(3, "@@ a @@"), hunk_of(4, "@@ b @@")}), 5, 1, 7,
       std::nullopt},
      {"one line over the budget", huge_line, 0, 1, 2, 1},
      {"malformed hunks", parse_json(R"([{"header":"x"},{"header":"y","lines":"no"},3,{"lines":[{"t":"+"}]}])"), 0, 1,
       1, std::nullopt},
  };
  for (const auto& c : cases) {
    const Value a = page(c.hunks, c.offset);
    EXPECT_EQ(a["hunks"].size(), c.hunks_given) << c.name;
    EXPECT_EQ(a["totalLines"], c.total) << c.name;
    EXPECT_EQ(a.contains("nextOffset"), c.next.has_value()) << c.name;
    if (c.next) {
      EXPECT_EQ(a["nextOffset"], *c.next) << c.name;
    }
    // The answer names its offset only when it is not zero.
    EXPECT_EQ(a.contains("offset"), c.offset != 0) << c.name;
  }
  // Offsets count lines across hunks: 5 skips the three lines of the first hunk and two of the
  // second, which leaves two.
  const Value inside = page(Value::array({hunk_of(3, "@@ a @@"), hunk_of(4, "@@ b @@")}), 5);
  EXPECT_EQ(inside["hunks"][0]["header"], "@@ b @@");
  EXPECT_EQ(inside["hunks"][0]["lines"].size(), 2u);
  // An offset past the end is answered as the total, here 3 for 10.
  EXPECT_EQ(page(Value::array({hunk_of(3)}), 10)["offset"], 3);
  // Not an array: nothing added.
  EXPECT_EQ(keys_of(page(Value("x"), 0)), std::vector<std::string>{"source"});
}

TEST(PageHunks, BudgetReachedAtTheFirstLineOfANewHunkLeavesThatHunkOut) {
  Value big = Value::object();
  big["header"] = "@@ 1 @@";
  Value lines = Value::array();
  lines.push_back(Value{{"t", "+"}, {"code", std::string(59950, 'a')}});
  big["lines"] = lines;
  // The single line of the first hunk nearly fills the page. The second hunk must then be left out
  // whole, not shown as a header with no lines, and offset 1 leads to its first line.
  const Value a = page(Value::array({big, hunk_of(1, "@@ 2 @@")}), 0);
  ASSERT_EQ(a["hunks"].size(), 1u);
  EXPECT_EQ(a["nextOffset"], 1);
}

// The notes take over 200,000 bytes against a budget of 60,000, so they alone have to shrink; the
// small `criteria` section must come through untouched.
TEST(TrimToBudget, TheLargestSectionLosesItsLastItemsFirst) {
  Value notes = Value::array();
  for (int i = 0; i < 200; ++i)
    notes.push_back(Value{{"id", "R-" + std::to_string(i)}, {"claim", std::string(1000, 'n')}});
  Value answer = Value::object();
  answer["format"] = "vintrel-view/1";
  answer["criteria"] = Value::array({Value{{"id", "C-1"}}});
  answer["notes"] = notes;
  const auto counts = trim_to_budget(answer, 60000);
  ASSERT_EQ(counts.size(), 1u);
  const std::size_t kept = answer["notes"].size();
  // The count is of dropped items, so dropped and kept add up to 200.
  EXPECT_EQ(counts.at("notes"), 200 - kept);
  // The last note kept still has the id of its own index, which shows that the cut was made from
  // the end.
  EXPECT_EQ(answer["notes"][kept - 1]["id"], "R-" + std::to_string(kept - 1));
  // The sum leaves 120 bytes beside the trimmed answer, the same allowance that the tie case below
  // adds to its budget.
  EXPECT_LE(vintrel_core::json::to_compact(answer).size() + 40 + 80, 60000u);
  EXPECT_EQ(answer["criteria"].size(), 1u);
}

TEST(TrimToBudget, TiesObjectsEmptiedArraysAndTinyBudgets) {
  // Two sections of equal size: the later one loses first.
  const std::string x(100, 'x');
  Value tie = Value{{"format", "f"}, {"a", Value::array({x, x})}, {"b", Value::array({x, x})}};
  // Dropping one item of 100 characters (102 bytes and its comma) and counting the section fits.
  auto counts = trim_to_budget(tie, vintrel_core::json::to_compact(tie).size() - 103 + 40 + 80);
  EXPECT_EQ(counts, (std::map<std::string, std::uint64_t>{{"b", 1}}));
  EXPECT_EQ(tie["b"].size(), 1u);
  EXPECT_EQ(tie["a"].size(), 2u);
  // An object section goes whole and counts one.
  Value obj = parse_json(R"({"format":"f","brief":{"text":"aaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaa"},"n":[1]})");
  counts = trim_to_budget(obj, 125);
  EXPECT_EQ(counts.at("brief"), 1u);
  EXPECT_FALSE(obj.contains("brief"));
  // Nothing but the format left: every other section goes, emptied arrays one more time.
  Value all = parse_json(R"({"format":"vintrel-view/1","a":[1,2],"b":"t"})");
  // No trimming can reach 10 bytes, so this also shows that the loop ends. `a` counts 3, for its
  // two items and then the emptied array itself; `b`, a string, counts one. `format` stays
  // although it is over the budget.
  counts = trim_to_budget(all, 10);
  EXPECT_EQ(counts, (std::map<std::string, std::uint64_t>{{"a", 3}, {"b", 1}}));
  EXPECT_EQ(keys_of(all), std::vector<std::string>{"format"});
}

// No value means the path is accepted; a string is the refusal to show. Only a part that is
// exactly `..` is refused, so `...` and `..a` pass, and a backslash does not separate parts. The
// NUL row gives its length because a plain literal would end at the NUL.
TEST(RelativePath, AbsoluteAndParentPartsAreRefused) {
  const std::vector<std::pair<std::string, std::optional<std::string>>> cases = {
      {"", "``: give a path relative to the repository root"},
      {"/etc/hosts", "`/etc/hosts`: give a path relative to the repository root"},
      {"src/../secrets", "`src/../secrets`: `..` is not allowed"},
      {"..", "`..`: `..` is not allowed"},
      {"./src/a.rs", std::nullopt},
      {"src//a.rs", std::nullopt},
      {"src/.../a", std::nullopt},
      {"..a/b", std::nullopt},
      {"src/", std::nullopt},
      {"..\\x", std::nullopt},
      {"\\etc\\hosts", std::nullopt},
      {std::string("a\0b", 3), "`a" + std::string(1, '\0') + "b`: a NUL byte is not allowed"},
  };
  for (const auto& [path, want] : cases) EXPECT_EQ(relative_path(path), want) << path;
}

TEST(FileSummary, CountsComeFromTruncatedOrFromTheHunks) {
  const Value clipped = parse_json(
      R"({"path":"a","status":"modified","hunks":[{"lines":[{"t":"+"},{"t":"+"},{"t":"-"}]}],"truncated":{"added":0,"deleted":12}})");
  // `truncated` wins over the hunks, even with a zero: the hunks hold two added lines and one
  // deleted, yet the answer is 0 and 12.
  EXPECT_EQ(vintrel_core::json::to_compact(file_summary(clipped)),
            R"({"path":"a","status":"modified","added":0,"deleted":12,"truncated":{"added":0,"deleted":12}})");
  const Value half = parse_json(
      R"({"zone":"z","path":"b","lang":null,"hunks":[{"lines":[{"t":"+"},{"t":"++"},{"t":"-"}]},{"lines":"x"}],"truncated":{"deleted":4}})");
  // Each count is chosen on its own: `deleted` comes from `truncated`, while `added` is counted
  // from the hunks. There only an exact "+" counts, so "++" adds nothing and the hunk whose lines
  // are a string is skipped. A null `lang` is kept.
  EXPECT_EQ(vintrel_core::json::to_compact(file_summary(half)),
            R"({"path":"b","lang":null,"zone":"z","added":1,"deleted":4,"truncated":{"deleted":4}})");
}

// A path matches itself, what lies below it after a slash, and its items after `#`. Slashes at the
// end of the filter are ignored, and a shared prefix such as `src/authz` is not enough. The
// subject or the source path may match, but a number in either does not.
TEST(FactMatchesPath, FilesFoldersAndItemsOfAFile) {
  const std::vector<std::tuple<const char*, const char*, bool>> cases = {
      {R"({"subject":"src/auth/login.ts"})", "src/auth/", true},
      {R"({"subject":"src/auth#Token"})", "src/auth", true},
      {R"({"subject":"suite","source":{"path":"src/auth"}})", "src/auth//", true},
      {R"({"subject":"src/authz/a.ts"})", "src/auth", false},
      {R"({"subject":"src/api/x.ts#handler"})", "src/api/x.ts", true},
      {R"({"subject":"src/api"})", "src/ap", false},
      {R"({"subject":7,"source":{"path":7}})", "7", false},
  };
  for (const auto& [fact, path, want] : cases)
    EXPECT_EQ(fact_matches_path(parse_json(fact), path), want) << fact << " " << path;
}

// A letter of any script, a digit or an underscore beside the word rules that occurrence out. The
// search must then go on: in "idid id" only the last one counts. An empty word matches nothing.
TEST(ContainsWord, WholeWordsOnlyWithUnicodeLetters) {
  const std::vector<std::tuple<const char*, const char*, bool>> cases = {
      {"the id field", "id", true}, {"my_id", "id", false}, {"id2", "id", false},
      {"éid", "id", false},         {"idé", "id", false},   {"(id)", "id", true},
      {"idid id", "id", true},      {"x", "", false},       {"名id", "id", false},
  };
  for (const auto& [text, word, want] : cases) EXPECT_EQ(contains_word(text, word), want) << text << " / " << word;
}

}  // namespace
}  // namespace vintrel_agent::mcp::store
