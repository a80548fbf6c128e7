/*
 * Looks for infrastructure code by path alone and, through the collector built at the end, answers
 * any collection with one fixed fact saying that the analysis is unavailable.
 */
#include "facts/collectors/infra.hpp"

namespace vintrel_facts::collectors::infra {

namespace error = vintrel_core::error;
namespace model = vintrel_core::model;

bool is_infra_path(std::string_view path) {
  if (path == "cdk.json") return true;
  // The leading slash makes the whole file name match: "deploy/cdk.json" counts,
  // "deploy/my-cdk.json" does not.
  if (path.size() > 8 && path.ends_with("/cdk.json")) return true;
  // Case matters and the suffix must come last, so "main.tf" counts but "main.tf.json" and
  // "prod.tfvars" do not.
  return path.size() >= 3 && path.ends_with(".tf");
}

bool detect(const std::vector<std::string>& head_files) {
  for (const auto& p : head_files)
    if (is_infra_path(p)) return true;
  return false;
}

std::vector<FactDraft> facts() {
  return {unavailable_fact("infra", model::FactKind::Infra, "not implemented in v0", ".", AbsenceStatus::Unavailable)};
}

}  // namespace vintrel_facts::collectors::infra

#include "facts/context/context.hpp"
#include "facts/collectors/factories.hpp"

namespace vintrel_facts::collectors {

namespace error = vintrel_core::error;

namespace {

class Infra : public context::Collector {
 public:
  std::string_view name() const override { return "infra"; }
  FactKind kind() const override { return FactKind::Infra; }
  std::string_view undetected_reason() const override { return "no cdk.json or *.tf file"; }

  /// Whether a file tracked at head is infrastructure code.
  error::ErrorResult<bool> detect(const context::Context& ctx) const override {
    // The `infra::` prefix is needed: a bare `detect` would find this member function, which hides
    // the free one.
    return infra::detect(ctx.head_files());
  }

  /// The one `unavailable` fact; the changed files are not looked at.
  error::ErrorResult<context::Collected> collect(const context::Context&,
                                                 const std::vector<context::FileChange>&) const override {
    return context::Collected{infra::facts(), std::nullopt};
  }
};

}  // namespace

// `Infra` is local to this file, so other files can only obtain one here, and the caller owns it.
CollectorPtr make_infra() { return std::make_unique<Infra>(); }

}  // namespace vintrel_facts::collectors
