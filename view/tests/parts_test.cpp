// Remark parts: a note of the review document cut into the points of one retour, and the
// tidying of points an agent wrote.
#include <gtest/gtest.h>

#include "core/tests/support/json_values.hpp"
#include "view/parts.hpp"

namespace {

using vintrel_core::json::Value;
using vintrel_test::parse_json;
using vintrel_view::parts::Point;
using vintrel_view::parts::PointKind;
using vintrel_view::parts::polish_points;
using vintrel_view::parts::remark_parts;

// Takes the first point of that kind. The text is returned by value, so it outlives the temporary
// RemarkParts that callers pass in. An empty optional means there is no such point, which differs
// from a point with empty text.
std::optional<std::string> point(const vintrel_view::parts::RemarkParts& p, PointKind kind) {
  for (const Point& pt : p.points)
    if (pt.kind == kind) return pt.text;
  return std::nullopt;
}

// Has neither notes nor behaviors, so nothing a note cites can be found in it.
const Value kEmptyDoc = parse_json("{}");

TEST(RemarkParts, ClaimAndTitleShowTheTitlesOfCitedNotes) {
  // The second note cites the first in both its title and its claim. The \n stays two characters
  // in the raw string and becomes a line break when the JSON is parsed, so the title's "Le
  // cache\n reste" tests that mixed whitespace shrinks to single spaces.
  const Value doc = parse_json(R"j({"notes":[{"id":"R-4","title":"Jeton trop court"},
                                             {"id":"R-5","title":"  Le  cache\n reste  (voir R-4) ","claim":"Le cache reste plein après R-4."}]})j");
  const auto p = remark_parts(doc["notes"][1], doc);
  // Guards the access to points[0] below, which would be undefined on an empty list.
  ASSERT_FALSE(p.points.empty());
  EXPECT_EQ(p.points[0].kind, PointKind::Claim);
  EXPECT_NE(p.points[0].text.find("Jeton trop court"), std::string::npos) << p.points[0].text;
  EXPECT_EQ(p.points[0].text.find("R-4"), std::string::npos) << p.points[0].text;
  ASSERT_TRUE(p.title);
  EXPECT_EQ(p.title->find("R-4"), std::string::npos) << *p.title;
  EXPECT_EQ(p.title->find("  "), std::string::npos) << *p.title;
  // rfind from position 0 can match only at the very start, so this is a prefix test.
  EXPECT_EQ(p.title->rfind("Le cache reste", 0), 0u) << *p.title;
}

TEST(RemarkParts, AnOverlongImpactIsCutAfterItsFirstSentence) {
  const auto impact_of = [](const std::string& impact) {
    Value note = Value::object();
    note["impact"] = impact;
    return point(remark_parts(note, kEmptyDoc), PointKind::Impact).value_or("<none>");
  };
  // Fills head with x up to exactly total bytes. total must not be smaller than head, as the
  // unsigned subtraction would wrap round to a huge length. The heads are plain ASCII, so bytes
  // and characters are the same here.
  auto padded = [](std::string head, std::size_t total) {
    head += std::string(total - head.size(), 'x');
    return head;
  };
  struct Case {
    std::string impact;
    std::string expected;
  } cases[] = {
      // Past an abbreviation, the next sentence end.
      {padded("Les listes, etc. vident le cache. Puis ", 401), "Les listes, etc. vident le cache."},
      // 400 characters are never cut.
      {padded("Les listes vident le cache. Puis ", 400), padded("Les listes vident le cache. Puis ", 400)},
      // An initial ends no sentence; nothing else qualifies.
      {padded("Selon M. Dupont tout ", 420), padded("Selon M. Dupont tout ", 420)},
      // An empty word before the point is no abbreviation.
      {padded("Voir les listes etc . La suite ", 401), "Voir les listes etc ."},
      // Characters, not bytes, count: 400 accented letters stay whole.
      {"", ""},
  };
  // Index 4 is the empty entry closing the table, so a case inserted before it shifts this number.
  // "Une fin. " has 9 characters, and 391 letters of two bytes bring it to 400 characters but 791
  // bytes. A limit counted in bytes would cut it to "Une fin.".
  cases[4].impact = "Une fin. ";
  while (cases[4].impact.size() < 9 + 2 * 391) cases[4].impact += "é";
  cases[4].expected = cases[4].impact;
  for (const auto& c : cases) {
    // Whitespace is squeezed by the cleaning; the padded cases have none at the end.
    std::string want = c.expected;
    while (!want.empty() && want.back() == ' ') want.pop_back();
    EXPECT_EQ(impact_of(c.impact), want) << c.impact.substr(0, 40);
  }
}

