// The mutation collector: mutation facts come only from a declared provider; by itself it
// tells whether the repository has a Stryker configuration and how to declare one.
#include <string_view>

#include "facts/collectors/mutation.hpp"

#include "facts/context/context.hpp"
#include "facts/collectors/common.hpp"
#include "facts/collectors/factories.hpp"

namespace vintrel_facts::collectors {

namespace mutation {

bool is_stryker_config(std::string_view path) {
  // Its name ends with ".js", ".cjs", ".mjs" or ".json": most paths are told by their last bytes.
  if (!path.ends_with("js") && !path.ends_with(".json")) return false;
  const auto slash = path.rfind('/');
  std::string_view name = slash == std::string_view::npos ? path : path.substr(slash + 1);
  constexpr std::string_view kStem = "stryker.conf";
  if (!name.starts_with(kStem)) return false;
  name.remove_prefix(kStem.size());
  if (name.starts_with("ig")) name.remove_prefix(2);
  return name == ".js" || name == ".cjs" || name == ".mjs" || name == ".json";
}

}  // namespace mutation

namespace error = vintrel_core::error;

namespace {

constexpr std::string_view kName = "mutation";

class Mutation final : public context::Collector {
 public:
  std::string_view name() const override { return kName; }
  FactKind kind() const override { return FactKind::Mutation; }
  std::string_view undetected_reason() const override { return "no Stryker config"; }
  error::ErrorResult<bool> detect(const context::Context& ctx) const override {
    for (const auto& path : ctx.head_files())
      if (mutation::is_stryker_config(path)) return true;
    return false;
  }
  error::ErrorResult<context::Collected> collect(const context::Context&,
                                                 const std::vector<context::FileChange>&) const override {
    context::Collected out;
    out.facts.push_back(
        unavailable_fact(kName, FactKind::Mutation,
                         "no mutation provider: set collectors.mutation to a command writing a "
                         "mutation-testing-elements JSON report with format stryker (e.g. command [npx, stryker, "
                         "run, --reporters, json], output reports/mutation/mutation.json)",
                         ".", AbsenceStatus::Unavailable));
    return out;
  }
};

}  // namespace

CollectorPtr make_mutation() { return std::make_unique<Mutation>(); }

}  // namespace vintrel_facts::collectors
