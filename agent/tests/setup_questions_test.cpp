// The question checks of the set-up server and the invisible-character scan they share with
// the proposal checks.
#include <gtest/gtest.h>

#include "agent/invisible.hpp"
#include "agent/mcp/setup/questions.hpp"

namespace vintrel_agent::mcp::setup {
namespace {

using Texts = std::vector<std::string>;

// The description stays unset; a test that needs one assigns it to the option afterwards.
QuestionOption opt(std::string id, std::string label = "Choix", bool recommended = false) {
  return {std::move(id), std::move(label), std::nullopt, recommended};
}

// A question that passes each check as long as its id is new and not blank: two options, one of
// them recommended. Tests copy it and break one thing, so an error they see comes from that change
// alone.
Question single(std::string id) {
  Question q;
  q.id = std::move(id);
  q.header = "Priorités";
  q.text = "Que regarder d'abord ?";
  q.kind = QuestionKind::Single;
  q.options = {opt("a", "Sécurité", true), opt("b", "Tests")};
  return q;
}

// A text question must have no options, so the list stays empty. It passes the checks under a new,
// non-blank id.
Question text_question(std::string id) {
  Question q;
  q.id = std::move(id);
  q.header = "Nom";
  q.text = "Quel nom ?";
  q.kind = QuestionKind::Text;
  return q;
}

// Each round gets the same id, "q-x". The checks tested here work on the number of rounds and on
// the questions inside them, so that repetition does no harm.
Ask round(std::vector<Question> qs) { return {"q-x", std::move(qs), "2026-01-01T00:00:00.000Z"}; }

// Builds the history of a session. The ids join round and position, such as r0q0 or r1q3, so none
// repeats: answered(2, 4) gives eight distinct questions in two rounds.
std::vector<Ask> answered(std::size_t rounds, std::size_t per_round) {
  std::vector<Ask> out;
  for (std::size_t r = 0; r < rounds; ++r) {
    std::vector<Question> qs;
    for (std::size_t i = 0; i < per_round; ++i) qs.push_back(single("r" + std::to_string(r) + "q" + std::to_string(i)));
    out.push_back(round(std::move(qs)));
  }
  return out;
}

TEST(SetupInvisible, FirstFindingWithItsLine) {
  struct Case {
    std::string text;
    std::optional<std::string> found;
  };
  const std::vector<Case> cases = {
      {"a\tb\nc\r\nd", std::nullopt},
      {"ab\rc", "line 1 holds the control or invisible character U+000D; remove it"},
      {"ab\r", "line 1 holds the control or invisible character U+000D; remove it"},
      {"one\ntwo\nth\u200Bree\x07", "line 3 holds the control or invisible character U+200B; remove it"},
      {"\xEF\xBB\xBFtitle", "line 1 holds the control or invisible character U+FEFF; remove it"},
      {std::string("a\0b", 3), "line 1 holds the control or invisible character U+0000; remove it"},
      {"tag \xF3\xA0\x81\x81", "line 1 holds the control or invisible character U+E0041; remove it"},
      {"x\n\xE2\x80\xA8", "line 2 holds the control or invisible character U+2028; remove it"},
      {"é ü « » — ✓", std::nullopt},
  };
  for (const auto& c : cases) EXPECT_EQ(invisible::first_invisible_char(c.text), c.found) << c.text;
}

// A text shown to the reviewer may hold emoji as they are written (an arrow emoji with its presentation selector, a
// family joined by U+200D); the same characters outside an emoji sequence, or repeated to carry hidden data, are
// refused. The set-up texts refuse them all.
TEST(SetupInvisible, EmojiSequencesAreShownTextOfTheReview) {
  const std::string refused = "line 1 holds the control or invisible character U+";
  struct Case {
    std::string text;
    std::optional<std::string> shown;  // what the review's check finds
  };
  // A joiner passes only between two emoji, so one after a letter, or after an emoji with nothing
  // behind it, is refused. A presentation selector needs an emoji before it and may come once: the
  // second U+FE0F in a row is the finding. Other selectors, such as U+FE01, are refused even after
  // an emoji. The U+202E case shows that the scan goes on after a valid sequence.
  const std::vector<Case> cases = {
      {"\u2B06\uFE0F Upgrade dependencies", std::nullopt},
      {"\u26A0\uFE0F Attention", std::nullopt},
      {"\U0001F468\u200D\U0001F469\u200D\U0001F467", std::nullopt},
      {"\U0001F3F3\uFE0F\u200D\U0001F308", std::nullopt},
      {"\u2764\uFE0E", std::nullopt},
      {"LGTM\u200D", refused + "200D; remove it"},
      {"\U0001F600\u200D", refused + "200D; remove it"},
      {"Merge\u200D it", refused + "200D; remove it"},
      {"a\uFE0F", refused + "FE0F; remove it"},
      {"\uFE0F at first", refused + "FE0F; remove it"},
      {"\u26A0\uFE0F\uFE0F", refused + "FE0F; remove it"},
      {"\U0001F600\uFE01", refused + "FE01; remove it"},
      {"\U0001F600\U000E0100", refused + "E0100; remove it"},
      {"\u26A0\uFE0F\u202E", refused + "202E; remove it"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(invisible::first_hidden_char(c.text), c.shown) << c.text;
    // This runs for the accepted emoji texts too: the set-up check has no exception for them and
    // must find something in each case.
    EXPECT_TRUE(invisible::first_invisible_char(c.text)) << c.text << " passed the set-up check";
  }
}

TEST(SetupInvisible, ValuesAndYamlEscapes) {
  // The doubled backslash leaves the escape in the JSON text, and the parser turns it into the
  // real character. Key and value each hold one; the key's U+200B is expected, so keys are scanned
  // as well as values.
  const auto v = vintrel_core::json::Value::parse("{\"k\\u200Bey\": \"v\\u2060\"}");
  EXPECT_EQ(invisible::first_invisible_in_value(v),
            "line 1 holds the control or invisible character U+200B; remove it");
  Texts errors;
  const std::string yaml = "name: \"a\\u200Bb\"\n";
  EXPECT_EQ(invisible::first_invisible_char(yaml), std::nullopt);  // the raw text is plain ASCII
  invisible::check_value_escapes(yaml, ".review/zones.yml", errors);
  EXPECT_EQ(errors, Texts{".review/zones.yml: a value with an escape: line 1 holds the control or invisible character "
                          "U+200B; remove it"});
  errors.clear();
  // YAML that does not parse adds no message here. The syntax error is reported by propose itself,
  // as "invalid YAML", so this check must not add a second one.
  invisible::check_value_escapes("key: [unclosed", ".review/zones.yml", errors);
  EXPECT_TRUE(errors.empty());
}

TEST(SetupQuestions, RoundLimits) {
  const Texts too_many = {
      "too many questions (4 already asked; at most 12 in 4 rounds): decide yourself and call propose"};
  // Four rounds of one question use up the rounds while only 4 of 12 questions are asked. The
  // message counts questions, even when the round limit is the one reached.
  EXPECT_EQ(validate_questions(answered(4, 1), {single("n")}), too_many);
  const Texts eleven = {
      "too many questions (11 already asked; at most 12 in 4 rounds): decide yourself and call propose"};
  // 2 x 4 + 3 = 11 questions in three rounds, so a fourth round is still free. Two more would make
  // 13 and are refused; one more makes exactly 12 and passes.
  auto eleven_asked = answered(2, 4);
  eleven_asked.push_back(round({single("x1"), single("x2"), single("x3")}));
  EXPECT_EQ(validate_questions(eleven_asked, {single("n1"), single("n2")}), eleven);
  EXPECT_TRUE(validate_questions(eleven_asked, {single("n1")}).empty());
  // The limit check stops every other: a broken question beyond it gets only that error.
  Question broken = single("");
  // With an empty id and an empty header, this question would give errors of its own if the later
  // checks ran.
  broken.header = "";
  EXPECT_EQ(validate_questions(answered(4, 1), {broken}), too_many);

  EXPECT_EQ(validate_questions({}, {}), Texts{"ask 1 to 4 questions at a time"});
  // Unlike the session limit, the size of a call does not stop the other checks: the fifth
  // question's empty id is reported as well.
  auto five = validate_questions({}, {single("a"), single("b"), single("c"), single("d"), text_question("")});
  EXPECT_EQ(five, (Texts{"ask 1 to 4 questions at a time",
                         "question ``: the id must be non-empty and unique in the session"}));
}

TEST(SetupQuestions, IdsTextsAndOptions) {
  // Option ids are compared without surrounding spaces, so " a" repeats "a", whereas question ids
  // are compared as written. A label of one space counts as missing.
  Question dup_option = single("opts");
  dup_option.options = {opt("a", "A", true), opt(" a", "B"), opt("b", " ")};
  Question text_with_options = text_question("free");
  text_with_options.options = {opt("a")};
  // Without options two rules fail at once, the count and the recommendation, and both are
  // reported in that order.
  Question single_none = single("none");
  single_none.options.clear();
  Question two_recommended = single("two");
  two_recommended.options[1].recommended = true;
  // The rule of exactly one recommended option does not bind a multiple choice: none at all is
  // accepted.
  Question multi = single("multi");
  multi.kind = QuestionKind::Multi;
  multi.options[0].recommended = false;
  // Header and help each hold a hidden character, but one message is expected, for the header.
  Question hidden = single("hidden");
  hidden.header = "Prio\u200Brités";
  hidden.help = "aide\u200C";
  // The line number counts inside the field that holds the character, here the second line of the
  // description, not across the whole question.
  Question in_description = single("desc");
  in_description.options[1].description = "ligne un\nligne\u200B deux";
  // The header stays filled; the text is only spaces, which counts as empty.
  Question empty_header = single("empty");
  empty_header.text = "  ";

  const std::vector<Ask> before = {round({single("old")})};
  struct Case {
    Question q;
    Texts errors;
  };
  const std::vector<Case> cases = {
      {single("old"), {"question `old`: the id must be non-empty and unique in the session"}},
      {single(" old"), {}},  // ids are compared as written
      {single(" "), {"question ` `: the id must be non-empty and unique in the session"}},
      {dup_option,
       {"question `opts`: option ids must be non-empty and unique", "question `opts`: every option needs a label"}},
      {text_with_options, {"question `free`: a text question has no options"}},
      {single_none,
       {"question `none`: give 2 to 6 options", "question `none`: mark exactly one option as recommended"}},
      {two_recommended, {"question `two`: mark exactly one option as recommended"}},
      {multi, {}},
      {hidden, {"question `hidden`: line 1 holds the control or invisible character U+200B; remove it"}},
      {in_description, {"question `desc`: line 2 holds the control or invisible character U+200B; remove it"}},
      {empty_header, {"question `empty`: header and text must not be empty"}},
  };
  // Each question is checked alone against the same earlier round, so the cases do not affect each
  // other.
  for (const auto& c : cases) EXPECT_EQ(validate_questions(before, {c.q}), c.errors) << c.q.id;
  // Within one call the second use of an id is the one reported.
  EXPECT_EQ(validate_questions(before, {single("new"), single("new")}),
            Texts{"question `new`: the id must be non-empty and unique in the session"});
}

}  // namespace
}  // namespace vintrel_agent::mcp::setup
