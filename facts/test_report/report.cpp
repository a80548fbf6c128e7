#include "facts/test_report/report.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <system_error>

#include "core/text.hpp"

namespace vintrel_facts::test_report {

namespace {

std::string errno_text(int e) { return std::generic_category().message(e); }

bool has(std::string_view s, std::string_view part) { return s.find(part) != std::string_view::npos; }

}  // namespace

vintrel_core::error::Result<std::string> read_report(const std::filesystem::path& file, std::uint64_t cap) {
  using vintrel_core::error::Failure;
  const auto cannot = [&](int e) { return Failure("cannot read " + file.string() + ": " + errno_text(e)); };
  const int fd = ::open(file.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC);
  if (fd < 0) return cannot(errno);
  struct stat st {};
  if (::fstat(fd, &st) != 0) {
    const int e = errno;
    ::close(fd);
    return cannot(e);
  }
  if (!S_ISREG(st.st_mode)) {
    ::close(fd);
    return Failure("cannot read " + file.string() + ": not a regular file");
  }
  if (static_cast<std::uint64_t>(st.st_size) > cap) {
    ::close(fd);
    return Failure(file.string() + ": " + std::to_string(st.st_size) + " bytes, over the " + std::to_string(cap) +
                   "-byte cap");
  }
  std::string bytes;
  bytes.resize(static_cast<std::size_t>(st.st_size));
  std::size_t got = 0;
  // A file that grows after its status was read is still read only up to the cap.
  while (true) {
    if (got == bytes.size()) {
      if (bytes.size() >= cap) break;
      bytes.resize(std::min<std::uint64_t>(cap, bytes.size() + 65536));
    }
    const auto n = ::read(fd, bytes.data() + got, bytes.size() - got);
    if (n < 0) {
      if (errno == EINTR) continue;
      const int e = errno;
      ::close(fd);
      return cannot(e);
    }
    if (n == 0) break;
    got += static_cast<std::size_t>(n);
  }
  ::close(fd);
  bytes.resize(got);
  return vintrel_core::text::to_utf8_lossy(bytes);
}

std::string_view runner_of(std::string_view text) {
  if (has(text, "name=\"go.version\"")) return "go-junit-report";
  if (has(text, "[[ATTACHMENT|")) return "playwright";
  const auto prefix = text.substr(0, vintrel_core::text::byte_offset_of_char(text, 4000));
  const auto lower = vintrel_core::text::ascii_lower(prefix);
  if (has(prefix, "\u203a") && has(prefix, "hostname=")) return "playwright";
  if (has(prefix, "assertions=\"") && (has(lower, "phpunit") || has(prefix, " class=\""))) return "phpunit";
  if (has(lower, "cypress") || has(prefix, ".cy.")) return "cypress";
  if (has(lower, "name=\"jest tests\"")) return "jest";
  if (has(lower, "name=\"vitest tests\"")) return "vitest";
  if (has(lower, "name=\"pytest\"")) return "pytest";
  if (has(lower, "surefire")) return "surefire";
  if (has(lower, "name=\"mocha tests\"")) return "mocha";
  return "junit";
}

}  // namespace vintrel_facts::test_report
