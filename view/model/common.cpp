/*
 * Supplies the shared reading rules and the descriptors of the small records and vocabularies that
 * other view records embed. `mode` is the function `Family` is instantiated with, and each
 * `describe` returns a static built on first use.
 */
#include "view/model/common.hpp"

namespace vintrel_view::model {

// A single default-constructed object, shared by const reference; a reader that needs other
// settings must copy it first, as `ViewDocument::read_from` does.
const records::Mode& mode() {
  static const records::Mode m{};
  return m;
}

const records::EnumDesc& describe(ProvKind) {
  static const records::EnumDesc d{"ProvKind", {"exec", "calc", "ai"}};
  return d;
}
const records::EnumDesc& describe(DowngradedFrom) {
  static const records::EnumDesc d{"DowngradedFrom", {"exec", "calc", "ai"}};
  return d;
}
const records::EnumDesc& describe(Side) {
  static const records::EnumDesc d{"Side", {"base", "head"}};
  return d;
}
// Words follow the order of the enumerators: `Breaks` is 2 and so takes the third word, "breaks".
// Insert a new verdict at the same place in both.
const records::EnumDesc& describe(Verdict) {
  static const records::EnumDesc d{"Verdict",
                                   {"intended", "contrary", "breaks", "extra", "latent", "risk", "same", "unknown"}};
  return d;
}
const records::EnumDesc& describe(ChangeKind) {
  static const records::EnumDesc d{"ChangeKind", {"added", "removed", "modified", "replaced", "unchanged"}};
  return d;
}

const records::Codec& Downgraded::describe() {
  static const auto r = records::RecordBuilder<Downgraded>("Downgraded")
                            .required("from", &Downgraded::from)
                            .required("reason", &Downgraded::reason)
                            .build();
  return r;
}

// Only `k` is required; `ref` and `refs` are separate keys, and either, both or neither may be
// present.
const records::Codec& Prov::describe() {
  static const auto r = records::RecordBuilder<Prov>("Prov")
                            .required("k", &Prov::k)
                            .optional("by", &Prov::by)
                            .optional("ref", &Prov::ref)
                            .optional("refs", &Prov::refs)
                            .optional("downgraded", &Prov::downgraded)
                            .build();
  return r;
}

// `line` and `endLine` are optional independently, so a path alone is a valid location.
const records::Codec& Loc::describe() {
  static const auto r = records::RecordBuilder<Loc>("Loc")
                            .required("path", &Loc::path)
                            .optional("line", &Loc::line)
                            .optional("endLine", &Loc::end_line)
                            .optional("side", &Loc::side)
                            .build();
  return r;
}

}  // namespace vintrel_view::model
