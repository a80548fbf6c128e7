// The answer checks: reading and normalising blocks, the rules of the lead, follow-ups and
// blocks, the inline check of text fields, and the texts derived from an answer.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "core/json.hpp"
#include "view/answer/check.hpp"

namespace vintrel_view::answer {
namespace {

namespace json = vintrel_core::json;
using namespace check;

// Parses the text of a JSON array and returns its elements in order. Text that does not parse is
// recorded as a failure but does not end the test, and the list comes back empty, so a caller that
// indexes what it builds from the result should assert the size first.
std::vector<Value> values(const std::string& array_text) {
  auto v = json::parse(array_text);
  EXPECT_TRUE(v.ok()) << array_text;
  std::vector<Value> out;
  // EXPECT_TRUE lets the function run on after a failure, so the result has to be tested again
  // before it is dereferenced.
  if (v.ok())
    for (auto& e : *v) out.push_back(e);
  return out;
}

// Blocks read from a JSON array text, normalised; the test fails on a block that does not read.
std::vector<AnswerBlock> blocks(const std::string& array_text) {
  auto parsed = parse_blocks(values(array_text));
  // A refused block is reported as a non-fatal failure and the blocks that were read are still
  // returned. They close up over the gap, so after such a failure the indexes no longer match
  // those of the array text.
  for (const auto& d : parsed.diagnostics) ADD_FAILURE() << d.path << ": " << d.message;
  return parsed.blocks;
}

// Flattens a finding to "rule severity path: message", so that one string comparison covers all
// four parts. The hint is left out, which is why the tests that care about a hint read it from the
// diagnostic directly.
std::string show(const Diagnostic& d) {
  return d.rule + " " + std::string(diagnostics::severity_word(d.severity)) + " " + d.path + ": " + d.message;
}
// Keeps the order of the findings. The expected lists in the tests therefore pin the order in
// which the checks report, as well as what they report.
std::vector<std::string> show(const std::vector<Diagnostic>& ds) {
  std::vector<std::string> out;
  for (const auto& d : ds) out.push_back(show(d));
  return out;
}

// A code block of lines 1..2 with a caption that says why: no finding by itself.
const std::string kCode =
    R"({"kind":"code","path":"src/a.ts","from":1,"to":2,"caption":"Le refus des mots de passe vides"})";

// Seven inputs give five blocks. The string and the object without `kind` produce no block, while
// the blocks that carry a field reserved for vintrel are kept and also reported. Input 4 holds
// both a reserved `label` and a reserved `source`, yet gives one finding, for the label.
TEST(AnswerParseBlocks, ReadsNormalisesAndRefusesWhatTheSystemWrites) {
  EXPECT_TRUE(parse_blocks({}).blocks.empty());
  auto p = parse_blocks(values(
      R"([{"kind":"text","text":"  a  "}, "x", {"text":"b"},
          {"kind":"code","path":" ./src//./a.ts ","from":1,"to":2,"caption":"  ","snapshot":{}},
          {"kind":"expected","expected":{"text":"t","label":"l","source":{"kind":"ticket"}}},
          {"kind":"expected","expected":{"text":"t","source":{"kind":"ticket"}}},
          {"kind":"expected","expected":{"text":"t"}}])"));
  // The size is asserted, not merely expected, because the lines below index the blocks. Positions
  // here are those of the kept blocks, while diagnostic paths use the input positions: the code
  // block is blocks[1], but its finding says /blocks/3.
  ASSERT_EQ(p.blocks.size(), 5u);
  EXPECT_EQ(p.blocks[0].get<AnswerBlockText>()->text, "a");
  const auto* code = p.blocks[1].get<AnswerBlockCode>();
  EXPECT_EQ(code->path, "src/a.ts");
  // The caption was sent as two spaces. Trimming leaves nothing, and an optional caption with
  // nothing in it becomes absent instead of an empty string.
  EXPECT_FALSE(code->caption.has_value());
  EXPECT_EQ(show(p.diagnostics), (std::vector<std::string>{
                                     "R160 error /blocks/1: not a valid block: invalid type: string \"x\", expected "
                                     "internally tagged enum AnswerBlock",
                                     "R160 error /blocks/2: not a valid block: missing field `kind`",
                                     "R160 error /blocks/3/snapshot: snapshot is written by vintrel",
                                     "R160 error /blocks/4/expected/label: expected/label is written by vintrel",
                                     "R160 error /blocks/5/expected/source: expected/source is written by vintrel",
                                 }));
  EXPECT_EQ(*p.diagnostics[0].hint,
            "a block is {\"kind\": …} with a kind among text, points, callout, code, diff, annotated, flow, values, "
            "compare, graph, refs, suggestion, scene, expected, likelihood, terms and only the fields of that kind");
  EXPECT_EQ(*p.diagnostics[2].hint, "leave `snapshot` out: vintrel reads the real lines itself");
}

// Normalising treats blank optional fields in two ways. Some are dropped, such as a step detail,
// `behavior` or a caption. Others are trimmed to an empty string and stay present, such as a
// callout title or a `ref`. The difference matters to the rules that run later: a dropped field
// reads as not given, while an empty one can still be reported.
TEST(AnswerNormalize, TrimOrDropAndLexicalPaths) {
  auto b = blocks(R"([
    {"kind":"callout","tone":"info","title":"   ","text":" t "},
    {"kind":"flow","steps":[{"label":" a ","detail":"  ","ref":"  "},{"label":"b"}]},
    {"kind":"expected","behavior":" ","screen":{"title":"t","expected":{"message":"m","detail":" "},"got":{"message":"g"},"assumed":[]}},
    {"kind":"expected","screen":{"title":"t","expected":{"message":"m"},"got":{"message":"g"},"assumed":["got"]}},
    {"kind":"likelihood","needs":"si x","guards":[],"level":0,"scale":["a","b","c"]},
    {"kind":"likelihood","needs":"si x","guards":["  "],"level":0,"scale":["a","b","c"]},
    {"kind":"suggestion","path":"a.ts","from":1,"to":1,"replacement":["  x  "]}])");
  ASSERT_EQ(b.size(), 7u);
  EXPECT_EQ(b[0].get<AnswerBlockCallout>()->title, std::optional<std::string>(""));
  EXPECT_EQ(b[0].get<AnswerBlockCallout>()->text, "t");
  const auto& step = b[1].get<AnswerBlockFlow>()->steps[0];
  EXPECT_EQ(step.label, "a");
  EXPECT_FALSE(step.detail.has_value());
  EXPECT_EQ(step.ref, std::optional<std::string>(""));
  const auto* e = b[2].get<AnswerBlockExpected>();
  EXPECT_FALSE(e->behavior.has_value());
  EXPECT_FALSE(e->screen->assumed.has_value());
  EXPECT_FALSE(e->screen->expected.detail.has_value());
  EXPECT_TRUE(b[3].get<AnswerBlockExpected>()->screen->assumed.has_value());
  // An empty list of guards is dropped, but a list with one blank guard stays as a list with one
  // empty string. That lets the block rules report the empty guard at its own index.
  EXPECT_FALSE(b[4].get<AnswerBlockLikelihood>()->guards.has_value());
  EXPECT_EQ(b[5].get<AnswerBlockLikelihood>()->guards, std::optional<std::vector<std::string>>({""}));
  // Replacement lines are source code, so their leading and trailing spaces are content and must
  // survive normalising.
  EXPECT_EQ(b[6].get<AnswerBlockSuggestion>()->replacement[0], "  x  ");

