#include "facts/settings_chain.hpp"

#include <array>
#include <regex>
#include <span>
#include <set>

#include "core/json.hpp"
#include "core/path.hpp"
#include "core/yaml.hpp"
#include "facts/code_lex.hpp"
#include "facts/util.hpp"

namespace vintrel_facts::settings_chain {

namespace {

namespace cl = vintrel_facts::code_lex;
using vintrel_core::json::Value;

std::string_view last_name(std::string_view path) {
  const auto slash = path.rfind('/');
  return slash == std::string_view::npos ? path : path.substr(slash + 1);
}

bool relative_specifier(std::string_view s) { return s.starts_with("./") || s.starts_with("../"); }

// `specifier` joined to `folder`, when it stays inside the repository.
std::optional<std::string> within(std::string_view folder, std::string_view specifier) {
  if (specifier.empty() || specifier.front() == '/' || specifier.front() == '~' ||
      specifier.find('$') != std::string_view::npos)
    return std::nullopt;
  std::string joined = util::join(folder, specifier);
  if (vintrel_core::path::form_of(joined) != vintrel_core::path::Form::Relative || joined == ".") return std::nullopt;
  return joined;
}

// `specifier` joined to the folder of `path`, when it stays inside the repository.
std::optional<std::string> beside(std::string_view path, std::string_view specifier) {
  return within(util::dirname(path), specifier);
}

// A JSON text with comments and trailing commas, as the tools that read tsconfig or biome
// settings take it.
std::optional<Value> lenient_json(std::string_view text) {
  const auto comments = cl::comments_of(cl::Language::JavaScript);
  std::string code = cl::without_comments(text, cl::Language::JavaScript);
  const std::string masked = cl::masked(text, cl::Language::JavaScript, comments);
  for (std::size_t i = 0; i < masked.size(); ++i) {
    if (masked[i] != ',') continue;
    std::size_t j = i + 1;
    while (j < masked.size() && (masked[j] == ' ' || masked[j] == '\t' || masked[j] == '\n' || masked[j] == '\r')) ++j;
    if (j < masked.size() && (masked[j] == '}' || masked[j] == ']')) code[i] = ' ';
  }
  auto doc = vintrel_core::json::parse(code);
  if (!doc) return std::nullopt;
  return std::move(doc).value();
}

std::vector<std::string> extends_of(const Value& doc) {
  std::vector<std::string> out;
  if (!doc.is_object()) return out;
  const auto it = doc.find("extends");
  if (it == doc.end()) return out;
  if (it->is_string()) out.push_back(it->get<std::string>());
  if (it->is_array())
    for (const auto& e : *it)
      if (e.is_string()) out.push_back(e.get<std::string>());
  return out;
}

// The value of `key = "…"` in the TOML table `table` ("" for the top level), read line by line.
std::vector<std::string> toml_string(std::string_view text, std::string_view table, std::string_view key) {
  static const std::regex header(R"(^\s*\[\s*([^\]\s]*)\s*\]\s*(#.*)?$)");
  const std::regex entry("^\\s*" + std::string(key) + R"re(\s*=\s*(?:"([^"]*)"|'([^']*)')\s*(#.*)?$)re");
  std::vector<std::string> out;
  std::string current;
  std::size_t i = 0;
  while (i < text.size()) {
    auto end = text.find('\n', i);
    if (end == std::string_view::npos) end = text.size();
    std::string line(text.substr(i, end - i));
    i = end + 1;
    if (!line.empty() && line.back() == '\r') line.pop_back();
    std::smatch m;
    if (std::regex_match(line, m, header)) {
      current = m[1].str();
    } else if (current == table && std::regex_match(line, m, entry)) {
      out.push_back(m[1].matched ? m[1].str() : m[2].str());
    }
  }
  return out;
}

// The module names a .js (or .ts) settings file imports: the literal after `from`, `import`,
// `require(` or `import(`.
std::vector<std::string> imports_of(std::string_view text) {
  std::vector<std::string> out;
  const auto comments = cl::comments_of(cl::Language::JavaScript);
  const std::string masked = cl::masked(text, cl::Language::JavaScript, comments);
  for (const auto& s : cl::spans(text, cl::Language::JavaScript, comments)) {
    if (s.kind != cl::SpanKind::Literal || s.end - s.begin < 2) continue;
    const char q = text[s.begin];
    if (q != '"' && q != '\'' && q != '`') continue;
    std::size_t k = s.begin;
    while (k > 0 && (masked[k - 1] == ' ' || masked[k - 1] == '\t' || masked[k - 1] == '\n' || masked[k - 1] == '\r'))
      --k;
    std::string_view before(masked.data(), k);
    if (before.ends_with("(")) {
      before.remove_suffix(1);
      while (!before.empty() && (before.back() == ' ' || before.back() == '\t')) before.remove_suffix(1);
      if (!before.ends_with("require") && !before.ends_with("import")) continue;
    } else if (!before.ends_with("from") && !before.ends_with("import")) {
      continue;
    }
    out.emplace_back(text.substr(s.begin + 1, s.end - s.begin - 2));
  }
  return out;
}

void add_known(std::vector<std::string>& out, const std::vector<std::string>& candidates, const Sides& sides) {
  for (const auto& c : candidates)
    if (sides.known && sides.known(c)) {
      if (std::find(out.begin(), out.end(), c) == out.end()) out.push_back(c);
      return;
    }
}

// The package a bare module name is of ("@scope/name/sub" is "@scope/name"); none for a name of
// node's own, a URL or a name that is not plain.
std::optional<std::string> package_of(std::string_view specifier) {
  if (specifier.empty() || specifier.front() == '.' || specifier.front() == '/' ||
      specifier.find(':') != std::string_view::npos)
    return std::nullopt;
  std::size_t end = specifier.find('/');
  if (specifier.front() == '@') {
    if (end == std::string_view::npos) return std::nullopt;
    end = specifier.find('/', end + 1);
  }
  std::string name(specifier.substr(0, end));
  if (vintrel_core::path::form_of(name) != vintrel_core::path::Form::Relative || name.find("..") != std::string::npos)
    return std::nullopt;
  return name;
}

// eslint's long form of a shareable config's or a plugin's short name ("airbnb" is
// "eslint-config-airbnb", "@scope" is "@scope/eslint-config", "@scope/x" "@scope/eslint-config-x").
std::string eslint_package(std::string_view name, std::string_view prefix) {
  const std::string full = "eslint-" + std::string(prefix);
  if (name.front() == '@') {
    const auto slash = name.find('/');
    if (slash == std::string_view::npos) return std::string(name) + "/" + full;
    const std::string_view rest = name.substr(slash + 1);
    if (rest.starts_with(full)) return std::string(name);
    return std::string(name.substr(0, slash + 1)) + full + "-" + std::string(rest);
  }
  if (name.starts_with(full + "-")) return std::string(name);
  return full + "-" + std::string(name);
}

// The package babel loads for the plugin or preset (`type`) named `name`: "acme" is
// "babel-plugin-acme", "@babel/x" "@babel/plugin-x", "@scope/x" "@scope/babel-plugin-x", "@scope"
// "@scope/babel-plugin", "module:x" is "x"; none for a name of no package.
std::optional<std::string> babel_package(std::string_view name, std::string_view type) {
  if (name.starts_with("module:")) return package_of(name.substr(7));
  const std::string kind = std::string(type) + "-";
  const std::string prefix = "babel-" + kind;
  if (name.empty() || name.front() == '.' || name.front() == '/') return std::nullopt;
  if (name.front() != '@') {
    if (name.find('/') != std::string_view::npos || name.starts_with(prefix)) return package_of(name);
    return package_of(prefix + std::string(name));
  }
  const auto slash = name.find('/');
  if (slash == std::string_view::npos)
    return name == "@babel" ? std::nullopt : package_of(std::string(name) + "/babel-" + std::string(type));
  const std::string_view scope = name.substr(0, slash + 1);
  const std::string_view rest = name.substr(slash + 1);
  if (rest.find('/') != std::string_view::npos) return package_of(name);
  if (scope == "@babel/")
    return package_of(rest.starts_with(kind) ? std::string(name) : "@babel/" + kind + std::string(rest));
  const std::string word = "babel-" + std::string(type);
  for (auto at = rest.find(word); at != std::string_view::npos; at = rest.find(word, at + 1)) {
    const std::size_t after = at + word.size();
    if (after == rest.size() || rest[after] == '-') return package_of(name);
  }
  return package_of(std::string(scope) + prefix + std::string(rest));
}

// Whether `name` is that of a babel configuration file.
bool babel_config_name(std::string_view name) {
  return name == ".babelrc" || name.starts_with(".babelrc.") || name.starts_with("babel.config.");
}

// Whether `name` is that of an eslint configuration written in JavaScript.
bool eslint_script_name(std::string_view name) {
  return name.starts_with("eslint.config.") || name.starts_with(".eslintrc.");
}

// Whether a name holds a glob's characters.
bool globbed(std::string_view name) { return name.find_first_of("*?[]{}") != std::string_view::npos; }

// The TypeScript projects eslint settings name (`parserOptions.project`, a text or a list of
// texts), at the top and in their overrides, globs left out.
void projects_of(const Value& level, std::vector<std::string>& out, int depth = 0) {
  if (!level.is_object() || depth > 64) return;
  if (const auto opts = level.find("parserOptions"); opts != level.end() && opts->is_object())
    if (const auto project = opts->find("project"); project != opts->end()) {
      std::vector<const Value*> items{&*project};
      if (project->is_array())
        for (const auto& e : *project) items.push_back(&e);
      for (const Value* e : items)
        if (e->is_string() && !globbed(e->get_ref<const std::string&>())) out.push_back(e->get<std::string>());
    }
  if (const auto ov = level.find("overrides"); ov != level.end() && ov->is_array())
    for (const auto& v : *ov) projects_of(v, out, depth + 1);
}

// The string literals of a .js text.
std::vector<std::string> literals_of(std::string_view text) {
  std::vector<std::string> out;
  const auto comments = cl::comments_of(cl::Language::JavaScript);
  for (const auto& s : cl::spans(text, cl::Language::JavaScript, comments)) {
    if (s.kind != cl::SpanKind::Literal || s.end - s.begin < 2) continue;
    const char q = text[s.begin];
    if (q == '"' || q == '\'') out.emplace_back(text.substr(s.begin + 1, s.end - s.begin - 2));
  }
  return out;
}

// Every file of the package `name` in a node_modules folder at `path`'s folder or above it.
void add_package(std::vector<std::string>& out, std::string_view path, const std::string& name, const Sides& sides) {
  if (!sides.below) return;
  std::set<std::string, std::less<>> taken(out.begin(), out.end());
  std::string folder = util::dirname(path);
  while (true) {
    const std::string at = (folder == "." ? std::string() : folder + "/") + "node_modules/" + name + "/";
    for (auto& f : sides.below(at))
      if (taken.insert(f).second) out.push_back(std::move(f));
    if (folder == ".") break;
    folder = util::dirname(folder);
  }
}

// Whether `name` is that of a file dotenv reads: ".env", ".env.local", ".env.test"...
bool env_file_name(std::string_view name) { return name == ".env" || name.starts_with(".env."); }

// Each env file a program reads from `folder` and the folders above it: every ".env" and ".env.*"
// there, and each of `named` (relative to the folder) a side holds.
void add_env_files_up(std::vector<std::string>& out, std::string folder, const std::vector<std::string>& named,
                      const Sides& sides) {
  std::set<std::string, std::less<>> taken(out.begin(), out.end());
  const auto take = [&](std::string p) {
    if (taken.insert(p).second) out.push_back(std::move(p));
  };
  for (;; folder = util::dirname(folder)) {
    const std::string prefix = folder == "." ? std::string() : folder + "/";
    if (sides.below)
      for (auto& f : sides.below(prefix + ".env"))
        if (util::dirname(f) == folder && env_file_name(last_name(f))) take(std::move(f));
    for (const auto& n : named)
      if (auto p = within(folder, n); p && sides.known && sides.known(*p)) take(std::move(*p));
    if (folder == ".") break;
  }
}

// The env files a script loads into its process's environment when it loads dotenv (a
// `require('dotenv').config()`, an `import 'dotenv/config'`) or calls node's `loadEnvFile`: those
// of the folder it runs in (".env" by default, or the files its texts name, in the script's folder
// or one above it, where its program runs), each with the forms ".env.*" beside it.
void add_env_files(std::vector<std::string>& out, std::string_view path, std::string_view text,
                   const std::vector<std::string>& imports, const Sides& sides) {
  const bool loads = std::any_of(imports.begin(), imports.end(), [](const std::string& m) {
    const auto p = package_of(m);
    return p && (*p == "dotenv" || *p == "dotenv-flow" || *p == "@dotenvx/dotenvx");
  });
  if (!loads && text.find("loadEnvFile") == std::string_view::npos) return;
  std::vector<std::string> named;
  for (const auto& literal : literals_of(text))
    if (env_file_name(last_name(literal)) && !globbed(literal)) named.push_back(literal);
  add_env_files_up(out, util::dirname(path), named, sides);
}

// The format a settings file is read in: by its name, or as the file that named it reads it.
// `Playwright`: a script a command names as Playwright's configuration, whatever its name.
enum class Kind {
  None,
  Tsconfig,
  Eslintrc,
  Biome,
  Ruff,
  Pyproject,
  Psalm,
  Checkov,
  Babel,
  Package,
  Script,
  Playwright,
  Shell
};

Kind kind_by_name(std::string_view path) {
  const std::string_view name = last_name(path);
  if (name.starts_with("tsconfig") || name.starts_with("jsconfig")) return Kind::Tsconfig;
  if (name == ".eslintrc" || name == ".eslintrc.json" || name == ".eslintrc.yml" || name == ".eslintrc.yaml")
    return Kind::Eslintrc;
  if (name.starts_with("biome.json")) return Kind::Biome;
  if (name == "ruff.toml" || name == ".ruff.toml") return Kind::Ruff;
  if (name == "pyproject.toml") return Kind::Pyproject;
  if (name.starts_with("psalm.xml")) return Kind::Psalm;
  if (name == ".checkov.yaml" || name == ".checkov.yml") return Kind::Checkov;
  if (name == "package.json") return Kind::Package;
  if (cl::language_of(path) == cl::Language::JavaScript) return Kind::Script;
  if (babel_config_name(name)) return Kind::Babel;
  // A script of the tree (a capture script); not one of an installed package, whose words name
  // its own files.
  if (name.ends_with(".sh") && !path.starts_with("node_modules/") &&
      path.find("/node_modules/") == std::string_view::npos)
    return Kind::Shell;
  return Kind::None;
}

// The format of a file `parent` (read as `kind`) names.
Kind kind_named(Kind kind, std::string_view path) {
  const std::string_view name = last_name(path);
  switch (kind) {
    case Kind::Tsconfig:
    case Kind::Biome: return kind;
    case Kind::Ruff:
    case Kind::Pyproject: return name == "pyproject.toml" ? Kind::Pyproject : Kind::Ruff;
    case Kind::Eslintrc: return cl::language_of(path) == cl::Language::JavaScript ? Kind::Script : Kind::Eslintrc;
    case Kind::Playwright:
    case Kind::Script:
      if (cl::language_of(path) == cl::Language::JavaScript) return Kind::Script;
      // The .json a script names as settings are TypeScript's (an eslint parser's project).
      return name.ends_with(".json") ? Kind::Tsconfig : Kind::None;
    case Kind::Babel:
      if (cl::language_of(path) == cl::Language::JavaScript) return Kind::Script;
      return babel_config_name(name) || name.ends_with(".json") ? Kind::Babel : Kind::None;
    case Kind::Psalm:
      return name.ends_with(".xml") && name.find("baseline") == std::string_view::npos ? Kind::Psalm : Kind::None;
    case Kind::Package:
    case Kind::Shell:
      if (cl::language_of(path) == cl::Language::JavaScript) return Kind::Script;
      return name.ends_with(".sh") ? Kind::Shell : Kind::None;
    case Kind::Checkov:
    case Kind::None: return Kind::None;
  }
  return Kind::None;
}

// The settings files a program of a command finds by name in the folder it runs in, in the
// order it looks for them: Playwright's configuration; Storybook's, and the test runner's hooks
// and Jest configuration, which take the screenshots.
std::vector<std::string> found_by_name(std::string_view program) {
  std::vector<std::string> out;
  const auto names = [&](std::string_view stem, std::span<const std::string_view> suffixes) {
    for (const auto suffix : suffixes) out.push_back(std::string(stem) + std::string(suffix));
  };
  static constexpr std::array<std::string_view, 6> kPlaywright = {".ts", ".js", ".mts", ".mjs", ".cts", ".cjs"};
  static constexpr std::array<std::string_view, 10> kStorybook = {".js",  ".ts",   ".jsx", ".tsx", ".mjs",
                                                                  ".mts", ".mtsx", ".cjs", ".cts", ".ctsx"};
  static constexpr std::array<std::string_view, 4> kJest = {".js", ".mjs", ".cjs", ".ts"};
  const std::string_view name = last_name(program);
  if (name == "playwright") names("playwright.config", kPlaywright);
  if (name == "storybook" || name == "test-storybook") names(".storybook/main", kStorybook);
  if (name == "test-storybook") {
    names(".storybook/test-runner", kStorybook);
    for (const std::string_view folder : {".storybook/", ""})
      names(std::string(folder) + "test-runner-jest.config", kJest);
  }
  return out;
}

// The files of the tree the words of a shell command line name, each looked up in the first of
// `folders` (where the command runs) that holds it, and the settings its programs find by name
// there; `configs`, when given, receives those of them Playwright is told to take for its
// configuration ("-c", "--config": a file, or a folder it finds one in by name).
void command_words(std::vector<std::string>& out, std::string_view line, const std::vector<std::string>& folders,
                   const Sides& sides, std::set<std::string>* configs = nullptr) {
  static constexpr std::array<std::string_view, 6> kPlaywright = {".ts", ".js", ".mts", ".mjs", ".cts", ".cjs"};
  std::string word;
  bool playwright = false;  // the command runs Playwright
  bool config_next = false;
  bool node = false;  // the command runs node
  bool env_next = false;
  const auto take = [&] {
    // node reads the env files "--env-file" and "--env-file-if-exists" name, from the folder it
    // runs in, into the environment of its script (NODE_OPTIONS too).
    std::string_view env_file;
    if (node && env_next) env_file = word;
    env_next = node && (word == "--env-file" || word == "--env-file-if-exists");
    if (node)
      for (const std::string_view flag : {"--env-file=", "--env-file-if-exists="})
        if (word.starts_with(flag)) env_file = std::string_view(word).substr(flag.size());
    if (!env_file.empty())
      for (const auto& folder : folders) {
        const auto p = beside(folder == "." ? std::string("x") : folder + "/x", env_file);
        if (!p) break;
        if (sides.known && sides.known(*p)) {
          add_known(out, {*p}, sides);
          break;
        }
      }
    std::string_view config;
    if (playwright && config_next) config = word;
    config_next = playwright && (word == "-c" || word == "--config");
    if (playwright && word.starts_with("--config=")) config = std::string_view(word).substr(9);
    if (!config.empty()) {
      for (const auto& folder : folders) {
        const std::string here = folder == "." ? std::string("x") : folder + "/x";
        const auto p = beside(here, config);
        if (!p) break;
        const std::size_t before = out.size();
        add_known(out, {*p}, sides);
        for (const auto suffix : kPlaywright) add_known(out, {*p + "/playwright.config" + std::string(suffix)}, sides);
        if (configs)
          for (std::size_t i = before; i < out.size(); ++i) configs->insert(out[i]);
        if (out.size() != before) break;
      }
    }
    if (word.empty() || word.front() == '-') {
      word.clear();
      return;
    }
    if (last_name(word) == "playwright") playwright = true;
    if (last_name(word) == "node") node = true;
    // Storybook loads the env files of the project (".env", ".env.production"...) for its builder:
    // what its settings and the preview take from the environment.
    if (const auto name = last_name(word);
        name == "storybook" || name == "start-storybook" || name == "build-storybook")
      add_env_files_up(out, folders.front(), {}, sides);
    for (const auto& folder : folders) {
      const std::string here = folder == "." ? std::string("x") : folder + "/x";
      std::vector<std::string> before = out;
      if (auto p = beside(here, word)) {
        std::vector<std::string> candidates{*p};
        for (std::string_view s : {".js", ".mjs", ".cjs", ".ts", ".sh"}) candidates.push_back(*p + std::string(s));
        add_known(out, candidates, sides);
      }
      // Every one of its names a side holds: one only head holds is shown empty beside base's.
      for (const auto& name : found_by_name(word))
        if (auto p = beside(here, name)) add_known(out, {*p}, sides);
      if (out != before) break;
    }
    word.clear();
  };
  for (const char ch : line) {
    if (std::string_view(" \t\n;&|()<>").find(ch) != std::string_view::npos) {
      take();
      if (ch != ' ' && ch != '\t') playwright = config_next = node = env_next = false;
    } else if (ch != '"' && ch != '\'') {
      word.push_back(ch);
    }
  }
  take();
}

std::vector<std::string> named_as(Kind kind, std::string_view path, std::string_view text, const Sides& sides,
                                  std::set<std::string>* configs = nullptr) {
  std::vector<std::string> out;
  const auto relative = [&](std::string_view specifier, std::initializer_list<std::string_view> suffixes) {
    if (auto p = beside(path, specifier)) {
      std::vector<std::string> candidates{*p};
      for (auto s : suffixes) candidates.push_back(*p + std::string(s));
      add_known(out, candidates, sides);
    }
  };
  switch (kind) {
    case Kind::Tsconfig: {
      // tsc: a relative name, ".json" added when it lacks it; any other a package of the nearest
      // node_modules up from the file's folder.
      const auto doc = lenient_json(text);
      if (!doc) return out;
      for (const auto& specifier : extends_of(*doc)) {
        if (relative_specifier(specifier)) {
          relative(specifier, {".json"});
          continue;
        }
        if (specifier.empty() || vintrel_core::path::form_of(specifier) != vintrel_core::path::Form::Relative) continue;
        std::string folder = util::dirname(path);
        while (true) {
          const std::string at = folder == "." ? "node_modules/" + specifier : folder + "/node_modules/" + specifier;
          add_known(out, {at, at + ".json", at + "/tsconfig.json"}, sides);
          if (folder == ".") break;
          folder = util::dirname(folder);
        }
      }
      // Its "references": the projects a solution's files are judged in, each a settings file
      // named by its path or the tsconfig.json of a folder.
      if (const auto refs = doc->is_object() ? doc->find("references") : doc->end();
          refs != doc->end() && refs->is_array())
        for (const auto& r : *refs)
          if (const auto* p = r.is_object() ? vintrel_core::json::string_member_ref(r, "path") : nullptr)
            if (auto at = beside(path, *p)) add_known(out, {*at, *at + "/tsconfig.json"}, sides);
      return out;
    }
    case Kind::Eslintrc:
    case Kind::Biome: {
      const std::string_view name = last_name(path);
      const auto add_eslint = [&](std::string_view short_name, std::string_view prefix) {
        if (short_name.empty()) return;
        if (auto p = package_of(eslint_package(short_name, prefix))) add_package(out, path, *p, sides);
      };
      std::optional<Value> doc = name.ends_with(".yml") || name.ends_with(".yaml") ? std::nullopt : lenient_json(text);
      if (!doc && kind == Kind::Eslintrc)
        if (auto y = vintrel_core::yaml::to_json(text, vintrel_core::yaml::RepeatedKeys::LaterWins))
          doc = std::move(y).value();
      if (!doc) return out;
      for (const auto& specifier : extends_of(*doc)) {
        if (relative_specifier(specifier)) {
          relative(specifier, {});
        } else if (kind == Kind::Eslintrc && !specifier.empty() && !specifier.starts_with("eslint:")) {
          // "plugin:name/config" is of a plugin, any other name of a shareable config.
          if (specifier.starts_with("plugin:")) {
            // The config's name follows the plugin's last "/".
            const std::string_view rest = std::string_view(specifier).substr(7);
            const auto slash = rest.rfind('/');
            if (slash != std::string_view::npos && slash > 0) add_eslint(rest.substr(0, slash), "plugin");
          } else {
            add_eslint(specifier, "config");
          }
        }
      }
      if (kind == Kind::Eslintrc && doc->is_object()) {
        if (const auto it = doc->find("plugins"); it != doc->end() && it->is_array())
          for (const auto& e : *it)
            if (e.is_string()) add_eslint(e.get_ref<const std::string&>(), "plugin");
        if (const auto* parser = vintrel_core::json::string_member_ref(*doc, "parser"))
          if (auto p = package_of(*parser)) add_package(out, path, *p, sides);
        // The TypeScript settings typescript-eslint's type-aware rules judge by.
        std::vector<std::string> projects;
        projects_of(*doc, projects);
        for (const auto& p : projects) relative(p, {});
      }
      return out;
    }
    case Kind::Ruff:
    case Kind::Pyproject:
      for (const auto& specifier : toml_string(text, kind == Kind::Pyproject ? "tool.ruff" : "", "extend"))
        relative(specifier, {});
      return out;
    case Kind::Psalm: {
      // Its baseline, its included files, the plugins it loads from a file (code that may drop
      // the issues it finds) and its stubs (what it takes the functions they declare to do).
      static const std::regex named(R"re((?:errorBaseline|href|filename)\s*=\s*"([^"]*)")re");
      static const std::regex stubs(R"re(<stubs\b[^>]*>([\s\S]*?)</stubs\s*>)re");
      static const std::regex stub(R"re(<file\b[^>]*\bname\s*=\s*"([^"]*)")re");
      const std::string t(text);
      for (auto it = std::sregex_iterator(t.begin(), t.end(), named); it != std::sregex_iterator(); ++it)
        relative((*it)[1].str(), {});
      for (auto it = std::sregex_iterator(t.begin(), t.end(), stubs); it != std::sregex_iterator(); ++it) {
        const std::string block = (*it)[1].str();
        for (auto f = std::sregex_iterator(block.begin(), block.end(), stub); f != std::sregex_iterator(); ++f)
          relative((*f)[1].str(), {});
      }
      return out;
    }
    case Kind::Checkov: {
      // Its keys are the long options: a baseline file lists the findings not to report.
      auto doc = vintrel_core::yaml::to_json(text, vintrel_core::yaml::RepeatedKeys::LaterWins);
      if (!doc || !doc.value().is_object()) return out;
      if (const auto* b = vintrel_core::json::string_member_ref(doc.value(), "baseline")) relative(*b, {});
      // The folders of the checks it loads besides its own (Python code): every file below them.
      if (const auto it = doc.value().find("external-checks-dir"); it != doc.value().end()) {
        std::vector<std::string> folders;
        if (it->is_string()) folders.push_back(it->get<std::string>());
        if (it->is_array())
          for (const auto& e : *it)
            if (e.is_string()) folders.push_back(e.get<std::string>());
        for (const auto& f : folders) {
          auto folder = beside(path, f);
          if (!folder || !sides.below) continue;
          while (!folder->empty() && folder->back() == '/') folder->pop_back();
          for (auto& file : sides.below(*folder + "/"))
            if (std::find(out.begin(), out.end(), file) == out.end()) out.push_back(std::move(file));
        }
      }
      return out;
    }
    case Kind::Package: {
      // The files of the tree the capture script the profiles run ("vintrel:visual") names.
      const auto doc = lenient_json(text);
      if (!doc || !doc->is_object()) return out;
      const auto scripts = doc->find("scripts");
      if (scripts == doc->end() || !scripts->is_object()) return out;
      const auto* run = vintrel_core::json::string_member_ref(*scripts, "vintrel:visual");
      if (!run) return out;
      command_words(out, *run, {std::string(util::dirname(path))}, sides, configs);
      return out;
    }
    case Kind::Shell: {
      // A shell script (a capture script, or one the capture script runs): the files its words
      // name and the settings its programs find by name, in the folder it runs in (at or above
      // the script's own).
      std::vector<std::string> folders;
      for (std::string folder = util::dirname(path);; folder = util::dirname(folder)) {
        folders.push_back(folder);
        if (folder == ".") break;
      }
      command_words(out, text, folders, sides, configs);
      return out;
    }
    case Kind::Babel: {
      // Its "extends", and the plugins and presets of it, of its "env" and of its "overrides".
      const auto doc = lenient_json(text);
      if (!doc) return out;
      const auto named_one = [&](const std::string& name, std::string_view type) {
        if (relative_specifier(name)) {
          relative(name, {".js", ".cjs", ".mjs", ".json", "/index.js", "/index.cjs"});
        } else if (auto p = type.empty() ? package_of(name) : babel_package(name, type)) {
          add_package(out, path, *p, sides);
        }
      };
      std::vector<const Value*> levels{&*doc};
      for (std::size_t k = 0; k < levels.size() && k < 256; ++k) {
        const Value& level = *levels[k];
        if (!level.is_object()) continue;
        if (const auto* e = vintrel_core::json::string_member_ref(level, "extends")) named_one(*e, "");
        for (const char* type : {"plugin", "preset"}) {
          const auto it = level.find(std::string(type) + "s");
          if (it == level.end() || !it->is_array()) continue;
          for (const auto& entry : *it) {
            const Value* name = entry.is_array() && !entry.empty() ? &entry[0] : &entry;
            if (name->is_string()) named_one(name->get<std::string>(), type);
          }
        }
        if (const auto env = level.find("env"); env != level.end() && env->is_object())
          for (const auto& [_, v] : env->items()) levels.push_back(&v);
        if (const auto ov = level.find("overrides"); ov != level.end() && ov->is_array())
          for (const auto& v : *ov) levels.push_back(&v);
      }
      return out;
    }
    case Kind::Playwright:
    case Kind::Script: {
      // A Playwright configuration names the modules it loads as texts (its reporters, its global
      // setup and teardown), relative to its folder.
      if (kind == Kind::Playwright || last_name(path).starts_with("playwright.config."))
        for (const auto& literal : literals_of(text))
          if (relative_specifier(literal) && !globbed(literal))
            relative(literal, {".js", ".ts", ".mjs", ".cjs", ".mts", ".cts"});
      // An eslint configuration names the TypeScript settings of its parser as texts
      // (`parserOptions.project`): each .json text is taken for one.
      if (eslint_script_name(last_name(path)))
        for (const auto& literal : literals_of(text))
          if (literal.ends_with(".json") && !globbed(literal)) relative(literal, {});
      // A babel configuration names its plugins and presets as texts: each text is taken for one.
      if (babel_config_name(last_name(path)))
        for (const auto& literal : literals_of(text)) {
          if (relative_specifier(literal)) {
            relative(literal, {".js", ".cjs", ".mjs", ".json", "/index.js", "/index.cjs"});
            continue;
          }
          for (const char* type : {"plugin", "preset"})
            if (auto p = babel_package(literal, type)) add_package(out, path, *p, sides);
        }
      const auto imports = imports_of(text);
      add_env_files(out, path, text, imports, sides);
      for (const auto& specifier : imports) {
        if (relative_specifier(specifier)) {
          relative(specifier, {".js", ".mjs", ".cjs", ".ts", ".mts", ".cts", ".json", "/index.js", "/index.mjs",
                               "/index.cjs", "/index.ts"});
        } else if (auto p = package_of(specifier)) {
          add_package(out, path, *p, sides);
        }
      }
      return out;
    }
    case Kind::None: return out;
  }
  return out;
}

}  // namespace

std::vector<std::string> named_by(std::string_view path, std::string_view text, const Sides& sides) {
  return named_as(kind_by_name(path), path, text, sides);
}

bool may_name_others(std::string_view path) { return kind_by_name(path) != Kind::None; }

vintrel_core::error::ReasonResult<void> follow(Texts& texts, const Reader& read, const Sides& sides) {
  struct Pending {
    std::string path;
    std::string text;
    Kind kind;
  };
  std::vector<Pending> pending;
  for (const auto& [p, t] : texts)
    if (t) pending.push_back({p, *t, kind_by_name(p)});
  std::size_t added = 0;
  while (!pending.empty()) {
    std::vector<std::pair<std::string, Kind>> wanted;
    std::set<std::string, std::less<>> seen;
    for (const auto& [p, t, kind] : pending) {
      std::set<std::string> configs;
      for (auto& n : named_as(kind, p, t, sides, &configs))
        if (!texts.contains(n) && seen.insert(n).second)
          wanted.emplace_back(n, configs.contains(n) ? Kind::Playwright : kind_named(kind, n));
    }
    pending.clear();
    if (wanted.empty()) break;
    added += wanted.size();
    if (added > kMostNamed) return "the settings name more than " + std::to_string(kMostNamed) + " files to build on";
    std::vector<std::string> names;
    for (const auto& w : wanted) names.push_back(w.first);
    auto got = read(names);
    if (!got) return got.error();
    for (const auto& [n, kind] : wanted) {
      const auto it = got.value().find(n);
      std::optional<std::string> text = it != got.value().end() ? it->second : std::nullopt;
      if (text) pending.push_back({n, *text, kind});
      texts.emplace(n, std::move(text));
    }
  }
  return vintrel_core::error::ok_unit;
}

}  // namespace vintrel_facts::settings_chain
