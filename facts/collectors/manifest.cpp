#include "facts/collectors/manifest.hpp"

#include <algorithm>
#include <optional>
#include <unordered_map>

#include "core/review/unicode.hpp"
#include "core/text.hpp"
#include "facts/constant_re.hpp"
#include "facts/readers/xml.hpp"

namespace vintrel_facts::collectors::dependency {

namespace json = vintrel_core::json;
namespace text = vintrel_core::text;
namespace unicode = vintrel_core::review::unicode;
namespace xml = vintrel_facts::readers::xml;
using json::Value;

namespace {

const re2::RE2* go_require_block() {
  static const ConstantRe re = constant_re(R"((?ms)^require\s*\((.*?)^\))");
  return re.get();
}
const re2::RE2* go_require_line() {
  static const ConstantRe re = constant_re(R"((?m)^require\s+([^(\s].*)$)");
  return re.get();
}
const re2::RE2* go_require_entry() {
  static const ConstantRe re = constant_re(R"(^\s*([^\s/][^\s]*)\s+(v[^\s]+))");
  return re.get();
}
const re2::RE2* go_comment() {
  static const ConstantRe re = constant_re(R"(//.*$)");
  return re.get();
}
const re2::RE2* pep621_dependencies() {
  static const ConstantRe re = constant_re(R"((?m)^\s*dependencies\s*=\s*\[)");
  return re.get();
}
const re2::RE2* py_requirement_name() {
  static const ConstantRe re = constant_re(R"(^[A-Za-z0-9_.-]+(\[[^\]]*\])?)");
  return re.get();
}
// Poetry's dependency tables: its main one, the dev-dependencies of Poetry before groups, and
// each group's, whose name may hold a "-" ("group.github-actions").
const re2::RE2* poetry_section() {
  static const ConstantRe re =
      constant_re(R"(^\[tool\.poetry\.(?:(?:group\.[\w-]+\.)?dependencies|dev-dependencies)\]\s*$)");
  return re.get();
}
// An entry of a Poetry table; a name that holds a "." is quoted ("zope.interface" = "^5").
const re2::RE2* poetry_entry() {
  static const ConstantRe re = constant_re(R"(^\s*["']?([A-Za-z0-9_.-]+)["']?\s*=\s*(.+)$)");
  return re.get();
}
// A table of one Poetry dependency ("[tool.poetry.dependencies.black]"), its name quoted or not.
const re2::RE2* poetry_dependency_table() {
  static const ConstantRe re = constant_re(
      R"re(^\[tool\.poetry\.(?:(?:group\.[\w-]+\.)?dependencies|dev-dependencies)\.(?:"([A-Za-z0-9_.-]+)"|'([A-Za-z0-9_.-]+)'|([A-Za-z0-9_-]+))\]\s*$)re");
  return re.get();
}
const re2::RE2* node_modules_prefix() {
  static const ConstantRe re = constant_re(R"(^.*node_modules/)");
  return re.get();
}

std::optional<Value> parse_json(std::string_view t) {
  auto v = json::parse(t);
  if (!v) return std::nullopt;
  return std::move(v).value();
}

// JavaScript's falsy documents: null, false, 0 and "".
bool falsy(const Value& v) {
  if (v.is_null()) return true;
  if (v.is_boolean()) return !v.get<bool>();
  if (v.is_number()) return v.get<double>() == 0.0;
  if (v.is_string()) return v.get_ref<const std::string&>().empty();
  return false;
}

std::optional<DependencyMap> read_json_sections(std::string_view t, std::initializer_list<std::string_view> sections) {
  auto doc = parse_json(t);
  if (!doc || falsy(*doc)) return std::nullopt;
  DependencyMap map;
  if (!doc->is_object()) return map;
  for (std::string_view section : sections) {
    auto it = doc->find(std::string(section));
    if (it == doc->end() || !it->is_object()) continue;
    for (const auto& [name, value] : it->items()) map.insert(std::string(section) + ":" + name, js_string(value));
  }
  return map;
}

std::string version_of(const Value& entry) {
  if (!entry.is_object()) return {};
  auto it = entry.find("version");
  return it == entry.end() ? std::string() : js_string(*it);
}

std::optional<DependencyMap> read_npm_lock(std::string_view t) {
  auto doc = parse_json(t);
  if (!doc || !doc->is_object()) return std::nullopt;
  auto packages = doc->find("packages");
  if (packages == doc->end() || !packages->is_object()) return std::nullopt;
  // A package installed in several places (a copy nested under the package that needs another
  // version) has one key, at its first copy's place, whose value is every version installed:
  // each once, sorted, joined by ", ". A change to any copy changes it; copies moved between
  // places with the same versions leave it as it was.
  std::vector<std::pair<std::string, std::vector<std::string>>> copies;
  std::unordered_map<std::string, std::size_t> at;
  for (const auto& [name, entry] : packages->items()) {
    if (name.empty()) continue;
    std::string key = name;
    if (const auto* re = node_modules_prefix()) re2::RE2::Replace(&key, *re, "");
    const auto [it, fresh] = at.try_emplace(key, copies.size());
    if (fresh) copies.emplace_back(std::move(key), std::vector<std::string>{});
    copies[it->second].second.push_back(version_of(entry));
  }
  DependencyMap map;
  for (auto& [key, versions] : copies) {
    std::sort(versions.begin(), versions.end());
    versions.erase(std::unique(versions.begin(), versions.end()), versions.end());
    // A copy without a version (a link to a workspace folder) adds none beside one that has.
    if (versions.size() > 1 && versions.front().empty()) versions.erase(versions.begin());
    std::string joined;
    for (const auto& v : versions) joined += (joined.empty() ? "" : ", ") + v;
    map.insert(std::move(key), std::move(joined));
  }
  return map;
}

std::optional<DependencyMap> read_composer_lock(std::string_view t) {
  auto doc = parse_json(t);
  if (!doc || !doc->is_object()) return std::nullopt;
  const auto packages = doc->find("packages");
  const auto dev = doc->find("packages-dev");
  const bool has_packages = packages != doc->end();
  const bool has_dev = dev != doc->end();
  if (!has_packages && !has_dev) return std::nullopt;
  if ((has_packages && !packages->is_array()) || (has_dev && !dev->is_array())) return std::nullopt;
  DependencyMap map;
  for (const auto& list : {has_packages ? &*packages : nullptr, has_dev ? &*dev : nullptr}) {
    if (!list) continue;
    for (const auto& entry : *list) {
      if (!entry.is_object()) continue;
      auto name = entry.find("name");
      if (name == entry.end() || !name->is_string()) continue;
      map.insert(name->get<std::string>(), version_of(entry));
    }
  }
  return map;
}

std::string trimmed(std::string_view s) { return std::string(text::trim(s)); }

// The TOML value that begins at `at`: to the end of its line, or, while a "[" or "{" it opened is
// open, to the line that closes it; also where it ends. Strings are kept whole and comments left
// out; the spaces around them are made one form, so that a value only laid out anew reads the
// same: none inside brackets and braces or before a comma, one after a comma and on each side of
// "=", one for any other run of spaces and line ends, and no comma ending an array.
struct TomlValue {
  std::string text;
  std::size_t end = 0;
};

TomlValue toml_value(std::string_view t, std::size_t at) {
  TomlValue v;
  std::string& out = v.text;
  int depth = 0;
  bool space = false;
  const auto put = [&](std::string_view piece) {
    const char c = piece.front();
    const bool closes = c == ']' || c == '}';
    if (closes && c == ']' && !out.empty() && out.back() == ',') out.pop_back();
    if (space && !out.empty() && !closes && c != ',' && out.back() != '[' && out.back() != '{') out += ' ';
    space = false;
    out.append(piece);
  };
  std::size_t i = at;
  while (i < t.size()) {
    const char c = t[i];
    if (c == '\n' && depth == 0) break;
    if (c == ' ' || c == '\t' || c == '\r' || c == '\n') {
      space = true;
      ++i;
      continue;
    }
    if (c == '#') {
      while (i < t.size() && t[i] != '\n') ++i;
      continue;
    }
    if (c == '"' || c == '\'') {
      const bool basic = c == '"';
      const bool multi = t.substr(i, 3) == (basic ? std::string_view("\"\"\"") : std::string_view("'''"));
      const std::size_t width = multi ? 3 : 1;
      const std::string_view close = t.substr(i, width);
      std::size_t j = i + width;
      while (j < t.size()) {
        if (basic && t[j] == '\\') {
          j += 2;
          continue;
        }
        if (!multi && t[j] == '\n') break;
        if (t.substr(j, width) == close) {
          j += width;
          break;
        }
        ++j;
      }
      j = std::min(j, t.size());
      put(t.substr(i, j - i));
      i = j;
      continue;
    }
    if (c == '[' || c == '{') ++depth;
    if ((c == ']' || c == '}') && depth > 0) --depth;
    if (c == '=') {
      space = true;
      put("=");
      space = true;
    } else {
      put(t.substr(i, 1));
      if (c == ',') space = true;
    }
    ++i;
  }
  v.end = i;
  return v;
}

DependencyMap read_pyproject(std::string_view t) {
  DependencyMap map;
  re2::StringPiece found;
  if (const auto* re = pep621_dependencies();
      re && re->Match(re2::StringPiece(t.data(), t.size()), 0, t.size(), re2::RE2::UNANCHORED, &found, 1)) {
    // The array as TOML reads it: a comment within it ("# numpy's ABI [docs]") holds no entry.
    const std::size_t open = static_cast<std::size_t>(found.data() - t.data()) + found.size() - 1;
    const std::string array = toml_value(t, open).text;
    const std::string_view a = array;
    std::vector<std::string_view> entries;
    std::size_t i = 1;
    while (i < a.size()) {
      const char c = a[i];
      if (c == '"' || c == '\'') {
        const std::size_t close = a.find(c, i + 1);
        if (close == std::string_view::npos) break;
        entries.push_back(a.substr(i + 1, close - i - 1));
        i = close + 1;
        continue;
      }
      if (c == ']') break;
      ++i;
    }
    for (std::string_view raw : entries) {
      const std::string_view entry = text::trim(raw);
      std::string_view name = entry;
      re2::StringPiece m;
      if (const auto* re = py_requirement_name();
          re && re->Match(re2::StringPiece(entry.data(), entry.size()), 0, entry.size(), re2::RE2::ANCHOR_START, &m, 1))
        name = entry.substr(0, m.size());
      map.insert("project:" + unicode::lower(name), trimmed(entry.substr(name.size())));
    }
  }
  bool in_poetry = false;
  // A table of one dependency ("[tool.poetry.dependencies.black]"): its name, its entries so far.
  std::optional<std::string> table;
  std::string table_value;
  const auto table_ends = [&] {
    if (table) map.insert("poetry:" + unicode::lower(*table), "{" + table_value + "}");
    table.reset();
    table_value.clear();
  };
  std::size_t start = 0;
  while (start <= t.size()) {
    std::size_t end = t.find('\n', start);
    if (end == std::string_view::npos) end = t.size();
    const std::string_view line = t.substr(start, end - start);
    std::size_t next = end + 1;
    if (!line.empty() && line.front() == '[') {
      table_ends();
      const re2::StringPiece whole(line.data(), line.size());
      const auto* re = poetry_section();
      in_poetry = re && re2::RE2::FullMatch(whole, *re);
      // Its name quoted, or bare (a bare name holds no ".": "a.b" is the table b of a).
      std::string names[3];
      if (const auto* one = poetry_dependency_table();
          !in_poetry && one && re2::RE2::FullMatch(whole, *one, &names[0], &names[1], &names[2]))
        table = names[0] + names[1] + names[2];
    } else if (in_poetry || table) {
      std::string name;
      re2::StringPiece value;
      const auto* re = poetry_entry();
      if (re && re2::RE2::PartialMatch(re2::StringPiece(line.data(), line.size()), *re, &name, &value)) {
        // A value may go on over the lines that follow (an array of constraints, one per line).
        auto v = toml_value(t, static_cast<std::size_t>(value.data() - t.data()));
        next = v.end + 1;
        if (table) table_value += (table_value.empty() ? "" : ", ") + name + " = " + v.text;
        else map.insert("poetry:" + unicode::lower(name), std::move(v.text));
      }
    }
    if (next > t.size()) break;
    start = next;
  }
  table_ends();
  return map;
}

DependencyMap read_go_mod(std::string_view t) {
  DependencyMap map;
  if (const auto* re = go_require_block()) {
    for (const auto& m : all_matches(*re, t)) {
      const std::string_view body = m[1];
      std::size_t start = 0;
      while (start <= body.size()) {
        std::size_t end = body.find('\n', start);
        if (end == std::string_view::npos) end = body.size();
        read_go_require(body.substr(start, end - start), map);
        if (end == body.size()) break;
        start = end + 1;
      }
    }
  }
  if (const auto* re = go_require_line())
    for (const auto& m : all_matches(*re, t)) read_go_require(m[1], map);
  return map;
}

std::optional<DependencyMap> read_csproj(std::string_view t) {
  while (t.starts_with("\xEF\xBB\xBF")) t.remove_prefix(3);
  auto doc = xml::parse_xml(t);
  if (!doc) return std::nullopt;
  // A document type declaration is refused, whatever it holds.
  for (auto n = doc->node().first_child(); n; n = n.next_sibling())
    if (n.type() == pugi::node_doctype) return std::nullopt;
  DependencyMap map;
  struct Walker : pugi::xml_tree_walker {
    DependencyMap* map = nullptr;
    bool for_each(pugi::xml_node& node) override {
      if (!xml::is(node, "PackageReference")) return true;
      auto name = xml::attr(node, "Include");
      if (!name) name = xml::attr(node, "Update");
      if (!name) return true;
      std::string version;
      if (auto v = xml::attr(node, "Version")) version = v.value();
      else if (auto child = xml::child(node, "Version")) version = xml::text_of(child);
      map->insert("PackageReference:" + std::string(name.value()), std::move(version));
      return true;
    }
  } walker;
  walker.map = &map;
  doc->node().traverse(walker);
  return map;
}

}  // namespace

