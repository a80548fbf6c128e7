// Reading the whole files that the desktop app leaves in a run folder: strict JSON (a key given
// twice refused), no lock, and the errors "cannot read {}: {}" and "{}: invalid JSON: {}".
#pragma once

#include <optional>
#include <string_view>

#include "core/json.hpp"
#include "core/records.hpp"
#include "core/review/run.hpp"

namespace vintrel_core::review {

enum class MissingFile { IsAbsent, CheckedByMetadata };

/// The parsed document, or nothing when the file does not exist (judged by the read for
/// `IsAbsent`, by a metadata query first for `CheckedByMetadata`).
Result<std::optional<json::Value>> read_strict_document(const fs::path& file, MissingFile missing);
/// "{file}: invalid JSON: {message}" as `Core`.
ReviewError invalid_document(const fs::path& file, std::string_view message);
/// Unknown keys skipped.
const records::Mode& strict_file_mode();

}  // namespace vintrel_core::review
