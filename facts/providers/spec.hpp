// Provider declarations: which declared providers feed a collector (from the configuration, else
// from its profiles), and the label every provider message starts with.
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "core/model.hpp"

namespace vintrel_facts::providers {

using vintrel_core::model::CollectorConfig;
using vintrel_core::model::Config;
using vintrel_core::model::Format;

/// Where a declaration of the configuration itself comes from.
inline constexpr std::string_view kConfigSource = ".review/config.yml";

/// One provider to run: where it was declared and a copy of its declaration.
struct ProviderSpec {
  std::string source;  // ".review/config.yml", or the declaring profile(s)
  CollectorConfig config;
  Format format = Format::Junit;
};

/// The providers `config` declares for `collector` (null: none): the configuration's own entry
/// when it has a format, else every profile provider of that name with a format, in order.
std::vector<ProviderSpec> provider_specs(const Config* config, std::string_view collector);

/// "collectors.{collector}" for the configuration's entry, "{source} providers.{collector}" else.
std::string provider_label(const ProviderSpec& spec, std::string_view collector);

/// Whether `format` describes one tree (its readers diff a base report against a head one).
bool one_tree(Format format);

}  // namespace vintrel_facts::providers
