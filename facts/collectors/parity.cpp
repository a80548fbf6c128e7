/*
 * Compares the keys of files that should hold the same ones, such as translations or one enum
 * written in several languages, and tells gaps the change opens from those already at base.
 * find_groups forms the groups: configured ones first, then translation folders, then enums, where
 * the automatic steps skip files an earlier step claimed. compare takes the groups the change
 * touches, reads their files at head and base, and hands the extracted keys to group_fact.
 * Detection may leave its groups in KeptGroups for the collection, which searches again when there
 * are none.
 */
#include "facts/collectors/parity.hpp"

#include <algorithm>
#include <map>
#include <set>
#include <unordered_map>
#include <unordered_set>

#include "core/glob.hpp"
#include "core/pattern.hpp"
#include "facts/context/context.hpp"
#include "facts/collectors/common.hpp"
#include "facts/collectors/factories.hpp"
#include "facts/collectors/parity_enum.hpp"
#include "facts/util.hpp"

namespace vintrel_facts::collectors::parity {

namespace error = vintrel_core::error;
namespace model = vintrel_core::model;
using vintrel_core::json::Value;

namespace {

constexpr std::string_view kName = "parity";

// The pointer is borrowed from the context. Null means no configured groups and leaves automatic
// detection on.
const model::Config* judging(const context::Context& ctx) { return ctx.trusted ? &*ctx.trusted : nullptr; }

// Works on the whole string, so a dot in a folder counts: "a.b/c" gives "b/c". A caller that wants
// the extension of the name alone cuts the folders off first, as enum_groups does.
std::string_view extension(std::string_view path) {
  const auto dot = path.rfind('.');
  return dot == std::string_view::npos ? std::string_view() : path.substr(dot + 1);
}

// Only folders count, not the last name: "src/Locales/en.json" matches through "Locales", while
// "src/lang.json" does not.
bool translation_folder(std::string_view path) {
  static constexpr std::string_view kFolders[] = {"i18n",    "lang",      "langs",       "locale",
                                                  "locales", "languages", "translations"};
  // Each folder compared without regard to the case of its ASCII letters.
  const auto same = [](std::string_view part, std::string_view folder) {
    // Equal sizes keep the index below in range for both strings.
    if (part.size() != folder.size()) return false;
    for (std::size_t k = 0; k < part.size(); ++k) {
      // Only the path's side is lowered, since the names in kFolders are already in lower case.
      const char c = part[k] >= 'A' && part[k] <= 'Z' ? static_cast<char>(part[k] - 'A' + 'a') : part[k];
      if (c != folder[k]) return false;
    }
    return true;
  };
  // Each folder of the path (its last name aside), in place.
  std::size_t start = 0;
  for (auto slash = path.find('/'); slash != std::string_view::npos; slash = path.find('/', start)) {
    const std::string_view part = path.substr(start, slash - start);
    for (const auto folder : kFolders)
      if (same(part, folder)) return true;
    // The next search begins at start, so it must move past the slash or the same one would be
    // found again.
    start = slash + 1;
  }
  return false;
}

// Files with the same template are taken as one text in several languages. Groups come out in byte
// order of the template, and files within a group keep the order of head.
std::vector<ParityGroup> translation_groups(const std::vector<std::string>& head,
                                            const std::set<std::string>& claimed) {
  std::map<std::string, std::vector<std::string>> by_template;
  for (const auto& path : head) {
    if (claimed.count(path)) continue;
    const std::string_view ext = extension(path);
    if (ext != "json" && ext != "yaml" && ext != "yml" && ext != "xlf" && ext != "xliff") continue;
    if (!translation_folder(path)) continue;
    std::string tmpl = locale_template(path);
    // A path that equals its own template names no language.
    if (tmpl == path) continue;
    by_template[std::move(tmpl)].push_back(path);
  }
  std::vector<ParityGroup> out;
  for (auto& [tmpl, files] : by_template) {
    if (files.size() < 2) continue;
    ParityGroup g;
    g.name = tmpl;
    g.files = std::move(files);
    const std::string_view ext = extension(tmpl);
    // Files ending in xlf or xliff fall through to Regex although no pattern is set; compare lets
    // such a group pass only because is_auto is true.
    g.extract = ext == "json"                     ? ParityExtract::JsonKeys
                : (ext == "yaml" || ext == "yml") ? ParityExtract::YamlKeys
                                                  : ParityExtract::Regex;
    g.is_auto = true;
    out.push_back(std::move(g));
  }
  return out;
}

// Starts from the changed files still present and gathers the files at head that share a stem with
// one of them, so enums the change does not touch cost no group.
std::vector<ParityGroup> enum_groups(const context::Context& ctx, const std::vector<std::string>& head,
                                     const std::set<std::string>& claimed) {
  std::unordered_set<std::string> stems;  // looked up once per file at head
  for (const auto& c : ctx.changes)
    if (c.status != model::Change::Removed)
      if (auto s = enum_stem(c.path)) stems.insert(std::move(*s));
  std::vector<ParityGroup> out;
  if (stems.empty()) return out;
  // The files at head by stem, pointed to: most stems' files share one extension and make no
  // group, so only the groups' files are copied.
  std::unordered_map<std::string_view, std::vector<const std::string*>> buckets;
  for (const auto& path : head) {
    if (claimed.count(path)) continue;
    const auto s = enum_stem(path);
    if (!s) continue;
    // The key views the string held in stems, not the local s, which dies with this pass. The file
    // pointers go into head, so neither container may change while buckets is in use.
    if (const auto it = stems.find(*s); it != stems.end()) buckets[*it].push_back(&path);
  }
  std::vector<std::string_view> ordered;  // the stems in byte order
  ordered.reserve(buckets.size());
  for (const auto& entry : buckets) ordered.push_back(entry.first);
  // Hash order is unspecified; sorting keeps the order of the facts stable.
  std::sort(ordered.begin(), ordered.end());
  for (const std::string_view stem : ordered) {
    const auto& files = buckets.at(stem);
    std::set<std::string_view> exts;
    // For a file at the top of the tree rfind gives npos, and adding one wraps to 0, so the whole
    // path is taken as the name.
    for (const auto* f : files) exts.insert(extension(std::string_view(*f).substr(f->rfind('/') + 1)));
    // Two extensions stand for two languages; several .ts files with one stem make no group.
    if (exts.size() < 2) continue;
    // The group is named after its first file that is not .ts. With "web/status.ts" and
    // "api/status.py" under one stem, the name is "enum status".
    std::string_view named = *files.front();
    for (const auto* f : files)
      if (!f->ends_with(".ts")) {
        named = *f;
        break;
      }
    std::string_view file = named.substr(named.rfind('/') + 1);
    ParityGroup g;
    g.name = "enum " + std::string(file.substr(0, file.find('.')));
    g.files.reserve(files.size());
    for (const auto* f : files) g.files.push_back(*f);
    // A set enum_name makes compare read enum members instead of applying extract, and group_fact
    // report "enum-members". The Regex value below is then only a filler, and is_auto keeps it
    // from being refused for want of a pattern.
    g.enum_name = std::string(stem);
    g.is_auto = true;
    g.extract = ParityExtract::Regex;
    out.push_back(std::move(g));
  }
  return out;
}

// One file's keys on both sides. The path is the one at head even when the base keys were read
// under a former path; base_keys is empty when the file had no readable keys at base.
struct FileKeys {
  std::string path;
  Keys keys;
  std::optional<Keys> base_keys;
};

// With plural set, a key also counts as present when the file holds a plural counterpart of it,
// because languages differ in the plural forms they use.
std::vector<std::string> missing_of(const Keys& all, const Keys& own, bool plural) {
  std::vector<std::string> out;
  for (const auto& k : all)
    if (!own.count(k) && !(plural && has_plural_counterpart(k, own))) out.push_back(k);
  return out;
}

// Cuts the list at kMaxListed, so the full number has to be reported apart from it.
Value first_of(const std::vector<std::string>& keys) {
  Value out = Value::array();
  for (std::size_t i = 0; i < keys.size() && i < kMaxListed; ++i) out.push_back(keys[i]);
  return out;
}

// Lets one bad group or file be told as a fact while the others are still compared.
FactDraft note(std::string reason, std::string path) {
  return unavailable_fact(kName, model::FactKind::Parity, std::move(reason), std::move(path),
                          AbsenceStatus::Unavailable);
}

// The parity fact of a group whose files' keys are known.
FactDraft group_fact(const ParityGroup& g, const std::vector<FileKeys>& compared, std::vector<std::string> changed,
                     const std::vector<std::string>& removed) {
  // No file is the reference: a key found in one is expected in all. With en {a, b} and de {a, c}
  // the union is {a, b, c}, so en lacks c and de lacks b. The base has its own union, so that old
  // gaps are judged against what existed then.
  Keys head_union;
  Keys base_union;
  for (const auto& f : compared) {
    head_union.insert(f.keys.begin(), f.keys.end());
    if (f.base_keys) base_union.insert(f.base_keys->begin(), f.base_keys->end());
  }
  // Enum members and pattern matches must agree exactly; plural forms are allowed for in JSON and
  // YAML keys alone.
  const bool plural = !g.enum_name && (g.extract == ParityExtract::JsonKeys || g.extract == ParityExtract::YamlKeys);
  Value files = Value::array();
  std::size_t newly_total = 0;
  bool complete = true;
  bool any_base = false;
  for (const auto& f : compared) {
    const auto missing = missing_of(head_union, f.keys, plural);
    std::vector<std::string> newly;
    // Example: at base en has {a, b} and de has {a}; at head en also has c. Then de misses b and
    // c, but only c is newly missing.
    if (f.base_keys) {
      any_base = true;
      const auto was = missing_of(base_union, *f.base_keys, plural);
      const std::set<std::string> was_set(was.begin(), was.end());
      // A text the file lacked at base stays an old gap when another language adds plural forms
      // of it ("two" and "zero" in Arabic).
      std::set<std::string> was_stems;
      if (plural)
        for (const auto& k : was)
          if (auto stem = plural_stem(k)) was_stems.insert(std::move(*stem));
      // A key is an old gap when its stem was itself missing at base, or was the stem of another
      // key missing then.
      const auto old_gap = [&](const std::string& k) {
        if (!plural) return false;
        const auto stem = plural_stem(k);
        return stem && (was_set.count(*stem) > 0 || was_stems.count(*stem) > 0);
      };
      for (const auto& k : missing)
        if (!was_set.count(k) && !old_gap(k)) newly.push_back(k);
    } else {
      // With nothing to compare against at base, every gap of the file counts as new.
      newly = missing;
    }
    newly_total += newly.size();
    // Old gaps count here too, whereas the severity looks at new ones only, so a group can be
    // incomplete and still be marked Info.
    complete = complete && missing.empty();
    Value o = Value::object();
    o["path"] = f.path;
    o["keys"] = f.keys.size();
    o["missing"] = first_of(missing);
    o["missingCount"] = missing.size();
    o["newlyMissing"] = first_of(newly);
    o["existedAtBase"] = f.base_keys.has_value();
    files.push_back(std::move(o));
  }
  // The list also holds the deleted files and must not be empty, since its first entry after
  // sorting becomes the path of the fact.
  std::sort(changed.begin(), changed.end(), util::locale_less);
  Value data = Value::object();
  data["group"] = g.name;
  data["extract"] = g.enum_name ? std::string("enum-members") : std::string(extract_name(g.extract));
  data["auto"] = g.is_auto;
  data["keys"] = head_union.size();
  data["complete"] = complete;
  data["newlyMissing"] = newly_total;
  data["files"] = std::move(files);
  data["changedFiles"] = changed;
  data["removedFiles"] = removed;
  return builtin_fact(model::FactKind::Parity, g.name, any_base ? model::Change::Modified : model::Change::Added,
                      std::move(data), newly_total > 0 ? model::SeverityHint::Dangerous : model::SeverityHint::Info,
                      changed.front(), kName);
}

}  // namespace

// Makes one group of all matches when none of them names a language, else one group per template.
// Groups of fewer than two files are dropped.
std::vector<ParityGroup> config_groups(const model::ParityConfig& entry, const std::vector<std::string>& head_files) {
  const auto matcher = vintrel_core::glob::Matcher::lenient(entry.files);
  std::vector<std::string> matching;
  for (const auto& p : head_files)
    if (matcher.matches(p)) matching.push_back(p);
  auto shaped = [&entry](std::string name, std::vector<std::string> files) {
    ParityGroup g;
    g.name = std::move(name);
    g.files = std::move(files);
    g.pattern = entry.pattern;
    g.extract = entry.extract;
    return g;
  };
  std::vector<ParityGroup> out;
  const bool no_language =
      std::all_of(matching.begin(), matching.end(), [](const std::string& p) { return locale_template(p) == p; });
  // With no match at all this is true as well, and the size test then yields no group.
  if (no_language) {
    if (matching.size() >= 2) out.push_back(shaped(entry.name, std::move(matching)));
    return out;
  }
  std::map<std::string, std::vector<std::string>> by_template;
  for (const auto& p : matching) by_template[locale_template(p)].push_back(p);
  // Must come before the naming below, which counts the templates left: a single one takes the
  // entry's plain name, several get the template appended.
  std::erase_if(by_template, [](const auto& kv) { return kv.second.size() < 2; });
  for (auto& [tmpl, files] : by_template)
    out.push_back(shaped(by_template.size() == 1 ? entry.name : entry.name + ": " + tmpl, std::move(files)));
  return out;
}

// On unless the option is the JSON boolean false; a missing option, a 0 or the text "false" leaves
// it on.
bool auto_detection(const context::Context& ctx) {
  const auto* config = judging(ctx);
  if (!config || !config->collectors) return true;
  const auto it = config->collectors->find("parity");
  if (it == config->collectors->end() || !it->second.options) return true;
  const Value& options = *it->second.options;
  if (!options.is_object()) return true;
  const auto a = options.find("auto");
  return !(a != options.end() && a->is_boolean() && !a->get<bool>());
}

std::vector<ParityGroup> find_groups(const context::Context& ctx) {
  const auto& head = ctx.head_files();
  // The files a group may hold: those at head, then those the change deletes.
  std::vector<std::string> deleted;
  for (const auto& c : ctx.changes)
    if (c.status == model::Change::Removed) deleted.push_back(c.path);
  // Deleted files are listed so that a group survives the loss of a language: if de.json goes and
  // only en.json stays, en.json alone would be below the minimum of two.
  std::vector<std::string> with_deleted;
  if (!deleted.empty()) {
    with_deleted.reserve(head.size() + deleted.size());
    with_deleted.insert(with_deleted.end(), head.begin(), head.end());
    with_deleted.insert(with_deleted.end(), deleted.begin(), deleted.end());
  }
  const auto& files = deleted.empty() ? head : with_deleted;
  std::vector<ParityGroup> out;
  if (const auto* config = judging(ctx); config && config->parity)
    for (const auto& entry : *config->parity)
      for (auto& g : config_groups(entry, files)) out.push_back(std::move(g));
  // Configured groups are returned even when detection is off. One whose files are all deleted is
  // not filtered out on this path; compare passes over it because nothing is left to compare.
  if (!auto_detection(ctx)) return out;
  std::set<std::string> claimed;
  for (const auto& g : out) claimed.insert(g.files.begin(), g.files.end());
  for (auto& g : translation_groups(files, claimed)) out.push_back(std::move(g));
  // A group keeps a file at head to compare.
  std::erase_if(out, [&](const ParityGroup& g) {
    return std::all_of(g.files.begin(), g.files.end(), [&](const std::string& f) {
      return std::find(deleted.begin(), deleted.end(), f) != deleted.end();
    });
  });
  // Claims are taken again so that enum detection also skips the files of translation groups. It
  // gets head rather than files, so an enum group never lists a deleted file.
  for (const auto& g : out) claimed.insert(g.files.begin(), g.files.end());
  for (auto& g : enum_groups(ctx, head, claimed)) out.push_back(std::move(g));
  return out;
}

namespace {

// The groups the detection found, for the collection that follows.
using KeptGroups = KeptForRun<std::vector<ParityGroup>, struct KeptGroupsTag>;

// Makes the facts of the groups the change touches. A bad pattern or an unreadable file costs a
// note and the loop goes on, but a failed read of the texts from git ends the whole comparison
// with an error.
error::ErrorResult<std::vector<FactDraft>> compare(const context::Context& ctx,
                                                   const std::vector<changes::FileChange>& files) {
  std::vector<FactDraft> out;
  // The changed files by path and former path, and the templates of the deleted ones.
  std::unordered_map<std::string_view, const changes::FileChange*> by_path;
  // Holds views into the given change list, as by_path does, so that list must outlive both.
  // Former paths are included, so a group still listing one counts as changed.
  std::unordered_set<std::string_view> touched;
  std::vector<std::pair<std::string, std::string>> deleted;  // (template, path), in diff order
  for (const auto& c : files) {
    by_path.try_emplace(c.path, &c);
    touched.insert(c.path);
    if (c.old_path) touched.insert(*c.old_path);
    if (c.status == model::Change::Removed) deleted.emplace_back(locale_template(c.path), c.path);
  }
  // Empty when detection stopped early at a configured group and kept nothing; the search then
  // runs here.
  auto kept = KeptGroups::take(ctx);
  const auto groups = kept ? std::move(*kept) : find_groups(ctx);
  for (const auto& g : groups) {
    // Safe to take the first file, as each way of forming a group asks for at least two.
    const std::string group_template = locale_template(g.files.front());
    std::vector<std::string> removed;
    // A deleted file belongs to the group if it is listed or shares the template of the group's
    // first file.
    for (const auto& [tmpl, path] : deleted)
      if (tmpl == group_template || std::find(g.files.begin(), g.files.end(), path) != g.files.end())
        removed.push_back(path);
    const auto is_removed = [&](const std::string& f) {
      return std::find(removed.begin(), removed.end(), f) != removed.end();
    };
    std::vector<std::string> changed;
    for (const auto& f : g.files)
      if (touched.count(f) && !is_removed(f)) changed.push_back(f);
    changed.insert(changed.end(), removed.begin(), removed.end());
    if (changed.empty()) continue;
    // The files compared: those at head.
    std::vector<std::string> files;
    // From here on files means this list, not the change list passed in.
    for (const auto& f : g.files)
      if (!is_removed(f)) files.push_back(f);

    std::shared_ptr<const re2::RE2> pattern;
    if (g.pattern) {
      auto re = vintrel_core::pattern::compile_re2(*g.pattern);
      if (!re) {
        out.push_back(note("parity group " + g.name + ": invalid pattern: " + re.error(), "."));
        continue;
      }
      pattern = std::move(re).value();
    }
    // Only a configured group is refused for a missing pattern; automatic groups carry none.
    if (g.extract == ParityExtract::Regex && !pattern && !g.is_auto) {
      out.push_back(note("parity group " + g.name + ": extract regex needs a pattern", "."));
      continue;
    }
    // A locale that is a link to another (en-US.json to en.json) holds that one's keys.
    auto head_texts = ctx.files_at_following_links(ctx.head, files);
    if (!head_texts) return vintrel_core::error::Error::tool(head_texts.error());
    // Runs parallel to files, index by index. A moved file is looked up under its former path, so
    // a rename alone does not make its old gaps look new.
    std::vector<std::string> base_paths;
    for (const auto& f : files) {
      const auto it = by_path.find(f);
      base_paths.push_back(it != by_path.end() && it->second->old_path ? *it->second->old_path : f);
    }
    auto base_texts = ctx.files_at_following_links(ctx.base, base_paths);
    if (!base_texts) return vintrel_core::error::Error::tool(base_texts.error());
    // Absence has two forms, a null pointer for a path not in the map and an empty optional for
    // one without text, so callers test both. The pointer is valid as long as the map is.
    auto text_of = [](const auto& texts, const std::string& path) -> const std::optional<std::string>* {
      auto it = texts.find(path);
      return it == texts.end() ? nullptr : &it->second;
    };

    std::vector<FileKeys> compared;
    if (g.enum_name) {
      // Holds the head lists of the kept files, then their base lists in the same order, so
      // member_keys sees both sides at once. With files 0 and 2 kept, keys 0 and 1 are head and
      // keys 2 and 3 are base.
      std::vector<MemberList> lists;
      std::vector<std::size_t> kept;
      for (std::size_t i = 0; i < files.size(); ++i) {
        const auto* t = text_of(*head_texts, files[i]);
        MemberList m = t && *t ? enum_members(**t, *g.enum_name) : std::nullopt;
        // A file in which the enum is not found leaves the comparison instead of counting as
        // lacking every member.
        if (!m) continue;
        kept.push_back(i);
        lists.push_back(std::move(m));
      }
      for (std::size_t i : kept) {
        const auto* t = text_of(*base_texts, base_paths[i]);
        lists.push_back(t && *t ? enum_members(**t, *g.enum_name) : std::nullopt);
      }
      const auto keys = member_keys(lists);
      for (std::size_t k = 0; k < kept.size(); ++k)
        compared.push_back({files[kept[k]], *keys[k], keys[kept.size() + k]});
    } else {
      for (std::size_t i = 0; i < files.size(); ++i) {
        const auto* t = text_of(*head_texts, files[i]);
        const std::string head_text = t && *t ? **t : std::string();
        auto keys = extract_keys(head_text, files[i], g.extract, pattern.get());
        if (!keys) {
          out.push_back(
              note("cannot read " + files[i] + " as " + std::string(extract_name(g.extract)) + ": " + keys.error(),
                   files[i]));
          continue;
        }
        FileKeys fk{files[i], std::move(*keys), std::nullopt};
        // Keys that cannot be extracted at base leave base_keys empty without a note, and the file
        // is then treated like a new one.
        if (const auto* b = text_of(*base_texts, base_paths[i]); b && *b) {
          auto base_keys = extract_keys(**b, base_paths[i], g.extract, pattern.get());
          if (base_keys) fk.base_keys = std::move(*base_keys);
        }
        compared.push_back(std::move(fk));
      }
    }
    // A group the change leaves one language of still tells the languages it deleted.
    if (compared.size() < 2 && (compared.empty() || removed.empty())) continue;
    // Here changed has at least one entry, as group_fact needs, because untouched groups were
    // passed over above.
    out.push_back(group_fact(g, compared, std::move(changed), removed));
  }
  return out;
}

}  // namespace

}  // namespace vintrel_facts::collectors::parity

