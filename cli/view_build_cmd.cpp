/*
 * Has the agent's runview code assemble or stream a run's view, and turns the result into output
 * and an exit status. Both build overloads share one body, the shorter one passing an empty Held.
 * The report goes to `out` and remarks go to `err`, so JSON output stays parseable. The file diff
 * does not depend on a build and is streamed straight to `out`.
 */
#include "cli/view_build_cmd.hpp"

#include <ostream>

#include "agent/runview.hpp"
#include "cli/folders.hpp"
#include "core/json.hpp"
#include "core/platform.hpp"
#include "core/run.hpp"
#include "core/text.hpp"

namespace vintrel_cli::view_cmd {

namespace fs = std::filesystem;
using vintrel_core::json::Value;
using vintrel_view::diagnostics::Severity;

Result<Ending> build(const fs::path& run_dir, bool json, std::ostream& out, std::ostream& err) {
  return build(run_dir, json, out, err, {});
}

Result<Ending> build(const fs::path& run_dir, bool json, std::ostream& out, std::ostream& err,
                     vintrel_agent::runview::Held held) {
  VINTREL_CHECK(own_run_folder(run_dir));
  auto rebuilt = vintrel_agent::runview::rebuild(run_dir, "vintrel view build", std::move(held));
  if (!rebuilt) return Failure(rebuilt.error());
  // A rebuild can succeed and still hold nothing. That is not a Failure: the message goes to `err`
  // and `out` stays empty, even with `json`.
  if (!rebuilt.value()) {
    err << run_dir.string() << ": no skeleton.json (nor view.json): run the review first\n";
    return Ending::StatusOne;
  }
  const auto& a = *rebuilt.value();
  const auto errors = vintrel_view::diagnostics::count(a.diagnostics, Severity::Error);
  const auto warnings = vintrel_view::diagnostics::count(a.diagnostics, Severity::Warning);
  const fs::path view = run_dir / "view.json";
  if (json) {
    Value report = Value::object();
    report["view"] = view.string();
    report["renderable"] = a.outcome.renderable;
    Value ds = Value::array();
    for (const auto& d : a.diagnostics) ds.push_back(d.to_json());
    report["diagnostics"] = std::move(ds);
    vintrel_agent::runview::put_changes(a, report);
    out << vintrel_core::json::to_pretty(report) << "\n";
  } else {
    out << view.string() << ": " << a.steps.size() << " merge step(s), " << errors << " error(s), " << warnings
        << " warning(s), " << a.outcome.replaced.size() << " replaced, " << a.outcome.downgraded.size()
        << " downgraded\n";
  }
  // Quotes that could not be checked are only reported here; they do not affect the status.
  if (a.quotes_unchecked) err << "the code the sections quote was not checked: " << *a.quotes_unchecked << "\n";
  for (const auto& f : a.quotes_unread)
    err << "the code the sections quote from "
        << vintrel_core::text::visible(f.path, vintrel_core::text::Visible::Form::Line)
        << " was not checked: " << vintrel_core::text::visible(f.why, vintrel_core::text::Visible::Form::Line) << "\n";
  // Settled before `rebuilt` is moved from, since `a` refers into it. Warnings alone give Success,
  // while a view that is not renderable gives StatusOne even with 0 errors.
  const Ending ending = errors > 0 || !a.outcome.renderable ? Ending::StatusOne : Ending::Success;
  // The assembled view is left to the end of the process rather than taken apart here.
  vintrel_core::platform::leave_to_exit(std::move(rebuilt));
  return ending;
}

Result<Ending> file_diff(const view::FileDiff& args, std::ostream& out) {
  // Written as git's diff of the file is read: a large file is never held whole.
  VINTREL_CHECK(vintrel_agent::runview::write_file_diff(args.repo, args.run_dir, args.path, out));
  return Ending::Success;
}

}  // namespace vintrel_cli::view_cmd
