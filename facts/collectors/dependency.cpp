/*
 * Compares the dependency manifests touched by a change and turns their differences into fact
 * drafts. The collector asks for both sides in one batch and gives collect_files() a reader over
 * the result. That function chooses the parser by file name, reads the two texts into maps,
 * compares them and builds the drafts: one summary for a lock file, one draft per dependency for
 * other manifests. A side that read_manifest() refuses yields an unavailable fact, and the
 * remaining files are still processed.
 */
#include "facts/collectors/dependency.hpp"

#include <algorithm>
#include <functional>

#include "facts/context/context.hpp"
#include "facts/collectors/common.hpp"
#include "facts/collectors/factories.hpp"
#include "facts/util.hpp"

namespace vintrel_facts::collectors::dependency {

namespace model = vintrel_core::model;
using vintrel_core::json::Value;

namespace {

constexpr std::string_view kName = "dependency";

constexpr std::string_view kUnreadLocks[] = {"go.sum",       "uv.lock",       "bun.lock",    "yarn.lock",
                                             "bun.lockb",    "Cargo.lock",    "poetry.lock", "Gemfile.lock",
                                             "Pipfile.lock", "pnpm-lock.yaml"};

std::string file_name(std::string_view path) {
  const auto slash = path.rfind('/');
  return std::string(slash == std::string_view::npos ? path : path.substr(slash + 1));
}

FactDraft unavailable(std::string reason, const std::string& path) {
  return unavailable_fact(kName, model::FactKind::Dependency, std::move(reason), path, AbsenceStatus::Unavailable);
}

// Cuts a list at kMaxListed. The caller sorts before the summary is built, so the keys kept are
// the first in order and not an arbitrary choice.
Value first_keys(const std::vector<std::string>& keys) {
  Value out = Value::array();
  for (std::size_t i = 0; i < keys.size() && i < kMaxListed; ++i) out.push_back(keys[i]);
  return out;
}

FactDraft lock_summary(const changes::FileChange& file, ManifestKind kind, const MapDiff& diff) {
  Value data = Value::object();
  data["lockfile"] = true;
  // The three counts come from the whole diff and stay exact when the lists below are cut: 350
  // added packages give 350 here and 200 names.
  data["added"] = diff.added.size();
  data["removed"] = diff.removed.size();
  data["changed"] = diff.changed.size();
  data["addedPackages"] = first_keys(diff.added);
  data["removedPackages"] = first_keys(diff.removed);
  Value changed = Value::array();
  for (std::size_t i = 0; i < diff.changed.size() && i < kMaxListed; ++i) {
    Value c = Value::object();
    c["name"] = diff.changed[i].key;
    c["from"] = diff.changed[i].from;
    c["to"] = diff.changed[i].to;
    changed.push_back(std::move(c));
  }
  data["changedPackages"] = std::move(changed);
  data["truncated"] = diff.added.size() + diff.removed.size() + diff.changed.size() > kMaxListed;
  if (kind == ManifestKind::ComposerLock) data["ecosystem"] = "php";
  // A status other than added or removed, such as a rename, is reported as modified.
  const Change change = file.status == Change::Added     ? Change::Added
                        : file.status == Change::Removed ? Change::Removed
                                                         : Change::Modified;
  return builtin_fact(model::FactKind::Dependency, file.path, change, std::move(data), model::SeverityHint::Info,
                      file.path, kName);
}

}  // namespace

std::optional<ManifestKind> manifest_kind(std::string_view name) {
  if (name == "package.json") return ManifestKind::PackageJson;
  if (name == "pyproject.toml") return ManifestKind::Pyproject;
  if (name == "go.mod") return ManifestKind::GoMod;
  if (name == "package-lock.json" || name == "npm-shrinkwrap.json") return ManifestKind::NpmLock;
  if (name == "composer.json") return ManifestKind::ComposerJson;
  if (name == "composer.lock") return ManifestKind::ComposerLock;
  // Project files have free names, so they match by suffix, and case matters: "App.csproj" is
  // recognised, "App.CSPROJ" is not.
  if (name.size() >= 7 && name.ends_with(".csproj")) return ManifestKind::Csproj;
  return std::nullopt;
}

bool unread_lock(std::string_view name) {
  return std::find(std::begin(kUnreadLocks), std::end(kUnreadLocks), name) != std::end(kUnreadLocks);
}

std::string_view ecosystem(ManifestKind kind) {
  switch (kind) {
    case ManifestKind::PackageJson:
    case ManifestKind::NpmLock: return "npm";
    case ManifestKind::Pyproject: return "python";
    case ManifestKind::GoMod: return "go";
    case ManifestKind::ComposerJson:
    case ManifestKind::ComposerLock: return "php";
    case ManifestKind::Csproj: return "nuget";
  }
  // The switch covers each kind that manifest_kind() returns; this line gives any other value a
  // defined result.
  return "npm";
}

// Versions are compared as plain text, so "1.0" against "^1.0" is a change and no upgrade or
// downgrade is inferred. With base {a: 1, b: 1} and head {a: 2, c: 1}, c is added, b is removed
// and a is changed from 1 to 2.
MapDiff diff_maps(const DependencyMap& base, const DependencyMap& head) {
  MapDiff d;
  for (const auto& [key, version] : head.entries()) {
    const std::string* was = base.find(key);
    if (!was) d.added.push_back(key);
    else if (*was != version) d.changed.push_back({key, *was, version});
  }
  for (const auto& [key, version] : base.entries())
    if (!head.find(key)) d.removed.push_back(key);
  return d;
}

FactDraft dependency_fact(const std::string& path, ManifestKind kind, const std::string& key, Change change,
                          const std::optional<std::string>& before, const std::optional<std::string>& after) {
  // Only the first colon separates section and name: "dev:x:y" gives section "dev" and name "x:y",
  // and a key without a colon is a name as a whole.
  const auto colon = key.find(':');
  const std::string section = colon == std::string::npos ? "require" : key.substr(0, colon);
  const std::string name = colon == std::string::npos ? key : key.substr(colon + 1);
  Value data = Value::object();
  data["manifest"] = path;
  data["section"] = section;
  data["ecosystem"] = std::string(ecosystem(kind));
  FactDraft f =
      builtin_fact(model::FactKind::Dependency, name, change, std::move(data),
                   change == Change::Removed ? model::SeverityHint::Dangerous : model::SeverityHint::Info, path, kName);
  f.before = before ? Value(*before) : Value(nullptr);
  f.after = after ? Value(*after) : Value(nullptr);
  return f;
}

std::vector<FactDraft> collect_files(
    const std::vector<changes::FileChange>& files,
    const std::function<std::optional<std::string>(bool base, const std::string& path)>& read) {
  std::vector<FactDraft> out;
  for (const auto& file : files) {
    const std::string name = file_name(file.path);
    // This test comes before manifest_kind(), which knows none of these names: the other way round
    // the file would be dropped without a word instead of being reported.
    if (unread_lock(name)) {
      out.push_back(
          unavailable("package-level diff of " + name + " not implemented in v0 (" + file.path + ")", file.path));
      continue;
    }
    const auto kind = manifest_kind(name);
    if (!kind) continue;
    std::optional<std::string> base_text;
    std::optional<std::string> head_text;
    // A renamed file is read at base under its old path, while its kind comes from the new name
    // and applies to both sides. An added file has no base to ask for and a removed one no head,
    // so that text stays empty.
    if (file.status != Change::Added) base_text = read(true, file.old_path.value_or(file.path));
    if (file.status != Change::Removed) head_text = read(false, file.path);
    const auto base = read_manifest(*kind, base_text);
    const auto head = read_manifest(*kind, head_text);
    if (!base || !head) {
      // One fact is given per file even if both sides fail, and it then names the base. The text
      // chosen below belongs to the same side, so the version 1 reason is given only for the side
      // that is reported.
      const std::string side = base ? "head" : "base";
      const auto& text = base ? head_text : base_text;
      if (*kind == ManifestKind::NpmLock && text && npm_lock_v1(*text))
        out.push_back(unavailable(
            file.path + " on " + side + " is a version 1 lockfile: version 1 lockfiles are not read", file.path));
      else out.push_back(unavailable("cannot parse " + file.path + " on " + side, file.path));
      continue;
    }
    MapDiff diff = diff_maps(*base, *head);
    // Sorting must come before the lock summary, which keeps only the first names of each list.
    // Changed keys are ordered by locale_less(), and the stable sort leaves keys it holds equal in
    // head order.
    std::sort(diff.added.begin(), diff.added.end());
    std::sort(diff.removed.begin(), diff.removed.end());
    std::stable_sort(diff.changed.begin(), diff.changed.end(),
                     [](const Changed& a, const Changed& b) { return util::locale_less(a.key, b.key); });
    if (*kind == ManifestKind::NpmLock || *kind == ManifestKind::ComposerLock) {
      out.push_back(lock_summary(file, *kind, diff));
      continue;
    }
    // Added keys were taken from the head map and removed ones from the base map, so the lookups
    // dereferenced below find their entry.
    for (const auto& key : diff.added)
      out.push_back(dependency_fact(file.path, *kind, key, Change::Added, std::nullopt, *head->find(key)));
    for (const auto& key : diff.removed)
      out.push_back(dependency_fact(file.path, *kind, key, Change::Removed, *base->find(key), std::nullopt));
    for (const auto& c : diff.changed)
      out.push_back(dependency_fact(file.path, *kind, c.key, Change::Modified, c.from, c.to));
  }
  return out;
}

}  // namespace vintrel_facts::collectors::dependency

