#include "facts/collectors/infra.hpp"

namespace vintrel_facts::collectors::infra {

namespace model = vintrel_core::model;

bool is_infra_path(std::string_view path) {
  if (path == "cdk.json") return true;
  if (path.size() > 8 && path.ends_with("/cdk.json")) return true;
  return path.size() >= 3 && path.ends_with(".tf");
}

bool detect(const std::vector<std::string>& head_files) {
  for (const auto& p : head_files)
    if (is_infra_path(p)) return true;
  return false;
}

std::vector<FactDraft> facts() {
  return {unavailable_fact("infra", model::FactKind::Infra, "not implemented in v0", ".",
                           AbsenceStatus::Unavailable)};
}

}  // namespace vintrel_facts::collectors::infra
