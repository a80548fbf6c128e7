/*
 * Checks how the records behind the figures, from behaviours to entity links, are read from JSON
 * and written back. Each case pairs a JSON text with the one string it must give: the compact text
 * of the record written back, or the message of the error that ended the read. Larger records come
 * with tables for the records nested in them, so a fault can be placed at the level where it
 * arises. A record may be given as an object or as an array in declaration order, and it is
 * written as an object. The cases share no state, but they fix exact wording and key order, so a
 * change to either in a reader or writer has to be made here too.
 */
#include "view/model/figures.hpp"

#include <gtest/gtest.h>

#include "view/tests/record_cases.hpp"

namespace vintrel_view::model {
namespace {

using testing::expect_cases;
using testing::outcome;

// Pasted between raw strings by literal concatenation, so it has no comma at either end and each
// user supplies its own. The raw string has to be closed before the name, since a macro isn't
// expanded inside a literal, and the space before the name keeps it from being taken for a literal
// suffix.
#define SIDES R"("base":{"out":"a"},"head":{"out":"b"})"
// Holds the required fields of a behaviour other than id and subject, already in declaration
// order. It leaves the closing brace to the case, which can therefore put optional keys in front
// and see only their effect in the result.
#define BEH_REST R"("input":{"label":"l"},)" SIDES R"(,"verdict":"same","prov":{"k":"ai"})"

// Covers the whole record: which fields are required, what null and empty lists become, and the
// object and array forms. Nested records are given here in array form too, and the verdict as a
// one-key map, to show that these forms work at depth.
TEST(Behavior, ReadsAndWrites) {
  // Missing fields are looked for only after the given keys have been read, and in declaration
  // order: with id and subject present, input is named first, though base, head, verdict and prov
  // are missing as well. In the array form the length in the message is the position of the first
  // required field left without a value. For ["b","s"], positions 0 and 1 are filled, 2 is the
  // optional actor, and 3 is input, hence "invalid length 3". With one element more than the 15
  // fields, the count given is the real one, 16.
  expect_cases<Behavior>({
      {"{}", "missing field `id`"},
      {R"({"id":"b","subject":"s","input":{"label":"l"},)" SIDES R"(,"verdict":"same"})", "missing field `prov`"},
      {R"({"id":"b","subject":"s"})", "missing field `input`"},
      // A bad value is reported before a missing key.
      {R"({"subject":"s","inside":["x",5]})", "invalid type: integer `5`, expected a string"},
      {R"({"id":"b","subject":"s","actor":null,)" BEH_REST "}",
       R"({"id":"b","subject":"s","input":{"label":"l"},)" SIDES R"(,"verdict":"same","prov":{"k":"ai"}})"},
      {R"({"id":"b","subject":"s","at":[],"inside":[],)" BEH_REST "}",
       R"({"id":"b","subject":"s","input":{"label":"l"},)" SIDES
       R"(,"verdict":"same","at":[],"prov":{"k":"ai"},"inside":[]})"},
      {R"({"id":"b","subject":"s","at":null,"inside":null,)" BEH_REST "}",
       R"({"id":"b","subject":"s","input":{"label":"l"},)" SIDES R"(,"verdict":"same","prov":{"k":"ai"}})"},
      {R"({"id":"b","subject":"s","input":{"label":"l"},"base":null,"head":{"out":"b"},"verdict":"same","prov":{"k":"ai"}})",
       "invalid type: null, expected struct Io"},
      {R"({"id":"b","subject":"s","Subject":"x"})",
       "unknown field `Subject`, expected one of `id`, `subject`, `actor`, `input`, `base`, "
       "`head`, `expected`, `verdict`, `why`, `explain`, `at`, `screen`, `prov`, `variant`, "
       "`inside`"},
      // Keys come back in declaration order whatever order they were read in.
      {R"({"inside":["b"],"prov":{"k":"exec","ref":"X-1"},"variant":"iOS","screen":"sc","at":[{"path":"a.ts","line":3}],
          "explain":"e","why":"w","verdict":{"breaks":null},"expected":["AC1","refused","out-resp"],
          "head":["401"],"base":{"to":"out-resp","absent":false,"effects":["log"],"out":"200"},
          "input":{"vary":["age","30"],"door":"in-api","given":"g","code":"c","label":"l"},"actor":"app","subject":"s","id":"b"})",
       R"({"id":"b","subject":"s","actor":"app","input":{"label":"l","code":"c","given":"g","door":"in-api","vary":{"dim":"age","val":"30"}},)"
       R"("base":{"out":"200","effects":["log"],"absent":false,"to":"out-resp"},"head":{"out":"401"},)"
       R"("expected":{"criterion":"AC1","out":"refused","to":"out-resp"},"verdict":"breaks","why":"w","explain":"e",)"
       R"("at":[{"path":"a.ts","line":3}],"screen":"sc","prov":{"k":"exec","ref":"X-1"},"variant":"iOS","inside":["b"]})"},
      // Array forms: thirteen elements (up to prov) are complete.
      {R"(["b","s",null,["l"],["a"],["b"],null,"same",null,null,null,null,{"k":"ai"}])",
       R"({"id":"b","subject":"s","input":{"label":"l"},)" SIDES R"(,"verdict":"same","prov":{"k":"ai"}})"},
      {R"(["b","s"])", "invalid length 3, expected struct Behavior with 15 elements"},
      {R"(["b","s",null,["l"],["a"],["b"],null,"same",null,null,null,null,{"k":"ai"},null,null,null])",
       "invalid length 16, expected fewer elements in array"},
      {"\"b\"", "invalid type: string \"b\", expected struct Behavior"},
  });
}

