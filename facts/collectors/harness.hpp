// The two edits that escape what judges a change at base, each reported as one "zone" fact at
// the head of the rule-violation collector's facts: an edit of the review harness (`.review/`,
// runs aside), and an edit of the CI definition of a job whose reports are read from CI.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/git.hpp"
#include "core/model.hpp"
#include "facts/changes.hpp"

namespace vintrel_facts::collectors::harness {

/// The harness fact: subject ".review/", the first harness change's path as source, data
/// {harnessChange, files, reason}. None when no changed file (or old path of a rename) lies
/// under ".review/" outside ".review/runs/".
std::optional<vintrel_core::model::FactDraft> harness_fact(const std::vector<changes::FileChange>& changes);

/// The CI-job fact: the jobs of `tests.ciJobs` whose definition the change edits while reports
/// are read from CI (`tests.source` "ci"), found in GitLab CI files by their job block, or by
/// their value as GitLab's YAML reader reads both sides (aliases expanded, merge keys merged) with
/// the values of the jobs they extend in the file, and in GitHub workflows by their top-level name
/// as a YAML reader reads it (a workflow without one by its path), the texts read at `base` and
/// `head`. Data
/// {harnessChange, files, ciJobs, reason}. None when nothing is affected or the configuration
/// asks for no CI job.
std::optional<vintrel_core::model::FactDraft> ci_job_fact(const std::vector<changes::FileChange>& changes,
                                                          const std::optional<vintrel_core::model::TestsConfig>& tests,
                                                          const vintrel_core::git::Git& git, std::string_view base,
                                                          std::string_view head);

/// The definition block of GitLab job `job` in `text`: from its key line at column 0 (bare or
/// between matching quotes) to the next line that starts at column 0 with something other than
/// a comment, trailing white space removed. None without a text or a key line.
std::optional<std::string> job_block(const std::optional<std::string>& text, std::string_view job);

}  // namespace vintrel_facts::collectors::harness
