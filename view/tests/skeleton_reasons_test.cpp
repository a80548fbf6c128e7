// French reasons of unavailable facts, blind spots, manual checks, notes on the review
// configuration and the two domain statuses.
#include <gtest/gtest.h>
#include <re2/re2.h>

#include "core/reasons.hpp"
#include "core/text.hpp"
#include "core/tools.hpp"
#include "view/skeleton/reasons.hpp"
#include "view/tests/skeleton_support.hpp"

namespace sk = vintrel_view::skeleton;
namespace reasons = vintrel_view::skeleton::reasons;
using namespace sk::testing;

namespace {

// Each row fixes a whole text, since reason_text picks between several forms: a sentence of its
// own for a reason it knows, a generic one that names the tool, a stock sentence built from kind
// and status, or the reason unchanged, as for "déjà vu". Where the English original follows, it
// comes after "Détail : " and as far as the limit allows.
TEST(SkeletonReasons, Translation) {
  struct Case {
    const char* kind;
    const char* status;
    std::string reason;
    // Text that goes with the reason, here a count of other facts. Its place varies: after the
    // detail in the zone row, but before the install command in the semgrep row.
    const char* extra;
    std::string expected;
  };
  // Has no sentence of its own and overruns the limit, so it exercises the cut. The stock sentence
  // takes 48 characters and the detail label 10, which leaves 142 of 200: 141 letters and the
  // ellipsis.
  const std::string long_reason(300, 'r');
  const Case cases[] = {
      {"module-graph", "unavailable", "dependency-cruiser not installed", "",
       "dependency-cruiser n'est pas installé : pas de graphe des modules (onglet Architecture). Pour l'installer : "
       "npm install -g dependency-cruiser@18.9.0 typescript@5.9.3"},
      {"module-graph", "unavailable", "foo not installed", "",
       "Outil foo non installé : pas de calcul pour le graphe des modules. Détail : foo not installed"},
      {"infra", "unavailable", "not detected: no cdk.json or *.tf in the repository", "",
       "Aucun fichier d'infrastructure (cdk.json, Terraform) dans le dépôt. Détail : not detected: no cdk.json or *.tf "
       "in the repository"},
      {"api-contract", "unavailable",
       "not detected: no GraphQL or OpenAPI schema file in the repo; the grpc profile is detected (proto/a.proto), "
       "but buf checks the proto files only when the .review/config.yml of base names it (profiles: [grpc])",
       "",
       "Des fichiers proto (profil grpc) sont dans le dépôt, mais buf ne les vérifie que si le .review/config.yml de "
       "la base nomme le profil grpc. Détail : not detected: no GraphQL or OpenAPI schema file in …"},
      {"api-contract", "unavailable",
       "buf did not check the changed proto file proto/a.proto: the grpc profile is detected, but buf checks the "
       "proto files only when the .review/config.yml of base names it (profiles: [grpc])",
       "",
       "Des fichiers proto changent (profil grpc), mais buf ne les vérifie que si le .review/config.yml de la base "
       "nomme le profil grpc. Détail : buf did not check the changed proto file proto/a.proto: the g…"},
      {"route", "unavailable", "déjà vu", "", "déjà vu"},
      {"route", "unavailable", long_reason, "",
       "Les routes : impossible à établir pour cette MR. Détail : " + std::string(141, 'r') + "…"},
      {"coverage", "pending", "  ", "(et 2 autre(s))",
       "La couverture des lignes modifiées : en attente. (et 2 autre(s))"},
      {"x", "not-applicable", "", "", "Ce point : sans objet pour ce dépôt."},
      {"zone", "unavailable", "disabled in .review/config.yml", "(et 2 autre(s))",
       "Désactivé dans .review/config.yml. Détail : disabled in .review/config.yml (et 2 autre(s))"},
      {"rule-violation", "unavailable", "semgrep not installed", "(et 1 autre(s))",
       "semgrep n'est pas installé : pas de vérification des fiches de règles semgrep (et 1 autre(s)). Pour "
       "l'installer : " +
           std::string(vintrel_core::tools::find_tool("semgrep")->install)},
      {"test-result", "unavailable", "no JUnit report matches reports/*.xml", "",
       "Aucun rapport JUnit trouvé : lancez les tests ou lisez ceux de la CI. Détail : no JUnit report matches "
       "reports/*.xml"},
      {"coverage", "unavailable", "stale: report older than head", "",
       "Rapport plus ancien que le dernier commit de la MR : il peut ne pas décrire ce code. Détail : stale: report "
       "older than head"},
      {"spec-trace", "unavailable", "spec-trace not run: no valid .review/config.yml at base", "",
       "spec-trace non lancé : la MR l'ajoute elle-même, il ne s'appliquera qu'après le merge. Détail : spec-trace not "
       "run: no valid .review/config.yml at base"},
      {"marker", "unavailable", "collector failed: it panicked", "",
       "Les marqueurs : le calcul a échoué. Détail : collector failed: it panicked"},
      {"test-result", "unavailable", "report.xml not in the artifacts of pipeline 12 (running)", "",
       "La CI n'a pas encore fini : rapport attendu. Détail : report.xml not in the artifacts of pipeline 12 "
       "(running)"},
  };
  for (const auto& c : cases)
    EXPECT_EQ(reasons::reason_text(c.kind, c.status, c.reason, c.extra, 200), c.expected) << c.reason;
  // Counted in characters, not bytes: accented letters and the ellipsis take more than one byte in
  // UTF-8, so size() would give more than 200.
  EXPECT_EQ(vintrel_core::text::char_count(reasons::reason_text("route", "unavailable", long_reason, "", 200)), 200u);
  // A main sentence too long for a detail of twelve characters gets none.
  EXPECT_EQ(reasons::reason_text("route", "unavailable", "xyz", "", 60),
            "Les routes : impossible à établir pour cette MR.");
}

// The two reasons that name what they are about ("{tool} not installed", "{what} not run: no
// valid .review/config.yml at base") are read as these expressions read them: the first word;
// the shortest start of the first line before the words (of an ASCII reason, trimmed).
TEST(SkeletonReasons, ReasonsThatNameATool) {
  // In RE2, \S leaves out space, tab, newline, carriage return and form feed but takes in vertical
  // tab. So "foo\f not installed" doesn't match, while "foo\x0b not installed" matches with the
  // control character as part of the tool name. reason_text has to draw the same line.
  const re2::RE2 tool_re("^(\\S+) not installed");
  // The lazy group stops at the first occurrence of the words, so a text that holds them twice
  // gives "a". The dot doesn't match a newline, so neither "x\ny" nor "x\r\ny" before the words
  // gives a match.
  const re2::RE2 what_re("^(.+?) not run: no valid \\.review/config\\.yml at base");
  const std::string tail = " not run: no valid .review/config.yml at base";
  // foo has no sentence of its own, unlike dependency-cruiser or semgrep in the table above; a
  // tool that has one would not give the "Outil ..." form checked below.
  const std::vector<std::string> texts = {"foo not installed",
                                          "foo not installed yet",
                                          "foo bar not installed",
                                          " not installed",
                                          "not installed",
                                          "a\tb not installed",
                                          "foo  not installed",
                                          "foo\nbar not installed",
                                          "foo\f not installed",
                                          "foo\x0b not installed",
                                          "foo not installe",
                                          "spec-trace" + tail,
                                          "a" + tail + " and b" + tail,
                                          tail,
                                          "x" + tail + "!",
                                          "x\ny" + tail,
                                          "x y z" + tail,
                                          "x\r\ny" + tail,
                                          "foo not run: no valid .review/config.yml"};
  for (const auto& t : texts) {
    const std::string out = reasons::reason_text("marker", "unavailable", t, "", 400);
    std::string tool, what;
    // Trimming changes what matches: " not installed" becomes "not installed", which has no word
    // before the phrase, and the bare tail loses its leading space in the same way.
    const std::string trimmed(vintrel_core::text::trim(t));
    // The expressions decide which branch holds, so matches and non-matches are both checked. The
    // negative check looks for words of the French form, because the English reason may still
    // appear in the output as the detail.
    if (re2::RE2::PartialMatch(trimmed, tool_re, &tool))
      EXPECT_TRUE(out.starts_with("Outil " + tool + " non installé : ")) << t << " -> " << out;
    else EXPECT_EQ(out.find(" non installé : pas de calcul"), std::string::npos) << t << " -> " << out;
    if (re2::RE2::PartialMatch(trimmed, what_re, &what))
      EXPECT_TRUE(out.starts_with(what + " non lancé : la MR")) << t << " -> " << out;
    else EXPECT_EQ(out.find(" non lancé : la MR"), std::string::npos) << t << " -> " << out;
  }
}

// Every reason code the collectors write is recognised by the skeleton as that code, whatever
// value fills it, and gets its own sentence rather than the fallback.
TEST(SkeletonReasons, EveryReportReasonCodeIsRecognised) {
  namespace core_reasons = vintrel_core::reasons;
  // With an empty table the loops below would run no check and the test would pass.
  ASSERT_FALSE(core_reasons::reason_table().empty());
  for (const auto& row : core_reasons::reason_table()) {
    // The second value itself reads like part of a reason; recognition has to rest on the fixed
    // words of the row, not on what fills it.
    for (const std::string value : {"reports/*.xml, b.xml", "coverage/lcov.info older than the head commit"}) {
      const std::string english = core_reasons::reason(row.code, value);
      ASSERT_EQ(core_reasons::recognise(english), row.code) << english << " is not recognised as its own code";
      const std::string_view sentence = reasons::known_sentence(row.code);
      ASSERT_FALSE(sentence.empty()) << english << " has no French sentence";
      // The reason may arrive bare or behind "not detected: ", and the prefix must not hide the
      // code.
      for (const std::string& written : {english, "not detected: " + english}) {
        const std::string french = reasons::reason_text("test-result", "unavailable", written, "", 200);
        EXPECT_TRUE(french.starts_with(sentence)) << written << " gave: " << french;
        // The detail must survive within the 200 characters, so the French sentence for a new code
        // can't be so long that it takes up the room: a detail left with fewer than twelve
        // characters is dropped.
        EXPECT_NE(french.find(" Détail : "), std::string::npos) << written << " lost its detail: " << french;
      }
    }
  }
  // Texts that merely contain a row's words are not that row.
  for (const char* near : {"see: no valid .review/config.yml at base: tests.junit is read from base",
                           "tests.junit is not configured", "no JUnit report", "stale"})
    EXPECT_EQ(core_reasons::recognise(near), std::nullopt) << near;
}

TEST(SkeletonReasons, CaseHelpers) {
  EXPECT_EQ(reasons::lower_first("Le graphe des modules"), "le graphe des modules");
  // É is two bytes in UTF-8, so the helper has to change a whole character, not the first byte.
  EXPECT_EQ(reasons::lower_first("Écrans"), "écrans");
  EXPECT_EQ(reasons::lower_first(""), "");
  // One letter may become two, so the result can hold more characters than the input.
  EXPECT_EQ(sk::upper_first("ßx"), "SSx");
  EXPECT_EQ(sk::upper_first("été"), "Été");
}

TEST(SkeletonBlindSpots, FromUnavailableFacts) {
  // F-u1 to F-u3 share the kind coverage and merge into one blind spot: the first gives status and
  // reason, the others only the count in "(et 2 autre(s))". F-u4 doesn't appear among the blind
  // spots; the data domain covers it instead. F-u5 has neither kind nor subject and becomes
  // "facts" with the status unavailable. F-u6 has no kind in its data, so its subject serves.
  const auto doc = skeleton_of("", R"([
    {"id":"F-u1","kind":"unavailable","subject":"coverage","data":{"kind":"coverage","status":"pending"}},
    {"id":"F-u2","kind":"unavailable","subject":"coverage","data":{"kind":"coverage","reason":"other"}},
    {"id":"F-u3","kind":"unavailable","subject":"coverage","data":{"kind":"coverage"}},
    {"id":"F-u4","kind":"unavailable","subject":"data-schema","data":{"kind":"data-schema","reason":"not detected: no schema.prisma, migrations folder or SQL file"}},
    {"id":"F-u5","kind":"unavailable","subject":""},
    {"id":"F-u6","kind":"unavailable","subject":"visual","data":{"status":"not-applicable","reason":"declared not applicable"}}])");
  // The agent entry at the end has no fact behind it. Comparing compact text fixes the order of
  // entries and of keys too.
  EXPECT_EQ(
      compact(doc["blindSpots"]),
      R"~([{"kind":"coverage","status":"pending","reason":"La couverture des lignes modifiées : en attente. (et 2 autre(s))"},)~"
      R"~({"kind":"facts","status":"unavailable","reason":"Ce point : impossible à établir pour cette MR."},)~"
      R"~({"kind":"visual","status":"not-applicable","reason":"Déclaré sans objet pour ce dépôt (notApplicable). Détail : declared not applicable"},)~"
      R"~({"kind":"agent","status":"pending","reason":"Aucun agent de review n'a encore rendu son analyse de cette MR."}])~");
  EXPECT_EQ(
      compact(doc["domains"]["data"]),
      R"({"status":"unavailable","reason":"vintrel n'a reconnu aucun modèle de données ; l'agent de review ne s'est pas encore prononcé."})");
}

TEST(SkeletonBlindSpots, ManualChecks) {
  // Starts an array that stays open until the long string below closes it. The number and the
  // blank text are entries that must not become blind spots.
  std::string checks = R"([3,"one","   ")";
  for (int i = 2; i <= 12; ++i) checks += ",\"check " + std::to_string(i) + "\"";
  checks += ",\"" + std::string(250, 'c') + "\"]";
  const auto doc = skeleton_of("", R"({"run":{"manualChecks":)" + checks + R"(},"facts":[]})");
  std::vector<std::string> reasons_seen;
  for (const auto& b : doc["blindSpots"])
    if (b["kind"] == "vérification manuelle") {
      EXPECT_EQ(b["status"], "pending");
      reasons_seen.push_back(b["reason"]);
    }
  // Of thirteen usable texts (one, eleven numbered checks and the long one) the first seven are
  // kept in input order, and the rest give no entry of this kind.
  EXPECT_EQ(reasons_seen,
            (std::vector<std::string>{"one", "check 2", "check 3", "check 4", "check 5", "check 6", "check 7"}));
  // The long text is sent alone, since in the list above it falls behind the cut and its
  // shortening would not be seen. The object has no facts key either, which must be accepted.
  const auto long_one = skeleton_of("", R"({"run":{"manualChecks":[")" + std::string(250, 'c') + R"("]}})");
  // 199 letters and the ellipsis make 200 characters.
  EXPECT_EQ(long_one["blindSpots"][0]["reason"], std::string(199, 'c') + "…");
  // Without facts or checks one blind spot is still there, so the size of the list is not a count
  // of facts.
  EXPECT_EQ(skeleton_of("", R"([])")["blindSpots"].size(), 1u);
}

TEST(SkeletonNotes, ReviewConfigurationChanges) {
  // Longer than a claim may be, so the second note has to be cut: its claim ends up at exactly 280
  // characters.
  const std::string long_reason(400, 'w');
  // Only the boolean true marks a change of the configuration. F-z3 has the string "true" and
  // gives no note, which leaves two notes from three facts.
  const auto doc = skeleton_of("", R"([
    {"id":"F-z1","kind":"zone","subject":".review/config.yml","data":{"harnessChange":true}},
    {"id":"F-z2","kind":"zone","subject":".review/zones.yml","data":{"harnessChange":true,"reason":")" +
                                       long_reason + R"("}},
    {"id":"F-z3","kind":"zone","subject":".review/x.yml","data":{"harnessChange":"true"}}])");
  ASSERT_EQ(doc["notes"].size(), 2u);
  // F-z1 gives no reason, so the claim ends with a default one after the path. The ref in prov
  // leads back to the fact, while the id is a running number of the notes.
  EXPECT_EQ(
      compact(doc["notes"][0]),
      R"({"id":"R-1","source":"check","severity":"high","status":"verified","title":"Configuration de review modifiée","claim":"La MR modifie la configuration de review (.review/config.yml) : la configuration de review change dans cette MR","prov":{"k":"calc","by":"vintrel","ref":"F-z1"},"key":"K-ff72766cb916"})");
  // A claim stays within what a note's claim may hold.
  EXPECT_EQ(vintrel_core::text::char_count(doc["notes"][1]["claim"].get<std::string>()), 280u);
  EXPECT_EQ(doc["notes"][1]["id"], "R-2");
  EXPECT_TRUE(reads_back(doc));
}

TEST(SkeletonDomains, Cases) {
  struct Case {
    const char* name;
    const char* facts;
    const char* architecture;
    const char* data;
  };
  // A dependency change makes architecture changed even when the graph is missing; the missing
  // graph only adds a sentence. Where facts back the status, the ref in prov points to the first
  // of them, as F-use1 for the two use facts, and by holds the fact's tool or else "vintrel". A
  // pending graph gives the domain status unavailable, while not-applicable is carried over for
  // data.
  const Case cases[] = {
      {"composition only", R"([{"id":"F-dc","kind":"diff-composition","subject":"a","tool":"vintrel/diff"}])",
       R"({"status":"unavailable","reason":"Aucun graphe de modules n'a été calculé pour ce dépôt."})",
       R"({"status":"unchanged","reason":"Aucun modèle de données que vintrel sait lire ne change.","prov":{"k":"calc","by":"vintrel/diff","ref":"F-dc"}})"},
      {"entity diffs and a missing graph",
       R"([{"id":"F-d","kind":"dependency","subject":"x","change":"added"},
           {"id":"F-s","kind":"data-schema","subject":"schema.prisma","data":{"models":[{"kind":"model","name":"User","change":"added"}]}},
           {"id":"F-u","kind":"unavailable","subject":"module-graph","data":{"reason":"dependency-cruiser not installed"}}])",
       R"({"status":"changed","reason":"La MR change : dépendances. Le graphe des modules n'est pas calculé (voir les angles morts).","prov":{"k":"calc","by":"vintrel","ref":"F-d"}})",
       R"({"status":"changed","reason":"La MR change des modèles de données.","prov":{"k":"calc","by":"vintrel","ref":"F-s"}})"},
      // Data facts that draw no data entity diff (a table created then dropped) change nothing.
      {"data facts that cancel out",
       R"([{"id":"F-s","kind":"data-schema","subject":"m.sql","data":{"operations":[{"op":"CreateTable","name":"t"},{"op":"DropTable","name":"t"}]}}])",
       R"({"status":"unavailable","reason":"Aucun graphe de modules n'a été calculé pour ce dépôt."})",
       R"({"status":"unchanged","reason":"Aucun modèle de données que vintrel sait lire ne change.","prov":{"k":"calc","by":"vintrel","ref":"F-s"}})"},
      {"pending graph, data use",
       R"([{"id":"F-u","kind":"unavailable","subject":"x","data":{"kind":"module-graph","status":"pending"}},
           {"id":"F-use1","kind":"data-schema","subject":"src/db.ts","data":{"use":true}},
           {"id":"F-use2","kind":"data-schema","subject":"src/db.ts","data":{"use":true}}])",
       R"({"status":"unavailable","reason":"Le graphe des modules : impossible à établir pour cette MR."})",
       R"({"status":"unavailable","reason":"La MR touche du code lié à src/db.ts, src/db.ts, sans modèle que vintrel sache lire seul.","prov":{"k":"calc","by":"vintrel","ref":"F-use1"}})"},
      {"not applicable data",
       R"([{"id":"F-u","kind":"unavailable","subject":"data-schema","data":{"status":"not-applicable"}}])",
       R"({"status":"unavailable","reason":"Aucun graphe de modules n'a été calculé pour ce dépôt."})",
       R"({"status":"not-applicable","reason":"Le schéma de données : sans objet pour ce dépôt."})"},
  };
  for (const auto& c : cases) {
    const auto doc = skeleton_of("", c.facts);
    EXPECT_EQ(compact(doc["domains"]["architecture"]), c.architecture) << c.name;
    EXPECT_EQ(compact(doc["domains"]["data"]), c.data) << c.name;
    EXPECT_TRUE(reads_back(doc)) << c.name;
  }
}

}  // namespace
