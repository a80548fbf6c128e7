// The reading-guide servers over a run folder: the organiser's delivery refused before anything
// is read when the computed path is missing, the tour checked whole and recorded, `finish` of
// both modes, and the cut of long message lists.
#include <gtest/gtest.h>

#include "agent/mcp/discovery/organiser.hpp"
#include "agent/mcp/discovery/server.hpp"
#include "agent/mcp/discovery/tour.hpp"
#include "core/tests/support/json_values.hpp"
#include "core/tests/support/temp_repo.hpp"
#include "view/discovery/build.hpp"
#include "view/discovery/digest.hpp"
#include "view/discovery/lint.hpp"
#include "view/discovery/model.hpp"

namespace vintrel_agent::mcp::discovery {
namespace {

namespace fs = std::filesystem;
using vintrel_test::parse_json;
using vintrel_test::read_file;
using vintrel_test::TempDir;
using vintrel_test::write_file;
using Texts = std::vector<std::string>;

// Forty is the last length that passes unchanged. Beyond it the first forty entries stay and one
// closing line counts the rest: 45 messages give 40 + 1 = 41 entries, the last saying 5 more.
TEST(DiscoveryMessages, LongListsAreCutAtForty) {
  Texts forty(40, "x");
  EXPECT_EQ(shown(forty), forty);
  Texts many;
  for (int i = 0; i < 45; ++i) many.push_back("problem " + std::to_string(i));
  const auto cut = shown(many);
  ASSERT_EQ(cut.size(), 41u);
  EXPECT_EQ(cut[39], "problem 39");
  EXPECT_EQ(cut[40], "… and 5 more");
}

TEST(DiscoveryFinish, NeedsASummaryAndTheModesDelivery) {
  TempDir run{"vintrel-run-"};
  // A summary of whitespace alone is an error result, unlike a missing delivery, which further
  // down comes back as a successful result holding accepted false and a hint.
  auto blank = finish(run.path(), DiscoveryMode::Organiser, {" \n "});
  ASSERT_FALSE(blank);
  EXPECT_EQ(blank.error(), "summary must not be empty");

  // A delivery of the other mode does not count.
  write_file(run / "discovery-agent.json", "{}\n");
  auto tour = finish(run.path(), DiscoveryMode::Tour, {"Fini."});
  ASSERT_TRUE(tour);
  EXPECT_EQ(
      tour.value().value,
      parse_json(
          R"({"accepted":false,"hint":"nothing was delivered yet: call put_tour until it is accepted, then finish"})"));
  // The folder has to hold no delivery at all here, otherwise the organiser's finish would find
  // this file and be accepted.
  fs::remove(run / "discovery-agent.json");
  auto organiser = finish(run.path(), DiscoveryMode::Organiser, {"Fini."});
  ASSERT_TRUE(organiser);
  EXPECT_EQ(organiser.value().value["hint"],
            "nothing was delivered yet: call put_discovery until it is accepted, then finish");
  // Refused finishes log nothing, so the first line of the log read further down belongs to the
  // accepted one.
  EXPECT_FALSE(fs::exists(run / "events.jsonl"));

  // An empty object is enough for finish to accept: it does not judge the content of the delivery.
  write_file(run / "discovery-agent.json", "{}\n");
  // The summary is 604 characters long with its spaces. It is trimmed first and cut to 500
  // afterwards; in the other order the recorded text would hold only 498 letters.
  auto done = finish(run.path(), DiscoveryMode::Organiser, {"  " + std::string(600, 'e') + "  "});
  ASSERT_TRUE(done);
  EXPECT_EQ(done.value().value, parse_json(R"({"accepted":true})"));
  const auto events = read_file(run / "events.jsonl");
  const auto line = parse_json(events.substr(0, events.find('\n')));
  EXPECT_EQ(line["kind"], "discoveryFinish");
  EXPECT_EQ(line["summary"], std::string(500, 'e'));
}

TEST(PutDiscovery, WithoutTheComputedPathNothingIsLookedAt) {
  TempDir run{"vintrel-run-"};
  store::RunStore st(run.path(), run.path(), run.path());
  // The chapter is invalid too, so getting the message about the missing file shows that the file
  // is checked before the chapters.
  auto r = put_discovery(st, {{Value("not a chapter")}});
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error(),
            "there is no discovery.json in this run: the desktop app writes the computed path before asking to "
            "organise it; where it does not run, `vintrel discovery build --view <run>/view.json > "
            "<run>/discovery.json` writes it, <run> being the run folder the server was started on");
  write_file(run / "discovery.json", "{\"format\":");
  auto bad = put_discovery(st, {});
  ASSERT_FALSE(bad);
  // rfind with position 0 tests for a prefix: the path and the kind of error are pinned, while the
  // parser's own wording after them is free to change.
  EXPECT_EQ(bad.error().rfind((run / "discovery.json").string() + ": invalid JSON: ", 0), 0u) << bad.error();
  EXPECT_FALSE(fs::exists(run / "discovery-agent.json"));
}

// A run whose view is the view fixture and whose discovery.json is the path computed from it.
class OrganiserRun : public ::testing::Test {
 protected:
  // Both files are on disk before a test body starts. The timestamp is fixed so that a test can
  // compare the recorded createdAt with it.
  OrganiserRun() {
    const std::string view_text = read_file(fs::path(VINTREL_SOURCE_DIR) / "view/tests/fixtures/view.json");
    write_file(run / "view.json", view_text);
    auto view = vintrel_view::discovery::view_from_value(parse_json(view_text));
    EXPECT_TRUE(view) << view.error();
    computed = vintrel_view::discovery::build::build(view.value(), {}, nullptr, "2026-01-01T00:00:00.000Z");
    write_file(run / "discovery.json", vintrel_core::json::to_pretty(vintrel_core::records::write(computed)));
  }
  // Serialises afresh on each call, so a test can damage its copy while `computed` stays the
  // reference to compare with.
  std::vector<Value> chapters() const {
    std::vector<Value> out;
    for (const auto& c : computed.chapters) out.push_back(vintrel_core::records::write(c));
    return out;
  }
  // Separates two outcomes: an error result fails the test here, while a refusal is returned with
  // its messages for the caller to check. ASSERT macros cannot be used in a function that returns
  // a value, hence EXPECT and the default result.
  PutDiscoveryResult deliver(std::vector<Value> chapters) {
    auto r = put_discovery(store, {std::move(chapters)});
    EXPECT_TRUE(r) << (r ? "" : r.error());
    return r ? r.value() : PutDiscoveryResult{};
  }

