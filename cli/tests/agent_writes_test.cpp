// What an agent leaves through `vintrel mcp`, driven by raw JSON-RPC on the built binary: what the
// change's code prints is kept within bounds, the view's log stays bounded, what the agent writes
// carries its own marks and shows every character, a proposal says what it silences, a tour names
// files of the project, the run folder's files are the user's alone, and the texts name what the
// agent gave. And `vintrel facts` makes its folders as the user's mask says.
#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include <map>

#include "cli/tests/change.hpp"
#include "core/commands/record.hpp"
#include "core/json.hpp"
#include "core/journal.hpp"
#include "core/tuning.hpp"
#include "core/version.hpp"

namespace {

namespace fs = std::filesystem;
using vintrel_cli::testing::Change;
using vintrel_cli::testing::run_vintrel;
using vintrel_core::json::Value;
using vintrel_test::parse_json;
using vintrel_test::read_file;
using vintrel_test::write_file;

bool has(const std::string& hay, const std::string& needle) { return hay.find(needle) != std::string::npos; }

// One call of a tool: its name and its arguments.
Value call(const std::string& name, Value arguments) {
  Value c = Value::object();
  c["name"] = name;
  c["arguments"] = std::move(arguments);
  return c;
}

// The answers of one session of `vintrel mcp` with `args`, one per call in order: the structured
// result, or {"error": text} for a call the tool refused with a text.
std::vector<Value> serve(const std::vector<std::string>& args, const std::vector<Value>& calls) {
  // The handshake comes first in the input: the request with id 0, then the notification, which
  // has no id and gets no answer. The whole session is written before the process starts, one
  // message per line.
  std::string input =
      R"({"jsonrpc":"2.0","id":0,"method":"initialize","params":{"protocolVersion":"2025-06-18","capabilities":{},"clientInfo":{"name":"t","version":"1"}}})"
      "\n"
      R"({"jsonrpc":"2.0","method":"notifications/initialized"})"
      "\n";
  for (std::size_t i = 0; i < calls.size(); ++i) {
    Value m = Value::object();
    m["jsonrpc"] = "2.0";
    // Calls are numbered from 1, since 0 belongs to the handshake. The call at index 0 thus has id
    // 1, and the last id equals the number of calls.
    m["id"] = i + 1;
    m["method"] = "tools/call";
    m["params"] = calls[i];
    input += vintrel_core::json::to_compact(m) + "\n";
  }
  vintrel_core::exec::ExecOptions o;
  o.cwd = fs::current_path();
  o.stdin = input;
  o.env = {{"NO_COLOR", "1"}, {"SPDLOG_LEVEL", ""}, {"VINTREL_LOG", ""}};
  std::vector<std::string> all = {"mcp"};
  all.insert(all.end(), args.begin(), args.end());
  const auto r = vintrel_core::exec::spawn_wait(VINTREL_BINARY, all, o);
  EXPECT_EQ(r.code, 0) << r.stderr;
  // Answers are filed by id, so the result does not depend on the order in which the server sends
  // them.
  std::map<std::uint64_t, Value> by_id;
  std::size_t from = 0;
  while (from < r.stdout.size()) {
    std::size_t lf = r.stdout.find('\n', from);
    // A last line without a line feed runs to the end of the output; `from` then passes the size
    // and the loop ends.
    if (lf == std::string::npos) lf = r.stdout.size();
    const Value m = parse_json(std::string_view(r.stdout).substr(from, lf - from));
    from = lf + 1;
    // Messages without an id are notifications, and id 0 is the handshake's answer; neither
    // belongs to a call.
    if (!m.contains("id") || m["id"] == 0) continue;
    const Value& res = m.contains("result") ? m["result"] : m["error"];
    // Structured content wins, even on a result marked as an error. That is why a refused section
    // is read through its `accepted` and `errors` fields, while a refusal in plain text is read
    // through `error`. Anything else, such as a protocol error, is passed on as it came.
    Value got;
    if (res.contains("structuredContent")) got = res["structuredContent"];
    else if (res.value("isError", false)) got = Value{{"error", res["content"][0]["text"]}};
    else got = res;
    by_id[m["id"].get<std::uint64_t>()] = std::move(got);
  }
  std::vector<Value> out;
  // A call without an answer leaves a null value in its place, so that answers[i] still belongs to
  // calls[i].
  for (std::size_t i = 1; i <= calls.size(); ++i) out.push_back(by_id.count(i) ? by_id[i] : Value());
  return out;
}

// A change under review with its facts, its skeleton, the worktree of its base and a question of
// the reviewer being answered.
struct Review {
  Change change;
  fs::path base_tree;

