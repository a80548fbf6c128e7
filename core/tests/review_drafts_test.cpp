// Draft operations on a real run folder: the rules of a publishable draft, the fold of the
// journal (old lines, unreadable lines, ids reused by another writer), the drafts lock (within a
// process and across processes), and several processes adding drafts at once.
#include <gtest/gtest.h>

#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <set>
#include <thread>

#include "core/journal.hpp"
#include "core/log.hpp"
#include "core/path.hpp"
#include "core/review/decisions.hpp"
#include "core/review/drafts.hpp"
#include "core/review/journal.hpp"
#include "core/run.hpp"
#include "core/tests/support/process.hpp"
#include "core/tests/support/temp_repo.hpp"

namespace vintrel_core::review {
namespace {

using vintrel_test::read_file;
using vintrel_test::TempDir;
using vintrel_test::write_file;

class Drafts : public ::testing::Test {
 protected:
  TempDir dir;
  run::RunPaths paths{dir.path()};
  void ask(const std::string& id) {
    write_file(dir / "threads.jsonl", read_file_or_empty(dir / "threads.jsonl") + R"({"type":"question","id":")" + id +
                                          R"(","at":"2025-01-01T00:00:00.000Z","text":"?"})" + "\n");
  }
  static std::string read_file_or_empty(const fs::path& p) { return fs::exists(p) ? read_file(p) : std::string(); }
  Draft add(NewDraft req, std::optional<std::string> q = std::nullopt) {
    auto d = add_draft(paths, req, q);
    EXPECT_TRUE(d.ok()) << (d ? "" : d.error().text());
    return d ? *d : Draft{};
  }
};

NewDraft comment(std::string body) {
  NewDraft r;
  r.body = std::move(body);
  return r;
}

