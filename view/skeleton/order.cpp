/*
 * Supplies the codecs that write the view model's records with their keys in the skeleton's
 * sequence. Each function gives in_order a record's declaration and a list of keys, keeps the
 * result in a function-local static and returns a reference to it, so the codec is built on the
 * first call and shared by later callers. Records that contain other records are composed from the
 * inside out, the codec of the inner record being paired with the key that holds it. Where one
 * record is written in two sequences, both are built and an enum argument picks one.
 */
#include "view/skeleton/order.hpp"

#include "core/records/order.hpp"

namespace vintrel_view::skeleton::order {

namespace model = vintrel_view::model;
using records::declaration_of;
using records::in_order;

// file() uses this same codec for the lines inside its hunks, so a line written alone and a line
// within an entry keep one key order.
const records::Codec& file_line() {
  static const auto line = in_order(declaration_of<model::DiffLine>(), {"t", "code", "o", "n", "cov"});
  return line;
}

const records::Codec& file() {
  // These statics depend on each other from top to bottom: lines feed the hunk, hunks feed the
  // entry. The pair given as last argument is what hands the inner order to the outer codec.
  static const auto lines = records::list_of<model::DiffLine>(file_line());
  static const auto hunk = in_order(declaration_of<model::Hunk>(), {"header", "lines"}, {{"lines", lines}});
  static const auto hunks = records::list_of<model::Hunk>(hunk);
  static const auto f = in_order(
      declaration_of<model::File>(),
      {"path", "status", "oldPath", "generated", "why", "zone", "lang", "hunks", "truncated"}, {{"hunks", hunks}});
  return f;
}

const records::Codec& run() {
  static const auto r = in_order(declaration_of<model::Run>(), {"repo", "base", "head", "branch", "target", "author",
                                                                "forge", "transcript", "harness"});
  return r;
}

const records::Codec& change() {
  static const auto c = in_order(declaration_of<model::MrChange>(),
                                 {"id", "text", "asked", "criteria", "verdict", "computed", "prov", "at", "behaviors"});
  return c;
}

const records::Codec& door() {
  static const auto d =
      in_order(declaration_of<model::Door>(), {"id", "side", "label", "kind", "prov", "computed", "subject", "hint"});
  return d;
}

const records::Codec& evidence(ItemsAt items) {
  // The two lists hold the same keys. After "summary", this one goes on with prov, duration,
  // items, and the other with items, prov, duration.
  static const auto after = in_order(declaration_of<model::Evidence>(),
                                     {"id", "kind", "title", "tool", "status", "summary", "prov", "duration", "items"});
  static const auto before = in_order(declaration_of<model::Evidence>(), {"id", "kind", "title", "tool", "status",
                                                                          "summary", "items", "prov", "duration"});
  return items == ItemsAt::AfterProv ? after : before;
}

const records::Codec& blind_spot() {
  static const auto b = in_order(declaration_of<model::BlindSpot>(), {"kind", "status", "reason", "relates", "paths"});
  return b;
}

const records::Codec& note() {
  static const auto n =
      in_order(declaration_of<model::Note>(),
               {"id", "source", "severity", "status", "blocking", "title", "claim", "question", "prov", "at", "key",
                "kind", "impact", "proof", "rejectionReason", "alsoAt", "figure", "behaviors"});
  return n;
}

const records::Codec& metric(ProvAt prov) {
  // Both lists hold the same ten keys, but more than prov moves: threshold comes before better
  // here and after it below, and verdict and thresholdKind swap places.
  static const auto after_head =
      in_order(declaration_of<model::Metric>(),
               {"id", "name", "base", "head", "prov", "unit", "threshold", "better", "verdict", "thresholdKind"});
  // Despite the enumerator's name, prov is not the final key in this order: threshold,
  // thresholdKind and verdict follow it.
  static const auto last = in_order(declaration_of<model::Metric>(), {"id", "name", "base", "head", "unit", "better",
                                                                      "prov", "threshold", "thresholdKind", "verdict"});
  return prov == ProvAt::AfterHead ? after_head : last;
}

const records::Codec& screen() {
  static const auto s = in_order(declaration_of<model::Screen>(), {"id", "title", "base", "head", "prov", "origin",
                                                                   "meta", "diffRatio", "regions", "notes"});
  return s;
}

// Shared by entity_group() and both orders of data_group(), so a change to this list shows in the
// items of all of them.
const records::Codec& entity_item() {
  static const auto i = in_order(declaration_of<model::EntityItem>(),
                                 {"name", "change", "prov", "before", "after", "note", "key", "verdict", "at"});
  return i;
}

const records::Codec& entity_group() {
  static const auto items = records::list_of<model::EntityItem>(entity_item());
  static const auto g =
      in_order(declaration_of<model::EntityGroup>(),
               {"id", "label", "change", "items", "kind", "tech", "family", "place", "role", "at", "note", "verdict"},
               {{"items", items}});
  return g;
}

const records::Codec& data_group(DataTech tech) {
  static const auto items = records::list_of<model::EntityItem>(entity_item());
  // The keys are those of entity_group(), in another sequence. Here tech, family, role follow the
  // items; in the second list it is family, role, tech. In both, id stands between at and note.
  static const auto before =
      in_order(declaration_of<model::EntityGroup>(),
               {"label", "kind", "change", "items", "tech", "family", "role", "place", "at", "id", "note", "verdict"},
               {{"items", items}});
  static const auto after =
      in_order(declaration_of<model::EntityGroup>(),
               {"label", "kind", "change", "items", "family", "role", "tech", "place", "at", "id", "note", "verdict"},
               {{"items", items}});
  return tech == DataTech::BeforeRole ? before : after;
}

const records::Codec& entity_diff() {
  // Groups inside a diff take the order of entity_group(); the orders of data_group() are not
  // reached through this codec.
  static const auto groups = records::list_of<model::EntityGroup>(entity_group());
  static const auto d = in_order(declaration_of<model::EntityDiff>(),
                                 {"id", "domain", "title", "groups", "links", "prov"}, {{"groups", groups}});
  return d;
}

const records::Codec& view() {
  // No codec is paired with "blocks", so this list settles the order of the view's own keys only.
  static const auto v = in_order(declaration_of<model::View>(), {"id", "title", "badge", "slot", "blocks"});
  return v;
}

}  // namespace vintrel_view::skeleton::order
