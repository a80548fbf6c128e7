// The computed scenario of a view: stable bytes, the digest, the context texts, the reading
// chapter's order, effort and blocking marks, file kinds and the project chapter from a tour.
#include <gtest/gtest.h>

#include <algorithm>

#include "core/digest.hpp"
#include "core/json.hpp"
#include "view/discovery/build.hpp"
#include "view/discovery/digest.hpp"
#include "view/tests/discovery_support.hpp"

namespace {

namespace dm = vintrel_view::discovery::model;
namespace build = vintrel_view::discovery::build;
using discovery_test::Value;
using namespace discovery_test;

// The creation time is passed in as a fixed text, which lets two builds of the same view be
// compared byte for byte.
dm::Discovery scenario_of(const Value& v, const dm::DiscoveryOptions& o = {}, const dm::ProjectTour* tour = nullptr) {
  const auto view = typed(v);
  return build::build(view, o, tour, "2026-01-01T00:00:00Z");
}

// The pointer returned points into `d`, so callers keep the scenario in a named variable for as
// long as they use the result. Null means that the scenario has no such chapter, which some tests
// check for.
const dm::DiscoveryChapter* chapter(const dm::Discovery& d, dm::ChapterId id) {
  for (const auto& c : d.chapters)
    if (c.id == id) return &c;
  return nullptr;
}

// Looks through the chapters in order and returns the first step with this identifier, or null.
// Tests use the null to show that a step was left out. As with `chapter`, the result is valid only
// while `d` is.
const dm::DiscoveryStep* step(const dm::Discovery& d, const std::string& id) {
  for (const auto& c : d.chapters)
    for (const auto& s : c.steps)
      if (s.id == id) return &s;
  return nullptr;
}

// The same value with the keys of every object in reverse order, but for the free-form answer
// documents of threads, which the view keeps as written.
Value reversed(const Value& v) {
  // Order in a list carries meaning, so the elements stay where they are and only the objects
  // inside them are turned round: `[{"a":1,"b":2}]` becomes `[{"b":2,"a":1}]`.
  if (v.is_array()) {
    Value out = Value::array();
    for (const auto& e : v) out.push_back(reversed(e));
    return out;
  }
  if (!v.is_object()) return v;
  // The members go through a vector so that they can be inserted again from last to first. This
  // relies on Value keeping its keys in insertion order; with sorted keys the result would equal
  // the input and the comparisons that use it would show nothing.
  std::vector<std::pair<std::string, Value>> items;
  for (auto it = v.begin(); it != v.end(); ++it)
    items.emplace_back(it.key(), it.key() == "doc" ? it.value() : reversed(it.value()));
  std::reverse(items.begin(), items.end());
  Value out = Value::object();
  for (auto& [k, x] : items) out[k] = std::move(x);
  return out;
}

TEST(DiscoveryBuild, StableBytesAndDigest) {
  for (const char* name : {"view.json", "full_view.json", "validate/rich_view.json", "validate/minimal_view.json",
                           "skeleton/config_change/skeleton.json", "skeleton/coverage_tests/skeleton.json",
                           "skeleton/markers_tickets/skeleton.json", "skeleton/renames_binaries/skeleton.json"}) {
    const Value v = vintrel_core::json::parse(fixture_text(name)).value();
    const std::string once = dm::to_pretty(scenario_of(v));
    // The second scenario is built from the start again, so anything that varies between two runs,
    // such as the order of an unordered container, would show up here.
    EXPECT_EQ(dm::to_pretty(scenario_of(v)), once) << name;
    const auto a = typed(v);
    const std::string digest = vintrel_view::discovery::view_digest(a);
    // 71 is the 7 characters of `sha256:` plus the 64 hexadecimal digits of a SHA-256.
    EXPECT_EQ(digest.size(), 71u);
    EXPECT_EQ(digest.rfind("sha256:", 0), 0u);
    // The digest is taken from the typed view, written in its own field order, so the key order of
    // the JSON it was read from must not matter.
    EXPECT_EQ(vintrel_view::discovery::view_digest(typed(reversed(v))), digest) << name;
    EXPECT_EQ(scenario_of(v).view_digest, digest);
    EXPECT_EQ(dm::to_pretty(scenario_of(reversed(v))), once) << name;
  }
  // The scenario of the full fixture, byte for byte.
  const Value full_json = vintrel_core::json::parse(fixture_text("full_view.json")).value();
  // `to_pretty` ends without a line break while the fixture file has one, hence the added newline.
  EXPECT_EQ(dm::to_pretty(scenario_of(full_json)) + "\n", fixture_text("discovery/full_view.scenario.json"));
  // An empty section is not an absent one.
  Value with = minimal_json();
  // The digest follows the written text, so an empty list that is present has to give another
  // digest than a section that is not there.
  with["notes"] = Value::array();
  EXPECT_NE(vintrel_view::discovery::view_digest(typed(with)),
            vintrel_view::discovery::view_digest(typed(minimal_json())));
  // The digest of the fixture's compact text, hashed by a peer.
  const auto full = typed(vintrel_core::json::parse(fixture_text("full_view.json")).value());
  std::string compact;
  full.write_json(compact);
  // Only as many bytes of the fixture as `compact` holds are compared, so a line break at its end
  // does not count. A fixture shorter than `compact` fails, because `substr` then returns less.
  EXPECT_EQ(compact + "\n", fixture_text("full_view.compact.json").substr(0, compact.size()) + "\n");
}

TEST(DiscoveryBuild, PlaceholdersLeaveLists) {
  Value v = minimal_json();
  // The middle entry is a placeholder: an object whose kind is `invalid`, with a reason. In a list
  // it can be dropped without harm to the rest, so three entries give two criteria.
  v["criteria"] =
      Value::array({criterion("AC1", "met"), Value{{"kind", "invalid"}, {"reason", "x"}}, criterion("AC2", "unmet")});
  const auto view = typed(v);
  ASSERT_TRUE(view.criteria);
  EXPECT_EQ(view.criteria->size(), 2u);
  // A title is a single required value and cannot be dropped as a list entry can, so the same
  // placeholder here makes the whole view unreadable.
  v["title"] = Value{{"kind", "invalid"}, {"reason", "x"}};
  // Calls the reader itself rather than `typed`, because here the fault is the result to look at.
  auto refused = vintrel_view::discovery::view_from_value(v);
  ASSERT_FALSE(refused.ok());
  EXPECT_EQ(refused.error().rfind("view.json does not match the view contract: ", 0), 0u);
}

// Read with its text, a view looks for placeholders only where the text may hold one, spelled as
// is or escaped.
TEST(DiscoveryBuild, PlaceholdersAreLookedForWhereTheTextMayHoldOne) {
  namespace d = vintrel_view::discovery;
  const std::pair<std::string, bool> texts[] = {
      {R"({"kind":"invalid","reason":"x"})", true},
      {R"({"kind":"\u0069nvalid","reason":"x"})", true},
      {R"({"kind":"inv\u0061lid","reason":"x"})", true},
      {R"({"title":"an \"invalid\" input"})", false},
      {R"({"title":"invalid input","kind":"invalidated"})", false},
      {R"({"title":"tab\tand \\ backslash"})", false},
  };
  for (const auto& [text, may] : texts) EXPECT_EQ(d::may_hold_placeholder(text), may) << text;
  // The second spelling has a doubled backslash because this is an ordinary string: the text must
  // contain the JSON escape and not the letter itself.
  for (const std::string kind : {"invalid", "\\u0069nvalid"}) {
    Value v = minimal_json();
    // The kind is first written as `KIND` and replaced in the printed text. Putting the escaped
    // spelling into the Value would not work, since printing would escape its backslash and change
    // what it means.
    v["criteria"] = Value::array({criterion("AC1", "met"), Value{{"kind", "KIND"}, {"reason", "x"}}});
    std::string text = vintrel_core::json::to_pretty(v);
    // 6 is the length of `"KIND"` with its quotes.
    text.replace(text.find("\"KIND\""), 6, "\"" + kind + "\"");
    // Both the parsed value and its text are passed. The value already holds the decoded word
    // `invalid` in either spelling, so a search of the text that missed the escape would leave the
    // placeholder in the list.
    auto view = d::view_from_value(vintrel_core::json::parse(text).value(), text);
    ASSERT_TRUE(view.ok()) << view.error();
    ASSERT_TRUE(view->criteria);
    EXPECT_EQ(view->criteria->size(), 1u) << "the placeholder spelled " << kind << " was kept";
  }
}

