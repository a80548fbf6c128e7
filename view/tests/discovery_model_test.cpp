// Reading and writing the scenario and tour records: object and array forms, the exact texts of
// the faults (with their position from text), the legacy pointer strings, the canonical writer.
#include <gtest/gtest.h>

#include <string>

#include "core/json.hpp"
#include "view/discovery/model.hpp"

namespace {

namespace dm = vintrel_view::discovery::model;
using vintrel_core::json::Value;

const std::string kProv = R"({"k": "calc", "by": "vintrel"})";
// A minimal step that reads. Tests edit it as text, so its spelling matters: they look for a key
// followed by a colon and one space, and add members just before the final brace. `kProv` has to
// be defined above it, because globals in one source file are initialised in order.
const std::string kStep = R"({"id": "s1", "chapter": "reading", "kind": "note", "title": "T", "why": "W",
  "refs": {}, "pointers": [], "prompts": [], "minutes": 2, "effort": "survol", "prov": )" +
                          kProv + "}";

// Wraps the text of a chapter list into a whole scenario. The opening brace is the first
// character, so tests can add a member at the front by inserting at index 1.
std::string scenario(const std::string& chapters) {
  return R"({"format": "vintrel-discovery/1", "createdAt": "T", "options": {"knowsProject": false,
    "knowsContext": false, "effort": "essentiel", "focus": [], "explain": "brief"},
    "viewDigest": "sha256:x", "chapters": )" +
         chapters + R"(, "progress": {"seen": [], "read": [], "added": [], "updatedAt": "T"},
    "organiser": )" +
         kProv + "}";
}

// The fault text of reading `text` as a T, or "" when it reads.
template <class T>
std::string text_fault(const std::string& text) {
  auto r = dm::from_text<T>(text);
  return r.ok() ? "" : dm::fault_text(r.error());
}
template <class T>
std::string value_fault(const std::string& text) {
  // The text is parsed first, so it must be valid JSON, and the message has no position because a
  // parsed value no longer knows where it came from.
  auto r = dm::from_value<T>(vintrel_core::json::parse(text).value());
  return r.ok() ? "" : r.error().message;
}

