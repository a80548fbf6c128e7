// How the doors map reads the skeleton's inputs record: the facts of one kind, the changed
// files, the classifier and the path sets.
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "view/skeleton/inputs.hpp"

namespace vintrel_view::skeleton::doors::access {

/// The facts of `kind`, in facts.json order (empty for a kind without facts).
const std::vector<const Fact*>& facts_of(const Inputs& in, FactKind kind);

/// The changed files, in diff order.
std::vector<const FileDiff*> files_of(const Inputs& in);

/// The classifier's category of a path (of a changed file moved or copied, with its former path).
std::string classifier_category(const Inputs& in, std::string_view path);
/// Whether the classifier's test patterns match a path.
bool classifier_test(const Inputs& in, std::string_view path);
/// Whether a diff-composition fact calls the path generated or a lock file.
bool is_generated(const Inputs& in, std::string_view path);
/// Whether a diff-composition fact calls the path a test.
bool in_test_paths(const Inputs& in, std::string_view path);

}  // namespace vintrel_view::skeleton::doors::access