// Takes the parts of a behaviour one by one, so that a change in which of their fields are
// required shows up here and not only inside a large record.
TEST(Behavior, SidesInputsAndExpectations) {
  // Only out is required, so a single element is a complete array. A false flag and an empty
  // effects list are kept, while a null list is dropped: the written text still tells "said to be
  // false" from "not said".
  expect_cases<Io>({
      {R"(["200 OK"])", R"({"out":"200 OK"})"},
      {"[]", "invalid length 0, expected struct Io with 4 elements"},
      {R"({"out":"x","absent":false})", R"({"out":"x","absent":false})"},
      {R"({"out":"x","absent":"yes"})", "invalid type: string \"yes\", expected a boolean"},
      {R"({"out":"x","effects":[]})", R"({"out":"x","effects":[]})"},
      {R"({"out":"x","effects":null})", R"({"out":"x"})"},
      {R"({"out":"x","effects":{}})", "invalid type: map, expected a sequence"},
      // A side with absent true and an exit door is kept as given.
      {R"({"out":"x","absent":true,"to":"out-db"})", R"({"out":"x","absent":true,"to":"out-db"})"},
  });
  // Both fields are required, so the array form has exactly one valid length. One element leaves
  // position 1, val, without a value.
  expect_cases<Vary>({
      {R"(["Token age"])", "invalid length 1, expected struct Vary with 2 elements"},
      {R"({"dim":"d"})", "missing field `val`"},
  });
  // The exit door at the end is optional; criterion and out are not. The second case has out alone
  // and is refused for criterion, so a bare outcome can't be read as an expectation.
  expect_cases<Expected>({
      {R"(["AC1","refused"])", R"({"criterion":"AC1","out":"refused"})"},
      {R"({"out":"x"})", "missing field `criterion`"},
  });
  // Only label is required. An empty array fails at position 0, because label comes first and
  // nothing optional stands before it.
  expect_cases<Input>({
      {R"({"label":"l","vary":null,"door":null})", R"({"label":"l"})"},
      {"[]", "invalid length 0, expected struct Input with 5 elements"},
  });
}

// The union has no tag: the shape of the value decides which kind it is. The door kind takes the
// object or the two-element array, but it is always written as an object with to before text.
TEST(Behavior, EffectsAreTextsOrDoorEffects) {
  // One message serves for the failing cases, because the union doesn't pass on why a kind was
  // rejected. A missing text, an extra key and a number in place of text all look alike from
  // outside.
  const char* no_match = "data did not match any variant of untagged enum Effect";
  // The door kind is strict about its fields: the case with the extra key x and the one with three
  // elements would otherwise be accepted with data silently lost. Null is no effect either, even
  // though a null effects list is allowed one level up.
  expect_cases<Effect>({
      {R"("log line")", R"("log line")"},
      {R"({"text":"row written","to":"out-db"})", R"({"to":"out-db","text":"row written"})"},
      {R"(["out-db","row written"])", R"({"to":"out-db","text":"row written"})"},
      {R"({"to":"out-db"})", no_match},
      {R"({"to":"out-db","text":"t","x":1})", no_match},
      {R"(["out-db"])", no_match},
      {R"(["out-db","t","x"])", no_match},
      {R"({"to":"out-db","text":5})", no_match},
      {"null", no_match},
      {"5", no_match},
      {"true", no_match},
  });
  // Inside a behaviour the union's error is the only one reported.
  EXPECT_EQ(outcome<Io>(R"({"out":"x","effects":["ok",{"to":1,"text":"t"}]})"), no_match);
}

