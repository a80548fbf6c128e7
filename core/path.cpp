/*
 * Judges paths in two ways: on their text alone, or by asking the file system where links lead.
 * `below` is the shared containment test, comparing whole components, so callers resolve or
 * normalise both sides before they trust its answer. `inside_tree` and `within` resolve whole
 * paths through the platform first, while `lead_below` walks one component at a time and stops
 * before looking past the root. The listing lookups at the end work on strings only.
 */
#include "core/path.hpp"

#include <sys/stat.h>

#include <algorithm>
#include <cerrno>
#include <vector>

#include "core/platform.hpp"
#include "core/text.hpp"

namespace vintrel_core::path {

// Equal paths give an empty path, not nothing. Since components are compared, root `/r/a` does not
// hold `/r/ab`, which a text prefix test would accept.
std::optional<fs::path> below(const fs::path& root, const fs::path& inner) {
  auto i = inner.begin();
  for (const auto& r : root) {
    if (r.empty()) continue;  // a trailing separator
    if (i == inner.end() || r != *i) return std::nullopt;
    ++i;
  }
  fs::path rest;
  for (; i != inner.end(); ++i)
    if (!i->empty()) rest /= *i;
  return rest;
}

Form form_of(std::string_view name) {
  if (name.empty() || name.front() == '/') return Form::NotRelative;
  for (std::string_view rest = name;;) {
    const std::size_t k = rest.find('/');
    if (rest.substr(0, k) == "..") return Form::Parent;
    if (k == std::string_view::npos) break;
    rest.remove_prefix(k + 1);
  }
  return name.find('\0') == std::string_view::npos ? Form::Relative : Form::Nul;
}

// `././a` becomes `a`, but `.//a` becomes `/a`, which `form_of` then reports as not relative.
std::string cleaned(std::string_view raw) {
  std::string_view p = text::trim(raw);
  while (p.substr(0, 2) == "./") p.remove_prefix(2);
  return std::string(p);
}

bool names_below_root(std::string_view raw) { return form_of(cleaned(raw)) == Form::Relative; }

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
    // Stored reversed so that `pop_back` yields the next component: `a/b` is pushed as `b`, `a`,
    // above whatever was still to walk.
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
      // Links are already replaced in `at`, so dropping the last component gives the parent of the
      // real folder, not of the link.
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
      // The count covers the whole walk, so links that point at each other end here as Outside
      // instead of looping.
      if (++links > 40) return {Lead::Outside, {}, 0};
      std::error_code ec;
      const fs::path target = fs::read_symlink(p, ec);
      if (ec) return {Lead::Failed, {}, ec.value()};
      // A relative target starts from the link's own folder: with `l` linking to `../b`, `a/l/x`
      // leaves `a` in `at` and walks `..`, `b`, `x`, giving `b/x`.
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
    // Also stops `f/..` for a plain file `f`, which would otherwise cancel out textually.
    if (!todo.empty() && !S_ISDIR(st.st_mode)) return {Lead::Missing, {}, 0};
  }
  fs::path rel;
  for (const auto& c : at) rel /= c;
  return {Lead::Inside, rel, 0};
}

std::optional<fs::path> inside_tree(const fs::path& root, const fs::path& rel) {
  auto croot = platform::real_path(root);
  if (!croot) return std::nullopt;
  // An absolute `rel` replaces `root` in this join, so the test against `croot` decides.
  auto joined = platform::real_path(root / rel);
  if (!joined) return std::nullopt;
  if (!below(*croot, *joined)) return std::nullopt;
  return std::move(joined).value();
}

bool within(const fs::path& root, const fs::path& path) {
  auto croot = platform::real_path(root);
  if (!croot) return false;
  // A trailing slash would make `filename()` empty, which the loop answers with false.
  std::string s = path.native();
  while (s.size() > 1 && s.back() == '/') s.pop_back();
  fs::path p(s);
  for (;;) {
    auto c = platform::real_path(p.empty() ? fs::path(".") : p);
    if (c && !p.empty()) return below(*croot, *c).has_value();
    const fs::path name = p.filename();
    if (p.empty() || name.empty() || name == "." || name == ".." || p == p.root_path()) {
      return false;
    }
    const fs::path parent = p.parent_path();
    if (parent.empty()) return false;  // a bare relative name: nothing left to resolve
    p = parent;
  }
}

std::string to_posix(const fs::path& path) { return text::to_utf8_lossy(path.native()); }

FilesBelow::FilesBelow(const std::vector<std::string>& files)
    : files_(files), sorted_(std::is_sorted(files.begin(), files.end())) {}

std::vector<std::string>::const_iterator FilesBelow::first(const std::string& prefix) const {
  // A prefix sorts before every longer text starting with it, so in a sorted listing the matches
  // form one run from here: `a/` in `a.c`, `a/b`, `b` lands on `a/b`.
  return sorted_ ? std::lower_bound(files_.begin(), files_.end(), prefix) : files_.begin();
}

bool FilesBelow::any(const std::string& prefix) const {
  if (sorted_) {
    const auto it = first(prefix);
    return it != files_.end() && it->starts_with(prefix);
  }
  return std::any_of(files_.begin(), files_.end(), [&](const std::string& f) { return f.starts_with(prefix); });
}

}  // namespace vintrel_core::path
