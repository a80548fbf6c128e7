// The coverage collector: detected when the working configuration lists coverage report globs.
// Its collection is not in this build yet: it reports itself unavailable.
#include "facts/collect/context.hpp"
#include "facts/collectors/factories.hpp"
#include "facts/collectors/placeholder.hpp"

namespace vintrel_facts::collectors {

namespace {

class Coverage : public Placeholder {
 public:
  Coverage()
      : Placeholder("coverage", FactKind::Coverage,
                    "tests.coverage is not configured in .review/config.yml") {}

  /// Applies when `tests.coverage` is present and not empty.
  error::Result<bool, error::Error> detect(const collect::Context& ctx) const override {
    const auto& tests = ctx.config.tests;
    return tests && tests->coverage && !tests->coverage->empty();
  }
};

}  // namespace

CollectorPtr make_coverage() { return std::make_unique<Coverage>(); }

}  // namespace vintrel_facts::collectors
