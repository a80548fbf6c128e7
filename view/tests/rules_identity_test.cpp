// Identity, location, file and provenance rules, and the order of the rule groups.
#include "view/tests/rules_cases.hpp"

namespace vintrel_view::testing {
namespace {

// R01 covers repeats within one collection and R02 the same id in different collections. Ids are
// compared with their type, but 1 and 1.0 are the same number.
TEST(RulesIdentity, DuplicateAndClashingIds) {
  // In the three-collection row each R02 names the collection that used the id last: changes
  // points to criteria, and behaviors points to changes. Items without an id are left out, but
  // files without a path are not: both paths are undefined, count as equal, and the second is a
  // duplicate. An array as the root has no named collections, so nothing is indexed.
  run_cases({
      {"duplicate in one collection, then clash",
       "R01 R02",
       R"({"criteria":[{"id":"c-1"},{"id":"c-1"}],"behaviors":[{"id":"c-1"}]})",
       {"R01 E /criteria/1 duplicate id c-1 in criteria",
        "R02 E /behaviors/0 id c-1 also used in criteria (ids must be unique across collections)"}},
      {"three collections name the one they follow",
       "R02",
       R"({"criteria":[{"id":"x"}],"changes":[{"id":"x"}],"behaviors":[{"id":"x"}]})",
       {"R02 E /changes/0 id x also used in criteria (ids must be unique across collections)",
        "R02 E /behaviors/0 id x also used in changes (ids must be unique across collections)"}},
      {"text and number ids differ", "R01 R02", R"({"criteria":[{"id":"1"}],"behaviors":[{"id":1}]})", {}},
      {"1 and 1.0 are one id", "R01", R"({"notes":[{"id":1},{"id":1.0}]})", {"R01 E /notes/1 duplicate id 1 in notes"}},
      {"items without id are not indexed", "R01", R"({"criteria":[{},{},"x"]})", {}},
      {"files without path",
       "R01",
       R"({"files":[{},{"status":"added"}]})",
       {"R01 E /files/1 duplicate path undefined"}},
      {"duplicate file path",
       "R01",
       R"({"files":[{"path":"a"},{"path":"b"},{"path":"a"}]})",
       {"R01 E /files/2 duplicate path a"}},
      {"an array document has no identity finding", "R01 R02", R"([{"id":"a"},{"id":"a"}])", {}},
  });
}

// The document puts the notes first and the duplicates after them, so the expected order can only
// come from the order of the rule groups: identity, then locations, then provenance.
TEST(RulesIdentity, IdentityFindingsComeFirst) {
  // The id R-1 is also shared between notes and criteria; that clash belongs to R02, which this
  // row does not list and so does not see.
  RuleCase c{"order",
             "R01 R30 R40",
             R"({"notes":[{"id":"R-1","prov":{"k":"ai","ref":"zz"},"at":{"path":"nope"}}],
                 "files":[{"path":"a"},{"path":"a"}],"criteria":[{"id":"R-1"},{"id":"R-1"}]})",
             {"R01 E /criteria/1 duplicate id R-1 in criteria", "R01 E /files/1 duplicate path a",
              "R30 E /notes/0/at at.path nope is not in files[] (add it with status outside)",
              "R40 E /notes/0/prov ref \"zz\" resolves to no execution, note, evidence, metric or F- fact"}};
  run_cases({c});
}

constexpr const char* kFiles = R"("files":[{"path":"src/a.ts","status":"modified","hunks":[{"header":"@@","lines":[
    {"t":" ","o":10,"n":11,"code":""},{"t":"-","o":11,"code":""},{"t":"+","n":12,"code":""}]}]},
  {"path":"src/new.ts","status":"added","hunks":[{"header":"@@","lines":[{"t":"+","n":1,"code":""}]}]},
  {"path":"big.ts","status":"modified","truncated":null,"hunks":[]}])";

// As with doc() in the behaviors tests, `rest` has to be one or more complete members without a
// leading comma.
std::string with_files(const std::string& rest) { return std::string("{") + kFiles + "," + rest + "}"; }

