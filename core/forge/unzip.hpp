// Extraction of one CI artifact archive (ZIP, stored or deflate) into a folder. Archives come
// from outside: entries are capped in number and size, ZIP64 is refused, unsafe names, folder
// entries and links are skipped, a name no file may have (".git") refuses the archive, and no
// file is ever written outside the destination or through a symbolic link.
#pragma once

#include <atomic>
#include <cstdint>
#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

#include "core/error.hpp"

namespace vintrel_core::forge::unzip {

struct UnzipLimits {
  std::uint64_t max_entry_bytes = 0;  // largest declared size of one entry
  std::uint64_t max_total_bytes = 0;  // largest sum of declared sizes of the entries written
  std::uint64_t max_entries = 0;      // largest number of entries
};

inline constexpr UnzipLimits ARTIFACT_LIMITS{268435456, 1073741824, 20000};

/// What all the archives extracted in one run may write together, in declared bytes of the
/// entries taken (an entry that then fails counts, as it does in an archive's own total).
/// Shared by the extractions of the run, on any thread.
class ExtractBudget {
 public:
  explicit ExtractBudget(std::uint64_t bytes) : total_(bytes), left_(bytes) {}
  /// Takes `bytes`; false, taking nothing, when fewer are left.
  bool take(std::uint64_t bytes);
  std::uint64_t total() const { return total_; }

 private:
  const std::uint64_t total_;
  std::atomic<std::uint64_t> left_;
};

/// The bytes the artifacts of one run may expand to, all archives and both sides together.
inline constexpr std::uint64_t RUN_ARTIFACT_BYTES = 1073741824;

/// Extracts `bytes` into `destination`; the written files' paths relative to it, "/"-separated,
/// in archive order. An archive is extracted whole or not at all: every entry's name, size and
/// flags are checked before any is written, and a problem met while writing (corrupt data, a
/// file that cannot be written) removes what the archive wrote, which the error text then says.
/// The first problem is the error text. The archive is also taken from `budget` when there is
/// one: "the artifacts of this run expand past {} bytes in all" once it is spent.
error::ReasonResult<std::vector<std::string>> unzip(std::string_view bytes, const std::filesystem::path& destination,
                                                    const UnzipLimits& limits, ExtractBudget* budget = nullptr);

/// `unzip` of the archive stored in `archive`, mapped rather than read into memory.
error::ReasonResult<std::vector<std::string>> unzip_file(const std::filesystem::path& archive,
                                                         const std::filesystem::path& destination,
                                                         const UnzipLimits& limits, ExtractBudget* budget = nullptr);

/// The text of an entry name: itself when it is valid UTF-8, otherwise read as CP437.
std::string entry_name_text(std::string_view raw);

/// The entry's path made of plain components ("." dropped, ".." removing the one before);
/// empty when the name is absolute, has a drive, holds a NUL, climbs above its top or is empty.
std::string safe_relative_path(std::string_view name);

}  // namespace vintrel_core::forge::unzip