  // Every other kind: what is trimmed, what is dropped, what is left as sent.
  const std::pair<const char*, const char*> tidied[] = {
      {R"({"kind":"values","before":{"label":" b "},"after":{"label":" a "},"expected":{"label":" e ","criterion":" "},"context":" ","prov":{"k":"exec","ref":" "},"caption":" c "})",
       R"({"kind":"values","before":{"label":"b"},"after":{"label":"a"},"expected":{"label":"e"},"prov":{"k":"exec","ref":""},"caption":"c"})"},
      {R"({"kind":"compare","columns":[" x "],"rows":[{"label":" r ","cells":[{"text":" 1 "}]}]})",
       R"({"kind":"compare","columns":["x"],"rows":[{"label":"r","cells":[{"text":"1"}]}]})"},
      {R"({"kind":"graph","nodes":[{"id":" a ","label":" A ","kind":"ui","ref":" "}],"edges":[{"from":" a ","to":" a ","label":" ","style":"call"}]})",
       R"({"kind":"graph","nodes":[{"id":"a","label":"A","kind":"ui","ref":""}],"edges":[{"from":"a","to":"a","style":"call"}]})"},
      {R"({"kind":"refs","items":[{"ref":" R-1 ","why":"  "}]})", R"({"kind":"refs","items":[{"ref":"R-1"}]})"},
      {R"({"kind":"scene","lanes":[{"id":" a ","label":" A "}],"columns":[" t "],"events":[{"lane":" a ","col":0,"text":" e ","detail":" "}],"outcome":" "})",
       R"({"kind":"scene","lanes":[{"id":"a","label":"A"}],"columns":["t"],"events":[{"lane":"a","col":0,"text":"e"}]})"},
      {R"({"kind":"expected","expected":{"text":" t ","criterion":" ","label":" l "},"got":{"text":" g "},"response":{"expected":" 1 ","got":" 2 "},"screen":{"capture":" ","title":" T ","field":{"label":" l ","value":" v "},"expected":{"message":" m ","action":" "},"got":{"message":" n "}}})",
       R"({"kind":"expected","expected":{"text":"t","label":" l "},"got":{"text":"g"},"response":{"expected":"1","got":"2"},"screen":{"title":"T","field":{"label":"l","value":"v"},"expected":{"message":"m"},"got":{"message":"n"}}})"},
      {R"({"kind":"likelihood","needs":" n ","guards":[" g "],"where":" ","level":0,"scale":[" a "],"tries":{"count":2,"label":" l "}})",
       R"({"kind":"likelihood","needs":"n","guards":["g"],"level":0,"scale":["a"],"tries":{"count":2,"label":"l"}})"},
      {R"({"kind":"terms","items":[{"term":" t ","def":" d ","at":" "}]})",
       R"({"kind":"terms","items":[{"term":"t","def":"d"}]})"},
      {R"({"kind":"annotated","path":"./a.ts","from":1,"to":1,"notes":[{"line":1,"text":" n ","tone":"ok"}],"caption":""})",
       R"({"kind":"annotated","path":"a.ts","side":"head","from":1,"to":1,"notes":[{"line":1,"text":"n","tone":"ok"}]})"},
  };
  // Each pair is a block as sent and the compact JSON expected after one normalize(). Comparing
  // the text also checks that a dropped field is missing from the output, not written as null, and
  // that defaults are filled in: the annotated block gains "side":"head". The `label` inside
  // `expected` keeps its spaces, since normalising does not touch it.
  for (auto [in, want] : tidied) {
    SCOPED_TRACE(in);
    // read_block reads a single block without normalising it, so normalize() is called by hand
    // below. Unlike parse_blocks, it accepts the `expected/label` field, which lets one of the
    // pairs above cover it.
    auto block = read_block(json::parse(in).value());
    ASSERT_TRUE(block.ok()) << block.error().message;
    block->normalize();
    EXPECT_EQ(json::to_compact(write_block(*block)), want);
  }

