// Remark keys and the cleaning of remark references in texts for the author.
#include <gtest/gtest.h>

#include "core/review/key.hpp"
#include "core/review/note_refs.hpp"
#include "core/review/placement.hpp"
#include "core/tests/support/json_values.hpp"

namespace vintrel_core::review {
namespace {

using vintrel_test::parse_json;

// The expected values are written out, not computed, because stored decisions find their remarks
// by key. A change in how keys are made would cut existing journals off from their remarks.
TEST(RemarkKey, WorkedExample) {
  const std::string claim = "Le cache API-12 n'expire jamais (R-3).";
  EXPECT_EQ(rule_ref(claim), "API-12");
  // Letters become small, the hyphen and apostrophe become spaces, and the closing reference goes
  // along with its brackets and full stop.
  EXPECT_EQ(normalise_claim(claim), "le cache api 12 n expire jamais");
  EXPECT_EQ(remark_key("rules", "perf", "src/cache.ts", claim), "K-8b38a7123909");
}

TEST(RemarkKey, RuleReferences) {
  struct Case {
    const char* claim;
    std::optional<std::string> want;
  };
  // The first reference in the text wins. One letter or nine before the hyphen is refused, as are
  // four digits after it, and a letter just before the reference spoils it even when accented.
  for (const auto& c : std::vector<Case>{{"see SEC-01 then PERF-002", "SEC-01"},
                                         {"S-01 alone", std::nullopt},
                                         {"ABCDEFGHI-01", std::nullopt},
                                         {"ABCD-1234", std::nullopt},
                                         {"éSEC-01", std::nullopt},
                                         {"no rule", std::nullopt}}) {
    auto r = rule_ref(c.claim);
    EXPECT_EQ(r ? std::optional<std::string>(std::string(*r)) : std::nullopt, c.want) << c.claim;
  }
}

TEST(RemarkKey, SameKeyForClaimsThatDifferOnlyInForm) {
  const auto k = [](const char* claim) { return remark_key("s", "k", "p", claim); };
  // Case, double spaces, the kind of apostrophe, the full stop and a trailing reference do not
  // affect the key, but accents do.
  EXPECT_EQ(k("Le cache n'expire pas."), k("le  CACHE n’expire pas (R-12)"));
  EXPECT_NE(k("Le cache expiré"), k("Le cache expire"));
  // Both claims normalise to "sec 01 fuite". The keys still differ because the rule reference,
  // found in capitals only, counts separately.
  EXPECT_NE(k("SEC-01 fuite"), k("sec-01 fuite"));
  EXPECT_EQ(normalise_claim("  À l'ÉTÉ — Ωmega  "), "à l été ωmega");
}

TEST(RemarkKey, IdsAndKeys) {
  for (const char* t : {"R-1", "R-0042", "R-007"}) EXPECT_TRUE(is_note_id(t)) << t;
  for (const char* t : {"R-", "R-1a", "r-1", "R-1 ", "R-12a"}) EXPECT_FALSE(is_note_id(t)) << t;
  EXPECT_TRUE(is_remark_key("K-0123456789ab"));
  for (const char* t : {"K-0123456789AB", "K-0123456789a", "K-0123456789abc", "k-0123456789ab"})
    EXPECT_FALSE(is_remark_key(t)) << t;
}

TEST(RemarkKey, NotesAndViews) {
  auto note = parse_json(R"({"id":"R-1","source":"rules","kind":"perf","at":{"path":"src/cache.ts"},
                            "claim":"Le cache API-12 n'expire jamais (R-3)."})");
  EXPECT_EQ(key_of_note(note), "K-8b38a7123909");
  // A claim of the wrong type counts as empty, just like the missing fields.
  EXPECT_EQ(key_of_note(parse_json(R"({"claim":5})")), remark_key("", "", "", ""));
  // A stored key is used only if well formed. Capital hex digits are not, so the key is computed
  // afresh, whereas the next one is kept although its claim would give another.
  EXPECT_EQ(note_key(parse_json(R"({"key":"K-ABCDEF012345","claim":"x"})")), remark_key("", "", "", "x"));
  EXPECT_EQ(note_key(parse_json(R"({"key":"K-0123456789ab","claim":"x"})")), "K-0123456789ab");

