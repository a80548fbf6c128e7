/*
 * Reads a manifest of screens and makes one fact for each screen that was added, removed or
 * changed beyond a threshold, copying its screenshots into the run folder. Parsing yields Screen
 * records; the facts step classifies each one, then copies its base, head and diff images under a
 * file stem derived from the screen's id. A refused image does not drop the fact: its field
 * becomes null and the reason is listed with the fact. All copies draw on one byte budget that the
 * caller owns, so earlier screens can use up what later ones need.
 */
#include "facts/readers/visual.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "core/digest.hpp"
#include "core/file.hpp"
#include "core/platform.hpp"
#include "core/text.hpp"
#include "facts/readers/checked.hpp"
#include "facts/readers/image_signature.hpp"
#include "facts/util.hpp"

namespace vintrel_facts::readers::visual {

namespace error = vintrel_core::error;
namespace fs = std::filesystem;
using vintrel_core::model::Change;
using vintrel_core::model::SeverityHint;

namespace {

// Used when the configuration sets no threshold; a screen whose ratio is equal to it still counts
// as unchanged.
constexpr double kDefaultThreshold = 0.001;

std::string slashes(std::string s) {
  for (char& c : s)
    if (c == '\\') c = '/';
  return s;
}

// A fact's source path must be a repository path: one that is absolute or climbs out of the
// tree is not kept.
std::string repository_path_or_dot(const std::string& p) {
  if (p.empty() || p.front() == '/' || util::normalize(p).starts_with("..")) return ".";
  return p;
}

// Whether the normalised absolute `path` lies in the normalised absolute `root`.
bool lies_in(std::string_view path, std::string_view root) {
  // The root "/" already ends in the separator the general test looks for after the root. That
  // test is what keeps "/repo-old" out of "/repo".
  if (root == "/") return !path.empty() && path.front() == '/';
  return path == root || (path.size() > root.size() && path.starts_with(root) && path[root.size()] == '/');
}

// An absent key and an explicit null both give an empty optional, and the caller decides whether
// the field was required. A value of another type is an error that names its place through at.
error::ReasonResult<std::optional<std::string>> text_at(const Value& o, const char* key, const std::string& at) {
  auto it = o.find(key);
  if (it == o.end() || it->is_null()) return std::optional<std::string>{};
  if (!it->is_string()) return at + "." + key + ": invalid type, expected a string";
  return std::optional<std::string>(it->get<std::string>());
}

// id and source are required, and a null counts as missing. The remaining fields stay empty when
// absent or null, but a wrong type in one of them fails the screen.
error::ReasonResult<Screen> read_screen(const Value& o, const std::string& at) {
  if (!o.is_object()) return at + ": invalid type, expected an object";
  Screen s;
  for (const char* key : {"id", "source"}) {
    auto v = text_at(o, key, at);
    if (!v) return std::move(v).error();
    if (!*v) return "missing field `" + std::string(key) + "` at " + at;
    (std::string(key) == "id" ? s.id : s.source) = std::move(**v);
  }
  struct Opt {
    const char* key;
    std::optional<std::string> Screen::*field;
  };
  for (const Opt& f : {Opt{"title", &Screen::title}, Opt{"base", &Screen::base}, Opt{"head", &Screen::head},
                       Opt{"diff", &Screen::diff}}) {
    auto v = text_at(o, f.key, at);
    if (!v) return std::move(v).error();
    s.*f.field = std::move(*v);
  }
  if (auto r = o.find("diffRatio"); r != o.end() && !r->is_null()) {
    if (!r->is_number()) return at + ".diffRatio: invalid type, expected a number";
    s.diff_ratio = r->get<double>();
  }
  if (auto p = o.find("paths"); p != o.end() && !p->is_null()) {
    if (!p->is_array()) return at + ".paths: invalid type, expected a list";
    // Set before the loop, so an empty list in the manifest stays distinct from no list.
    s.paths.emplace();
    for (const auto& e : *p) {
      if (!e.is_string()) return at + ".paths: invalid type, expected a string";
      s.paths->push_back(e.get<std::string>());
    }
  }
  return s;
}

}  // namespace

// The schema check comes first; read_screen then converts the entries one by one.
error::ErrorResult<std::vector<Screen>> parse_manifest(std::string_view text) {
  VINTREL_TRY(Value doc, checked::document(text, schema::FactsSchema::VisualManifest));
  return checked::list<Screen>(doc, "screens", schema::FactsSchema::VisualManifest, read_screen);
}

// Builds a file name stem from a screen id: letters and digits in lower case, each run of other
// characters as one "-", at most 60 characters, then 8 hex digits of the digest. The digest is
// taken from the id as given, so "Home/Page" and "home page", which share the slug "home-page",
// still get different stems. An id such as "?!" leaves nothing and becomes "screen".
std::string screen_stem(std::string_view id) {
  const std::string lower = vintrel_core::text::lower(id);
  std::string slug;
  for (std::size_t i = 0; i < lower.size();) {
    const unsigned char c = static_cast<unsigned char>(lower[i]);
    std::size_t len = 1;
    if (c >= 0x80) {
      // One separator per character, whatever its length in bytes.
      len = c >= 0xF0 ? 4 : c >= 0xE0 ? 3 : c >= 0xC0 ? 2 : 1;
    }
    if ((c >= '0' && c <= '9') || (c >= 'a' && c <= 'z')) slug.push_back(static_cast<char>(c));
    else if (slug.empty() || slug.back() != '-') slug.push_back('-');
    i += len;
  }
  std::size_t b = slug.find_first_not_of('-');
  slug = b == std::string::npos ? "" : slug.substr(b);
  while (!slug.empty() && slug.back() == '-') slug.pop_back();
  if (slug.size() > 60) slug.resize(60);
  if (slug.empty()) slug = "screen";
  return slug + "-" + vintrel_core::digest::sha256_hex(id).substr(0, 8);
}

// Returns the copy's path relative to the run folder, or null. A null without an error entry means
// that no image was named; each refusal adds its reason to ctx.errors when that is set.
Value copy_screenshot(const CopyContext& ctx, const std::optional<std::string>& image, std::string_view label) {
  if (!image) return Value();
  const std::string& shown = *image;
  auto refuse = [&](const std::string& why) {
    if (ctx.errors) ctx.errors->push_back(shown + ": " + why);
    return Value();
  };
  if (!ctx.visual_dir) return refuse("no run folder to copy it to");
  // A copy starts only while a full image's worth of budget is left, so even the largest image
  // allowed cannot exceed what remains.
  if (!ctx.budget || *ctx.budget < kMaxImageBytes)
    return refuse("not copied, " + std::to_string(kPassBudget) + " bytes of screenshots already copied");
  const auto format = image::image_format(shown);
  if (!format) return refuse("not a png, jpg or webp file");
  const std::string kind(format->name);

  const std::string normal = util::resolve(ctx.base_dir, shown);
  const std::string root = util::resolve("/", ctx.root);
  if (!lies_in(normal, root)) return refuse("outside the tree the manifest was produced in");
  const auto slash = normal.rfind('/');
  const std::string name = normal.substr(slash + 1);
  const std::string parent = slash == 0 ? "/" : normal.substr(0, slash);
  if (normal == "/" || name.empty()) return refuse("not found");
  // The test above compares the paths as written; this one repeats it with symlinks resolved,
  // since a linked folder inside the root can lead out of it. Only the parent is resolved, so a
  // link in the last component is still there for open to notice.
  auto real_root = vintrel_core::platform::real_path(root);
  auto real_parent = vintrel_core::platform::real_path(parent);
  if (!real_root || !real_parent) return refuse("not found");
  if (!lies_in(real_parent->native(), real_root->native()))
    return refuse("outside the tree the manifest was produced in");

  const fs::path source = *real_parent / name;
  // O_NOFOLLOW makes open fail with ELOOP when the last component is a symlink. O_NONBLOCK keeps
  // it from waiting on a FIFO that has no writer, so that the regular-file test below can refuse
  // it.
  const vintrel_core::file::Fd f(::open(source.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC));
  if (f.get() < 0) {
    const int e = errno;
    if (e == ELOOP) return refuse("a symlink, not followed");
    if (e == ENOENT) return refuse("not found");
    return refuse(std::string("cannot open (") + std::strerror(e) + ")");
  }
  struct stat st {};
  // Asked of the open descriptor, so type and size belong to the file being read even if its name
  // comes to point elsewhere.
  if (::fstat(f.get(), &st) != 0) return refuse(std::string("cannot open (") + std::strerror(errno) + ")");
  if (!S_ISREG(st.st_mode)) return refuse("not a regular file");
  const auto size = static_cast<std::uint64_t>(st.st_size);
  if (size > kMaxImageBytes)
    return refuse(std::to_string(size) + " bytes, over the " + std::to_string(kMaxImageBytes) + "-byte cap");
  // The cap is passed again because the file may have grown since its size was taken.
  auto read = vintrel_core::file::read_up_to(f.get(), kMaxImageBytes);
  if (!read) return refuse(std::string("cannot read (") + std::strerror(read.error().code) + ")");
  const std::string bytes = std::move(read).value();
  if (!format->check(image::Bytes(reinterpret_cast<const unsigned char*>(bytes.data()), bytes.size())))
    return refuse("content is not " + kind);

  const fs::path dir(*ctx.visual_dir);
  if (auto made = vintrel_core::file::make_dirs(dir); !made)
    return refuse("cannot create the run folder (" + made.error().text + ")");
  const std::string file = ctx.stem + "-" + std::string(label) + "." + kind;
  if (auto w = vintrel_core::file::write_atomic(dir / file, bytes); !w)
    return refuse("cannot write (" + w.error().text() + ")");
  // If the size of the written file cannot be found, the largest allowed size is charged instead.
  // Refused images cost nothing, as they return before this point.
  std::uint64_t written = kMaxImageBytes;
  struct stat out {};
  if (::lstat((dir / file).c_str(), &out) == 0) written = static_cast<std::uint64_t>(out.st_size);
  *ctx.budget = *ctx.budget > written ? *ctx.budget - written : 0;
  return Value("visual/" + file);
}

std::vector<FactDraft> facts(const std::vector<Screen>& screens, const std::string& manifest_path,
                             const ReaderContext& ctx, std::uint64_t& budget) {
  // A manifest path that begins with "<" stands for output rather than a file, so it has no folder
  // of its own: images are then looked up from ctx.folder and facts point to ".".
  const bool on_stdout = !manifest_path.empty() && manifest_path.front() == '<';
  double threshold = kDefaultThreshold;
  if (ctx.config.visual && ctx.config.visual->threshold) threshold = *ctx.config.visual->threshold;
  const std::string base_dir = on_stdout                        ? ctx.folder
                               : manifest_path.starts_with("/") ? util::dirname(manifest_path)
                                                                : util::dirname(util::join(ctx.folder, manifest_path));
  const std::string display =
      on_stdout ? "."
                : repository_path_or_dot(slashes(util::relative(ctx.folder, util::join(ctx.folder, manifest_path))));
  std::optional<std::string> visual_dir;
  if (ctx.run_dir) visual_dir = util::join(*ctx.run_dir, "visual");

  auto note = [&](std::string reason) {
    return fact_build::unavailable_fact(ctx.collector, FactKind::Visual, std::move(reason), display,
                                        fact_build::AbsenceStatus::Unavailable);
  };
  std::vector<FactDraft> out;
  // Exactly kMaxScreens screens give no note; beyond that the note comes first and the loop stops
  // at the cap.
  if (screens.size() > kMaxScreens)
    out.push_back(note(manifest_path + " lists " + std::to_string(screens.size()) + " screens: only the first " +
                       std::to_string(kMaxScreens) + " are read"));
  for (std::size_t i = 0; i < screens.size() && i < kMaxScreens; ++i) {
    const Screen& s = screens[i];
    if (!s.base && !s.head) {
      out.push_back(note("screen " + s.id + ": no base or head screenshot in " + manifest_path));
      continue;
    }
    // A missing base means added, a missing head removed. With both present, a ratio at or below
    // the threshold drops the screen: under the default, 0.001 is skipped and 0.002 reported.
    // Without a ratio the screen is reported as modified, since nothing shows that it is
    // unchanged.
    Change change = Change::Modified;
    if (!s.base) change = Change::Added;
    else if (!s.head) change = Change::Removed;
    else if (s.diff_ratio && *s.diff_ratio <= threshold) continue;

    std::vector<std::string> errors;
    // The error list is new for each screen, while the budget is the caller's and shrinks from one
    // screen to the next.
    CopyContext copy{visual_dir, &errors, &budget, ctx.folder, base_dir, screen_stem(s.id)};
    const Value base = change == Change::Added ? Value() : copy_screenshot(copy, s.base, "base");
    const Value head = change == Change::Removed ? Value() : copy_screenshot(copy, s.head, "head");
    const Value diff = copy_screenshot(copy, s.diff, "diff");

    Value paths = Value::array();
    if (s.paths)
      for (const auto& p : *s.paths) paths.push_back(slashes(p));
    Value data = Value::object();
    data["screen"] = s.id;
    data["title"] = s.title ? *s.title : s.id;
    data["source"] = s.source;
    data["diffRatio"] = s.diff_ratio ? decimal(*s.diff_ratio) : Value();
    data["threshold"] = decimal(threshold);
    data["base"] = base;
    data["head"] = head;
    data["diff"] = diff;
    data["paths"] = paths;
    data["targeting"] = ctx.untargeted ? "none" : "graph";
    if (ctx.untargeted)
      data["targetingReason"] = ctx.targeting_reason
                                    ? *ctx.targeting_reason
                                    : "the provider does not use {screens-of-changed}: its own list of "
                                      "screens ran";
    if (!errors.empty()) {
      Value e = Value::array();
      for (auto& t : errors) e.push_back(std::move(t));
      data["imageErrors"] = std::move(e);
    }

    FactDraft f;
    f.kind = FactKind::Visual;
    f.subject = s.id;
    f.change = change;
    f.severity_hint = SeverityHint::Info;
    // The first listed path is the one the fact points to, then the manifest itself; either
    // becomes "." when it is not a repository path.
    f.source.path = !paths.empty() ? repository_path_or_dot(paths[0].get<std::string>())
                    : on_stdout    ? std::string(".")
                                   : repository_path_or_dot(slashes(manifest_path));
    f.tool = "vintrel/visual-manifest";
    f.data = std::move(data);
    out.push_back(std::move(f));
  }
  return out;
}

}  // namespace vintrel_facts::readers::visual
