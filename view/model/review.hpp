// The brief, the acceptance criteria with their sources, and the changes the merge request
// makes, each with its verdict.
#pragma once

#include <variant>

#include "view/model/common.hpp"

namespace vintrel_view::model {

/// A place to read first.
struct ReadFirst {
  std::string label;
  Loc at;
  bool operator==(const ReadFirst&) const = default;
  static const records::Codec& describe();
};

/// The first paragraph the reviewer reads.
struct Brief {
  std::optional<std::string> summary;
  std::string text;
  std::optional<std::vector<std::string>> risks;
  std::optional<std::vector<ReadFirst>> first;
  std::optional<std::vector<std::string>> read_first;
  std::optional<std::string> author_says;
  Prov prov;
  bool operator==(const Brief&) const = default;
  static const records::Codec& describe();
};

enum class CriterionStatus { Met, Unmet, Partial, Untested, Unknown };
const records::EnumDesc& describe(CriterionStatus);

/// The one-value tag of a description source, "mr-description".
enum class MrDescriptionKind { MrDescription };
const records::EnumDesc& describe(MrDescriptionKind);
/// The one-value tag of a ticket source, "ticket".
enum class TicketKind { Ticket };
const records::EnumDesc& describe(TicketKind);

/// A criterion written in the merge request's description.
struct MrDescriptionSource {
  MrDescriptionKind kind = MrDescriptionKind::MrDescription;
  std::optional<std::uint32_t> line;
  bool operator==(const MrDescriptionSource&) const = default;
  static const records::Codec& describe();
};

/// A criterion written in the linked ticket.
struct TicketSource {
  TicketKind kind = TicketKind::Ticket;
  std::string key;
  std::optional<std::string> url;
  bool operator==(const TicketSource&) const = default;
  static const records::Codec& describe();
};

/// Where a criterion is written: a location, the description or the ticket (tried in this
/// order; none reading gives "data did not match any variant of untagged enum CriterionSource").
struct CriterionSource {
  std::variant<Loc, MrDescriptionSource, TicketSource> value;
  bool operator==(const CriterionSource&) const = default;
  static const records::Codec& describe();
};

/// An acceptance criterion with its proven status.
struct Criterion {
  std::string id;
  std::string label;
  std::string text;
  std::optional<CriterionSource> source;
  CriterionStatus status = CriterionStatus::Met;
  std::optional<std::string> status_text;
  std::optional<std::vector<std::string>> behaviors;
  std::optional<Prov> prov;
  std::optional<std::string> origin;
  std::optional<bool> added_by_mr;
  bool operator==(const Criterion&) const = default;
  static const records::Codec& describe();
};

/// One thing the merge request does, asked or not, with its verdict.
struct MrChange {
  std::string id;
  std::string text;
  bool asked = false;
  std::optional<std::vector<std::string>> criteria;
  Verdict verdict = Verdict::Intended;
  std::optional<Loc> at;
  std::optional<std::vector<std::string>> behaviors;
  std::optional<Prov> prov;
  std::optional<bool> computed;
  bool operator==(const MrChange&) const = default;
  static const records::Codec& describe();
};

}  // namespace vintrel_view::model
