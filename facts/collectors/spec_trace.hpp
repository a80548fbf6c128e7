// The specification-trace collector: the acceptance criteria written in the repository's
// specification files, each reported as tested (an active test names it), manual (its line
// marks it as verified by hand) or missing, and the ids that tests cite but no specification
// holds.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "core/glob.hpp"
#include "core/model.hpp"
#include "facts/collectors/common.hpp"

namespace vintrel_facts::context {
class Context;
}

namespace vintrel_facts::collectors::spec_trace {

/// Labels keep at most this many characters.
inline constexpr std::size_t kLabelChars = 120;

struct Criterion {
  std::string id;
  std::string file;
  std::string label;
  std::uint32_t line = 0;
  bool manual = false;
};

/// Whether `spec.paths` and `spec.criterionPattern` are both set and not empty.
bool configured(const vintrel_core::model::Config* config);

/// The label of a criterion: the rest of its line cleaned of leading punctuation and emphasis,
/// trimmed, cut to 120 characters.
std::string clean_label(std::string_view rest);

/// The glob set of test files: the built-in test globs, `classify.tests`, and the paths of
/// every `tests.types` entry.
vintrel_core::glob::Matcher test_globs(const vintrel_core::model::Config* config);

/// "unavailable" when a head file looks like a specification (by name, or by `spec.paths`),
/// "not-applicable" otherwise.
AbsenceStatus absence_status(const vintrel_core::model::Config* config, const std::vector<std::string>& head_files);

}  // namespace vintrel_facts::collectors::spec_trace
