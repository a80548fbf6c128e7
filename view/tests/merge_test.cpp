// The section merge on small hand-written views: refusals, renumbering, annotation, the title,
// domains, views, computed items replaced, provenance, reference rewriting and the doors map.
#include <gtest/gtest.h>

#include <algorithm>

#include "core/review/key.hpp"
#include "core/tests/support/json_values.hpp"
#include "view/merge/merge.hpp"
#include "view/merge/policy.hpp"

namespace {

using vintrel_core::json::Value;
using vintrel_test::parse_json;
using vintrel_view::assemble::MergeContext;
using vintrel_view::assemble::Section;
using vintrel_view::merge::MergeAction;
using vintrel_view::merge::MergeStep;

// Owns both the merged document and its steps, so a test can hold references into doc for as long
// as its Merged variable lives.
struct Merged {
  Value doc;
  std::vector<MergeStep> steps;
};

// Parses the document and the sections from JSON text and merges the sections in the order given.
// The default ctx holds no facts. The bindings are moved explicitly because names from a
// structured binding would otherwise be copied into the result.
Merged merge(std::string_view doc, std::vector<std::pair<std::string, std::string>> secs, MergeContext ctx = {}) {
  std::vector<Section> sections;
  for (auto& [n, v] : secs) sections.emplace_back(n, parse_json(v));
  auto [d, s] = vintrel_view::merge::merge_with(parse_json(doc), sections, ctx);
  return {std::move(d), std::move(s)};
}

// Joins action, path and detail with single spaces. A step with an empty path therefore shows two
// spaces in a row, as in "rejected  notes must be an array", and expected texts must keep both.
// from is left out, so tests that care about it read the step directly.
std::vector<std::string> details(const std::vector<MergeStep>& steps) {
  std::vector<std::string> out;
  for (const auto& s : steps)
    out.push_back(std::string(vintrel_view::merge::action_word(s.action)) + " " + s.path + " " + s.detail);
  return out;
}

// Names are matched exactly, case included: "Notes" has no policy although "notes" is Shared. An
// unknown name gives an empty optional and not a default policy.
TEST(MergePolicy, TableAnswers) {
  using vintrel_view::merge::MergePolicy;
  struct Case {
    const char* name;
    std::optional<MergePolicy> policy;
  } cases[] = {{"extra", std::nullopt},
               {"Notes", std::nullopt},
               {"notes", MergePolicy::Shared},
               {"files", MergePolicy::AnnotateOnly},
               {"metrics", MergePolicy::ReadOnly},
               {"boxes", MergePolicy::AgentWritten}};
  for (const auto& c : cases) {
    auto p = vintrel_view::merge::policy(c.name);
    EXPECT_EQ(p.has_value(), c.policy.has_value()) << c.name;
    if (p && c.policy) {
      EXPECT_EQ(p->policy, *c.policy) << c.name;
    }
  }
  // A known section can still have no spec: it is null for notes, so code that reads spec has to
  // test it first.
  EXPECT_EQ(vintrel_view::merge::policy("notes")->spec, nullptr);
}

// A section can be refused as a whole for three reasons: its name is unknown, its content is
// computed, or its JSON type is wrong. Each refusal logs one step with an empty path, since
// nothing in the view was touched, and a from that names the section. The computed metrics stay as
// they were.
TEST(Merge, RefusesWholeSectionsItCannotTake) {
  struct Case {
    const char* name;
    const char* value;
    const char* from;
    const char* detail;
  } cases[] = {
      {"extra", "[]", "/extra", "extra is not a section of vintrel-view/1"},
      {"metrics", "[{\"id\":\"m\"}]", "/metrics", "metrics is computed by vintrel; agents cannot write it"},
      {"notes", "{}", "/notes", "notes must be an array"},
      {"title", "3", "/title", "title must be a string"},
      {"brief", "[]", "/brief", "brief must be an object"},
      {"domains", "[]", "/domains", "domains must be an object"},
      {"views", "{}", "/views", "views must be an array"},
  };
  for (const auto& c : cases) {
    auto m = merge(R"({"format":"vintrel-view/1","metrics":[{"id":"m1"}]})", {{c.name, c.value}});
    // Must be an ASSERT: the lines below read steps[0].
    ASSERT_EQ(m.steps.size(), 1u) << c.name;
    EXPECT_EQ(m.steps[0].action, MergeAction::Rejected);
    EXPECT_EQ(m.steps[0].path, "");
    EXPECT_EQ(m.steps[0].from, std::optional<std::string>(c.from));
    EXPECT_EQ(m.steps[0].detail, c.detail);
    EXPECT_EQ(m.doc["metrics"], parse_json(R"([{"id":"m1"}])"));
  }
}

// The base holds R-1 to R-4. The agent's two R-1 notes become R-5 and R-6, and its R-9 is free and
// stays. Numbering then goes on after the highest id in use, so R-2 becomes R-10 and the note
// without an id R-11; the gap at R-7 and R-8 is not filled.
TEST(Merge, RenumbersNotesThatCollide) {
  auto m =
      merge(R"({"notes":[{"id":"R-1"},{"id":"R-2"},{"id":"R-3"},{"id":"R-4"}]})",
            {{"notes", R"([{"id":"R-1","prov":{"k":"ai"}},{"id":"R-1","prov":{"k":"ai"}},{"id":"R-9","prov":{"k":"ai"}},
                               {"id":"R-2","prov":{"k":"ai"}},{"prov":{"k":"ai"},"key":"K-0"}])"}});
  std::vector<std::string> ids;
  for (const auto& n : m.doc["notes"]) ids.push_back(n["id"]);
  EXPECT_EQ(ids, (std::vector<std::string>{"R-1", "R-2", "R-3", "R-4", "R-5", "R-6", "R-9", "R-10", "R-11"}));
  // from gives the index in the agent's section: its first note is /notes/0/id there, though it
  // ends up at index 4 of the merged notes.
  EXPECT_EQ(m.steps[0].action, MergeAction::Remapped);
  EXPECT_EQ(m.steps[0].from, std::optional<std::string>("/notes/0/id"));
  EXPECT_EQ(m.steps[0].detail, "R-1 -> R-5 (R-1 was already taken)");
  // The agent's own key is never kept: every note gets the key of what it says.
  for (const auto& n : m.doc["notes"]) EXPECT_EQ(n.value("key", ""), vintrel_core::review::key_of_note(n)) << n.dump();
}

// A note's key is built from its source, kind, path and claim, so the same remark can be
// recognised from one run to the next. Id and line are left out because they shift between runs.
TEST(Merge, NotesGetTheKeyOfWhatTheySayAndWhere) {
  const char* note = R"j({"id":"R-1","source":"agent","kind":"bug","at":{"path":"src/a.ts","line":3},
                         "claim":"Le jeton expire trop tôt (voir R-2)","prov":{"k":"ai"}})j";
  auto first = merge(R"({"notes":[{"id":"R-1","claim":"calc","key":"K-000000000000"}]})",
                     {{"notes", std::string("[") + note + "]"}});
  ASSERT_EQ(first.doc["notes"].size(), 2u);
  // A stale key on a base note is recomputed as well.
  EXPECT_EQ(first.doc["notes"][0]["key"], vintrel_core::review::remark_key("", "", "", "calc"));
  const Value& agent = first.doc["notes"][1];
  EXPECT_EQ(agent["key"],
            vintrel_core::review::remark_key("agent", "bug", "src/a.ts", "Le jeton expire trop tôt (voir R-2)"));
  // A rerun where the note got another id, line and note reference keeps its key.
  auto again = merge(R"({"notes":[]})",
                     {{"notes", R"j([{"id":"R-7","source":"agent","kind":"bug","at":{"path":"src/a.ts","line":40},
                                    "claim":"le jeton EXPIRE trop tôt (voir R-9)","prov":{"k":"ai"}}])j"}});
  // The claims also differ in letter case ("expire" against "EXPIRE") and in the note they cite
  // (R-2 against R-9); neither counts towards the key.
  EXPECT_EQ(again.doc["notes"][0]["key"], agent["key"]);
  // Another path is another remark.
  auto moved =
      merge(R"({"notes":[]})", {{"notes", R"([{"id":"R-1","source":"agent","kind":"bug","at":{"path":"src/b.ts"},
                                    "claim":"Le jeton expire trop tôt","prov":{"k":"ai"}}])"}});
  EXPECT_NE(moved.doc["notes"][0]["key"], agent["key"]);
  // No merge step reports the keys.
  for (const auto& d : details(first.steps)) EXPECT_EQ(d.find("key"), std::string::npos) << d;
}

