// The view model's reading rules and the records every family of the view shares: provenance,
// code locations and the verdict and change vocabularies.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "core/records.hpp"

namespace vintrel_view::model {

namespace records = vintrel_core::records;
using records::Value;

/// The reading rules of every view record: unknown keys refused, null named "null".
const records::Mode& mode();
/// Reads a view record (object or array form) or vocabulary value by those rules:
/// `Family::read<Loc>(v)`; the first fault's text. Records are written by `records::write` and
/// `records::write_json` (the text the view digest hashes).
using Family = records::Family<mode>;

enum class ProvKind { Exec, Calc, Ai };
enum class DowngradedFrom { Exec, Calc, Ai };
enum class Side { Base, Head };
enum class Verdict { Intended, Contrary, Breaks, Extra, Latent, Risk, Same, Unknown };
enum class ChangeKind { Added, Removed, Modified, Replaced, Unchanged };

const records::EnumDesc& describe(ProvKind);
const records::EnumDesc& describe(DowngradedFrom);
const records::EnumDesc& describe(Side);
const records::EnumDesc& describe(Verdict);
const records::EnumDesc& describe(ChangeKind);

/// The mark of a claim whose kind was rewritten to ai.
struct Downgraded {
  DowngradedFrom from = DowngradedFrom::Exec;
  std::string reason;
  bool operator==(const Downgraded&) const = default;
  static const records::Codec& describe();
};

/// The provenance of a claim.
struct Prov {
  ProvKind k = ProvKind::Exec;
  std::optional<std::string> by;
  std::optional<std::string> ref;
  std::optional<std::vector<std::string>> refs;
  std::optional<Downgraded> downgraded;
  bool operator==(const Prov&) const = default;
  static const records::Codec& describe();
};

/// A location in the code of one side (absent side: head, as readers take it).
struct Loc {
  std::string path;
  std::optional<std::uint32_t> line;
  std::optional<std::uint32_t> end_line;
  std::optional<Side> side;
  bool operator==(const Loc&) const = default;
  static const records::Codec& describe();
};

}  // namespace vintrel_view::model
