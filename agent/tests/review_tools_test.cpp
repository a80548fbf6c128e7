// The six « Ma review » writers on a run folder: the turn gate before anything is read, the
// journal records and the act line that each leaves, the refusals that leave nothing behind.
#include <gtest/gtest.h>
#include <atomic>
#include <set>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>

#pragma GCC diagnostic ignored "-Wmissing-field-initializers"

#include "agent/mcp/store/review.hpp"
#include "agent/tests/review_fixture.hpp"
#include "core/review/decisions.hpp"
#include "core/review/drafts.hpp"
#include "core/tests/support/json_values.hpp"

namespace vintrel_agent::mcp::store {
namespace {

using testing::discussion;
using testing::ReviewFolder;
using vintrel_test::parse_json;
namespace rv = vintrel_core::review;

// Drives the writers through RunStore and reads back the files they leave. A call passes the turn
// gate, then the checks on its arguments, then writes the draft or the decision, the act line in
// threads.jsonl and last the event. Two kinds of bad end are kept apart: a refusal is a result
// with ok false and a text for the agent, a failure is an Outcome without a result. The tests
// block one file or one step at a time to show what stays on disk when the chain stops there.
constexpr const char* kPublished = ". A draft in « Ma review »: nothing is published.";

// A journal that cannot be read gives an empty list here, so a count of zero does not tell an
// empty journal from a missing one.
std::vector<Value> lines_of(const ReviewFolder& f, const char* name) {
  std::vector<Value> out;
  auto lines = vintrel_core::journal::read_jsonl(f.run() / name);
  if (lines)
    for (auto& l : lines.value()) out.push_back(l.value);
  return out;
}

// Gives the drafts as they stand once the journal is folded, which can differ from its lines: a
// draft that was added and then deleted is two lines in drafts.jsonl and no entry here.
std::vector<rv::Draft> current(const ReviewFolder& f) {
  return rv::list_drafts(vintrel_core::run::RunPaths(f.run())).value();
}

// A refusal is a successful Outcome whose result has ok false, the exact text, and none of done,
// draft or decision. A tool that failed stops at the first check, so the two cannot be confused.
void expect_refused(const Outcome<ActResult>& r, const std::string& error) {
  ASSERT_TRUE(r) << r.error();
  EXPECT_FALSE(r.value().ok);
  EXPECT_EQ(r.value().error.value_or(""), error);
  EXPECT_FALSE(r.value().done || r.value().draft || r.value().decision);
}

TEST(TurnGate, RefusesBeforeAnythingIsReadOrWritten) {
  const std::string closed =
      "« Ma review » is written only while you answer a reviewer's question, at their request: nothing was written";
  struct Case {
    const char* thread;
    const char* marker;  // nullptr: no agent-turn.json
    std::string error;
  };
  // The rows fix the order of the checks: the form of the id, then the marker, then the match. "x"
  // without a marker is refused for its form and not as a closed turn. Twenty nines exceed 64 bits
  // and are refused although the marker holds the same text. Q-02 has a valid form but is compared
  // as text, so it is not Q-2.
  const Case cases[] = {
      {" Q-2", R"({"thread":"Q-2"})", "` Q-2` is not a question id: use the Q-n of the question you are answering"},
      {"q-2", R"({"thread":"Q-2"})", "`q-2` is not a question id: use the Q-n of the question you are answering"},
      {"Q-", R"({"thread":"Q-2"})", "`Q-` is not a question id: use the Q-n of the question you are answering"},
      {"Q-2a", R"({"thread":"Q-2"})", "`Q-2a` is not a question id: use the Q-n of the question you are answering"},
      {"x", nullptr, "`x` is not a question id: use the Q-n of the question you are answering"},
      {"Q-99999999999999999999", R"({"thread":"Q-99999999999999999999"})",
       "`Q-99999999999999999999` is not a question id: use the Q-n of the question you are answering"},
      {"Q-2", nullptr, closed},
      {"Q-2", "not json", closed},
      {"Q-2", R"({"other":"Q-2"})", closed},
      {"Q-2", R"({"thread":2})", closed},
      {"Q-3", R"({"thread":"Q-2"})", "the question being answered is Q-2, not Q-3: use thread_id Q-2"},
      {"Q-02", R"({"thread":"Q-2"})", "the question being answered is Q-2, not Q-02: use thread_id Q-2"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.thread);
    ReviewFolder f;
    f.discussions(discussion("abc", "T-1"));
    // The fixture has already opened the turn for Q-2, so its marker goes first; a row with a null
    // marker then runs with no turn at all.
    std::filesystem::remove(f.run() / "agent-turn.json");
    if (c.marker) vintrel_test::write_file(f.run() / "agent-turn.json", c.marker);
    auto s = f.store();
    const std::string t = c.thread;
    // The same error is expected from the six writers, even from edit_draft and remove_draft on a
    // D-1 that does not exist: the gate answers before any draft, remark or discussion is looked
    // up.
    expect_refused(s->retain({t, "R-2", std::nullopt, "Allonge la durée du jeton à une heure."}), c.error);
    expect_refused(s->drop_remark({t, "R-1", ReasonArg::Off}), c.error);
    expect_refused(s->draft_reply({t, "T-1", "Oui, c'est voulu."}), c.error);
    expect_refused(s->draft_comment({t, "Renomme ce champ."}), c.error);
    expect_refused(s->edit_draft({t, "D-1", std::string("Autre mot.")}), c.error);
    expect_refused(s->remove_draft({t, "D-1"}), c.error);
    EXPECT_EQ(f.file("drafts.jsonl"), "");
    EXPECT_EQ(f.file("decisions.jsonl"), "");
    EXPECT_EQ(f.file("events.jsonl"), "");
    // The one line left is the question that the fixture asked; a second would be an act line from
    // a refused call.
    EXPECT_EQ(lines_of(f, "threads.jsonl").size(), 1u);
  }
}

TEST(Retain, WritesTheRetourTheDecisionTheActAndTheEvent) {
  ReviewFolder f;
  auto s = f.store();
  auto r = s->retain({"Q-2", "R-2", std::nullopt, "  Allonge la durée du jeton à une heure.  "});
  ASSERT_TRUE(r) << r.error();
  ASSERT_TRUE(r.value().ok) << r.value().error.value_or("");
  // No label was given, so the remark's severity chooses it: high gives fix. The number D-1 comes
  // from this being the first draft of the folder.
  EXPECT_EQ(r.value().done, std::string("R-2 retained, fix (À corriger), retour D-1") + kPublished);
  EXPECT_EQ(r.value().draft, "D-1");
  EXPECT_EQ(r.value().decision, "R-2");

  const auto drafts = current(f);
  ASSERT_EQ(drafts.size(), 1u);
  const auto& d = drafts[0];
  EXPECT_EQ(d.body, "Allonge la durée du jeton à une heure.");
  EXPECT_EQ(d.path, "src/auth.ts");
  EXPECT_EQ(d.line, 12u);
  EXPECT_EQ(d.end_line, 14u);
  EXPECT_EQ(d.label, rv::Label::Fix);
  ASSERT_TRUE(d.cites);
  EXPECT_EQ(d.cites->id, "R-2");
  EXPECT_EQ(d.cites->text, "Le jeton expire après 5 minutes.");
  EXPECT_EQ(d.thread, "Q-2");

  const auto decisions = lines_of(f, "decisions.jsonl");
  ASSERT_EQ(decisions.size(), 1u);
  EXPECT_EQ(decisions[0]["finding"], "R-2");
  EXPECT_EQ(decisions[0]["decision"], "take");
  // The decision and the draft's citation carry the same key. That key, not the number R-2, is
  // what still links them once a later view renumbers its remarks.
  EXPECT_EQ(decisions[0]["key"], d.cites->key.value());

  const auto threads = lines_of(f, "threads.jsonl");
  ASSERT_EQ(threads.size(), 2u);
  const Value& act = threads[1];
  EXPECT_EQ(act["type"], "act");
  EXPECT_EQ(act["question"], "Q-2");
  EXPECT_EQ(act["act"], "retain");
  EXPECT_EQ(act["draft"], "D-1");
  EXPECT_EQ(act["finding"], "R-2");
  EXPECT_EQ(act["title"], "Le jeton expire trop tôt");
  EXPECT_EQ(act["path"], "src/auth.ts");
  EXPECT_EQ(act["line"], 12);
  EXPECT_EQ(act["label"], "fix");
  EXPECT_EQ(act["excerpt"], "Allonge la durée du jeton à une heure.");
  EXPECT_FALSE(act.contains("resolve"));

  const auto events = lines_of(f, "events.jsonl");
  ASSERT_EQ(events.size(), 1u);
  EXPECT_EQ(events[0]["kind"], "review");
  EXPECT_EQ(events[0]["thread"], "Q-2");
  EXPECT_EQ(events[0]["act"], "retain");
  EXPECT_EQ(events[0]["draft"], "D-1");
  EXPECT_EQ(events[0]["finding"], "R-2");

  // Retained once: a second retain names the retour; a drop is refused while it holds.
  expect_refused(s->retain({"Q-2", "R-2", std::nullopt, "Encore."}),
                 "R-2 is already retained in D-1: change that retour with edit_draft");
  // Setting the remark aside now would leave a draft citing a dropped remark, so the retour has to
  // be removed first.
  expect_refused(s->drop_remark({"Q-2", "R-2", ReasonArg::Off}),
                 "R-2 is retained in D-1: remove_draft D-1 first if the reviewer wants it gone");
}

// Four calls on one remark at once, as four pipelined calls of one server (threads sharing a
// store) or as four servers (processes): exactly one retains it, the others are told which
// retour holds it; a drop at the same time never follows the take of a retour that holds.
TEST(Retain, OfCallsAtOnceOnOneRemarkOneRetains) {
  enum class Callers { Threads, Processes };
  enum class Call { Retain, Comment, Drop };
  struct Case {
    const char* name;
    Callers callers;
    std::vector<Call> calls;
  };
  // Threads check the locking inside one store, processes the locking between stores that share
  // only the folder; a lock held in memory would pass the first kind and not the second. The
  // comment cites R-2 too, so it competes with the retains.
  const Case cases[] = {
      {"pipelined retains", Callers::Threads, {Call::Retain, Call::Retain, Call::Comment, Call::Retain}},
      {"servers' retains", Callers::Processes, {Call::Retain, Call::Retain, Call::Comment, Call::Retain}},
      {"pipelined retains and drops", Callers::Threads, {Call::Retain, Call::Drop, Call::Retain, Call::Drop}},
      {"servers' retains and drops", Callers::Processes, {Call::Retain, Call::Drop, Call::Retain, Call::Drop}},
  };
  // What one call answered: "ok" or the refusal's text.
  const auto call = [](const std::shared_ptr<RunStore>& s, Call c) -> std::string {
    Outcome<ActResult> r = [&]() -> Outcome<ActResult> {
      switch (c) {
        case Call::Retain: return s->retain({"Q-2", "R-2", std::nullopt, "Allonge la durée du jeton à une heure."});
        case Call::Comment: {
          DraftCommentArgs a{"Q-2", "Ajoute un test pour ce cas."};
          a.remark = "R-2";
          return s->draft_comment(a);
        }
        case Call::Drop: return s->drop_remark({"Q-2", "R-2", ReasonArg::Off});
      }
      // Reached only if no case matches. A string converts to the error side of the Outcome, so it
      // would show up as a failure.
      return std::string("no call");
    }();
    // The prefix keeps a failure from being taken for a refusal: no expected text below starts
    // with it.
    if (!r) return "failed: " + r.error();
    return r.value().ok ? "ok" : r.value().error.value_or("");
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // The order in which the calls meet changes from run to run, so each case is repeated on a
    // fresh folder.
    for (int round = 0; round < 50; ++round) {
      SCOPED_TRACE(round);
      ReviewFolder f;
      // Sized before the threads start: each one writes its own slot, and nothing moves the vector
      // under them.
      std::vector<std::string> answers(c.calls.size());
      if (c.callers == Callers::Threads) {
        auto s = f.store();
        // Holds the threads until the last one has been created; without it the first call could
        // finish before the others begin.
        std::atomic<bool> go{false};
        std::vector<std::thread> threads;
        for (std::size_t i = 0; i < c.calls.size(); ++i)
          threads.emplace_back([&, i] {
            while (!go.load()) std::this_thread::yield();
            answers[i] = call(s, c.calls[i]);
          });
        go = true;
        for (auto& t : threads) t.join();
      } else {
        // The pipe is the starting gate for processes. A read returns only once every copy of the
        // write end is closed, so each child closes its own copy and then waits for the parent to
        // close the last one.
        int gate[2];
        ASSERT_EQ(::pipe(gate), 0);
        std::vector<pid_t> kids;
        for (std::size_t i = 0; i < c.calls.size(); ++i) {
          const pid_t pid = ::fork();
          ASSERT_GE(pid, 0);
          if (pid == 0) {
            ::close(gate[1]);
            char byte = 0;
            (void)!::read(gate[0], &byte, 1);  // the parent's close lets every server go at once
            // The child has its own memory, so its answer travels through a file named by its
            // index. It makes its own store, as a separate server would, and leaves with _exit,
            // which runs no destructor on its copy of the test's objects.
            vintrel_test::write_file(f.dir.path() / ("answer-" + std::to_string(i)), call(f.store(), c.calls[i]));
            ::_exit(0);
          }
          kids.push_back(pid);
        }
        ::close(gate[0]);
        ::close(gate[1]);
        // The exit status is checked before the answers are read, so a child that crashed is
        // reported as such and not as a missing file.
        for (pid_t p : kids) {
          int status = 0;
          ASSERT_EQ(::waitpid(p, &status, 0), p);
          ASSERT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
        }
        for (std::size_t i = 0; i < c.calls.size(); ++i)
          answers[i] = vintrel_test::read_file(f.dir.path() / ("answer-" + std::to_string(i)));
      }
      const auto drafts = current(f);
      std::size_t retained = 0;
      for (std::size_t i = 0; i < c.calls.size(); ++i)
        if (c.calls[i] != Call::Drop && answers[i] == "ok") ++retained;
      // The drafts on disk must match the calls that answered ok: a lost draft or a second one
      // hidden behind a refusal fails here.
      ASSERT_EQ(drafts.size(), retained);
      ASSERT_LE(retained, 1u);
      for (std::size_t i = 0; i < c.calls.size(); ++i) {
        // A drop may answer ok as well, when it ran before the take. Every other answer must name
        // the draft that really holds the remark, which is why its id is read from the folder and
        // not assumed.
        if (answers[i] == "ok") continue;
        ASSERT_EQ(drafts.size(), 1u) << answers[i];
        const std::string& id = drafts[0].id;
        EXPECT_EQ(answers[i],
                  c.calls[i] == Call::Drop
                      ? "R-2 is retained in " + id + ": remove_draft " + id + " first if the reviewer wants it gone"
                      : "R-2 is already retained in " + id + ": change that retour with edit_draft");
      }
      // Without a drop among them, one retains; a drop written after the take would set aside a
      // remark whose retour still holds.
      bool drops = false;
      for (auto k : c.calls) drops = drops || k == Call::Drop;
      if (!drops) {
        EXPECT_EQ(retained, 1u);
      }
      bool taken = false;
      // The journal is read in the order of writing, so the flag catches a drop that comes after a
      // take and lets the reverse order pass.
      for (const auto& d : lines_of(f, "decisions.jsonl")) {
        if (d["decision"] == "take") taken = true;
        EXPECT_FALSE(taken && d["decision"] == "drop") << "a drop follows the take";
      }
    }
  }
}

TEST(Retain, ARenumberedRemarkIsFoundRetainedByItsKey) {
  ReviewFolder f;
  auto s = f.store();
  ASSERT_TRUE(s->retain({"Q-2", "R-2", std::nullopt, "Allonge la durée du jeton à une heure."}).value().ok);
  // The next view calls the same remark R-7.
  std::string view = f.file("view.json");
  // 10 is the length of "id":"R-2" with its quotes, so exactly that pair is replaced. Claim, title
  // and place stay as they were, and as the fixture gives its remarks no key, the match has to
  // rest on those and not on the number.
  view.replace(view.find(R"("id":"R-2")"), 10, R"("id":"R-7")");
  vintrel_test::write_file(f.run() / "view.json", view);
  expect_refused(s->retain({"Q-2", "R-7", std::nullopt, "Encore."}),
                 "R-7 is already retained in D-1: change that retour with edit_draft");
}

TEST(Retain, ARemarkTheViewSetAsideIsNeitherDecidedNorMistakenForAnother) {
  ReviewFolder f;
  // Two notes the view's checks replaced, as repair writes them: each keeps its own key.
  vintrel_test::write_file(f.run() / "view.json", R"({"notes":[
 {"kind":"invalid","reason":"R40: B-1 is no behavior of this view","id":"R-1","key":"K-111111111111"},
 {"kind":"invalid","reason":"R40: B-2 is no behavior of this view","id":"R-2","key":"K-222222222222"},
 {"kind":"invalid","reason":"R40: B-3 is no behavior of this view","id":"R-3"},
 {"kind":"invalid","reason":"R40: B-4 is no behavior of this view","id":"R-4"}]})");
  auto s = f.store();
  // The refusal repeats the reason stored in the placeholder and names the steps that bring the
  // remark back. The same text is expected from the three tools that can act on a remark.
  const std::string set_aside =
      "R-1 is not shown to the reviewer: the view's checks set it aside (R40: B-1 is no behavior of this view). "
      "Fix the section first (put_section, then validate), then act on R-1";
  expect_refused(s->retain({"Q-2", "R-1", std::nullopt, "Allonge la durée du jeton à une heure."}), set_aside);
  expect_refused(s->drop_remark({"Q-2", "R-1", ReasonArg::Off}), set_aside);
  // A comment has no remark of its own, but one that cites R-1 would decide it, so it goes through
  // the same check as retain.
  DraftCommentArgs citing{"Q-2", "Ajoute un test pour ce cas."};
  citing.remark = "R-1";
  expect_refused(s->draft_comment(citing), set_aside);
  EXPECT_EQ(f.file("drafts.jsonl"), "");
  EXPECT_EQ(f.file("decisions.jsonl"), "");