  // The cleaning works on the text alone. It removes `.` segments, doubled slashes and a final
  // slash, but keeps `..`, so that "../x" reaches the path rules unchanged and can be refused
  // there. A path that starts with a slash is returned as it is, and a backslash is not treated as
  // a separator.
  const std::pair<const char*, const char*> paths[] = {
      {" ./src//a.ts/ ", "src/a.ts"}, {"src/./b/../c.ts", "src/b/../c.ts"},
      {"/abs/./x", "/abs/./x"},       {"././/.", ""},
      {"a\\b.ts", "a\\b.ts"},         {"../x", "../x"},
  };
  for (auto [in, want] : paths) EXPECT_EQ(lexical_path(in), want) << in;
}

// One input for check_blocks with its complete list of findings, in order, in the format of
// show(). An empty list means that the blocks must raise nothing at all.
struct RuleCase {
  std::string blocks;  // a JSON array
  std::vector<std::string> want;
};

// The blocks are parsed and normalised before the rules see them, so a text of three spaces
// reaches the rules as an empty one. A mismatch does not stop the loop, and the trace names the
// JSON of the case that failed.
void expect_rules(const std::vector<RuleCase>& cases) {
  for (const auto& c : cases) {
    SCOPED_TRACE(c.blocks);
    EXPECT_EQ(show(check_blocks(blocks(c.blocks))), c.want);
  }
}

TEST(AnswerCheckBlocks, ProseBlocks) {
  // This text has 279 characters (270 + 9), which stays within the limit of 280, so the sentence
  // rule is tested alone. It counts three sentences against a limit of two. The long run of
  // letters is one word, hence "the longest has 1 words".
  const std::string s280 = std::string(270, 'a') + ". Bb. Cc.";
  expect_rules({
      {"[]", {}},
      {R"([{"kind":"text","text":"   "}])", {"R160 error /blocks/0/text: empty text: the text is empty"}},
      {R"([{"kind":"text","text":")" + std::string(281, 'a') + R"("}])",
       {"R160 error /blocks/0/text: the text is 281 characters, the limit is 280"}},
      {R"([{"kind":"text","text":")" + s280 + R"("}])",
       {"R172 warning /blocks/0/text: 3 sentences, the longest has 1 words (limits 2 and 25)"}},
      {R"([{"kind":"callout","tone":"info","text":"a"},{"kind":"callout","tone":"info","text":"b"},{"kind":"callout","tone":"info","text":"c"}])",
       {"R160 error /blocks/1: a second callout"}},
      {R"([{"kind":"points","items":[{"text":"a"}]}])", {"R160 error /blocks/0/items: 1 points, expected 2 to 5"}},
      {R"([{"kind":"text","text":"a"},{"kind":"text","text":"a"}])", {}},
  });
  // Builds nine text blocks, one over the limit, with a blank text in the last. Both findings are
  // expected, which shows that going over the block count does not stop the checks of the single
  // blocks, even of the one past the limit.
  std::string nine = "[";
  for (int i = 0; i < 9; ++i)
    nine += std::string(i ? "," : "") + R"({"kind":"text","text":")" + (i == 8 ? " " : "a") + R"("})";
  nine += "]";
  expect_rules(
      {{nine,
        {"R160 error /blocks: 9 blocks, the limit is 8", "R160 error /blocks/8/text: empty text: the text is empty"}}});
  // Payload lines: a final line feed starts no line, a carriage return before a line feed is not counted.
  std::vector<Diagnostic> ds;
  check_payload(ds, "/p", "a\nb\n");
  // Exactly at both limits: one line of 80 characters and five short ones make six lines. Counting
  // the carriage return would give 81 characters, and counting a line after the final line feed
  // would give seven lines, so either slip would raise a finding here.
  check_payload(ds, "/p", std::string(80, 'x') + "\r\n1\n2\n3\n4\n5\n");
  check_payload(ds, "/p", std::string(81, 'x'));
  check_payload(ds, "/p", "  ");
  EXPECT_EQ(show(ds), (std::vector<std::string>{
                          "R160 error /p: the payload is 1 lines, the longest of 81 characters (limits 6 and 80)",
                          "R160 error /p: empty text: the payload is empty"}));
  ds.clear();
  // The arguments after the path are the count, the lowest and highest accepted counts, and the
  // noun used in the message. When both bounds are equal the wording stays "2 to 2", and the hint
  // repeats the same numbers.
  check_count(ds, "/c", 1, 2, 2, "columns");
  EXPECT_EQ(show(ds), std::vector<std::string>{"R160 error /c: 1 columns, expected 2 to 2"});
  EXPECT_EQ(*ds[0].hint, "give between 2 and 2 columns");
  // A short id takes ASCII letters, digits, `_` and `-`, with a length of 1 to 32. The dot, the
  // accented letter and the empty string are refused.
  for (auto [id, want] :
       {std::pair{"A_b-9", true}, std::pair{"", false}, std::pair{"a.b", false}, std::pair{"é", false}})
    EXPECT_EQ(is_short_id(id), want) << id;
  EXPECT_TRUE(is_short_id(std::string(32, 'a')));
  EXPECT_FALSE(is_short_id(std::string(33, 'a')));
}

TEST(AnswerCheckBlocks, LineRangesAndPaths) {
  // A code block without a caption raises a warning of its own. Adding this one keeps the expected
  // lists down to the rule under test.
  const std::string cap = R"(,"caption":"Pourquoi")";
  expect_rules({
      {R"([{"kind":"code","path":"a.ts","from":0,"to":5,"focus":[9])" + cap + "}]",
       {"R161 error /blocks/0/from: lines are numbered from 1"}},
      {R"([{"kind":"code","path":"a.ts","from":10,"to":9)" + cap + "}]",
       {"R161 error /blocks/0/to: from 10 is after to 9"}},
      {R"([{"kind":"code","path":"a.ts","from":1,"to":40)" + cap + "}]", {}},
      {R"([{"kind":"code","path":"a.ts","from":1,"to":41)" + cap + "}]",
       {"R160 error /blocks/0/to: the range covers 41 lines, it must stay under 40"}},
      {R"([{"kind":"code","path":"a.ts","from":5,"to":9,"focus":[1,5,6,7,8,9])" + cap + "}]",
       {"R160 error /blocks/0/focus: 6 focus lines, the limit is 5",
        "R161 error /blocks/0/focus/0: focus line 1 is outside 5-9"}},
      {R"([{"kind":"diff","path":"a.ts","from":1,"to":61)" + cap + "}]",
       {"R160 error /blocks/0/to: the diff range covers 61 lines, the limit is 60"}},
      {R"([{"kind":"annotated","path":"a.ts","from":5,"to":1,"notes":[{"line":9,"text":"a","tone":"ok"},{"line":9,"text":" ","tone":"ok"}])" +
           cap + "}]",
       {"R161 error /blocks/0/to: from 5 is after to 1", "R160 error /blocks/0/notes/1/line: two notes on line 9",
        "R160 error /blocks/0/notes/1/text: empty text: the note is empty"}},
      {R"([{"kind":"suggestion","path":"a.ts","from":1,"to":21,"replacement":["x"])" + cap + "}]",
       {"R160 error /blocks/0/to: the range covers 21 lines, it must stay under 20"}},
      // Paths that must never be read: refused before any file is opened.
      {R"([{"kind":"code","path":"/etc/passwd","from":1,"to":2)" + cap + "}]",
       {"R161 error /blocks/0/path: `/etc/passwd` is an absolute path: name a path inside the repository"}},
      {R"([{"kind":"diff","path":"src/../../x.ts","from":1,"to":2)" + cap + "}]",
       {"R161 error /blocks/0/path: `src/../../x.ts` climbs out with `..`: name a path inside the repository"}},
      {R"([{"kind":"suggestion","path":"./.env","from":1,"to":2,"replacement":[])" + cap + "}]",
       {"R161 error /blocks/0/path: `.env` looks like a secret file: it is not shown"}},
      {R"([{"kind":"annotated","path":".ssh/id_rsa","from":1,"to":2,"notes":[{"line":1,"text":"a","tone":"ok"}])" +
           cap + "}]",
       {"R161 error /blocks/0/path: `.ssh/id_rsa` looks like a secret file: it is not shown"}},
  });
}

// path_refusal returns a reason when the path must be refused and nothing otherwise. Here a
// backslash does count as a separator, unlike in lexical_path, so "a\..\b.ts" is refused. A `..`
// is refused only as a whole segment: "a/..b/c.ts" passes, while "a/../b.ts" is refused although
// it would stay inside. "c:/x.ts" is taken for a drive path, but "a:b.ts" is not. ".env.example"
// passes where ".env.prod" does not.
TEST(AnswerCheckBlocks, PathsThatAreNeverRead) {
  const std::pair<const char*, bool> cases[] = {
      {"src/a.ts", false},
      {"/etc/passwd", true},
      {"\\\\host\\x", true},
      {"C:\\x.ts", true},
      {"c:/x.ts", true},
      {"a:b.ts", false},
      {"..", true},
      {"a/../b.ts", true},
      {"a\\..\\b.ts", true},
      {"a/..b/c.ts", false},
      {"x/.git/config", true},
      {"deploy/.env.prod", true},
      {".env.example", false},
      {"keys/server.pem", true},
  };
  // The reason itself is not compared here, only whether there is one.
  for (auto [path, refused] : cases) EXPECT_EQ(path_refusal(path).has_value(), refused) << path;
}

// These rules compare parts of a block, or blocks with each other. Scene columns count from 0, so
// column 5 of a five-column block is out of range, and a cell is the pair of lane and column. A
// malformed node id is reported once, at the node: the edge that uses `b c` still finds it and
// adds nothing.
TEST(AnswerCheckBlocks, FiguresAndConsistency) {
  const std::string cap = R"(,"caption":"Pourquoi")";
  expect_rules({
      {R"([{"kind":"graph","nodes":[{"id":"a","label":"A","kind":"module"},{"id":"a","label":"B","kind":"module"},{"id":"b c","label":"C","kind":"ui"}],"edges":[{"from":"b c","to":"a","style":"call"},{"from":"z","to":"a","style":"call"}])" +
           cap + "}]",
       {"R160 error /blocks/0/nodes/1/id: node id `a` is used twice",
        "R160 error /blocks/0/nodes/2/id: `b c` is not a node id",
        "R160 error /blocks/0/edges/1/from: `z` is not a node of this block"}},
      {R"([{"kind":"scene","lanes":[{"id":"ops","label":"Ops"},{"id":"dev","label":"Dev"}],"columns":["a","b","c","d","e"],"events":[{"lane":"ops","col":1,"text":"x"},{"lane":"ops","col":1,"text":"y"},{"lane":"dev","col":5,"text":"z"}])" +
           cap + "}]",
       {"R173 error /blocks/0/events/1: two events in the cell of lane `ops`, column 1",
        "R173 error /blocks/0/events/2/col: column 5 is out of range: the block has 5 columns"}},
      {R"([{"kind":"expected","expected":{"text":" "})" + cap + "}]",
       {"R173 error /blocks/0: an expected block without `behavior` needs both `expected` and `got`",
        "R160 error /blocks/0/expected/text: empty text: the expected text is empty"}},
      {R"([{"kind":"expected","behavior":"b1","response":{"expected":"a\nb\n","got":"1\n2\n3\n4\n5\n6\n7"})" + cap +
           "}]",
       {"R160 error /blocks/0/response/got: the payload is 7 lines, the longest of 1 characters (limits 6 and 80)"}},
      {R"([{"kind":"likelihood","needs":"Le siècle dernier","level":3,"scale":["a","b","c"],"tries":{"count":1,"label":"essais"})" +
           cap + "}]",
       {"R176 warning /blocks/0/needs: the condition says no condition (si, s'il, s'ils, quand, lorsque, tant que, en "
        "cas de, "
        "à condition, seulement, dès que, après, plus de, moins de, au moins, sauf)",
        "R173 error /blocks/0/level: level 3 is outside 0..2",
        "R160 error /blocks/0/tries/count: 1 tries, expected 2 to 12"}},
      {R"([{"kind":"likelihood","needs":"Quand la file déborde","level":0,"scale":["a","b","c"])" + cap + "}]", {}},
      {R"([{"kind":"likelihood","needs":"`si` jamais","level":0,"scale":["a","b","c"])" + cap + "}]",
       {"R176 warning /blocks/0/needs: the condition says no condition (si, s'il, s'ils, quand, lorsque, tant que, en "
        "cas de, "
        "à condition, seulement, dès que, après, plus de, moins de, au moins, sauf)"}},
      {R"([{"kind":"terms","items":[{"term":"a","def":"b","at":"src/a.ts:12"},{"term":"c","def":"d","at":"src/a.ts:0"},{"term":"e","def":"f","at":"a b:3"}]}])",
       {"R160 error /blocks/0/items/1/at: `src/a.ts:0` is not a path:line",
        "R160 error /blocks/0/items/2/at: `a b:3` is not a path:line"}},
      {R"([{"kind":"values","after":{"label":"a"},"prov":{"k":"exec","ref":"x-3"})" + cap + "}]",
       {"R160 error /blocks/0/prov/ref: `x-3` is not an execution id"}},
      {R"([{"kind":"code","path":"src/a.ts","from":10,"to":20)" + cap +
           R"(},{"kind":"diff","path":"src/a.ts","from":18,"to":30)" + cap +
           R"(},{"kind":"code","path":"src/b.ts","from":1,"to":2)" + cap + "}]",
       {"R169 warning /blocks/1: blocks 0 (`code`) and 1 (`diff`) show overlapping lines of src/a.ts",
        "R169 warning /blocks/2: a second `code` block"}},
      {R"([{"kind":"code","side":"base","path":"src/a.ts","from":10,"to":20)" + cap +
           R"(},{"kind":"diff","path":"src/a.ts","from":18,"to":30)" + cap + "}]",
       {}},
      {"[" + kCode + "," + kCode + "," + kCode + "," + kCode + "]",
       {"R167 warning /blocks: 4 visual blocks, at most 3 recommended",
        "R169 warning /blocks/1: blocks 0 (`code`) and 1 (`code`) show overlapping lines of src/a.ts",
        "R169 warning /blocks/2: blocks 0 (`code`) and 2 (`code`) show overlapping lines of src/a.ts",
        "R169 warning /blocks/3: blocks 0 (`code`) and 3 (`code`) show overlapping lines of src/a.ts"}},
  });
}

// Each case goes one step past a limit, often several limits in one block, to show that one
// finding does not hide the next. There is an exception: a condition of 141 characters gets the
// length error but no warning about a missing condition word. Valid parts are mixed in as well: an
// empty replacement line, the reference `[[beh:login]]` and the execution id `X-12` raise nothing.
TEST(AnswerCheckBlocks, CountsAndLengthsOfTheOtherKinds) {
  const std::string cap = R"(,"caption":"Pourquoi")";
  // With three labels the valid levels are 0 to 2, so the case that uses level 2 sits on the upper
  // bound and raises no level finding.
  const std::string scale = R"("scale":["a","b","c"])";
  expect_rules({
      {R"([{"kind":"flow","steps":[{"label":")" + std::string(33, 's') + R"(","detail":")" + std::string(81, 'd') +
           R"("}])" + cap + "}]",
       {"R160 error /blocks/0/steps: 1 steps, expected 2 to 6",
        "R160 error /blocks/0/steps/0/label: the step label is 33 characters, the limit is 32",
        "R160 error /blocks/0/steps/0/detail: the step detail is 81 characters, the limit is 80"}},
      {R"([{"kind":"compare","columns":["a"],"rows":[{"label":"r","cells":[{"text":"1"}]}])" + cap + "}]",
       {"R160 error /blocks/0/columns: 1 columns, expected 2 to 2",
        "R160 error /blocks/0/rows: 1 rows, expected 2 to 5",
        "R160 error /blocks/0/rows/0/cells: 1 cells, expected 2 to 2"}},
      {R"([{"kind":"refs","items":[]}])", {"R160 error /blocks/0/items: 0 items, expected 1 to 5"}},
      {R"([{"kind":"refs","items":[{"ref":"voir R-3"},{"ref":"[[beh:login]]"}]}])",
       {"R160 error /blocks/0/items/0/ref: expected exactly one reference (R-3, X-2, F-…, path:line or "
        "[[kind:id|label]])"}},
      {R"([{"kind":"suggestion","path":"a.ts","from":1,"to":2,"replacement":[")" + std::string(301, 'x') +
           R"(","","y"])" + cap + "}]",
       {"R160 error /blocks/0/replacement/0: the line is 301 characters, the limit is 300"}},
      {R"([{"kind":"scene","lanes":[{"id":"a","label":"A"},{"id":"a","label":"B"}],"columns":["x","y"],"events":[{"lane":"a","col":0,"text":"t"},{"lane":"b","col":1,"text":"u"}])" +
           cap + "}]",
       {"R173 error /blocks/0/lanes/1/id: lane id `a` is used twice",
        "R173 error /blocks/0/events/1/lane: `b` is not a lane of this block"}},
      {R"([{"kind":"expected","behavior":"b","screen":{"title":"t","expected":{"message":"m","action":")" +
           std::string(25, 'a') + R"("},"got":{"message":" "},"assumed":["got","expected","got"]})" + cap + "}]",
       {"R160 error /blocks/0/screen/expected/action: the action is 25 characters, the limit is 24",
        "R160 error /blocks/0/screen/got/message: empty text: the message is empty",
        "R173 error /blocks/0/screen/assumed/2: a side is listed twice in assumed"}},
      {R"([{"kind":"likelihood","needs":"si x","guards":["a","b"," "],"where":")" + std::string(101, 'w') +
           R"(","level":2,)" + scale + cap + "}]",
       {"R160 error /blocks/0/guards: 3 guards, the limit is 2",
        "R160 error /blocks/0/guards/2: empty text: the guard is empty",
        "R160 error /blocks/0/where: where is 101 characters, the limit is 100"}},
      {R"([{"kind":"likelihood","needs":")" + std::string(141, 'n') + R"(","level":0,"scale":["a","b"])" + cap + "}]",
       {"R160 error /blocks/0/needs: the condition is 141 characters, the limit is 140",
        "R160 error /blocks/0/scale: 2 scale labels, expected 3 to 3"}},
      {R"([{"kind":"terms","items":[{"term":"t","def":" "}]}])",
       {"R160 error /blocks/0/items: 1 terms, expected 2 to 6",
        "R160 error /blocks/0/items/0/def: empty text: the definition is empty"}},
      {R"([{"kind":"values","after":{"label":" "},"before":{"label":")" + std::string(41, 'b') +
           R"("},"prov":{"k":"exec","ref":"X-12"})" + cap + "}]",
       {"R160 error /blocks/0/before/label: the value is 41 characters, the limit is 40",
        "R160 error /blocks/0/after/label: empty text: the value is empty"}},
  });
}