TEST_F(Drafts, AddWritesOneLineUnderAClaimedIdWithPrivateModes) {
  auto d = add(comment("  Renomme ce champ.  "));
  EXPECT_EQ(d.id, "D-1");
  EXPECT_EQ(d.body, "Renomme ce champ.");
  const std::string text = read_file(paths.drafts());
  EXPECT_EQ(text, R"({"id":"D-1","body":"Renomme ce champ.","side":"head","createdAt":")" + d.created_at + "\"}\n");
  EXPECT_TRUE(fs::exists(paths.ids() / "D-1"));
  struct stat st {};
  ASSERT_EQ(::stat(paths.drafts().c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0600u);
  ASSERT_EQ(::stat((dir / "drafts.lock").c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0600u);
  EXPECT_EQ(add(comment("Deux")).id, "D-2");
}

struct RuleCase {
  const char* name;
  NewDraft req;
  const char* error;  // nullptr: accepted
};
// A case prints as its name in test listings and failures.
[[maybe_unused]] void PrintTo(const RuleCase& c, std::ostream* os) { *os << c.name; }

NewDraft with(auto f) {
  NewDraft r;
  r.body = "Un mot.";
  f(r);
  return r;
}

class DraftRules : public Drafts, public ::testing::WithParamInterface<RuleCase> {};

TEST_P(DraftRules, RefusedWithTheRuleAndNothingWritten) {
  const auto& c = GetParam();
  auto d = add_draft(paths, c.req, std::nullopt);
  if (!c.error) {
    EXPECT_TRUE(d.ok()) << d.error().text();
    return;
  }
  ASSERT_FALSE(d.ok());
  EXPECT_EQ(d.error().kind(), ReviewError::Kind::Invalid);
  EXPECT_EQ(d.error().text(), c.error);
  EXPECT_FALSE(fs::exists(paths.drafts()));
}

INSTANTIATE_TEST_SUITE_P(
    Rules, DraftRules,
    ::testing::Values(
        RuleCase{"empty", with([](NewDraft& r) { r.body = "   "; }), "a comment cannot be empty"},
        RuleCase{"line_without_path", with([](NewDraft& r) { r.line = 3; }), "a line needs a file path"},
        RuleCase{"line_zero", with([](NewDraft& r) {
                   r.path = "a";
                   r.line = 0;
                 }),
                 "lines start at 1"},
        RuleCase{"end_without_line", with([](NewDraft& r) {
                   r.path = "a";
                   r.end_line = 3;
                 }),
                 "a range needs its first line"},
        RuleCase{"end_before_line", with([](NewDraft& r) {
                   r.path = "a";
                   r.line = 9;
                   r.end_line = 7;
                 }),
                 "a range ends after its first line"},
        RuleCase{"two_claims", with([](NewDraft& r) {
                   r.points = {{PointKind::Claim, "a"}, {PointKind::Impact, "b"}, {PointKind::Claim, "c"}};
                 }),
                 "one \"claim\" point at most"},
        RuleCase{"resolve_without_reply", with([](NewDraft& r) { r.resolve = true; }),
                 "only a reply in a discussion can resolve it"},
        RuleCase{"reply_blank_discussion", with([](NewDraft& r) { r.in_reply_to = "  "; }),
                 "a reply names its discussion"},
        RuleCase{"reply_with_path", with([](NewDraft& r) {
                   r.in_reply_to = "d1";
                   r.path = "a";
                 }),
                 "a reply sits in its discussion: it has no file or line of its own"},
        RuleCase{"reply_resolve_empty_body", with([](NewDraft& r) {
                   r.body = "";
                   r.in_reply_to = "d1";
                   r.resolve = true;
                 }),
                 nullptr},
        RuleCase{"summary_with_label", with([](NewDraft& r) {
                   r.summary = true;
                   r.label = Label::Fix;
                 }),
                 "the summary is a general comment: no file, discussion, label, citation or remark parts"},
        RuleCase{"cite_bad_remark", with([](NewDraft& r) {
                   r.cites = Cite{CiteKind::Remark, "R-1a", std::nullopt, std::nullopt};
                 }),
                 "`R-1a` is not the id of a remark (R-<n>)"},
        RuleCase{"cite_bad_answer", with([](NewDraft& r) {
                   r.cites = Cite{CiteKind::Answer, "R-1", std::nullopt, std::nullopt};
                 }),
                 "`R-1` is not the id of a question (Q-<n>)"},
        RuleCase{"cite_bad_key", with([](NewDraft& r) {
                   r.cites = Cite{CiteKind::Remark, "R-1", std::string("K-ABCDEF012345"), std::nullopt};
                 }),
                 "`K-ABCDEF012345` is not a remark key (K- and 12 hex digits)"}),
    [](const auto& info) { return std::string(info.param.name); });

TEST_F(Drafts, NewDraftShapesTheRequest) {
  NewDraft r = comment("b");
  r.path = " src/a.ts ";
  r.line = 4;
  r.end_line = 4;
  r.title = "  Le   cache\n expire ";
  r.points = {{PointKind::Impact, " i "}, {PointKind::Claim, "c"}, {PointKind::Also, "   "}};
  auto d = new_draft(paths, r, std::nullopt);
  ASSERT_TRUE(d.ok()) << d.error().text();
  EXPECT_EQ(d->id, "");
  EXPECT_EQ(d->path, "src/a.ts");
  EXPECT_EQ(d->line, 4u);
  EXPECT_FALSE(d->end_line);
  EXPECT_EQ(d->title, "Le cache expire");
  EXPECT_EQ(d->points, (std::vector<Point>{{PointKind::Claim, "c"}, {PointKind::Impact, "i"}}));
  EXPECT_FALSE(fs::exists(paths.drafts()));

  NewDraft cited = comment("");
  cited.cites = Cite{CiteKind::Remark, "R-2", std::nullopt, std::string(" x is wrong ")};
  auto c = new_draft(paths, cited, std::nullopt);
  ASSERT_TRUE(c.ok()) << c.error().text();
  EXPECT_EQ(c->points, (std::vector<Point>{{PointKind::Claim, "x is wrong"}}));
}

struct SuggestionCase {
  const char* name;
  const char* text;
  const char* path;
  std::optional<std::string> want;
};
// A case prints as its name in test listings and failures.
[[maybe_unused]] void PrintTo(const SuggestionCase& c, std::ostream* os) { *os << c.name; }

class Suggestion : public ::testing::TestWithParam<SuggestionCase> {};

TEST_P(Suggestion, Normalised) {
  const auto& c = GetParam();
  std::optional<std::string> path;
  if (c.path) path = c.path;
  EXPECT_EQ(normalise_suggestion(c.text, path), c.want);
}

INSTANTIATE_TEST_SUITE_P(
    Cases, Suggestion,
    ::testing::Values(
        SuggestionCase{"fence_removed", "```suggestion\n  x();\n````", "src/a.rs", "  x();"},
        SuggestionCase{"fence_kept_for_markdown", "```suggestion\nx\n```", "README.md", "```suggestion\nx\n```"},
        SuggestionCase{"fence_with_final_line_feed", "```suggestion\nx();\n```\n", "src/a.rs", "x();"},
        SuggestionCase{"fence_crlf_final_line_feed", "```\r\nx();\r\n```\r\n", nullptr, "x();"},
        SuggestionCase{"suggestion_with_range", "```suggestion:-0+1\nx\n```", nullptr, "x"},
        SuggestionCase{"closing_shorter_kept", "````\nx\n```", nullptr, "````\nx\n```"},
        SuggestionCase{"other_language_kept", "```rust\nx\n```", nullptr, "```rust\nx\n```"},
        SuggestionCase{"blank", " \n\t\n ", nullptr, std::nullopt},
        SuggestionCase{"leading_blank_lines_cut", "\n\n    indented\nnext\n", nullptr, "    indented\nnext\n"}),
    [](const auto& info) { return std::string(info.param.name); });

TEST_F(Drafts, SecondSummaryRefusedUntilTheFirstIsDeleted) {
  NewDraft s = comment("Bilan.");
  s.summary = true;
  auto first = add(s);
  auto again = add_draft(paths, s, std::nullopt);
  ASSERT_FALSE(again.ok());
  EXPECT_EQ(again.error().kind(), ReviewError::Kind::Conflict);
  EXPECT_EQ(again.error().text(), first.id + " is already the summary: update it");
  ASSERT_TRUE(delete_draft(paths, first.id, std::nullopt).ok());
  EXPECT_TRUE(add_draft(paths, s, std::nullopt).ok());
}

TEST_F(Drafts, AgentActsOnlyInAnOpenQuestion) {
  ask("Q-1");
  auto d = add(comment("Renomme."), std::string("Q-1"));
  EXPECT_EQ(d.by, Author::Agent);
  EXPECT_EQ(d.created_by, Author::Agent);
  EXPECT_EQ(d.thread, "Q-1");

  // The reviewer's edit takes the words back.
  DraftEdit e;
  e.body = "Renomme ce champ.";
  auto edited = update_draft(paths, d.id, e, std::nullopt);
  ASSERT_TRUE(edited.ok()) << edited.error().text();
  EXPECT_FALSE(edited->by);
  EXPECT_FALSE(edited->thread);
  EXPECT_TRUE(edited->reviewer_edited);
  EXPECT_EQ(edited->created_by, Author::Agent);

  // An edit of `bare` alone leaves the owner as it was.
  DraftEdit b;
  b.bare = true;
  auto bare = update_draft(paths, d.id, b, std::string("Q-1"));
  ASSERT_TRUE(bare.ok());
  EXPECT_FALSE(bare->by);
  EXPECT_TRUE(bare->bare);

  struct Case {
    std::string q;
    ReviewError::Kind kind;
    std::string text;
  };
  write_file(dir / "threads.jsonl", read_file(dir / "threads.jsonl") +
                                        R"({"type":"answer","question":"Q-1","at":"t","status":"answered"})"
                                        "\n");
  for (const auto& c :
       std::vector<Case>{{"Q-x", ReviewError::Kind::Invalid, "`Q-x` is not a question id (Q-<n>)"},
                         {"Q-9", ReviewError::Kind::NotFound, "no question Q-9"},
                         {"Q-1", ReviewError::Kind::Conflict,
                          "Q-1 is answered: the agent acts on « Ma review » only while it answers a question"}}) {
    auto r = add_draft(paths, comment("x"), c.q);
    ASSERT_FALSE(r.ok()) << c.q;
    EXPECT_EQ(r.error().kind(), c.kind);
    EXPECT_EQ(r.error().text(), c.text);
  }
}

TEST_F(Drafts, PublishedDraftsAreClosedAndDeletedOnesGone) {
  write_file(paths.drafts(),
             R"({"id":"D-3","body":"b","side":"head","createdAt":"t","published":{"at":"a","remoteId":"1","url":null}})"
             "\n");
  DraftEdit e;
  e.body = "autre";
  auto u = update_draft(paths, "D-3", e, std::nullopt);
  ASSERT_FALSE(u.ok());
  EXPECT_EQ(u.error().text(), "D-3 is already published: edit it on the merge request");
  auto del = delete_draft(paths, "D-3", std::nullopt);
  ASSERT_FALSE(del.ok());
  EXPECT_EQ(del.error().text(), "D-3 is already published: delete it on the merge request");

  auto d = add(comment("x"));
  EXPECT_EQ(d.id, "D-4");
  ASSERT_TRUE(delete_draft(paths, d.id, std::nullopt).ok());
  auto twice = delete_draft(paths, d.id, std::nullopt);
  ASSERT_FALSE(twice.ok());
  EXPECT_EQ(twice.error().kind(), ReviewError::Kind::NotFound);
  EXPECT_EQ(twice.error().text(), "no draft D-4");
}

TEST_F(Drafts, ChangesWithinOneMillisecondGetDistinctTimes) {
  auto d = add(comment("x"));
  std::set<std::string> seen{d.created_at};
  for (int i = 0; i < 5; ++i) {
    DraftEdit e;
    e.resolve = false;
    auto u = update_draft(paths, d.id, e, std::nullopt);
    ASSERT_TRUE(u.ok());
    EXPECT_TRUE(seen.insert(*u->updated_at).second) << *u->updated_at;
  }
}

TEST_F(Drafts, FoldOfAFixtureJournal) {
  // D-2 first; D-1 created, edited, deleted; D-3 created by the agent then edited by the
  // reviewer in an old line without createdBy; D-4 published by the app; a line that is not
  // JSON, one without createdAt, one of invalid UTF-8, and a torn last line.
  std::string j;
  j += R"({"id":"D-2","body":"deux","side":"head","createdAt":"t2"})"
       "\n";
  j += R"({"id":"D-1","body":"un","side":"head","createdAt":"t1"})"
       "\n";
  j += "not json\n";
  j += R"({"id":"D-1","body":"un bis","side":"head","createdAt":"t1","updatedAt":"u1"})"
       "\n";
  j += R"({"id":"D-9","body":"no time"})"
       "\n";
  j += "{\"id\":\"D-8\",\"body\":\"\xff\xfe\",\"createdAt\":\"t8\"}\n";
  j += R"({"id":"D-3","body":"trois","side":"head","by":"agent","thread":"Q-1","createdAt":"t3"})"
       "\n";
  j += R"({"id":"D-1","body":"un bis","side":"head","createdAt":"t1","updatedAt":"u2","deleted":true})"
       "\n";
  j += R"({"id":"D-3","body":"trois bis","side":"head","createdAt":"t3","updatedAt":"u3"})"
       "\n";
  j +=
      R"({"id":"D-4","body":"q","side":"head","createdAt":"t4","published":{"at":"p","remoteId":"7","url":"https://x"}})"
      "\n";
  j += R"({"id":"D-5","body":"torn)";
  write_file(paths.drafts(), j);

  auto all = fold_drafts(paths);
  ASSERT_TRUE(all.ok());
  std::vector<std::string> ids;
  for (const auto& d : *all) ids.push_back(d.id);
  EXPECT_EQ(ids, (std::vector<std::string>{"D-2", "D-1", "D-3", "D-4"}));
  EXPECT_TRUE((*all)[1].deleted);
  EXPECT_EQ((*all)[1].body, "un bis");
  EXPECT_EQ((*all)[2].body, "trois bis");
  EXPECT_EQ((*all)[2].created_by, Author::Agent);
  EXPECT_TRUE((*all)[2].reviewer_edited);
  EXPECT_EQ((*all)[3].published->url, "https://x");

  auto current = list_drafts(paths);
  ASSERT_TRUE(current.ok());
  EXPECT_EQ(current->size(), 3u);
  auto gone = find_draft(paths, "D-1");
  EXPECT_FALSE(gone.ok());

  // The next append ends the torn line first, and the new id is above every id written.
  auto d = add(comment("après"));
  EXPECT_EQ(d.id, "D-10");
  auto again = fold_drafts(paths);
  ASSERT_TRUE(again.ok());
  EXPECT_EQ(again->back().id, "D-10");
  EXPECT_NE(read_file(paths.drafts()).find("\"torn\n{\"id\":\"D-10\""), std::string::npos);
}

