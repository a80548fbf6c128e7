// A small table-driven command-line parser: a tree of commands, each with its arguments and the
// relations between them, parsed into raw matches; it also renders help, usage and error texts.
// An argument may be bound to a field of its command's record, and a command to the reader of
// that record, so that the matches are read through the tree itself.
#pragma once

#include <map>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <variant>
#include <vector>

namespace vintrel_cli::parser {

/// What an argument's values are.
enum class ValueType { Flag, Path, Text };

/// How often an argument may be given.
enum class Repeat {
  Once,   // at most once
  Split,  // repeatable option; every value is split at the delimiter
  Rest,   // positional taking every remaining positional word (one or more)
};

enum class Required { No, Yes };

struct Arg;
struct Level;

/// Where the values of an argument go: a field of the record its command reads into. Only the
/// binding and the command's reader know the record's type.
class Binding {
 public:
  virtual ~Binding() = default;
  /// Writes the values `level` holds for `arg` into the bound field of `*record`. Result:
  /// nothing, or the message naming a value the field needs and the level lacks.
  virtual std::optional<std::string> read(const Level& level, const Arg& arg, void* record) const = 0;
};

/// One argument of a command: an option (`long_name` set) or a positional argument.
struct Arg {
  std::string id;          // record field, e.g. "run_dir"
  std::string long_name;   // "run-dir"; empty for a positional argument
  std::string value_name;  // "RUN_DIR"; empty for a flag
  ValueType type = ValueType::Text;
  Repeat repeat = Repeat::Once;
  char delimiter = ',';
  Required required = Required::No;
  std::optional<std::string> default_value;
  std::vector<std::string> accepted;  // empty: any value
  std::string help;
  std::shared_ptr<const Binding> binding;  // the field its values go to; none: not read

  bool positional() const { return long_name.empty(); }
  /// How messages name it: "--repo <REPO>", "--json", "<FILE>", "[CARDS]...".
  std::string display() const;

  Arg with_default(std::string text) && {
    default_value = std::move(text);
    return std::move(*this);
  }
  Arg required_arg() && {
    required = Required::Yes;
    return std::move(*this);
  }
  Arg accepting(std::vector<std::string> values) && {
    accepted = std::move(values);
    return std::move(*this);
  }
  Arg split_at(char c) && {
    repeat = Repeat::Split;
    delimiter = c;
    return std::move(*this);
  }
  Arg rest() && {
    repeat = Repeat::Rest;
    return std::move(*this);
  }
};

/// An option taking a value; its long form is the identifier with "_" turned into "-".
Arg option(std::string id, std::string value_name, ValueType type, std::string help);
/// A flag: false unless given, takes no value.
Arg flag(std::string id, std::string help);
/// A positional argument, shown by its value name.
Arg positional(std::string id, std::string value_name, ValueType type, std::string help);

/// A relation between the arguments of one command, checked after parsing.
struct Relation {
  enum class Kind {
    RequiredUnless,  // `arg` is required unless one of `others` is given
    Requires,        // when `arg` is given, each of `others` must be given
    ConflictsWith,   // `arg` may not be given together with any of `others`
  };
  Kind kind;
  std::string arg;
  std::vector<std::string> others;
};

enum class SubcommandRule { Optional, Required };

struct Command;

/// Reads the level of `command` into the record that `out` points to, the one the tree's
/// owner reads every command line into. Result: nothing, or the message of what is missing.
using Reader = std::optional<std::string> (*)(const Command& command, const Level& level, void* out);

/// A command of the tree.
struct Command {
  std::string name;
  std::string about;       // one-line description (short help, listings)
  std::string long_about;  // shown by the long help; empty: the description
  std::string version;     // non-empty: the command has -V/--version
  /// The forms of the command's usage, each after its name ("--run <RUN> ..."); empty: the form
  /// made from its arguments.
  std::vector<std::string> usages;
  std::vector<Arg> args;
  std::vector<Relation> relations;
  std::vector<Command> subcommands;
  SubcommandRule subcommand_rule = SubcommandRule::Optional;
  /// The reader of the command's record; null for a command read by no record (a group).
  Reader reader = nullptr;

  const Arg* find_arg(const std::string& id) const;
  const Command* find_subcommand(const std::string& name) const;
};

/// The parsed arguments of one command level.
struct Level {
  std::string name;
  /// Values of each argument given on the command line, or its default text when not given.
  std::map<std::string, std::vector<std::string>> values;
  /// Identifiers of the arguments given on the command line.
  std::set<std::string> given;

  bool has(const std::string& id) const { return given.count(id) > 0; }
};

/// The parsed command line: the root level, then one level per chosen subcommand.
struct Matches {
  std::vector<Level> levels;
};

/// The parser's own ending: help or version on standard output with status 0, or a usage error
/// (or a group's help) on standard error with status 2. `text` ends with a newline.
struct Exit {
  enum class Stream { Out, Err };
  Stream stream;
  std::string text;
  int status;
};

using Outcome = std::variant<Matches, Exit>;

/// Parses `words` (the command line without the program name) against the tree rooted at `root`.
Outcome parse(const Command& root, const std::vector<std::string>& words);

/// Reads `level` into `*record` through the bindings of the arguments of `command`, in their
/// order (arguments without a binding are skipped). Result: nothing, or the first binding's
/// message.
std::optional<std::string> read_bound(const Command& command, const Level& level, void* record);

enum class HelpForm { Short, Long };

/// The help text of the command reached from `root` by the subcommand names `path`.
std::string help_text(const Command& root, const std::vector<std::string>& path, HelpForm form);
/// The usage line (without "Usage: ") of the command reached by `path`.
std::string usage_line(const Command& root, const std::vector<std::string>& path);
/// A usage error of the command reached by `path`: "error: " + message, an optional tip, the
/// usage line and a pointer to --help.
Exit usage_error(const Command& root, const std::vector<std::string>& path, const std::string& message,
                 const std::string& tip = "");

/// The candidate closest to `word` (Jaro similarity above 0.7), if any.
std::optional<std::string> closest(const std::string& word, const std::vector<std::string>& candidates);

}  // namespace vintrel_cli::parser
