/*
 * Converts the scenario tool's records to and from JSON, decides how a command is confined, and
 * loads the reviewer's run settings. Some records map their members straight to JSON keys, while
 * the cleanup and the side result pass through private form structs that drop flags equal to
 * false. The codecs are function-local statics, built on first use and then handed out by
 * reference. Settings are all or nothing: one invalid known value brings back every default.
 */
#include "agent/mcp/store/scenario_records.hpp"

#include "core/commands/line.hpp"
#include "core/commands/record.hpp"
#include "core/exec.hpp"
#include "core/file.hpp"

namespace vintrel_agent::mcp::store {

namespace {

// Applies to each stream, not to a side or the whole answer: two sides with two streams each can
// keep up to 4 x 8,000 = 32,000 bytes, plus the truncation notes.
constexpr std::size_t kAnswerOutput = 8'000;

const char* kEnabled =
    "Ran under the sandbox: writes only in the worktree, its scratch folder\n"
    "(`VINTREL_SCRATCH`, also `TMPDIR`) and /tmp; reads of home credentials refused.";

// A whole number from 0 to 2^64 - 1, or null (no setting); anything else is invalid.
bool read_timeout(const Value& v, std::optional<std::uint64_t>& out) {
  // Null succeeds and clears `out`, so the caller sees an absent setting and not a limit of 0.
  if (v.is_null()) {
    out.reset();
    return true;
  }
  // Negative numbers, fractions and strings such as "60" stop here, with `out` left as it was.
  if (!v.is_number_unsigned()) return false;
  out = v.get<std::uint64_t>();
  return true;
}

}  // namespace

// An absent `sandbox` does not equal false, so only an explicit false takes the first return. That
// path skips the question of whether this machine has a sandbox, since the answer could not change
// the plan.
SandboxInfo SandboxInfo::plan(std::optional<bool> sandbox, std::optional<bool> network) {
  if (sandbox == false) return plan_with(sandbox, network, std::nullopt);
  return plan_with(sandbox, network, vintrel_core::exec::sandbox_unavailable());
}

// Takes the machine's state as an argument, so the same decision can be made for a given state
// without asking the system. The order of the tests fixes the reported cause: with `sandbox` false
// on a machine that has no sandbox, the cause is Declared.
SandboxInfo SandboxInfo::plan_with(std::optional<bool> sandbox, std::optional<bool> network,
                                   const std::optional<vintrel_core::exec::SandboxUnavailable>& unavailable) {
  using vintrel_core::commands::record::Unconfined;
  if (sandbox == false)
    return {false, true, "sandbox: false is declared for this scenario in .review/config.yml", Unconfined::Declared};
  // Both unconfined plans report the network as reachable whatever `network` declares: a declared
  // false has no effect without the sandbox.
  if (unavailable)
    return {false, true, "no sandbox on this system (" + unavailable->text + ")",
            vintrel_core::commands::record::unconfined_by(unavailable->gap)};
  // A confined plan carries neither reason nor cause, and a scenario that says nothing about the
  // network gets none.
  return {true, network.value_or(false), std::nullopt, std::nullopt};
}

// The two flags are required keys, while `reason` and `cause` are optional because a confined run
// has neither. The names and texts here reach readers of the schema, so renaming a key changes the
// written format.
const records::Codec& SandboxInfo::describe() {
  static const DescribedRecord r(
      records::RecordBuilder<SandboxInfo>("SandboxInfo")
          .required("enabled", &SandboxInfo::enabled)
          .description(kEnabled)
          .required("network", &SandboxInfo::network)
          .description("Network beyond localhost was reachable.")
          .optional("reason", &SandboxInfo::reason)
          .description("Why it ran unconfined.")
          .no_published_default()
          .optional("cause", &SandboxInfo::cause)
          .description("Why it ran unconfined, as a code: sandbox-false (declared so), "
                       "bubblewrap-absent, user-namespaces-refused or unavailable (no sandbox "
                       "on this machine for another reason).")
          .no_published_default()
          .build(),
      "How a scenario ran: under the macOS sandbox or unconfined, and why.");
  return r;
}

namespace {

// `skipped` is written only when true: held as an optional that is either true or absent.
struct CleanupForm {
  std::uint64_t restored = 0;
  std::uint64_t removed = 0;
  std::optional<bool> skipped;
  std::optional<std::string> error;
  static const records::Codec& describe();
};

// The JSON shape of SideResult. `truncated` is optional for the same reason as `skipped` above,
// and the nested cleanup is held as a form too, so both levels are converted together.
struct SideForm {
  std::int64_t exit_code = -1;
  std::string stdout;
  std::string stderr;
  std::uint64_t duration_ms = 0;
  std::optional<std::string> error;
  std::optional<bool> truncated;
  std::optional<CleanupForm> cleanup;
};

// One static record serves both CleanupForm and, through ThroughForm, Cleanup, which keeps their
// JSON shape identical.
const DescribedRecord& cleanup_form() {
  static const DescribedRecord r(
      records::RecordBuilder<CleanupForm>("Cleanup")
          .required("restored", &CleanupForm::restored, &records::codecs::usize())
          .description("Tracked files put back to their committed content.")
          .required("removed", &CleanupForm::removed, &records::codecs::usize())
          .description("Untracked, non-ignored files or folders removed (ignored ones are kept).")
          .optional("skipped", &CleanupForm::skipped)
          .description("The tree was already dirty before the run: left untouched.")
          .no_published_default()
          .optional("error", &CleanupForm::error)
          .no_published_default()
          .build(),
      "Outcome of restoring a worktree after a scenario.");
  return r;
}

const records::Codec& CleanupForm::describe() { return cleanup_form(); }

const records::RecordDesc& side_form() {
  static const records::RecordDesc r = records::RecordBuilder<SideForm>("SideResult")
                                           .required("exitCode", &SideForm::exit_code)
                                           .description("Process exit code; -1 when it was killed or could not start.")
                                           .required("stdout", &SideForm::stdout)
                                           .required("stderr", &SideForm::stderr)
                                           .required("durationMs", &SideForm::duration_ms)
                                           .optional("error", &SideForm::error)
                                           .no_published_default()
                                           .optional("truncated", &SideForm::truncated)
                                           .no_published_default()
                                           .optional("cleanup", &SideForm::cleanup)
                                           .description("What was undone in the worktree after the run.")
                                           .no_published_default()
                                           .build();
  return r;
}

// The braces fill members by position. `restored` and `removed` share a type, so reordering them
// in only one of the two structs would still compile and would swap the counts.
CleanupForm to_form(const Cleanup& c) {
  return {c.restored, c.removed, c.skipped ? std::optional<bool>(true) : std::nullopt, c.error};
}
// An absent `skipped` and an explicit false both become false, and writing the record again leaves
// the key out.
Cleanup from_form(const CleanupForm& f) { return {f.restored, f.removed, f.skipped.value_or(false), f.error}; }

SideForm to_form(const SideResult& s) {
  SideForm f{s.exit_code,   s.stdout, s.stderr,
             s.duration_ms, s.error,  s.truncated ? std::optional<bool>(true) : std::nullopt,
             std::nullopt};
  // The two optionals hold different types, so the value is converted by hand. No cleanup stays
  // absent, which is distinct from a cleanup that undid nothing and has zero counts.
  if (s.cleanup) f.cleanup = to_form(*s.cleanup);
  return f;
}
SideResult from_form(const SideForm& f) {
  SideResult s{f.exit_code, f.stdout, f.stderr, f.duration_ms, f.error, f.truncated.value_or(false), std::nullopt};
  if (f.cleanup) s.cleanup = from_form(*f.cleanup);
  return s;
}

// Reads and writes a public record through its written form.
template <class T, class Form>
class ThroughForm final : public records::Codec {
 public:
  // Keeps a reference, so the form codec must outlive this object. The ones passed in this code
  // are function-local statics.
  explicit ThroughForm(const records::Codec& form) : form_(form) {}
  records::Outcome read(const Value& v, void* out, const records::Mode& m) const override {
    Form f;
    // Returns before `out` is touched: a value that fails to read leaves the target record
    // unchanged.
    if (auto e = form_.read(v, &f, m)) return e;
    *static_cast<T*>(out) = from_form(f);
    return std::nullopt;
  }
  Value write(const void* in) const override {
    const Form f = to_form(*static_cast<const T*>(in));
    return form_.write(&f);
  }
  std::string expecting() const override { return form_.expecting(); }
  // The schema and the expected-value text come from the form, so they describe what `write`
  // produces and not the public struct.
  Value schema(Value& defs) const override { return form_.schema(defs); }

