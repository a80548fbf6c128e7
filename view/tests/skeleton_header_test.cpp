// Run header, title, brief, nature and criteria of the skeleton.
#include <gtest/gtest.h>

#include "view/skeleton/criteria.hpp"
#include "view/tests/skeleton_support.hpp"

namespace sk = vintrel_view::skeleton;
using namespace sk::testing;

namespace {

// Pins the fallbacks of the run header. A blank repo becomes "dépôt", base keeps its surrounding
// spaces, branch and author are trimmed, and an empty target leaves its key out instead of writing
// an empty string. The forge label keeps its spaces too.
TEST(SkeletonHeader, RunMembers) {
  Fixture f;
  f.in.repo = "  ";
  f.in.base = " b ";
  f.in.head = "h";
  f.in.branch = "  feat/x  ";
  f.in.target = "";
  f.in.author = " Ana ";
  f.in.forge = " !12 ";
  f.in.forge_url = "https://git.example.com/mr/12";
  EXPECT_EQ(
      compact(f.build()["run"]),
      R"({"repo":"dépôt","base":" b ","head":"h","branch":"feat/x","author":"Ana","forge":{"label":" !12 ","url":"https://git.example.com/mr/12"}})");
  // A blank address drops the url key alone; the label is enough to keep the forge object.
  f.in.forge_url = "  ";
  EXPECT_EQ(compact(f.build()["run"]["forge"]), R"({"label":" !12 "})");
  // Only a web address becomes a link.
  for (const char* url : {"javascript:alert(1)", "file:///etc/passwd", "ftp://x"}) {
    f.in.forge_url = url;
    EXPECT_EQ(compact(f.build()["run"]["forge"]), R"({"label":" !12 "})") << url;
  }
  // The scheme is matched without regard to case, and the address is written as given, not
  // lowercased.
  f.in.forge_url = "HTTP://host/mr";
  EXPECT_EQ(f.build()["run"]["forge"]["url"], "HTTP://host/mr");
  // A blank label removes the whole forge object, even though forge_url still holds a valid
  // address from the step above.
  f.in.forge = "   ";
  EXPECT_FALSE(f.build()["run"].contains("forge"));
}

// Walks the title's fallbacks: label and subject joined by " · ", then whichever of the two is
// set, then the first 12 characters of head, then "MR". Both texts are trimmed before they are
// joined or tested for emptiness.
TEST(SkeletonHeader, Title) {
  struct Case {
    const char* subject;
    const char* label;
    std::string head;
    std::string expected;
  };
  const Case cases[] = {
      {"  Fix login  ", "", "h", "Fix login"},
      {"  Fix login ", " main..HEAD ", "h", "main..HEAD · Fix login"},
      {"", "", std::string(40, 'a'), std::string(12, 'a')},
      {"", "", "", "MR"},
      {"", " a..b ", "", "a..b"},
  };
  for (const auto& c : cases) {
    Fixture f;
    f.in.subject = c.subject;
    f.in.change_label = c.label;
    f.in.head = c.head;
    EXPECT_EQ(f.build()["title"], c.expected) << c.subject;
  }
  Fixture f;
  // A title holds at most 160 characters, the ellipsis included: 300 become 159 plus "…".
  f.in.subject = std::string(300, 's');
  EXPECT_EQ(f.build()["title"], std::string(159, 's') + "…");
}

TEST(SkeletonHeader, Brief) {
  auto brief = [](const std::string& diff, const std::string& facts = "") {
    return skeleton_of(diff, facts)["brief"]["text"].get<std::string>();
  };
  const std::string tail = ". Le résumé de l'intention sera rédigé par l'agent de review.";
  // One file takes the singular "fichier touché". The count of removed lines is written even at
  // zero, with a minus sign that is not the ASCII hyphen.
  EXPECT_EQ(brief(added_file_diff("a.test.ts", {"x"})),
            "1 fichier touché par la MR, +1 −0 lignes, dont 1 fichier de tests" + tail);
  // The totals add up over the files: three added files of one line each, plus 2 in b.ts, give +5;
  // one line removed in b.ts and one in c.ts give −2. Both a.test.ts and conftest.py count as
  // tests by their path alone, as no facts are passed.
  std::string five = added_file_diff("a.test.ts", {"x"}) + added_file_diff("tests/conftest.py", {"x"}) +
                     modified_file_diff("b.ts", 2, 1) + modified_file_diff("c.ts", 0, 1) +
                     added_file_diff("d.ts", {"y"});
  EXPECT_EQ(brief(five), "5 fichiers touchés par la MR, +5 −2 lignes, dont 2 fichiers de tests" + tail);
  // A composition fact of category tests makes any file a test file.
  EXPECT_EQ(brief(added_file_diff("spec/weird.rb", {"x"}),
                  R"([{"id":"F-1","kind":"diff-composition","subject":"spec/weird.rb","data":{"category":"tests"}}])"),
            "1 fichier touché par la MR, +1 −0 lignes, dont 1 fichier de tests" + tail);
}

TEST(SkeletonHeader, Nature) {
  auto nature = [](const std::string& diff, const std::string& facts) {
    const auto doc = skeleton_of(diff, facts);
    // The nature key is left out when there is neither a profile nor a tag, so "none" stands for
    // an absent key, not an empty object.
    return doc.contains("nature") ? compact(doc["nature"]) : std::string("none");
  };
  // Facts may be an object with a run section or, as further down, a bare array. Blank and
  // non-string profiles are skipped.
  EXPECT_EQ(nature("", R"({"run":{"profiles":["node"," ",3,"web@apps/web"]},"facts":[]})"),
            R"({"profiles":["node","web@apps/web"]})");
  std::string twelve = R"({"run":{"profiles":[)";
  for (int i = 0; i < 12; ++i) twelve += std::string(i ? "," : "") + "\"p" + std::to_string(i) + "\"";
  twelve += "]}}";
  // Twelve profiles go in and the list is cut to ten.
  EXPECT_EQ(skeleton_of("", twelve)["nature"]["profiles"].size(), 10u);
  const std::string source =
      R"([{"id":"F-1","kind":"diff-composition","subject":"a.vue","data":{"category":"source"}}])";
  EXPECT_EQ(nature(added_file_diff("a.vue", {"x"}), source), R"({"tags":["front"]})");
  // The fact still names a.vue, so it gives the changed a.VUE no tag.
  EXPECT_EQ(nature(added_file_diff("a.VUE", {"x"}), source), "none");
  // A data-schema fact marked as a use does not earn the "données" tag; F-4 below, without that
  // mark, does.
  EXPECT_EQ(nature("", R"([{"id":"F-1","kind":"data-schema","subject":"s","data":{"use":true}}])"), "none");
  // Tags come out in a fixed order, not in the order of the facts: docs is given first here and
  // written third.
  EXPECT_EQ(nature("", R"([
      {"id":"F-1","kind":"diff-composition","subject":"d","data":{"category":"docs"}},
      {"id":"F-2","kind":"diff-composition","subject":"t","data":{"category":"tests"}},
      {"id":"F-3","kind":"diff-composition","subject":"c","data":{"category":"config"}},
      {"id":"F-4","kind":"data-schema","subject":"s"},
      {"id":"F-5","kind":"infra","subject":"i"},
      {"id":"F-6","kind":"visual","subject":"v"}])"),
            R"({"tags":["tests","config","docs","données","infra","front"]})");
}

TEST(SkeletonCriteria, Entries) {
  std::vector<sk::RawCriterion> raw = {
      {"MR-1", "**Login** works with *SSO*", 0, std::string("Login"), "Login works with SSO"},
      {"MR-2", "   ", 3, std::nullopt, ""},
      {"MR-T3", std::string(500, 'c'), 7, std::nullopt, std::string(500, 'c')},
  };
  const auto list = sk::criterion_entries(raw);
  // Stops the test before list[1] is read if the count is wrong. The blank MR-2 yields no entry,
  // so list[1] is MR-T3, with its own id and line kept.
  ASSERT_EQ(list.size(), 2u);
  EXPECT_EQ(
      compact(list[0]),
      R"({"id":"MR-1","label":"Login","text":"Login works with SSO","source":{"kind":"mr-description","line":1},"status":"unknown","prov":{"k":"calc","by":"description de la MR"}})");
  // Without a lead label the label is cut from the plain text, to 120 characters with the
  // ellipsis, while the text itself may run to 400.
  EXPECT_EQ(list[1]["label"], std::string(119, 'c') + "…");
  EXPECT_EQ(list[1]["text"], std::string(399, 'c') + "…");
  EXPECT_EQ(list[1]["source"]["line"], 7);
  // The command line passes no description: the criteria list is empty but written.
  EXPECT_EQ(compact(skeleton_of("", "")["criteria"]), "[]");
}

TEST(SkeletonCriteria, ReadFromTheDescription) {
  const auto raw = sk::description_criteria(
      "## Checklist\n- [x] lint\n\n## Critères d'acceptation\n"
      "- **Accessibilité** : le [focus](docs/a11y.md) reste visible\n- `cfg.yml` est relu\n");
  ASSERT_EQ(raw.size(), 2u);
  EXPECT_EQ(raw[0].id, "MR-1");
  EXPECT_EQ(raw[0].line, 5u);
  EXPECT_EQ(raw[0].lead_label, "Accessibilité");
  EXPECT_EQ(raw[0].plain, "Accessibilité : le focus reste visible");
  EXPECT_EQ(raw[1].plain, "cfg.yml est relu");
  EXPECT_FALSE(raw[1].lead_label);
}

}  // namespace
