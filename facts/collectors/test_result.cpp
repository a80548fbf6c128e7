// The test-result collector: detected when the working configuration lists JUnit report globs.
// Its collection is not in this build yet: it reports itself unavailable.
#include "facts/collect/context.hpp"
#include "facts/collectors/factories.hpp"
#include "facts/collectors/placeholder.hpp"

namespace vintrel_facts::collectors {

namespace {

class TestResult : public Placeholder {
 public:
  TestResult()
      : Placeholder("test-result", FactKind::TestResult,
                    "tests.junit is not configured in .review/config.yml") {}

  /// Applies when `tests.junit` is present and not empty.
  error::Result<bool, error::Error> detect(const collect::Context& ctx) const override {
    const auto& tests = ctx.config.tests;
    return tests && tests->junit && !tests->junit->empty();
  }
};

}  // namespace

CollectorPtr make_test_result() { return std::make_unique<TestResult>(); }

}  // namespace vintrel_facts::collectors