// A caption that says no more than the file name is reported. The comparison ignores case,
// backticks, final punctuation and filler words, so "Fichier `login.tsx`." matches
// src/app/Login.tsx, and the full path matches too. A blank caption has already been dropped by
// normalising, so it is reported as missing and not as an empty text.
TEST(AnswerCheckBlocks, Captions) {
  // The caption is pasted into the JSON as it is, so it must not contain a double quote or a
  // backslash.
  const auto code = [](const std::string& caption) {
    return R"([{"kind":"code","path":"src/app/Login.tsx","from":1,"to":2,"caption":")" + caption + R"("}])";
  };
  expect_rules({
      {code("Fichier `login.tsx`."), {"R168 warning /blocks/0/caption: the caption only names the file"}},
      {code("code of src/app/login.tsx:"), {"R168 warning /blocks/0/caption: the caption only names the file"}},
      {code("Le login refuse les mots de passe vides"), {}},
      {code("   "), {"R168 warning /blocks/0/caption: a figure without a caption"}},
      {code("Le **seul** cas"), {"R170 warning /blocks/0/caption: a caption carries no bold and no pill"}},
      {code(std::string(91, 'a')), {"R160 error /blocks/0/caption: the caption is 91 characters, the limit is 90"}},
  });
}

// Runs the inline check on single fields. A Ref field must be exactly one reference, with no words
// around it, but an unclosed `[[` is reported as a syntax error instead. Bold allows two fragments
// of four words, pills three of two words and 16 characters: "abcdefghijklmnopq" has 17. Marks
// inside backticks are ignored, and "- " counts as a list mark only at the start of a line, after
// optional spaces.
TEST(AnswerCheckInline, Fields) {
  struct C {
    const char* text;
    FieldKind kind;
    std::vector<std::string> want;
  };
  const std::string ref_msg =
      "R160 error /f: expected exactly one reference (R-3, X-2, F-…, path:line or [[kind:id|label]])";
  const std::vector<C> cases = {
      {"voir [[beh:login", FieldKind::Prose, {"R160 error /f: inline syntax: `[[` is never closed with `]]`"}},
      {"R-3", FieldKind::Ref, {}},
      {"voir R-3", FieldKind::Ref, {ref_msg}},
      {"", FieldKind::Ref, {ref_msg}},
      {"[[beh", FieldKind::Ref, {"R160 error /f: inline syntax: `[[` is never closed with `]]`"}},
      {"**30 min R-3** ok", FieldKind::Prose, {"R160 error /f: a reference or a pill inside **30 min R-3**"}},
      {"**30 min F-diff-1** ok", FieldKind::Prose, {}},
      {"**a {{ko** b", FieldKind::Prose, {"R160 error /f: a reference or a pill inside **a {{ko**"}},
      {"**a b c d** et **e f g h**", FieldKind::Prose, {}},
      {"**a** **b** **c**",
       FieldKind::Prose,
       {"R170 warning /f: bold over its limits (3 fragments, the limits are 2 of 4 words)"}},
      {"**a b c d e**",
       FieldKind::Prose,
       {"R170 warning /f: bold over its limits (1 fragments, the limits are 2 of 4 words)"}},
      {"{{ok:a b}} {{ko:c d}} {{warn:e}}", FieldKind::Prose, {}},
      {"{{ok:a}} {{ok:b}} {{ok:c}} {{ok:d}}",
       FieldKind::Prose,
       {"R170 warning /f: pills over their limits (4; at most 3 of 2 words and 16 characters)"}},
      {"{{ok:abcdefghijklmnopq}}",
       FieldKind::Prose,
       {"R170 warning /f: pills over their limits (1; at most 3 of 2 words and 16 characters)"}},
      {"`**` ok", FieldKind::Prose, {}},
      {"**a b", FieldKind::Prose, {"R170 warning /f: a `**` is never closed"}},
      {"a\n - b",
       FieldKind::Prose,
       {"R171 warning /f: Markdown marks outside the whitelist (`__`, `#`, `- `, `* `, [text](link))"}},
      {"`\n- b` et a - b", FieldKind::Prose, {}},
      {"voir [la doc](page) et __x__",
       FieldKind::Prose,
       {"R171 warning /f: Markdown marks outside the whitelist (`__`, `#`, `- `, `* `, [text](link))"}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text);
    std::vector<Diagnostic> ds;
    // The limit of 200 is well above the length of every case, so that length plays no part in
    // these results.
    check_inline(ds, Field{"/f", c.text, 200, c.kind});
    EXPECT_EQ(show(ds), c.want);
  }
  std::vector<Diagnostic> ds;
  // "[[beh" has 5 characters against a limit of 4. A field over its limit is not parsed: the
  // unclosed `[[` goes unreported and no spans come back. The length is not reported by this call
  // either, so a caller must check it separately.
  const auto parsed = check_inline(ds, Field{"/f", "[[beh", 4, FieldKind::Prose});
  EXPECT_TRUE(ds.empty());
  EXPECT_TRUE(parsed.spans.empty());
}

