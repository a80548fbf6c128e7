#include "facts/collectors/scratch.hpp"

#include <stdlib.h>

#include <cerrno>
#include <cstring>
#include <string>

#include "core/platform.hpp"

namespace vintrel_facts::collectors {

namespace fs = std::filesystem;

vintrel_core::error::ReasonResult<ScratchFolder> ScratchFolder::make(std::string_view prefix) {
  fs::path tmp = vintrel_core::platform::temp_dir();
  std::error_code ec;
  // Tools run inside the folder and are given files in it by their full paths.
  const fs::path full = fs::canonical(tmp, ec);
  if (ec) return "cannot create a temporary folder in " + tmp.string() + ": " + ec.message();
  tmp = full;
  std::string tmpl = (tmp / (std::string(prefix) + "XXXXXX")).string();
  if (!::mkdtemp(tmpl.data()))
    return std::string("cannot create a temporary folder in ") + tmp.string() + ": " +
           std::strerror(errno);
  return ScratchFolder(tmpl);
}

ScratchFolder::~ScratchFolder() {
  if (path_.empty()) return;
  std::error_code ec;
  fs::remove_all(path_, ec);
}

}  // namespace vintrel_facts::collectors
