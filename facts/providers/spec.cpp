/*
 * Picks the provider declarations that feed a collector and builds the label for their messages.
 * The source stored in each spec when it is picked is what the label later tests.
 */
#include "facts/providers/spec.hpp"

namespace vintrel_facts::providers {

std::vector<ProviderSpec> provider_specs(const Config* config, std::string_view collector) {
  std::vector<ProviderSpec> out;
  if (!config) return out;
  const std::string name(collector);
  if (config->collectors) {
    const auto it = config->collectors->find(name);
    // An entry without a format does not end the search: the profile providers are still
    // consulted.
    if (it != config->collectors->end() && it->second.format) {
      out.push_back({std::string(kConfigSource), it->second, *it->second.format});
      return out;
    }
  }
  if (config->profile_providers) {
    const auto it = config->profile_providers->find(name);
    if (it != config->profile_providers->end()) {
      for (const auto& p : it->second) {
        if (p.config.format) out.push_back({p.from, p.config, *p.config.format});
      }
    }
  }
  return out;
}

std::string provider_label(const ProviderSpec& spec, std::string_view collector) {
  // For a collector "tests" this gives "collectors.tests"; a profile source "p" gives "p
  // providers.tests".
  if (spec.source == kConfigSource) return "collectors." + std::string(collector);
  return spec.source + " providers." + std::string(collector);
}

bool one_tree(Format format) {
  return format == Format::VintrelGraph || format == Format::DependencyCruiser || format == Format::Cyclonedx;
}

}  // namespace vintrel_facts::providers
