/*
 * Turns JUnit reports into test-result facts, taken either from head's CI artifacts or from files
 * on disk, the latter after running the configured test commands when that is asked for.
 * `collect_tests` picks the source and hands a `TestRun` from `run_tests` to `read_local`, which
 * reads what the commands wrote and merges their summary into the facts. Most obstacles (no
 * configuration, a program not found, no report) become facts that carry a reason; an error is
 * returned when head's commit time or a found report cannot be read. The order matters: the
 * commands must have finished before the reports are searched, and the check of a red exit comes
 * last, when the facts are complete. `TestResult` at the end plugs this into the collector
 * interface.
 */
#include "facts/collectors/test_result.hpp"

#include <algorithm>
#include <chrono>
#include <set>
#include <string>
#include <string_view>

#include "core/commands/line.hpp"
#include "core/commands/record.hpp"
#include "core/exec.hpp"
#include "core/naming.hpp"
#include "core/path.hpp"
#include "core/profiles/merge.hpp"
#include "core/reasons.hpp"
#include "core/run.hpp"
#include "core/text.hpp"
#include "core/tools.hpp"
#include "core/tuning.hpp"
#include "facts/collectors/common.hpp"
#include "facts/collectors/factories.hpp"
#include "facts/collectors/reports.hpp"
#include "facts/providers/trees.hpp"
#include "facts/providers/outcome.hpp"
#include "core/redact.hpp"
#include "facts/sandbox.hpp"
#include "facts/tree_search.hpp"