namespace vintrel_facts::collectors {

namespace {

class ParityCollector final : public context::Collector {
 public:
  std::string_view name() const override { return "parity"; }
  FactKind kind() const override { return FactKind::Parity; }
  std::string_view undetected_reason() const override {
    return "no parity group in .review/config.yml and no translation folder (locales/<lang>/, "
           "translations/*.<lang>.*)";
  }
  // A configured entry is enough to apply, without matching any file. Otherwise the groups found
  // are kept for collect, which saves a second search.
  vintrel_core::error::ErrorResult<bool> detect(const context::Context& ctx) const override {
    if (ctx.trusted && ctx.trusted->parity && !ctx.trusted->parity->empty()) return true;
    auto groups = parity::find_groups(ctx);
    if (groups.empty()) return false;
    parity::KeptGroups::keep(ctx, std::move(groups));
    return true;
  }
  vintrel_core::error::ErrorResult<context::Collected> collect(
      const context::Context& ctx, const std::vector<context::FileChange>& files) const override {
    VINTREL_TRY(auto facts, parity::compare(ctx, files));
    return context::Collected{std::move(facts), std::nullopt};
  }
};

}  // namespace

CollectorPtr make_parity() { return std::make_unique<ParityCollector>(); }

}  // namespace vintrel_facts::collectors
