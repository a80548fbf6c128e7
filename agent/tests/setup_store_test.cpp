// The set-up server over its folder: rounds of questions in ask.json, proposals in
// proposal.json, the files the desktop app writes, and the tool table served.
#include <gtest/gtest.h>

#include <atomic>
#include <thread>

#include "agent/mcp/setup/folder.hpp"
#include "agent/mcp/setup/server.hpp"
#include "agent/mcp/setup/store.hpp"
#include "agent/tests/session.hpp"
#include "core/tests/support/json_values.hpp"
#include "core/tests/support/temp_repo.hpp"

namespace vintrel_agent::mcp::setup {
namespace {

namespace fs = std::filesystem;
using vintrel_core::json::Value;
using vintrel_test::keys_of;
using vintrel_test::parse_json;
using vintrel_test::read_file;
using vintrel_test::TempDir;
using vintrel_test::write_file;
using Texts = std::vector<std::string>;

// Both ask and propose give this exact sentence while ask.json holds an unanswered round, so the
// tests compare it word for word.
const char* kWaiting =
    "your questions are waiting for the reviewer: end your turn now, the answers come as the next message";

Question question(std::string id) {
  Question q;
  q.id = std::move(id);
  q.header = " Priorités ";
  q.text = "Que regarder d'abord ?";
  q.kind = QuestionKind::Single;
  q.options = {{"a", "Sécurité", std::nullopt, true}, {"b", "Tests", std::nullopt, false}};
  return q;
}

const char* kZones = "version: 1\nzones:\n  - zone: red\n    paths: [\"src/**\"]\n    reason: Le cœur du paiement.\n";

// Accepted as it stands, with one summary sentence and one file with its reason. Tests that need a
// refusal or a warning change a copy.
ProposeArgs good_proposal() {
  return {{"Les revues signalent le code du paiement en rouge."},
          {{".review/zones.yml", kZones, "Le paiement est lu en premier."}}};
}

// A round as it looks on disk once answered. The optional question fields are left out and
// `answers` is added, and the store must read it all the same. Both ids are pasted in without
// escaping, so pass plain ones only.
std::string ask_file(const std::string& id, const std::string& qid) {
  return R"({"id":")" + id + R"(","questions":[{"id":")" + qid +
         R"(","header":"h","text":"t","kind":"text"}],"at":"2026-01-01T00:00:00.000Z","answers":{"x":1}})";
}

// Each test gets fresh folders. The store is built from the paths of both, and members are built
// in the order of declaration, so it must stay below them.
class SetupStoreTest : public ::testing::Test {
 protected:
  TempDir folder{"vintrel-setup-"};
  TempDir repo{"vintrel-copy-"};
  SetupStore store{folder.path(), repo.path()};
};

TEST_F(SetupStoreTest, FirstRoundIsRecordedAndTheNextWaits) {
  auto r = store.ask({{question("q1")}});
  ASSERT_TRUE(r) << r.error();
  const Value written = vintrel_core::records::write(*r);
  // `errors` is left out of an accepted result altogether rather than written as null or as an
  // empty list.
  EXPECT_EQ(keys_of(written), (Texts{"accepted", "id", "next"}));
  EXPECT_EQ(written["id"], "q-1");
  EXPECT_EQ(written["next"],
            "The reviewer sees your questions. End your turn now: their answers come as your next message.");

  // Kept as raw text, because the end of the test compares the file byte for byte after the
  // refused calls.
  const std::string text = read_file(folder / "ask.json");
  EXPECT_EQ(text.back(), '\n');
  const Value ask = parse_json(text);
  EXPECT_EQ(keys_of(ask), (Texts{"id", "questions", "at"}));
  EXPECT_EQ(ask["id"], "q-1");
  EXPECT_EQ(ask["questions"][0]["header"], " Priorités ");  // recorded as given
  // In the file, unlike in the result, unset optional fields keep their key and are written as
  // null.
  EXPECT_EQ(keys_of(ask["questions"][0]),
            (Texts{"id", "header", "text", "help", "kind", "options", "allowOther", "placeholder"}));
  EXPECT_TRUE(ask["questions"][0]["help"].is_null());
  EXPECT_EQ(ask["questions"][0]["options"][0],
            parse_json(R"({"id":"a","label":"Sécurité","description":null,"recommended":true})"));
  // A UTC time with milliseconds, such as 2026-01-01T00:00:00.000Z, has 10 + 1 + 12 + 1 = 24
  // characters.
  EXPECT_EQ(ask["at"].get<std::string>().size(), 24u);
  EXPECT_EQ(ask["at"].get<std::string>().back(), 'Z');

  // Two passes show that a refusal changes nothing: the second ask and the second proposal get the
  // same answer as the first.
  for (int i = 0; i < 2; ++i) {
    auto again = store.ask({{question("q2")}});
    ASSERT_TRUE(again);
    EXPECT_FALSE(again->accepted);
    EXPECT_EQ(again->errors, Texts{kWaiting});
    EXPECT_EQ(again->next, "End your turn now.");
    auto proposal = store.propose(good_proposal());
    ASSERT_TRUE(proposal);
    EXPECT_FALSE(proposal->accepted);
    EXPECT_EQ(proposal->errors, Texts{kWaiting});
    EXPECT_TRUE(proposal->warnings.empty());
  }
  EXPECT_EQ(read_file(folder / "ask.json"), text);
  EXPECT_FALSE(fs::exists(folder / "proposal.json"));
}

