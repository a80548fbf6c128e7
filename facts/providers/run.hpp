// Running one provider for one collector: whether the change triggers it, where its report
// comes from (the changed files, reports on disk, CI artifacts, or its command), and the
// reading of the reports into facts. Nothing a provider does fails the run: every problem ends
// in the outcome.
#pragma once

#include <filesystem>
#include <functional>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/classify.hpp"
#include "core/forge/reports.hpp"
#include "facts/changes.hpp"
#include "facts/providers/outcome.hpp"
#include "facts/providers/spec.hpp"
#include "facts/readers/reader.hpp"

namespace vintrel_facts::context {
class Context;
}

namespace vintrel_facts::providers {

/// What the readers of one provider run are told besides the reader context.
struct ProviderReading {
  readers::ReaderContext ctx;
  std::optional<Ownership> owns;
  std::optional<std::string> targeting_note;
  bool targeted = false;
};

/// Turns the gathered reports into facts; the report readers by default.
using ReportReader =
    std::function<readers::ReadResult(const std::vector<readers::ReaderInput>&, const ProviderReading&, Format)>;

/// The report readers of the program.
readers::ReadResult read_with_readers(const std::vector<readers::ReaderInput>& inputs, const ProviderReading& reading,
                                      Format format);

/// Runs `spec` for the collector `collector` (facts of `kind`) over `ctx`, `earlier` being the
/// facts collected before it. Every folder and worktree it made is gone when it returns.
ProviderOutcome run_provider(std::string_view collector, FactKind kind, const ProviderSpec& spec,
                             const context::Context& ctx, const std::vector<FactDraft>& earlier,
                             const ReportReader& reader = read_with_readers);

/// Runs `spec` and gives the facts its outcome makes.
std::vector<FactDraft> run_provider_facts(std::string_view collector, FactKind kind, const ProviderSpec& spec,
                                          const context::Context& ctx, const std::vector<FactDraft>& earlier,
                                          const ReportReader& reader = read_with_readers);

/// The file names that `files` globs give literally (their last component without glob
/// characters).
std::vector<std::string> literal_names(const std::vector<std::string>& files);

/// The matched files split, in order, into those that trigger and those ignored: a generated,
/// lockfile or off-scope file triggers only when `triggerOn` names its category or its file
/// name is one of `literal_names`.
std::pair<std::vector<changes::FileChange>, std::vector<changes::FileChange>> triggers(
    const std::vector<changes::FileChange>& matched, const CollectorConfig& config,
    const vintrel_core::classify::Classifier& classifier,
    const std::map<std::string, std::optional<std::string>>& base_texts);

/// The files of the CI artifacts folder that `output` (leading "./" removed) names one or two
/// folders down (a job's folder, then an artifact's), relative to that folder; none without one.
std::vector<std::string> ci_report_files(const vintrel_core::forge::CiReports& reports, std::string_view output);

/// The report files under `root` that `pattern` names or matches, relative to `root`.
std::vector<std::string> reports_on_disk(const std::filesystem::path& root, const std::string& pattern);

}  // namespace vintrel_facts::providers
