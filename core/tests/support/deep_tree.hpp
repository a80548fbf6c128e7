// Trees deeper than a path the system takes in one call, made one open folder at a time, in a
// memory-backed folder where the machine has one.
#pragma once

#include <fcntl.h>
#include <sys/stat.h>
#include <sys/statvfs.h>
#include <unistd.h>

#include <cstdint>
#include <filesystem>
#include <string>
#include <system_error>

namespace vintrel_test {

/// /dev/shm when it is a writable folder with room for `entries` more files and folders, else
/// the system's temporary folder: a deep chain of folders is made and removed there in a
/// fraction of the time a disk's journal takes. /dev/shm is shared by every process of the
/// machine and caps its count of entries, so the room asked for is twice `entries`: another run
/// of the same test beside this one finds its own.
inline std::filesystem::path fast_base(std::uint64_t entries = 0) {
  std::error_code ec;
  struct statvfs vfs;
  const bool room = entries == 0 || (::statvfs("/dev/shm", &vfs) == 0 &&
                                     (vfs.f_files == 0 || vfs.f_favail / 2 >= entries));  // 0 files: no cap
  return room && std::filesystem::is_directory("/dev/shm", ec) && ::access("/dev/shm", W_OK) == 0
             ? std::filesystem::path("/dev/shm")
             : std::filesystem::temp_directory_path();
}

/// `levels` nested folders named "d" below `root`, the last holding the empty file `leaf`, each
/// folder also holding `siblings` empty folders "e0", "e1"...; false when one cannot be made.
inline bool deep_folders(const std::filesystem::path& root, int levels, const std::string& leaf = "leaf",
                         int siblings = 0) {
  int fd = ::open(root.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (fd < 0) return false;
  for (int i = 0; i < levels; ++i) {
    for (int k = 0; k < siblings; ++k)
      if (::mkdirat(fd, ("e" + std::to_string(k)).c_str(), 0755) != 0) return ::close(fd), false;
    const int sub = ::mkdirat(fd, "d", 0755) == 0 ? ::openat(fd, "d", O_RDONLY | O_DIRECTORY | O_CLOEXEC) : -1;
    ::close(fd);
    if (sub < 0) return false;
    fd = sub;
  }
  const int f = ::openat(fd, leaf.c_str(), O_WRONLY | O_CREAT | O_CLOEXEC, 0644);
  ::close(fd);
  if (f < 0) return false;
  ::close(f);
  return true;
}

}  // namespace vintrel_test
