#include "facts/collect/neighbours.hpp"

#include "core/config.hpp"

namespace vintrel_facts::collect {

vintrel_core::error::ErrorResult<std::optional<Config>> trusted_config(
    const vintrel_core::git::Git& git, std::string_view revision) {
  return vintrel_core::config::config_at(git, revision);
}

std::optional<Config> detected_config(std::string_view, const std::vector<std::string>&) {
  return std::nullopt;
}

bool builtin_profiles_exist() { return false; }

std::vector<ProfileDetection> evaluate_builtin_profiles(const std::vector<std::string>&) {
  return {};
}

std::vector<ProviderSpec> provider_specs(const Config*, std::string_view) { return {}; }

std::vector<FactDraft> run_provider_facts(std::string_view, vintrel_core::model::FactKind,
                                          const ProviderSpec&, const Context&,
                                          const std::vector<FactDraft>&) {
  return {};
}

void annotate_consumers(std::vector<FactDraft>&, const Context&) {}

std::optional<ForgeRemote> detect_forge(const vintrel_core::git::Git&) { return std::nullopt; }

std::optional<CiReports> fetch_ci_reports(const Context&) { return std::nullopt; }

}  // namespace vintrel_facts::collect

namespace vintrel_facts::collect {

void write_ci_tests(const Context&, const std::filesystem::path&) {}

}  // namespace vintrel_facts::collect
