// Everything a folder holds, byte for byte, as one text two states of a tree can be compared by.
#pragma once

#include <sys/stat.h>

#include <algorithm>
#include <filesystem>
#include <sstream>
#include <string>
#include <system_error>
#include <vector>

#include "core/tests/support/temp_repo.hpp"

namespace vintrel_test {

/// Each entry under `root`: its path, mode, size, modification time, link count, and its
/// contents or link target; walked without recursion, in name order.
inline std::string tree_snapshot(const std::filesystem::path& root) {
  namespace fs = std::filesystem;
  std::ostringstream out;
  std::vector<fs::path> todo{root};
  while (!todo.empty()) {
    const fs::path dir = todo.back();
    todo.pop_back();
    std::vector<fs::path> names;
    std::error_code ec;
    for (fs::directory_iterator it(dir, ec), end; !ec && it != end; it.increment(ec)) names.push_back(it->path());
    std::sort(names.begin(), names.end());
    for (const auto& p : names) {
      struct stat st;
      if (::lstat(p.c_str(), &st) != 0) continue;
      out << p.lexically_relative(root).native() << ' ' << std::oct << st.st_mode << std::dec << ' ' << st.st_size
          << ' ' << st.st_mtim.tv_sec << '.' << st.st_mtim.tv_nsec << ' ' << st.st_nlink;
      if (S_ISLNK(st.st_mode)) out << " -> " << fs::read_symlink(p, ec).native();
      else if (S_ISREG(st.st_mode)) out << " [" << read_file(p) << "]";
      out << '\n';
      if (S_ISDIR(st.st_mode)) todo.push_back(p);
    }
  }
  return out.str();
}

}  // namespace vintrel_test