TEST(Merge, ReservedPrefixesAndTakenIdsOfOtherSections) {
  // Ids are unique across sections: a criterion's id is taken for behaviors too.
  auto m = merge(R"({"criteria":[{"id":"s1"}]})", {{"behaviors", R"([{"id":"X-7"},{"id":"s1"},{"id":"s1"}])"}});
  // A reserved prefix is handled by putting "a-" in front and not by adding a number: X-7 becomes
  // a-X-7. An id that is merely taken gets a suffix that counts up from 2, so the two behaviors
  // sent as s1 become s1-2 and s1-3.
  EXPECT_EQ(m.doc["behaviors"][0]["id"], "a-X-7");
  EXPECT_EQ(m.doc["behaviors"][1]["id"], "s1-2");
  EXPECT_EQ(m.doc["behaviors"][2]["id"], "s1-3");
  EXPECT_EQ(details(m.steps)[0], "remapped  X-7 -> a-X-7 (X-7 has a prefix vintrel reserves for its own ids)");
}

// A section that gives one id twice: the duplicate is renumbered, and the section's citations of
// that id keep naming the item that kept it (which of them meant the duplicate cannot be known);
// the step says so.
TEST(Merge, ARenumberedDuplicateLeavesTheCitationsToTheItemThatKeptTheId) {
  // The first R-1 keeps its id. The second takes R-2, which pushes the note sent as R-2 on to R-3.
  // That third note cites R-1, and the citation must still read R-1 afterwards.
  auto m = merge(R"({"notes":[]})", {{"notes", R"([{"id":"R-1","claim":"a","prov":{"k":"ai"}},
                               {"id":"R-1","claim":"b","prov":{"k":"ai"}},
                               {"id":"R-2","claim":"c","prov":{"k":"ai","refs":["R-1"]}}])"}});
  ASSERT_EQ(m.doc["notes"].size(), 3u);
  EXPECT_EQ(m.doc["notes"][0]["id"], "R-1");
  EXPECT_EQ(m.doc["notes"][1]["id"], "R-2");
  EXPECT_EQ(m.doc["notes"][2]["id"], "R-3");
  EXPECT_EQ(m.doc["notes"][2]["prov"]["refs"][0], "R-1") << "the citation was moved to the duplicate";
  const auto said = details(m.steps);
  EXPECT_NE(std::find(said.begin(), said.end(),
                      "remapped  R-1 -> R-2 (R-1 is given twice in this section; its citations still name the first)"),
            said.end())
      << testing::PrintToString(said);
  for (const auto& d : said)
    if (d.starts_with("ref-rewritten")) {
      // This rewrite would carry the citation from the first note over to the duplicate.
      EXPECT_EQ(d.find("R-1 -> R-2"), std::string::npos) << d;
    }
}

TEST(Merge, RewritesReferencesToRenumberedIds) {
  auto m = merge(R"({"notes":[{"id":"R-1"}]})", {{"notes", R"([{"id":"R-1","claim":"a","prov":{"k":"ai"}},
                               {"id":"R-2","claim":"b","prov":{"k":"ai","refs":["R-1"]}}])"}});
  // Both renames come from one map applied once. The reference goes from R-1 to R-2 and stops
  // there; applying the renames one after the other would carry it on to R-3, and the note would
  // cite itself.
  EXPECT_EQ(m.doc["notes"][2]["prov"]["refs"][0], "R-2");
  // R-1 became R-2, and the note sent as R-2 became R-3: its reference follows the first.
  EXPECT_EQ(m.doc["notes"][2]["id"], "R-3");
  bool rewritten = false;
  for (const auto& s : m.steps)
    if (s.action == MergeAction::RefRewritten) {
      // The path is a position in the merged document: the agent's second note is at index 2
      // because the base note comes first. from stays empty for a rewrite.
      EXPECT_EQ(s.path, "/notes/2/prov/refs/0");
      EXPECT_EQ(s.detail, "R-1 -> R-2");
      EXPECT_FALSE(s.from);
      rewritten = true;
    }
  EXPECT_TRUE(rewritten);
}

// Provenance is checked again after references are rewritten. By then the note carries
// prov.downgraded, written by the merge itself in the first check, and the second check must not
// strip that record as if the agent had sent it.
TEST(Merge, SecondProvenanceCheckKeepsTheMergesOwnDowngradeRecord) {
  // An exec claim citing a renumbered note: downgraded first, then its reference rewritten.
  auto m = merge(R"({"notes":[{"id":"R-1"}]})", {{"notes", R"([{"id":"R-1","prov":{"k":"ai"}},
                               {"id":"R-2","blocking":true,"prov":{"k":"exec","refs":["R-1"]}}])"}});
  const Value& prov = m.doc["notes"][2]["prov"];
  EXPECT_EQ(prov["k"], "ai");
  ASSERT_TRUE(prov.contains("downgraded")) << prov.dump();
  EXPECT_EQ(prov["downgraded"]["from"], "exec");
  // The note was sent as blocking. Once its claim is only ai, it may not block.
  EXPECT_EQ(m.doc["notes"][2]["blocking"], false);
  // This message would mean that the merge had refused its own record.
  for (const auto& s : m.steps)
    EXPECT_NE(s.detail, "prov.downgraded is written by vintrel, never by an agent") << s.path;
}

// The four notes cover the main outcomes. The first cites the known execution X-1 and stays exec,
// yet still may not block. The second is ai and may not block either. The third cites F-9, which
// is unknown, and drops to ai. The fourth cites the known fact F-1 and stays calc.
TEST(Merge, ProvenanceOfAgentItems) {
  MergeContext ctx;
  ctx.facts = std::unordered_set<std::string>{"F-1"};
  auto m = merge(R"({"executions":[{"id":"X-1"}]})", {{"notes", R"([{"blocking":true,"prov":{"k":"exec","ref":"X-1"}},
                               {"blocking":true,"prov":{"k":"ai"}},
                               {"prov":{"k":"calc","refs":["F-9"],"downgraded":{"from":"x"}}},
                               {"prov":{"k":"calc","ref":"F-1"}}])"}},
                 ctx);
  const auto d = details(m.steps);
  EXPECT_EQ(m.doc["notes"][0]["blocking"], false);
  EXPECT_EQ(m.doc["notes"][0]["prov"]["k"], "exec");
  EXPECT_EQ(m.doc["notes"][1]["blocking"], false);
  EXPECT_EQ(m.doc["notes"][2]["prov"]["k"], "ai");
  EXPECT_EQ(m.doc["notes"][3]["prov"]["k"], "calc");
  // The order is part of what is checked. The steps about a note come before its "added" line, and
  // the removal of dangling references comes last, after all the notes are in, because a reference
  // may name an item that is added later.
  const std::vector<std::string> want = {
      "rejected  agent notes never block: blocking set to false",
      "added /notes/0 added",
      "rejected /notes/1/blocking an ai note never blocks: blocking set to false",
      "added /notes/1 added",
      "rejected /notes/2/prov/downgraded prov.downgraded is written by vintrel, never by an agent",
      "downgraded /notes/2/prov calc claim cites F-9, which is no fact, evidence or execution of this run",
      "added /notes/2 added",
      "added /notes/3 added",
      // F-9 is no fact of the run: it leaves the downgraded claim, which would fail the view.
      "rejected /notes/2/prov F-9 names no execution, note, evidence, metric or fact of this run: left out of the "
      "downgraded claim, which keeps its content as an ai claim",
  };
  EXPECT_EQ(d, want);
  // Either form is accepted, refs removed or refs left as an empty array, as long as F-9 is gone.
  EXPECT_FALSE(m.doc["notes"][2]["prov"].contains("refs") && !m.doc["notes"][2]["prov"]["refs"].empty());
}

// Having no facts in the context does not exempt a calc claim from the check: F-1 cannot be
// resolved, so the claim drops to ai.
TEST(Merge, CalcClaimWithoutFactsIsExamined) {
  auto m = merge("{}", {{"notes", R"([{"prov":{"k":"calc","ref":"F-1"}}])"}});
  EXPECT_EQ(m.doc["notes"][0]["prov"]["k"], "ai");
}

// A computed item takes only the fields its section allows, one field at a time: status is set
// while text sent with it is refused. Setting status also turns the criterion's provenance from
// calc to ai, since its content is no longer purely computed. The file has no prov, so its
// annotation logs no downgrade.
TEST(Merge, AnnotatesComputedItemsWithinTheirSpec) {
  auto m = merge(R"({"criteria":[{"id":"C-1","text":"t","status":"unknown","prov":{"k":"calc"}}],
                   "files":[{"path":"a.py","status":"modified"}]})",
                 {{"criteria", R"([{"id":"C-1","status":"met","text":"other"}])"},
                  {"files", R"([{"path":"a.py","why":"cœur","status":"added"},{"path":"zz","why":"x"}])"}});
  EXPECT_EQ(m.doc["criteria"][0]["status"], "met");
  EXPECT_EQ(m.doc["criteria"][0]["text"], "t");
  EXPECT_EQ(m.doc["criteria"][0]["prov"]["k"], "ai");
  EXPECT_EQ(m.doc["files"][0]["why"], "cœur");
  EXPECT_EQ(m.doc["files"][0]["status"], "modified");
  // For each item the refused fields are logged first, then the annotation, then the downgrade.
  // The last line is for "zz", which matches no computed file and is not added as a new one.
  const std::vector<std::string> want = {
      "rejected  text is computed by vintrel; agents may only set status, statusText, behaviors, prov here",
      "annotated /criteria/0 set status",
      "downgraded /criteria/0/prov status written by an agent",
      "rejected  status is computed by vintrel; agents may only set why here",
      "annotated /files/0 set why",
      "rejected  files is computed by vintrel; agents only annotate existing items (no match for this key)",
  };
  EXPECT_EQ(details(m.steps), want);
}

// An edge is identified by from and to together. The agent's edge gives only from, so it matches
// nothing, although the graph's one edge does start at n1, and its bad field is dropped.
TEST(Merge, GraphChildrenMatchOnAllTheirIdentityFields) {
  auto m = merge(
      R"({"graphs":[{"id":"g","prov":{"k":"calc"},"nodes":[{"id":"n1"}],"edges":[{"from":"n1","to":"n2"}]}]})",
      {{"graphs", R"([{"id":"g","nodes":[{"id":"n1","verdict":"breaks"}],"edges":[{"from":"n1","bad":true}]}])"}});
  EXPECT_EQ(m.doc["graphs"][0]["nodes"][0]["verdict"], "breaks");
  const auto d = details(m.steps);
  EXPECT_EQ(d[0], "annotated /graphs/0/nodes/0 set verdict");
  // One verdict on a node is enough to downgrade the graph that holds it, since the provenance
  // sits on the graph.
  EXPECT_EQ(d[1], "downgraded /graphs/0/prov verdict written by an agent");
  EXPECT_EQ(d[2], "rejected  no edges item with this from and to in the computed data");
}

// The label "!42 feature" gives the prefix "!42", joined to the title with a middle dot. A title
// that already has it is kept exactly as sent, leading spaces included, so the prefix never
// appears twice.
TEST(Merge, TitleTakesTheForgeLabelsFirstWord) {
  struct Case {
    const char* title;
    const char* want;
  } cases[] = {{"\"Fix login\"", "!42 · Fix login"}, {"\"  !42 Fix login\"", "  !42 Fix login"}};
  for (const auto& c : cases) {
    auto m = merge(R"({"run":{"forge":{"label":"!42 feature"}}})", {{"title", c.title}});
    EXPECT_EQ(m.doc["title"], c.want);
    EXPECT_EQ(details(m.steps), std::vector<std::string>{"replaced /title title set by the agent"});
  }
}

// data is the one domain an agent may answer. The answer without a status is refused with the
// schema's reason, and the one for architecture is refused whatever it says. Each refusal is
// logged on its own and does not affect the other.
TEST(Merge, DataDomainAnswers) {
  // An answer without a status is refused: the computed domain stays.
  auto m = merge(R"({"domains":{"data":{"status":"unavailable","reason":"?"}}})",
                 {{"domains", R"({"data":{"reason":"rien"},"architecture":{"status":"changed"}})"}});
  EXPECT_EQ(m.doc["domains"]["data"], parse_json(R"({"status":"unavailable","reason":"?"})"));
  EXPECT_EQ(details(m.steps),
            (std::vector<std::string>{
                "rejected  domains.data is refused (/domains/data: \"status\" is a required property); the computed "
                "domain stays",
                "rejected  domains.architecture is computed by vintrel; agents only answer domains.data"}));

  // Agent data entity diffs contradict an "unchanged" answer, and the domain is answered for them.
  auto c = merge(R"({"domains":{"data":{"status":"unknown","reason":""}}})",
                 {{"entityDiffs", R"([{"id":"e","domain":"data","groups":[{"id":"g"}]}])"},
                  {"domains", R"({"data":{"status":"unchanged","reason":"x"}})"}});
  EXPECT_EQ(c.steps.back().detail, "the view holds 1 data entityDiffs, so the MR changes data: status changed");
  // The agent said "unchanged" but also sent a data entity diff. The diff wins: the status becomes
  // changed and the agent's reason "x" is replaced by a fixed sentence that fits the new status.
  EXPECT_EQ(c.doc["domains"]["data"]["status"], "changed");
  EXPECT_EQ(c.doc["domains"]["data"]["reason"], "L'agent de review a décrit les données que la MR change.");
  // An agent's entity diff sent without provenance is given an ai one.
  EXPECT_EQ(c.doc["entityDiffs"][0]["prov"], parse_json(R"({"k":"ai","by":"agent de review"})"));
}

// A view is matched by slot and not by id, so "w" extends the existing overview view "v", while
// the new slot "extra" adds a view of its own. A slot holds at most six blocks. Of the seven sent,
// notes is already there and is skipped, five are appended (1 + 5 = 6), and axis finds the view
// full.
TEST(Merge, ViewsAppendToTheirSlot) {
  auto m = merge(R"({"views":[{"id":"v","slot":"overview","blocks":[{"kind":"notes"}]}]})",
                 {{"views", R"([{"id":"w","slot":"overview","badge":3,"blocks":[{"kind":"notes"},{"kind":"brief"},
                               {"kind":"changes"},{"kind":"criteria"},{"kind":"metrics"},{"kind":"evidence"},{"kind":"axis"}]},
                               {"id":"x","slot":"extra","blocks":[{"kind":"brief"}]}])"}});
  EXPECT_EQ(m.doc["views"][0]["blocks"].size(), 6u);
  EXPECT_EQ(m.doc["views"][0]["badge"], 3);
  EXPECT_EQ(m.doc["views"][1]["id"], "x");
  const auto d = details(m.steps);
  EXPECT_EQ(d[0], "rejected  the overview view already has 6 blocks");
  // from points at axis, the seventh block sent. It is the first refusal logged, so the repeated
  // notes block was passed over without one.
  EXPECT_EQ(m.steps[0].from, std::optional<std::string>("/views/0/blocks/6"));
  EXPECT_EQ(d[1], "annotated /views/0 5 block(s) appended to the overview view");
}

