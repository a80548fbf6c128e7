/*
 * Maps drafts, their small parts and their vocabularies to the JSON of the review journals. Each
 * codec is built on the first call and shared from then on, for reading and writing alike. Records
 * with flags are wrapped in a `SparseRecord` along with the names of the fields to leave out while
 * they hold their default.
 */
#include "core/review/draft.hpp"

#include "core/review/sparse.hpp"

namespace vintrel_core::review {

using records::RecordBuilder;
using records::Writing;

// The argument only selects the overload; its value is not read. As in the vocabularies below, the
// texts stand in the order of the enumerators.
const records::EnumDesc& describe(Side) {
  static const records::EnumDesc d{"Side", {"base", "head"}};
  return d;
}
const records::EnumDesc& describe(Label) {
  static const records::EnumDesc d{"Label", {"fix", "ask", "sug"}};
  return d;
}
// The order matters beyond the spelling: `new_draft` sorts points by enumerator, so claim, impact,
// expected, also is the order in which a new draft stores them.
const records::EnumDesc& describe(PointKind) {
  static const records::EnumDesc d{"PointKind", {"claim", "impact", "expected", "also"}};
  return d;
}
const records::EnumDesc& describe(CiteKind) {
  static const records::EnumDesc d{"CiteKind", {"remark", "answer"}};
  return d;
}
const records::EnumDesc& describe(Author) {
  static const records::EnumDesc d{"Author", {"agent"}};
  return d;
}
const records::EnumDesc& describe(DropReason) {
  static const records::EnumDesc d{"DropReason", {"false", "meant", "off", "before"}};
  return d;
}

// Skipping keeps a line readable when it has keys this code does not know. Such keys have no place
// in the record, so they are missing from the line that a later change of the draft appends.
const records::Mode& journal_mode() {
  static const records::Mode m{records::UnknownKeys::Skip};
  return m;
}

const records::Codec& Point::describe() {
  static const auto r =
      RecordBuilder<Point>("Point").required("kind", &Point::kind).required("text", &Point::text).build();
  return r;
}

const records::Codec& Cite::describe() {
  static const auto r = RecordBuilder<Cite>("Cite")
                            .required("kind", &Cite::kind)
                            .required("id", &Cite::id)
                            .optional("key", &Cite::key)
                            .optional("text", &Cite::text)
                            .build();
  return r;
}

// The null setting belongs to `url` alone; `resolved` does not have it.
const records::Codec& Published::describe() {
  static const auto r = RecordBuilder<Published>("Published")
                            .required("at", &Published::at)
                            .required("remoteId", &Published::remote_id)
                            .optional("url", &Published::url)
                            .written(Writing::NullWhenAbsent)
                            .needs_element()
                            .optional("resolved", &Published::resolved)
                            .build();
  return r;
}

// A flag needs two entries: `defaulted` lets a line without it be read, and the list at the end
// keeps it out of the line while it is false. `side` is defaulted but not listed, so it is written
// even when it is "head".
const records::Codec& Draft::describe() {
  static const detail::SparseRecord r(RecordBuilder<Draft>("Draft")
                                          .required("id", &Draft::id)
                                          .required("body", &Draft::body)
                                          .optional("title", &Draft::title)
                                          .defaulted("points", &Draft::points, json::Value::array())
                                          .optional("suggestion", &Draft::suggestion)
                                          .defaulted("bare", &Draft::bare, false)
                                          .optional("path", &Draft::path)
                                          .optional("line", &Draft::line)
                                          .optional("endLine", &Draft::end_line)
                                          .defaulted("side", &Draft::side, "head")
                                          .optional("label", &Draft::label)
                                          .optional("cites", &Draft::cites)
                                          .optional("inReplyTo", &Draft::in_reply_to)
                                          .defaulted("resolve", &Draft::resolve, false)
                                          .defaulted("summary", &Draft::summary, false)
                                          .optional("by", &Draft::by)
                                          .optional("thread", &Draft::thread)
                                          .optional("createdBy", &Draft::created_by)
                                          .defaulted("reviewerEdited", &Draft::reviewer_edited, false)
                                          .required("createdAt", &Draft::created_at)
                                          .optional("updatedAt", &Draft::updated_at)
                                          .optional("published", &Draft::published)
                                          .defaulted("deleted", &Draft::deleted, false)
                                          .build(),
                                      {"points", "bare", "resolve", "summary", "reviewerEdited", "deleted"});
  return r;
}

// `resolve` is the only field with a default to leave out; label and suggestion are optional and
// need no entry in the list.
const records::Codec& DraftBefore::describe() {
  static const detail::SparseRecord r(RecordBuilder<DraftBefore>("DraftBefore")
                                          .required("body", &DraftBefore::body)
                                          .optional("label", &DraftBefore::label)
                                          .defaulted("resolve", &DraftBefore::resolve, false)
                                          .optional("suggestion", &DraftBefore::suggestion)
                                          .build(),
                                      {"resolve"});
  return r;
}

// No field is required, so the empty object written for a reviewer with no edit can be read back.
const records::Codec& WordOwner::describe() {
  static const detail::SparseRecord r(RecordBuilder<WordOwner>("WordOwner")
                                          .optional("by", &WordOwner::by)
                                          .optional("thread", &WordOwner::thread)
                                          .defaulted("reviewerEdited", &WordOwner::reviewer_edited, false)
                                          .build(),
                                      {"reviewerEdited"});
  return r;
}

// Returns a reference into the draft: it must not outlive the draft or be used after the
// timestamps are changed. `fresh_timestamp` compares against this value to give each change a new
// version.
const std::string& version_of(const Draft& d) { return d.updated_at ? *d.updated_at : d.created_at; }

}  // namespace vintrel_core::review