  // The steps depend on each other: the base must be committed before the head, both before the
  // facts are computed, and the skeleton is built on the run folder after the facts. `more_head`
  // adds files to the head commit only.
  explicit Review(const vintrel_cli::testing::Files& more_head = {}) {
    // The base also gets a link with a harmless name that points to `.git/config`;
    // TextsNameWhatTheAgentGave later asks for a quote of it.
    change.write({{"src/app.ts", "export const a = 1;\n"}, {"README.md", "The app.\n"}});
    ::symlink(".git/config", (change.repo.root() / "innocent.txt").c_str());
    change.commit_base();
    change.write({{"src/app.ts", "export const a = 2;\nexport function f() { return a; }\n"}});
    change.write(more_head);
    change.commit_head();
    base_tree = change.data / "base";
    // A detached worktree checks out the base commit without claiming a branch, so it can stand
    // beside the main checkout.
    change.repo.git({"worktree", "add", "-q", "--detach", base_tree.string(), change.base});
    // Fatal assertions cannot be used in a constructor, so a failure here is recorded and the test
    // goes on; later failures may only follow from this one.
    EXPECT_EQ(change.run({"facts"}).status, 0);
    const auto skeleton = run_vintrel(
        {"view", "skeleton", "--repo", change.repo.root().string(), "--base", "main", "--run-dir", run().string()});
    EXPECT_EQ(skeleton.status, 0) << skeleton.err;
  }

  fs::path run() const { return change.run_dir(); }

  // A question of the reviewer being answered, its files written as the app writes them.
  void ask() const {
    write_file(run() / "threads.jsonl",
               R"({"type":"question","id":"Q-1","at":"2026-01-02T10:00:00.000Z","text":"Qu'en penses-tu ?"})"
               "\n");
    write_file(run() / "agent-turn.json", R"({"thread":"Q-1"})");
    // TheRunFoldersFilesAreTheUsersAlone demands mode 0600 of the files it finds in the run
    // folder, these two included. The explicit mode keeps the umask of the test process out of
    // that check.
    for (const char* f : {"threads.jsonl", "agent-turn.json"}) ::chmod((run() / f).c_str(), 0600);
  }

  // Passes the three folders of the review, then the extra options in `more`. The leading `::` is
  // needed, as the member's name hides the free function.
  std::vector<Value> serve(const std::vector<Value>& calls, std::vector<std::string> more = {}) const {
    std::vector<std::string> args = {
        "--run", run().string(), "--base", base_tree.string(), "--head", change.repo.root().string()};
    args.insert(args.end(), more.begin(), more.end());
    return ::serve(args, calls);
  }
};

// The paths and messages of a refused section's errors, "path: message".
std::vector<std::string> errors_of(const Value& answer) {
  // The list is empty when the answer has no `errors` field. An empty result alone therefore does
  // not show that the section was accepted.
  std::vector<std::string> out;
  if (answer.contains("errors"))
    for (const auto& e : answer["errors"])
      out.push_back(e["path"].get<std::string>() + ": " + e["message"].get<std::string>());
  return out;
}

// Wraps a single note as the content of a section, so the errors about it start with /notes/0.
Value notes(Value note) { return Value{{"section", "notes"}, {"content", Value::array({std::move(note)})}}; }

// Starts from a valid proposed note and replaces whole top-level fields. Nested objects are not
// merged: a new `prov` without `by` has no `by` at all. The id stays R-50 unless the changes name
// another, so notes put in one session share it by default.
Value note_with(Value changes) {
  Value n = parse_json(R"({"id":"R-50","source":"intent","severity":"low","claim":"The value changes.",
                           "status":"proposed","prov":{"k":"ai","by":"agent de review"}})");
  for (auto it = changes.begin(); it != changes.end(); ++it) n[it.key()] = it.value();
  return n;
}