// The digest of a view of many files, whose lists are written on several threads, is the SHA-256
// of its compact text.
TEST(DiscoveryBuild, TheDigestOfALargeViewIsTheHashOfItsText) {
  Value v = vintrel_core::json::parse(fixture_text("full_view.json")).value();
  // This has to be a copy: the loop appends to the same list, and growing it may move its elements
  // and leave a reference dangling.
  const Value file = v["files"][0];
  for (int i = 0; i < 700; ++i) {
    Value f = file;
    // Each copy gets its own path, so the entries differ and a list written in the wrong order
    // would change the hash.
    f["path"] = "src/many/" + std::to_string(i) + ".ts";
    v["files"].push_back(std::move(f));
  }
  const auto view = typed(v);
  // Makes sure the view really is large: the 700 copies come on top of at least the one file they
  // were made from.
  ASSERT_GT(view.files.size(), 700u);
  std::string compact;
  view.write_json(compact);
  // The expected value is computed the plain way, by writing the whole text into one string and
  // hashing it once. The digest must match it however the work was divided, so pieces have to be
  // joined in list order.
  EXPECT_EQ(vintrel_view::discovery::view_digest(view), "sha256:" + vintrel_core::digest::sha256_hex(compact));
}

TEST(DiscoveryBuild, ContextTexts) {
  struct Case {
    std::vector<std::string> statuses;
    std::string why;
  };
  // The table covers the three wordings: no criterion, one criterion in the singular, and several
  // in the plural. The last number counts those that are not met, so `met, unmet, met` gives 2 and
  // 1.
  const Case cases[] = {
      {{}, "Aucun critère écrit : la demande se lit dans la description de la MR."},
      {{"met"}, "1 critère : 1 rempli, 0 à regarder."},
      {{"met", "unmet", "met"}, "3 critères : 2 remplis, 1 à regarder."},
  };
  for (const auto& c : cases) {
    Value v = minimal_json();
    v["criteria"] = Value::array();
    for (std::size_t i = 0; i < c.statuses.size(); ++i)
      v["criteria"].push_back(criterion("AC" + std::to_string(i), c.statuses[i]));
    const auto d = scenario_of(v);
    const auto* asked = step(d, "context-asked");
    ASSERT_TRUE(asked);
    EXPECT_EQ(asked->why, c.why);
    // The step refers to all the criteria, met or not, although its text only counts them.
    EXPECT_EQ(asked->refs.criteria.size(), c.statuses.size());
  }
  Value v = minimal_json();
  // With no summary in the brief, the step about the changes falls back to a count. Zero takes the
  // singular, as French does.
  v["brief"].erase("summary");
  const auto d = scenario_of(v);
  EXPECT_EQ(step(d, "context-changes")->why, "0 changement, dont 0 non demandé.");
  EXPECT_EQ(step(d, "context-recap")->why, "La MR ajoute un contrôle de date au paiement.");
  ASSERT_TRUE(chapter(d, dm::ChapterId::Wrapup));
  // Nothing has been read in a new scenario, so its progress carries the creation time.
  EXPECT_EQ(d.created_at, d.progress.updated_at);
  EXPECT_EQ(dm::to_pretty(d.organiser), "{\n  \"k\": \"calc\",\n  \"by\": \"vintrel\"\n}");
}

