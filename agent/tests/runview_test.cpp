// The run view on hand-written run folders: the base document, executions, threads, the
// rebuild and its log line, the fingerprint, and rebuilds from two processes at once.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <fstream>

#include "agent/journal.hpp"
#include "agent/mcp/store/scenario_records.hpp"
#include "agent/runview.hpp"
#include "core/exec.hpp"
#include "core/records.hpp"
#include "core/file.hpp"
#include "core/review/key.hpp"
#include "core/tests/support/json_values.hpp"
#include "core/tests/support/temp_repo.hpp"
#include "core/tests/support/waiting_pipe.hpp"

namespace {

namespace fs = std::filesystem;
namespace runview = vintrel_agent::runview;
using vintrel_core::json::Value;
using vintrel_test::parse_json;
using vintrel_test::read_file;
using vintrel_test::TempDir;
using vintrel_test::write_file;

// The fixture path starts at the source folder fixed at build time, so the tests do not depend on
// the directory they are run from.
Value minimal_view() {
  return parse_json(read_file(fs::path(VINTREL_SOURCE_DIR) / "view/tests/fixtures/validate/minimal_view.json"));
}

// A missing log gives an empty list, since the stream fails to open and the loop does not run.
// Tests that expect no log at all therefore check that the file does not exist.
std::vector<Value> log_lines(const fs::path& run) {
  std::vector<Value> out;
  std::ifstream in(run / "view.log.jsonl");
  for (std::string line; std::getline(in, line);) out.push_back(parse_json(line));
  return out;
}

// A pipe in the place of the skeleton is refused at once with its cause: its read waited for a
// writer, for good when none came (view build and view_get hung on it).
TEST(RunView, APipeInTheSkeletonsPlaceIsRefusedWithoutWaiting) {
  TempDir dir;
  const fs::path pipe = dir / "skeleton.json";
  // The helper gets the read as a function, so the pipe and its writer can be set up around the
  // call. The refusal has to come from the kind of file, before any wait for data.
  auto read = vintrel_test::read_with_waiting_writer(pipe, [](const fs::path& p) { return runview::read_json(p); });
  ASSERT_FALSE(read.ok());
  EXPECT_EQ(read.error().message(), "cannot read " + pipe.string() + ": not a regular file");
  // A directory is refused too, with the system's own words as the cause.
  fs::create_directory(dir / "view.json");
  EXPECT_EQ(runview::read_json(dir / "view.json").error().message(),
            "cannot read " + (dir / "view.json").string() + ": Is a directory");
  // A missing file is not an error: the read succeeds with no value, so callers can tell absent
  // from unreadable.
  EXPECT_FALSE(runview::read_json(dir / "agent.json").value().has_value());
}

TEST(RunView, NothingToAssembleWritesNothing) {
  TempDir run;
  // The section is malformed on purpose. With no skeleton and no view the rebuild stops before
  // reading it, otherwise this would be an error and not an empty result.
  write_file(run / "sections/notes.json", "not json");
  auto r = runview::rebuild(run.path(), "vintrel view build");
  ASSERT_TRUE(r) << r.error().message();
  // A rebuild ends in one of three ways: an error, a success without a value when there was
  // nothing to assemble, or a success with the assembled view.
  EXPECT_FALSE(r.value());
  EXPECT_FALSE(fs::exists(run / "view.json"));
  EXPECT_FALSE(fs::exists(run / "view.log.jsonl"));
  EXPECT_FALSE(fs::exists(run / "view.lock")) << "nothing is written, not even the lock";
}

TEST(RunView, AViewStandsInForTheSkeletonAndIsCopied) {
  TempDir run;
  write_file(run / "view.json", vintrel_core::json::to_pretty(minimal_view()));
  auto r = runview::rebuild(run.path(), "vintrel view build");
  ASSERT_TRUE(r) << r.error().message();
  ASSERT_TRUE(r.value());
  // The view was written indented and the copy is compact with one final newline, so it is parsed
  // and written again, not copied byte for byte.
  EXPECT_EQ(read_file(run / "skeleton.json"), vintrel_core::json::to_compact(minimal_view()) + "\n");
  EXPECT_TRUE(r.value()->outcome.renderable);

  // An array in place of the view is still copied, and then nothing is assembled.
  TempDir other;
  write_file(other / "view.json", "[1, 2]");
  auto a = runview::rebuild(other.path(), "x");
  ASSERT_TRUE(a);
  // The copy is made before the shape is looked at: the array reaches `skeleton.json`, and only
  // then does the rebuild report nothing to assemble.
  EXPECT_FALSE(a.value());
  EXPECT_EQ(read_file(other / "skeleton.json"), "[1,2]\n");
}

TEST(RunView, RebuildMergesSectionsAndLogsOneLine) {
  TempDir run;
  write_file(run / "skeleton.json", vintrel_core::json::to_compact(minimal_view()));
  write_file(run / "sections/title.json", "\"Cartes expirées refusées\"");
  write_file(run / "sections/extra.json", "not json");  // never read
  write_file(run / "sections/notes.json",
             R"([{"id":"R-1","severity":"low","claim":"Le message est en anglais.","status":"proposed",
                  "prov":{"k":"exec","by":"agent"}}])");
  write_file(run / "facts.json", R"({"facts":[{"id":"F-1","kind":"diff"}]})");
  auto r = runview::rebuild(run.path(), "vintrel view build");
  ASSERT_TRUE(r) << r.error().message();
  ASSERT_TRUE(r.value());
  const Value view = parse_json(read_file(run / "view.json"));
  EXPECT_EQ(view["title"], "Cartes expirées refusées");
  // The note claimed `exec` for itself; the assembled view holds `ai` in its place.
  EXPECT_EQ(view["notes"][0]["prov"]["k"], "ai");
  // The written view carries the note's remark key.
  EXPECT_EQ(view["notes"][0]["key"], vintrel_core::review::key_of_note(view["notes"][0]));

  auto lines = log_lines(run.path());
  ASSERT_EQ(lines.size(), 1u);
  const Value& l = lines[0];
  std::vector<std::string> keys;
  for (auto it = l.begin(); it != l.end(); ++it) keys.push_back(it.key());
  // Keys are compared in the order they are written, so a member added to the log line or moved in
  // it has to be changed here as well.
  EXPECT_EQ(keys, (std::vector<std::string>{"ts", "kind", "cause", "renderable", "errors", "warnings", "replaced",
                                            "downgraded", "merge"}));
  EXPECT_EQ(l["kind"], "view");
  EXPECT_EQ(l["cause"], "vintrel view build");
  EXPECT_EQ(l["renderable"], true);
  // The log line carries the same steps as the result handed to the caller, which lets a reader of
  // the journal follow the merge without the process that made it.
  EXPECT_EQ(l["merge"]["steps"].size(), r.value()->steps.size());
  const std::string ts = l["ts"];
  EXPECT_EQ(ts.back(), 'Z');
  // A step without a source has no `from`.
  for (const auto& s : l["merge"]["steps"])
    if (s["action"] == "downgraded") {
      EXPECT_FALSE(s.contains("from"));
    }

  // The journal and the lock are the owner's alone.
  struct stat st {};
  ASSERT_EQ(::stat((run / "view.log.jsonl").c_str(), &st), 0);
  // The mask drops the file type bits that `st_mode` also holds and keeps the nine permission
  // bits.
  EXPECT_EQ(st.st_mode & 0777, 0600u);

  // Nothing changed: a second rebuild logs a second line with the same counts.
  ASSERT_TRUE(runview::rebuild(run.path(), "vintrel view build"));
  // Each rebuild starts again from the skeleton and not from the view it wrote last, so the same
  // merge steps come back. Starting from the last view would find the notes already merged.
  lines = log_lines(run.path());
  ASSERT_EQ(lines.size(), 2u);
  EXPECT_EQ(lines[1]["merge"], lines[0]["merge"]);
  EXPECT_EQ(lines[1]["errors"], lines[0]["errors"]);
}