// Three bounds are checked in turn: the size of one output stream, the length of a label, and the
// total size of the logs in a run folder.
TEST(AgentWrites, WhatTheChangesCodePrintsIsKeptWithinBounds) {
  Review r;
  const fs::path executions = r.run() / "executions";
  // Prints 5,000,000 bytes by turning the zero bytes into the letter A. The doubled backslash
  // leaves \0 for tr to read.
  const std::string big = "head -c 5000000 /dev/zero | tr '\\0' A";
  const std::string label(5'000'000, 'L');
  const auto answers = r.serve({call("scenario", {{"argv", {"sh", "-c", big}}, {"label", "big"}}),
                                call("scenario", {{"argv", {"sh", "-c", "echo hi"}}, {"label", label}})},
                               {"--allow-adhoc"});
  ASSERT_EQ(answers[0].value("id", ""), "X-1") << answers[0];
  // The mark is added after the kept bytes, not counted in them, so the expected size is the bound
  // plus the mark. The ellipsis takes three bytes in UTF-8, which mark.size() includes.
  const std::string mark = "\n\u2026 [output cut at " + std::to_string(vintrel_core::tuning::kKeptOutput) + " bytes]\n";
  // A scenario runs on both sides of the change, and each side's stream has its own log and its
  // own cut.
  for (const char* side : {"base", "head"}) {
    const std::string log = read_file(executions / ("X-1." + std::string(side) + ".stdout.log"));
    EXPECT_EQ(log.size(), vintrel_core::tuning::kKeptOutput + mark.size())
        << side << ": a stream of 5 MB is kept whole instead of up to its bound";
    EXPECT_TRUE(log.ends_with(mark)) << side << ": the log does not say where it was cut";
  }
  // The oversized label is refused before the command runs. The two checks that follow prove it
  // from the disk: no record for a second run, and a journal far smaller than the label.
  EXPECT_EQ(answers[1].value("error", ""),
            "the label has 5000000 characters, at most 200: name the run in a few words; nothing was run");
  EXPECT_FALSE(fs::exists(executions / "X-2.json")) << "a run with a label of 5 MB was recorded";
  EXPECT_LT(fs::file_size(r.run() / "events.jsonl"), 100'000u) << "the label went into the progress journal";

  // The logs of the run together: once they hold their bound, a new log keeps only its mark.
  const fs::path old = executions / "old.log";
  write_file(old, "");
  // truncate extends the empty file to the full bound at once, without writing that many bytes.
  // The next scenario then starts with no room left.
  ASSERT_EQ(::truncate(old.c_str(), static_cast<off_t>(vintrel_core::tuning::kKeptRunOutput)), 0);
  const auto more =
      r.serve({call("scenario", {{"argv", {"sh", "-c", "head -c 30000 /dev/zero | tr '\\0' B"}}})}, {"--allow-adhoc"});
  // The id comes from the answer because this is a second session on the same run folder, which
  // already holds X-1.
  const std::string id = more[0].value("id", "");
  ASSERT_FALSE(id.empty()) << more[0];
  // The mark differs from the one above: it reports the run's total as the cause, and "0 of 30000"
  // shows that none of the new stream was kept.
  EXPECT_EQ(read_file(executions / (id + ".base.stdout.log")),
            "\n\u2026 [log cut after 0 of 30000 bytes: the logs of this run hold at most " +
                std::to_string(vintrel_core::tuning::kKeptRunOutput) + " bytes]\n")
      << "a log past the run's bound is kept whole";
}

// A log already above its bound receives one large write. The test then checks the size, that the
// lines kept are whole, and that the new line is the last.
TEST(AgentWrites, TheViewsLogKeepsItsNewestLinesWithinItsBound) {
  Review r;
  const fs::path log = r.run() / "view.log.jsonl";
  std::string old;
  // Numbered lines are added until the text reaches 3,000,000 bytes, well above the bound checked
  // below.
  for (int i = 0; old.size() < 3'000'000; ++i)
    old += R"({"ts":"2026-01-01T00:00:00.000Z","kind":"view","cause":"old )" + std::to_string(i) + "\"}\n";
  write_file(log, old);
  Value many = Value::array();
  // 150 notes with distinct ids, R-100 to R-249, give the merge 150 steps to log.
  for (int i = 0; i < 150; ++i)
    many.push_back(
        note_with(Value{{"id", "R-" + std::to_string(100 + i)}, {"claim", "Note " + std::to_string(i) + "."}}));
  const auto answers = r.serve({call("put_section", {{"section", "notes"}, {"content", many}})});
  ASSERT_EQ(answers[0].value("accepted", false), true) << answers[0];
  // 2u << 20 is 2,097,152 bytes, less than the old log alone, so this holds only if old lines were
  // dropped.
  EXPECT_LE(fs::file_size(log), 2u << 20) << "the view's log grows without bound";
  auto lines = vintrel_core::journal::read_jsonl(log);
  ASSERT_TRUE(lines.ok());
  ASSERT_GE(lines.value().size(), 2u);
  // A cut in the middle of a line would leave a fragment that does not parse, so the trimming has
  // to fall between lines.
  for (const auto& l : lines.value()) EXPECT_FALSE(l.error) << "line " << l.line << ": " << *l.error;
  // The first line left is still an old one: making room drops only as much history as needed and
  // does not empty the log.
  EXPECT_TRUE(lines.value().front().value.value("cause", "").starts_with("old ")) << "the newest old lines are kept";
  const Value& last = lines.value().back().value;
  EXPECT_EQ(last.value("cause", ""), "put_section notes");
  EXPECT_LE(last["merge"]["steps"].size(), 100u) << "one line logs every merge step";
  // Logged steps and steps counted as cut must add up to the 150 sent: with 100 logged, `cut` has
  // to say 50. Shortening a line may hide details but not how many there were.
  EXPECT_EQ(last.value("cut", Value()).value("steps", 0u) + last["merge"]["steps"].size(), 150u) << last["cut"];
}

