// The file tool: numbered lines of one file of one side, read through the checks that keep the
// agent inside the code under review.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "agent/mcp/store/pages.hpp"
#include "agent/mcp/store/run_store.hpp"
#include "core/file.hpp"
#include "core/git.hpp"
#include "core/path.hpp"
#include "core/secret_paths.hpp"
#include "core/text.hpp"

namespace vintrel_agent::mcp::store {

namespace text = vintrel_core::text;
using vintrel_core::path::below;
using vintrel_core::path::Lead;
using vintrel_core::path::lead_below;
using vintrel_core::path::Led;
using vintrel_core::secret_paths::is_secret_path;

namespace {

constexpr std::uint64_t kMaxBytes = 2'000'000;
constexpr std::uint32_t kMaxLines = 2000;
constexpr std::size_t kMaxLineChars = 2000;
constexpr std::size_t kMaxAnswer = 100'000;

std::string quoted(const std::string& path) { return "`" + path + "`"; }

// Where the open descriptor really is, for a last check after opening.
std::optional<fs::path> opened_path(int fd) {
#if defined(__APPLE__)
  char buf[PATH_MAX];
  if (::fcntl(fd, F_GETPATH, buf) != 0) return std::nullopt;
  return fs::path(buf);
#else
  std::error_code ec;
  auto p = fs::read_symlink("/proc/self/fd/" + std::to_string(fd), ec);
  if (ec) return std::nullopt;
  return p;
#endif
}

std::string sys_error(int e) { return std::strerror(e); }

}  // namespace

Outcome<std::string> RunStore::read_checked(Side side, const std::string& path) const {
  // A name that is not UTF-8 is given as the diff and the facts spell it: every check is made
  // on the name it stands for.
  const std::string name = text::name_bytes(path);
  if (auto bad = relative_path(name, path)) return *bad;
  if (is_secret_path(name)) return quoted(path) + " looks like a secret (keys, credentials, .env): refused";
  const fs::path& tree = worktree(side);
  std::error_code ec;
  const fs::path root = fs::canonical(tree, ec);
  if (ec) return tree.string() + ": " + ec.message();
  const Led led = lead_below(root, name);
  if (led.lead == Lead::Outside) return quoted(path) + " resolves outside the worktree: refused";
  if (led.lead == Lead::Missing) return quoted(path) + " does not exist on this side";
  if (led.lead == Lead::Failed) return path + ": " + sys_error(led.error);
  const fs::path target = root / led.rel;
  if (!led.rel.empty() && is_secret_path(led.rel.generic_string()))
    return quoted(path) + " points to a secret-looking file: refused";
  // Opened without following a last link, without blocking on a pipe, then judged on the
  // descriptor itself: what is read is what was checked.
  const int fd = ::open(target.c_str(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC | O_NONBLOCK | O_NOCTTY);
  if (fd < 0) {
    const int e = errno;
    if (e == ELOOP) return quoted(path) + " resolves outside the worktree: refused";
    return path + ": " + sys_error(e);
  }
  vintrel_core::file::Fd guard(fd);
  struct stat st {};
  if (::fstat(fd, &st) != 0) return path + ": " + sys_error(errno);
  if (!S_ISREG(st.st_mode)) return path + " is not a file";
  if (auto real = opened_path(fd)) {
    auto real_rel = below(root, *real);
    if (!real_rel) return quoted(path) + " resolves outside the worktree: refused";
    if (is_secret_path(real_rel->generic_string())) return quoted(path) + " points to a secret-looking file: refused";
  }
  if (static_cast<std::uint64_t>(st.st_size) > kMaxBytes)
    return path + " is too large (" + std::to_string(st.st_size) + " bytes)";
  std::string bytes;
  bytes.resize(kMaxBytes + 1);
  std::size_t got = 0;
  while (got < bytes.size()) {
    const ssize_t n = ::read(fd, bytes.data() + got, bytes.size() - got);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) return path + ": " + sys_error(errno);
    if (n == 0) break;
    got += static_cast<std::size_t>(n);
  }
  bytes.resize(got);
  // A file that grew after its size was read is judged by what was read.
  if (got > kMaxBytes) return path + " is too large (" + std::to_string(got) + " bytes)";
  if (vintrel_core::git::looks_binary(bytes)) return path + " is a binary file";
  // A text result of the same type as the refusals is built from a view of it.
  const std::string content = text::to_utf8_lossy(bytes);
  return Outcome<std::string>(std::string_view(content));
}

Outcome<FileResult> RunStore::file(FileArgs args) {
  auto content = read_checked(args.side, args.path);
  if (!content) return content.error();
  const std::string& all = content.value();
  const std::vector<std::string_view> lines = text_lines(all);
  const auto total = static_cast<std::uint32_t>(std::min<std::size_t>(lines.size(), UINT32_MAX));
  auto add = [](std::uint32_t a, std::uint32_t b) {
    const std::uint64_t s = static_cast<std::uint64_t>(a) + b;
    return static_cast<std::uint32_t>(std::min<std::uint64_t>(s, UINT32_MAX));
  };
  const std::uint32_t start = args.start && *args.start > 1 ? *args.start : 1;
  std::uint32_t last = args.end ? *args.end : add(start, 399);
  last = std::min(last, add(start, kMaxLines - 1));
  last = std::min(last, std::max<std::uint32_t>(total, 1));
  const std::size_t width = std::to_string(last).size();
  std::string out;
  std::uint32_t end = std::min(last, total);
  if (total >= start && last >= start) {
    for (std::uint32_t n = start; n <= last; ++n) {
      std::string num = std::to_string(n);
      std::string line(num.size() < width ? width - num.size() : 0, ' ');
      line += num;
      line += "| ";
      const std::string_view code = lines[n - 1];
      const std::size_t chars = text::char_count(code);
      if (chars > kMaxLineChars) {
        line.append(code.substr(0, text::byte_offset_of_char(code, kMaxLineChars)));
        line += "… [line cut: " + std::to_string(chars) + " characters]";
      } else {
        line.append(code);
      }
      line += '\n';
      if (out.size() + line.size() > kMaxAnswer) {
        end = n - 1;
        out += "… [answer limited to 100000 bytes: ask for lines from " + std::to_string(n) + " on]\n";
        break;
      }
      out += line;
      if (n == UINT32_MAX) break;
    }
  }
  record_read("file", {args.path});
  FileResult r;
  r.side = args.side;
  r.path = args.path;
  r.start = start;
  r.end = end;
  r.total_lines = total;
  r.content = std::move(out);
  return r;
}

}  // namespace vintrel_agent::mcp::store