TEST(DiscoveryBuild, NotesOrderedByEffortAndBlocking) {
  Value v = minimal_json();
  // The notes are given as low, high, medium, so the order expected below cannot come from keeping
  // the input order.
  v["notes"] = Value::array({note("R-1", "low"), note("R-2", "high"), note("R-3", "medium")});
  const auto d = scenario_of(v);
  const auto* reading = chapter(d, dm::ChapterId::Reading);
  ASSERT_TRUE(reading);
  std::vector<std::string> ids;
  for (const auto& s : reading->steps) ids.push_back(s.id);
  ASSERT_GE(ids.size(), 3u);
  EXPECT_EQ(ids[0], "note-R-2");
  EXPECT_EQ(ids[1], "note-R-3");
  const auto* high = step(d, "note-R-2");
  // Severity sets the effort level from which a step is shown: high gives Survol, medium Essentiel
  // and low Approfondi. A high note is also blocking.
  EXPECT_EQ(high->blocking, true);
  EXPECT_EQ(high->effort, dm::Effort::Survol);
  EXPECT_EQ(step(d, "note-R-3")->effort, dm::Effort::Essentiel);
  // `blocking` is an optional, so this checks that it is unset. A stored false would fail here,
  // and would also be written to the file.
  EXPECT_FALSE(step(d, "note-R-3")->blocking);
  // A single low note keeps a step of its own; with two or more they are grouped, as
  // `MinorNotesGroup` shows.
  EXPECT_EQ(step(d, "note-R-1")->effort, dm::Effort::Approfondi);
  EXPECT_EQ(high->why, "Une remarque de la review, avec le code qui la cause.");
  EXPECT_EQ(high->prompts, std::vector<std::string>{"Un test couvre-t-il ce cas ?"});
  EXPECT_EQ(high->minutes, 2u);

  // A rejected high note has no step; a low note with a breaking case is blocking.
  v["notes"] = Value::array({note("R-1", "low"), note("R-2", "high"), note("R-4", "low")});
  v["notes"][1]["status"] = "rejected";
  // R-1 stays a low note but now refers to `b1`, which breaks. That alone makes it blocking and
  // moves it from Approfondi to Survol, with its own step.
  v["notes"][0]["behaviors"] = Value::array({"b1"});
  v["behaviors"] = Value::array({behavior("b1", "breaks"), behavior("b2", "same")});
  const auto e = scenario_of(v);
  // The rejected note is gone although its severity is high: the status is considered before the
  // severity.
  EXPECT_FALSE(step(e, "note-R-2"));
  EXPECT_EQ(step(e, "note-R-1")->blocking, true);
  EXPECT_EQ(step(e, "note-R-1")->effort, dm::Effort::Survol);
  EXPECT_FALSE(step(e, "behavior-b1")) << "shown by the note";
  EXPECT_FALSE(step(e, "behavior-b2")) << "same: no step";
}

