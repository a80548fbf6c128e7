// Reading one JUnit report file of the tests report, and naming the runner that wrote it.
#pragma once

#include <cstdint>
#include <filesystem>
#include <string>
#include <string_view>

#include "core/error.hpp"

namespace vintrel_facts::test_report {

/// The largest report file read.
inline constexpr std::uint64_t kReportCap = 268435456;

/// The file's text, invalid UTF-8 replaced. Failure (a message without causes): "{path}: {size} bytes, over the
/// {cap}-byte cap" or "cannot read {path}: {reason}". The file must be a regular file, opened without following a final
/// link and without blocking.
vintrel_core::error::Result<std::string> read_report(const std::filesystem::path& file, std::uint64_t cap = kReportCap);

/// "go-junit-report", "playwright", "phpunit", "cypress", "jest", "vitest", "pytest",
/// "surefire", "mocha", or "junit" for any other report.
std::string_view runner_of(std::string_view text);

}  // namespace vintrel_facts::test_report
