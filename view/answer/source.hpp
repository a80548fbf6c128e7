// The typed source of an answer: an id of the run or a place in the code.
#pragma once

#include <cstdint>
#include <optional>
#include <string>

#include "core/records.hpp"

namespace vintrel_view::answer {

/// What an answer rests on; every key optional, in this order.
struct AnswerSource {
  std::optional<std::string> fact;
  std::optional<std::string> rule;
  std::optional<std::string> finding;
  std::optional<std::string> execution;
  std::optional<std::string> criterion;
  std::optional<std::string> path;
  std::optional<std::uint32_t> line;
  std::optional<std::uint32_t> end_line;
  bool operator==(const AnswerSource&) const = default;
  static const vintrel_core::records::Codec& describe();
};

}  // namespace vintrel_view::answer
