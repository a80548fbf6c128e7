// The visual and metric collectors: their facts come only from providers (or from a `files`
// declaration that makes them detected, in which case their own collection yields nothing).
#pragma once

#include "facts/collect/collector.hpp"

namespace vintrel_facts::collectors {

class ProviderOnly : public collect::Collector {
 public:
  ProviderOnly(std::string_view name, FactKind kind, std::string_view reason, bool earlier)
      : name_(name), kind_(kind), reason_(reason), earlier_(earlier) {}

  std::string_view name() const override { return name_; }
  FactKind kind() const override { return kind_; }
  std::string_view undetected_reason() const override { return reason_; }
  /// Never applies by itself.
  error::Result<bool, error::Error> detect(const collect::Context&) const override { return false; }
  /// No facts, `ok` absent.
  error::Result<collect::Collected, error::Error> collect(
      const collect::Context&, const std::vector<collect::FileChange>&) const override {
    return collect::Collected{};
  }
  bool needs_earlier_facts() const override { return earlier_; }

 private:
  std::string_view name_;
  FactKind kind_;
  std::string_view reason_;
  bool earlier_;
};

}  // namespace vintrel_facts::collectors
