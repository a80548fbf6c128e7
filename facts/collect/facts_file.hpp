// The facts document of a run ("facts.json"): the run record and the numbered facts, their
// JSON form (two copies of the writers exist; this one serves the collection), and the
// validated atomic write into the run folder.
#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "core/error.hpp"
#include "core/forge/kind.hpp"
#include "core/json.hpp"
#include "core/model.hpp"
#include "core/run.hpp"

namespace vintrel_facts::collect {

/// The forge of a run: "github" or "gitlab", the change's label, its web address.
struct ForgeLink {
  vintrel_core::forge::ForgeKind name = vintrel_core::forge::ForgeKind::Github;
  std::string label;
  std::optional<std::string> url;
};

/// What was examined, by which version, when, under which forge and profiles.
struct RunRecord {
  std::string base;
  std::string head;
  std::optional<std::uint64_t> pr;
  std::optional<ForgeLink> forge;
  std::optional<std::vector<std::string>> profiles;
  std::optional<std::vector<std::string>> manual_checks;
  std::string created_at;
  std::string vintrel_version;
};

struct FactsFile {
  RunRecord run;
  std::vector<vintrel_core::model::FactRecord> facts;
};

/// The JSON forms: run "base", "head", "pr" (null when absent), "forge", "profiles",
/// "manualChecks" (left out when absent), "createdAt", "vintrelVersion"; then the facts.
vintrel_core::json::Value to_json(const RunRecord& run);
vintrel_core::json::Value to_json(const FactsFile& file);

/// Validates `file` against the fact schema and replaces "facts.json" of the run folder.
/// Failure: the schema assertion's `Usage` error (nothing written), or an `Io` error.
vintrel_core::error::Result<std::filesystem::path, vintrel_core::error::Error> save_facts(
    const vintrel_core::run::RunPaths& paths, const FactsFile& file);

}  // namespace vintrel_facts::collect
