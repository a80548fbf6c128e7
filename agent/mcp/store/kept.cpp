// What the store keeps between calls beside the cached view: the base document the section
// checks merge onto and the assemblies start from, the view the last section was checked
// against, and the view a section write has just assembled.
#include "agent/mcp/store/run_store.hpp"

#include <utility>

#include "agent/mcp/store/sections.hpp"

namespace vintrel_agent::mcp::store {

namespace {

// The base document reads every file of the fingerprint but the agent's sections.
std::vector<runview::FingerprintEntry> base_print(const fs::path& run) {
  auto print = runview::fingerprint(run);
  std::erase_if(print, [](const runview::FingerprintEntry& e) { return e.name.starts_with("sections/"); });
  return print;
}

}  // namespace

std::shared_ptr<const CachedView> RunStore::keep_view(std::vector<runview::FingerprintEntry> print,
                                                      runview::Parts parts) {
  // Freed, once replaced, by the thread that assembled it.
  std::shared_ptr<const CachedView> view =
      vintrel_core::parallel::make_released_here<CachedView>(std::move(print), std::move(parts));
  assemblies_.fetch_add(1, std::memory_order_relaxed);
  std::lock_guard<std::mutex> lock(cache_mu_);
  return std::exchange(cache_, std::move(view));
}

Outcome<std::shared_ptr<const SectionBase>> RunStore::view_without(const std::string& name, const KnownIds& known,
                                                                   std::shared_ptr<const SectionBase>& replaced) {
  auto print = runview::fingerprint(run_dir);
  const std::string own = "sections/" + name + ".json";
  std::erase_if(print, [&](const runview::FingerprintEntry& e) { return e.name == own; });
  {
    std::lock_guard<std::mutex> lock(without_mu_);
    if (without_ && without_name_ == name && without_print_ == print) return without_;
  }
  auto merged = merged_view(*this, name, known);
  if (!merged) return merged.error();
  std::shared_ptr<const SectionBase> kept = vintrel_core::parallel::make_released_here<SectionBase>(
      SectionBase{std::move(merged.value().document), std::move(merged.value().steps)});
  std::lock_guard<std::mutex> lock(without_mu_);
  replaced = std::exchange(without_, kept);
  without_name_ = name;
  without_print_ = std::move(print);
  return kept;
}

Outcome<runview::Held> RunStore::held_run(const KnownIds* known,
                                          std::shared_ptr<const vintrel_view::rules::KeptCheck> near) const {
  auto base = kept_base();
  if (!base) return base.error();
  // Filled in place: a Kept moved into the variant makes g++ 12 warn of an uninitialised string.
  Outcome<runview::Held> held(runview::Held(std::in_place_type<runview::Kept>));
  auto& kept = std::get<runview::Kept>(held.value());
  kept.base = std::move(base).value();
  kept.fact_ids = known ? known->facts : recorded_executions().facts;
  // Quoted code is read from the repository of the worktrees the server was given.
  kept.repositories = {this->head, this->base};
  // A validator that answers from the assembly's findings leaves validate reading no more of the
  // merged view than where it looks for recommended content.
  if (validator && validator->from_view_diagnostics({})) kept.merged_members = contract::recommended_members();
  kept.near = std::move(near);
  return held;
}

Outcome<std::shared_ptr<const std::pair<Value, bool>>> RunStore::kept_base() const {
  auto print = base_print(run_dir);
  {
    std::lock_guard<std::mutex> lock(base_mu_);
    if (base_ && base_print_ == print) return base_;
  }
  // skeleton.json as the read tools hold it: copied, not read again.
  std::optional<Value> skeleton;
  if (auto held = files_.skeleton(run_dir); !held->read) return "skeleton.json: " + held->read.error().message();
  else if (held->doc()) skeleton = *held->doc();
  auto base = runview::base_document(run_dir, std::move(skeleton));
  if (!base) return base.error().message();
  auto kept = std::make_shared<const std::pair<Value, bool>>(std::move(base).value());
  std::lock_guard<std::mutex> lock(base_mu_);
  base_ = kept;
  base_print_ = std::move(print);
  return kept;
}

}  // namespace vintrel_agent::mcp::store
