/*
 * Serves the collectors that gather nothing themselves from one constant table. A single class
 * answers each virtual call out of its row, and the factory picks that row by fact kind. Detection
 * goes through the row's function pointer, which gives false for both rows, and a collection made
 * all the same returns an empty result.
 */
#include "facts/collectors/placeholders.hpp"

#include <string>
#include <string_view>

#include "facts/context/context.hpp"

namespace vintrel_facts::collectors {

namespace error = vintrel_core::error;

namespace {

using context::ProviderMode;

using Detect = bool (*)(const context::Context&);

bool never(const context::Context&) { return false; }

struct Row {
  std::string_view name;
  FactKind kind;
  std::string_view undetected_reason;
  Detect detect;
  // These defaults let a row end after its detect function, as the metric row does. The visual row
  // spells out the mode just to reach the flag behind it.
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

class TableCollector final : public context::Collector {
 public:
  explicit TableCollector(const Row& row) : row_(row) {}

  std::string_view name() const override { return row_.name; }
  FactKind kind() const override { return row_.kind; }
  std::string_view undetected_reason() const override { return row_.undetected_reason; }
  error::ErrorResult<bool> detect(const context::Context& ctx) const override { return row_.detect(ctx); }
  ProviderMode provider_mode() const override { return row_.mode; }
  bool needs_earlier_facts() const override { return row_.needs_earlier_facts; }

  // Nothing of its own (`ok` absent): its facts come from providers only.
  error::ErrorResult<context::Collected> collect(const context::Context&,
                                                 const std::vector<context::FileChange>&) const override {
    return context::Collected{};
  }

 private:
  // Held by reference, so the row must outlive the collector: a row of `kRows` does, a temporary
  // would not.
  const Row& row_;
};

}  // namespace

CollectorPtr make_placeholder(FactKind kind) {
  for (const Row& row : kRows)
    if (row.kind == kind) return std::make_unique<TableCollector>(row);
  return nullptr;
}

}  // namespace vintrel_facts::collectors