// What an assembly changed, as the log line and `view build` report it: the downgrades count
// the repair's records and the merge's own steps, and no other step.
TEST(RunView, ChangesAndDowngradesOfAnAssembly) {
  using vintrel_view::merge::MergeAction;
  // Built by hand, without a run folder, so that each count comes from known entries.
  runview::Assembled a;
  a.outcome.replaced = {{"/notes/0", "r"}};
  a.outcome.downgraded = {{"/notes/1/prov", "d1"}, {"/notes/2/prov", "d2"}};
  // The two repair records and the two `Downgraded` steps make 4; the `Added` and `Rejected` steps
  // and the `replaced` record do not count. With the steps cleared, 2 remain.
  for (auto action : {MergeAction::Added, MergeAction::Downgraded, MergeAction::Rejected, MergeAction::Downgraded})
    a.steps.push_back({"notes", action, "/notes/3", std::nullopt, "x"});
  EXPECT_EQ(runview::downgrades(a), 4u) << "two repair records and two merge steps";
  a.steps.clear();
  EXPECT_EQ(runview::downgrades(a), 2u);
  a.steps.push_back({"notes", MergeAction::Downgraded, "/notes/3", std::nullopt, "x"});
  Value into = Value::object();
  into["cause"] = "c";
  // Adds its members after those already in the object, here `cause`. The step has no source, so
  // its `from` is left out and not written as null.
  runview::put_changes(a, into);
  EXPECT_EQ(vintrel_core::json::to_compact(into),
            R"({"cause":"c","replaced":[{"path":"/notes/0","reason":"r"}],"downgraded":[{"path":"/notes/1/prov",)"
            R"("reason":"d1"},{"path":"/notes/2/prov","reason":"d2"}],"merge":{"steps":[{"section":"notes",)"
            R"("action":"downgraded","path":"/notes/3","detail":"x"}]}})");
}

