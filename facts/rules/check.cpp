#include "facts/rules/check.hpp"

#include <cerrno>
#include <chrono>
#include <cstring>
#include <fstream>
#include <iterator>
#include <set>
#include <system_error>

#include <stdlib.h>

#include "core/exec.hpp"
#include "core/file.hpp"
#include "core/platform.hpp"
#include "core/text.hpp"
#include "facts/rules/scratch.hpp"
#include "facts/sandbox.hpp"
#include "facts/util.hpp"

namespace vintrel_facts::rules {

namespace json = vintrel_core::json;
namespace exec = vintrel_core::exec;
namespace tools = vintrel_core::tools;

namespace {

struct Kind {
  std::string_view tool;
  std::string_view label;
};

std::optional<Kind> kind_of(std::string_view type) {
  if (type == "ast-grep") return Kind{"ast-grep", "ast-grep scan"};
  if (type == "semgrep") return Kind{"semgrep", "semgrep scan"};
  if (type == "dependency-cruiser") return Kind{"dependency-cruiser", "dependency-cruiser"};
  return std::nullopt;
}

std::vector<std::string> leading_args(std::string_view type, const std::string& rule) {
  if (type == "ast-grep") return {"scan", "--rule", rule, "--json=compact"};
  if (type == "semgrep") return {"scan", "--config", rule, "--json", "--metrics=off", "--quiet"};
  return {"--config", rule, "-T", "json"};
}

const json::Value* at(const json::Value& v, const char* pointer) {
  try {
    const json::Value::json_pointer p(pointer);
    return v.contains(p) ? &v.at(p) : nullptr;
  } catch (const std::exception&) {
    return nullptr;
  }
}

std::string str_at(const json::Value& v, const char* pointer) {
  const auto* m = at(v, pointer);
  return m && m->is_string() ? m->get<std::string>() : std::string();
}

std::optional<std::uint32_t> line_at(const json::Value& v, const char* pointer, std::uint32_t add) {
  const auto* m = at(v, pointer);
  if (!m || !m->is_number_integer()) return std::nullopt;
  if (m->is_number_unsigned()) {
    const auto n = m->get<std::uint64_t>();
    if (n + add > UINT32_MAX) return std::nullopt;
    return static_cast<std::uint32_t>(n + add);
  }
  const auto n = m->get<std::int64_t>();
  if (n < 0 || static_cast<std::uint64_t>(n) + add > UINT32_MAX) return std::nullopt;
  return static_cast<std::uint32_t>(n + add);
}

std::string normal_path(std::string p) {
  for (auto& c : p)
    if (c == '\\') c = '/';
  if (p.size() >= 3 && p.compare(0, 2, "./") == 0 && p[2] == '-') p.erase(0, 2);
  return p;
}

// The checks a dependency-cruiser configuration passes before the tool may read it: JSON only,
// nothing that makes the tool load code of the repository.
std::optional<std::string> refuse_depcruise(const fs::path& rule, bool confined) {
  const std::string name = rule.filename().string();
  const auto dot = name.rfind('.');
  if (dot == std::string::npos || dot == 0 || name.substr(dot + 1) != "json")
    return "dependency-cruiser rule must be a JSON config: a JS config would execute repository code";
  std::ifstream in(rule, std::ios::binary);
  if (!in) return "dependency-cruiser rule is not valid JSON: " + std::string(std::strerror(errno));
  const std::string text((std::istreambuf_iterator<char>(in)), {});
  auto doc = json::parse(text);
  if (!doc) return "dependency-cruiser rule is not valid JSON: " + vintrel_core::error::Failure(doc.error()).one_line();
  if (doc.value().is_object() && doc.value().contains("extends"))
    return std::string("dependency-cruiser rule must not use \"extends\": it could load repository code");
  if (!confined) {
    for (const char* option : {"webpackConfig", "babelConfig"}) {
      if (at(doc.value(), (std::string("/options/") + option).c_str()))
        return "dependency-cruiser rule options." + std::string(option) +
               " loads repository code: refused where the sandbox is unavailable (no sandbox-exec nor "
               "usable bubblewrap)";
    }
  }
  return std::nullopt;
}

}  // namespace

std::optional<std::string> ast_grep_skipped(std::string_view err, std::string_view arg) {
  const std::string mark = "sg: entity|file|" + std::string(arg) + ": ";
  for (std::size_t at = err.find(mark); at != std::string_view::npos; at = err.find(mark, at + 1)) {
    if (at != 0 && err[at - 1] != '\n') continue;
    std::string_view rest = err.substr(at + mark.size());
    rest = rest.substr(0, rest.find('\n'));
    // The file's line holds its details, or what passed it over: "skipped=fileTooLarge".
    constexpr std::string_view kSkipped = "skipped=";
    if (!rest.starts_with(kSkipped)) return std::nullopt;
    rest.remove_prefix(kSkipped.size());
    return std::string(rest.substr(0, vintrel_core::text::byte_offset_of_char(rest, 200)));
  }
  return std::nullopt;
}

std::vector<Match> read_matches(std::string_view type, const json::Value& doc) {
  std::vector<Match> out;
  const json::Value* list = nullptr;
  if (type == "semgrep") list = at(doc, "/results");
  else if (type == "ast-grep") list = &doc;
  else list = at(doc, "/summary/violations");
  if (!list || !list->is_array()) return out;
  for (const auto& e : *list) {
    Match m;
    if (type == "semgrep") {
      m.path = str_at(e, "/path");
      m.line = line_at(e, "/start/line", 0);
      m.end_line = line_at(e, "/end/line", 0);
      m.text = str_at(e, "/extra/lines");
      m.message = str_at(e, "/extra/message");
    } else if (type == "ast-grep") {
      m.path = str_at(e, "/file");
      m.line = line_at(e, "/range/start/line", 1);
      m.end_line = line_at(e, "/range/end/line", 1);
      m.text = str_at(e, "/text");
      m.message = str_at(e, "/message");
    } else {
      const std::string from = str_at(e, "/from");
      m.path = from;
      m.text = from + " -> " + str_at(e, "/to");
      m.message = str_at(e, "/rule/name") + " (" + str_at(e, "/rule/severity") + ")";
    }
    m.path = normal_path(std::move(m.path));
    out.push_back(std::move(m));
  }
  return out;
}

namespace {

// The settings files a dependency-cruiser rule has the tool read from the tree it runs in: the
// file of each of its tsConfig, webpackConfig and babelConfig options, the tool's default name
// when the option names none.
std::vector<std::string> depcruise_settings(const fs::path& rule) {
  const auto doc = vintrel_core::file::read_json(rule);
  std::vector<std::string> out;
  if (!doc) return out;
  for (const auto& [option, fallback] : {std::pair<const char*, const char*>{"tsConfig", "tsconfig.json"},
                                         {"webpackConfig", "webpack.config.js"},
                                         {"babelConfig", ".babelrc"}}) {
    const auto* o = at(doc.value(), (std::string("/options/") + option).c_str());
    if (!o || !o->is_object()) continue;
    const auto* name = at(*o, "/fileName");
    std::string file = name && name->is_string() ? name->get<std::string>() : std::string(fallback);
    if (file.starts_with("./")) file.erase(0, 2);
    out.push_back(std::move(file));
  }
  return out;
}

// The babel configuration a dependency-cruiser rule names (its default name when the option
// names none); none when the rule has no babelConfig.
std::optional<std::string> babel_setting(const fs::path& rule) {
  const auto doc = vintrel_core::file::read_json(rule);
  if (!doc) return std::nullopt;
  const auto* o = at(doc.value(), "/options/babelConfig");
  if (!o || !o->is_object()) return std::nullopt;
  const auto* name = at(*o, "/fileName");
  std::string file = name && name->is_string() ? name->get<std::string>() : std::string(".babelrc");
  if (file.starts_with("./")) file.erase(0, 2);
  return file;
}

}  // namespace

vintrel_core::error::Result<CheckOutput, CheckFailure> run_check(
    const RuleCard& card, const std::vector<std::string>& files, const fs::path& cwd, const fs::path& repo,
    const tools::ToolEnv& env, const BaseTexts& base, const settings_chain::Sides& sides, const BaseTexts& head) {
  const std::string type = card.check_type();
  const auto kind = kind_of(type);
  if (!card.rule_file || !kind) return std::string("card has no deterministic check");
  const std::string rule = vintrel_core::text::to_utf8_lossy(card.rule_file->native());

  const auto* spec = tools::find_tool(kind->tool);
  if (!spec) return "unknown tool " + std::string(kind->tool);
  auto resolved = tools::resolve_tool(*spec, repo, env);
  if (!resolved) return CheckFailure(resolved.error().one_line(), resolved.error().missing);

  // Confined like every tool run on the change: the tree it checks and the card's rule file
  // (which may lie outside the tree: the base side's copy of the cards) are all it reads.
  std::vector<fs::path> readable = {*card.rule_file};
  std::vector<std::string> pinned;
  std::optional<TempFolder> scratch;
  if (type == "ast-grep") {
    // ast-grep reads an sgconfig.yml of its folder or any folder above it: it is given one of
    // its own instead, in a folder of ours, so that no file of the change or of the machine
    // changes what it checks.
    auto made = TempFolder::make("vintrel-check-");
    if (!made) return "cannot create a scratch folder: " + made.error();
    scratch.emplace(std::move(made).value());
    const fs::path config = scratch->path() / "sgconfig.yml";
    if (auto w = vintrel_core::file::write_atomic(config, "ruleDirs: []\n"); !w)
      return "cannot write the check's own sgconfig.yml: " + w.error().text();
    readable.push_back(config);
    pinned = {"--config", vintrel_core::text::to_utf8_lossy(config.native())};
  }
  exec::ExecOptions options = tools::tool_options(resolved.value(), cwd, std::chrono::seconds(600), env, readable);
  std::vector<Skipped> covered;
  if (type == "dependency-cruiser") {
    if (auto refused = refuse_depcruise(*card.rule_file, exec::sandbox_available())) return *refused;
    auto made = TempFolder::make("vintrel-check-");
    if (!made) return "cannot create a scratch folder: " + made.error();
    scratch.emplace(std::move(made).value());
    const fs::path area = scratch->path() / "head";
    std::error_code ec;
    fs::create_directories(area, ec);
    if (ec) return "cannot create a scratch folder: " + ec.message();
    options.sandbox->writable.push_back(area);
    // The tree is seen copy-on-write: what the check writes there lands in the scratch folder.
    options.sandbox->copy_on_write(cwd, scratch->path() / "changes");
    // The settings the rule has the tool read (a webpack or babel configuration is code) are
    // base's, laid where its writes land, over the change's; one base lacks is shown empty.
    const fs::path over = exec::Sandbox::Overlay{cwd, scratch->path() / "changes"}.written();
    // The files it checks are read as committed: the checkout of the tree may have written them
    // otherwise, as the change's attributes said (re-encoded, their imports unreadable to it).
    if (head && over != cwd) {
      auto read = head(files);
      if (!read) return "cannot read the files checked at head: " + read.error();
      if (auto failed = vintrel_facts::sandbox::show_committed(cwd, over, *read)) return *failed;
      // A link to no file of the tree (/dev/zero) is read as an empty file, and said.
      auto links = vintrel_facts::sandbox::cover_links_out(cwd, over, files);
      if (!links) return "cannot show the links checked to the tool: " + links.error();
      for (auto& path : *links) covered.push_back({std::move(path), "a link to no file of the tree, read as empty"});
    }
    if (base && over != cwd) {
      auto names = depcruise_settings(*card.rule_file);
      // Babel, loading the configuration the rule names, also looks for its own: a root one in
      // the folder the tool runs in, and those of the named one's folder and the folders above.
      std::vector<std::string> looked_up;
      if (const auto babel = babel_setting(*card.rule_file)) {
        for (const char* n :
             {"babel.config.js", "babel.config.cjs", "babel.config.mjs", "babel.config.json", "babel.config.cts"})
          looked_up.emplace_back(n);
        for (std::string folder = vintrel_facts::util::dirname(*babel);;
             folder = vintrel_facts::util::dirname(folder)) {
          for (const char* n :
               {".babelrc", ".babelrc.js", ".babelrc.cjs", ".babelrc.mjs", ".babelrc.json", ".babelrc.cts"})
            looked_up.push_back(folder == "." ? std::string(n) : folder + "/" + n);
          if (folder == "." || folder.empty()) break;
        }
        std::erase_if(looked_up,
                      [&](const std::string& n) { return std::find(names.begin(), names.end(), n) != names.end(); });
      }
      for (const auto& n : looked_up)
        if (auto why = vintrel_core::file::refused_name(n))
          return "dependency-cruiser rule names " + n + " in its options: " + *why;
      for (const auto& n : names)
        if (auto why = vintrel_core::file::refused_name(n))
          return "dependency-cruiser rule names " + n + " in its options: " + *why;
      std::vector<std::string> asked = names;
      asked.insert(asked.end(), looked_up.begin(), looked_up.end());
      auto read = base(asked);
      if (!read) return "cannot read the settings the rule names at base: " + read.error();
      settings_chain::Texts texts;
      for (const auto& n : names) {
        const auto it = read->find(n);
        texts[n] = it != read->end() ? it->second : std::nullopt;
      }
      // Those babel finds by itself that base lacks are not there: the change's would be code it
      // runs, read first; base's are laid like the named ones.
      std::vector<std::string> absent;
      for (const auto& n : looked_up) {
        const auto it = read->find(n);
        if (it != read->end() && it->second) texts[n] = it->second;
        else absent.push_back(n);
      }
      // What those build on (a tsconfig's "extends") is base's too.
      if (sides.known) {
        const settings_chain::Reader checked =
            [&](const std::vector<std::string>& more) -> vintrel_core::error::ReasonResult<settings_chain::Texts> {
          for (const auto& n : more)
            if (auto why = vintrel_core::file::refused_name(n)) return "the rule's settings name " + n + ": " + *why;
          return base(more);
        };
        if (auto followed = settings_chain::follow(texts, checked, sides); !followed)
          return "cannot read the settings the rule names at base: " + followed.error();
      }
      for (const auto& [n, text] : texts)
        if (auto w = vintrel_core::file::write_below(over, n, text ? *text : std::string()); !w)
          return w.error().text(n);
      auto left = vintrel_facts::sandbox::show_absent(cwd, over, absent);
      if (!left) return "cannot show the change's babel settings absent: " + left.error();
      for (const auto& n : *left) options.sandbox->hidden.push_back(cwd / n);
    }
    options = exec::with_env(std::move(options), "TMPDIR", area.string());
  }

  CheckOutput out;
  out.label = resolved.value().label;
  out.skipped = std::move(covered);
  const std::string program = vintrel_core::text::to_utf8_lossy(resolved.value().path.native());

  for (std::size_t start = 0; start < files.size(); start += kFilesPerRun) {
    auto args = leading_args(type, rule);
    args.insert(args.begin() + 1, pinned.begin(), pinned.end());
    // ast-grep passes over a file it finds too large with no word in its JSON: it names each file
    // it was given, and why it passed one over, on its standard error.
    if (type == "ast-grep") args.emplace_back("--inspect=entity");
    const std::size_t first_file = args.size();
    const std::size_t end = std::min(files.size(), start + kFilesPerRun);
    for (std::size_t i = start; i < end; ++i)
      args.push_back(!files[i].empty() && files[i][0] == '-' ? "./" + files[i] : files[i]);
    const auto ran = exec::run(program, args, options);
    if (ran.error || !ran.code || *ran.code >= 2) return ran.failure_reason(kind->label);
    auto doc = json::parse(ran.stdout);
    if (!doc) {
      // Nothing to show of the output: the exit status and the complaint say why.
      if (vintrel_core::text::trim(ran.stdout).empty())
        return std::string(kind->label) + " did not print JSON: " + ran.failure_reason(kind->label);
      return std::string(kind->label) +
             " did not print JSON: " + ran.stdout.substr(0, vintrel_core::text::byte_offset_of_char(ran.stdout, 200));
    }
    for (auto& m : read_matches(type, doc.value())) out.matches.push_back(std::move(m));
    if (type == "ast-grep")
      for (std::size_t i = start; i < end; ++i)
        if (auto why = ast_grep_skipped(ran.stderr, args[first_file + (i - start)]))
          out.skipped.push_back({files[i], std::move(*why)});
  }
  return out;
}

}  // namespace vintrel_facts::rules
