// The run header, question threads and the decisions journal on real run folders.
#include <gtest/gtest.h>

#include <sys/stat.h>

#include <cstdio>

#include "core/review/decisions.hpp"
#include "core/review/discussions.hpp"
#include "core/review/key.hpp"
#include "core/review/threads.hpp"
#include "core/schema.hpp"
#include "core/tests/support/json_values.hpp"
#include "core/tests/support/temp_repo.hpp"
#include "core/tests/support/waiting_pipe.hpp"

namespace vintrel_core::review {
namespace {

using vintrel_test::parse_json;
using vintrel_test::read_file;
using vintrel_test::TempDir;
using vintrel_test::write_file;

// Each row runs in a folder of its own, so the `missing` row sees no `run.json` left by another. A
// load fails in two ways here, a file that is absent or text that is not JSON, and a value of the
// wrong shape merely leaves its field empty.
TEST(RunHeaderLoad, Cases) {
  struct Case {
    const char* name;
    std::optional<std::string> file;  // nothing: no run.json
    bool ok;
    std::string head;
    std::optional<std::uint64_t> number;
  };
  // The number is read from `change.forge.number` alone, and only as a non-negative integer: -1,
  // 42.0, "42" and a number placed directly under `change` all load with no number. A head that is
  // not a string reads as "", and so does the head of a whole document that is an array.
  for (const auto& c :
       std::vector<Case>{{"missing", std::nullopt, false, "", std::nullopt},
                         {"empty_file", "", false, "", std::nullopt},
                         {"empty_object", "{}", true, "", std::nullopt},
                         {"number", R"({"head":"abc","change":{"forge":{"number":42}}})", true, "abc", 42u},
                         {"negative", R"({"head":"abc","change":{"forge":{"number":-1}}})", true, "abc", std::nullopt},
                         {"float", R"({"change":{"forge":{"number":42.0}}})", true, "", std::nullopt},
                         {"string", R"({"change":{"forge":{"number":"42"}}})", true, "", std::nullopt},
                         {"under_change", R"({"change":{"number":42}})", true, "", std::nullopt},
                         {"head_number", R"({"head":5})", true, "", std::nullopt},
                         {"array", "[1]", true, "", std::nullopt}}) {
    TempDir dir;
    if (c.file) write_file(dir / "run.json", *c.file);
    auto h = RunHeader::load(dir.path());
    ASSERT_EQ(h.ok(), c.ok) << c.name;
    if (!h) {
      // The kind separates the two failures: an absent file is `NotFound` with an exact sentence,
      // while an empty file exists and so fails as a parse error of kind `Core`.
      if (!c.file) {
        EXPECT_EQ(h.error().kind(), ReviewError::Kind::NotFound);
        EXPECT_EQ(h.error().text(), "no run in " + dir.path().string() + " (run.json is missing)");
      } else {
        EXPECT_EQ(h.error().kind(), ReviewError::Kind::Core);
        EXPECT_NE(h.error().text().find(": invalid JSON: "), std::string::npos) << h.error().text();
      }
      // A failed result holds no header, so the checks through `h->` must not be reached.
      continue;
    }
    EXPECT_EQ(h->head, c.head) << c.name;
    EXPECT_EQ(h->number, c.number) << c.name;
  }
}

// Absent and malformed files give the same empty result, with no cause to tell them apart. Any
// JSON that parses comes back as it stands, even an array, so a caller has to check the shape
// before it looks for notes.
TEST(ReadView, AbsentWhenNotJson) {
  TempDir dir;
  EXPECT_FALSE(read_view(dir.path()));
  write_file(dir / "view.json", "{oops");
  EXPECT_FALSE(read_view(dir.path()));
  write_file(dir / "view.json", "[1]");
  EXPECT_EQ(read_view(dir.path()), parse_json("[1]"));
}

// The forge discussions the desktop app caches: a pipe in their place is refused at once, with
// its cause, where it was waited on for good.
TEST(DiscussionsCache, APipeInItsPlaceIsRefusedWithoutWaiting) {
  TempDir dir;
  // The path handed to the callback goes unused because `read_cache` takes the run folder and
  // finds `discussions.json` in it by itself.
  auto read = vintrel_test::read_with_waiting_writer(dir / "discussions.json",
                                                     [&](const fs::path&) { return read_cache(dir.path()); });
  ASSERT_FALSE(read.ok());
  EXPECT_EQ(read.error().text(), "cannot read " + (dir / "discussions.json").string() + ": not a regular file");
}

// GoogleTest builds a new fixture object for each test, so every journal lives in its own
// temporary folder.
class Threads : public ::testing::Test {
 protected:
  TempDir dir;
  // The text goes in raw, without passing through the writer under test, which lets a test hold
  // torn lines and broken UTF-8.
  void journal(const std::string& text) { write_file(dir / "threads.jsonl", text); }
};

// Lines are folded in file order, and one that cannot be used is passed over without failing the
// read. The first answer names Q-1 before that question exists, so it is lost and Q-1 stays open.
// The act on Q-9, the unknown type, the text that is not JSON, the Q-5 line with a stray 0xff byte
// and the torn Q-6 line leave no trace either.
TEST_F(Threads, FoldOfQuestionsAnswersAndActs) {
  journal(
      R"({"type":"answer","question":"Q-1","at":"t","status":"answered"})"
      "\n"
      R"({"type":"question","id":"Q-1","at":"t1","text":"Pourquoi ?","context":{"path":"a.ts","line":3,"endLine":5,"side":"base","step":"s","finding":"R-1"}})"
      "\n"
      R"({"type":"act","question":"Q-1","at":"t2","act":"comment","draft":"D-1"})"
      "\n"
      R"({"type":"act","question":"Q-1","act":"comment"})"
      "\n"
      "not json\n"
      "{\"type\":\"question\",\"id\":\"Q-5\",\"at\":\"t\",\"text\":\"\xff\"}\n"
      R"({"type":"question","id":"Q-2","at":"t3","text":"Et ?","context":{"side":"left","line":-1}})"
      "\n"
      R"({"type":"answer","question":"Q-2","at":"t4"})"
      "\n"
      R"({"type":"answer","question":"Q-2","at":"t5","status":"cannot-answer"})"
      "\n"
      R"({"type":"question","id":"Q-1","at":"t6","text":"encore"})"
      "\n"
      R"({"type":"act","question":"Q-1","at":"t7","act":"drop","finding":"R-2","reason":"off"})"
      "\n"
      R"({"type":"question","at":"t8","text":"sans id"})"
      "\n"
      R"({"type":"act","question":"Q-9","at":"t9","act":"remove"})"
      "\n"
      R"({"type":"other"})"
      "\n"
      R"({"type":"question","id":"Q-6","at":"t)");
  auto threads = list_threads(dir.path());
  ASSERT_TRUE(threads.ok());
  // The four are Q-1, Q-2, the second question that reuses the id Q-1, and the question without an
  // id. A repeated id starts a new thread and does not replace the first.
  ASSERT_EQ(threads->size(), 4u);
  const Thread& q1 = (*threads)[0];
  EXPECT_EQ(q1.status, "open");
  EXPECT_EQ(q1.path, "a.ts");
  EXPECT_EQ(q1.line, 3u);
  EXPECT_EQ(q1.end_line, 5u);
  EXPECT_EQ(q1.side, Side::Base);
  EXPECT_EQ(q1.step, "s");
  // Three act lines name Q-1 and two are kept: the one without `at` adds nothing. The drop at t7
  // comes after the second Q-1 question, yet it joins the first thread of that id.
  ASSERT_EQ(q1.acts.size(), 2u);
  EXPECT_EQ(q1.acts[1].reason, DropReason::Off);
  const Thread& q2 = (*threads)[1];
  // A bad context value costs only itself: side "left" and line -1 are left empty, and the
  // question is still listed.
  EXPECT_FALSE(q2.side);
  EXPECT_FALSE(q2.line);
  EXPECT_EQ(q2.status, "cannot-answer");
  // Of the two answers to Q-2 the thread holds the one from t5, which carries a status. The answer
  // is kept as JSON, hence the lookup by key.
  EXPECT_EQ((*q2.answer)["at"], "t5");
  // A question with no id is listed under an empty one.
  EXPECT_EQ((*threads)[3].id, "");
  // With two questions called Q-1, the lookup returns the earlier one, the same thread that
  // collected the acts.
  auto found = find_thread(dir.path(), "Q-1");
  ASSERT_TRUE(found.ok());
  EXPECT_EQ(found->text, "Pourquoi ?");
  auto none = find_thread(dir.path(), "Q-7");
  ASSERT_FALSE(none.ok());
  EXPECT_EQ(none.error().text(), "no question Q-7");
}

// An act is appended only if it satisfies the schema and its question is in the journal, so a
// question has to be written first.
TEST_F(Threads, RecordActChecksTheSchema) {
  journal(R"({"type":"question","id":"Q-1","at":"2025-01-01T00:00:00.000Z","text":"?"})"
          "\n"
          R"({"type":"answer","question":"Q-1","at":"2025-01-01T00:00:01.000Z","status":"answered"})"
          "\n");
  AgentAct act;
  act.at = "2025-01-01T00:00:02.000Z";
  act.act = ActKind::Edit;
  act.draft = "D-3";
  // The `false` and the empty last member are left out of the written line, where `previous` has
  // just `body` and `label`.
  act.previous = DraftBefore{"ancien", Label::Ask, false, std::nullopt};
  ASSERT_TRUE(record_act(dir.path(), "Q-1", act).ok());
  const std::string text = read_file(dir / "threads.jsonl");
  // The act's own fields come first, then `type` and `question`. The closing newline matters,
  // since the next append must start on a line of its own.
  EXPECT_TRUE(text.ends_with(
      R"({"at":"2025-01-01T00:00:02.000Z","act":"edit","draft":"D-3","previous":{"body":"ancien","label":"ask"},"type":"act","question":"Q-1"})"
      "\n"));
  auto threads = list_threads(dir.path());
  ASSERT_TRUE(threads.ok());
  ASSERT_EQ((*threads)[0].acts.size(), 1u);
  // Reading the line back gives an equal act, so the fields left out on writing return with the
  // values they had.
  EXPECT_EQ((*threads)[0].acts[0], act);

  // The copy differs from the accepted act by its draft id alone, so the refusal can have no other
  // cause. The message opens with the schema's name, and the details follow on indented lines.
  AgentAct bad = act;
  bad.draft = "X-1";
  auto r = record_act(dir.path(), "Q-1", bad);
  ASSERT_FALSE(r.ok());
  EXPECT_EQ(r.error().kind(), ReviewError::Kind::Invalid);
  EXPECT_TRUE(r.error().text().starts_with("act does not match qa.schema.json:\n  ")) << r.error().text();
  AgentAct long_excerpt = act;
  long_excerpt.excerpt = std::string(201, 'x');
  EXPECT_FALSE(record_act(dir.path(), "Q-1", long_excerpt).ok());
  // The act is the valid one again, so what fails here is the lookup of the question.
  auto unknown = record_act(dir.path(), "Q-4", act);
  ASSERT_FALSE(unknown.ok());
  EXPECT_EQ(unknown.error().text(), "no question Q-4");
}

TEST(Excerpt, Cases) {
  // Runs of spaces, tabs and newlines shrink to one space, and the ends are trimmed.
  EXPECT_EQ(excerpt("  un \n\t deux   trois \n"), "un deux trois");
  // A no-break space counts as blank too, and a text with nothing else gives no excerpt, not an
  // empty one.
  EXPECT_EQ(excerpt(" \n\u00a0"), std::nullopt);
  // The limit is 160 characters with the ellipsis included: 161 letters are cut to 159, and the
  // mark makes 160.
  const std::string word161(161, 'a');
  EXPECT_EQ(excerpt(word161), std::string(159, 'a') + "…");
  // Length is counted in characters, not bytes: 150 letters and 10 accented ones make 160
  // characters but 170 bytes in UTF-8, and the text comes back whole.
  const std::string exact = std::string(150, 'a') + "éééééééééé";
  EXPECT_EQ(excerpt(exact), exact);
}

// The starting run has a head but no forge number, so decisions recorded in it carry a null `pr`
// until a test rewrites `run.json`.
class Decisions : public ::testing::Test {
 protected:
  TempDir dir;
  void SetUp() override { write_file(dir / "run.json", R"({"head":"abc1234ef"})"); }
  // The second argument is the question a decision came from. Giving one marks the record as the
  // agent's and stores the id as its thread.
  Result<Decision> add(NewDecision d, std::optional<std::string> q = std::nullopt) {
    return add_decision(dir.path(), d, q);
  }
};

// Key and note stay unset, so a test that needs either sets it on the returned request.
NewDecision decide(std::string finding, DecisionKind k, std::optional<DropReason> reason = std::nullopt) {
  NewDecision d;
  d.finding = std::move(finding);
  d.decision = k;
  d.reason = reason;
  return d;
}

TEST_F(Decisions, RefusalsWriteNothing) {
  struct Case {
    NewDecision req;
    std::string text;
  };
  NewDecision with_key = decide("R-1", DecisionKind::Take);
  with_key.key = "K-12";
  // A reason goes with `drop` and with nothing else, and `drop` cannot do without one. The id must
  // match from end to end, so a trailing space, a trailing letter, a small `r` or a missing number
  // is refused.
  for (const auto& c :
       std::vector<Case>{{decide("R-1", DecisionKind::Take, DropReason::Off), "only drop takes a reason"},
                         {decide("R-1", DecisionKind::Drop), "drop needs a reason: false, meant, off or before"},
                         {decide("R-", DecisionKind::Take), "`R-` is not a remark id (R-<n>)"},
                         {decide("R-12a", DecisionKind::Take), "`R-12a` is not a remark id (R-<n>)"},
                         {decide("r-12", DecisionKind::Take), "`r-12` is not a remark id (R-<n>)"},
                         {decide("R-1 ", DecisionKind::Take), "`R-1 ` is not a remark id (R-<n>)"},
                         {with_key, "`K-12` is not a remark key (K- and 12 hex digits)"}}) {
    auto r = add(c.req);
    ASSERT_FALSE(r.ok());
    EXPECT_EQ(r.error().kind(), ReviewError::Kind::Invalid);
    EXPECT_EQ(r.error().text(), c.text);
  }
  // A refusal comes before the journal is opened for writing, so the file is not even created.
  EXPECT_FALSE(fs::exists(dir / "decisions.jsonl"));
  // The request is now well formed, leading zeros included, which leaves the absent run as the
  // only ground for refusal.
  fs::remove(dir / "run.json");
  auto no_run = add(decide("R-007", DecisionKind::Take));
  ASSERT_FALSE(no_run.ok());
  EXPECT_EQ(no_run.error().text(), "no run in " + dir.path().string() + " (run.json is missing)");
}

TEST_F(Decisions, LineWrittenWithNullPrAndTheViewsClaim) {
  auto plain = add(decide("R-007", DecisionKind::Take));
  ASSERT_TRUE(plain.ok()) << plain.error().text();
  const std::string first = read_file(dir / "decisions.jsonl");
  // Key order is fixed and `pr` is written even when null, while the other unset fields are
  // omitted. The time is the moment of the call, so the expected text borrows it from the returned
  // record.
  EXPECT_EQ(first, R"({"at":")" + plain->at +
                       R"(","head":"abc1234ef","pr":null,"finding":"R-007","decision":"take"})"
                       "\n");
  struct stat st {};
  ASSERT_EQ(::stat((dir / "decisions.jsonl").c_str(), &st), 0);
  // The mask keeps the permission bits and drops the file type. What remains must be 0600, read
  // and write for the owner alone.
  EXPECT_EQ(st.st_mode & 0777, 0600u);

  write_file(dir / "run.json", R"({"head":"abc1234ef","change":{"forge":{"number":12}}})");
  // The request below gives only the id R-4. The key and claim of its record are copied from the
  // note with that id in this view.
  write_file(dir / "view.json", R"({"notes":[{"id":"R-4","claim":"Le cache","key":"K-0123456789ab"}]})");
  write_file(dir / "threads.jsonl", R"({"type":"question","id":"Q-1","at":"t","text":"?"})"
                                    "\n");
  NewDecision d = decide("R-4", DecisionKind::Drop, DropReason::Meant);
  // A note made of spaces is stored as no note at all.
  d.note = "   ";
  auto agent = add(d, std::string("Q-1"));
  ASSERT_TRUE(agent.ok()) << agent.error().text();
  EXPECT_EQ(agent->pr, 12u);
  EXPECT_EQ(agent->key, "K-0123456789ab");
  EXPECT_EQ(agent->claim, "Le cache");
  EXPECT_FALSE(agent->note);
  EXPECT_EQ(agent->by, Author::Agent);
  EXPECT_EQ(agent->thread, "Q-1");
  auto all = list_decisions(dir.path());
  ASSERT_TRUE(all.ok());
  ASSERT_EQ(all->size(), 2u);
  // The list follows file order, and the stored record equals the one `add_decision` returned, so
  // nothing is lost on the way to disk.
  EXPECT_EQ((*all)[1], *agent);
}

