// The composing session over a run folder: the conversations within their budget, and
// proposals checked then recorded in proposals.jsonl (or refused with nothing written).
#include <gtest/gtest.h>

#include "agent/mcp/compose/conversations.hpp"
#include "agent/mcp/compose/propose.hpp"
#include "agent/mcp/compose/server.hpp"
#include "core/tests/support/json_values.hpp"
#include "core/tests/support/temp_repo.hpp"

namespace vintrel_agent::mcp::compose {
namespace {

namespace fs = std::filesystem;
using vintrel_test::parse_json;
using vintrel_test::read_file;
using vintrel_test::TempDir;
using vintrel_test::write_file;
using Texts = std::vector<std::string>;

// Runs conversations() and propose() over files written into a temporary run folder and compares
// the returned JSON, the error strings and the ledger in proposals.jsonl. A test writes
// threads.jsonl, drafts.jsonl or view.json, opens a session through compose.json, then sends
// proposals as JSON text through the argument reader. The calls inside one test build on each
// other, because the session and the ledger left by one call are still in the folder for the next.
// Error texts are mostly compared in full, so a change of wording in the tools has to be made here
// too.
std::string question_line(const std::string& id, const std::string& text) {
  Value v = Value::object();
  v["type"] = "question";
  v["id"] = id;
  v["at"] = "t";
  v["text"] = text;
  return vintrel_core::json::to_compact(v) + "\n";
}

// Expected in two cases: when compose.json does not exist and when its state is `cancelled`. One
// message serves both, hence the alternatives in its parentheses.
const char* kNoSession =
    "no ✨IA session runs on this review (it ended, or the reviewer cancelled it): propose nothing more, end your turn";

// GoogleTest constructs a new fixture for each TEST_F, so a session or ledger written by one test
// does not carry over to another.
class ComposeTest : public ::testing::Test {
 protected:
  // Leaving ids out asks for the whole list, while an empty vector is a filter that matches
  // nothing. The check is an EXPECT because ASSERT_* needs a function returning void; after a
  // failure the helper returns a default Value, so the test goes on without reading a result that
  // is not there.
  Value listed(std::optional<std::vector<std::string>> ids = std::nullopt) {
    auto r = conversations(run.path(), {std::move(ids)});
    EXPECT_TRUE(r) << (r ? "" : r.error());
    return r ? r.value().value : Value();
  }
  // Replaces compose.json, so a second call in a test changes the session rather than adding one.
  // options is pasted in as raw JSON and must be an object; state goes between quotes unescaped.
  // The round is fixed at 2, the value the recorded proposal must carry.
  void session(const std::string& options = "{}", const std::string& state = "running") {
    write_file(run / "compose.json",
               R"({"round":2,"options":)" + options + R"(,"state":")" + state + R"(","startedAt":"s"})");
  }
  // Wraps the text of a JSON array into the `proposals` member. A refused proposal does not fail
  // the call: the result then holds its message in errors, beside the ids of the accepted ones in
  // recorded. A failure of the whole call, such as having no running session, would fail the
  // EXPECT here, so those cases call propose() directly.
  ProposeResult proposed(const std::string& proposals) {
    auto args = vintrel_core::records::read<ProposeArgs>(parse_json(R"({"proposals":)" + proposals + "}"), args_mode());
    EXPECT_TRUE(args) << (args ? "" : args.error().message);
    auto r = propose(run.path(), std::move(args).value());
    EXPECT_TRUE(r) << (r ? "" : r.error());
    return r ? r.value() : ProposeResult{};
  }