TEST(RunView, AMalformedSectionNamesItsFile) {
  TempDir run;
  write_file(run / "skeleton.json", vintrel_core::json::to_compact(minimal_view()));
  write_file(run / "sections/notes.json", "{");
  auto r = runview::rebuild(run.path(), "x");
  ASSERT_FALSE(r);
  // Position 0 means that the message starts with the path of the broken section, followed by the
  // cause.
  EXPECT_EQ(r.error().message().rfind((run / "sections/notes.json").string() + ": ", 0), 0u) << r.error().message();
  const std::string m = r.error().message(), file = (run / "sections/notes.json").string();
  // The search starts just past the leading path, so any hit is a second mention, as when two
  // layers each add the file name.
  EXPECT_EQ(m.find(file, file.size()), std::string::npos) << "the path is named twice: " << m;
  // A rebuild that fails on its input leaves no log line; one that assembles a view which cannot
  // be rendered does leave one, as the next test shows.
  EXPECT_FALSE(fs::exists(run / "view.log.jsonl"));
}

TEST(RunView, NotRenderableLeavesTheViewAndLogs) {
  TempDir run;
  // Valid JSON, but not a view format that can be rendered. The rebuild still returns an assembled
  // result, so callers must look at `renderable` and not only at success.
  write_file(run / "skeleton.json", R"({"format":"other"})");
  write_file(run / "view.json", "old");
  auto r = runview::rebuild(run.path(), "finish");
  ASSERT_TRUE(r);
  ASSERT_TRUE(r.value());
  // The last view on disk is kept. `old` is not even JSON, so it was left as it was, not read and
  // written back.
  EXPECT_EQ(read_file(run / "view.json"), "old");
  EXPECT_EQ(log_lines(run.path()).at(0)["renderable"], false);
}

TEST(RunView, ExecutionsOfTheRunFolder) {
  TempDir run;
  // The sandbox member as the scenario tool writes it on a machine without bubblewrap.
  namespace store = vintrel_agent::mcp::store;
  namespace exec = vintrel_core::exec;
  // The record is produced by the tool's own types, so a change in how they write the sandbox
  // member reaches this test without a copy to keep up to date.
  const std::string unconfined =
      vintrel_core::json::to_compact(vintrel_core::records::write(store::SandboxInfo::plan_with(
          std::nullopt, std::nullopt, exec::sandbox_unavailable_for(exec::SandboxGap::BubblewrapAbsent))));
  // Each value has its repair: the label and command are trimmed, the label gains `(hors
  // sandbox)`, the exit code 3.5 is no integer and becomes -1, and the duration -5 is raised to 0.
  write_file(run / "executions/X-1.json",
             R"({"label":"  Tests  ","command":"npm test\n","sandbox":)" + unconfined + R"(,
                 "base":{"exitCode":3.5,"stdout":"a","durationMs":-5},"head":{"exitCode":0,"stdout":"b","durationMs":7}})");
  write_file(run / "executions/X-10.json", R"({"label":" ","head":{"exitCode":1}})");
  // The null `base` counts as absent, which makes the side `head`. The output has 3999 letters and
  // a two-byte character, 4001 bytes in all, one more than the limit of 4000.
  write_file(run / "executions/X-9.json", R"({"base":null,"head":{"stdout":")" + std::string(3999, 'x') + "é\"}}");
  write_file(run / "executions/X-2.json", R"({"label":"none"})");
  // Near misses of the name: a small x, an extension in capitals, no digits, and a letter after
  // the digits. Their content would be accepted, so the name alone keeps them out.
  for (const char* n : {"x-1.json", "X-1.JSON", "X-.json", "X-1a.json", "notes.json"})
    write_file(run / "executions" / n, R"({"head":{}})");
  auto list = runview::executions(run.path());
  // X-1, X-9 and X-10 remain, in the order of their numbers; sorted as text, X-10 would come
  // before X-9. X-2 has neither side and is dropped.
  ASSERT_EQ(list.size(), 3u);
  EXPECT_EQ(
      vintrel_core::json::to_compact(list[0]),
      R"j({"id":"X-1","label":"Tests (hors sandbox)","command":"npm test","side":"both",)j"
      R"j("base":{"exitCode":-1,"stdout":"a","durationMs":0},"head":{"exitCode":0,"stdout":"b","durationMs":7}})j");
  EXPECT_EQ(list[1]["id"], "X-9");
  EXPECT_EQ(list[1]["side"], "head");
  EXPECT_FALSE(list[1].contains("base"));
  // Byte 4000 falls inside "é": the cut keeps the bytes before it.
  EXPECT_EQ(list[1]["head"]["stdout"], std::string(3999, 'x') + "\n… [truncated, 4001 bytes total]");
  EXPECT_EQ(list[2]["id"], "X-10");
  EXPECT_EQ(list[2]["label"], "exécution");
  EXPECT_EQ(list[2]["command"], "?");
}