// One unreadable line must not hide the others. An unknown decision, an unknown author, a negative
// `pr`, broken UTF-8 and a torn end each cost their own line only.
TEST_F(Decisions, ReaderSkipsWhatDoesNotRead) {
  write_file(dir / "decisions.jsonl",
             R"({"at":"t","head":"h","pr":null,"finding":"R-1","decision":"take"})"
             "\n"
             R"({"at":"t","head":"h","finding":"R-2","decision":"maybe"})"
             "\n"
             R"({"at":"t","head":"h","finding":"R-3","decision":"take","by":"reviewer"})"
             "\n"
             R"({"at":"t","head":"h","pr":-1,"finding":"R-4","decision":"take"})"
             "\n"
             R"({"at":"t","head":"h","finding":"R-5","finding":"R-6","decision":{"rule":null}})"
             "\n"
             R"(["t","h",null,"R-7",null,"drop","off"])"
             "\n"
             R"(["t","h",null,"R-8","take"])"
             "\n"
             "{\"at\":\"t\",\"head\":\"h\",\"finding\":\"R-11\",\"decision\":\"take\",\"note\":\"\xc3\x28\"}\n"
             R"({"at":"t","head":"h","finding":"R-9","decision":"take")");
  auto all = list_decisions(dir.path());
  ASSERT_TRUE(all.ok());
  std::vector<std::string> findings;
  for (const auto& d : *all) findings.push_back(d.finding);
  // R-6 survives because the last of two equal keys wins and `{"rule":null}` reads as the plain
  // name `rule`. R-7 is the array form, with values in field order: at, head, pr, finding, key,
  // decision, reason. R-8 lacks the key slot, so "take" lands in it and no decision is left.
  EXPECT_EQ(findings, (std::vector<std::string>{"R-1", "R-6", "R-7"}));
  EXPECT_EQ((*all)[2].reason, DropReason::Off);
  // The next append ends the torn line.
  ASSERT_TRUE(add(decide("R-10", DecisionKind::Take)).ok());
  auto again = list_decisions(dir.path());
  ASSERT_TRUE(again.ok());
  // Glued to the torn R-9 text, the new record would be part of one unreadable line and this would
  // still be R-7.
  EXPECT_EQ(again->back().finding, "R-10");
}