  // review_get names four distinct remarks: a placeholder without a key is keyed by its own id.
  auto got = s->review_get({});
  ASSERT_TRUE(got) << got.error();
  const Value& remarks = got.value().value["remarks"];
  ASSERT_EQ(remarks.size(), 4u);
  // A set merges equal keys, so four entries prove four distinct ones. Were R-3 and R-4 to share a
  // key, retaining one would mark the other as retained.
  std::set<std::string> keys;
  for (const auto& r : remarks) keys.insert(r["key"].get<std::string>());
  EXPECT_EQ(keys.size(), 4u) << remarks.dump();
  EXPECT_EQ(remarks[0]["key"], "K-111111111111");
}

TEST(Retain, LabelsPlacesAndRemarkIds) {
  ReviewFolder f;
  auto s = f.store();
  // Retain takes the id as it is, without trimming: a trailing space or a small letter breaks the
  // form. R-02 has the form, but no remark bears that text, hence the other message.
  expect_refused(s->retain({"Q-2", "R-2 ", std::nullopt, "Mot."}), "`R-2 ` is not a remark id (R-n): call review_get");
  expect_refused(s->retain({"Q-2", "r-2", std::nullopt, "Mot."}), "`r-2` is not a remark id (R-n): call review_get");
  expect_refused(s->retain({"Q-2", "R-02", std::nullopt, "Mot."}),
                 "R-02 is not a remark of this review: call review_get");
  // R-1: medium gives ask; its `at` has a line without a path: no place at all.
  auto one = s->retain({"Q-2", "R-1", std::nullopt, "Vide le cache à la déconnexion."});
  ASSERT_TRUE(one && one.value().ok) << one.value().error.value_or("");
  EXPECT_EQ(one.value().done, std::string("R-1 retained, ask (Question), retour D-1") + kPublished);
  // R-3: "none" wins over the severity; an unknown side gives head.
  auto three = s->retain({"Q-2", "R-3", LabelArg::None, "Découpe-la en deux fonctions."});
  ASSERT_TRUE(three && three.value().ok) << three.value().error.value_or("");
  EXPECT_EQ(three.value().done, std::string("R-3 retained, no label, retour D-2") + kPublished);
  const auto drafts = current(f);
  ASSERT_EQ(drafts.size(), 2u);
  EXPECT_FALSE(drafts[0].path || drafts[0].line || drafts[0].end_line);
  EXPECT_EQ(drafts[1].path, "src/app.ts");
  EXPECT_EQ(drafts[1].side, rv::Side::Head);
  EXPECT_FALSE(drafts[1].label);
}