TEST(RunView, BaseDocumentGathersWhatTheFolderRecorded) {
  TempDir run;
  Value sk = minimal_view();
  // The notice that an agent is still pending. The `agent.json` written below shows that it is
  // done, so the notice has to leave the document.
  sk["blindSpots"] = parse_json(R"([{"kind":"agent","status":"pending","reason":"r"}])");
  // The skeleton already has an entry for X-1, and the folder has a record with the same id. The
  // skeleton's entry is kept, hence the label `old` further down, and only X-2 is added.
  sk["executions"] = parse_json(R"([{"id":"X-1","label":"old"}])");
  sk["last"] = 1;
  write_file(run / "skeleton.json", vintrel_core::json::to_compact(sk));
  write_file(run / "agent.json", R"({"status":"done"})");
  write_file(run / "executions/X-1.json", R"({"sandbox":{"enabled":false},"head":{}})");
  write_file(run / "executions/X-2.json", R"({"sandbox":{"enabled":false},"head":{}})");
  auto b = runview::base_document(run.path());
  ASSERT_TRUE(b) << b.error().message();
  EXPECT_TRUE(b.value().second);
  const Value& doc = b.value().first;
  std::vector<std::string> keys;
  for (auto it = doc.begin(); it != doc.end(); ++it) keys.push_back(it.key());
  // The agent notice went, the last member took its place, then the sandbox blind spot came back last.
  const auto pos = [&](const char* k) { return std::find(keys.begin(), keys.end(), k) - keys.begin(); };
  // `last` was put in after `executions`, so coming before it shows that it moved into the place
  // of the removed member. Code that reads the document must not count on the skeleton's member
  // order.
  EXPECT_LT(pos("last"), pos("executions"));
  EXPECT_EQ(keys.back(), "blindSpots");
  EXPECT_EQ(doc["last"], 1) << "the member that moved keeps its value";
  EXPECT_EQ(doc["files"], sk["files"]) << "the sections carried over keep their values";
  EXPECT_EQ(doc["title"], sk["title"]);
  // One entry covers both unconfined runs and lists their ids. X-1 is named too, although its
  // execution entry comes from the skeleton.
  ASSERT_EQ(doc["blindSpots"].size(), 1u);
  EXPECT_EQ(doc["blindSpots"][0]["reason"],
            "X-1, X-2 : code de la MR exécuté hors sandbox (pas de sandbox sur ce système). Il a pu écrire hors du "
            "worktree et utiliser le réseau.");
  ASSERT_EQ(doc["executions"].size(), 2u);
  EXPECT_EQ(doc["executions"][0]["label"], "old");
  EXPECT_EQ(doc["executions"][1]["id"], "X-2");
}

// The cause the blind spot names comes from what the scenario tool's own writer records for each
// machine: the code it gives, and the text alone in a record written before the code was.
TEST(RunView, TheSandboxBlindSpotNamesTheCauseTheWriterRecorded) {
  namespace store = vintrel_agent::mcp::store;
  namespace exec = vintrel_core::exec;
  struct Case {
    const char* what;
    store::SandboxInfo info;
    const char* cause;
  };
  // The first case turns the sandbox off by declaration; the others leave that open and give the
  // reason why none was available. The last one falls back to the general wording, since its cause
  // has no text of its own.
  const Case cases[] = {
      {"declared off", store::SandboxInfo::plan_with(false, std::nullopt, std::nullopt),
       "sandbox: false dans .review/config.yml"},
      {"no bubblewrap",
       store::SandboxInfo::plan_with(std::nullopt, std::nullopt,
                                     exec::sandbox_unavailable_for(exec::SandboxGap::BubblewrapAbsent)),
       "bubblewrap absent"},
      {"user namespaces refused",
       store::SandboxInfo::plan_with(
           std::nullopt, std::nullopt,
           exec::sandbox_unavailable_for(exec::SandboxGap::UserNamespacesRefused,
                                         "bwrap exited with 1: bwrap: No permissions to create a new namespace")),
       "espaces de noms utilisateur désactivés"},
      {"another failure",
       store::SandboxInfo::plan_with(
           std::nullopt, std::nullopt,
           exec::sandbox_unavailable_for(exec::SandboxGap::Other, "bwrap exited with 1: bwrap: Can't mount proc")),
       "pas de sandbox sur ce système"},
  };
  for (const auto& c : cases) {
    // Each machine is tried twice, which makes eight folders. Without the `cause` member the same
    // French wording has to be found from the recorded text, so changing that text can break the
    // reading of older records.
    for (const bool with_code : {true, false}) {
      SCOPED_TRACE(std::string(c.what) + (with_code ? "" : ", its text alone"));
      TempDir run;
      write_file(run / "skeleton.json", vintrel_core::json::to_compact(minimal_view()));
      Value sandbox = vintrel_core::records::write(c.info);
      if (!with_code) sandbox.erase("cause");
      Value rec = parse_json(R"({"label":"scenario","command":"npm test","head":{"exitCode":0}})");
      rec["sandbox"] = sandbox;
      write_file(run / "executions/X-1.json", vintrel_core::json::to_compact(rec));
      auto b = runview::base_document(run.path());
      ASSERT_TRUE(b) << b.error().message();
      const Value& spots = b.value().first["blindSpots"];
      ASSERT_TRUE(spots.is_array() && !spots.empty()) << vintrel_core::json::to_compact(b.value().first);
      // The last entry is the one to check, because the sandbox blind spot is added after any that
      // the skeleton brought.
      EXPECT_EQ(spots.back()["reason"], "X-1 : code de la MR exécuté hors sandbox (" + std::string(c.cause) +
                                            "). Il a pu écrire hors du worktree et utiliser le réseau.")
          << vintrel_core::json::to_compact(sandbox);
    }
  }
}