// Numbers matter most here: an axis carries its limits and positions as JSON numbers of whatever
// form they had, and reading does not compare them with each other.
TEST(Axis, ReadsAndWrites) {
  // The limits are required, so null is refused for min while it merely clears unit or steps. In
  // the array form unit is followed by min at position 4 and bands stands at position 7, after the
  // optional steps. That is why ["a","l"] reports 4, and the same array filled up to max, six
  // elements long, reports 7. An array that ends at bands is complete, since the three fields
  // after it are optional.
  expect_cases<Axis>({
      {"{}", "missing field `id`"},
      {R"({"id":"a","label":"l","min":0,"max":60})", "missing field `bands`"},
      {R"({"id":"a","label":"l","bands":{"base":[],"head":[]}})", "missing field `min`"},
      {R"({"bands":{"base":[],"head":[]},"max":60,"min":0,"label":"l","id":"a"})",
       R"({"id":"a","label":"l","min":0,"max":60,"bands":{"base":[],"head":[]}})"},
      // Numbers keep their form.
      {R"({"id":"a","label":"l","min":0.0,"max":-3,"bands":{"base":[],"head":[]}})",
       R"({"id":"a","label":"l","min":0.0,"max":-3,"bands":{"base":[],"head":[]}})"},
      {R"({"id":"a","label":"l","min":"0","max":60,"bands":{"base":[],"head":[]}})",
       "invalid type: string \"0\", expected a JSON number"},
      {R"({"id":"a","label":"l","min":null,"max":60,"bands":{"base":[],"head":[]}})",
       "invalid type: null, expected a JSON number"},
      {R"({"id":"a","label":"l","subject":null,"unit":null,"min":0,"max":1,"steps":null,
           "bands":{"base":[],"head":[]},"boundaries":null,"samples":null,"prov":null})",
       R"({"id":"a","label":"l","min":0,"max":1,"bands":{"base":[],"head":[]}})"},
      {R"({"id":"a","label":"l","min":0,"max":2,"steps":[],"bands":{"base":[],"head":[]},
           "boundaries":[],"samples":[]})",
       R"({"id":"a","label":"l","min":0,"max":2,"steps":[],"bands":{"base":[],"head":[]},"boundaries":[],"samples":[]})"},
      {R"({"id":"a","label":"l","min":0,"max":2,"steps":["x",1],"bands":{"base":[],"head":[]}})",
       "invalid type: integer `1`, expected a string"},
      {R"({"id":"a","label":"l","min":0,"max":2,"bands":null})", "invalid type: null, expected struct Bands"},
      {R"({"id":"a","label":"l","min":0,"max":60,"bands":{"base":[],"head":[]},
           "boundaries":[{"at":30,"label":"exactly 30","verdict":"breaks"}],
           "samples":[{"at":1.5,"behavior":"b"}],"prov":{"k":"calc"}})",
       R"({"id":"a","label":"l","min":0,"max":60,"bands":{"base":[],"head":[]},)"
       R"("boundaries":[{"at":30,"label":"exactly 30","verdict":"breaks"}],"samples":[{"at":1.5,"behavior":"b"}],"prov":{"k":"calc"}})"},
      // Array forms.
      {R"(["a","l"])", "invalid length 4, expected struct Axis with 11 elements"},
      {R"(["a","l",null,null,0,60])", "invalid length 7, expected struct Axis with 11 elements"},
      {R"(["a","l",null,null,0,60,null,{"base":[],"head":[]}])",
       R"({"id":"a","label":"l","min":0,"max":60,"bands":{"base":[],"head":[]}})"},
      {R"(["a","l",null,null,0,60,null,{"base":[],"head":[]},null,null,null,null])",
       "invalid length 12, expected fewer elements in array"},
      // What only validation checks reads: max below min, a boundary outside the scale.
      {R"({"id":"a","label":"l","min":9,"max":1,"bands":{"base":[],"head":[]},"boundaries":[{"at":50,"label":"x","verdict":"same"}]})",
       R"({"id":"a","label":"l","min":9,"max":1,"bands":{"base":[],"head":[]},"boundaries":[{"at":50,"label":"x","verdict":"same"}]})"},
      {R"("a")", "invalid type: string \"a\", expected struct Axis"},
  });
}

// Covers the records an axis is built of. The tone and verdict cases also pin down the two ways to
// write an enum value, which other records in these tests share.
TEST(Axis, BandsSegmentsBoundariesSamples) {
  // The optional spec comes first, which makes the array form easy to get wrong: a caller without
  // a spec has to put null in its place. With [null,[]] the one list is taken as base, and head at
  // position 2 is reported. Base and head may be empty but not null.
  expect_cases<Bands>({
      {"{}", "missing field `base`"},
      {R"({"base":[]})", "missing field `head`"},
      {R"({"base":[],"head":[]})", R"({"base":[],"head":[]})"},
      {R"({"spec":null,"base":[],"head":[]})", R"({"base":[],"head":[]})"},
      {R"({"spec":[],"base":[],"head":[]})", R"({"spec":[],"base":[],"head":[]})"},
      {R"({"base":null,"head":[]})", "invalid type: null, expected a sequence"},
      {"[]", "invalid length 1, expected struct Bands with 3 elements"},
      {"[null,[]]", "invalid length 2, expected struct Bands with 3 elements"},
      {"[null,[],[]]", R"({"base":[],"head":[]})"},
      {"5", "invalid type: integer `5`, expected struct Bands"},
  });
  // An enum value is a string or a map whose single key is the name and whose value is null, so
  // {"warn":null} is written back as "warn". The map cases fail at different stages: no key or two
  // keys break the single-key rule, while {"ok":1} gets past it and fails on the value. Names are
  // case-sensitive, so "Absent" is not absent.
  expect_cases<Segment>({
      {R"({"from":-2.5,"to":30,"label":"valid","tone":"absent"})",
       R"({"from":-2.5,"to":30,"label":"valid","tone":"absent"})"},
      {R"({"from":0,"to":30,"label":"v","tone":{"warn":null}})", R"({"from":0,"to":30,"label":"v","tone":"warn"})"},
      {R"({"from":0,"to":30,"label":"v","tone":"Absent"})",
       "unknown variant `Absent`, expected one of `ok`, `ko`, `warn`, `neutral`, `absent`"},
      {R"({"from":0,"to":30,"label":"v","tone":null})", "invalid type: null, expected string or map"},
      {R"({"from":0,"to":30,"label":"v","tone":{"ok":1}})", "invalid type: integer `1`, expected unit"},
      {R"({"from":0,"to":30,"label":"v","tone":{}})", "invalid value: map, expected map with a single key"},
      {R"({"from":0,"to":30,"label":"v","tone":{"ok":null,"ko":null}})",
       "invalid value: map, expected map with a single key"},
      {R"({"from":0,"to":30,"label":"v","tone":["ok"]})", "invalid type: sequence, expected string or map"},
      {R"({"from":0,"to":30,"label":"v","color":"red"})",
       "unknown field `color`, expected one of `from`, `to`, `label`, `tone`"},
      {R"([0,30,"valid","ok"])", R"({"from":0,"to":30,"label":"valid","tone":"ok"})"},
      {R"([0,30,"valid"])", "invalid length 3, expected struct Segment with 4 elements"},
      {R"([0,30,"valid","ok",1])", "invalid length 5, expected fewer elements in array"},
      {R"("x")", "invalid type: string \"x\", expected struct Segment"},
  });
  // The verdict must be there and not null. The array case holds an enum map inside a record given
  // as an array, so both alternative forms are read together and both are gone from the written
  // text.
  expect_cases<Boundary>({
      {R"({"at":30,"label":"x"})", "missing field `verdict`"},
      {R"({"at":30,"label":"x","verdict":null})", "invalid type: null, expected string or map"},
      {R"([30,"x",{"risk":null}])", R"({"at":30,"label":"x","verdict":"risk"})"},
      {"true", "invalid type: boolean `true`, expected struct Boundary"},
  });
  // The unknown key is reported although behavior is missing too, since keys are checked as they
  // are read. With just two names to offer, the message says "`at` or `behavior`"; the longer
  // lists elsewhere use "one of".
  expect_cases<Sample>({
      {R"({"at":1,"label":"x"})", "unknown field `label`, expected `at` or `behavior`"},
      {R"({"at":null,"behavior":"b"})", "invalid type: null, expected a JSON number"},
      {R"([1])", "invalid length 1, expected struct Sample with 2 elements"},
      {"null", "invalid type: null, expected struct Sample"},
  });
}

