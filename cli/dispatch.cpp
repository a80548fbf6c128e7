#include "cli/dispatch.hpp"

#include <exception>
#include <string>
#include <type_traits>

#include "cli/args.hpp"

namespace vintrel_cli {

namespace {

// Calls a handler; an exception escaping it becomes the handler's failure.
template <class F, class A>
auto guarded(const F& handler, A args) -> decltype(handler(std::move(args))) {
  try {
    return handler(std::move(args));
  } catch (const std::exception& e) {
    return Failure(std::string("internal error: ") + e.what());
  } catch (...) {
    return Failure("internal error: unknown exception");
  }
}

class Dispatch {
 public:
  Dispatch(const Handlers& h, std::ostream& out, std::ostream& err) : h_(h), out_(out), err_(err) {}

  int operator()(Facts args) const { return direct("facts", guarded(h_.facts, std::move(args))); }
  int operator()(Mcp args) const { return report(guarded(h_.mcp, std::move(args))); }
  int operator()(ViewCommand args) const { return report(guarded(h_.view, std::move(args))); }
  int operator()(DiscoveryCommand args) const { return report(guarded(h_.discovery, std::move(args))); }
  int operator()(ContractArgs args) const { return report(guarded(h_.contract, std::move(args))); }
  int operator()(RulesCommand args) const {
    if (auto* verify = std::get_if<rules::Verify>(&args)) {
      return direct("rules verify", guarded(h_.rules_verify, std::move(*verify)));
    }
    return direct("rules draft", guarded(h_.rules_draft, std::move(std::get<rules::Draft>(args))));
  }
  int operator()(OpenArgs args) const { return direct("open", guarded(h_.open, std::move(args))); }

 private:
  // The status a successful handler asked for.
  static int success(const Result<void>&) { return 0; }
  static int success(const Result<Ending>& r) { return r.value() == Ending::StatusOne ? 1 : 0; }

  // A failure: "Error: " and the report rendering, status 1.
  template <class R>
  int report(const R& r) const {
    if (r.ok()) return success(r);
    flush();
    err_ << "Error: " << r.error().report() << '\n' << std::flush;
    return 1;
  }

  // A failure: "vintrel <command>: " and the one-line rendering, status 2.
  template <class R>
  int direct(const char* command, const R& r) const {
    if (r.ok()) return success(r);
    flush();
    err_ << "vintrel " << command << ": " << r.error().one_line() << '\n' << std::flush;
    return 2;
  }

  // Results a handler printed come before the failure line.
  void flush() const {
    std::cout.flush();
    out_.flush();
  }

  const Handlers& h_;
  std::ostream& out_;
  std::ostream& err_;
};

}  // namespace

int run(const std::vector<std::string>& words, const Handlers& handlers, std::ostream& out, std::ostream& err) {
  auto parsed = parse_cli(words);
  if (auto* exit = std::get_if<parser::Exit>(&parsed)) {
    auto& stream = exit->stream == parser::Exit::Stream::Out ? out : err;
    stream << exit->text << std::flush;
    return exit->status;
  }
  Cli cli = std::move(std::get<Cli>(parsed));
  if (!cli.command) {
    out << kVersionLine << '\n' << std::flush;
    return 0;
  }
  int status = std::visit(Dispatch(handlers, out, err), std::move(*cli.command));
  std::cout.flush();
  out.flush();
  return status;
}

}  // namespace vintrel_cli
