// CI artifact archives: the whole input is a ZIP archive, extracted into a private folder that
// is emptied after each run.
#include <unistd.h>

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <string>
#include <string_view>

#include "core/forge/unzip.hpp"

namespace fs = std::filesystem;
namespace unzip = vintrel_core::forge::unzip;

namespace {

const fs::path& scratch() {
  static const fs::path dir = [] {
    const fs::path shm = "/dev/shm";
    std::error_code ec;
    const fs::path root = fs::is_directory(shm, ec) ? shm : fs::temp_directory_path();
    return root / ("vintrel-fuzz-unzip-" + std::to_string(::getpid()));
  }();
  return dir;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view bytes(reinterpret_cast<const char*>(data), size);
  std::error_code ec;
  fs::remove_all(scratch(), ec);
  fs::create_directories(scratch(), ec);
  // Small limits keep one run in memory and quick; the checks are the same.
  const unzip::UnzipLimits limits{1 << 20, 4 << 20, 64};
  (void)unzip::unzip(bytes, scratch(), limits);
  (void)unzip::entry_name_text(bytes.substr(0, 64));
  (void)unzip::safe_relative_path(bytes.substr(0, 64));
  fs::remove_all(scratch(), ec);
  return 0;
}