TEST(RunView, ThreadsFoldTheJournal) {
  TempDir run;
  // The journal is out of order on purpose: an answer comes before its question, Q-1 is asked and
  // answered twice, Q-3 is blank, an `act` line matches no question, and the last line is cut
  // before its closing brace.
  write_file(
      run / "threads.jsonl",
      R"({"type":"answer","question":"Q-2","status":"error"})"
      "\n"
      R"({"type":"question","id":"Q-1","at":"2025-03-04T10:11:12Z","text":" premier ","context":{"path":"a.py","line":12,"endLine":15,"side":"base"}})"
      "\n"
      R"({"type":"question","id":"Q-2","at":"hier","text":"deux","context":{"path":"zz","line":1}})"
      "\n"
      R"({"type":"act","id":"Q-1"})"
      "\n"
      R"({"type":"question","id":"Q-1","text":" Q1 bis ","context":{"path":"a.py","line":0}})"
      "\n"
      R"({"type":"question","id":"Q-3","text":"  "})"
      "\n"
      R"({"type":"answer","question":"Q-1","status":"answered","text":"non","sources":[{"fact":"F-1"},{},"x"]})"
      "\n"
      R"({"type":"answer","question":"Q-1","status":"answered","text":" oui ","format":"answer/2","lead":"l","blocks":[],"followups":[]})"
      "\n"
      R"({"type":"question","id":"Q-4","text":"torn")");
  // The second argument lists the paths that an anchor may name. Q-2 asks about `zz`, which is not
  // in it, so that thread is kept without its `at`.
  auto ts = runview::threads(run.path(), {"a.py"});
  // The blank Q-3 and the torn Q-4 give no thread. Q-1 stays ahead of Q-2 although its second text
  // comes later.
  ASSERT_EQ(ts.size(), 2u);
  EXPECT_EQ(
      vintrel_core::json::to_compact(ts[0]),
      R"({"id":"Q-1","by":"reviewer","question":"Q1 bis","status":"answered","at":{"path":"a.py"},"answer":"oui",)"
      R"("sources":["Q-1"],"doc":{"format":"answer/2","lead":"l","blocks":[]}})");
  // The answer was recorded before the question and still applies. Its `error` status becomes
  // `cannot-answer` with a fixed text, and `hier`, which is no date, is shown as it is.
  EXPECT_EQ(vintrel_core::json::to_compact(ts[1]),
            R"({"id":"Q-2","by":"reviewer","question":"deux","status":"cannot-answer","note":"hier",)"
            R"("answer":"Pas de réponse établie.","sources":["Q-2"]})");

  // The note is the date of the question, and the anchor the lines asked about.
  write_file(
      run / "threads.jsonl",
      R"({"type":"question","id":"Q-1","at":"2025-03-04T10:11:12Z","text":"q","context":{"path":"a.py","line":12,"endLine":15,"side":"base"}})");
  ts = runview::threads(run.path(), {"a.py"});
  ASSERT_EQ(ts.size(), 1u);
  // Only the day is kept from the full time of the question.
  EXPECT_EQ(ts[0]["note"], "2025-03-04");
  EXPECT_EQ(vintrel_core::json::to_compact(ts[0]["at"]), R"({"path":"a.py","line":12,"endLine":15,"side":"base"})");
}

// A line that is not UTF-8 (one torn inside a character when its writer was killed, here in the
// « é » of a question, or one broken by hand) is skipped alone: the other questions and their
// answers stay in the view, before the next line is appended and after.
TEST(RunView, AThreadLineThatIsNotUtf8TakesOnlyItself) {
  TempDir run;
  const std::string question = R"({"type":"question","id":"Q-1","text":"Pourquoi ?"})"
                               "\n";
  const std::string answer = R"({"type":"answer","question":"Q-1","status":"answered","text":"Voulu."})"
                             "\n";
  // The last line ends on `\xc3`, the first of the two bytes of « é », with no closing quote and
  // no newline. Refusing the whole file for that byte would also lose Q-1 and its answer.
  write_file(run / "threads.jsonl", question + answer + "{\"type\":\"question\",\"id\":\"Q-2\",\"text\":\"D\xc3");
  auto ts = runview::threads(run.path(), {});
  ASSERT_EQ(ts.size(), 1u);
  EXPECT_EQ(ts[0]["id"], "Q-1");
  EXPECT_EQ(ts[0]["answer"], "Voulu.");

  // The append has to end the torn line first. Written straight after it, Q-3 would become part of
  // the broken line and be skipped along with it.
  ASSERT_TRUE(vintrel_agent::journal::append_line(run / "threads.jsonl",
                                                  parse_json(R"({"type":"question","id":"Q-3","text":"Et après ?"})"))
                  .ok());
  ts = runview::threads(run.path(), {});
  // The torn Q-2 is still in the file and still skipped, and the question after it is read.
  ASSERT_EQ(ts.size(), 2u);
  EXPECT_EQ(ts[0]["id"], "Q-1");
  EXPECT_EQ(ts[1]["id"], "Q-3");
  EXPECT_EQ(ts[1]["question"], "Et après ?");
}