// For base and head, a missing key, a null and an empty object are three different statements, and
// each must come back as it was given. Treating null as absent, as is done for the other optional
// fields, would lose one of them.
TEST(Trace, SideSlotsKeepAbsentNullAndPresentApart) {
  // The array form keeps the three states as well: ["s"] ends before base, so base is absent,
  // while ["s",null] reaches it and writes "base":null. Compare diverges, note, at and prov, where
  // null and absent both end as no key at all. An empty array in a side's place is a present side
  // with nothing in it, written as {}.
  expect_cases<TraceStep>({
      {R"({"subject":"s"})", R"({"subject":"s"})"},
      {R"({"subject":"s","base":null})", R"({"subject":"s","base":null})"},
      {R"({"subject":"s","base":{}})", R"({"subject":"s","base":{}})"},
      {R"({"subject":"s","base":null,"head":null})", R"({"subject":"s","base":null,"head":null})"},
      {R"({"subject":"s","head":{"out":"o","in":"i"},"diverges":false})",
       R"({"subject":"s","head":{"in":"i","out":"o"},"diverges":false})"},
      {R"({"subject":"s","diverges":null,"note":null,"at":null,"prov":null})", R"({"subject":"s"})"},
      {R"({"subject":"s","diverges":"yes"})", "invalid type: string \"yes\", expected a boolean"},
      {R"({"subject":"s","base":"x"})", "invalid type: string \"x\", expected struct TraceSide"},
      {R"({"subject":"s","base":5})", "invalid type: integer `5`, expected struct TraceSide"},
      {R"({"subject":null})", "invalid type: null, expected a string"},
      {R"({"note":3})", "invalid type: integer `3`, expected a string"},
      {"{}", "missing field `subject`"},
      {R"(["s"])", R"({"subject":"s"})"},
      {R"(["s",null])", R"({"subject":"s","base":null})"},
      {R"(["s",[],null,true,"n",["a.ts",3],["ai"]])",
       R"({"subject":"s","base":{},"head":null,"diverges":true,"note":"n","at":{"path":"a.ts","line":3},"prov":{"k":"ai"}})"},
      {"[]", "invalid length 0, expected struct TraceStep with 7 elements"},
      {R"(["s",null,null,null,null,null,null,null])", "invalid length 8, expected fewer elements in array"},
  });
  // Both fields are optional, so an empty array or object is a complete side. Three elements are
  // still refused, since the array may not be longer than the two fields.
  expect_cases<TraceSide>({
      {"[]", "{}"},
      {R"(["a","b","c"])", "invalid length 3, expected fewer elements in array"},
      {R"({"in":"a","out":"b","x":"c"})", "unknown field `x`, expected `in` or `out`"},
      {R"({"in":5})", "invalid type: integer `5`, expected a string"},
  });
  // The three fields are all required and steps must be a list, though an empty one will do. In
  // the last case the trace and its step are both arrays: the outer brackets are the record, the
  // next pair the list of steps, and the innermost one step, whose null base survives.
  expect_cases<Trace>({
      {R"({"id":"t","behavior":"b","steps":[]})", R"({"id":"t","behavior":"b","steps":[]})"},
      {R"({"id":"t","behavior":"b"})", "missing field `steps`"},
      {R"({"id":"t","behavior":"b","steps":{}})", "invalid type: map, expected a sequence"},
      {R"({"id":"t","behavior":"b","steps":null})", "invalid type: null, expected a sequence"},
      {R"(["t","b"])", "invalid length 2, expected struct Trace with 3 elements"},
      {R"(["t","b",[["s",null]]])", R"({"id":"t","behavior":"b","steps":[{"subject":"s","base":null}]})"},
  });
}

