// The review server: identity, instructions, the nineteen tool definitions and their schemas,
// the refusals and progress tools, and the other servers' identities.
#include "agent/mcp/serve.hpp"
#include "agent/mcp/server.hpp"

#include <gtest/gtest.h>

#include <fstream>

#include "agent/tests/session.hpp"
#include "core/journal.hpp"
#include "core/tests/support/json_values.hpp"
#include "core/tests/support/temp_repo.hpp"
#include "core/text.hpp"

namespace vintrel_agent::mcp {
namespace {

using vintrel_test::keys_of;
using vintrel_test::TempDir;

// Compared whole with the listed names, so a missing, extra or misplaced tool fails the listing
// test. The order is by byte: "draft_reply" comes before "drop" because 'a' sorts before 'o'.
const std::vector<std::string> kSorted = {"answer",     "contract",    "diff",     "draft_comment", "draft_reply",
                                          "drop",       "edit_draft",  "facts",    "file",          "finish",
                                          "progress",   "put_section", "refusals", "remove_draft",  "retain",
                                          "review_get", "scenario",    "validate", "view_get"};

// One folder stands in for all three paths of the store. The server shares ownership of that
// store, so a test keeps just the server and the folder. Create the folder before calling this, as
// the callers below do.
VintrelMcp review_server(const std::filesystem::path& run) {
  return VintrelMcp(std::make_shared<store::RunStore>(run, run, run, std::nullopt, false));
}

TEST(ReviewServer, InstructionsAreTheFiveRules) {
  const std::string text = VintrelMcp::get_info().instructions;
  // Bytes against characters: the guillemets « and » take two bytes each in UTF-8, so 500
  // characters make 502 bytes. The two counts together also prove that the rest of the text is
  // ASCII.
  EXPECT_EQ(text.size(), 502u);
  EXPECT_EQ(vintrel_core::text::char_count(text), 500u);
  EXPECT_NE(text.find("write \xC2\xAB Ma review \xC2\xBB, the reviewer's drafts"), std::string::npos);
  // With a start position of 0, rfind can match at the beginning alone, which makes this a prefix
  // test. The same idiom serves further down for references and error texts.
  EXPECT_EQ(text.rfind("Deliver every review result through these tools;", 0), 0u);
  EXPECT_NE(text.find(". When a tool call is refused, call refusals to learn why. Order:"), std::string::npos);
  for (const ServerInfo& other : {setup::get_info(), verify::get_info(), compose::get_info(),
                                  discovery::get_info(discovery::DiscoveryServerKind::Organiser),
                                  discovery::get_info(discovery::DiscoveryServerKind::Tour)}) {
    // The other servers must end with this sentence, whereas the review server has it mid-text,
    // followed by "Order:".
    const std::string end = "When a tool call is refused, call refusals to learn why.";
    // Must stay an ASSERT: with a shorter text the unsigned subtraction below would wrap and
    // substr would throw instead of reporting a failure.
    ASSERT_GE(other.instructions.size(), end.size());
    EXPECT_EQ(other.instructions.substr(other.instructions.size() - end.size()), end);
  }
}

TEST(ReviewServer, ListsNineteenToolsSortedByName) {
  TempDir dir;
  const auto server = review_server(dir.path());
  const Value list = server.tools().list();
  std::vector<std::string> names;
  for (const auto& t : list) names.push_back(t["name"]);
  EXPECT_EQ(names, kSorted);
}

TEST(ReviewServer, DefinitionsCarryTheirSchemasAndHints) {
  TempDir dir;
  const auto server = review_server(dir.path());
  struct Hints {
    std::string tool;
    // Compared as text, so key order counts, and so does a hint that is absent rather than false:
    // the read-only tools carry no destructiveHint at all.
    std::string annotations;  // compact JSON
  };
  const std::string ro = R"({"readOnlyHint":true,"idempotentHint":true})";
  const std::string act = R"({"readOnlyHint":false,"destructiveHint":false,"idempotentHint":false})";
  // Order is free here because tools are looked up by name. A tool missing from this table goes
  // unchecked in this test, so a new one needs a row here as well as a name in kSorted.
  const std::vector<Hints> hints = {
      {"contract", ro},
      {"facts", ro},
      {"view_get", ro},
      {"diff", ro},
      {"file", ro},
      {"scenario", R"({"readOnlyHint":false,"destructiveHint":false,"idempotentHint":false,"openWorldHint":true})"},
      {"put_section", R"({"readOnlyHint":false,"destructiveHint":false,"idempotentHint":true})"},
      {"validate", ro},
      {"answer", act},
      {"review_get", ro},
      {"retain", act},
      {"drop", act},
      {"draft_reply", act},
      {"draft_comment", act},
      {"edit_draft", act},
      {"remove_draft", R"({"readOnlyHint":false,"destructiveHint":true,"idempotentHint":false})"},
      {"refusals", ro},
      {"progress", act},
      {"finish", R"({"readOnlyHint":false,"destructiveHint":false,"idempotentHint":true})"}};
  for (const auto& h : hints) {
    const auto* e = server.tools().find(h.tool);
    // Stops the test on an unknown name, since the pointer is dereferenced on the next line.
    ASSERT_TRUE(e) << h.tool;
    const Value d = e->def.to_json();
    EXPECT_EQ(keys_of(d),
              (std::vector<std::string>{"name", "description", "inputSchema", "outputSchema", "annotations"}))
        << h.tool;
    EXPECT_EQ(vintrel_core::json::to_compact(d["annotations"]), h.annotations) << h.tool;
    const Value& in = d["inputSchema"];
    EXPECT_EQ(in["type"], "object") << h.tool;
    EXPECT_FALSE(in.contains("title")) << h.tool;
    EXPECT_FALSE(in.contains("description")) << h.tool;
    // These two take no arguments, and their input schema is matched exactly: an empty properties
    // object and not even a $schema key.
    if (h.tool == "validate" || h.tool == "refusals") {
      EXPECT_EQ(vintrel_core::json::to_compact(in), R"({"type":"object","properties":{}})");
    } else {
      EXPECT_EQ(in["$schema"], "https://json-schema.org/draft/2020-12/schema") << h.tool;
    }
    const Value& out = d["outputSchema"];
    EXPECT_TRUE(out.is_object()) << h.tool;
    EXPECT_FALSE(out.contains("title")) << h.tool;
    // Every reference names a definition at the root.
    std::function<void(const Value&)> refs = [&](const Value& v) {
      // Walks the whole JSON tree, the $defs included, so references inside definitions are
      // checked too. It goes down through members and never follows a reference, so a definition
      // that refers to itself cannot make it loop.
      if (v.is_object()) {
        if (v.contains("$ref")) {
          const std::string ref = v["$ref"];
          // An ASSERT returns from this lambda alone, which is why it must return void. The walk
          // then goes on with the next sibling.
          ASSERT_EQ(ref.rfind("#/$defs/", 0), 0u) << ref;
          // The prefix "#/$defs/" is 8 characters long, so "#/$defs/Side" leaves "Side". The name
          // may be defined in either the input or the output schema of the tool.
          EXPECT_TRUE(in.value("$defs", Value::object()).contains(ref.substr(8)) ||
                      out.value("$defs", Value::object()).contains(ref.substr(8)))
              << h.tool << " " << ref;
        }
        for (const auto& [k, x] : v.items()) refs(x);
      } else if (v.is_array()) {
        for (const auto& x : v) refs(x);
      }
    };
    refs(in);
    refs(out);
  }
}

TEST(ReviewServer, InputSchemasFollowTheArgumentRecords) {
  TempDir dir;
  const auto server = review_server(dir.path());
  // Copied into a Value, because to_json() returns a temporary that is gone at the end of the
  // statement.
  const Value file = server.tools().find("file")->def.to_json()["inputSchema"];
  EXPECT_EQ(vintrel_core::json::to_compact(file["required"]), R"(["side","path"])");
  EXPECT_EQ(file["properties"]["side"]["$ref"], "#/$defs/Side");
  EXPECT_EQ(file["$defs"]["Side"]["description"], "Which version of the code.");
  // An optional argument shows in two ways: it is left out of required, and its type admits null
  // beside the integer.
  EXPECT_EQ(vintrel_core::json::to_compact(file["properties"]["start"]["type"]), R"(["integer","null"])");
  // Integer bounds as numbers, never as a format the client's validator does not know.
  EXPECT_FALSE(file["properties"]["start"].contains("format"));
  // The largest unsigned 32-bit value, 2^32 - 1.
  EXPECT_EQ(file["properties"]["start"]["maximum"], 4294967295u);
  const Value facts = server.tools().find("facts")->def.to_json()["inputSchema"];
  // With no mandatory argument the key is absent altogether, not an empty array.
  EXPECT_FALSE(facts.contains("required"));
  EXPECT_FALSE(facts["properties"]["limit"].contains("format"));
  EXPECT_EQ(facts["properties"]["limit"]["minimum"], 0);
  EXPECT_TRUE(facts["properties"]["limit"]["default"].is_null());
  const Value answer = server.tools().find("answer")->def.to_json()["inputSchema"];
  EXPECT_EQ(answer["properties"]["blocks"]["items"]["$ref"], "#/$defs/AnswerBlock");
  EXPECT_EQ(vintrel_core::json::to_compact(answer["properties"]["cannot_answer"]["default"]), "false");
  const Value put = server.tools().find("put_section")->def.to_json()["inputSchema"];
  // No type means that the schema itself accepts any JSON value as the content of a section.
  EXPECT_FALSE(put["properties"]["content"].contains("type"));
  const Value ack = server.tools().find("progress")->def.to_json()["outputSchema"];
  EXPECT_EQ(vintrel_core::json::to_compact(ack["required"]), R"(["ok"])");
  const Value json_answer = server.tools().find("refusals")->def.to_json()["outputSchema"];
  EXPECT_EQ(json_answer["type"], "object");
  // The answer is declared as an object and nothing more; its total and refusals members are not
  // described in the schema.
  EXPECT_FALSE(json_answer.contains("properties"));
}

TEST(ReviewServer, DescriptionsKeepTheirCharacters) {
  TempDir dir;
  const auto server = review_server(dir.path());
  // These comparisons are by byte, so accents, guillemets and the ellipsis must come through as
  // the same UTF-8 that this source holds.
  EXPECT_EQ(server.tools().find("refusals")->def.description,
            "Why your last tool calls were refused (a refusal only reads \"User refused permission to run "
            "tool\"): tool, input, reason and how to rephrase. Newest last.");
  EXPECT_NE(server.tools().find("drop")->def.description.find("(« Écarte R-3, hors sujet »)"), std::string::npos);
  EXPECT_NE(server.tools().find("retain")->def.description.find("fix À corriger"), std::string::npos);
  EXPECT_NE(server.tools().find("facts")->def.description.find("(F-… ids"), std::string::npos);
}

TEST(Refusals, CountsValidRecordsAndKeepsTheLastTwenty) {
  TempDir dir;
  {
    // The inner block closes the stream, and so flushes the file, before store::refusals reads it.
    std::ofstream f(dir / "refusals.jsonl");
    for (int i = 0; i < 25; ++i) {
      f << "{\"n\":" << i << "}\n";
      // After the record n=3 come a line that is not JSON and a blank one. Both must be skipped
      // without failing the read or adding to the total.
      if (i == 3) f << "not json\n\n";
    }
    f << "{\"n\":";  // torn last line
  }
  auto r = store::refusals(dir.path());
  ASSERT_TRUE(r.ok());
  const Value& v = r->value;
  EXPECT_EQ(keys_of(v), (std::vector<std::string>{"total", "refusals"}));
  EXPECT_EQ(v["total"], 25);
  ASSERT_EQ(v["refusals"].size(), 20u);
  // The total counts all 25 valid records, while the list keeps the last 20: 25 - 20 = 5, so it
  // runs from n=5 to n=24, oldest first.
  EXPECT_EQ(v["refusals"][0]["n"], 5);
  EXPECT_EQ(v["refusals"][19]["n"], 24);
}

TEST(Refusals, MissingFileIsEmptyAndUnreadableOneIsRefused) {
  TempDir dir;
  auto empty = store::refusals(dir.path());
  ASSERT_TRUE(empty.ok());
  EXPECT_EQ(vintrel_core::json::to_compact(empty->value), R"({"total":0,"refusals":[]})");
  // A directory under the file's name makes the read fail without relying on permissions. A file
  // that exists but cannot be read must give an error, unlike a missing one, which counts as no
  // refusals.
  std::filesystem::create_directory(dir / "refusals.jsonl");
  auto bad = store::refusals(dir.path());
  ASSERT_FALSE(bad.ok());
  EXPECT_EQ(bad.error(), "refusals.jsonl: Is a directory");
}

TEST(Progress, AppendsTheTrimmedCutStep) {
  TempDir dir;
  store::RunStore s{dir.path(), dir.path(), dir.path(), std::nullopt, false};
  // Trimming must come before the cut, and the cut must count characters. The 199 letters plus "é"
  // make 200 characters but 201 bytes: a cut at 200 bytes would split the "é", and a cut before
  // trimming would lose two letters to the leading spaces.
  std::string long_step = "  " + std::string(199, 'a') + "é" + std::string(300, 'b') + "  ";
  ASSERT_TRUE(s.progress({long_step, 3, std::nullopt}).ok());
  ASSERT_TRUE(s.progress({"next", std::nullopt, 9}).ok());
  // U+3000, the ideographic space, counts as white space too, so nothing is left after trimming.
  // The two lines expected below show that this refused step was not written.
  EXPECT_EQ(s.progress({" \t\u3000 ", 1, 2}).error(), "step must not be empty");
  auto lines = vintrel_core::journal::read_jsonl(dir / "events.jsonl");
  ASSERT_TRUE(lines.ok());
  ASSERT_EQ(lines->size(), 2u);
  const Value& first = (*lines)[0].value;
  // The keys done and total are written even when not given, with null as their value.
  EXPECT_EQ(keys_of(first), (std::vector<std::string>{"ts", "kind", "step", "done", "total"}));
  EXPECT_EQ(first["kind"], "progress");
  EXPECT_EQ(first["step"], std::string(199, 'a') + "é");
  EXPECT_EQ(first["done"], 3);
  EXPECT_TRUE(first["total"].is_null());
  EXPECT_EQ((*lines)[1].value["total"], 9);
  // A run folder that cannot hold the journal.
  vintrel_test::write_file(dir / "blocked", "x");
  // The run path is a regular file here, so no events.jsonl can be created beneath it. Just the
  // start of the error is compared, as the rest is the reason for the failure.
  store::RunStore blocked{dir / "blocked", dir.path(), dir.path(), std::nullopt, false};
  auto refused = blocked.progress({"x", std::nullopt, std::nullopt});
  ASSERT_FALSE(refused.ok());
  EXPECT_EQ(refused.error().rfind("events.jsonl: ", 0), 0u) << refused.error();
}

TEST(ReviewServer, ReviewGetNeedsNoQuestionAndWritesNothing) {
  TempDir dir;
  const auto server = review_server(dir.path());
  // Routing yields a Work to be called, and calling it gives the outcome. The unknown argument
  // must not turn the call into a refusal.
  auto routed = server.tools().find("review_get")->route(Value{{"anything", 1}});
  ASSERT_TRUE(std::holds_alternative<Work>(routed));
  const ToolOutcome out = std::get<Work>(routed)();
  ASSERT_TRUE(std::holds_alternative<Value>(out.v));
  EXPECT_EQ(std::get<Value>(out.v)["retours"], Value::array());
  // Nothing reached the run folder.
  EXPECT_TRUE(std::filesystem::is_empty(dir.path()));
}

}  // namespace
}  // namespace vintrel_agent::mcp

