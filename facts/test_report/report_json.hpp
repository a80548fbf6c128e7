// The JSON form of the tests report, and its compact one-line file.
#pragma once

#include <filesystem>

#include "core/error.hpp"
#include "core/json.hpp"
#include "core/redact.hpp"
#include "facts/test_report/build.hpp"

namespace vintrel_facts::test_report {

vintrel_core::json::Value to_json(const Attachment& a);
vintrel_core::json::Value to_json(const TestCase& c);
vintrel_core::json::Value to_json(const ReportJob& j);
vintrel_core::json::Value to_json(const TestsReport& r);

/// Writes `report` compact on one line, then "\n", replacing `path` atomically, every spelling
/// of `secrets` in its texts replaced by "***".
vintrel_core::error::ErrorResult<void> write_compact(const std::filesystem::path& path, const TestsReport& report,
                                                     const vintrel_core::redact::Secrets& secrets = {});

}  // namespace vintrel_facts::test_report