// A location without `side` is looked up among the head lines; `"side":"base"` switches to the `o`
// numbers, and the message shows which was used by its n= or o=.
TEST(RulesLocations, LocationChecks) {
  const std::string shown = with_files(
      R"("notes":[{"at":{"path":"src/a.ts","line":12}},{"at":{"path":"src/a.ts","line":10,"side":"base"}}])");
  // The rows below refer to these by index, so a new document belongs at the end, or the indexes
  // there have to move with it.
  const std::string strings[] = {
      with_files(R"("notes":[{"at":{"path":"src/a.ts","line":"12"}}])"),
      with_files(R"("notes":[{"at":{"path":"src/a.ts","line":"10","endLine":12}}])"),
      with_files(R"("notes":[{"at":{"path":"src/a.ts"}}])"),
      with_files(R"("notes":[{"at":{"path":"big.ts"}},{"at":{"path":"big.ts","line":1}}])"),
      with_files(R"("notes":[{"at":{"path":"src/a.ts","line":12,"endLine":3}}])"),
      with_files(R"("notes":[{"at":{"path":"src/new.ts","line":1,"side":"base"}}])"),
      with_files(
          R"("threads":[{"at":{"path":"src/a.ts","line":40}}],"annotations":[{"at":{"path":"src/a.ts","line":5,"endLine":9,"side":"base"}}],
                    "notes":[{"alsoAt":[{"path":"src/a.ts","line":40},{"path":7},"x"]}])"),
      with_files(R"("behaviors":[{"at":[{"path":"src/a.ts","line":12},null,"text"]}])"),
      with_files(R"("annotations":[{"notes":[{"at":{"path":"src/a.ts","line":99}}]}])"),
      with_files(
          R"("threads":[{"at":{"path":"src/a.ts"}},{"at":{"path":"big.ts"}},{"at":{"path":"src/a.ts","line":12}}],
                    "annotations":[{"at":{"path":"src/a.ts"}}])"),
  };
  // A single line is matched with its type, so "12" is not found, but a range compares numbers:
  // "10" to 12 covers the shown 11 and 12. A reversed range gets R32 and no R33 as well. R33 is an
  // error for an annotation's own `at`, since it must anchor in the diff, and a warning for
  // threads, `alsoAt` and an `at` nested deeper in an annotation. A thread without a line means
  // the whole file and passes. Member names in paths follow JSON Pointer: "/" becomes ~1 and "~"
  // becomes ~0.
  run_cases({
      {"shown lines pass", "R30 R31 R32 R33", shown.c_str(), {}},
      {"a text line is never shown alone",
       "R33",
       strings[0].c_str(),
       {"R33 W /notes/0/at line n=12 of src/a.ts is not shown in any hunk"}},
      {"ranges compare numbers", "R33", strings[1].c_str(), {}},
      {"no line at all",
       "R33",
       strings[2].c_str(),
       {"R33 W /notes/0/at line n=undefined of src/a.ts is not shown in any hunk"}},
      {"truncated file passes from line 1",
       "R33",
       strings[3].c_str(),
       {"R33 W /notes/0/at line n=undefined of big.ts is not shown in any hunk"}},
      {"endLine before line", "R32 R33", strings[4].c_str(), {"R32 E /notes/0/at endLine 3 < line 12"}},
      {"base side of an added file",
       "R31 R33",
       strings[5].c_str(),
       {"R31 E /notes/0/at side base on an added file src/new.ts",
        "R33 W /notes/0/at line o=1 of src/new.ts is not shown in any hunk"}},
      {"annotation anchors are errors; a reviewer's thread and alsoAt warn",
       "R30 R33",
       strings[6].c_str(),
       {"R33 W /threads/0/at line n=40 of src/a.ts is not shown in any hunk",
        "R33 E /annotations/0/at lines o=5-9 of src/a.ts are not shown in any hunk (cannot anchor in the diff)",
        "R33 W /notes/0/alsoAt/0 line n=40 of src/a.ts is not shown in any hunk"}},
      {"at arrays: text elements have no path, null is skipped",
       "R30 R33",
       strings[7].c_str(),
       {"R30 E /behaviors/0/at/2 at.path undefined is not in files[] (add it with status outside)"}},
      {"nested at is no anchor",
       "R33",
       strings[8].c_str(),
       {"R33 W /annotations/0/notes/0/at line n=99 of src/a.ts is not shown in any hunk"}},
      {"a thread about a whole file is anchored at the file, an annotation is not",
       "R33",
       strings[9].c_str(),
       {"R33 E /annotations/0/at line n=undefined of src/a.ts is not shown in any hunk (cannot anchor in the diff)"}},
      {"of a path listed twice, the later file's hunks are the ones shown",
       "R33",
       R"({"files":[{"path":"d.ts","hunks":[{"lines":[{"t":"+","n":1}]}]},{"path":"d.ts","hunks":[{"lines":[{"t":"+","n":2}]}]}],
          "notes":[{"at":{"path":"d.ts","line":1}},{"at":{"path":"d.ts","line":2}}]})",
       {"R33 W /notes/0/at line n=1 of d.ts is not shown in any hunk"}},
      {"a member name is escaped in pointers",
       "R30",
       R"({"files":[],"x":{"a/b~c":{"at":{"path":"p"}}}})",
       {"R30 E /x/a~1b~0c/at at.path p is not in files[] (add it with status outside)"}},
  });
}

