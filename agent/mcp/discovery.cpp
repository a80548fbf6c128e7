/*
 * Describes the arguments of the discovery organiser and tour tools as record codecs, which serve
 * both to read a call and to publish its schema. Each describe() builds its codec on first use in
 * a function-local static and returns that same object afterwards. Free-form parts are taken as
 * raw JSON values, so their shape is told to the caller through schemas and descriptions, while
 * reading here checks little more than that a list is a list.
 */
#include "agent/mcp/discovery.hpp"

#include "view/answer/schema.hpp"

namespace vintrel_agent::mcp::discovery {

namespace {

// Chapters are written by hand: a list of {id, title, steps}, each step's `brief` and its
// answer blocks; the description tells the rest.
Value chapters_schema(Value& defs) {
  // The schema bounds only the total, 8 blocks; the limit of 3 visuals is said in words, since
  // maxItems cannot tell one kind of block from another. defs is passed by reference so that
  // block_ref can place shared definitions in it.
  Value blocks{{"type", "array"},
               {"maxItems", 8},
               {"items", vintrel_view::answer::schema::block_ref(defs)},
               {"description", "Figures of the step in reading order: at most 3 visuals, plus terms and refs."}};
  // Only brief and blocks are spelled out. Nothing is marked required and other properties are not
  // forbidden, so a step's id, kind, refs and the rest pass this schema unconstrained; the field's
  // description explains them.
  Value step{{"type", "object"},
             {"properties",
              Value{{"brief", Value{{"type", "string"},
                                    {"description",
                                     "The step's text in at most 2 sentences of 40 words, the essential first."}}},
                    {"blocks", std::move(blocks)}}}};
  // id and title must be present, but no type is given for them: the schema refuses a chapter
  // without a title, yet not one whose title is a number.
  Value chapter{{"type", "object"},
                {"required", Value::array({"id", "title", "steps"})},
                {"properties", Value{{"steps", Value{{"type", "array"}, {"items", std::move(step)}}}}}};
  return Value{{"type", "array"}, {"items", std::move(chapter)}};
}

// An element accepted whatever it is.
Value anything(Value&) { return Value(true); }
// The list codec is built on a reference to item, so both are static and item comes first. Its
// elements publish the schema true, which in JSON Schema accepts any value, so a caller sees a
// list with no constraint on what it holds.
const records::Codec& any_values() {
  static const store::UnreadValue item(&anything);
  static const records::detail::ListCodec list{records::CodecRef(item), records::detail::kListOps<Value>};
  return list;
}

}  // namespace

// Reading and publishing are split here: values go through a plain list of anything, while the
// schema shown to the caller is the detailed one of chapters_schema. A chapter without steps
// therefore reads without error at this level, although the published schema calls steps required.
const records::Codec& PutDiscoveryArgs::describe() {
  // The list is read as a list (a non-list fails "expected a sequence"); its elements are kept.
  static const records::detail::ListCodec list{records::CodecRef(records::codecs::any()),
                                               records::detail::kListOps<Value>};
  // A local struct may use list only because list is static; an automatic variable of the
  // enclosing function could not be used in its methods.
  struct Published final : records::Codec {
    records::Outcome read(const Value& v, void* out, const records::Mode& m) const override {
      return list.read(v, out, m);
    }
    records::Outcome read_owned(Value& v, void* out, const records::Mode& m) const override {
      return list.read_owned(v, out, m);
    }
    Value write(const void* in) const override { return list.write(in); }
    std::string expecting() const override { return list.expecting(); }
    // The one method that departs from the list; the others forward, so errors and written values
    // stay those of an ordinary list.
    Value schema(Value& defs) const override { return chapters_schema(defs); }
  };
  // Static because the builder is given its address, and the record made from it lives until the
  // program ends.
  static const Published published;
  static const auto r =
      records::RecordBuilder<PutDiscoveryArgs>("PutDiscoveryArgs")
          .required("chapters", &PutDiscoveryArgs::chapters, &published)
          .description(
              "The whole path, every chapter in order (project, context, reading, wrapup). A chapter is\n"
              "{id, title, steps}; a step is {id, chapter, kind, title, why, text?, refs, pointers, prompts,\n"
              "minutes, effort, blocking?, focus?, prov}, as in the computed path you were given. refs:\n"
              "{notes, changes, behaviors, criteria, files: [{path, hunks?, line?, endLine?, side?}], doors,\n"
              "evidence, blindSpots, matrices} with ids of view.json (blindSpots by kind, hunks as indexes\n"
              "into files[].hunks). pointers: [{text, at?: {path, line, endLine?, side?}}], `at` the line of a\n"
              "file of view.json the pointer is about (a line of its hunks; side \"base\" before the MR).\n"
              "A step with a `text` also has `brief`: the same in at most 2 sentences of 40 words, the\n"
              "essential first (« Va droit au but »). `blocks`: 0 to 3 figures (plus terms and refs), the\n"
              "answer blocks, restating only what the view establishes.")
          .build();
  return r;
}

const records::Codec& DiscoveryFinishArgs::describe() {
  static const auto r = records::RecordBuilder<DiscoveryFinishArgs>("DiscoveryFinishArgs")
                            .required("summary", &DiscoveryFinishArgs::summary)
                            .description("One or two sentences: what you delivered.")
                            .build();
  return r;
}

// modules and glossary are given any_values(), so their elements are kept as sent, and the shapes
// in the descriptions are guidance for the caller. flow has no codec named here and is stored as a
// raw Value. Limits such as 1 to 4 audience labels are likewise stated in words only; this record
// sets no bound on them.
const records::Codec& PutTourArgs::describe() {
  static const auto r =
      records::RecordBuilder<PutTourArgs>("PutTourArgs")
          .required("summary", &PutTourArgs::summary)
          .description("« Le projet en une phrase »: what the project does and for whom, one sentence in French.")
          .required("audience", &PutTourArgs::audience)
          .description("« Pour qui »: 1 to 4 short labels.")
          .required("layers", &PutTourArgs::layers)
          .description("Columns of the flow diagram, left to right (e.g. \"Client\", \"API\", \"Données\").")
          .required("flow", &PutTourArgs::flow)
          .description(
              "{nodes: [{id, label, sub?, layer (index into layers), paths (globs of the files the node stands\n"
              "for, from the repository root)}], edges: [{from, to, label?}], path: [node ids of the main\n"
              "request path]}.")
          .required("modules", &PutTourArgs::modules, &any_values())
          .description("« Les grandes briques »: [{path, label, text}], one line of text each.")
          .required("stack", &PutTourArgs::stack)
          .description("Languages, frameworks and stores, short names.")
          .required("glossary", &PutTourArgs::glossary, &any_values())
          .description("« Les mots du projet »: [{term, text, at?: {path, line?}}], the terms the MR uses.")
          .build();
  return r;
}

const records::Codec& TourFileArgs::describe() {
  static const auto r = records::RecordBuilder<TourFileArgs>("TourFileArgs")
                            .required("path", &TourFileArgs::path)
                            .description("Path relative to the repository root.")
                            .optional("start", &TourFileArgs::start)
                            .description("First line, 1-based (default 1).")
                            .optional("end", &TourFileArgs::end)
                            .description("Last line, inclusive (default start + 399, at most 2000 lines).")
                            .build();
  return r;
}

}  // namespace vintrel_agent::mcp::discovery