TEST(DecisionLine, ReadsAndWritesBackByteForByte) {
  struct Case {
    const char* in;
    const char* out;  // nullptr: the line itself
  };
  // Several input forms lead to one written form. A missing `pr` becomes null, an unknown key such
  // as `x` is dropped, null optional fields vanish, `{"false":null}` becomes "false", and an array
  // is written as an object.
  for (
      const auto& c : std::vector<Case>{
          {R"({"at":"t","head":"h","pr":null,"finding":"R-1","decision":"take"})", nullptr},
          {R"({"at":"t","head":"h","pr":4,"finding":"R-1","key":"K-0123456789ab","decision":"drop","reason":"meant","note":"n","claim":"c","by":"agent","thread":"Q-1"})",
           nullptr},
          {R"({"at":"t","head":"h","finding":"R-1","decision":"reject","reason":{"false":null},"x":1})",
           R"({"at":"t","head":"h","pr":null,"finding":"R-1","decision":"reject","reason":"false"})"},
          {R"({"at":"t","head":"h","pr":null,"finding":"R-1","key":null,"decision":"accept","by":null})",
           R"({"at":"t","head":"h","pr":null,"finding":"R-1","decision":"accept"})"},
          {R"(["t","h",2,"R-1",null,"rule"])", R"({"at":"t","head":"h","pr":2,"finding":"R-1","decision":"rule"})"},
      }) {
    auto d = read_line<Decision>(parse_json(c.in));
    ASSERT_TRUE(d.ok()) << c.in << ": " << d.error().message;
    EXPECT_EQ(line_text(*d), c.out ? c.out : c.in);
  }
  // The array form has to fit the eleven fields: five values stop before the decision, and twelve
  // are one too many.
  for (const char* bad :
       {R"(["t","h",null,"R-1","take"])", R"(["t","h",null,"R-1",null,"take",null,null,null,null,null,null])",
        R"({"at":"t","head":"h","pr":-1,"finding":"R-1","decision":"take"})",
        R"({"at":"t","head":"h","finding":"R-1","decision":"take","by":"me"})"})
    EXPECT_FALSE(read_line<Decision>(parse_json(bad)).ok()) << bad;
}