namespace vintrel_agent::mcp {
namespace {

TEST(ReviewServer, DraftToolsPassTheTurnGateFirst) {
  TempDir dir;
  const auto server = review_server(dir.path());
  auto call = [&](const char* tool, const char* args) {
    auto routed = server.tools().find(tool)->route(vintrel_test::parse_json(args));
    EXPECT_TRUE(std::holds_alternative<Work>(routed)) << tool;
    // If the route holds no Work, std::get throws and ends the test. An ASSERT is not possible
    // here because the lambda returns a value.
    return std::get<Work>(routed)();
  };
  // The gate answers with a normal result whose ok is false, not with the string outcome that a
  // refused call gives.
  const char* closed =
      R"({"ok":false,"error":"« Ma review » is written only while you answer a reviewer's question, at their request: nothing was written"})";
  for (const char* tool : {"retain", "drop", "draft_reply", "draft_comment", "edit_draft", "remove_draft"}) {
    // One set of arguments serves all six tools. The ids it names exist nowhere in the empty
    // folder, yet the answer is the gate's, which shows that the gate comes before any lookup.
    const char* args =
        R"({"thread_id":"Q-2","finding":"R-1","reason":"off","body":"b","discussion":"T-1","draft":"D-1"})";
    const ToolOutcome out = call(tool, args);
    ASSERT_TRUE(std::holds_alternative<Value>(out.v)) << tool;
    EXPECT_EQ(vintrel_core::json::to_compact(std::get<Value>(out.v)), closed) << tool;
  }
  // The thread named here matches the thread_id of the call, which opens the gate. The server was
  // built before this file existed, so the turn is looked up at call time. The call then gets as
  // far as the draft lookup and fails there on D-1.
  vintrel_test::write_file(dir / "agent-turn.json", R"({"thread":"Q-2"})");
  const ToolOutcome through = call("remove_draft", R"({"thread_id":"Q-2","draft":"D-1"})");
  ASSERT_TRUE(std::holds_alternative<Value>(through.v));
  EXPECT_EQ(vintrel_core::json::to_compact(std::get<Value>(through.v)),
            R"({"ok":false,"error":"D-1 is not a retour of « Ma review »: call review_get"})");
  // A refusal writes nothing.
  EXPECT_FALSE(std::filesystem::exists(dir / "events.jsonl"));
}

}  // namespace
}  // namespace vintrel_agent::mcp