  auto view = parse_json(R"({"notes":[{"id":"R-1","key":5,"claim":"a","z":1},"text",{"id":"R-2","claim":"b"}]})");
  // The result counts the notes that were given a key: the 5 is replaced in its place, the bare
  // text is passed over, and R-2 gains one. A second pass finds nothing to do.
  EXPECT_EQ(assign_keys(view), 2u);
  EXPECT_EQ(vintrel_test::keys_of(view["notes"][0]), (std::vector<std::string>{"id", "key", "claim", "z"}));
  EXPECT_EQ(view["notes"][2]["key"], remark_key("", "", "", "b"));
  EXPECT_EQ(assign_keys(view), 0u);
}

TEST(NoteRefs, Cleaning) {
  // Titles have their blanks collapsed, and the later of the two R-3 entries wins. R-0, r-4 and
  // the blank R-5 provide no usable title.
  const auto titles = NoteTitles::of(parse_json(
      R"({"notes":[{"id":"R-1","title":"Cache"},{"id":"R-2","title":" Retry \n now "},{"id":"R-3","title":"C"},
                   {"id":"R-0","title":"zero"},{"id":"r-4","title":"low"},{"id":"R-5","title":"  "},
                   {"id":"R-6","title":"voir R-2"},{"id":"R-3","title":"Later"}]})"));
  struct Case {
    const char* in;
    const char* out;
  };
  // One unknown id turns a whole list into the general phrase, with a capital at the start of a
  // text or line or after a colon. Brackets that merely point to a remark are removed. A title's
  // own references are replaced too, even known ones: R-6 does not show the title of R-2.
  for (const auto& c : std::vector<Case>{
           {"  sans référence  ", "  sans référence  "},
           {"voir R-1 et R-2", "voir « Cache » et « Retry now »"},
           {"R-1, R-2, R-3", "« Cache », « Retry now » et « Later »"},
           {"R-1, R-2 ou R-9 sont liés", "D'autres remarques sont liés"},
           {"comme R-9 le dit", "comme une autre remarque le dit"},
           {"Constat : R-9", "Constat : Une autre remarque"},
           {"a\nR-9 ici", "a\nUne autre remarque ici"},
           {"Lent (voir R-3) ici", "Lent ici"},
           {"Lent (voir aussi R-3, plus loin).", "Lent."},
           {"Lent (cf. R-3) (see R-3) (R-3 surtout).", "Lent."},
           {"Lent (see also R-1).", "Lent (see also « Cache »)."},
           {"(surtout R-1)", "(surtout « Cache »)"},
           {"R-1 and R-2", "« Cache » et « Retry now »"},
           {"R-1 / R-2", "« Cache » / « Retry now »"},
           {"R-12abc reste", "R-12abc reste"},
           {"  R-1  ", "« Cache »"},
           {"R-0 et R-4", "D'autres remarques"},
           {"R-5", "Une autre remarque"},
           {"R-6", "« voir une autre remarque »"},
       }) {
    EXPECT_EQ(titles.clean(c.in), c.out) << c.in;
  }
  EXPECT_TRUE(NoteTitles::of(parse_json("[]")).empty());
}

TEST(Placement, LocationPrefix) {
  EXPECT_EQ(location_prefix("src/a.ts", 10, 12, Side::Head), "`src/a.ts:10-12`");
  EXPECT_EQ(location_prefix("src/a.ts", 10, 10, Side::Head), "`src/a.ts:10`");
  // The suffix for the base side goes with a line number; the path alone never gets it.
  EXPECT_EQ(location_prefix("src/a.ts", 10, std::nullopt, Side::Base), "`src/a.ts:10` (avant la MR)");
  EXPECT_EQ(location_prefix("src/a.ts", std::nullopt, std::nullopt, Side::Base), "`src/a.ts`");
}

}  // namespace
}  // namespace vintrel_core::review