TEST(DiscoveryBuild, MinorNotesGroup) {
  struct Case {
    std::size_t notes;
    std::uint32_t minutes;
  };
  // The minutes do not follow the number of notes one for one: 2 notes take 2 minutes, 5 take 4
  // and 40 take 20.
  for (const Case c : {Case{2, 2}, Case{5, 4}, Case{40, 20}}) {
    Value v = minimal_json();
    v["notes"] = Value::array();
    for (std::size_t i = 0; i < c.notes; ++i) v["notes"].push_back(note("R-" + std::to_string(i + 1), "low"));
    // A title made only of spaces counts as empty, so the first pointer must come from a later
    // note.
    v["notes"][0]["title"] = "   ";
    const auto d = scenario_of(v);
    const auto* g = step(d, "notes-group-low");
    ASSERT_TRUE(g);
    EXPECT_EQ(g->title, "Petites remarques (" + std::to_string(c.notes) + ")");
    EXPECT_EQ(g->minutes, c.minutes);
    EXPECT_EQ(g->effort, dm::Effort::Approfondi);
    EXPECT_FALSE(g->blocking);
    ASSERT_FALSE(g->pointers.empty());
    EXPECT_EQ(g->pointers[0].text, "Une remarque.") << "a blank title gives no pointer";
    // At most three notes are quoted, and the one with the blank title cannot be. Two notes
    // therefore give 1 pointer, while 5 and 40 both give 3.
    EXPECT_EQ(g->pointers.size(), std::min<std::size_t>(3, c.notes - 1));
  }
}

