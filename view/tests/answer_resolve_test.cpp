// Resolution of `expected` blocks against the view: what is filled from the case and the
// criterion, and the names the view does not hold.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "core/json.hpp"
#include "view/answer/check.hpp"
#include "view/answer/resolve.hpp"

namespace vintrel_view::answer {
namespace {

namespace json = vintrel_core::json;

// Reads each element of the array through `read_block`. An element that fails is a test failure
// with its message and is left out, so the blocks after it move down one index and the `/blocks/N`
// paths of the findings move with them.
std::vector<AnswerBlock> read(const std::string& array_text) {
  std::vector<AnswerBlock> out;
  const Value all = json::parse(array_text).value();
  for (const auto& e : all) {
    auto b = read_block(e);
    EXPECT_TRUE(b.ok()) << (b.ok() ? "" : b.error().message);
    if (b.ok()) out.push_back(std::move(*b));
  }
  return out;
}

// Blocks are compared through their written text, so a field that resolution should leave unset
// must also be absent from the output, not merely empty.
std::string written(const std::vector<AnswerBlock>& blocks) { return json::to_compact(write_blocks(blocks)); }

// Joins rule, path and message into one line per finding, in the order found. The severity is left
// out here, which is why the first test checks it apart.
std::vector<std::string> show(const std::vector<diagnostics::Diagnostic>& ds) {
  std::vector<std::string> out;
  for (const auto& d : ds) out.push_back(d.rule + " " + d.path + ": " + d.message);
  return out;
}

const std::string kView = R"({
  "behaviors": [
    {"id": "long", "expected": {"criterion": "C1", "out": "LONG"}, "head": {"out": "  sortie  "}},
    {"id": "gone", "expected": {"out": "promis"}, "head": {"absent": true}},
    {"id": "mute", "expected": {"out": "   "}, "head": {"absent": false}},
    {"id": "lost", "expected": {"criterion": "C9", "out": "x"}, "head": {"out": "y"}}
  ],
  "criteria": [
    {"id": "C1", "label": " Le refus ", "source": {"kind": "ticket", "path": "docs/a.md", "line": 4}},
    {"id": "C2", "label": "L2", "source": {"kind": "ticket", "key": "PROJ-1", "line": 4294967296}},
    {"id": "C3", "label": "  ", "source": {"kind": "other", "line": -1}},
    {"id": "C4", "label": "L4", "source": {"kind": "mr-description", "line": 4294967295}},
    {"id": "C5", "label": "L5", "source": {"kind": "ticket", "path": null, "key": "K-5"}},
    {"id": "C6", "label": "L6", "source": {"kind": "other", "path": 7}}
  ],
  "screens": [{"id": "S1"}]
})";