std::vector<std::string> g_said;
void said(vintrel_core::log::Level, std::string_view target, std::string_view message) {
  g_said.push_back(std::string(target) + " " + std::string(message));
}

// A line edited by hand into JSON that is no record of its journal is skipped, and said: the
// draft or the decision it held does not vanish without a word. Lines that are not JSON are
// the journal reader's to tell, once.
TEST_F(Drafts, LinesThatAreNoRecordOfTheirJournalAreSaid) {
  write_file(paths.drafts(), R"({"id":"D-1","body":"un","side":"head","createdAt":"t1"})"
                             "\n"
                             R"({"id":"D-2","body":5,"side":"head","createdAt":"t2"})"
                             "\n"
                             "not json\n"
                             R"({"id":"D-3","body":"trois","side":"head","createdAt":"t3"})"
                             "\n");
  write_file(dir / "decisions.jsonl", R"({"at":"t","head":"h","finding":"R-1","decision":"maybe"})"
                                      "\n"
                                      R"({"at":"t","head":"h","finding":"R-2","decision":"take"})"
                                      "\n");
  g_said.clear();
  vintrel_core::log::set_sink(said);
  auto drafts = fold_drafts(paths);
  auto decisions = list_decisions(dir.path());
  vintrel_core::log::set_sink(nullptr);
  ASSERT_TRUE(drafts.ok());
  ASSERT_EQ(drafts->size(), 2u);
  EXPECT_EQ((*drafts)[1].id, "D-3");
  ASSERT_TRUE(decisions.ok());
  ASSERT_EQ(decisions->size(), 1u);
  const std::string journal = path::to_posix(paths.drafts());
  // Said in the order of the lines: the journal is folded as it is read.
  EXPECT_EQ(g_said, (std::vector<std::string>{
                        "vintrel_core::review " + journal +
                            ": line 2 is not a draft (invalid type: integer `5`, expected a string): skipped",
                        "vintrel_core::journal skipping unreadable line 3 of " + journal +
                            ": expected ident at line 1 column 2",
                        "vintrel_core::review " + path::to_posix(dir / "decisions.jsonl") +
                            ": line 1 is not a decision (unknown variant `maybe`, expected one of `take`, `drop`, "
                            "`rule`, `reopen`, `accept`, `reject`): skipped"}));
}