namespace vintrel_agent::mcp {
namespace {

// A run folder moved, deleted or replaced while the server runs: every call after it is refused
// with the reason, and nothing is written at the path, where the writes used to make a new run
// folder there (the section, the event) and answer that they were done.
TEST(ReviewServer, ARunFolderGoneWhileTheServerRunsRefusesEveryCall) {
  enum class Fate { Moved, Deleted, Replaced };
  for (const Fate fate : {Fate::Moved, Fate::Deleted, Fate::Replaced}) {
    SCOPED_TRACE(static_cast<int>(fate));
    TempDir dir;
    const auto run = dir / "run";
    std::filesystem::create_directories(run);
    // Built while the original folder is in place, so that the server can later tell it from
    // another folder at the same path.
    const auto server = review_server(run);
    auto call = [&](const char* tool, const char* args) {
      auto routed = server.tools().find(tool)->route(vintrel_test::parse_json(args));
      EXPECT_TRUE(std::holds_alternative<Work>(routed)) << tool;
      return std::get<Work>(routed)();
    };
    // A first call that succeeds and leaves its event on disk shows that the later refusals come
    // from the change of folder and not from the setup.
    ASSERT_TRUE(std::holds_alternative<Value>(call("progress", R"({"step":"avant"})").v));
    ASSERT_TRUE(std::filesystem::exists(run / "events.jsonl"));
    if (fate == Fate::Moved) std::filesystem::rename(run, dir / "moved");
    else std::filesystem::remove_all(run);
    // The hardest case: the path exists again and is a directory, so checking for existence would
    // not notice the change. It has its own message for that reason.
    if (fate == Fate::Replaced) std::filesystem::create_directories(run);
    const std::string said = fate == Fate::Replaced
                                 ? "the run folder " + run.string() +
                                       " was replaced by another folder while the server ran: nothing was "
                                       "read or written"
                                 : "the run folder " + run.string() +
                                       " is gone (moved or deleted while the server ran): nothing was read "
                                       "or written";
    // Writing and reading tools alike, with arguments that would otherwise be acceptable in form,
    // must give the same message.
    for (const auto& [tool, args] :
         std::vector<std::pair<const char*, const char*>>{{"progress", R"({"step":"après"})"},
                                                          {"put_section", R"({"section":"notes","content":[]})"},
                                                          {"finish", R"({"summary":"fini","force":true})"},
                                                          {"validate", "{}"},
                                                          {"review_get", "{}"}}) {
      const ToolOutcome out = call(tool, args);
      // A refusal is the string alternative of the outcome; a Value, even one with ok false, would
      // mean that the call was carried out.
      ASSERT_TRUE(std::holds_alternative<std::string>(out.v)) << tool << ": the call was not refused";
      EXPECT_EQ(std::get<std::string>(out.v), said) << tool;
    }
    // Checked after all five calls, so a write by any of them shows up: as a file in the new
    // folder, or as a folder made again at the old path.
    if (fate == Fate::Replaced) EXPECT_TRUE(std::filesystem::is_empty(run)) << "written into the new folder";
    else EXPECT_FALSE(std::filesystem::exists(run)) << "a run folder was made again at its path";
  }
}

}  // namespace
}  // namespace vintrel_agent::mcp
