#include "cli/dispatch.hpp"

#include <iostream>
#include <type_traits>

#include "cli/args.hpp"
#include "cli/handlers.hpp"

namespace vintrel_cli {

namespace {

// "Error: " and the report rendering, status 1.
int report(const Failure& f) {
  std::cout.flush();
  std::cerr << "Error: " << f.report() << '\n' << std::flush;
  return 1;
}

// "vintrel <command>: " and the one-line rendering, status 2.
int direct(const std::string& command, const Failure& f) {
  std::cout.flush();
  std::cerr << "vintrel " << command << ": " << f.one_line() << '\n' << std::flush;
  return 2;
}

int status_of(const Result<Ending>& r, int (*on_failure)(const Failure&)) {
  if (!r.ok()) return on_failure(r.error());
  return r.value() == Ending::StatusOne ? 1 : 0;
}

int dispatch(CliCommand command) {
  auto outcome = std::visit(
      [](auto&& args) -> int {
        using T = std::decay_t<decltype(args)>;
        if constexpr (std::is_same_v<T, Facts>) {
          auto r = facts_cmd::run(std::move(args));
          return r.ok() ? 0 : direct("facts", r.error());
        } else if constexpr (std::is_same_v<T, Mcp>) {
          auto r = mcp_cmd::run(std::move(args));
          return r.ok() ? 0 : report(r.error());
        } else if constexpr (std::is_same_v<T, ViewCommand>) {
          return status_of(view_cmd::run(std::move(args)), report);
        } else if constexpr (std::is_same_v<T, DiscoveryCommand>) {
          return status_of(discovery_cmd::run(std::move(args)), report);
        } else if constexpr (std::is_same_v<T, ContractArgs>) {
          auto r = contract_cmd::run(std::move(args));
          return r.ok() ? 0 : report(r.error());
        } else if constexpr (std::is_same_v<T, RulesCommand>) {
          if (auto* verify = std::get_if<rules::Verify>(&args)) {
            return status_of(rules_cmd::verify(std::move(*verify)),
                             [](const Failure& f) { return direct("rules verify", f); });
          }
          auto r = learn_cmd::draft(std::move(std::get<rules::Draft>(args)));
          return r.ok() ? 0 : direct("rules draft", r.error());
        } else {
          static_assert(std::is_same_v<T, OpenArgs>);
          auto r = open_cmd::run(std::move(args));
          return r.ok() ? 0 : direct("open", r.error());
        }
      },
      std::move(command));
  std::cout.flush();
  return outcome;
}

}  // namespace

int run(const std::vector<std::string>& words) {
  auto parsed = parse_cli(words);
  if (auto* exit = std::get_if<parser::Exit>(&parsed)) {
    auto& stream = exit->stream == parser::Exit::Stream::Out ? std::cout : std::cerr;
    stream << exit->text << std::flush;
    return exit->status;
  }
  Cli cli = std::move(std::get<Cli>(parsed));
  if (!cli.command) {
    std::cout << kVersionLine << '\n' << std::flush;
    return 0;
  }
  return dispatch(std::move(*cli.command));
}

}  // namespace vintrel_cli