TEST_F(SetupStoreTest, AnsweredRoundsNumberTheNextAndKeepIdsUnique) {
  write_file(folder / "ask-1.json", ask_file("q-1", "q1"));
  // Answered rounds are counted from ask-1.json up to the first missing number. With ask-2.json
  // absent the count stops at one, so this file counts neither for the next number nor for the ids
  // in use.
  write_file(folder / "ask-3.json", ask_file("q-3", "q3"));
  auto refused = store.ask({{question("q1")}});
  ASSERT_TRUE(refused);
  EXPECT_FALSE(refused->accepted);
  // A refused round gets no id and uses up no number: the accepted one below is still q-2.
  EXPECT_FALSE(refused->id);
  EXPECT_EQ(refused->errors, Texts{"question `q1`: the id must be non-empty and unique in the session"});
  EXPECT_EQ(refused->next, "Fix these errors and call ask again, or call propose.");
  EXPECT_FALSE(fs::exists(folder / "ask.json"));

  auto r = store.ask({{question("q3")}});  // ask-3.json lies past the gap: not an answered round
  ASSERT_TRUE(r);
  EXPECT_EQ(r->id, "q-2");
}

TEST_F(SetupStoreTest, FilesThatDoNotReadAreToolErrors) {
  write_file(folder / "ask-1.json", ask_file("q-1", "q1"));
  write_file(folder / "ask-2.json", "{\"id\": \"q-2\",");
  auto r = store.ask({{question("n")}});
  // An unreadable file makes the call itself fail. That differs from a refusal, which is a
  // successful call whose result says accepted = false.
  ASSERT_FALSE(r);
  // rfind with position 0 finds the text only at the very start, so this checks the prefix and
  // leaves the parser's own wording open.
  EXPECT_EQ(r.error().rfind((folder / "ask-2.json").string() + ": invalid JSON: ", 0), 0u) << r.error();

  // A repeated field is an error here, not a case where the later value wins.
  write_file(folder / "ask-2.json", R"({"id":"q-2","id":"q-3","questions":[],"at":"x"})");
  r = store.ask({{question("n")}});
  ASSERT_FALSE(r);
  EXPECT_NE(r.error().find("duplicate field `id`"), std::string::npos) << r.error();

  write_file(folder / "ask-2.json", R"({"id":"q-2","questions":[]})");
  r = store.ask({{question("n")}});
  ASSERT_FALSE(r);
  // The text is 27 characters long, and the missing field is reported at its closing brace, the
  // point where the object is known to be complete.
  EXPECT_EQ(r.error(), (folder / "ask-2.json").string() + ": invalid JSON: missing field `at` at line 1 column 27");

  // The broken round goes first, so that context.json is the only file left that does not read.
  // Its first object is complete; the second one after it is what gets refused.
  fs::remove(folder / "ask-2.json");
  write_file(folder / "context.json", "{} {}");
  auto p = store.propose(good_proposal());
  ASSERT_FALSE(p);
  EXPECT_EQ(p.error().rfind((folder / "context.json").string() + ": invalid JSON: trailing characters", 0), 0u)
      << p.error();
}