 private:
  const records::Codec& form_;
};

}  // namespace

const records::Codec& Cleanup::describe() {
  static const ThroughForm<Cleanup, CleanupForm> c(cleanup_form());
  return c;
}

// Sets only `error`. The exit code of -1, the empty outputs and the zero duration come from the
// member defaults, so changing a default in the struct changes this result too.
SideResult SideResult::not_run() {
  SideResult s;
  s.error = "not run";
  return s;
}

const records::Codec& SideResult::describe() {
  static const ThroughForm<SideResult, SideForm> c(side_form());
  return c;
}

// Each key is required, so `base` and `head` must be present even when a side did not run;
// `not_run` gives a value for that case.
const records::Codec& ScenarioResult::describe() {
  static const records::RecordDesc r =
      records::RecordBuilder<ScenarioResult>("ScenarioResult")
          .required("id", &ScenarioResult::id)
          .description("Execution id to cite in `prov.ref` (prov.k exec).")
          .required("label", &ScenarioResult::label)
          .required("argv", &ScenarioResult::argv)
          .required("base", &ScenarioResult::base)
          .required("head", &ScenarioResult::head)
          .required("same", &ScenarioResult::same)
          .description("Same output on both sides (exit code, stdout, stderr).")
          .required("sandbox", &ScenarioResult::sandbox)
          .description("How the command was confined (explains a write or network failure).")
          .required("record", &ScenarioResult::record)
          .description("Path of the full record.")
          .build();
  return r;
}

// Each failure returns a fresh object and not `s`, so values already accepted are dropped. For
// example [true, -5] first sets `allow_adhoc_scenarios`, then fails on the timeout and ends with
// ad-hoc runs off.
RunSettings RunSettings::from_value(const Value& v) {
  RunSettings s;
  if (v.is_array()) {
    // The array may stop early: [] gives the defaults and [true] sets no timeout. It has no place
    // for `allow_unconfined_scenarios`, which stays false in this form.
    if (v.size() > 2) return {};
    if (v.size() >= 1) {
      if (!v[0].is_boolean()) return {};
      s.allow_adhoc_scenarios = v[0].get<bool>();
    }
    if (v.size() == 2 && !read_timeout(v[1], s.scenario_timeout_sec)) return {};
    return s;
  }
  if (!v.is_object()) return {};
  // An unknown key is passed over whatever its value, while a known key of the wrong type discards
  // the whole object.
  for (auto it = v.begin(); it != v.end(); ++it) {
    if (it.key() == "allowAdhocScenarios") {
      if (!it.value().is_boolean()) return {};
      s.allow_adhoc_scenarios = it.value().get<bool>();
    } else if (it.key() == "scenarioTimeoutSec") {
      if (!read_timeout(it.value(), s.scenario_timeout_sec)) return {};
    } else if (it.key() == "allowUnconfinedScenarios") {
      if (!it.value().is_boolean()) return {};
      s.allow_unconfined_scenarios = it.value().get<bool>();
    }
  }
  return s;
}

RunSettings RunSettings::read(const std::filesystem::path& run) {
  // Read whole on every call, without a lock: the desktop app owns the file.
  auto text = vintrel_core::file::read_bytes(run / "settings.json");
  // The defaults are the strict choice: ad-hoc and unconfined runs off, and no timeout set by the
  // reviewer.
  if (!text) return {};
  // A key given twice makes the file invalid.
  vintrel_core::json::ParseOptions opts;
  // With `allowAdhocScenarios` given once as false and once as true, the parse fails and ad-hoc
  // runs stay off, instead of one of the two values winning.
  opts.duplicate_keys = vintrel_core::json::DuplicateKeys::Reject;
  auto v = vintrel_core::json::parse(*text, opts);
  if (!v) return {};
  return from_value(*v);
}

// Joins a list of one word, so a single word and a whole command line follow the same quoting
// rule.
std::string shell_quote(std::string_view word) { return vintrel_core::commands::line::shell_join({std::string(word)}); }

std::string command_line(const std::vector<std::string>& argv) {
  return vintrel_core::commands::line::shell_join(argv);
}

// Works on its own copy, so a caller that passes an lvalue still has the full output afterwards.
SideResult clip_side(SideResult side) {
  namespace record = vintrel_core::commands::record;
  for (std::string* s : {&side.stdout, &side.stderr}) {
    auto kept = record::cut_output(*s, kAnswerOutput);
    // The flag is raised but never cleared: a side that arrives already truncated stays marked
    // even when both streams fit here.
    if (kept.truncated) side.truncated = true;
    *s = std::move(kept.text);
  }
  return side;
}

}  // namespace vintrel_agent::mcp::store
