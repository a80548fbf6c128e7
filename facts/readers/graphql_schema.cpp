#include "facts/readers/graphql_schema.hpp"

#include <algorithm>
#include <unordered_map>
#include <unordered_set>

#include "core/json.hpp"
#include "core/yaml.hpp"

namespace vintrel_facts::readers::graphql_schema {

using vintrel_core::json::Value;
using vintrel_core::model::Change;

namespace {

// What a GraphQL text declares and uses, for `schema_groups`.
struct SchemaNames {
  std::unordered_set<std::string_view> declared;
  std::unordered_set<std::string_view> used;
};

bool name_start(char c) { return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || c == '_'; }
bool name_char(char c) { return name_start(c) || (c >= '0' && c <= '9'); }

// Steps `i` past the comment or string that starts there ("#" to the line's end, a "\"\"\""
// block, a quoted text); false, `i` unchanged, when none does.
bool skip_comment_or_string(std::string_view t, std::size_t& i) {
  if (t[i] == '#') {
    while (i < t.size() && t[i] != '\n') ++i;
    return true;
  }
  if (t[i] != '"') return false;
  if (t.substr(i, 3) == "\"\"\"") {
    const auto close = t.find("\"\"\"", i + 3);
    i = close == std::string_view::npos ? t.size() : close + 3;
  } else {
    ++i;
    while (i < t.size() && t[i] != '"' && t[i] != '\n') i += t[i] == '\\' ? 2 : 1;
    ++i;
  }
  return true;
}

// The names a schema text declares at its top level (after type, interface, input, enum,
// union, scalar or directive, unless extended) and the names it refers to: the types of fields,
// arguments and schema roots (after ":"), the interfaces a type implements, the members of a
// union, the directives it applies and the types it extends. The names of fields, arguments
// and enum values, and the values of defaults and of a directive's arguments, refer to nothing;
// comments and strings are left out.
void read_names(std::string_view t, SchemaNames& names) {
  static const std::unordered_set<std::string_view> kKeywords = {"type",  "interface", "input",    "enum",
                                                                 "union", "scalar",    "directive"};
  int depth = 0;              // braces
  int parens = 0;             // parentheses
  int values_from = -1;       // the parentheses depth of a directive's arguments, values all
  std::string_view previous;  // the last name, or "" after anything else
  bool declaring = false;     // the next name is declared
  bool refers = false;        // the next name is a type or directive referred to
  bool implementing = false;  // the names that follow are interfaces, up to the body
  bool applied = false;       // the last name was a directive applied
  std::size_t i = 0;
  while (i < t.size()) {
    const char c = t[i];
    if (skip_comment_or_string(t, i)) {
      if (c == '"') {
        previous = {};
        declaring = refers = applied = false;
      }
      continue;
    }
    if (name_start(c)) {
      std::size_t j = i + 1;
      while (j < t.size() && name_char(t[j])) ++j;
      const std::string_view name = t.substr(i, j - i);
      i = j;
      applied = false;
      if (declaring) {
        names.declared.insert(name);
        declaring = refers = false;
      } else if (depth == 0 && kKeywords.contains(name)) {
        implementing = false;
        // "extend type X" refers to X.
        if (previous == "extend") refers = true;
        else declaring = true;
      } else if (depth == 0 && name == "implements") {
        implementing = true;
      } else if ((refers || implementing) && values_from < 0) {
        names.used.insert(name);
        applied = previous.empty() && i > name.size() && t[i - name.size() - 1] == '@';
        refers = false;
      }
      previous = name;
      continue;
    }
    ++i;
    if (c == ' ' || c == '\t' || c == '\r' || c == '\n' || c == ',') continue;
    // A list type keeps its type to come; a directive's arguments are values.
    if (c == '[') continue;
    if (c == '(') {
      if (applied && values_from < 0) values_from = parens;
      ++parens;
    }
    if (c == ')' && parens > 0 && --parens == values_from) values_from = -1;
    if (c == '{') {
      ++depth;
      implementing = false;
    }
    if (c == '}' && depth > 0) --depth;
    // A directive's name follows its "@".
    if (!(c == '@' && declaring)) declaring = false;
    // A default value follows "=" inside a body or arguments; a union's members follow it.
    refers = c == ':' || c == '&' || c == '|' || c == '@' || (c == '=' && depth == 0 && parens == 0);
    if (c == '@') implementing = false;
    applied = false;
    previous = {};
  }
}

// A name of the language's own: its scalars, its directives and its introspection types ("__"
// first). A schema that uses one needs no file of the tree, even one declaring it (a vendored
// prelude of a server library declares them all).
bool built_in(std::string_view name) {
  static const std::unordered_set<std::string_view> kOwn = {"Int",  "Float",   "String",     "Boolean",    "ID",
                                                            "skip", "include", "deprecated", "specifiedBy"};
  return name.starts_with("__") || kOwn.contains(name);
}

// The parent of `i` in a union-find forest, the path halved on the way.
std::size_t root_of(std::vector<std::size_t>& parent, std::size_t i) {
  while (parent[i] != i) {
    parent[i] = parent[parent[i]];
    i = parent[i];
  }
  return i;
}

}  // namespace

namespace {

// How many folders two repository paths share from the top.
std::size_t shared_folders(std::string_view a, std::string_view b) {
  std::size_t n = 0;
  for (std::size_t i = 0; i < a.size() && i < b.size() && a[i] == b[i]; ++i)
    if (a[i] == '/') ++n;
  return n;
}

// The folder of a repository path ("" at the top).
std::string_view folder_of(std::string_view path) {
  const auto slash = path.rfind('/');
  return slash == std::string_view::npos ? std::string_view() : path.substr(0, slash);
}

}  // namespace

std::vector<SchemaGroup> schema_groups(const std::vector<std::vector<std::string_view>>& texts,
                                       const std::vector<std::string>& paths, const std::vector<bool>& changed,
                                       const std::vector<std::vector<std::size_t>>& named) {
  const std::size_t n = texts.size();
  std::size_t sides = 0;
  for (const auto& t : texts) sides = std::max(sides, t.size());
  // Each side is a schema of its own: a file needs, on that side, the files that declare a name it
  // uses and does not declare itself (one list of declarers per name).
  std::vector<std::vector<std::vector<const std::vector<std::size_t>*>>> needs(
      sides, std::vector<std::vector<const std::vector<std::size_t>*>>(n));
  std::vector<std::unordered_map<std::string_view, std::vector<std::size_t>>> declarers(sides);
  for (std::size_t side = 0; side < sides; ++side) {
    std::vector<SchemaNames> names(n);
    for (std::size_t i = 0; i < n; ++i)
      if (side < texts[i].size()) read_names(texts[i][side], names[i]);
    for (std::size_t i = 0; i < n; ++i)
      for (const auto name : names[i].declared) declarers[side][name].push_back(i);
    for (std::size_t i = 0; i < n; ++i) {
      for (const auto name : names[i].used) {
        if (names[i].declared.contains(name) || built_in(name)) continue;
        if (const auto it = declarers[side].find(name); it != declarers[side].end())
          needs[side][i].push_back(&it->second);
      }
    }
  }
  // What each changed file's comparison reads: the files it needs, and what they need, on each
  // side (of several files that declare a name, those that share most folders with the changed
  // file: one schema among several that share common files); changed files that read each
  // other are compared together.
  std::vector<std::vector<std::size_t>> reads(n);
  std::vector<std::size_t> parent(n);
  for (std::size_t i = 0; i < n; ++i) parent[i] = i;
  for (std::size_t f = 0; f < n; ++f) {
    if (!changed[f]) continue;
    std::vector<bool> seen(n, false);
    seen[f] = true;
    for (std::size_t side = 0; side < sides; ++side) {
      std::vector<std::size_t> todo = {f};
      std::vector<bool> visited(n, false);
      visited[f] = true;
      const auto visit = [&](std::size_t j) {
        if (visited[j]) return;
        visited[j] = seen[j] = true;
        todo.push_back(j);
      };
      // Needs whose nearest declarers are several wait until the needs with one are read.
      std::vector<const std::vector<std::size_t>*> ties;
      while (true) {
        while (!todo.empty()) {
          const std::size_t i = todo.back();
          todo.pop_back();
          for (const auto* list : needs[side][i]) {
            std::size_t best = 0;
            for (const std::size_t j : *list) best = std::max(best, shared_folders(paths[f], paths[j]));
            std::optional<std::size_t> nearest;
            bool several = false;
            for (const std::size_t j : *list)
              if (shared_folders(paths[f], paths[j]) == best) {
                several = several || nearest.has_value();
                nearest = j;
              }
            if (several) ties.push_back(list);
            else visit(*nearest);
          }
        }
        if (ties.empty()) break;
        // Declarers as near as each other in folders apart from the changed file: those in a
        // folder of a file already read (a shop schema's common types, not the admin schema's
        // additions to them); else those of the first one's schema (a common file that two
        // schemas read), the files that share more folders with it than with the changed file.
        std::unordered_set<std::string_view> folders;
        for (std::size_t k = 0; k < n; ++k)
          if (visited[k]) folders.insert(folder_of(paths[k]));
        const auto settled = std::move(ties);
        ties.clear();
        for (const auto* list : settled) {
          std::size_t best = 0;
          for (const std::size_t j : *list) best = std::max(best, shared_folders(paths[f], paths[j]));
          bool read_beside = false;
          for (const std::size_t j : *list)
            if (shared_folders(paths[f], paths[j]) == best && folders.contains(folder_of(paths[j]))) {
              read_beside = true;
              visit(j);
            }
          if (read_beside) continue;
          std::optional<std::size_t> first;
          for (const std::size_t j : *list)
            if (shared_folders(paths[f], paths[j]) == best && (!first || paths[j] < paths[*first])) first = j;
          for (const std::size_t j : *list)
            if (shared_folders(paths[f], paths[j]) == best &&
                (j == *first || shared_folders(paths[*first], paths[j]) > best))
              visit(j);
        }
      }
    }
    for (std::size_t j = 0; j < n; ++j) {
      if (!seen[j]) continue;
      reads[f].push_back(j);
      if (changed[j]) {
        const std::size_t a = root_of(parent, f), b = root_of(parent, j);
        if (a != b) parent[std::max(a, b)] = std::min(a, b);
      }
    }
  }
  // The changed files of a schema the configuration names are one, whatever they refer to.
  for (const auto& list : named) {
    std::optional<std::size_t> first;
    for (const std::size_t f : list) {
      if (f >= n || !changed[f]) continue;
      if (!first) {
        first = f;
        continue;
      }
      const std::size_t a = root_of(parent, *first), b = root_of(parent, f);
      if (a != b) parent[std::max(a, b)] = std::min(a, b);
    }
  }
  std::vector<SchemaGroup> groups;
  std::unordered_map<std::size_t, std::size_t> group_of_root;
  for (std::size_t f = 0; f < n; ++f) {
    if (!changed[f]) continue;
    const auto [it, made] = group_of_root.try_emplace(root_of(parent, f), groups.size());
    if (made) groups.emplace_back();
    groups[it->second].changed.push_back(f);
  }
  for (auto& g : groups) {
    std::vector<bool> in(n, false);
    for (const std::size_t f : g.changed)
      for (const std::size_t j : reads[f]) in[j] = true;
    for (std::size_t j = 0; j < n; ++j)
      if (in[j]) g.files.push_back(j);
  }
  return groups;
}

namespace {

// The globs of a config's `schema` value: a text or a list of texts (a pointer with options,
// an object, names no file of the tree).
std::vector<std::string> schema_globs(const Value& v) {
  std::vector<const Value*> items;
  if (v.is_string()) items.push_back(&v);
  if (v.is_array())
    for (const auto& e : v) items.push_back(&e);
  std::vector<std::string> out;
  for (const Value* e : items) {
    if (!e->is_string()) continue;
    std::string g = e->get<std::string>();
    while (g.starts_with("./")) g.erase(0, 2);
    if (g.empty() || g.starts_with("/") || g.starts_with("!") || g.find("://") != std::string::npos ||
        g.starts_with("..") || vintrel_core::glob::glob_error(g))
      continue;
    out.push_back(std::move(g));
  }
  return out;
}

}  // namespace

std::vector<std::vector<std::string>> config_schemas(std::string_view name, std::string_view text) {
  std::optional<Value> doc;
  if (name.ends_with(".json")) {
    if (auto v = vintrel_core::json::parse(text)) doc = std::move(*v);
  } else if (auto v = vintrel_core::yaml::to_json(text)) {
    doc = std::move(*v);
  }
  std::vector<std::vector<std::string>> out;
  if (!doc || !doc->is_object()) return out;
  const auto add = [&out](const Value& config) {
    if (!config.is_object()) return;
    const auto it = config.find("schema");
    if (it == config.end()) return;
    if (auto globs = schema_globs(*it); !globs.empty()) out.push_back(std::move(globs));
  };
  add(*doc);
  if (const auto projects = doc->find("projects"); projects != doc->end() && projects->is_object())
    for (const auto& project : projects->items()) add(project.value());
  return out;
}

std::vector<std::vector<std::string>> first_config_schemas(
    const std::map<std::string, std::optional<std::string>>& texts) {
  for (const auto name : kConfigFiles) {
    const auto it = texts.find(std::string(name));
    if (it != texts.end() && it->second) return config_schemas(name, *it->second);
  }
  return {};
}

std::vector<Member> members(const std::vector<const changes::FileChange*>& changed,
                            const std::vector<std::string>* head_files, const std::vector<std::string>* base_files,
                            const vintrel_core::glob::Matcher& schema, const ReadSides& read) {
  std::vector<Member> files;
  std::unordered_set<std::string> at_head, at_base;
  for (const changes::FileChange* f : changed) {
    Member m;
    m.path = f->path;
    m.base_path = f->old_path ? *f->old_path : f->path;
    m.change = f;
    if (f->status != Change::Added) at_base.insert(m.base_path);
    if (f->status != Change::Removed) at_head.insert(m.path);
    files.push_back(std::move(m));
  }
  // A file of the other side's list that is not changed holds the same text on both sides.
  const auto add_unchanged = [&](const std::vector<std::string>* list) {
    if (!list) return;
    for (const auto& p : *list) {
      if (!schema.matches(p) || at_head.contains(p) || at_base.contains(p)) continue;
      Member m;
      m.path = p;
      m.base_path = p;
      at_head.insert(p);
      at_base.insert(p);
      files.push_back(std::move(m));
    }
  };
  add_unchanged(head_files);
  add_unchanged(base_files);

  std::vector<std::string> base_paths, head_paths;
  std::vector<std::size_t> base_of, head_of;
  for (std::size_t i = 0; i < files.size(); ++i) {
    const auto* f = files[i].change;
    if (!f || f->status != Change::Added) {
      base_paths.push_back(files[i].base_path);
      base_of.push_back(i);
    }
    if (!f || f->status != Change::Removed) {
      head_paths.push_back(files[i].path);
      head_of.push_back(i);
    }
  }
  std::vector<std::optional<std::string>> base_texts, head_texts;
  read(base_paths, head_paths, base_texts, head_texts);
  for (std::size_t k = 0; k < base_of.size() && k < base_texts.size(); ++k)
    files[base_of[k]].base_text = std::move(base_texts[k]);
  for (std::size_t k = 0; k < head_of.size() && k < head_texts.size(); ++k)
    files[head_of[k]].head_text = std::move(head_texts[k]);
  // A file that changes without being one of those given (a provider compares it) is left to
  // that comparison.
  std::erase_if(files, [](const Member& m) { return !m.change && m.base_text != m.head_text; });
  return files;
}

bool operations_only(std::string_view t) {
  static const std::unordered_set<std::string_view> kSchema = {"type",   "interface", "input",  "enum",  "union",
                                                               "scalar", "directive", "schema", "extend"};
  static const std::unordered_set<std::string_view> kOperations = {"query", "mutation", "subscription", "fragment"};
  bool operations = false;
  int depth = 0;
  std::size_t i = 0;
  while (i < t.size()) {
    const char c = t[i];
    if (skip_comment_or_string(t, i)) continue;
    if (name_start(c)) {
      std::size_t j = i + 1;
      while (j < t.size() && name_char(t[j])) ++j;
      if (depth == 0) {
        const std::string_view name = t.substr(i, j - i);
        if (kSchema.contains(name)) return false;
        operations = operations || kOperations.contains(name);
      }
      i = j;
      continue;
    }
    // A selection set at the top is a query written without its keyword.
    if (c == '{' && depth == 0) operations = true;
    if (c == '{' || c == '(' || c == '[') ++depth;
    if ((c == '}' || c == ')' || c == ']') && depth > 0) --depth;
    ++i;
  }
  return operations;
}

namespace {

// The units of `members` whose changed files are those `changed` marks (each a member with its
// change), the others read as unchanged.
std::vector<Unit> units_of(const std::vector<Member>& members, const std::vector<bool>& changed,
                           const std::vector<std::vector<std::string>>& base_schemas,
                           const std::vector<std::vector<std::string>>& head_schemas) {
  std::vector<std::vector<std::string_view>> texts(members.size());
  std::vector<std::string> paths;
  // An operation document (a client's queries, a test's) is no part of a schema: it declares
  // and needs nothing, and a changed one is a unit of its own that nothing compares.
  std::vector<bool> document(members.size(), false);
  for (std::size_t i = 0; i < members.size(); ++i) {
    const auto& m = members[i];
    document[i] = (m.base_text || m.head_text) && (!m.base_text || operations_only(*m.base_text)) &&
                  (!m.head_text || operations_only(*m.head_text));
    if (!document[i])
      texts[i] = {m.base_text ? std::string_view(*m.base_text) : std::string_view(),
                  m.head_text ? std::string_view(*m.head_text) : std::string_view()};
    else texts[i] = {std::string_view(), std::string_view()};
    paths.push_back(m.path);
  }
  // Each schema the configuration of a side names: the changed files it matches there.
  std::vector<std::vector<std::size_t>> named;
  const auto name_side = [&](const std::vector<std::vector<std::string>>& schemas, bool head) {
    for (const auto& globs : schemas) {
      auto m = vintrel_core::glob::matcher(std::span<const std::string>(globs));
      if (!m) continue;
      std::vector<std::size_t> list;
      for (std::size_t i = 0; i < members.size(); ++i) {
        const auto* f = members[i].change;
        if (!changed[i] || document[i] || (head && f->status == Change::Removed) ||
            (!head && f->status == Change::Added))
          continue;
        if (m->matches(head ? members[i].path : members[i].base_path)) list.push_back(i);
      }
      if (list.size() > 1) named.push_back(std::move(list));
    }
  };
  name_side(base_schemas, false);
  name_side(head_schemas, true);

  std::vector<Unit> out;
  for (auto& g : schema_groups(texts, paths, changed, named)) {
    Unit u;
    u.operations = g.changed.size() == 1 && document[g.changed.front()];
    bool on_both = false, added = false, removed = false;
    for (const std::size_t i : g.changed) {
      const Change status = members[i].change->status;
      on_both = on_both || status == Change::Modified || status == Change::Moved;
      added = added || status == Change::Added;
      removed = removed || status == Change::Removed;
    }
    u.whole = on_both || (added && removed);
    u.group = std::move(g);
    out.push_back(std::move(u));
  }
  return out;
}

}  // namespace

std::vector<Unit> units(const std::vector<Member>& members, const std::vector<std::vector<std::string>>& base_schemas,
                        const std::vector<std::vector<std::string>>& head_schemas) {
  std::vector<bool> changed;
  for (const auto& m : members) changed.push_back(m.change != nullptr);
  return units_of(members, changed, base_schemas, head_schemas);
}

std::vector<Unit> apart(const std::vector<Member>& members, const std::vector<std::size_t>& changed) {
  std::vector<Unit> out;
  std::vector<bool> alone(members.size(), false);
  for (const std::size_t c : changed) {
    if (c >= members.size() || !members[c].change) continue;
    alone[c] = true;
    for (auto& u : units_of(members, alone, {}, {}))
      if (u.group.changed == std::vector<std::size_t>{c}) out.push_back(std::move(u));
    alone[c] = false;
  }
  return out;
}

std::string joined(const std::vector<Member>& members, const std::vector<std::size_t>& files, bool head) {
  std::string out;
  for (const std::size_t i : files) {
    const auto& text = head ? members[i].head_text : members[i].base_text;
    if (!text) continue;
    out += *text;
    if (!out.empty() && out.back() != '\n') out += '\n';
  }
  return out;
}

std::vector<graphql_inspector::SchemaFile> schema_files(const std::vector<Member>& members,
                                                        const std::vector<std::size_t>& files) {
  std::vector<graphql_inspector::SchemaFile> out;
  for (const std::size_t i : files) out.push_back({members[i].path, members[i].base_text, members[i].head_text});
  return out;
}

}  // namespace vintrel_facts::readers::graphql_schema