namespace vintrel_facts::collectors {

namespace error = vintrel_core::error;
namespace exec = vintrel_core::exec;
namespace fs = std::filesystem;
namespace model = vintrel_core::model;
namespace reasons = vintrel_core::reasons;
namespace record = vintrel_core::commands::record;
using vintrel_core::json::Value;

namespace test_result {

namespace {

constexpr std::string_view kName = "test-result";
constexpr FactKind kKind = FactKind::TestResult;

FactDraft note(std::string reason, std::string path = ".", AbsenceStatus status = AbsenceStatus::Unavailable,
               const vintrel_core::tools::ToolSpec* missing = nullptr) {
  return unavailable_fact(kName, kKind, std::move(reason), std::move(path), status, missing);
}

// What running the test commands gave: the summary to merge, a sandbox note, or the one fact
// that ends the collection.
struct TestRun {
  // Copied key by key into the test-result facts by `read_local`; filled once the last command has
  // run, so it is not set when `stop` is.
  Value summary;
  std::optional<std::string> sandbox_note;
  // When set, `collect_tests` returns this one fact and reads no report, not even those that
  // earlier commands of the same run wrote.
  std::optional<FactDraft> stop;
  // Where the commands' writes in the tree are read: the tree is seen copy-on-write.
  fs::path written;
  // The first command that exited with a failing status: "{from}: {command} exited with {code}",
  // then the last lines of its error output.
  std::optional<std::string> failed;
};

// A run whose command failed while its reports show no failure is red all the same: the
// command stands as one failed test in the first test-result fact.
void red_by_exit(std::vector<FactDraft>& facts, const std::string& failed) {
  // Points into `facts`, so nothing may be added to the vector while it is in use: the one
  // `push_back` below happens when it is still null, and returns at once.
  FactDraft* first = nullptr;
  for (auto& f : facts) {
    if (f.kind != kKind || !f.data || !f.data->is_object()) continue;
    const Value& n = (*f.data)["failed"];
    // One reported failure in any of the facts is enough to show the run as red, so nothing is
    // added. A missing or non-numeric count does not stop the search.
    if (n.is_number() && n.get<double>() > 0) return;
    if (!first) first = &f;
  }
  if (!first) {
    // Reports that give no test result (no test case, none readable) leave the failure itself.
    facts.push_back(note(failed + ", while its reports give no test result"));
    return;
  }
  Value& d = *first->data;
  const std::string message = failed + ", while its reports show no failure";
  Value test = Value::object();
  test["id"] = "tests.command";
  test["file"] = nullptr;
  test["status"] = "failed";
  test["durationMs"] = 0;
  // The lists are extended where the report gave them and not created otherwise, while the counts
  // below go up in both cases.
  if (d["tests"].is_array()) d["tests"].push_back(std::move(test));
  Value failure = Value::object();
  failure["id"] = "tests.command";
  failure["file"] = nullptr;
  failure["message"] = message;
  if (d["failures"].is_array()) d["failures"].push_back(std::move(failure));
  // Keeps the counts in step with the added test: total 12 and failed 0 become 13 and 1. A count
  // that is absent or not a number starts from 0 and becomes 1.
  for (const char* key : {"total", "failed"}) {
    const Value& v = d[key];
    d[key] = (v.is_number() ? v.get<std::uint64_t>() : 0) + 1;
  }
  first->severity_hint = model::SeverityHint::Breaking;
}

// Runs the commands one after the other. A failing exit code does not end the loop, so later
// commands still run; a command that cannot be prepared, run or recorded sets `stop` and ends it.
TestRun run_tests(const context::Context& ctx, const model::Config& config) {
  TestRun out;
  const auto commands = vintrel_core::profiles::test_commands(config);
  if (commands.empty()) {
    out.stop = note(
        "--run-tests given but tests.command is not configured (in config.yml or an active "
        "profile)");
    return out;
  }
  if (!ctx.head_checked_out) {
    out.stop = note("--run-tests needs the working tree checked out at head without tracked changes");
    return out;
  }
  const auto& tests = config.tests;
  const auto plan =
      sandbox::Confinement::plan(tests ? tests->sandbox : std::nullopt, tests ? tests->network : std::nullopt, "tests");
  const fs::path root = ctx.git.folder();

  Value listed = Value::array();
  Value executions = Value::array();
  std::vector<std::string> lines;
  std::optional<std::int64_t> failed_exit;
  for (const auto& command : commands) {
    // Sets `out.stop` and returns a copy of `out`, so that `return stop(...)` leaves `run_tests`
    // itself. The message is prefixed with where the command was configured.
    auto stop = [&](const std::string& message, const vintrel_core::tools::ToolSpec* missing = nullptr) {
      out.stop = note(command.from + ": " + message, ".", AbsenceStatus::Unavailable, missing);
      return out;
    };
    auto parsed = vintrel_core::commands::line::CommandLine::parse(command.command);
    if (!parsed) return stop(parsed.error());
    auto argv = std::move(parsed).value().argv;
    // `front()` relies on a parsed line holding at least one word.
    std::string program = argv.front();
    // A bare name such as `ctest` is looked up on PATH and replaced by the path found; one with a
    // slash, such as `./run.sh`, is used as written.
    if (program.find('/') == std::string::npos) {
      auto found = vintrel_core::tools::on_path(program, root, ctx.tools);
      if (!found)
        return stop("tests.command: " + program + " not found on PATH", vintrel_core::tools::find_exe(program));
      program = found->string();
    }
    const std::string shown_cwd = command.cwd.value_or(".");
    // A command without a cwd runs at the root of the tree; one whose cwd leads out of the tree
    // ends the run before anything of it is started.
    auto cwd = vintrel_core::path::inside_tree(root, shown_cwd);
    if (!cwd) return stop("tests.command: cwd " + shown_cwd + " is outside the repository");
    const auto& scratch = ctx.scratch();
    if (!scratch) return stop(scratch.error());
    auto head_scratch = providers::scratch_under(scratch.value(), "head");
    if (!head_scratch) return stop(head_scratch.error());
    // One copy-on-write view for all the commands: each sees what the ones before it wrote.
    const fs::path changes = scratch.value() / "changes" / "tests";
    {
      std::error_code ec;
      fs::create_directories(changes, ec);
      if (ec) return stop("cannot create " + changes.string() + ": " + ec.message());
    }
    // The same value on each pass, since neither `root` nor `changes` depends on the command.
    // `read_local` later searches this folder for the reports.
    out.written = plan.written(root, changes);
    ctx.set_test_output(out.written);

    const std::string started = vintrel_core::naming::now_iso();
    exec::ExecOptions options;
    options.cwd = *cwd;
    options.timeout = vintrel_core::tuning::kTestsTimeout;
    options.process_group = true;
    // What the change's tests print is read up to the bound kept of it; the rest is drained.
    options.max_output = vintrel_core::tuning::kKeptOutput;
    // The environment is scrubbed before the plan is applied, so whatever the plan adds to the
    // options afterwards does not go through the scrub.
    options = exec::ExecOptions::scrub_env(std::move(options));
    // What the reviewer keeps beside the code stays theirs.
    options = plan.apply(std::move(options), root, head_scratch.value(), {}, changes, ctx.secrets_beside());
    const std::vector<std::string> args(argv.begin() + 1, argv.end());
    const auto result = exec::run(program, args, options);
    // This is about the run itself going wrong. A command that ran and exited with, say, 1 goes on
    // to be recorded and listed below.
    if (result.error) return stop(result.failure_reason("tests.command"));

    // Stays null without a run folder; `executions` is then empty too, and the summary gets no
    // execution keys.
    Value id = nullptr;
    if (ctx.run_dir) {
      record::ExecutionSpec spec;
      spec.label = "tests";
      spec.argv = argv;
      spec.started_at = started;
      spec.cwd = command.cwd;
      spec.repo_command = command.command;
      spec.side = record::Side::Head;
      // What the command printed is kept without the run's secrets, as the facts are.
      auto shown = result;
      shown.stdout = vintrel_core::redact::text(result.stdout, ctx.secrets());
      shown.stderr = vintrel_core::redact::text(result.stderr, ctx.secrets());
      auto recorded = record::record_execution(vintrel_core::run::RunPaths(*ctx.run_dir), spec, shown);
      if (!recorded) return stop("tests.command: cannot record its execution: " + recorded.error().text());
      id = recorded.value();
      executions.push_back(id);
    }
    Value entry = Value::object();
    entry["command"] = command.command;
    entry["cwd"] = command.cwd ? Value(*command.cwd) : Value(nullptr);
    entry["from"] = command.from;
    entry["exitCode"] = result.code ? Value(*result.code) : Value(nullptr);
    entry["sandboxed"] = plan.sandboxed;
    entry["execution"] = id;
    listed.push_back(std::move(entry));
    lines.push_back(command.command);
    // An empty `code` also compares unequal to 0, so a command that ended without a status counts
    // as failed, with -1 standing for its code. The first failure is kept: exits of 0, 2 and 1
    // give 2, and `failed` describes the second command.
    if (!failed_exit && result.code != 0) {
      failed_exit = result.code ? *result.code : -1;
      out.failed = command.from + ": " + command.command + " exited with " +
                   (result.code ? std::to_string(*result.code) : std::string("no status"));
      if (auto tail = result.last_lines(3); !tail.empty()) *out.failed += ": " + tail;
    }
  }
  out.summary = Value::object();
  out.summary["command"] = vintrel_core::text::join_from_text(lines, " ; ");
  out.summary["exitCode"] = failed_exit.value_or(0);
  out.summary["commands"] = std::move(listed);
  out.summary["side"] = "head";
  if (!executions.empty()) {
    // The first id is copied out before the list is moved on the next line; swapped, `front()`
    // would read a moved-from list.
    out.summary["execution"] = executions.front();
    out.summary["executions"] = std::move(executions);
  }
  out.sandbox_note = plan.note("tests.command");
  return out;
}

// `run` is null when no command was run. It decides where the reports are searched, whether
// earlier ones are refused and whether a summary is merged.
error::ErrorResult<std::vector<FactDraft>> read_local(const context::Context& ctx,
                                                      const std::vector<std::string>& globs, const TestRun* run) {
  std::vector<FactDraft> out;
  // After a test run, the reports its commands wrote; else the working tree.
  const auto local =
      reports::find_local(ctx, globs, run && !run->written.empty() ? run->written : ctx.git.folder(), run != nullptr);
  const fs::path& root = local.from;
  const auto& untracked = local.untracked;
  // Tracked reports get a fact of their own here and are not parsed; what follows works on the
  // untracked ones.
  for (const auto& path : local.tracked) out.push_back(reports::tracked_report(kName, kKind, path));
  if (run && run->sandbox_note) out.push_back(note(*run->sandbox_note));
  // No report of the run: the command that failed says why.
  const auto no_report = [&] {
    std::string reason =
        reasons::reason(reasons::ReasonCode::NoJunitReport, vintrel_core::text::join_from_text(globs, ", "));
    if (run && run->failed) reason += "; " + *run->failed;
    out.push_back(note(std::move(reason)));
  };
  if (untracked.empty()) {
    no_report();
    return out;
  }
  // Reports of another checkout describe other code; a test run checked the tree itself.
  if (!run && !ctx.head_checked_out) return std::vector<FactDraft>{reports::not_at_head(kName, kKind)};
  // The yardstick for staleness: a report older than head's commit is still read, but marked stale
  // in its input.
  auto commit_time = ctx.git.checked_out_time(ctx.head);
  if (!commit_time) return commit_time.error();
  std::vector<readers::ReaderInput> inputs;
  // Shared by all the reports of this call. One that it refuses leaves a note with the reason, and
  // the loop goes on to the next path.
  readers::junit::Budget budget;
  for (const auto& path : untracked) {
    // After a test run, a report that was there before it is not the run's.
    if (local.earlier.count(path)) {
      out.push_back(note(reasons::stale_before_run(path), path));
      continue;
    }
    if (auto left = budget.take(root.string(), path)) {
      out.push_back(note(std::move(*left), path));
      continue;
    }
    auto input = readers::ReaderInput::read(root.string(), path);
    // Unlike a refused or earlier report, one that cannot be read fails the whole collection, and
    // the facts gathered so far are dropped.
    if (!input) return error::Error::tool("cannot read " + path + ": " + input.error().text());
    input.value().stale = tree_search::older_than(root / path, commit_time.value());
    inputs.push_back(std::move(input).value());
  }
  // Every report found was passed over, and each has left its note already. The general reason is
  // added just when a command failed, so that its exit is not lost.
  if (inputs.empty()) {
    if (run && run->failed) no_report();
    return out;
  }
  // Paths in the reports are the tree's, wherever the report was found.
  auto rctx = reports::reader_ctx(ctx, ctx.git.folder(), kName, kKind);
  // The view's folder is added as a further tree when it differs from the working tree, since the
  // reports were written by commands that ran on that view.
  if (run && !run->written.empty() && run->written != ctx.git.folder()) rctx.trees.push_back(run->written.string());
  auto read = readers::read_reports(inputs, rctx, model::Format::Junit);
  budget.mark(read.facts);
  for (auto& fact : read.facts) {
    if (run && fact.kind == kKind) {
      if (!fact.data || !fact.data->is_object()) fact.data = Value::object();
      // The summary wins over a key of the same name that the report's reader has set.
      for (const auto& [key, value] : run->summary.items()) (*fact.data)[key] = value;
    }
    out.push_back(std::move(fact));
  }
  // Must follow the loop above: it looks for a reported failure across all the facts in `out`.
  if (run && run->failed) red_by_exit(out, *run->failed);
  return out;
}

std::vector<FactDraft> read_ci(const context::Context& ctx, const std::vector<std::string>& globs) {
  auto read =
      reports::read_ci_reports(ctx, reports::ci_request(kName, kKind, globs, "JUnit report", model::Format::Junit));
  const auto& ci = ctx.ci_reports();
  for (auto& fact : read.facts) {
    if (fact.kind != kKind) continue;
    if (!fact.data || !fact.data->is_object()) fact.data = Value::object();
    (*fact.data)["source"] = "ci";
    // Stays null when the CI reports or their pipeline are not there, so the key is present in
    // either case.
    Value pipeline = nullptr;
    if (ci && ci->pipeline) {
      pipeline = Value::object();
      pipeline["id"] = ci->pipeline->id;
      pipeline["status"] = ci->pipeline->status;
      pipeline["url"] = ci->pipeline->url ? Value(*ci->pipeline->url) : Value(nullptr);
    }
    (*fact.data)["pipeline"] = std::move(pipeline);
    // Set while CI is still running, as more results may come; otherwise the key is left
    // untouched.
    if (ci && ci->running) (*fact.data)["final"] = false;
  }
  return std::move(read.facts);
}

}  // namespace

error::ErrorResult<std::vector<FactDraft>> collect_tests(const context::Context& ctx) {
  // Comes before `ctx.judged()` is consulted: with a configuration error, neither reports nor
  // commands are looked at.
  if (ctx.config_error) return std::vector<FactDraft>{note(reasons::reason(reasons::ReasonCode::JunitReadFromBase))};
  const model::Config& config = ctx.judged();
  std::vector<std::string> globs;
  if (config.tests && config.tests->junit) globs = *config.tests->junit;
  if (globs.empty())
    return std::vector<FactDraft>{note(reasons::reason(reasons::ReasonCode::JunitNotConfigured, ctx.config_source))};

  // An explicit source comes first: Ci reads CI even with `run_tests` set, and Local runs the
  // commands if `run_tests` is set. Without one, `run_tests` outranks the configured source, so a
  // configuration that says ci still gets a local run.
  bool from_ci = false;
  bool run = false;
  if (ctx.tests_source == model::TestsSource::Ci) {
    from_ci = true;
  } else if (ctx.tests_source == model::TestsSource::Local) {
    run = ctx.run_tests;
  } else if (ctx.run_tests) {
    run = true;
  } else {
    // `config.tests` holds a value here, because `globs` would be empty without it and the
    // function would have returned.
    from_ci = config.tests->source == model::TestsSource::Ci;
  }
  if (from_ci) return read_ci(ctx, globs);
  if (!run) return read_local(ctx, globs, nullptr);
  // An empty range holds nothing of head's to judge: no command of any configuration runs on it.
  if (ctx.base == ctx.head)
    return std::vector<FactDraft>{
        note("--run-tests on an empty range (base and head are one commit): the test "
             "commands are not run",
             ".", AbsenceStatus::NotApplicable)};
  TestRun ran = run_tests(ctx, config);
  if (ran.stop) return std::vector<FactDraft>{std::move(*ran.stop)};
  return read_local(ctx, globs, &ran);
}

}  // namespace test_result

namespace {

class TestResult final : public context::Collector {
 public:
  std::string_view name() const override { return "test-result"; }
  FactKind kind() const override { return FactKind::TestResult; }
  std::string_view undetected_reason() const override { return "tests.junit is not configured in .review/config.yml"; }
  error::ErrorResult<bool> detect(const context::Context& ctx) const override {
    const auto& tests = ctx.judged().tests;
    // The same condition under which `collect_tests` finds globs to work with: a list that is
    // present but empty counts as not configured.
    return tests && tests->junit && !tests->junit->empty();
  }
  AbsenceStatus undetected_status(const context::Context& ctx) const override {
    return reports::test_files_status(ctx);
  }
  // The changed files are ignored: the facts come from the reports and the context alone.
  error::ErrorResult<context::Collected> collect(const context::Context& ctx,
                                                 const std::vector<context::FileChange>&) const override {
    auto facts = test_result::collect_tests(ctx);
    if (!facts) return facts.error();
    context::Collected out;
    out.facts = std::move(facts).value();
    return out;
  }
};

}  // namespace

CollectorPtr make_test_result() { return std::make_unique<TestResult>(); }

}  // namespace vintrel_facts::collectors