  TempDir run{"vintrel-run-"};
};

// Questions, answers and acts are separate lines of threads.jsonl, joined by the question's id
// into one entry per question.
TEST_F(ComposeTest, ConversationsWithTheirPlaceAnswerAndActs) {
  // No threads.jsonl exists yet: the call still succeeds, with an empty list and the reminder
  // about privacy.
  Value empty = listed();
  EXPECT_EQ(
      empty,
      parse_json(
          R"({"conversations":[],"private":"the reviewer's own conversations: quote them to the reviewer, never to the author"})"));

  // Q-2 has no context, so its entry must come without path, line and endLine rather than with
  // nulls. The reason on the drop act has no counterpart in the expected entry.
  write_file(
      run / "threads.jsonl",
      R"({"type":"question","id":"Q-1","at":"t","text":"Pourquoi ce cache ?","context":{"path":"src/a.ts","line":3,"endLine":5}})"
      "\n"
      R"({"type":"answer","question":"Q-1","at":"t","text":"  Le cache évite un appel.  "})"
      "\n"
      R"({"type":"act","question":"Q-1","at":"t","act":"comment"})"
      "\n"
      R"({"type":"act","question":"Q-1","at":"t","act":"drop","finding":"R-2","reason":"off"})"
      "\n"
      R"({"type":"question","id":"Q-2","at":"t","text":"Et ici ?"})"
      "\n"
      R"({"type":"answer","question":"Q-2","at":"t","lead":"Oui.","blocks":[{"kind":"nope"}],"text":"   "})"
      "\n");
  const Value all = listed();
  // The indexing below relies on both entries being there, so a wrong size has to stop the test.
  ASSERT_EQ(all["conversations"].size(), 2u);
  EXPECT_EQ(
      all["conversations"][0],
      parse_json(
          R"({"id":"Q-1","question":"Pourquoi ce cache ?","status":"answered","path":"src/a.ts","line":3,"endLine":5,
                          "answer":"Le cache évite un appel.","acts":[{"act":"comment","draft":null,"finding":null},{"act":"drop","draft":null,"finding":"R-2"}]})"));
  // Blocks that do not read, and a text of white space: no answer words.
  EXPECT_EQ(all["conversations"][1], parse_json(R"({"id":"Q-2","question":"Et ici ?","status":"answered"})"));
  // When nothing was left out the member is absent, not an empty list.
  EXPECT_FALSE(all.contains("notShown"));

  EXPECT_TRUE(listed(std::vector<std::string>{})["conversations"].empty());
  // Q-9 names no conversation and is passed over without an error. ` Q-1` is not found either: ids
  // are compared here as sent, whereas propose() accepts a thread with spaces around it.
  const Value some = listed(std::vector<std::string>{"Q-9", "Q-2", " Q-1"});
  ASSERT_EQ(some["conversations"].size(), 1u);
  EXPECT_EQ(some["conversations"][0]["id"], "Q-2");
}

// The cut falls at the first conversation that does not fit, and what follows it is left out as
// well, even if it is small. The ids left out can then be asked for in a further call.
TEST_F(ComposeTest, ConversationsKeepAPrefixWithinTheBudget) {
  // 70000 characters exceed the budget of 60000, yet Q-1 is shown, since a first conversation held
  // back for its size could not be read at all. In the second case 50000 + 20000 passes the limit,
  // so Q-2 is left out and Q-3 with it, though it has 5 characters. In the third, 29000 + 29000 +
  // 10 = 58010 fits.
  const struct {
    std::vector<std::size_t> sizes;
    Texts shown;
    Texts not_shown;
  } cases[] = {
      {{70000, 10}, {"Q-1"}, {"Q-2"}},
      {{50000, 20000, 5}, {"Q-1"}, {"Q-2", "Q-3"}},
      {{29000, 29000, 10}, {"Q-1", "Q-2", "Q-3"}, {}},
  };
  for (const auto& c : cases) {
    std::string journal;
    for (std::size_t i = 0; i < c.sizes.size(); ++i) {
      // Ids count from 1. The filler is ASCII, so its size in bytes and in characters is the same.
      journal += question_line("Q-" + std::to_string(i + 1), std::string(c.sizes[i], 'a'));
    }
    write_file(run / "threads.jsonl", journal);
    const Value v = listed();
    Texts shown;
    for (const auto& x : v["conversations"]) shown.push_back(x["id"]);
    EXPECT_EQ(shown, c.shown);
    if (c.not_shown.empty()) {
      EXPECT_FALSE(v.contains("notShown"));
    } else {
      EXPECT_EQ(v["notShown"]["ids"].get<Texts>(), c.not_shown);
      EXPECT_EQ(v["notShown"]["why"],
                "the conversations above fill this answer (60000 characters): call conversations with these ids");
    }
  }
}

// The accepted quotes further down are runs of words from this sentence, so editing it changes
// which of them match. It is pasted unescaped into JSON and must hold no double quote or
// backslash.
const char* kAnswer = "Le jeton de session est gardé en clair dans le stockage local du navigateur.";

// Goes through a Value so that the arguments are escaped as JSON needs. Callers join several
// results with commas between brackets to make the array proposed() expects.
std::string raise(const std::string& thread, const std::string& quote, const std::string& body,
                  const std::string& part = "answer") {
  Value p = Value::object();
  p["kind"] = "raise";
  p["source"] = {{"thread", thread}, {"part", part}, {"quote", quote}};
  p["why"] = "L'auteur doit le savoir.";
  p["body"] = body;
  return vintrel_core::json::to_compact(p);
}

TEST_F(ComposeTest, RaisesAreCheckedAndRecorded) {
  // Q-2 is left without an answer line, which is what the refusal of proposals[6] rests on.
  write_file(run / "threads.jsonl", question_line("Q-1", "Où est gardé le jeton ?") +
                                        R"({"type":"answer","question":"Q-1","at":"t","text":")" + kAnswer + "\"}\n" +
                                        question_line("Q-2", "Et les tests ?"));
  // The arguments hold no proposals, so the session is checked whatever is proposed. Once a
  // session runs, the same empty request succeeds and records nothing.
  auto none = propose(run.path(), {});
  ASSERT_FALSE(none);
  EXPECT_EQ(none.error(), kNoSession);
  session("{}", "cancelled");
  EXPECT_EQ(propose(run.path(), {}).error(), kNoSession);
  session();
  const auto empty = proposed("[]");
  EXPECT_TRUE(empty.recorded.empty() && empty.errors.empty());

  const std::string body = "Peux-tu garder le jeton dans un cookie httpOnly plutôt ?";
  const std::string forty(39 * 2, ' ');
  // 40 times `le ` makes 120 characters, below the limit of 300, so it is the number of words,
  // above 30, that refuses this quote.
  std::string many_words;
  for (int i = 0; i < 40; ++i) many_words += "le ";
  // The proposals are judged one by one: a refusal leaves the others standing, and errors name
  // each by its index in the request. The first is accepted despite the spaces around its thread,
  // a double space and capitals. It counts at once, so the second, the same words in lower case,
  // is already a duplicate.
  const auto r = proposed("[" + raise(" Q-1 ", "gardé en  CLAIR dans le stockage", body) + "," +
                          raise("Q-1", "gardé en clair dans le stockage", body) + "," + raise("Q-x", "a b c", body) +
                          "," + raise("Q-99", "a b c", body) + "," + raise("Q-1", "le jeton", body) + "," +
                          raise("Q-1", many_words, body) + "," + raise("Q-2", "les tests unitaires", body) + "," +
                          raise("Q-1", "gardé en chiffré dans", body) + "]");
  // `Q-x` and `Q-99` fail differently: one does not have the form Q-n, the other has it but names
  // nothing here. `gardé en chiffré dans` has four words, so it passes the word count and fails on
  // the match.
  EXPECT_EQ(r.recorded, Texts{"P-1"});
  EXPECT_EQ(
      r.errors,
      (Texts{"proposals[1]: P-1 already raises this quote",
             "proposals[2]: source.thread `Q-x` is not a conversation (Q-n): call conversations",
             "proposals[3]: Q-99 is not a conversation of this review: call conversations",
             "proposals[4]: source.quote has 2 words: copy 3 to 30 words of Q-1's answer, at most 300 characters",
             "proposals[5]: source.quote has 40 words: copy 3 to 30 words of Q-1's answer, at most 300 characters",
             "proposals[6]: Q-2 has no answer yet: quote its question",
             "proposals[7]: source.quote is not words of Q-1's answer as written: copy them exactly from conversations "
             "(same words, accents and punctuation, no paraphrase, no « … »), or quote the other part"}));
  const auto lines = read_file(run / "proposals.jsonl");
  // One accepted proposal out of eight leaves one line, so the refused ones wrote none.
  ASSERT_EQ(std::count(lines.begin(), lines.end(), '\n'), 1);
  const auto p = parse_json(lines.substr(0, lines.size() - 1));
  EXPECT_EQ(p["id"], "P-1");
  EXPECT_EQ(p["round"], 2);
  EXPECT_EQ(p["kind"], "raise");
  EXPECT_EQ(p["status"], "open");
  // The thread is stored trimmed and the double space reduced to one, but the capitals stay: case
  // is ignored when matching, not when recording.
  EXPECT_EQ(p["source"], parse_json(R"({"thread":"Q-1","part":"answer","quote":"gardé en CLAIR dans le stockage"})"));

  // The quote copied into the body, an empty why: several problems of one proposal.
  const auto copied = proposed(
      "[" + raise("Q-1", "le stockage local du navigateur", "Le stockage local du navigateur est risqué, corrige-le.") +
      "]");
  // The body opens with the quoted words under a capital L, so the search for a copied quote
  // ignores case as well.
  ASSERT_EQ(copied.errors.size(), 1u);
  EXPECT_EQ(copied.errors[0],
            "proposals[0]: body copies the quote: the conversation is private, say the point in the reviewer's words");
  EXPECT_EQ(read_file(run / "proposals.jsonl"), lines) << "a refused proposal writes nothing";

  // A retour the reviewer would publish shows every character.
  EXPECT_EQ(
      proposed("[" +
               raise("Q-1", "le stockage local du navigateur", "Peux-tu garder ce jeton côté serveur plutôt ?\u202e") +
               "]")
          .errors,
      Texts{"proposals[0]: body: line 1 holds the control or invisible character U+202E; remove it"});
  // The body ends in U+202E, a right-to-left override that has no visible glyph, which is why the
  // error gives its code point and line.
  EXPECT_EQ(read_file(run / "proposals.jsonl"), lines) << "a retour with hidden text was proposed";

  // This session was opened to reword one draft. `a b c` is not in the answer either, yet the one
  // error is about the kind of proposal.
  session(R"({"draft":"D-3"})");
  EXPECT_EQ(proposed("[" + raise("Q-1", "a b c", body) + "]").errors,
            Texts{"proposals[0]: the reviewer asked only to reword D-3: no raise"});
}

// The version of a draft is its updatedAt, or its createdAt when it was not updated: u1 for D-1,
// c2 for D-2.
TEST_F(ComposeTest, RewritesAreCheckedAgainstTheRetourAndItsVersion) {
  write_file(
      run / "drafts.jsonl",
      R"({"id":"D-1","body":"il faut corriger ça je pense car ça casse","side":"head","createdAt":"c1","updatedAt":"u1"})"
      "\n"
      R"({"id":"D-2","body":"Merci.","side":"head","createdAt":"c2","published":{"at":"p","remoteId":"9"}})"
      "\n");
  session(R"({"rewrite":false,"draft":"D-1"})");
  const auto rewrite = [](const std::string& draft, const std::string& version, const std::string& after) {
    return R"({"kind":"rewrite","draft":")" + draft + R"(","version":")" + version + R"(","after":")" + after +
           R"(","change":"Phrase plus directe."})";
  };
  // D-2 is outside what the session asks for, and that is reported rather than its being
  // published. c1 is D-1's creation, older than u1. The last proposal words its text differently
  // from the accepted one and is still refused, since the check goes by the draft.
  const auto r = proposed("[" + rewrite("D-2", "c2", "Merci beaucoup.") + "," + rewrite("D-1", "c1", "x") + "," +
                          rewrite(" D-1 ", "u1", "Corrige ce cas : il casse l'appel.") + "," +
                          rewrite("D-1", "u1", "Corrige ce cas, il casse l'appel.") + "]");
  EXPECT_EQ(r.recorded, Texts{"P-1"});
  EXPECT_EQ(r.errors, (Texts{"proposals[0]: the reviewer asked only to reword D-1",
                             "proposals[1]: D-1 changed since you read it (version u1 now): call review_get with its "
                             "id and reword what it says now",
                             "proposals[3]: P-1 already rewords D-1"}));
  const auto lines = read_file(run / "proposals.jsonl");
  const auto p = parse_json(lines.substr(0, lines.find('\n')));
  EXPECT_EQ(p["target"], "D-1");
  EXPECT_EQ(p["version"], "u1");
  // The request has no such member: this text is taken from drafts.jsonl.
  EXPECT_EQ(p["before"], "il faut corriger ça je pense car ça casse");
  EXPECT_EQ(p["after"], "Corrige ce cas : il casse l'appel.");