// These rows separate a member that is missing from one that is present but empty or null, and the
// rules do not treat the two alike.
TEST(RulesLocations, FilesCriteriaAndSubjects) {
  // An empty `hunks` list satisfies R35; only its absence without `generated` warns. In R34 a null
  // `n` on a removed line counts as having one and fails. The line of kind "x" is checked for
  // coverage but not for numbering. R11 looks at sources with a path, so a ticket or a text source
  // passes. R14 skips unchanged subjects and those without `change`, and a removed subject without
  // a path gives no finding.
  run_cases({
      {"hunks and generated",
       "R35",
       R"({"files":[{"path":"a","hunks":[]},{"path":"b","generated":true},{"path":"c"},"d"]})",
       {"R35 W /files/2 no hunks for c (only generated files may omit them)",
        "R35 W /files/3 no hunks for undefined (only generated files may omit them)"}},
      {"line numbering and coverage",
       "R34",
       R"({"files":[{"path":"a","hunks":[{"lines":[{"t":"+","n":1,"cov":"covered"},{"t":" ","o":1,"n":2,"cov":"covered"},
          {"t":"+","o":3,"n":4},{"t":" ","o":5},{"t":"-","o":6,"n":null},{"t":"x","cov":1},"t"]}]}]})",
       {"R34 E /files/0/hunks/0/lines/1 cov only on added lines",
        "R34 E /files/0/hunks/0/lines/2 line \"+\" must have no o and n",
        "R34 E /files/0/hunks/0/lines/3 line \" \" must have o and n",
        "R34 E /files/0/hunks/0/lines/4 line \"-\" must have o and no n",
        "R34 E /files/0/hunks/0/lines/5 cov only on added lines"}},
      {"criterion sources",
       "R11",
       R"({"files":[{"path":"spec.md"}],"criteria":[{"source":{"path":"spec.md"}},{"source":{"path":"other.md"}},
          {"source":{"kind":"ticket","key":"T-1"}},{"source":"spec"}]})",
       {"R11 E /criteria/1/source spec file other.md not in files[]"}},
      {"changed subjects",
       "R14",
       R"({"files":[{"path":"a"}],"subjects":[{"change":"modified","path":"a"},{"change":"added","path":"b"},
          {"change":"unchanged","path":"c"},{"path":"d"},{"change":"removed"}]})",
       {"R14 W /subjects/1 changed subject's path b not in files[]"}},
  });
}