TEST(DiscoveryRecords, StepFaultsFromTextAndValue) {
  struct Case {
    std::string text, from_text, from_value;
  };
  const std::string five = R"(["s1", "reading", "note", "T", "W"])";
  // The five elements are followed by three optional ones (`text`, `brief`, `blocks`), so the
  // first missing required one is `refs` at position 8. The third case has thirteen elements and
  // skips `blocking` and `focus` in the same way, stopping at `prov`, position 15. The column in
  // these length faults is that of the closing bracket.
  const Case cases[] = {
      {five, "invalid length 8, expected struct DiscoveryStep with 16 elements at line 1 column 35",
       "invalid length 8, expected struct DiscoveryStep with 16 elements"},
      {"[]", "invalid length 0, expected struct DiscoveryStep with 16 elements at line 1 column 2",
       "invalid length 0, expected struct DiscoveryStep with 16 elements"},
      {R"(["s1","reading","note","T","W",null,null,[],{},[],[],1,"survol"])",
       "invalid length 15, expected struct DiscoveryStep with 16 elements at line 1 column 64",
       "invalid length 15, expected struct DiscoveryStep with 16 elements"},
      {R"({"id": "s1", "title": "a", "title": "b"})", "duplicate field `title` at line 1 column 35", ""},
      {R"({"notes": 1, "id": "s1"})",
       "unknown field `notes`, expected one of `id`, `chapter`, `kind`, `title`, `why`, `text`, `brief`, "
       "`blocks`, `refs`, `pointers`, `prompts`, `minutes`, `effort`, `blocking`, `focus`, `prov` at line 1 column 9",
       ""},
      {R"({"title": "x"})", "missing field `id` at line 1 column 14", "missing field `id`"},
      {"5", "invalid type: integer `5`, expected struct DiscoveryStep at line 1 column 1",
       "invalid type: integer `5`, expected struct DiscoveryStep"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(text_fault<dm::DiscoveryStep>(c.text), c.from_text) << c.text;
    // An empty `from_value` means that the case is checked from text only. In the other tables of
    // this file an empty fault means that the input reads.
    if (!c.from_value.empty()) {
      EXPECT_EQ(value_fault<dm::DiscoveryStep>(c.text), c.from_value) << c.text;
    }
  }
  // A parsed value holds a repeated key once: the last one counts.
  EXPECT_EQ(value_fault<dm::DiscoveryStep>(R"({"id": "s1", "title": "a", "title": "b"})"), "missing field `chapter`");
  // The first fault in the text wins, even when a later one would be a syntax error.
  EXPECT_EQ(text_fault<dm::DiscoveryStep>(R"({"Id": 1, "id": )"), text_fault<dm::DiscoveryStep>(R"({"Id": 2})"));
}

TEST(DiscoveryRecords, MinutesAndValueSets) {
  // Replaces the value of one member of `kStep`. An object is cut up to its first closing brace,
  // and anything else up to the next comma or brace. This is enough because the objects in `kStep`
  // are flat and its lists empty; a value with nested braces or inner commas would be cut too
  // early.
  auto with = [&](const std::string& key, const std::string& value) {
    std::string s = kStep;
    const std::string from = "\"" + key + "\": ";
    const std::size_t at = s.find(from) + from.size();
    const std::size_t end = s[at] == '{' ? s.find('}', at) + 1 : s.find_first_of(",}", at);
    return s.substr(0, at) + value + s.substr(end);
  };
  struct Case {
    std::string key, value, fault;  // fault "" reads
  };
  // The first two cases sit on either side of the largest 32-bit value. `1e1` is refused because
  // an exponent makes it a floating point number, and the message prints it as `10.0`. The pointer
  // `[5]` has its own wording, since a pointer can be an object or an old-style string.
  const Case cases[] = {
      {"minutes", "4294967295", ""},
      {"minutes", "4294967296", "invalid value: integer `4294967296`, expected u32"},
      {"minutes", "-1", "invalid value: integer `-1`, expected u32"},
      {"minutes", "2.5", "invalid type: floating point `2.5`, expected u32"},
      {"minutes", "1e1", "invalid type: floating point `10.0`, expected u32"},
      {"kind", R"("Note")",
       "unknown variant `Note`, expected one of `project-summary`, `project-modules`, `project-glossary`, "
       "`project-where`, `context-asked`, `context-changes`, `context-plan`, `context-recap`, `note`, `change`, "
       "`behavior`, `file`, `notes-group`, `tests`, `spec`, `deps`, `checks`, `blind-spots`, `matrix`, `wrapup`"},
      {"kind", R"({"note": null})", ""},
      {"chapter", R"("Reading")",
       "unknown variant `Reading`, expected one of `project`, `context`, `reading`, `wrapup`"},
      {"effort", R"({"survol": 0})", "invalid type: integer `0`, expected unit"},
      {"pointers", "null", "invalid type: null, expected a sequence"},
      {"refs", R"({"notes": null})", "invalid type: null, expected a sequence"},
      {"refs", R"({"note": []})",
       "unknown field `note`, expected one of `notes`, `changes`, `behaviors`, `criteria`, `files`, `doors`, "
       "`evidence`, `blindSpots`, `matrices`"},
      {"refs", R"({"files": ["a.ts"]})", "invalid type: string \"a.ts\", expected struct FileRef"},
      {"prov", "null", "invalid type: null, expected struct Prov"},
      {"pointers", "[5]", "invalid type: integer `5`, expected a pointer {text, at?: {path, line?, endLine?, side?}}"},
      {"pointers", R"([{"text": "x", "at": "a.ts"}])", "invalid type: string \"a.ts\", expected struct PointerAt"},
  };
  for (const auto& c : cases) {
    const std::string text = with(c.key, c.value);
    EXPECT_EQ(value_fault<dm::DiscoveryStep>(text), c.fault) << text;
    const std::string from_text = text_fault<dm::DiscoveryStep>(text);
    // From text the message is followed by its position, which changes with the replaced value, so
    // only the beginning is compared. The check below makes sure that a position is there.
    EXPECT_EQ(from_text.substr(0, c.fault.size()), c.fault) << text;
    if (!c.fault.empty()) {
      EXPECT_NE(from_text.find(" at line "), std::string::npos) << from_text;
    }
  }
}

TEST(DiscoveryRecords, ValueSetForms) {
  struct Case {
    std::string text, from_text, from_value;  // "" reads
  };
  // The two readers word the same fault differently. From text, an empty map, a number or a second
  // key is a syntax fault, `expected value`; from a parsed value the message names the type or the
  // shape that was found. An unknown name gives the same message in both, apart from the position.
  const Case cases[] = {
      {R"("survol")", "", ""},
      {R"({"survol": null})", "", ""},
      {R"({"survol": null, "essentiel": null})", "expected value at line 1 column 29",
       "invalid value: map, expected map with a single key"},
      {"{}", "expected value at line 1 column 2", "invalid value: map, expected map with a single key"},
      {"1", "expected value at line 1 column 1", "invalid type: integer `1`, expected string or map"},
      {"null", "expected value at line 1 column 4", "invalid type: null, expected string or map"},
      {R"("Survol")",
       "unknown variant `Survol`, expected one of `survol`, `essentiel`, `approfondi`, `exhaustif` at line 1 column 8",
       "unknown variant `Survol`, expected one of `survol`, `essentiel`, `approfondi`, `exhaustif`"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(text_fault<dm::Effort>(c.text), c.from_text) << c.text;
    EXPECT_EQ(value_fault<dm::Effort>(c.text), c.from_value) << c.text;
  }
}

TEST(DiscoveryRecords, StepWrittenCanonically) {
  // The delimiter `J` is needed because the text contains a parenthesis directly followed by a
  // quote, which would end a plain raw string. The input uses the odd forms at once: `prov` first,
  // map spellings, nulls, empty optional lists, `refs` as an array and an old-style pointer
  // string.
  const std::string text = R"J({"prov": {"k": {"calc": null}}, "id": "s1", "chapter": "reading", "kind": {"note": null},
    "title": "T", "why": "W", "text": null, "brief": null, "blocking": null, "blocks": [], "focus": [],
    "refs": [["R-1"]], "pointers": ["Regarde ici (src/a.ts:42–47, avant la MR)", {"text": "b (x:1)"}],
    "prompts": [], "minutes": 3, "effort": "essentiel"})J";
  auto step = dm::from_text<dm::DiscoveryStep>(text);
  ASSERT_TRUE(step.ok()) << dm::fault_text(step.error());
  const std::string written = dm::to_pretty(*step);
  // Fields come out in their declared order. Null members and the empty `blocks` and `focus` are
  // dropped, but the empty `prompts` stays because it is required. Only the plain string is split
  // into text and place: `b (x:1)` was given as the text of an object and is kept whole.
  EXPECT_EQ(written, R"J({
  "id": "s1",
  "chapter": "reading",
  "kind": "note",
  "title": "T",
  "why": "W",
  "refs": {
    "notes": [
      "R-1"
    ]
  },
  "pointers": [
    {
      "text": "Regarde ici",
      "at": {
        "path": "src/a.ts",
        "line": 42,
        "endLine": 47,
        "side": "base"
      }
    },
    {
      "text": "b (x:1)"
    }
  ],
  "prompts": [],
  "minutes": 3,
  "effort": "essentiel",
  "prov": {
    "k": "calc"
  }
})J");
  auto again = dm::from_text<dm::DiscoveryStep>(written);
  ASSERT_TRUE(again.ok());
  EXPECT_EQ(*again, *step);
  // Writing what was read back must change nothing, so the canonical form is stable after one
  // pass.
  EXPECT_EQ(dm::to_pretty(*again), written);
  // false stays, and is written.
  std::string with_false = kStep;
  // Inserts just before the closing brace. An unset `blocking` leaves no key, so a false has to be
  // written to remain different from it.
  with_false.insert(with_false.size() - 1, R"(, "blocking": false)");
  auto b = dm::from_text<dm::DiscoveryStep>(with_false);
  ASSERT_TRUE(b.ok());
  EXPECT_NE(dm::to_pretty(*b).find("\"blocking\": false"), std::string::npos);
}