TEST(DiscoveryBuild, NoteTitlesAndTexts) {
  Value v = minimal_json();
  const std::string long_claim(121, 'a');
  // These two lengths sit on either side of the limit of 120 characters for a title.
  v["notes"] = Value::array({note("R-1", "medium", long_claim), note("R-2", "medium", std::string(120, 'b'))});
  v["notes"][1]["question"] = "";
  v["notes"][1]["proof"] = "";
  const auto d = scenario_of(v);
  const auto* one = step(d, "note-R-1");
  // The cut title is 119 letters and the ellipsis, 120 characters in all. The ellipsis takes three
  // bytes in UTF-8, so the limit counts characters and not bytes.
  EXPECT_EQ(one->title, std::string(119, 'a') + "…");
  EXPECT_EQ(one->text, long_claim);
  const auto* two = step(d, "note-R-2");
  EXPECT_EQ(two->title, std::string(120, 'b'));
  // The text is filled only when the title had to be cut; here it would repeat the title.
  EXPECT_FALSE(two->text);
  ASSERT_EQ(two->pointers.size(), 2u);
  // An empty question or proof still gives its pointer, and the label then ends at the colon with
  // no space after it.
  EXPECT_EQ(two->pointers[0].text, "À décider :");
  EXPECT_EQ(two->pointers[1].text, "Preuve :");
}

TEST(DiscoveryBuild, IdentifiersMadeUnique) {
  Value v = minimal_json();
  // Two behaviors share an identifier, and the third has a letter that a step identifier does not
  // keep.
  v["behaviors"] = Value::array({behavior("x", "extra"), behavior("x", "extra"), behavior("é", "extra")});
  const auto d = scenario_of(v);
  EXPECT_TRUE(step(d, "behavior-x"));
  // The first holder keeps the plain identifier and the next one gets the suffix `-2`, so links to
  // the first stay valid.
  EXPECT_TRUE(step(d, "behavior-x-2"));
  // The letter é is two bytes in UTF-8 but becomes one dash, so the replacement works on
  // characters: `behavior-` plus `-`.
  EXPECT_TRUE(step(d, "behavior--"));
}

// The reading path reads a file renamed from code or documentation to a generated path (the
// skeleton did not mark it generated) as what it was, the code among the files read closely; a
// generated file renamed among generated files stays with the other files.
TEST(DiscoveryBuild, ARenamedFileIsReadAsItsFormerPathSays) {
  // The former path counts only when the new one is a generated path. `src/charge.ts` moved under
  // `dist` is still code, and `dist/app.js` moved within `dist` stays Other. The last case goes
  // the other way: `yarn.lock` renamed to `src/lock.ts` is code, because its new path already says
  // so.
  const struct Case {
    const char* from;
    const char* to;
    build::GroupKind kind;
  } cases[] = {{"src/charge.ts", "dist/charge.ts", build::GroupKind::Code},
               {"docs/guide.md", "dist/guide.md", build::GroupKind::Docs},
               {"dist/app.js", "dist/v2/app.js", build::GroupKind::Other},
               {"yarn.lock", "src/lock.ts", build::GroupKind::Code}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.to);
    Value v = minimal_json();
    Value f = file(c.to);
    f["status"] = "renamed";
    f["oldPath"] = c.from;
    v["files"] = Value::array({f});
    const auto view = typed(v);
    // `view` is a named local declared before the index, so it outlives the index built on it.
    const vintrel_view::discovery::ViewIndex ix(view);
    EXPECT_EQ(build::file_kind(ix, view.files[0]), c.kind) << "classified by its new path alone";
  }
}

