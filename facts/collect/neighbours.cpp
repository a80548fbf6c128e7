/*
 * Passes the collecting code's questions about configuration, profiles, providers and consumers on
 * to the modules that answer them, so that collectors need not include those modules. Most
 * functions forward their arguments and keep no state; trusted_config and
 * evaluate_builtin_profiles also combine or filter what comes back. The forge and CI functions at
 * the end ignore their arguments and give none or do nothing, so callers must manage without them.
 */
#include "facts/collect/neighbours.hpp"

#include "core/config.hpp"
#include "core/profiles.hpp"
#include "core/profiles/detect.hpp"
#include "facts/consumers/annotate.hpp"
#include "facts/providers/run.hpp"

namespace vintrel_facts::collect {

vintrel_core::error::ErrorResult<std::optional<Config>> trusted_config(
    const vintrel_core::git::Git& git, std::string_view revision) {
  // A revision without a configuration gives an empty optional, not an error; a failed read or a
  // failed merge of the profiles is an error. Callers must keep the two apart.
  VINTREL_TRY(auto read, vintrel_core::config::config_at(git, revision));
  if (!read) return std::optional<Config>();
  VINTREL_TRY(Config merged, vintrel_core::profiles::with_profiles(std::move(*read), git, revision));
  return std::optional<Config>(std::move(merged));
}

std::optional<Config> detected_config(std::string_view version,
                                      const std::vector<std::string>& files) {
  return vintrel_core::profiles::detected_config(version, files);
}

bool builtin_profiles_exist() { return !vintrel_core::profiles::builtin_profiles().empty(); }

std::vector<ProfileDetection> evaluate_builtin_profiles(const std::vector<std::string>& files) {
  std::vector<ProfileDetection> out;
  for (const auto& d :
       vintrel_core::profiles::evaluate_profiles(vintrel_core::profiles::sound_builtin_profiles(), files)) {
    ProfileDetection one{d.name, {}};
    // Only roots that qualify are kept, and a profile left with none is dropped: with roots a
    // (qualifies) and b (does not), the profile is listed with a alone.
    for (const auto& g : d.roots)
      if (g.qualifies) one.active_roots.push_back(g.root);
    if (!one.active_roots.empty()) out.push_back(std::move(one));
  }
  return out;
}

std::vector<ProviderSpec> provider_specs(const Config* config, std::string_view collector) {
  return providers::provider_specs(config, collector);
}

std::vector<FactDraft> run_provider_facts(std::string_view collector,
                                          vintrel_core::model::FactKind kind,
                                          const ProviderSpec& spec, const Context& ctx,
                                          const std::vector<FactDraft>& earlier) {
  return providers::run_provider_facts(collector, kind, spec, ctx, earlier);
}

void annotate_consumers(std::vector<FactDraft>& facts, const Context& ctx) {
  consumers::annotate(facts, ctx);
}

std::optional<ForgeRemote> detect_forge(const vintrel_core::git::Git&) { return std::nullopt; }

std::optional<CiReports> fetch_ci_reports(const Context&) { return std::nullopt; }

}  // namespace vintrel_facts::collect

namespace vintrel_facts::collect {

void write_ci_tests(const Context&, const std::filesystem::path&) {}

}  // namespace vintrel_facts::collect
