#include "cli/args.hpp"

#include <utility>

namespace vintrel_cli {

namespace {

// Reads the level of the command the matches chose into `out`, through that command's reader.
// Result: nothing, or the reading error.
std::optional<std::string> read_command(const parser::Command& tree, const parser::Matches& m, CliCommand& out) {
  const parser::Command* command = &tree;
  for (std::size_t i = 1; i < m.levels.size(); ++i) {
    const parser::Level& level = m.levels[i];
    command = command->find_subcommand(level.name);
    if (command == nullptr) return "the subcommand '" + level.name + "' wasn't recognized";
    if (command->reader != nullptr) return command->reader(*command, level, &out);
  }
  return "a subcommand is required but one was not provided";
}

// `read_cli` of matches of `tree`.
std::variant<Cli, parser::Exit> read_of(const parser::Command& tree, const parser::Matches& matches) {
  if (matches.levels.size() < 2) return Cli{};
  CliCommand command;
  if (auto message = read_command(tree, matches, command)) {
    // The usage line is that of the deepest command the tree knows.
    std::vector<std::string> path;
    for (std::size_t i = 1; i < matches.levels.size(); ++i) path.push_back(matches.levels[i].name);
    return parser::usage_error(tree, path, *message);
  }
  return Cli{std::move(command)};
}

}  // namespace

std::variant<Cli, parser::Exit> read_cli(const parser::Matches& matches) { return read_of(command_tree(), matches); }

std::variant<Cli, parser::Exit> parse_cli(const std::vector<std::string>& words) {
  const parser::Command& tree = command_tree_for(words.empty() ? std::string_view() : std::string_view(words.front()));
  auto outcome = parser::parse(tree, words);
  if (auto* exit = std::get_if<parser::Exit>(&outcome)) return *exit;
  return read_of(tree, std::get<parser::Matches>(outcome));
}

}  // namespace vintrel_cli