TEST_F(SetupStoreTest, ProposalsAreNumberedAndARefusalWritesNothing) {
  auto first = store.propose(good_proposal());
  ASSERT_TRUE(first) << first.error();
  EXPECT_TRUE(first->accepted) << ::testing::PrintToString(first->errors);
  const Value written = vintrel_core::records::write(*first);
  // Unlike ask, propose writes `errors` and `warnings` even when they are empty; the schema in the
  // last test requires them.
  EXPECT_EQ(keys_of(written), (Texts{"accepted", "errors", "warnings"}));
  Value p = parse_json(read_file(folder / "proposal.json"));
  EXPECT_EQ(keys_of(p), (Texts{"id", "summary", "files", "warnings", "at"}));
  EXPECT_EQ(p["id"], "p-1");

  struct Case {
    std::string previous_id;
    std::string next_id;
  };
  // The next id is the previous number plus one, so p-7 gives p-8. This holds only for "p-"
  // followed by plain digits: a sign, a space, a trailing letter or another prefix starts again at
  // p-1. So does 4294967296, which is 2^32 and one more than 32 unsigned bits can hold.
  for (const Case& c : std::vector<Case>{{"p-7", "p-8"},
                                         {"p-+7", "p-1"},
                                         {"p--7", "p-1"},
                                         {"p- 7", "p-1"},
                                         {"x-7", "p-1"},
                                         {"p-7a", "p-1"},
                                         {"p-4294967296", "p-1"}}) {
    // Only the id changes; the rest is the proposal the store wrote itself, so the file still
    // reads and the id alone decides the result.
    p["id"] = c.previous_id;
    write_file(folder / "proposal.json", p.dump(2) + "\n");
    auto r = store.propose(good_proposal());
    ASSERT_TRUE(r && r->accepted);
    EXPECT_EQ(parse_json(read_file(folder / "proposal.json"))["id"], c.next_id) << c.previous_id;
  }

  // A refused proposal never reads proposal.json, and leaves it byte for byte.
  write_file(folder / "proposal.json", "not json");
  auto bad = good_proposal();
  // The good zones file stays in the proposal, so the single error expected below belongs to this
  // unclosed list, and one bad file refuses the whole proposal.
  bad.files.push_back({".review/config.yml", "version: [", "Une configuration."});
  auto refused = store.propose(bad);
  ASSERT_TRUE(refused);
  EXPECT_FALSE(refused->accepted);
  ASSERT_EQ(refused->errors.size(), 1u);
  EXPECT_EQ(refused->errors[0].rfind(".review/config.yml: invalid YAML", 0), 0u) << refused->errors[0];
  EXPECT_EQ(read_file(folder / "proposal.json"), "not json");
  // An accepted proposal needs the previous id for its number, so now the broken file is read and
  // the call fails instead of overwriting it.
  auto accepted = store.propose(good_proposal());
  ASSERT_FALSE(accepted);
  EXPECT_EQ(accepted.error().rfind((folder / "proposal.json").string() + ": invalid JSON: ", 0), 0u);
}

TEST_F(SetupStoreTest, WarningsGoWithTheProposalAndTheContextIsRead) {
  vintrel_test::TempRepo project;
  project.write("src/pay.ts", "x");
  project.commit("code");
  // Works in the fixture's folder but with the repository above as its project.
  SetupStore s(folder.path(), project.root());
  auto args = good_proposal();
  // The added lines continue the zones list of kZones, so their indentation must match it.
  args.files[0].content = std::string(kZones) + "  - zone: green\n    paths: [\"docs/**\"]\n    reason: La doc.\n";
  auto r = s.propose(args);
  ASSERT_TRUE(r);
  // A glob that matches nothing is a warning only: the proposal is still accepted and recorded,
  // and the warning goes into proposal.json as well.
  EXPECT_TRUE(r->accepted) << ::testing::PrintToString(r->errors);
  const Texts warnings = {".review/zones.yml, zones : « docs/** » ne correspond à aucun fichier du projet."};
  EXPECT_EQ(r->warnings, warnings);
  EXPECT_EQ(parse_json(read_file(folder / "proposal.json"))["warnings"], Value(warnings));

  // The reviewer wants no review skill: a proposed one is refused with the reason.
  write_file(folder / "context.json", R"({"choice":{"kind":"none","scope":"ignored"},"skills":["a","b"],"extra":1})");
  args.files.push_back(
      {".claude/skills/shop/SKILL.md", "---\nname: shop\ndescription: Revue.\n---\nLis le code.\n", "Un guide."});
  const std::string before = read_file(folder / "proposal.json");
  r = s.propose(args);
  ASSERT_TRUE(r);
  EXPECT_FALSE(r->accepted);
  EXPECT_EQ(
      r->errors,
      Texts{".claude/skills/shop/SKILL.md: the reviewer wants no review skill: do not propose a review skill; "
            "what matters in this project goes in .review/config.yml (manualChecks, markers) and .review/zones.yml"});
  EXPECT_EQ(read_file(folder / "proposal.json"), before);
}

