// The text measures of the readability lint.
#include <gtest/gtest.h>

#include "view/readability.hpp"

namespace vintrel_view::readability {
namespace {

// A run of signs without a letter or digit is no word: "— ->" gives 0 and "été ?" gives 1. The
// no-break spaces U+00A0 and U+202F separate words, but the thin space U+2009 does not.
TEST(Readability, Words) {
  const std::pair<const char*, std::size_t> cases[] = {
      {"a  b", 2},   {"— ->", 0},  {"a\u2009b", 1}, {"l'API 2.0", 2}, {"", 0}, {"a\u00a0b\u202fc", 3},
      {" R-12 ", 1}, {"été ?", 1},
  };
  for (const auto& [t, n] : cases) EXPECT_EQ(words(t), n) << t;
  // The count is in characters, not bytes: "été" takes five bytes in UTF-8 and counts 3.
  EXPECT_EQ(chars("été"), 3u);
}

// An end mark closes a sentence when a space follows, no-break space included. So "1.2" does not
// split, "Fin." keeps its last period, and "Vraiment ?! Oui" leaves the space before the marks in
// its first part.
TEST(Readability, Sentences) {
  using V = std::vector<std::string_view>;
  const std::pair<const char*, V> cases[] = {
      {"Bonjour. Ça va", {"Bonjour", "Ça va"}},  {"Fin.", {"Fin."}}, {"Version 1.2 sortie", {"Version 1.2 sortie"}},
      {"Vraiment ?! Oui", {"Vraiment ", "Oui"}}, {"... ", {}},       {"a: b; c", {"a: b; c"}},
      {"Un.\u00a0Deux", {"Un", "Deux"}},         {"", {}},
  };
  for (const auto& [t, want] : cases) EXPECT_EQ(sentences(t), want) << t;
  EXPECT_EQ(prose_shape(""), (std::pair<std::size_t, std::size_t>{0, 0}));
  // The pair is the number of sentences, then the words of the longest: 2 sentences, of 2 and 3
  // words, give {2, 3}.
  EXPECT_EQ(prose_shape("Un deux. Trois quatre cinq."), (std::pair<std::size_t, std::size_t>{2, 3}));
  EXPECT_EQ(prose_limits("proof"), (std::pair<std::size_t, std::size_t>{1, 15}));
  EXPECT_FALSE(prose_limits("Claim"));
}

TEST(Readability, CodeAndMarkdown) {
  // A code span becomes one space, so with the spaces around it three remain. A backtick without a
  // partner is left as it is.
  EXPECT_EQ(without_code("voir `x` ici"), "voir   ici");
  EXPECT_EQ(without_code("un ` seul"), "un ` seul");
  EXPECT_EQ(without_code("``"), " ");
  const std::pair<const char*, bool> cases[] = {
      {"a **b**", true},     {"a__b", true},        {"x - y", false},     {"- item", true},
      {"x\n  * item", true}, {"#hashtag", false},   {"####### x", false}, {"## titre", true},
      {"[doc](lien)", true}, {"`**gras**`", false}, {"[a](b c)", false},
  };
  for (const auto& [t, want] : cases) EXPECT_EQ(has_markdown(t), want) << t;
  // Bold is the one mark tolerated here; the same text counts as markdown above.
  EXPECT_FALSE(has_markdown_except_bold("a **b**"));
  EXPECT_TRUE(is_path_line("src/a.ts:12"));
  EXPECT_FALSE(is_path_line("src/a.ts:0"));
  EXPECT_FALSE(is_path_line("src/a\u00a0b.ts:3"));
  EXPECT_FALSE(is_path_line("a:b:3"));
}

TEST(Readability, ConditionsAndLikelihoods) {
  const std::pair<const char*, bool> conditions[] = {
      {"Si la clé expire", true}, {"À condition que", true}, {"ainsi", false}, {"s’il pleut", true}, {"`si`", false},
  };
  for (const auto& [t, want] : conditions) EXPECT_EQ(has_condition(t), want) << t;
  // A condition excuses a vague likelihood only within its own sentence: "Rare. Si X, alors Y." is
  // still reported. The result keeps the case of the text.
  const std::pair<const char*, const char*> likelihoods[] = {
      {"Ce cas est peu probable.", "peu probable"},
      {"Peu probable si le cache est froid.", nullptr},
      {"Rare. Si X, alors Y.", "Rare"},
      {"rarement", "rarement"},
      {"`rare` ici", nullptr},
      {"Un FAIBLE RISQUE reste", "FAIBLE RISQUE"},
  };
  for (const auto& [t, want] : likelihoods) {
    const auto got = vague_likelihood(t);
    if (want) EXPECT_EQ(got, want) << t;
    else EXPECT_FALSE(got) << t;
  }
}

TEST(Readability, IdsAndIdentifiers) {
  // An id must stand alone: a letter before it, or a letter or a further "-2" after it, rules it
  // out. A hyphen before "section" is accepted, a letter is not.
  const std::pair<const char*, const char*> ids[] = {
      {"voir R-12", "R-12"},
      {"`R-12`", nullptr},
      {"XR-1", nullptr},
      {"R-1a", nullptr},
      {"R-1-2", nullptr},
      {"cf. §4.2 puis R-3", "R-3"},
      {"SECTION 3", "SECTION 3"},
      {"sous-section 3", "section 3"},
      {"subsection 3", nullptr},
      {"la section\u00a07.1 dit", "section\u00a07.1"},
      {"X-4.", "X-4"},
  };
  for (const auto& [t, want] : ids) {
    const auto got = id_reference(t);
    if (want) EXPECT_EQ(got, want) << t;
    else EXPECT_FALSE(got) << t;
  }
  // The kind of identifier outranks its position: in "appeler refresh() puis cache_id" the later
  // `cache_id` is returned.
  const std::pair<const char*, const char*> idents[] = {
      {"isValid", "isValid"},
      {"le hook useEffect", "useEffect"},
      {"iPhone macOS PageView", nullptr},
      {"CACHE_TTL_MS", "CACHE_TTL_MS"},
      {"refresh()", "refresh()"},
      {"a.b(", "a.b("},
      {"refresh(x)", nullptr},
      {"cache.ts", "cache.ts"},
      {"src/a/b.json", "src/a/b.json"},
      {"Node.js", nullptr},
      {"next.js", "next.js"},
      {"appeler refresh() puis cache_id", "cache_id"},
      {"`isValid`", nullptr},
  };
  for (const auto& [t, want] : idents) {
    const auto got = identifier(t);
    if (want) EXPECT_EQ(got, want) << t;
    else EXPECT_FALSE(got) << t;
  }
}

}  // namespace
}  // namespace vintrel_view::readability