TEST(Retain, WithoutTheRunHeaderVintrelWritesTheOneItKnowsOrSaysWhatMakesIt) {
  // A run folder made by `vintrel facts` and `vintrel view skeleton` has no run.json.
  constexpr const char* kHead = "0123456789abcdef0123456789abcdef01234567";
  constexpr const char* kBase = "89abcdef0123456789abcdef0123456789abcdef";
  struct Case {
    const char* name;
    const char* run;  // the view's `run` object
    // True when the view names both commits, which is what a header needs; with the head alone the
    // call is refused.
    bool decided;
  };
  const std::vector<Case> cases = {
      {"a view naming both commits",
       R"({"base":"89abcdef0123456789abcdef0123456789abcdef","head":"0123456789abcdef0123456789abcdef01234567"})",
       true},
      {"a view naming no base commit", R"({"head":"0123456789abcdef0123456789abcdef01234567"})", false},
  };
  for (const auto& c : cases) {
    ReviewFolder f;
    // The fixture always writes this header, so it is removed first. Only the view's `run` object
    // changes below, so R-2 can still be found.
    std::filesystem::remove(f.run() / "run.json");
    auto view = vintrel_test::parse_json(f.file("view.json"));
    view["run"] = vintrel_test::parse_json(c.run);
    vintrel_test::write_file(f.run() / "view.json", view.dump());
    auto s = f.store();
    auto r = s->retain({"Q-2", "R-2", std::nullopt, "Allonge la durée du jeton à une heure."});
    ASSERT_TRUE(r) << c.name << ": " << r.error();
    if (!c.decided) {
      EXPECT_FALSE(r.value().ok) << c.name;
      EXPECT_EQ(r.value().error.value_or(""),
                "no run in " + f.run().string() +
                    " (run.json is missing): vintrel writes it once the run's view names its commits; run `vintrel "
                    "view skeleton --base <base> --run-dir <run>` in the repository, then call again")
          << c.name;
      EXPECT_FALSE(std::filesystem::exists(f.run() / "drafts.jsonl")) << c.name << ": a refused call writes nothing";
      EXPECT_FALSE(std::filesystem::exists(f.run() / "decisions.jsonl")) << c.name;
      EXPECT_FALSE(std::filesystem::exists(f.run() / "run.json")) << c.name;
      continue;
    }
    ASSERT_TRUE(r.value().ok) << c.name << ": " << r.value().error.value_or("");
    EXPECT_EQ(r.value().draft, "D-1") << c.name;
    const auto header = vintrel_test::parse_json(f.file("run.json"));
    EXPECT_EQ(header["writtenBy"], "vintrel") << c.name;
    EXPECT_EQ(header["head"], kHead) << c.name;
    EXPECT_EQ(header["base"], kBase) << c.name;
    // The view knows the commits but not the folders: these are the base and head paths that the
    // store was made with.
    EXPECT_EQ(header["worktrees"]["base"], (f.dir.path() / "base").string()) << c.name;
    EXPECT_EQ(header["worktrees"]["head"], (f.dir.path() / "head").string()) << c.name;
    EXPECT_NE(f.file("decisions.jsonl").find(kHead), std::string::npos)
        << c.name << ": stamped with the header's commit";
    // A header already there is never replaced.
    vintrel_test::write_file(f.run() / "run.json", R"({"head":"app"})");
    // Called directly on a folder that has a header: it answers false and leaves the text alone,
    // even though "app" is no commit id. An existing header wins whatever it says.
    EXPECT_FALSE(s->own_header()) << c.name;
    EXPECT_EQ(f.file("run.json"), R"({"head":"app"})") << c.name;
  }
}