TEST(RunView, FactsAndFingerprint) {
  TempDir run;
  // No facts file gives no set at all, which is not the same as the empty set below: one says that
  // nothing was computed, the other that there is no id to cite.
  EXPECT_FALSE(runview::fact_ids(run.path()));
  write_file(run / "facts.json", R"({"facts":3})");
  ASSERT_TRUE(runview::fact_ids(run.path()));
  // A `facts` member that is not a list gives an empty set and no failure.
  EXPECT_TRUE(runview::fact_ids(run.path())->empty());
  write_file(run / "facts.json", R"([{"id":"F-1"},{"id":2}])");
  // A bare list is read as well as one under `facts`. An id that is a number is skipped, since ids
  // are strings.
  EXPECT_EQ(*runview::fact_ids(run.path()), (std::unordered_set<std::string>{"F-1"}));

  write_file(run / "view.json", "{}");
  write_file(run / "sections/a.json.bak", "1");
  write_file(run / "sections/.json", "1");
  write_file(run / "sections/notes.json", "[]");
  // Only the names are compared here, in their order. The list is sorted, so two fingerprints can
  // be compared entry by entry.
  auto names = [&] {
    std::vector<std::string> out;
    for (const auto& e : runview::fingerprint(run.path())) out.push_back(e.name);
    return out;
  };
  // `sections/.json` counts because the name ends in `.json`, while `a.json.bak` does not. With no
  // skeleton, `view.json` is an input and counts too.
  EXPECT_EQ(names(), (std::vector<std::string>{"facts.json", "sections/.json", "sections/notes.json", "view.json"}));
  write_file(run / "skeleton.json", "{}");
  // Once the skeleton is there `view.json` leaves the list. It is then what a rebuild writes, and
  // counting it would make each rebuild look like a change of its own inputs.
  EXPECT_EQ(names(),
            (std::vector<std::string>{"facts.json", "sections/.json", "sections/notes.json", "skeleton.json"}));
  // The reads journal counts once agent.json is there: it then shapes the view.
  write_file(run / "agent-reads.jsonl", "{}\n");
  EXPECT_EQ(names(),
            (std::vector<std::string>{"facts.json", "sections/.json", "sections/notes.json", "skeleton.json"}));
  write_file(run / "agent.json", "{}");
  EXPECT_EQ(names(), (std::vector<std::string>{"agent-reads.jsonl", "agent.json", "facts.json", "sections/.json",
                                               "sections/notes.json", "skeleton.json"}));
  const auto before = runview::fingerprint(run.path());
  // A rewrite of the same size is seen through the nanoseconds of its time.
  struct timespec times[2] = {{0, UTIME_OMIT}, {1700000000, 123456789}};
  // The first time is the access time, left alone by `UTIME_OMIT`; the second is the modification
  // time. The content is not touched, so name and size stay the same and only the time can tell.
  ASSERT_EQ(::utimensat(AT_FDCWD, (run / "skeleton.json").c_str(), times, 0), 0);
  const auto after = runview::fingerprint(run.path());
  EXPECT_NE(before, after);
  for (const auto& e : after)
    if (e.name == "skeleton.json") {
      // Seconds and nanoseconds are joined in one number: 1700000000 times 1,000,000,000, plus
      // 123456789. Dropping the second part would hide two writes within the same second.
      EXPECT_EQ(e.mtime_ns, 1700000000123456789ull);
    }
}

