/*
 * Composes the PATH text used to find commands. search_path asks the login shell for its PATH,
 * adds the process's own and the well-known folders, and has merge_search_paths reduce them to one
 * list. A shell that gives no answer only leaves its part empty. The result is computed under a
 * once guard and does not follow later changes of the environment.
 */
#include "agent/paths.hpp"

#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <mutex>

#include "agent/logging.hpp"
#include "core/exec.hpp"
#include "core/parallel.hpp"
#include "core/platform.hpp"
#include "core/text.hpp"
#include "core/tuning.hpp"

namespace vintrel_agent::paths {

namespace {

constexpr std::string_view kMarker = "__VINTREL_PATH__";
constexpr const char* kTarget = "vintrel_agent::paths";

// The components of an absolute path, ignoring empty and "." ones.
std::vector<std::string_view> components(std::string_view p) {
  // Folders are compared by these parts: "/usr//bin/." and "/usr/bin/" both give usr, bin. A ".."
  // is kept as an ordinary part, and links are not resolved.
  std::vector<std::string_view> out;
  while (!p.empty()) {
    const auto slash = p.find('/');
    const auto part = p.substr(0, slash);
    if (!part.empty() && part != ".") out.push_back(part);
    if (slash == std::string_view::npos) break;
    p.remove_prefix(slash + 1);
  }
  return out;
}

void warn(const std::string& shell, const std::string& error) {
  logging::event(logging::Level::Warn, kTarget, "cannot read the login shell PATH",
                 {{"shell", shell}, {"error", error}});
}

}  // namespace

std::optional<std::string> login_shell_path(const std::string& shell) {
  if (shell.empty() || shell.front() != '/' || ::access(shell.c_str(), X_OK) != 0) {
    warn(shell, "not an absolute path to an executable");
    return std::nullopt;
  }
  namespace exec = vintrel_core::exec;
  exec::ExecOptions o;
  o.cwd = vintrel_core::platform::temp_dir();
  o.timeout = vintrel_core::tuning::kLoginShellTimeout;
  o.process_group = true;
  o = exec::ExecOptions::scrub_env(std::move(o));
  // Startup files of a login shell may print text of their own, so the PATH is framed by markers
  // and cut out of the output. The marker is spelled out in the command and must stay equal to
  // kMarker.
  const auto r = exec::run(shell, {"-lc", "printf '%s%s%s' '__VINTREL_PATH__' \"$PATH\" '__VINTREL_PATH__'"}, o);
  if (r.error) {
    warn(shell, *r.error);
    return std::nullopt;
  }
  const std::string_view out = r.stdout;
  const auto first = out.find(kMarker);
  // Output without both markers, or with nothing between them, gives no value and no warning.
  if (first == std::string_view::npos) return std::nullopt;
  const auto from = first + kMarker.size();
  const auto second = out.find(kMarker, from);
  if (second == std::string_view::npos) return std::nullopt;
  const auto between = vintrel_core::text::trim(out.substr(from, second - from));
  if (between.empty()) return std::nullopt;
  return std::string(between);
}

// Earlier sources win, and the first spelling of a folder is kept: "/usr/bin:bin" and
// "/usr/bin/:/opt/x" give "/usr/bin:/opt/x".
std::string merge_search_paths(const std::vector<std::string_view>& sources) {
  std::vector<std::vector<std::string_view>> seen;
  std::string out;
  for (std::string_view src : sources) {
    while (true) {
      const auto colon = src.find(':');
      const auto entry = src.substr(0, colon);
      // Drops empty and relative entries, which would otherwise be resolved against the current
      // folder of the command.
      if (!entry.empty() && entry.front() == '/') {
        auto comps = components(entry);
        bool dup = false;
        for (const auto& s : seen)
          if (s == comps) dup = true;
        if (!dup) {
          seen.push_back(std::move(comps));
          if (!out.empty()) out += ':';
          out += entry;
        }
      }
      if (colon == std::string_view::npos) break;
      src.remove_prefix(colon + 1);
    }
  }
  return vintrel_core::text::to_utf8_lossy(out);
}

const std::string& search_path() {
  static vintrel_core::parallel::Once once;
  static std::string value;
  once.call([] {
    std::string shell = "/bin/zsh";
    // A SHELL that is not valid UTF-8 is ignored like an empty one, and the default stays.
    if (const char* s = std::getenv("SHELL"); s && *s && vintrel_core::text::is_utf8(s)) shell = s;
    const std::string login = login_shell_path(shell).value_or("");
    const char* p = std::getenv("PATH");
    const std::string current = p ? p : "";
    std::string known;
    for (const auto& d : vintrel_core::platform::well_known_dirs()) {
      if (!known.empty()) known += ':';
      known += d.string();
    }
    // The order sets the precedence: a tool found through the login shell's PATH comes before one
    // of the same name further on.
    value = merge_search_paths({login, current, known});
  });
  return value;
}

}  // namespace vintrel_agent::paths