// Every record gets the same time, so in the fold the place in the list decides which is latest,
// not `at`.
Decision line(std::string head, std::string finding, DecisionKind k, std::optional<std::string> key = std::nullopt) {
  Decision d;
  d.at = "t";
  d.head = std::move(head);
  d.finding = std::move(finding);
  d.decision = k;
  d.key = std::move(key);
  return d;
}

TEST(FoldDecisions, GroupsByKeyThenIdOnTheSameHead) {
  const std::string k1 = "K-000000000001";
  // This stands for the current view, in which R-1 has a key and no other id does.
  auto lookup = [&](std::string_view id) -> std::optional<std::string> {
    if (id == "R-1") return k1;
    return std::nullopt;
  };
  // Head abc1234 is a short form of abc1234ef, so the first line takes the key of R-1 and shares a
  // group with the keyed R-5 line. The R-1 of head `old` may have been another remark, so it
  // cannot borrow that key.
  std::vector<Decision> all{
      line("abc1234", "R-1", DecisionKind::Drop),      // same head: joins the key of R-1
      line("zzz", "R-5", DecisionKind::Take, k1),      // keyed
      line("old", "R-1", DecisionKind::Take),          // other head: its own group
      line("abc1234ef", "R-2", DecisionKind::Reopen),  // reopened: left out
      line("abc", "R-3", DecisionKind::Take),         line("abc", "R-3", DecisionKind::Reopen),
      line("abc", "R-3", DecisionKind::Rule),  // holds again
  };
  auto folded = fold_decisions(all, "abc1234ef", lookup);
  ASSERT_EQ(folded.size(), 3u);
  EXPECT_EQ(folded[0].finding, "R-5");  // the group keeps its first place, the latest line wins
  EXPECT_EQ(folded[1].head, "old");
  EXPECT_EQ(folded[2].decision, DecisionKind::Rule);
  EXPECT_TRUE(same_head("abc1234", "abc1234ef"));
  // An empty head matches nothing, although it is a prefix of any text.
  EXPECT_FALSE(same_head("", "abc"));
}