  // Must stay declared before `store`, whose initialiser calls run.path(); members are built in
  // declaration order.
  TempDir run{"vintrel-run-"};
  store::RunStore store{run.path(), run.path(), run.path()};
  vintrel_view::discovery::model::Discovery computed;
};

TEST_F(OrganiserRun, TheComputedPathIsRecordedAsTheOrganisersOwn) {
  auto given = chapters();
  ASSERT_FALSE(given.empty());
  ASSERT_FALSE(given[0]["steps"].empty());
  // A forged origin: the recorded step must carry the organiser's own mark whatever the delivery
  // claims.
  given[0]["steps"][0]["prov"] = parse_json(R"({"k":"exec","by":"me","ref":"X-1"})");
  const auto r = deliver(given);
  ASSERT_TRUE(r.accepted) << testing::PrintToString(r.errors);
  EXPECT_TRUE(r.errors.empty());
  std::size_t steps = 0;
  for (const auto& c : computed.chapters) steps += c.steps.size();
  EXPECT_EQ(r.steps, steps);
  const auto doc = parse_json(read_file(run / "discovery-agent.json"));
  EXPECT_EQ(doc["chapters"][0]["steps"][0]["prov"], parse_json(R"({"k":"ai","by":"organiseur"})"));
  EXPECT_FALSE(doc.contains("tour"));
  // The date is the one the computed path was built with, not the moment of delivery.
  EXPECT_EQ(doc["createdAt"], "2026-01-01T00:00:00.000Z");
  const auto events = read_file(run / "events.jsonl");
  const auto line = parse_json(events.substr(0, events.find('\n')));
  EXPECT_EQ(line["kind"], "discovery");
  EXPECT_EQ(line["steps"], steps);
}

// The steps vintrel computed, sent back as they are, are vintrel's: the rules meant for what the
// organiser writes say nothing of them; a step the organiser rewrote is judged.
TEST_F(OrganiserRun, TheComputedStepsTripNoRuleMeantForTheOrganiser) {
  auto view = vintrel_view::discovery::read_view(run / "view.json");
  ASSERT_TRUE(view) << view.error();
  // Without findings here, the empty warnings expected below would prove nothing.
  ASSERT_FALSE(vintrel_view::discovery::lint::lint(computed, view.value()).empty())
      << "the fixture's computed path holds steps that the rules judge when they are not told apart";
  const auto as_computed = deliver(chapters());
  ASSERT_TRUE(as_computed.accepted) << testing::PrintToString(as_computed.errors);
  EXPECT_EQ(as_computed.warnings, Texts{}) << testing::PrintToString(as_computed.warnings);

  auto rewritten = chapters();
  Value* step = nullptr;
  // Stops at the first step that has a text. The pointer stays valid because nothing is added to
  // or removed from the arrays afterwards.
  for (auto& c : rewritten)
    for (auto& st : c["steps"])
      if (!step && st.contains("text")) step = &st;
  ASSERT_NE(step, nullptr);
  (*step)["brief"] = nullptr;
  step->erase("brief");
  (*step)["text"] = (*step)["text"].get<std::string>() + " Réécrit par l'organiseur.";
  const auto judged = deliver(rewritten);
  ASSERT_TRUE(judged.accepted) << testing::PrintToString(judged.errors);
  // Warnings do not block a delivery: this one is accepted and still carries them.
  ASSERT_FALSE(judged.warnings.empty());
  EXPECT_NE(judged.warnings[0].find("R175"), std::string::npos) << judged.warnings[0];
}

TEST_F(OrganiserRun, ADeliveryThatNeedsRepairOrHoldsBadBlocksWritesNothing) {
  auto given = chapters();
  Value& steps = given[0]["steps"];
  ASSERT_FALSE(steps.empty());
  steps[0]["blocks"] = nullptr;
  // The fixture may have a single step in this chapter, which is why the number of errors is
  // checked as at least two and not as an exact count.
  if (steps.size() > 1) steps[1].erase("id");
  // Appending can move the chapters in memory, so the `steps` reference must not be used after
  // this line.
  given.push_back(Value("not a chapter"));
  const auto r = deliver(given);
  EXPECT_FALSE(r.accepted);
  EXPECT_EQ(r.steps, 0u);
  ASSERT_GE(r.errors.size(), 2u);
  EXPECT_EQ(r.errors[0], "step " + computed.chapters[0].steps[0].id + ": blocks is a list of blocks");
  // Errors follow the order of the delivery, so the appended chapter comes last. With three
  // computed chapters it would be reported as chapters[3].
  EXPECT_EQ(r.errors.back().rfind("chapters[" + std::to_string(given.size() - 1) + "]: ", 0), 0u) << r.errors.back();
  EXPECT_FALSE(fs::exists(run / "discovery-agent.json"));

  // A computed step left out: the validator would put it back, so the path is refused.
  auto fewer = chapters();
  // Needs at least one step in the last chapter, since size() - 1 would wrap around on an empty
  // list.
  fewer.back()["steps"].erase(fewer.back()["steps"].size() - 1);
  const auto left_out = deliver(fewer);
  EXPECT_FALSE(left_out.accepted);
  EXPECT_FALSE(left_out.errors.empty());
  EXPECT_FALSE(fs::exists(run / "discovery-agent.json"));
}

// An acceptable tour that each case copies and then spoils. The pieces depend on each other: a
// node's layer is an index into `layers` (0 is Interface, 1 is Serveur), and edges and path name
// nodes by id.
PutTourArgs tour_args() {
  PutTourArgs a;
  a.summary = "Une boutique en ligne pour les artisans.";
  a.audience = {"artisans"};
  a.layers = {"Interface", "Serveur"};
  a.flow = parse_json(R"({"nodes":[{"id":"ui","label":"Vitrine","layer":0,"paths":["web/"]},
                                    {"id":"api","label":"API","layer":1,"paths":["api/"]}],
                          "edges":[{"from":"ui","to":"api"}],"path":["ui","api"]})");
  a.modules = {parse_json(R"({"path":"api/","label":"API","text":"Les commandes."})")};
  a.stack = {"TypeScript"};
  a.glossary = {parse_json(R"({"term":"panier","text":"Les articles choisis."})")};
  return a;
}