// An empty changes section leaves the computed changes alone. A section with items replaces those
// marked computed, here c1 and c3, and keeps c2, which has no such mark.
TEST(Merge, AgentChangesReplaceComputedOnes) {
  auto empty = merge(R"({"changes":[{"id":"c1","computed":true}]})", {{"changes", "[]"}});
  EXPECT_TRUE(empty.steps.empty());
  EXPECT_EQ(empty.doc["changes"].size(), 1u);
  auto m = merge(R"({"changes":[{"id":"c1","computed":true},{"id":"c2"},{"id":"c3","computed":true}]})",
                 {{"changes", R"([{"id":"c1","computed":true}])"}});
  const auto d = details(m.steps);
  EXPECT_EQ(d[0],
            "replaced /changes the agent's changes replace the 2 change(s) vintrel computed from the diff and the "
            "facts (c1, c3)");
  EXPECT_EQ(d[1], "rejected  computed marks the changes vintrel derived itself; an agent's changes never carry it");
  EXPECT_EQ(d[2], "added /changes/1 added");
  // The computed changes leave before ids are checked, so the agent's c1 finds its id free and
  // keeps it. It lands at index 1, behind c2, without the computed mark it was sent with.
  EXPECT_EQ(m.doc["changes"][1], parse_json(R"({"id":"c1"})"));
}