TEST(DiscoveryBuild, FileKindsAndBatches) {
  Value v = minimal_json();
  v["files"] = Value::array();
  const char* paths[] = {
      "a/one.ts",       "a/two.ts",       "a/three.ts",           "a/four.ts",     "a/five.ts",
      "b/six.ts",       "web/Cargo.toml", "requirements-dev.txt", "src/test/x.ts", "docs/tests/guide.md",
      "App.Tests/x.cs", "README.md"};
  for (const char* p : paths) v["files"].push_back(file(p));
  // This manifest is written by hand, without hunks, to show below that it is named among the
  // dependencies but gets no pointer.
  v["files"].push_back(Value{{"path", "lib/package.json"}, {"status", "modified"}});
  const auto view = typed(v);
  const vintrel_view::discovery::ViewIndex ix(view);
  using GK = build::GroupKind;
  // One kind for each file in the order they were added, thirteen in all; a path added above needs
  // its kind at the same place here. The order of the rules shows in `docs/tests/guide.md`, which
  // is documentation in spite of its `tests` folder, and in `App.Tests/x.cs`, where the folder
  // name makes it a test.
  const GK kinds[] = {GK::Code, GK::Code,  GK::Code, GK::Code,  GK::Code, GK::Code, GK::Deps,
                      GK::Deps, GK::Tests, GK::Docs, GK::Tests, GK::Docs, GK::Deps};
  for (std::size_t i = 0; i < view.files.size(); ++i)
    EXPECT_EQ(build::file_kind(ix, view.files[i]), kinds[i]) << view.files[i].path;
  const auto d = build::build(view, {}, nullptr, "T");
  ASSERT_TRUE(step(d, "file-a/one.ts")) << dm::to_pretty(d);
  // Folder `a` has five files and a step takes at most four, so the fifth gets a step of its own.
  // A step takes its identifier from its first file, and the title shows file names without their
  // folder.
  EXPECT_EQ(step(d, "file-a/one.ts")->title, "Les fichiers `one.ts`, `two.ts`, `three.ts` et `four.ts`");
  EXPECT_EQ(step(d, "file-a/five.ts")->title, "Le fichier `five.ts`");
  EXPECT_EQ(step(d, "file-a/five.ts")->why, "1 extrait, 1 ligne changée à lire.");
  const auto* deps = step(d, "deps");
  ASSERT_TRUE(deps);
  // The three manifests come from different folders but share one step, and they are listed in the
  // order of the view.
  EXPECT_EQ(deps->why, "Manifestes et lockfiles : `Cargo.toml`, `requirements-dev.txt` et `package.json`.");
  EXPECT_EQ(deps->pointers.size(), 2u) << "the manifest without hunks has no pointer";
  const auto focus = build::focus_of_path(ix, "src/session/cache.ts");
  // One path can have several focuses. They are compared as a list, so their order is fixed too.
  EXPECT_EQ(focus, (std::vector<dm::Focus>{dm::Focus::Security, dm::Focus::Performance}));
}

TEST(DiscoveryBuild, FolderBatchesOfFour) {
  auto file_steps = [](const std::vector<std::string>& paths) {
    Value v = minimal_json();
    v["files"] = Value::array();
    for (const auto& p : paths) v["files"].push_back(file(p));
    std::vector<std::size_t> sizes;
    // Naming the member directly in the loop keeps the temporary scenario alive until the loop
    // ends. Reaching the chapters through a function that returns a reference would not do so
    // before C++23.
    for (const auto& c : scenario_of(v).chapters)
      for (const auto& s : c.steps)
        if (s.kind == dm::StepKind::File) sizes.push_back(s.refs.files.size());
    return sizes;
  };
  std::vector<std::string> paths;
  for (int i = 0; i < 9; ++i) paths.push_back("a/f" + std::to_string(i) + ".ts");
  paths.push_back("b/g.ts");
  // Nine files of folder `a` split into 4, 4 and 1. The last batch has room left, but `b/g.ts` is
  // not added to it, because a batch stays within one folder.
  EXPECT_EQ(file_steps(paths), (std::vector<std::size_t>{4, 4, 1, 1}));
  paths.insert(paths.begin(), "root.ts");
  paths.pop_back();
  // A file at the root forms a group of its own, so it is not joined with the files of `a` that
  // follow it.
  EXPECT_EQ(file_steps(paths), (std::vector<std::size_t>{1, 4, 4, 1}));
}

