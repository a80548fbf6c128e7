/*
 * Builds the text of a repair warning and the fixed names that such texts use. A text grows in
 * layers: the message, then the step prefix, then the repair suffix, so text() always begins with
 * what problem() gives. The name functions are plain lookups on enum values and keep no state.
 */
#include "view/discovery/warning.hpp"

namespace vintrel_view::discovery::validate {

std::string Warning::problem() const { return step ? "step " + *step + ": " + message : message; }

std::string Warning::text() const { return repair ? problem() + "; " + *repair : problem(); }

// The arguments put the step first while the struct holds the message first, so the initialiser
// swaps them; both are strings and a mix-up would still compile.
void Warning::make(std::vector<Warning>& list, std::string step, std::string message,
                   std::optional<std::string> repair) {
  list.push_back(Warning{std::move(message), std::move(step), std::move(repair)});
}

std::string_view chapter_name(dm::ChapterId c) {
  switch (c) {
    case dm::ChapterId::Project: return "Project";
    case dm::ChapterId::Context: return "Context";
    case dm::ChapterId::Reading: return "Reading";
    case dm::ChapterId::Wrapup: return "Wrapup";
  }
  // Reached only for a value outside the enumerators, which a cast can produce.
  return "";
}

std::string_view default_title(dm::ChapterId c) {
  switch (c) {
    case dm::ChapterId::Project: return "Le projet";
    case dm::ChapterId::Context: return "Le contexte";
    case dm::ChapterId::Reading: return "La lecture";
    case dm::ChapterId::Wrapup: return "Le bilan";
  }
  return "";
}

std::string kind_name(dm::StepKind k) {
  // The spelling in CamelCase: "blind-spots" gives "BlindSpots".
  const std::string spelled = vintrel_core::records::spelling(k);
  std::string out;
  bool upper = true;
  for (char ch : spelled) {
    if (ch == '-') {
      upper = true;
      continue;
    }
    out += upper && ch >= 'a' && ch <= 'z' ? static_cast<char>(ch - 'a' + 'A') : ch;
    upper = false;
  }
  return out;
}

std::string effort_name(dm::Effort e) { return vintrel_core::records::spelling(e); }

}  // namespace vintrel_view::discovery::validate
