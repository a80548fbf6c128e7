/*
 * Declares how the check records map to JSON: each `describe` names a record's keys, ties them to
 * struct members and says which must be present. Each descriptor is a function-local static, built
 * on the first call and then returned by reference, so later calls cost nothing and the reference
 * stays valid. The enum overloads take an unnamed argument whose type alone picks the vocabulary.
 */
#include "view/model/checks.hpp"

namespace vintrel_view::model {

namespace {
template <class R>
using B = records::RecordBuilder<R>;
}  // namespace

// The key `behavior` is also spelled in the reference path `cells[].behavior` of the merge policy,
// so the two must be renamed together.
const records::Codec& Cell::describe() {
  static const auto d = B<Cell>("Cell")
                            .required("r", &Cell::r)
                            .required("c", &Cell::c)
                            .required("base", &Cell::base)
                            .required("head", &Cell::head)
                            .optional("verdict", &Cell::verdict)
                            .optional("behavior", &Cell::behavior)
                            .optional("at", &Cell::at)
                            .build();
  return d;
}

// Only presence and types are stated here; nothing in this declaration ties the number of cells to
// the rows and cols.
const records::Codec& Matrix::describe() {
  static const auto d = B<Matrix>("Matrix")
                            .required("id", &Matrix::id)
                            .required("title", &Matrix::title)
                            .optional("rowLabel", &Matrix::row_label)
                            .optional("colLabel", &Matrix::col_label)
                            .required("rows", &Matrix::rows)
                            .required("cols", &Matrix::cols)
                            .required("cells", &Matrix::cells)
                            .optional("prov", &Matrix::prov)
                            .build();
  return d;
}

// The words carry no enumerator, so their position is the only link: "lower" is 0 for `Lower`,
// "higher" is 1 for `Higher`. Reordering one side alone would swap the meanings.
const records::EnumDesc& describe(Better) {
  static const records::EnumDesc d{"Better", {"lower", "higher"}};
  return d;
}

const records::EnumDesc& describe(ThresholdKind) {
  static const records::EnumDesc d{"ThresholdKind", {"absolute", "delta"}};
  return d;
}

// `threshold` and `thresholdKind` are independent optionals, so one can be present without the
// other.
const records::Codec& Metric::describe() {
  // `base` has no default: written as null when absent, and its array element must be given.
  static const auto d = B<Metric>("Metric")
                            .required("name", &Metric::name)
                            .optional("base", &Metric::base)
                            .written(records::Writing::NullWhenAbsent)
                            .needs_element()
                            .required("head", &Metric::head)
                            .optional("unit", &Metric::unit)
                            .optional("better", &Metric::better)
                            .optional("threshold", &Metric::threshold)
                            .optional("thresholdKind", &Metric::threshold_kind)
                            .optional("verdict", &Metric::verdict)
                            .optional("prov", &Metric::prov)
                            .optional("id", &Metric::id)
                            .build();
  return d;
}

const records::EnumDesc& describe(BlindSpotStatus) {
  static const records::EnumDesc d{"BlindSpotStatus", {"unavailable", "not-applicable", "pending"}};
  return d;
}

// A blind spot has no id; the merge policy identifies it by `kind` and lets an agent set only
// `relates`.
const records::Codec& BlindSpot::describe() {
  static const auto d = B<BlindSpot>("BlindSpot")
                            .required("kind", &BlindSpot::kind)
                            .required("reason", &BlindSpot::reason)
                            .required("status", &BlindSpot::status)
                            .optional("relates", &BlindSpot::relates)
                            .optional("paths", &BlindSpot::paths)
                            .build();
  return d;
}

// Shares two words with `BlindSpotStatus` at other positions: "unavailable" is 2 here and 0 there,
// so values must not be cast from one enum to the other.
const records::EnumDesc& describe(DomainState) {
  static const records::EnumDesc d{"DomainState", {"changed", "unchanged", "unavailable", "not-applicable"}};
  return d;
}

const records::Codec& DomainStatus::describe() {
  static const auto d = B<DomainStatus>("DomainStatus")
                            .required("status", &DomainStatus::status)
                            .required("reason", &DomainStatus::reason)
                            .optional("prov", &DomainStatus::prov)
                            .build();
  return d;
}

// Both domains are required, so one that does not change still needs an entry, with status
// "unchanged" and a reason.
const records::Codec& Domains::describe() {
  static const auto d =
      B<Domains>("Domains").required("architecture", &Domains::architecture).required("data", &Domains::data).build();
  return d;
}

}  // namespace vintrel_view::model
