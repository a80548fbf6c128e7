// Check records of the review document: matrices and their cells, metrics, blind spots and
// the domain statuses. Each is declared once on the typed-records engine.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "core/records.hpp"
#include "view/model/common.hpp"

namespace vintrel_view::model {

// ---- Matrices --------------------------------------------------------------------------

/// One crossing of a matrix, with its value before and after the change.
struct Cell {
  std::uint32_t r = 0;
  std::uint32_t c = 0;
  std::string base;
  std::string head;
  std::optional<Verdict> verdict;
  std::optional<std::string> behavior;
  std::optional<Loc> at;
  bool operator==(const Cell&) const = default;
  static const records::Codec& describe();
};

/// Two crossed dimensions with a base and head value per cell.
struct Matrix {
  std::string id;
  std::string title;
  std::optional<std::string> row_label;
  std::optional<std::string> col_label;
  std::vector<std::string> rows;
  std::vector<std::string> cols;
  std::vector<Cell> cells;
  std::optional<Prov> prov;
  bool operator==(const Matrix&) const = default;
  static const records::Codec& describe();
};

// ---- Metrics ---------------------------------------------------------------------------

/// The direction in which a metric improves.
enum class Better { Lower, Higher };
const records::EnumDesc& describe(Better);

/// How a metric's threshold is read.
enum class ThresholdKind { Absolute, Delta };
const records::EnumDesc& describe(ThresholdKind);

/// A number measured before and after the change. `base` is written as null when absent.
struct Metric {
  std::string name;
  std::optional<records::Number> base;
  records::Number head;
  std::optional<std::string> unit;
  std::optional<Better> better;
  std::optional<records::Number> threshold;
  std::optional<ThresholdKind> threshold_kind;
  std::optional<Verdict> verdict;
  std::optional<Prov> prov;
  std::optional<std::string> id;
  bool operator==(const Metric&) const = default;
  static const records::Codec& describe();
};

// ---- Blind spots and domains ---------------------------------------------------------------

/// How a blind spot stands.
enum class BlindSpotStatus { Unavailable, NotApplicable, Pending };
const records::EnumDesc& describe(BlindSpotStatus);

/// Something no tool could establish for this change.
struct BlindSpot {
  std::string kind;
  std::string reason;
  BlindSpotStatus status{};
  std::optional<std::vector<std::string>> relates;
  std::optional<std::vector<std::string>> paths;
  bool operator==(const BlindSpot&) const = default;
  static const records::Codec& describe();
};

/// Whether a domain changes.
enum class DomainState { Changed, Unchanged, Unavailable, NotApplicable };
const records::EnumDesc& describe(DomainState);

/// The status of one domain, with the sentence shown on its tab.
struct DomainStatus {
  DomainState status{};
  std::string reason;
  std::optional<Prov> prov;
  bool operator==(const DomainStatus&) const = default;
  static const records::Codec& describe();
};

/// Whether the architecture and the data model change.
struct Domains {
  DomainStatus architecture;
  DomainStatus data;
  bool operator==(const Domains&) const = default;
  static const records::Codec& describe();
};

}  // namespace vintrel_view::model
