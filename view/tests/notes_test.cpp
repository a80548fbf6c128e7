/*
 * Feeds JSON texts through the readers of Annotation, Proof, Note, Figure, Thread and ThreadSource
 * and compares what comes back. The tables hold pairs: an input, then either the JSON it is
 * written back as or the exact error message. A change of field order, of how an optional field is
 * treated or of an error's wording therefore shows up here as a text mismatch. The cases share no
 * state, and the macros for notes only assemble string literals. The depth test builds its value
 * in memory and calls Family::read directly.
 */
#include "view/model/notes.hpp"

#include <gtest/gtest.h>

#include "view/tests/record_cases.hpp"

namespace vintrel_view::model {
namespace {

using testing::expect_cases;
using testing::outcome;

// Input order is free; output follows the field order id, at, title, text, proofs, behaviors,
// screen, prov. An optional field given as null is left out when written, while an empty list is
// kept: proofs null vanishes, proofs [] stays. A required field has no such leeway: at given as
// null is a type error, not a missing field.
TEST(Annotation, ReadsAndWrites) {
  // An array is read by position, and the number in its length error is the index of the first
  // required field it does not reach. [] gives 1, since id at index 0 may be absent but at, at
  // index 1, may not. Four elements give 7: proofs, behaviors and screen at 4 to 6 are optional,
  // prov at 7 is required.
  expect_cases<Annotation>({
      {R"({"prov":{"k":"ai"},"text":"x","title":"t","at":{"path":"a.ts","line":3}})",
       R"({"at":{"path":"a.ts","line":3},"title":"t","text":"x","prov":{"k":"ai"}})"},
      {R"({"at":["a.ts"],"title":"t","text":"x","proofs":null,"prov":["ai"]})",
       R"({"at":{"path":"a.ts"},"title":"t","text":"x","prov":{"k":"ai"}})"},
      {R"({"at":["a.ts"],"title":"t","text":"x","proofs":[],"prov":["ai"]})",
       R"({"at":{"path":"a.ts"},"title":"t","text":"x","proofs":[],"prov":{"k":"ai"}})"},
      {R"({"at":["a.ts"],"title":"t","prov":["ai"]})", "missing field `text`"},
      {R"({"title":"t","text":"x"})", "missing field `at`"},
      {R"({"at":null})", "invalid type: null, expected struct Loc"},
      {"[]", "invalid length 1, expected struct Annotation with 8 elements"},
      {R"([null,["a.ts"],"t","x"])", "invalid length 7, expected struct Annotation with 8 elements"},
      {R"(["an",["a.ts"],"t","x",[["calc","Unit tests","ok"]],["b"],"sc",["exec"]])",
       R"({"id":"an","at":{"path":"a.ts"},"title":"t","text":"x","proofs":[{"k":"calc","label":"Unit tests","text":"ok"}],)"
       R"("behaviors":["b"],"screen":"sc","prov":{"k":"exec"}})"},
      {R"({"at":["a.ts"],"title":"t","text":"x","proofs":[{"k":"manual","label":"l","text":"t"}],"prov":["ai"]})",
       "unknown variant `manual`, expected one of `exec`, `calc`, `ai`"},
      {R"({"note":"x"})",
       "unknown field `note`, expected one of `id`, `at`, `title`, `text`, `proofs`, `behaviors`, "
       "`screen`, `prov`"},
  });
  // An enum value can be a string or a one-key map holding null, so {"calc":null} reads as calc
  // and is written back as the string. An unknown key is reported ahead of absent fields: by is
  // named although label and text are missing as well.
  expect_cases<Proof>({
      {R"({"k":{"calc":null},"label":"Unit tests","text":"t"})", R"({"k":"calc","label":"Unit tests","text":"t"})"},
      {R"({"k":null,"label":"l","text":"t"})", "invalid type: null, expected string or map"},
      {R"({"k":"ai","by":"x"})", "unknown field `by`, expected one of `k`, `label`, `text`, `ref`"},
      {R"(["exec","l"])", "invalid length 2, expected struct Proof with 4 elements"},
      {R"(["exec","l","t","X-1"])", R"({"k":"exec","label":"l","text":"t","ref":"X-1"})"},
  });
}

// Has no braces, so that a case can put one more field in front of it within the same object.
#define NOTE_MIN R"("id":"R-1","severity":"low","claim":"c","status":"proposed","prov":{"k":"ai"})"
// What the minimal note is written back as. Adding an optional field that is null, such as kind or
// figure, must still lead to exactly this text.
#define NOTE_OUT R"({"id":"R-1","severity":"low","claim":"c","status":"proposed","prov":{"k":"ai"}})"
// The argument must be a string literal, since it is joined to its neighbours by literal
// concatenation. It lands between status and prov, where the writer puts a figure, so the same
// macro can build the input and the expected output.
#define NOTE_WITH(figure) \
  R"({"id":"R-1","severity":"low","claim":"c","status":"proposed","figure":)" figure R"(,"prov":{"k":"ai"}})"

// Reading stops at the first bad value or unknown key, before absent fields are looked for:
// severity critical is reported although id, claim and prov are absent too. Absent fields are then
// named in field order: with id and status both left out, the message names id.
TEST(Note, ReadsAndWrites) {
  // Positions run from id at 0 to prov at 17. ["R-1"] fails at severity, index 3, as key and
  // source before it are optional. Eleven elements end at status, index 10, and the next required
  // field is prov, so the error says 17. A given value is written even when it is false or empty,
  // hence blocking false and alsoAt [] survive.
  expect_cases<Note>({
      {"{" NOTE_MIN "}", NOTE_OUT},
      {R"({"kind":null,)" NOTE_MIN "}", NOTE_OUT},
      {R"({"severity":null})", "invalid type: null, expected string or map"},
      {R"({"severity":{"medium":null},"id":"R-1","claim":"c","status":"verified","prov":{"k":"calc"}})",
       R"({"id":"R-1","severity":"medium","claim":"c","status":"verified","prov":{"k":"calc"}})"},
      {R"({"severity":"critical"})", "unknown variant `critical`, expected one of `high`, `medium`, `low`"},
      {R"({"blocking":"yes"})", "invalid type: string \"yes\", expected a boolean"},
      {R"({"blocking":false,)" NOTE_MIN "}",
       R"({"id":"R-1","severity":"low","claim":"c","status":"proposed","blocking":false,"prov":{"k":"ai"}})"},
      {R"({"id":"R-1","severity":"low","status":"proposed","prov":{"k":"ai"}})", "missing field `claim`"},
      {R"({"severity":"low","claim":"c","prov":{"k":"ai"}})", "missing field `id`"},
      {R"({"id":"R-1","severity":"low","claim":"c","status":"proposed"})", "missing field `prov`"},
      {R"({"id":"R-1","prov":null})", "invalid type: null, expected struct Prov"},
      {R"({"severityHint":"x"})",
       "unknown field `severityHint`, expected one of `id`, `key`, `source`, `severity`, `kind`, "
       "`title`, `claim`, `impact`, `proof`, `question`, `status`, `rejectionReason`, `blocking`, "
       "`at`, `alsoAt`, `figure`, `behaviors`, `prov`"},
      {R"(["R-1"])", "invalid length 3, expected struct Note with 18 elements"},
      {R"(["R-1",null,null,"high",null,null,"c",null,null,null,"verified"])",
       "invalid length 17, expected struct Note with 18 elements"},
      {R"(["R-1",null,null,"high",null,null,"c",null,null,null,"verified",null,null,null,null,null,null,["exec"]])",
       R"({"id":"R-1","severity":"high","claim":"c","status":"verified","prov":{"k":"exec"}})"},
      {R"({"alsoAt":[],)" NOTE_MIN "}",
       R"({"id":"R-1","severity":"low","claim":"c","status":"proposed","alsoAt":[],"prov":{"k":"ai"}})"},
      {R"({"kind":"ux","status":"rejected","rejectionReason":"r","key":"K-0","id":"R-1","severity":"low","claim":"c","prov":{"k":"ai"}})",
       R"({"id":"R-1","key":"K-0","severity":"low","kind":"ux","claim":"c","status":"rejected","rejectionReason":"r","prov":{"k":"ai"}})"},
      // Nothing links fields: a rejection reason on a verified note is carried as is.
      {R"({"rejectionReason":"r",)" NOTE_MIN "}",
       R"({"id":"R-1","severity":"low","claim":"c","status":"proposed","rejectionReason":"r","prov":{"k":"ai"}})"},
      {R"({"kind":"style",)" NOTE_MIN "}",
       "unknown variant `style`, expected one of `spec`, `regression`, `security`, `data`, "
       "`contract`, `test`, `deploy`, `perf`, `ux`, `scope`, `maintainability`"},
      {R"({"figure":null,)" NOTE_MIN "}", NOTE_OUT},
  });
}

// A failure inside any shape yields the same message, so the cause is lost to the caller: a
// missing after, a number for after, an unknown kind and a stray key all look alike.
TEST(Note, FiguresAreOneOfThreeShapes) {
  const char* no_match = "data did not match any variant of untagged enum Figure";
  // A values figure needs after as a string, and its null members vanish on writing. A flow figure
  // needs steps, though the list may be empty, so ["flow"] fails while steps [] passes. In array
  // form kind comes first, then the fields in written order: ["values",null,null,"200"] skips
  // label and before to reach after. A key of another shape is refused, such as steps in a values
  // figure.
  expect_cases<Note>({
      {NOTE_WITH(R"({"kind":"values","after":"200"})"), NOTE_WITH(R"({"kind":"values","after":"200"})")},
      {NOTE_WITH(R"({"after":"200","criterion":"AC1","kind":"values","label":null,"before":"401","expected":"200"})"),
       NOTE_WITH(R"({"kind":"values","before":"401","after":"200","expected":"200","criterion":"AC1"})")},
      {NOTE_WITH(R"({"kind":"values"})"), no_match},
      {NOTE_WITH(R"({"kind":"values","after":200})"), no_match},
      {NOTE_WITH(R"({"kind":"chart","after":"1"})"), no_match},
      {NOTE_WITH(R"({"kind":{"flow":null},"steps":[{"label":"A"},{"label":"B","tone":"ko"}]})"),
       NOTE_WITH(R"({"kind":"flow","steps":[{"label":"A"},{"label":"B","tone":"ko"}]})")},
      {NOTE_WITH(R"({"kind":"flow","steps":[]})"), NOTE_WITH(R"({"kind":"flow","steps":[]})")},
      {NOTE_WITH(R"({"kind":"flow","steps":[{"label":"A","tone":"absent"}]})"), no_match},
      {NOTE_WITH(R"({"kind":"flow","steps":[{"label":"A","tone":{"warn":null}}]})"),
       NOTE_WITH(R"({"kind":"flow","steps":[{"label":"A","tone":"warn"}]})")},
      {NOTE_WITH(R"({"kind":"files","groups":[{"label":"Sessions","paths":["src/auth/session.ts"]}]})"),
       NOTE_WITH(R"({"kind":"files","groups":[{"label":"Sessions","paths":["src/auth/session.ts"]}]})")},
      {NOTE_WITH(R"({"kind":"files","groups":[{"label":"Sessions","paths":["s.ts"]}],"note":"x"})"), no_match},
      {NOTE_WITH(R"(["values",null,null,"200"])"), NOTE_WITH(R"({"kind":"values","after":"200"})")},
      {NOTE_WITH(R"(["flow"])"), no_match},
      {NOTE_WITH(R"(["files","Topics",[["A",["a.ts"]]]])"),
       NOTE_WITH(R"({"kind":"files","label":"Topics","groups":[{"label":"A","paths":["a.ts"]}]})")},
      {NOTE_WITH(R"("values")"), no_match},
      {NOTE_WITH(R"({"label":"x"})"), no_match},
      {NOTE_WITH(R"({"kind":"values","after":"1","steps":[]})"), no_match},
  });
  // A figure is read alone with the same single message.
  EXPECT_EQ(outcome<Figure>(R"({"kind":"files","groups":[{"label":"g"}]})"), no_match);
  // A step can be an array as well, in the order label, note, code, tone.
  EXPECT_EQ(outcome<Figure>(R"({"kind":"flow","label":"L","steps":[["A","n","c","neutral"]]})"),
            R"({"kind":"flow","label":"L","steps":[{"label":"A","note":"n","code":"c","tone":"neutral"}]})");
}

// Only question and by are required. An array may stop after by, so five elements are enough,
// while two or four fail with 4, the index of by. Too many elements give a different message that
// counts what was given: 10, against nine fields.
TEST(Thread, ReadsAndWrites) {
  // The content of doc is free: an object, nested lists or a plain string come back as given, with
  // key order kept, so z stays ahead of a. Null counts as no doc and is not written.
  expect_cases<Thread>({
      {R"({"id":"Q-1","question":"why","answer":"because","status":"answered","by":"Relecteur","sources":["R-1"]})",
       R"({"id":"Q-1","question":"why","answer":"because","status":"answered","by":"Relecteur","sources":["R-1"]})"},
      {R"({"by":"me","question":"q"})", R"({"question":"q","by":"me"})"},
      {R"({"by":"me"})", "missing field `question`"},
      {R"({"question":"q"})", "missing field `by`"},
      {R"({"question":"q","by":"me","status":"closed"})",
       "unknown variant `closed`, expected one of `open`, `answered`, `cannot-answer`"},
      {R"({"asker":"x"})",
       "unknown field `asker`, expected one of `id`, `question`, `answer`, `status`, `by`, `at`, "
       "`note`, `sources`, `doc`"},
      {R"({"question":"q","by":"me","doc":null})", R"({"question":"q","by":"me"})"},
      {R"({"question":"q","by":"me","doc":{"format":"answer/2","lead":"x","blocks":[]}})",
       R"({"question":"q","by":"me","doc":{"format":"answer/2","lead":"x","blocks":[]}})"},
      {R"({"question":"q","by":"me","doc":{"z":1,"a":[true,-1,"s"],"m":{}}})",
       R"({"question":"q","by":"me","doc":{"z":1,"a":[true,-1,"s"],"m":{}}})"},
      {R"({"question":"q","by":"me","doc":"plain"})", R"({"question":"q","by":"me","doc":"plain"})"},
      {R"({"question":"q","by":"me","sources":[]})", R"({"question":"q","by":"me","sources":[]})"},
      {R"({"question":"q","by":"me","status":"cannot-answer","note":"n","at":["a.ts",1]})",
       R"({"question":"q","status":"cannot-answer","by":"me","at":{"path":"a.ts","line":1},"note":"n"})"},
      {"[]", "invalid length 1, expected struct Thread with 9 elements"},
      {R"([null])", "invalid length 1, expected struct Thread with 9 elements"},
      {R"([null,"q"])", "invalid length 4, expected struct Thread with 9 elements"},
      {R"([null,"q",null,null])", "invalid length 4, expected struct Thread with 9 elements"},
      {R"([null,"q",null,null,"me"])", R"({"question":"q","by":"me"})"},
      {R"([null,"q",null,null,"me",null,null,null,null,null])", "invalid length 10, expected fewer elements in array"},
  });
}

// All eight fields of the object form may be absent, so {} and [] both read as an empty source.
// Nine nulls fail because the array form has only eight positions. A line must be a whole,
// non-negative JSON number: -1, 12.5 and "12" are refused.
TEST(Thread, SourcesAreTextsOrAnswerSources) {
  const char* no_match = "data did not match any variant of untagged enum ThreadSource";
  expect_cases<ThreadSource>({
      {R"("R-1")", R"("R-1")"},
      {"{}", "{}"},
      {"[]", "{}"},
      {R"({"path":"src/a.ts","line":12})", R"({"path":"src/a.ts","line":12})"},
      {R"({"line":12,"path":"src/a.ts"})", R"({"path":"src/a.ts","line":12})"},
      {R"({"endLine":9,"line":3,"path":"p","criterion":"AC1","execution":"X-1","finding":"R-1","rule":"r","fact":"F-1"})",
       R"({"fact":"F-1","rule":"r","finding":"R-1","execution":"X-1","criterion":"AC1","path":"p","line":3,"endLine":9})"},
      {R"({"execution":null})", "{}"},
      {R"(["F-1"])", R"({"fact":"F-1"})"},
      {"5", no_match},
      {"null", no_match},
      {R"({"note":"x"})", no_match},
      {R"({"line":-1})", no_match},
      {R"({"line":12.5})", no_match},
      {R"({"line":"12"})", no_match},
      {R"([null,null,null,null,null,null,null,null,null])", no_match},
  });
  // The source's error surfaces unchanged, without the field name or list index. "a" reads as
  // text; the object fails on file, which is not one of its keys.
  EXPECT_EQ(outcome<Thread>(R"({"question":"q","by":"me","sources":["a",{"file":"x"}]})"), no_match);
}

// The value is built in memory, so no parse of a text comes first that could refuse it for its
// depth.
TEST(Thread, DocDeeperThanTheReaderAllowsIsRefused) {
  // Taken from the parser's defaults, so the test follows when that limit changes.
  const std::size_t limit = vintrel_core::json::ParseOptions{}.max_depth;
  auto nested = [](std::size_t depth) {
    vintrel_core::json::Value v = vintrel_core::json::Value::array();
    // Counts from 1 because the innermost empty array is already one level: nested(3) wraps it
    // twice and gives [[[]]].
    for (std::size_t i = 1; i < depth; ++i) {
      vintrel_core::json::Value outer = vintrel_core::json::Value::array();
      outer.push_back(std::move(v));
      // v was moved from just above and gets a new value here before the next round uses it.
      v = std::move(outer);
    }
    return v;
  };
  // Holds the two required fields, so doc alone decides whether the read succeeds.
  vintrel_core::json::Value thread = {{"question", "q"}, {"by", "me"}};
  thread["doc"] = nested(limit);
  // The thread object adds a level of its own, so the whole value is limit + 1 deep and still
  // accepted; one more level inside doc is refused.
  EXPECT_TRUE(Family::read<Thread>(thread).ok());
  thread["doc"] = nested(limit + 1);
  auto r = Family::read<Thread>(thread);
  // Must stop the test on success, since the next line reads the error.
  ASSERT_FALSE(r.ok());
  EXPECT_EQ(r.error().message, "recursion limit exceeded");
}

}  // namespace
}  // namespace vintrel_view::model