TEST(DiscoveryRecords, ScenarioShapes) {
  const std::string ok = scenario("[]");
  auto d = dm::from_text<dm::Discovery>(ok);
  ASSERT_TRUE(d.ok()) << dm::fault_text(d.error());
  EXPECT_FALSE(d->tour);
  EXPECT_FALSE(d->progress.current);
  const std::string written = dm::to_pretty(*d);
  // Two kinds of empty value: an unset tour leaves no key, while an unset `current` is written as
  // null.
  EXPECT_EQ(written.find("\"tour\""), std::string::npos);
  EXPECT_NE(written.find("\"current\": null"), std::string::npos);
  auto null_tour = ok;
  null_tour.insert(1, R"("tour": null, )");
  EXPECT_EQ(dm::to_pretty(dm::from_text<dm::Discovery>(null_tour).value()), written);

  auto capital = ok;
  capital.insert(1, R"("Tour": null, )");
  EXPECT_EQ(value_fault<dm::Discovery>(capital),
            "unknown field `Tour`, expected one of `format`, `createdAt`, `options`, `viewDigest`, `tour`, "
            "`chapters`, `progress`, `organiser`");
  auto twice = ok;
  // Checked from text, because parsing into a Value first would merge the two keys and hide the
  // repetition.
  twice.insert(1, R"("tour": null, "tour": null, )");
  EXPECT_EQ(text_fault<dm::Discovery>(twice).substr(0, 22), "duplicate field `tour`");
  EXPECT_EQ(value_fault<dm::Discovery>(R"({"format": "vintrel-discovery/1"})"), "missing field `createdAt`");
  // The format is a set with one value, so a scenario of another version is refused at this field,
  // before the missing ones are looked for.
  EXPECT_EQ(value_fault<dm::Discovery>(R"({"format": "vintrel-discovery/2"})"),
            "unknown variant `vintrel-discovery/2`, expected `vintrel-discovery/1`");

  // Four elements, but the optional tour at position 4 is passed over, so the first one missing is
  // `chapters`, at position 5.
  const std::string four = R"(["vintrel-discovery/1", "T", [false, false, "survol", [], "brief"], "d"])";
  EXPECT_EQ(value_fault<dm::Discovery>(four), "invalid length 5, expected struct Discovery with 8 elements");
  const std::string eight = R"(["vintrel-discovery/1", "T", [false, false, "survol", [], "brief"], "d", null, [],
    [null, [], [], [], "T"], {"k": "calc"}])";
  EXPECT_EQ(value_fault<dm::Discovery>(eight), "");
  // `current` may be null but must hold its place in the array form, so the empty array stops at
  // length 0.
  EXPECT_EQ(value_fault<dm::DiscoveryProgress>("[]"),
            "invalid length 0, expected struct DiscoveryProgress with 5 elements");

  EXPECT_EQ(text_fault<dm::Discovery>(ok + "\n\n  \t"), "");
  EXPECT_EQ(text_fault<dm::Discovery>(ok + " {}").substr(0, 19), "trailing characters");
  // 127 levels read; the 128th is refused, wherever it opens.
  auto nested = [&](std::size_t depth) {
    std::string step = kStep;
    const std::string open(depth - 6, '['), close(depth - 6, ']');
    step.replace(step.find("\"prompts\": []"), 14, "\"prompts\": [" + open + close + "]");
    return scenario("[{\"id\": \"reading\", \"title\": \"L\", \"steps\": [" + step + "]}]");
  };
  // The list inside `prompts` has the wrong type from its first bracket, yet at 128 levels the
  // depth fault is the one reported. One level less, the type fault appears.
  EXPECT_EQ(text_fault<dm::Discovery>(nested(128)).substr(0, 24), "recursion limit exceeded");
  EXPECT_EQ(text_fault<dm::Discovery>(nested(127)).substr(0, 28), "invalid type: sequence, expe");
}