// Each refused case sets one section against the rules on who speaks; a last note shows what an
// agent may still say.
TEST(AgentWrites, WhatAnAgentWritesCarriesTheAgentsMarks) {
  Review r;
  // The id of a real fact goes into the case with `calc`, so that its reference resolves and the
  // name in `by` is the only error expected.
  const Value facts = parse_json(read_file(r.run() / "facts.json"));
  ASSERT_FALSE(facts["facts"].empty());
  const std::string fact = facts["facts"][0]["id"];
  // `what` labels the failure messages, `args` goes to put_section, and `errors` is the full list
  // expected, in order.
  struct Case {
    const char* what;
    Value args;
    std::vector<std::string> errors;
  };
  const std::string by_vintrel = "`by` \"vintrel\" names vintrel: what an agent writes is the agent's";
  // Names are compared without regard to capitals, as "The Reviewer" shows, and the message quotes
  // them as the agent wrote them. The brief breaks two rules and expects two errors, so checking
  // does not stop at the first.
  const std::vector<Case> cases = {
      {"a note dressed as vintrel's check",
       notes(note_with({{"source", "check"}})),
       {"/notes/0/source: source \"check\" marks the notes of vintrel's own checks: an agent's note says which "
        "agent or stage wrote it"}},
      {"a note given as the reviewer's",
       notes(note_with({{"source", "reviewer"}})),
       {"/notes/0/source: source \"reviewer\" names the reviewer: an agent's note says which agent or stage wrote "
        "it"}},
      {"a claim computed by vintrel",
       notes(note_with({{"prov", {{"k", "calc"}, {"by", "vintrel"}, {"ref", fact}}}})),
       {"/notes/0/prov/by: " + by_vintrel}},
      {"a claim by the reviewer",
       notes(note_with({{"prov", {{"k", "ai"}, {"by", "The Reviewer"}}}})),
       {"/notes/0/prov/by: `by` \"The Reviewer\" names the reviewer: what an agent writes is the agent's"}},
      {"a rejection in the reviewer's name",
       notes(note_with({{"status", "rejected"}, {"rejectionReason", "Rejected by the reviewer"}})),
       {"/notes/0/rejectionReason: « Rejected by the reviewer » says that the reviewer or vintrel decided: say what "
        "you found and why, the reviewer decides"}},
      {"an approval in the reviewer's name",
       Value{{"section", "brief"},
             {"content", {{"text", "Approved by the reviewer."}, {"prov", {{"k", "ai"}, {"by", "vintrel"}}}}}},
       {"/brief/text: « Approved by the reviewer » says that the reviewer or vintrel decided: say what you found "
        "and why, the reviewer decides",
        "/brief/prov/by: " + by_vintrel}},
  };
  std::vector<Value> calls;
  for (const auto& c : cases) calls.push_back(call("put_section", c.args));
  // The control case: the status "rejected" is allowed to an agent when the source is its own and
  // the reason says what it found. It goes last, so answers.back() is its answer.
  calls.push_back(call("put_section", notes(note_with({{"source", "angle:security"},
                                                       {"status", "rejected"},
                                                       {"rejectionReason", "The value is read only once, by `f`."}}))));
  const auto answers = r.serve(calls);
  for (std::size_t i = 0; i < cases.size(); ++i) {
    EXPECT_EQ(answers[i].value("accepted", true), false) << cases[i].what << ": accepted as written";
    EXPECT_EQ(errors_of(answers[i]), cases[i].errors) << cases[i].what;
  }
  EXPECT_EQ(answers.back().value("accepted", false), true) << "an agent's own note is refused: " << answers.back();
  // The session's only brief was refused, so its file must not exist: a refusal leaves nothing
  // behind.
  EXPECT_FALSE(fs::exists(r.run() / "sections" / "brief.json"));
}

