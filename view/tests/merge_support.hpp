// What the merge and assembly tests share: the full view fixture and a readable list of steps.
#pragma once

#include <string>
#include <vector>

#include "core/json.hpp"
#include "core/tests/support/json_values.hpp"
#include "core/tests/support/temp_repo.hpp"
#include "view/merge/merge.hpp"

namespace vintrel_view_test {

inline vintrel_core::json::Value full_view() {
  return vintrel_test::parse_json(
      vintrel_test::read_file(std::string(VINTREL_SOURCE_DIR) + "/view/tests/fixtures/full_view.json"));
}

/// One line per step: action, section, path, origin and detail.
inline std::string describe(const std::vector<vintrel_view::merge::MergeStep>& steps) {
  std::string out;
  for (const auto& s : steps)
    out += std::string(vintrel_view::merge::action_word(s.action)) + " " + s.section + " path=" + s.path +
           " from=" + s.from.value_or("-") + " : " + s.detail + "\n";
  return out;
}

}  // namespace vintrel_view_test