TEST_F(SetupStoreTest, ConcurrentCallsRecordOneRound) {
  // Asks and proposals at once: exactly one round is recorded, every other call sees it waiting.
  std::atomic<int> accepted{0}, waiting{0};
  std::vector<std::thread> threads;
  // Odd numbers ask and even ones propose, four each. One ask wins and the other three must be
  // told to wait, which is the lower bound checked at the end; the proposals may add up to four
  // more.
  for (int i = 0; i < 8; ++i)
    threads.emplace_back([&, i] {
      // The threads only count and the checks run after the join. `i` is captured by value because
      // the loop goes on changing it while the threads run.
      if (i % 2) {
        auto r = store.ask({{question("q" + std::to_string(i))}});
        if (r && r->accepted) ++accepted;
        // The errors of ask are optional and those of propose a plain list, hence the two forms of
        // comparison.
        if (r && r->errors == std::optional<Texts>(Texts{kWaiting})) ++waiting;
      } else {
        auto r = store.propose(good_proposal());
        if (r && r->errors == Texts{kWaiting}) ++waiting;
      }
    });
  for (auto& t : threads) t.join();
  EXPECT_EQ(accepted.load(), 1);
  EXPECT_EQ(parse_json(read_file(folder / "ask.json"))["id"], "q-1");
  // A proposal that ran before the round was recorded may have been accepted; all others wait.
  EXPECT_GE(waiting.load(), 3);
}

TEST(SetupFolder, ContextAndChoiceForms) {
  TempDir folder("vintrel-setup-");
  // A missing context.json is not an error: it gives an empty context without a choice.
  auto empty = load_context(folder.path());
  ASSERT_TRUE(empty);
  EXPECT_TRUE(empty->current.empty() && empty->skills.empty() && !empty->choice);

  struct Case {
    std::string json;
    std::string error;  // empty: reads
  };
  // A choice may also be an array: the kind first, then its fields in order, so
  // ["skill","s","team"] is id "s" with scope team. The lengths in the messages count what follows
  // the kind: ["none","me"] has one element too many, and ["write"] has 0 where 1 is needed. In
  // this form "none" takes no scope, while the object form ignores one.
  const std::vector<Case> cases = {
      {R"({})", ""},
      {R"({"choice":null})", ""},
      {R"({"current":{"a":"1","a":"2"}})", ""},
      // Only the entries of `current` are "later wins": a repeated key elsewhere is refused.
      {R"({"choice":{"kind":"write","scope":"team","kind":"none"}})", "invalid JSON: duplicate field `kind` at line 1"},
      {R"({"skills":["a"],"skills":["b"]})", "invalid JSON: duplicate field `skills` at line 1"},
      {R"({"current":{"a":"1"},"current":{"b":"2"}})", "invalid JSON: duplicate field `current` at line 1"},
      {R"({"stores":[{"x":1,"x":2}]})", "invalid JSON: duplicate field `x` at line 1"},
      {R"({"choice":{"kind":"write"}})", "missing field `scope`"},
      {R"({"choice":{"kind":"skill","scope":"team"}})", "missing field `id`"},
      {R"({"choice":{"scope":"team"}})", "missing field `kind`"},
      {R"({"choice":{"kind":"other"}})", "unknown variant `other`, expected one of `skill`, `write`, `none`"},
      {R"({"choice":{"kind":"write","scope":"us"}})", "unknown variant `us`, expected `team` or `me`"},
      {R"({"choice":["skill","s","team"]})", ""},
      {R"({"choice":["none","me"]})", "invalid length 1, expected 0 elements in sequence"},
      {R"({"choice":["write"]})", "invalid length 0, expected struct variant SetupSkillChoice::Write with 1 element"},
      {R"({"choice":[]})", "missing field `kind`"},
      {R"({"choice":3})", "invalid type: integer `3`, expected internally tagged enum SetupSkillChoice"},
      {R"({"skills":"a"})", "invalid type: string \"a\", expected a sequence"},
  };
  for (const auto& c : cases) {
    write_file(folder / "context.json", c.json);
    auto r = load_context(folder.path());
    if (c.error.empty()) {
      EXPECT_TRUE(r) << c.json << ": " << r.error();
    } else {
      ASSERT_FALSE(r) << c.json;
      // Only a part of the message is compared, so the table can leave out the path and, in most
      // rows, the position.
      EXPECT_NE(r.error().find(c.error), std::string::npos) << r.error();
    }
  }
  // The table shows only that these forms read; this checks the values they give: the later "a"
  // wins, and the array's elements land in id and scope.
  write_file(folder / "context.json", R"({"current":{"a":"1","a":"2"},"choice":["skill","s","me"]})");
  auto r = load_context(folder.path());
  ASSERT_TRUE(r);
  EXPECT_EQ(r->current.at("a"), "2");
  const auto* skill = std::get_if<SkillChoiceSkill>(&r->choice->choice);
  ASSERT_TRUE(skill);
  EXPECT_EQ(skill->id, "s");
  EXPECT_EQ(skill->scope, SkillScope::Me);
}

