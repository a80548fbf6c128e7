// The agent side's event records and its locked JSON-lines append.
#pragma once

#include <filesystem>
#include <string_view>

#include "core/error.hpp"
#include "core/json.hpp"

namespace vintrel_agent::journal {

using vintrel_core::json::Value;

/// { ts, kind, ...data }: an object's members inline (its own `ts` and `kind` dropped), null
/// adds nothing, any other value goes under `data`.
Value event(std::string_view kind, Value data);

/// Appends `value` as one compact line to the journal at `path` under an exclusive lock, after
/// ending a torn last line. A missing folder is created 0700 and a missing file 0600.
vintrel_core::error::Result<void, vintrel_core::error::Error> append_line(const std::filesystem::path& path,
                                                                         const Value& value);

}  // namespace vintrel_agent::journal
