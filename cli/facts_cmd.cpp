// `vintrel facts`: checks the options, hands the request to the fact collection (which resolves
// the range and the run folder), and prints its summary as text or as one JSON document.
#include <unistd.h>

#include <charconv>
#include <iostream>
#include <optional>

#include "cli/facts_cmd.hpp"

#include "cli/folders.hpp"
#include "cli/handlers.hpp"
#include "cli/shell_quote.hpp"
#include "core/exec.hpp"
#include "core/parallel.hpp"
#include "core/path.hpp"
#include "core/records.hpp"
#include "core/text.hpp"
#include "core/tuning.hpp"
#include "facts/collect/start.hpp"
#include "facts/collectors/registry.hpp"
#include "facts/facts_file.hpp"

namespace vintrel_cli::facts_cmd {

namespace fs = std::filesystem;
namespace records = vintrel_core::records;
using vintrel_core::json::Value;
using vintrel_facts::collect::FactsOutcome;

namespace {

// The number of `--pr`: leading "!" and "#" dropped, then digits with one optional "+".
std::optional<std::uint64_t> pr_number(std::string_view text) {
  while (!text.empty() && (text.front() == '!' || text.front() == '#')) text.remove_prefix(1);
  if (!text.empty() && text.front() == '+') text.remove_prefix(1);
  if (text.empty()) return std::nullopt;
  for (char c : text) {
    if (c < '0' || c > '9') return std::nullopt;
  }
  std::uint64_t n = 0;
  const auto [p, ec] = std::from_chars(text.data(), text.data() + text.size(), n);
  if (ec != std::errc() || p != text.data() + text.size()) return std::nullopt;
  return n;
}

// The member `key` of the fact's "data" object; null when either is missing.
Value data_field(const Value& fact, const char* key) {
  const auto data = fact.find("data");
  if (data == fact.end() || !data->is_object()) return nullptr;
  const auto it = data->find(key);
  return it == data->end() ? Value(nullptr) : *it;
}

// One unavailable fact as the summary lists it: its id and four members of its data.
struct Unavailable {
  std::string id;
  Value collector;  // each null when the data lacks it
  Value kind;
  Value reason;
  Value status;

  static const records::Codec& describe() {
    static const records::RecordDesc r = records::RecordBuilder<Unavailable>("Unavailable")
                                             .required("id", &Unavailable::id)
                                             .required("collector", &Unavailable::collector)
                                             .required("kind", &Unavailable::kind)
                                             .required("reason", &Unavailable::reason)
                                             .required("status", &Unavailable::status)
                                             .build();
    return r;
  }
};

// What `facts` prints of a run; its JSON form is the record itself.
struct Summary {
  vintrel_facts::facts_file::RunRecord run;
  std::string facts_path;
  Value counts = Value::object();  // kind: number of facts, kinds in order of first appearance
  std::vector<Unavailable> unavailable;
  bool tests_red = false;
  std::vector<vintrel_facts::collect::CollectorStatus> collectors;