TEST(Retain, ARefusedDecisionUndoesTheDraftEvenWhenTheTurnClosed) {
  ReviewFolder f;
  // A folder under that name lets the draft be written and makes the next step fail, which is the
  // moment the test needs.
  std::filesystem::create_directories(f.run() / "decisions.jsonl");  // the decision cannot be appended
  auto s = f.store();
  auto r = s->retain({"Q-2", "R-2", std::nullopt, "Allonge la durée du jeton à une heure."});
  ASSERT_TRUE(r) << r.error();
  EXPECT_FALSE(r.value().ok);
  EXPECT_FALSE(r.value().error.value_or("").empty());
  EXPECT_TRUE(current(f).empty());
  // The undo adds a line and erases none: the first line is the draft, the second marks it
  // deleted. The folded list is therefore empty while the journal has two lines.
  const auto lines = lines_of(f, "drafts.jsonl");
  ASSERT_EQ(lines.size(), 2u);
  EXPECT_EQ(lines[1]["deleted"], true);
  EXPECT_EQ(lines_of(f, "threads.jsonl").size(), 1u);
  EXPECT_EQ(f.file("events.jsonl"), "");
}

TEST(Retain, AnAnsweredQuestionIsRefusedByTheJournal) {
  ReviewFolder f;
  // The marker still names Q-2, so the gate lets the call through and the refusal has to come from
  // the answer line in threads.jsonl. It comes before the write: drafts.jsonl is never created.
  vintrel_test::write_file(f.run() / "threads.jsonl", f.file("threads.jsonl") +
                                                          R"({"type":"answer","question":"Q-2","status":"answered"})"
                                                          "\n");
  auto s = f.store();
  expect_refused(s->retain({"Q-2", "R-2", std::nullopt, "Allonge la durée du jeton à une heure."}),
                 "Q-2 is answered: the agent acts on « Ma review » only while it answers a question");
  EXPECT_TRUE(current(f).empty());
  EXPECT_EQ(f.file("drafts.jsonl"), "");
}

