// File predicates, test pairing, units and areas of the doors map, and the file stem key.
#include "view/skeleton/doors/units.hpp"

#include <algorithm>
#include <array>
#include <optional>

#include "core/text.hpp"
#include "view/skeleton/doors.hpp"
#include "view/skeleton/doors/access.hpp"
#include "view/skeleton/json_read.hpp"

namespace vintrel_view::skeleton {

namespace text = vintrel_core::text;
using vintrel_core::diff::DiffStatus;
using vintrel_core::diff::FileDiff;

namespace {

std::string_view file_name(std::string_view path) {
  return path.substr(path.rfind('/') + 1);  // npos + 1 == 0
}

/// The stem of a file name by the test rule: up to the first ".", the whole name for a
/// dot-file.
std::string_view test_rule_stem(std::string_view name) {
  std::string_view stem = name.substr(0, name.find('.'));
  return stem.empty() ? name : stem;
}

/// Whether a "/"-separated segment of `folder` is one of `names`.
template <std::size_t N>
bool has_segment(std::string_view folder, const std::array<std::string_view, N>& names) {
  std::size_t start = 0;
  while (start <= folder.size()) {
    std::size_t end = folder.find('/', start);
    if (end == std::string_view::npos) end = folder.size();
    std::string_view seg = folder.substr(start, end - start);
    if (std::find(names.begin(), names.end(), seg) != names.end()) return true;
    start = end + 1;
  }
  return false;
}

/// The folder part of a path (before its last "/"), empty when it has none.
std::string_view folder_part(std::string_view path) {
  auto slash = path.rfind('/');
  return slash == std::string_view::npos ? std::string_view() : path.substr(0, slash);
}

}  // namespace

std::string stem_key(std::string_view path) {
  std::string_view name = file_name(path);
  std::string_view stem = name.substr(0, name.find('.'));
  std::size_t lead = 0;
  while (lead < stem.size() && ((stem[lead] >= '0' && stem[lead] <= '9') || stem[lead] == '-' || stem[lead] == '_')) {
    ++lead;
  }
  if (lead == stem.size()) return std::string(stem);
  return std::string(stem.substr(lead));
}

bool is_migration_path(std::string_view path) {
  const std::string lower = text::ascii_lower(path);
  // Drizzle keeps its journal and the snapshots of the schema beside the migrations, in meta/.
  if (file_name(folder_part(lower)) == "meta" && lower.ends_with(".json")) return false;
  return lower.find("migration") != std::string::npos || lower.starts_with("migrate/") ||
         lower.find("/migrate/") != std::string::npos || lower.starts_with("alembic/versions/") ||
         lower.find("/alembic/versions/") != std::string::npos;
}

namespace {

/// The name of an Alembic migration's file: what follows its revision (twelve hexadecimal digits
/// and "_", at the start or after a leading run of date digits, a file template that dates the
/// revision), or the revision itself when nothing follows. Nothing for another name.
std::optional<std::string_view> after_revision(std::string_view stem) {
  constexpr std::size_t kRevision = 12;
  const auto hex = [](char c) { return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f'); };
  for (std::size_t at = 0; at < stem.size();) {
    if (stem.size() >= at + kRevision && std::all_of(stem.begin() + at, stem.begin() + at + kRevision, hex) &&
        (stem.size() == at + kRevision || stem[at + kRevision] == '_')) {
      if (stem.size() > at + kRevision + 1) return stem.substr(at + kRevision + 1);
      return stem.substr(at, kRevision);
    }
    // The next start: past the next "-" or "_" of the leading run of digits.
    std::size_t next = at;
    while (next < stem.size() && stem[next] >= '0' && stem[next] <= '9') ++next;
    if (next == stem.size() || (stem[next] != '-' && stem[next] != '_')) break;
    at = next + 1;
  }
  return std::nullopt;
}

}  // namespace

std::string migration_name(std::string_view path) {
  std::string_view name = file_name(path);
  const std::string stem = text::ascii_lower(name.substr(0, name.find('.')));
  const std::string_view folder = file_name(folder_part(path));
  if ((stem == "migration" || stem == "up" || stem == "down") && !folder.empty()) return std::string(folder);
  // Alembic names a migration's file after its revision, twelve hexadecimal digits the digit rule
  // of the stem key would only cut into: the name is what follows it.
  if (folder == "versions")
    if (const auto rest = after_revision(name.substr(0, name.find('.')))) return std::string(*rest);
  return stem_key(path);
}

std::string test_stem(std::string_view path) {
  std::string stem(test_rule_stem(file_name(path)));
  if (text::char_count(stem) >= 5 && stem.starts_with("test_")) stem.erase(0, 5);
  if (text::char_count(stem) >= 5) {
    static constexpr std::array<std::string_view, 7> kMarkers = {"Tests", "Test",  "Spec", "_test",
                                                                 "_spec", "-test", "-spec"};
    for (std::string_view m : kMarkers) {
      if (stem.ends_with(m) && text::char_count(stem) > m.size()) {
        stem.resize(stem.size() - m.size());
        break;
      }
    }
  }
  return stem;
}

bool is_test_file(const Inputs& inputs, std::string_view path) {
  if (doors::access::in_test_paths(inputs, path)) return true;
  if (doors::access::classifier_test(inputs, path)) return true;
  std::string_view name = file_name(path);
  if (test_stem(path) != test_rule_stem(name)) return true;
  if (name.find(".test.") != std::string_view::npos || name.find(".spec.") != std::string_view::npos) {
    return true;
  }
  static constexpr std::array<std::string_view, 4> kFolders = {"__tests__", "tests", "test", "spec"};
  return has_segment(path, kFolders);
}

std::string file_category(const Inputs& inputs, std::string_view path) {
  const FactList& of = inputs.facts.of(FactKind::DiffComposition, path);
  if (!of.empty())
    if (auto c = read::text(of.front()->data, "category")) return std::string(*c);
  return doors::access::classifier_category(inputs, path);
}

std::pair<std::vector<const FileDiff*>, std::vector<const FileDiff*>> split_tests(
    const Inputs& inputs, const std::vector<const FileDiff*>& files) {
  std::pair<std::vector<const FileDiff*>, std::vector<const FileDiff*>> out;
  for (const FileDiff* f : files) {
    (is_test_file(inputs, f->path) ? out.first : out.second).push_back(f);
  }
  return out;
}

}  // namespace vintrel_view::skeleton

namespace vintrel_view::skeleton::doors {

namespace text = vintrel_core::text;
using vintrel_core::diff::DiffStatus;
using vintrel_core::diff::FileDiff;

Categories::Categories(const Inputs& inputs) : inputs_(inputs) {
  for (const Fact* f : access::facts_of(inputs, FactKind::DiffComposition)) {
    if (by_fact_.count(f->subject) || seen_.count(f->subject)) continue;
    if (auto c = read::text(f->data, "category")) {
      by_fact_.emplace(std::string(f->subject), *c);
    } else {
      seen_.emplace(f->subject);
    }
  }
}

std::string Categories::of(std::string_view path) const {
  if (auto it = by_fact_.find(path); it != by_fact_.end()) return std::string(it->second);
  return access::classifier_category(inputs_, path);
}

std::string_view parent_dir(std::string_view path) {
  auto slash = path.rfind('/');
  return slash == std::string_view::npos ? std::string_view(".") : path.substr(0, slash);
}

bool is_schedule_line(std::string_view line) {
  std::string_view s = text::trim(line);
  while (s.starts_with("- ")) s.remove_prefix(2);
  s = text::trim(s);
  // The key `schedule` counts with its value on the line (a CronJob's `schedule: "*/5 * * * *"`)
  // or below it.
  return s == "kind: CronJob" || s.starts_with("cron:") || s.starts_with("schedule:");
}

bool is_scheduled_yaml(const FileDiff& file) {
  std::string lower = text::ascii_lower(file.path);
  if (!lower.ends_with(".yml") && !lower.ends_with(".yaml")) return false;
  for (const auto& h : file.hunks) {
    for (const auto& l : h.lines) {
      if (is_schedule_line(l.code)) return true;
    }
  }
  return false;
}

bool is_task_path(std::string_view path) {
  static constexpr std::array<std::string_view, 12> kFolders = {"job",       "jobs",      "cron",       "crons",
                                                                "worker",    "workers",   "queues",     "consumer",
                                                                "consumers", "scheduler", "schedulers", "listeners"};
  std::string lower = text::ascii_lower(path);
  if (has_segment(folder_part(lower), kFolders)) return true;
  std::string_view name = file_name(path);
  std::string_view stem = name.substr(0, name.find('.'));
  static constexpr std::array<std::string_view, 10> kSuffixes = {
      "Job", "Worker", "Consumer", "Cron", "Scheduler", "Listener", "_job", "_worker", "_consumer", "-worker"};
  for (std::string_view s : kSuffixes) {
    if (stem.size() > s.size() && stem.ends_with(s)) return true;
  }
  return false;
}

bool is_command_path(std::string_view path) {
  static constexpr std::array<std::string_view, 7> kFolders = {"script", "scripts", "console", "commands",
                                                               "bin",    "cmd",     "cli"};
  std::string lower = text::ascii_lower(path);
  if (has_segment(folder_part(lower), kFolders)) return true;
  if (lower.find("management/commands/") != std::string::npos) return true;
  std::string_view name = file_name(lower);
  return (text::char_count(name) > 3 && name.starts_with("cli.")) || name == "__main__.py";
}

namespace {

struct Group {
  std::string key;
  std::vector<const FileDiff*> files;
};

/// What the unit records read besides their group.
struct UnitFacts {
  std::map<std::string, std::pair<std::string_view, std::string_view>> routes;  // path -> subject, type
  std::set<std::string, std::less<>> schema_subjects;
  std::set<std::string, std::less<>> api_paths;
  bool folders = false;
};

std::uint64_t lines_of(const FileDiff& f) { return std::uint64_t(f.added) + f.removed; }

Unit make_unit(const Inputs& inputs, const Group& g, const UnitFacts& uf) {
  std::vector<const FileDiff*> others;
  for (const FileDiff* f : g.files) {
    if (!is_test_file(inputs, f->path)) others.push_back(f);
  }
  // Test files only ever join a group that holds a source file, so `others` is never empty;
  // the first file stands in should that change.
  const FileDiff* main = g.files.front();
  if (!others.empty()) {
    main = others.front();
    for (const FileDiff* f : others) {
      if (lines_of(*f) > lines_of(*main) || (lines_of(*f) == lines_of(*main) && f->path > main->path)) {
        main = f;
      }
    }
  }
  Unit u;
  u.key = g.key;
  u.path = main->path;
  for (const FileDiff* f : g.files) {
    u.files.push_back(f->path);
    u.weight += lines_of(*f);
  }
  const auto& basis = others.empty() ? g.files : others;
  bool all_added =
      std::all_of(basis.begin(), basis.end(), [](const FileDiff* f) { return f->status == DiffStatus::Added; });
  bool all_removed =
      std::all_of(basis.begin(), basis.end(), [](const FileDiff* f) { return f->status == DiffStatus::Deleted; });
  u.change = all_added ? "added" : all_removed ? "removed" : "modified";

  auto by_name = [&](const FileDiff& f) {
    u.label = unit_name(f.path);
    u.kind = is_task_path(f.path) || is_scheduled_yaml(f) ? "job" : "module";
  };
  if (uf.folders) {
    u.label = g.key == "." ? std::string("racine du dépôt") : g.key;
    u.kind = "module";
    return u;
  }
  if (others.empty()) {
    by_name(*main);
    return u;
  }
  for (const FileDiff* f : others) {
    auto it = uf.routes.find(f->path);
    if (it == uf.routes.end()) continue;
    auto [subject, type] = it->second;
    if (type == "api") {
      u.label = "Route API " + std::string(subject);
      u.kind = "endpoint";
    } else if (type == "layout") {
      u.label = "Mise en page " + std::string(subject);
      u.kind = "module";
    } else {
      u.label = "Écran " + std::string(subject);
      u.kind = "screen";
    }
    return u;
  }
  bool schema_file = std::any_of(others.begin(), others.end(),
                                 [&](const FileDiff* f) { return uf.schema_subjects.count(f->path) > 0; });
  if (schema_file && is_migration_path(main->path)) {
    u.label = "Migration " + migration_name(main->path);
    u.kind = "job";
    return u;
  }
  bool api_file =
      std::any_of(others.begin(), others.end(), [&](const FileDiff* f) { return uf.api_paths.count(f->path) > 0; });
  if (api_file) {
    u.label = "Schéma " + std::string(file_name(main->path));
    u.kind = "endpoint";
    return u;
  }
  by_name(*main);
  return u;
}

void add_listed(UnitFacts& uf, const Fact& f, std::string_view key) {
  const Value* list = read::array(f.data, key);
  if (!list) return;
  std::string_view type = read::text(f.data, "type").value_or("page");
  for (const Value& p : *list) {
    if (p.is_string()) uf.routes.emplace(p.get<std::string>(), std::make_pair(f.subject, type));
  }
}

}  // namespace

std::vector<Unit> units(const Inputs& inputs) {
  UnitFacts uf;
  for (const Fact* f : access::facts_of(inputs, FactKind::Route)) {
    add_listed(uf, *f, "files");
    add_listed(uf, *f, "baseFiles");
  }
  for (const Fact* f : access::facts_of(inputs, FactKind::DataSchema)) uf.schema_subjects.emplace(f->subject);
  for (const Fact* f : access::facts_of(inputs, FactKind::ApiContract)) {
    if (f->path) uf.api_paths.emplace(*f->path);
  }

  Categories categories(inputs);
  std::vector<const FileDiff*> kept;
  for (const FileDiff* f : access::files_of(inputs)) {
    if (access::is_generated(inputs, f->path)) continue;
    std::string cls = access::classifier_category(inputs, f->path);
    if (cls == "generated" || cls == "lockfile") continue;
    std::string cat = categories.of(f->path);
    if (cat == "docs" || cat == "lockfile" || cat == "generated" || cat == "off-scope") continue;
    if (cat == "config" && !uf.api_paths.count(f->path) && !uf.schema_subjects.count(f->path) &&
        !uf.routes.count(f->path) && !is_scheduled_yaml(*f)) {
      continue;
    }
    kept.push_back(f);
  }

  auto [tests, others] = split_tests(inputs, kept);
  // Groups are found by key through an index, so that a change of many files stays linear.
  std::vector<Group> groups;
  TextMap<std::size_t> by_key;
  for (const FileDiff* f : others) {
    std::string key = std::string(parent_dir(f->path)) + "/" + test_stem(f->path);
    auto [it, fresh] = by_key.emplace(key, groups.size());
    if (fresh) {
      groups.push_back(Group{std::move(key), {f}});
    } else {
      groups[it->second].files.push_back(f);
    }
  }
  // The groups by the last segment of their key: a test joins the one group of its stem.
  TextMap<std::vector<std::size_t>> by_stem;
  for (std::size_t i = 0; i < groups.size(); ++i) {
    const std::string& key = groups[i].key;
    by_stem[key.substr(key.rfind('/') + 1)].push_back(i);
  }
  for (const FileDiff* t : tests) {
    auto it = by_stem.find(test_stem(t->path));
    if (it != by_stem.end() && it->second.size() == 1) groups[it->second.front()].files.push_back(t);
  }
  if (groups.size() > 10) {
    std::vector<Group> merged;
    TextMap<std::size_t> by_folder;
    for (Group& g : groups) {
      std::string folder(parent_dir(g.files.front()->path));
      auto [it, fresh] = by_folder.emplace(folder, merged.size());
      if (fresh) {
        merged.push_back(Group{std::move(folder), std::move(g.files)});
      } else {
        auto& files = merged[it->second].files;
        files.insert(files.end(), g.files.begin(), g.files.end());
      }
    }
    groups = std::move(merged);
    uf.folders = true;
  }

  std::vector<Unit> out;
  for (const Group& g : groups) out.push_back(make_unit(inputs, g, uf));
  std::stable_sort(out.begin(), out.end(), [](const Unit& a, const Unit& b) {
    if (a.weight != b.weight) return a.weight > b.weight;
    return a.key < b.key;
  });
  if (out.size() > 10) out.resize(10);
  return out;
}

namespace {

bool is_source_root(std::string_view seg) {
  static constexpr std::array<std::string_view, 8> kRoots = {"src",  "app",    "lib",    "main",
                                                             "java", "source", "kotlin", "sources"};
  std::string lower = text::ascii_lower(seg);
  return std::find(kRoots.begin(), kRoots.end(), lower) != kRoots.end();
}

std::string area_name(std::string_view path) {
  std::string_view folder = parent_dir(path);
  std::vector<std::string_view> segs;
  std::size_t start = 0;
  while (true) {
    std::size_t end = folder.find('/', start);
    segs.push_back(folder.substr(start, end == std::string_view::npos ? end : end - start));
    if (end == std::string_view::npos) break;
    start = end + 1;
  }
  std::size_t count = 0;
  while (count < segs.size() && !segs[count].empty() && is_source_root(segs[count])) ++count;
  std::size_t take = std::min(count + 1, segs.size());
  std::string out;
  for (std::size_t i = 0; i < take; ++i) {
    if (i) out += "/";
    out += segs[i];
  }
  return out;
}

struct Area {
  std::string name;
  std::vector<std::size_t> units;
  std::uint64_t weight = 0;
};

void add_to(std::vector<Area>& areas, std::string name, const std::vector<std::size_t>& idx, std::uint64_t weight) {
  auto it = std::find_if(areas.begin(), areas.end(), [&](const Area& a) { return a.name == name; });
  if (it == areas.end()) {
    areas.push_back(Area{std::move(name), idx, weight});
  } else {
    it->units.insert(it->units.end(), idx.begin(), idx.end());
    it->weight += weight;
  }
}

}  // namespace

std::vector<std::pair<std::string, std::vector<std::size_t>>> areas(const std::vector<Unit>& units,
                                                                    std::size_t table_count) {
  std::vector<Area> list;
  for (std::size_t i = 0; i < units.size(); ++i) {
    add_to(list, area_name(units[i].path), {i}, units[i].weight);
  }

  auto parent_of = [](std::string_view n) { return n.substr(0, n.rfind('/')); };
  std::vector<std::string> renamed;
  for (const Area& a : list) {
    std::string name = a.name;
    if (a.name.find('/') != std::string::npos) {
      std::string_view p = parent_of(a.name);
      std::size_t siblings = std::count_if(list.begin(), list.end(), [&](const Area& b) {
        return b.name.find('/') != std::string::npos && parent_of(b.name) == p;
      });
      bool parent_area = std::any_of(list.begin(), list.end(), [&](const Area& b) { return b.name == p; });
      if (siblings >= 2 || parent_area) name = std::string(p);
    }
    renamed.push_back(std::move(name));
  }
  std::vector<Area> rebuilt;
  for (std::size_t i = 0; i < list.size(); ++i) {
    add_to(rebuilt, renamed[i], list[i].units, list[i].weight);
  }

  std::stable_sort(rebuilt.begin(), rebuilt.end(), [](const Area& a, const Area& b) { return a.weight > b.weight; });
  std::size_t limit = table_count == 0 ? 6 : 5;
  if (rebuilt.size() > limit) {
    Area rest{"Autres fichiers", {}, 0};
    for (std::size_t i = limit - 1; i < rebuilt.size(); ++i) {
      rest.units.insert(rest.units.end(), rebuilt[i].units.begin(), rebuilt[i].units.end());
    }
    rebuilt.resize(limit - 1);
    rebuilt.push_back(std::move(rest));
  }

  std::vector<std::pair<std::string, std::vector<std::size_t>>> out;
  for (Area& a : rebuilt) {
    std::sort(a.units.begin(), a.units.end());
    out.emplace_back(a.name == "." ? std::string("Racine du dépôt") : a.name, std::move(a.units));
  }
  return out;
}

}  // namespace vintrel_view::skeleton::doors
