#include "facts/collectors/placeholders.hpp"

#include <string>
#include <string_view>

#include "facts/collect/context.hpp"

namespace vintrel_facts::collectors {

namespace error = vintrel_core::error;

namespace {

using collect::ProviderMode;

using Detect = bool (*)(const collect::Context&);

bool never(const collect::Context&) { return false; }

struct Row {
  std::string_view name;
  FactKind kind;
  std::string_view undetected_reason;
  Detect detect;
  ProviderMode mode = ProviderMode::Replace;
  bool needs_earlier_facts = false;
};

// In registry order.
const Row kRows[] = {
    // Its providers read the facts of the collectors before it.
    {"visual", FactKind::Visual,
     "no visual provider (format visual-manifest) in .review/config.yml or an active profile", never,
     ProviderMode::Replace, true},
    {"metric", FactKind::Metric,
     "no metric provider (format vintrel-metrics) in .review/config.yml or an active profile", never},
};

class TableCollector final : public collect::Collector {
 public:
  explicit TableCollector(const Row& row) : row_(row) {}

  std::string_view name() const override { return row_.name; }
  FactKind kind() const override { return row_.kind; }
  std::string_view undetected_reason() const override { return row_.undetected_reason; }
  error::ErrorResult<bool> detect(const collect::Context& ctx) const override { return row_.detect(ctx); }
  ProviderMode provider_mode() const override { return row_.mode; }
  bool needs_earlier_facts() const override { return row_.needs_earlier_facts; }

  // Nothing of its own (`ok` absent): its facts come from providers only.
  error::ErrorResult<collect::Collected> collect(const collect::Context&,
                                                 const std::vector<collect::FileChange>&) const override {
    return collect::Collected{};
  }

 private:
  const Row& row_;
};

}  // namespace

CollectorPtr make_placeholder(FactKind kind) {
  for (const Row& row : kRows)
    if (row.kind == kind) return std::make_unique<TableCollector>(row);
  return nullptr;
}

}  // namespace vintrel_facts::collectors
