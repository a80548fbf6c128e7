// The test-result collector: the JUnit reports that `tests.junit` names, read from the working
// tree or from head's CI artifacts; with `--run-tests` the repository's test commands run first,
// confined, each run recorded, and their summary joins every test-result fact.
#pragma once

#include <vector>

#include "core/model.hpp"
#include "facts/context/context.hpp"

namespace vintrel_facts::collectors::test_result {

/// The facts of the collection `ctx` (its configuration, options and working tree).
/// Failure: the head commit's time or a found report cannot be read.
vintrel_core::error::ErrorResult<std::vector<vintrel_core::model::FactDraft>> collect_tests(
    const context::Context& ctx);

}  // namespace vintrel_facts::collectors::test_result
