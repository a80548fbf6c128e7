#include "core/review/whole_file.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>

#include "core/path.hpp"

namespace vintrel_core::review {

const records::Mode& strict_file_mode() {
  static const records::Mode m{records::UnknownKeys::Skip};
  return m;
}

ReviewError invalid_document(const fs::path& file, std::string_view message) {
  return ReviewError(error::Error::usage(path::to_posix(file) + ": invalid JSON: " + std::string(message)));
}

Result<std::optional<json::Value>> read_strict_document(const fs::path& file, MissingFile missing) {
  if (missing == MissingFile::CheckedByMetadata) {
    struct stat st {};
    if (::stat(file.c_str(), &st) != 0) return std::optional<json::Value>();
  }
  const int fd = ::open(file.c_str(), O_RDONLY | O_CLOEXEC);
  auto cannot = [&](int code) {
    return ReviewError(
        error::Error::usage("cannot read " + path::to_posix(file) + ": " + error::IoError::from_errno(code).text));
  };
  if (fd < 0) {
    const int code = errno;
    if (code == ENOENT && missing == MissingFile::IsAbsent) return std::optional<json::Value>();
    return cannot(code);
  }
  std::string text;
  char buf[65536];
  for (;;) {
    const ssize_t n = ::read(fd, buf, sizeof buf);
    if (n < 0) {
      if (errno == EINTR) continue;
      const int code = errno;
      ::close(fd);
      return cannot(code);
    }
    if (n == 0) break;
    text.append(buf, static_cast<std::size_t>(n));
  }
  ::close(fd);
  json::ParseOptions opts;
  opts.duplicate_keys = json::DuplicateKeys::Reject;
  auto v = json::parse(text, opts);
  if (!v) return invalid_document(file, error::Error(v.error()).text());
  return std::optional<json::Value>(std::move(v).value());
}

}  // namespace vintrel_core::review