// The lead has two limits: above 140 characters, or with more than one sentence, it gets a
// warning, and above 200 an error as well, so 201 characters give both. Lengths are counted in
// characters, not bytes: "Ça marche. Voici pourquoi" is 25 although Ç takes two bytes. The point
// in "1.2" ends no sentence. In a follow-up the bracketed form is refused, while a bare "R-3"
// passes.
TEST(AnswerCheck, LeadAndFollowups) {
  const struct {
    std::string lead;
    std::vector<std::string> followups;
    std::vector<std::string> want;
  } cases[] = {
      {"   ", {}, {"R160 error /lead: empty text: the lead is empty"}},
      {std::string(140, 'a'), {}, {}},
      {std::string(141, 'a'), {}, {"R166 warning /lead: the lead is 141 characters and 1 sentences"}},
      {"Ça marche. Voici pourquoi", {}, {"R166 warning /lead: the lead is 25 characters and 2 sentences"}},
      {"Version 1.2 ok", {}, {}},
      {std::string(201, 'a'),
       {},
       {"R160 error /lead: the lead is 201 characters, the limit is 200",
        "R166 warning /lead: the lead is 201 characters and 1 sentences"}},
      {"Oui.",
       {"a", "b", "c", "  "},
       {"R160 error /followups: 4 follow-up questions, the limit is 3",
        "R160 error /followups/3: empty text: an empty follow-up"}},
      {"Oui.",
       {"voir [[beh:x]] ?", "voir R-3 ?", std::string(91, 'q')},
       {"R160 error /followups/0: a follow-up is plain text: no reference, no pill",
        "R160 error /followups/2: the follow-up is 91 characters, the limit is 90"}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.lead);
    EXPECT_EQ(show(check::check(c.lead, {}, c.followups)), c.want);
  }
  // The block checks follow those of the lead.
  EXPECT_EQ(show(check::check("Oui.", blocks(R"([{"kind":"text","text":" "}])"), {})),
            std::vector<std::string>{"R160 error /blocks/0/text: empty text: the text is empty"});
}