// A journal or lock that cannot be used: the refusal names the file and what was done to it.
TEST(Retain, AJournalThatCannotBeUsedIsNamedInTheRefusal) {
  // The three tools that can decide a remark. They share drafts.lock, so a blocked lock stops a
  // drop too, although it writes no draft.
  enum class Tool { Retain, Comment, Drop };
  const struct {
    const char* blocked;  // made a folder
    Tool tool;
    const char* error;
  } table[] = {
      {"drafts.lock", Tool::Retain, "drafts.lock: cannot open the lock: Is a directory"},
      {"drafts.lock", Tool::Comment, "drafts.lock: cannot open the lock: Is a directory"},
      {"drafts.lock", Tool::Drop, "drafts.lock: cannot open the lock: Is a directory"},
      {"drafts.jsonl", Tool::Retain, "drafts.jsonl: cannot read: Is a directory"},
      {"decisions.jsonl", Tool::Retain, "decisions.jsonl: cannot append a line: Is a directory"},
      {"decisions.jsonl", Tool::Drop, "decisions.jsonl: cannot append a line: Is a directory"},
  };
  for (const auto& row : table) {
    SCOPED_TRACE(std::string(row.blocked) + " " + std::to_string(static_cast<int>(row.tool)));
    ReviewFolder f;
    // Opening a folder for writing fails for any user, root included, which read-only permissions
    // would not ensure. The tail of each message is the system's own text for that error.
    std::filesystem::create_directories(f.run() / row.blocked);
    auto s = f.store();
    DraftCommentArgs comment{"Q-2", "Ajoute un test pour ce cas."};
    comment.remark = "R-2";
    // These are refusals and not failures. In the row that blocks decisions.jsonl under a retain,
    // the draft was written before the error and has been taken back, so the result names no
    // draft.
    expect_refused(row.tool == Tool::Retain
                       ? s->retain({"Q-2", "R-2", std::nullopt, "Allonge la durée du jeton à une heure."})
                   : row.tool == Tool::Comment ? s->draft_comment(comment)
                                               : s->drop_remark({"Q-2", "R-2", ReasonArg::Off}),
                   row.error);
  }
}

TEST(Retain, AnActLineThatCannotBeAppendedFailsTheToolAndTheRetourStays) {
  ReviewFolder f;
  auto s = f.store();
  const std::string threads = f.file("threads.jsonl");
  // The file can still be read, so the checks on the question pass and only the append of the act
  // line fails. Root ignores these permission bits, hence the skip below.
  std::filesystem::permissions(f.run() / "threads.jsonl", std::filesystem::perms::owner_read);
  if (::access((f.run() / "threads.jsonl").c_str(), W_OK) == 0) GTEST_SKIP() << "running with write access anyway";
  auto r = s->drop_remark({"Q-2", "R-1", ReasonArg::Meant});
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().rfind("threads.jsonl: ", 0), 0u) << r.error();
  // The decision is written before the act line and is not taken back. The event comes after it,
  // so it is missing.
  EXPECT_EQ(lines_of(f, "decisions.jsonl").size(), 1u);
  EXPECT_EQ(f.file("events.jsonl"), "");
}