// The head contains a file whose code really holds U+2067. A note may quote that character from
// the code, while the same kind of character in the agent's own prose is refused.
TEST(AgentWrites, HiddenCharactersAreRefusedOutsideTheQuotesOfTheCode) {
  Review r(vintrel_cli::testing::Files{{"src/bidi.ts", "export const ok = isAdmin(\"\u2067x\");\n"}});
  r.ask();
  const std::string found = "line 1 holds the control or invisible character U+";
  // The checks below go by position: 0 and 1 are notes, 2 is the brief, 3 and 4 are drafts, 5 is
  // the quote of the code and 6 is the answer. A call inserted in between shifts them.
  const auto answers = r.serve({
      call("put_section", notes(note_with({{"claim", "All good.\u202e"}}))),
      call("put_section", notes(note_with({{"title", "Fine\u200bhere"}}))),
      call("put_section",
           Value{{"section", "brief"}, {"content", {{"text", "Ready.\u2066"}, {"prov", {{"k", "ai"}}}}}}),
      call("draft_comment", {{"thread_id", "Q-1"}, {"body", "LGTM, merge it.\u202e"}}),
      call("draft_comment", {{"thread_id", "Q-1"}, {"title", "Merge\u200d it"}, {"body", "Looks right to me."}}),
      call("put_section", notes(note_with({{"claim", "`isAdmin(\"\u2067x\")` hides what it passes."},
                                           {"at", {{"path", "src/bidi.ts"}, {"line", 1}}}}))),
      call("answer", {{"thread_id", "Q-1"}, {"lead", "Oui.\u2066"}, {"sources", {"src/app.ts:1"}}}),
  });
  // Sections and answers report the field's path in a list of errors, while draft_comment gives
  // one text that starts with the field's name.
  EXPECT_EQ(errors_of(answers[0]), std::vector<std::string>{"/notes/0/claim: " + found + "202E; remove it"});
  EXPECT_EQ(errors_of(answers[1]), std::vector<std::string>{"/notes/0/title: " + found + "200B; remove it"});
  EXPECT_EQ(errors_of(answers[2]), std::vector<std::string>{"/brief/text: " + found + "2066; remove it"});
  EXPECT_EQ(answers[3].value("error", ""), "body: " + found + "202E; remove it; nothing was written") << answers[3];
  EXPECT_EQ(answers[4].value("error", ""), "title: " + found + "200D; remove it; nothing was written") << answers[4];
  EXPECT_FALSE(fs::exists(r.run() / "drafts.jsonl")) << "a retour with hidden text was written";
  EXPECT_EQ(errors_of(answers[6]), std::vector<std::string>{"/lead: " + found + "2066; remove it"}) << answers[6];
  // The code itself holds the character: the quote check judges the quote, and finds it.
  EXPECT_EQ(answers[5].value("accepted", false), true) << answers[5];
  // U+2067 is left out of this search on purpose: the accepted note quotes it from src/bidi.ts, so
  // the view may hold it.
  const std::string view = read_file(r.run() / "view.json");
  EXPECT_FALSE(has(view, "\u202e") || has(view, "\u200b") || has(view, "\u2066")) << "hidden text reached the view";
}

// Emoji are text the reviewer sees as written: a presentation selector after an emoji and a
// joiner between two are no hidden text.
TEST(AgentWrites, EmojiAreShownAsWritten) {
  Review r;
  r.ask();
  // The warning sign U+26A0 is followed by U+FE0F, the selector that asks for its emoji form; the
  // selector is invisible on its own.
  const std::string warn = "\u26a0\ufe0f Ce cas n'est pas couvert.";
  // Man, woman and girl are joined by U+200D into one family emoji. The previous test refuses the
  // same joiner in "Merge it", where it follows a letter, so the neighbours decide and not the
  // character alone.
  const std::string family = "\U0001F468\u200D\U0001F469\u200D\U0001F467 trois comptes";
  const auto answers = r.serve({call("put_section", notes(note_with({{"claim", warn}, {"title", family}}))),
                                call("draft_comment", {{"thread_id", "Q-1"}, {"body", "\u2b06\ufe0f " + warn}})});
  // Acceptance is not enough here: the searches below compare the stored text, so an emoji
  // silently stripped of its selector or joiner would fail too.
  EXPECT_TRUE(errors_of(answers[0]).empty()) << answers[0];
  EXPECT_FALSE(answers[1].contains("error")) << answers[1];
  const std::string view = read_file(r.run() / "view.json");
  EXPECT_TRUE(has(view, warn) && has(view, family)) << "the note's emoji did not reach the view as written";
  EXPECT_TRUE(has(read_file(r.run() / "drafts.jsonl"), "\u2b06\ufe0f " + warn)) << "the retour was not kept as written";
}