// Remark numbers change between runs and keys do not, so a keyed decision follows its remark while
// an unkeyed one holds only on the head it was made for. The view's `run.head` is the one that
// counts here, as `run.json` still says abc1234ef.
TEST_F(Decisions, CurrentDecisionsFollowRemarksAcrossRenumbering) {
  const std::string cache = "K-0000000000aa";
  write_file(dir / "view.json",
             R"({"run":{"head":"newhead"},"notes":[{"id":"R-1","key":"K-0000000000aa"},{"id":"R-2","claim":"b"}]})");
  write_file(dir / "decisions.jsonl",
             R"({"at":"t1","head":"oldhead","finding":"R-7","key":"K-0000000000aa","decision":"accept"})"
             "\n"
             R"({"at":"t2","head":"newhead","finding":"R-2","decision":"reject","reason":"false"})"
             "\n"
             R"({"at":"t3","head":"oldhead","finding":"R-2","decision":"take"})"
             "\n"
             R"({"at":"t4","head":"x","finding":"R-9","key":"K-0000000000bb","decision":"take"})"
             "\n");
  auto held = current_decisions(dir.path());
  ASSERT_TRUE(held.ok());
  // The t1 line moves from R-7 to R-1 through its key. For R-2 the t2 line holds, and t3, though
  // later, belongs to another head. The key in t4 is on no note, so that line gives nothing.
  ASSERT_EQ(held->size(), 2u);
  EXPECT_EQ((*held)[0].id, "R-1");
  // The older words are reported in today's terms, accept as take and reject as drop, while
  // `record` keeps the word that was stored.
  EXPECT_EQ((*held)[0].decision, DecisionKind::Take);
  EXPECT_EQ((*held)[0].record.decision, DecisionKind::Accept);
  EXPECT_EQ((*held)[1].id, "R-2");
  EXPECT_EQ((*held)[1].decision, DecisionKind::Drop);
  // Neither the note nor its line has a key, so it is computed from the note.
  EXPECT_EQ((*held)[1].key, note_key(parse_json(R"({"id":"R-2","claim":"b"})")));
  // Without any head, only keyed lines hold.
  fs::remove(dir / "run.json");
  // This view has no `run` either, so the unkeyed R-2 lines have no head to be compared with.
  write_file(dir / "view.json", R"({"notes":[{"id":"R-1","key":"K-0000000000aa"},{"id":"R-2","claim":"b"}]})");
  auto keyed = current_decisions(dir.path());
  ASSERT_TRUE(keyed.ok());
  ASSERT_EQ(keyed->size(), 1u);
  EXPECT_EQ((*keyed)[0].key, cache);
  fs::remove(dir / "view.json");
  auto none = current_decisions(dir.path());
  // A folder without a view is no error: there are no remarks for decisions to hold on.
  ASSERT_TRUE(none.ok());
  EXPECT_TRUE(none->empty());
}

