// The member records and vocabularies of answer blocks: each read from its object and array
// forms with the exact fault texts, and written back in declaration order without nulls.
#include <gtest/gtest.h>

#include <string>
#include <string_view>
#include <vector>

#include "view/answer/source.hpp"
#include "view/answer/types.hpp"
#include "view/tests/record_cases.hpp"

namespace vintrel_view::answer {
namespace {

using testing::Case;

// Fixes the second template argument to Family, so that the tests below name only the record type.
// The result is one string, either the written record or the fault text, which lets a table row
// hold a single expected value.
template <class T>
std::string outcome(std::string_view text) {
  return testing::outcome<T, Family>(text);
}

// Runs a whole table for one record type under the same Family. In each table the expected text is
// JSON when the input is accepted and the fault message when it is refused.
template <class T>
void expect_cases(const std::vector<Case>& cases) {
  testing::expect_cases<T, Family>(cases);
}

// An optional enumeration member, read through a one-field record so that the written form
// shows the value.
template <class E>
struct Holder {
  // Being optional, it turns null into an absent value, which is written as {}. A required
  // enumeration member refuses null instead, as the AnswerNode and AnswerNote tables show.
  std::optional<E> v;
  bool operator==(const Holder&) const = default;
  static const records::Codec& describe() {
    // Built once per enumeration type and kept static, because the function returns a reference to
    // it.
    static const auto d = records::RecordBuilder<Holder>("Holder").optional("v", &Holder::v).build();
    return d;
  }
};

template <class E>
void expect_enum_cases(const std::vector<Case>& cases) {
  // Each input is only the value of v: the row "warn" is read as {"v":"warn"}. The wrapper itself
  // is valid for every row, so a fault comes from the value.
  for (const auto& c : cases) {
    SCOPED_TRACE(c.input);
    EXPECT_EQ(outcome<Holder<E>>(std::string(R"({"v":)") + c.input + "}"), c.want);
  }
}

TEST(AnswerVocabularyTest, NamesAndObjectForms) {
  // The shared tail of the messages. The full strings are named locals so that the pointers from
  // c_str() stay valid while the table is in use.
  const char* tones = "one of `ok`, `ko`, `warn`, `info`, `neutral`";
  const std::string bad_ok = std::string("unknown variant `OK`, expected ") + tones;
  const std::string bad_space = std::string("unknown variant ` ok`, expected ") + tones;
  const std::string bad_ai = std::string("unknown variant `ai`, expected ") + tones;
  const std::string bad_zero = std::string("unknown variant `0`, expected ") + tones;
  const std::string bad_yes = std::string("unknown variant `yes`, expected ") + tones;
  expect_enum_cases<AnswerTone>({
      {R"("warn")", R"({"v":"warn"})"},
      {R"({"warn":null})", R"({"v":"warn"})"},
      {R"({"warn":{}})", R"({"v":"warn"})"},
      {R"("\u006fk")", R"({"v":"ok"})"},
      {"null", "{}"},
      {R"("OK")", bad_ok.c_str()},
      {R"(" ok")", bad_space.c_str()},
      {R"("ai")", bad_ai.c_str()},
      {"0", "invalid type: integer `0`, expected string or map"},
      {R"({"0":null})", bad_zero.c_str()},
      {"true", "invalid type: boolean `true`, expected string or map"},
      {R"(["ok"])", "invalid type: sequence, expected string or map"},
      {"{}", "invalid value: map, expected map with a single key"},
      {R"({"ok":null,"ko":null})", "invalid value: map, expected map with a single key"},
      // The name is judged before the inner value.
      {R"({"yes":5})", bad_yes.c_str()},
      {R"({"ok":5})", "invalid type: integer `5`, expected unit"},
      {R"({"ok":[]})", "invalid type: sequence, expected unit"},
      {R"({"ok":{"a":1}})", "invalid type: map, expected unit"},
  });
  // This vocabulary is narrower than AnswerTone: info is a valid tone there and unknown here, so
  // the two cannot be swapped.
  expect_enum_cases<AnswerSceneTone>({
      {R"("neutral")", R"({"v":"neutral"})"},
      {R"("info")", "unknown variant `info`, expected one of `ok`, `ko`, `warn`, `neutral`"},
  });
  expect_enum_cases<AnswerMark>({
      {R"("todo")", R"({"v":"todo"})"},
      {R"("neutral")", "unknown variant `neutral`, expected one of `ok`, `ko`, `warn`, `todo`, `ask`"},
  });
  // The hyphen is part of the spelling, and the underscore form is not an alias.
  expect_enum_cases<AnswerCriterionOrigin>({
      {R"("mr-description")", R"({"v":"mr-description"})"},
      {R"("mr_description")", "unknown variant `mr_description`, expected one of `file`, `mr-description`, `ticket`"},
  });
  // With exactly two names the message reads "expected `a` or `b`". From three names on it reads
  // "expected one of" and a comma list.
  expect_enum_cases<AnswerSide>({
      {R"("both")", "unknown variant `both`, expected `base` or `head`"},
  });
  expect_enum_cases<AnswerScreenSide>({
      {R"("seen")", "unknown variant `seen`, expected `expected` or `got`"},
  });
}

TEST(AnswerVocabularyTest, EveryVocabularyListsItsNamesInOrder) {
  struct Want {
    // A reference, so the descriptor that describe returns must outlive the loop that reads it.
    const records::EnumDesc& desc;
    std::vector<std::string> names;
  };
  // The type of each empty-braced argument selects the vocabulary. The names are compared as an
  // ordered list, so reordering them fails here, and it would also change the fault messages that
  // list them.
  const std::vector<Want> wants = {
      {describe(AnswerTone{}), {"ok", "ko", "warn", "info", "neutral"}},
      {describe(AnswerMark{}), {"ok", "ko", "warn", "todo", "ask"}},
      {describe(AnswerCalloutTone{}), {"decide", "warn", "info"}},
      {describe(AnswerNodeKind{}), {"module", "data", "external", "ui"}},
      {describe(AnswerEdgeStyle{}), {"call", "data", "removed", "new"}},
      {describe(AnswerChange{}), {"added", "removed", "modified"}},
      {describe(AnswerSceneTone{}), {"ok", "ko", "warn", "neutral"}},
      {describe(AnswerProvKind{}), {"exec", "calc", "ai"}},
      {describe(AnswerSide{}), {"base", "head"}},
      {describe(AnswerScreenSide{}), {"expected", "got"}},
      {describe(AnswerCriterionOrigin{}), {"file", "mr-description", "ticket"}},
  };
  for (const auto& w : wants) {
    SCOPED_TRACE(w.desc.name);
    EXPECT_EQ(w.desc.spellings, w.names);
    // Every name reads from its object form too, and only from its exact text.
    EXPECT_EQ(w.desc.unit_form, records::EnumDesc::UnitForm::NullOrEmptyObject);
    // No vocabulary may be read by position, which agrees with the refusal of the integer 0 in the
    // AnswerTone table.
    EXPECT_FALSE(w.desc.accepts_index);
  }
  // The lookup by name works without any JSON and returns either a value or an error. Its fault
  // for a wrong capital letter has the same wording as one met while reading a record.
  EXPECT_EQ(value_named<AnswerEdgeStyle>("removed").value(), AnswerEdgeStyle::Removed);
  EXPECT_EQ(value_named<AnswerChange>("Added").error().message,
            "unknown variant `Added`, expected one of `added`, `removed`, `modified`");
  // The opposite direction, from enumerator to text, must give the hyphenated spelling that the
  // reader accepts.
  EXPECT_EQ(records::spelling(AnswerCriterionOrigin::MrDescription), "mr-description");
}

TEST(AnswerMembersTest, ValueAndTableMembers) {
  // The rules shared by the record tables show here first. An array gives the members in
  // declaration order and may stop early if only optional ones remain: ["3"] is enough. Too few
  // elements name the struct in the fault, too many name only the expected count. A null is
  // dropped for the optional tone and refused for the required label.
  expect_cases<AnswerValue>({
      {R"({"label":"3"})", R"({"label":"3"})"},
      {R"({"label":"3","tone":null})", R"({"label":"3"})"},
      {R"({"label":null})", "invalid type: null, expected a string"},
      {"{}", "missing field `label`"},
      {R"({"label":"3","color":"red"})", "unknown field `color`, expected `label` or `tone`"},
      {R"({"label":"3","tone":"decide"})",
       "unknown variant `decide`, expected one of `ok`, `ko`, `warn`, `info`, `neutral`"},
      {R"(["3"])", R"({"label":"3"})"},
      {R"(["3","ok","x"])", "invalid length 3, expected 2 elements in sequence"},
      {"[]", "invalid length 0, expected struct AnswerValue with 2 elements"},
      {R"("3")", R"(invalid type: string "3", expected struct AnswerValue)"},
  });
  // In an array, null holds the place of a skipped optional member, so C-1 lands in criterion and
  // not in tone. The second row gives the keys in reverse and still gets them written in
  // declaration order.
  expect_cases<AnswerExpected>({
      {R"(["4",null,"C-1"])", R"({"label":"4","criterion":"C-1"})"},
      {R"({"criterion":"C-1","tone":"ok","label":"4"})", R"({"label":"4","tone":"ok","criterion":"C-1"})"},
      {"[]", "invalid length 0, expected struct AnswerExpected with 3 elements"},
  });
  // An unknown key is refused even when its value is null, as with downgraded: null is ignored
  // only for a declared optional member.
  expect_cases<AnswerProv>({
      {R"({"k":"exec"})", R"({"k":"exec"})"},
      {R"({"k":"exec","ref":"X-2"})", R"({"k":"exec","ref":"X-2"})"},
      {R"({"ref":"X-2"})", "missing field `k`"},
      {R"({"k":"exec","ref":2})", "invalid type: integer `2`, expected a string"},
      // Only the keys an answer writes: the view's provenance members are not an answer's.
      {R"({"k":"ai","by":"agent"})", "unknown field `by`, expected `k` or `ref`"},
      {R"({"k":"ai","downgraded":null})", "unknown field `downgraded`, expected `k` or `ref`"},
      {R"(["calc"])", R"({"k":"calc"})"},
      {"[]", "invalid length 0, expected struct AnswerProv with 2 elements"},
  });
  // When several required members are absent, the first declared one is reported, so {} names
  // label and not cells. An empty list is a value and is kept, while null is not a list. Object
  // and array forms can be mixed within one list, and both are written back as objects.
  expect_cases<AnswerRow>({
      {R"({"label":"r"})", "missing field `cells`"},
      {"{}", "missing field `label`"},
      {R"(["r"])", "invalid length 1, expected struct AnswerRow with 2 elements"},
      {R"({"label":"r","cells":[]})", R"({"label":"r","cells":[]})"},
      {R"({"label":"r","cells":null})", "invalid type: null, expected a sequence"},
      {R"({"label":"r","cells":[{"text":"a","tone":"ko"},["b"]]})",
       R"({"label":"r","cells":[{"text":"a","tone":"ko"},{"text":"b"}]})"},
  });
  // The object form of an enumeration also works inside a record: {"info":{}} is read and written
  // back as the plain string.
  expect_cases<AnswerCell>({
      {R"({"text":"a","tone":{"info":{}}})", R"({"text":"a","tone":"info"})"},
      {R"({"tone":"ok"})", "missing field `text`"},
  });
}

TEST(AnswerMembersTest, GraphAndFlowMembers) {
  // Three members are required and three optional, so an array of three elements is complete. A
  // seventh element is refused by count, whatever the optional places before it hold.
  expect_cases<AnswerNode>({
      {R"({"id":"api","label":"API","kind":"module"})", R"({"id":"api","label":"API","kind":"module"})"},
      {R"({"id":"api","label":"API","kind":"module","tone":null,"change":null,"ref":null})",
       R"({"id":"api","label":"API","kind":"module"})"},
      {R"({"ref":"R-1","change":"removed","tone":"warn","kind":"data","label":"DB","id":"db"})",
       R"({"id":"db","label":"DB","kind":"data","tone":"warn","change":"removed","ref":"R-1"})"},
      {R"({"label":"API"})", "missing field `id`"},
      {R"({"id":"api","label":"API"})", "missing field `kind`"},
      {R"({"id":"api","label":"API","kind":null})", "invalid type: null, expected string or map"},
      {R"(["api","API","module"])", R"({"id":"api","label":"API","kind":"module"})"},
      {R"(["api","API"])", "invalid length 2, expected struct AnswerNode with 6 elements"},
      {R"(["a","b","ui",null,null,null,1])", "invalid length 7, expected 6 elements in sequence"},
  });
  // The optional label comes before the required style, which shapes the length faults. The number
  // reported is the position of the first required member not found, not the size of the array:
  // for ["api","db"] the absent label is passed over and style is missing at index 3, hence
  // "invalid length 3". In ["api","db","call"] the third element is taken as the label, so style
  // is missing again. A null in the label's place makes the array valid.
  expect_cases<AnswerEdge>({
      {R"(["api","db"])", "invalid length 3, expected struct AnswerEdge with 4 elements"},
      {R"(["api","db","call"])", "invalid length 3, expected struct AnswerEdge with 4 elements"},
      {R"(["api","db",null,"call"])", R"({"from":"api","to":"db","style":"call"})"},
      {R"(["api"])", "invalid length 1, expected struct AnswerEdge with 4 elements"},
      {R"({"from":"api","to":"db","label":"reads"})", "missing field `style`"},
      {R"({"from":"api","to":"nowhere","style":"removed"})", R"({"from":"api","to":"nowhere","style":"removed"})"},
      {R"({"from":"a","to":"b","style":"dotted"})",
       "unknown variant `dotted`, expected one of `call`, `data`, `removed`, `new`"},
  });
  // Keys are case sensitive, so Label is unknown. That fault is reported although the required
  // label is absent as well.
  expect_cases<AnswerStep>({
      {R"({"label":"a"})", R"({"label":"a"})"},
      {R"({"Label":"a"})", "unknown field `Label`, expected one of `label`, `detail`, `tone`, `ref`"},
      {"[]", "invalid length 0, expected struct AnswerStep with 4 elements"},
      {R"(["a","d","ok","R-1"])", R"({"label":"a","detail":"d","tone":"ok","ref":"R-1"})"},
  });
}

TEST(AnswerMembersTest, ListMembers) {
  // A bare string is not a shorthand for a point: the text must sit in an object or an array.
  expect_cases<AnswerPoint>({
      {R"({"text":"a"})", R"({"text":"a"})"},
      {R"({"text":"a","mark":null})", R"({"text":"a"})"},
      {R"(["a","ok"])", R"({"text":"a","mark":"ok"})"},
      {"[]", "invalid length 0, expected struct AnswerPoint with 2 elements"},
      {R"(["a","ok",1])", "invalid length 3, expected 2 elements in sequence"},
      {R"("a")", R"(invalid type: string "a", expected struct AnswerPoint)"},
      {R"({"Text":"a"})", "unknown field `Text`, expected `text` or `mark`"},
  });
  // A null for the optional why leaves no trace, in the object form or in the array form.
  expect_cases<AnswerRefItem>({
      {R"({"ref":"R-1","why":null})", R"({"ref":"R-1"})"},
      {R"({"why":"w"})", "missing field `ref`"},
      {R"(["R-1",null])", R"({"ref":"R-1"})"},
  });
  // The array fault counts three members, although two are enough for a valid term. The third, at,
  // is a string here, so an object with a path and a line is refused by type.
  expect_cases<AnswerTerm>({
      {R"(["lot","d"])", R"({"term":"lot","def":"d"})"},
      {R"(["lot"])", "invalid length 1, expected struct AnswerTerm with 3 elements"},
      {R"({"term":"lot","def":"d","at":{"path":"a","line":1}})", "invalid type: map, expected a string"},
  });
  // The line must be an integer that fits in 32 unsigned bits. An integer out of range, -1 or
  // 4294967296, is an invalid value, while a fraction, a string or null is an invalid type. Zero
  // and 4294967295 are both accepted, so this layer does not require lines to start at 1. The tone
  // is required, unlike in most other members, and null does not stand for a default.
  expect_cases<AnswerNote>({
      {R"({"line":2,"text":"t"})", "missing field `tone`"},
      {"{}", "missing field `line`"},
      {R"([2,"t"])", "invalid length 2, expected struct AnswerNote with 3 elements"},
      {R"({"line":2,"text":"t","tone":null})", "invalid type: null, expected string or map"},
      {R"({"line":-1,"text":"t","tone":"ok"})", "invalid value: integer `-1`, expected u32"},
      {R"({"line":4294967296,"text":"t","tone":"ok"})", "invalid value: integer `4294967296`, expected u32"},
      {R"({"line":12.5,"text":"t","tone":"ok"})", "invalid type: floating point `12.5`, expected u32"},
      {R"({"line":"12","text":"t","tone":"ok"})", R"(invalid type: string "12", expected u32)"},
      {R"({"line":null,"text":"t","tone":"ok"})", "invalid type: null, expected u32"},
      {R"({"tone":"ok","text":"t","line":0})", R"({"line":0,"text":"t","tone":"ok"})"},
      {R"([4294967295,"t","ko"])", R"({"line":4294967295,"text":"t","tone":"ko"})"},
      {R"({"line":1,"text":"t","tone":"ok","x":1})", "unknown field `x`, expected one of `line`, `text`, `tone`"},
  });
}

TEST(AnswerMembersTest, SnapshotMembers) {
  // Both members are required. The key t belongs to the row record tested next and is refused
  // here, so the two shapes cannot be mixed.
  expect_cases<AnswerSnapLine>({
      {R"({"n":12,"code":"let a = 1;"})", R"({"n":12,"code":"let a = 1;"})"},
      {R"({"code":"x"})", "missing field `n`"},
      {R"({"n":1,"code":"x","t":"+"})", "unknown field `t`, expected `n` or `code`"},
      {"[1]", "invalid length 1, expected struct AnswerSnapLine with 2 elements"},
      {R"([1,"x",2])", "invalid length 3, expected 2 elements in sequence"},
  });
  // The order is t, o, n, code, with the two optional numbers in the middle. ["-",4] sets o,
  // passes over n and misses code at index 3, hence length 3 for two elements. The marker t is
  // free text at this level, since "x" is accepted. A number written 1e3 counts as floating point
  // and is refused although its value is whole.
  expect_cases<AnswerSnapRow>({
      {R"({"t":"+","n":7,"code":"b"})", R"({"t":"+","n":7,"code":"b"})"},
      {R"({"t":" ","o":null,"n":null,"code":""})", R"({"t":" ","code":""})"},
      {R"({"t":"x","code":"c"})", R"({"t":"x","code":"c"})"},
      {R"(["-",4,null,"a"])", R"({"t":"-","o":4,"code":"a"})"},
      {R"(["-",4])", "invalid length 3, expected struct AnswerSnapRow with 4 elements"},
      {"[]", "invalid length 0, expected struct AnswerSnapRow with 4 elements"},
      {R"({"t":"+","n":1e3,"code":"b"})", "invalid type: floating point `1000.0`, expected u32"},
      {R"({"t":"+","o":true,"code":"b"})", "invalid type: boolean `true`, expected u32"},
  });
  // Every member is optional, so {} and [] are both valid and are written as {}. A null list
  // disappears while an empty list is kept, which leaves the two distinguishable after a round
  // trip. Lines and rows may both be present: the record itself does not make them exclusive.
  expect_cases<AnswerSnapshot>({
      {"{}", "{}"},
      {"[]", "{}"},
      {R"({"lines":null})", "{}"},
      {R"({"lines":[]})", R"({"lines":[]})"},
      {R"({"rows":[],"lines":[{"n":1,"code":"a"}],"lang":"go"})",
       R"({"lang":"go","lines":[{"n":1,"code":"a"}],"rows":[]})"},
      {R"({"kind":"x"})", "unknown field `kind`, expected one of `lang`, `lines`, `rows`"},
      {R"(["go",null,null,1])", "invalid length 4, expected 3 elements in sequence"},
  });
}

TEST(AnswerMembersTest, SceneMembers) {
  // A value that is neither an object nor an array, such as 5 or null, is refused with the
  // struct's name. ID next to id is an unknown key and not a duplicate.
  expect_cases<AnswerLane>({
      {R"({"id":"A","label":"Client"})", R"({"id":"A","label":"Client"})"},
      {R"({"id":"A","label":"Client","tone":null})", R"({"id":"A","label":"Client"})"},
      {R"(["A","Client","ok"])", R"({"id":"A","label":"Client","tone":"ok"})"},
      {R"(["A"])", "invalid length 1, expected struct AnswerLane with 3 elements"},
      {"[]", "invalid length 0, expected struct AnswerLane with 3 elements"},
      {R"(["A","Client","ok",1])", "invalid length 4, expected 3 elements in sequence"},
      {R"({"id":"A","ID":"B","label":"x"})", "unknown field `ID`, expected one of `id`, `label`, `tone`"},
      {"{}", "missing field `id`"},
      {R"({"label":"x"})", "missing field `id`"},
      {R"({"id":"A"})", "missing field `label`"},
      {"5", "invalid type: integer `5`, expected struct AnswerLane"},
      {"null", "invalid type: null, expected struct AnswerLane"},
  });
  // The column follows the same integer rule as a line number: 2.0 is refused for its form
  // although it equals 2. In the array form, null keeps the place of detail so that ko is read as
  // the tone.
  expect_cases<AnswerEvent>({
      {R"({"lane":"A","col":0,"text":"t"})", R"({"lane":"A","col":0,"text":"t"})"},
      {R"(["A",2,"t",null,"ko"])", R"({"lane":"A","col":2,"text":"t","tone":"ko"})"},
      {R"(["A",2])", "invalid length 2, expected struct AnswerEvent with 5 elements"},
      {R"({"lane":"A","col":2.0,"text":"t"})", "invalid type: floating point `2.0`, expected u32"},
      {R"({"lane":"A","col":"2","text":"t"})", R"(invalid type: string "2", expected u32)"},
      {R"({"lane":"A","col":4294967295,"text":"t"})", R"({"lane":"A","col":4294967295,"text":"t"})"},
      {R"({"lane":"A","column":1,"text":"t"})",
       "unknown field `column`, expected one of `lane`, `col`, `text`, `detail`, `tone`"},
      {R"({"lane":"A","text":"t"})", "missing field `col`"},
      {R"({"text":"t"})", "missing field `lane`"},
  });
}

TEST(AnswerMembersTest, ExpectedBehaviourMembers) {
  // Only the text is required. Nulls are dropped at every depth: the null line inside source
  // vanishes from the written form while source itself stays.
  expect_cases<AnswerPromise>({
      {R"({"text":"t"})", R"({"text":"t"})"},
      {R"({"text":"t","criterion":null,"label":null,"source":null})", R"({"text":"t"})"},
      {R"({"criterion":"C-1"})", "missing field `text`"},
      {R"(["t"])", R"({"text":"t"})"},
      {"[]", "invalid length 0, expected struct AnswerPromise with 4 elements"},
      {R"(["t",null,null,null,null])", "invalid length 5, expected 4 elements in sequence"},
      {R"({"text":"t","source":{"kind":"file","path":"S.md","line":null}})",
       R"({"text":"t","source":{"kind":"file","path":"S.md"}})"},
  });
  // Only kind is required, and the other members are not checked against it: a ticket may carry a
  // path and a file may have a line without a path. A caller that needs the pairing has to check
  // it after reading.
  expect_cases<AnswerCriterionSource>({
      {R"({"kind":"mr-description"})", R"({"kind":"mr-description"})"},
      {R"({"kind":"ticket","key":"T-1","url":"https://t/1"})", R"({"kind":"ticket","key":"T-1","url":"https://t/1"})"},
      {R"({"kind":"ticket","path":"a.md"})", R"({"kind":"ticket","path":"a.md"})"},
      {R"({"path":"a.md"})", "missing field `kind`"},
      {R"({"kind":"file","line":4294967295})", R"({"kind":"file","line":4294967295})"},
      {R"({"kind":"file","line":4294967296})", "invalid value: integer `4294967296`, expected u32"},
      {R"({"kind":"file","line":8.0})", "invalid type: floating point `8.0`, expected u32"},
      {R"(["file","a.md",3])", R"({"kind":"file","path":"a.md","line":3})"},
      {"[]", "invalid length 0, expected struct AnswerCriterionSource with 5 elements"},
  });
  // A record with one member uses the singular "1 element" in its length faults, and its
  // unknown-key fault gives the sole name without "one of".
  expect_cases<AnswerGot>({
      {R"(["a","b"])", "invalid length 2, expected 1 element in sequence"},
      {"[]", "invalid length 0, expected struct AnswerGot with 1 element"},
      {R"({"text":"a","why":"b"})", "unknown field `why`, expected `text`"},
      {R"({"text":null})", "invalid type: null, expected a string"},
  });
  // The two bodies are strings, even when they hold JSON. An object in their place is refused, and
  // the quotes inside an accepted string are escaped again when written.
  expect_cases<AnswerResponse>({
      {R"({"expected":"{\"a\":1}","got":"{}"})", R"({"expected":"{\"a\":1}","got":"{}"})"},
      {R"({"expected":{"a":1},"got":"{}"})", "invalid type: map, expected a string"},
      {R"({"expected":"x"})", "missing field `got`"},
      {R"(["x"])", "invalid length 1, expected struct AnswerResponse with 2 elements"},
  });
}

TEST(AnswerMembersTest, ScreenAndTriesMembers) {
  // The order is capture, title, field, expected, got, assumed, with optional members between
  // required ones. [null,"T"] passes over field and misses expected at index 3, hence length 3,
  // while [null] already fails on title at index 1. Empty strings and lists are kept and only
  // nulls are dropped. Inside the assumed list a null is a fault, because list elements are not
  // optional. The message for an incomplete field names the inner member value without saying
  // where it was.
  expect_cases<AnswerScreen>({
      {R"({"title":"T","expected":{"message":"a"},"got":{"message":"b"}})",
       R"({"title":"T","expected":{"message":"a"},"got":{"message":"b"}})"},
      {R"({"capture":null,"field":null,"assumed":null,"title":"T","expected":{"message":"a","detail":null},"got":["b",null,null]})",
       R"({"title":"T","expected":{"message":"a"},"got":{"message":"b"}})"},
      {R"({"capture":"","title":"T","expected":{"message":"a","detail":""},"got":["b"],"assumed":[]})",
       R"({"capture":"","title":"T","expected":{"message":"a","detail":""},"got":{"message":"b"},"assumed":[]})"},
      {R"({"expected":["a"]})", "missing field `title`"},
      {R"({"title":null,"expected":["a"],"got":["b"]})", "invalid type: null, expected a string"},
      {R"([null,"T",null,["a"],["b"]])", R"({"title":"T","expected":{"message":"a"},"got":{"message":"b"}})"},
      {R"([null,"T",null,["a"]])", "invalid length 4, expected struct AnswerScreen with 6 elements"},
      {R"([null,"T"])", "invalid length 3, expected struct AnswerScreen with 6 elements"},
      {R"([null])", "invalid length 1, expected struct AnswerScreen with 6 elements"},
      {R"([null,"T",null,["a"],["b"],[],1])", "invalid length 7, expected 6 elements in sequence"},
      {R"({"title":"T","expected":["a"],"got":["b"],"assumed":["expected",{"got":null}]})",
       R"({"title":"T","expected":{"message":"a"},"got":{"message":"b"},"assumed":["expected","got"]})"},
      {R"({"title":"T","expected":["a"],"got":["b"],"assumed":[null]})", "invalid type: null, expected string or map"},
      {R"({"title":"T","expected":["a"],"got":["b"],"field":{"label":"l"}})", "missing field `value`"},
  });
  // Only these three names are known, so button is refused even though the required message is
  // present.
  expect_cases<AnswerScreenState>({
      {"[]", "invalid length 0, expected struct AnswerScreenState with 3 elements"},
      {R"({"message":"m","button":"b"})", "unknown field `button`, expected one of `message`, `detail`, `action`"},
  });
  // Both members are required, so one element is one short and the fault reports a length of 1.
  expect_cases<AnswerScreenField>({
      {"[]", "invalid length 0, expected struct AnswerScreenField with 2 elements"},
      {R"(["l"])", "invalid length 1, expected struct AnswerScreenField with 2 elements"},
  });
  // The count takes the full unsigned 32-bit range, zero included. It is required, so null is a
  // type fault and not an absent count.
  expect_cases<AnswerTries>({
      {R"({"count":0,"label":"l"})", R"({"count":0,"label":"l"})"},
      {R"({"count":4294967295,"label":"l"})", R"({"count":4294967295,"label":"l"})"},
      {R"({"count":-1,"label":"l"})", "invalid value: integer `-1`, expected u32"},
      {R"({"count":2.5,"label":"l"})", "invalid type: floating point `2.5`, expected u32"},
      {R"({"count":null,"label":"l"})", "invalid type: null, expected u32"},
      {R"({"count":3})", "missing field `label`"},
      {R"([3])", "invalid length 1, expected struct AnswerTries with 2 elements"},
  });
}

TEST(AnswerMembersTest, AnswerSourceUnderTheAnswerRules) {
  // All eight members are optional, and nothing demands or excludes a combination: an empty source
  // is valid, and fact may stand beside execution. In the array form the path is the sixth
  // element, so five nulls must come before it. Nine nulls are still refused, because the length
  // is checked whatever the elements hold. The last key is spelled endLine, and the written form
  // keeps that capital.
  expect_cases<AnswerSource>({
      {R"({"fact":"F-1"})", R"({"fact":"F-1"})"},
      {R"({"line":3,"path":"a.rs","endLine":9})", R"({"path":"a.rs","line":3,"endLine":9})"},
      {"{}", "{}"},
      {"[]", "{}"},
      {R"(["F-1"])", R"({"fact":"F-1"})"},
      {R"({"fact":"F-1","execution":"X-1"})", R"({"fact":"F-1","execution":"X-1"})"},
      {R"({"execution":null})", "{}"},
      {R"({"line":0})", R"({"line":0})"},
      {R"({"line":-1})", "invalid value: integer `-1`, expected u32"},
      {R"({"line":12.5})", "invalid type: floating point `12.5`, expected u32"},
      {R"({"line":"12"})", R"(invalid type: string "12", expected u32)"},
      {R"({"file":"a"})",
       "unknown field `file`, expected one of `fact`, `rule`, `finding`, `execution`, `criterion`, `path`, `line`, "
       "`endLine`"},
      {R"([null,null,null,null,null,"a.rs",1,2])", R"({"path":"a.rs","line":1,"endLine":2})"},
      {R"([null,null,null,null,null,null,null,null,null])", "invalid length 9, expected 8 elements in sequence"},
      {"true", "invalid type: boolean `true`, expected struct AnswerSource"},
  });
}

}  // namespace
}  // namespace vintrel_view::answer
