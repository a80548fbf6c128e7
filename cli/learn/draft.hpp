// Draft rule cards: one candidate written as a card in `<run>/learn/<ruleId>.md`, with French
// TODO stubs where the reviewer completes it.
#pragma once

#include <string>
#include <vector>

#include "cli/learn/candidates.hpp"
#include "core/error.hpp"

namespace vintrel_cli::learn {

struct WrittenDraft {
  std::string id;
  std::string rule_id;
  std::string path;
  std::string text;  // the draft of the candidate, written or not
  Candidate candidate;
  /// The file at `path` was left as it was: it held another text (a draft the reviewer
  /// completed).
  bool kept = false;
};

/// The text of the draft card of `candidate`.
std::string draft_text(const Candidate& candidate);

/// Writes the draft of `candidate` into `<run_dir>/learn/`, where no file of its name holds
/// another text: one that does is never replaced (`kept`). Failure: the error of the write, or
/// of reading the file there.
vintrel_core::error::ErrorResult<WrittenDraft> write_draft(const fs::path& run_dir, const Candidate& candidate);

/// The drafts found in `<run_dir>/learn/` (none when the folder cannot be read).
EarlierDrafts earlier_drafts(const fs::path& run_dir);

/// A fenced code block longer than every backtick run of `lines`.
std::string fenced(std::string_view lang, const std::vector<std::string>& lines);

}  // namespace vintrel_cli::learn
