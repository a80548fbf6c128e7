/*
 * Turns merge steps into report JSON and renumbers their paths after array items are removed.
 */
#include "view/merge/step.hpp"

#include <algorithm>

namespace vintrel_view::merge {

std::string_view action_word(MergeAction a) {
  switch (a) {
    case MergeAction::Added: return "added";
    case MergeAction::Annotated: return "annotated";
    case MergeAction::Replaced: return "replaced";
    case MergeAction::Remapped: return "remapped";
    case MergeAction::RefRewritten: return "ref-rewritten";
    case MergeAction::Rejected: return "rejected";
    case MergeAction::Downgraded: return "downgraded";
  }
  return "added";
}

vintrel_core::json::Value MergeStep::to_json() const {
  vintrel_core::json::Value v = vintrel_core::json::Value::object();
  v["section"] = section;
  v["action"] = std::string(action_word(action));
  v["path"] = path;
  // `from` is left out when unset, while an empty `path` is still written. `cause` is never
  // written, so it is lost in the JSON.
  if (from) v["from"] = *from;
  v["detail"] = detail;
  return v;
}

// With prefix "/files/" and removed {1, 3}, "/files/4/why" becomes "/files/2/why", since two
// removed positions lie below 4. Indices are those from before the removal, so run this once per
// removal.
void shift_step_paths(std::vector<MergeStep>& steps, const std::string& prefix,
                      const std::vector<std::size_t>& removed) {
  for (auto& s : steps) {
    if (s.path.compare(0, prefix.size(), prefix) != 0) continue;
    const std::string rest = s.path.substr(prefix.size());
    const std::size_t slash = rest.find('/');
    const std::string num = rest.substr(0, slash);
    // `std::stoul` would throw on text without a number and accept "2x" as 2, so only pure digits
    // go on.
    if (num.empty() || num.find_first_not_of("0123456789") != std::string::npos) continue;
    const std::size_t i = std::stoul(num);
    if (std::binary_search(removed.begin(), removed.end(), i)) continue;
    const auto lower = static_cast<std::size_t>(std::lower_bound(removed.begin(), removed.end(), i) - removed.begin());
    s.path = prefix + std::to_string(i - lower) + (slash == std::string::npos ? "" : rest.substr(slash));
  }
}

}  // namespace vintrel_view::merge