// A screen needs both of its sides, even if they say nothing. A side that doesn't exist is given
// as an object with absent set, because null is refused for base and head.
TEST(Screen, ReadsAndWrites) {
  // The ratio is taken as any JSON number and kept in its form: 1 stays 1, and even -3 reads, so a
  // caller can't count on a range here. Base and head stand at positions 4 and 5, behind the
  // optional meta and diffRatio, which explains the lengths 4 and 5 in the array cases. An empty
  // array given for base is a side in array form and is written as {}.
  expect_cases<Screen>({
      {"{}", "missing field `id`"},
      {R"({"id":"sc","title":"t"})", "missing field `base`"},
      {R"({"id":"sc","title":"t","base":null,"head":{}})", "invalid type: null, expected struct ScreenSide"},
      {R"({"id":"sc","title":"t","meta":null,"diffRatio":null,"base":{},"head":{},"regions":null,
           "notes":null,"prov":null,"origin":null})",
       R"({"id":"sc","title":"t","base":{},"head":{}})"},
      {R"({"id":"sc","title":"t","base":[],"head":{},"regions":[],"notes":[]})",
       R"({"id":"sc","title":"t","base":{},"head":{},"regions":[],"notes":[]})"},
      {R"({"id":"sc","title":"t","diffRatio":1,"base":{},"head":{}})",
       R"({"id":"sc","title":"t","diffRatio":1,"base":{},"head":{}})"},
      {R"({"id":"sc","title":"t","diffRatio":0.06,"base":{},"head":{}})",
       R"({"id":"sc","title":"t","diffRatio":0.06,"base":{},"head":{}})"},
      {R"({"id":"sc","title":"t","diffRatio":-3,"base":{},"head":{}})",
       R"({"id":"sc","title":"t","diffRatio":-3,"base":{},"head":{}})"},
      {R"({"id":"sc","title":"t","diffRatio":"1","base":{},"head":{}})",
       "invalid type: string \"1\", expected a JSON number"},
      {R"({"id":"sc","title":"t","origin":"agent"})",
       "unknown variant `agent`, expected `capture` or `mr-description`"},
      {R"({"id":"sc","computed":true})",
       "unknown field `computed`, expected one of `id`, `title`, `meta`, `diffRatio`, `base`, "
       "`head`, `regions`, `notes`, `prov`, `origin`"},
      {R"(["sc","t"])", "invalid length 4, expected struct Screen with 10 elements"},
      {R"(["sc","t",null,null,{},{}])", R"({"id":"sc","title":"t","base":{},"head":{}})"},
      {R"(["sc","t",null,null,{}])", "invalid length 5, expected struct Screen with 10 elements"},
      {R"({"origin":"mr-description","prov":{"k":"exec"},"head":{"absent":true},"base":{"image":"b.png"},"title":"t","id":"sc"})",
       R"({"id":"sc","title":"t","base":{"image":"b.png"},"head":{"absent":true},"prov":{"k":"exec"},"origin":"mr-description"})"},
      {"[]", "invalid length 0, expected struct Screen with 10 elements"},
      {"1", "invalid type: integer `1`, expected struct Screen"},
  });
}

// Covers the parts a screen holds. As with behaviours, the readers look at one field at a time and
// don't weigh the fields against each other.
TEST(Screen, SidesRegionsAndNotes) {
  // With all three fields optional, {} and [] are both valid. A side may have an image, a sketch
  // and absent set to true all at once; that combination is read and written unchanged, so code
  // that uses a side must decide which of them counts.
  expect_cases<ScreenSide>({
      {"{}", "{}"},
      {"[]", "{}"},
      {R"({"image":"i.png","sketch":{"w":1,"h":2,"els":[]},"absent":true})",
       R"({"image":"i.png","sketch":{"w":1,"h":2,"els":[]},"absent":true})"},
      {R"({"absent":false})", R"({"absent":false})"},
      {R"([null,null,null,null])", "invalid length 4, expected fewer elements in array"},
      {R"({"image":5})", "invalid type: integer `5`, expected a string"},
      {R"({"absent":"no"})", "invalid type: string \"no\", expected a boolean"},
      {R"("x")", "invalid type: string \"x\", expected struct ScreenSide"},
  });
  // Four numbers are enough for the array form, because tone comes last and is optional. Negative
  // and fractional positions are accepted. The tone list here has just ko, warn and ok, so a name
  // such as neutral, valid for an axis segment, is an error for a region.
  expect_cases<Region>({
      {R"({"x":1,"y":2,"w":3})", "missing field `h`"},
      {"[1,2,3,4]", R"({"x":1,"y":2,"w":3,"h":4})"},
      {"[1,2,3]", "invalid length 3, expected struct Region with 5 elements"},
      {R"([-1,-2.5,3,4,"warn"])", R"({"x":-1,"y":-2.5,"w":3,"h":4,"tone":"warn"})"},
      {R"({"x":1,"y":2,"w":3,"h":4,"tone":"bad"})", "unknown variant `bad`, expected one of `ko`, `warn`, `ok`"},
      {R"({"x":1,"y":2,"w":3,"h":4,"tone":null})", R"({"x":1,"y":2,"w":3,"h":4})"},
  });
  // The optional why stands between text and verdict, so ["t"] reports position 2, not 1, and a
  // note without a why needs null there. The place given as ["a.ts"] has a path alone and is
  // written without a line.
  expect_cases<ScreenNote>({
      {R"({"text":"t"})", "missing field `verdict`"},
      {R"(["t"])", "invalid length 2, expected struct ScreenNote with 5 elements"},
      {R"(["t",null,"same"])", R"({"text":"t","verdict":"same"})"},
      {R"(["t","w","risk",["a.ts"],"b"])",
       R"({"text":"t","why":"w","verdict":"risk","at":{"path":"a.ts"},"behavior":"b"})"},
  });
}

