// The collectors without a collection of their own, declared as one table: the provider-only
// collectors (visual, metric), whose facts come only from providers.
#pragma once

#include "facts/collectors/factories.hpp"

namespace vintrel_facts::collectors {

/// The table's collector of `kind`; null when `kind` has a module of its own.
CollectorPtr make_placeholder(FactKind kind);

}  // namespace vintrel_facts::collectors