  // Without the draft option D-2 gets past the check on the request and meets the one on published
  // drafts.
  session();
  EXPECT_EQ(proposed("[" + rewrite("D-2", "c2", "Merci beaucoup.") + "," + rewrite("D-7", "c", "x") + "]").errors,
            (Texts{"proposals[0]: D-2 is published: it can no longer change",
                   "proposals[1]: D-7 is not a retour of « Ma review »: call review_get"}));
}

TEST_F(ComposeTest, RaisesAgainstRemarksAndWhatTheReviewerDismissed) {
  write_file(run / "threads.jsonl", question_line("Q-1", "Où est gardé le jeton ?") +
                                        R"({"type":"answer","question":"Q-1","at":"t","text":")" + kAnswer + "\"}\n");
  // R-1's title has a double space and capitals, so it equals `jeton en clair` only once spacing
  // and case are evened out.
  write_file(
      run / "view.json",
      R"({"notes":[{"id":"R-2","title":"Autre point","status":"rejected"},{"id":"R-1","title":"Jeton  en CLAIR","status":"proposed"}]})");
  // The ledger starts at P-4 with a single line: the next id must follow the highest number, P-5,
  // not the count of lines, which would give P-2.
  write_file(
      run / "proposals.jsonl",
      R"({"id":"P-4","round":1,"at":"t","kind":"raise","source":{"thread":"Q-1","part":"answer","quote":"le stockage local"},"why":"w","draft":{"body":"b"},"status":"dismissed"})"
      "\n");
  session();
  const std::string body = "Peux-tu garder le jeton dans un cookie httpOnly plutôt ?";
  const auto with_title = [&](const std::string& quote, const std::string& title) {
    Value p = parse_json(raise("Q-1", quote, body));
    p["title"] = title;
    return vintrel_core::json::to_compact(p);
  };
  // The first quote equals the dismissed one apart from spacing and case. The second quote is new
  // and is refused for its title.
  const auto r =
      proposed("[" + raise("Q-1", "le  stockage LOCAL", body) + "," + with_title("gardé en clair", "jeton en clair") +
               "," + with_title("session est gardé", "Autre point") + "]");
  EXPECT_EQ(
      r.errors,
      (Texts{
          "proposals[0]: the reviewer dismissed P-4 that raised this quote: never raise it again",
          "proposals[1]: this raise says R-1 again (its title or claim): the reviewer decides on remarks themselves, "
          "raise only what no remark says"}));
  // A rejected remark does not count; the number goes on after the ledger's.
  EXPECT_EQ(r.recorded, Texts{"P-5"});
}