// Past the write of the retour or the decision, a failure fails the tool and says what was
// done all the same, so that the call is not made again for a second one.
TEST(Retain, AnEventThatCannotBeAppendedFailsTheToolAndSaysWhatStays) {
  enum class Tool { Retain, Comment, Drop, Edit, Remove };
  // Every row starts with D-1 on disk, which gives the counts: a retain or a comment makes two, a
  // drop or an edit leaves one, a removal leaves none.
  const struct {
    Tool tool;
    const char* done;  // what the failure says was done
    std::size_t retours;
    const char* act;
  } table[] = {
      {Tool::Retain, "R-2 retained, ", 2, "retain"},     {Tool::Comment, "comment D-2 ", 2, "comment"},
      {Tool::Drop, "R-1 set aside (", 1, "drop"},        {Tool::Edit, "retour D-1 rewritten", 1, "edit"},
      {Tool::Remove, "retour D-1 removed", 0, "remove"},
  };
  for (const auto& row : table) {
    SCOPED_TRACE(row.act);
    ReviewFolder f;
    auto s = f.store();
    // The agent's own retour D-1, written while the journal of events can be appended.
    DraftCommentArgs first{"Q-2", "Ajoute un test pour ce cas."};
    ASSERT_TRUE(s->draft_comment(first));
    // The first comment has appended its own event, so the journal exists; it has to be removed
    // before a folder can take its name.
    std::filesystem::remove(f.run() / "events.jsonl");
    std::filesystem::create_directories(f.run() / "events.jsonl");
    auto r = [&]() -> Outcome<ActResult> {
      switch (row.tool) {
        case Tool::Retain: return s->retain({"Q-2", "R-2", std::nullopt, "Allonge la durée du jeton à une heure."});
        case Tool::Comment: return s->draft_comment({"Q-2", "Renomme ce champ."});
        case Tool::Drop: return s->drop_remark({"Q-2", "R-1", ReasonArg::Meant});
        case Tool::Edit: return s->edit_draft({"Q-2", "D-1", std::string("Autre mot.")});
        case Tool::Remove: return s->remove_draft({"Q-2", "D-1"});
      }
      return std::string("no call");
    }();
    ASSERT_FALSE(r) << "the tool said it succeeded though its event was not appended";
    // rfind with position 0 tests only the start of the text: the message must open with the name
    // of the file that failed.
    EXPECT_EQ(r.error().rfind("events.jsonl: ", 0), 0u) << r.error();
    EXPECT_NE(r.error().find(std::string(" (this is done all the same: ") + row.done), std::string::npos)
        << "the failure does not say what was written: " << r.error();
    EXPECT_TRUE(r.error().ends_with("; do not call again)")) << r.error();
    EXPECT_EQ(current(f).size(), row.retours);
    // The act line comes before the event, so it is already in threads.jsonl when the event fails.
    // Calling again would add a second draft or a second act.
    EXPECT_EQ(lines_of(f, "threads.jsonl").back()["act"], row.act);
  }
}

TEST(Drop, WritesThePrivateDecision) {
  ReviewFolder f;
  auto s = f.store();
  // After trimming, the note has 600 characters; it is stored as 499 and an ellipsis, 500 in all.
  // It is shortened and not refused, unlike the body of a draft.
  auto r = s->drop_remark({"Q-2", "R-3", ReasonArg::Off, "  " + std::string(600, 'x') + " "});
  ASSERT_TRUE(r && r.value().ok) << r.value().error.value_or("");
  EXPECT_EQ(r.value().done, std::string("R-3 set aside (off), private") + kPublished);
  EXPECT_FALSE(r.value().draft);
  EXPECT_EQ(r.value().decision, "R-3");
  const auto decisions = lines_of(f, "decisions.jsonl");
  ASSERT_EQ(decisions.size(), 1u);
  EXPECT_EQ(decisions[0]["reason"], "off");
  EXPECT_EQ(decisions[0]["note"], std::string(499, 'x') + "…");
  const Value act = lines_of(f, "threads.jsonl").back();
  EXPECT_EQ(act["act"], "drop");
  EXPECT_EQ(act["title"], "La fonction est longue.");  // a null title falls back on the claim
  EXPECT_EQ(act["reason"], "off");
  EXPECT_FALSE(act.contains("draft"));

  auto blank = s->drop_remark({"Q-2", "R-1", ReasonArg::False, "   "});
  ASSERT_TRUE(blank && blank.value().ok);
  // A note made of spaces is the same as no note: the field is left out and not stored empty.
  EXPECT_FALSE(lines_of(f, "decisions.jsonl").back().contains("note"));
}

TEST(Drop, ARetourTheReviewerEditedIsTheirs) {
  ReviewFolder f;
  auto s = f.store();
  ASSERT_TRUE(s->retain({"Q-2", "R-2", std::nullopt, "Allonge la durée du jeton à une heure."}).value().ok);
  // The edit goes through the core function and not through the agent's tool, so D-1 passes to the
  // reviewer. From then on the agent can neither remove it nor set its remark aside.
  rv::DraftEdit edit;
  edit.body = "Mon propre mot.";
  ASSERT_TRUE(rv::update_draft(vintrel_core::run::RunPaths(f.run()), "D-1", edit, std::nullopt));
  expect_refused(s->drop_remark({"Q-2", "R-2", ReasonArg::Off}),
                 "R-2 is retained in D-1: it is the reviewer's own retour: tell them, they remove it in « Ma review »");
  expect_refused(s->remove_draft({"Q-2", "D-1"}),
                 "D-1 is the reviewer's own retour: only they remove it, in « Ma review » (you may rewrite it with "
                 "edit_draft if they ask)");
}

TEST(DraftReply, FindsTheDiscussionAndChecksResolve) {
  ReviewFolder f;
  auto s = f.store();
  // The folder has no discussions.json yet, which gives its own message; an unknown id among known
  // discussions is answered differently below.
  expect_refused(s->draft_reply({"Q-2", "T-1", "Oui."}),
                 "no discussion of the MR is known: there is nothing to reply to");
  // Each discussion has a forge id and a short one. T-1 is resolved and also not resolvable, T-2
  // has a forge id that looks like a short one, and T-3 is already resolved.
  f.discussions(discussion("f-1", "T-1", false, true) + "," + discussion("T-9", "T-2") + "," +
                discussion("forge-3", "T-3", true, true));
  expect_refused(s->draft_reply({"Q-2", "t-2", "Oui."}), "t-2 is not a discussion of this MR: call review_get");
  // A forge id of the T-n form is compared with the short ids only.
  expect_refused(s->draft_reply({"Q-2", "T-9", "Oui."}), "T-9 is not a discussion of this MR: call review_get");
  // Both refusals could apply to T-1; that the forge cannot resolve it is said first. Without
  // resolve, the reply to it would pass this check.
  expect_refused(s->draft_reply({"Q-2", "T-1", "Oui.", true}),
                 "T-1 cannot be resolved on the forge: reply without resolve");
  expect_refused(s->draft_reply({"Q-2", "T-3", "Oui.", true}), "T-3 is already resolved: reply without resolve");
  expect_refused(s->draft_reply({"Q-2", "T-1", std::string(4001, 'a')}),
                 "the text has 4001 characters, at most 4000: say it shorter");
  expect_refused(s->draft_reply({"Q-2", "T-1", ""}), "a comment cannot be empty");
  EXPECT_EQ(f.file("drafts.jsonl"), "");

  // An empty text is accepted here because the reply resolves the discussion, while the same text
  // without resolve was refused above. The spaces around T-2 are trimmed.
  auto r = s->draft_reply({"Q-2", " T-2 ", "", true, LabelArg::Ask});
  ASSERT_TRUE(r && r.value().ok) << r.value().error.value_or("");
  EXPECT_EQ(r.value().done, std::string("reply D-1 in T-2, resolving it on publication") + kPublished);
  EXPECT_FALSE(r.value().decision);
  const auto d = current(f).at(0);
  // The draft keeps the forge's id, and the act line shows the short one. Here they are T-9 and
  // T-2, so mixing them up would fail.
  EXPECT_EQ(d.in_reply_to, "T-9");
  EXPECT_TRUE(d.resolve);
  const Value act = lines_of(f, "threads.jsonl").back();
  EXPECT_EQ(act["discussion"], "T-2");
  EXPECT_EQ(act["author"], "s.aubry");
  EXPECT_EQ(act["path"], "src/app.ts");
  EXPECT_EQ(act["resolve"], true);
  EXPECT_EQ(act["label"], "ask");

  // A forge id without the T-n form is accepted as well, and the answer names the discussion by
  // its short id.
  auto by_forge_id = s->draft_reply({"Q-2", "forge-3", "Merci, c'est noté."});
  ASSERT_TRUE(by_forge_id && by_forge_id.value().ok);
  EXPECT_EQ(by_forge_id.value().done, std::string("reply D-2 in T-3") + kPublished);
}

