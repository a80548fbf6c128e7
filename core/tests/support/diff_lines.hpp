// Readable test failures for parsed diff lines, and short names the diff tests share.
#pragma once

#include <gtest/gtest.h>

#include <optional>
#include <ostream>
#include <string>
#include <vector>

#include "core/diff.hpp"

namespace vintrel_core::diff {
inline void PrintTo(const DiffLine& l, std::ostream* os) {
  *os << "{'" << l.t << "', " << ::testing::PrintToString(l.code) << ", " << (l.o ? std::to_string(*l.o) : "-") << ", "
      << (l.n ? std::to_string(*l.n) : "-") << "}";
}
}  // namespace vintrel_core::diff

namespace vintrel_test {

using Lines = std::vector<vintrel_core::diff::DiffLine>;
/// No line number on that side.
inline constexpr std::optional<std::uint32_t> none = std::nullopt;

}  // namespace vintrel_test