TEST_F(Drafts, OldCitationLinesGetTheirClaimPoint) {
  write_file(dir / "view.json", R"({"notes":[{"id":"R-1","title":"Cache"}]})");
  write_file(paths.drafts(),
             R"({"id":"D-1","body":"b","cites":{"kind":"remark","id":"R-1","text":" voir R-1 "},"createdAt":"t"})"
             "\n");
  auto all = fold_drafts(paths);
  ASSERT_TRUE(all.ok());
  ASSERT_EQ(all->size(), 1u);
  EXPECT_EQ((*all)[0].points, (std::vector<Point>{{PointKind::Claim, "voir « Cache »"}}));
}

TEST_F(Drafts, AnIdReusedByAnotherWriterNeverMergesTwoDrafts) {
  // The app wrote D-1 without claiming it while this system also gave D-1 to its own draft.
  std::string j;
  j += R"({"id":"D-1","body":"mine","side":"head","createdAt":"t1"})"
       "\n";
  j += R"({"id":"D-1","body":"theirs","side":"head","path":"a.ts","createdAt":"t2"})"
       "\n";
  j += R"({"id":"D-1","body":"mine edited","side":"head","createdAt":"t1","updatedAt":"u1"})"
       "\n";
  j += R"({"id":"D-1","body":"theirs edited","side":"head","path":"a.ts","createdAt":"t2","updatedAt":"u2"})"
       "\n";
  write_file(paths.drafts(), j);
  auto f = fold_journal(paths);
  ASSERT_TRUE(f.ok());
  ASSERT_EQ(f->drafts.size(), 1u);
  EXPECT_EQ(f->drafts[0].body, "mine edited");
  EXPECT_FALSE(f->drafts[0].path);
  ASSERT_EQ(f->clashes.size(), 1u);
  EXPECT_EQ(f->clashes[0].body, "theirs edited");
  // Edits of the first draft act on it alone.
  DraftEdit e;
  e.body = "mine again";
  auto u = update_draft(paths, "D-1", e, std::nullopt);
  ASSERT_TRUE(u.ok());
  EXPECT_EQ(u->created_at, "t1");
  EXPECT_FALSE(u->path);
}