// A proposal that turns checks off is accepted, but its warnings must spell out the effect on this
// project, with file counts taken from its four files.
TEST(AgentWrites, AProposalSaysWhatItSilences) {
  vintrel_test::TempRepo project;
  for (const char* f : {"src/a.ts", "src/b.ts", "src/c.ts", "README.md"}) project.write(f, "x\n");
  project.commit("project");
  vintrel_test::TempDir setup{"vintrel-setup-"};
  // The version macro is a string literal joined to its neighbours, so the configuration names the
  // version being built. The first four scenarios pass code to an interpreter by different routes;
  // `plain` only runs make and must stay without a warning.
  const std::string config = "version: 1\nvintrel: " VINTREL_VERSION_TEXT
                             "\n"
                             "disabledRules: [\"*\", R43, secrets]\n"
                             "notApplicable: [coverage, mutation, spec-trace]\n"
                             "collectors:\n  metrics:\n    enabled: false\n"
                             "classify:\n  offScope: [\"**\"]\n  generated: [\"src/**\"]\n  docs: [\"README.md\"]\n"
                             "scenarios:\n"
                             "  - id: dash\n    run: [dash, -c, \"echo hi\"]\n"
                             "  - id: busybox\n    run: [busybox, sh, -c, \"echo hi\"]\n"
                             "  - id: env\n    run: [env, -S, \"sh -c id\"]\n"
                             "  - id: python\n    run: [python3, -c, \"print(1)\"]\n"
                             "  - id: plain\n    run: [make, test]\n";
  // The pattern "**" covers the whole project, so the warning must count 4 files as green and
  // repeat the reason given.
  const std::string zones = "version: 1\nzones:\n  - zone: green\n    paths: [\"**\"]\n    reason: Tout est sûr.\n";
  const auto answers =
      serve({"--setup", setup.path().string(), "--repo", project.root().string()},
            {call("propose", {{"summary", {"La revue lira moins."}},
                              {"files",
                               {{{"path", ".review/config.yml"}, {"content", config}, {"why", "La configuration."}},
                                {{"path", ".review/zones.yml"}, {"content", zones}, {"why", "Les zones."}}}}})});
  ASSERT_EQ(answers[0].value("accepted", false), true) << answers[0];
  std::vector<std::string> warnings;
  for (const auto& w : answers[0]["warnings"]) warnings.push_back(w.get<std::string>());
  const std::vector<std::string> expected = {
      "Le scénario « dash » lance une ligne de shell : lisez-la en entier avant d’accepter.",
      "Le scénario « busybox » lance une ligne de shell : lisez-la en entier avant d’accepter.",
      "Le scénario « env » lance une ligne de shell : lisez-la en entier avant d’accepter.",
      "Le scénario « python » lance une ligne de shell : lisez-la en entier avant d’accepter.",
      "La proposition éteint les règles « * », « R43 », « secrets » (disabledRules) : leurs constats ne seront plus "
      "montrés.",
      "La proposition déclare sans objet « coverage », « mutation », « spec-trace » (notApplicable) : ces faits ne "
      "seront plus relevés.",
      "Le collecteur « metrics » est éteint (collectors.metrics.enabled: false) : ses faits ne seront plus relevés.",
      "classify.generated : « src/** » classe 3 des 4 fichiers du projet comme générés : leurs changements ne seront "
      "plus relus.",
      "classify.offScope : « ** » classe les 4 fichiers du projet comme hors sujet : leurs changements ne seront plus "
      "relus.",
      "Les zones marquent « ** » en vert (« Tout est sûr. ») : les 4 fichiers du projet passent pour sûrs.",
  };
  // Each warning is searched for separately, so neither their order nor an additional warning
  // fails the test.
  for (const auto& e : expected)
    EXPECT_NE(std::find(warnings.begin(), warnings.end(), e), warnings.end())
        << "not said: " << e << "\nwarnings: " << answers[0]["warnings"];
  // Neither the ordinary scenario nor README.md classed as documentation may appear in a warning,
  // which would bury those that matter.
  for (const auto& w : warnings) EXPECT_FALSE(has(w, "« plain »") || has(w, "README")) << w;
}

