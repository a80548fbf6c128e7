#include "facts/collectors/zone.hpp"

#include <cstdint>

namespace vintrel_facts::collectors::zone {

namespace model = vintrel_core::model;
using vintrel_core::json::Value;

std::vector<FactDraft> facts(const std::vector<FileChange>& files,
                             const vintrel_core::config::ZoneResolver& zones) {
  std::vector<FactDraft> out;
  out.reserve(files.size());
  for (const auto& f : files) {
    const auto match = zones.resolve(f.path);
    Value data = Value::object();
    data["zone"] = model::to_string(match.zone);
    data["reason"] = match.reason;
    data["entry"] = match.entry ? static_cast<std::int64_t>(*match.entry) : std::int64_t{-1};
    data["lines"] = static_cast<std::uint64_t>(f.added) + f.removed;
    data["added"] = f.added;
    data["deleted"] = f.removed;
    const bool dangerous =
        match.zone == model::ZoneName::Red || match.zone == model::ZoneName::Protected;
    out.push_back(builtin_fact(model::FactKind::Zone, f.path, f.status, std::move(data),
                               dangerous ? model::SeverityHint::Dangerous : model::SeverityHint::Info,
                               f.path, "zone"));
  }
  return out;
}

}  // namespace vintrel_facts::collectors::zone
