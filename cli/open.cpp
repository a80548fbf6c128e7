#include "cli/open.hpp"

#include <sys/stat.h>

#include "core/path.hpp"
#include "core/platform.hpp"
#include "core/text.hpp"
#include "core/tuning.hpp"

namespace vintrel_cli::open {

namespace platform = vintrel_core::platform;
namespace text = vintrel_core::text;

namespace {

constexpr std::size_t kMaxReference = 2048;
constexpr std::size_t kShown = 120;

std::string shown(std::string_view s) { return text::clip(s, kShown, text::Ellipsis::Beyond); }

bool is_digit(char c) { return c >= '0' && c <= '9'; }
bool is_alnum(char c) { return is_digit(c) || (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); }
bool is_unreserved(char c) { return is_alnum(c) || c == '-' || c == '.' || c == '_' || c == '~'; }

// The value of 1 to 12 ASCII digits, when it is not zero.
std::optional<std::uint64_t> change_number(std::string_view s) {
  if (s.empty() || s.size() > 12) return std::nullopt;
  std::uint64_t v = 0;
  for (char c : s) {
    if (!is_digit(c)) return std::nullopt;
    v = v * 10 + static_cast<std::uint64_t>(c - '0');
  }
  if (v == 0) return std::nullopt;
  return v;
}

bool valid_host(std::string_view host_part) {
  std::string_view name = host_part;
  const std::size_t colon = host_part.find(':');
  if (colon != std::string_view::npos) {
    name = host_part.substr(0, colon);
    const std::string_view port = host_part.substr(colon + 1);
    if (port.empty() || port.size() > 5) return false;
    for (char c : port) {
      if (!is_digit(c)) return false;
    }
  }
  if (name.empty() || name.size() > 253) return false;
  for (char c : name) {
    if (!is_alnum(c) && c != '-' && c != '.') return false;
  }
  if (name.front() == '-' || name.front() == '.' || name.back() == '-') return false;
  return name.find("..") == std::string_view::npos;
}

bool valid_project(std::string_view project) {
  std::size_t segments = 0;
  std::size_t start = 0;
  while (true) {
    const std::size_t slash = project.find('/', start);
    const std::string_view seg =
        project.substr(start, slash == std::string_view::npos ? std::string_view::npos : slash - start);
    if (seg.empty() || seg.size() > 255 || seg == ".." || seg == "." || seg == "-") return false;
    for (char c : seg) {
      if (!is_unreserved(c)) return false;
    }
    ++segments;
    if (slash == std::string_view::npos) break;
    start = slash + 1;
  }
  return segments >= 2;
}

bool has_space_or_control(std::string_view s) {
  for (std::size_t pos = 0; pos < s.size();) {
    const auto d = text::decode_at(s, pos);
    pos += d.len;
    if (d.cp <= 0x1F || (d.cp >= 0x7F && d.cp <= 0x9F) || text::is_white_space(d.cp)) return true;
  }
  return false;
}

error::Failure refuse(std::string text) { return error::Failure(std::move(text)); }

}  // namespace

error::Result<std::string> check_mr_ref(std::string_view reference) {
  const std::string_view r = text::trim(reference);
  if (r.empty()) return refuse("empty merge request reference");
  if (text::char_count(r) > kMaxReference) {
    return refuse("merge request reference longer than " + std::to_string(kMaxReference) + " characters");
  }
  if (has_space_or_control(r)) {
    return refuse("merge request reference with spaces or control characters");
  }
  if (r.front() == '!' || r.front() == '#') {
    auto n = change_number(r.substr(1));
    if (!n) return refuse("not a merge request number: " + std::string(r));
    return std::string(1, r.front()) + std::to_string(*n);
  }
  std::string scheme;
  if (text::ascii_lower(r.substr(0, 8)) == "https://") scheme = "https";
  else if (text::ascii_lower(r.substr(0, 7)) == "http://") scheme = "http";
  else return refuse("not an http(s) merge request URL nor !n / #n: " + shown(r));

  std::string_view rest = r.substr(scheme.size() + 3);
  rest = rest.substr(0, rest.find_first_of("?#"));
  const std::size_t slash = rest.find('/');
  if (slash == std::string_view::npos) return refuse("no path in " + shown(r));
  const std::string_view host = rest.substr(0, slash);
  if (!valid_host(host)) return refuse("not a forge host: " + shown(host));

  const std::string_view path = rest.substr(slash + 1);
  std::string_view kind;
  std::size_t at = path.find("/-/merge_requests/");
  std::size_t marker_len = 0;
  if (at != std::string_view::npos) {
    kind = "-/merge_requests";
    marker_len = std::string_view("/-/merge_requests/").size();
  } else if ((at = path.find("/pull/")) != std::string_view::npos) {
    kind = "pull";
    marker_len = std::string_view("/pull/").size();
  } else {
    return refuse("not a GitLab merge request or GitHub pull request URL: " + shown(r));
  }
  const std::string_view project = path.substr(0, at);
  if (!valid_project(project)) return refuse("not a project path: " + shown(project));
  std::string_view number = path.substr(at + marker_len);
  number = number.substr(0, number.find('/'));
  auto n = change_number(number);
  if (!n) return refuse("not a merge request number in " + shown(r));

  return scheme + "://" + text::ascii_lower(host) + "/" + std::string(project) + "/" + std::string(kind) + "/" +
         std::to_string(*n);
}

error::Result<fs::path> check_run_dir(const fs::path& folder, const fs::path& runs) {
  auto croot = platform::real_path(runs);
  if (!croot) return refuse("no runs folder at " + vintrel_core::path::to_posix(runs));
  auto cdir = platform::real_path(folder);
  if (!cdir) return refuse("no such folder: " + vintrel_core::path::to_posix(folder));

  std::vector<fs::path> root_parts, dir_parts;
  for (const auto& c : *croot) {
    if (!c.empty()) root_parts.push_back(c);
  }
  for (const auto& c : *cdir) {
    if (!c.empty()) dir_parts.push_back(c);
  }
  bool inside = dir_parts.size() > root_parts.size();
  for (std::size_t i = 0; inside && i < root_parts.size(); ++i) {
    inside = dir_parts[i] == root_parts[i];
  }
  if (!inside) {
    return refuse("not a run folder of vintrel (outside " + vintrel_core::path::to_posix(*croot) +
                  "): " + vintrel_core::path::to_posix(*cdir));
  }
  struct stat st {};
  const fs::path header = *cdir / "run.json";
  if (::stat(header.c_str(), &st) != 0 || !S_ISREG(st.st_mode)) {
    return refuse("no run in " + vintrel_core::path::to_posix(*cdir) + " (run.json missing)");
  }
  return std::move(cdir).value();
}

std::string link(std::string_view reference) {
  static constexpr char kHex[] = "0123456789ABCDEF";
  std::string encoded;
  for (char c : reference) {
    if (is_unreserved(c)) {
      encoded += c;
    } else {
      const auto b = static_cast<unsigned char>(c);
      encoded += '%';
      encoded += kHex[b >> 4];
      encoded += kHex[b & 0xF];
    }
  }
  return "vintrel-app://open?mr=" + encoded;
}

std::vector<std::string> app_args(const fs::path& run_dir) {
  return {"--open-run", vintrel_core::path::to_posix(run_dir)};
}

Command run_command(std::string_view app, const fs::path& run_dir) {
  Command c{"open", {"-n", "-a", std::string(app), "--args"}};
  for (auto& a : app_args(run_dir)) c.args.push_back(std::move(a));
  return c;
}

Command change_command(std::string_view app, std::string_view link_text) {
  return Command{"open", {"-a", std::string(app), std::string(link_text)}};
}

error::Result<exec::ExecResult> launch(const Command& command, const fs::path& cwd) {
  auto launcher = platform::app_launcher();
  if (!launcher) return std::move(launcher).error();
  exec::ExecOptions options;
  options.cwd = cwd;
  options.timeout = vintrel_core::tuning::kLaunchTimeout;
  return exec::run(launcher->string(), command.args, options);
}

}  // namespace vintrel_cli::open
