/*
 * Builds the label of a place in the code, from a bare path to a line range.
 */
#include "core/review/placement.hpp"

namespace vintrel_core::review {

std::string location_prefix(std::string_view path, std::optional<std::uint32_t> line, std::optional<std::uint32_t> end,
                            Side side) {
  // Without a line, end and side go unused.
  if (!line) return "`" + std::string(path) + "`";
  std::string place = "`" + std::string(path) + ":" + std::to_string(*line);
  if (end && *end > *line) place += "-" + std::to_string(*end);
  place += "`";
  if (side == Side::Base) place += " (avant la MR)";
  return place;
}

}  // namespace vintrel_core::review
