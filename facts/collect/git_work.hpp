// The git work of a run that needs only its two commits, started before the context's build
// (the listings of both sides, the changed files and their texts); its inside is
// `git_work_parts.hpp`.
#pragma once

#include <memory>
#include <string>

#include "core/git.hpp"

namespace vintrel_facts::collect {

class ContextBuild;

/// The git work of a run that needs only its two commits, started as soon as they are known:
/// the files of both sides with the built-in profiles detected in each, the texts of the
/// changed files and the changed files themselves. A caller that can tell the range's commits
/// before it is settled starts it early; `build_context` takes it when its range has these
/// two commits, and does the work itself otherwise. Used by one build at most.
class GitWork {
 public:
  GitWork(const vintrel_core::git::Git& git, std::string base, std::string head);
  ~GitWork();
  GitWork(const GitWork&) = delete;
  GitWork& operator=(const GitWork&) = delete;

  const std::string& base() const { return base_; }
  const std::string& head() const { return head_; }
  /// Whether the configuration the profiles detected at head make looks for its tests' reports
  /// through the whole working tree, once head's files are listed (false when they could not
  /// be).
  bool head_walks_for_reports() const;

 private:
  friend class ContextBuild;
  struct Parts;
  std::string base_;
  std::string head_;
  std::unique_ptr<Parts> parts_;
};

}  // namespace vintrel_facts::collect
