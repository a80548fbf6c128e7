// The parsed command line of `vintrel`: the root record `Cli`, its subcommand `CliCommand` and
// the argument record of every subcommand. The command tree (cli/command_tree.cpp) binds each
// argument to its field here; a field's initial value is the argument's default.
#pragma once

#include <filesystem>
#include <optional>
#include <string>
#include <variant>
#include <vector>

#include "cli/parser.hpp"

namespace vintrel_cli {

/// `vintrel facts`
struct Facts {
  std::filesystem::path repo = ".";
  std::optional<std::string> base;
  std::optional<std::string> head;
  std::optional<std::filesystem::path> run_dir;
  std::optional<std::filesystem::path> local_config;
  std::optional<std::string> pr;
  bool run_tests = false;
  std::optional<std::string> tests_source;  // "local" or "ci"
  std::vector<std::string> only;
  bool sequential = false;
  bool json = false;
};

/// `vintrel mcp`
struct Mcp {
  std::optional<std::filesystem::path> run;
  std::optional<std::filesystem::path> base;
  std::optional<std::filesystem::path> head;
  std::optional<std::filesystem::path> setup;
  bool discovery = false;
  bool tour = false;
  bool verify = false;
  bool compose = false;
  std::optional<std::filesystem::path> repo;
  std::optional<std::filesystem::path> config;
  bool allow_adhoc = false;
};

/// `vintrel contract`
struct ContractArgs {
  std::optional<std::string> section;
  bool schema = false;
};

/// `vintrel open`
struct OpenArgs {
  std::string target;
  std::filesystem::path repo = ".";
  bool dry_run = false;
};

namespace view {

/// `vintrel view validate`
struct Validate {
  std::filesystem::path file;
  bool strict = false;
  std::optional<std::filesystem::path> facts;
  bool json = false;
};

/// `vintrel view skeleton`
struct Skeleton {
  std::filesystem::path repo = ".";
  std::string base;
  std::string head = "HEAD";
  std::filesystem::path run_dir;
};

/// `vintrel view file-diff`
struct FileDiff {
  std::filesystem::path run_dir;
  std::filesystem::path repo = ".";
  std::string path;
};

/// `vintrel view build`
struct Build {
  std::filesystem::path run_dir;
  bool json = false;
};

}  // namespace view

/// The subcommands of `vintrel view`, in order.
using ViewCommand = std::variant<view::Validate, view::Skeleton, view::FileDiff, view::Build>;

namespace discovery {

/// `vintrel discovery build`
struct Build {
  std::filesystem::path view;
  std::string effort = "essentiel";
  bool knows_project = false;
  bool knows_context = false;
  std::optional<std::filesystem::path> tour;
  std::vector<std::string> focus;
  bool detailed = false;
  std::optional<std::string> now;
};

/// `vintrel discovery validate`
struct Validate {
  std::filesystem::path view;
  std::filesystem::path file;
};

}  // namespace discovery

/// The subcommands of `vintrel discovery`, in order.
using DiscoveryCommand = std::variant<discovery::Build, discovery::Validate>;

namespace rules {

/// `vintrel rules verify`
struct Verify {
  std::filesystem::path repo = ".";
  std::vector<std::filesystem::path> cards;
  bool baseline = false;
  bool no_scan = false;
  bool json = false;
};

/// `vintrel rules draft`
struct Draft {
  std::filesystem::path run_dir;
  std::optional<std::string> candidate;
  bool json = false;
};

}  // namespace rules

/// The subcommands of `vintrel rules`, in order.
using RulesCommand = std::variant<rules::Verify, rules::Draft>;

/// The seven subcommands, in the order of the help listing and of the dispatch.
using CliCommand = std::variant<Facts, Mcp, ViewCommand, DiscoveryCommand, ContractArgs, RulesCommand, OpenArgs>;

/// The parsed command line; no command when the command line names none.
struct Cli {
  std::optional<CliCommand> command;
};

/// The command tree of `vintrel`, built on first use.
const parser::Command& command_tree();
/// The tree a command line that starts with `first` is read by: the root with that subcommand
/// alone when `first` names one, else the whole tree. Built on first use.
const parser::Command& command_tree_for(std::string_view first);

/// Parses the command line (without the program name) into `Cli`, or the parser's own ending
/// (help and version on standard output, status 0; usage errors on standard error, status 2).
std::variant<Cli, parser::Exit> parse_cli(const std::vector<std::string>& words);

/// Reads matches of `command_tree()` into `Cli` through the readers and bindings of the tree; a
/// reading error is returned as a usage error.
std::variant<Cli, parser::Exit> read_cli(const parser::Matches& matches);

}  // namespace vintrel_cli
