#include "view/merge/step.hpp"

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
  if (from) v["from"] = *from;
  v["detail"] = detail;
  return v;
}

}  // namespace vintrel_view::merge
