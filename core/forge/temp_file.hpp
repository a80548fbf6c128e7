// A temporary file for a download, alone in a private folder that the process holds: removed at
// the end of its scope, and with the process however it ends (an archive may be a gigabyte).
#pragma once

#include <filesystem>
#include <optional>
#include <utility>

#include "core/file.hpp"

namespace vintrel_core::forge {

class TempFile {
 public:
  TempFile() {
    if (auto made = file::TempFolder::make("vintrel-artifact-")) {
      folder_.emplace(std::move(*made));
      path_ = folder_->path() / "archive";
    }
  }
  TempFile(const TempFile&) = delete;
  TempFile& operator=(const TempFile&) = delete;
  /// Empty when no file could be made. The file itself is made by the download.
  const std::filesystem::path& path() const { return path_; }

 private:
  std::optional<file::TempFolder> folder_;
  std::filesystem::path path_;
};

}  // namespace vintrel_core::forge
