/*
 * Ties each layout record and enum to the text names it is known by: builder chains link a name to
 * a struct member, and enum descriptions list the name of each value. The describe functions share
 * one pattern, a function-local static built on the first call and returned by reference on each
 * later one. They read no mutable state, so they can be called in any order.
 */
#include "view/model/views.hpp"

namespace vintrel_view::model {

namespace {
template <class R>
using B = records::RecordBuilder<R>;
}  // namespace

const records::EnumDesc& describe(DoorSide) {
  // The names stand in enumerator order, `In` first as "in"; a new enumerator needs its name at
  // the same position.
  static const records::EnumDesc d{"DoorSide", {"in", "out"}};
  return d;
}

const records::Codec& Door::describe() {
  // Members that are `std::optional` in the struct are declared optional here and the others
  // required, so both declarations must change together.
  static const auto d = B<Door>("Door")
                            .required("id", &Door::id)
                            .required("side", &Door::side)
                            .required("label", &Door::label)
                            .required("kind", &Door::kind)
                            .optional("subject", &Door::subject)
                            .optional("hint", &Door::hint)
                            .optional("prov", &Door::prov)
                            .optional("computed", &Door::computed)
                            .build();
  return d;
}

const records::Codec& SubjectBox::describe() {
  static const auto d = B<SubjectBox>("SubjectBox")
                            .required("id", &SubjectBox::id)
                            .required("label", &SubjectBox::label)
                            .required("subjects", &SubjectBox::subjects)
                            .optional("computed", &SubjectBox::computed)
                            .build();
  return d;
}

const records::EnumDesc& describe(Slot) {
  static const records::EnumDesc d{"Slot", {"overview", "behaviors", "architecture", "data", "checks", "extra"}};
  return d;
}

const records::EnumDesc& describe(BlockKind) {
  // Fourteen names for fourteen enumerators, in the same order. Two-word values are hyphenated:
  // `EntityDiff`, the ninth, is "entity-diff".
  static const records::EnumDesc d{"BlockKind",
                                   {"brief", "changes", "criteria", "behaviors", "axis", "trace", "screens", "graph",
                                    "entity-diff", "matrix", "metrics", "evidence", "blind-spots", "notes"}};
  return d;
}

const records::EnumDesc& describe(Layout) {
  static const records::EnumDesc d{"Layout", {"cases", "actors"}};
  return d;
}

const records::Codec& Block::describe() {
  // Only `kind` must be present. The text name can differ from the member, as "hideSame" does from
  // `hide_same`.
  static const auto d = B<Block>("Block")
                            .required("kind", &Block::kind)
                            .optional("title", &Block::title)
                            .optional("ref", &Block::ref)
                            .optional("layout", &Block::layout)
                            .optional("subjects", &Block::subjects)
                            .optional("hideSame", &Block::hide_same)
                            .optional("why", &Block::why)
                            .optional("items", &Block::items)
                            .build();
  return d;
}

const records::Codec& View::describe() {
  static const auto d = B<View>("View")
                            .required("id", &View::id)
                            .optional("title", &View::title)
                            .optional("badge", &View::badge)
                            .required("blocks", &View::blocks)
                            .required("slot", &View::slot)
                            .build();
  return d;
}

}  // namespace vintrel_view::model