// The comparison ignores letter case and the final stop: "Le jeton expire trop tôt." matches "le
// jeton expire trop tôt" inside the claim and is dropped. Five shared words are enough, two are
// too few, and one differing word (tard for tôt) keeps the point.
TEST(RemarkParts, PointsThatRepeatTheClaimAreDropped) {
  struct Case {
    const char* impact;
    bool kept;
  } cases[] = {
      {"Le jeton expire trop tôt.", false},  // the claim holds these words
      {"jeton expire", true},                // two words: kept even when the claim holds them
      {"Le jeton expire trop tard.", true},  // other words
      {"expire trop", true},                 // too short
  };
  for (const auto& c : cases) {
    Value note = parse_json(R"({"claim":"Quand la session reprend, le jeton expire trop tôt (R-3) pour l'API."})");
    note["impact"] = c.impact;
    EXPECT_EQ(point(remark_parts(note, kEmptyDoc), PointKind::Impact).has_value(), c.kept) << c.impact;
  }
  // Without a claim nothing is a repetition.
  const Value lone = parse_json(R"({"impact":"Le jeton expire trop tôt."})");
  EXPECT_TRUE(point(remark_parts(lone, kEmptyDoc), PointKind::Impact));
}

// The sentence has two sources: a values figure of the note, or a behavior of the document whose
// id the note cites. With b0 judged risk and b1 judged breaks, b0 is passed over and b1 supplies
// 200 and 500; contrary is used like breaks. A flow figure, an unknown id or a behaviors member
// that is not a list gives no point.
TEST(RemarkParts, ExpectedFromTheFigureOrFromACitedCase) {
  // In the first case the label loses its colon and its capital, the expected value gets « »
  // marks, the criterion follows in brackets and after becomes the closing sentence. A criterion
  // that is not an id, such as "le critère 2", is left out. "API publique" keeps its capitals, and
  // a value already within « » is not quoted twice and loses the remark behind it.
  struct Case {
    const char* note;
    const char* doc;
    const char* expected;  // nullptr: no expected point
  } cases[] = {
      {R"({"figure":{"kind":"values","expected":"Refusé","label":"Saisir un montant :","after":"Accepté","criterion":"MR-2"}})",
       "{}", "saisir un montant → « Refusé » (MR-2). La MR donne « Accepté »."},
      {R"({"figure":{"kind":"values","expected":"Refusé","label":"Saisir un montant :","after":"Accepté","criterion":"le critère 2"}})",
       "{}", "saisir un montant → « Refusé ». La MR donne « Accepté »."},
      {R"j({"figure":{"kind":"values","expected":"« Refusé » (voir doc)"}})j", "{}", "« Refusé »."},
      {R"({"figure":{"kind":"values","expected":"Refusé","label":"API publique"}})", "{}",
       "API publique → « Refusé »."},
      {R"({"figure":{"kind":"flow","expected":"Refusé"}})", "{}", nullptr},
      {R"({"behaviors":["b0","b1"]})",
       R"({"behaviors":[{"id":"b0","verdict":"risk","expected":{"out":"1"}},
                        {"id":"b1","verdict":"breaks","expected":{"out":"200"},"head":{"out":"500"}}]})",
       "« 200 ». La MR donne « 500 »."},
      {R"({"behaviors":["b1"]})",
       R"({"behaviors":[{"id":"b1","verdict":"contrary","input":{"label":"Payer"},"expected":{"out":"200","criterion":"C-1"},"head":{"out":"500"}}]})",
       "payer → « 200 » (C-1). La MR donne « 500 »."},
      {R"({"behaviors":["b0"]})", R"({"behaviors":[{"id":"b0","verdict":"risk","expected":{"out":"1"}}]})", nullptr},
      {R"({"behaviors":["b9"]})", R"({"behaviors":[{"id":"b0","verdict":"breaks","expected":{"out":"1"}}]})", nullptr},
      {R"({"behaviors":"b0"})", R"({"behaviors":[{"id":"b0","verdict":"breaks","expected":{"out":"1"}}]})", nullptr},
  };
  for (const auto& c : cases) {
    const auto e = point(remark_parts(parse_json(c.note), parse_json(c.doc)), PointKind::Expected);
    if (c.expected) {
      EXPECT_EQ(e.value_or("<none>"), c.expected) << c.note;
    } else {
      // The streamed part runs only when the check fails, that is when e holds a value, so *e is
      // valid there.
      EXPECT_FALSE(e) << c.note << " gave " << *e;
    }
  }
}

// Up to three places are shown and the rest are counted: four give "et 1 autre endroit", five "et
// 2 autres endroits". An entry without a readable path is skipped, while a bad line such as -1
// costs only the line number.
TEST(RemarkParts, OtherPlacesAreListed) {
  struct Case {
    const char* also;
    const char* expected;
  } cases[] = {
      {R"([{"path":"src/a.ts","line":3},{"path":"src/b.ts","line":4,"endLine":9}])", "`src/b.ts:4-9`"},
      {R"([{"path":"b.ts","line":1},{"path":"c.ts"},{"path":"d.ts","line":2,"side":"base"},{"path":"e.ts"}])",
       "`b.ts:1`, `c.ts`, `d.ts:2` (avant la MR) et 1 autre endroit"},
      {R"([{"path":"b.ts"},{"path":"c.ts"},{"path":"d.ts","line":7,"side":{"base":null}},{"path":"e.ts"},{"path":" f.ts "}])",
       "`b.ts`, `c.ts`, `d.ts:7` (avant la MR) et 2 autres endroits"},
      // A side that cannot be read counts as head; without a line the side is not shown.
      {R"([{"path":"d.ts","line":7,"side":"Base"},{"path":"e.ts","side":"base"}])", "`d.ts:7`, `e.ts`"},
      {R"([{"path":"b.ts","line":-1},{"path":3},{"line":2}])", "`b.ts`"},
      {R"([{"path":"src/a.ts","line":3}])", nullptr},
  };
  for (const auto& c : cases) {
    // Each note sits at src/a.ts:3, so an entry that repeats this place is left out of the list.
    // When it is the only entry, no point is made at all.
    Value note = parse_json(R"({"at":{"path":"src/a.ts","line":3}})");
    note["alsoAt"] = parse_json(c.also);
    const auto also = point(remark_parts(note, kEmptyDoc), PointKind::Also);
    if (c.expected) {
      EXPECT_EQ(also.value_or("<none>"), c.expected) << c.also;
    } else {
      EXPECT_FALSE(also) << c.also;
    }
  }
}

