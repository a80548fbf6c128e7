// Layout records of the review document: the doors and boxes of the behaviours map, and the
// views (tabs) with their blocks. Each is declared once on the typed-records engine.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "core/records.hpp"
#include "view/model/common.hpp"

namespace vintrel_view::model {

// ---- Doors and boxes -------------------------------------------------------------------

/// Entry or exit.
enum class DoorSide { In, Out };
const records::EnumDesc& describe(DoorSide);

/// An entry or exit gate of the system under review.
struct Door {
  std::string id;
  DoorSide side{};
  std::string label;
  std::string kind;
  std::optional<std::string> subject;
  std::optional<std::string> hint;
  std::optional<Prov> prov;
  std::optional<bool> computed;
  bool operator==(const Door&) const = default;
  static const records::Codec& describe();
};

/// A named group of subjects drawn as a frame on the doors map.
struct SubjectBox {
  std::string id;
  std::string label;
  std::vector<std::string> subjects;
  std::optional<bool> computed;
  bool operator==(const SubjectBox&) const = default;
  static const records::Codec& describe();
};

// ---- Views and blocks --------------------------------------------------------------------

/// The tab a view's blocks go to.
enum class Slot { Overview, Behaviors, Architecture, Data, Checks, Extra };
const records::EnumDesc& describe(Slot);

/// What a block draws.
enum class BlockKind {
  Brief,
  Changes,
  Criteria,
  Behaviors,
  Axis,
  Trace,
  Screens,
  Graph,
  EntityDiff,
  Matrix,
  Metrics,
  Evidence,
  BlindSpots,
  Notes,
};
const records::EnumDesc& describe(BlockKind);

/// How the cases of a behaviours block are laid out.
enum class Layout { Cases, Actors };
const records::EnumDesc& describe(Layout);

/// One block of a view.
struct Block {
  BlockKind kind{};
  std::optional<std::string> title;
  std::optional<std::string> ref;
  std::optional<Layout> layout;
  std::optional<std::vector<std::string>> subjects;
  std::optional<bool> hide_same;
  std::optional<std::string> why;
  std::optional<std::vector<std::string>> items;
  bool operator==(const Block&) const = default;
  static const records::Codec& describe();
};

/// Blocks added to a fixed tab, or an extra tab.
struct View {
  std::string id;
  std::optional<std::string> title;
  std::optional<std::uint32_t> badge;
  std::vector<Block> blocks;
  Slot slot{};
  bool operator==(const View&) const = default;
  static const records::Codec& describe();
};

}  // namespace vintrel_view::model