TEST(DiscoveryRecords, ArrayLongerThanTheRecord) {
  const std::string ref = R"(["a.ts", null, 3, null, "head", 9])";
  EXPECT_EQ(value_fault<dm::FileRef>(ref), "invalid length 6, expected fewer elements in array");
  // From text the reader stops after the fifth element and finds more where the bracket should
  // close, so it cannot give a length as the reader of values does.
  EXPECT_EQ(text_fault<dm::FileRef>(ref).substr(0, 19), "trailing characters");
  EXPECT_EQ(text_fault<dm::FileRef>(R"(["a.ts", null, 3, null, "head",])").substr(0, 14), "trailing comma");
  // Only the path is required: a null in the middle and elements left off the end both read as
  // unset.
  auto short_ref = dm::from_text<dm::FileRef>(R"(["a.ts", null, 3])");
  ASSERT_TRUE(short_ref.ok());
  EXPECT_EQ(short_ref->line, 3u);
  EXPECT_FALSE(short_ref->hunks);
  EXPECT_EQ(value_fault<dm::FileRef>("[]"), "invalid length 0, expected struct FileRef with 5 elements");
}

TEST(DiscoveryRecords, LegacyPointers) {
  struct Case {
    std::string in, text, path;
    std::optional<std::uint32_t> line, end;
    bool base = false;
  };
  const Case placed[] = {
      {"Voir (src/a.ts:42)", "Voir", "src/a.ts", 42, std::nullopt},
      {"Voir (src/a.ts:42\u201347)", "Voir", "src/a.ts", 42, 47},
      {"Voir (src/a.ts:42-47)", "Voir", "src/a.ts", 42, 47},
      {"Voir (src/a.ts:42-40, avant la MR)  ", "Voir", "src/a.ts", 42, std::nullopt, true},
      {"Voir (src/a.ts:42,avant la MR)", "Voir", "src/a.ts", 42, std::nullopt, true},
      {"  f(x) voir (c:d:+007)", "  f(x) voir", "c:d", 7, std::nullopt},
      {"Voir (a:0)", "Voir", "a", 0, std::nullopt},
  };
  for (const auto& c : placed) {
    const auto p = dm::Pointer::from_legacy(c.in);
    EXPECT_EQ(p.text, c.text) << c.in;
    ASSERT_TRUE(p.at) << c.in;
    EXPECT_EQ(p.at->path, c.path);
    EXPECT_EQ(p.at->line, c.line);
    EXPECT_EQ(p.at->end_line, c.end);
    EXPECT_EQ(p.at->side == vintrel_view::model::Side::Base, c.base);
  }
  // Anything that is not exactly a place at the end of some text is left alone. This covers
  // another wording after the comma, spaces around or inside the path, an empty path, no text
  // before the parenthesis, text after it, and a line that is not a plain number or does not fit
  // in 32 bits.
  const char* unplaced[] = {"Voir (a.ts:4, après la MR)",
                            "Voir (a.ts:4 , avant la MR)",
                            "Voir (a b:4)",
                            "Voir ( a:4)",
                            "Voir (a: 4)",
                            "Voir (:4)",
                            "Voir (a.ts)",
                            "   (a:4)",
                            "Voir (a:4) x",
                            "Voir ()",
                            "Voir (a:-4)",
                            "Voir (a:4x)",
                            "Voir (a:4.5)",
                            "Voir (a:4294967296)",
                            "Voir (a:-)",
                            "Voir (a:4-5-6)",
                            ""};
  for (const char* in : unplaced) {
    const auto p = dm::Pointer::from_legacy(in);
    // The text comes back unchanged, spaces included, so an old pointer that cannot be split loses
    // nothing.
    EXPECT_EQ(p.text, in);
    EXPECT_FALSE(p.at) << in;
  }
}