// The new screen "n" goes in at index 1, after s1 but ahead of s2, which came from the
// description. Its origin and its base image are dropped, so an agent cannot pass a screen off as
// coming from another source.
TEST(Merge, ScreensGoBeforeThoseOfTheDescription) {
  auto m = merge(R"({"screens":[{"id":"s1"},{"id":"s2","origin":"mr-description"}]})",
                 {{"screens", R"([{"id":"s1","notes":[]},{"id":"n","origin":"x","base":{"image":"i"}}])"}});
  EXPECT_EQ(m.doc["screens"][1]["id"], "n");
  EXPECT_EQ(m.doc["screens"][2]["id"], "s2");
  EXPECT_FALSE(m.doc["screens"][1].contains("origin"));
  EXPECT_FALSE(m.doc["screens"][1]["base"].contains("image"));
}

// The kind or domain of an item decides whether an agent may add it: evidence of kind review goes
// in and kind test is refused. The api entity diff is refused too, and no empty entityDiffs array
// is left behind.
TEST(Merge, EvidenceAndEntityDiffsAgentsMayAdd) {
  auto m = merge("{}", {{"evidence", R"([{"id":"e1","kind":"test"},{"id":"e2","kind":"review"}])"},
                        {"entityDiffs", R"([{"id":"d1","domain":"api"}])"}});
  EXPECT_EQ(m.doc["evidence"].size(), 1u);
  EXPECT_FALSE(m.doc.contains("entityDiffs"));
  EXPECT_EQ(m.steps[0].detail, "evidence is computed by vintrel; agents only add evidence of kind review");
}

