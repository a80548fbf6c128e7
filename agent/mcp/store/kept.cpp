// What the store keeps between calls beside the cached view: the base document the section
// checks merge onto, and the view a section write has just assembled.
#include "agent/mcp/store/run_store.hpp"

namespace vintrel_agent::mcp::store {

namespace {

// The base document reads every file of the fingerprint but the agent's sections.
std::vector<runview::FingerprintEntry> base_print(const fs::path& run) {
  auto print = runview::fingerprint(run);
  std::erase_if(print, [](const runview::FingerprintEntry& e) { return e.name.starts_with("sections/"); });
  return print;
}

}  // namespace

void RunStore::keep_view(std::vector<runview::FingerprintEntry> print, runview::Parts parts) {
  auto view = std::make_shared<const CachedView>(std::move(print), std::move(parts));
  std::lock_guard<std::mutex> lock(cache_mu_);
  cache_ = std::move(view);
}

Outcome<std::shared_ptr<const std::pair<Value, bool>>> RunStore::kept_base() const {
  auto print = base_print(run_dir);
  {
    std::lock_guard<std::mutex> lock(base_mu_);
    if (base_ && base_print_ == print) return base_;
  }
  auto base = runview::base_document(run_dir);
  if (!base) return base.error().message();
  auto kept = std::make_shared<const std::pair<Value, bool>>(std::move(base).value());
  std::lock_guard<std::mutex> lock(base_mu_);
  base_ = kept;
  base_print_ = std::move(print);
  return kept;
}

}  // namespace vintrel_agent::mcp::store
