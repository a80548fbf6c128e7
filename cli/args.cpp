#include "cli/args.hpp"

#include <utility>

namespace vintrel_cli {

namespace {

using parser::Level;

// A reading error: the message and the subcommand path whose usage line it shows.
struct ReadError {
  std::string message;
};

// Reads the fields of one level; the first missing value is kept as the reading error.
class Fields {
 public:
  explicit Fields(const Level& level) : level_(level) {}

  std::optional<std::string> opt_text(const char* id) const {
    auto it = level_.values.find(id);
    if (it == level_.values.end() || it->second.empty()) return std::nullopt;
    return it->second.front();
  }
  std::optional<std::filesystem::path> opt_path(const char* id) const {
    if (auto t = opt_text(id)) return std::filesystem::path(*t);
    return std::nullopt;
  }
  std::string text(const char* id) {
    if (auto t = opt_text(id)) return *t;
    missing(id);
    return {};
  }
  std::filesystem::path path(const char* id) { return text(id); }
  bool flag(const char* id) const { return level_.has(id); }
  std::vector<std::string> texts(const char* id) const {
    auto it = level_.values.find(id);
    return it == level_.values.end() ? std::vector<std::string>{} : it->second;
  }
  std::vector<std::filesystem::path> paths(const char* id) const {
    std::vector<std::filesystem::path> out;
    for (auto& t : texts(id)) out.emplace_back(t);
    return out;
  }

  const std::optional<std::string>& error() const { return error_; }

 private:
  void missing(const char* id) {
    if (!error_) error_ = std::string("the following required argument was not provided: ") + id;
  }