// `schema` is both the name given to `schema::validate` and the stem of the file that the Python
// script opens under `schemas/`.
struct SchemaCase {
  const char* schema;
  const char* line;
  bool valid;
};

// The schemas are stricter than the reader: `read_line` ignores an unknown key and takes "t" as a
// time, while a line with `extra` is refused here. A new row is picked up by both validators,
// since each list is built from this table.
const SchemaCase kSchemaCases[] = {
    {"decision", R"({"at":"2025-01-01T00:00:00.000Z","head":"h","pr":null,"finding":"R-1","decision":"take"})", true},
    {"decision",
     R"({"at":"2025-01-01T00:00:00.000Z","head":"h","pr":3,"finding":"R-1","key":"K-0123456789ab","decision":"drop","reason":"off","note":"n","claim":"c","by":"agent","thread":"Q-2"})",
     true},
    {"decision", R"({"at":"2025-01-01T00:00:00.000Z","head":"h","finding":"R-1","decision":"drop"})", false},
    {"decision", R"({"at":"2025-01-01T00:00:00.000Z","head":"h","finding":"R-1","decision":"take","reason":"off"})",
     false},
    {"decision", R"({"at":"2025-01-01T00:00:00.000Z","head":"h","finding":"R-1","decision":"take","by":"agent"})",
     false},
    {"decision", R"({"at":"2025-01-01T00:00:00.000Z","head":"h","pr":1.5,"finding":"R-1","decision":"take"})", false},
    {"decision", R"({"at":"2025-01-01T00:00:00.000Z","head":"h","finding":"R-1","decision":"take","extra":1})", false},
    {"decision",
     R"({"at":"2025-01-01T00:00:00.000Z","head":"h","finding":"R-1","key":"K-ABCDEF012345","decision":"take"})", false},
    {"decision", R"({"head":"h","finding":"R-1","decision":"take"})", false},
    {"qa",
     R"({"type":"question","id":"Q-1","at":"2025-01-01T00:00:00.000Z","text":"?","context":{"side":"base","endLine":2}})",
     true},
    {"qa", R"({"type":"question","id":"Q-1","at":"2025-01-01T00:00:00.000Z","text":""})", false},
    {"qa", R"({"type":"answer","question":"Q-1","at":"2025-01-01T00:00:00.000Z","status":"cannot-answer"})", true},
    {"qa", R"({"type":"answer","question":"Q-1","at":"2025-01-01T00:00:00.000Z","status":"answered","text":"t"})",
     false},
    {"qa", R"({"type":"answer","question":"Q-1","at":"2025-01-01T00:00:00.000Z","status":"error","format":"answer/2"})",
     false},
    {"qa",
     R"({"at":"2025-01-01T00:00:00.000Z","act":"edit","draft":"D-1","previous":{"body":"b"},"type":"act","question":"Q-1"})",
     true},
    {"qa", R"({"at":"2025-01-01T00:00:00.000Z","act":"edit","line":0,"type":"act","question":"Q-1"})", false},
    {"qa", R"({"at":"2025-01-01T00:00:00.000Z","act":"edit","previous":{},"type":"act","question":"Q-1"})", false},
    {"qa", R"({"act":"edit","type":"act","question":"Q-1"})", false},
};

