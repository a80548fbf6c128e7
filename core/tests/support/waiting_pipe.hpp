// A named pipe whose writer waits for a reader, for the readers that must refuse a pipe rather
// than wait on it: a reader that waits meets the writer, reads what it writes and returns, so
// that the test ends either way and sees what the reader made of the pipe.
#pragma once

#include <fcntl.h>
#include <pthread.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <string>
#include <thread>

#include <gtest/gtest.h>

namespace vintrel_test {

/// Makes a pipe at `path` and runs `read(path)` while a writer waits for the pipe's reader to
/// write it `content`; returns what `read` returned. The writer is let go afterwards when
/// `read` did not meet it.
template <class Read>
auto read_with_waiting_writer(const std::filesystem::path& path, Read read, std::string content = "") {
  EXPECT_EQ(::mkfifo(path.c_str(), 0600), 0) << path;
  std::thread writer([&] {
    // A reader gone before the write makes it fail, not end the test.
    sigset_t pipe_signal;
    sigemptyset(&pipe_signal);
    sigaddset(&pipe_signal, SIGPIPE);
    pthread_sigmask(SIG_BLOCK, &pipe_signal, nullptr);
    const int fd = ::open(path.c_str(), O_WRONLY | O_CLOEXEC);
    if (fd < 0) return;
    if (!content.empty() && ::write(fd, content.data(), content.size()) < 0) {
      // the reader had closed the pipe already
    }
    ::close(fd);
  });
  auto result = read(path);
  const int reader = ::open(path.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
  writer.join();
  if (reader >= 0) ::close(reader);
  return result;
}

}  // namespace vintrel_test
