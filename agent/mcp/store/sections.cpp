/*
 * Derives the lists of section names from the view schema and builds the run's merged view from
 * its base document and the written sections. A merge returns its steps along with the document,
 * and the rejected steps can then be turned into errors for the agent. Both name lists are
 * computed once and kept for the life of the process.
 */
#include "agent/mcp/store/sections.hpp"

#include "view/assemble.hpp"
#include "view/merge/merge.hpp"
#include "view/merge/policy.hpp"
#include "view/schema.hpp"

namespace vintrel_agent::mcp::store {

namespace merge = vintrel_view::merge;

namespace {

// `keep` is a plain function pointer, so the lambdas passed here cannot capture anything.
std::vector<std::string> schema_names_where(bool (*keep)(std::string_view)) {
  std::vector<std::string> out;
  const Value& props = vintrel_view::schema::view_outline()["properties"];
  for (auto it = props.begin(); it != props.end(); ++it)
    if (keep(it.key())) out.push_back(it.key());
  return out;
}

}  // namespace

const std::vector<std::string>& writable_section_names() {
  static const std::vector<std::string> names =
      schema_names_where([](std::string_view n) { return contract::is_agent_section(n); });
  return names;
}

const std::vector<std::string>& expected_section_names() {
  static const std::vector<std::string> names = schema_names_where([](std::string_view n) {
    auto p = merge::policy(n);
    auto notes = merge::policy("notes");
    auto title = merge::policy("title");
    // Compares policies instead of listing names, so a section joins or leaves the list when its
    // merge policy changes. A name without a policy is left out.
    return p && ((notes && p->policy == notes->policy) || (title && p->policy == title->policy));
  });
  return names;
}

Outcome<MergedView> merged_view(const RunStore& store, const std::string& skip, const KnownIds& known) {
  auto base = store.kept_base();
  if (!base) return base.error();
  auto secs = runview::sections(store.run_dir);
  if (!secs) return secs.error().message();
  std::vector<vintrel_view::assemble::Section> kept;
  MergedView out;
  for (auto& s : secs.value()) {
    // Recorded before the skip test: `written` names the skipped section too, although the merge
    // does not see it.
    out.written.push_back(s.first);
    if (s.first != skip) kept.push_back(std::move(s));
  }
  // Ordering comes before the merge, which receives the sections in this order and not as they
  // were read.
  vintrel_view::assemble::order_sections(kept);
  vintrel_view::assemble::MergeContext ctx;
  ctx.facts = known.facts;
  auto merged = merge::merge_with(base.value()->first, kept, ctx);
  out.document = std::move(merged.first);
  out.steps = std::move(merged.second);
  out.empty_base = !base.value()->second;
  return out;
}

std::vector<Value> rejected_errors(const std::vector<merge::MergeStep>& steps) {
  std::vector<Value> out;
  for (const auto& s : steps) {
    // Steps with another action give no error, so an empty result means nothing was rejected.
    if (s.action != merge::MergeAction::Rejected) continue;
    // A field the agent may write but whose value the view's rules refuse asks for a correction.
    const char* hint = s.cause == merge::StepCause::FailsRules
                           ? "correct this field (the message names the rule it fails) or leave it out"
                           : "agents may not write this; remove it from the section";
    // A step without a source location points at its whole section, for example "/notes".
    out.push_back(contract::ViewError{s.from ? *s.from : "/" + s.section, s.detail, hint, "MERGE"}.to_json());
  }
  return out;
}

}  // namespace vintrel_agent::mcp::store
