// Answer blocks: the union of sixteen kinds read from a JSON value and from JSON text, with the
// exact fault texts, and written back with `kind` first.
#include <gtest/gtest.h>

#include <string>
#include <string_view>
#include <vector>

#include "core/json.hpp"
#include "view/answer/types.hpp"

namespace vintrel_view::answer {
namespace {

namespace json = vintrel_core::json;

// Both pointers are borrowed, so whatever they point at must outlive the run of the cases. Raw
// literals do so by themselves; a text built at run time has to sit in a named std::string in the
// test body, as unknown_text and path_case do.
struct Case {
  const char* input;
  const char* want;  // the compact text written back, or the fault
};

// Reads `text` as a JSON value, then as a block; gives the compact text of the block (after
// checking that both writers agree and that the text reads back to the same block) or the fault.
std::string from_value(std::string_view text) {
  // The function returns a string, and gtest's ASSERT macros need a void function. Failures are
  // therefore either returned as text, which then differs from the wanted text, or recorded with
  // EXPECT while the function goes on.
  auto parsed = json::parse(text);
  if (!parsed.ok()) return "test input is not JSON: " + parsed.error().message;
  auto block = read_block(*parsed);
  // Reads a temporary copy of the same value, so the outcome from a const value can be set beside
  // the outcome from one that may be consumed. The copy leaves *parsed untouched.
  auto moved = read_block(Value(*parsed));
  EXPECT_EQ(moved.ok(), block.ok());
  // The wanted fault is returned from here. The inner test guards error(), since the two reads may
  // disagree, and line-by-line agreement was already recorded by the EXPECT on ok().
  if (!block.ok()) {
    if (!moved.ok()) {
      EXPECT_EQ(moved.error().message, block.error().message);
    }
    return block.error().message;
  }
  // Both reads must have succeeded before either block is dereferenced. A disagreement has been
  // recorded above, and the rest still runs on the first block.
  if (moved.ok()) {
    EXPECT_TRUE(*moved == *block);
  }
  // The direct text writer and the writer that goes through a JSON value must give the same bytes.
  // Key order, dropped null members and filled-in defaults therefore have to match in both.
  std::string compact;
  write_block_compact(*block, compact);
  EXPECT_EQ(json::to_compact(write_block(*block)), compact);
  // The round trip compares blocks, not just texts: {"text":"a","kind":"text"} writes as
  // {"kind":"text","text":"a"}, and that second text must give a block equal to the first one.
  auto reread = read_block(json::parse(compact).value());
  if (!reread.ok()) return "written text does not read back: " + reread.error().message;
  EXPECT_TRUE(*reread == *block);
  return compact;
}

// The same through the text reader; the fault keeps its position.
std::string from_text(std::string_view text) {
  // No JSON value is built by this function before the block is read, so repeated keys and the
  // place of a fault are still visible to the reader. from_value cannot show either, as its block
  // comes from a finished value.
  auto block = parse_block(text);
  if (!block.ok()) {
    const auto& e = block.error();
    // The position goes last in a fixed form, " at line L column C", which without_position looks
    // for and cuts. Changing the form here means changing it there and in expect_cases too.
    return e.message + " at line " + std::to_string(e.line) + " column " + std::to_string(e.column);
  }
  std::string compact;
  write_block_compact(*block, compact);
  return compact;
}

std::string without_position(const std::string& s) {
  // Searches from the end, because the position is the last thing from_text appends.
  const auto at = s.rfind(" at line ");
  return at == std::string::npos ? s : s.substr(0, at);
}

// Every case reads alike from a value and from text (the text fault then has a position).
void expect_cases(const std::vector<Case>& cases) {
  // The vector is walked to its end even when a case fails, as the checks in the loop are EXPECTs
  // and do not return.
  for (const auto& c : cases) {
    // Adds the input to the failure messages of this pass, including those recorded inside
    // from_value, which would otherwise not tell which case they belong to.
    SCOPED_TRACE(c.input);
    EXPECT_EQ(from_value(c.input), c.want);
    const std::string t = from_text(c.input);
    EXPECT_EQ(without_position(t), c.want);
    if (t != c.want) {
      EXPECT_NE(t.find(" at line 1 column "), std::string::npos) << t;
    }
  }
}

// The names stand in the same order as the fixtures of EveryKindWritesBackAndReadsAgain, which
// follow the numeric values of AnswerKind. A kind that is added or moved changes this list, and
// also the two faults spelled out in full in the text-only test, where a position follows the
// list.
const char* const kKinds =
    "one of `text`, `points`, `callout`, `code`, `diff`, `annotated`, `flow`, `values`, "
    "`compare`, `graph`, `refs`, `suggestion`, `scene`, `expected`, `likelihood`, `terms`";

// A block has two forms: an object with `kind` anywhere among its keys, or an array whose first
// element is the tag and whose other elements are the members in declaration order. Thus an empty
// array lacks its tag just as an empty object does, while a scalar is refused for its type before
// any tag is sought.
TEST(AnswerBlockTest, FormAndTag) {
  // Named strings keep the c_str() pointers in the cases valid until expect_cases returns. The two
  // differ in what they try: `Text` is a known name in the wrong case, `txt` is no name at all.
  const std::string unknown_text = std::string("unknown variant `Text`, expected ") + kKinds;
  const std::string unknown_txt = std::string("unknown variant `txt`, expected ") + kKinds;
  expect_cases({
      {"null", "invalid type: null, expected internally tagged enum AnswerBlock"},
      {"true", "invalid type: boolean `true`, expected internally tagged enum AnswerBlock"},
      {"5", "invalid type: integer `5`, expected internally tagged enum AnswerBlock"},
      {"1.5", "invalid type: floating point `1.5`, expected internally tagged enum AnswerBlock"},
      {R"("text")", R"(invalid type: string "text", expected internally tagged enum AnswerBlock)"},
      {"{}", "missing field `kind`"},
      {"[]", "missing field `kind`"},
      {R"({"text":"a"})", "missing field `kind`"},
      // The tag may stand anywhere among the keys.
      {R"({"kind":"text","text":"a"})", R"({"kind":"text","text":"a"})"},
      {R"({"text":"a","kind":"text"})", R"({"kind":"text","text":"a"})"},
      {R"(["text","a"])", R"({"kind":"text","text":"a"})"},
      {R"({"kind":"Text","text":"a"})", unknown_text.c_str()},
      {R"({"kind":0,"text":"a"})", "invalid type: integer `0`, expected variant identifier"},
      {R"({"kind":null})", "invalid type: null, expected variant identifier"},
      {R"([0,"a"])", "invalid type: integer `0`, expected variant identifier"},
      // The tag is read when met, the members only once the object ends.
      {R"({"text":5,"kind":"txt"})", unknown_txt.c_str()},
      {R"({"kind":"txt","text":5})", unknown_txt.c_str()},
      {R"({"kind":"text","extra":1,"text":"a"})", "unknown field `extra`, expected `text`"},
      {R"({"kind":"text","kind2":1})", "unknown field `kind2`, expected `text`"},
      // The tag is compared once its escapes are decoded, and exactly.
      {R"({"\u006bind":"text","text":"a"})", R"({"kind":"text","text":"a"})"},
      {R"({"Kind":"text","text":"a"})", "missing field `kind`"},
  });
}

// In array form the lengths in the faults leave out the tag: ["text"] has length 0 and
// ["text","a","b"] has length 2. Too few elements name the variant, too many name just the count
// wanted, and a count of one takes the singular "element". Items inside a block also have an array
// form, where trailing optional members may be left off: ["error"] is a point without a mark.
TEST(AnswerBlockTest, ProseBlocks) {
  // A null for an optional member reads as absent and is not written back, while a null for a
  // required one is a type fault. A tone may be a plain string or an object with exactly one key
  // whose value is null or {}: {"decide":null} and "decide" give the same block and both write as
  // the string. Two keys, no key or an array are refused.
  expect_cases({
      {R"({"kind":"text","text":""})", R"({"kind":"text","text":""})"},
      {R"({"kind":"text"})", "missing field `text`"},
      {R"({"kind":"text","text":null})", "invalid type: null, expected a string"},
      {R"({"kind":"text","text":"a","title":"t"})", "unknown field `title`, expected `text`"},
      {R"(["text"])", "invalid length 0, expected struct variant AnswerBlock::Text with 1 element"},
      {R"(["text","a","b"])", "invalid length 2, expected 1 element in sequence"},
      // points
      {R"({"kind":"points","items":[{"text":"done","mark":"ok"},{"text":"error"}]})",
       R"({"kind":"points","items":[{"text":"done","mark":"ok"},{"text":"error"}]})"},
      {R"({"kind":"points","items":[["done","ok"],["error"],{"text":"x","mark":null}]})",
       R"({"kind":"points","items":[{"text":"done","mark":"ok"},{"text":"error"},{"text":"x"}]})"},
      {R"({"kind":"points","items":[]})", R"({"kind":"points","items":[]})"},
      {R"({"kind":"points","items":null})", "invalid type: null, expected a sequence"},
      {R"({"kind":"points"})", "missing field `items`"},
      {R"({"kind":"points","items":["a"]})", R"(invalid type: string "a", expected struct AnswerPoint)"},
      {R"({"kind":"points","items":[{"text":"a","why":"b"}]})", "unknown field `why`, expected `text` or `mark`"},
      {R"({"kind":"points","items":[{"text":"a","mark":"neutral"}]})",
       "unknown variant `neutral`, expected one of `ok`, `ko`, `warn`, `todo`, `ask`"},
      {R"(["points"])", "invalid length 0, expected struct variant AnswerBlock::Points with 1 element"},
      // callout
      {R"({"kind":"callout","tone":"warn","text":"a"})", R"({"kind":"callout","tone":"warn","text":"a"})"},
      {R"({"kind":"callout","tone":"warn","title":null,"text":"a"})", R"({"kind":"callout","tone":"warn","text":"a"})"},
      {R"({"text":"a","title":"T","tone":{"decide":null},"kind":"callout"})",
       R"({"kind":"callout","tone":"decide","title":"T","text":"a"})"},
      {R"({"kind":"callout","tone":{"decide":{}},"text":"a"})", R"({"kind":"callout","tone":"decide","text":"a"})"},
      {R"({"kind":"callout","tone":"Warn","text":"a"})",
       "unknown variant `Warn`, expected one of `decide`, `warn`, `info`"},
      {R"({"kind":"callout","tone":{"decide":1},"text":"a"})", "invalid type: integer `1`, expected unit"},
      {R"({"kind":"callout","tone":{},"text":"a"})", "invalid value: map, expected map with a single key"},
      {R"({"kind":"callout","tone":{"warn":null,"info":null},"text":"a"})",
       "invalid value: map, expected map with a single key"},
      {R"({"kind":"callout","tone":["warn"],"text":"a"})", "invalid type: sequence, expected string or map"},
      {R"({"kind":"callout","title":"t"})", "missing field `tone`"},
      {R"({"kind":"callout","tone":"info"})", "missing field `text`"},
      {R"({"kind":"callout","title":5,"tone":"info","text":"a"})", "invalid type: integer `5`, expected a string"},
      // A value's fault wins over a missing member; the first key in the object decides.
      {R"({"kind":"callout","tone":"loud"})", "unknown variant `loud`, expected one of `decide`, `warn`, `info`"},
      {R"({"kind":"callout","color":1,"tone":"loud"})",
       "unknown field `color`, expected one of `tone`, `title`, `text`"},
      {R"({"kind":"callout","tone":"loud","color":1})",
       "unknown variant `loud`, expected one of `decide`, `warn`, `info`"},
      {R"(["callout","warn",null,"a"])", R"({"kind":"callout","tone":"warn","text":"a"})"},
      {R"(["callout","warn","a"])", "invalid length 2, expected struct variant AnswerBlock::Callout with 3 elements"},
      {R"(["callout","warn"])", "invalid length 2, expected struct variant AnswerBlock::Callout with 3 elements"},
      {R"(["callout"])", "invalid length 0, expected struct variant AnswerBlock::Callout with 3 elements"},
      {R"(["callout","warn",null,"a","b"])", "invalid length 4, expected 3 elements in sequence"},
      // refs and terms
      {R"(["refs",[{"ref":"R-3"}]])", R"({"kind":"refs","items":[{"ref":"R-3"}]})"},
      {R"({"kind":"refs","items":[["a.rs:3","why"],{"ref":"X-1","why":null}]})",
       R"({"kind":"refs","items":[{"ref":"a.rs:3","why":"why"},{"ref":"X-1"}]})"},
      {R"(["refs",[],[]])", "invalid length 2, expected 1 element in sequence"},
      {R"({"kind":"refs","items":[{"why":"b"}]})", "missing field `ref`"},
      {R"({"kind":"terms","items":[{"term":"lot","def":"a batch"}]})",
       R"({"kind":"terms","items":[{"term":"lot","def":"a batch"}]})"},
      {R"({"kind":"terms","items":[{"term":"lot"}]})", "missing field `def`"},
      {R"({"kind":"terms","items":[["lot","a batch","src/lot.rs:4"]]})",
       R"({"kind":"terms","items":[{"term":"lot","def":"a batch","at":"src/lot.rs:4"}]})"},
  });
}

// An absent `side` reads as "head" and is then written out, so these blocks can come back longer
// than they went in. It has a default but is not optional, so an explicit null is refused. For
// `focus`, by contrast, null means absent and is dropped, while an empty list is a value and is
// kept.
TEST(AnswerBlockTest, CodeBlocks) {
  // The names stand in declaration order, which is also the order of the array form: in
  // ["code","a.rs",3,9] the 3 lands on `side` and fails there, because an array cannot skip a
  // member in its middle.
  const char* code_keys = "one of `path`, `side`, `from`, `to`, `focus`, `caption`, `snapshot`";
  // Keys are matched exactly, so `Path` is unknown. That fault is met at the key itself and wins
  // over the missing `path`, which could be noticed only at the end of the object.
  const std::string path_case = std::string("unknown field `Path`, expected ") + code_keys;
  // Line numbers are u32: 4294967295 reads, while 4294967296 and -1 are a wrong value and 3.0 or
  // "3" a wrong type. For a short array the length reported is the position of the first member
  // that has neither an element nor a default. ["code","a.rs"] holds one element after the tag,
  // yet gives 2: `side` falls back to "head" at position 1, and `from` at position 2 is the one
  // that fails. For a long array it is the real count.
  expect_cases({
      {R"({"kind":"code","path":"a.rs","from":3,"to":9})",
       R"({"kind":"code","path":"a.rs","side":"head","from":3,"to":9})"},
      {R"({"kind":"code","path":"a.rs","side":"base","from":3,"to":9})",
       R"({"kind":"code","path":"a.rs","side":"base","from":3,"to":9})"},
      {R"({"kind":"code","path":"a.rs","side":{"base":null},"from":3,"to":9})",
       R"({"kind":"code","path":"a.rs","side":"base","from":3,"to":9})"},
      {R"({"kind":"code","path":"a.rs","side":"left","from":3,"to":9})",
       "unknown variant `left`, expected `base` or `head`"},
      {R"({"kind":"code","path":"a.rs","side":null,"from":3,"to":9})", "invalid type: null, expected string or map"},
      {R"({"kind":"code","path":"a.rs","from":3,"to":9,"focus":[4,5]})",
       R"({"kind":"code","path":"a.rs","side":"head","from":3,"to":9,"focus":[4,5]})"},
      {R"({"kind":"code","path":"a.rs","from":3,"to":9,"focus":[]})",
       R"({"kind":"code","path":"a.rs","side":"head","from":3,"to":9,"focus":[]})"},
      {R"({"kind":"code","path":"a.rs","from":3,"to":9,"focus":null,"caption":null})",
       R"({"kind":"code","path":"a.rs","side":"head","from":3,"to":9})"},
      {R"({"kind":"code","path":"a.rs","from":3,"to":9,"focus":4})", "invalid type: integer `4`, expected a sequence"},
      {R"({"kind":"code","path":"a.rs","from":3,"to":9,"focus":[4,-5]})", "invalid value: integer `-5`, expected u32"},
      {R"({"kind":"code","path":"a.rs","from":-1,"to":9})", "invalid value: integer `-1`, expected u32"},
      {R"({"kind":"code","path":"a.rs","from":4294967296,"to":9})",
       "invalid value: integer `4294967296`, expected u32"},
      {R"({"kind":"code","path":"a.rs","from":3.0,"to":9})", "invalid type: floating point `3.0`, expected u32"},
      {R"({"kind":"code","path":"a.rs","from":"3","to":9})", R"(invalid type: string "3", expected u32)"},
      {R"({"kind":"code","path":"a.rs","from":true,"to":9})", "invalid type: boolean `true`, expected u32"},
      {R"({"kind":"code","path":"a.rs","from":4294967295,"to":4294967295})",
       R"({"kind":"code","path":"a.rs","side":"head","from":4294967295,"to":4294967295})"},
      {R"({"kind":"code","path":"a.rs"})", "missing field `from`"},
      {R"({"kind":"code","side":"head"})", "missing field `path`"},
      {R"({"kind":"code","Path":"a.rs","from":3,"to":9})", path_case.c_str()},
      {R"({"kind":"code","path":"a.rs","from":1,"to":2,"caption":""})",
       R"({"kind":"code","path":"a.rs","side":"head","from":1,"to":2,"caption":""})"},
      {R"({"kind":"code","path":"a.rs","from":1,"to":2,"snapshot":{"lang":"rust","lines":[{"n":1,"code":"fn a() {}"}]}})",
       R"({"kind":"code","path":"a.rs","side":"head","from":1,"to":2,"snapshot":{"lang":"rust","lines":[{"n":1,"code":"fn a() {}"}]}})"},
      {R"({"kind":"code","path":"a.rs","from":1,"to":2,"snapshot":null})",
       R"({"kind":"code","path":"a.rs","side":"head","from":1,"to":2})"},
      {R"({"kind":"code","path":"a.rs","from":1,"to":2,"snapshot":"x"})",
       R"(invalid type: string "x", expected struct AnswerSnapshot)"},
      {R"(["code","a.rs","head",3,9])", R"({"kind":"code","path":"a.rs","side":"head","from":3,"to":9})"},
      {R"(["code","a.rs","head",3])", "invalid length 3, expected struct variant AnswerBlock::Code with 7 elements"},
      {R"(["code","a.rs"])", "invalid length 2, expected struct variant AnswerBlock::Code with 7 elements"},
      {R"(["code","a.rs",3,9])", "invalid type: integer `3`, expected string or map"},
      {R"(["code","a.rs","head",3,9,null,null,null,1])", "invalid length 8, expected 7 elements in sequence"},
      // diff
      {R"({"kind":"diff","path":"a.rs","from":1,"to":5})", R"({"kind":"diff","path":"a.rs","from":1,"to":5})"},
      {R"({"kind":"diff","path":"a.rs","side":"head","from":1,"to":5})",
       "unknown field `side`, expected one of `path`, `from`, `to`, `caption`, `snapshot`"},
      {R"(["diff","a.rs",1])", "invalid length 2, expected struct variant AnswerBlock::Diff with 5 elements"},
      {R"(["diff","a.rs",1,5,null,null,0])", "invalid length 6, expected 5 elements in sequence"},
      // annotated
      {R"({"kind":"annotated","path":"a.rs","from":1,"to":4})", "missing field `notes`"},
      {R"({"kind":"annotated","path":"a.rs","from":1,"to":4,"notes":[]})",
       R"({"kind":"annotated","path":"a.rs","side":"head","from":1,"to":4,"notes":[]})"},
      {R"(["annotated","a.rs","head",1,4,[[2,"n","warn"]]])",
       R"({"kind":"annotated","path":"a.rs","side":"head","from":1,"to":4,"notes":[{"line":2,"text":"n","tone":"warn"}]})"},
      {R"(["annotated","a.rs","base",1,4])",
       "invalid length 4, expected struct variant AnswerBlock::Annotated with 7 elements"},
      {R"({"kind":"annotated","path":"a.rs","from":1,"to":4,"notes":[{"line":2,"text":"n"}]})", "missing field `tone`"},
      {R"({"kind":"annotated","path":"a.rs","focus":[],"from":1,"to":4,"notes":[]})",
       "unknown field `focus`, expected one of `path`, `side`, `from`, `to`, `notes`, `caption`, `snapshot`"},
      // suggestion
      {R"({"kind":"suggestion","path":"a.rs","from":1,"to":1,"replacement":"x = 1"})",
       R"(invalid type: string "x = 1", expected a sequence)"},
      {R"({"kind":"suggestion","path":"a.rs","from":1,"to":1,"replacement":[]})",
       R"({"kind":"suggestion","path":"a.rs","from":1,"to":1,"replacement":[]})"},
      {R"({"kind":"suggestion","path":"a.rs","from":1,"to":1})", "missing field `replacement`"},
      {R"({"kind":"suggestion","side":"head"})",
       "unknown field `side`, expected one of `path`, `from`, `to`, `replacement`, `caption`, `snapshot`"},
      {R"(["suggestion","a.rs",1,1])",
       "invalid length 3, expected struct variant AnswerBlock::Suggestion with 6 elements"},
  });
}

// Members are written in declaration order whatever order they came in: the `values` case that
// starts with `caption` ends with it when written back. When several required members are missing,
// the first in declaration order is named, so a scene asks for `lanes`, then `columns`, then
// `events`.
TEST(AnswerBlockTest, FigureBlocks) {
  // Of these six members only `after` is required, and it stands at position 1. So ["values"] and
  // ["values",{"label":"2"}] both report length 1: the absent or given `before` does not matter,
  // and `after` is what is missing.
  const char* values_keys = "one of `before`, `after`, `expected`, `context`, `prov`, `caption`";
  const std::string values_unknown = std::string("unknown field `color`, expected ") + values_keys;
  // A fault inside an item comes before a missing member of the block: the graph whose node lacks
  // `kind` also lacks `edges`, but the node's fault is the one given, and that `kind` is the
  // node's own member rather than the tag. Tone names depend on the place as well: `info` is good
  // for a callout or a flow step but not for a scene lane.
  expect_cases({
      // flow
      {R"({"kind":"flow","steps":[]})", R"({"kind":"flow","steps":[]})"},
      {R"({"kind":"flow","steps":[],"caption":null})", R"({"kind":"flow","steps":[]})"},
      {R"({"kind":"flow","steps":[],"caption":5})", "invalid type: integer `5`, expected a string"},
      {R"({"kind":"flow","steps":5})", "invalid type: integer `5`, expected a sequence"},
      {R"({"kind":"flow","steps":[],"color":"red"})", "unknown field `color`, expected `steps` or `caption`"},
      {R"({"kind":"flow","steps":[{"detail":"d"}]})", "missing field `label`"},
      {R"({"kind":"flow","steps":["a"]})", R"(invalid type: string "a", expected struct AnswerStep)"},
      {R"({"kind":"flow"})", "missing field `steps`"},
      {R"(["flow",[],"why"])", R"({"kind":"flow","steps":[],"caption":"why"})"},
      {R"(["flow"])", "invalid length 0, expected struct variant AnswerBlock::Flow with 2 elements"},
      {R"(["flow",[],"c",1])", "invalid length 3, expected 2 elements in sequence"},
      // values
      {R"({"kind":"values","after":{"label":"3"}})", R"({"kind":"values","after":{"label":"3"}})"},
      {R"({"kind":"values","before":{"label":"2"}})", "missing field `after`"},
      {R"({"kind":"values","color":1,"after":5})", values_unknown.c_str()},
      {R"({"caption":"c","prov":{"k":"exec","ref":"X-1"},"context":"ctx","expected":{"label":"4","criterion":"C-1"},"after":{"label":"3","tone":"ko"},"before":{"label":"2"},"kind":"values"})",
       R"({"kind":"values","before":{"label":"2"},"after":{"label":"3","tone":"ko"},"expected":{"label":"4","criterion":"C-1"},"context":"ctx","prov":{"k":"exec","ref":"X-1"},"caption":"c"})"},
      {R"(["values"])", "invalid length 1, expected struct variant AnswerBlock::Values with 6 elements"},
      {R"(["values",{"label":"2"}])", "invalid length 1, expected struct variant AnswerBlock::Values with 6 elements"},
      {R"(["values",null,{"label":"3"}])", R"({"kind":"values","after":{"label":"3"}})"},
      {R"(["values",null,{"label":"3"},null,null,null,null,1])", "invalid length 7, expected 6 elements in sequence"},
      // compare
      {R"({"kind":"compare","columns":["a","b"],"rows":[{"label":"r","cells":[{"text":"x","tone":"ok"},["y"]]}]})",
       R"({"kind":"compare","columns":["a","b"],"rows":[{"label":"r","cells":[{"text":"x","tone":"ok"},{"text":"y"}]}]})"},
      {R"({"kind":"compare","rows":[]})", "missing field `columns`"},
      {R"({"kind":"compare","columns":[]})", "missing field `rows`"},
      {R"(["compare"])", "invalid length 0, expected struct variant AnswerBlock::Compare with 3 elements"},
      {R"(["compare",[]])", "invalid length 1, expected struct variant AnswerBlock::Compare with 3 elements"},
      // graph
      {R"({"kind":"graph","nodes":[{"id":"a","label":"A","kind":"module"}],"edges":[]})",
       R"({"kind":"graph","nodes":[{"id":"a","label":"A","kind":"module"}],"edges":[]})"},
      {R"({"kind":"graph","nodes":[{"id":"a","label":"A"}]})", "missing field `kind`"},
      {R"({"kind":"graph","nodes":[]})", "missing field `edges`"},
      {R"({"kind":"graph","edges":[]})", "missing field `nodes`"},
      {R"({"kind":"graph","nodes":[],"edges":[{"from":"a","to":"b","label":"x"}]})", "missing field `style`"},
      {R"(["graph",[]])", "invalid length 1, expected struct variant AnswerBlock::Graph with 3 elements"},
      {R"(["graph",[],[],null,null])", "invalid length 4, expected 3 elements in sequence"},
      // scene
      {R"({"kind":"scene"})", "missing field `lanes`"},
      {R"({"kind":"scene","lanes":[]})", "missing field `columns`"},
      {R"({"kind":"scene","lanes":[],"columns":[]})", "missing field `events`"},
      {R"({"kind":"scene","lane":[]})",
       "unknown field `lane`, expected one of `lanes`, `columns`, `events`, `outcome`, `caption`"},
      {R"({"kind":"scene","lanes":[{"id":"A","label":"Client","tone":"info"}],"columns":[],"events":[]})",
       "unknown variant `info`, expected one of `ok`, `ko`, `warn`, `neutral`"},
      {R"({"kind":"scene","lanes":[{"id":"A","label":"Client","tone":{"warn":null}}],"columns":["t0"],"events":[["A",0,"asks",null,"ko"]],"outcome":"o"})",
       R"({"kind":"scene","lanes":[{"id":"A","label":"Client","tone":"warn"}],"columns":["t0"],"events":[{"lane":"A","col":0,"text":"asks","tone":"ko"}],"outcome":"o"})"},
      {R"({"kind":"scene","lanes":[],"columns":[],"events":[{"lane":"A","col":-1,"text":"x"}]})",
       "invalid value: integer `-1`, expected u32"},
      {R"({"kind":"scene","lanes":[],"columns":[],"events":[{"lane":"A","col":3.0,"text":"x"}]})",
       "invalid type: floating point `3.0`, expected u32"},
      {R"(["scene",[],[]])", "invalid length 2, expected struct variant AnswerBlock::Scene with 5 elements"},
      {R"(["scene",[],[],[]])", R"({"kind":"scene","lanes":[],"columns":[],"events":[]})"},
  });
}

// All members of an `expected` block are optional, so the tag alone is a whole block in either
// form. The records inside it are stricter: a `response` that has just `got` is refused for its
// own missing `expected`, and a `screen` needs its `title`.
TEST(AnswerBlockTest, BehaviourBlocks) {
  // The word `expected` is at once a tag, a member of this block and a member of its `response`
  // and `screen`, so a fault that names it has to be read together with its input.
  const char* expected_keys = "one of `behavior`, `expected`, `got`, `response`, `screen`, `caption`";
  const std::string expected_unknown = std::string("unknown field `extra`, expected ") + expected_keys;
  // Reading checks the shape of a likelihood and not how its members relate: level 7 with a scale
  // of two names reads and is written back unchanged. In array form ["likelihood","x"] reports
  // length 3, since `guards` and `where` at positions 1 and 2 are optional and `level` at position
  // 3 is the first one that cannot be absent.
  expect_cases({
      {R"({"kind":"expected"})", R"({"kind":"expected"})"},
      {R"(["expected"])", R"({"kind":"expected"})"},
      {R"({"kind":"expected","behavior":"B-1"})", R"({"kind":"expected","behavior":"B-1"})"},
      {R"({"kind":"expected","got":"x"})", R"(invalid type: string "x", expected struct AnswerGot)"},
      {R"({"kind":"expected","got":{"text":"x"}})", R"({"kind":"expected","got":{"text":"x"}})"},
      {R"({"kind":"expected","response":{"got":"{}"}})", "missing field `expected`"},
      {R"({"kind":"expected","expected":{"text":"t","label":"L","source":{"kind":"ticket","key":"T-1","url":"u"}}})",
       R"({"kind":"expected","expected":{"text":"t","label":"L","source":{"kind":"ticket","key":"T-1","url":"u"}}})"},
      {R"({"kind":"expected","expected":{"text":"t","source":{"kind":"jira"}}})",
       "unknown variant `jira`, expected one of `file`, `mr-description`, `ticket`"},
      {R"({"kind":"expected","screen":{"expected":{"message":"a"},"got":{"message":"b"}}})", "missing field `title`"},
      {R"({"kind":"expected","screen":{"title":"T","expected":["a"],"got":{"message":"b"},"assumed":["got","got"]}})",
       R"({"kind":"expected","screen":{"title":"T","expected":{"message":"a"},"got":{"message":"b"},"assumed":["got","got"]}})"},
      {R"({"kind":"expected","screen":{"title":"T","expected":["a"],"got":["b"],"assumed":["seen"]}})",
       "unknown variant `seen`, expected `expected` or `got`"},
      {R"({"kind":"expected","screen":{"title":"T","expected":["a"],"got":["b"],"assumed":[{"got":null}]}})",
       R"({"kind":"expected","screen":{"title":"T","expected":{"message":"a"},"got":{"message":"b"},"assumed":["got"]}})"},
      {R"({"kind":"expected","screen":{"title":"T","expected":["a"],"got":null}})",
       "invalid type: null, expected struct AnswerScreenState"},
      {R"({"kind":"expected","caption":null})", R"({"kind":"expected"})"},
      {R"({"kind":"expected","caption":3})", "invalid type: integer `3`, expected a string"},
      {R"({"kind":"expected","extra":1})", expected_unknown.c_str()},
      {R"(["expected",null,{"text":"a"},{"text":"b"}])",
       R"({"kind":"expected","expected":{"text":"a"},"got":{"text":"b"}})"},
      {R"(["expected",null,null,null,null,null,null,null,null])", "invalid length 8, expected 6 elements in sequence"},
      // likelihood
      {R"({"kind":"likelihood","needs":"when two run","level":1,"scale":["rare","sometimes","often"]})",
       R"({"kind":"likelihood","needs":"when two run","level":1,"scale":["rare","sometimes","often"]})"},
      {R"({"kind":"likelihood","scale":[]})", "missing field `needs`"},
      {R"({"kind":"likelihood","needs":"x","scale":[]})", "missing field `level`"},
      {R"({"kind":"likelihood","needs":"x","level":0})", "missing field `scale`"},
      {R"({"kind":"likelihood","needs":"x","level":7,"scale":["a","b"]})",
       R"({"kind":"likelihood","needs":"x","level":7,"scale":["a","b"]})"},
      {R"({"kind":"likelihood","needs":"x","level":-1,"scale":[]})", "invalid value: integer `-1`, expected u32"},
      {R"({"kind":"likelihood","needs":"x","level":1.0,"scale":[]})",
       "invalid type: floating point `1.0`, expected u32"},
      {R"({"kind":"likelihood","needs":"x","level":"1","scale":[]})", R"(invalid type: string "1", expected u32)"},
      {R"({"kind":"likelihood","needs":"x","level":null,"scale":[]})", "invalid type: null, expected u32"},
      {R"({"kind":"likelihood","needs":"x","level":1,"scale":null})", "invalid type: null, expected a sequence"},
      {R"({"kind":"likelihood","needs":null,"level":1,"scale":[]})", "invalid type: null, expected a string"},
      {R"({"kind":"likelihood","needs":"x","guards":null,"level":1,"scale":[]})",
       R"({"kind":"likelihood","needs":"x","level":1,"scale":[]})"},
      {R"({"kind":"likelihood","tries":{"count":3,"label":"boom"},"guards":[],"where":"w","needs":"x","level":1,"scale":[],"caption":"c"})",
       R"({"kind":"likelihood","needs":"x","guards":[],"where":"w","level":1,"scale":[],"tries":{"count":3,"label":"boom"},"caption":"c"})"},
      {R"({"kind":"likelihood","needs":"x","guards":[1],"level":1,"scale":[]})",
       "invalid type: integer `1`, expected a string"},
      {R"({"kind":"likelihood","needs":"x","level":1,"scale":[],"tries":{"count":3}})", "missing field `label`"},
      {R"(["likelihood"])", "invalid length 0, expected struct variant AnswerBlock::Likelihood with 7 elements"},
      {R"(["likelihood","x"])", "invalid length 3, expected struct variant AnswerBlock::Likelihood with 7 elements"},
      {R"(["likelihood","x",null,null])",
       "invalid length 3, expected struct variant AnswerBlock::Likelihood with 7 elements"},
      {R"(["likelihood","x",null,null,1])",
       "invalid length 4, expected struct variant AnswerBlock::Likelihood with 7 elements"},
      {R"(["likelihood","x",null,null,1,["a","b","c"]])",
       R"({"kind":"likelihood","needs":"x","level":1,"scale":["a","b","c"]})"},
      {R"(["likelihood","x",null,null,1,[],null,null,null])", "invalid length 8, expected 7 elements in sequence"},
  });
}

// Faults that only JSON text can show: repeated keys, and where the reader stood.
TEST(AnswerBlockTest, TextReadingSeesRepeatedKeysAndPositions) {
  // The wanted texts include the position, so these cases go through from_text alone. A tag fault
  // stops at the tag: in the first case column 22 is just past the second "kind". A member fault
  // is placed at the end of the block: in {"kind":"text","text":"a","text":"b"} the repeated key
  // starts at column 27, but the fault stands at 37, the closing brace. Broken JSON is reported
  // where it is met, which is column 23 for the missing value.
  const std::vector<Case> cases = {
      // A repeated tag is refused at the tag; a value error or unknown kind likewise.
      {R"({"kind":"text","kind":"text","text":"a"})", "duplicate field `kind` at line 1 column 22"},
      {R"({"text":5,"kind":"txt","x":1})",
       "unknown variant `txt`, expected one of `text`, `points`, `callout`, `code`, `diff`, "
       "`annotated`, `flow`, `values`, `compare`, `graph`, `refs`, `suggestion`, `scene`, "
       "`expected`, `likelihood`, `terms` at line 1 column 22"},
      {R"({"kind":7,"text":"a"})", "invalid type: integer `7`, expected variant identifier at line 1 column 9"},
      // The members' faults come once the block is read whole.
      {R"({"kind":"text","text":"a","text":"b"})", "duplicate field `text` at line 1 column 37"},
      {R"({"text":"a","text":"b"})", "missing field `kind` at line 1 column 23"},
      {R"({"kind":"text","text":5,"text":"a"})", "invalid type: integer `5`, expected a string at line 1 column 35"},
      // A repeated key is refused before its second value is looked at.
      {R"({"kind":"scene","lanes":[{"id":"A","label":"x","label":5}],"columns":[],"events":[]})",
       "duplicate field `label` at line 1 column 84"},
      {R"({"kind":"flow","steps":[{"label":"a","tone":null,"tone":"ok"}]})",
       "duplicate field `tone` at line 1 column 63"},
      {R"({"kind":"callout","tone":{"warn":null,"warn":null},"text":"a"})",
       "invalid value: map, expected map with a single key at line 1 column 62"},
      {"{\n  \"kind\": \"text\"\n}", "missing field `text` at line 3 column 1"},
      {"[\"text\",\n 5]", "invalid type: integer `5`, expected a string at line 2 column 3"},
      {R"({"kind":"diff","path":"a","from":1,"to":2,"snapshot":{"lang":"a","lang":"b"}})",
       "duplicate field `lang` at line 1 column 77"},
      // A fault of the tag ends the reading before the rest of the text is looked at.
      {R"({"kind":"txt","text":})",
       "unknown variant `txt`, expected one of `text`, `points`, `callout`, `code`, `diff`, "
       "`annotated`, `flow`, `values`, `compare`, `graph`, `refs`, `suggestion`, `scene`, "
       "`expected`, `likelihood`, `terms` at line 1 column 13"},
      {R"({"kind":"text","text":})", "expected value at line 1 column 23"},
      {R"({"kind":"text","text":"a"} x)", "trailing characters at line 1 column 28"},
  };
  // Compared whole, without cutting off the position. A change in when the reader checks something
  // shows up here as another column even if the message stays the same.
  for (const auto& c : cases) {
    SCOPED_TRACE(c.input);
    EXPECT_EQ(from_text(c.input), c.want);
  }
  // The same objects as values hold each key once: the later value took the place.
  EXPECT_EQ(from_value(R"({"kind":"text","kind":"text","text":"a"})"), R"({"kind":"text","text":"a"})");
  // The text reader refuses this same input as a duplicate field. In the value the second "b" has
  // already replaced "a", so the block reader sees one plain member.
  EXPECT_EQ(from_value(R"({"kind":"text","text":"a","text":"b"})"), R"({"kind":"text","text":"b"})");
}

// `text` wants a string, so the nested arrays can never read. What the test tells apart is which
// fault comes out: the member's type fault while the nesting is allowed, or the depth fault once
// it is not.
TEST(AnswerBlockTest, TextReadingKeepsTheDepthLimit) {
  // 127 levels in all (the block and 126 arrays) still read, up to the member's type fault;
  // the 128th level is refused where it opens.
  auto nested = [](std::size_t arrays) {
    // The text before the brackets is 22 characters long, so the n-th opening bracket stands at
    // column 22 + n. The block's own brace counts as the first level, which makes n arrays n + 1
    // levels deep.
    return R"({"kind":"text","text":)" + std::string(arrays, '[') + std::string(arrays, ']') + "}";
  };
  EXPECT_EQ(without_position(from_text(nested(126))), "invalid type: sequence, expected a string");
  // 127 arrays inside the block open level 128, the first one refused. The depth fault takes the
  // place of the type fault, although the brackets are balanced.
  const std::string deep = from_text(nested(127));
  EXPECT_EQ(without_position(deep), "recursion limit exceeded") << deep;
  // 22 + 127 = 149, the column of the innermost opening bracket: reading stops there and does not
  // go on to the closing ones.
  EXPECT_EQ(from_text(nested(127)), "recursion limit exceeded at line 1 column 149");
  // Far deeper nesting fails the same way, without exhausting the stack.
  EXPECT_EQ(without_position(from_text(nested(100000))), "recursion limit exceeded");
}

// read_blocks takes a cursor that is already standing at the list, inside a larger text, and
// leaves it just past the list so that the caller can go on with the same object.
TEST(AnswerBlockTest, ReadsListsOfBlocksFromText) {
  // The second element is a block in array form: the outer brackets are the block, the next are
  // its `items`, and the innermost are one item with `ref` alone.
  json::Cursor c(R"({"blocks":[{"kind":"text","text":"a"},["refs",[["R-1"]]]]})");
  ASSERT_TRUE(c.begin_object().ok());
  // The key has to be taken before its value can be read. The inner dereference is for the
  // optional key, which is empty once the object has ended.
  ASSERT_EQ(*c.next_key().value(), "blocks");
  auto blocks = read_blocks(c);
  // Fatal, as the lines below dereference the result. The size is checked in the same way before
  // the elements are indexed.
  ASSERT_TRUE(blocks.ok()) << blocks.error().message;
  ASSERT_EQ(blocks->size(), 2u);
  EXPECT_EQ((*blocks)[0].kind(), AnswerKind::Text);
  // get gives a pointer to the member record of the kind asked for, so it is checked before it is
  // used on the next line.
  ASSERT_NE((*blocks)[1].get<AnswerBlockRefs>(), nullptr);
  EXPECT_EQ((*blocks)[1].get<AnswerBlockRefs>()->items.at(0).ref, "R-1");
  // No key is left, which also takes the closing brace; finish then confirms that the text ends
  // there. Both would fail if read_blocks had stopped short of the list's end or gone past it.
  EXPECT_FALSE(c.next_key().value().has_value());
  EXPECT_TRUE(c.finish().ok());

  // The first block that does not read ends the list.
  json::Cursor bad(R"([{"kind":"text","text":"a"},null,{"kind":"nope"}])");
  // Unlike read_block_elements, this gives either the whole list or a single fault. The good block
  // before the null is not handed out, and the unknown kind after it is not reported.
  auto r = read_blocks(bad);
  ASSERT_FALSE(r.ok());
  EXPECT_EQ(r.error().message, "invalid type: null, expected internally tagged enum AnswerBlock");
  // The opening bracket, the first block of 26 characters and the comma fill columns 1 to 28, so
  // null covers 29 to 32 and the fault stands at its last letter.
  EXPECT_EQ(r.error().column, 32u);

  // A lone block is not taken as a list of one, even though its tag is a known one.
  json::Cursor not_list(R"({"kind":"text"})");
  auto n = read_blocks(not_list);
  ASSERT_FALSE(n.ok());
  EXPECT_EQ(n.error().message, "invalid type: map, expected a sequence");
}

// One bad element does not stop the reading here: good blocks are gathered in `blocks` and the
// others are described in `faults`, both in input order.
TEST(AnswerBlockTest, ElementsThatDoNotReadAreNamedByTheirPosition) {
  auto list = read_block_elements(
      json::parse(R"([{"kind":"text","text":"a"},null,["callout","warn"],{"kind":"points","items":[]}])").value());
  // The good blocks close up: elements 0 and 3 of the input become blocks[0] and blocks[1]. An
  // index into `blocks` is therefore not an index into the input.
  ASSERT_EQ(list.blocks.size(), 2u);
  EXPECT_EQ(list.blocks[0].kind(), AnswerKind::Text);
  EXPECT_EQ(list.blocks[1].kind(), AnswerKind::Points);
  ASSERT_EQ(list.faults.size(), 2u);
  // The index counts from zero in the input array, not in either result list, and the path ends in
  // the same number. For the null at position 1 that gives "/blocks/1".
  EXPECT_EQ(list.faults[0].index, 1u);
  EXPECT_EQ(list.faults[0].path, "/blocks/1");
  EXPECT_EQ(list.faults[0].message,
            "not a valid block: invalid type: null, expected internally tagged enum AnswerBlock");
  // The second fault keeps its own input position, 2, and is not affected by the failure before
  // it. Its message is the ordinary block fault behind the prefix "not a valid block: ".
  EXPECT_EQ(list.faults[1].path, "/blocks/2");
  EXPECT_EQ(list.faults[1].message,
            "not a valid block: invalid length 2, expected struct variant AnswerBlock::Callout with 3 elements");

  // An empty list is good input and gives no fault, whereas a value that is not a list gives one
  // fault for the list as a whole, with the path "/blocks" and no position after it.
  EXPECT_TRUE(read_block_elements(Value::array()).faults.empty());
  auto not_list = read_block_elements(Value::object());
  ASSERT_EQ(not_list.faults.size(), 1u);
  EXPECT_EQ(not_list.faults[0].path, "/blocks");
}

// One block of every kind, every member given: each writes in declaration order with `kind`
// first, and reads back to the same block from the compact and from the indented text.
TEST(AnswerBlockTest, EveryKindWritesBackAndReadsAgain) {
  // Each text must already be in the exact form the writer gives, because it is compared with
  // itself: members in declaration order, no spaces, no nulls, and `side` spelled out where the
  // kind has it. Accented letters stay as they are, while quotes and line ends stay escaped. The
  // order of the fixtures must follow the values of AnswerKind, which is checked after the loop.
  const std::vector<const char*> fixtures = {
      R"({"kind":"text","text":"Le lot est \"clos\"\n"})",
      R"({"kind":"points","items":[{"text":"done","mark":"ok"},{"text":"error"}]})",
      R"({"kind":"callout","tone":"decide","title":"Choix","text":"a"})",
      R"({"kind":"code","path":"src/a.rs","side":"base","from":3,"to":9,"focus":[4],"caption":"c","snapshot":{"lang":"rust","lines":[{"n":3,"code":"let a = 1;"}]}})",
      R"({"kind":"diff","path":"src/a.rs","from":1,"to":2,"caption":"c","snapshot":{"rows":[{"t":"-","o":1,"code":"a"},{"t":"+","n":1,"code":"b"},{"t":" ","o":2,"n":2,"code":""}]}})",
      R"({"kind":"annotated","path":"a.rs","side":"head","from":1,"to":4,"notes":[{"line":2,"text":"n","tone":"neutral"}],"caption":"c","snapshot":{}})",
      R"({"kind":"flow","steps":[{"label":"a","detail":"d","tone":"info","ref":"R-1"},{"label":"b"}],"caption":"c"})",
      R"({"kind":"values","before":{"label":"2","tone":"ok"},"after":{"label":"3"},"expected":{"label":"4","tone":"warn","criterion":"C-1"},"context":"x","prov":{"k":"calc"},"caption":"c"})",
      R"({"kind":"compare","columns":["avant","après"],"rows":[{"label":"r","cells":[]}],"caption":"c"})",
      R"({"kind":"graph","nodes":[{"id":"a","label":"A","kind":"ui","tone":"ko","change":"added","ref":"a.rs:1"}],"edges":[{"from":"a","to":"a","label":"l","style":"new"},{"from":"a","to":"a","style":"data"}],"caption":"c"})",
      R"({"kind":"refs","items":[{"ref":"[[fact:F-1|le fait]]","why":"w"}]})",
      R"({"kind":"suggestion","path":"a.rs","from":1,"to":2,"replacement":["x","y"],"caption":"c","snapshot":{"lines":[]}})",
      R"({"kind":"scene","lanes":[{"id":"A","label":"a","tone":"neutral"}],"columns":["t0","t1"],"events":[{"lane":"A","col":1,"text":"t","detail":"d","tone":"ok"}],"outcome":"o","caption":"c"})",
      R"({"kind":"expected","behavior":"B-1","expected":{"text":"e","criterion":"C-1","label":"L","source":{"kind":"file","path":"SPEC.md","line":4}},"got":{"text":"g"},"response":{"expected":"{\"a\":1}","got":"{}"},"screen":{"capture":"S-1","title":"T","field":{"label":"l","value":"v"},"expected":{"message":"m","detail":"d","action":"ok"},"got":{"message":"n"},"assumed":[]},"caption":"c"})",
      R"({"kind":"likelihood","needs":"quand deux","guards":["g"],"where":"w","level":2,"scale":["a","b","c"],"tries":{"count":4,"label":"l"},"caption":"c"})",
      R"({"kind":"terms","items":[{"term":"lot","def":"d","at":"a.rs:3"},{"term":"x","def":"y"}]})",
  };
  // Filled in fixture order, one kind for each block that reads.
  std::vector<AnswerKind> seen;
  for (const char* f : fixtures) {
    SCOPED_TRACE(f);
    EXPECT_EQ(from_value(f), f);
    EXPECT_EQ(from_text(f), f);
    // Read once more because from_value hands back text, while the kind and the writers below need
    // the block itself. The ASSERT that follows leaves the whole test at the first fixture that
    // does not read.
    auto b = read_block(json::parse(f).value());
    ASSERT_TRUE(b.ok()) << b.error().message;
    seen.push_back(b->kind());
    // The value writer keeps the order of the keys.
    EXPECT_EQ(write_block(*b).begin().key(), "kind");
    std::string pretty;
    // Indents by three spaces a level and starts two levels deep, so the later lines carry extra
    // leading spaces. The reader has to give the same block in spite of them.
    write_block_pretty(*b, pretty, 3, 2);
    auto again = parse_block(pretty);
    ASSERT_TRUE(again.ok()) << again.error().message;
    EXPECT_TRUE(*again == *b);
  }
  // Fatal on a wrong count, since the loop below proves something about all sixteen kinds only if
  // there are sixteen entries.
  ASSERT_EQ(seen.size(), 16u);
  // Entry i must be the kind with the value i, from 0 for `text` to 15 for `terms`. With sixteen
  // entries this shows that no kind is tested twice in place of another, and it fixes the numeric
  // values of the enum.
  for (std::size_t i = 0; i < seen.size(); ++i) EXPECT_EQ(static_cast<std::size_t>(seen[i]), i);
}

