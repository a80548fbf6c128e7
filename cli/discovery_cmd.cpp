// `vintrel discovery build|validate`: print the computed reading scenario of a view.json, or the
// repairs the validator would make to a scenario file. Nothing is written.
#include <iostream>
#include <ostream>

#include "cli/handlers.hpp"
#include "core/file.hpp"
#include "core/json.hpp"
#include "core/naming.hpp"
#include "core/platform.hpp"
#include "core/text.hpp"
#include "view/discovery/build.hpp"
#include "view/discovery/digest.hpp"
#include "view/discovery/tour.hpp"
#include "view/discovery/validate.hpp"

namespace vintrel_cli::discovery_cmd {

namespace {

namespace dm = vintrel_view::discovery::model;
namespace records = vintrel_core::records;
using vintrel_view::model::ViewDocument;

// Runs the two discovery subcommands as a chain of reads that stops at the first failure, with the
// path of the offending file in the message. build turns a view, an optional tour and the reader's
// choices into a scenario on the output stream; validate compares an existing scenario with its
// view and prints warnings. Both load the view through read_discovery_view, and both take their
// streams as parameters, which run binds to the standard ones.
std::string shown(const std::filesystem::path& p) { return vintrel_core::text::to_utf8_lossy(p.string()); }

Result<std::string> read_file(const std::filesystem::path& path) {
  auto text = vintrel_core::file::read_text(path);
  if (!text.ok()) return Failure(text.error()).context("cannot read " + shown(path));
  return std::move(text).value();
}

// The parsed value is moved into the conversion together with the text it came from. JSON that
// parses but is not a view fails separately from invalid JSON.
Result<ViewDocument> read_discovery_view(const std::filesystem::path& path) {
  VINTREL_TRY(std::string text, read_file(path));
  auto v = vintrel_core::json::parse(text);
  if (!v.ok()) return Failure(v.error()).context(shown(path) + ": invalid JSON");
  auto doc = vintrel_view::discovery::view_from_value(std::move(v).value(), text);
  if (!doc.ok()) return Failure(shown(path) + ": " + doc.error());
  return std::move(doc).value();
}

// One value of vocabulary E by its exact name, after trimming.
template <class E>
Result<E> parse_choice(const std::string& typed, const std::string& label) {
  const std::string trimmed(vintrel_core::text::trim(typed));
  const auto& names = describe(E{}).spellings;
  // The index of the spelling becomes the enumerator, so spellings must follow the enumerators'
  // order from 0 without gaps: a match at index 2 yields static_cast<E>(2).
  for (std::size_t i = 0; i < names.size(); ++i)
    if (names[i] == trimmed) return static_cast<E>(i);
  std::string cause = "unknown variant `" + trimmed + "`, expected one of ";
  // Two names a and b are listed as `a`, `b`: the separator comes before each name but the first.
  for (std::size_t i = 0; i < names.size(); ++i) cause += (i ? ", `" : "`") + names[i] + "`";
  return Failure(cause).context("unknown " + label + ": " + typed);
}

Result<std::vector<dm::Focus>> parse_focus(const std::vector<std::string>& texts) {
  std::vector<dm::Focus> out;
  for (const auto& t : texts) {
    VINTREL_TRY(dm::Focus f, parse_choice<dm::Focus>(t, "focus"));
    out.push_back(f);
  }
  return out;
}

Result<Ending> build(const discovery::Build& args, std::ostream& out, std::ostream& err) {
  VINTREL_TRY(ViewDocument view, read_discovery_view(args.view));
  std::optional<dm::ProjectTour> tour;
  if (args.tour) {
    VINTREL_TRY(std::string text, read_file(*args.tour));
    auto read = dm::from_text<dm::ProjectTour>(text);
    if (!read.ok())
      return Failure(dm::fault_text(read.error())).context(shown(*args.tour) + ": not a vintrel-tour/1 tour");
    // A tour that can be read but has flaws is repaired and used; its warnings go to err, so that
    // out carries nothing but the scenario.
    auto [repaired, warnings] = vintrel_view::discovery::tour::validate_tour(std::move(read).value());
    // A warning quotes the tour's ids and paths: each stays on its line.
    for (const auto& w : warnings)
      err << vintrel_core::text::visible(shown(*args.tour) + ": " + w.text(), vintrel_core::text::Visible::Form::Line)
          << '\n';
    err << std::flush;
    tour = std::move(repaired);
  }
  dm::DiscoveryOptions options;
  // Parsed after the tour, so a wrong effort can still follow tour warnings already printed.
  VINTREL_TRY(options.effort, parse_choice<dm::Effort>(args.effort, "effort"));
  VINTREL_TRY(options.focus, parse_focus(args.focus));
  options.knows_project = args.knows_project;
  options.knows_context = args.knows_context;
  options.explain = args.detailed ? dm::Explain::Detailed : dm::Explain::Brief;
  const std::string now = args.now ? *args.now : vintrel_core::naming::now_iso();
  // The tour is passed as a pointer into the local optional, null when none was given.
  auto scenario = vintrel_view::discovery::build::build(view, options, tour ? &*tour : nullptr, now);
  out << dm::to_pretty(scenario) << '\n' << std::flush;
  // The view and the scenario are left to the end of the process rather than taken apart here.
  vintrel_core::platform::leave_to_exit(std::move(scenario));
  vintrel_core::platform::leave_to_exit(std::move(view));
  return Ending::Success;
}

Result<Ending> validate(const discovery::Validate& args, std::ostream& out) {
  VINTREL_TRY(ViewDocument view, read_discovery_view(args.view));
  VINTREL_TRY(std::string text, read_file(args.file));
  auto scenario = dm::from_text<dm::Discovery>(text);
  if (!scenario.ok())
    return Failure(dm::fault_text(scenario.error())).context(shown(args.file) + ": not a vintrel-discovery/1 scenario");
  auto result = vintrel_view::discovery::validate::validate(std::move(scenario).value(), view);
  for (const auto& w : result.warnings)
    out << vintrel_core::text::visible(w.text(), vintrel_core::text::Visible::Form::Line) << '\n';
  out << std::flush;
  // Dispatch turns StatusOne into exit 1. A failure ends with 1 as well, but prints an "Error: "
  // line.
  return result.warnings.empty() ? Ending::Success : Ending::StatusOne;
}

}  // namespace

Result<Ending> run(DiscoveryCommand command) {
  if (const auto* b = std::get_if<discovery::Build>(&command)) return build(*b, std::cout, std::cerr);
  // std::get throws if the command holds neither type; guarded in cli/dispatch.cpp would report
  // that as an internal error.
  return validate(std::get<discovery::Validate>(command), std::cout);
}

}  // namespace vintrel_cli::discovery_cmd