TEST(RemarkParts, PointsComeInKindOrderAndIllTypedMembersGiveNothing) {
  // One member for each of the four kinds, so the size check also catches a point that is lost or
  // doubled.
  const Value note = parse_json(R"({"claim":"Le total est faux.","impact":"La facture est fausse.",
                                    "figure":{"kind":"values","expected":"12"},"alsoAt":[{"path":"x.ts"}]})");
  const auto p = remark_parts(note, kEmptyDoc);
  ASSERT_EQ(p.points.size(), 4u);
  EXPECT_EQ(p.points[0].kind, PointKind::Claim);
  EXPECT_EQ(p.points[1].kind, PointKind::Impact);
  EXPECT_EQ(p.points[2].kind, PointKind::Expected);
  EXPECT_EQ(p.points[3].kind, PointKind::Also);
  const auto none =
      remark_parts(parse_json(R"({"claim":3,"impact":"   ","title":[],"figure":"x","alsoAt":{}})"), kEmptyDoc);
  // A number, blank text, a list, a string and an object each stand where another type or real
  // text is needed; each is treated as absent and raises no error.
  EXPECT_TRUE(none.points.empty());
  EXPECT_FALSE(none.title);
  // Even a note that is a list and a document that is a number give an empty result.
  EXPECT_TRUE(remark_parts(parse_json("[]"), parse_json("3")).points.empty());
}

TEST(PolishPoints, PathsInCodeMarksAndCriterionIdsAfterTheSentence) {
  // In a claim or impact a path gets code marks, even a bare file name such as cart.ts:4-6, but
  // notes.txt does not and a marked path is not marked again. In an expected point the leading id
  // moves behind the first clause, before its ; or full stop, and the first letter is lowered
  // unless it starts an acronym such as API. The same prefix in a claim, or a lowercase mr-2,
  // stays put.
  struct Case {
    PointKind kind;
    const char* text;
    const char* expected;
  } cases[] = {
      {PointKind::Claim, "voir src/a/b.ts:12", "voir `src/a/b.ts:12`"},
      {PointKind::Claim, "voir `src/a/b.ts:12` ici", "voir `src/a/b.ts:12` ici"},
      {PointKind::Impact, "dans (src/x.py et cart.ts:4-6, « lib/y.rs",
       "dans (`src/x.py` et `cart.ts:4-6`, « `lib/y.rs`"},
      {PointKind::Claim, "fichier notes.txt seul", "fichier notes.txt seul"},
      {PointKind::Expected, "MR-2 : Le montant est refusé; sinon erreur", "le montant est refusé (MR-2); sinon erreur"},
      {PointKind::Expected, "MR-2: Le montant est refusé.", "le montant est refusé (MR-2)."},
      {PointKind::Expected, "C1 : Refus ; puis message. Fin", "refus (C1) ; puis message. Fin"},
      {PointKind::Expected, "MR-2 : API publique refusée", "API publique refusée (MR-2)"},
      {PointKind::Claim, "MR-2: Le montant est refusé.", "MR-2: Le montant est refusé."},
      {PointKind::Expected, "mr-2: Le montant", "mr-2: Le montant"},
      // A last letter whose UTF-8 bytes end like a no-break space stays whole.
      {PointKind::Expected, "MR-2 : Voilà tout à; suite", "voilà tout à (MR-2); suite"},
  };
  // All cases go through one call, so the points must come back in the same order and number, each
  // judged by its own kind.
  std::vector<Point> in;
  for (const auto& c : cases) in.push_back({c.kind, c.text});
  // In the last case "à" is the bytes C3 A0 and a no-break space is C2 A0. Trimming by the single
  // byte A0 would leave half a letter before " (MR-2)".
  const auto out = polish_points(in);
  // Must hold before the loop, which uses one index for both out and cases.
  ASSERT_EQ(out.size(), in.size());
  for (std::size_t i = 0; i < out.size(); ++i) {
    EXPECT_EQ(out[i].kind, cases[i].kind);
    EXPECT_EQ(out[i].text, cases[i].expected) << cases[i].text;
  }
}

}  // namespace