TEST_F(Drafts, TwoHoldersOfTheLockInOneProcessExcludeEachOther) {
  auto first = take_lock(dir / "drafts.lock");
  ASSERT_TRUE(first.ok());
  std::atomic<bool> got{false};
  std::thread t([&] {
    auto second = take_lock(dir / "drafts.lock");
    got = second.ok();
  });
  // The second holder is seen waiting for the lock, unless it took it at once.
  vintrel_test::until_waiting_for_lock(::getpid(), dir / "drafts.lock", [&] { return got.load(); });
  EXPECT_FALSE(got.load()) << "the second holder took the lock the first still held";
  { auto release = std::move(first).value(); }
  t.join();
  EXPECT_TRUE(got.load());
}

// A process that holds the drafts between its read of them and its write makes another wait:
// a second summary asked meanwhile is refused once the first is written, never added beside it.
// The first process stops inside its read-decide-append until the second is seen waiting for
// the lock (or has gone through without it).
TEST_F(Drafts, AProcessHoldingTheDraftsMakesAnotherWaitForThem) {
  int held[2] = {-1, -1};
  int go[2] = {-1, -1};
  ASSERT_EQ(::pipe(held), 0);
  ASSERT_EQ(::pipe(go), 0);
  file::Fd held_read(held[0]), held_write(held[1]), go_read(go[0]), go_write(go[1]);
  const auto summary = [](std::string body) {
    NewDraft r = comment(std::move(body));
    r.summary = true;
    return r;
  };
  const pid_t first = ::fork();
  ASSERT_GE(first, 0);
  if (first == 0) {
    ::close(held[0]);
    ::close(go[1]);
    auto d = add_draft(paths, summary("first"), std::nullopt, [&](const std::vector<Draft>&) -> Result<void> {
      char c = 0;
      if (::write(held[1], "h", 1) != 1 || ::read(go[0], &c, 1) != 1) return ReviewError::invalid("no go");
      return {};
    });
    ::_exit(d ? 0 : 1);
  }
  held_write.reset();  // a first process that ends early is read as such
  char c = 0;
  ASSERT_EQ(::read(held[0], &c, 1), 1) << "the first process did not reach its decision";
  const pid_t second = ::fork();
  ASSERT_GE(second, 0);
  if (second == 0) {
    ::close(go[1]);
    auto d = add_draft(paths, summary("second"), std::nullopt);
    ::_exit(d ? 0 : d.error().kind() == ReviewError::Kind::Conflict ? 2 : 1);
  }
  int second_status = 0;
  const bool waited = vintrel_test::until_waiting_for_lock(
      second, dir / "drafts.lock", [&] { return ::waitpid(second, &second_status, WNOHANG) == second; });
  EXPECT_TRUE(waited) << "the second process went through while the first held the drafts";
  ASSERT_EQ(::write(go[1], "g", 1), 1);
  int first_status = 0;
  ASSERT_EQ(::waitpid(first, &first_status, 0), first);
  if (waited) {
    ASSERT_EQ(::waitpid(second, &second_status, 0), second);
  }
  EXPECT_TRUE(WIFEXITED(first_status) && WEXITSTATUS(first_status) == 0) << "the first summary was not added";
  EXPECT_TRUE(WIFEXITED(second_status) && WEXITSTATUS(second_status) == 2)
      << "the second summary was not refused as a conflict (status " << second_status << ")";
  auto f = fold_journal(paths);
  ASSERT_TRUE(f.ok());
  std::vector<std::string> summaries;
  for (const auto& d : f->drafts)
    if (d.summary) summaries.push_back(d.body);
  EXPECT_EQ(summaries, std::vector<std::string>{"first"}) << "a summary decided on drafts another was changing";
}

