// The run lookups of the reviewer-facing tools: decisions by remark, discussion and retour
// summaries, the retaining retour, sides, and the reference checker's pieces.
#include "agent/mcp/store/lookups.hpp"

#include <gtest/gtest.h>

#include "agent/reads.hpp"
#include "agent/tests/review_run.hpp"
#include "core/tests/support/json_values.hpp"

namespace vintrel_agent::mcp::store {
namespace {

namespace review = vintrel_core::review;
using vintrel_core::json::to_compact;
using vintrel_test::parse_json;

// Checks the lookups that turn a run's held records into what the tools show, and the helpers of
// the reference checker. Most tests pass hand-built records or parsed JSON straight to one
// function; the file cache is tested on a run folder on disk, through a RunStore. Entries of the
// wrong shape are mixed into the JSON inputs to show that they are skipped without failing the
// whole lookup.
TEST(Lookups, DecisionsByRemarkTheLatestWins) {
  review::HeldDecision drop;
  drop.id = "R-1";
  drop.decision = review::DecisionKind::Drop;
  drop.reason = review::DropReason::Off;
  review::HeldDecision take = drop;
  take.decision = review::DecisionKind::Take;
  take.reason.reset();
  take.by = review::Author::Agent;
  auto m = decision_map({drop, take});
  // The later decision replaces the earlier one as a whole, so no `reason` of the drop is left in
  // the take. An author that was not set is not written either.
  ASSERT_EQ(m.size(), 1u);
  EXPECT_EQ(to_compact(m["R-1"]), R"({"decision":"take","by":"agent"})");
  EXPECT_EQ(to_compact(decision_map({drop})["R-1"]), R"({"decision":"drop","reason":"off"})");
}

TEST(Lookups, RetourSummariesShowOnlyWhatTheRetourHas) {
  review::Draft bare;
  bare.id = "D-1";
  bare.body = "Mot";
  bare.created_at = "2026-01-01T00:00:00.000Z";
  review::Draft full = bare;
  full.id = "D-2";
  full.points = {{review::PointKind::Impact, "i"}};
  full.bare = true;
  full.label = review::Label::Sug;
  full.in_reply_to = "disc-9";
  full.updated_at = "2026-01-02T00:00:00.000Z";
  full.by = review::Author::Agent;
  review::Draft published = bare;
  published.id = "D-3";
  published.published = review::Published{"at", "r1", std::nullopt, std::nullopt};
  // The map turns the discussion id `disc-9` into the short id `T-4` shown to the reader.
  // `version` is the update time, or the creation time when there was no update; a published
  // retour has none.
  const auto out = retour_summaries({bare, full, published}, std::nullopt, {{"disc-9", "T-4"}}, {}, true);
  ASSERT_EQ(out.size(), 3u);
  EXPECT_EQ(to_compact(out[0]), R"({"id":"D-1","body":"Mot","published":false,"version":"2026-01-01T00:00:00.000Z"})");
  EXPECT_EQ(
      to_compact(out[1]),
      R"({"id":"D-2","body":"Mot","points":[{"kind":"impact","text":"i"}],"bare":true,"label":"sug","inReplyTo":"T-4","by":"agent","published":false,"version":"2026-01-02T00:00:00.000Z"})");
  EXPECT_EQ(to_compact(out[2]), R"({"id":"D-3","body":"Mot","published":true})");
  // A list of ids keeps just the retours it names.
  EXPECT_EQ(retour_summaries({bare, full}, std::vector<std::string>{"D-2"}, {}, {}, false).size(), 1u);
}

// A citation with a key names the remark that has the key today; without one, its id as written.
TEST(Lookups, TheCitedIdIsTheRemarksOfToday) {
  // The remark without an id is not recorded, which leaves two.
  const RemarkIds today = remark_ids(parse_json(
      R"({"notes":[{"id":"R-1","claim":"new"},{"id":"R-10","key":"K-aaaaaaaaaaaa","claim":"old"},{"claim":"no id"}]})"));
  EXPECT_EQ(today.size(), 2u);
  const struct {
    review::Cite cite;
    std::optional<std::string> shown;
  } table[] = {
      {{review::CiteKind::Remark, "R-1", "K-aaaaaaaaaaaa", std::nullopt}, "R-10"},
      {{review::CiteKind::Remark, "R-1", "K-bbbbbbbbbbbb", std::nullopt}, std::nullopt},  // gone from the view
      {{review::CiteKind::Remark, "R-1", std::nullopt, std::nullopt}, "R-1"},
      {{review::CiteKind::Answer, "Q-3", std::nullopt, std::nullopt}, "Q-3"},
  };
  // The key outranks the id: the first citation says R-1, but its key now belongs to R-10, while
  // R-1 is another remark. A key found nowhere gives nothing and does not fall back to the id.
  for (const auto& row : table)
    EXPECT_EQ(cited_id(row.cite, today), row.shown) << row.cite.id << " " << row.cite.key.value_or("(no key)");
}

TEST(Lookups, TheRetainingRetourMatchesByKeyElseById) {
  review::Draft by_id;
  by_id.id = "D-1";
  by_id.cites = review::Cite{review::CiteKind::Remark, "R-2", std::nullopt, std::nullopt};
  review::Draft by_key = by_id;
  by_key.id = "D-2";
  by_key.cites = review::Cite{review::CiteKind::Remark, "R-9", "K-aaaaaaaaaaaa", std::nullopt};
  review::Draft answer = by_id;
  answer.id = "D-3";
  answer.cites->kind = review::CiteKind::Answer;
  // The answer comes first and cites R-2 too, so a search that ignored the kind of citation would
  // return D-3.
  const std::vector<review::Draft> all = {answer, by_key, by_id};
  EXPECT_EQ(retaining_draft(all, "R-2", std::nullopt)->id, "D-1");
  EXPECT_EQ(retaining_draft(all, "R-5", std::string("K-aaaaaaaaaaaa"))->id, "D-2");
  // D-2 cites R-9, but its key differs from the one asked for, so the equal id does not make a
  // match.
  EXPECT_EQ(retaining_draft(all, "R-9", std::string("K-bbbbbbbbbbbb")), nullptr);
}

TEST(Lookups, SidesAndDiscussions) {
  // A side may come as a plain string or as an object with the side as its member and null as
  // value.
  EXPECT_EQ(read_side(Value("base")).value(), Side::Base);
  EXPECT_EQ(read_side(parse_json(R"({"head":null})")).value(), Side::Head);
  EXPECT_NE(read_side(Value("left")).error().find("`base`"), std::string::npos);
  EXPECT_FALSE(read_side(Value(3)));
  review::Discussion d;
  d.id = "g1";
  d.short_id = "T-1";
  // The body is one character over the limit: 401 becomes 399 and the ellipsis, 400 characters in
  // all.
  d.notes = {{"s.aubry", "SA", std::string(401, 'b'), "at", true}};
  const auto s = discussion_summaries({d}, std::nullopt);
  ASSERT_EQ(s.size(), 1u);
  EXPECT_EQ(s[0]["notes"][0]["body"].get<std::string>(), std::string(399, 'b') + "…");
  EXPECT_FALSE(s[0].contains("path"));
  EXPECT_TRUE(discussion_summaries({d}, std::vector<std::string>{"T-2"}).empty());
}

TEST(Lookups, ReferenceCheckerPieces) {
  // Files with the status `outside` do not count as changed, and a path that is not a string is
  // passed over.
  EXPECT_EQ(changed_paths(parse_json(R"([{"path":"a"},{"path":"b","status":"outside"},{"path":1}])")),
            (std::set<std::string>{"a"}));
  const Value notes = parse_json(R"([{"id":"R-1"},{"id":2},{}])");
  EXPECT_EQ(item_ids(&notes), std::vector<std::string>{"R-1"});
  // A null pointer stands for an absent list and gives no ids.
  EXPECT_TRUE(item_ids(nullptr).empty());
  const Value lines =
      parse_json(R"([{"t":"-","o":3,"n":4},{"t":"+","n":5,"code":"x"},{"t":" ","n":-1},{"code":"no t"}])");
  // The entry without `t` is dropped, so three of four remain. The third keeps its place, but -1
  // is no line number and is left unset.
  const auto hl = hunk_lines(&lines);
  ASSERT_EQ(hl.size(), 3u);
  EXPECT_FALSE(hl[2].new_number);
  // The removed line carries `n` 4 in the input, yet only lines present on the new side are
  // listed.
  EXPECT_EQ(new_line_numbers(hl), std::vector<std::uint64_t>{5});
  EXPECT_EQ(range_texts({{1, 2}, {3, 4}, {5, 6}}, 2), (std::vector<std::string>{"1-2", "3-4"}));
  // Line numbers start at 1 and both ends are included; a range whose start lies after its end is
  // empty.
  EXPECT_EQ(range_lines({"a", "b", "c"}, 2, 3),
            (std::vector<std::pair<std::uint64_t, std::string>>{{2, "b"}, {3, "c"}}));
  EXPECT_TRUE(range_lines({"a"}, 2, 1).empty());
}

TEST(Lookups, FileLinesReadEachFileOnceAndKeepItsRefusal) {
  testing::ReviewRun run;
  vintrel_test::write_file(run.head() / "crlf.txt", "a\r\nb\n");
  RunStore s(run.run(), run.base(), run.head());
  FileLines cache(s);
  // Lines are split at the line feed alone, so the carriage return stays, and the final line feed
  // opens no empty third line.
  EXPECT_EQ(cache.lines(Side::Head, "crlf.txt").value(), (std::vector<std::string>{"a\r", "b"}));
  const auto& first = cache.lines(Side::Head, ".ssh/id_rsa");
  ASSERT_FALSE(first);
  // The same address shows that the refusal itself was kept, not made again. References handed out
  // must therefore stay valid across later calls.
  EXPECT_EQ(&cache.lines(Side::Head, ".ssh/id_rsa"), &first);
  // Changed on disk after the first read: the check keeps what it read.
  vintrel_test::write_file(run.head() / "crlf.txt", "other\n");
  // The file now has one line, so a count of two can only come from the first read.
  EXPECT_EQ(cache.lines(Side::Head, "crlf.txt").value().size(), 2u);
}

TEST(Lookups, ReadsLinesAndUnopenedPaths) {
  const auto lines = reads::reads_lines("{\"paths\":[\"./a//b\",7,\"\",\".\"]}\n\nnot json\n[1]\n{\"x\":1}");
  ASSERT_EQ(lines.size(), 2u);
  // `./a//b` is normalised to `a/b`; the number, the empty string and `.` name no file and are
  // dropped.
  EXPECT_EQ(reads::read_paths(lines[0]), std::vector<std::string>{"a/b"});
  EXPECT_TRUE(reads::read_paths(Value(3)).empty());
  const Value doc = parse_json(R"({"files":[{"path":"a/b"},{"path":"c","status":"outside"},{"path":"d"}]})");
  // `a/b` was read and `c` is outside, which leaves `d`.
  EXPECT_EQ(reads::unopened_paths(doc, {"a/b"}, {}), std::vector<std::string>{"d"});
  EXPECT_TRUE(reads::unopened_paths(Value::object(), {}, {}).empty());
}

}  // namespace
}  // namespace vintrel_agent::mcp::store
