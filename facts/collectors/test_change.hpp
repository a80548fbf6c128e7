// What the test-change collector reads of a change, known before it runs.
#pragma once

#include <functional>
#include <string_view>

#include "facts/context/context.hpp"

namespace vintrel_facts::collectors::test_change {

/// Whether the collector of `ctx` (its judging configuration and classifier settled) reads the
/// texts of a changed file at `path`: a test file that a parser reads. Safe on any thread.
std::function<bool(std::string_view path)> reads_texts_at(const context::Context& ctx);

}  // namespace vintrel_facts::collectors::test_change
