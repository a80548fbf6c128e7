// The records of the drafts journal ("drafts.jsonl") and the small records and vocabularies
// that the other review journals carry about drafts. Every line of the journal is one whole
// `Draft`; readers skip unknown keys and take an enumeration as a text or a one-key object.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "core/json.hpp"
#include "core/records.hpp"

namespace vintrel_core::review {

enum class Side { Base, Head };
enum class Label { Fix, Ask, Sug };
enum class PointKind { Claim, Impact, Expected, Also };
enum class CiteKind { Remark, Answer };
/// Who wrote: the coding agent. The reviewer is an absent author.
enum class Author { Agent };
enum class DropReason { False, Meant, Off, Before };

const records::EnumDesc& describe(Side);
const records::EnumDesc& describe(Label);
const records::EnumDesc& describe(PointKind);
const records::EnumDesc& describe(CiteKind);
const records::EnumDesc& describe(Author);
const records::EnumDesc& describe(DropReason);

/// One point of a finding.
struct Point {
  PointKind kind = PointKind::Claim;
  std::string text;
  bool operator==(const Point&) const = default;
  static const records::Codec& describe();
};

/// What a draft states: an agent remark (R-n) or the answer to a question (Q-n).
struct Cite {
  CiteKind kind = CiteKind::Remark;
  std::string id;
  std::optional<std::string> key;
  std::optional<std::string> text;
  bool operator==(const Cite&) const = default;
  static const records::Codec& describe();
};

/// A draft as published on the forge; `url` is written as null when absent.
struct Published {
  std::string at;
  std::string remote_id;  // "remoteId"
  std::optional<std::string> url;
  std::optional<bool> resolved;
  bool operator==(const Published&) const = default;
  static const records::Codec& describe();
};

/// One comment the reviewer means to publish, as one line of the journal records it.
/// Flags are written only when true and `points` only when not empty.
struct Draft {
  std::string id;
  std::string body;
  std::optional<std::string> title;
  std::vector<Point> points;
  std::optional<std::string> suggestion;
  bool bare = false;
  std::optional<std::string> path;
  std::optional<std::uint32_t> line;
  std::optional<std::uint32_t> end_line;  // "endLine"
  Side side = Side::Head;
  std::optional<Label> label;
  std::optional<Cite> cites;
  std::optional<std::string> in_reply_to;  // "inReplyTo"
  bool resolve = false;
  bool summary = false;
  std::optional<Author> by;
  std::optional<std::string> thread;
  std::optional<Author> created_by;       // "createdBy"
  bool reviewer_edited = false;           // "reviewerEdited"
  std::string created_at;                 // "createdAt"
  std::optional<std::string> updated_at;  // "updatedAt"
  std::optional<Published> published;
  bool deleted = false;
  bool operator==(const Draft&) const = default;
  static const records::Codec& describe();
};

/// A draft's words before an agent changed them.
struct DraftBefore {
  std::string body;
  std::optional<Label> label;
  bool resolve = false;
  std::optional<std::string> suggestion;
  bool operator==(const DraftBefore&) const = default;
  static const records::Codec& describe();
};

/// Who owns a draft's words; the reviewer with no edit is written as an empty object.
struct WordOwner {
  std::optional<Author> by;
  std::optional<std::string> thread;
  bool reviewer_edited = false;  // "reviewerEdited"
  bool operator==(const WordOwner&) const = default;
  static const records::Codec& describe();
};

/// The reading rules of every review journal: unknown keys skipped.
const records::Mode& journal_mode();

/// Reads a record of the review journals from one line's value; the fault's text otherwise.
template <class T>
records::ReadResult<T> read_line(const json::Value& v) {
  return records::read<T>(v, journal_mode());
}

/// The compact JSON text of a record (no newline).
template <class T>
std::string line_text(const T& t) {
  std::string out;
  out.reserve(128);
  records::write_json(t, out);
  return out;
}

/// The draft's version: its `updatedAt`, else its `createdAt`.
const std::string& version_of(const Draft& d);

}  // namespace vintrel_core::review