TEST(DraftReply, AnActTheThreadsJournalWouldRefuseIsRefusedBeforeTheWrite) {
  ReviewFolder f;
  auto s = f.store();
  f.discussions(discussion("f-1", "T-1", true, false, R"("path":"src/app.ts","line":0,)") + "," +
                discussion("f-2", "T-2", true, false, R"("path":"",)") + "," +
                discussion("f-3", "T-3", true, false, "", std::string(300, 'n')));
  EXPECT_FALSE(s->draft_reply({"Q-2", "T-1", "Oui."}).value().ok);
  EXPECT_FALSE(s->draft_reply({"Q-2", "T-2", "Oui."}).value().ok);
  // The act line is checked before the draft is written; otherwise a draft would stay behind with
  // no act to show for it.
  EXPECT_EQ(f.file("drafts.jsonl"), "");
  EXPECT_EQ(lines_of(f, "threads.jsonl").size(), 1u);
  // A long author name is clipped to what the act line holds.
  auto r = s->draft_reply({"Q-2", "T-3", "Oui."});
  ASSERT_TRUE(r && r.value().ok) << r.value().error.value_or("");
  // 199 characters and the ellipsis make the 200 that the field holds.
  EXPECT_EQ(lines_of(f, "threads.jsonl").back()["author"], std::string(199, 'n') + "…");
}

TEST(DraftComment, PlacesLabelsAndRemarks) {
  ReviewFolder f;
  auto s = f.store();
  DraftCommentArgs bad{"Q-2", "Renomme ce champ."};
  // The refusal must quote the path as given, so that the agent can see which argument was wrong.
  bad.comment.path = "src/../etc";
  auto refused = s->draft_comment(bad);
  ASSERT_TRUE(refused);
  EXPECT_FALSE(refused.value().ok);
  EXPECT_NE(refused.value().error.value_or("").find("src/../etc"), std::string::npos);

  DraftCommentArgs on_line{"Q-2", "Renomme ce champ en `expiresAt`."};
  on_line.comment.path = " src/app.ts ";
  on_line.comment.line = 12;
  // A suggestion with nothing but white space counts as none, so the draft has no suggestion
  // instead of an empty one. The path is trimmed too.
  on_line.comment.suggestion = " \n\t\n";
  auto a = s->draft_comment(on_line);
  ASSERT_TRUE(a && a.value().ok) << a.value().error.value_or("");
  EXPECT_EQ(a.value().done, std::string("comment D-1 on src/app.ts:12, no label") + kPublished);
  EXPECT_FALSE(current(f).at(0).suggestion);

  DraftCommentArgs general{"Q-2", "Ajoute un test de bout en bout."};
  // A blank path means no path: the comment is then on the whole MR.
  general.comment.path = "   ";
  general.comment.label = LabelArg::None;
  auto b = s->draft_comment(general);
  ASSERT_TRUE(b && b.value().ok) << b.value().error.value_or("");
  EXPECT_EQ(b.value().done, std::string("comment D-2 on the MR, no label") + kPublished);

  DraftCommentArgs stating{"Q-2", "Allonge la durée du jeton à une heure."};
  // Unlike retain, this tool trims the remark's id. The title given next is replaced by the
  // remark's own, so the draft and the remark cannot show two titles.
  stating.remark = " R-2 ";
  stating.comment.title = "ignored";
  stating.comment.path = "src/auth.ts";
  stating.comment.line = 12;
  stating.comment.label = LabelArg::Fix;
  auto c = s->draft_comment(stating);
  ASSERT_TRUE(c && c.value().ok) << c.value().error.value_or("");
  EXPECT_EQ(c.value().done,
            std::string("comment D-3 on src/auth.ts:12, fix (À corriger), stating R-2 (retained)") + kPublished);
  // The result names no decision, yet a take is written to decisions.jsonl: a comment that states
  // a remark retains it.
  EXPECT_FALSE(c.value().decision);
  const auto d = current(f).at(2);
  EXPECT_EQ(d.title, "Le jeton expire trop tôt");
  ASSERT_TRUE(d.cites);
  EXPECT_EQ(d.cites->id, "R-2");
  EXPECT_EQ(lines_of(f, "decisions.jsonl").at(0)["decision"], "take");
  EXPECT_EQ(lines_of(f, "threads.jsonl").back()["finding"], "R-2");

  DraftCommentArgs long_code{"Q-2", "Remplace par ceci."};
  // These are spaces only, which a shorter suggestion would turn into none, so the length is
  // checked before blankness.
  long_code.comment.suggestion = std::string(4001, ' ');
  expect_refused(s->draft_comment(long_code), "the suggestion has 4001 characters, at most 4000: suggest fewer lines");
}