TEST_F(Drafts, SeveralProcessesAddDraftsAndDecisionsAtOnce) {
  write_file(dir / "run.json", R"({"head":"abc123","change":{"forge":{"number":7}}})");
  constexpr int kProcesses = 6;
  constexpr int kEach = 15;
  std::vector<pid_t> children;
  for (int p = 0; p < kProcesses; ++p) {
    const pid_t c = ::fork();
    ASSERT_GE(c, 0);
    if (c == 0) {
      int failures = 0;
      for (int i = 0; i < kEach; ++i) {
        auto d = add_draft(paths, comment("p" + std::to_string(p) + " n" + std::to_string(i)), std::nullopt);
        if (!d) ++failures;
        if (i % 3 == 0 && d) {
          DraftEdit e;
          e.body = d->body + " edited";
          if (!update_draft(paths, d->id, e, std::nullopt)) ++failures;
        }
        NewDecision nd;
        nd.finding = "R-" + std::to_string(p * 100 + i);
        nd.decision = i % 2 ? DecisionKind::Take : DecisionKind::Drop;
        if (i % 2 == 0) nd.reason = DropReason::Off;
        if (!add_decision(dir.path(), nd, std::nullopt)) ++failures;
      }
      ::_exit(failures == 0 ? 0 : 1);
    }
    children.push_back(c);
  }
  for (pid_t c : children) {
    int status = 0;
    ASSERT_EQ(::waitpid(c, &status, 0), c);
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
  }
  auto lines = journal::read_jsonl(paths.drafts());
  ASSERT_TRUE(lines.ok());
  std::size_t edits = 0;
  for (const auto& l : *lines) {
    ASSERT_FALSE(l.error) << l.line;
    if (l.value.contains("updatedAt")) ++edits;
  }
  EXPECT_EQ(edits, static_cast<std::size_t>(kProcesses * 5));
  auto f = fold_journal(paths);
  ASSERT_TRUE(f.ok());
  EXPECT_TRUE(f->clashes.empty());
  ASSERT_EQ(f->drafts.size(), static_cast<std::size_t>(kProcesses * kEach));
  std::set<std::string> ids, bodies;
  for (const auto& d : f->drafts) {
    ids.insert(d.id);
    bodies.insert(d.body);
  }
  EXPECT_EQ(ids.size(), f->drafts.size());
  EXPECT_EQ(bodies.size(), f->drafts.size());
  EXPECT_TRUE(bodies.count("p0 n0 edited"));
  auto decisions = list_decisions(dir.path());
  ASSERT_TRUE(decisions.ok());
  std::set<std::string> findings;
  for (const auto& d : *decisions) {
    findings.insert(d.finding);
    EXPECT_EQ(d.pr, 7u);
  }
  EXPECT_EQ(findings.size(), static_cast<std::size_t>(kProcesses * kEach));
  EXPECT_EQ(decisions->size(), findings.size());
}

}  // namespace
}  // namespace vintrel_core::review
