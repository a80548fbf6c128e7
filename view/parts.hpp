// A note of the review document cut into the points of one retour (claim, impact, expected,
// also) with its title, in French, ready to be shown; and the tidying of points an agent wrote.
#pragma once

#include <optional>
#include <string>
#include <vector>

#include "core/json.hpp"
#include "core/review/draft.hpp"

namespace vintrel_view::parts {

using vintrel_core::review::Point;
using vintrel_core::review::PointKind;

struct RemarkParts {
  std::vector<Point> points;  // in kind order, at most one of each kind
  std::optional<std::string> title;
};

/// The points and title of `note` (an element of `document`'s `notes`). Never fails: a missing
/// or ill-typed member leaves out the point it would feed.
RemarkParts remark_parts(const vintrel_core::json::Value& note, const vintrel_core::json::Value& document);

/// `points` with path references put between backticks and an expected point that opens with
/// a criterion id rewritten with the id after its sentence; kinds and order unchanged.
std::vector<Point> polish_points(std::vector<Point> points);

}  // namespace vintrel_view::parts
