// A private temporary folder of a collector (mode 0700, in the system's temporary folder, links
// of its path resolved), removed with everything in it when its last owner lets it go.
#pragma once

#include <filesystem>
#include <string_view>

#include "core/error.hpp"

namespace vintrel_facts::collectors {

class ScratchFolder {
 public:
  /// A new folder named `prefix` and six random characters. Failure: "cannot create a
  /// temporary folder in {}: {}".
  static vintrel_core::error::ReasonResult<ScratchFolder> make(std::string_view prefix);

  ScratchFolder(ScratchFolder&& o) noexcept : path_(std::move(o.path_)) { o.path_.clear(); }
  ScratchFolder(const ScratchFolder&) = delete;
  ScratchFolder& operator=(const ScratchFolder&) = delete;
  ~ScratchFolder();

  const std::filesystem::path& path() const { return path_; }

 private:
  explicit ScratchFolder(std::filesystem::path p) : path_(std::move(p)) {}
  std::filesystem::path path_;
};

}  // namespace vintrel_facts::collectors
