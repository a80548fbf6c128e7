#include "facts/test_report/files.hpp"

#include <sys/stat.h>

#include "core/tree.hpp"

#include <algorithm>
#include <system_error>

#include "core/glob.hpp"
#include "core/platform.hpp"
#include "core/text.hpp"

namespace vintrel_facts::test_report {

namespace fs = std::filesystem;
namespace text = vintrel_core::text;

const vintrel_core::records::EnumDesc& describe(AttachmentKind) {
  static const vintrel_core::records::EnumDesc d{"AttachmentKind", {"image", "text", "trace", "video", "other"}};
  return d;
}

std::string_view to_string(AttachmentKind v) { return describe(v).spellings[static_cast<std::size_t>(v)]; }

const vintrel_core::records::EnumDesc& describe(AttachmentProblem) {
  static const vintrel_core::records::EnumDesc d{"AttachmentProblem", {"absent", "outside", "tooLarge"}};
  return d;
}

std::string_view to_string(AttachmentProblem v) { return describe(v).spellings[static_cast<std::size_t>(v)]; }

namespace {

std::string slashes(std::string_view s) {
  std::string out(s);
  std::replace(out.begin(), out.end(), '\\', '/');
  return out;
}

std::vector<std::string_view> split(std::string_view s) {
  std::vector<std::string_view> parts;
  std::size_t start = 0;
  for (std::size_t i = 0; i <= s.size(); ++i) {
    if (i < s.size() && s[i] != '/') continue;
    parts.push_back(s.substr(start, i - start));
    start = i + 1;
  }
  return parts;
}

std::string last_component(std::string_view s) {
  const auto slash = s.rfind('/');
  return std::string(slash == std::string_view::npos ? s : s.substr(slash + 1));
}

// Whether `inner` lies inside `outer` (both canonical), component by component.
bool inside(const fs::path& inner, const fs::path& outer) {
  auto i = inner.begin();
  for (auto o = outer.begin(); o != outer.end(); ++o, ++i)
    if (i == inner.end() || *i != *o) return false;
  return true;
}

}  // namespace

std::optional<std::string> normalize_relative(std::string_view path) {
  if (path.starts_with('/') || (path.size() >= 2 && path[1] == ':')) return std::nullopt;
  std::vector<std::string_view> kept;
  for (const auto part : split(path)) {
    if (part.empty() || part == ".") continue;
    if (part == "..") {
      if (kept.empty()) return std::nullopt;
      kept.pop_back();
      continue;
    }
    kept.push_back(part);
  }
  std::string out;
  for (const auto p : kept) out += (out.empty() ? "" : "/") + std::string(p);
  return out;
}

namespace files {

std::pair<AttachmentKind, std::optional<std::string>> kind_of(std::string_view name) {
  const auto dot = name.rfind('.');
  if (dot == std::string_view::npos || dot + 1 == name.size()) return {AttachmentKind::Other, std::nullopt};
  const std::string ext = text::ascii_lower(name.substr(dot + 1));
  if (ext == "png") return {AttachmentKind::Image, "image/png"};
  if (ext == "jpg" || ext == "jpeg") return {AttachmentKind::Image, "image/jpeg"};
  if (ext == "gif") return {AttachmentKind::Image, "image/gif"};
  if (ext == "webp") return {AttachmentKind::Image, "image/webp"};
  if (ext == "txt" || ext == "log" || ext == "json" || ext == "md") return {AttachmentKind::Text, std::nullopt};
  if (ext == "zip") return {AttachmentKind::Trace, std::nullopt};
  if (ext == "mp4" || ext == "webm") return {AttachmentKind::Video, std::nullopt};
  return {AttachmentKind::Other, std::nullopt};
}

std::variant<Accepted, AttachmentProblem> resolve(const fs::path& folder, std::string_view root,
                                                  std::string_view listed) {
  const std::string path = slashes(text::trim(listed));
  std::vector<std::string> candidates;
  bool outside = false;
  if (path.starts_with('/') || (path.size() >= 2 && path[1] == ':')) {
    outside = true;
    const auto parts = split(path);
    for (std::size_t start = 1; start < parts.size(); ++start) {
      std::string tail;
      for (std::size_t i = start; i < parts.size(); ++i) tail += (i > start ? "/" : "") + std::string(parts[i]);
      if (auto n = normalize_relative(tail)) candidates.push_back(std::move(*n));
    }
  } else {
    const std::string root_text = slashes(root);
    std::vector<std::string> up;
    for (const auto p : split(root_text))
      if (!p.empty()) up.emplace_back(p);
    while (true) {
      std::string joined;
      for (const auto& p : up) joined += p + "/";
      if (auto n = normalize_relative(joined + path)) candidates.push_back(std::move(*n));
      else outside = true;
      if (up.empty()) break;
      up.pop_back();
    }
  }
  auto canonical = vintrel_core::platform::real_path(folder);
  if (!canonical) return AttachmentProblem::Absent;
  for (const auto& c : candidates) {
    if (c.empty()) continue;
    const auto joined = folder / c;
    std::error_code ec;
    const auto st = fs::symlink_status(joined, ec);
    if (ec || !fs::exists(st)) continue;
    auto parent = vintrel_core::platform::real_path(joined.parent_path());
    if (!parent) {
      outside = true;
      continue;
    }
    if (inside(*parent, *canonical) && !fs::is_symlink(st)) {
      if (!fs::is_regular_file(st)) continue;
      const auto size = fs::file_size(joined, ec);
      if (ec) continue;
      if (size > kAttachmentCap) return AttachmentProblem::TooLarge;
      return Accepted{c, size};
    }
    outside = true;
  }
  return outside ? AttachmentProblem::Outside : AttachmentProblem::Absent;
}

Attachment attachment(const fs::path& folder, std::string_view label, std::string_view root, std::string_view listed) {
  Attachment a;
  a.name = std::string(text::trim(last_component(slashes(listed))));
  std::tie(a.kind, a.content_type) = kind_of(a.name);
  auto found = resolve(folder, root, listed);
  if (const auto* ok = std::get_if<Accepted>(&found)) {
    a.path = label.empty() ? ok->path : std::string(label) + "/" + ok->path;
    a.size = ok->size;
  } else {
    a.problem = std::get<AttachmentProblem>(found);
  }
  return a;
}

std::vector<std::string> cypress_shots(const fs::path& folder) {
  std::vector<std::string> out;
  auto canonical = vintrel_core::platform::real_path(folder);
  if (!canonical) return out;
  static const auto pattern = vintrel_core::glob::Glob::compile("**/screenshots/**/*.png");
  if (!pattern) return out;
  // A few folders open at a time and no call per level: a report folder of any depth is walked.
  (void)vintrel_core::tree::walk(*canonical, [&](const vintrel_core::tree::Entry& e) {
    const mode_t mode = e.status->st_mode;
    if (S_ISDIR(mode)) return e.name != ".git" && e.name != "node_modules";
    if (!S_ISREG(mode)) return false;
    const auto rel = text::to_utf8_lossy(e.path);
    if (pattern->matches(rel)) out.push_back(rel);
    return false;
  });
  std::sort(out.begin(), out.end());
  out.erase(std::unique(out.begin(), out.end()), out.end());
  return out;
}

bool shot_matches(std::string_view title, std::string_view path) {
  const auto name = last_component(path);
  constexpr std::string_view kFailed = " (failed).png";
  if (name.size() <= 12 || !std::string_view(name).ends_with(kFailed)) return false;
  const std::string stem = name.substr(0, name.size() - kFailed.size());
  const auto sep = stem.rfind(" -- ");
  const std::string test(
      text::trim(sep == std::string::npos ? std::string_view(stem) : std::string_view(stem).substr(sep + 4)));
  if (test.empty()) return false;
  if (test == title) return true;
  if (title.ends_with(" " + test)) return true;
  std::string joined;
  for (std::size_t i = 0; i < stem.size();) {
    if (stem.compare(i, 4, " -- ") == 0) {
      joined += ' ';
      i += 4;
    } else {
      joined += stem[i++];
    }
  }
  return joined == title;
}

std::vector<Attachment> cypress_shots_of(const std::vector<std::string>& shots, std::string_view name,
                                         const std::optional<std::string>& file, const fs::path& folder,
                                         std::string_view label) {
  std::vector<Attachment> out;
  const std::string title(text::trim(name));
  std::optional<std::string> spec;
  if (file) spec = last_component(slashes(*file));
  for (const auto& shot : shots) {
    if (spec) {
      const auto parts = split(shot);
      if (std::find(parts.begin(), parts.end(), std::string_view(*spec)) == parts.end()) continue;
    }
    if (!shot_matches(title, shot)) continue;
    Attachment a;
    a.name = last_component(shot);
    a.path = label.empty() ? shot : std::string(label) + "/" + shot;
    a.kind = AttachmentKind::Image;
    a.content_type = "image/png";
    std::error_code ec;
    const auto st = fs::symlink_status(folder / shot, ec);
    if (!ec && fs::is_regular_file(st)) {
      const auto size = fs::file_size(folder / shot, ec);
      if (!ec) a.size = size;
    }
    out.push_back(std::move(a));
  }
  return out;
}

}  // namespace files

}  // namespace vintrel_facts::test_report
