/*
 * Judges a delivered verdict and, when it holds, records it for the run. mr_check first has
 * check_verdict gather the problems; if there are any, they go back to the agent and nothing is
 * written. Otherwise the findings are cleaned and clipped, sorted by severity and written to the
 * run folder, and an event is logged after that. The conversion relies on the checks having
 * passed, so the two steps cannot be swapped.
 */
#include "agent/mcp/verify/check.hpp"

#include <algorithm>
#include <optional>
#include <string_view>

#include "agent/journal.hpp"
#include "core/file.hpp"
#include "core/naming.hpp"
#include "core/path.hpp"
#include "core/review/mr_check.hpp"
#include "core/text.hpp"

namespace vintrel_agent::mcp::verify {

namespace fs = std::filesystem;
namespace text = vintrel_core::text;
using vintrel_core::review::MrCheckFinding;
using vintrel_core::review::MrCheckSeverity;

const records::Codec& MrCheckResult::describe() {
  static const auto r = records::RecordBuilder<MrCheckResult>("MrCheckResult")
                            .required("accepted", &MrCheckResult::accepted)
                            .required("errors", &MrCheckResult::errors)
                            .description("What to fix; nothing was recorded. Fix them all and call mr_check again.")
                            .required("next", &MrCheckResult::next)
                            .description("What to do now.")
                            .build();
  return r;
}

namespace {

// Absent and whitespace-only text count the same, so "  " does not pass for an answer.
bool blank(const std::optional<std::string>& s) { return !s || text::trim(*s).empty(); }

// Builds the prefix that tells the agent which member to fix; i counts from 0, so the third
// finding's why gives "findings[2].why: ".
std::string at(std::size_t i, std::string_view member) {
  return "findings[" + std::to_string(i) + "]." + std::string(member) + ": ";
}

// Appends every problem it finds and does not stop at the first, so one finding can add several
// entries.
void check_finding(const VerifyConfig& config, std::size_t i, const FindingArgs& f, std::vector<std::string>& errors) {
  const std::string path = vintrel_core::path::cleaned(f.path);
  // The lookup in the tree runs only for a path that names something below the root, so a path
  // gets at most one of the two messages.
  if (!vintrel_core::path::names_below_root(path)) {
    errors.push_back(at(i, "path") + "a path relative to the repository root");
  } else {
    const auto found = vintrel_core::path::inside_tree(config.head, path);
    std::error_code ec;
    // With the error code overload, a file system error makes the test false and is reported as a
    // missing file; it does not throw.
    if (!found || !fs::is_regular_file(*found, ec)) {
      errors.push_back(at(i, "path") + path + " is not a file of the code after the MR");
    }
  }
  if (text::trim(f.summary).empty()) errors.push_back(at(i, "summary") + "say what it does, in French");
  if (f.line && *f.line == 0) errors.push_back(at(i, "line") + "lines start at 1");
  if (!f.severity) {
    errors.push_back(at(i, "severity") +
                     "high (it would harm the machine as written) or check (the reviewer should look)");
  }
  if (blank(f.why)) errors.push_back(at(i, "why") + "say why it is risky, 1 to 3 sentences in French");
  if (blank(f.when)) {
    errors.push_back(at(i, "when") +
                     "say when this code would run (installing the dependencies, the tests, an agent "
                     "reading the file...), in French");
  }
}

// Trims before clipping, so leading blanks do not use up the allowed length.
std::string trimmed_clip(std::string_view s, std::size_t max) { return text::clip(text::trim(s), max); }

// Call only for a finding that check_finding accepted: severity, why and when are dereferenced
// without a test here. The path is cleaned the same way as in the check, so the recorded path is
// the one that was looked up.
MrCheckFinding recorded(const FindingArgs& f) {
  MrCheckFinding r;
  r.path = vintrel_core::path::cleaned(f.path);
  r.line = f.line;
  r.summary = trimmed_clip(f.summary, 300);
  // A blank excerpt is left out of the record and is not an error.
  if (f.excerpt && !text::trim(*f.excerpt).empty()) r.excerpt = trimmed_clip(*f.excerpt, 600);
  r.severity = *f.severity == FindingSeverity::High ? MrCheckSeverity::High : MrCheckSeverity::Check;
  r.why = trimmed_clip(*f.why, 600);
  r.when = trimmed_clip(*f.when, 300);
  return r;
}

const char* verdict_text(Verdict v) { return v == Verdict::Flagged ? "flagged" : "clear"; }

}  // namespace

std::vector<std::string> check_verdict(const VerifyConfig& config, const MrCheckArgs& args) {
  std::vector<std::string> errors;
  if (args.verdict == Verdict::Flagged) {
    // Returns at once, since there are no findings left to check. Too many findings, by contrast,
    // add an error and the checks go on: 31 findings give the count message plus the problems of
    // all 31.
    if (args.findings.empty()) return {"flagged needs at least one finding, with its path and what it does"};
    if (args.findings.size() > kMaxFindings) {
      errors.push_back("at most " + std::to_string(kMaxFindings) + " findings: keep the most harmful");
    }
  } else if (!args.findings.empty()) {
    errors.push_back("clear takes no findings: send flagged with them, or clear alone");
  }
  // Every finding is checked, past the thirtieth too: one more call then fixes everything.
  for (std::size_t i = 0; i < args.findings.size(); ++i) check_finding(config, i, args.findings[i], errors);
  return errors;
}

Outcome<MrCheckResult> mr_check(const VerifyConfig& config, MrCheckArgs args) {
  auto errors = check_verdict(config, args);
  // A refused verdict is still a successful outcome, with accepted false and the errors in the
  // result record. The failure side is kept for writes that did not work.
  if (!errors.empty()) return MrCheckResult{false, std::move(errors), "Fix them all and call mr_check again."};

  std::vector<MrCheckFinding> findings;
  findings.reserve(args.findings.size());
  for (const auto& f : args.findings) findings.push_back(recorded(f));
  // High findings come first, and the stable sort keeps the agent's order within each severity:
  // check A, high B, check C, high D becomes B, D, A, C. The dereferences hold because recorded
  // always sets severity.
  std::stable_sort(findings.begin(), findings.end(), [](const MrCheckFinding& a, const MrCheckFinding& b) {
    return *a.severity == MrCheckSeverity::High && *b.severity == MrCheckSeverity::Check;
  });

  Value list = Value::array();
  for (const auto& f : findings) list.push_back(records::write(f));
  Value doc = Value::object();
  doc["verdict"] = verdict_text(args.verdict);
  doc["findings"] = std::move(list);
  doc["at"] = vintrel_core::naming::now_iso();
  // Written before the event is logged, so a failed write leaves no event announcing a verdict. If
  // the event fails instead, the file stays in place and the call still reports the failure.
  if (auto w = vintrel_core::file::write_json_pretty(config.run_dir / "mr-check-agent.json", doc); !w) {
    return "mr-check-agent.json: " + w.error().text();
  }
  Value data = Value::object();
  data["verdict"] = verdict_text(args.verdict);
  // The event carries only the number of findings; their content is in the file.
  data["findings"] = static_cast<std::uint64_t>(findings.size());
  if (auto e = journal::log_event(config.run_dir, "mrCheckVerdict", std::move(data)); !e) return e.error();
  return MrCheckResult{true, {}, "Your verdict is recorded. End your turn now."};
}

}  // namespace vintrel_agent::mcp::verify