TEST(AnswerResolve, FillsFromTheViewAndNamesWhatItLacks) {
  std::string view_text = kView;
  const std::string long_out = std::string(150, 'x') + std::string(150, 'e');
  // The search is case-sensitive, so it finds the `LONG` output and not the id `long`. The 4 is
  // the length of that marker; both must change together.
  view_text.replace(view_text.find("LONG"), 4, long_out);
  const Value view = json::parse(view_text).value();
  // `want` holds lines in the form `show` gives, in the order the findings must come.
  struct Case {
    std::string blocks;
    std::string want_blocks;
    std::vector<std::string> want;
  };
  // The 300 characters put in the view come back as 150 + 49 = 199 characters and the ellipsis,
  // 200 in all. The ellipsis takes three bytes in UTF-8, so the text is 202 bytes long.
  const std::string clipped = std::string(150, 'x') + std::string(49, 'e') + "…";
  // What the author wrote in `text` stays, but `label` and `source` come from the criterion:
  // "mine" is kept while "l" becomes "Le refus", and a label without a criterion is dropped. A
  // source with a path becomes a `file` source even if its kind was `ticket`. The two text blocks
  // before `lost` show that paths count every block, hence `/blocks/2`. An unknown case gives one
  // finding on `behavior` and none for the texts it could not fill.
  const std::vector<Case> cases = {
      {R"([{"kind":"expected","behavior":"long"}])",
       R"([{"kind":"expected","behavior":"long","expected":{"text":")" + clipped +
           R"(","criterion":"C1","label":"Le refus","source":{"kind":"file","path":"docs/a.md","line":4}},"got":{"text":"sortie"}}])",
       {}},
      {R"([{"kind":"expected","behavior":"gone"}])",
       R"([{"kind":"expected","behavior":"gone","expected":{"text":"promis"},"got":{"text":"N'existe plus après la MR."}}])",
       {}},
      {R"([{"kind":"expected","behavior":"mute"}])",
       R"([{"kind":"expected","behavior":"mute"}])",
       {"R173 /blocks/0/expected: case `mute` has no expected output in the view",
        "R173 /blocks/0/got: case `mute` has no output after the MR in the view"}},
      {R"([{"kind":"text","text":"t"},{"kind":"text","text":"t"},{"kind":"expected","behavior":"lost"}])",
       R"([{"kind":"text","text":"t"},{"kind":"text","text":"t"},{"kind":"expected","behavior":"lost","expected":{"text":"x","criterion":"C9"},"got":{"text":"y"}}])",
       {"R162 /blocks/2/expected/criterion: `C9` is not a criterion of this review"}},
      {R"([{"kind":"expected","behavior":"long","expected":{"text":"mine","label":"l","source":{"kind":"ticket"}},"got":{"text":"g"}}])",
       R"([{"kind":"expected","behavior":"long","expected":{"text":"mine","criterion":"C1","label":"Le refus","source":{"kind":"file","path":"docs/a.md","line":4}},"got":{"text":"g"}}])",
       {}},
      {R"([{"kind":"expected","expected":{"text":"e","criterion":"C2","label":"l"},"got":{"text":"g"}},
          {"kind":"expected","expected":{"text":"e","criterion":"C3"},"got":{"text":"g"}},
          {"kind":"expected","expected":{"text":"e","criterion":"C4"},"got":{"text":"g"}},
          {"kind":"expected","expected":{"text":"e","label":"l"},"got":{"text":"g"}},
          {"kind":"expected","expected":{"text":"e","criterion":"C5"},"got":{"text":"g"}},
          {"kind":"expected","expected":{"text":"e","criterion":"C6"},"got":{"text":"g"}}])",
       R"([{"kind":"expected","expected":{"text":"e","criterion":"C2","label":"L2","source":{"kind":"ticket","key":"PROJ-1"}},"got":{"text":"g"}},)"
       R"({"kind":"expected","expected":{"text":"e","criterion":"C3"},"got":{"text":"g"}},)"
       R"({"kind":"expected","expected":{"text":"e","criterion":"C4","label":"L4","source":{"kind":"mr-description","line":4294967295}},"got":{"text":"g"}},)"
       R"({"kind":"expected","expected":{"text":"e"},"got":{"text":"g"}},)"
       // A null path is no path (the kind decides); a path of another type makes a file source
       // without a path.
       R"({"kind":"expected","expected":{"text":"e","criterion":"C5","label":"L5","source":{"kind":"ticket","key":"K-5"}},"got":{"text":"g"}},)"
       R"({"kind":"expected","expected":{"text":"e","criterion":"C6","label":"L6","source":{"kind":"file"}},"got":{"text":"g"}}])",
       {}},
      {R"([{"kind":"expected","behavior":"nope","screen":{"capture":"S2","title":"t","expected":{"message":"m"},"got":{"message":"g"}}},
          {"kind":"expected","behavior":"gone","screen":{"capture":"S1","title":"t","expected":{"message":"m"},"got":{"message":"g"}}}])",
       R"([{"kind":"expected","behavior":"nope","screen":{"capture":"S2","title":"t","expected":{"message":"m"},"got":{"message":"g"}}},)"
       R"({"kind":"expected","behavior":"gone","expected":{"text":"promis"},"got":{"text":"N'existe plus après la MR."},"screen":{"capture":"S1","title":"t","expected":{"message":"m"},"got":{"message":"g"}}}])",
       {"R173 /blocks/0/behavior: `nope` is not a case of this review",
        "R173 /blocks/0/screen/capture: `S2` is not a screen of this review"}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.blocks);
    auto blocks = read(c.blocks);
    // `resolve` fills `blocks` in place and returns the findings, so the blocks must be written
    // out after this call, not before.
    const auto ds = resolve::resolve(blocks, view);
    EXPECT_EQ(show(ds), c.want);
    EXPECT_EQ(written(blocks), c.want_blocks);
    for (const auto& d : ds) EXPECT_EQ(d.severity, diagnostics::Severity::Error);
  }
}

TEST(AnswerResolve, AViewWithoutCollectionsKnowsNoName) {
  // A null view, an array view, and collections of the wrong type are each taken as holding no
  // names: the references are reported and nothing throws.
  for (const char* view : {"null", "[]", R"({"behaviors": {}, "criteria": 3})"}) {
    SCOPED_TRACE(view);
    // The block has no `got`, yet only the two unknown names are expected: with the case itself
    // unknown, its missing output is not reported as well.
    auto blocks = read(R"([{"kind":"expected","behavior":"b","expected":{"text":"e","criterion":"C1"}}])");
    EXPECT_EQ(show(resolve::resolve(blocks, json::parse(view).value())),
              (std::vector<std::string>{"R173 /blocks/0/behavior: `b` is not a case of this review",
                                        "R162 /blocks/0/expected/criterion: `C1` is not a criterion of this review"}));
  }
  // With no blocks there is nothing to look up, so even a default-built view gives no finding.
  std::vector<AnswerBlock> none;
  EXPECT_TRUE(resolve::resolve(none, Value()).empty());
}

}  // namespace
}  // namespace vintrel_view::answer