TEST(DiscoveryBuild, ChangeCaseAndMatrixSteps) {
  Value v = minimal_json();
  auto change = [](const std::string& id, const std::string& text, const std::string& verdict, bool asked) {
    return Value{{"id", id}, {"text", text}, {"asked", asked}, {"verdict", verdict}};
  };
  v["criteria"] = Value::array({criterion("AC1", "met")});
  v["changes"] =
      Value::array({change("c1", "Premier point. Et le second.", "contrary", false),
                    change("c2", "Une seule phrase.", "unknown", true), change("c3", "Trois points...", "same", true)});
  // Ties the second change to the breaking case `b2`. The criterion, the pointer, the blocking
  // mark and the absence of a separate step for `b2`, all checked below, follow from this link.
  v["changes"][1]["behaviors"] = Value::array({"b2"});
  v["behaviors"] = Value::array({behavior("b1", "extra"), behavior("b2", "breaks")});
  // The case exists neither before nor after, which brings out the two wordings for an absent side
  // in a single step.
  v["behaviors"][0]["base"]["absent"] = true;
  v["behaviors"][0]["head"]["absent"] = true;
  // The criterion is named only here, on the behavior, so the change can reach AC1 only by way of
  // `b2`.
  v["behaviors"][1]["expected"] = Value{{"criterion", "AC1"}, {"out", "refusé"}};
  auto cell = [](int r, int c, const std::string& base, const std::string& head) {
    return Value{{"r", r}, {"c", c}, {"base", base}, {"head", head}};
  };
  // The first grid is 3 by 4 and lists two cells, of which only the one at 0, 0 differs. The
  // second is 2 by 2, and its only cell is in row 5, outside the grid.
  v["matrices"] = Value::array({Value{{"id", "m1"},
                                      {"title", "Grille"},
                                      {"rows", {"a", "b", "c"}},
                                      {"cols", {"1", "2", "3", "4"}},
                                      {"cells", Value::array({cell(0, 0, "x", "y"), cell(1, 1, "z", "z")})}},
                                Value{{"id", "m2"},
                                      {"title", "Hors"},
                                      {"rowLabel", "R"},
                                      {"colLabel", "C"},
                                      {"rows", {"a", "b"}},
                                      {"cols", {"1", "2"}},
                                      {"cells", Value::array({cell(5, 0, "x", "y")})}}});
  v["matrices"][1]["cells"][0]["verdict"] = "breaks";
  v["matrices"][1]["cells"][0]["at"] = Value{{"path", "src/pay.ts"}, {"line", 11}};
  const auto d = scenario_of(v);
  const auto* c1 = step(d, "change-c1");
  ASSERT_TRUE(c1);
  // The title is the first sentence without its full stop. As it leaves something out, the whole
  // text is kept in `text`.
  EXPECT_EQ(c1->title, "Premier point");
  EXPECT_EQ(c1->text, "Premier point. Et le second.");
  EXPECT_EQ(c1->why, "La MR va contre ce que la spec attend.");
  const auto* c2 = step(d, "change-c2");
  EXPECT_EQ(c2->title, "Une seule phrase");
  // Here the title has lost only the final full stop, so there is nothing more for `text` to say.
  EXPECT_FALSE(c2->text);
  // All the closing dots go, not just one.
  EXPECT_EQ(step(d, "change-c3")->title, "Trois points");
  EXPECT_EQ(step(d, "change-c3")->why, "Rien ne change pour l'utilisateur.");
  EXPECT_EQ(c2->why, "vintrel n'a pas pu dire si c'est voulu : à juger sur le code.");
  EXPECT_EQ(c2->refs.criteria, std::vector<std::string>{"AC1"});
  ASSERT_EQ(c2->pointers.size(), 2u);
  EXPECT_EQ(c2->pointers[0].text, "critère AC1 : rempli");
  EXPECT_EQ(c2->pointers[1].text, "Cas : entrée b2");
  EXPECT_EQ(c2->blocking, true);
  // A behavior that a change already shows would otherwise appear twice in the reading chapter.
  EXPECT_FALSE(step(d, "behavior-b2")) << "shown by its change";
  const auto* b1 = step(d, "behavior-b1");
  ASSERT_TRUE(b1);
  ASSERT_EQ(b1->pointers.size(), 2u);
  EXPECT_EQ(b1->pointers[0].text, "Avant la MR : n'existait pas");
  EXPECT_EQ(b1->pointers[1].text, "Après la MR : n'existe plus");
  const auto* m1 = step(d, "matrix-m1");
  ASSERT_TRUE(m1);
  // The total is the size of the grid, 3 × 4 = 12, and not the number of cells listed. With no
  // axis labels the text says "la grille"; the second matrix has labels and uses them.
  EXPECT_EQ(m1->why, "1 case change sur 12 : la grille, avant puis après la MR.");
  EXPECT_EQ(m1->minutes, 2u);
  // The question names the changed cell by its headings: row 0 is `a` and column 0 is `1`.
  EXPECT_EQ(m1->prompts, std::vector<std::string>{"Quel code décide de « a × 1 » après la MR ?"});
  const auto* m2 = step(d, "matrix-m2");
  ASSERT_TRUE(m2);
  // The cell outside the grid is not counted and gives neither a pointer nor a question, even
  // though it differs and is marked as breaking.
  EXPECT_EQ(m2->why, "0 case change sur 4 : R × C, avant puis après la MR.");
  EXPECT_TRUE(m2->pointers.empty());
  EXPECT_TRUE(m2->prompts.empty());
  EXPECT_EQ(m2->minutes, 1u);
  ASSERT_EQ(m2->refs.files.size(), 1u);
  // The place given by that cell is still used: its path and line lead to the first hunk of the
  // file, index 0.
  EXPECT_EQ(m2->refs.files[0].hunks, std::vector<std::uint32_t>{0});
}

