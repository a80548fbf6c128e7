// The facts tool: one page of the run's facts after the kind, id and path filters.
#include "agent/mcp/store/pages.hpp"
#include "agent/mcp/store/run_store.hpp"

namespace vintrel_agent::mcp::store {

namespace {

bool passes(const Value& fact, const FactsArgs& args) {
  auto text_of = [&](const char* key) -> const std::string* {
    if (!fact.is_object()) return nullptr;
    auto it = fact.find(key);
    return it != fact.end() && it->is_string() ? &it->get_ref<const std::string&>() : nullptr;
  };
  if (args.kind) {
    const auto* k = text_of("kind");
    if (!k || *k != *args.kind) return false;
  }
  if (args.ids) {
    const auto* id = text_of("id");
    if (!id || std::find(args.ids->begin(), args.ids->end(), *id) == args.ids->end()) return false;
  }
  if (args.path && !fact_matches_path(fact, *args.path)) return false;
  return true;
}

}  // namespace

Outcome<FactsResult> RunStore::facts(FactsArgs args) {
  auto all = runview::facts(run_dir);
  if (!all) return all.error().message();
  FactsResult r;
  if (!all.value()) {
    r.note = "facts.json is missing for this run: no computed fact is available, cite none";
    return r;
  }
  std::vector<Value> kept;
  for (auto& f : *all.value())
    if (passes(f, args)) kept.push_back(std::move(f));
  r.total = kept.size();
  r.offset = std::min<std::uint64_t>(args.offset.value_or(0), r.total);
  const std::uint64_t size = !args.limit ? 100 : *args.limit == 0 ? 1 : std::min<std::uint64_t>(*args.limit, 500);
  for (std::uint64_t i = r.offset; i < r.total && i - r.offset < size; ++i) r.facts.push_back(std::move(kept[i]));
  const std::uint64_t next = r.offset + r.facts.size();
  if (next < r.total) r.next_offset = next;
  return r;
}

}  // namespace vintrel_agent::mcp::store