// The third argument is the number of spaces per level and the fourth the level at which the block
// stands. At 4 and 1 the members are at (1 + 1) * 4 = 8 spaces and the closing brace at 1 * 4 = 4.
TEST(AnswerBlockTest, IndentedTextNestsAtItsPlace) {
  auto b =
      read_block(json::parse(R"({"kind":"graph","nodes":[],"edges":[{"from":"a","to":"b","style":"call"}]})").value());
  ASSERT_TRUE(b.ok());
  // The writer appends, so the text already there must survive. The opening brace follows it on
  // the same line without indentation, as a value does after its key.
  std::string out = "x: ";
  write_block_pretty(*b, out, 4, 1);
  // The nested edge goes on from the same base: its braces are at 12 spaces and its members at 16.
  // An empty list stays on one line as [].
  EXPECT_EQ(out,
            "x: {\n"
            "        \"kind\": \"graph\",\n"
            "        \"nodes\": [],\n"
            "        \"edges\": [\n"
            "            {\n"
            "                \"from\": \"a\",\n"
            "                \"to\": \"b\",\n"
            "                \"style\": \"call\"\n"
            "            }\n"
            "        ]\n"
            "    }");
  std::string two;
  // Without the last two arguments the output has to equal what the general JSON writer gives for
  // the same block as a value, so the defaults of both must stay in step.
  write_block_pretty(*b, two);
  EXPECT_EQ(two, json::to_pretty(write_block(*b)));
}

