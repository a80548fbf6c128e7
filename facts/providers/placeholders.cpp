/*
 * Fills the placeholders in a provider's command arguments and works out which screens a change
 * calls for. `expand_argument` scans an argument once from left to right, copying literal text and
 * substituting the names it knows. The base worktree and the profile folder are created on first
 * use and stored through pointers in `ArgumentValues`, so later expansions reuse them.
 * `screens_of_changed` prefers the module-graph facts gathered earlier and falls back to the
 * declared screens, giving paths in the form that `{screens-of-changed}` inserts.
 */
#include "facts/providers/placeholders.hpp"

#include <algorithm>
#include <array>
#include <set>

#include "core/glob.hpp"
#include "facts/context/context.hpp"

namespace vintrel_facts::providers {

namespace {

// A name missing from this table is left in the argument as literal text. `placeholder_at` returns
// views into the table, which lives as long as the program.
constexpr std::array<std::string_view, 8> kNames = {"base",     "head",    "tree",    "file",
                                                    "basefile", "vintrel", "profile", "screens-of-changed"};

// A value that would read as an option is written as a relative path.
std::string not_option(const std::string& v) { return !v.empty() && v[0] == '-' ? "./" + v : v; }

// The name of the placeholder that starts at `i` ('{'), or empty.
std::string_view placeholder_at(std::string_view arg, std::size_t i) {
  const auto close = arg.find('}', i + 1);
  if (close == std::string_view::npos) return {};
  const std::string_view name = arg.substr(i + 1, close - i - 1);
  for (const auto n : kNames)
    if (n == name) return n;
  return {};
}

// `path` relative to `folder`, resolving "." and "..".
std::string relative_to(const std::string& path, const std::string& folder) {
  // Works on the text alone, without touching the disk or following links: "app/s/a.tsx" from
  // "app" gives "s/a.tsx", and "web/a.tsx" from "app" gives "../web/a.tsx".
  return fs::path(path).lexically_normal().lexically_relative(fs::path(folder).lexically_normal()).generic_string();
}

}  // namespace

bool mentions(std::string_view arg, std::string_view name) {
  for (std::size_t i = arg.find('{'); i != std::string_view::npos; i = arg.find('{', i + 1)) {
    if (placeholder_at(arg, i) == name) return true;
  }
  return false;
}

std::optional<fs::path> program_folder() {
  std::error_code ec;
  // The error-code overload reports failure without throwing, so a system without this link gives
  // none.
  const fs::path exe = fs::read_symlink("/proc/self/exe", ec);
  if (ec || exe.empty()) return std::nullopt;
  return exe.parent_path();
}

// `from` marks the end of the last placeholder replaced. For "--in={tree}/{x}" with tree "/t", the
// brace at 5 appends "--in=" and "/t" and sets `from` to 11; "{x}" is unknown and skipped, so the
// tail "/{x}" is appended at the end, giving "--in=/t/{x}".
vintrel_core::error::Result<std::string, Failed> expand_argument(std::string_view arg, ArgumentValues& v) {
  std::string out;
  std::size_t from = 0;
  for (std::size_t i = arg.find('{'); i != std::string_view::npos; i = arg.find('{', i + 1)) {
    const std::string_view name = placeholder_at(arg, i);
    if (name.empty()) continue;
    out.append(arg.substr(from, i - from));
    from = i + name.size() + 2;
    if (name == "base") {
      if (!*v.base_tree) {
        auto made = v.trees->worktree_at(v.base_revision);
        if (!made) return Failed{"cannot create a worktree of base: " + first_line(made.error())};
        *v.base_tree = *made;
      }
      out += v.base_tree->value().string();
    } else if (name == "head") {
      out += v.head_tree.string();
    } else if (name == "tree") {
      out += v.tree.string();
    } else if (name == "file") {
      // Without a file the placeholder expands to nothing and the rest of the argument stays.
      if (v.file) out += not_option(*v.file);
    } else if (name == "basefile") {
      if (v.base_file) out += not_option(*v.base_file);
    } else if (name == "vintrel") {
      if (const auto f = program_folder()) out += f->string();
    } else if (name == "profile") {
      // The conditional yields a temporary optional; binding it to a const reference keeps it
      // alive to the end of this block.
      const auto& files = v.config ? v.config->profile_files : std::nullopt;
      if (!files || files->empty()) {
        return Failed{"{profile} is only set for a provider declared by a profile"};
      }
      if (!*v.profile_folder) {
        auto made = v.trees->folder("vintrel-profile-");
        if (!made) return Failed{made.error()};
        std::map<std::string, std::optional<std::string>> texts(files->begin(), files->end());
        // The folder is stored only once its files are written. After a failed write the slot
        // stays empty, so a later run cannot pick up a half-filled folder.
        if (auto failed = write_files(*made, texts)) return Failed{*failed};
        *v.profile_folder = *made;
      }
      out += v.profile_folder->value().string();
    } else {  // screens-of-changed inside a longer argument
      for (std::size_t s = 0; s < v.screens.size(); ++s) {
        if (s) out += ',';
        out += v.screens[s];
      }
    }
    // The loop resumes just past the closing brace. The search runs over `arg`, not `out`, so a
    // substituted value that itself contains "{head}" is not expanded again.
    i = from - 1;
  }
  out.append(arg.substr(std::min(from, arg.size())));
  return out;
}

vintrel_core::error::Result<Screens, Failed> screens_of_changed(
    const vintrel_core::model::CollectorConfig& config, const context::Context& ctx,
    const std::vector<vintrel_core::model::FactDraft>& earlier, std::string_view label) {
  // An empty `screens` list counts as undeclared and falls back to `files`. With neither, the
  // globs are empty and no screen can be selected.
  std::vector<std::string> globs;
  if (config.screens && !config.screens->empty()) {
    globs = *config.screens;
  } else if (config.files) {
    globs = *config.files;
  }
  const auto matcher = vintrel_core::glob::Matcher::lenient(globs);
  const auto& tracked = ctx.head_files();
  // Holds views into the context's list of head files, which must not change while this set is in
  // use.
  const std::set<std::string_view> at_head(tracked.begin(), tracked.end());
  const auto declared = [&] {
    std::vector<std::string> all;
    if (globs.empty()) return all;
    for (const auto& f : tracked)
      if (matcher.matches(f)) all.push_back(f);
    std::sort(all.begin(), all.end());
    return all;
  };

  Screens out;
  std::vector<const vintrel_core::model::FactDraft*> graph;
  for (const auto& f : earlier)
    if (f.kind == vintrel_core::model::FactKind::ModuleGraph) graph.push_back(&f);
  if (!graph.empty()) {
    std::vector<std::string> reached;
    std::set<std::string> seen;
    const auto reach = [&](const std::string& p) {
      if (seen.insert(p).second) reached.push_back(p);
    };
    for (const auto* f : graph) {
      const auto* data = f->data && f->data->is_object() ? &*f->data : nullptr;
      // A removed module is not itself a candidate, but the modules it impacted still are, so
      // their screens get captured.
      if (f->change != vintrel_core::model::Change::Removed) {
        if (data && data->contains("path") && (*data)["path"].is_string()) {
          reach((*data)["path"].get<std::string>());
        } else {
          reach(f->subject);
        }
      }
      if (data && data->contains("impacted") && (*data)["impacted"].is_array()) {
        for (const auto& p : (*data)["impacted"])
          if (p.is_string()) reach(p.get<std::string>());
      }
    }
    // Reached paths count only if they exist at head and match the globs, which drops ordinary
    // modules and deleted files.
    for (const auto& p : reached)
      if (!globs.empty() && at_head.count(p) && matcher.matches(p)) out.screens.push_back(p);
    std::sort(out.screens.begin(), out.screens.end());
    if (out.screens.empty()) {
      out.screens = declared();
      out.note = "the module graph reaches no screen from the changed files: the declared screens ran";
    } else {
      out.targeted = true;
    }
  } else {
    out.screens = declared();
    out.note = "no module-graph fact: the declared screens ran";
  }
  // Rewriting comes after matching because the globs and head files are compared by the paths git
  // lists. The option guard comes last, since removing the folder can expose a dash: "app/-a.tsx"
  // from "app" becomes "-a.tsx", then "./-a.tsx".
  for (auto& s : out.screens) {
    if (config.cwd) s = relative_to(s, *config.cwd);
    s = not_option(s);
  }
  // Only the fallback can leave this empty, as a targeted list holds at least one screen.
  if (out.screens.empty()) {
    return Failed{"no head file matches " + std::string(label) + ".screens (or files): nothing to capture"};
  }
  return out;
}

}  // namespace vintrel_facts::providers