// --- the doors map -------------------------------------------------------------------------

constexpr const char* kMap = R"({
  "subjects":[{"id":"s-calc-1","path":"api.py","computed":true},{"id":"s-calc-2","path":"db.py","computed":true}],
  "doors":[{"id":"d-calc-1","side":"in","subject":"s-calc-1","computed":true},
           {"id":"d-calc-2","side":"out","subject":"s-calc-2","computed":true}],
  "boxes":[{"id":"bx-calc-1","subjects":["s-calc-2"],"computed":true}]})";

// Dropping the map is a chain. b1 names no entry door, so the computed doors go; boxes are drawn
// only on the map, so they go next; then nothing refers to the computed subjects any more. The
// steps follow that order, and each member disappears entirely instead of staying as an empty
// array.
TEST(DoorsMap, BehaviorsWithoutEntryDoorShowAsCases) {
  auto m = merge(kMap, {{"behaviors", R"([{"id":"b1","subject":"own"}])"}});
  EXPECT_FALSE(m.doc.contains("doors"));
  EXPECT_FALSE(m.doc.contains("boxes"));
  EXPECT_FALSE(m.doc.contains("subjects"));
  const auto d = details(m.steps);
  ASSERT_EQ(d.size(), 4u);
  EXPECT_EQ(d[1],
            "replaced /doors no behavior has an entry door: the 2 computed door(s) are dropped and the behaviors show "
            "as a case table (d-calc-1, d-calc-2)");
  EXPECT_EQ(d[2],
            "replaced /boxes boxes are only drawn on the doors map: the computed box(es) are dropped (bx-calc-1)");
  EXPECT_EQ(d[3], "replaced /subjects 2 computed subject(s) nothing references any more (s-calc-1, s-calc-2)");
}

