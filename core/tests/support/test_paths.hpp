// Where a test finds the checkout and the built command. They are read at run time (never compiled
// in), so that two clones in different folders build identical test objects: from the variables
// VINTREL_SOURCE_DIR and VINTREL_BINARY when set, otherwise from the build folder that holds the
// test executable (its CMakeCache.txt names the checkout; the command is built beside the tests).
#pragma once

#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>

namespace vintrel_test::paths {

/// The folder of the running test executable; aborts when the system cannot tell it.
inline std::filesystem::path build_dir() {
  std::error_code ec;
  const auto exe = std::filesystem::read_symlink("/proc/self/exe", ec);
  if (ec) {
    std::fprintf(stderr, "test paths: cannot read /proc/self/exe: %s\n", ec.message().c_str());
    std::abort();
  }
  return exe.parent_path();
}

/// The checkout the tests were built from.
inline const char* source_dir() {
  static const std::string dir = [] {
    if (const char* v = std::getenv("VINTREL_SOURCE_DIR"); v != nullptr && *v != '\0') return std::string(v);
    const auto cache = build_dir() / "CMakeCache.txt";
    std::ifstream in(cache);
    const std::string key = "CMAKE_HOME_DIRECTORY:INTERNAL=";
    for (std::string line; std::getline(in, line);) {
      if (line.rfind(key, 0) == 0) return line.substr(key.size());
    }
    std::fprintf(stderr, "test paths: no checkout named in %s; set VINTREL_SOURCE_DIR\n", cache.c_str());
    std::abort();
  }();
  return dir.c_str();
}

/// The `vintrel` command built beside the tests.
inline const char* binary() {
  static const std::string path = [] {
    if (const char* v = std::getenv("VINTREL_BINARY"); v != nullptr && *v != '\0') return std::string(v);
    return (build_dir() / "vintrel").string();
  }();
  return path.c_str();
}

}  // namespace vintrel_test::paths

#define VINTREL_SOURCE_DIR (::vintrel_test::paths::source_dir())
#define VINTREL_BINARY (::vintrel_test::paths::binary())
