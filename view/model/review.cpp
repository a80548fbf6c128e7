/*
 * Describes the brief, the acceptance criteria and the merge request's changes as keyed records. A
 * Criterion may hold a CriterionSource, whose variant covers a location, a description source or a
 * ticket source; the last two carry a one-word kind. Descriptors are static locals made on first
 * call, so repeated calls hand back the same object.
 */
#include "view/model/review.hpp"

namespace vintrel_view::model {

const records::Codec& ReadFirst::describe() {
  static const auto r = records::RecordBuilder<ReadFirst>("ReadFirst")
                            .required("label", &ReadFirst::label)
                            .required("at", &ReadFirst::at)
                            .build();
  return r;
}

// Two similar keys hold different data: "first" is a list of ReadFirst records, each with a label
// and a location, while "readFirst" is a list of plain strings. Swapping their members would
// change the accepted shape.
const records::Codec& Brief::describe() {
  static const auto r = records::RecordBuilder<Brief>("Brief")
                            .optional("summary", &Brief::summary)
                            .required("text", &Brief::text)
                            .optional("risks", &Brief::risks)
                            .optional("first", &Brief::first)
                            .optional("readFirst", &Brief::read_first)
                            .optional("authorSays", &Brief::author_says)
                            .required("prov", &Brief::prov)
                            .build();
  return r;
}

// Paired with the enumerators by position, so "met" belongs to Met, the first. Sorting the words
// would silently change the meaning of statuses.
const records::EnumDesc& describe(CriterionStatus) {
  static const records::EnumDesc d{"CriterionStatus", {"met", "unmet", "partial", "untested", "unknown"}};
  return d;
}
// With a single accepted word, this kind works as a tag: an object marked "ticket" cannot be read
// as a description source.
const records::EnumDesc& describe(MrDescriptionKind) {
  static const records::EnumDesc d{"MrDescriptionKind", {"mr-description"}};
  return d;
}
const records::EnumDesc& describe(TicketKind) {
  static const records::EnumDesc d{"TicketKind", {"ticket"}};
  return d;
}

const records::Codec& MrDescriptionSource::describe() {
  static const auto r = records::RecordBuilder<MrDescriptionSource>("MrDescriptionSource")
                            .required("kind", &MrDescriptionSource::kind)
                            .optional("line", &MrDescriptionSource::line)
                            .build();
  return r;
}

const records::Codec& TicketSource::describe() {
  static const auto r = records::RecordBuilder<TicketSource>("TicketSource")
                            .required("kind", &TicketSource::kind)
                            .required("key", &TicketSource::key)
                            .optional("url", &TicketSource::url)
                            .build();
  return r;
}

// The variant's order is the order of attempts: Loc, then MrDescriptionSource, then TicketSource.
// An object with kind "ticket" and a key fails the second on its kind and can match the third.
// Keep the order when adding an alternative, since an earlier match wins.
const records::Codec& CriterionSource::describe() {
  static const records::UntaggedUnion<CriterionSource, decltype(CriterionSource::value)> c("CriterionSource",
                                                                                           &CriterionSource::value);
  return c;
}

// Status is required because the member defaults to Met: a criterion without one must not pass as
// satisfied. The source is optional, so a criterion can stand without saying where it is written.
const records::Codec& Criterion::describe() {
  static const auto r = records::RecordBuilder<Criterion>("Criterion")
                            .required("id", &Criterion::id)
                            .required("label", &Criterion::label)
                            .required("text", &Criterion::text)
                            .optional("source", &Criterion::source)
                            .required("status", &Criterion::status)
                            .optional("statusText", &Criterion::status_text)
                            .optional("behaviors", &Criterion::behaviors)
                            .optional("prov", &Criterion::prov)
                            .optional("origin", &Criterion::origin)
                            .optional("addedByMr", &Criterion::added_by_mr)
                            .build();
  return r;
}

// Both asked and verdict are required, as their defaults, false and Intended, would otherwise read
// as real judgements. Criteria and behaviors are optional lists of strings, so an absent list
// differs from an empty one.
const records::Codec& MrChange::describe() {
  static const auto r = records::RecordBuilder<MrChange>("MrChange")
                            .required("id", &MrChange::id)
                            .required("text", &MrChange::text)
                            .required("asked", &MrChange::asked)
                            .optional("criteria", &MrChange::criteria)
                            .required("verdict", &MrChange::verdict)
                            .optional("at", &MrChange::at)
                            .optional("behaviors", &MrChange::behaviors)
                            .optional("prov", &MrChange::prov)
                            .optional("computed", &MrChange::computed)
                            .build();
  return r;
}

}  // namespace vintrel_view::model
