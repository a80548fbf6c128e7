// Forge tool output streamed into a file: artifact archives are never held in memory whole.
#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <system_error>

#include "core/forge/cli.hpp"

namespace vintrel_core::forge {

namespace {

std::string errno_text(int e) { return std::generic_category().message(e); }

}  // namespace

error::ReasonResult<std::uint64_t> SystemCli::download(const std::string& program, const std::vector<std::string>& args,
                                                       const std::filesystem::path& cwd, std::chrono::seconds timeout,
                                                       const std::filesystem::path& file,
                                                       std::uint64_t max_bytes) const {
  const auto label = command_label(program, args);
  // Opened before the tool starts, so a path that cannot be written costs no request. O_NOFOLLOW
  // refuses a symbolic link as the last path component, and 0600 keeps a newly created file to its
  // owner.
  const int fd = ::open(file.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_NOFOLLOW | O_CLOEXEC, 0600);
  if (fd < 0) return "cannot write " + file.string() + ": " + errno_text(errno);
  exec::ExecOptions o;
  o.cwd = cwd;
  o.timeout = timeout;
  o.process_group = true;
  o = exec::with_env(std::move(o), {{"NO_COLOR", "1"}, {"GLAB_NO_PROMPT", "1"}, {"GH_PROMPT_DISABLED", "1"}});
  exec::Child child(program, args, o, exec::ChildInput::Null);
  std::uint64_t written = 0;
  bool over = false;
  std::optional<int> write_error;
  std::string head;  // the first bytes, for the tool's JSON error body
  const auto how = child.exchange("", [&](std::string_view piece) {
    // Checked before the write, so the file never grows past the limit: with 90 of 100 bytes
    // written, a piece of 10 is accepted and a piece of 11 stops the exchange.
    if (written + piece.size() > max_bytes) {
      over = true;
      return false;
    }
    if (head.size() < 65536) head.append(piece.substr(0, 65536 - head.size()));
    // write may take fewer bytes than offered, so the loop goes on with the remainder; an
    // interrupted call is simply repeated.
    while (!piece.empty()) {
      const auto n = ::write(fd, piece.data(), piece.size());
      if (n < 0) {
        if (errno == EINTR) continue;
        write_error = errno;
        return false;
      }
      piece.remove_prefix(static_cast<std::size_t>(n));
      written += static_cast<std::uint64_t>(n);
    }
    return true;
  });
  auto outcome = child.finish(over || write_error || how == exec::Exchange::Failed);
  ::close(fd);
  // The two causes found in the callback are reported first, since the tool's own exit then only
  // reflects being stopped.
  if (over) return redact::text(label, *secrets(cwd)) + ": output of more than " + std::to_string(max_bytes) + " bytes";
  if (write_error) return "cannot write " + file.string() + ": " + errno_text(*write_error);
  if (how == exec::Exchange::Failed && !outcome.error) outcome.error = child.error();
  if (!outcome.error && outcome.code == 0) return written;
  // On failure the tool's error body went to the file; its first 64 KiB stand in as standard
  // output so failure_text can pick the JSON messages.
  outcome.stdout = std::move(head);
  return failure_text(label, outcome, *secrets(cwd));
}

}  // namespace vintrel_core::forge