  static const records::Codec& describe() {
    static const records::RecordDesc r = records::RecordBuilder<Summary>("FactsSummary")
                                             .required("run", &Summary::run)
                                             .required("factsPath", &Summary::facts_path)
                                             .required("counts", &Summary::counts)
                                             .required("unavailable", &Summary::unavailable)
                                             .required("testsRed", &Summary::tests_red)
                                             .required("collectors", &Summary::collectors)
                                             .build();
    return r;
  }
};

Summary summarise(const FactsOutcome& out) {
  Summary s;
  s.run = out.file.run;
  s.collectors = out.collectors;
  if (!out.counts.is_null()) s.counts = out.counts;
  for (const auto& f : out.file.facts) {
    const std::string kind = f.value("kind", std::string());
    if (out.counts.is_null()) {
      auto it = s.counts.find(kind);
      if (it == s.counts.end()) {
        s.counts[kind] = std::uint64_t{1};
      } else {
        *it = it->get<std::uint64_t>() + 1;
      }
    }
    if (kind == "unavailable") {
      s.unavailable.push_back({f.value("id", std::string()), data_field(f, "collector"), data_field(f, "kind"),
                               data_field(f, "reason"), data_field(f, "status")});
    }
    if (!s.tests_red && kind == "test-result") {
      const Value failed = data_field(f, "failed");
      if (failed.is_number() && failed.get<double>() > 0) s.tests_red = true;
    }
  }
  if (out.facts_path) s.facts_path = vintrel_core::path::to_posix(*out.facts_path);
  return s;
}

std::string short_sha(const std::string& sha) { return sha.substr(0, 8); }

std::string text_of(const Value& v, std::string fallback) {
  return v.is_string() ? v.get<std::string>() : std::move(fallback);
}

}  // namespace

std::string render_text(const FactsOutcome& out) {
  const Summary s = summarise(out);
  const std::size_t total = out.counts.is_null() ? out.file.facts.size() : out.total;
  std::string text = std::to_string(total) + " facts for " + short_sha(out.file.run.base) + ".." +
                     short_sha(out.file.run.head) + " -> " + s.facts_path + "\n  ";
  bool first = true;
  for (const auto& [kind, n] : s.counts.items()) {
    if (!first) text += ", ";
    first = false;
    text += kind + ": " + std::to_string(n.get<std::uint64_t>());
  }
  text += "\n";
  // A reason may quote the change's names: each stays on its line.
  const auto line = [](const std::string& t) {
    return vintrel_core::text::visible(t, vintrel_core::text::Visible::Form::Line);
  };
  for (const auto& u : s.unavailable) {
    text += "  " + line(text_of(u.status, "unavailable")) + " " + line(text_of(u.kind, "")) + ": " +
            line(text_of(u.reason, "")) + "\n";
  }
  if (out.ci) {
    const auto& ci = *out.ci;
    const std::string pipeline = ci.pipeline
                                     ? "pipeline " + std::to_string(ci.pipeline->id) + " (" + ci.pipeline->status + ")"
                                     : std::string("no pipeline");
    text += "  CI: " + pipeline + ", " + std::to_string(ci.files) + " file(s) from " + std::to_string(ci.jobs.size()) +
            " job(s)" + (ci.running ? ", still running" : "") + "\n";
  }
  if (s.tests_red) text += "  tests are red\n";
  return text;
}

Value render_json(const FactsOutcome& out) {
  Value v = records::write(summarise(out));
  if (out.ci) v["ci"] = out.ci->serialize();
  return v;
}

Result<void> run(Facts args) {
  // 1. Collector names.
  std::string unknown;
  bool any_unknown = false;
  for (const auto& o : args.only) {
    if (vintrel_facts::collectors::find(o)) continue;
    if (any_unknown) unknown += ", ";
    unknown += o;
    any_unknown = true;
  }
  if (any_unknown) return Failure("unknown collector(s): " + unknown);

  // 2. The merge-request number.
  std::optional<std::uint64_t> pr;
  if (args.pr) {
    pr = pr_number(*args.pr);
    if (!pr) return Failure("--pr must be a number (511, !511 or #511), got " + *args.pr);
  }

  // 3-9. The range, the run folder and the collection. No program of the reviewed tree is
  // started by its name, whatever tree a command runs in.
  vintrel_core::exec::never_start_by_name_from(args.repo);
  vintrel_facts::collect::FactsRequest request;
  request.repo = args.repo;
  request.base = args.base;
  request.head = args.head.value_or("HEAD");
  auto& options = request.options;
  options.pr = pr;
  if (!args.only.empty()) options.only = args.only;
  options.run_tests = args.run_tests;
  options.parallel = !args.sequential;
  // The summary reads the counts and a few kinds of facts only.
  options.keep_records = false;
  if (args.tests_source == "ci") {
    options.tests_source = vintrel_core::model::TestsSource::Ci;
  } else if (args.tests_source == "local") {
    options.tests_source = vintrel_core::model::TestsSource::Local;
  }
  options.run_dir = args.run_dir;
  options.cache_dir = app_data_dir() / "cache";
  options.local_config = args.local_config;
  request.root_of = [](const fs::path& repo, vintrel_core::error::ErrorResult<fs::path> top) {
    return repo_root(repo, std::move(top));
  };
  request.run_dir_of = default_run_dir;
  request.warn = [](const std::string& w) { std::cerr << "vintrel facts: warning: " << w << '\n'; };
  VINTREL_TRY(auto made, vintrel_facts::collect::collect_facts(std::move(request)));
  const FactsOutcome& out = made.outcome;

  // A configuration that does not load is not used: say so rather than run as if the
  // repository had none.
  for (const auto& w : out.warnings) std::cerr << "vintrel facts: warning: " << w << '\n';
  std::cerr << std::flush;

  // 10-11. Summary.
  if (args.json) {
    std::cout << vintrel_core::json::to_pretty(render_json(out)) << '\n' << std::flush;
  } else {
    std::cout << render_text(out) << std::flush;
  }
  // Where the run went, and what reads it next, for a person at a terminal (standard output
  // stays the summary alone; a script reads the folder there).
  if (::isatty(STDERR_FILENO) == 1) {
    const std::string run_dir = vintrel_core::path::to_posix(made.run_dir);
    std::cerr << "vintrel facts: run folder " << shell_quote(run_dir) << "\nvintrel facts: next: "
              << command_line_text("vintrel", {"view", "skeleton", "--repo", vintrel_core::path::to_posix(made.root),
                                               "--base", made.base_ref, "--head", made.head_ref, "--run-dir", run_dir})
              << '\n'
              << std::flush;
  }
  // facts.json is there for good once the run folder is flushed, which this waits for.
  auto durable = std::move(made.outcome.durable);
  if (vintrel_core::tuning::large(out.total)) {
    // What a large run holds is freed beside this thread meanwhile, and its threads end, each
    // giving back its heap beside the flush rather than all at the end of the process.
    vintrel_core::parallel::release_aside(std::move(made.outcome));
    vintrel_core::parallel::end_waiting_threads();
  } else {
    // What a small run holds, and its threads, are left to the end of the process, which drops
    // them at once: freed piece by piece, the files of both sides and the facts cost more than
    // the run's last steps (half a millisecond of CPU on a tree of 4,000 files), and a thread's
    // end tears its heap down page by page.
    static std::optional<FactsOutcome> kept;
    kept.emplace(std::move(made.outcome));
  }
  durable.wait();
  return {};
}

}  // namespace vintrel_cli::facts_cmd