// Builds a tour with the given nodes and `modules` numbered modules. The glossary is left empty,
// which is why the project chapter has no glossary step.
dm::ProjectTour tour_with(std::vector<dm::TourNode> nodes, std::size_t modules) {
  dm::ProjectTour t;
  t.summary = "Une boutique.";
  t.audience = {"clients", "vendeurs"};
  t.layers = {"API"};
  t.flow.nodes = std::move(nodes);
  for (std::size_t i = 0; i < modules; ++i)
    t.modules.push_back({"m" + std::to_string(i), "M" + std::to_string(i), "t"});
  t.created_at = "C";
  return t;
}

TEST(DiscoveryBuild, ProjectChapterFromTour) {
  Value v = minimal_json();
  // This file is under `old/` only by its former path, so the node `old` counts as touched only if
  // renames are looked up by both paths.
  v["files"].push_back(Value{{"path", "new/place.ts"}, {"oldPath", "old/place.ts"}, {"status", "renamed"}});
  // A file with the status `outside` must not make the node `vendor` count as touched, although
  // its path matches.
  v["files"].push_back(Value{{"path", "vendor/x.ts"}, {"status", "outside"}});
  // The last node has a pattern whose bracket is not closed. It has to match nothing and must not
  // stop the build.
  const auto tour = tour_with({{"pay", "Paiement", std::nullopt, 0, {"src/**"}},
                               {"old", "Ancien", std::nullopt, 0, {"old/**"}},
                               {"vendor", "Vendeur", std::nullopt, 0, {"vendor/**"}},
                               {"bad", "Cassé", std::nullopt, 0, {"src/[a"}}},
                              7);
  const auto d = scenario_of(v, {}, &tour);
  ASSERT_EQ(d.chapters.front().id, dm::ChapterId::Project);
  ASSERT_TRUE(d.tour);
  EXPECT_EQ(d.tour->created_at, "C");
  EXPECT_EQ(step(d, "project-summary")->pointers[0].text, "Pour : clients, vendeurs");
  // The count covers all seven modules, but only the first four are named.
  EXPECT_EQ(step(d, "project-modules")->why, "7 briques : M0, M1, M2, M3.");
  EXPECT_FALSE(step(d, "project-glossary"));
  EXPECT_EQ(step(d, "project-where")->why, "La MR touche 2 briques : Paiement, Ancien.");
  dm::DiscoveryOptions knows;
  knows.knows_project = true;
  const auto k = scenario_of(v, knows, &tour);
  // A reader who knows the project gets neither the chapter nor the copy of the tour, even though
  // a tour was passed in.
  EXPECT_FALSE(k.tour);
  EXPECT_FALSE(chapter(k, dm::ChapterId::Project));
  // The options are recorded and change nothing else.
  dm::DiscoveryOptions other;
  other.effort = dm::Effort::Exhaustif;
  // The repeated focus is deliberate input: the options are recorded as given, with no duplicates
  // removed.
  other.focus = {dm::Focus::Api, dm::Focus::Api};
  other.explain = dm::Explain::Detailed;
  other.knows_context = true;
  auto changed = scenario_of(v, other);
  EXPECT_EQ(changed.options, other);
  // Once the options are set back to their defaults, comparing the two scenarios as a whole covers
  // every other field at once.
  changed.options = {};
  EXPECT_EQ(changed, scenario_of(v));
}

}  // namespace