// What tells the section check that the items of a member are those of the base document: when
// it says so, merging other sections leaves them all there.
TEST(DoorsMap, TheItemsOfAMemberStayWhereOtherSectionsCannotPruneThem) {
  // A missing member gives an empty list, so a member that was dropped compares as having lost its
  // items.
  auto ids = [](const Value& doc, const std::string& member) {
    std::vector<std::string> out;
    if (doc.contains(member))
      for (const auto& item : doc[member]) out.push_back(item.value("id", std::string()));
    return out;
  };
  const std::string agent_map = R"({
    "subjects":[{"id":"s-1","path":"api.py"}],"doors":[{"id":"d-1","side":"in","subject":"s-1"}],
    "boxes":[{"id":"bx-1","subjects":["s-1"]}],"notes":[{"id":"R-1"}]})";
  const std::pair<std::string, std::string> bases[] = {{"computed map", kMap}, {"agent map", agent_map}};
  // The two sections that can set off pruning here: a behavior without an entry door, and a
  // subject that no door or box refers to.
  const std::vector<std::pair<std::string, std::string>> others = {{"behaviors", R"([{"id":"b1","subject":"own"}])"},
                                                                   {"subjects", R"([{"id":"s-own","label":"x"}])"}};
  std::vector<std::string> pruned;
  for (const auto& [what, base] : bases)
    for (const std::string member : {"doors", "boxes", "subjects", "notes"}) {
      const Value doc = parse_json(base);
      // The promise goes one way. True means that merging another section must leave the ids of
      // this member as they are, which the loop below checks. False only says that items may be
      // lost, so those members are collected and compared as a list.
      const bool keeps = vintrel_view::merge::doors_map::keeps_items_of(doc, member);
      if (!keeps) pruned.push_back(what + " " + member);
      for (const auto& other : others) {
        // A section may of course change its own member, and nothing is promised where keeps is
        // false.
        if (other.first == member || !keeps) continue;
        const auto m = merge(base, {other});
        EXPECT_EQ(ids(m.doc, member), ids(doc, member)) << what << ": merging " << other.first << " changed " << member;
      }
    }
  // The agent's map never appears here because its items have no computed mark. The notes member
  // keeps its items in both bases, even in the computed map, where it does not exist.
  EXPECT_EQ(pruned, (std::vector<std::string>{"computed map doors", "computed map boxes", "computed map subjects"}));
  // The computed map does lose items to a behaviors section.
  EXPECT_NE(ids(merge(kMap, {others[0]}).doc, "doors"), ids(parse_json(kMap), "doors"));
}

