// The steps of a bubblewrap command line that decide from what was found.
#include "core/exec/bwrap_steps.hpp"

namespace vintrel_core::exec::detail {

namespace fs = std::filesystem;

// Compares names only: neither path is looked up on disk and `..` is not resolved, so callers pass
// absolute, normalised paths. `/usr/lib/x` is under `/usr/lib`, `/usr/libx` is not, and a path is
// under itself.
bool under(const fs::path& p, const fs::path& root) {
  auto pi = p.begin();
  for (auto ri = root.begin(); ri != root.end(); ++ri, ++pi) {
    if (ri->empty()) continue;  // a trailing separator
    // The end test comes first because an end iterator may not be dereferenced; a path shorter
    // than `root` stops here.
    if (pi == p.end() || *pi != *ri) return false;
  }
  return true;
}

bool own_in_sandbox(const fs::path& p) {
  for (const char* r : {"/proc", "/dev", "/sys"})
    if (under(p, r)) return true;
  return false;
}

const std::vector<fs::path>& system_roots() {
  static const std::vector<fs::path> roots = {"/usr",   "/etc",   "/bin",    "/sbin", "/lib",
                                              "/lib32", "/lib64", "/libx32", "/opt",  "/nix/store"};
  return roots;
}

std::vector<std::string> namespace_args(const Namespaces& n) {
  std::vector<std::string> out = {"--unshare-all"};
  // Has to follow `--unshare-all`, which it partly undoes: bubblewrap lets the later option
  // decide.
  if (n.network) out.emplace_back("--share-net");
  // `--unshare-all` only tries for a user namespace and goes on without one; this makes it
  // mandatory, and `--disable-userns` and `--uid` need it.
  out.emplace_back("--unshare-user");
  if (n.refuse_user_namespaces) out.insert(out.end(), {"--disable-userns", "--assert-userns-disabled"});
  out.insert(out.end(), {"--die-with-parent", "--new-session", "--cap-drop", "ALL"});
  if (n.as_root) out.insert(out.end(), {"--uid", std::to_string(n.uid), "--gid", std::to_string(n.gid)});
  return out;
}

std::vector<std::string> system_root_args(const std::vector<fs::path>& roots, const Look& look) {
  std::vector<std::string> out;
  for (const auto& root : roots) {
    const Found f = look(root);
    // Where `/bin` is a link to `usr/bin`, the same link is made inside and resolves to the `/usr`
    // bound there.
    if (f.kind == Found::Kind::Link) out.insert(out.end(), {"--symlink", f.link, root.native()});
    else if (f.kind == Found::Kind::Folder) out.insert(out.end(), {"--ro-bind", root.native(), root.native()});
  }
  return out;
}

// Bubblewrap mounts in argument order, so these arguments belong after those that show the folders
// holding the secrets; placed before, they would be covered again.
std::vector<std::string> system_secret_args(const std::vector<fs::path>& files, const std::vector<fs::path>& folders,
                                            const Look& look) {
  std::vector<std::string> out;
  for (const auto& p : files)
    if (look(p).kind == Found::Kind::File) out.insert(out.end(), {"--ro-bind", "/dev/null", p.native()});
  // The tmpfs starts out writable; the remount that follows it makes it read-only.
  for (const auto& p : folders)
    if (look(p).kind == Found::Kind::Folder) out.insert(out.end(), {"--tmpfs", p.native(), "--remount-ro", p.native()});
  return out;
}

std::vector<std::string> proc_args(const std::function<bool(const char*)>& exists) {
  std::vector<std::string> out = {"--dev", "/dev", "--proc", "/proc"};
  // Each entry is bound over itself read-only, on top of the fresh `/proc` mounted just before.
  // Absent ones are left out, since bubblewrap fails on a bind whose source is missing.
  for (const char* p : {"/proc/sys", "/proc/sysrq-trigger", "/proc/irq", "/proc/bus", "/proc/fs", "/proc/asound"})
    if (exists(p)) out.insert(out.end(), {"--ro-bind", p, p});
  for (const char* p : {"/proc/kcore", "/proc/keys", "/proc/latency_stats", "/proc/timer_list", "/proc/timer_stats",
                        "/proc/sched_debug"})
    if (exists(p)) out.insert(out.end(), {"--ro-bind", "/dev/null", p});
  for (const char* p : {"/proc/acpi", "/proc/scsi"})
    if (exists(p)) out.insert(out.end(), {"--tmpfs", p, "--remount-ro", p});
  return out;
}

std::vector<std::string> temporary_args(const std::string& folder, std::optional<std::uint64_t> size) {
  std::vector<std::string> out;
  // `--size` applies only to the next `--tmpfs`, so nothing may come between the two.
  if (size) out.insert(out.end(), {"--size", std::to_string(*size)});
  out.insert(out.end(), {"--tmpfs", folder});
  return out;
}

std::vector<std::string> cover_args(const fs::path& path, const Found& found) {
  if (found.kind == Found::Kind::Folder) return {"--tmpfs", path.native(), "--remount-ro", path.native()};
  if (found.kind == Found::Kind::Missing) return {};
  return {"--ro-bind", "/dev/null", path.native()};
}

// For `/a/b`, `/c`, `/a` the result is `/c`, `/a`: the last one drops `/a/b` and goes to the end.
std::vector<fs::path> outermost(const std::vector<fs::path>& wanted,
                                const std::function<bool(const fs::path&)>& covered) {
  std::vector<fs::path> shown;
  for (const auto& p : wanted) {
    if (p == "/" || own_in_sandbox(p) || covered(p)) continue;
    bool held = false;
    // `under` holds for equal paths too, so this also drops duplicates.
    for (const auto& s : shown) held = held || under(p, s);
    if (held) continue;
    // A folder shown after one below it would hide that one's mount: keep outer ones first.
    std::vector<fs::path> kept;
    for (auto& s : shown)
      if (!under(s, p)) kept.push_back(std::move(s));
    // Some elements of `shown` were moved from above, so the whole list is replaced before it is
    // used again.
    shown = std::move(kept);
    shown.push_back(p);
  }
  return shown;
}

std::vector<fs::path> empty_homes(const std::vector<fs::path>& homes, const std::function<bool(const fs::path&)>& held,
                                  const std::vector<fs::path>& roots) {
  std::vector<fs::path> out;
  for (const auto& h : homes) {
    if (h.empty() || h == "/" || own_in_sandbox(h) || held(h)) continue;
    bool above_system = false;
    // A home such as `/nix` lies above `/nix/store`, and an empty folder mounted there would hide
    // it. A home equal to a root is left out as well.
    for (const auto& r : roots) above_system = above_system || under(r, h);
    if (!above_system) out.push_back(h);
  }
  return out;
}

std::vector<std::string> limit_args(const std::string& prlimit, const Sandbox::Limits& lim) {
  const auto both = [](const char* name, std::uint64_t value) {
    return std::string("--") + name + "=" + std::to_string(value) + ":" + std::to_string(value);
  };
  // With `processor_seconds` at 60 this gives `--cpu=60:65`: a catchable signal at 60 seconds, a
  // kill at 65. The closing `--` keeps prlimit from reading the options of the command appended
  // after it. `together`, `temporary` and `written` are not set here.
  return {prlimit,
          both("data", lim.memory),
          both("nproc", lim.processes),
          both("fsize", lim.file_size),
          "--cpu=" + std::to_string(lim.processor_seconds) + ":" + std::to_string(lim.processor_seconds + 5),
          "--"};
}

// Descriptors 3 and 5 are fixed numbers: whoever starts bubblewrap must have them open in it under
// these numbers when the matching flag is set.
std::vector<std::string> start_args(const std::string& cwd, bool seccomp, bool held_first) {
  std::vector<std::string> out = {"--chdir", cwd};
  if (seccomp) out.insert(out.end(), {"--seccomp", "3"});
  if (held_first) out.insert(out.end(), {"--block-fd", "5"});
  return out;
}

}  // namespace vintrel_core::exec::detail