TEST(RunView, ConcurrentRebuildsKeepEveryAgentsSection) {
  // Two processes, each writing its own section then rebuilding, many times over: the last
  // rebuild must always hold both sections.
  for (int round = 0; round < 40; ++round) {
    // A new folder for each round, so that a section left from the round before cannot hide a lost
    // one.
    TempDir run;
    write_file(run / "skeleton.json", vintrel_core::json::to_compact(minimal_view()));
    fs::create_directories(run / "sections");
    const std::pair<const char*, const char*> sections[] = {
        {"title", "\"Titre de l'agent\""},
        {"notes", R"([{"id":"R-1","severity":"low","claim":"c","status":"proposed","prov":{"k":"ai","by":"a"}}])"}};
    // Each child says on its pipe why it failed; an empty pipe means it succeeded.
    std::vector<std::pair<pid_t, int>> kids;
    for (const auto& [name, value] : sections) {
      int fds[2];
      // The parent closes its write end before the next fork, so the second child does not inherit
      // it. Otherwise the read of the first pipe would wait for both children to end.
      ASSERT_EQ(::pipe2(fds, O_CLOEXEC), 0);
      const pid_t pid = ::fork();
      ASSERT_GE(pid, 0);
      if (pid == 0) {
        ::close(fds[0]);
        // `_exit` leaves the child at once, without running the exit handlers or flushing the
        // buffers it shares in copy with the test process. Returning would carry on the test in
        // two processes.
        auto fail = [&](const std::string& why) {
          (void)!::write(fds[1], why.data(), why.size());
          ::_exit(1);
        };
        // Sections are written whole, as the review server writes them.
        if (auto w = vintrel_core::file::write_atomic(run / "sections" / (std::string(name) + ".json"), value); !w)
          fail("write_atomic: " + w.error().text());
        // Each process writes its section before it rebuilds. Whichever rebuild comes last
        // therefore starts after both writes and must see both, provided that the sections are
        // read while the lock is held; reading them earlier would let an older view overwrite a
        // newer one.
        auto r = runview::rebuild(run.path(), std::string("put_section ") + name);
        if (!r) fail("rebuild: " + r.error().message());
        if (!r.value()) fail("rebuild found nothing to rebuild");
        ::_exit(0);
      }
      ::close(fds[1]);
      kids.emplace_back(pid, fds[0]);
    }
    for (const auto& [pid, out] : kids) {
      std::string why;
      char buf[512];
      // Reads to the end of the pipe before waiting for the child, so a long message cannot fill
      // the pipe and block both sides. An interrupted read is tried again and any other error ends
      // the loop.
      for (ssize_t n; (n = ::read(out, buf, sizeof buf)) != 0;)
        if (n > 0) why.append(buf, static_cast<std::size_t>(n));
        else if (errno != EINTR) break;
      ::close(out);
      int status = 0;
      ASSERT_EQ(::waitpid(pid, &status, 0), pid);
      // A child killed by a signal has no exit code to read, so this is checked before the code
      // is.
      ASSERT_TRUE(WIFEXITED(status)) << "round " << round << ": child ended by signal, status " << status;
      ASSERT_EQ(WEXITSTATUS(status), 0) << "round " << round << ": " << why;
    }
    const Value view = parse_json(read_file(run / "view.json"));
    EXPECT_EQ(view["title"], "Titre de l'agent") << round;
    ASSERT_TRUE(view.contains("notes")) << round;
    // One line for each rebuild: the journal must not lose a line when two processes append to it.
    EXPECT_EQ(log_lines(run.path()).size(), 2u);
  }
}

TEST(RunView, ARebuildThatCannotLockTheViewFailsAndWritesNothing) {
  TempDir run;
  write_file(run / "skeleton.json", vintrel_core::json::to_compact(minimal_view()));
  fs::create_directories(run / "sections");
  write_file(run / "sections" / "title.json", "\"Titre\"");
  fs::create_directories(run / "view.lock");  // cannot be opened for writing
  auto r = runview::rebuild(run.path(), "put_section title");
  ASSERT_FALSE(r);
  // The message names the lock file, so the user knows what stands in the way. Going on without
  // the lock could overwrite the view of another process.
  EXPECT_NE(r.error().message().find("cannot lock " + (run / "view.lock").string()), std::string::npos)
      << r.error().message();
  EXPECT_FALSE(fs::exists(run / "view.json"));
  EXPECT_FALSE(fs::exists(run / "view.log.jsonl"));
}

TEST(RunView, CodeFilesAreReadAtTheRunsCommits) {
  vintrel_test::TempRepo repo;
  repo.write("old.py", "def keep():\n    return 1\n");
  repo.write(".env", "TOKEN=1\n");
  const std::string base = repo.commit("base");
  // The rename gives the file one name at each commit: `old.py` at the base and `new.py` at the
  // head.
  repo.git({"mv", "old.py", "new.py"});
  repo.write("new.py", "def keep():\n    return 2\n");
  repo.write("added.py", "def fresh():\n    pass\n");
  repo.write(".env", "TOKEN=2\n");
  const std::string head = repo.commit("head");
  TempDir run;
  // The recorded repository folder does not exist, so the contents can only come through the head
  // worktree, which shares the same commits.
  write_file(run / "run.json",
             R"({"repo":"/nonexistent/folder","worktrees":{"head":")" + repo.root().string() + R"("}})");
  const Value doc = parse_json(R"({"run":{"base":")" + base + R"(","head":")" + head + R"("},"files":[
      {"path":"new.py","oldPath":"old.py","status":"renamed"},{"path":"added.py","status":"added"},
      {"path":".env","status":"modified"}]})");
  // The backticks in the claim mark quoted code, and that is what makes the files under `at` worth
  // reading.
  const std::vector<vintrel_view::assemble::Section> secs = {
      {"notes", parse_json(R"([{"claim":"`keep()`","at":[{"path":"new.py"},{"path":"added.py"},{"path":".env"}]}])")}};
  auto files = runview::code_files(run.path(), doc, secs);
  ASSERT_TRUE(files);
  // Three files are cited and two are read; `.env` is left out although it is in the change and
  // differs between the commits.
  EXPECT_EQ(files->size(), 2u);
  // The map is keyed by the head name, but the base text is read under `oldPath`. Asking for
  // `new.py` at the base commit would find nothing.
  EXPECT_EQ(files->at("new.py").base, std::optional<std::string>("def keep():\n    return 1\n"));
  EXPECT_EQ(files->at("new.py").head, std::optional<std::string>("def keep():\n    return 2\n"));
  // An added file has no base text, and that is no failure; the value stays unset, which differs
  // from an empty file.
  EXPECT_FALSE(files->at("added.py").base);
  EXPECT_FALSE(files->count(".env"));  // a secret-looking file is never read

  // Sections that quote no code read nothing.
  const std::vector<vintrel_view::assemble::Section> plain = {
      {"notes", parse_json(R"([{"claim":"mots","at":{"path":"new.py"}}])")}};
  // No backticks, so no value at all comes back, not an empty map.
  EXPECT_FALSE(runview::code_files(run.path(), doc, plain));
}

