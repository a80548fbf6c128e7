#include "core/path.hpp"

#include <algorithm>
#include <vector>

#include "core/platform.hpp"
#include "core/text.hpp"

namespace vintrel_core::path {

namespace {

// The components of `p` that carry a name (no empty piece for a trailing separator).
std::vector<fs::path> parts(const fs::path& p) {
  std::vector<fs::path> out;
  for (const auto& c : p) {
    if (!c.empty()) out.push_back(c);
  }
  return out;
}

bool lies_inside(const fs::path& candidate, const fs::path& root) {
  const auto c = parts(candidate);
  const auto r = parts(root);
  if (c.size() < r.size()) return false;
  for (std::size_t i = 0; i < r.size(); ++i) {
    if (c[i] != r[i]) return false;
  }
  return true;
}

}  // namespace

std::optional<fs::path> inside_tree(const fs::path& root, const fs::path& rel) {
  auto croot = platform::real_path(root);
  if (!croot) return std::nullopt;
  auto joined = platform::real_path(root / rel);
  if (!joined) return std::nullopt;
  if (!lies_inside(*joined, *croot)) return std::nullopt;
  return std::move(joined).value();
}

bool within(const fs::path& root, const fs::path& path) {
  auto croot = platform::real_path(root);
  if (!croot) return false;
  std::string s = path.native();
  while (s.size() > 1 && s.back() == '/') s.pop_back();
  fs::path p(s);
  for (;;) {
    auto c = platform::real_path(p.empty() ? fs::path(".") : p);
    if (c && !p.empty()) return lies_inside(*c, *croot);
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
