#include "view/answer/schema.hpp"

#include <initializer_list>

namespace vintrel_view::answer::schema {

namespace {

enum class Form {
  Text,
  TextOrNull,
  Whole,
  Texts,
  TextsOrNull,
  WholesOrNull,
  Ref,
  RefOrNull,
  Refs,
  RefsOrNull,
  SideDefault
};

struct Prop {
  const char* name;
  Form form;
  const char* type = nullptr;  // the referred definition
  const char* description = nullptr;
};

struct Def {
  const char* name;
  const char* description;
  std::initializer_list<Prop> props;
};

struct Enum {
  const char* name;
  std::initializer_list<const char*> values;
  const char* description;
};

constexpr const char* kCaption = "Why this is shown, at most 90 characters.";
constexpr const char* kRefText = "One reference: R-3, X-2, path:line or [[kind:id|label]].";

Value ref_to(const char* name) { return Value{{"$ref", std::string("#/$defs/") + name}}; }
// No integer format: the clients' validators know none, and warn.
Value whole() { return Value{{"type", "integer"}, {"minimum", 0}}; }

Value prop_schema(const Prop& p) {
  Value s;
  switch (p.form) {
    case Form::Text: s = {{"type", "string"}}; break;
    case Form::TextOrNull: s = {{"type", Value::array({"string", "null"})}}; break;
    case Form::Whole: s = whole(); break;
    case Form::Texts: s = {{"type", "array"}, {"items", {{"type", "string"}}}}; break;
    case Form::TextsOrNull: s = {{"type", Value::array({"array", "null"})}, {"items", {{"type", "string"}}}}; break;
    case Form::WholesOrNull: s = {{"type", Value::array({"array", "null"})}, {"items", whole()}}; break;
    case Form::Ref: s = ref_to(p.type); break;
    case Form::RefOrNull: s = {{"anyOf", Value::array({ref_to(p.type), {{"type", "null"}}})}}; break;
    case Form::Refs: s = {{"type", "array"}, {"items", ref_to(p.type)}}; break;
    case Form::RefsOrNull: s = {{"type", Value::array({"array", "null"})}, {"items", ref_to(p.type)}}; break;
    case Form::SideDefault:
      s = ref_to("AnswerSide");
      s["default"] = "head";
      break;
  }
  if (p.description && *p.description) s["description"] = p.description;
  return s;
}

bool required(Form f) {
  return f == Form::Text || f == Form::Whole || f == Form::Texts || f == Form::Ref || f == Form::Refs;
}

// An object schema; `kind` (when given) first among the properties and the required names.
Value object_schema(const char* kind, std::initializer_list<Prop> props, const char* description) {
  Value properties = Value::object();
  Value req = Value::array();
  if (kind) {
    properties["kind"] = Value{{"type", "string"}, {"const", kind}};
    req.push_back("kind");
  }
  for (const auto& p : props) {
    properties[p.name] = prop_schema(p);
    if (required(p.form)) req.push_back(p.name);
  }
  return Value{{"type", "object"},
               {"additionalProperties", false},
               {"properties", properties},
               {"required", req},
               {"description", description}};
}

using F = Form;

const Def kKinds[] = {
    {"text", "Prose: at most 2 sentences, 280 characters.", {{"text", F::Text}}},
    {"points", "2 to 5 separate facts.", {{"items", F::Refs, "AnswerPoint"}}},
    {"callout",
     "Something to decide or watch; at most one per answer.",
     {{"tone", F::Ref, "AnswerCalloutTone"},
      {"title", F::TextOrNull, nullptr,
       "Default: « À décider », « Attention » or « Bon à savoir » by tone. At most 40 characters."},
      {"text", F::Text, nullptr, "One sentence, at most 200 characters."}}},
    {"code",
     "Real lines of a file, read by vintrel (never copy code into the answer). to - from < 40.",
     {{"path", F::Text},
      {"side", F::SideDefault},
      {"from", F::Whole, nullptr, "First line, 1-based."},
      {"to", F::Whole, nullptr, "Last line, inclusive."},
      {"focus", F::WholesOrNull, nullptr, "Up to 5 lines inside from..to to light up."},
      {"caption", F::TextOrNull, nullptr, kCaption}}},
    {"diff",
     "The hunk of a file the MR changed, read by vintrel. Lines after the MR, at most 60.",
     {{"path", F::Text}, {"from", F::Whole}, {"to", F::Whole}, {"caption", F::TextOrNull, nullptr, kCaption}}},
    {"annotated",
     "Real lines with 1 to 4 notes on them. to - from < 30.",
     {{"path", F::Text},
      {"side", F::SideDefault},
      {"from", F::Whole},
      {"to", F::Whole},
      {"notes", F::Refs, "AnswerNote"},
      {"caption", F::TextOrNull, nullptr, kCaption}}},
    {"flow",
     "A path through the code or the system, 2 to 6 steps.",
     {{"steps", F::Refs, "AnswerStep"}, {"caption", F::TextOrNull, nullptr, kCaption}}},
    {"values",
     "A value before the MR, after it, and the one the spec expects (always give it when known).",
     {{"before", F::RefOrNull, "AnswerValue"},
      {"after", F::Ref, "AnswerValue"},
      {"expected", F::RefOrNull, "AnswerExpected"},
      {"context", F::TextOrNull, nullptr,
       "One line of context for the values, at most 120 characters (e.g. the dates behind them)."},
      {"prov", F::RefOrNull, "AnswerProv", "What proves the values; `exec` cites the execution X-n."},
      {"caption", F::TextOrNull, nullptr, kCaption}}},
    {"compare",
     "Two things side by side: 2 columns, 2 to 5 rows.",
     {{"columns", F::Texts, nullptr, "Exactly two column titles, at most 24 characters each."},
      {"rows", F::Refs, "AnswerRow"},
      {"caption", F::TextOrNull, nullptr, kCaption}}},
    {"graph",
     "How modules or data relate: 2 to 7 nodes, at most 10 edges. vintrel lays it out.",
     {{"nodes", F::Refs, "AnswerNode"},
      {"edges", F::Refs, "AnswerEdge"},
      {"caption", F::TextOrNull, nullptr, kCaption}}},
    {"refs", "« Où regarder »: 1 to 5 places, each a reference.", {{"items", F::Refs, "AnswerRefItem"}}},
    {"suggestion",
     "A fix you propose: shown as « proposé », never applied. to - from < 20, at most 25 lines.",
     {{"path", F::Text},
      {"from", F::Whole},
      {"to", F::Whole},
      {"replacement", F::Texts, nullptr, "The new lines that replace from..to, at most 300 characters each."},
      {"caption", F::TextOrNull, nullptr, kCaption}}},
    {"scene",
     "Who does what, when: 2 to 4 lanes (the actors), 2 to 5 columns (the moments), 2 to 16\n"
     "events, one per lane and column. For a race, a retry, a timeout.",
     {{"lanes", F::Refs, "AnswerLane"},
      {"columns", F::Texts, nullptr,
       "The moments, left to right, at most 24 characters each (« Tour 1 », « Après 30 min »)."},
      {"events", F::Refs, "AnswerEvent"},
      {"outcome", F::TextOrNull, nullptr, "How it ends, one sentence of at most 160 characters."},
      {"caption", F::TextOrNull, nullptr, kCaption}}},
    {"expected",
     "It should do X, it does Y. With `behavior` (a case id), vintrel fills `expected` and `got`\n"
     "from the case; your texts override. Without it, give both.",
     {{"behavior", F::TextOrNull, nullptr, "A case id (`behaviors[].id`)."},
      {"expected", F::RefOrNull, "AnswerPromise"},
      {"got", F::RefOrNull, "AnswerGot"},
      {"response", F::RefOrNull, "AnswerResponse", "When an API answers: the two raw payloads."},
      {"screen", F::RefOrNull, "AnswerScreen", "When a person sees it: the screen, promised and obtained."},
      {"caption", F::TextOrNull, nullptr, kCaption}}},
    {"likelihood",
     "When it happens: the condition, never « peu probable » alone.",
     {{"needs", F::Text, nullptr,
       "What must happen for it to break: one sentence, at most 140 characters, with its\n"
       "condition (« seulement si… », « quand… », « après… »)."},
      {"guards", F::TextsOrNull, nullptr, "What protects, 0 to 2, at most 140 characters each."},
      {"where", F::TextOrNull, nullptr, "Where it can happen, at most 100 characters."},
      {"level", F::Whole, nullptr, "The notch of `scale` reached: 0, 1 or 2."},
      {"scale", F::Texts, nullptr,
       "Exactly 3 labels, at most 32 characters each (« Usage normal », « 20 demandes au même\n"
       "instant », « Attaque ciblée »)."},
      {"tries", F::RefOrNull, "AnswerTries"},
      {"caption", F::TextOrNull, nullptr, kCaption}}},
    {"terms",
     "The project's words the reader needs: 2 to 6 terms, underlined where the text uses them.",
     {{"items", F::Refs, "AnswerTerm"}}},
};

const Def kMembers[] = {
    {"AnswerRow",
     "One row of a `compare` block.",
     {{"label", F::Text, nullptr, "At most 40 characters."},
      {"cells", F::Refs, "AnswerCell", "Exactly two cells, one per column."}}},
    {"AnswerCell",
     "One cell of a `compare` block.",
     {{"text", F::Text, nullptr, "At most 60 characters."}, {"tone", F::RefOrNull, "AnswerTone"}}},
    {"AnswerNode",
     "One node of a `graph` block.",
     {{"id", F::Text, nullptr, "Local to the block: letters, digits, `-`, `_`."},
      {"label", F::Text, nullptr, "At most 40 characters."},
      {"kind", F::Ref, "AnswerNodeKind"},
      {"tone", F::RefOrNull, "AnswerTone"},
      {"change", F::RefOrNull, "AnswerChange",
       "How the node changed with the MR, drawn as « + ajouté », « − supprimé », « ~ modifié »."},
      {"ref", F::TextOrNull, nullptr, kRefText}}},
    {"AnswerEdge",
     "One edge of a `graph` block.",
     {{"from", F::Text, nullptr, "A node id of this block."},
      {"to", F::Text, nullptr, "A node id of this block."},
      {"label", F::TextOrNull, nullptr, "At most 32 characters."},
      {"style", F::Ref, "AnswerEdgeStyle"}}},
    {"AnswerResponse",
     "The two raw payloads of an API, drawn mono: what the contract says, what the code sends.",
     {{"expected", F::Text, nullptr, "At most 6 lines of 80 characters."},
      {"got", F::Text, nullptr, "At most 6 lines of 80 characters."}}},
    {"AnswerScreen",
     "« Ce que voit l'utilisateur »: a capture of the run, else a sketch by role (the promised\n"
     "screen, the obtained one). Its texts are the app's words, drawn as typed (no inline syntax).",
     {{"capture", F::TextOrNull, nullptr,
       "The id of a screen of the view (`screens[].id`): with a capture, the capture replaces the sketch; title and "
       "both messages stay required (the expected message is shown as the promise)."},
      {"title", F::Text, nullptr, "The screen's title, at most 32 characters."},
      {"field", F::RefOrNull, "AnswerScreenField"},
      {"expected", F::Ref, "AnswerScreenState", "The screen the spec promises."},
      {"got", F::Ref, "AnswerScreenState", "The screen the person gets."},
      {"assumed", F::RefsOrNull, "AnswerScreenSide",
       "The sides whose text the review did not read in the app (labelled « hypothèse »), each once."}}},
    {"AnswerScreenField",
     "The input field shown on the phone frames of a screen sketch.",
     {{"label", F::Text, nullptr, "At most 32 characters."}, {"value", F::Text, nullptr, "At most 60 characters."}}},
    {"AnswerScreenState",
     "One phone frame of a screen sketch: the message the person reads.",
     {{"message", F::Text, nullptr, "At most 90 characters."},
      {"detail", F::TextOrNull, nullptr, "At most 90 characters."},
      {"action", F::TextOrNull, nullptr, "The button, at most 24 characters."}}},
    {"AnswerPromise",
     "What the spec promises, in an `expected` block.",
     {{"text", F::Text, nullptr,
       "At most 200 characters. With `behavior`, vintrel fills it from the case's expected output."},
      {"criterion", F::TextOrNull, nullptr,
       "Id of the criterion that says so. With `behavior`, vintrel fills it from the case."}}},
    {"AnswerGot",
     "What the code gives, in an `expected` block.",
     {{"text", F::Text, nullptr,
       "At most 200 characters. With `behavior`, vintrel fills it from the case's output after the MR."}}},
    {"AnswerTries",
     "The attempts of a `likelihood` block, drawn as boxes, the last one breaking.",
     {{"count", F::Whole, nullptr, "2 to 12."},
      {"label", F::Text, nullptr, "What the last one gives, at most 24 characters."}}},
    {"AnswerTerm",
     "One term of a `terms` block.",
     {{"term", F::Text, nullptr, "At most 32 characters."},
      {"def", F::Text, nullptr, "In plain words, at most 100 characters."},
      {"at", F::TextOrNull, nullptr, "Where it is defined, `path:line`."}}},
    {"AnswerRefItem",
     "One item of a `refs` block (« Où regarder »).",
     {{"ref", F::Text, nullptr, kRefText}, {"why", F::TextOrNull, nullptr, "Why look there, at most 80 characters."}}},
    {"AnswerLane",
     "An actor of a `scene` block: a person, a request, a service.",
     {{"id", F::Text, nullptr, "Local to the block, drawn as the lane's marker (`A`, `T`): letters, digits, `-`, `_`."},
      {"label", F::Text, nullptr, "At most 28 characters."},
      {"tone", F::RefOrNull, "AnswerSceneTone"}}},
    {"AnswerEvent",
     "What one actor does at one moment of a `scene` block.",
     {{"lane", F::Text, nullptr, "The `id` of a lane of this block."},
      {"col", F::Whole, nullptr, "The moment: an index into `columns`, from 0. One event per lane and column."},
      {"text", F::Text, nullptr, "At most 40 characters."},
      {"detail", F::TextOrNull, nullptr, "At most 40 characters."},
      {"tone", F::RefOrNull, "AnswerSceneTone"}}},
    {"AnswerPoint",
     "One point of a `points` block.",
     {{"text", F::Text, nullptr, "At most 140 characters."},
      {"mark", F::RefOrNull, "AnswerMark", "The glyph drawn before the text."}}},
    {"AnswerNote",
     "A note on one line of an `annotated` block.",
     {{"line", F::Whole, nullptr, "A line inside from..to."},
      {"text", F::Text, nullptr, "One sentence, at most 140 characters."},
      {"tone", F::Ref, "AnswerTone"}}},
    {"AnswerStep",
     "One step of a `flow` block.",
     {{"label", F::Text, nullptr, "At most 32 characters; `code` in backticks is allowed."},
      {"detail", F::TextOrNull, nullptr, "At most 80 characters."},
      {"tone", F::RefOrNull, "AnswerTone"},
      {"ref", F::TextOrNull, nullptr, kRefText}}},
    {"AnswerValue",
     "A value drawn in a `values` block.",
     {{"label", F::Text, nullptr, "At most 40 characters."}, {"tone", F::RefOrNull, "AnswerTone"}}},
    {"AnswerExpected",
     "The value the spec expects, drawn right beside « après ».",
     {{"label", F::Text, nullptr, "At most 40 characters."},
      {"tone", F::RefOrNull, "AnswerTone"},
      {"criterion", F::TextOrNull, nullptr, "Id of the criterion that sets the expected value."}}},
    {"AnswerProv",
     "The provenance of a `values` block. `exec` must cite an execution `X-n` of this run, else vintrel\n"
     "shows it as `calc` and warns.",
     {{"k", F::Ref, "AnswerProvKind"},
      {"ref", F::TextOrNull, nullptr, "The execution `X-n` that measured the values."}}},
};

const Enum kEnums[] = {
    {"AnswerSide", {"base", "head"}, "`base` is the code before the MR, `head` the code after it (the default)."},
    {"AnswerTone",
     {"ok", "ko", "warn", "info", "neutral"},
     "The colour of a figure, always by tone, never by a colour value."},
    {"AnswerMark", {"ok", "ko", "warn", "todo", "ask"}, "The glyph of a point: ok ✓, ko ✕, warn !, todo ○, ask ?."},
    {"AnswerScreenSide",
     {"expected", "got"},
     "A side of an `expected` block's screen: what the spec promises, or what the code gives."},
    {"AnswerCalloutTone",
     {"decide", "warn", "info"},
     "`decide` is « À décider », `warn` « Attention », `info` « Bon à savoir »."},
    {"AnswerNodeKind", {"module", "data", "external", "ui"}, "What a node of a `graph` block is."},
    {"AnswerEdgeStyle",
     {"call", "data", "removed", "new"},
     "How an edge of a `graph` block reads: a call, data moving, something removed or new."},
    {"AnswerProvKind",
     {"exec", "calc", "ai"},
     "How a `values` block is proven: `exec` (an execution ran), `calc` (computed), `ai` (an agent says so)."},
    {"AnswerChange", {"added", "removed", "modified"}, "How a node of a `graph` block changed with the MR."},
    {"AnswerSceneTone", {"ok", "ko", "warn", "neutral"}, "The colour of a lane or an event of a `scene` block."},
};

Value block_definition() {
  Value one = Value::array();
  for (const auto& k : kKinds) one.push_back(object_schema(k.name, k.props, k.description));
  return Value{{"oneOf", one}, {"description", "One block of an answer, picked by `kind` from a closed catalogue."}};
}

}  // namespace

Value block_ref(Value& defs) {
  if (!defs.is_object()) defs = Value::object();
  if (!defs.contains("AnswerBlock")) {
    defs["AnswerBlock"] = block_definition();
    for (const auto& m : kMembers)
      if (!defs.contains(m.name)) defs[m.name] = object_schema(nullptr, m.props, m.description);
    for (const auto& e : kEnums) {
      if (defs.contains(e.name)) continue;
      Value values = Value::array();
      for (const char* v : e.values) values.push_back(v);
      defs[e.name] = Value{{"type", "string"}, {"enum", values}, {"description", e.description}};
    }
  }
  return ref_to("AnswerBlock");
}

Value block_document() {
  Value defs = Value::object();
  Value root = Value::object();
  root["$schema"] = "https://json-schema.org/draft/2020-12/schema";
  root["$ref"] = block_ref(defs)["$ref"];
  root["$defs"] = std::move(defs);
  return root;
}

}  // namespace vintrel_view::answer::schema
