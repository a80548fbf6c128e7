// A named pipe whose writer waits for a reader, for the readers that must refuse a pipe rather
// than wait on it: a reader that waits meets the writer, reads nothing and returns, so that the
// test ends either way and sees what the reader made of the pipe.
#pragma once

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <thread>

#include <gtest/gtest.h>

namespace vintrel_test {

/// Makes a pipe at `path` and runs `read(path)` while a writer waits for the pipe's reader;
/// returns what `read` returned. The writer is let go afterwards when `read` did not meet it.
template <class Read>
auto read_with_waiting_writer(const std::filesystem::path& path, Read read) {
  EXPECT_EQ(::mkfifo(path.c_str(), 0600), 0) << path;
  std::thread writer([&] {
    const int fd = ::open(path.c_str(), O_WRONLY | O_CLOEXEC);
    if (fd >= 0) ::close(fd);
  });
  auto result = read(path);
  const int reader = ::open(path.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
  writer.join();
  if (reader >= 0) ::close(reader);
  return result;
}

}  // namespace vintrel_test