// Covers the drawing and its elements, which both use numbers of any form for their sizes.
TEST(Sketch, ReadsAndWrites) {
  // Width, height and the list of elements are all required, so three is the only valid array
  // length. An empty list is a valid sketch. The case with reversed keys shows that the written
  // order comes from the record and not from the input.
  expect_cases<Sketch>({
      {R"({"w":1,"h":2})", "missing field `els`"},
      {"{}", "missing field `w`"},
      {R"({"w":1,"h":2,"els":null})", "invalid type: null, expected a sequence"},
      {R"({"els":[],"h":2,"w":390})", R"({"w":390,"h":2,"els":[]})"},
      {"[1,2]", "invalid length 2, expected struct Sketch with 3 elements"},
      {"[1,2,[],4]", "invalid length 4, expected fewer elements in array"},
      {"[]", "invalid length 0, expected struct Sketch with 3 elements"},
      {R"({"w":"1","h":2,"els":[]})", "invalid type: string \"1\", expected a JSON number"},
  });
  // Only x, y and role are required. Because w and h come between y and role, [1,2] reports
  // position 4, and an element without a size has to give null twice, as the card does. An empty
  // a11y text is kept and differs from null, which drops the key; a false overflow is kept in the
  // same way.
  expect_cases<SketchEl>({
      {R"({"x":0,"y":0})", "missing field `role`"},
      {R"({"x":0,"role":"bar"})", "missing field `y`"},
      {"[1,2]", "invalid length 4, expected struct SketchEl with 8 elements"},
      {R"([1,2,null,null,"card"])", R"({"x":1,"y":2,"role":"card"})"},
      {R"({"x":0,"y":0,"role":"link"})",
       "unknown variant `link`, expected one of `bar`, `card`, `title`, `text`, `muted`, "
       "`button`, `input`, `avatar`, `badge`, `image`, `divider`, `error`, `toast`, `icon`, "
       "`toggle`, `overlay`"},
      {R"({"x":0,"y":0,"role":null})", "invalid type: null, expected string or map"},
      {R"({"x":0,"y":0,"role":"text","a11y":""})", R"({"x":0,"y":0,"role":"text","a11y":""})"},
      {R"({"x":0,"y":0,"role":"text","a11y":null})", R"({"x":0,"y":0,"role":"text"})"},
      {R"({"x":0,"y":0,"role":"text","overflow":false})", R"({"x":0,"y":0,"role":"text","overflow":false})"},
      {R"({"x":0,"y":0,"role":"text","overflow":"yes"})", "invalid type: string \"yes\", expected a boolean"},
      {R"({"x":0,"y":0,"w":16,"h":16.5,"role":{"icon":null},"t":"x"})",
       R"({"x":0,"y":0,"w":16,"h":16.5,"role":"icon","t":"x"})"},
  });
}