TEST(PutTour, CheckedWholeThenRecorded) {
  TempDir run{"vintrel-run-"};
  auto flow_text = tour_args();
  flow_text.flow = "ui → api";
  auto r = put_tour(run.path(), flow_text);
  ASSERT_TRUE(r);
  EXPECT_FALSE(r.value().accepted);
  // A flow of the wrong type counts as one error, with no further messages about the nodes it
  // lacks.
  EXPECT_EQ(r.value().errors.size(), 1u);

  auto empty = tour_args();
  empty.summary = " ";
  empty.layers.clear();
  empty.flow = parse_json(R"({"nodes":[],"edges":[],"path":[]})");
  auto two = put_tour(run.path(), empty);
  ASSERT_TRUE(two);
  // Both problems are reported in one answer instead of stopping at the first. The empty flow adds
  // no third message.
  EXPECT_EQ(two.value().errors, (Texts{"summary is empty: say in one sentence what the project does and for whom",
                                       "no layers: the flow needs at least one column"}));
  EXPECT_FALSE(fs::exists(run / "tour-agent.json"));

  auto ok = put_tour(run.path(), tour_args());
  ASSERT_TRUE(ok) << ok.error();
  EXPECT_TRUE(ok.value().accepted) << testing::PrintToString(ok.value().errors);
  EXPECT_EQ(ok.value().nodes, 2u);
  const auto doc = parse_json(read_file(run / "tour-agent.json"));
  EXPECT_EQ(doc["format"], "vintrel-tour/1");
  // Nothing in this bare folder names a repository or a commit, and the fields are then written as
  // empty strings.
  EXPECT_EQ(doc["repo"], "");
  EXPECT_EQ(doc["commit"], "");
  EXPECT_EQ(doc["prov"], parse_json(R"({"k":"ai","by":"visite du projet"})"));
  const auto events = read_file(run / "events.jsonl");
  // The first event carries the two nodes of the accepted tour, so the two refusals before it
  // logged nothing ahead of it.
  EXPECT_EQ(parse_json(events.substr(0, events.find('\n')))["nodes"], 2);
}

TEST(ReadingGuideServers, ToolTables) {
  const auto names = [](const ToolTable& t) {
    Texts n;
    for (const auto& d : t.list()) n.push_back(d["name"]);
    return n;
  };
  // A default store is enough to list the tools. The comparison is exact and depends on order, so
  // adding, renaming or reordering a tool means updating these lists.
  EXPECT_EQ(names(DiscoveryMcp(std::make_shared<store::RunStore>()).tools()),
            (Texts{"diff", "facts", "file", "finish", "progress", "put_discovery", "refusals", "view_get"}));
  EXPECT_EQ(names(TourMcp(std::make_shared<store::RunStore>()).tools()),
            (Texts{"file", "finish", "progress", "put_tour", "refusals"}));
}

}  // namespace
}  // namespace vintrel_agent::mcp::discovery
