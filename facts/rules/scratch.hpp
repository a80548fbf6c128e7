// A private temporary folder of the rule checks, removed with everything in it when it goes.
#pragma once

#include <filesystem>
#include <string>
#include <string_view>

#include "core/error.hpp"

namespace vintrel_facts::rules {

class TempFolder {
 public:
  /// A new folder "<temp>/{prefix}XXXXXX". Failure: the system's reason.
  static vintrel_core::error::ReasonResult<TempFolder> make(std::string_view prefix);
  TempFolder(TempFolder&& o) noexcept : path_(std::move(o.path_)) { o.path_.clear(); }
  TempFolder(const TempFolder&) = delete;
  TempFolder& operator=(const TempFolder&) = delete;
  ~TempFolder();
  const std::filesystem::path& path() const { return path_; }

 private:
  explicit TempFolder(std::filesystem::path p) : path_(std::move(p)) {}
  std::filesystem::path path_;
};

}  // namespace vintrel_facts::rules