TEST(DiscoveryRecords, Tours) {
  // Mixes the accepted forms: the format as a map, a null `sub`, and an edge and a glossary term
  // as arrays without their last, optional element. The empty `repo` and `commit` are accepted, as
  // is an edge from a node to itself.
  const std::string tour = R"({"format": {"vintrel-tour/1": null}, "repo": "", "commit": "", "createdAt": "T",
    "summary": "S", "audience": [], "layers": ["API"], "flow": {"nodes": [{"id": "a", "label": "A", "sub": null,
    "layer": 0, "paths": []}], "edges": [["a", "a"]], "path": []}, "modules": [], "stack": [],
    "glossary": [["mot", "sens"]], "prov": {"k": "ai", "by": "visite du projet"}})";
  auto t = dm::from_text<dm::ProjectTour>(tour);
  ASSERT_TRUE(t.ok()) << dm::fault_text(t.error());
  EXPECT_FALSE(t->flow.nodes[0].sub);
  EXPECT_FALSE(t->flow.edges[0].label);
  EXPECT_FALSE(t->glossary[0].at);
  const std::string written = dm::to_pretty(*t);
  EXPECT_EQ(written.find("\"sub\""), std::string::npos);
  EXPECT_NE(written.find("\"format\": \"vintrel-tour/1\""), std::string::npos);
  // `sub` at position 2 is optional, so the first element missed is `layer`, at position 3.
  EXPECT_EQ(value_fault<dm::TourNode>(R"(["a", "A"])"), "invalid length 3, expected struct TourNode with 5 elements");
  EXPECT_EQ(value_fault<dm::TourTerm>(R"(["mot"])"), "invalid length 1, expected struct TourTerm with 3 elements");
  EXPECT_EQ(value_fault<dm::TourModule>(R"({"path": "p", "label": "l", "text": "t", "x": 1})"),
            "unknown field `x`, expected one of `path`, `label`, `text`");
  EXPECT_EQ(value_fault<dm::TermAt>(R"({"path": "p", "line": 2.5})"),
            "invalid type: floating point `2.5`, expected u32");
  EXPECT_EQ(value_fault<dm::TourTerm>(R"({"term": "t", "text": "x", "at": "a"})"),
            "invalid type: string \"a\", expected struct TermAt");
}

