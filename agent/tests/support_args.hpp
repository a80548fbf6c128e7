// Reading an argument record from a JSON literal as a tool call's arguments are read.
#pragma once

#include <string>

#include "agent/mcp/tool.hpp"
#include "core/records.hpp"
#include "core/tests/support/json_values.hpp"

namespace vintrel_agent::mcp::testing {

/// Nothing when `args` reads as A, else the reading fault.
template <class A>
std::string fault(const char* args) {
  auto r = vintrel_core::records::read<A>(vintrel_test::parse_json(args), args_mode());
  return r.ok() ? std::string() : r.error().message;
}

/// The record read from `args`; a fault fails the test.
template <class A>
A decoded(const char* args) {
  auto r = vintrel_core::records::read<A>(vintrel_test::parse_json(args), args_mode());
  EXPECT_TRUE(r.ok()) << args << ": " << (r.ok() ? "" : r.error().message);
  return r.ok() ? std::move(r).value() : A{};
}

struct FaultCase {
  std::string got;
  std::string expected;  // empty: reads
};

inline void expect_faults(const std::vector<FaultCase>& cases) {
  for (std::size_t i = 0; i < cases.size(); ++i) EXPECT_EQ(cases[i].got, cases[i].expected) << "case " << i;
}

}  // namespace vintrel_agent::mcp::testing
