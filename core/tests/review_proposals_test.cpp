// The proposals ledger, the compose run record and the forge discussions cache.
#include <gtest/gtest.h>

#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <set>

#include "core/review/compose.hpp"
#include "core/review/discussions.hpp"
#include "core/review/proposals.hpp"
#include "core/tests/support/json_values.hpp"
#include "core/tests/support/temp_repo.hpp"

namespace vintrel_core::review {
namespace {

using vintrel_test::parse_json;
using vintrel_test::read_file;
using vintrel_test::TempDir;
using vintrel_test::write_file;

// The keys stand in the order the writer emits, with no spaces, because the round trip below
// compares bytes. The ledger and quote tests reuse this line, so a change to its id, quote, body
// or label reaches them too.
const char* kRaise =
    R"({"id":"P-1","round":2,"at":"t","kind":"raise","source":{"thread":"Q-1","part":"answer","quote":"le cache"},"why":"w","draft":{"body":"b","points":[{"kind":"claim","text":"c"}],"line":3,"side":"base","label":"ask"},"status":"open"})";
// An accepted rewrite, with the optional members that kRaise lacks: "accepted", holding an empty
// previousOwner object, and "updatedAt".
const char* kRewrite =
    R"({"id":"P-2","round":1,"at":"t","kind":"rewrite","target":"D-1","version":"v","before":"old","after":"new","change":"c","status":"accepted","accepted":{"draft":"D-1","version":"v2","previousOwner":{}},"updatedAt":"u"})";

TEST(ProposalLine, ReadsAndWritesBackByteForByte) {
  // Byte equality proves more than equal fields: key order must hold, an absent "updatedAt" must
  // stay absent for kRaise, and the empty object must survive for kRewrite.
  for (const char* line : {kRaise, kRewrite}) {
    auto p = read_line<Proposal>(parse_json(line));
    ASSERT_TRUE(p.ok()) << p.error().message;
    EXPECT_EQ(line_text(*p), line);
  }
  // In turn: no status, a kind that is neither raise nor rewrite, a raised draft with a title but
  // no body, and a negative round. Such a line must be refused, not filled with defaults.
  for (
      const char* bad : {
          R"({"id":"P-1","round":1,"at":"t","kind":"raise","source":{"thread":"Q-1","part":"answer","quote":"q"},"why":"w","draft":{"body":"b"}})",
          R"({"id":"P-1","round":1,"at":"t","kind":"merge","status":"open"})",
          R"({"id":"P-1","round":1,"at":"t","kind":"raise","source":{"thread":"Q-1","part":"answer","quote":"q"},"why":"w","draft":{"title":"x"},"status":"open"})",
          R"({"id":"P-1","round":-1,"at":"t","kind":"rewrite","target":"D-1","version":"v","before":"o","after":"n","change":"c","status":"open"})",
      }) {
    EXPECT_FALSE(read_line<Proposal>(parse_json(bad)).ok()) << bad;
  }
}

// Target and before are the parameters because they decide staleness: before is compared with the
// target draft's present body. Version, after and change are fixed filler.
Proposed rewrite_of(std::string target, std::string before) {
  return Proposed{Rewrite{std::move(target), "v", std::move(before), "after", "change"}};
}

TEST(Ledger, NumbersRecordsAndStaleRewrites) {
  TempDir dir;
  // A folder with no ledger and no drafts lists as empty, not as an error.
  auto empty = list_proposals(dir.path());
  ASSERT_TRUE(empty.ok());
  EXPECT_TRUE(empty->empty());

  write_file(dir / "drafts.jsonl", R"({"id":"D-1","body":"old","side":"head","createdAt":"t"})"
                                   "\n"
                                   R"({"id":"D-2","body":"two","side":"head","createdAt":"t","deleted":true})"
                                   "\n");
  // Five lines, of which three can be read: P-5, P-x and the P-1 of kRaise. The P-9 line lacks
  // most of a rewrite's members and the next is not JSON; both are skipped without failing the
  // listing, and the others keep their file order.
  write_file(
      dir / "proposals.jsonl",
      std::string(
          R"({"id":"P-5","round":1,"at":"t","kind":"rewrite","target":"D-1","version":"v","before":"old","after":"n","change":"c","status":"open"})") +
          "\n" +
          R"({"id":"P-x","round":1,"at":"t","kind":"rewrite","target":"D-2","version":"v","before":"two","after":"n","change":"c","status":"open"})"
          "\n" +
          R"({"id":"P-9","round":1,"at":"t","kind":"rewrite"})"
          "\n" +
          "not json\n" + kRaise + "\n");
  auto listed = list_proposals(dir.path());
  ASSERT_TRUE(listed.ok());
  ASSERT_EQ(listed->size(), 3u);
  EXPECT_EQ((*listed)[0].status, ProposalStatus::Open);
  EXPECT_EQ((*listed)[1].status, ProposalStatus::Stale);  // its draft is deleted
  EXPECT_EQ((*listed)[2].status, ProposalStatus::Open);   // a raise is never stale

  // The lock stays in scope to the end of the test, so the later listings run while it is held.
  // Taking it also creates proposals.lock, whose mode is checked below.
  auto lock = lock_proposals(dir.path());
  ASSERT_TRUE(lock.ok());
  Ledger ledger{*listed, dir.path()};
  // The new number is one above the highest in the list the ledger was given. P-5 and P-1 count,
  // P-x has no number, and the skipped P-9 line is not in the list, so the result is P-6 and not
  // P-10.
  auto p = ledger.record(3, rewrite_of("D-1", "old"));
  ASSERT_TRUE(p.ok()) << p.error().text();
  EXPECT_EQ(p->id, "P-6");
  EXPECT_EQ(ledger.proposals.back(), *p);
  // The same ledger gives P-7 without a new listing, since record() added P-6 to its own list. The
  // target D-9 is not among the drafts: recording accepts it, and the next listing shows it as
  // stale.
  auto q = ledger.record(3, rewrite_of("D-9", "x"));
  ASSERT_TRUE(q.ok());
  EXPECT_EQ(q->id, "P-7");
  struct stat st {};
  // The lock file belongs to its owner alone: read and write for the user, nothing for the group
  // or others.
  ASSERT_EQ(::stat((dir / "proposals.lock").c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0600u);

  // The draft reworded since: stale; its body set back: open again.
  write_file(dir / "drafts.jsonl", read_file(dir / "drafts.jsonl") +
                                       R"({"id":"D-1","body":"edited","side":"head","createdAt":"t","updatedAt":"u"})"
                                       "\n");
  // The P-5 line in proposals.jsonl still says "open". Staleness is worked out at each listing
  // from the last line of the target draft, here the body "edited" against the before text "old".
  auto later = list_proposals(dir.path());
  ASSERT_TRUE(later.ok());
  EXPECT_EQ((*later)[0].status, ProposalStatus::Stale);
  EXPECT_EQ(later->back().status, ProposalStatus::Stale);  // unknown target
  write_file(dir / "drafts.jsonl",
             read_file(dir / "drafts.jsonl") +
                 R"({"id":"D-1","body":"old","side":"head","label":"fix","createdAt":"t","updatedAt":"u2"})"
                 "\n");
  auto back = list_proposals(dir.path());
  ASSERT_TRUE(back.ok());
  // The draft now has a label and a newer updatedAt, yet the rewrite is open again: the comparison
  // is on the body, not on the other fields.
  EXPECT_EQ((*back)[0].status, ProposalStatus::Open);

  // A second line of one id replaces the first in place.
  write_file(
      dir / "proposals.jsonl",
      read_file(dir / "proposals.jsonl") +
          R"({"id":"P-5","round":1,"at":"t","kind":"rewrite","target":"D-1","version":"v","before":"old","after":"n","change":"c","status":"dismissed","updatedAt":"z"})"
          "\n");
  auto replaced = list_proposals(dir.path());
  ASSERT_TRUE(replaced.ok());
  EXPECT_EQ((*replaced)[0].id, "P-5");
  // The body still matches the before text, but a dismissed proposal keeps its status. P-5 also
  // keeps index 0, although its new line is the last of the file.
  EXPECT_EQ((*replaced)[0].status, ProposalStatus::Dismissed);
}

TEST(Ledger, ProposersInSeveralProcessesNeverShareANumber) {
  TempDir dir;
  constexpr int kProcesses = 4;
  constexpr int kEach = 10;
  std::vector<pid_t> children;
  for (int p = 0; p < kProcesses; ++p) {
    const pid_t c = ::fork();
    ASSERT_GE(c, 0);
    if (c == 0) {
      // gtest failures in a child would not reach the parent, so the child counts them and reports
      // through its exit status. Leaving by _exit skips the destructors, so the child's copy of
      // the TempDir does not act on the shared folder.
      int failures = 0;
      for (int i = 0; i < kEach; ++i) {
        // The order matters: lock, then list, then record. The number comes from the listing, so
        // two processes that listed before either had written would both choose the same one. The
        // lock lives for one turn of the loop and covers both steps.
        auto lock = lock_proposals(dir.path());
        auto listed = list_proposals(dir.path());
        if (!lock || !listed) {
          ++failures;
          continue;
        }
        Ledger ledger{*listed, dir.path()};
        if (!ledger.record(1, rewrite_of("D-" + std::to_string(p), "x"))) ++failures;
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
  auto all = list_proposals(dir.path());
  ASSERT_TRUE(all.ok());
  std::set<std::string> ids;
  for (const auto& p : *all) ids.insert(p.id);
  // This count is what catches a collision. The listing replaces a line whose id was seen before,
  // so two records sharing a number would leave 39 entries instead of 4 * 10 = 40, while the ids
  // would still look distinct.
  EXPECT_EQ(all->size(), static_cast<std::size_t>(kProcesses * kEach));
  EXPECT_EQ(ids.size(), all->size());
  // Numbering starts at 1 in the empty folder, so forty records reach P-40.
  EXPECT_TRUE(ids.count("P-40"));
}

TEST(Ledger, QuotesAndRaisedDrafts) {
  // Both sides are folded before the search: guillemets dropped, case lowered, and the curly
  // apostrophe made equal to the straight one.
  EXPECT_TRUE(quotes("Le « Cache » n’expire pas", "cache n'expire"));
  // The search is for a substring, not for whole words.
  EXPECT_TRUE(quotes("recache", "cache"));
  // A quote made of marks alone folds to nothing. It must match nothing, since an empty string
  // would otherwise be found in every text.
  EXPECT_FALSE(quotes("anything", "« ** »"));
  auto raise = read_line<Proposal>(parse_json(kRaise));
  ASSERT_TRUE(raise.ok());
  // Spacing and case are folded here too, so this equals the "le cache" of kRaise.
  EXPECT_TRUE(raise->raises_quote("  Le  CACHE "));
  Proposal rw;
  rw.proposed = rewrite_of("D-1", "le cache");
  // A rewrite has no source quote, even when its before text is the very text asked for.
  EXPECT_FALSE(rw.raises_quote("le cache"));

  const auto& d = std::get<Raise>(raise->proposed.v).draft;
  // Without edits the raised draft is carried over as it is. It has nothing to say about cites and
  // resolve, so they stay unset.
  NewDraft n = d.to_new();
  EXPECT_EQ(n.body, "b");
  EXPECT_EQ(n.points, d.points);
  EXPECT_EQ(n.line, 3u);
  EXPECT_EQ(n.side, Side::Base);
  EXPECT_EQ(n.label, Label::Ask);
  EXPECT_FALSE(n.cites);
  EXPECT_FALSE(n.resolve);
  // The edits hold an optional inside an optional. An outer one left unset keeps the draft's
  // value; an outer one set to an empty inner one clears it. So the label Ask is removed here,
  // which a single optional could not tell from "not edited".
  RaisedEdits edits;
  edits.body = "other";
  edits.suggestion = std::optional<std::string>();
  edits.label = std::optional<Label>();
  NewDraft e = d.to_new(edits);
  EXPECT_EQ(e.body, "other");
  EXPECT_FALSE(e.suggestion);
  EXPECT_FALSE(e.label);
  RaisedDraft bare_draft;
  bare_draft.body = "b";
  // Unset members are left out of the line, not written as null or as an empty list.
  EXPECT_EQ(line_text(bare_draft), R"({"body":"b"})");
}

TEST(Compose, ReadsTheRecordStrictly) {
  struct Case {
    const char* name;
    const char* text;  // nullptr: no file
    bool ok;
    bool present;
  };
  // A missing file is a normal answer, ok with no record, while a file that breaks the format is
  // an error. States are case-sensitive, a repeated key is refused, and a round must be a whole
  // number from 0 that fits 32 bits: 4294967296 is 2^32, one too many. An error object with a
  // detail but no message is refused as well.
  for (const auto& c : std::vector<Case>{
           {"missing", nullptr, true, false},
           {"minimal", R"({"round":1,"options":{},"state":"running","startedAt":""})", true, true},
           {"capital_state", R"({"round":1,"options":{},"state":"Running","startedAt":""})", false, false},
           {"negative_round", R"({"round":-1,"options":{},"state":"done","startedAt":""})", false, false},
           {"fraction_round", R"({"round":1.5,"options":{},"state":"done","startedAt":""})", false, false},
           {"big_round", R"({"round":4294967296,"options":{},"state":"done","startedAt":""})", false, false},
           {"no_started", R"({"round":1,"options":{},"state":"done"})", false, false},
           {"key_twice", R"({"round":1,"round":2,"options":{},"state":"done","startedAt":""})", false, false},
           {"detail_only", R"({"round":1,"options":{},"state":"failed","startedAt":"","error":{"detail":"x"}})", false,
            false},
       }) {
    TempDir dir;
    if (c.text) write_file(dir / "compose.json", c.text);
    auto r = read_compose(dir.path());
    ASSERT_EQ(r.ok(), c.ok) << c.name;
    if (!r) {
      EXPECT_NE(r.error().text().find("compose.json: invalid JSON: "), std::string::npos) << r.error().text();
      continue;
    }
    EXPECT_EQ(r->has_value(), c.present) << c.name;
  }
  TempDir dir;
  // What the strict reader still allows: an unknown key is ignored, an absent "rewrite" option
  // reads as true and an absent "proposals" as 0. An error given as a bare string becomes the
  // detail, under a fixed message.
  write_file(
      dir / "compose.json",
      R"({"round":3,"options":{"raise":false,"draft":"D-2"},"state":"failed","startedAt":"s","error":"boom","extra":1})");
  auto r = read_compose(dir.path());
  ASSERT_TRUE(r.ok() && *r);
  EXPECT_EQ((*r)->round, 3u);
  EXPECT_FALSE((*r)->options.raise);
  EXPECT_TRUE((*r)->options.rewrite);
  EXPECT_EQ((*r)->options.draft, "D-2");
  EXPECT_EQ((*r)->proposals, 0u);
  EXPECT_EQ((*r)->error->message, "L’IA n’a pas répondu");
  EXPECT_EQ((*r)->error->detail, "boom");
  // A folder under the file's name is neither a missing file nor bad JSON. It must give the read
  // failure, not the empty answer.
  fs::remove(dir / "compose.json");
  fs::create_directory(dir / "compose.json");
  auto folder = read_compose(dir.path());
  ASSERT_FALSE(folder.ok());
  EXPECT_TRUE(folder.error().text().starts_with("cannot read ")) << folder.error().text();
}

TEST(DiscussionsCache, ReadsTheCacheOfItsFormat) {
  // The adjacent literals join into one JSON text. The first discussion has no side and no line,
  // the second an explicit null line; x and y are unknown members, which the reader passes over.
  const std::string good =
      R"({"format":"vintrel-discussions/1","fetchedAt":"f","x":1,"discussions":[)"
      R"({"id":"a1","short":"T-1","resolved":false,"resolvable":true,"url":"u","notes":[{"author":"A","initials":"A","body":"b","at":"t","isAuthor":true,"y":2}]},)"
      R"({"id":"a2","short":"T-2","path":"p","line":null,"side":"base","resolved":true,"resolvable":true,"url":"u","notes":[]}]})";
  TempDir dir;
  auto none = read_cache(dir.path());
  ASSERT_TRUE(none.ok());
  EXPECT_FALSE(*none);
  write_file(dir / "discussions.json", good);
  auto f = read_cache(dir.path());
  ASSERT_TRUE(f.ok() && *f);
  ASSERT_EQ((*f)->discussions.size(), 2u);
  // A side that is absent reads as Head.
  EXPECT_EQ((*f)->discussions[0].side, Side::Head);
  EXPECT_TRUE((*f)->discussions[0].notes[0].is_author);
  EXPECT_EQ((*f)->discussions[1].side, Side::Base);
  EXPECT_FALSE((*f)->discussions[1].line);

  // A cache of another format number counts as no cache, so it gives ok with nothing, just as a
  // missing file does.
  write_file(dir / "discussions.json", R"({"format":"vintrel-discussions/2","fetchedAt":"","discussions":[]})");
  auto other = read_cache(dir.path());
  ASSERT_TRUE(other.ok());
  EXPECT_FALSE(*other);
  // A missing format is an error, although a different one is not. A null side is refused where a
  // null line is accepted, and a line must be written as a whole number from 0: both -1 and 3.0
  // fail. A note without isAuthor fails the whole file.
  for (
      const char* bad : {
          R"({"fetchedAt":"","discussions":[]})",
          R"({"format":"vintrel-discussions/1","discussions":[]})",
          R"({"format":"vintrel-discussions/1","fetchedAt":"","discussions":[{"id":"a","short":"T-1","side":null,"resolved":false,"resolvable":true,"url":"u","notes":[]}]})",
          R"({"format":"vintrel-discussions/1","fetchedAt":"","discussions":[{"id":"a","short":"T-1","line":-1,"resolved":false,"resolvable":true,"url":"u","notes":[]}]})",
          R"({"format":"vintrel-discussions/1","fetchedAt":"","discussions":[{"id":"a","short":"T-1","line":3.0,"resolved":false,"resolvable":true,"url":"u","notes":[]}]})",
          R"({"format":"vintrel-discussions/1","fetchedAt":"","discussions":[{"id":"a","short":"T-1","resolved":false,"resolvable":true,"url":"u","notes":[{"author":"A","initials":"A","body":"b","at":"t"}]}]})",
      }) {
    write_file(dir / "discussions.json", bad);
    auto r = read_cache(dir.path());
    ASSERT_FALSE(r.ok()) << bad;
    EXPECT_NE(r.error().text().find("discussions.json: invalid JSON: "), std::string::npos);
  }
}

}  // namespace
}  // namespace vintrel_core::review
