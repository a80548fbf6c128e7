/*
 * Checks the scenarios of a proposed configuration and appends what it finds to the caller's
 * ProposalCheck: errors, and warnings meant for the reviewer. check_scenarios reads each entry,
 * asks scenario_problem for the first fault in its own fields, then compares its id with the
 * entries before it and its confinement with the current scenario of the same id. The warnings
 * come last and concern the command: runs_code_line looks through wrappers for inline code, with
 * program_family naming the program and code_flag judging its arguments, and a program given by
 * path is looked up among the project files.
 */
#include "agent/mcp/setup/scenario_check.hpp"

#include <algorithm>
#include <array>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "agent/mcp/setup/config_check.hpp"
#include "agent/project.hpp"
#include "core/text.hpp"
#include "core/tuning.hpp"

namespace vintrel_agent::mcp::setup {

namespace text = vintrel_core::text;
using vintrel_core::json::Value;

namespace {

// Operators are compared with a whole argument, because inside a longer one they are plain text to
// a program: "&&" matches, "a=1&b=2" does not. "$(" is matched as a prefix, so "$(date)" counts.
bool shell_token(const std::string& e) {
  static const std::array<std::string_view, 10> tokens = {"&", ";", "<", ">", "|", "&&", "||", ">>", "2>", "2>&1"};
  if (std::find(tokens.begin(), tokens.end(), e) != tokens.end()) return true;
  return e == "2>/dev/null" || (e.size() >= 2 && e.compare(0, 2, "$(") == 0);
}

// Both separators count on every platform: "/usr/bin/env" gives "env" and "C:\tools\sh.exe" gives
// "sh.exe".
std::string_view last_component(std::string_view p) {
  const auto i = p.find_last_of("/\\");
  return i == std::string_view::npos ? p : p.substr(i + 1);
}

// The name of a program as a family: its last component in lower case, a version after a
// known interpreter's name dropped ("python3.12" is "python", "perl5" is "perl").
std::string program_family(std::string_view program) {
  std::string l = text::ascii_lower(last_component(program));
  // Has to come before the version test, which accepts only digits and dots after the name:
  // "Python3.12.exe" becomes "python3.12", then "python". "nodejs" leaves "js" and so stays as it
  // is, which is why code_flag lists it separately.
  if (l.size() > 4 && l.compare(l.size() - 4, 4, ".exe") == 0) l.resize(l.size() - 4);
  for (std::string_view name : {"python", "pypy", "perl", "ruby", "php", "lua", "node"}) {
    if (l.compare(0, name.size(), name) != 0) continue;
    const std::string_view rest = std::string_view(l).substr(name.size());
    if (rest.find_first_not_of("0123456789.") == std::string_view::npos) return std::string(name);
  }
  return l;
}

// A cluster of short options ("-c", "-ec", "-lne") that holds one of `letters`.
bool short_cluster_with(std::string_view arg, std::string_view letters) {
  // Long options and a lone "-" are no clusters. Past the dash only letters may follow, so "-lne"
  // is searched for `letters` while "-c3" is not.
  if (arg.size() < 2 || arg[0] != '-' || arg[1] == '-') return false;
  const std::string_view cluster = arg.substr(1);
  for (char c : cluster)
    if (!((c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'))) return false;
  return cluster.find_first_of(letters) != std::string_view::npos;
}

// Whether `argument` of a program of `family` gives it a line of code to run: a shell's `-c`,
// an interpreter's inline program.
bool code_flag(const std::string& family, std::string_view argument) {
  static const std::array<std::string_view, 12> shells = {"sh",  "bash", "dash", "zsh", "ksh",  "mksh",
                                                          "ash", "yash", "fish", "csh", "tcsh", "rbash"};
  // Lower case serves the exact comparisons below. The cluster tests get `argument` as written,
  // since case matters there: "-c" counts for python and "-C" does not.
  const std::string a = text::ascii_lower(argument);
  if (std::find(shells.begin(), shells.end(), family) != shells.end()) return short_cluster_with(argument, "cC");
  if (family == "pwsh" || family == "powershell") return a == "-c" || a == "-command" || a == "-encodedcommand";
  if (family == "cmd") return a == "/c" || a == "/k";
  if (family == "python" || family == "pypy") return short_cluster_with(argument, "c");
  if (family == "node" || family == "nodejs" || family == "bun")
    return a == "-e" || a == "-p" || a == "-pe" || a == "--eval" || a == "--print";
  // Here the code follows a subcommand, not an option.
  if (family == "deno") return a == "eval";
  if (family == "perl") return short_cluster_with(argument, "eE");
  if (family == "ruby") return short_cluster_with(argument, "e");
  if (family == "php") return a == "-r";
  if (family == "lua" || family == "luajit" || family == "rscript" || family == "osascript") return a == "-e";
  return false;
}

// The words of `env -S`'s line, split on blanks.
std::vector<std::string> split_blanks(std::string_view line) {
  std::vector<std::string> out;
  std::string word;
  for (char c : line) {
    if (c == ' ' || c == '\t' || c == '\n') {
      if (!word.empty()) out.push_back(std::move(word));
      // A moved-from string has unspecified content, so it is cleared before the next word. Runs
      // of blanks add no empty words.
      word.clear();
    } else {
      word += c;
    }
  }
  if (!word.empty()) out.push_back(std::move(word));
  return out;
}

// Whether `argv` runs a line of code given in its arguments: a shell's `-c` or an interpreter's
// inline program, also behind `env` (its settings and options passed, its `-S` line read as
// words) and `busybox` (its applet).
bool runs_code_line(std::vector<std::string> argv) {
  // `at` is the position of the program under examination, and each wrapper moves it on. For env
  // -u X FOO=1 bash -c ls, `-u` takes X with it, FOO=1 is passed, `at` becomes 4 and bash's "-c"
  // gives true. `argv` is taken by value because a `-S` line is spliced into it.
  std::size_t at = 0;
  for (int hops = 0; hops < 8 && at < argv.size(); ++hops) {
    const std::string family = program_family(argv[at]);
    if (family == "busybox") {
      ++at;
      continue;
    }
    if (family == "env") {
      std::size_t i = at + 1;
      while (i < argv.size()) {
        const std::string& a = argv[i];
        // Holds a copy of the text, because the erase below shifts the elements that `a` refers
        // to; `a` is not used again until the loop binds it anew.
        std::optional<std::string> line;
        if (a == "-S" || a == "--split-string") {
          if (i + 1 < argv.size()) line = argv[i + 1];
          else break;
          argv.erase(argv.begin() + static_cast<std::ptrdiff_t>(i), argv.begin() + static_cast<std::ptrdiff_t>(i + 2));
        } else if (a.rfind("-S", 0) == 0 || a.rfind("--split-string=", 0) == 0) {
          // Tells the two joined forms apart by their second character: "-Ssh -c ls" loses two
          // characters, "--split-string=sh -c ls" the whole option name.
          line = a.substr(a[1] == 'S' ? 2 : std::string_view("--split-string=").size());
          argv.erase(argv.begin() + static_cast<std::ptrdiff_t>(i));
        }
        if (line) {
          const auto words = split_blanks(*line);
          // The words take the option's place and `i` stays put, so they are read as arguments of
          // env themselves: env -S "FOO=1 sh -c ls" goes on as env FOO=1 sh -c ls.
          argv.insert(argv.begin() + static_cast<std::ptrdiff_t>(i), words.begin(), words.end());
          continue;
        }
        // These options take the next argument as their value. If that is missing, `i` ends past
        // the list and the outer loop's bound stops the search.
        if (a == "-u" || a == "--unset" || a == "-C" || a == "--chdir") i += 2;
        else if (a.rfind("-", 0) == 0 || a.find('=') != std::string::npos) ++i;
        else break;
      }
      at = i;
      continue;
    }
    // Looks beyond the first argument, as other options may come before the flag: python3 -u -c is
    // recognised at the second.
    for (std::size_t i = at + 1; i < argv.size(); ++i)
      if (code_flag(family, argv[i])) return true;
    return false;
  }
  return false;
}

// Whether the command is written as one text (the keys `run`, `argv`, `command`).
bool one_text_command(const Value& raw) {
  if (!raw.is_object()) return false;
  for (const char* k : {"run", "argv", "command"})
    if (raw.contains(k) && raw.at(k).is_string()) return true;
  return false;
}

// The first problem of a scenario's own fields, or none.
std::optional<std::string> scenario_problem(const project::Scenario& s, const std::string& id, const Value& raw) {
  if (id.empty()) return std::string("has no id");
  // The emptiness test must come first, as front() needs an element.
  if (s.run.empty() || text::trim(s.run.front()).empty()) return std::string("has no command");
  for (const auto& e : s.run)
    if (shell_token(e))
      return "`" + e + "` is shell syntax: the command runs without a shell, give one program and its arguments";
  if (one_text_command(raw)) {
    for (const auto& e : s.run)
      if (e.find_first_of("\"'") != std::string::npos)
        return std::string(
            "a command written as one string is split on spaces, quotes included; write `run` as a list");
  }
  if (s.timeout_sec && *s.timeout_sec > vintrel_core::tuning::kScenarioMostSeconds)
    return "timeoutSec is at most " + std::to_string(vintrel_core::tuning::kScenarioMostSeconds);
  if (s.cwd && escapes_root(*s.cwd))
    return std::string("cwd must be a folder inside the repository, relative to its root");
  return std::nullopt;
}

// The current configuration's scenario of id `id` (trimmed), when it reads.
std::optional<project::Scenario> current_scenario(const Value* current, const std::string& id) {
  if (!current || !current->is_array()) return std::nullopt;
  for (const auto& raw : *current) {
    auto s = project::read_scenario(raw);
    if (s && std::string(text::trim(s->id)) == id) return std::move(s).value();
  }
  return std::nullopt;
}

}  // namespace

void check_scenarios(const Value& scenarios, const Value* current, const std::vector<std::string>& project_files,
                     ProposalCheck& out) {
  const std::string cfg(kConfigPath);
  std::set<std::string> seen;
  for (const auto& raw : scenarios) {
    auto read = project::read_scenario(raw);
    // Without a readable scenario there is no id to report or compare, so only this entry is
    // skipped and the rest are still checked.
    if (!read) {
      out.errors.push_back(cfg + ": scenarios: " + read.error());
      continue;
    }
    const project::Scenario& s = *read;
    const std::string id(text::trim(s.id));
    if (auto problem = scenario_problem(s, id, raw)) out.errors.push_back(cfg + ": scenario `" + id + "`: " + *problem);
    // Ids are compared trimmed, so "tests" and " tests " clash.
    if (!seen.insert(id).second) out.errors.push_back(cfg + ": scenario `" + id + "` is declared twice");
    // An agent may not take a scenario out of its confinement or open the network to it; a
    // scenario the current file already declares so may keep it.
    const auto before = current_scenario(current, id);
    // The exception goes by id: a scenario that already has sandbox: false keeps it under the same
    // id, but is refused once renamed. The network test below works the same way.
    if (s.sandbox == false && !(before && before->sandbox == false))
      out.errors.push_back(
          cfg + ": scenario `" + id +
          "`: sandbox: false runs the change's code unconfined; only the reviewer may declare it, leave it out");
    if (s.network == true && !(before && before->network == true))
      out.errors.push_back(
          cfg + ": scenario `" + id +
          "`: network: true lets the change's code reach the network; only the reviewer may declare it, leave it out");
    // Everything below looks at the command, and front() needs an element.
    if (s.run.empty()) continue;
    if (s.sandbox == false) out.warnings.push_back("Le scénario « " + id + " » demande à tourner hors sandbox.");
    if (runs_code_line(s.run))
      out.warnings.push_back("Le scénario « " + id +
                             " » lance une ligne de shell : lisez-la en entier avant d’accepter.");
    // A bare name such as "npm" is not a path into the project, so only a program written with a
    // slash is looked up.
    if (s.run.front().find('/') != std::string::npos) {
      std::string p = s.run.front();
      if (p.compare(0, 2, "./") == 0) p.erase(0, 2);
      // An empty list means that git failed, not that nothing is tracked, so it gives no ground
      // for a warning.
      if (!escapes_root(p) && !project_files.empty()) {
        std::string dir = s.cwd.value_or("");
        while (!dir.empty() && dir.front() == '/') dir.erase(0, 1);
        while (!dir.empty() && dir.back() == '/') dir.pop_back();
        // Builds the path relative to the root, as git lists it: "./run.sh" with cwd "/web/"
        // becomes "web/run.sh", and with no cwd or "." just "run.sh".
        const std::string candidate = (dir.empty() || dir == ".") ? p : dir + "/" + p;
        if (std::find(project_files.begin(), project_files.end(), candidate) == project_files.end())
          out.warnings.push_back("Le scénario « " + id + " » lance " + candidate +
                                 ", que git ne suit pas : il n’existera pas pendant une review.");
      }
    }
  }
}

}  // namespace vintrel_agent::mcp::setup
