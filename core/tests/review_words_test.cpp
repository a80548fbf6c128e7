// Wording checks of reviewer texts and the folding that compares texts.
#include <gtest/gtest.h>

#include "core/review/words.hpp"

namespace vintrel_core::review {
namespace {

TEST(Words, Folding) {
  // The no-break space counts as white space, and a text of white space alone squeezes to nothing.
  EXPECT_EQ(squeeze(" \t\n\u00a0 "), "");
  // Words of any script, between white space of any kind, ill-formed bytes read as U+FFFD.
  for (const auto& [in, out] : std::vector<std::pair<std::string, std::string>>{
           {"a", "a"},
           {"  a  b\t\tc\n", "a b c"},
           {"\u00e9t\u00e9\u2003\u3000x\u0085y\u202fz", "\u00e9t\u00e9 x y z"},
           {"\x1f\x1c a", "\x1f\x1c a"},
           {"caf\xe9 \xff\xfe  b", "caf\ufffd \ufffd\ufffd b"},
           {"a\u200b\u200bb", "a\u200b\u200bb"},
       })
    EXPECT_EQ(squeeze(in), out) << in;
  // Both sides go through plain(), so this checks that the two spellings compare equal, not what
  // the folded form looks like.
  EXPECT_EQ(plain("« *L’Été* » `x`"), plain("l'été x"));
  EXPECT_EQ(plain("  « **Cache** »  "), "cache");
  EXPECT_TRUE(holds("Le cache expire. Ensuite", "le cache expire.  "));
  // The final punctuation of the searched text is dropped, so "expire!" is found before "vite".
  EXPECT_TRUE(holds("Le cache   expire vite", "Le CACHE expire!"));
  // A search text that folds to nothing is held by no text, rather than by all of them.
  EXPECT_FALSE(holds("anything", " ... !?"));
  EXPECT_FALSE(holds("anything", ""));
}

TEST(Words, Provenance) {
  struct Case {
    const char* text;
    std::optional<std::string> quoted;
  };
  // The quoted words are the matched part in the writer's own spelling, capitals and curly
  // apostrophe included, so that the reviewer can find them. The last two rows are near misses:
  // "jamais" and "prescrit par" alone say nothing about who wrote the text.
  for (const auto& c : std::vector<Case>{
           {"Ce commentaire a été écrit par une IA", "Ce commentaire a été écrit"},
           {"Il a été écrit par une IA, hélas", "écrit par une IA"},
           {"Texte rédigé par l'IA.", "rédigé par l'IA"},
           {"Texte RÉDIGÉ AVEC ChatGPT", "RÉDIGÉ AVEC ChatGPT"},
           {"written by an AI", "written by an AI"},
           {"Bravo ✨", "✨"},
           {"L’IA pense que c'est faux", "L’IA pense"},
           {"Le cache n'expire jamais.", std::nullopt},
           {"prescrit par le médecin", std::nullopt},
       }) {
    auto p = provenance(c.text);
    if (!c.quoted) {
      EXPECT_FALSE(p) << c.text;
      continue;
    }
    ASSERT_TRUE(p) << c.text;
    EXPECT_EQ(*p, "« " + *c.quoted + " » says an AI wrote it: write as the reviewer, with nothing about who wrote it");
  }
}

TEST(Words, LabelOpening) {
  struct Case {
    const char* text;
    std::optional<Label> label;
    std::optional<std::string> words;
  };
  // The opening is compared with the words of the comment's own label, so "Question" passes under
  // Fix or with no label. A list dash, bold marks and a no-break space before the colon do not
  // hide it. A longer word such as "Questions", or a label word after the first sentence, is no
  // opening.
  for (const auto& c : std::vector<Case>{
           {"- Question : pourquoi ?", Label::Ask, "Question"},
           {"Question\u00a0: pourquoi ?", Label::Ask, "Question"},
           {"**Question**: pourquoi ?", Label::Ask, "Question"},
           {"Questions sur le cache", Label::Ask, std::nullopt},
           {"À corriger, le cache", Label::Fix, "À corriger"},
           {"Petite suggestion : renomme", Label::Sug, "Petite suggestion"},
           {"Suggestion rapide, renomme", Label::Sug, "Suggestion rapide"},
           {"Renomme. Suggestion : x", Label::Sug, std::nullopt},
           {"Question : x", std::nullopt, std::nullopt},
           {"Question : x", Label::Fix, std::nullopt},
       }) {
    auto p = label_opening(c.text, c.label);
    if (!c.words) {
      EXPECT_FALSE(p) << c.text;
      continue;
    }
    ASSERT_TRUE(p) << c.text;
    EXPECT_EQ(*p, "the word opens with « " + *c.words +
                      " », which the comment's label already shows above it: start with what the "
                      "author should do or answer");
  }
}

TEST(Words, WordProblemsInOrder) {
  // Three words are refused and the four of the next check pass, so four is the minimum.
  EXPECT_EQ(word_problems("Trop court ici", std::nullopt, 100),
            (std::vector<std::string>{"3 word(s) is too short to be understood alone: say what "
                                      "the author should do or answer, in a full sentence"}));
  EXPECT_TRUE(word_problems("Quatre mots bien écrits", std::nullopt, 100).empty());
  const std::string text = "Renomme ce champ partout.";  // 25 characters
  // The limit is inclusive: 25 characters pass at 25 and fail at 24.
  EXPECT_TRUE(word_problems(text, std::nullopt, 25).empty());
  EXPECT_EQ(word_problems(text, std::nullopt, 24),
            (std::vector<std::string>{"25 characters, at most 24: keep what the author needs, drop the rest"}));
  // The problems come in a fixed order: provenance, label opening, length. The length counts
  // characters, not bytes: this text has 28 characters but 31 bytes in UTF-8, since each "é" takes
  // two.
  auto all = word_problems("Question : généré par Claude", Label::Ask, 10);
  ASSERT_EQ(all.size(), 3u);
  EXPECT_TRUE(all[0].starts_with("« généré par Claude »"));
  EXPECT_TRUE(all[1].starts_with("the word opens with « Question »"));
  EXPECT_TRUE(all[2].starts_with("28 characters"));
}

TEST(Words, Retours) {
  // A blank word gives this one problem and no others, even with a label set.
  EXPECT_EQ(
      retour_word_problems(" \n ", Label::Fix, std::nullopt, {}),
      (std::vector<std::string>{"the retour needs the reviewer's word: one or two sentences saying what the author "
                                "should do or answer (the remark's parts go with it on their own)"}));
  const std::vector<Point> claim{{PointKind::Claim, "Le cache n'expire jamais."}};
  auto rep =
      retour_word_problems("Attention : le cache n'expire jamais. Ajoute un TTL.", std::nullopt, std::nullopt, claim);
  ASSERT_EQ(rep.size(), 1u);
  // The quotation is the claim as it is printed, with its capital and full stop, and not the
  // reviewer's sentence that begins with "Attention".
  EXPECT_EQ(rep[0],
            "this sentence « Le cache n'expire jamais. » repeats the claim printed below it: "
            "keep only what you ask the author (what they should do or answer)");
  // The same words between guillemets are a citation and pass.
  EXPECT_TRUE(
      retour_word_problems("Comme dit « le cache n'expire jamais », ajoute un TTL.", std::nullopt, std::nullopt, claim)
          .empty());
  // The sentence rule: a part of more than four content words mostly repeated.
  const std::vector<Point> impact{{PointKind::Impact, "Les sessions expirées restent servies aux clients mobiles"}};
  // "Clients", "mobiles", "sessions", "expirées" and "servies" all come back in another order; of
  // the impact's longer words just "restent" is missing. Here the message quotes the reviewer's
  // own sentence, without its full stop.
  auto s =
      restated("Ajoute un TTL. Les clients mobiles reçoivent des sessions expirées servies.", std::nullopt, impact);
  ASSERT_TRUE(s);
  EXPECT_TRUE(
      s->starts_with("this sentence « Les clients mobiles reçoivent des sessions expirées servies » "
                     "repeats the Conséquence printed below it"))
      << *s;
  // A short title is only caught whole.
  EXPECT_FALSE(restated("Le cache du module est lent, vraiment.", std::string("Cache lent module"), {}));
  // A long quotation is cut to 120 characters: 119 letters and the ellipsis.
  const std::string long_sentence(200, 'a');
  auto ex = restated(long_sentence + " fin", std::string(long_sentence), {});
  ASSERT_TRUE(ex);
  EXPECT_NE(ex->find("« " + std::string(119, 'a') + "… » repeats the title printed above it"), std::string::npos);
}

}  // namespace
}  // namespace vintrel_core::review