TEST(SetupServer, ToolsAndSchemas) {
  TempDir folder("vintrel-setup-");
  const SetupMcp server(std::make_shared<SetupStore>(folder.path(), folder.path()));
  // The session sends the initialize line before the request, one JSON message to a line, so
  // out[0] answers the first and out[1] holds the tool list.
  const auto run = testing::run_session({"i"}, server.tools(),
                                        testing::initialize_line() + R"({"jsonrpc":"2.0","id":1,"method":"tools/list"})"
                                                                     "\n");
  ASSERT_GE(run.out.size(), 2u);
  const Value& tools = run.out[1]["result"]["tools"];
  // A set makes the check independent of the order in which the tools are listed; a tool added or
  // removed still fails it.
  std::set<std::string> names;
  for (const auto& t : tools) names.insert(t["name"].get<std::string>());
  EXPECT_EQ(names, (std::set<std::string>{"ask", "propose", "refusals"}));
  for (const auto& t : tools) {
    if (t["name"] == "propose") {
      EXPECT_EQ(t["inputSchema"]["required"], parse_json(R"(["summary","files"])"));
      EXPECT_EQ(t["inputSchema"]["properties"]["summary"]["description"],
                "1 to 6 French sentences: what will change in the reviewer's reviews.");
      EXPECT_EQ(t["inputSchema"]["properties"]["files"]["description"],
                "Every file of the proposal, 1 to 4: it replaces the previous proposal.");
      EXPECT_EQ(t["outputSchema"]["required"], parse_json(R"(["accepted","errors","warnings"])"));
      // A proposal replaces the one before it, so repeating the call adds nothing, whereas each
      // accepted ask opens a new round; hence the opposite hint on ask below.
      EXPECT_EQ(t["annotations"]["idempotentHint"], true);
    }
    if (t["name"] == "ask") {
      // A refused round leaves `errors` out only when empty: the written result must pass its schema.
      EXPECT_EQ(t["outputSchema"]["required"], parse_json(R"(["accepted"])"));
      // The nested types are described under $defs, so the descriptions of a question's fields
      // have to be looked up there and not under `properties` of the tool.
      EXPECT_TRUE(t["inputSchema"]["$defs"].contains("Question"));
      EXPECT_TRUE(t["inputSchema"]["$defs"].contains("QuestionKind"));
      EXPECT_EQ(t["inputSchema"]["$defs"]["Question"]["properties"]["id"]["description"],
                "Short id, unique in the whole session.");
      EXPECT_EQ(t["annotations"]["idempotentHint"], false);
    }
  }
}

}  // namespace
}  // namespace vintrel_agent::mcp::setup