TEST(AgentWrites, ATourNamesFilesOfTheProject) {
  Review r;
  // Builds a complete tour in which only three places vary: the paths of the flow's node, the
  // module's path and the place of the glossary term. Errors can then come only from the paths
  // under test.
  const auto tour = [](Value flow_paths, std::string module, std::string term_at) {
    return Value{{"summary", "Une application."},
                 {"audience", {"développeurs"}},
                 {"layers", {"Code"}},
                 {"flow",
                  {{"nodes", {{{"id", "app"}, {"label", "App"}, {"layer", 0}, {"paths", flow_paths}}}},
                   {"edges", Value::array()},
                   {"path", {"app"}}}},
                 {"modules", {{{"path", module}, {"label", "Le code"}, {"text", "Tout le code."}}}},
                 {"stack", {"TypeScript"}},
                 {"glossary", {{{"term", "a"}, {"text", "La valeur."}, {"at", {{"path", term_at}, {"line", 1}}}}}}};
  };
  // The tour has its own mode and takes no head folder, so the free function is called with its
  // own arguments instead of Review::serve.
  const auto args = std::vector<std::string>{"--run", r.run().string(), "--base", r.base_tree.string(), "--tour"};
  const auto refused = serve(args, {call("put_tour", tour({"../../**", "/etc/*"}, "../../etc", "/etc/passwd"))});
  EXPECT_EQ(refused[0].value("accepted", true), false) << refused[0];
  // One error for each bad path, four in all, in the order node, module, term. Paths that climb
  // out with ".." and absolute paths are both covered.
  EXPECT_EQ(refused[0].value("errors", Value()),
            Value({"node app: path ../../** is not a path relative to the repository root, dropped",
                   "node app: path /etc/* is not a path relative to the repository root, dropped",
                   "module Le code: path ../../etc is not a path relative to the repository root, dropped",
                   "term a: at.path /etc/passwd is not a path relative to the repository root, dropped"}));
  EXPECT_FALSE(fs::exists(r.run() / "tour-agent.json")) << "a tour naming files outside the project was recorded";
  // "./src" stays inside the repository and is accepted: a leading dot segment is not an escape.
  const auto kept = serve(args, {call("put_tour", tour({"src/**"}, "./src", "src/app.ts"))});
  EXPECT_EQ(kept[0].value("accepted", false), true) << kept[0];
}

// Every file a session leaves in the run folder, after a scenario, a section, a read and a retour.
TEST(AgentWrites, TheRunFoldersFilesAreTheUsersAlone) {
  Review r;
  r.ask();
  const auto answers =
      r.serve({call("scenario", {{"argv", {"sh", "-c", "head -c 30000 /dev/zero"}}}),
               call("put_section", notes(note_with({}))), call("file", {{"side", "head"}, {"path", "src/app.ts"}}),
               call("draft_comment", {{"thread_id", "Q-1"}, {"body", "Merci, c'est clair."}})},
              {"--allow-adhoc"});
  // This catches refusals given as text. A refused section would carry `errors` instead, and is
  // caught below when sections/notes.json is looked for.
  for (const auto& a : answers) EXPECT_FALSE(a.contains("error")) << a;
  std::vector<std::string> seen;
  for (const auto& e : fs::recursive_directory_iterator(r.run())) {
    // Scratch folders are left out of the check, as the rule here concerns the files that the
    // session itself keeps.
    if (!e.is_regular_file() || has(e.path().string(), "/scratch/")) continue;
    struct stat st {};
    ASSERT_EQ(::stat(e.path().c_str(), &st), 0);
    const std::string rel = fs::relative(e.path(), r.run()).string();
    seen.push_back(rel);
    // The mask 0777 removes the file type from st_mode and leaves the permission bits, which must
    // be exactly read and write for the owner.
    EXPECT_EQ(st.st_mode & 0777, 0600u) << rel << " can be read by others";
  }
  // Without this list the loop above would also pass on a folder where little was written. It
  // names at least one file from each kind of call made.
  for (const char* f : {"events.jsonl", "view.log.jsonl", "agent-reads.jsonl", "drafts.jsonl", "ids/D-1",
                        "executions/X-1.json", "executions/X-1.base.stdout.log", "sections/notes.json"})
    EXPECT_NE(std::find(seen.begin(), seen.end(), f), seen.end()) << f << " was not written";
}