TEST(DraftComment, APlaceOutsideTheChangeIsRefused) {
  ReviewFolder f;
  // The fixture's view has no list of files, so it is replaced by one that names src/app.ts,
  // against which the path can be checked.
  vintrel_test::write_file(f.run() / "view.json",
                           R"({"files":[{"path":"src/app.ts","status":"modified"}],"notes":[]})");
  vintrel_test::write_file(f.dir.path() / "head" / "src/app.ts", "one\ntwo\nthree\n");
  auto s = f.store();
  struct Case {
    const char* path;
    std::optional<std::uint32_t> line, end_line;
    std::string error;  // empty: written
  } cases[] = {
      {"src/other.ts", std::nullopt, std::nullopt,
       "`src/other.ts` is not a file of this MR: comment on a file the diff tool lists, or leave the path out"},
      {"src/app.ts", 4, std::nullopt,
       "`src/app.ts` has 3 lines after the MR: line 4 is past its end (side head; give side base for a line the MR "
       "removes)"},
      {"src/app.ts", 2, 9,
       "`src/app.ts` has 3 lines after the MR: line 9 is past its end (side head; give side base for a line the MR "
       "removes)"},
      // The draft's own rule: no discussion is involved.
      {"src/app.ts", 0, std::nullopt, "lines start at 1"},
      {"src/app.ts", 3, std::nullopt, ""},
  };
  for (const auto& c : cases) {
    DraftCommentArgs a{"Q-2", "Renomme ce champ en `expiresAt`."};
    a.comment.path = c.path;
    a.comment.line = c.line;
    a.comment.end_line = c.end_line;
    auto r = s->draft_comment(a);
    ASSERT_TRUE(r) << r.error();
    EXPECT_EQ(r.value().error.value_or(""), c.error) << c.path;
    EXPECT_EQ(r.value().ok, c.error.empty()) << c.path;
  }
  // The cases share one folder, so a single draft shows that the refused ones wrote nothing.
  EXPECT_EQ(current(f).size(), 1u);
}

TEST(EditAndRemove, RewriteTheWordAndRemoveTheAgentsOwnRetour) {
  ReviewFolder f;
  auto s = f.store();
  ASSERT_TRUE(s->retain({"Q-2", "R-2", std::nullopt, "Allonge la durée du jeton à une heure."}).value().ok);
  // The id is trimmed and looked up first, so an unknown draft is reported even though this call
  // gives nothing to change.
  expect_refused(s->edit_draft({"Q-2", " D-99 "}), "D-99 is not a retour of « Ma review »: call review_get");
  expect_refused(s->edit_draft({"Q-2", " D-1 "}), "nothing to change: give body, suggestion, label or resolve");

  EditDraftArgs relabel{"Q-2", " D-1 "};
  // None is a change in its own right: it clears the label. A label left out keeps the old one,
  // and if all the fields are left out the call is refused as above.
  relabel.label = LabelArg::None;
  auto r = s->edit_draft(relabel);
  ASSERT_TRUE(r && r.value().ok) << r.value().error.value_or("");
  EXPECT_EQ(r.value().done, std::string("retour D-1 rewritten") + kPublished);
  EXPECT_FALSE(current(f).at(0).label);
  const Value act = lines_of(f, "threads.jsonl").back();
  EXPECT_EQ(act["act"], "edit");
  EXPECT_EQ(act["finding"], "R-2");
  // The act line keeps the value that was replaced under previous. The new state has no label, so
  // the field is absent and not null.
  EXPECT_EQ(act["previous"]["label"], "fix");
  EXPECT_FALSE(act.contains("label"));

  // Added through the core function, the summary is the reviewer's. The agent can neither label it
  // nor remove it, and the two refusals use different words.
  rv::NewDraft summary;
  summary.body = "Bon travail dans l'ensemble.";
  summary.summary = true;
  ASSERT_TRUE(rv::add_draft(vintrel_core::run::RunPaths(f.run()), summary, std::nullopt));
  EditDraftArgs label_summary{"Q-2", "D-2"};
  label_summary.label = LabelArg::Fix;
  expect_refused(s->edit_draft(label_summary), "the summary is the reviewer's to write");
  expect_refused(s->remove_draft({"Q-2", "D-2"}),
                 "D-2 is the reviewer's own retour: only they remove it, in « Ma review » (you may rewrite it with "
                 "edit_draft if they ask)");

  auto removed = s->remove_draft({"Q-2", "D-1"});
  ASSERT_TRUE(removed && removed.value().ok) << removed.value().error.value_or("");
  EXPECT_EQ(removed.value().done, std::string("retour D-1 removed") + kPublished);
  EXPECT_EQ(removed.value().draft, "D-1");
  EXPECT_EQ(current(f).size(), 1u);
  // Gone, the remark may be retained again.
  EXPECT_TRUE(s->retain({"Q-2", "R-2", std::nullopt, "Allonge la durée du jeton à une heure."}).value().ok);
}

TEST(WordChecks, LimitsCountCharacters) {
  using review::check_body;
  using review::check_suggestion;
  EXPECT_EQ(std::get<std::string>(check_body("  " + std::string(4000, 'a') + "\n")), std::string(4000, 'a'));
  std::string accented;
  // Each é takes two bytes in UTF-8, so this text has 8000 bytes and 4000 characters. A limit
  // counted in bytes would refuse it at half the length allowed.
  for (int i = 0; i < 4000; ++i) accented += "é";
  EXPECT_TRUE(std::holds_alternative<std::string>(check_body(accented)));
  EXPECT_EQ(std::get<ActResult>(check_body(accented + "é")).error,
            "the text has 4001 characters, at most 4000: say it shorter");
  EXPECT_FALSE(std::get<std::optional<std::string>>(check_suggestion(" \n \n")));
  // Unlike a body, a suggestion is kept exactly as given: its leading spaces are indentation and
  // its line ends are part of the code.
  EXPECT_EQ(std::get<std::optional<std::string>>(check_suggestion("  x = 1;\n\n")), "  x = 1;\n\n");
  // A title of 130 characters becomes 119 and the ellipsis, 120 in all.
  EXPECT_EQ(review::remark_title(parse_json(R"({"title":")" + std::string(130, 't') + R"("})")),
            std::string(119, 't') + "…");
  // An empty title gives none, even with a claim beside it.
  EXPECT_FALSE(review::remark_title(parse_json(R"({"title":"","claim":"c"})")));
  EXPECT_FALSE(review::remark_title(parse_json(R"({"severity":"high"})")));
}

}  // namespace
}  // namespace vintrel_agent::mcp::store