void DependencyMap::insert(std::string key, std::string version) {
  auto [it, fresh] = index_.try_emplace(key, entries_.size());
  if (!fresh) {
    entries_[it->second].second = std::move(version);
    return;
  }
  entries_.emplace_back(std::move(key), std::move(version));
}

const std::string* DependencyMap::find(std::string_view key) const {
  auto it = index_.find(std::string(key));
  return it == index_.end() ? nullptr : &entries_[it->second].second;
}

std::string js_string(const Value& v) {
  if (v.is_null()) return "null";
  if (v.is_boolean()) return v.get<bool>() ? "true" : "false";
  if (v.is_string()) return v.get<std::string>();
  if (v.is_number()) return v.dump();
  if (v.is_array()) {
    std::string out;
    bool first = true;
    for (const auto& e : v) {
      if (!first) out += ',';
      first = false;
      if (!e.is_null()) out += js_string(e);
    }
    return out;
  }
  return "[object Object]";
}

void read_go_require(std::string_view line, DependencyMap& map) {
  std::string l(line);
  if (const auto* re = go_comment()) re2::RE2::Replace(&l, *re, "");
  std::string path;
  std::string version;
  const auto* re = go_require_entry();
  if (re && re2::RE2::PartialMatch(l, *re, &path, &version)) map.insert(std::move(path), std::move(version));
}

bool npm_lock_v1(std::string_view t) {
  auto doc = parse_json(t);
  if (!doc || !doc->is_object() || doc->contains("packages")) return false;
  const auto version = doc->find("lockfileVersion");
  return version != doc->end() && version->is_number_integer() && version->get<std::int64_t>() == 1;
}

std::optional<DependencyMap> read_manifest(ManifestKind kind, const std::optional<std::string>& t) {
  if (!t) return DependencyMap{};
  switch (kind) {
    case ManifestKind::PackageJson:
      return read_json_sections(*t, {"dependencies", "devDependencies", "peerDependencies", "optionalDependencies"});
    case ManifestKind::ComposerJson: return read_json_sections(*t, {"require", "require-dev"});
    case ManifestKind::NpmLock: return read_npm_lock(*t);
    case ManifestKind::ComposerLock: return read_composer_lock(*t);
    case ManifestKind::Pyproject: return read_pyproject(*t);
    case ManifestKind::GoMod: return read_go_mod(*t);
    case ManifestKind::Csproj: return read_csproj(*t);
  }
  return std::nullopt;
}

}  // namespace vintrel_facts::collectors::dependency
