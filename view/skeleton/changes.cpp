/*
 * Turns the facts and changed files into a numbered list of short French sentences, each with a
 * location, a tool name and fact ids where it has them. computed_changes runs the fact readers
 * first, and four of them record the paths they speak for in one shared `covered` set. code_areas
 * must come after them, because it drafts only the files that set leaves out. Every source yields
 * Drafts, and change_value turns each surviving Draft into its final record. Position in the list
 * is rank: numbers follow it and the length limit cuts from the end.
 */
#include "view/skeleton/changes.hpp"

#include <algorithm>
#include <map>

#include "core/text.hpp"
#include "view/skeleton/classify.hpp"
#include "view/skeleton/doors.hpp"
#include "view/skeleton/files.hpp"
#include "view/skeleton/order.hpp"
#include "view/skeleton/reasons.hpp"

namespace vintrel_view::skeleton::changes {

namespace text = vintrel_core::text;

namespace {

// Returns a view into `path`, so the result must not outlive the caller's string. "a/b.cpp" gives
// "b.cpp", a path without a slash comes back whole, and one that ends in a slash gives an empty
// name.
std::string_view file_name(std::string_view path) {
  auto slash = path.rfind('/');
  return slash == std::string_view::npos ? path : path.substr(slash + 1);
}

// The pointer refers to an element of `in.files`, or is null when `path` is not the path of a
// changed file.
const FileDiff* file_at(const Inputs& in, std::string_view path) {
  for (const FileDiff& f : in.files)
    if (f.path == path) return &f;
  return nullptr;
}

// The head path of a changed file named by its path on either side.
std::string_view head_path(const Inputs& in, std::string_view path) {
  // A path that is itself a changed file is kept even when another file was renamed from it, so
  // the rename index is followed only when no changed file bears that path.
  if (auto it = in.diff_index.renamed_from.find(path); it != in.diff_index.renamed_from.end() && !file_at(in, path))
    return it->second;
  return path;
}

std::optional<model::Loc> locate_path(const Inputs& in, std::string_view path) {
  if (const FileDiff* f = file_at(in, path)) return first_change_at(*f);
  return std::nullopt;
}

// A fact by its source line, else the first change of its file.
std::optional<model::Loc> locate_fact(const Inputs& in, std::optional<std::string_view> path,
                                      std::optional<std::uint64_t> line) {
  if (auto loc = changed_at(in.diff_index, path, line)) return loc;
  if (path) return locate_path(in, *path);
  return std::nullopt;
}

// Sorts the facts into "retire", "ajoute" or `other`, then writes one part per verb. A verb absent
// from `order` would lose its facts from the text, so callers list both fixed verbs and their own
// `other`. With the order retire, ajoute, modifie, one removed A and two changed B and C give
// "retire A, modifie B, C".
std::string verb_groups(const FactList& facts, const std::vector<std::string_view>& order, std::string_view other) {
  // The keys are views of literals or of `other`, all of which outlive this local map.
  std::map<std::string_view, std::vector<std::string>> groups;
  for (const Fact* f : facts) {
    std::string_view verb = other;
    if (f->change == "removed") verb = "retire";
    else if (f->change == "added") verb = "ajoute";
    groups[verb].push_back(clip(f->subject, 60));
  }
  std::vector<std::string> parts;
  // The map iterates alphabetically, so the wanted order of verbs comes from walking `order`
  // instead.
  for (std::string_view v : order) {
    auto it = groups.find(v);
    if (it == groups.end() || it->second.empty()) continue;
    parts.push_back(std::string(v) + " " + list_text(it->second));
  }
  std::string out;
  for (std::size_t i = 0; i < parts.size(); ++i) out += (i ? ", " : "") + parts[i];
  return out;
}

std::vector<std::string> ids_of(const FactList& facts) {
  std::vector<std::string> ids;
  for (const Fact* f : facts) ids.emplace_back(f->id);
  return ids;
}

std::optional<std::uint64_t> data_count(const Fact& f, std::string_view key) { return f.count(key); }

// Folds all the API contract facts into one draft. Their paths go into `covered` so that
// code_areas does not report the same files again.
std::optional<Draft> api_contract(const Inputs& in, TextSet& covered) {
  const FactList& facts = in.facts.of(FactKind::ApiContract);
  if (facts.empty()) return std::nullopt;
  Draft d;
  std::size_t breaking = 0;
  for (const Fact* f : facts) {
    if (f->path) {
      covered.emplace(*f->path);
      d.paths.emplace_back(*f->path);
    }
    if (f->flag("breaking")) ++breaking;
  }
  d.text = "Change le contrat d'API : " + verb_groups(facts, {"retire", "ajoute", "modifie"}, "modifie");
  if (breaking) d.text += " (" + std::to_string(breaking) + " changement(s) cassant(s))";
  // The location comes from the first fact that can be placed, which need not be the first fact of
  // the list.
  for (const Fact* f : facts)
    if (auto loc = locate_fact(in, f->path, f->line)) {
      d.at = std::move(loc);
      break;
    }
  // Only the first fact's tool is credited; the early return on an empty list is what makes
  // front() valid here.
  d.by = clip(facts.front()->tool, 80);
  d.refs = ids_of(facts);
  return d;
}

std::string plus_minus(std::uint64_t added, std::uint64_t deleted) {
  // The escape is the minus sign, not a hyphen: 3 and 1 give "+3 −1".
  return "+" + std::to_string(added) + " \u2212" + std::to_string(deleted);
}

// An empty result tells the caller to leave the model out, as when `kind` or `name` is missing or
// not a string. The kind is dropped when it repeats the name apart from ASCII case: "index" and
// "Index" give "Index", while "table" and "users" give "table users".
std::string model_label(const Value& m) {
  auto kind = m.find("kind");
  auto name = m.find("name");
  if (kind == m.end() || name == m.end() || !kind->is_string() || !name->is_string()) return {};
  const std::string& k = kind->get_ref<const std::string&>();
  const std::string& n = name->get_ref<const std::string&>();
  return text::ascii_lower(k) == text::ascii_lower(n) ? n : k + " " + n;
}

// Appends one draft per distinct name for the first five names, then a single draft that counts
// the others.
void data_schema(const Inputs& in, TextSet& covered, std::vector<Draft>& out) {
  TextSet seen;
  FactList further;
  for (const Fact* f : in.facts.of(FactKind::DataSchema)) {
    // Marked before the duplicate check, so a file skipped for its repeated name is still kept out
    // of code_areas.
    covered.emplace(f->subject);
    const bool migration = is_migration_path(f->subject);
    std::string name = migration ? migration_name(f->subject) : std::string(file_name(f->subject));
    // Duplicates are judged by name, not by path, and the first fact with a name is the one that
    // speaks for it.
    if (!seen.insert(name).second) continue;
    // `seen` already holds the current name, so the sixth distinct name is the first to go to
    // `further`.
    if (seen.size() > 5) {
      further.push_back(f);
      continue;
    }
    Draft d;
    std::string models_text;
    if (const Value* models = f->get("models"); models && models->is_array()) {
      std::vector<std::string> parts;
      // One pass over the models per change word gives the order added, removed, modified whatever
      // their order in the fact. An added table users and a modified table orders give "ajoute
      // table users ; modifie table orders".
      for (auto [word, verb] : {std::pair<std::string_view, std::string_view>{"added", "ajoute"},
                                {"removed", "supprime"},
                                {"modified", "modifie"}}) {
        std::vector<std::string> labels;
        for (const Value& m : *models) {
          if (!m.is_object()) continue;
          auto ch = m.find("change");
          if (ch == m.end() || !ch->is_string() || *ch != word) continue;
          std::string label = model_label(m);
          if (!label.empty()) labels.push_back(std::move(label));
        }
        if (!labels.empty()) parts.push_back(std::string(verb) + " " + list_text(labels));
      }
      for (std::size_t i = 0; i < parts.size(); ++i) models_text += (i ? " ; " : "") + parts[i];
    }
    if (!models_text.empty()) {
      // The split falls after the first decoded character, not the first byte, so a multi-byte
      // letter is not cut in two when it is put in upper case.
      auto first = text::decode_at(models_text, 0);
      d.text = upper_first(models_text.substr(0, first.len)) +
               clip(std::string_view(models_text).substr(first.len), 160) + " (" + std::string(file_name(f->subject)) +
               ")";
    } else {
      // Without usable model details the sentence names the file itself. Line counts are given
      // only for a modification, and a missing count reads as 0.
      std::string verb = f->change == "removed" ? "Supprime" : f->change == "added" ? "Ajoute" : "Modifie";
      d.text = verb + (migration ? " la migration " : " le fichier de schéma ") + clip(name, 120);
      if (f->change != "removed" && f->change != "added")
        d.text += " (" + plus_minus(data_count(*f, "added").value_or(0), data_count(*f, "deleted").value_or(0)) + ")";
    }
    d.at = locate_path(in, f->subject);
    d.by = clip(f->tool, 80);
    d.refs = {std::string(f->id)};
    d.paths = {std::string(f->subject)};
    out.push_back(std::move(d));
  }
  // The text gives only a number, but the ids and paths of all these facts are kept. The location
  // and the tool are those of the first one.
  if (!further.empty()) {
    Draft d;
    d.text = "Touche aussi " + std::to_string(further.size()) + " autre(s) migration(s) ou fichier(s) de schéma";
    d.at = locate_path(in, further.front()->subject);
    d.by = clip(further.front()->tool, 80);
    d.refs = ids_of(further);
    for (const Fact* f : further) d.paths.emplace_back(f->subject);
    out.push_back(std::move(d));
  }
}

std::optional<Draft> routes(const Inputs& in, TextSet& covered) {
  const FactList& facts = in.facts.of(FactKind::Route);
  if (facts.empty()) return std::nullopt;
  Draft d;
  // A fact's "files" are tried before its "baseFiles". `d.at` keeps the first path that
  // locate_path can place; a path that names no changed file leaves it empty for the next one, yet
  // still counts as covered.
  for (const Fact* f : facts)
    for (const char* key : {"files", "baseFiles"})
      if (const Value* list = f->get(key); list && list->is_array())
        for (const Value& p : *list) {
          if (!p.is_string()) continue;
          const std::string& path = p.get_ref<const std::string&>();
          covered.insert(path);
          d.paths.push_back(path);
          if (!d.at) d.at = locate_path(in, path);
        }
  d.text = "Routes : " + verb_groups(facts, {"ajoute", "retire", "modifie"}, "modifie");
  d.by = clip(facts.front()->tool, 80);
  d.refs = ids_of(facts);
  return d;
}

// Takes no `covered` set, so the test files named here can also appear in a code area.
std::optional<Draft> tests(const Inputs& in) {
  FactList removed, disabled, weakened;
  // A fact joins one group at most: removal comes before a disabled state, which comes before lost
  // assertions. Facts that match none are ignored.
  for (const Fact* f : in.facts.of(FactKind::TestChange)) {
    if (f->change == "removed") removed.push_back(f);
    else if (disabled_state(*f)) disabled.push_back(f);
    else if (auto n = f->count("assertionsRemoved"); n && *n > 0) weakened.push_back(f);
  }
  if (removed.empty() && disabled.empty() && weakened.empty()) return std::nullopt;
  auto count = [](std::size_t n) { return std::to_string(n) + (n == 1 ? " test" : " tests"); };
  std::vector<std::string> parts;
  // One removed test and two weakened ones give "Supprime 1 test, retire des assertions de 2
  // tests" once the first letter is raised below.
  if (!removed.empty()) parts.push_back("supprime " + count(removed.size()));
  if (!disabled.empty()) parts.push_back("désactive " + count(disabled.size()));
  if (!weakened.empty()) parts.push_back("retire des assertions de " + count(weakened.size()));
  std::string t;
  for (std::size_t i = 0; i < parts.size(); ++i) t += (i ? ", " : "") + parts[i];
  // Same order as the sentence, so the three labels that list_text shows start with the removed
  // tests. At least one group is non-empty here, which front() relies on below.
  FactList all = removed;
  all.insert(all.end(), disabled.begin(), disabled.end());
  all.insert(all.end(), weakened.begin(), weakened.end());
  std::vector<std::string> labels;
  for (const Fact* f : all) labels.push_back(clip(f->text("name").value_or(f->subject), 60));
  Draft d;
  d.text = upper_first(t) + " : " + list_text(labels);
  // Each test where it stands (a removed one on base), else the first change of its file.
  for (const Fact* f : all) {
    std::optional<std::string_view> path = f->text("file");
    if (!path) path = f->path;
    if (path) d.paths.emplace_back(*path);
    // Comes after the path is stored, so each test's path is kept while the search for a location
    // stops at the first one found.
    if (d.at) continue;
    // The fallback goes through head_path because the fact may name a file by its former path,
    // which locate_path would not find.
    if (auto loc = test_at(in.diff_index, *f)) d.at = std::move(loc);
    else if (path) d.at = locate_path(in, head_path(in, *path));
  }
  d.by = clip(all.front()->tool, 80);
  d.refs = ids_of(all);
  return d;
}

// Facts flagged as lockfile are dropped first; when nothing else remains there is no draft, and
// their manifests are not marked as covered.
std::optional<Draft> dependencies(const Inputs& in, TextSet& covered) {
  FactList kept;
  for (const Fact* f : in.facts.of(FactKind::Dependency))
    if (!f->flag("lockfile")) kept.push_back(f);
  if (kept.empty()) return std::nullopt;
  std::vector<std::string> manifests;
  TextSet seen;
  // Each manifest is kept once, in the order of its first appearance.
  for (const Fact* f : kept)
    if (auto m = f->text("manifest"); m && seen.emplace(*m).second) {
      manifests.emplace_back(*m);
      covered.emplace(*m);
    }
  Draft d;
  d.text = "Dépendances : " + verb_groups(kept, {"ajoute", "retire", "met à jour"}, "met à jour");
  if (!manifests.empty()) {
    d.text += " (";
    // The text names three manifests at most, but `d.paths` receives all of them.
    for (std::size_t i = 0; i < manifests.size() && i < 3; ++i) d.text += (i ? ", " : "") + manifests[i];
    d.text += ")";
  }
  for (const std::string& m : manifests)
    if (auto loc = locate_path(in, m)) {
      d.at = std::move(loc);
      break;
    }
  d.by = clip(kept.front()->tool, 80);
  d.refs = ids_of(kept);
  d.paths = manifests;
  return d;
}

// Moves the refs and the location out of `d`, so a draft can be converted only once.
Value change_value(const Inputs& in, Draft& d, std::size_t number) {
  model::MrChange v;
  v.id = "ch-" + std::to_string(number);
  v.text = clip(d.text, 400);
  v.asked = false;
  v.verdict = model::Verdict::Unknown;
  v.computed = true;
  std::vector<std::string> refs;
  // Only neighbouring repeats collapse: A, A, B, A becomes A, B, A.
  for (std::string& r : d.refs)
    if (refs.empty() || refs.back() != r) refs.push_back(std::move(r));
  if (refs.empty()) {
    // Without facts of its own, a change cites a composition fact of one of its files, or none:
    // the first in facts.json order.
    const Fact* first = nullptr;
    for (const std::string& p : d.paths) {
      const FactList& of = in.facts.of(FactKind::DiffComposition, p);
      // The earliest fact is found by comparing addresses. std::less guarantees a total order over
      // pointers, which a plain < does not for unrelated ones.
      if (!of.empty() && (!first || std::less<const Fact*>{}(of.front(), first))) first = of.front();
    }
    if (first) refs.emplace_back(first->id);
  }
  v.prov = calc_prov(d.by, refs);
  v.at = std::move(d.at);
  return order::change().take(&v);
}

// The first operand is widened before the addition, so the sum is made in 64 bits even if the
// counters are narrower.
std::uint64_t weight(const FileDiff* f) { return std::uint64_t{f->added} + f->removed; }

std::string counts_text(const std::vector<const FileDiff*>& files) {
  std::uint64_t a = 0, r = 0;
  for (const FileDiff* f : files) {
    a += f->added;
    r += f->removed;
  }
  return plus_minus(a, r);
}

// The heaviest file; between equal weights the smaller path, or the last one.
const FileDiff* main_file(const std::vector<const FileDiff*>& files, bool last_on_tie) {
  // Stays null for an empty list, which files_draft accepts as "no location".
  const FileDiff* best = nullptr;
  for (const FileDiff* f : files) {
    if (!best || weight(f) > weight(best)) {
      best = f;
    } else if (weight(f) == weight(best)) {
      // Without `last_on_tie` the smaller path wins whatever the input order. With it, weights 5,
      // 5, 3 select the second file.
      if (last_on_tie || f->path < best->path) best = f;
    }
  }
  return best;
}

// A file without a composition fact adds no id, so the result can be shorter than `files` and the
// two must not be matched by index.
std::vector<std::string> composition_refs(const Inputs& in, const std::vector<const FileDiff*>& files) {
  std::vector<std::string> refs;
  for (const FileDiff* f : files) {
    const FactList& of = in.facts.of(FactKind::DiffComposition, f->path);
    if (!of.empty()) refs.emplace_back(of.back()->id);
  }
  return refs;
}

Draft files_draft(const Inputs& in, const std::vector<const FileDiff*>& files, const FileDiff* main, std::string text) {
  Draft d;
  d.text = std::move(text);
  d.by = "git diff";
  d.refs = composition_refs(in, files);
  if (main) d.at = first_change_at(*main);
  for (const FileDiff* f : files) d.paths.push_back(f->path);
  return d;
}

}  // namespace

// Five items a to e give "a, b, c et 2 autre(s)"; an empty list gives an empty string.
std::string list_text(const std::vector<std::string>& items) {
  std::string out;
  for (std::size_t i = 0; i < items.size() && i < 3; ++i) out += (i ? ", " : "") + items[i];
  if (items.size() > 3) out += " et " + std::to_string(items.size() - 3) + " autre(s)";
  return out;
}

std::optional<model::Loc> first_change_at(const FileDiff& file) {
  const vintrel_core::diff::DiffLine* plus = nullptr;
  const vintrel_core::diff::DiffLine* minus = nullptr;
  for (const auto& h : file.hunks)
    for (const auto& l : h.lines) {
      // The two kinds are tracked apart because an added line wins even when a removed line comes
      // before it.
      if (l.t == '+' && !plus) plus = &l;
      if (l.t == '-' && !minus) minus = &l;
    }
  // Falls through to the removed line when the first added line carries no number.
  if (plus && plus->n) return model::Loc{file.path, *plus->n, std::nullopt, std::nullopt};
  if (file.status != vintrel_core::diff::DiffStatus::Added && minus && minus->o)
    return model::Loc{file.path, *minus->o, std::nullopt, model::Side::Base};
  return std::nullopt;
}

std::optional<Value> first_change_loc(const FileDiff& file) {
  auto loc = first_change_at(file);
  if (!loc) return std::nullopt;
  return vintrel_core::records::take(*loc);
}

// `label` follows "Modifie " directly, so it must bring its own article: "la documentation" with
// two files gives "Modifie la documentation : a.md, b.md (+5 −2)".
std::optional<Draft> files_change(const Inputs& in, const std::vector<const FileDiff*>& files, std::string_view label) {
  if (files.empty()) return std::nullopt;
  std::vector<std::string> names;
  for (const FileDiff* f : files) names.push_back(clip(file_name(f->path), 60));
  return files_draft(in, files, main_file(files, true),
                     "Modifie " + std::string(label) + " : " + list_text(names) + " (" + counts_text(files) + ")");
}

// Splits the remaining files by category, groups the code ones into areas, and words the heaviest
// areas one by one before pooling the others.
std::vector<Draft> code_areas(const Inputs& in, const TextSet& covered) {
  std::vector<const FileDiff*> code, config, docs;
  for (const FileDiff& f : in.files) {
    if (covered.find(f.path) != covered.end()) continue;
    if (files::is_generated(in.lookups, f)) continue;
    // Tests have no branch of their own: they fall into `code`, so they can share an area with the
    // sources they go with.
    const std::string cat = file_category(in, f.path);
    if (cat == "docs") docs.push_back(&f);
    else if (cat == "config") config.push_back(&f);
    else if (cat == "lockfile" || cat == "generated" || cat == "off-scope") continue;
    else code.push_back(&f);
  }
  struct Area {
    std::string key;
    std::vector<const FileDiff*> files;
    std::uint64_t weight = 0;
  };
  // Takes the key function as a parameter so that the same `code` files can be grouped a second
  // time in another way.
  auto group = [&](auto key_of) {
    std::vector<Area> areas;
    // Maps a key to an index rather than a pointer, since push_back can move the elements of
    // `areas`.
    TextMap<std::size_t> at;
    for (const FileDiff* f : code) {
      std::string key = key_of(f->path);
      auto it = at.find(key);
      if (it == at.end()) {
        at.emplace(key, areas.size());
        areas.push_back(Area{key, {}, 0});
        it = at.find(key);
      }
      areas[it->second].files.push_back(f);
      areas[it->second].weight += weight(f);
    }
    return areas;
  };
  std::vector<Area> areas = group([](std::string_view p) { return test_stem(p); });
  // Nine stems or more switch to one area per folder. The flag is fixed before regrouping and also
  // selects the wording below, however many folders result.
  const bool folders = areas.size() > 8;
  if (folders)
    areas = group([](std::string_view p) {
      auto slash = p.rfind('/');
      // "src/a.cpp" goes under "src" and a file at the root under ".", a key the wording below
      // tests for.
      return slash == std::string_view::npos ? std::string(".") : std::string(p.substr(0, slash));
    });
  // Keys are unique among the areas, so breaking ties by key makes the order independent of the
  // order of the files.
  std::stable_sort(areas.begin(), areas.end(), [](const Area& a, const Area& b) {
    if (a.weight != b.weight) return a.weight > b.weight;
    return a.key < b.key;
  });

  std::vector<Draft> out;
  std::vector<const FileDiff*> rest;
  for (std::size_t i = 0; i < areas.size(); ++i) {
    const Area& a = areas[i];
    // With eight stem areas, six get their own draft and the files of the last two are pooled in
    // `rest`.
    if (i >= 6) {
      rest.insert(rest.end(), a.files.begin(), a.files.end());
      continue;
    }
    auto [tests, others] = split_tests(in, a.files);
    // The verb, the name and the location come from the non-test files when there are some, so a
    // new test beside an edited source still reads "Modifie". The counts cover both.
    const auto& pick = others.empty() ? tests : others;
    const FileDiff* main = main_file(pick, false);
    const std::string counts = counts_text(a.files);
    std::string t;
    if (folders) {
      std::string label =
          a.key == "." ? std::string("les fichiers à la racine du dépôt") : "le dossier " + clip(a.key, 120);
      t = "Modifie " + label + " (" + std::to_string(a.files.size()) +
          (a.files.size() == 1 ? " fichier" : " fichiers") + ", " + counts + ")";
    } else {
      auto all_status = [&](vintrel_core::diff::DiffStatus s) {
        return std::all_of(pick.begin(), pick.end(), [&](const FileDiff* f) { return f->status == s; });
      };
      using vintrel_core::diff::DiffStatus;
      // A specific verb needs the same status on all the picked files; one added and one deleted
      // file give "Modifie".
      std::string verb = all_status(DiffStatus::Added)     ? "Ajoute"
                         : all_status(DiffStatus::Deleted) ? "Supprime"
                         : all_status(DiffStatus::Renamed) ? "Déplace"
                                                           : "Modifie";
      std::string name;
      if (!others.empty() && main) {
        std::string_view fname = file_name(main->path);
        // Cuts at the first dot, so "client.test.ts" gives "client". A name such as ".env" gives
        // an empty string, and the area key replaces it below.
        name = std::string(fname.substr(0, fname.find('.')));
      }
      if (name.empty()) name = a.key;
      name = clip(name, 120);
      // The count is of the files whose lines the counts sum: the tests with the others.
      std::string count = others.size() >= 2 ? std::to_string(a.files.size()) + " fichiers, " : std::string();
      // Two sources and one test give "Modifie x et ses tests (3 fichiers, +10 −2)"; with a single
      // source the number of files is left out.
      if (others.empty()) t = verb + " les tests de " + name + " (" + counts + ")";
      else if (!tests.empty()) t = verb + " " + name + " et ses tests (" + count + counts + ")";
      else t = verb + " " + name + " (" + count + counts + ")";
    }
    // Passes all the area's files, not just the picked ones, so the ids and paths include the
    // tests.
    out.push_back(files_draft(in, a.files, main, std::move(t)));
  }
  if (!rest.empty()) {
    out.push_back(files_draft(in, rest, main_file(rest, true),
                              "Modifie aussi " + std::to_string(rest.size()) +
                                  (rest.size() == 1 ? " autre fichier" : " autres fichiers") + " (" +
                                  counts_text(rest) + ")"));
  }
  if (auto d = files_change(in, config, "la configuration")) out.push_back(std::move(*d));
  if (auto d = files_change(in, docs, "la documentation")) out.push_back(std::move(*d));
  return out;
}

Value computed_changes(const Inputs& in) {
  TextSet covered;
  std::vector<Draft> drafts;
  if (auto d = api_contract(in, covered)) drafts.push_back(std::move(*d));
  data_schema(in, covered, drafts);
  if (auto d = routes(in, covered)) drafts.push_back(std::move(*d));
  if (auto d = tests(in)) drafts.push_back(std::move(*d));
  if (auto d = dependencies(in, covered)) drafts.push_back(std::move(*d));
  // Must follow the readers above: a path added to `covered` after this call would be reported
  // twice.
  for (Draft& d : code_areas(in, covered)) drafts.push_back(std::move(d));
  // Up to 19 drafts can arrive: one for the API, six for schemas, one each for routes, tests and
  // dependencies, and nine from code_areas. Cutting the tail drops documentation first, then
  // configuration.
  if (drafts.size() > 12) drafts.resize(12);
  Value list = Value::array();
  // Ids are given after the cut and start at "ch-1", so they have no gaps but change when the
  // drafts before them change.
  for (std::size_t i = 0; i < drafts.size(); ++i) list.push_back(change_value(in, drafts[i], i + 1));
  return list;
}

}  // namespace vintrel_view::skeleton::changes
