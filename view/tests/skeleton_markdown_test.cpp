// Acceptance criteria from merge-request descriptions, lead labels and plain inline text.
#include "view/skeleton/markdown.hpp"

#include <gtest/gtest.h>

namespace vintrel_view::skeleton::markdown {
namespace {

// A criterion as the tables below write it: text, section ("" for none), line.
struct Want {
  std::string text;
  std::string section;
  // Counted from 1 over the whole description, skipped lines included. An item that spans several
  // lines reports the line it starts on.
  std::uint32_t line;
};

// Runs the parser and flattens its result for the tables. The ids are checked here, so no table
// lists them: they must run MR-1, MR-2 and on without gaps, in the order of the result.
std::vector<Want> got(std::string_view description) {
  std::vector<Want> out;
  const auto criteria = criteria_of(description);
  for (std::size_t i = 0; i < criteria.size(); ++i) {
    EXPECT_EQ(criteria[i].id, "MR-" + std::to_string(i + 1));
    // An absent section and an empty one both become "" here, so the tables can't tell them apart;
    // BoxesAreKept checks the absent case on the optional itself.
    out.push_back({criteria[i].text, criteria[i].section.value_or(""), criteria[i].line});
  }
  return out;
}

// gtest compares whole vectors of Want, which needs this operator in the namespace of Want, where
// argument-dependent lookup finds it.
bool operator==(const Want& a, const Want& b) { return a.text == b.text && a.section == b.section && a.line == b.line; }
void PrintTo(const Want& w, std::ostream* os) { *os << "{" << w.text << " | " << w.section << " | " << w.line << "}"; }

TEST(CriteriaOf, DescriptionsToCriteria) {
  struct Case {
    const char* what;
    std::string description;
    std::vector<Want> criteria;
  };
  const std::vector<Case> cases = {
      {"bullets under a French heading",
       "Intro\n\n## Critères d'acceptation\n- Le panier se vide\n- Le total est à zéro\n* Un message s'affiche\n",
       {{"Le panier se vide", "Critères d'acceptation", 4},
        {"Le total est à zéro", "Critères d'acceptation", 5},
        {"Un message s'affiche", "Critères d'acceptation", 6}}},
      {"paragraphs of a section without bullets",
       "## What changed\nThe cart now\nempties itself.\n\nTotals are recomputed.\n",
       {{"The cart now empties itself.", "What changed", 2}, {"Totals are recomputed.", "What changed", 5}}},
      {"a bullet wins over the paragraphs",
       "## What changed\nSome prose.\n\n- Only this\n",
       {{"Only this", "What changed", 4}}},
      {"a checklist section gives nothing", "## Checklist\n- [x] Tests pass\n- [ ] Docs\n", {}},
      {"boxes outside any classed section",
       "- [x] Tests unitaires ajoutés\n- [ ] Le bouton est désactivé hors ligne\n- [ ] Pipeline vert\n",
       {{"Le bouton est désactivé hors ligne", "", 2}}},
      {"plain bullets outside a classed section", "## Notes\n- a remark\n- another\n", {}},
      {"a sub-heading inherits, a sibling ends it",
       "## Acceptance criteria\n### Backend\n- API returns 404\n## Notes\n- not this\n",
       {{"API returns 404", "Backend", 3}}},
      {"continuation lines join the bullet",
       "## Critères\n- first part\n  second part\nnot indented\n",
       {{"first part second part", "Critères", 2}}},
      {"code fences and comments are skipped",
       "## Critères\n```\n- in code\n```\n<!-- template\n- in comment\n-->\n- real <!-- hidden --> one\n",
       {{"real  one", "Critères", 8}}},
      {"a bold line acts as a heading", "**Critères :**\n- one\n", {{"one", "Critères", 2}}},
      {"an indented bold line continues the bullet",
       "## Critères\n- one\n  **Critères :**\n",
       {{"one **Critères :**", "Critères", 2}}},
      {"an underlined heading", "Critères\n--------\n- one\n", {{"one", "Critères", 3}}},
      {"empty items are dropped", "## Critères\n- [ ]\n- ...\n- kept\n", {{"kept", "Critères", 4}}},
      {"numbers have no gaps around process items",
       "- [ ] first\n- [x] lint ok\n- [ ] second\n",
       {{"first", "", 1}, {"second", "", 3}}},
      {"trailing backslashes and quotes", "## What changes\n> quoted line\\\\\n", {{"quoted line", "What changes", 2}}},
      {"CRLF line ends", "## Critères\r\n- un\r\n- deux\r\n", {{"un", "Critères", 2}, {"deux", "Critères", 3}}},
      {"paragraphs before the first heading", "Just prose.\n", {}},
      {"tables and images are not paragraphs",
       "## What changed\n| a | b |\n![shot](x.png)\nText\n",
       {{"Text", "What changed", 4}}},
  };
  for (const auto& c : cases) EXPECT_EQ(got(c.description), c.criteria) << c.what;
}

TEST(CriteriaOf, BoxesAreKept) {
  // The first two bullets stand before any heading and are kept for their boxes alone; the last
  // has no box and is kept for its section.
  const auto c = criteria_of("- [x] done thing\n- [ ] open thing\n## Critères\n- plain\n");
  ASSERT_EQ(c.size(), 3u);
  EXPECT_EQ(c[0].box, Box::Ticked);
  EXPECT_EQ(c[1].box, Box::Empty);
  EXPECT_EQ(c[2].box, Box::None);
  EXPECT_FALSE(c[0].section);
}

TEST(Normalise, FoldsAccentsAndPunctuation) {
  EXPECT_EQ(normalise("Critères d'acceptation"), "criteres d acceptation");
  EXPECT_EQ(normalise("What's changed?"), "what s changed");
  // Ligatures unfold into two letters and ú loses its accent, but ñ keeps its tilde.
  EXPECT_EQ(normalise("ŒUVRE Æther ñandú"), "oeuvre aether ñandu");
  EXPECT_EQ(normalise("  ...  "), "");
}

TEST(LeadLabel, BoldLeadsFollowedByPunctuation) {
  struct Case {
    std::string line;
    std::optional<std::string> label;
  };
  // A label needs punctuation or the end of the line after the bold part, or a colon inside it.
  // The last two rows fix the limit: 60 characters still make a label, 61 don't.
  const std::vector<Case> cases = {
      {"**Accessibilité** : le focus reste visible", "Accessibilité"},
      {"**Objectif:** réduire", "Objectif"},
      {"  **Objectif** - réduire", "Objectif"},
      {"**Objectif** — réduire", "Objectif"},
      {"**Objectif**", "Objectif"},
      {"**Objectif** réduire", std::nullopt},
      {"** ** : x", std::nullopt},
      {"**[La doc](x.md)** : lire", "La doc"},
      {"no bold", std::nullopt},
      {"**" + std::string(61, 'a') + "** :", std::nullopt},
      {"**" + std::string(60, 'a') + "** :", std::string(60, 'a')},
  };
  for (const auto& c : cases) EXPECT_EQ(lead_label(c.line), c.label) << c.line;
}

TEST(PlainInline, LinksCodeAndBold) {
  EXPECT_EQ(plain_inline("Voir [la doc](docs/setup.md) et `cfg.yml`  ici"), "Voir la doc et cfg.yml ici");
  // A space in the target means this isn't read as a link, so the text stays whole.
  EXPECT_EQ(plain_inline("[la doc](docs/a b.md)"), "[la doc](docs/a b.md)");
  // A backtick without a partner is dropped as well, and the spaces around it collapse to one.
  EXPECT_EQ(plain_inline("**gras** et ` seul"), "gras et seul");
  // The link text starts at the nearest opening bracket, so the first one stays as plain text.
  EXPECT_EQ(plain_inline("[a [b](c)"), "[a b");
}

}  // namespace
}  // namespace vintrel_view::skeleton::markdown