  const Level& level_;
  std::optional<std::string> error_;
};

template <class T>
using Read = std::variant<T, ReadError>;

template <class T>
Read<T> finish(T value, const Fields& f) {
  if (f.error()) return ReadError{*f.error()};
  return value;
}

Read<Facts> read_facts(const Level& l) {
  Fields f(l);
  Facts r;
  r.repo = f.path("repo");
  r.base = f.opt_text("base");
  r.head = f.opt_text("head");
  r.run_dir = f.opt_path("run_dir");
  r.local_config = f.opt_path("local_config");
  r.pr = f.opt_text("pr");
  r.run_tests = f.flag("run_tests");
  r.tests_source = f.opt_text("tests_source");
  r.only = f.texts("only");
  r.sequential = f.flag("sequential");
  r.json = f.flag("json");
  return finish(std::move(r), f);
}

Read<Mcp> read_mcp(const Level& l) {
  Fields f(l);
  Mcp r;
  r.run = f.opt_path("run");
  r.base = f.opt_path("base");
  r.head = f.opt_path("head");
  r.setup = f.opt_path("setup");
  r.discovery = f.flag("discovery");
  r.tour = f.flag("tour");
  r.verify = f.flag("verify");
  r.compose = f.flag("compose");
  r.repo = f.opt_path("repo");
  r.config = f.opt_path("config");
  r.allow_adhoc = f.flag("allow_adhoc");
  return finish(std::move(r), f);
}

Read<ContractArgs> read_contract(const Level& l) {
  Fields f(l);
  ContractArgs r;
  r.section = f.opt_text("section");
  r.schema = f.flag("schema");
  return finish(std::move(r), f);
}

Read<OpenArgs> read_open(const Level& l) {
  Fields f(l);
  OpenArgs r;
  r.target = f.text("target");
  r.repo = f.path("repo");
  r.dry_run = f.flag("dry_run");
  return finish(std::move(r), f);
}

Read<ViewCommand> read_view(const Level& l) {
  Fields f(l);
  if (l.name == "validate") {
    view::Validate r;
    r.file = f.path("file");
    r.strict = f.flag("strict");
    r.facts = f.opt_path("facts");
    r.json = f.flag("json");
    return finish<ViewCommand>(std::move(r), f);
  }
  if (l.name == "skeleton") {
    view::Skeleton r;
    r.repo = f.path("repo");
    r.base = f.text("base");
    r.head = f.text("head");
    r.run_dir = f.path("run_dir");
    return finish<ViewCommand>(std::move(r), f);
  }
  if (l.name == "file-diff") {
    view::FileDiff r;
    r.run_dir = f.path("run_dir");
    r.repo = f.path("repo");
    r.path = f.text("path");
    return finish<ViewCommand>(std::move(r), f);
  }
  if (l.name == "build") {
    view::Build r;
    r.run_dir = f.path("run_dir");
    r.json = f.flag("json");
    return finish<ViewCommand>(std::move(r), f);
  }
  return ReadError{"the subcommand '" + l.name + "' wasn't recognized"};
}

Read<DiscoveryCommand> read_discovery(const Level& l) {
  Fields f(l);
  if (l.name == "build") {
    discovery::Build r;
    r.view = f.path("view");
    r.effort = f.text("effort");
    r.knows_project = f.flag("knows_project");
    r.knows_context = f.flag("knows_context");
    r.tour = f.opt_path("tour");
    r.focus = f.texts("focus");
    r.detailed = f.flag("detailed");
    r.now = f.opt_text("now");
    return finish<DiscoveryCommand>(std::move(r), f);
  }
  if (l.name == "validate") {
    discovery::Validate r;
    r.view = f.path("view");
    r.file = f.path("file");
    return finish<DiscoveryCommand>(std::move(r), f);
  }
  return ReadError{"the subcommand '" + l.name + "' wasn't recognized"};
}

Read<RulesCommand> read_rules(const Level& l) {
  Fields f(l);
  if (l.name == "verify") {
    rules::Verify r;
    r.repo = f.path("repo");
    r.cards = f.paths("cards");
    r.baseline = f.flag("baseline");
    r.no_scan = f.flag("no_scan");
    r.json = f.flag("json");
    return finish<RulesCommand>(std::move(r), f);
  }
  if (l.name == "draft") {
    rules::Draft r;
    r.run_dir = f.path("run_dir");
    r.candidate = f.opt_text("candidate");
    r.json = f.flag("json");
    return finish<RulesCommand>(std::move(r), f);
  }
  return ReadError{"the subcommand '" + l.name + "' wasn't recognized"};
}

// Wraps a record read into the command variant at its alternative.
template <class T>
Read<CliCommand> lift(Read<T> r) {
  if (auto* e = std::get_if<ReadError>(&r)) return *e;
  return CliCommand(std::in_place_type<T>, std::move(std::get<T>(r)));
}

Read<CliCommand> read_command(const parser::Matches& m) {
  const Level& top = m.levels[1];
  const Level* nested = m.levels.size() > 2 ? &m.levels[2] : nullptr;
  auto group = [&](auto read) -> decltype(lift(read(top))) {
    if (nested == nullptr) return ReadError{"a subcommand is required but one was not provided"};
    return lift(read(*nested));
  };
  if (top.name == "facts") return lift(read_facts(top));
  if (top.name == "mcp") return lift(read_mcp(top));
  if (top.name == "view") return group(read_view);
  if (top.name == "discovery") return group(read_discovery);
  if (top.name == "contract") return lift(read_contract(top));
  if (top.name == "rules") return group(read_rules);
  if (top.name == "open") return lift(read_open(top));
  return ReadError{"the subcommand '" + top.name + "' wasn't recognized"};
}

}  // namespace

std::variant<Cli, parser::Exit> read_cli(const parser::Matches& matches) {
  if (matches.levels.size() < 2) return Cli{};
  auto r = read_command(matches);
  if (auto* e = std::get_if<ReadError>(&r)) {
    // The usage line is that of the deepest command the tree knows.
    std::vector<std::string> path;
    for (std::size_t i = 1; i < matches.levels.size(); ++i) path.push_back(matches.levels[i].name);
    return parser::usage_error(command_tree(), path, e->message);
  }
  return Cli{std::move(std::get<CliCommand>(r))};
}

std::variant<Cli, parser::Exit> parse_cli(const std::vector<std::string>& words) {
  auto outcome = parser::parse(command_tree(), words);
  if (auto* exit = std::get_if<parser::Exit>(&outcome)) return *exit;
  return read_cli(std::get<parser::Matches>(outcome));
}

}  // namespace vintrel_cli
