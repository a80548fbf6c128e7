// The infrastructure collector: recognises repositories that describe infrastructure as code
// (a cdk.json file, Terraform files) and reports that their analysis is not implemented yet.
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "core/model.hpp"
#include "facts/changes.hpp"
#include "facts/collectors/category.hpp"
#include "facts/collectors/common.hpp"

namespace vintrel_facts::collectors::infra {

using vintrel_core::model::FactDraft;

/// Whether a tracked path names infrastructure code: "cdk.json" at the root or in a folder, or a
/// file ending in ".tf".
bool is_infra_path(std::string_view path);

/// Whether one of the files tracked at head is infrastructure code.
bool detect(const std::vector<std::string>& head_files);

/// The one fact of a detected repository: `unavailable`, "not implemented in v0".
std::vector<FactDraft> facts();

}  // namespace vintrel_facts::collectors::infra