// One behavior entering through d-calc-1 keeps the whole map, including d-calc-2 and its subject,
// which no behavior mentions. An empty behaviors section has no say on the matter, so the map
// stays then too.
TEST(DoorsMap, AnEntryDoorKeepsTheMap) {
  auto m = merge(kMap, {{"behaviors", R"([{"id":"b1","subject":"s-calc-1","input":{"door":"d-calc-1"}}])"}});
  EXPECT_EQ(m.doc["doors"].size(), 2u);
  EXPECT_EQ(m.doc["subjects"].size(), 2u);
  auto empty = merge(kMap, {{"behaviors", "[]"}});
  EXPECT_EQ(empty.doc["doors"].size(), 2u);
}

TEST(DoorsMap, AgentDoorsCoverComputedOnesOnTheSameSubjectPath) {
  // The agent's subject "mine" has the path api.py, like s-calc-1, so its entry door in1 covers
  // d-calc-1, which is removed. d-calc-2 is matched by id and only annotated, so it stays and
  // keeps s-calc-2 in use.
  auto m = merge(kMap, {{"subjects", R"([{"id":"mine","path":"api.py"}])"},
                        {"doors", R"([{"id":"d-calc-2","label":"x"},{"id":"in1","side":"in","subject":"mine"}])"}});
  // The annotated door stays and its step's path follows the removal of the door before it.
  ASSERT_EQ(m.doc["doors"].size(), 2u);
  EXPECT_EQ(m.doc["doors"][0]["id"], "d-calc-2");
  bool annotated = false;
  for (const auto& s : m.steps) {
    if (s.action == MergeAction::Annotated) {
      // d-calc-2 was at index 1 when it was annotated. Once d-calc-1 is gone it sits at index 0,
      // and a step still saying /doors/1 would name in1 instead.
      EXPECT_EQ(s.path, "/doors/0");
      annotated = true;
    }
  }
  EXPECT_TRUE(annotated);
  // Subjects are pruned last, because only after the doors are settled is it known that nothing
  // refers to s-calc-1.
  EXPECT_EQ(m.steps.back().detail, "1 computed subject(s) nothing references any more (s-calc-1)");
}

}  // namespace