TEST(RunView, FileDiffReadsEveryNameGitHoldsAndRefusesOthers) {
  // On this system a backslash is a character of a file name: "..\x" and "\lead" are names of
  // the change like any other, and their diffs are read.
  vintrel_test::TempRepo repo;
  const std::vector<std::string> names = {"..\\up.txt", "\\lead.txt", "a\\..\\b.txt", "dir\\"};
  for (const auto& n : names) repo.write(n, "one\n");
  const std::string base = repo.commit("base");
  for (const auto& n : names) repo.write(n, "two\n");
  const std::string head = repo.commit("head");
  Value doc = parse_json(R"({"run":{"base":")" + base + R"(","head":")" + head + R"("},"files":[]})");
  for (const auto& n : names) doc["files"].push_back(Value{{"path", n}, {"status", "modified"}});
  // Entries no diff of git gives: a parent spelt plainly or through the escapes of a name that
  // is not UTF-8, and a NUL byte.
  const std::string fffd = "\xEF\xBF\xBD";
  // The second name spells `..` as two escapes of the byte 2e, which is a dot, with the
  // replacement character before each. The third is built with its length, since a plain literal
  // would stop at the NUL and become just `a`.
  const std::vector<std::string> refused = {"../x", fffd + "2e" + fffd + "2e/x", std::string("a\0b", 3)};
  for (const auto& n : refused) doc["files"].push_back(Value{{"path", n}, {"status", "modified"}});
  // Stands for a facts file that is absent: a successful read without a value, so the diff has to
  // do without facts.
  const vintrel_core::error::Result<std::optional<Value>> no_facts{std::optional<Value>()};
  for (const auto& n : names) {
    auto got = runview::file_diff(repo.root(), doc, no_facts, n);
    ASSERT_TRUE(got) << n << ": " << got.error().one_line();
    EXPECT_EQ(got.value().value("path", ""), n);
    // `two` is the line of the head commit, so finding it in the hunks shows that the diff of this
    // very file was read and not an empty one.
    EXPECT_NE(vintrel_core::json::to_compact(got.value()["hunks"]).find("two"), std::string::npos) << n;
  }
  for (const auto& n : refused) {
    // These names are listed in the document just like the good ones, so being listed is not
    // enough: the path itself is checked before git is asked.
    auto got = runview::file_diff(repo.root(), doc, no_facts, n);
    ASSERT_FALSE(got) << n;
    EXPECT_EQ(got.error().one_line(), n + ": this path is not read from the repository");
  }
}

TEST(Journal, EventRecordsAndPrivateFiles) {
  // The record brings its own `ts` and `kind`. Both are replaced, so a caller cannot set the time
  // or the kind of an event through its data.
  const Value e = vintrel_agent::journal::event("view", parse_json(R"({"ts":"x","kind":"y","a":1})"));
  // Skips the part that changes with the clock: `{"ts":"` has 7 characters and the closing quote
  // is one more, hence 8 plus the length of the time itself.
  EXPECT_EQ(vintrel_core::json::to_compact(e).substr(e["ts"].get<std::string>().size() + 8),
            R"(,"kind":"view","a":1})");
  // Data that is not an object has no members to merge, so it goes under `data`. Null adds nothing
  // and leaves only `ts` and `kind`.
  EXPECT_EQ(vintrel_agent::journal::event("k", parse_json("[1]"))["data"], parse_json("[1]"));
  EXPECT_EQ(vintrel_agent::journal::event("k", Value()).size(), 2u);

  TempDir dir;
  const fs::path p = dir / "a/b/events.jsonl";
  write_file(dir / "torn.jsonl", "{\"x\":");
  // Neither `a` nor `a/b` exists: the first append creates them, and the second adds its line
  // without touching the first.
  ASSERT_TRUE(vintrel_agent::journal::append_line(p, parse_json("{\"a\":1}")));
  ASSERT_TRUE(vintrel_agent::journal::append_line(p, parse_json("{\"a\":2}")));
  EXPECT_EQ(read_file(p), "{\"a\":1}\n{\"a\":2}\n");
  struct stat st {};
  ASSERT_EQ(::stat(p.c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0600u);
  ASSERT_EQ(::stat((dir / "a").c_str(), &st), 0);
  // The folders it creates are private as well, since an open folder would show the names of the
  // files inside.
  EXPECT_EQ(st.st_mode & 0777, 0700u);
  ASSERT_TRUE(vintrel_agent::journal::append_line(dir / "torn.jsonl", parse_json("{\"b\":1}")));
  // The file did not end with a newline, so one is written before the record. The broken line
  // stays as it was and the new one can be read on its own.
  EXPECT_EQ(read_file(dir / "torn.jsonl"), "{\"x\":\n{\"b\":1}\n");
}

}  // namespace