// fields() lists the texts that carry inline markup, each with its path, its length limit and its
// kind, starting with the lead. Plain labels are absent from the list: the callout title, the node
// labels, the compare columns and the row labels. An optional field that is not set adds no entry,
// so node `b`, which has no `ref`, does not appear.
TEST(AnswerCheck, FieldsOfBlocks) {
  auto b = blocks(R"([{"kind":"text","text":"t"},
    {"kind":"expected","caption":"c","expected":{"text":"e"}},
    {"kind":"graph","nodes":[{"id":"a","label":"A","kind":"ui","ref":"R-1"},{"id":"b","label":"B","kind":"ui"}],"edges":[]},
    {"kind":"compare","columns":["x","y"],"rows":[{"label":"r","cells":[{"text":"1"},{"text":"2"}]}]},
    {"kind":"callout","tone":"info","title":"T","text":"c"}])");
  std::vector<std::string> got;
  // The kind is printed as its number, so the expected strings depend on the order of the
  // enumerators: 0 for prose, 1 for the caption and 2 for a reference. Reordering FieldKind would
  // break this test without any change in behaviour.
  for (const auto& f : fields("L", b))
    got.push_back(f.path + " " + std::to_string(f.max) + " " + std::to_string(static_cast<int>(f.kind)) + " " +
                  std::string(f.text));
  EXPECT_EQ(got, (std::vector<std::string>{"/lead 200 0 L", "/blocks/0/text 280 0 t", "/blocks/1/caption 90 1 c",
                                           "/blocks/1/expected/text 200 0 e", "/blocks/2/nodes/0/ref 200 2 R-1",
                                           "/blocks/3/rows/0/cells/0/text 60 0 1",
                                           "/blocks/3/rows/0/cells/1/text 60 0 2", "/blocks/4/text 200 0 c"}));
}

