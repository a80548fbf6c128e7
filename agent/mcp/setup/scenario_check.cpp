#include "agent/mcp/setup/scenario_check.hpp"

#include <algorithm>
#include <array>
#include <set>

#include "agent/mcp/setup/config_check.hpp"
#include "agent/project.hpp"
#include "core/text.hpp"

namespace vintrel_agent::mcp::setup {

namespace text = vintrel_core::text;
using vintrel_core::json::Value;

namespace {

constexpr std::uint64_t kMaxTimeoutSec = 900;

bool shell_token(const std::string& e) {
  static const std::array<std::string_view, 10> tokens = {"&", ";", "<", ">", "|", "&&", "||", ">>", "2>", "2>&1"};
  if (std::find(tokens.begin(), tokens.end(), e) != tokens.end()) return true;
  return e == "2>/dev/null" || (e.size() >= 2 && e.compare(0, 2, "$(") == 0);
}

std::string_view last_component(std::string_view p) {
  const auto i = p.find_last_of("/\\");
  return i == std::string_view::npos ? p : p.substr(i + 1);
}

bool shell_program(std::string_view program) {
  static const std::array<std::string_view, 8> shells = {"sh",   "zsh",     "cmd",        "bash",
                                                         "pwsh", "cmd.exe", "powershell", "powershell.exe"};
  const std::string l = text::ascii_lower(last_component(program));
  return std::find(shells.begin(), shells.end(), l) != shells.end();
}

bool shell_flag(const std::string& a) {
  const std::string l = text::ascii_lower(a);
  return l == "-c" || l == "/c" || l == "-lc" || l == "-command";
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
  if (s.timeout_sec && *s.timeout_sec > kMaxTimeoutSec)
    return "timeoutSec is at most " + std::to_string(kMaxTimeoutSec);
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
    if (!read) {
      out.errors.push_back(cfg + ": scenarios: " + read.error());
      continue;
    }
    const project::Scenario& s = *read;
    const std::string id(text::trim(s.id));
    if (auto problem = scenario_problem(s, id, raw)) out.errors.push_back(cfg + ": scenario `" + id + "`: " + *problem);
    if (!seen.insert(id).second) out.errors.push_back(cfg + ": scenario `" + id + "` is declared twice");
    // An agent may not take a scenario out of its confinement or open the network to it; a
    // scenario the current file already declares so may keep it.
    const auto before = current_scenario(current, id);
    if (s.sandbox == false && !(before && before->sandbox == false))
      out.errors.push_back(
          cfg + ": scenario `" + id +
          "`: sandbox: false runs the change's code unconfined; only the reviewer may declare it, leave it out");
    if (s.network == true && !(before && before->network == true))
      out.errors.push_back(
          cfg + ": scenario `" + id +
          "`: network: true lets the change's code reach the network; only the reviewer may declare it, leave it out");
    if (s.run.empty()) continue;
    if (s.sandbox == false) out.warnings.push_back("Le scénario « " + id + " » demande à tourner hors sandbox.");
    if (shell_program(s.run.front()) &&
        std::any_of(s.run.begin() + 1, s.run.end(), [](const std::string& a) { return shell_flag(a); }))
      out.warnings.push_back("Le scénario « " + id +
                             " » lance une ligne de shell : lisez-la en entier avant d’accepter.");
    if (s.run.front().find('/') != std::string::npos) {
      std::string p = s.run.front();
      if (p.compare(0, 2, "./") == 0) p.erase(0, 2);
      if (!escapes_root(p) && !project_files.empty()) {
        std::string dir = s.cwd.value_or("");
        while (!dir.empty() && dir.front() == '/') dir.erase(0, 1);
        while (!dir.empty() && dir.back() == '/') dir.pop_back();
        const std::string candidate = (dir.empty() || dir == ".") ? p : dir + "/" + p;
        if (std::find(project_files.begin(), project_files.end(), candidate) == project_files.end())
          out.warnings.push_back("Le scénario « " + id + " » lance " + candidate +
                                 ", que git ne suit pas : il n’existera pas pendant une review.");
      }
    }
  }
}

}  // namespace vintrel_agent::mcp::setup