// Covers the graph and its parts. Reading checks the shape of each node and edge alone, so code
// that follows edges must be ready for ends that match no node.
TEST(Graph, ReadsAndWrites) {
  // The layers, third in order, are optional, which makes nodes position 3 and edges position 4:
  // two elements report 3, and four elements report 4. Null layers are dropped and empty ones
  // kept, but null nodes are an error. In the last case two nodes share the id n, one names a
  // layer the graph doesn't list, and an edge points to zz; all of it comes back unchanged.
  expect_cases<Graph>({
      {"{}", "missing field `id`"},
      {R"({"id":"g","title":"t"})", "missing field `nodes`"},
      {R"({"id":"g","title":"t","nodes":[]})", "missing field `edges`"},
      {R"({"edges":[],"nodes":[],"title":"t","id":"g"})", R"({"id":"g","title":"t","nodes":[],"edges":[]})"},
      {R"({"id":"g","title":"t","nodes":null,"edges":[]})", "invalid type: null, expected a sequence"},
      {R"({"id":"g","title":"t","layers":null,"nodes":[],"edges":[]})",
       R"({"id":"g","title":"t","nodes":[],"edges":[]})"},
      {R"({"id":"g","title":"t","layers":[],"nodes":[],"edges":[]})",
       R"({"id":"g","title":"t","layers":[],"nodes":[],"edges":[]})"},
      {R"(["g-mod","Touched modules",null,[],[]])",
       R"({"id":"g-mod","title":"Touched modules","nodes":[],"edges":[]})"},
      {R"(["g-mod","Touched modules"])", "invalid length 3, expected struct Graph with 6 elements"},
      {R"(["g","t",null,[]])", "invalid length 4, expected struct Graph with 6 elements"},
      {R"(["g","t",null,[],[],null,null])", "invalid length 7, expected fewer elements in array"},
      {R"("g")", "invalid type: string \"g\", expected struct Graph"},
      // Referential faults are not this reader's: duplicate node ids, dangling edges.
      {R"({"id":"g","title":"t","nodes":[["n","a",null,"added"],["n","b","nowhere","removed"]],"edges":[["n","zz","added"]]})",
       R"({"id":"g","title":"t","nodes":[{"id":"n","label":"a","change":"added"},{"id":"n","label":"b","layer":"nowhere","change":"removed"}],)"
       R"("edges":[{"from":"n","to":"zz","change":"added"}]})"},
  });
  // A repeated key in the text keeps the later value.
  EXPECT_EQ(outcome<Graph>(R"({"id":"g","title":"a","title":"b","nodes":[],"edges":[]})"),
            R"({"id":"g","title":"b","nodes":[],"edges":[]})");
  // The optional layer stands before the required change, so ["aws","config/aws.ts"] is refused at
  // position 3, and the valid array has null for the layer. The first case is refused for the key
  // kind without a word on the missing label and change.
  expect_cases<GraphNode>({
      {R"({"id":"n","kind":"x"})",
       "unknown field `kind`, expected one of `id`, `label`, `layer`, `change`, `sub`, "
       "`verdict`, `subject`, `at`"},
      {R"({"id":"n","label":"l","change":null})", "invalid type: null, expected string or map"},
      {R"({"id":"n","label":"l","change":"modified","verdict":null,"at":null})",
       R"({"id":"n","label":"l","change":"modified"})"},
      {R"(["aws","config/aws.ts",null,"added"])", R"({"id":"aws","label":"config/aws.ts","change":"added"})"},
      {R"(["aws","config/aws.ts"])", "invalid length 3, expected struct GraphNode with 8 elements"},
      {R"({"id":"n","label":"l","change":"moved"})",
       "unknown variant `moved`, expected one of `added`, `removed`, `modified`, `replaced`, `unchanged`"},
  });
  // A false bad flag is written back and only null removes it, so code that compares written
  // graphs sees false and absent as different. Change is the last required field, so three
  // elements make a complete edge.
  expect_cases<GraphEdge>({
      {R"({"from":"a","to":"b","change":"added","bad":false})",
       R"({"from":"a","to":"b","change":"added","bad":false})"},
      {R"({"from":"a","to":"b","change":"added","bad":null})", R"({"from":"a","to":"b","change":"added"})"},
      {R"({"from":"a","to":"b","change":"added","bad":"yes"})", "invalid type: string \"yes\", expected a boolean"},
      {R"(["routes","aws","added"])", R"({"from":"routes","to":"aws","change":"added"})"},
      {R"(["routes","aws"])", "invalid length 2, expected struct GraphEdge with 5 elements"},
  });
}

// Covers the comparison of entities from the whole record down to one item. Null is treated in two
// ways along the path: most optional fields drop it, but an item's before and after keep it.
TEST(EntityDiff, ReadsAndWrites) {
  // The domain is required and comes fourth, so three elements report position 3 even if the list
  // of groups is there. An enum given as a number fails with "expected string or map", ahead of
  // any check of the names. The last case has a bad title and lacks groups and domain; the bad
  // title wins.
  expect_cases<EntityDiff>({
      {"{}", "missing field `id`"},
      {R"(["ed-api","GraphQL contract",[],"contract"])",
       R"({"id":"ed-api","title":"GraphQL contract","groups":[],"domain":"contract"})"},
      {R"(["ed-api","t",[]])", "invalid length 3, expected struct EntityDiff with 6 elements"},
      {R"(["ed-api","t",[],"data",null,null,null])", "invalid length 7, expected fewer elements in array"},
      {R"({"id":"e","title":"t","groups":[],"domain":"data","links":null})",
       R"({"id":"e","title":"t","groups":[],"domain":"data"})"},
      {R"({"prov":{"k":"ai"},"links":[],"domain":"data","groups":[],"title":"t","id":"e"})",
       R"({"id":"e","title":"t","groups":[],"domain":"data","links":[],"prov":{"k":"ai"}})"},
      {R"({"id":"e","title":"t","groups":[],"domain":"database"})",
       "unknown variant `database`, expected one of `data`, `architecture`, `dependencies`, "
       "`contract`, `infra`, `permissions`, `config`, `device`, `other`"},
      {R"({"id":"e","title":"t","groups":[],"domain":5})", "invalid type: integer `5`, expected string or map"},
      {R"({"id":"e","title":3})", "invalid type: integer `3`, expected a string"},
  });
  // The third element of ["account","type Account","modified"] is taken as the optional kind, not
  // as the change. Change at position 3 is then missing, and the message says 3, which here also
  // happens to be the number of elements. Empty texts for tech and place are kept, and the full
  // case gives its keys in reverse to show that writing sorts them back.
  expect_cases<EntityGroup>({
      {"{}", "missing field `id`"},
      {R"({"id":"g","label":"l","change":"added"})", "missing field `items`"},
      {R"({"id":"g","label":"l","change":"added","items":[],"role":null})",
       R"({"id":"g","label":"l","change":"added","items":[]})"},
      {R"({"id":"g","label":"l","change":"added","items":[],"role":"Model"})",
       "unknown variant `Model`, expected one of `model`, `usage`, `technical`"},
      {R"({"id":"g","items2":[]})",
       "unknown field `items2`, expected one of `id`, `label`, `kind`, `change`, `items`, "
       "`tech`, `family`, `place`, `role`, `at`, `note`, `verdict`"},
      {R"(["account","type Account","modified"])", "invalid length 3, expected struct EntityGroup with 12 elements"},
      {R"({"verdict":"risk","note":"n","at":["m.sql",1],"role":{"technical":null},"place":"","family":"cache",
           "tech":"","items":[],"change":"replaced","kind":"table","label":"l","id":"g"})",
       R"({"id":"g","label":"l","kind":"table","change":"replaced","items":[],"tech":"","family":"cache",)"
       R"("place":"","role":"technical","at":{"path":"m.sql","line":1},"note":"n","verdict":"risk"})"},
  });
  // A null before is written back as null, and a missing one leaves no key. So
  // ["n",null,null,"added"] gives both keys with null, unlike a null key or note elsewhere, which
  // would vanish. Change at position 3 is the first required field after name, hence the same
  // length 3 for one element and for two. An item holds one key kind, so a list of them is
  // refused.
  expect_cases<EntityItem>({
      {"{}", "missing field `name`"},
      {R"({"name":"n","before":null,"change":"added"})", R"({"name":"n","before":null,"change":"added"})"},
      {R"({"name":"n","change":"added"})", R"({"name":"n","change":"added"})"},
      {R"({"name":"n","before":"a","after":null,"change":"removed"})",
       R"({"name":"n","before":"a","after":null,"change":"removed"})"},
      {R"({"name":"n","before":3,"change":"added"})", "invalid type: integer `3`, expected a string"},
      {R"({"name":"n","change":"added","key":["primary","unique"]})", "invalid type: sequence, expected string or map"},
      {R"({"name":"n","change":"added","key":{"unique":null}})", R"({"name":"n","change":"added","key":"unique"})"},
      {R"({"name":"n","before":"a","after":null,"change":"modified","verdict":"same","note":"x"})",
       R"({"name":"n","before":"a","after":null,"change":"modified","note":"x","verdict":"same"})"},
      {R"(["legacyCode"])", "invalid length 3, expected struct EntityItem with 9 elements"},
      {R"(["n",null,null,"added"])", R"({"name":"n","before":null,"after":null,"change":"added"})"},
      {R"(["n","a"])", "invalid length 3, expected struct EntityItem with 9 elements"},
  });
}