TEST(JournalSchemas, LinesJudgedAlikeByBothValidators) {
  TempDir dir;
  vintrel_core::json::Value all = vintrel_core::json::Value::array();
  for (const auto& c : kSchemaCases) {
    const auto line = parse_json(c.line);
    // `validate` returns the problems it found, so an empty result means a valid line.
    EXPECT_EQ(schema::validate(c.schema, line).empty(), c.valid) << c.line;
    all.push_back({{"schema", c.schema}, {"line", line}});
  }
  // python3-jsonschema as a second validator, when it is installed.
  write_file(dir / "cases.json", vintrel_core::json::to_compact(all));
  // The script prints 1 or 0 for each case, in order. The format checker is passed explicitly
  // because jsonschema does not enforce `format` without one.
  const std::string script =
      "import json,sys,jsonschema\n"
      "root=sys.argv[1]\n"
      "for c in json.load(open(sys.argv[2])):\n"
      "  s=json.load(open(root+'/schemas/'+c['schema']+'.schema.json'))\n"
      "  v=jsonschema.Draft202012Validator(s,format_checker=jsonschema.FormatChecker())\n"
      "  print('1' if v.is_valid(c['line']) else '0')\n";
  write_file(dir / "check.py", script);
  const std::string cmd = "python3 " + (dir / "check.py").string() + " " + std::string(VINTREL_SOURCE_DIR) + " " +
                          (dir / "cases.json").string() + " 2>/dev/null";
  FILE* pipe = ::popen(cmd.c_str(), "r");
  ASSERT_NE(pipe, nullptr);
  std::string out;
  char buf[256];
  while (std::fgets(buf, sizeof buf, pipe)) out += buf;
  // The output has been read to its end before this call, which waits for the child and yields its
  // exit status.
  const int status = ::pclose(pipe);
  // Without Python or its module the status is not zero and the comparison is skipped. The checks
  // on `schema::validate` have already run by then.
  if (status != 0) GTEST_SKIP() << "python3-jsonschema is not available";
  std::string want;
  for (const auto& c : kSchemaCases) want += c.valid ? "1\n" : "0\n";
  EXPECT_EQ(out, want);
}

}  // namespace
}  // namespace vintrel_core::review
