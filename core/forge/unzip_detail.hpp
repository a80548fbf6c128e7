// Inner pieces of the archive extraction shared by its source files.
#pragma once

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

namespace vintrel_core::forge::unzip::detail {

/// Writes `data` to `rel` below `destination`, creating its folders; never through a link.
/// The error text when that fails.
std::optional<std::string> write_entry(const std::filesystem::path& destination, const std::string& rel,
                                       std::string_view data);

}  // namespace vintrel_core::forge::unzip::detail
