// `vintrel rules draft`: candidate rule cards from the decisions that recur across the runs of
// a repository, each written as a draft card into `<run-dir>/learn/`.
#include <iostream>
#include <system_error>

#include "cli/folders.hpp"
#include "cli/handlers.hpp"
#include "cli/learn/candidates.hpp"
#include "cli/learn/draft.hpp"
#include "core/json.hpp"
#include "core/run.hpp"

namespace vintrel_cli::learn_cmd {

namespace fs = std::filesystem;
namespace json = vintrel_core::json;
namespace learn = vintrel_cli::learn;

Result<void> draft(rules::Draft args) {
  VINTREL_CHECK(own_run_folder(args.run_dir));
  std::error_code ec;
  if (!fs::is_regular_file(args.run_dir / "run.json", ec))
    return Failure("no run in " + args.run_dir.string() + " (run.json is missing)");
  const auto runs = learn::sibling_runs(args.run_dir);
  auto found = learn::candidates(runs, learn::earlier_drafts(args.run_dir));
  if (args.candidate) {
    std::vector<learn::Candidate> kept;
    for (auto& c : found)
      if (c.id == *args.candidate || c.rule_id == *args.candidate) kept.push_back(std::move(c));
    if (kept.empty()) return Failure("no rule candidate " + *args.candidate);
    found = std::move(kept);
  }
  std::vector<learn::WrittenDraft> written;
  for (const auto& c : found) {
    auto w = learn::write_draft(args.run_dir, c);
    if (!w) return Failure(w.error()).context("cannot write into " + (args.run_dir / "learn").string());
    written.push_back(std::move(w).value());
  }

  if (args.json) {
    json::Value list = json::Value::array();
    for (const auto& w : written) {
      auto v = learn::candidate_json(w.candidate);
      v["draft"] = w.path;
      if (w.kept) v["kept"] = true;
      list.push_back(std::move(v));
    }
    json::Value doc = json::Value::object();
    doc["runs"] = runs.size();
    doc["candidates"] = std::move(list);
    std::cout << json::to_pretty(doc) << '\n' << std::flush;
    return {};
  }
  if (written.empty()) {
    std::cout << "no rule candidate in " << runs.size()
              << " run(s): mark a note \u00ab En faire une r\u00e8gle \u00bb, or set one aside in two reviews\n"
              << std::flush;
    return {};
  }
  std::string out =
      std::to_string(written.size()) + " rule candidate(s) from " + std::to_string(runs.size()) + " run(s)\n";
  for (const auto& w : written) {
    const auto& c = w.candidate;
    out += "  " + c.rule_id + " " + c.id + " " + (c.kind == learn::CandidateKind::Rule ? "rule    " : "rejected") +
           " " + std::to_string(c.evidence.size()) + " decision(s), " + std::to_string(c.runs) +
           " run(s): " + c.statement + "\n       draft: " + w.path +
           (w.kept ? " (kept as it was: it holds another text; move it away to have this draft written)" : "") + "\n";
  }
  out += "Review a draft, then add it to .review/rules/ through a merge request.\n";
  std::cout << out << std::flush;
  return {};
}

}  // namespace vintrel_cli::learn_cmd