// plain_text joins the lead and the text blocks with single spaces and skips the points block.
// words also takes in the other kinds, one line for each row, step or event.
TEST(AnswerCheck, PlainTextAndWords) {
  EXPECT_EQ(
      plain_text(
          "A",
          blocks(
              R"([{"kind":"text","text":"B"},{"kind":"points","items":[{"text":"p"}]},{"kind":"text","text":"C"}])")),
      "A B C");
  // 898 ASCII characters, a space, then two-byte characters: the cut keeps 899 characters, drops
  // the final blank and never splits a character.
  EXPECT_EQ(plain_text(std::string(898, 'a') + " ééé", {}), std::string(898, 'a') + "…");
  // This string alone is 900 characters, the longest that is left whole. With one more `é` it is
  // 901, so 899 are kept, the 898 letters and one `é`, and the ellipsis makes 900 again.
  const std::string lead2 = std::string(898, 'a') + "éé";
  EXPECT_EQ(plain_text(lead2 + "é", {}), std::string(898, 'a') + "é…");
  EXPECT_EQ(plain_text(std::string(900, 'a'), {}), std::string(900, 'a'));

  // Bold marks are removed and each kind has its own joining: cells with " / ", a step and its
  // detail with " : ", an event and its detail with a comma. An event is introduced by the label
  // of its lane, or by the raw lane id when no lane matches, as with `zz`. Column titles are left
  // out, and a reference contributes only its `why`, so R-1 adds no line.
  EXPECT_EQ(words("La **réponse**", blocks(R"([
      {"kind":"compare","columns":["a","b"],"rows":[{"label":"Rôle","cells":[{"text":"oui"},{"text":"non"}]}]},
      {"kind":"flow","steps":[{"label":"s1"},{"label":"s2","detail":"d"}]},
      {"kind":"scene","lanes":[{"id":"a","label":"App"}],"columns":["x","y"],"events":[{"lane":"a","col":0,"text":"t","detail":"d"},{"lane":"zz","col":1,"text":"u"}]},
      {"kind":"refs","items":[{"ref":"R-1"},{"ref":"R-2","why":"w"}]}])")),
            "La réponse\nRôle : oui / non\ns1\ns2 : d\nApp : t, d\nzz : u\nw");
}

}  // namespace
}  // namespace vintrel_view::answer
