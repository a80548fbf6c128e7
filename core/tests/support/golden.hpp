// Golden files of the tests: VINTREL_UPDATE_GOLDEN=1 rewrites them instead of comparing, and
// the test that rewrote one says so by skipping rather than passing a comparison with itself.
#pragma once

#include <cstdlib>
#include <filesystem>
#include <string_view>

#include "core/tests/support/temp_repo.hpp"

namespace vintrel_test {

/// Whether this run rewrites the golden files.
inline bool updating_golden() {
  const char* v = std::getenv("VINTREL_UPDATE_GOLDEN");
  return v != nullptr && std::string_view(v) == "1";
}

/// Writes `bytes` to the golden file `path` when this run rewrites golden files; true if it did.
inline bool rewrite_golden(const std::filesystem::path& path, std::string_view bytes) {
  if (!updating_golden()) return false;
  write_file(path, bytes);
  return true;
}

}  // namespace vintrel_test
