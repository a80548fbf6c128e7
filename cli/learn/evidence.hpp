// Rule learning: the runs of a repository beside a run, the reviewer's decisions of each run
// that may call for a rule card (evidence), their grouping into candidates and the draft cards.
// Nothing here fails: what cannot be read counts as absent.
#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "core/json.hpp"

namespace vintrel_cli::learn {

namespace fs = std::filesystem;

/// One kept decision on one agent remark, with what the run's view says about the remark.
struct Evidence {
  std::string run_dir;
  std::string label;
  std::string head;
  std::string finding;
  std::optional<std::string> key;
  std::string decision;
  std::optional<std::string> reason;
  std::string at;
  std::optional<std::string> note;
  std::optional<std::string> claim;
  std::optional<std::string> source;
  std::optional<std::string> severity;
  std::optional<std::string> path;
  std::optional<std::uint32_t> line;
  std::optional<std::uint32_t> end_line;
  std::string side = "head";
  std::vector<std::string> code;
};

/// The JSON form: keys in field order, absent fields and an empty `code` left out.
vintrel_core::json::Value evidence_json(const Evidence& e);

/// The run folders of the repository `run_dir` belongs to (itself among them), or `run_dir` alone.
std::vector<fs::path> sibling_runs(const fs::path& run_dir);

/// The run folders two levels below `dir` (those holding a regular run.json), in path order.
std::vector<fs::path> runs_in(const fs::path& dir);

/// The evidence of one run, in the order of its current decisions.
std::vector<Evidence> run_evidence(const fs::path& run_dir);

/// Whether `text` is a plain relative path: no root, no leading ".", no "..".
bool plain_relative(std::string_view text);

}  // namespace vintrel_cli::learn