TEST(DiscoveryRecords, RefsWrittenAsAMember) {
  dm::StepRefs refs;
  std::string out = "{";
  // The second argument says whether this is the first member, which decides if a comma comes
  // first. The third is the depth, at two spaces for each level. Empty refs are still written, as
  // `{}`.
  refs.write_json_field(out, true, 1);
  EXPECT_EQ(out, "{\n  \"refs\": {}");
  refs.notes = {"R-1"};
  // The function appends to its output, so the earlier text has to go before the next exact
  // comparison.
  out.clear();
  refs.write_json_field(out, false, 2);
  EXPECT_EQ(out, ",\n    \"refs\": {\n      \"notes\": [\n        \"R-1\"\n      ]\n    }");
}

TEST(DiscoveryRecords, TextEscapes) {
  // `\x01` stands last in its literal because a hexadecimal escape takes in all the hexadecimal
  // digits that follow it.
  dm::TourRef r{"a\nb\tc\x01", "/é", "T"};
  const std::string w = dm::to_pretty(r);
  EXPECT_NE(w.find(R"("repo": "a\nb\tc\u0001")"), std::string::npos) << w;
  EXPECT_NE(w.find("\"commit\": \"/é\""), std::string::npos) << w;
  dm::DiscoveryOptions o;
  // The list is written in the order given, and the other options show their default values.
  o.focus = {dm::Focus::Security, dm::Focus::Tests};
  EXPECT_EQ(dm::to_pretty(o),
            "{\n  \"knowsProject\": false,\n  \"knowsContext\": false,\n  \"effort\": \"essentiel\",\n"
            "  \"focus\": [\n    \"security\",\n    \"tests\"\n  ],\n  \"explain\": \"brief\"\n}");
}

}  // namespace
