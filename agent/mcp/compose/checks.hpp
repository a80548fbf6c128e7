// The checks of one proposed retour against what the composing session gathered; internal to
// the composing tool.
#pragma once

#include <string>
#include <variant>
#include <vector>

#include "agent/mcp/compose/propose.hpp"
#include "core/review/drafts.hpp"
#include "core/review/note_refs.hpp"
#include "core/review/proposals.hpp"
#include "core/review/threads.hpp"

namespace vintrel_agent::mcp::compose {

/// A remark of the view that is not rejected: its id and its folded title and claim.
struct RemarkWords {
  std::string id;
  std::vector<std::string> texts;
};

/// What one call reads once: before the lock (threads, drafts, view) and under it.
struct Gathered {
  std::filesystem::path run;
  std::vector<vintrel_core::review::Thread> threads;
  std::vector<vintrel_core::review::Draft> drafts;
  vintrel_core::review::NoteTitles titles;
  std::vector<RemarkWords> remarks;
  Session session;
};

/// The remark list of a view: one entry per note with a string id whose status is not
/// "rejected".
std::vector<RemarkWords> remark_list(const Value& view);

/// The proposal to record, or its problems (never both empty).
using Checked = std::variant<vintrel_core::review::Proposed, std::vector<std::string>>;

Checked check_raise(const Gathered& g, const std::vector<vintrel_core::review::Proposal>& ledger,
                    const RaiseArg& raise);
Checked check_rewrite(const Gathered& g, const std::vector<vintrel_core::review::Proposal>& ledger,
                      const RewriteArg& rewrite);

}  // namespace vintrel_agent::mcp::compose