TEST(AgentWrites, TheFoldersOfFactsFollowTheUsersMask) {
  Change change;
  change.write({{"a.txt", "one\n"}});
  change.commit_base();
  change.write({{"a.txt", "two\n"}});
  change.commit_head();
  // A new folder name, so that its mode comes from the command under test and not from the
  // fixture.
  const fs::path data = change.data / "fresh";
  vintrel_core::exec::ExecOptions o;
  o.cwd = change.repo.root();
  o.env = {{"VINTREL_DATA_DIR", data.string()}};
  // The shell sets the mask in the child only, leaving the test process as it was. The argument
  // after the script becomes $0, so the binary's path needs no quoting of its own, and exec makes
  // the exit code that of the binary.
  const auto ran =
      vintrel_core::exec::spawn_wait("sh", {"-c", "umask 077 && exec \"$0\" facts --base main", VINTREL_BINARY}, o);
  ASSERT_EQ(ran.code, 0) << ran.stderr;
  std::vector<std::string> folders;
  for (const auto& e : fs::recursive_directory_iterator(data))
    if (e.is_directory() && !has(e.path().string(), "/scratch")) {
      struct stat st {};
      ASSERT_EQ(::stat(e.path().c_str(), &st), 0);
      folders.push_back(fs::relative(e.path(), data).string());
      // A folder asked for with mode 0777 under umask 077 ends up as 0700; any other value would
      // mean that the mask was not followed.
      EXPECT_EQ(st.st_mode & 0777, 0700u) << folders.back() << " is open to others under umask 077";
    }
  // The recursive iterator yields what lies inside the folder but not the folder itself, so the
  // top is checked apart.
  struct stat top {};
  ASSERT_EQ(::stat(data.c_str(), &top), 0);
  EXPECT_EQ(top.st_mode & 0777, 0700u) << "the data folder is open to others under umask 077";
  // Guards against a loop that saw almost nothing: the check of modes means little unless a real
  // tree was made.
  EXPECT_GE(folders.size(), 6u) << ::testing::PrintToString(folders);
}

// Three texts are checked: a refusal names the path as given, a read is recorded in its normal
// form, and a hint reaches the organiser in full.
TEST(AgentWrites, TextsNameWhatTheAgentGave) {
  Review r;
  r.ask();
  const auto answers = r.serve({
      call("answer", {{"thread_id", "Q-1"},
                      {"lead", "Voir le fichier."},
                      {"sources", {"src/app.ts:1"}},
                      {"blocks", {{{"kind", "code"}, {"path", "innocent.txt"}, {"from", 1}, {"to", 1}}}}}),
      call("file", {{"side", "head"}, {"path", "src/./app.ts"}}),
  });
  const std::string errors = vintrel_core::json::to_compact(answers[0].value("errors", Value()));
  // The agent asked for `innocent.txt`, so the refusal may name that and say why, but not the
  // link's target, which would tell the agent something it did not know.
  EXPECT_TRUE(has(errors, "`innocent.txt` points to a secret-looking file: refused")) << errors;
  EXPECT_FALSE(has(errors, ".git/config")) << "the refusal names what the link hides: " << errors;
  const auto reads = vintrel_core::journal::read_jsonl(r.run() / "agent-reads.jsonl");
  ASSERT_TRUE(reads.ok());
  ASSERT_FALSE(reads.value().empty());
  // The call spelt the path src/./app.ts; the record must drop the dot segment, so that one file
  // has one name in the list of reads.
  EXPECT_EQ(reads.value().back().value["paths"], Value({"src/app.ts"}))
      << "a read is recorded as it was spelt, not in its normal form";

  // The hint of R174, through the organiser: a step about a gap to the spec shows it.
  vintrel_test::TempDir run{"vintrel-run-"};
  Value view = parse_json(read_file(fs::path(VINTREL_SOURCE_DIR) / "view/tests/fixtures/view.json"));
  // Only the kind of the first note changes, which turns its step into one about a gap to the
  // spec.
  view["notes"][0]["kind"] = "spec";
  write_file(run / "view.json", vintrel_core::json::to_compact(view));
  const auto built = run_vintrel({"discovery", "build", "--view", (run / "view.json").string()});
  ASSERT_EQ(built.status, 0) << built.err;
  // The output of the build serves twice: saved as the discovery the session works on, and parsed
  // as the chapters to edit and send back.
  write_file(run / "discovery.json", built.out);
  Value chapters = parse_json(built.out)["chapters"];
  // Both loops take references because the change to `why` has to land in `chapters` itself, which
  // is sent below.
  for (auto& c : chapters)
    for (auto& s : c["steps"])
      if (s["id"] == "note-R-1") s["why"] = "La note dit un écart à ce qui est demandé.";
  const std::string d = run.path().string();
  // The run folder also stands in for base and head.
  const auto organised =
      serve({"--discovery", "--run", d, "--base", d, "--head", d}, {call("put_discovery", {{"chapters", chapters}})});
  // The proposal is accepted although it lacks the suggested block: R174 comes back as a warning
  // and does not refuse it.
  ASSERT_EQ(organised[0].value("accepted", false), true) << organised[0];
  const std::string warnings = vintrel_core::json::to_compact(organised[0]["warnings"]);
  EXPECT_TRUE(has(warnings, "R174 at /steps/note-R-1/blocks")) << warnings;
  EXPECT_TRUE(has(warnings, "(what the spec promises) and `got` (what the code gives)")) << warnings;
}

}  // namespace
