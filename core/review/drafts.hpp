// « Ma review »: the reviewer's drafts in "drafts.jsonl". Creating, editing and deleting a
// draft, by the reviewer or by the agent within an open question, each change being one whole
// line appended while "drafts.lock" is held; and the fold of the journal into current drafts.
#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/review/draft.hpp"
#include "core/review/run.hpp"
#include "core/run.hpp"

namespace vintrel_core::review {

/// The request to create a draft.
struct NewDraft {
  std::string body;
  std::vector<Point> points;
  std::optional<std::string> title;
  std::optional<std::string> suggestion;  // raw, or inside a suggestion fence
  std::optional<std::string> path;
  std::optional<Cite> cites;
  std::optional<std::string> in_reply_to;
  std::optional<std::uint32_t> line;
  std::optional<std::uint32_t> end_line;
  bool resolve = false;
  bool summary = false;
  std::optional<Side> side;
  std::optional<Label> label;
};

/// The request to change a draft. Outer absent: keep; for `cites`, `suggestion` and `label`
/// an inner nothing clears the value.
struct DraftEdit {
  std::optional<std::string> body;
  std::optional<std::optional<Cite>> cites;
  std::optional<std::optional<std::string>> suggestion;
  std::optional<Side> side;
  std::optional<bool> resolve;
  std::optional<bool> bare;
  std::optional<std::optional<Label>> label;
};

/// The question the agent acts in: none for the reviewer, or the id of an open question.
/// Failure: `Invalid` for a text that is no Q-n, the errors of `find_thread`, `Conflict` when
/// the question is no longer open.
Result<std::optional<std::string>> check_question(const std::optional<std::string>& question,
                                                  const run::RunPaths& paths);

/// The draft a request would make (id left empty), checked; nothing is written.
Result<Draft> new_draft(const run::RunPaths& paths, const NewDraft& req, const std::optional<std::string>& question);

/// The rules between a draft's fields. Failure: `Invalid` naming the first rule broken.
Result<void> check_parts(const Draft& d);

/// A rule the current drafts must keep for a write to go ahead, judged under the drafts lock
/// (such as: no draft retains this remark yet). Its failure refuses the write.
using DraftsCheck = std::function<Result<void>(const std::vector<Draft>& current)>;

/// Creates a draft under a newly claimed id D-n; with `check`, only when the current drafts
/// pass it, judged and appended as one step under the drafts lock.
Result<Draft> add_draft(const run::RunPaths& paths, const NewDraft& req, const std::optional<std::string>& question,
                        const DraftsCheck& check = {});

/// Runs `step` with the current drafts under the drafts lock: what it decides from them and
/// writes is one step for every other writer of « Ma review ». Failure: the lock's or the
/// journal's, or that of `step`.
Result<void> with_drafts_held(const run::RunPaths& paths, const DraftsCheck& step);
/// Changes draft `id`. Failure: `NotFound` "no draft {}", `Conflict` when published, the rules.
Result<Draft> update_draft(const run::RunPaths& paths, std::string_view id, const DraftEdit& edit,
                           const std::optional<std::string>& question);
/// Marks draft `id` deleted.
Result<Draft> delete_draft(const run::RunPaths& paths, std::string_view id, const std::optional<std::string>& question);

/// The journal folded. A line that reuses an id for another draft (another creation time,
/// from a writer that did not claim its id) never changes the first draft of that id: it and
/// its later lines are kept apart in `clashes`, under the id as written.
struct DraftFold {
  std::vector<Draft> drafts;   // every draft in its latest state, in order of first appearance
  std::vector<Draft> clashes;  // drafts whose id was already taken by an earlier draft
};
Result<DraftFold> fold_journal(const run::RunPaths& paths);

/// Every draft of the journal (deleted ones included), latest state, in first-appearance order.
Result<std::vector<Draft>> fold_drafts(const run::RunPaths& paths);
/// The current, not deleted draft `id`. Failure: `NotFound` "no draft {}".
Result<Draft> find_draft(const run::RunPaths& paths, std::string_view id);
/// The current drafts without the deleted ones.
Result<std::vector<Draft>> list_drafts(const run::RunPaths& paths);

/// A suggestion as stored: CR LF made LF, a suggestion fence removed (not for Markdown files),
/// leading blank lines cut; nothing when blank.
std::optional<std::string> normalise_suggestion(std::string_view text, const std::optional<std::string>& path);

}  // namespace vintrel_core::review