namespace vintrel_facts::collectors {

namespace {

// Feeds collect_files() from one batch read, so that a change with many manifests does not need a
// separate git read for each text.
class DependencyCollector final : public context::Collector {
 public:
  std::string_view name() const override { return "dependency"; }
  FactKind kind() const override { return FactKind::Dependency; }
  context::ProviderMode provider_mode() const override { return context::ProviderMode::Alongside; }

  vintrel_core::error::ErrorResult<context::Collected> collect(
      const context::Context& ctx, const std::vector<context::FileChange>& files) const override {
    // The manifests of both sides in one read; one that read fails is read again alone.
    std::vector<std::pair<std::string, std::vector<std::string>>> asks{{ctx.base, {}}, {ctx.head, {}}};
    for (const auto& file : files) {
      const std::string name = dependency::file_name(file.path);
      // The same names are passed over here as in collect_files(), and the paths follow the same
      // old and new path rule. A path left out here would still be read, but by a call of its own.
      if (dependency::unread_lock(name) || !dependency::manifest_kind(name)) continue;
      if (file.status != dependency::Change::Added) asks[0].second.push_back(file.old_path.value_or(file.path));
      if (file.status != dependency::Change::Removed) asks[1].second.push_back(file.path);
    }
    auto texts = ctx.files_at_each(asks);
    // Index 0 is the base and index 1 the head, in the order of the batch request. A failed batch
    // or a path missing from its side falls through to a single read. The lambda refers to local
    // variables, which is sound because collect_files() finishes with it before returning.
    auto read = [&](bool base, const std::string& path) -> std::optional<std::string> {
      if (texts) {
        const auto& side = texts.value()[base ? 0 : 1];
        if (const auto it = side.find(path); it != side.end()) return it->second;
      }
      return ctx.git.file_at(base ? ctx.base : ctx.head, path);
    };
    return context::Collected{dependency::collect_files(files, read), std::nullopt};
  }
};

}  // namespace

CollectorPtr make_dependency() { return std::make_unique<DependencyCollector>(); }

}  // namespace vintrel_facts::collectors