// Blocks as members of a larger record read and write by the answer rules.
struct Step {
  // An ordinary required member beside the blocks, so that the record mixes plain values with
  // values that have reading rules of their own.
  std::string title;
  std::vector<AnswerBlock> blocks;
  bool operator==(const Step&) const = default;
  // The records functions are given nothing but the type Step, so the description of its members
  // is supplied by the type itself. The order in which they are added here is the order in which
  // they are written.
  static const records::Codec& describe() {
    // A function-local static is built once, on first use, and lives until the program ends, so
    // the reference returned stays valid for all callers.
    static const auto d =
        records::RecordBuilder<Step>("Step").required("title", &Step::title).required("blocks", &Step::blocks).build();
    return d;
  }
};

TEST(AnswerBlockTest, BlocksInsideALargerRecord) {
  // The enclosing record reads under other rules ("1 elements", "fewer elements"); its blocks
  // still read by the answer rules.
  const records::Mode other{};
  // The first block is good and the second, ["text"], lacks its member. The singular "1 element"
  // in the fault shows which rules were applied, as the enclosing mode would word it differently.
  auto s = records::read<Step>(json::parse(R"({"title":"t","blocks":[["text","a"],["text"]]})").value(), other);
  EXPECT_FALSE(s.ok());
  // The guard keeps error() from being called on a result that did read; the EXPECT above has
  // recorded that failure, and the test goes on to its other parts.
  if (!s.ok()) {
    EXPECT_EQ(s.error().message, "invalid length 0, expected struct variant AnswerBlock::Text with 1 element");
  }
  // Too many elements take another wording than too few, so it is tried separately: [], null and 1
  // after the tag make 3, where `flow` has 2 members.
  auto extra = records::read<Step>(json::parse(R"({"title":"t","blocks":[["flow",[],null,1]]})").value(), other);
  EXPECT_FALSE(extra.ok());
  if (!extra.ok()) {
    EXPECT_EQ(extra.error().message, "invalid length 3, expected 2 elements in sequence");
  }
  // Read without a mode argument this time, with one block in array form and one in object form in
  // the same list.
  auto ok = records::read<Step>(
      json::parse(R"({"title":"t","blocks":[["text","a"],{"kind":"code","path":"p","from":1,"to":2}]})").value());
  ASSERT_TRUE(ok.ok()) << ok.error().message;
  std::string out;
  records::write_json(*ok, out);
  // Both blocks come out as objects with `kind` first, and the code block has gained its default
  // "side":"head", just as when a block is written on its own.
  EXPECT_EQ(
      out,
      R"({"title":"t","blocks":[{"kind":"text","text":"a"},{"kind":"code","path":"p","side":"head","from":1,"to":2}]})");
  // The value writer must agree with the text writer for the enclosing record too, as from_value
  // checks for single blocks.
  EXPECT_EQ(json::to_compact(records::write(*ok)), out);
  // Starts as an empty object because schema adds its definitions to it by name; the block union
  // has to appear there as "AnswerBlock".
  Value defs = Value::object();
  AnswerBlock::describe().schema(defs);
  EXPECT_TRUE(defs.contains("AnswerBlock"));
}

}  // namespace
}  // namespace vintrel_view::answer
