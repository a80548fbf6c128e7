// review_get: the remarks with their decisions and retours, the retours within their budget,
// the discussions, and the ids filter.
#include <gtest/gtest.h>

#pragma GCC diagnostic ignored "-Wmissing-field-initializers"

#include "agent/tests/review_fixture.hpp"
#include "core/review/drafts.hpp"
#include "core/tests/support/json_values.hpp"

namespace vintrel_agent::mcp::store {
namespace {

using testing::discussion;
using testing::ReviewFolder;
using vintrel_core::json::to_compact;
using vintrel_test::parse_json;
namespace rv = vintrel_core::review;

// Checks the answer of review_get on folders whose content is written first, by the agent's tools
// or directly as the reviewer's drafts. The answer joins the view's remarks with the decisions and
// drafts made on them, then lists the retours and the discussions. An ids filter and a budget of
// characters each cut that answer down.
constexpr const char* kPublished = "never by you: the reviewer publishes « Ma review » after reading it";

// No ids means everything, while an empty list means nothing. A failed call is recorded and gives
// a null value, so the test goes on.
Value get(RunStore& s, std::optional<std::vector<std::string>> ids = std::nullopt) {
  auto r = s.review_get({std::move(ids)});
  EXPECT_TRUE(r) << (r ? "" : r.error());
  return r ? r.value().value : Value();
}

void add_comment(const ReviewFolder& f, std::string body) {
  rv::NewDraft d;
  d.body = std::move(body);
  ASSERT_TRUE(rv::add_draft(vintrel_core::run::RunPaths(f.run()), d, std::nullopt));
}

TEST(ReviewGet, AnEmptyRunAnswersEmptyLists) {
  vintrel_test::TempDir dir;
  // The folder has no view, journal or discussions: each missing file counts as an empty list and
  // not as an error.
  RunStore s(dir.path(), dir.path() / "base", dir.path() / "head");
  EXPECT_EQ(to_compact(get(s)),
            std::string(R"({"remarks":[],"retours":[],"discussions":[],"published":")") + kPublished + "\"}");
}

TEST(ReviewGet, ShowsRemarksWithDecisionsRetoursAndDiscussions) {
  ReviewFolder f;
  f.discussions(discussion("forge-7", "T-1", true, false, R"("path":"src/app.ts","line":3,)"));
  auto s = f.store();
  // The order of these two calls fixes the numbers used below: the retour on R-2 is D-1 and the
  // reply is D-2.
  ASSERT_TRUE(s->retain({"Q-2", "R-2", std::nullopt, "Allonge la durée du jeton à une heure."}).value().ok);
  ASSERT_TRUE(s->draft_reply({"Q-2", "T-1", "C'est voulu, voir le ticket."}).value().ok);
  const Value all = get(*s);
  ASSERT_EQ(all["remarks"].size(), 3u);
  const Value& r1 = all["remarks"][0];
  EXPECT_EQ(r1["id"], "R-1");
  EXPECT_TRUE(r1["status"].is_null());
  EXPECT_FALSE(r1.contains("title"));
  EXPECT_FALSE(r1.contains("decision"));
  const Value& r2 = all["remarks"][1];
  std::vector<std::string> keys;
  for (auto it = r2.begin(); it != r2.end(); ++it) keys.push_back(it.key());
  // The order of the keys is part of the answer, so the iteration order is compared and not a set.
  EXPECT_EQ(keys, (std::vector<std::string>{"id", "key", "severity", "status", "claim", "title", "at", "decision",
                                            "retour"}));
  EXPECT_EQ(to_compact(r2["decision"]), R"({"decision":"take","by":"agent"})");
  EXPECT_EQ(r2["retour"], "D-1");
  EXPECT_FALSE(all["remarks"][2].contains("title"));  // a null title is left out

  ASSERT_EQ(all["retours"].size(), 2u);
  EXPECT_EQ(all["retours"][0]["cites"], "R-2");
  EXPECT_EQ(all["retours"][0]["by"], "agent");
  EXPECT_EQ(all["retours"][1]["inReplyTo"], "T-1");
  EXPECT_FALSE(all["retours"][1].contains("version"));
  ASSERT_EQ(all["discussions"].size(), 1u);
  EXPECT_EQ(all["discussions"][0]["id"], "T-1");
  EXPECT_EQ(all["published"], kPublished);

  // One filter serves the three lists: R-2 picks a remark and D-2 a retour, and as T-1 is not
  // named the discussions come back empty.
  const Value some = get(*s, std::vector<std::string>{"R-2", "D-2"});
  ASSERT_EQ(some["remarks"].size(), 1u);
  EXPECT_EQ(some["remarks"][0]["id"], "R-2");
  ASSERT_EQ(some["retours"].size(), 1u);
  EXPECT_EQ(some["retours"][0]["id"], "D-2");
  EXPECT_TRUE(some["discussions"].empty());
  const Value none = get(*s, std::vector<std::string>{});
  EXPECT_TRUE(none["remarks"].empty() && none["retours"].empty() && none["discussions"].empty());

  auto versioned = s->review_get({std::nullopt}, true);
  ASSERT_TRUE(versioned);
  EXPECT_TRUE(versioned.value().value["retours"][0].contains("version"));
}

TEST(ReviewGet, RetoursBeyondTheBudgetAreListedByIdOnly) {
  ReviewFolder f;
  // D-1 fits, but a second body of 30000 with its fields passes 60000. The list stops there: D-4,
  // only five characters long, is named by id too.
  for (int i = 0; i < 3; ++i) add_comment(f, std::string(30000, static_cast<char>('a' + i)));
  add_comment(f, "court");
  auto s = f.store();
  const Value v = get(*s);
  ASSERT_EQ(v["retours"].size(), 1u);
  EXPECT_EQ(
      to_compact(v["retoursNotShown"]),
      R"({"ids":["D-2","D-3","D-4"],"why":"the retours above fill this answer (60000 characters): call review_get with these ids to read them"})");

  ReviewFolder one;
  // The first retour is shown whole even at 80000 characters; otherwise no call could ever read
  // it.
  add_comment(one, std::string(80000, 'z'));
  const Value single = get(*one.store());
  EXPECT_EQ(single["retours"].size(), 1u);
  EXPECT_FALSE(single.contains("retoursNotShown"));
}

}  // namespace
}  // namespace vintrel_agent::mcp::store
