// The finish tool: closes the agent's review once the view holds no error (or the agent forces
// it), writes agent.json and rebuilds the view that shows the review as finished.
#include "agent/logging.hpp"
#include "agent/mcp/store/run_store.hpp"
#include "core/naming.hpp"
#include "core/text.hpp"

namespace vintrel_agent::mcp::store {

// Checks run first, so an empty summary, a failed validation or either refusal below returns
// before anything is written. After that the order is agent.json, view rebuild, event, answer.
// agent.json comes before the rebuild because the rebuilt view has to show the review as finished.
Outcome<JsonAnswer> RunStore::finish(FinishArgs args) {
  const std::string summary(vintrel_core::text::trim(args.summary));
  if (summary.empty()) return std::string("summary must not be empty");
  auto checked = validate();
  if (!checked) return checked.error();
  const ValidateResult& v = checked.value();
  const std::vector<Value> missing = v.missing_recommended.value_or(std::vector<Value>{});
  // On a valid view, only a missing "domains" section holds the finish back. Other missing
  // recommended sections do not stop it and come back as warnings. On an invalid view this step is
  // passed over and the errors are answered first.
  if (v.valid && !args.force)
    for (const auto& m : missing)
      if (m.is_object() && m.value("section", "") == "domains") {
        Value out = Value::object();
        out["accepted"] = false;
        out["missing"] = m;
        out["hint"] =
            "answer it, then call finish again; if you cannot, call finish with force: true and say why in the summary";
        return JsonAnswer{std::move(out)};
      }
  if (!v.valid && !args.force) {
    Value out = Value::object();
    out["accepted"] = false;
    out["errors"] = Value(v.errors);
    out["hint"] =
        "fix these errors with put_section, then call finish again; if you cannot fix them, call finish with force: "
        "true and say why in the summary";
    return JsonAnswer{std::move(out)};
  }
  // True only when force was needed: force given on a valid view is recorded as false, even if it
  // let a missing "domains" through.
  const bool forced = args.force && !v.valid;
  Value agent = Value::object();
  agent["status"] = "done";
  agent["summary"] = summary;
  agent["finishedAt"] = vintrel_core::naming::now_iso();
  agent["valid"] = v.valid;
  agent["forced"] = forced;
  agent["errorCount"] = static_cast<std::uint64_t>(v.errors.size());
  Value written = Value::array();
  for (const auto& w : v.written) written.push_back(w);
  agent["written"] = std::move(written);
  Value missing_names = Value::array();
  for (const auto& m : missing) missing_names.push_back(m.value("section", ""));
  agent["missingRecommended"] = std::move(missing_names);
  invalidate_view();
  // A failed write ends the call before the rebuild and the event, so the review is not reported
  // as finished.
  if (auto w = write_json(run_dir / "agent.json", agent); !w) return "agent.json: " + w.error().text();
  // The rebuild reads quoted code from the worktrees the server serves, as put_section's does.
  std::optional<std::string> unchecked;
  std::vector<runview::UnreadFile> unread;
  // If the kept documents cannot be had, the rebuild runs without them instead of failing the
  // finish.
  auto held = held_run();
  auto r = held ? runview::rebuild(run_dir, "finish", std::move(held).value()) : runview::rebuild(run_dir, "finish");
  // A failed rebuild is only logged, since agent.json already records the finish. A rebuild can
  // also succeed with an empty value, which leaves both quote warnings unset.
  if (!r)
    logging::event(logging::Level::Warn, "vintrel_agent::mcp::store",
                   "view rebuild after finish: " + r.error().message());
  else if (r.value()) {
    if (r.value()->quotes_unchecked) unchecked = *r.value()->quotes_unchecked;
    unread = r.value()->quotes_unread;
  }
  invalidate_view();
  Value data = Value::object();
  data["summary"] = summary;
  data["valid"] = v.valid;
  data["forced"] = forced;
  data["errorCount"] = static_cast<std::uint64_t>(v.errors.size());
  // The error text tells the agent not to call again because agent.json is already in place at
  // this point.
  if (auto e = log_event("finish", std::move(data)); !e)
    return e.error() + " (agent.json is written all the same: the review is finished; do not call again)";
  Value out = Value::object();
  out["accepted"] = true;
  out["valid"] = v.valid;
  Value not_written = Value::array();
  for (const auto& n : v.not_written) not_written.push_back(n);
  out["notWritten"] = std::move(not_written);
  Value warnings = Value::array();
  // Each missing section is given twice: here as a "section: why" line to read, and below as the
  // whole object under missingRecommended.
  for (const auto& m : missing) warnings.push_back(m.value("section", "") + ": " + m.value("why", ""));
  if (unchecked)
    warnings.push_back("the code the sections quote was not checked again: " + *unchecked +
                       "; what earlier checks downgraded stays downgraded");
  for (const auto& f : unread)
    warnings.push_back("the code the sections quote from " + f.path + " was not checked: " + f.why);
  if (!warnings.empty()) out["warnings"] = std::move(warnings);
  if (!missing.empty()) out["missingRecommended"] = Value(missing);
  return JsonAnswer{std::move(out)};
}

}  // namespace vintrel_agent::mcp::store