// The length allowed depends on the text replaced. The same 866 characters (15 + 850 + 1) pass for
// D-1, whose body has 900, and are refused for D-2, whose body has 25.
TEST_F(ComposeTest, ARewordingMayBeAsLongAsTheWordItRewords) {
  const std::string long_word(900, 'a');
  write_file(run / "drafts.jsonl",
             R"({"id":"D-1","body":")" + long_word +
                 R"(","side":"head","createdAt":"c1"})"
                 "\n"
                 R"({"id":"D-2","body":"Merci de corriger ce cas.","side":"head","createdAt":"c2"})"
                 "\n");
  session();
  const auto rewrite = [](const std::string& draft, const std::string& after) {
    return R"({"kind":"rewrite","draft":")" + draft + R"(","version":")" + (draft == "D-1" ? "c1" : "c2") +
           R"(","after":")" + after + R"(","change":"Plus net."})";
  };
  const std::string after = "Corrige ce cas " + std::string(850, 'b') + ".";
  const auto r = proposed("[" + rewrite("D-1", after) + "," + rewrite("D-2", after) + "," +
                          rewrite("D-2", "  Merci de  corriger ce cas.  ") + "]");
  EXPECT_EQ(r.recorded, Texts{"P-1"});
  ASSERT_EQ(r.errors.size(), 2u) << testing::PrintToString(r.errors);
  // Compares the beginning alone, so the wording of the length limit may change without breaking
  // the test.
  EXPECT_EQ(r.errors[0].rfind("proposals[1]: after: ", 0), 0u) << r.errors[0];
  // Extra spaces do not make a new wording.
  EXPECT_EQ(r.errors[1], "proposals[2]: after says D-2's word again: leave a clear retour alone");
}

// The list is compared as a whole and in order, so adding, renaming or moving a tool means
// changing it here.
TEST(ComposeMcp, ToolTable) {
  const ComposeMcp server(std::make_shared<store::RunStore>());
  Texts names;
  for (const auto& t : server.tools().list()) names.push_back(t["name"]);
  EXPECT_EQ(names, (Texts{"conversations", "diff", "file", "propose_retours", "refusals", "review_get"}));
}

}  // namespace
}  // namespace vintrel_agent::mcp::compose
