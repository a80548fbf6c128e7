// The reads journal: what counts as opened (reads and searches), the files never opened nor
// cited, and the reason the reviewer reads.
#include "agent/reads.hpp"

#include <gtest/gtest.h>

#include "core/tests/support/json_values.hpp"
#include "core/tests/support/temp_repo.hpp"

namespace vintrel_agent::reads {
namespace {

using vintrel_test::parse_json;
using vintrel_test::TempDir;
using vintrel_test::write_file;
using Paths = std::set<std::string>;

// Runs the reads journal functions against small agent-reads.jsonl files written into temporary
// folders. The journal's lines give a set of opened paths; that set, the view document and its
// sections then give the files still unopened, and these become a blind spot whose reason is one
// sentence of limited length. The functions share nothing but the folder, so each test writes its
// journal before it calls them, or leaves it out on purpose.
TEST(ReadsJournal, OpenedPathsFromReadsAndSearches) {
  TempDir dir;
  EXPECT_EQ(opened(dir.path()), Paths{}) << "no journal: nothing was opened";
  // The output line of t1 comes before the policy line that gives its base, so lines are joined by
  // toolCallId and not by order: "./lib/" and "x.ts" give lib/x.ts. With no base, as for t2, the
  // rel entries are dropped and the hits kept. An output that no search line announces, t9, counts
  // for nothing.
  write_file(dir / "agent-reads.jsonl", R"({"by":"output","toolCallId":"t1","hits":["src/hit.ts"],"rel":["x.ts"]})"
                                        "\n"
                                        R"({"by":"mcp","paths":["./src//a.ts",7,"","."]})"
                                        "\n"
                                        "not json\n"
                                        R"({"by":"policy","search":true,"toolCallId":"t1","hitBase":"./lib/"})"
                                        "\n"
                                        R"({"by":"policy","search":true,"toolCallId":"t2"})"
                                        "\n"
                                        R"({"by":"output","toolCallId":"t2","hits":["h2"],"rel":["ignored"]})"
                                        "\n"
                                        R"({"by":"output","toolCallId":"t9","hits":["nobody"]})"
                                        "\n"
                                        R"({"by":"other","paths":["nope"]})"
                                        "\n"
                                        R"({"by":"mcp","paths":["/abs/p","../up"]})");
  // Paths are normalized before they enter the set: "./src//a.ts" becomes src/a.ts and "/abs/p"
  // loses its slash, while "../up" stays. The number, the empty string and "." are skipped without
  // losing the rest of their line.
  EXPECT_EQ(opened(dir.path()), (Paths{"src/a.ts", "src/hit.ts", "lib/x.ts", "h2", "abs/p", "../up"}));
}

TEST(ReadsJournal, UnopenedFilesLeaveOutWhatWasCitedGeneratedOrOutside) {
  TempDir dir;
  write_file(dir / "agent-reads.jsonl", R"({"by":"mcp","paths":["./read.ts"]})"
                                        "\n");
  // Of the seven entries, read.ts falls to the journal, cited.ts to a note, gen.ts and out.ts to
  // their flags, and 7 for not being a string.
  const Value doc = parse_json(R"({"files":[{"path":"read.ts"},{"path":"cited.ts"},{"path":"gen.ts","generated":true},
    {"path":"out.ts","status":"outside"},{"path":7},{"path":"only-in-files.ts"},{"path":"left.ts"}]})");
  // A path in the "files" section is no citation, so only-in-files.ts remains unopened.
  const std::vector<std::pair<std::string, Value>> sections = {
      {"notes", parse_json(R"([{"at":{"path":"cited.ts"}}])")},
      {"files", parse_json(R"([{"path":"only-in-files.ts"}])")}};
  EXPECT_EQ(unopened(dir.path(), doc, sections), (std::vector<std::string>{"only-in-files.ts", "left.ts"}));
  const auto spot = unopened_blind_spot(dir.path(), doc, sections);
  ASSERT_TRUE(spot);
  EXPECT_EQ(
      vintrel_core::json::to_compact(*spot),
      R"({"kind":"unopened","reason":"2 fichiers modifiés que l'agent n'a pas ouverts : only-in-files.ts, left.ts","status":"pending","paths":["only-in-files.ts","left.ts"]})");
}

TEST(ReadsJournal, WithoutAJournalEveryChangedFileIsUnopened) {
  const Value doc = parse_json(R"({"files":[{"path":"a.ts"},{"path":"gen.ts","generated":true},
    {"path":"out.ts","status":"outside"},{"path":"b.ts"}]})");
  TempDir none;
  const auto spot = unopened_blind_spot(none.path(), doc, {});
  ASSERT_TRUE(spot) << "a run without agent-reads.jsonl read nothing through the tools";
  EXPECT_EQ(
      vintrel_core::json::to_compact(*spot),
      R"({"kind":"unopened","reason":"2 fichiers modifiés que l'agent n'a pas ouverts : a.ts, b.ts","status":"pending","paths":["a.ts","b.ts"]})");
  // A journal that exists but cannot be read tells nothing either way.
  TempDir unreadable;
  // A folder in the journal's place makes reading fail, which gives no value, unlike the empty set
  // of a missing journal.
  std::filesystem::create_directories(unreadable / "agent-reads.jsonl");
  EXPECT_FALSE(opened(unreadable.path()));
  EXPECT_FALSE(unopened_blind_spot(unreadable.path(), doc, {}));
}

TEST(ReadsJournal, TheReasonStaysWithin200Characters) {
  EXPECT_EQ(unopened_reason({"a.ts"}), "1 fichier modifié que l'agent n'a pas ouvert : a.ts");
  // The sentence and its separator take 47 characters; with a path of 180 that makes 227, so the
  // list is dropped altogether.
  EXPECT_EQ(unopened_reason({std::string(180, 'p')}), "1 fichier modifié que l'agent n'a pas ouvert.");
  const std::string p60(60, 'x');
  const std::string cut = unopened_reason({p60, p60, p60});
  // Two paths bring the sentence to 172 characters and the ellipsis to 174; a third would reach
  // 234.
  EXPECT_EQ(cut, "3 fichiers modifiés que l'agent n'a pas ouverts : " + p60 + ", " + p60 + " …");
  EXPECT_EQ(unopened_reason({"a", "b", "c"}), "3 fichiers modifiés que l'agent n'a pas ouverts : a, b, c");
}

}  // namespace
}  // namespace vintrel_agent::reads