// Provenance refs are searched for through the whole document, including an array root, where the
// path starts with the index as in /0/prov; the identity rules find nothing in such a document.
TEST(RulesProvenance, References) {
  // The note cites itself through `ref` and others through `refs`, so one prov exercises both
  // members, and `ref` is reported first.
  constexpr const char* doc =
      R"({"executions":[{"id":"X-1"}],"notes":[{"id":"R-1","prov":{"k":"ai","ref":"R-1","refs":["X-1","F-zone-2","", "E-9",3]}}],
      "metrics":[{"id":"m-1","prov":{"k":"calc","ref":"m-2"}}]})";
  // The self-citation gets R41 instead of R40, since R-1 does exist as a note. The same document
  // is run twice to show the effect of facts: without them F-zone-2 is accepted by its form, but
  // once the run supplies F-zone-1 alone it no longer resolves.
  run_cases({
      {"unresolved refs and self-citation",
       "R40 R41",
       doc,
       {"R41 E /notes/0/prov ref R-1 points to the object itself",
        "R40 E /notes/0/prov ref \"E-9\" resolves to no execution, note, evidence, metric or F- fact",
        "R40 E /notes/0/prov ref 3 resolves to no execution, note, evidence, metric or F- fact",
        "R40 E /metrics/0/prov ref \"m-2\" resolves to no execution, note, evidence, metric or F- fact"}},
      {"fact ids checked against the run's facts",
       "R40",
       doc,
       {"R40 E /notes/0/prov ref \"F-zone-2\" resolves to no execution, note, evidence, metric or F- fact",
        "R40 E /notes/0/prov ref \"E-9\" resolves to no execution, note, evidence, metric or F- fact",
        "R40 E /notes/0/prov ref 3 resolves to no execution, note, evidence, metric or F- fact",
        "R40 E /metrics/0/prov ref \"m-2\" resolves to no execution, note, evidence, metric or F- fact"},
       "F-zone-1"},
      {"known fact passes", "R40", R"({"notes":[{"prov":{"ref":"F-zone-1"}}]})", {}, "F-zone-1"},
      {"a prov inside an array document is walked",
       "R40",
       R"([{"prov":{"ref":"nope"}}])",
       {"R40 E /0/prov ref \"nope\" resolves to no execution, note, evidence, metric or F- fact"}},
  });
}

// R43 is the rule that reaches the third severity, S, which becomes an error when the strict
// option is set; path and message stay the same.
TEST(RulesProvenance, ExecClaimsAndMissingProv) {
  // The first claim is backed by X-1 through `refs`, the second names an execution that does not
  // exist, and the third names none and has no `by`, which prints as undefined.
  constexpr const char* exec =
      R"({"executions":[{"id":"X-1"}],"behaviors":[{"prov":{"k":"exec","by":"npm test","refs":["X-1"]}},
      {"prov":{"k":"exec","by":"npm test","ref":"X-2"}},{"prov":{"k":"exec"}}]})";
  // The strict row spells out nullptr for the facts because `strict` follows `facts` in RuleCase
  // and the fields are filled by position. For R42 a null prov and an item that is plain text
  // count as having none, while an empty prov object is enough. Notes are not claims here: one
  // without prov passes.
  run_cases({
      {"exec without execution is strict",
       "R43",
       exec,
       {"R43 S /behaviors/1/prov exec claim (by \"npm test\") references no executions[] id",
        "R43 S /behaviors/2/prov exec claim (by undefined) references no executions[] id"}},
      {"strict mode makes it an error",
       "R43",
       exec,
       {"R43 E /behaviors/1/prov exec claim (by \"npm test\") references no executions[] id",
        "R43 E /behaviors/2/prov exec claim (by undefined) references no executions[] id"},
       nullptr,
       true},
      {"claims without prov",
       "R42",
       R"({"criteria":[{"prov":null},"text",{"prov":{"k":"ai"}}],"metrics":[{"prov":{}}],"axes":[{"prov":""}],"notes":[{}]})",
       {"R42 W /criteria/0 claim without prov", "R42 W /criteria/1 claim without prov",
        "R42 W /axes/0 claim without prov"}},
  });
}

}  // namespace
}  // namespace vintrel_view::testing
