// A collector whose collection this build does not have yet: it keeps its registry constants
// and reports itself with one `unavailable` fact, so that a run goes on without it.
#pragma once

#include <string>
#include <string_view>

#include "facts/collect/collector.hpp"

namespace vintrel_facts::collectors {

class Placeholder : public collect::Collector {
 public:
  Placeholder(std::string_view name, FactKind kind, std::string_view undetected_reason,
              collect::ProviderMode mode = collect::ProviderMode::Replace)
      : name_(name), kind_(kind), undetected_reason_(undetected_reason), mode_(mode) {}

  std::string_view name() const override { return name_; }
  FactKind kind() const override { return kind_; }
  std::string_view undetected_reason() const override { return undetected_reason_; }
  collect::ProviderMode provider_mode() const override { return mode_; }

  /// One unavailable fact: "the {name} collector is not available in this build".
  error::Result<collect::Collected, error::Error> collect(
      const collect::Context&, const std::vector<collect::FileChange>&) const override {
    collect::Collected out;
    out.facts.push_back(unavailable_fact(
        name_, kind_, "the " + std::string(name_) + " collector is not available in this build",
        ".", AbsenceStatus::Unavailable));
    return out;
  }

 private:
  std::string_view name_;
  FactKind kind_;
  std::string_view undetected_reason_;
  collect::ProviderMode mode_;
};

}  // namespace vintrel_facts::collectors
