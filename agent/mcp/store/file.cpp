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
#include "core/secret_paths.hpp"
#include "core/text.hpp"

namespace vintrel_agent::mcp::store {

namespace text = vintrel_core::text;
using vintrel_core::secret_paths::is_secret_path;

namespace {

constexpr std::uint64_t kMaxBytes = 2'000'000;
constexpr std::size_t kBinaryProbe = 8000;
constexpr std::uint32_t kMaxLines = 2000;
constexpr std::size_t kMaxLineChars = 2000;
constexpr std::size_t kMaxAnswer = 100'000;

std::string quoted(const std::string& path) { return "`" + path + "`"; }

// `inner` relative to `root` when it lies under it, compared on whole components.
std::optional<fs::path> below(const fs::path& root, const fs::path& inner) {
  auto r = root.begin(), i = inner.begin();
  for (; r != root.end(); ++r, ++i) {
    if (r->empty()) continue;
    if (i == inner.end() || *r != *i) return std::nullopt;
  }
  fs::path rest;
  for (; i != inner.end(); ++i) rest /= *i;
  return rest;
}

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

// Where a path leads below a worktree, its links followed inside it only.
enum class Lead { Inside, Missing, Outside, Failed };
struct Led {
  Lead lead = Lead::Inside;
  fs::path rel;  // below the root, links resolved (Inside)
  int error = 0;  // Failed
};

// Follows `name` component by component from `root` (a canonical folder). A link whose target
// climbs above the root or is absolute elsewhere leads outside before anything beyond it is
// looked at: the answer for a path outside is the same whether it exists or not, so the tool
// tells nothing of the host.
Led lead_below(const fs::path& root, std::string_view name) {
  std::vector<std::string> todo;  // components still to walk, the next one last
  const auto push_front = [&todo](std::string_view path) {
    std::vector<std::string> parts;
    std::size_t start = 0;
    for (std::size_t i = 0; i <= path.size(); ++i) {
      if (i < path.size() && path[i] != '/') continue;
      if (i > start) parts.emplace_back(path.substr(start, i - start));
      start = i + 1;
    }
    todo.insert(todo.end(), parts.rbegin(), parts.rend());
  };
  push_front(name);
  std::vector<std::string> at;  // the components walked, below the root
  const auto here = [&] {
    fs::path p = root;
    for (const auto& c : at) p /= c;
    return p;
  };
  int links = 0;
  while (!todo.empty()) {
    std::string c = std::move(todo.back());
    todo.pop_back();
    if (c == ".") continue;
    if (c == "..") {
      if (at.empty()) return {Lead::Outside, {}, 0};
      at.pop_back();
      continue;
    }
    at.push_back(std::move(c));
    const fs::path p = here();
    struct stat st {};
    if (::lstat(p.c_str(), &st) != 0) {
      const int e = errno;
      if (e == ENOENT || e == ENOTDIR) return {Lead::Missing, {}, 0};
      return {Lead::Failed, {}, e};
    }
    if (S_ISLNK(st.st_mode)) {
      if (++links > 40) return {Lead::Outside, {}, 0};
      std::error_code ec;
      const fs::path target = fs::read_symlink(p, ec);
      if (ec) return {Lead::Failed, {}, ec.value()};
      at.pop_back();
      if (target.is_absolute()) {
        auto inside = below(root, target.lexically_normal());
        if (!inside) return {Lead::Outside, {}, 0};
        at.clear();
        push_front(inside->generic_string());
      } else {
        push_front(target.generic_string());
      }
      continue;
    }
    if (!todo.empty() && !S_ISDIR(st.st_mode)) return {Lead::Missing, {}, 0};
  }
  fs::path rel;
  for (const auto& c : at) rel /= c;
  return {Lead::Inside, rel, 0};
}

}  // namespace

Outcome<std::string> RunStore::read_checked(Side side, const std::string& path) const {
  // A name that is not UTF-8 is given as the diff and the facts spell it: every check is made
  // on the name it stands for.
  const std::string name = text::name_bytes(path);
  if (auto bad = relative_path(name, path)) return *bad;
  if (name.find('\0') != std::string::npos) return quoted(path) + ": a NUL byte is not allowed";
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
  if (std::string_view(bytes).substr(0, kBinaryProbe).find('\0') != std::string_view::npos)
    return path + " is a binary file";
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