// A link joins two ends, each naming a group and, if wanted, a diff and an item. The names are not
// looked up while reading.
TEST(EntityLink, ReadsAndWrites) {
  // An end must be a record: the bare text "a" is not taken as a short form for a group. The label
  // is optional and last, so three elements are complete and five are too many. In the case with
  // the unknown key kind, that key is reported although to and change are missing.
  expect_cases<EntityLink>({
      {"{}", "missing field `from`"},
      {R"({"from":{"group":"a"},"to":{"group":"b"}})", "missing field `change`"},
      {R"({"from":{"group":"a"},"to":{"diff":"ed-data-schema","group":"graphql.Account"},"change":"added"})",
       R"({"from":{"group":"a"},"to":{"diff":"ed-data-schema","group":"graphql.Account"},"change":"added"})"},
      {R"({"from":{"group":"a"},"kind":"x"})", "unknown field `kind`, expected one of `from`, `to`, `change`, `label`"},
      {R"({"from":"a"})", "invalid type: string \"a\", expected struct EntityEnd"},
      {R"({"from":{"group":"a"},"to":{"group":"b"},"change":"added","label":null})",
       R"({"from":{"group":"a"},"to":{"group":"b"},"change":"added"})"},
      {R"({"from":{"group":"a"},"to":{"group":"b"},"change":null})", "invalid type: null, expected string or map"},
      {R"([{"group":"account"},{"group":"accounts"},"added"])",
       R"({"from":{"group":"account"},"to":{"group":"accounts"},"change":"added"})"},
      {R"([{"group":"account"},{"group":"accounts"}])", "invalid length 2, expected struct EntityLink with 4 elements"},
      {R"([{"group":"a"},{"group":"b"},"added","l","x"])", "invalid length 5, expected fewer elements in array"},
  });
  // The repeated label is not what ends the read. The error comes from change, because "same" is a
  // verdict and not one of the change names.
  EXPECT_EQ(outcome<EntityLink>(R"({"label":"a","label":"b","from":{"group":"x"},"to":{"group":"y"},"change":"same"})"),
            "unknown variant `same`, expected one of `added`, `removed`, `modified`, `replaced`, `unchanged`");
  // The optional diff comes before group, so ["account"] fills diff and leaves group, at position
  // 1, without a value. An empty array reports the same position, since a missing diff is fine. To
  // name only a group in array form, null has to come first. An empty item text is kept as given.
  expect_cases<EntityEnd>({
      {"{}", "missing field `group`"},
      {R"({"group":"account","diff":null,"item":null})", R"({"group":"account"})"},
      {R"({"table":"t"})", "unknown field `table`, expected one of `diff`, `group`, `item`"},
      {R"({"group":null})", "invalid type: null, expected a string"},
      {R"([null,"account"])", R"({"group":"account"})"},
      {R"(["account"])", "invalid length 1, expected struct EntityEnd with 3 elements"},
      {"[]", "invalid length 1, expected struct EntityEnd with 3 elements"},
      {R"(["ed-data-schema","graphql.Account","legacyCode"])",
       R"({"diff":"ed-data-schema","group":"graphql.Account","item":"legacyCode"})"},
      {R"({"group":"g","item":""})", R"({"group":"g","item":""})"},
  });
}

}  // namespace
}  // namespace vintrel_view::model
